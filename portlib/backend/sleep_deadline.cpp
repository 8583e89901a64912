#include "sleep_deadline.h"

#include <mutex>
#include <pthread.h>
#include <unistd.h>

namespace tovel::hw::deadline {
namespace {

// After the deadline the timer goes on firing at this interval until it is
// stopped: a signal that came just before the call began to sleep (and so
// interrupted nothing) is followed by another.
constexpr long repeat_ns = 500'000;

void interrupt_only(int) {}

sigset_t just_the_signal() noexcept
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, deadline_signal());
    return set;
}

// True when the signal's handler is ours, after installing it where the
// signal had its default action; false where the program took the signal.
bool signal_is_ours() noexcept
{
    struct sigaction current {};
    if (sigaction(deadline_signal(), nullptr, &current) != 0)
        return false;
    if (current.sa_flags & SA_SIGINFO)
        return false;
    if (current.sa_handler == interrupt_only)
        return true;
    if (current.sa_handler != SIG_DFL)
        return false;
    struct sigaction ours {};
    ours.sa_handler = interrupt_only;  // no SA_RESTART: the sleep ends with EINTR
    sigemptyset(&ours.sa_mask);
    return sigaction(deadline_signal(), &ours, nullptr) == 0;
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
    event._sigev_un._tid = gettid();
    made_ = timer_create(CLOCK_MONOTONIC, &event, &id_) == 0;
    failed_ = !made_;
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

bool SleepDeadline::arm(const timespec& at) noexcept
{
    timer_t* timer = thread_timer.get();
    if (!timer)
        return false;
    if (!armed_) {
        if (!signal_is_ours())
            return false;
        const sigset_t just_it = just_the_signal();
        sigset_t before;
        if (pthread_sigmask(SIG_UNBLOCK, &just_it, &before) != 0)
            return false;
        reblock_ = sigismember(&before, deadline_signal()) == 1;
        armed_ = true;
    }
    itimerspec when{};
    when.it_value = at;
    when.it_interval.tv_nsec = repeat_ns;
    return timer_settime(*timer, TIMER_ABSTIME, &when, nullptr) == 0;
}

SleepDeadline::~SleepDeadline()
{
    if (!armed_)
        return;
    const itimerspec stop{};
    timer_settime(*thread_timer.get(), 0, &stop, nullptr);
    if (reblock_) {
        const sigset_t just_it = just_the_signal();
        pthread_sigmask(SIG_BLOCK, &just_it, nullptr);
    }
}

}  // namespace tovel::hw::deadline
