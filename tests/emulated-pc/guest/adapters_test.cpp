// Adapter look-up on the emulated PC: the words SeaBIOS wrote into the BIOS
// data area for QEMU's one serial and one parallel port.
//
// BiosDataArea* needs the right to map /dev/mem; NoBiosRight* runs where it
// is missing.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>

#include "hardware_pc.h"

namespace tovel::test {
namespace {

struct Adapter {
    const char* function;
    int32_t n;
    int32_t base;
};

std::ostream& operator<<(std::ostream& out, const Adapter& c)
{
    return out << c.function << '(' << c.n << ") = 0x" << std::hex << c.base;
}

class Recorded : public HardwarePc, public ::testing::WithParamInterface<Adapter> {};

TEST_P(Recorded, BaseIsWhatSeaBiosFound)
{
    const Adapter& c = GetParam();
    EXPECT_EQ(lib.get<decltype(&::GetLptBaseAddr)>(c.function)(c.n), c.base);
}

INSTANTIATE_TEST_SUITE_P(BiosDataArea, Recorded, ::testing::Values(
    Adapter{"GetLptBaseAddr", 1, lpt1_base},
    Adapter{"GetLptBaseAddr", 2, 0},
    Adapter{"GetLptBaseAddr", 3, 0},
    Adapter{"GetComBaseAddr", 1, com1_base},
    Adapter{"GetComBaseAddr", 2, 0},
    Adapter{"GetComBaseAddr", 3, 0},
    Adapter{"GetComBaseAddr", 4, 0}));

class NoBiosRight : public HardwarePc {};

TEST_F(NoBiosRight, NoAdapterIsClaimed)
{
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(1), 0);
    EXPECT_EQ(TOVEL_EXPORT(lib, GetComBaseAddr)(1), 0);
}

}  // namespace
}  // namespace tovel::test
