// LPT1 through the kernel's parallel-port driver (parport_pc and ppdev,
// /dev/parport0 for group lp), for a user with no right to raw ports nor
// to /dev/mem: the library finds LPT1 in the kernel's record and makes its
// cycles through the device.
//
// ParportDriver* runs as a member of lp with the modules loaded.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <functional>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <time.h>
#include <unistd.h>

#include "hardware_pc.h"

namespace tovel::test {
namespace {

class ParportDriver : public HardwarePc {};

TEST_F(ParportDriver, FindsLpt1InTheKernelsRecordAndNoSerialAdapter)
{
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(1), lpt1_base);
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(2), 0);
    EXPECT_EQ(TOVEL_EXPORT(lib, GetComBaseAddr)(1), 0);  // the driver knows no serial port
}

TEST_F(ParportDriver, DataStatusAndControlRegistersWork)
{
    auto out = TOVEL_EXPORT(lib, Out);
    auto inp = TOVEL_EXPORT(lib, Inp);
    for (int32_t value : {0x00, 0x5A, 0xA5, 0xFF, 0x01}) {
        out(lpt1_base, value);
        EXPECT_EQ(inp(lpt1_base), value);
    }
    // Both carrier lines (bits 7 and 4) read as receiving on QEMU's port.
    EXPECT_EQ(inp(lpt1_base + 1) & 0x90, 0x90);
    // The driver passes control bits 0-3 and keeps the others to itself.
    out(lpt1_base + 2, 0x05);
    EXPECT_EQ(inp(lpt1_base + 2), 0x05);
    out(lpt1_base + 2, 0xCC);
    EXPECT_EQ(inp(lpt1_base + 2), 0x0C);
}

TEST_F(ParportDriver, AWordCycleIsTwoByteCyclesLowFirst)
{
    TOVEL_EXPORT(lib, Outw)(lpt1_base, 0x1234);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base), 0x34);
    const int32_t status = TOVEL_EXPORT(lib, Inp)(lpt1_base + 1);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(lpt1_base), status << 8 | 0x34);
    // The byte above the control register is no register of the driver's.
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(lpt1_base + 2) >> 8, 0xFF);
}

TEST_F(ParportDriver, PortsOutsideTheDriverReadAllOnesAndNothingCrashes)
{
    TOVEL_EXPORT(lib, Out)(com1_base, 0x42);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(com1_base), 0xFF);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(com1_base), 0xFFFF);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0xCFC), 0xFF);
}

TEST_F(ParportDriver, AChildOfForkHasItsOwnWayToThePort)
{
    TOVEL_EXPORT(lib, Out)(lpt1_base, 0x11);  // the parent has opened the device
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TOVEL_EXPORT(lib, Out)(lpt1_base, 0x22);
        _exit(TOVEL_EXPORT(lib, Inp)(lpt1_base) == 0x22 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base), 0x22);
    TOVEL_EXPORT(lib, Out)(lpt1_base, 0x33);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base), 0x33);
}

// Another user of LPT1, as a program of its own would be: the device
// opened and claimed directly, beside the library's own.
class OtherUser {
public:
    OtherUser() : fd_(open("/dev/parport0", O_RDWR | O_CLOEXEC)) {}
    ~OtherUser()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    OtherUser(const OtherUser&) = delete;
    OtherUser& operator=(const OtherUser&) = delete;

    bool claim() { return ioctl(fd_, PPCLAIM) == 0; }
    bool release() { return ioctl(fd_, PPRELEASE) == 0; }
    int data()
    {
        unsigned char byte = 0;
        return ioctl(fd_, PPRDATA, &byte) == 0 ? byte : -1;
    }
    bool set_control(unsigned char byte) { return ioctl(fd_, PPWCONTROL, &byte) == 0; }

private:
    int fd_;
};

// While another user holds the port, every cycle gives up (within a few
// milliseconds: a cycle that waited for the holder would never return
// here, the holder being this same thread): reads give all ones, writes go
// nowhere, errno is EBUSY. Once the port is free, cycles reach it again,
// errno stays as it was, and the library's own control bits are back,
// whatever the other user left there (the driver's hand-over, tovel.h).
TEST_F(ParportDriver, ACycleThatCannotHaveThePortInTimeFindsItBusy)
{
    auto out = TOVEL_EXPORT(lib, Out);
    auto inp = TOVEL_EXPORT(lib, Inp);
    auto outw = TOVEL_EXPORT(lib, Outw);
    auto inpw = TOVEL_EXPORT(lib, Inpw);
    out(lpt1_base, 0x11);
    out(lpt1_base + 2, 0x05);
    struct Cycle {
        const char* name;
        std::function<int32_t()> call;
        int32_t busy_result;  // -1: a write, no result
    };
    const Cycle cycles[] = {
        {"Inp status", [&] { return inp(lpt1_base + 1); }, 0xFF},
        {"Inp data", [&] { return inp(lpt1_base); }, 0xFF},
        {"Inp control", [&] { return inp(lpt1_base + 2); }, 0xFF},
        {"Inpw data and status", [&] { return inpw(lpt1_base); }, 0xFFFF},
        {"Out data", [&] { return out(lpt1_base, 0x22), -1; }, -1},
        {"Out control", [&] { return out(lpt1_base + 2, 0x0A), -1; }, -1},
        {"Outw data", [&] { return outw(lpt1_base, 0x3344), -1; }, -1},
    };
    OtherUser other;
    ASSERT_TRUE(other.claim());
    for (const Cycle& cycle : cycles) {
        SCOPED_TRACE(cycle.name);
        errno = 0;
        EXPECT_EQ(cycle.call(), cycle.busy_result);
        EXPECT_EQ(errno, EBUSY);
    }
    EXPECT_EQ(other.data(), 0x11);  // no write reached the port
    ASSERT_TRUE(other.set_control(0x0A));
    ASSERT_TRUE(other.release());
    errno = EDOM;
    EXPECT_EQ(inp(lpt1_base), 0x11);
    EXPECT_EQ(inp(lpt1_base + 2), 0x05);
    out(lpt1_base, 0x5A);
    EXPECT_EQ(inp(lpt1_base), 0x5A);
    EXPECT_EQ(errno, EDOM);
}

// The library bounds its waits with SIGRTMAX (tovel.h): a cycle that finds
// the port busy, then one that finds it free.
void busy_and_free_cycles(TovelLibrary& lib)
{
    auto inp = TOVEL_EXPORT(lib, Inp);
    OtherUser other;
    ASSERT_TRUE(other.claim());
    errno = 0;
    EXPECT_EQ(inp(lpt1_base + 1), 0xFF);
    EXPECT_EQ(errno, EBUSY);
    ASSERT_TRUE(other.release());
    EXPECT_EQ(inp(lpt1_base + 1) & 0x90, 0x90);
}

int own_handler_calls = 0;
void own_handler(int) { ++own_handler_calls; }

// A program that took SIGRTMAX for itself keeps its handler, which never
// sees the library's timer.
TEST_F(ParportDriver, AProgramKeepsItsOwnHandlerOfTheDeadlineSignal)
{
    struct sigaction own {}, before {}, after {};
    own.sa_handler = own_handler;
    sigemptyset(&own.sa_mask);
    ASSERT_EQ(sigaction(SIGRTMAX, &own, &before), 0);
    busy_and_free_cycles(lib);
    sigaction(SIGRTMAX, &before, &after);
    EXPECT_EQ(after.sa_handler, own_handler);
    EXPECT_EQ(own_handler_calls, 0);
}

// A thread that blocks SIGRTMAX finds it blocked still, and nothing
// pending, after cycles that waited for the port to their deadline.
TEST_F(ParportDriver, AThreadThatBlocksTheDeadlineSignalKeepsItBlocked)
{
    sigset_t just_it, mask, pending;
    sigemptyset(&just_it);
    sigaddset(&just_it, SIGRTMAX);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &just_it, nullptr), 0);
    busy_and_free_cycles(lib);
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    sigpending(&pending);
    pthread_sigmask(SIG_UNBLOCK, &just_it, nullptr);
    EXPECT_TRUE(sigismember(&mask, SIGRTMAX));
    EXPECT_FALSE(sigismember(&pending, SIGRTMAX));
}

// A program that takes SIGRTMAX with sigwait (blocked in every thread)
// gets every one sent to it, also those that came while the library's
// waits unblocked it: each is handed on, not taken for the deadline's.
TEST_F(ParportDriver, AProgramWaitingForTheDeadlineSignalGetsEveryOneSent)
{
    sigset_t just_it;
    sigemptyset(&just_it);
    sigaddset(&just_it, SIGRTMAX);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &just_it, nullptr), 0);
    constexpr int sent = 50;
    std::atomic<bool> all_sent{false};
    std::thread sender([&] {
        for (int i = 0; i < sent; ++i) {
            sigqueue(getpid(), SIGRTMAX, sigval{i});
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
        all_sent = true;
    });
    while (!all_sent)
        busy_and_free_cycles(lib);
    sender.join();
    int received = 0;
    siginfo_t info{};
    const timespec soon{0, 100'000'000};
    while (sigtimedwait(&just_it, &info, &soon) == SIGRTMAX)
        received += info.si_code == SI_QUEUE;
    pthread_sigmask(SIG_UNBLOCK, &just_it, nullptr);
    EXPECT_EQ(received, sent);
}

// Where no timer can be had (the user's RLIMIT_SIGPENDING reached), a
// cycle still gives up on a busy port by its bound, and reaches a free one.
TEST_F(ParportDriver, WithoutATimerACycleStillGivesUpOnABusyPort)
{
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const rlimit none{0, 0};
        setrlimit(RLIMIT_SIGPENDING, &none);
        timer_t timer{};
        sigevent event{};
        event.sigev_notify = SIGEV_NONE;
        if (timer_create(CLOCK_MONOTONIC, &event, &timer) == 0)
            _exit(2);  // the limit does not take: nothing proven
        OtherUser other;
        if (!other.claim())
            _exit(3);
        errno = 0;
        const bool gave_up = TOVEL_EXPORT(lib, Inp)(lpt1_base + 1) == 0xFF && errno == EBUSY;
        other.release();
        const bool reached = (TOVEL_EXPORT(lib, Inp)(lpt1_base + 1) & 0x90) == 0x90;
        _exit(gave_up && reached ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: timer_create worked despite the limit; 3: the other user's claim failed";
}

// Run while Morvane drives the same port through the driver, keying the
// data register to 1 in every cycle: this process clears it again and again
// and sees Morvane set it each time, so both go on, interleaved.
TEST_F(ParportDriver, SharesThePortWithAnotherProcess)
{
    auto out = TOVEL_EXPORT(lib, Out);
    auto inp = TOVEL_EXPORT(lib, Inp);
    constexpr int rekeys = 5;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int seen = 0; seen < rekeys; ++seen) {
        out(lpt1_base, 0);
        while (inp(lpt1_base) != 1) {
            ASSERT_EQ(inp(lpt1_base + 1) & 0x90, 0x90);
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "Morvane re-keyed only " << seen << " times";
        }
    }
}

// Run with TOVEL_PARPORT_EXCLUSIVE=1: the port held for this process alone
// from its first cycle, which every cycle reaches; another user's claim is
// refused at once (the kernel will not register it), and the kernel's
// record shows the port held between cycles.
class ExclusivePort : public HardwarePc {};

TEST_F(ExclusivePort, CyclesReachThePortAndNobodyElseCanClaimIt)
{
    auto out = TOVEL_EXPORT(lib, Out);
    auto inp = TOVEL_EXPORT(lib, Inp);
    errno = EDOM;
    for (int32_t value : {0x5A, 0xA5, 0x01}) {
        out(lpt1_base, value);
        EXPECT_EQ(inp(lpt1_base), value);
    }
    EXPECT_EQ(errno, EDOM);
    OtherUser other;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(other.claim());
    EXPECT_EQ(errno, ENXIO);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    char active[16] = {};
    const int record = open("/proc/sys/dev/parport/parport0/devices/active", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(record, 0);
    ASSERT_GT(read(record, active, sizeof active - 1), 0);
    close(record);
    EXPECT_STRNE(active, "none\n");
}

}  // namespace
}  // namespace tovel::test
