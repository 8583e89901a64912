// The system calls the calling thread makes while the counter runs, counted
// by the kernel (the raw_syscalls:sys_enter tracepoint through
// perf_event_open). Needs tracefs and the right to use tracepoints (root, or
// kernel.perf_event_paranoid <= -1); otherwise available() is false.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>

#include "perf_counter.h"

namespace tovel::bench {

class SyscallCounter {
public:
    SyscallCounter()
    {
        const long id = tracepoint_id();
        if (id < 0)
            return;
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.config = static_cast<std::uint64_t>(id);
        attr.disabled = 1;
        counter_ = std::make_unique<PerfCounter>(attr);
    }

    bool available() const { return counter_ && counter_->opened(); }
    void start() { counter_->start(); }
    void stop() { counter_->stop(); }
    // System calls counted so far, less the one that stopped the counter.
    std::uint64_t count() const
    {
        const std::uint64_t n = counter_ ? counter_->value().value_or(0) : 0;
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

    std::unique_ptr<PerfCounter> counter_;  // none where the tracepoint is unknown
};

}  // namespace tovel::bench
