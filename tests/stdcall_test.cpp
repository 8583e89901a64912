// 32-bit x86: every export is stdcall, so the callee removes its arguments.
// Each export is called through a hand-made call sequence, and the stack
// pointer after the call shows how many bytes the callee popped.
#include <gtest/gtest.h>

#include <cstdint>

#include "simulated_pc.h"

namespace tovel::test {
namespace {

struct Frame {
    void* function;
    std::int32_t first;
    std::int32_t second;
};

// Calls frame.function with `argc` (0 to 2) 32-bit arguments pushed right to
// left onto a 16-byte aligned stack; returns the bytes the callee removed.
std::uint32_t bytes_removed_by_callee(const Frame& frame, int argc)
{
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    const Frame* f = &frame;
    // esi keeps the caller's stack pointer across the call (callee-saved).
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl $8, %%esp\n\t"  // two pushes of 4 land the call 16-byte aligned
        "cmpl $2, %[argc]\n\t"
        "je 2f\n\t"
        "subl $4, %%esp\n\t"
        "cmpl $1, %[argc]\n\t"
        "je 1f\n\t"
        "subl $4, %%esp\n\t"
        "jmp 0f\n"
        "2:\n\t"
        "pushl 8(%%eax)\n"
        "1:\n\t"
        "pushl 4(%%eax)\n"
        "0:\n\t"
        "movl %%esp, %%edi\n\t"
        "call *(%%eax)\n\t"
        "movl %%esp, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=D"(before), "=d"(after), "+a"(f)
        : [argc] "b"(argc)
        : "ecx", "esi", "memory", "cc");
    return after - before;
}

extern "C" __attribute__((noinline, cdecl)) std::int32_t caller_cleans_up(std::int32_t a, std::int32_t b)
{
    return a + b;
}

TEST(StdcallProbe, SeesThatACdeclFunctionRemovesNothing)
{
    const Frame frame{reinterpret_cast<void*>(&caller_cleans_up), 1, 2};
    EXPECT_EQ(bytes_removed_by_callee(frame, 2), 0u);
}

struct Export {
    const char* name;
    int argc;
};

class Stdcall : public SimulatedPc, public ::testing::WithParamInterface<Export> {};

TEST_P(Stdcall, CalleeRemovesItsArguments)
{
    const Export& e = GetParam();
    const Frame frame{lib.get<void*>(e.name), 0x379, 0};
    EXPECT_EQ(bytes_removed_by_callee(frame, e.argc), 4u * e.argc);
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
