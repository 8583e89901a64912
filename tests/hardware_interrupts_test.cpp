// Enable and Disable of the real-hardware build never fault their caller:
// on Linux 5.5 and later iopl(3) no longer raises the processor's I/O
// privilege level, and without CAP_SYS_RAWIO there is no right at all.
// Nothing here touches an I/O port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>
#include <x86intrin.h>

#include "tovel_library.h"

namespace tovel::test {
namespace {

constexpr unsigned interrupt_flag = 0x200;

bool interrupts_enabled_here()
{
    return (__readeflags() & interrupt_flag) != 0;
}

void disable_then_enable(const TovelLibrary& hardware)
{
    for (int i = 0; i < 3; ++i)
        TOVEL_EXPORT(hardware, Disable)();
    TOVEL_EXPORT(hardware, Enable)();
    TOVEL_EXPORT(hardware, Enable)();
}

TEST(HardwareInterruptFlag, CallsWithoutTheRightDoNothingAndDoNotFault)
{
    EXPECT_EXIT(
        {
            if (getuid() == 0 && setuid(65534) != 0)  // nobody: no CAP_SYS_RAWIO
                std::exit(2);
            TovelLibrary hardware(TOVEL_HARDWARE_LIBRARY);
            TOVEL_EXPORT(hardware, Disable)();
            std::exit(interrupts_enabled_here() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HardwareInterruptFlag, CallsWithWhateverRightThisProcessHasDoNotFault)
{
    TovelLibrary hardware(TOVEL_HARDWARE_LIBRARY);
    disable_then_enable(hardware);
    EXPECT_TRUE(interrupts_enabled_here()) << "the last call was Enable";
}

}  // namespace
}  // namespace tovel::test
