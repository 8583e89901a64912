#include "machine_lock.h"

#include "futex.h"
#include "monotonic_clock.h"

namespace tovel::sim {
namespace {

constexpr std::uint64_t depth_one = std::uint64_t{1} << thread_identity_bits;
constexpr std::uint64_t identity_mask = depth_one - 1;
constexpr unsigned deepest = 255;

// An access holds the lock well under a microsecond. The waiter next in
// line spins that long many times over before it sleeps; one further back
// sleeps at once and is woken when it comes next.
constexpr std::uint64_t spin_ns = 50'000;
// A turn left untaken this long with the lock free is passed over: its
// waiter was stopped, died, or was not scheduled. It queues again.
constexpr std::uint64_t idle_turn_ns = 200'000;
// A wait without progress this long asks whether the holder still exists,
// then again at twice the interval, up to the last.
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

QueueEntry& entry(LockWord& w, std::uint32_t ticket)
{
    return w.queue[ticket % lock_queue_length];
}

std::uint32_t take_ticket(LockWord& w, ThreadIdentity me)
{
    const std::uint32_t ticket = w.next.fetch_add(1, std::memory_order_relaxed);
    QueueEntry& e = entry(w, ticket);
    e.who.store(me, std::memory_order_relaxed);
    e.ticket.store(ticket, std::memory_order_release);
    return ticket;
}

// Whether the turn now served is this waiter's own, or another ticket of
// this thread: the one of the call that a signal handler interrupted.
bool turn_is_mine(LockWord& w, std::uint32_t serving, std::uint32_t ticket, ThreadIdentity me)
{
    if (serving == ticket)
        return true;
    const QueueEntry& e = entry(w, serving);
    return e.ticket.load(std::memory_order_acquire) == serving && e.who.load(std::memory_order_relaxed) == me;
}

// Serves the turns after `serving` that nobody waits for any more, then
// wakes the waiters of the turn now served and of the one after it.
void wake_turns(LockWord& w)
{
    std::uint32_t serving = w.serving.load(std::memory_order_seq_cst);
    for (;;) {
        QueueEntry& e = entry(w, serving);
        if (e.ticket.load(std::memory_order_acquire) != serving || e.who.load(std::memory_order_relaxed) != 0)
            break;
        if (w.serving.compare_exchange_strong(serving, serving + 1, std::memory_order_seq_cst))
            ++serving;
    }
    for (std::uint32_t t = serving; t != serving + 2; ++t) {
        QueueEntry& e = entry(w, t);
        if (e.sleeping.load(std::memory_order_seq_cst) && e.ticket.load(std::memory_order_relaxed) == t) {
            e.sleeping.store(0, std::memory_order_relaxed);
            futex_wake(e.sleeping, 1);
        }
    }
}

void pass_over(LockWord& w, std::uint32_t turn)
{
    if (w.serving.compare_exchange_strong(turn, turn + 1, std::memory_order_seq_cst))
        wake_turns(w);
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
    std::uint64_t since_ns = 0;
    std::uint64_t check_after_ns = first_check_ns;

    // Returns how long nothing has moved; starts afresh when something did.
    std::uint64_t still(std::uint32_t s, std::uint64_t o)
    {
        const std::uint64_t now = monotonic_ns();
        if (since_ns == 0 || s != serving || o != owner) {
            serving = s;
            owner = o;
            since_ns = now;
            check_after_ns = first_check_ns;
        }
        return now - since_ns;
    }
};

}  // namespace

MachineLock::MachineLock(LockWord& w) noexcept : word_(w)
{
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

    std::uint32_t ticket = take_ticket(w, me);
    Watch watch;
    unsigned spins = 0;
    for (;;) {
        const std::uint32_t serving = w.serving.load(std::memory_order_acquire);
        const std::uint64_t owner = w.owner.load(std::memory_order_acquire);
        if (owner == 0 && turn_is_mine(w, serving, ticket, me)) {
            std::uint64_t expected = 0;
            if (w.owner.compare_exchange_strong(expected, me | depth_one, std::memory_order_acquire)) {
                if (serving != ticket)
                    entry(w, ticket).who.store(0, std::memory_order_relaxed);  // not needed any more
                ticket_ = serving;
                return;
            }
            continue;
        }
        if (static_cast<std::int32_t>(serving - ticket) > 0) {
            ticket = take_ticket(w, me);  // passed over while away
            continue;
        }

        // Spinning needs no clock; the clock is read every 64 rounds.
        const bool next_in_line = ticket - serving <= 1;
        if (next_in_line && (++spins & 63) != 0) {
            cpu_relax();
            continue;
        }
        const std::uint64_t still_ns = watch.still(serving, owner);
        if (owner == 0 && still_ns >= idle_turn_ns) {
            pass_over(w, serving);
            continue;
        }
        if (owner != 0 && still_ns >= watch.check_after_ns) {
            put_aside_if_gone(w, owner, serving);
            if (watch.check_after_ns < last_check_ns)
                watch.check_after_ns *= 2;
            continue;
        }
        if (next_in_line && still_ns < spin_ns) {
            cpu_relax();
            continue;
        }

        const std::uint64_t until_check = (owner == 0 ? idle_turn_ns : watch.check_after_ns) - still_ns;
        QueueEntry& mine = entry(w, ticket);
        mine.sleeping.store(1, std::memory_order_seq_cst);
        if (w.serving.load(std::memory_order_seq_cst) == serving && w.owner.load(std::memory_order_seq_cst) == owner)
            futex_wait(mine.sleeping, 1, until_check);
        mine.sleeping.store(0, std::memory_order_relaxed);
        spins = 0;
    }
}

MachineLock::~MachineLock()
{
    if (nested_) {
        if (depth_ <= deepest)
            word_.owner.fetch_sub(depth_one, std::memory_order_release);
        return;
    }
    word_.owner.store(0, std::memory_order_seq_cst);
    // A turn passed over meanwhile has already moved on.
    std::uint32_t turn = ticket_;
    word_.serving.compare_exchange_strong(turn, ticket_ + 1, std::memory_order_seq_cst);
    wake_turns(word_);
}

}  // namespace tovel::sim
