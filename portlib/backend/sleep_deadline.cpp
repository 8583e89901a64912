#include "sleep_deadline.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <pthread.h>
#include <ucontext.h>
#include <unistd.h>

namespace tovel::hw::deadline {
namespace {

// After the deadline the timer goes on firing at this interval until it is
// stopped: a signal that came just before the call began to sleep (and so
// interrupted nothing) is followed by another.
constexpr long repeat_ns = 500'000;

// What the library's timers carry in si_value, which tells their signals
// from anyone else's.
constexpr int timer_mark = 0x7E10DEAD;

// The threads whose SleepDeadline is armed, for the handler (which reads
// no thread-local storage: a thread that never waited may not have the
// library's yet, and making it is no work for a signal handler): each
// thread's id, whether the program had the signal blocked in it before,
// and whether one of the program's came meanwhile.
struct Waiting {
    std::atomic<pid_t> thread{0};
    std::atomic<bool> program_blocks{false};
    std::atomic<bool> foreign_came{false};
};
constexpr std::size_t most_waiting = 128;
Waiting waiting[most_waiting];

Waiting* waiting_of(pid_t thread) noexcept
{
    for (Waiting& w : waiting)
        if (w.thread.load(std::memory_order_acquire) == thread)
            return &w;
    return nullptr;
}

// The calling thread's place, taken for its wait; nullptr when all are
// taken (that wait then has no deadline).
Waiting* take_place(pid_t thread) noexcept
{
    for (Waiting& w : waiting) {
        pid_t free = 0;
        if (w.thread.compare_exchange_strong(free, thread, std::memory_order_acq_rel))
            return &w;
    }
    return nullptr;
}

thread_local Waiting* my_place = nullptr;

bool from_our_timer(const siginfo_t& info) noexcept
{
    return info.si_code == SI_TIMER && info.si_value.sival_int == timer_mark;
}

void on_signal(int signal, siginfo_t* info, void* context)
{
    if (from_our_timer(*info))
        return;  // the sleep under way is interrupted, nothing else
    const int saved = errno;
    Waiting* here = waiting_of(gettid());
    if (here && (here->program_blocks.load(std::memory_order_relaxed) || here->foreign_came.load())) {
        // The program takes it elsewhere (sigwait, signalfd): blocked again
        // here once the handler returns, and sent on to the process.
        sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal);
        here->foreign_came = true;
        sigqueue(getpid(), signal, info->si_value);
    } else {
        // The program left the signal at its default action.
        struct sigaction fallback {};
        fallback.sa_handler = SIG_DFL;
        sigaction(signal, &fallback, nullptr);
        raise(signal);
    }
    errno = saved;
}

sigset_t just_the_signal() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, deadline_signal());
    return set;
}

// True when the signal's handler is ours, after installing it where the
// signal had its default action; false where the program took the signal.
// Asked once for the process.
bool signal_is_ours() noexcept
{
    static std::once_flag asked;
    static bool ours_ = false;
    std::call_once(asked, [] {
        struct sigaction current {};
        if (sigaction(deadline_signal(), nullptr, &current) != 0 || (current.sa_flags & SA_SIGINFO) ||
            current.sa_handler != SIG_DFL)
            return;
        struct sigaction ours {};
        ours.sa_sigaction = on_signal;
        ours.sa_flags = SA_SIGINFO;  // no SA_RESTART: the sleep ends with EINTR
        sigemptyset(&ours.sa_mask);
        ours_ = sigaction(deadline_signal(), &ours, nullptr) == 0;
    });
    return ours_;
}

class ThreadTimer {
public:
    ~ThreadTimer()
    {
        if (made_)
            timer_delete(id_);
    }

    timer_t* get() noexcept
    {
        if (!made_ && !failed_)
            make();
        return made_ ? &id_ : nullptr;
    }

    void forget() noexcept { made_ = failed_ = false; }

private:
    void make() noexcept;

    timer_t id_{};
    bool made_ = false;
    bool failed_ = false;
};

thread_local ThreadTimer thread_timer;

void ThreadTimer::make() noexcept
{
    static std::once_flag fork_handler;
    // In a child of fork: the parent's timers are not inherited, nor are its
    // other threads, whose places are freed.
    std::call_once(fork_handler, [] {
        pthread_atfork(nullptr, nullptr, [] {
            thread_timer.forget();
            for (Waiting& w : waiting)
                w.thread = 0;
        });
    });
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = deadline_signal();
    event.sigev_value.sival_int = timer_mark;
    event._sigev_un._tid = gettid();
    made_ = timer_create(CLOCK_MONOTONIC, &event, &id_) == 0;
    failed_ = !made_;
}

// The signals left pending in the thread once the program blocks the
// signal again: the timer's own are dropped, the program's sent on.
void drain_pending() noexcept
{
    const sigset_t just_it = just_the_signal();
    const timespec now{};
    siginfo_t info{};
    int foreign = 0;
    sigval value{};
    while (sigtimedwait(&just_it, &info, &now) == deadline_signal())
        if (!from_our_timer(info)) {
            ++foreign;
            value = info.si_value;
        }
    for (; foreign > 0; --foreign)
        sigqueue(getpid(), deadline_signal(), value);
}

}  // namespace

int deadline_signal() noexcept
{
    return SIGRTMAX;
}

timespec from_now(long nanoseconds) noexcept
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Summed wide: a 32-bit long holds no more than 2.1 s of nanoseconds.
    const long long sum = static_cast<long long>(t.tv_nsec) + nanoseconds;
    t.tv_sec += static_cast<time_t>(sum / 1'000'000'000);
    t.tv_nsec = static_cast<long>(sum % 1'000'000'000);
    return t;
}

bool passed(const timespec& deadline) noexcept
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec != deadline.tv_sec ? now.tv_sec > deadline.tv_sec : now.tv_nsec >= deadline.tv_nsec;
}

bool SleepDeadline::foreign_signal() noexcept
{
    return my_place && my_place->foreign_came.load();
}

bool SleepDeadline::arm(long nanoseconds) noexcept
{
    if (!armed_) {
        if (!signal_is_ours())
            return false;
        timer_t* timer = thread_timer.get();
        if (!timer)
            return false;
        my_place = take_place(gettid());
        if (!my_place)
            return false;
        const sigset_t just_it = just_the_signal();
        sigset_t before;
        my_place->foreign_came = false;
        my_place->program_blocks = true;  // until the mask below says otherwise
        if (pthread_sigmask(SIG_UNBLOCK, &just_it, &before) != 0) {
            my_place->thread = 0;
            my_place = nullptr;
            return false;
        }
        reblock_ = sigismember(&before, deadline_signal()) == 1;
        my_place->program_blocks = reblock_;
        armed_ = true;
    }
    if (my_place->foreign_came)
        return false;
    itimerspec when{};
    when.it_value.tv_sec = nanoseconds / 1'000'000'000;
    when.it_value.tv_nsec = nanoseconds % 1'000'000'000;
    when.it_interval.tv_nsec = repeat_ns;
    return timer_settime(*thread_timer.get(), 0, &when, nullptr) == 0;
}

SleepDeadline::~SleepDeadline()
{
    if (!armed_)
        return;
    const itimerspec stop{};
    timer_settime(*thread_timer.get(), 0, &stop, nullptr);
    const bool foreign = my_place->foreign_came;
    if (reblock_ && !foreign) {
        const sigset_t just_it = just_the_signal();
        pthread_sigmask(SIG_BLOCK, &just_it, nullptr);
    }
    if (foreign)
        drain_pending();
    my_place->thread.store(0, std::memory_order_release);
    my_place = nullptr;
}

}  // namespace tovel::hw::deadline
