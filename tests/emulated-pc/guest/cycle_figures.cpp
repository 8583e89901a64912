// What one port cycle costs on the way the calling process has to LPT1:
//   cycle_figures <hardware libtovel.so.1> LABEL [--baselines]
// prints "LABEL: N ns per Inp(0x379)" (the mean of many status reads), with
// the system calls per read where the kernel lets this process count them
// (the raw_syscalls:sys_enter tracepoint: tracefs mounted, and
// kernel.perf_event_paranoid at -1). With --baselines, first the same read
// through the kernel's driver without the library: one PPRSTATUS on a
// device claimed once (what a cycle on a port held exclusively can cost at
// best), and libieee1284's claim, read and release (a shared cycle's
// peer). Figures inside the emulated PC compare only with each other: the
// guest runs under software emulation.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/ppdev.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#ifdef TOVEL_WITH_IEEE1284
#include <ieee1284.h>
#endif

#include "emulated_pc.h"
#include "monotonic_clock.h"
#include "perf_counter.h"
#include "tovel_library.h"

namespace {

constexpr int cycles = 20000;

perf_event_attr system_calls()
{
    perf_event_attr attr{};
    attr.type = PERF_TYPE_TRACEPOINT;
    attr.disabled = 1;
    unsigned long id = 0;
    if (std::FILE* f = std::fopen("/sys/kernel/tracing/events/raw_syscalls/sys_enter/id", "re")) {
        if (std::fscanf(f, "%lu", &id) != 1)
            id = 0;
        std::fclose(f);
    }
    attr.config = id;
    return attr;
}

// `read` made `cycles` times, after one that finds the way; timed first,
// then made as often again with its system calls counted, since the
// kernel's tracepoint adds a cost of its own to each system call.
void figure(const char* label, const std::function<void()>& read)
{
    read();
    const std::uint64_t start = tovel::monotonic_ns();
    for (int i = 0; i < cycles; ++i)
        read();
    const double ns = static_cast<double>(tovel::monotonic_ns() - start) / cycles;
    tovel::PerfCounter calls(system_calls());
    calls.start();
    for (int i = 0; i < cycles; ++i)
        read();
    calls.stop();
    const auto counted = calls.value();
    std::string per_read;
    if (counted) {
        char text[48];
        std::snprintf(text, sizeof text, ", %.1f system calls", static_cast<double>(*counted) / cycles);
        per_read = text;
    }
    std::printf("%s: %.0f ns%s per Inp(0x379)\n", label, ns, per_read.c_str());
}

void baselines(const std::string& label)
{
    const int fd = open("/dev/parport0", O_RDWR | O_CLOEXEC);
    if (fd >= 0 && ioctl(fd, PPCLAIM) == 0) {
        figure((label + ", PPRSTATUS on a claimed device").c_str(), [fd] {
            unsigned char status = 0;
            ioctl(fd, PPRSTATUS, &status);
        });
        ioctl(fd, PPRELEASE);
    }
    if (fd >= 0)
        close(fd);
#ifdef TOVEL_WITH_IEEE1284
    parport_list ports{};
    int capabilities = 0;
    if (ieee1284_find_ports(&ports, 0) == E1284_OK && ports.portc > 0 &&
        ieee1284_open(ports.portv[0], 0, &capabilities) == E1284_OK) {
        parport* port = ports.portv[0];
        figure((label + ", libieee1284 claim, read, release").c_str(), [port] {
            ieee1284_claim(port);
            ieee1284_read_status(port);
            ieee1284_release(port);
        });
        ieee1284_close(port);
    }
    ieee1284_free_ports(&ports);
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    const bool with_baselines = argc == 4 && std::strcmp(argv[3], "--baselines") == 0;
    if (!(argc == 3 || with_baselines) || !tovel::test::inside_the_emulated_pc()) {
        std::fprintf(stderr, "usage (inside the emulated PC): %s <hardware libtovel.so.1> LABEL [--baselines]\n",
                     argv[0]);
        return 2;
    }
    if (with_baselines)
        baselines(argv[2]);  // before the library's first cycle, which may hold the port for good
    const tovel::test::TovelLibrary lib(argv[1]);
    auto inp = TOVEL_EXPORT(lib, Inp);
    figure((std::string(argv[2]) + ", the library").c_str(), [inp] { inp(0x379); });
    return 0;
}
