// A port cycle from a signal handler that interrupted a port cycle of its
// own thread, as any thread may call at any time: it completes, and so does
// the interrupted one, with neither cycle nor its effect lost. Also when
// the interrupted call is the program's very first.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "layout.h"
#include "simulated_pc.h"
#include "thread_identity.h"

extern char** environ;

namespace tovel::test {
namespace {

using namespace std::chrono_literals;

struct Counts {
    std::atomic<long> main_loop{0};
    std::atomic<long> handler_calls{0};
    std::atomic<long> inside_a_call{0};
    std::atomic<long> inside_the_lock{0};
};

// What the handler reaches: set before it is installed.
decltype(&::Inp) inp_export;
decltype(&::Out) out_export;
const sim::Layout* layout;
Counts* counts;
volatile sig_atomic_t in_call = 0;

// Counts port 0x61's latch up by one, read and written back: a handler
// cycle lost, or undone by the interrupted call, shows in the final count.
void count_up(int)
{
    if (in_call)
        counts->inside_a_call.fetch_add(1);
    const std::uint64_t owner = layout->lock.owner.load();
    if (owner != 0 && (owner & ((std::uint64_t{1} << sim::thread_identity_bits) - 1)) == sim::this_thread_identity())
        counts->inside_the_lock.fetch_add(1);
    out_export(0x61, (inp_export(0x61) + 1) & 0x0F);
    counts->handler_calls.fetch_add(1);
}

const sim::Layout* map_layout(const std::string& path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    void* p = fd < 0 ? MAP_FAILED : mmap(nullptr, sizeof(sim::Layout), PROT_READ, MAP_SHARED, fd, 0);
    if (fd >= 0)
        close(fd);
    return p == MAP_FAILED ? nullptr : static_cast<const sim::Layout*>(p);
}

class SignalHandlers : public SimulatedPc {};

TEST_F(SignalHandlers, ThatInterruptTheirThreadsTimerCycleCompleteAndLoseNothing)
{
    Shared<Counts> shared;
    counts = &*shared;
    inp_export = TOVEL_EXPORT(lib, Inp);
    out_export = TOVEL_EXPORT(lib, Out);
    layout = map_layout(machine_path());
    ASSERT_NE(layout, nullptr);
    machine.clear_trace();

    Child child([] {
        struct sigaction action {};
        action.sa_handler = count_up;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(SIGALRM, &action, nullptr);
        const itimerval often{{0, 20}, {0, 20}};
        setitimer(ITIMER_REAL, &often, nullptr);
        // Channel 2's count register, low byte only, written over and over:
        // for 400 ms, and on until a signal has come while the lock was held
        // (under load that may take longer), but no more than 10 s.
        const auto start = std::chrono::steady_clock::now();
        const auto enough = [&] {
            const auto now = std::chrono::steady_clock::now();
            return now >= start + 10s || (now >= start + 400ms && counts->inside_the_lock.load() > 0);
        };
        long i = 0;
        for (; !enough(); ++i) {
            in_call = 1;
            out_export(0x43, 0x90);
            out_export(0x42, static_cast<int>(i & 0xFF));
            in_call = 0;
        }
        const itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        signal(SIGALRM, SIG_IGN);
        counts->main_loop = i;
        return 0;
    });
    const ChildEnd end = child.wait_for(60s);
    ASSERT_TRUE(exited_with(end, 0)) << end;

    const Counts& c = *shared;
    ASSERT_GT(c.inside_the_lock.load(), 0) << "no signal came while the thread held the machine lock ("
                                           << c.handler_calls << " handler calls)";
    EXPECT_EQ(machine.port61(), c.handler_calls % 16) << "a handler's write was lost";
    EXPECT_EQ(machine.timer().count_register, (c.main_loop - 1) & 0xFF) << "the main loop's last write was lost";
    EXPECT_EQ(machine.cycles_recorded(), static_cast<std::uint64_t>(2 * c.main_loop + 2 * c.handler_calls));
    std::printf("%ld loop passes, %ld handler calls, %ld inside a call, %ld inside the lock\n", c.main_loop.load(),
                c.handler_calls.load(), c.inside_a_call.load(), c.inside_the_lock.load());
}

// Runs the helper, which loads the library afresh: its first call is
// interrupted by a handler `delay_us` after the timer is armed, or not.
std::string run_first_call(int delay_us, pid_t& pid)
{
    int out[2];
    if (pipe(out) != 0)
        return "no pipe";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string delay = std::to_string(delay_us);
    const char* argv[] = {FIRST_CALL_IN_HANDLER, TOVEL_SIM_LIBRARY, delay.c_str(), nullptr};
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string said;
    char buffer[64];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(n));
    close(out[0]);
    if (spawned != 0)
        return "not started";
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "failed: status " + std::to_string(status);
    return said;
}

TEST_F(SignalHandlers, ThatInterruptTheProgramsFirstCallCompleteAndLoseNothing)
{
    machine.clear_trace();
    std::map<pid_t, std::string> runs;
    int inside = 0;
    // Timers spread over the first call's length, until enough landed in it.
    for (int round = 0; round < 20 && inside < 5; ++round) {
        for (int delay_us = 1; delay_us <= 200; delay_us += 7) {
            pid_t pid = 0;
            const std::string said = run_first_call(delay_us + round, pid);
            ASSERT_TRUE(said == "inside\n" || said == "outside\n") << "delay " << delay_us << ": " << said;
            inside += said == "inside\n";
            runs[pid] = said;
        }
    }
    EXPECT_GE(inside, 5) << "too few handlers came during a first call";

    // Each program's own cycle and its handler's, every one.
    std::map<pid_t, std::vector<std::string>> cycles;
    // (What channel 2 reads depends on the reads before: only the port.)
    for (const sim::Cycle& c : machine.trace())
        cycles[static_cast<pid_t>(c.pid)].push_back(sim::to_string(c).substr(0, c.kind == sim::CycleKind::in ? 7 : 14));
    EXPECT_EQ(cycles.size(), runs.size());
    for (const auto& [pid, said] : runs) {
        std::vector<std::string> seen = cycles[pid];
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, (std::vector<std::string>{"in 0x42", "out 0x378 0x21"})) << "handler " << said;
    }
}

}  // namespace
}  // namespace tovel::test
