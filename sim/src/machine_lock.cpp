#include "machine_lock.h"

#include <algorithm>
#include <pthread.h>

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
// An access takes well under a millisecond of processor time; a holder
// without a start time that has run for a second under an unchanged lock
// word is doing something else (/proc counts in hundredths of a second).
constexpr std::uint64_t unnamed_holder_cpu_ticks = 100;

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

constexpr std::uint64_t sleeping_on(std::uint32_t turn, std::uint32_t count)
{
    return std::uint64_t{turn} << 32 | count;
}

// Counts the caller in among the sleepers on turn `serving`, over the count
// of an earlier turn (its sleepers were woken when it moved on, or are
// dead). False when the count is already of a later turn: the caller's
// look is out of date.
bool start_sleeping(LockWord& w, std::uint32_t serving)
{
    std::uint64_t now = w.sleepers.load(std::memory_order_seq_cst);
    for (;;) {
        const auto turn = static_cast<std::uint32_t>(now >> 32);
        std::uint64_t counted = sleeping_on(serving, 1);
        if (turn == serving)
            counted = now + 1;
        else if (static_cast<std::int32_t>(serving - turn) < 0)
            return false;
        if (w.sleepers.compare_exchange_weak(now, counted, std::memory_order_seq_cst))
            return true;
    }
}

void stop_sleeping(LockWord& w, std::uint32_t serving)
{
    std::uint64_t now = w.sleepers.load(std::memory_order_relaxed);
    while (static_cast<std::uint32_t>(now >> 32) == serving && static_cast<std::uint32_t>(now) != 0 &&
           !w.sleepers.compare_exchange_weak(now, now - 1, std::memory_order_relaxed)) {
    }
}

// After the caller moved the turn on from `left`, or freed the lock while
// `left` was served: the sleepers on it (or already on the next), if any,
// look again. A count of an earlier turn is left over from sleepers that
// died asleep; those that lived were woken when it moved on.
void wake_sleepers(LockWord& w, std::uint32_t left)
{
    const std::uint64_t now = w.sleepers.load(std::memory_order_seq_cst);
    if (static_cast<std::uint32_t>(now) != 0 && static_cast<std::uint32_t>(now >> 32) - left <= 1)
        futex_wake(w.serving);
}

void pass_over(LockWord& w, std::uint32_t turn)
{
    if (w.serving.compare_exchange_strong(turn, turn + 1, std::memory_order_seq_cst))
        wake_sleepers(w, turn);
}

// Puts aside a holder that is not inside its access any more, with its turn.
void put_aside(LockWord& w, std::uint64_t owner, std::uint32_t serving)
{
    if (w.owner.compare_exchange_strong(owner, 0, std::memory_order_seq_cst)) {
        w.recoveries.fetch_add(1, std::memory_order_relaxed);
        // Moved on meanwhile, `serving` is the turn served now, whose
        // sleepers wait for the lock to be free.
        w.serving.compare_exchange_strong(serving, serving + 1, std::memory_order_seq_cst);
        wake_sleepers(w, serving);
    }
}

// Blocks every signal but those of a fault of the thread's own, which
// cannot wait (a fault with its signal blocked kills the process).
bool block_asynchronous_signals(sigset_t& before)
{
    sigset_t all;
    sigfillset(&all);
    for (int fault : {SIGBUS, SIGSEGV, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&all, fault);
    return pthread_sigmask(SIG_BLOCK, &all, &before) == 0;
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
    std::uint64_t first_cpu_ticks = 0;  // of an unnamed holder, at the first check of `owner`
    bool looked = false;

    std::uint64_t waited_ns() const { return now_ns - start_ns; }

    void checked(std::uint64_t still_ns)
    {
        if (check_every_ns < last_check_ns)
            check_every_ns *= 2;
        check_at_ns = still_ns + check_every_ns;
    }

    // Whether the holder that the lock word names (unchanged since the
    // watch began) is not inside its access: gone, or, named without a
    // start time, asleep or running on for long.
    bool holder_is_out(std::uint64_t holder)
    {
        const ThreadLook look = look_at(holder & identity_mask);
        if (look.fate == ThreadFate::gone)
            return true;
        if (named(holder))
            return false;
        if (look.fate == ThreadFate::asleep)
            return true;
        if (!looked) {
            looked = true;
            first_cpu_ticks = look.cpu_ticks;
        }
        return look.fate == ThreadFate::running && look.cpu_ticks - first_cpu_ticks >= unnamed_holder_cpu_ticks;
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
            looked = false;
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
            if (!named(me))
                masked_ = block_asynchronous_signals(mask_before_);
            std::uint64_t expected = 0;
            if (w.owner.compare_exchange_strong(expected, me | depth_one, std::memory_order_acquire)) {
                ticket_ = passed ? ticket : serving;
                return;
            }
            restore_mask();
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
        if (watch.waited_ns() >= give_up_after_ns || w.abandoned.load(std::memory_order_relaxed)) {
            held_ = false;  // the turn, when it comes, is passed over
            return;
        }
        if (owner == 0 && !passed && still_ns >= idle_turn_ns) {
            pass_over(w, serving);
            continue;
        }
        if (owner != 0 && still_ns >= watch.check_at_ns) {
            if (watch.holder_is_out(owner))
                put_aside(w, owner, serving);
            watch.checked(still_ns);
            continue;
        }
        if (still_ns < spin_ns) {
            cpu_relax();
            continue;
        }
        const std::uint64_t wake_by = owner == 0 && !passed ? idle_turn_ns : watch.check_at_ns;
        if (!start_sleeping(w, serving))
            continue;
        if (w.serving.load(std::memory_order_seq_cst) == serving && w.owner.load(std::memory_order_seq_cst) == owner)
            futex_wait(w.serving, serving, wake_by > still_ns ? wake_by - still_ns : 1000);
        stop_sleeping(w, serving);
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
    // A turn passed over meanwhile has already moved on (and `turn` is the
    // one served now, whose sleepers wait for the lock to be free).
    std::uint32_t turn = ticket_;
    word_.serving.compare_exchange_strong(turn, ticket_ + 1, std::memory_order_seq_cst);
    wake_sleepers(word_, turn);
    restore_mask();
}

void MachineLock::restore_mask() noexcept
{
    if (masked_)
        pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
    masked_ = false;
}

}  // namespace tovel::sim
