// The hardware build in a process without CAP_SYS_RAWIO: it must not crash
// its caller, and gives what the header documents - reads as from an empty
// bus, writes that go nowhere, and no adapter in the BIOS data area.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <linux/capability.h>
#include <sys/io.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "tovel_library.h"

namespace tovel::test {
namespace {

// Drops CAP_SYS_RAWIO from the calling process for good.
bool drop_raw_io()
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0)
        return false;
    data[0].effective &= ~(1u << CAP_SYS_RAWIO);
    data[0].permitted &= ~(1u << CAP_SYS_RAWIO);
    data[0].inheritable &= ~(1u << CAP_SYS_RAWIO);
    return syscall(SYS_capset, &header, data) == 0;
}

int expect(const char* what, long actual, long expected)
{
    if (actual == expected)
        return 0;
    std::fprintf(stderr, "%s: %ld, expected %ld\n", what, actual, expected);
    return 1;
}

// Runs in a child process, so the dropped right stays there.
int exercise_without_rights()
{
    if (!drop_raw_io() || iopl(3) == 0) {
        std::fprintf(stderr, "could not drop CAP_SYS_RAWIO\n");
        return 2;
    }
    TovelLibrary lib(TOVEL_HARDWARE_LIBRARY);
    TOVEL_EXPORT(lib, Out)(0x378, 0x55);
    TOVEL_EXPORT(lib, Outw)(0x378, 0x55AA);
    return expect("Inp", TOVEL_EXPORT(lib, Inp)(0x379), 0xFF) +
           expect("Inpw", TOVEL_EXPORT(lib, Inpw)(0x378), 0xFFFF) +
           expect("GetLptBaseAddr(1)", TOVEL_EXPORT(lib, GetLptBaseAddr)(1), 0) +
           expect("GetComBaseAddr(1)", TOVEL_EXPORT(lib, GetComBaseAddr)(1), 0);
}

TEST(HardwareWithoutRights, NothingCrashesAndReadsAreAllOnes)
{
    EXPECT_EXIT(std::exit(exercise_without_rights()), ::testing::ExitedWithCode(0), "^$");
}

}  // namespace
}  // namespace tovel::test
