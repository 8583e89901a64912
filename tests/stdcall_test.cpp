// 32-bit x86: every export is stdcall, so the callee removes its arguments.
// Each export is called through a hand-made call sequence, and the stack
// pointer after the call shows how many bytes the callee popped.
#include <gtest/gtest.h>

#include <cstdint>

#include "simulated_pc.h"
#include "stdcall_probe.h"

namespace tovel::test {
namespace {

extern "C" __attribute__((noinline, cdecl)) std::int32_t caller_cleans_up(std::int32_t a, std::int32_t b)
{
    return a + b;
}

TEST(StdcallProbe, SeesThatACdeclFunctionRemovesNothing)
{
    const HandMadeCall call{reinterpret_cast<void*>(&caller_cleans_up), {1, 2}, 2};
    EXPECT_EQ(call_by_hand(call).bytes_removed, 0u);
}

struct Export {
    const char* name;
    int argc;
};

class Stdcall : public SimulatedPc, public ::testing::WithParamInterface<Export> {};

TEST_P(Stdcall, CalleeRemovesItsArguments)
{
    const Export& e = GetParam();
    const HandMadeCall call{lib.get<void*>(e.name), {0x379, 0}, e.argc};
    EXPECT_EQ(call_by_hand(call).bytes_removed, 4u * e.argc);
}

INSTANTIATE_TEST_SUITE_P(EveryExport, Stdcall,
                         ::testing::Values(Export{"Out", 2}, Export{"Inp", 1}, Export{"Outw", 2},
                                           Export{"Inpw", 1}, Export{"GetLptBaseAddr", 1},
                                           Export{"GetComBaseAddr", 1}, Export{"Peek", 1},
                                           Export{"Peekw", 1}, Export{"Poke", 2}, Export{"Pokew", 2},
                                           Export{"Enable", 0}, Export{"Disable", 0},
                                           Export{"Delay", 1}, Export{"AboutTOVEL", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovel::test
