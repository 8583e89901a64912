// Port cycles of N processes at once on one private simulated PC, printed
// side by side with the same work done in the same run without the machine:
//   - lock-free same work: a clock read and a trace record in a ring claimed
//     by a shared counter, in shared memory, by the machine's own code;
//   - robust mutex: that work under a robust process-shared pthread mutex
//     (the clock read outside it, as the machine takes it);
//   - the library's exports through their exported names: Inp(0x379) and
//     Out(0x378), what the controller calls, and Inp(0x42), the interval
//     timer, which has state of its own and takes the machine lock.
// For each: cycles per second of all processes together; the fastest
// process's count against the slowest's, in all and per second of CPU time
// it got (the scheduler shares out fewer processors than processes unevenly;
// this one shows what the lock does); the 99th percentile of one cycle
// (timed in a second run, each call between two clock reads); and the
// system calls made per cycle (kernel tracepoint, when the bench may use it).
//
// usage: port_cycles_scaling [--seconds S] [--processes N,N,...] [--library FILE]
// (--library: another build of the simulated library, to compare with)
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "latency_histogram.h"
#include "monotonic_clock.h"
#include "printable.h"
#include "private_machine.h"
#include "layout.h"
#include "syscall_counter.h"
#include "tovel_library.h"
#include "trace_records.h"

namespace {

using tovel::bench::LatencyHistogram;

constexpr int max_processes = 64;

struct PerProcess {
    alignas(64) std::uint64_t cycles;
    std::uint64_t cpu_ns;
    std::uint64_t syscalls;
    LatencyHistogram latencies;
};

// Everything the processes of one run share, in one MAP_SHARED mapping.
// The two machines are not files: only their traces are written, by the
// machine's own code.
struct Shared {
    alignas(64) std::atomic<int> ready{0};
    alignas(64) std::atomic<int> go{0};
    alignas(64) std::atomic<int> stop{0};
    alignas(64) pthread_mutex_t mutex;
    std::uint8_t status = 0x90;
    tovel::sim::Layout lock_free;
    tovel::sim::Layout under_mutex;
    PerProcess results[max_processes];
};

enum class Work { lock_free, robust_mutex, inp_status, out_data, inp_timer };

struct Row {
    Work work;
    const char* name;
};

constexpr Row rows[] = {
    {Work::lock_free, "lock-free same work"},
    {Work::robust_mutex, "robust pshared mutex"},
    {Work::inp_status, "Inp(0x379)"},
    {Work::out_data, "Out(0x378, 2)"},
    {Work::inp_timer, "Inp(0x42), timer"},
};

struct Exports {
    decltype(&::Inp) inp;
    decltype(&::Out) out;
};

void lock_robust(pthread_mutex_t& mutex)
{
    if (pthread_mutex_lock(&mutex) == EOWNERDEAD)
        pthread_mutex_consistent(&mutex);
}

inline void one_cycle(Shared& s, const Exports& lib, Work work)
{
    switch (work) {
    case Work::lock_free:
        tovel::sim::record_cycle(s.lock_free, tovel::monotonic_ns(), tovel::sim::CycleKind::in, 0x379, s.status);
        break;
    case Work::robust_mutex: {
        const std::uint64_t t = tovel::monotonic_ns();
        lock_robust(s.mutex);
        tovel::sim::record_cycle(s.under_mutex, t, tovel::sim::CycleKind::in, 0x379, s.status);
        pthread_mutex_unlock(&s.mutex);
        break;
    }
    case Work::inp_status: lib.inp(0x379); break;
    case Work::out_data: lib.out(0x378, 2); break;
    case Work::inp_timer: lib.inp(0x42); break;
    }
}

void run_child(Shared& s, const Exports& lib, Work work, int index, bool timed)
{
    PerProcess& mine = s.results[index];
    tovel::bench::SyscallCounter syscalls;
    s.ready.fetch_add(1);
    while (!s.go.load(std::memory_order_acquire))
        std::this_thread::yield();
    std::uint64_t cycles = 0;
    if (timed) {
        while (!s.stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 64; ++i) {
                const std::uint64_t start = tovel::monotonic_ns();
                one_cycle(s, lib, work);
                mine.latencies.add(tovel::monotonic_ns() - start);
            }
            cycles += 64;
        }
    } else {
        const std::uint64_t cpu_before = tovel::clock_ns(CLOCK_PROCESS_CPUTIME_ID);
        if (syscalls.available())
            syscalls.start();
        while (!s.stop.load(std::memory_order_relaxed)) {
            for (int i = 0; i < 64; ++i)
                one_cycle(s, lib, work);
            cycles += 64;
        }
        if (syscalls.available())
            syscalls.stop();
        mine.cpu_ns = tovel::clock_ns(CLOCK_PROCESS_CPUTIME_ID) - cpu_before;
    }
    mine.cycles = cycles;
    mine.syscalls = syscalls.available() ? syscalls.count() : UINT64_MAX;
}

struct Figures {
    double mops = 0;
    double slowest_to_fastest = 0;
    double per_cpu_second = 0;  // the same, of cycles per second of CPU time
    double p99_us = 0;
    double syscalls_per_cycle = -1;
};

// One run of `processes` processes doing `work` for `seconds`.
void run(Shared& s, const Exports& lib, Work work, int processes, double seconds, bool timed, Figures& f)
{
    s.ready = 0;
    s.go = 0;
    s.stop = 0;
    for (int i = 0; i < processes; ++i)
        new (&s.results[i]) PerProcess{};
    std::vector<pid_t> children;
    for (int i = 0; i < processes; ++i) {
        const pid_t pid = fork();
        if (pid < 0) {
            std::perror("fork");
            std::exit(1);
        }
        if (pid == 0) {
            run_child(s, lib, work, i, timed);
            _exit(0);
        }
        children.push_back(pid);
    }
    while (s.ready.load() < processes)
        std::this_thread::yield();
    const std::uint64_t start = tovel::monotonic_ns();
    s.go.store(1, std::memory_order_release);
    usleep(static_cast<useconds_t>(seconds * 1e6));
    s.stop.store(1);
    for (pid_t child : children)
        waitpid(child, nullptr, 0);
    const double elapsed = static_cast<double>(tovel::monotonic_ns() - start) / 1e9;

    std::uint64_t total = 0, fewest = UINT64_MAX, most = 0, syscalls = 0;
    double slowest_rate = 1e300, fastest_rate = 0;
    bool counted = true;
    LatencyHistogram all;
    for (int i = 0; i < processes; ++i) {
        const PerProcess& r = s.results[i];
        total += r.cycles;
        fewest = std::min(fewest, r.cycles);
        most = std::max(most, r.cycles);
        const double rate = static_cast<double>(r.cycles) / static_cast<double>(std::max<std::uint64_t>(r.cpu_ns, 1));
        slowest_rate = std::min(slowest_rate, rate);
        fastest_rate = std::max(fastest_rate, rate);
        counted = counted && r.syscalls != UINT64_MAX;
        syscalls += r.syscalls;
        all.merge(r.latencies);
    }
    if (timed) {
        f.p99_us = static_cast<double>(all.quantile(0.99)) / 1e3;
        return;
    }
    f.mops = static_cast<double>(total) / elapsed / 1e6;
    f.slowest_to_fastest = fewest ? static_cast<double>(most) / static_cast<double>(fewest) : 0;
    f.per_cpu_second = slowest_rate > 0 ? fastest_rate / slowest_rate : 0;
    f.syscalls_per_cycle = counted && total ? static_cast<double>(syscalls) / static_cast<double>(total) : -1;
}

Shared* map_shared()
{
    void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(1);
    }
    auto* s = new (p) Shared;
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&s->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    return s;
}

std::vector<int> parse_counts(const char* text)
{
    std::vector<int> counts;
    for (const char* p = text; *p;) {
        char* end = nullptr;
        const long n = std::strtol(p, &end, 10);
        if (end == p || n < 1 || n > max_processes) {
            std::fprintf(stderr, "port_cycles_scaling: process counts are 1 to %d, comma-separated\n",
                         max_processes);
            std::exit(2);
        }
        counts.push_back(static_cast<int>(n));
        p = *end == ',' ? end + 1 : end;
    }
    return counts;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 1.0;
    std::vector<int> counts{1, 16};
    std::string library = TOVEL_SIM_LIBRARY;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--seconds" && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (arg == "--processes" && i + 1 < argc) {
            counts = parse_counts(argv[++i]);
        } else if (arg == "--library" && i + 1 < argc) {
            library = argv[++i];
        } else {
            std::fprintf(stderr, "usage: port_cycles_scaling [--seconds S] [--processes N,N,...] [--library FILE]\n");
            return 2;
        }
    }

    const tovel::test::PrivateMachine machine_file;
    tovel::test::TovelLibrary lib(library);
    const Exports exports{TOVEL_EXPORT(lib, Inp), TOVEL_EXPORT(lib, Out)};
    exports.inp(0x379);  // maps the machine before the processes fork
    Shared* shared = map_shared();

    std::printf("Port cycles of N processes at once, %.1f s a run, on %u processors, %s\n", seconds,
                std::thread::hardware_concurrency(), tovel::printable(library).c_str());
    std::printf("%-22s %3s %11s %16s %12s %10s %15s %10s\n", "", "N", "Mops total", "fastest/slowest",
                "per CPU s", "p99 (us)", "syscalls/cycle", "vs lock-free");
    for (int n : counts) {
        double baseline = 0;
        for (const Row& row : rows) {
            Figures f;
            run(*shared, exports, row.work, n, seconds, false, f);
            run(*shared, exports, row.work, n, seconds / 4, true, f);
            if (row.work == Work::lock_free)
                baseline = f.mops;
            char syscalls[32];
            if (f.syscalls_per_cycle < 0)
                std::snprintf(syscalls, sizeof syscalls, "n/a");
            else
                std::snprintf(syscalls, sizeof syscalls, "%.4f", f.syscalls_per_cycle);
            std::printf("%-22s %3d %11.2f %16.2f %12.2f %10.3f %15s %9.2fx\n", row.name, n, f.mops,
                        f.slowest_to_fastest, f.per_cpu_second, f.p99_us, syscalls, baseline > 0 ? f.mops / baseline : 0);
            std::fflush(stdout);
        }
    }
    return 0;
}
