// A program started by tovel-run --lpt 1 as a member of lp, with the
// kernel's parallel-port driver not loaded: it holds the I/O permission for
// LPT1's three registers and no other right. The library makes real cycles
// there, all ones and dropped writes everywhere else, and answers the
// adapter look-ups from the BIOS data that tovel-run handed over.
//
// LaunchedWithLpt1* runs only so started.
#include <gtest/gtest.h>

#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <string>
#include <sys/io.h>
#include <thread>
#include <unistd.h>

#include "hardware_pc.h"

namespace tovel::test {
namespace {

class LaunchedWithLpt1 : public HardwarePc {
protected:
    // Every check of the ports; run in the main thread and in new ones.
    void ports_as_granted()
    {
        auto out = TOVEL_EXPORT(lib, Out);
        auto inp = TOVEL_EXPORT(lib, Inp);
        auto inpw = TOVEL_EXPORT(lib, Inpw);
        for (int round = 0; round < 2; ++round) {  // the second finds every port known
            for (int32_t value : {0x5A, 0xA5, 0x00, 0xFF}) {
                out(lpt1_base, value);
                EXPECT_EQ(inp(lpt1_base), value);
            }
            const int32_t status = inp(lpt1_base + 1);
            EXPECT_EQ(status & 0x90, 0x90);  // both carrier lines, as QEMU's port reads
            EXPECT_EQ(inpw(lpt1_base), status << 8 | 0xFF);
            EXPECT_EQ(inpw(lpt1_base + 2), 0xFFFF);  // reaches 0x37B, not granted
            EXPECT_EQ(inp(com1_base), 0xFF);
            EXPECT_EQ(inpw(com1_base), 0xFFFF);
            EXPECT_EQ(inp(0xCFC), 0xFF);
            out(com1_base + 7, 0x5A);  // the UART's scratch register: the step looks
            TOVEL_EXPORT(lib, Outw)(com1_base + 6, 0x5A5A);
        }
    }
};

TEST_F(LaunchedWithLpt1, AdaptersComeFromTheHandedOverBiosData)
{
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(1), lpt1_base);
    EXPECT_EQ(TOVEL_EXPORT(lib, GetLptBaseAddr)(2), 0);
    EXPECT_EQ(TOVEL_EXPORT(lib, GetComBaseAddr)(1), com1_base);
    EXPECT_EQ(TOVEL_EXPORT(lib, GetComBaseAddr)(2), 0);
}

TEST_F(LaunchedWithLpt1, Lpt1IsRealAndEveryOtherPortAllOnes)
{
    ports_as_granted();
}

TEST_F(LaunchedWithLpt1, NewThreadsHaveTheSamePorts)
{
    std::thread([this] { ports_as_granted(); }).join();
}

TEST_F(LaunchedWithLpt1, NoOtherRightIsLeft)
{
    std::ifstream status("/proc/self/status");
    int sets = 0;
    for (std::string line; std::getline(status, line);)
        for (const char* set : {"CapInh:", "CapPrm:", "CapEff:", "CapAmb:"})
            if (line.rfind(set, 0) == 0) {
                EXPECT_EQ(line.substr(line.find_first_not_of(" \t", 7)), "0000000000000000") << line;
                ++sets;
            }
    EXPECT_EQ(sets, 4);
    EXPECT_EQ(getegid(), getgid());
    EXPECT_NE(iopl(3), 0);
    EXPECT_LT(open("/dev/mem", O_RDONLY), 0);
}

}  // namespace
}  // namespace tovel::test
