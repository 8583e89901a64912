// SleepDeadline on the host: a sleeping call of the armed thread ends with
// EINTR at the deadline and not before, another thread sleeps on, nothing
// is left once it is gone, and a program that took the signal keeps it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "sleep_deadline.h"

namespace tovel::hw::deadline {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

struct Pipe {
    int fds[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0); }
    ~Pipe()
    {
        close(fds[0]);
        close(fds[1]);
    }
};

// read() on an empty pipe: how it ended (its errno, 0 for data) and when.
struct Ended {
    int error;
    Clock::duration after;
};
Ended read_from(const Pipe& p)
{
    const auto start = Clock::now();
    char byte;
    const ssize_t n = read(p.fds[0], &byte, 1);
    return {n < 0 ? errno : 0, Clock::now() - start};
}

// A byte into the pipe after `delay`, from a thread of its own.
std::thread write_after(const Pipe& p, Clock::duration delay)
{
    return std::thread([&p, delay] {
        std::this_thread::sleep_for(delay);
        EXPECT_EQ(write(p.fds[1], "x", 1), 1);
    });
}

TEST(SleepDeadline, EndsASleepAtTheDeadlineAndNotBefore)
{
    Pipe p;
    SleepDeadline deadline;
    ASSERT_TRUE(deadline.arm(50'000'000));
    const Ended ended = read_from(p);
    EXPECT_EQ(ended.error, EINTR);
    EXPECT_GE(ended.after, 49ms);
    EXPECT_TRUE(passed(from_now(0)));
}

TEST(SleepDeadline, OtherThreadsAndLaterSleepsAreLeftAlone)
{
    Pipe p;
    {
        SleepDeadline deadline;
        ASSERT_TRUE(deadline.arm(20'000'000));
        Pipe q;
        std::thread other([&q] {
            std::thread feeder = write_after(q, 200ms);
            EXPECT_EQ(read_from(q).error, 0) << "the other thread's sleep was cut";
            feeder.join();
        });
        EXPECT_EQ(read_from(p).error, EINTR);
        other.join();
    }
    // Gone before another deadline passed: nothing of it interrupts this.
    {
        SleepDeadline deadline;
        ASSERT_TRUE(deadline.arm(1'000'000'000));
    }
    std::thread feeder = write_after(p, 1500ms);
    EXPECT_EQ(read_from(p).error, 0);
    feeder.join();
}

TEST(SleepDeadline, AProgramsOwnUseOfTheSignalIsKept)
{
    EXPECT_EXIT(
        {
            std::signal(deadline_signal(), SIG_IGN);
            SleepDeadline deadline;
            std::exit(deadline.arm(1'000'000) ? 1 : std::signal(deadline_signal(), SIG_IGN) == SIG_IGN ? 0 : 2);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovel::hw::deadline
