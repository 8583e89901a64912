// Enable and Disable of the real-hardware build never fault their caller:
// on Linux 5.5 and later iopl(3) no longer raises the processor's I/O
// privilege level, so a cli or sti would end the process with SIGSEGV, and
// without CAP_SYS_RAWIO there is no right at all. (The interrupt flag
// itself always reads set in a Linux process: nothing to look at there.)
// Nothing here touches an I/O port.
#include <gtest/gtest.h>

#include <cstdlib>
#include <unistd.h>

#include "tovel_library.h"

namespace tovel::test {
namespace {

void disable_then_enable(const TovelLibrary& hardware)
{
    for (int i = 0; i < 3; ++i)
        TOVEL_EXPORT(hardware, Disable)();
    TOVEL_EXPORT(hardware, Enable)();
    TOVEL_EXPORT(hardware, Enable)();
}

TEST(HardwareInterruptFlag, CallsWithoutTheRightDoNotFault)
{
    EXPECT_EXIT(
        {
            // Loaded first: the build tree may be closed to nobody. Loading
            // asks for no right; the first call does.
            TovelLibrary hardware(TOVEL_HARDWARE_LIBRARY);
            if (getuid() == 0 && setuid(65534) != 0)  // nobody: no CAP_SYS_RAWIO
                std::exit(2);
            disable_then_enable(hardware);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(HardwareInterruptFlag, CallsWithWhateverRightThisProcessHasDoNotFault)
{
    EXPECT_EXIT(
        {
            TovelLibrary hardware(TOVEL_HARDWARE_LIBRARY);
            disable_then_enable(hardware);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tovel::test
