#include "daemon_loop.h"

#include <poll.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdint>
#include <optional>

#include "cycle_time.h"
#include "held_signals.h"
#include "options.h"

namespace morvane {
namespace {

// An fd closed with its owner.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    const int fd_;
};

// The signals that have come, in order: SIGUSR1 and SIGUSR2 go to `link`
// as they come; the first termination signal is returned (0: none).
int take_signals(int fd, LinkUnit& link)
{
    int ending = 0;
    signalfd_siginfo info{};
    while (read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        const int signal = static_cast<int>(info.ssi_signo);
        if (signal == SIGUSR1 || signal == SIGUSR2)
            link.hold(signal == SIGUSR1);
        else
            ending = ending ? ending : signal;
    }
    return ending;
}

Fd link_signal_fd()
{
    const sigset_t set = link_signals();
    return Fd(signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC));
}

}  // namespace

int run_link(LinkUnit& link, bool release)
{
    const Fd signals = link_signal_fd();
    const Fd timer(timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    if (signals.get() < 0 || timer.get() < 0) {
        link.stop({exit_status::no_port, {}, {}, std::string("no event loop: ") + std::strerror(errno)});
        return exit_status::no_port;
    }
    const auto period = std::chrono::duration_cast<std::chrono::nanoseconds>(cycle_period);
    const timespec every{static_cast<time_t>(period.count() / 1'000'000'000), static_cast<long>(period.count() % 1'000'000'000)};
    const itimerspec cycles{every, every};
    timerfd_settime(timer.get(), 0, &cycles, nullptr);
    for (;;) {
        pollfd fds[] = {{signals.get(), POLLIN, 0}, {timer.get(), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0)
            continue;  // EINTR: a signal that no signalfd takes, as a stopped and continued process sees
        if (const int ending = take_signals(signals.get(), link)) {
            link.end(ending, release);
            return exit_status::ended;
        }
        std::uint64_t expired = 0;
        if (read(timer.get(), &expired, sizeof expired) != static_cast<ssize_t>(sizeof expired))
            continue;
        // Cycles that a stall missed are not made up: the next one reads the
        // lines as they are now.
        const LinkView view = link.cycle(LinkUnit::Clock::now());
        if (view.stop) {
            link.stop(*view.stop);
            return view.stop->status;
        }
    }
}

bool stopped_while_waiting(LinkUnit& link, std::chrono::seconds wait)
{
    const Fd signals = link_signal_fd();
    const auto until = std::chrono::steady_clock::now() + wait;
    for (auto now = std::chrono::steady_clock::now(); now < until; now = std::chrono::steady_clock::now()) {
        pollfd fd{signals.get(), POLLIN, 0};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        if (poll(&fd, 1, static_cast<int>(left.count())) > 0 && take_signals(signals.get(), link))
            return true;
    }
    return false;
}

}  // namespace morvane
