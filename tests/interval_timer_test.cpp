// The simulated PC's interval timer channel 2 against the 8254's documented
// behaviour, driven tick by tick with made-up times.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "interval_timer.h"

namespace tovel::sim {
namespace {

using Counts = std::vector<std::uint16_t>;
using Levels = std::vector<int>;

// One chip and a clock that moves only when told. Every access happens
// between two ticks, as a port cycle does.
struct Chip {
    TimerChannel t{};
    std::uint64_t now = 5000;

    Chip() { pit::power_on(t, now); }
    void control(std::uint8_t word) { pit::write_control(t, now, word); }
    void write(std::uint8_t byte) { pit::write_counter(t, now, byte); }
    std::uint8_t read() { return pit::read_counter(t, now); }
    void gate(bool high) { pit::set_gate(t, now, high); }
    void tick(std::uint64_t n = 1) { now += n; }
    std::uint16_t count() { return pit::count(t, now); }
    bool out() { return pit::output(t, now); }

    void program(std::uint8_t word, std::uint16_t value)
    {
        control(word);
        write(static_cast<std::uint8_t>(value));
        write(static_cast<std::uint8_t>(value >> 8));
    }
    std::uint16_t latched()
    {
        control(0x80);
        const std::uint8_t low = read();
        return static_cast<std::uint16_t>(low | read() << 8);
    }
    // The count and OUT at this tick and the next n - 1.
    void run(int n, Counts& counts, Levels& levels)
    {
        for (int i = 0; i < n; ++i, tick()) {
            counts.push_back(count());
            levels.push_back(out());
        }
    }
};

TEST(IntervalTimer, Mode4LoadsAtTheNextTickCountsThroughZeroAndGoesOnWithoutReload)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 3);
    EXPECT_TRUE(c.out());
    c.tick();
    Counts counts;
    Levels levels;
    c.run(7, counts, levels);
    EXPECT_EQ(counts, (Counts{3, 2, 1, 0, 0xFFFF, 0xFFFE, 0xFFFD}));
    // One strobe, low for the tick at zero, N + 1 ticks after the write.
    EXPECT_EQ(levels, (Levels{1, 1, 1, 0, 1, 1, 1}));
    c.tick(0xFFFC);
    EXPECT_EQ(c.count(), 0);
    EXPECT_TRUE(c.out()) << "no second strobe after the wrap";
}

TEST(IntervalTimer, Mode4WithCountZeroReadsFFFFOneTickAfterTheLoad)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 0);
    c.tick();
    EXPECT_EQ(c.count(), 0);
    c.tick();
    EXPECT_EQ(c.count(), 0xFFFF);
    c.tick(0xFFFE);
    EXPECT_EQ(c.count(), 1);
    EXPECT_TRUE(c.out());
    c.tick();
    EXPECT_FALSE(c.out()) << "a count of 0 strobes after 65536 ticks";
}

TEST(IntervalTimer, Mode4Count8000ReadsNegativeOnlyInTheTickItLoadsIn)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 0x8000);
    c.tick();
    EXPECT_EQ(c.latched(), 0x8000);
    c.tick();
    EXPECT_EQ(c.latched(), 0x7FFF);
}

TEST(IntervalTimer, Mode4CountsOnlyWhileTheGateIsHigh)
{
    Chip c;
    c.program(0xB8, 100);  // gate low: loaded all the same, but held
    c.tick(10);
    EXPECT_EQ(c.count(), 100);
    c.gate(true);
    c.tick(30);
    EXPECT_EQ(c.count(), 70);
    c.gate(false);
    c.tick(1000);
    EXPECT_EQ(c.count(), 70);
    c.gate(true);
    c.tick(5);
    EXPECT_EQ(c.count(), 65);
}

TEST(IntervalTimer, Mode4RetriggersWhenANewCountIsWritten)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 1000);
    c.tick(101);
    EXPECT_EQ(c.count(), 900);
    c.write(0x10);
    c.tick(5);
    EXPECT_EQ(c.count(), 895) << "the first byte of two does not disturb counting";
    c.write(0x00);
    c.tick();
    EXPECT_EQ(c.count(), 0x10);
    c.tick();
    EXPECT_EQ(c.count(), 0x0F);
}

TEST(IntervalTimer, ACountAboutToLoadReadsAsLoaded)
{
    // A read between the write and the next tick, which the chip leaves
    // undefined, gives the new count rather than the old one.
    Chip c;
    c.gate(true);
    c.program(0xB8, 1);
    c.tick(3);
    ASSERT_EQ(c.latched(), 0xFFFF);
    c.program(0xB8, 255);
    EXPECT_EQ(c.latched(), 255);
    c.tick();
    EXPECT_EQ(c.latched(), 255);
    c.tick();
    EXPECT_EQ(c.latched(), 254);
}

TEST(IntervalTimer, ALatchHoldsTheCountUntilBothBytesAreRead)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 0x1234);
    c.tick();
    c.control(0x80);
    c.tick(0x34);
    c.control(0x80);  // ignored: the first latch is not read yet
    EXPECT_EQ(c.read(), 0x34);
    c.tick(0x100);
    EXPECT_EQ(c.read(), 0x12);
    // Released: the next reads give the live count, 0x1234 - 0x134.
    EXPECT_EQ(c.read(), 0x00);
    EXPECT_EQ(c.read(), 0x11);
    EXPECT_EQ(c.latched(), 0x1100);
}

TEST(IntervalTimer, ReadsAndWritesKeepTheirOwnByteFlipFlops)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 0x0500);
    c.tick();
    c.control(0x80);
    EXPECT_EQ(c.read(), 0x00);   // read: low byte
    c.write(0x22);               // write: low byte of a new count
    EXPECT_EQ(c.read(), 0x05);   // read: high byte, latch released
    c.write(0x11);               // write: high byte, loads at the next tick
    c.tick();
    EXPECT_EQ(c.latched(), 0x1122);
}

TEST(IntervalTimer, AControlWordResetsTheFlipFlopsAndDropsALatch)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 0x0203);
    c.tick();
    c.control(0x80);
    EXPECT_EQ(c.read(), 0x03);   // half read
    c.write(0x77);               // half written
    c.program(0xB8, 0x0405);     // starts again with the low byte
    c.tick();
    EXPECT_EQ(c.latched(), 0x0405);
}

TEST(IntervalTimer, SingleByteAccessModes)
{
    Chip c;
    c.gate(true);
    c.control(0x98);  // mode 4, low byte only
    c.write(0x40);
    c.tick();
    c.control(0x80);
    EXPECT_EQ(c.read(), 0x40);
    EXPECT_EQ(c.read(), 0x40) << "one read releases a one-byte latch; the count is held";
    c.control(0xA8);  // mode 4, high byte only
    c.write(0x02);
    c.tick(2);
    c.control(0x80);
    EXPECT_EQ(c.read(), 0x01);  // 0x0200 - 1 = 0x01FF: its high byte
}

TEST(IntervalTimer, UnlatchedReadsAlternateLowAndHighOfTheLiveCount)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 0x0101);
    c.tick();
    EXPECT_EQ(c.read(), 0x01);
    c.tick(2);
    EXPECT_EQ(c.read(), 0x00);  // high byte of 0x00FF
    EXPECT_EQ(c.read(), 0xFF);
}

// The count and OUT, tick by tick, from the first tick after programming
// with the gate high.
struct Waveform {
    const char* name;
    std::uint8_t control_word;
    std::uint16_t value;
    Counts counts;
    Levels levels;
};

class Waveforms : public ::testing::TestWithParam<Waveform> {};

TEST_P(Waveforms, FollowTheModeTickByTick)
{
    const Waveform& w = GetParam();
    Chip c;
    c.gate(true);
    c.program(w.control_word, w.value);
    c.tick();
    Counts counts;
    Levels levels;
    c.run(static_cast<int>(w.counts.size()), counts, levels);
    EXPECT_EQ(counts, w.counts);
    EXPECT_EQ(levels, w.levels);
}

INSTANTIATE_TEST_SUITE_P(IntervalTimer, Waveforms, ::testing::Values(
    // Mode 3, even count: a square wave counting down by two.
    Waveform{"Mode3Even", 0xB6, 6, {6, 4, 2, 6, 4, 2, 6, 4}, {1, 1, 1, 0, 0, 0, 1, 1}},
    // Mode 3, odd count: high one tick longer than low.
    Waveform{"Mode3Odd", 0xB6, 5, {5, 4, 2, 5, 2, 5}, {1, 1, 1, 0, 0, 1}},
    // Mode 2: low for one tick every period.
    Waveform{"Mode2", 0xB4, 3, {3, 2, 1, 3, 2, 1, 3}, {1, 1, 0, 1, 1, 0, 1}},
    // BCD: from 0 to 9999; mode 4 strobes low once, at zero.
    Waveform{"Mode4Bcd", 0xB9, 0x0010, {0x10, 0x09, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x00, 0x9999},
             {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(IntervalTimer, Mode3GateLowForcesOutHighAndItsRisingEdgeRestarts)
{
    Chip c;
    c.gate(true);
    c.program(0xB6, 8);
    c.tick(6);  // loaded, then 5 ticks: one into the low half
    EXPECT_FALSE(c.out());
    c.gate(false);
    EXPECT_TRUE(c.out()) << "high at once, without a clock pulse";
    c.tick(100);
    EXPECT_TRUE(c.out());
    c.gate(true);
    c.tick();
    EXPECT_EQ(c.count(), 8);
    c.tick(4);
    EXPECT_FALSE(c.out());
}

TEST(IntervalTimer, Mode3TakesUpANewCountAtTheEndOfTheHalfCycle)
{
    Chip c;
    c.gate(true);
    c.program(0xB6, 10);
    c.tick(2);  // loaded, one tick into the high half: 8
    c.write(4);
    c.write(0);
    Counts counts;
    Levels levels;
    c.run(8, counts, levels);
    EXPECT_EQ(counts, (Counts{8, 6, 4, 2, 4, 2, 4, 2}));
    EXPECT_EQ(levels, (Levels{1, 1, 1, 1, 0, 0, 1, 1}));
}

TEST(IntervalTimer, Mode0GoesHighAtTerminalCountAndStaysHigh)
{
    Chip c;
    c.gate(true);
    c.control(0xB0);
    EXPECT_FALSE(c.out());
    c.write(2);
    c.tick(2);
    c.write(0);  // the second byte: loads at the next tick
    Counts counts;
    Levels levels;
    c.tick();
    c.run(5, counts, levels);
    EXPECT_EQ(counts, (Counts{2, 1, 0, 0xFFFF, 0xFFFE}));
    EXPECT_EQ(levels, (Levels{0, 0, 1, 1, 1}));
}

TEST(IntervalTimer, Modes1And5StartOnlyAtARisingGateEdge)
{
    for (std::uint8_t word : {std::uint8_t{0xB2}, std::uint8_t{0xBA}}) {
        Chip c;
        c.program(word, 4);
        c.tick(10);
        EXPECT_TRUE(c.out());
        c.gate(true);
        c.tick();
        EXPECT_EQ(c.count(), 4);
        c.gate(false);  // the level does not matter once triggered
        c.tick(4);
        EXPECT_EQ(c.count(), 0);
        EXPECT_EQ(c.out(), word == 0xB2) << "mode 1 ends high, mode 5 strobes low";
        c.tick();
        EXPECT_TRUE(c.out());
    }
}

TEST(IntervalTimer, ReadBackLatchesStatusAndCountStatusFirst)
{
    Chip c;
    c.gate(true);
    c.control(0xB8);
    c.control(0xE8);  // read-back of channel 2's status alone
    EXPECT_EQ(c.read(), 0xF8) << "OUT high, null count, low then high, mode 4, binary";
    c.write(0x34);
    c.write(0x12);
    c.tick(3);
    c.control(0xC8);  // count and status
    EXPECT_EQ(c.read(), 0xB8) << "count loaded: null count clear";
    EXPECT_EQ(c.read(), 0x32);
    EXPECT_EQ(c.read(), 0x12);
}

TEST(IntervalTimer, CommandsForOtherChannelsAreIgnored)
{
    Chip c;
    c.gate(true);
    c.program(0xB8, 500);
    c.tick(101);
    c.control(0x36);  // channel 0
    c.control(0x54);  // channel 1
    c.control(0xC4);  // read-back of channel 1 only
    EXPECT_EQ(c.latched(), 400);
}

TEST(IntervalTimer, TicksFollowTheInputClock)
{
    EXPECT_EQ(pit::tick_at(1'000'000'000), 1'193'182u);
    EXPECT_EQ(pit::tick_at(838), 0u);
    EXPECT_EQ(pit::tick_at(839), 1u);
    // A year of uptime does not overflow.
    const std::uint64_t year_ns = 365ull * 86400 * 1'000'000'000;
    EXPECT_EQ(pit::tick_at(year_ns), 365ull * 86400 * 1'193'182);
}

TEST(IntervalTimer, RefreshTogglesEvery18Ticks)
{
    EXPECT_FALSE(pit::refresh_toggle(17));
    EXPECT_TRUE(pit::refresh_toggle(18));
    EXPECT_TRUE(pit::refresh_toggle(35));
    EXPECT_FALSE(pit::refresh_toggle(36));
}

}  // namespace
}  // namespace tovel::sim
