// Port input/output through the exported names on the emulated PC's ISA
// bus: LPT1's data latch at 0x378, its status at 0x379, and
// the ports of the absent LPT2 at 0x278, which read all ones.
//
// The suites named Ports* need the port right; NoPortRight* runs where it is
// missing.
#include <gtest/gtest.h>

#include <cstdint>

#include "hardware_pc.h"

namespace tovel::test {
namespace {

// The fixed status of QEMU's parallel port without a host device; among its
// bits are 7 and 4, the two rigs' carrier lines.
constexpr int32_t idle_status = 0xD9;
constexpr int32_t absent_port = 0x278;

class DataRegister : public HardwarePc, public ::testing::WithParamInterface<int32_t> {};

TEST_P(DataRegister, ReadsBackWhatOutWrote)
{
    const int32_t value = GetParam();
    TOVEL_EXPORT(lib, Out)(lpt1_base, value);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base), value);
}

INSTANTIATE_TEST_SUITE_P(Ports, DataRegister, ::testing::Values(0x00, 0x01, 0x02, 0x55, 0xAA, 0xFF));

class Ports : public HardwarePc {};

TEST_F(Ports, OnlyTheLow16BitsOfThePortAndLow8OfTheValueAreUsed)
{
    TOVEL_EXPORT(lib, Out)(0x10378, 0x1A5);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base), 0xA5);
    TOVEL_EXPORT(lib, Out)(static_cast<int32_t>(0xFFFF0378u), 0x7FFFFF3C);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0x20378), 0x3C);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0x7FFF0379), idle_status);
}

TEST_F(Ports, AWordCycleSpansDataAndStatus)
{
    // The port decodes bytes: a word write lands its low byte in the data
    // latch (the status register ignores the high byte), a word read joins
    // data and status.
    TOVEL_EXPORT(lib, Outw)(0x10378, 0x12345);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base), 0x45);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(lpt1_base), idle_status << 8 | 0x45);  // above 0x7FFF
}

TEST_F(Ports, ResultsAreZeroExtended)
{
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(absent_port), 255);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(absent_port), 65535);
}

// Written by NoPortRight.* and looked for afterwards, through the kernel's
// /dev/port, by the guest step that ran them: it must not be there.
constexpr int32_t unprivileged_mark = 0xA5;

class NoPortRight : public HardwarePc {};

TEST_F(NoPortRight, CyclesAreNotAttemptedAndNothingCrashes)
{
    TOVEL_EXPORT(lib, Out)(lpt1_base, unprivileged_mark);
    TOVEL_EXPORT(lib, Outw)(lpt1_base, unprivileged_mark);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base), 0xFF);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(lpt1_base + 1), 0xFF);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(lpt1_base), 0xFFFF);
    TOVEL_EXPORT(lib, Delay)(32767);  // its timer reads all ones: done at once
}

}  // namespace
}  // namespace tovel::test
