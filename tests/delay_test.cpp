// Delay, Enable and Disable through the exported names, on a fresh
// simulated PC, checked against the port cycles the machine saw and against
// its interval timer.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "simulated_pc.h"

namespace tovel::test {
namespace {

using Lines = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

constexpr double tick_ns = 1e9 / 1'193'182;

std::string cycle(const char* kind, unsigned port, unsigned value)
{
    char line[32];
    std::snprintf(line, sizeof line, "%s 0x%x 0x%02x", kind, port, value);
    return line;
}

// One call's cycles, taken apart: the fixed cycles before the loop, the
// loop's latched readings, and the cycle after it.
struct DelayCycles {
    Lines before;
    std::vector<std::uint16_t> readings;
    bool loop_well_formed = true;
    Lines after;
};

DelayCycles split(const Lines& lines)
{
    DelayCycles d;
    std::size_t i = 0;
    for (; i < lines.size() && i < 5; ++i)
        d.before.push_back(lines[i]);
    while (i < lines.size() && lines[i] == "out 0x43 0x80") {
        unsigned low = 0, high = 0;
        if (i + 2 >= lines.size() || std::sscanf(lines[i + 1].c_str(), "in 0x42 0x%x", &low) != 1 ||
            std::sscanf(lines[i + 2].c_str(), "in 0x42 0x%x", &high) != 1) {
            d.loop_well_formed = false;
            break;
        }
        d.readings.push_back(static_cast<std::uint16_t>(low | high << 8));
        i += 3;
    }
    d.after.assign(lines.begin() + static_cast<std::ptrdiff_t>(i), lines.end());
    return d;
}

struct Split {
    int32_t count;
    unsigned low, high;  // the bytes written to channel 2
    // How the latch loop ends: the loaded value reads negative (or 0: wraps)
    // at once; or it is read non-negative first; or either, for a count of
    // one tick (0.84 µs), which may have run out by the first reading.
    enum class Ends { at_once, after_polling, either } ends;
};

void PrintTo(const Split& c, std::ostream* os)
{
    *os << "Delay(" << c.count << ")";
}

class DelayCycleSequence : public SimulatedPc, public ::testing::WithParamInterface<Split> {};

TEST_P(DelayCycleSequence, IsTheFixedSequenceThenTheLatchLoopThenTheRestore)
{
    const Split& c = GetParam();
    TOVEL_EXPORT(lib, Out)(0x61, 0x02);
    clear_trace();
    TOVEL_EXPORT(lib, Delay)(c.count);

    const Lines lines = trace();
    ASSERT_EQ(machine.cycles_recorded(), lines.size()) << "the trace overflowed";
    const DelayCycles d = split(lines);
    ASSERT_EQ(d.before.size(), 5u);
    unsigned kept = 0;
    ASSERT_EQ(std::sscanf(d.before[0].c_str(), "in 0x61 0x%x", &kept), 1) << d.before[0];
    EXPECT_EQ(kept & 0x0F, 0x02u);
    EXPECT_EQ(Lines(d.before.begin() + 1, d.before.end()),
              (Lines{"out 0x61 0x01", "out 0x43 0xb8", cycle("out", 0x42, c.low), cycle("out", 0x42, c.high)}));

    ASSERT_TRUE(d.loop_well_formed);
    ASSERT_FALSE(d.readings.empty());
    for (std::size_t i = 0; i + 1 < d.readings.size(); ++i)
        EXPECT_GE(static_cast<int16_t>(d.readings[i]), 0) << "pass " << i << " should have ended the loop";
    EXPECT_LT(static_cast<int16_t>(d.readings.back()), 0);
    if (c.ends == Split::Ends::at_once) {
        EXPECT_LE(d.readings.size(), 40u) << "more than about a tick of polling";
    } else if (c.ends == Split::Ends::after_polling) {
        EXPECT_GT(d.readings.size(), 1u);
    }

    EXPECT_EQ(d.after, (Lines{cycle("out", 0x61, kept)}));
    EXPECT_EQ(machine.port61(), 0x02);
    const tovel::sim::TimerState timer = machine.timer();
    EXPECT_EQ(timer.mode, 4) << "channel 2 is left as the call programmed it";
    EXPECT_EQ(timer.count_register, c.high << 8 | c.low);
}

INSTANTIATE_TEST_SUITE_P(Table, DelayCycleSequence, ::testing::Values(
    Split{1193, 0xa9, 0x04, Split::Ends::after_polling},
    Split{0, 0x00, 0x00, Split::Ends::at_once},
    Split{65537, 0x01, 0x00, Split::Ends::either},        // the same as 1
    Split{-1, 0xff, 0x00, Split::Ends::after_polling},    // truncating division: 255, not 0xFFFF
    Split{-256, 0x00, 0xff, Split::Ends::at_once},        // 0xFF00: negative for 0x7F01 ticks
    // 0x8000 is not here: it reads negative only in the tick it loads in
    // (then 0x7FFF), so the call returns at once only if its first reading
    // falls in that tick, and otherwise waits for the wrap 32768 ticks on.
    Split{0x9000, 0x00, 0x90, Split::Ends::at_once}));

struct Wait {
    int32_t count;
    int loaded;  // the value channel 2 counts down from
};

void PrintTo(const Wait& c, std::ostream* os)
{
    *os << "Delay(" << c.count << ")";
}

class DelayWait : public SimulatedPc, public ::testing::WithParamInterface<Wait> {};

TEST_P(DelayWait, LastsAtLeastTheLoadedValuePlusOneTicks)
{
    const Wait& c = GetParam();
    // Right after another call, which leaves the counter past zero and
    // reading negative: the new count must be what the loop sees.
    TOVEL_EXPORT(lib, Delay)(1);
    const auto start = Clock::now();
    TOVEL_EXPORT(lib, Delay)(c.count);
    const auto waited = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    // One tick to load, `loaded` down to zero, one to 0xFFFF.
    EXPECT_GE(waited, (c.loaded + 1) * tick_ns);
}

INSTANTIATE_TEST_SUITE_P(Table, DelayWait, ::testing::Values(
    Wait{1193, 1193},     // >= 1000.7 us
    Wait{32767, 32767},   // >= 27.463 ms
    Wait{65537, 1},
    Wait{-1, 255}));

class Delays : public SimulatedPc {
protected:
    // Delay(count) in another process, started and polling on return.
    void start_waiter(int32_t count)
    {
        const auto delay = TOVEL_EXPORT(lib, Delay);
        waiter.emplace([delay, count] {
            delay(count);
            return 0;
        });
        while (machine.cycles_recorded() < 100)
            std::this_thread::yield();
    }

    std::optional<Child> waiter;
};

TEST_F(Delays, GivesPort61ItsByteBack)
{
    for (int before : {0x00, 0x01, 0x03, 0x0C, 0x0F}) {
        TOVEL_EXPORT(lib, Out)(0x61, before);
        TOVEL_EXPORT(lib, Delay)(50);
        EXPECT_EQ(machine.port61(), before);
    }
}

// Plays a 1 kHz tone as a program does: channel 2 in mode 3, gate and
// speaker on.
void play_tone(TovelLibrary& lib)
{
    TOVEL_EXPORT(lib, Out)(0x43, 0xB6);
    TOVEL_EXPORT(lib, Out)(0x42, 1193 & 0xFF);
    TOVEL_EXPORT(lib, Out)(0x42, 1193 >> 8);
    TOVEL_EXPORT(lib, Out)(0x61, 0x03);
}

// Reads port 0x61 for `span` (or until OUT, bit 5, was seen both high and
// low) and tells whether it was.
bool out_toggles(TovelLibrary& lib, std::chrono::milliseconds span)
{
    bool seen[2] = {false, false};
    for (const auto end = Clock::now() + span; Clock::now() < end && !(seen[0] && seen[1]);)
        seen[(TOVEL_EXPORT(lib, Inp)(0x61) & 0x20) != 0] = true;
    return seen[0] && seen[1];
}

TEST_F(Delays, SilencesTheSpeakerDuringTheWaitAndTheToneDoesNotResume)
{
    play_tone(lib);
    ASSERT_TRUE(machine.speaker_tone());
    ASSERT_TRUE(out_toggles(lib, std::chrono::seconds(1)));
    clear_trace();
    TOVEL_EXPORT(lib, Delay)(1193);

    // The speaker bit follows the writes to port 0x61: the call's first
    // write clears it, and only its last one, after the wait, sets it again.
    Lines writes;
    for (const std::string& line : trace())
        if (line.starts_with("out 0x61"))
            writes.push_back(line);
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes.front(), "out 0x61 0x01");
    EXPECT_EQ(trace().back(), writes.back());

    // Port 0x61 has its byte back, but channel 2 stays in mode 4.
    EXPECT_EQ(machine.port61(), 0x03);
    EXPECT_EQ(machine.timer().mode, 4);
    EXPECT_FALSE(machine.speaker_tone());
    EXPECT_FALSE(out_toggles(lib, std::chrono::milliseconds(3))) << "three periods of the tone";
}

TEST_F(Delays, TwoOverlappingCallsDisturbEachOtherButBothReturn)
{
    // The gate is open before either call, so each keeps and restores an
    // open gate and neither can close it under the other (bit 2 tells the
    // restores from the calls' own 0x01).
    TOVEL_EXPORT(lib, Out)(0x61, 0x05);
    // Both calls return every time. That they overlap needs the second
    // thread to run within the first one's 27 ms, which a loaded machine
    // does not always grant: then the first ends alone (and its polling
    // overruns the trace), and the attempt is made again.
    bool overlapped = false;
    for (int attempt = 0; attempt < 20 && !overlapped; ++attempt) {
        clear_trace();
        // The second call waits, already running, until the first one
        // polls, then reprograms channel 2 under it.
        std::thread second([&] {
            while (machine.cycles_recorded() < 10)
                std::this_thread::yield();
            TOVEL_EXPORT(lib, Delay)(1193);
        });
        std::thread first([&] { TOVEL_EXPORT(lib, Delay)(32767); });
        first.join();
        second.join();

        const Lines lines = trace();
        int programmed = 0;
        for (const std::string& line : lines) {
            if (line.starts_with("out 0x61") && line != "out 0x61 0x01")
                break;  // the first restore
            programmed += line == "out 0x43 0xb8";
        }
        overlapped = machine.cycles_recorded() == lines.size() && programmed == 2;
    }
    EXPECT_TRUE(overlapped) << "both calls programmed channel 2 before either ended";
    EXPECT_EQ(machine.port61() & 0x01, 0x01);
}

// The last latched high byte a call read: bit 7 set when the count ran
// out, clear when the call gave up on a count that stood still.
int last_high_byte(const sim::Machine& machine)
{
    int last = -1;
    for (const sim::Cycle& c : machine.trace())
        if (c.kind == sim::CycleKind::in && c.where == 0x42 && (c.run == 0 || c.place == 2))
            last = c.last_value;
    return last;
}

TEST_F(Delays, OverlappingCallsInOneProcessAllReturn)
{
    // Port 0x61 starts with the gate closed, so the call that ends first
    // closes it under the other one, whose count then stands still.
    TOVEL_EXPORT(lib, Out)(0x61, 0x00);
    const auto delay = TOVEL_EXPORT(lib, Delay);
    Child both([delay] {
        for (int round = 0; round < 20; ++round) {
            std::thread a([delay] { delay(20000); });
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::thread b([delay] { delay(30000); });
            a.join();
            b.join();
        }
        return 0;
    });
    const ChildEnd end = both.wait_for(std::chrono::seconds(60));
    EXPECT_TRUE(exited_with(end, 0)) << end;
}

TEST_F(Delays, GivesUpOnACountThatAnotherCallerStopped)
{
    // The gate must close while the other call still polls: on a loaded
    // machine this process may lose the processor for the call's whole 25 ms,
    // and such a try shows nothing (the call ended before the close).
    double waited_ms = 0;
    for (int attempt = 0; attempt < 5; ++attempt) {
        TOVEL_EXPORT(lib, Out)(0x61, 0x0C);  // a byte that the close does not write
        clear_trace();
        start_waiter(30000);
        TOVEL_EXPORT(lib, Out)(0x61, 0x00);  // as another caller's restore does
        const auto closed = Clock::now();
        const ChildEnd end = waiter->wait_for(std::chrono::seconds(10));
        ASSERT_TRUE(exited_with(end, 0)) << end;
        waited_ms = std::chrono::duration<double, std::milli>(Clock::now() - closed).count();
        if (trace().back() != cycle("out", 0x61, 0x00))
            break;  // the call's own restore came after the close
    }
    // A counter that counts changes every tick; only 55 ms of standing
    // still end the wait early.
    EXPECT_GE(waited_ms, 54.0);
    EXPECT_LT(last_high_byte(machine), 0x80) << "the wait should have ended without the count running out";
    const Lines lines = trace();
    unsigned kept = 0;
    ASSERT_EQ(std::sscanf(lines.front().c_str(), "in 0x61 0x%x", &kept), 1) << lines.front();
    EXPECT_EQ(lines.back(), cycle("out", 0x61, kept)) << "port 0x61 gets the byte the call found";
}

TEST_F(Delays, AHeldUpCallerIsNotCutShort)
{
    start_waiter(32767);
    kill(waiter->pid(), SIGSTOP);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // longer than the give-up time
    kill(waiter->pid(), SIGCONT);
    const ChildEnd end = waiter->wait_for(std::chrono::seconds(10));
    ASSERT_TRUE(exited_with(end, 0)) << end;
    EXPECT_GE(last_high_byte(machine), 0x80) << "the count ran on while the caller was stopped";
}

// Another program that closes channel 2's gate and reads port 0x42 once
// a millisecond, a byte at a time: each of its reads flips the byte order
// of the readings that follow, so a call sees its stopped count as two
// values by turns. (Where the low byte has bit 7 set, the turned reading
// is negative and ends the wait: so a test makes several calls.)
class BesideAByteOrderFlipper : public Delays, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override
    {
        Delays::SetUp();
        const auto inp = TOVEL_EXPORT(lib, Inp);
        const auto out = TOVEL_EXPORT(lib, Out);
        flipper.emplace([inp, out] {
            for (;;) {
                out(0x61, inp(0x61) & 0x0E);
                inp(0x42);
                usleep(1000);
            }
            return 0;
        });
    }

    std::optional<Child> flipper;
};

TEST_P(BesideAByteOrderFlipper, DelayReturns)
{
    const bool from_handler = GetParam();
    const auto delay = TOVEL_EXPORT(lib, Delay);
    static decltype(&::Delay) handler_delay;
    handler_delay = delay;
    Child caller([delay, from_handler] {
        struct sigaction action {};
        action.sa_handler = [](int) { handler_delay(30000); };
        sigemptyset(&action.sa_mask);
        sigaction(SIGUSR1, &action, nullptr);
        for (int call = 0; call < 10; ++call) {
            if (from_handler)
                raise(SIGUSR1);
            else
                delay(30000);
        }
        return 0;
    });
    const ChildEnd end = caller.wait_for(std::chrono::seconds(30));
    EXPECT_TRUE(exited_with(end, 0)) << end;
}

INSTANTIATE_TEST_SUITE_P(Table, BesideAByteOrderFlipper, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "FromASignalHandler" : "FromNormalCode"; });

TEST_F(Delays, DoesNotTouchTheInterruptFlag)
{
    TOVEL_EXPORT(lib, Disable)();
    TOVEL_EXPORT(lib, Delay)(100);
    EXPECT_FALSE(machine.interrupts_enabled());
    TOVEL_EXPORT(lib, Enable)();
    TOVEL_EXPORT(lib, Delay)(100);
    EXPECT_TRUE(machine.interrupts_enabled());
}

class InterruptFlag : public SimulatedPc, public ::testing::WithParamInterface<const char*> {};

// Calls in the order given ('d' Disable, 'e' Enable): the flag follows the
// latest call, however many came before; nothing nests.
TEST_P(InterruptFlag, FollowsTheLatestCall)
{
    for (const char* call = GetParam(); *call; ++call) {
        if (*call == 'd')
            TOVEL_EXPORT(lib, Disable)();
        else
            TOVEL_EXPORT(lib, Enable)();
        EXPECT_EQ(machine.interrupts_enabled(), *call == 'e') << "after call " << call - GetParam();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptFlag, ::testing::Values("d", "e", "de", "ed", "ddde", "eeed", "dedede"));

}  // namespace
}  // namespace tovel::test
