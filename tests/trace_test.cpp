// The trace as users look at it: a polling loop on the timer's ports keeps
// its own ring and shows as one line, so that every other process's latest
// cycles stay and read as they happened; what was dropped is said; and a
// clear removes only what was written out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "simulated_pc.h"

// posix_spawn takes the environment as an argument; tovel_sim passes this one on, so the tool sees
// the same variables as the test.
extern char** environ;

namespace tovel::test {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class Trace : public SimulatedPc {
protected:
    Lines shown() const { return sim::trace_lines(machine.read_trace()); }

    // Runs `body` in a process of its own, to its end.
    template <class Body>
    void in_another_process(Body&& body)
    {
        // The 0 returned after the body is what the exit check below expects, so a crash in the
        // body fails the test. ASSERT leaves this function only; the calling test goes on.
        Child child([&body] {
            body();
            return 0;
        });
        const ChildEnd end = child.wait_for(30s);
        ASSERT_TRUE(exited_with(end, 0)) << end;
    }
};

// Checks that `lines` from `at` on are one Delay call: the fixed cycles,
// the polling loop as one run, the restore.
void expect_one_delay(const Lines& lines, std::size_t at, const char* low, const char* high)
{
    // One call takes seven lines, `at` to `at + 6`; without this check a short trace would be
    // indexed past its end.
    ASSERT_GE(lines.size(), at + 7);
    EXPECT_TRUE(lines[at].starts_with("in 0x61 ")) << lines[at];
    EXPECT_EQ(lines[at + 1], "out 0x61 0x01");
    EXPECT_EQ(lines[at + 2], "out 0x43 0xb8");
    EXPECT_EQ(lines[at + 3], std::string("out 0x42 ") + low);
    EXPECT_EQ(lines[at + 4], std::string("out 0x42 ") + high);
    // How many passes the loop makes depends on timing, so only the shape of the line is checked:
    // a repeat count, then the latch command and the count read.
    EXPECT_TRUE(lines[at + 5].starts_with("repeat ")) << lines[at + 5];
    EXPECT_NE(lines[at + 5].find(": out 0x43 0x80, in 0x42 "), std::string::npos) << lines[at + 5];
    EXPECT_TRUE(lines[at + 6].starts_with("out 0x61 ")) << lines[at + 6];
}

TEST_F(Trace, EveryProcesssLatestCyclesSurviveAnotherProcesssLongDelay)
{
    const auto inp = TOVEL_EXPORT(lib, Inp);
    const auto out = TOVEL_EXPORT(lib, Out);
    const auto delay = TOVEL_EXPORT(lib, Delay);
    machine.set_status(0x80);
    // A controller's cycles, a short Delay of another program, then a long
    // one: over a hundred thousand polls of the timer.
    in_another_process([&] {
        // The status was set to 0x80, so the test of that bit holds on every pass and each write
        // is 2.
        for (int i = 0; i < 5; ++i)
            out(0x378, (inp(0x379) & 0x80) ? 2 : 0);
    });
    in_another_process([&] { delay(100); });
    in_another_process([&] { delay(32767); });

    const sim::TraceRead read = machine.read_trace();
    EXPECT_EQ(read.dropped, 0u);
    const Lines lines = sim::trace_lines(read);
    // The five read and write pairs repeat too, but must stay ten separate lines; each Delay adds
    // seven.
    ASSERT_EQ(lines.size(), 10u + 7 + 7) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < 10; i += 2) {
        EXPECT_EQ(lines[i], "in 0x379 0x80");
        EXPECT_EQ(lines[i + 1], "out 0x378 0x02");
    }
    // Delay's argument is the count, written low byte first: 100 is 0x0064, so 0x64 then 0x00, and
    // 32767 is 0x7fff, so 0xff then 0x7f.
    expect_one_delay(lines, 10, "0x64", "0x00");
    expect_one_delay(lines, 17, "0xff", "0x7f");
}

TEST_F(Trace, SaysHowManyCyclesWereDropped)
{
    const auto outw = TOVEL_EXPORT(lib, Outw);
    // The ring is overfilled by 1000, so exactly the oldest 1000 are lost and a full ring remains
    // to be read.
    for (std::size_t i = 0; i < sim::Machine::trace_capacity + 1000; ++i)
        outw(0x1234, static_cast<int>(i));
    const sim::TraceRead read = machine.read_trace();
    EXPECT_EQ(read.dropped, 1000u);
    EXPECT_EQ(read.cycles.size(), sim::Machine::trace_capacity);
    EXPECT_EQ(sim::trace_lines(read).front(), "dropped 1000");
}

TEST_F(Trace, AClearRemovesWhatWasReadAndNothingRecordedSince)
{
    const auto out = TOVEL_EXPORT(lib, Out);
    out(0x378, 1);
    TOVEL_EXPORT(lib, Delay)(1193);
    // This read's end falls between the two write and Delay pairs, so the second pair is recorded
    // after the read but before the clear.
    const sim::TraceRead read = machine.read_trace();
    out(0x378, 2);
    TOVEL_EXPORT(lib, Delay)(10);
    machine.clear_trace(read.end);
    const Lines lines = shown();
    ASSERT_EQ(lines.size(), 1u + 7) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines.front(), "out 0x378 0x02");
    expect_one_delay(lines, 1, "0x0a", "0x00");
    // One record can stand for several passes of a loop, so the machine's count is compared with
    // the sum of passes, not with the number of records. It must have gone down by what the clear
    // removed.
    std::uint64_t kept = 0;
    for (const sim::Cycle& c : machine.trace())
        kept += c.passes;
    EXPECT_EQ(machine.cycles_recorded(), kept);
}

struct ToolRun {
    // The exit code, or 128 plus the signal number if a signal ended the tool. It stays -1 when
    // the pipe or the spawn failed, which no test takes for a result.
    int status = -1;
    std::string errors;
};

// tovel-sim with `args`, its standard output on `out`.
ToolRun tovel_sim(const std::vector<std::string>& args, int out)
{
    int err[2];
    if (pipe(err) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these out in order before the tool starts: `out` becomes its standard
    // output, the pipe's write end its standard error, and the read end is closed.
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, err[0]);
    // posix_spawn wants pointers to non-const char but leaves the strings alone. They still belong
    // to `args`, which outlives the call, and the array has to end with a null pointer.
    std::vector<char*> argv{const_cast<char*>(TOVEL_SIM_TOOL)};
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TOVEL_SIM_TOOL, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process holds a write end, the loop below would never see end of file. After a
    // failed spawn no writer is left and the loop ends at once.
    close(err[1]);
    ToolRun run;
    char buffer[256];
    // Standard error is drained before waitpid: a tool that filled the pipe would otherwise block
    // while this process waited for its exit.
    for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;)
        run.errors.append(buffer, static_cast<std::size_t>(n));
    close(err[0]);
    // Death by SIGPIPE, signal 13, becomes 141 and so can't be mistaken for the tool's own exit
    // status 1.
    if (spawned == 0 && waitpid(pid, &run.status, 0) == pid)
        run.status = WIFEXITED(run.status) ? WEXITSTATUS(run.status) : 128 + WTERMSIG(run.status);
    return run;
}

// The lines written to `file`, from its start.
Lines written_to(FILE* file)
{
    // The tool wrote through a duplicate of this descriptor, which shares its file offset, so
    // reading would otherwise start at the end.
    std::rewind(file);
    Lines written;
    for (char line[256]; std::fgets(line, sizeof line, file);)
        written.emplace_back(line, std::strlen(line) - 1);
    return written;
}

// What tovel-sim prints for `args`, which must succeed.
Lines tool_lines(const std::vector<std::string>& args)
{
    FILE* file = std::tmpfile();
    if (!file)
        return {"no temporary file"};
    const ToolRun run = tovel_sim(args, fileno(file));
    Lines written = written_to(file);
    std::fclose(file);
    // A failure comes back as a single line, so the caller's comparison fails and prints the
    // status and the tool's message.
    if (run.status != 0)
        return {"status " + std::to_string(run.status) + ": " + run.errors};
    return written;
}

// Two ways for a write to fail: a device that reports no space left, and a pipe without a reader,
// where SIGPIPE would by default kill the writer.
enum class Sink { full_device, closed_pipe };

class ClearingTrace : public Trace, public ::testing::WithParamInterface<Sink> {};

TEST_P(ClearingTrace, ToOutputThatCannotBeWrittenSaysSoAndClearsNothing)
{
    TOVEL_EXPORT(lib, Out)(0x378, 0x42);
    TOVEL_EXPORT(lib, Delay)(100);
    const Lines before = shown();
    const std::uint64_t recorded = machine.cycles_recorded();

    int out = -1;
    if (GetParam() == Sink::full_device) {
        // Close-on-exec keeps this descriptor itself out of the tool; the duplicate made as its
        // standard output doesn't carry the flag.
        out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else {
        int ends[2];
        ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
        close(ends[0]);  // nobody reads
        out = ends[1];
    }
    ASSERT_GE(out, 0);
    const ToolRun run = tovel_sim({"trace", "--clear"}, out);
    close(out);

    // Status 1 rather than 141 shows that the tool met the failed write itself and was not killed
    // by SIGPIPE.
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.errors.starts_with("tovel-sim: cannot write the output: ")) << run.errors;
    EXPECT_EQ(std::count(run.errors.begin(), run.errors.end(), '\n'), 1) << run.errors;
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(machine.cycles_recorded(), recorded);
}

INSTANTIATE_TEST_SUITE_P(Table, ClearingTrace, ::testing::Values(Sink::full_device, Sink::closed_pipe),
                         [](const auto& info) { return info.param == Sink::full_device ? "DevFull" : "ClosedPipe"; });

TEST_F(Trace, ClearingToAFileWritesItAllThenClears)
{
    TOVEL_EXPORT(lib, Out)(0x378, 0x42);
    TOVEL_EXPORT(lib, Delay)(100);
    const Lines before = shown();
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const ToolRun run = tovel_sim({"trace", "--clear"}, fileno(file));
    EXPECT_EQ(run.status, 0) << run.errors;
    const Lines written = written_to(file);
    std::fclose(file);
    // The file must hold just what the library showed before the run; the count and the lines are
    // gone only after that.
    EXPECT_EQ(written, before);
    EXPECT_EQ(machine.cycles_recorded(), 0u);
    EXPECT_TRUE(shown().empty());
}

struct Last {
    // Passed to the tool as typed and used in the test's name.
    const char* count;
    Lines lines;
};

void PrintTo(const Last& last, std::ostream* os)
{
    *os << "--last " << last.count;
}

class LatestInTheTool : public Trace, public ::testing::WithParamInterface<Last> {};

// Of a ring that wrapped: the latest records only, without the dropped
// line, and nothing cleared.
TEST_P(LatestInTheTool, PrintsOnlyThem)
{
    const auto outw = TOVEL_EXPORT(lib, Outw);
    for (std::size_t i = 0; i < sim::Machine::trace_capacity + 5; ++i)
        outw(0x1234, static_cast<int>(i));
    TOVEL_EXPORT(lib, Out)(0x378, 0x42);
    TOVEL_EXPORT(lib, Inp)(0x379);
    const std::uint64_t recorded = machine.cycles_recorded();
    EXPECT_EQ(tool_lines({"trace", "--last", GetParam().count}), GetParam().lines);
    EXPECT_EQ(machine.cycles_recorded(), recorded);
    // The loop overfills the ring by 5 and the two calls after it add 2 more, hence 7.
    EXPECT_EQ(shown().front(), "dropped 7");
}

// A count of 0 prints nothing, and hexadecimal is accepted. The last word written is capacity + 4,
// which shows as 0x0004 because the capacity is a multiple of 0x10000.
INSTANTIATE_TEST_SUITE_P(Table, LatestInTheTool,
                         ::testing::Values(Last{"0", {}}, Last{"1", {"in 0x379 0x00"}},
                                           Last{"0x3", {"outw 0x1234 0x0004", "out 0x378 0x42", "in 0x379 0x00"}}),
                         [](const auto& info) { return "Last" + std::string(info.param.count); });

// A polling loop that the count cuts shows the passes it holds.
TEST_F(Trace, ToolShowsALoopCutByTheCountWithThePassesItHolds)
{
    TOVEL_EXPORT(lib, Delay)(100);
    TOVEL_EXPORT(lib, Inp)(0x379);
    // The last three records are the loop's final read of 0x42, the restore of 0x61 and the status
    // read. The cut thus splits the loop's last pass, leaving one read without its latch command.
    const Lines lines = tool_lines({"trace", "--last", "3"});
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_TRUE(lines[0].starts_with("repeat 1: in 0x42 ")) << lines[0];
    EXPECT_EQ(lines[0].find(" x"), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("out 0x61 ")) << lines[1];
    EXPECT_EQ(lines[2], "in 0x379 0x00");
}

}  // namespace
}  // namespace tovel::test
