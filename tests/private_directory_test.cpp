// The per-user directory in the shared temporary directory that the machine
// file and Morvane's lock fall back to: where it is, that it is made
// private, and each way a planted or opened one is refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "private_directory.h"

namespace {

namespace fs = std::filesystem;
using tovel::PrivateDirectory;

// Points TMPDIR at a fresh directory for each test, asks private_directory for the per-user
// directory under it, and checks the verdict, the path and what is on disk. The fixture works out
// the expected path on its own, which also tells the planting tests where to put an obstacle
// before the first look. TMPDIR belongs to the whole process, so a test may change it again in its
// body, and TearDown clears it.
const std::string name = "private-directory-test";

// A fresh $TMPDIR of the test's own, removed afterwards.
class PrivateDirectoryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char pattern[] = "/tmp/tovel-private-dir-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        tmp_ = pattern;
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TMPDIR");
        // The error_code overload keeps remove_all from throwing out of TearDown; a failed removal
        // does not fail the test.
        std::error_code ignored;
        fs::remove_all(tmp_, ignored);
    }

    // For user id 1000 this is tmp_ followed by /private-directory-test-1000.
    std::string expected() const { return tmp_ + "/" + name + "-" + std::to_string(getuid()); }

    // Drops the error number; a test that checks it calls private_directory directly.
    PrivateDirectory look(std::string& dir)
    {
        char buffer[PATH_MAX];
        int error = 0;
        const PrivateDirectory verdict = tovel::private_directory(name.c_str(), buffer, sizeof buffer, error);
        dir = buffer;
        return verdict;
    }

    std::string tmp_;
};

TEST_F(PrivateDirectoryTest, IsMadeInTmpdirWithMode0700)
{
    std::string dir;
    // Planted so that a call which lets errno change is caught; failures are reported through the
    // error argument instead.
    errno = EINTR;
    EXPECT_EQ(look(dir), PrivateDirectory::usable);
    EXPECT_EQ(errno, EINTR);
    EXPECT_EQ(dir, expected());
    // lstat does not follow a symbolic link, so a link to a directory would fail the S_ISDIR
    // check.
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    EXPECT_EQ(look(dir), PrivateDirectory::usable) << "the second look finds it as made";
}

TEST_F(PrivateDirectoryTest, ARelativeTmpdirIsNotHonoured)
{
    setenv("TMPDIR", "relative", 1);
    char buffer[PATH_MAX];
    int error = 0;
    const PrivateDirectory verdict = tovel::private_directory(name.c_str(), buffer, sizeof buffer, error);
    const std::string dir = buffer;
    EXPECT_EQ(dir, "/tmp/" + name + "-" + std::to_string(getuid()));
    // This directory lies in the real /tmp, outside tmp_, so TearDown would not remove it. The
    // verdict itself is not asserted, only the path.
    if (verdict == PrivateDirectory::usable)
        rmdir(buffer);
}

TEST_F(PrivateDirectoryTest, ANameThatDoesNotFitIsRefused)
{
    // Eight bytes cannot hold even the 22 characters of the name, whatever TMPDIR is.
    char small[8];
    int error = 0;
    EXPECT_EQ(tovel::private_directory(name.c_str(), small, sizeof small, error), PrivateDirectory::name_too_long);
}

TEST_F(PrivateDirectoryTest, AMissingTmpdirCannotBeMadeIn)
{
    // Only the last level of the path may be made: a missing parent has to be reported as ENOENT,
    // not created.
    setenv("TMPDIR", (tmp_ + "/missing").c_str(), 1);
    char buffer[PATH_MAX];
    int error = 0;
    EXPECT_EQ(tovel::private_directory(name.c_str(), buffer, sizeof buffer, error), PrivateDirectory::cannot_create);
    EXPECT_EQ(error, ENOENT);
}

struct Planted {
    const char* name;
    std::function<void(const std::string& dir, const std::string& tmp)> plant;
    PrivateDirectory verdict;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of the raw
// bytes of the struct.
void PrintTo(const Planted& p, std::ostream* os)
{
    *os << p.name;
}

class PlantedDirectory : public PrivateDirectoryTest, public ::testing::WithParamInterface<Planted> {};

TEST_P(PlantedDirectory, IsRefused)
{
    GetParam().plant(expected(), tmp_);
    // GTEST_SKIP inside a plant function returns from that function only, so the body has to stop
    // here itself.
    if (IsSkipped())
        return;
    std::string dir;
    EXPECT_EQ(look(dir), GetParam().verdict);
}

INSTANTIATE_TEST_SUITE_P(Table, PlantedDirectory, ::testing::Values(
    Planted{"OpenToTheGroup", [](const std::string& dir, const std::string&) { mkdir(dir.c_str(), 0750); },
            PrivateDirectory::open_to_others},
    Planted{"OpenToOthers", [](const std::string& dir, const std::string&) {
                mkdir(dir.c_str(), 0700);
                chmod(dir.c_str(), 0701);
            }, PrivateDirectory::open_to_others},
    Planted{"ASymlinkToAPrivateDirectory", [](const std::string& dir, const std::string& tmp) {
                mkdir((tmp + "/elsewhere").c_str(), 0700);
                ASSERT_EQ(symlink((tmp + "/elsewhere").c_str(), dir.c_str()), 0);
            }, PrivateDirectory::not_a_directory},
    Planted{"AFile", [](const std::string& dir, const std::string&) { close(creat(dir.c_str(), 0600)); },
            PrivateDirectory::not_a_directory},
    Planted{"AnotherUsers", [](const std::string& dir, const std::string&) {
                mkdir(dir.c_str(), 0700);
                if (chown(dir.c_str(), getuid() + 1, getgid()) != 0)
                    GTEST_SKIP() << "cannot give a directory away here (not root)";
            }, PrivateDirectory::not_ours}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
