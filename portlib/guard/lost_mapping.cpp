#include "lost_mapping.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <sys/mman.h>

#include "guarded_access.h"

namespace tovel::guard {
namespace {

struct Guarded {
    std::atomic<std::uintptr_t> start{0};
    std::atomic<std::size_t> length{0};
    std::atomic<FillLost> fill{nullptr};
    std::atomic<OnLost> lost{nullptr};
    std::atomic<bool> replacing{false};
};

Guarded guarded;

// Private memory filled first, then moved over the whole mapping in one
// step: no thread ever sees it half filled, nor the file's pages after it.
void replace(std::uintptr_t start, std::size_t length)
{
    void* fresh = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (fresh == MAP_FAILED)
        fresh = nullptr;
    else
        guarded.fill.load(std::memory_order_acquire)(fresh, length);
    if (!fresh || mremap(fresh, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, reinterpret_cast<void*>(start)) ==
                      MAP_FAILED) {
        // No room for a copy: zeroed memory in place, filled there.
        mmap(reinterpret_cast<void*>(start), length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
             -1, 0);
        guarded.fill.load(std::memory_order_acquire)(reinterpret_cast<void*>(start), length);
    }
    guarded.lost.load(std::memory_order_acquire)();
}

}  // namespace

void guard_file_mapping(void* start, std::size_t length, FillLost fill, OnLost lost) noexcept
{
    guarded.fill.store(fill, std::memory_order_relaxed);
    guarded.lost.store(lost, std::memory_order_relaxed);
    guarded.length.store(length, std::memory_order_relaxed);
    guarded.start.store(reinterpret_cast<std::uintptr_t>(start), std::memory_order_release);
    claim_fault_signals_unless_under_way();
}

bool recover_lost_mapping(const siginfo_t& info) noexcept
{
    if (info.si_signo != SIGBUS || info.si_code != BUS_ADRERR)
        return false;
    const std::uintptr_t start = guarded.start.load(std::memory_order_acquire);
    const std::size_t length = guarded.length.load(std::memory_order_relaxed);
    const auto address = reinterpret_cast<std::uintptr_t>(info.si_addr);
    if (start == 0 || address < start || address - start >= length)
        return false;
    // The first fault replaces; the others run again until it has.
    if (!guarded.replacing.exchange(true, std::memory_order_acq_rel)) {
        const int saved_errno = errno;
        replace(start, length);
        errno = saved_errno;
    }
    return true;
}

}  // namespace tovel::guard
