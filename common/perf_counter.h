// One perf_event counter of the calling thread (perf_event_open for this
// thread, on any CPU), closed with the object. Whether the kernel granted
// it depends on the event and kernel.perf_event_paranoid: see opened().
#pragma once

#include <cstdint>
#include <linux/perf_event.h>
#include <optional>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace tovel {

class PerfCounter {
public:
    // Counts from here, or from start() when `attr.disabled` is set.
    explicit PerfCounter(perf_event_attr attr) noexcept
    {
        attr.size = sizeof attr;
        fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attr, 0, -1, -1, 0));
    }
    ~PerfCounter()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    PerfCounter(const PerfCounter&) = delete;
    PerfCounter& operator=(const PerfCounter&) = delete;

    bool opened() const noexcept { return fd_ >= 0; }
    void start() noexcept { ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0); }
    void stop() noexcept { ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0); }
    // The events counted so far; nothing when there is no counter to read.
    std::optional<std::uint64_t> value() const noexcept
    {
        std::uint64_t n = 0;
        if (fd_ < 0 || read(fd_, &n, sizeof n) != static_cast<ssize_t>(sizeof n))
            return std::nullopt;
        return n;
    }

private:
    int fd_ = -1;
};

}  // namespace tovel
