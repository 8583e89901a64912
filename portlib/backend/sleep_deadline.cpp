#include "sleep_deadline.h"

#include <cerrno>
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

// Of the thread whose SleepDeadline is armed: whether the program had the
// signal blocked in it before, and whether one of the program's came.
thread_local bool program_blocks = false;
thread_local bool foreign_came = false;

bool from_our_timer(const siginfo_t& info) noexcept
{
    return info.si_code == SI_TIMER && info.si_value.sival_int == timer_mark;
}

void on_signal(int signal, siginfo_t* info, void* context)
{
    if (from_our_timer(*info))
        return;  // the sleep under way is interrupted, nothing else
    const int saved = errno;
    if (program_blocks) {
        // The program takes it elsewhere (sigwait, signalfd): blocked again
        // here once the handler returns, and sent on to the process.
        sigaddset(&static_cast<ucontext_t*>(context)->uc_sigmask, signal);
        foreign_came = true;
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

    // In a child of fork: the parent's timers are not inherited.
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
    std::call_once(fork_handler, [] { pthread_atfork(nullptr, nullptr, [] { thread_timer.forget(); }); });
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
    t.tv_nsec += nanoseconds;
    t.tv_sec += t.tv_nsec / 1'000'000'000;
    t.tv_nsec %= 1'000'000'000;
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
    return foreign_came;
}

bool SleepDeadline::arm(long nanoseconds) noexcept
{
    if (!armed_) {
        if (!signal_is_ours())
            return false;
        timer_t* timer = thread_timer.get();
        if (!timer)
            return false;
        const sigset_t just_it = just_the_signal();
        sigset_t before;
        program_blocks = true;  // until the mask below says otherwise
        foreign_came = false;
        if (pthread_sigmask(SIG_UNBLOCK, &just_it, &before) != 0)
            return false;
        reblock_ = sigismember(&before, deadline_signal()) == 1;
        program_blocks = reblock_;
        armed_ = true;
    }
    if (foreign_came)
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
    if (reblock_ && !foreign_came) {
        const sigset_t just_it = just_the_signal();
        pthread_sigmask(SIG_BLOCK, &just_it, nullptr);
    }
    if (foreign_came)
        drain_pending();
    program_blocks = false;
}

}  // namespace tovel::hw::deadline
