#include "thread_identity.h"

#include "line_buffer.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

namespace tovel::sim {
namespace {

// The process id, cached in a page that a fork gives the child zeroed:
// no fork handler to register (pthread_atfork may allocate, which a first
// call from a signal handler must not).
struct ProcessCache {
    std::atomic<std::uint32_t> pid;
};

std::atomic<ProcessCache*> process_cache{nullptr};
// Where the kernel keeps no page wiped on fork: no cache, a system call
// each time.
ProcessCache uncached{};

ProcessCache* cache() noexcept
{
    if (ProcessCache* page = process_cache.load(std::memory_order_acquire))
        return page;
    const long page_size = sysconf(_SC_PAGESIZE);
    const int saved_errno = errno;
    void* p = mmap(nullptr, static_cast<std::size_t>(page_size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    ProcessCache* mine = &uncached;
    if (p != MAP_FAILED) {
        if (madvise(p, static_cast<std::size_t>(page_size), MADV_WIPEONFORK) == 0)
            mine = static_cast<ProcessCache*>(p);
        else
            munmap(p, static_cast<std::size_t>(page_size));
    }
    errno = saved_errno;
    ProcessCache* expected = nullptr;
    if (!process_cache.compare_exchange_strong(expected, mine, std::memory_order_acq_rel)) {
        if (mine != &uncached)
            munmap(mine, static_cast<std::size_t>(page_size));  // another thread was first
        return expected;
    }
    return mine;
}

// The thread's identity, and the process it was taken in. Static TLS: the
// dynamic kind may allocate at a thread's first access.
thread_local ThreadIdentity cached_identity __attribute__((tls_model("initial-exec"))) = 0;
thread_local std::uint32_t identity_pid __attribute__((tls_model("initial-exec"))) = 0;

struct ThreadStat {
    char state;
    std::uint64_t cpu_ticks;
    std::uint64_t start_time;
};

enum class StatRead { ok, no_such_thread, unreadable };

// /proc/TID/task/TID/stat: "tid (command) S ppid ...", the user and system
// times the 14th and 15th fields, the start time the 22nd. The command may
// itself hold spaces and parentheses.
StatRead read_stat(std::uint32_t tid, ThreadStat& stat) noexcept
{
    char path[64];
    LineBuffer(path, sizeof path).text("/proc/").number(tid).text("/task/").number(tid).text("/stat");

    const int saved_errno = errno;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        const bool missing = errno == ENOENT || errno == ESRCH;
        errno = saved_errno;
        return missing ? StatRead::no_such_thread : StatRead::unreadable;
    }
    char text[1024];
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    errno = saved_errno;
    if (n <= 0)
        return StatRead::no_such_thread;  // it went while we looked
    text[n] = '\0';
    const char* end_of_command = nullptr;
    for (const char* c = text; *c; ++c)
        if (*c == ')')
            end_of_command = c;
    if (!end_of_command || end_of_command[1] != ' ')
        return StatRead::unreadable;
    const char* field = end_of_command + 2;  // field 3, the state
    stat.state = *field;
    const auto number_at = [](const char* digits) {
        std::uint64_t value = 0;
        for (; *digits >= '0' && *digits <= '9'; ++digits)
            value = value * 10 + static_cast<std::uint64_t>(*digits - '0');
        return value;
    };
    stat.cpu_ticks = 0;
    for (int number = 3; number < 22; ++number) {
        while (*field && *field != ' ')
            ++field;
        if (!*field)
            return StatRead::unreadable;
        ++field;
        if (number + 1 == 14 || number + 1 == 15)
            stat.cpu_ticks += number_at(field);
    }
    stat.start_time = number_at(field);
    return StatRead::ok;
}

ThreadIdentity identity(std::uint32_t tid, std::uint64_t start_time) noexcept
{
    return static_cast<ThreadIdentity>(tid) | (start_time << 32 & start_time_mask);
}

}  // namespace

std::uint32_t this_process_id() noexcept
{
    ProcessCache* c = cache();
    std::uint32_t pid = c->pid.load(std::memory_order_relaxed);
    if (pid == 0) {
        pid = static_cast<std::uint32_t>(getpid());
        if (c != &uncached)
            c->pid.store(pid, std::memory_order_relaxed);
    }
    return pid;
}

ThreadIdentity this_thread_identity() noexcept
{
    const std::uint32_t pid = this_process_id();
    if (identity_pid != pid) {
        const auto tid = static_cast<std::uint32_t>(gettid());
        ThreadStat stat{};
        const bool known = read_stat(tid, stat) == StatRead::ok;
        // A signal handler may have filled the cache meanwhile, with the
        // same value.
        cached_identity = identity(tid, known ? stat.start_time : 0);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        identity_pid = pid;
    }
    return cached_identity;
}

ThreadLook look_at(ThreadIdentity thread) noexcept
{
    const auto tid = static_cast<std::uint32_t>(thread);
    ThreadStat stat{};
    switch (read_stat(tid, stat)) {
    case StatRead::no_such_thread: return {ThreadFate::gone, 0};
    case StatRead::unreadable: {
        // No /proc to ask: the thread id alone has to do.
        const int saved_errno = errno;
        const bool gone = kill(static_cast<pid_t>(tid), 0) != 0 && errno == ESRCH;
        errno = saved_errno;
        return {gone ? ThreadFate::gone : ThreadFate::running, 0};
    }
    case StatRead::ok: break;
    }
    // A zombie holds nothing: it is dead, only not yet reaped (and its
    // parent may be the very process that waits for it).
    if (stat.state == 'Z' || stat.state == 'X' || stat.state == 'x')
        return {ThreadFate::gone, stat.cpu_ticks};
    if (named(thread) && identity(tid, stat.start_time) != thread)
        return {ThreadFate::gone, stat.cpu_ticks};
    if (stat.state == 'T' || stat.state == 't')
        return {ThreadFate::stopped, stat.cpu_ticks};
    return {stat.state == 'S' ? ThreadFate::asleep : ThreadFate::running, stat.cpu_ticks};
}

}  // namespace tovel::sim
