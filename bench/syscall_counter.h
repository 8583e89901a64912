// The system calls the calling thread makes while the counter runs, counted
// by the kernel (the raw_syscalls:sys_enter tracepoint through
// perf_event_open). Needs tracefs and the right to use tracepoints (root, or
// kernel.perf_event_paranoid <= -1); otherwise available() is false.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovel::bench {

class SyscallCounter {
public:
    SyscallCounter()
    {
        const long id = tracepoint_id();
        if (id < 0)
            return;
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.config = static_cast<std::uint64_t>(id);
        attr.disabled = 1;
        attr.sample_period = 0;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~SyscallCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    SyscallCounter(const SyscallCounter&) = delete;
    SyscallCounter& operator=(const SyscallCounter&) = delete;

    bool available() const { return fd_ >= 0; }
    void start() { ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0); }
    void stop() { ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0); }
    // System calls counted so far, less the one that stopped the counter.
    std::uint64_t count() const
    {
        std::uint64_t n = 0;
        if (fd_ < 0 || read(fd_, &n, sizeof n) != sizeof n)
            return 0;
        return n > 0 ? n - 1 : 0;
    }

private:
    static long tracepoint_id()
    {
        for (const char* path : {"/sys/kernel/tracing/events/raw_syscalls/sys_enter/id",
                                 "/sys/kernel/debug/tracing/events/raw_syscalls/sys_enter/id"}) {
            if (FILE* f = std::fopen(path, "r")) {
                long id = -1;
                const bool read_it = std::fscanf(f, "%ld", &id) == 1;
                std::fclose(f);
                if (read_it)
                    return id;
            }
        }
        return -1;
    }

    int fd_ = -1;
};

}  // namespace tovel::bench
