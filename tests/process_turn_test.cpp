// The turn that the library's processes share at a port, on the host, in a
// directory of the test's own: processes take it one at a time; a holder
// that ended without handing it on (reaped, a zombie, or with its ID now
// another process's) loses it to the next taker, one that is stopped keeps
// it; the file holds the holder's ID in its first four bytes, as every
// process reads it; and a place that others could have laid out is refused.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "process_turn.h"

namespace tovel::hw {
namespace {

using test::Child;
using test::Shared;
using namespace std::chrono_literals;

constexpr long second_ns = 1'000'000'000;  // a 32-bit long holds two seconds of them

class TurnDirectory : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = ::testing::TempDir() + "process-turn-XXXXXX";
        ASSERT_NE(mkdtemp(dir_.data()), nullptr);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    const char* dir() const { return dir_.c_str(); }
    std::string file() const { return dir_ + "/parport0"; }
    std::uint32_t word_in_file() const
    {
        std::uint32_t word = 0;
        const int fd = open(file().c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_EQ(pread(fd, &word, sizeof word, 0), static_cast<ssize_t>(sizeof word));
        close(fd);
        return word & ProcessTurn::holder_mask;
    }

private:
    std::string dir_;
};

struct Counter {
    int value = 0;
};

TEST_F(TurnDirectory, ProcessesTakeTheTurnOneAtATime)
{
    constexpr int processes = 4, rounds = 2000;
    Shared<Counter> counter;
    std::vector<std::unique_ptr<Child>> children;
    for (int i = 0; i < processes; ++i)
        children.push_back(std::make_unique<Child>([&] {
            ProcessTurn turn;
            if (!turn.open(dir(), 0))
                return 1;
            for (int r = 0; r < rounds; ++r) {
                while (!turn.take(second_ns)) {  // exclusion is the point here; the bound is the child's wait
                }
                const int seen = counter->value;  // a lost update shows two holders at once
                sched_yield();
                counter->value = seen + 1;
                turn.hand_on();
            }
            return 0;
        }));
    for (auto& child : children)
        EXPECT_TRUE(test::exited_with(child->wait_for(60s), 0));
    EXPECT_EQ(counter->value, processes * rounds);
    struct stat st {};
    ASSERT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);  // the directory's group may use it, whatever the umask
    EXPECT_EQ(st.st_size, 4096);
    EXPECT_EQ(word_in_file(), 0u);
}

// A child that takes the turn, says so through a pipe and then waits to be
// ended: it never hands the turn on.
pid_t holder_that_never_hands_on(const char* dir)
{
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        ProcessTurn turn;
        const char said = turn.open(dir, 0) && turn.take(second_ns) ? 'y' : 'n';
        if (write(ready[1], &said, 1) != 1)
            _exit(1);
        for (;;)
            pause();
    }
    char heard = 0;
    const bool held = read(ready[0], &heard, 1) == 1 && heard == 'y';
    close(ready[0]);
    close(ready[1]);
    if (!held) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return held ? pid : -1;
}

// A child that never uses the turn: a process that has come to bear a
// gone holder's ID.
pid_t bystander()
{
    const pid_t pid = fork();
    if (pid == 0)
        for (;;)
            pause();
    return pid;
}

TEST_F(TurnDirectory, AHolderThatEndedLosesTheTurnToTheNextTaker)
{
    enum class Ended { reaped, a_zombie, its_id_borne_by_another };
    for (const Ended how : {Ended::reaped, Ended::a_zombie, Ended::its_id_borne_by_another}) {
        SCOPED_TRACE(static_cast<int>(how));
        pid_t holder = holder_that_never_hands_on(dir());
        ASSERT_GT(holder, 0);
        EXPECT_EQ(word_in_file(), static_cast<std::uint32_t>(holder));
        ProcessTurn turn;
        ASSERT_TRUE(turn.open(dir(), 0));
        kill(holder, SIGKILL);
        siginfo_t ended{};
        ASSERT_EQ(waitid(P_PID, holder, &ended, WEXITED | (how == Ended::a_zombie ? WNOWAIT : 0)), 0);
        if (how == Ended::its_id_borne_by_another) {
            // Written by another process: a descriptor of this one's own,
            // once closed, would drop this process's mark (fcntl's locks).
            holder = bystander();
            const std::uint32_t word = static_cast<std::uint32_t>(holder) | ProcessTurn::waiting;
            Child writer([&] {
                const int fd = open(file().c_str(), O_RDWR | O_CLOEXEC);
                return fd >= 0 && pwrite(fd, &word, sizeof word, 0) == static_cast<ssize_t>(sizeof word) ? 0 : 1;
            });
            EXPECT_TRUE(test::exited_with(writer.wait_for(10s), 0));
        }
        // Within the bound, which a holder that is still there would outlast.
        EXPECT_TRUE(turn.take(2 * second_ns));
        EXPECT_EQ(turn.holder(), static_cast<std::uint32_t>(getpid()));
        turn.hand_on();
        EXPECT_EQ(turn.holder(), 0u);
        turn.close();
        if (how != Ended::reaped) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
    }
}

TEST_F(TurnDirectory, AStoppedHolderKeepsTheTurnUntilItGoesOn)
{
    const pid_t holder = holder_that_never_hands_on(dir());
    ASSERT_GT(holder, 0);
    kill(holder, SIGSTOP);
    ProcessTurn turn;
    ASSERT_TRUE(turn.open(dir(), 0));
    EXPECT_FALSE(turn.take(50'000'000));
    EXPECT_EQ(turn.holder(), static_cast<std::uint32_t>(holder));
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_TRUE(turn.take(2 * second_ns));
    turn.hand_on();
}

// A file of the turn's full size, with `mode`, and of `group` unless -1;
// false when this user cannot give a file to that group.
bool make_file(const std::string& path, mode_t mode, gid_t group)
{
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, mode);
    const bool made = fd >= 0 && ftruncate(fd, 4096) == 0 && fchmod(fd, mode) == 0 &&
                      (group == static_cast<gid_t>(-1) || fchown(fd, -1, group) == 0);
    close(fd);
    return made;
}

TEST_F(TurnDirectory, APlaceThatOthersCouldHaveLaidOutIsRefused)
{
    struct Place {
        const char* name;
        bool (*lay_out)(const std::string& dir, const std::string& file);
    };
    const Place places[] = {
        {"a directory everybody may write",
         [](const std::string& d, const std::string&) { return chmod(d.c_str(), 0777) == 0; }},
        {"a symbolic link for the file",
         [](const std::string&, const std::string& f) { return symlink("/dev/null", f.c_str()) == 0; }},
        {"a directory for the file", [](const std::string&, const std::string& f) { return mkdir(f.c_str(), 0770) == 0; }},
        {"a pipe for the file", [](const std::string&, const std::string& f) { return mkfifo(f.c_str(), 0660) == 0; }},
        {"no directory", [](const std::string& d, const std::string&) { return rmdir(d.c_str()) == 0; }},
        {"a file that others may open",
         [](const std::string&, const std::string& f) { return make_file(f, 0666, static_cast<gid_t>(-1)); }},
        {"a file of another group", [](const std::string&, const std::string& f) { return make_file(f, 0660, getgid() + 1); }},
    };
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        TearDown();
        SetUp();
        if (!place.lay_out(dir(), file())) {
            std::printf("not laid out here (this user may not): %s\n", place.name);
            continue;
        }
        ProcessTurn turn;
        EXPECT_FALSE(turn.open(dir(), 0));
        EXPECT_FALSE(turn.usable());
    }
}

}  // namespace
}  // namespace tovel::hw
