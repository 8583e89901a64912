#include "machine_lock.h"

#include <algorithm>

#include "futex.h"
#include "monotonic_clock.h"

namespace tovel::sim {
namespace {

constexpr std::uint64_t depth_one = std::uint64_t{1} << thread_identity_bits;
constexpr std::uint64_t identity_mask = depth_one - 1;
constexpr unsigned deepest = 255;

// An access holds the lock well under a microsecond. A turn left this
// long with the lock free is passed over.
constexpr std::uint64_t idle_turn_ns = 2'000;
// Waiters spin while the queue moves; after this long without a change
// they sleep until it does.
constexpr std::uint64_t spin_ns = 50'000;
// A wait without progress this long asks whether the holder still exists,
// then again after twice as long each time, up to the last interval.
constexpr std::uint64_t first_check_ns = 10'000'000;
constexpr std::uint64_t last_check_ns = 160'000'000;

unsigned depth_of(std::uint64_t owner)
{
    return static_cast<unsigned>(owner >> thread_identity_bits);
}

inline void cpu_relax() noexcept
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// The tickets this thread waits with: the call's own and those of the calls
// that its signal handlers interrupted, innermost last. Static TLS: read and
// written from signal handlers.
struct Waiting {
    static constexpr unsigned most = 8;
    std::uint32_t tickets[most];
    unsigned count;
};
thread_local Waiting waiting __attribute__((tls_model("initial-exec"))) = {};

// Waits with `ticket` from construction to destruction. A handler that
// comes in between the two stores does not see it, and may wait until the
// turn is passed over.
class WaitingWith {
public:
    explicit WaitingWith(std::uint32_t ticket) : level_(waiting.count)
    {
        if (level_ < Waiting::most)
            waiting.tickets[level_] = ticket;
        std::atomic_signal_fence(std::memory_order_seq_cst);
        waiting.count = level_ + 1;
    }
    ~WaitingWith() { waiting.count = level_; }
    WaitingWith(const WaitingWith&) = delete;
    WaitingWith& operator=(const WaitingWith&) = delete;

private:
    unsigned level_;
};

// Whether the turn now served is one of this thread's: its own, or that of
// a call that a signal handler interrupted.
bool turn_is_mine(std::uint32_t serving)
{
    const unsigned count = waiting.count < Waiting::most ? waiting.count : Waiting::most;
    for (unsigned i = 0; i < count; ++i)
        if (waiting.tickets[i] == serving)
            return true;
    return false;
}

// After the turn moved on: the sleepers, if any, look again.
void wake_sleepers(LockWord& w)
{
    if (w.sleepers.load(std::memory_order_seq_cst) != 0)
        futex_wake(w.serving);
}

void pass_over(LockWord& w, std::uint32_t turn)
{
    if (w.serving.compare_exchange_strong(turn, turn + 1, std::memory_order_seq_cst))
        wake_sleepers(w);
}

// Puts aside a holder that no longer exists, with its turn.
void put_aside_if_gone(LockWord& w, std::uint64_t owner, std::uint32_t serving)
{
    if (fate_of(owner & identity_mask) != ThreadFate::gone)
        return;
    if (w.owner.compare_exchange_strong(owner, 0, std::memory_order_seq_cst)) {
        w.recoveries.fetch_add(1, std::memory_order_relaxed);
        pass_over(w, serving);
    }
}

// The state a waiter watches, and since when it has not changed.
struct Watch {
    std::uint32_t serving = 0;
    std::uint64_t owner = 0;
    std::uint64_t start_ns = 0;
    std::uint64_t now_ns = 0;
    std::uint64_t since_ns = 0;
    std::uint64_t check_at_ns = first_check_ns;  // how long still before the next check
    std::uint64_t check_every_ns = first_check_ns;

    std::uint64_t waited_ns() const { return now_ns - start_ns; }

    void checked(std::uint64_t still_ns)
    {
        if (check_every_ns < last_check_ns)
            check_every_ns *= 2;
        check_at_ns = still_ns + check_every_ns;
    }

    // How long nothing has moved; starts afresh when something did.
    std::uint64_t still(std::uint32_t s, std::uint64_t o)
    {
        const std::uint64_t now = monotonic_ns();
        now_ns = now;
        if (start_ns == 0)
            start_ns = now;
        if (since_ns == 0 || s != serving || o != owner) {
            serving = s;
            owner = o;
            since_ns = now;
            check_at_ns = check_every_ns = first_check_ns;
        }
        return now - since_ns;
    }
};

}  // namespace

MachineLock::MachineLock(LockWord& w) noexcept : word_(w)
{
    acquire(UINT64_MAX);
}

MachineLock::MachineLock(LockWord& w, std::uint64_t give_up_after_ns) noexcept : word_(w)
{
    acquire(give_up_after_ns);
}

void MachineLock::acquire(std::uint64_t give_up_after_ns) noexcept
{
    LockWord& w = word_;
    const ThreadIdentity me = this_thread_identity();
    const std::uint64_t held = w.owner.load(std::memory_order_acquire);
    if ((held & identity_mask) == me) {
        // A signal handler inside this thread's own access: only this
        // thread changes a word that names it.
        nested_ = true;
        depth_ = depth_of(held) + 1;
        if (depth_ <= deepest)
            w.owner.fetch_add(depth_one, std::memory_order_acquire);
        return;
    }

    const std::uint32_t ticket = w.next.fetch_add(1, std::memory_order_relaxed);
    const WaitingWith in_queue(ticket);
    Watch watch;
    for (unsigned spins = 0;; ++spins) {
        const std::uint32_t serving = w.serving.load(std::memory_order_acquire);
        const std::uint64_t owner = w.owner.load(std::memory_order_acquire);
        // Passed over while away: ahead of the queue from now on.
        const bool passed = static_cast<std::int32_t>(serving - ticket) > 0;
        // A turn of a call this handler interrupted is taken here; the
        // handler's own is then passed over when it comes.
        if (owner == 0 && (passed || turn_is_mine(serving))) {
            std::uint64_t expected = 0;
            if (w.owner.compare_exchange_strong(expected, me | depth_one, std::memory_order_acquire)) {
                ticket_ = passed ? ticket : serving;
                return;
            }
            continue;
        }
        // The clock only now and then while spinning; a waiter further
        // back looks less often, and leaves the lock's line to the others.
        if ((spins & 63) != 0) {
            for (std::uint32_t k = passed ? 1 : std::min<std::uint32_t>(ticket - serving, 16); k > 0; --k)
                cpu_relax();
            continue;
        }
        const std::uint64_t still_ns = watch.still(serving, owner);
        if (watch.waited_ns() >= give_up_after_ns) {
            held_ = false;  // the turn, when it comes, is passed over
            return;
        }
        if (owner == 0 && !passed && still_ns >= idle_turn_ns) {
            pass_over(w, serving);
            continue;
        }
        if (owner != 0 && still_ns >= watch.check_at_ns) {
            put_aside_if_gone(w, owner, serving);
            watch.checked(still_ns);
            continue;
        }
        if (still_ns < spin_ns) {
            cpu_relax();
            continue;
        }
        const std::uint64_t wake_by = owner == 0 && !passed ? idle_turn_ns : watch.check_at_ns;
        w.sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (w.serving.load(std::memory_order_seq_cst) == serving && w.owner.load(std::memory_order_seq_cst) == owner)
            futex_wait(w.serving, serving, wake_by > still_ns ? wake_by - still_ns : 1000);
        w.sleepers.fetch_sub(1, std::memory_order_relaxed);
    }
}

MachineLock::~MachineLock()
{
    if (!held_)
        return;
    if (nested_) {
        if (depth_ <= deepest)
            word_.owner.fetch_sub(depth_one, std::memory_order_release);
        return;
    }
    word_.owner.store(0, std::memory_order_seq_cst);
    // A turn passed over meanwhile has already moved on.
    std::uint32_t turn = ticket_;
    word_.serving.compare_exchange_strong(turn, ticket_ + 1, std::memory_order_seq_cst);
    wake_sleepers(word_);
}

}  // namespace tovel::sim
