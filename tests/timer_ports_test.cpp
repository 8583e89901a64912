// The simulated PC's interval timer channel 2 and system control port B as
// a program reaches them: through Inp and Out on ports 0x42, 0x43, 0x61.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "simulated_pc.h"

namespace tovel::test {
namespace {

class TimerPorts : public SimulatedPc {
protected:
    void out(int port, int value) { TOVEL_EXPORT(lib, Out)(port, value); }
    int in(int port) { return TOVEL_EXPORT(lib, Inp)(port); }
};

TEST_F(TimerPorts, Port61ReadsBackItsLowFourBitsOnly)
{
    for (int written : {0x00, 0x0F, 0xF0, 0xC3}) {
        out(0x61, written);
        const int read = in(0x61);
        EXPECT_EQ(read & 0x0F, written & 0x0F) << "written " << written;
        EXPECT_EQ(read & 0xC0, 0) << "no parity or channel check error";
        EXPECT_EQ(machine.port61(), written & 0x0F);
    }
}

TEST_F(TimerPorts, Port61Bit5ShowsChannel2Output)
{
    // Mode 0: OUT low from the control word until the count runs out.
    out(0x61, 0x01);
    out(0x43, 0xB0);
    EXPECT_EQ(in(0x61) & 0x20, 0);
    out(0x42, 10);
    out(0x42, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(100));  // > 11 ticks
    EXPECT_EQ(in(0x61) & 0x20, 0x20);
    EXPECT_TRUE(machine.timer().output);
}

TEST_F(TimerPorts, Port61Bit4TogglesWithRefresh)
{
    bool seen[2] = {false, false};
    for (int i = 0; i < 100000 && !(seen[0] && seen[1]); ++i)
        seen[(in(0x61) & 0x10) != 0] = true;
    EXPECT_TRUE(seen[0] && seen[1]);
}

TEST_F(TimerPorts, ControlPortReadsAsAnEmptyBus)
{
    EXPECT_EQ(in(0x43), 0xFF);
    EXPECT_EQ(in(0x40), 0xFF);  // channels 0 and 1 are not part of the machine
}

TEST_F(TimerPorts, GateLowHoldsTheCount)
{
    out(0x61, 0x00);
    out(0x43, 0xB8);
    out(0x42, 0x34);
    out(0x42, 0x12);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    out(0x43, 0x80);
    const int low = in(0x42);
    EXPECT_EQ(in(0x42) << 8 | low, 0x1234);
    EXPECT_FALSE(machine.timer().gate);
}

}  // namespace
}  // namespace tovel::test
