// Delay on the emulated PC's 8254 (channel 2, gated through port 0x61), and
// Enable/Disable. The guest's clock (the HPET, chosen on the kernel command
// line) runs on the same emulated time as the 8254, so a wait measured with
// it is a wait in timer ticks.
//
// Delay* needs the port right; Interrupts* runs with and without it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <sys/io.h>
#include <x86intrin.h>

#include "hardware_pc.h"

namespace tovel::test {
namespace {

using namespace std::chrono;

constexpr double ticks_per_microsecond = 1.193182;
constexpr uint16_t system_control_port_b = 0x61;

// The guest clock's resolution: the most a measured span can fall short.
nanoseconds clock_resolution()
{
    timespec res{};
    clock_getres(CLOCK_MONOTONIC, &res);
    return nanoseconds(res.tv_nsec);
}

template <class Call>
nanoseconds time_of(Call call)
{
    const auto start = steady_clock::now();
    call();
    return steady_clock::now() - start;
}

// All Delay suites are instantiated as Delay/...
class Waits : public HardwarePc, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Waits, AtLeastTheLoadedCountPlusOneTicks)
{
    const int32_t n = GetParam();
    const nanoseconds waited = time_of([&] { TOVEL_EXPORT(lib, Delay)(n); });
    const double at_least_us = (n + 1) / ticks_per_microsecond;
    std::printf("Delay(%d) waited %.1f us (at least %.1f us)\n", n, waited.count() / 1e3, at_least_us);
    EXPECT_GE((waited + clock_resolution()).count() / 1e3, at_least_us);
}

INSTANTIATE_TEST_SUITE_P(Delay, Waits, ::testing::Values(1, 100, 1193, 11932, 32767));

class Bit15Set : public HardwarePc, public ::testing::WithParamInterface<int32_t> {};

TEST_P(Bit15Set, ReturnsAtOnce)
{
    // Shown, not asserted: the first latched count already has bit 15 set.
    const int32_t n = GetParam();
    const nanoseconds waited = time_of([&] { TOVEL_EXPORT(lib, Delay)(n); });
    std::printf("Delay(0x%X) returned after %.1f us\n", n, waited.count() / 1e3);
}

INSTANTIATE_TEST_SUITE_P(Delay, Bit15Set, ::testing::Values(0, 0x8000, 0xFFFF));

class PortB : public HardwarePc, public ::testing::WithParamInterface<int32_t> {
protected:
    void TearDown() override { TOVEL_EXPORT(lib, Out)(system_control_port_b, 0); }  // speaker off
};

TEST_P(PortB, GetsItsByteBack)
{
    // Bits 0 (channel 2's gate) and 1 (speaker) are the ones port 0x61
    // keeps; the upper bits are status that changes by itself.
    const int32_t kept = GetParam();
    TOVEL_EXPORT(lib, Out)(system_control_port_b, kept);
    ASSERT_EQ(TOVEL_EXPORT(lib, Inp)(system_control_port_b) & 0x03, kept);
    TOVEL_EXPORT(lib, Delay)(100);
    EXPECT_EQ(TOVEL_EXPORT(lib, Inp)(system_control_port_b) & 0x03, kept);
}

INSTANTIATE_TEST_SUITE_P(Delay, PortB, ::testing::Values(0x00, 0x01, 0x02, 0x03));

class Interrupts : public HardwarePc {};

TEST_F(Interrupts, DisableAndEnableReturnWithoutHarm)
{
    TOVEL_EXPORT(lib, Disable)();
    TOVEL_EXPORT(lib, Delay)(1193);
    TOVEL_EXPORT(lib, Enable)();
    TOVEL_EXPORT(lib, Enable)();
    // The timer interrupt still ends a sleep.
    const timespec ten_ms{0, 10'000'000};
    EXPECT_EQ(nanosleep(&ten_ms, nullptr), 0);
}

TEST_F(Interrupts, DisableLeavesThemOnForIoplIsEmulated)
{
    // Since Linux 5.5, on 32-bit kernels as on 64-bit ones, iopl(3) opens
    // every port through the I/O bitmap and leaves the processor's I/O
    // privilege level at 0, where CLI is not the process's to run: Disable
    // does nothing, whatever right the process holds.
    constexpr unsigned interrupt_flag = 0x200;
    TOVEL_EXPORT(lib, Disable)();
    const unsigned flags = static_cast<unsigned>(__readeflags());
    TOVEL_EXPORT(lib, Enable)();
    std::printf("iopl(3) %s; after Disable IOPL %u, IF %u\n", iopl(3) == 0 ? "granted" : "refused",
                (flags >> 12) & 3, (flags >> 9) & 1);
    EXPECT_EQ((flags >> 12) & 3, 0u);
    EXPECT_NE(flags & interrupt_flag, 0u);
}

}  // namespace
}  // namespace tovel::test
