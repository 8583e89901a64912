// One simulated PC shared by many processes and threads, as real hardware
// is: every cycle lands, in one order, and a process that dies while it
// holds the machine does not stop the others.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <csignal>
#include <cstddef>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "layout.h"
#include "simulated_pc.h"

namespace tovel::test {
namespace {

using tovel::sim::CycleKind;

class SharedMachine : public SimulatedPc {};

constexpr int processes = 4;
constexpr int threads_per_process = 4;
constexpr int cycles_per_thread = 500;

void write_from_threads(TovelLibrary& lib)
{
    const auto out = TOVEL_EXPORT(lib, Out);
    std::vector<std::thread> threads;
    for (int t = 0; t < threads_per_process; ++t)
        threads.emplace_back([out, t] {
            for (int i = 0; i < cycles_per_thread; ++i)
                out(0x378, t);
        });
    for (auto& thread : threads)
        thread.join();
}

TEST_F(SharedMachine, EveryCycleOfEveryProcessAndThreadLands)
{
    std::set<std::uint32_t> children;
    for (int p = 0; p < processes; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            write_from_threads(lib);
            _exit(0);
        }
        children.insert(static_cast<std::uint32_t>(pid));
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
        int status = 0;
        wait(&status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    constexpr auto total = std::uint64_t{processes} * threads_per_process * cycles_per_thread;
    EXPECT_EQ(machine.cycles_recorded(), total);
    std::map<std::uint32_t, int> per_process;
    std::uint64_t previous_time = 0;
    for (const auto& cycle : machine.trace()) {
        ASSERT_EQ(cycle.kind, CycleKind::out);
        ASSERT_EQ(cycle.where, 0x378);
        ASSERT_LT(cycle.value, threads_per_process);
        ASSERT_GE(cycle.time_ns, previous_time);  // recorded in the order they happened
        previous_time = cycle.time_ns;
        ++per_process[cycle.pid];
    }
    // All of them fit in the trace: each child's own, none lost or torn.
    static_assert(total <= sim::Machine::trace_capacity);
    EXPECT_EQ(per_process.size(), children.size());
    for (const auto& [pid, count] : per_process) {
        EXPECT_TRUE(children.count(pid)) << pid;
        EXPECT_EQ(count, threads_per_process * cycles_per_thread) << pid;
    }
}

TEST_F(SharedMachine, TheTraceKeepsTheLatestCyclesOldestFirst)
{
    const auto outw = TOVEL_EXPORT(lib, Outw);
    const int written = static_cast<int>(sim::Machine::trace_capacity) + 1000;
    for (int i = 0; i < written; ++i)
        outw(0x1234, i);
    const auto cycles = machine.trace();
    ASSERT_EQ(cycles.size(), sim::Machine::trace_capacity);
    EXPECT_EQ(cycles.front().value, 1000);
    EXPECT_EQ(cycles.back().value, static_cast<std::uint16_t>(written - 1));
    EXPECT_EQ(machine.cycles_recorded(), static_cast<std::uint64_t>(written));
}

// A process killed while it holds the machine leaves its thread id in the
// lock word; whether or not its parent has reaped it yet, the machine must
// go on for everyone else - the parent included.
class DeadHolder : public SimulatedPc, public ::testing::WithParamInterface<bool> {};

TEST_P(DeadHolder, DoesNotBlockTheMachine)
{
    const bool reaped = GetParam();
    const pid_t holder = fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        const int fd = open(machine_path().c_str(), O_RDWR);
        const auto me = static_cast<std::uint32_t>(getpid());
        if (fd < 0 || pwrite(fd, &me, sizeof me, offsetof(sim::Layout, lock)) != sizeof me)
            _exit(1);
        raise(SIGKILL);
    }
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(holder), &info, WEXITED | (reaped ? 0 : WNOWAIT)), 0);
    ASSERT_EQ(info.si_status, SIGKILL);

    machine.set_status(0x90);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0x379), 0x90);
    if (!reaped)
        waitpid(holder, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(ReapedOrZombie, DeadHolder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Reaped" : "Zombie"; });

TEST_F(SharedMachine, AResetIsSeenByEveryProcessAtOnce)
{
    const auto out = TOVEL_EXPORT(lib, Out);
    out(0x378, 0x03);
    machine.reset({.com = {0, 0, 0, 0}, .lpt = {0x278, 0, 0}});
    EXPECT_EQ(machine.data_latch(), 0);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0x378), 0xFF);  // no port there any more
    out(0x278, 0x01);
    EXPECT_EQ(machine.data_latch(), 1);
}

}  // namespace
}  // namespace tovel::test
