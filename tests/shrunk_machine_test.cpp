// A machine file that shrinks under a running program, as when its owner
// truncates it: the program, still calling Inp and Out, does not die of
// SIGBUS; one line on stderr says what happened, and from then on it has
// no machine (reads all ones). And a file with a hole, which a store on a
// full file system could not fill, has it filled before it is mapped,
// even where blocks allocated past its end make up the count.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <iterator>
#include <string>
#include <unistd.h>

#include "child_process.h"
#include "simulated_pc.h"

namespace tovel::test {
namespace {

using namespace std::chrono_literals;

class ShrunkMachine : public SimulatedPc, public ::testing::WithParamInterface<off_t> {};

TEST_P(ShrunkMachine, LeavesTheProgramWithNoMachineAndOneLine)
{
    const std::string errors = machine_path() + ".stderr";
    const auto inp = TOVEL_EXPORT(lib, Inp);
    const auto out = TOVEL_EXPORT(lib, Out);
    machine.set_status(0x90);
    Shared<std::atomic<int>> step;  // 1: cycling on the machine; 2: file truncated
    Child program([&] {
        const int fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        dup2(fd, STDERR_FILENO);
        if (inp(0x379) != 0x90)
            return 1;
        step->store(1);
        while (step->load() != 2) {
            inp(0x379);
            inp(0x61);
            out(0x378, 0x01);
        }
        // Every cycle from the next fault on reads an empty bus.
        int empty_in_a_row = 0;
        for (const auto end = std::chrono::steady_clock::now() + 10s; empty_in_a_row < 1000;) {
            const bool empty = inp(0x379) == 0xFF && inp(0x61) == 0xFF && inp(0x42) == 0xFF;
            out(0x378, 0x02);
            empty_in_a_row = empty ? empty_in_a_row + 1 : 0;
            if (std::chrono::steady_clock::now() > end)
                return 2;
        }
        return 0;
    });
    while (step->load() != 1)
        usleep(100);
    ASSERT_EQ(truncate(machine_path().c_str(), GetParam()), 0);
    step->store(2);
    const ChildEnd end = program.wait_for(20s);
    EXPECT_TRUE(exited_with(end, 0)) << end;

    std::ifstream file(errors);
    const std::string text{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(text,
              "libtovel (simulated PC): the machine file shrank or lost blocks under this program; no machine attached\n");
    unlink(machine_path().c_str());  // the next test's machine is made afresh
}

// To nothing, and to its first page (the lock and the ports stay, the trace goes).
INSTANTIATE_TEST_SUITE_P(Table, ShrunkMachine, ::testing::Values(off_t{0}, off_t{4096}),
                         [](const auto& info) { return "To" + std::to_string(info.param) + "Bytes"; });

class MachineFileWithAHole : public SimulatedPc {};

TEST_F(MachineFileWithAHole, BehindBlocksPastItsEndIsFilledBeforeItIsMapped)
{
    const int fd = open(machine_path().c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    const off_t size = st.st_size;
    if (fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 65536, 65536) != 0 ||
        fallocate(fd, FALLOC_FL_KEEP_SIZE, size, 1 << 20) != 0) {
        close(fd);
        GTEST_SKIP() << "the file system cannot punch holes or allocate past the end";
    }
    ASSERT_EQ(fstat(fd, &st), 0);
    ASSERT_GE(st.st_blocks * 512, size) << "the count of blocks hides the hole";
    ASSERT_LT(lseek(fd, 0, SEEK_HOLE), size);
    const blkcnt_t with_the_hole = st.st_blocks;

    const sim::Machine again = sim::Machine::open(machine_path());
    ASSERT_EQ(fstat(fd, &st), 0);
    // (Blocks allocated but not yet written may still read as a hole.)
    EXPECT_GE(st.st_blocks, with_the_hole + 65536 / 512) << "the hole was left in the mapped machine";
    close(fd);
}

}  // namespace
}  // namespace tovel::test
