// Port input/output and adapter look-up through the exported names, on a
// fresh simulated PC, checked against the cycles the machine saw.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simulated_pc.h"

namespace tovel::test {
namespace {

using Lines = std::vector<std::string>;

// Calls the library's exported functions by name and compares both what they return and the text
// of the cycles the simulated machine recorded. The machine's side is set through reset or
// set_status before the call that depends on it. Traces are compared as whole lists, so a surplus,
// missing or reordered cycle fails a test just as a wrong value does. The look-up cases come from
// a table and plant their own adapter addresses first.
class Ports : public SimulatedPc {};

TEST_F(Ports, ByteCyclesUseOnlyTheLow16BitsOfPortAndLow8OfValue)
{
    TOVEL_EXPORT(lib, Out)(0x378, 0x1FF);
    EXPECT_EQ(machine.data_latch(), 0xFF);
    machine.set_status(0x90);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0x10379), 0x90);
    // As an int32_t this port is negative; its low 16 bits are 0x378, so the read returns the
    // latch written above. An unmapped port would give 0xFF too, so it is the trace that proves
    // which port was read.
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(static_cast<int32_t>(0xFFFF0378u)), 0xFF);
    EXPECT_EQ(trace(), (Lines{"out 0x378 0xff", "in 0x379 0x90", "in 0x378 0xff"}));
}

TEST_F(Ports, ResultsAreZeroExtended)
{
    // An unmapped port reads all ones: 255 and 65535, never -1.
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0x1234), 255);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(0x1234), 65535);
    EXPECT_EQ(trace(), (Lines{"in 0x1234 0xff", "inw 0x1234 0xffff"}));
}

TEST_F(Ports, WordCyclesUseTheLow16BitsOfTheValue)
{
    TOVEL_EXPORT(lib, Outw)(0x1234, 0x12345);
    TOVEL_EXPORT(lib, Outw)(0x20378, 0xABCD);  // data latch 0xCD, status ignores 0xAB
    machine.set_status(0x7F);
    // The low byte comes from the data latch (0xCD) and the high byte from the status at the next
    // port (0x7F), giving 0x7FCD.
    EXPECT_EQ(TOVEL_EXPORT(lib, Inpw)(0x378), 0x7FCD);
    EXPECT_EQ(trace(), (Lines{"outw 0x1234 0x2345", "outw 0x378 0xabcd", "inw 0x378 0x7fcd"}));
    EXPECT_EQ(machine.data_latch(), 0xCD);
}

TEST_F(Ports, OneCycleACallInCallOrder)
{
    for (int value : {1, 2, 0})
        TOVEL_EXPORT(lib, Out)(0x378, value);
    EXPECT_EQ(trace(), (Lines{"out 0x378 0x01", "out 0x378 0x02", "out 0x378 0x00"}));
    EXPECT_EQ(machine.data_latch(), 0);
}

struct LookUp {
    const char* function;
    int32_t n;
    const char* cycle;  // the BIOS data word read, or nullptr for none
    int32_t result;
};

class AdapterLookUp : public SimulatedPc, public ::testing::WithParamInterface<LookUp> {};

TEST_P(AdapterLookUp, ReadsTheRecordedWordOrNothing)
{
    // No two slots hold the same address, so a read of the wrong one shows. 0x8000 and 0xFFFF have
    // the top bit set, which sign extension would turn negative.
    machine.reset({.com = {0x3F8, 0x2F8, 0x3E8, 0xFFFF}, .lpt = {0x378, 0x278, 0x8000}});
    const LookUp& c = GetParam();
    // Both look-ups are called through the type of GetLptBaseAddr, so their signatures have to
    // stay alike.
    const auto look_up = lib.get<decltype(&::GetLptBaseAddr)>(c.function);
    EXPECT_EQ(look_up(c.n), c.result);
    EXPECT_EQ(trace(), c.cycle ? Lines{c.cycle} : Lines{});
}

INSTANTIATE_TEST_SUITE_P(Table, AdapterLookUp, ::testing::Values(
    LookUp{"GetLptBaseAddr", 1, "bda 0x08 0x0378", 0x378},
    LookUp{"GetLptBaseAddr", 2, "bda 0x0a 0x0278", 0x278},
    LookUp{"GetLptBaseAddr", 3, "bda 0x0c 0x8000", 0x8000},  // positive, not sign-extended
    LookUp{"GetLptBaseAddr", 0, nullptr, 0},
    LookUp{"GetLptBaseAddr", 4, nullptr, 0},
    LookUp{"GetLptBaseAddr", -1, nullptr, 0},
    LookUp{"GetLptBaseAddr", 0x10001, nullptr, 0},  // the whole 32 bits are compared
    LookUp{"GetComBaseAddr", 1, "bda 0x00 0x03f8", 0x3F8},
    LookUp{"GetComBaseAddr", 2, "bda 0x02 0x02f8", 0x2F8},
    LookUp{"GetComBaseAddr", 3, "bda 0x04 0x03e8", 0x3E8},
    LookUp{"GetComBaseAddr", 4, "bda 0x06 0xffff", 65535},
    LookUp{"GetComBaseAddr", 0, nullptr, 0},
    LookUp{"GetComBaseAddr", 5, nullptr, 0},
    LookUp{"GetComBaseAddr", -1, nullptr, 0},
    LookUp{"GetComBaseAddr", INT32_MIN, nullptr, 0}),
    [](const auto& info) {
        const LookUp& c = info.param;
        const std::string n = std::to_string(c.n);
        // Test names cannot hold a minus sign, so -1 for GetComBaseAddr becomes Com_minus1.
        // Editing the text avoids negating INT32_MIN, which would overflow.
        return std::string(c.function + 3, 3) + "_" + (c.n < 0 ? "minus" + n.substr(1) : n);
    });

TEST_F(Ports, ARecordedZeroMeansNoAdapter)
{
    machine.reset({.com = {0, 0, 0, 0}, .lpt = {0, 0, 0}});
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(1), 0);
    // With no adapter recorded there is no parallel port at 0x378 either.
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(0x378), 0xFF);
}

TEST_F(Ports, TheBiosWordIsReadFreshEachCall)
{
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(1), 0x378);
    machine.reset({.com = {0, 0, 0, 0}, .lpt = {0x3BC, 0, 0}});
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(1), 0x3BC);
}

}  // namespace
}  // namespace tovel::test
