// main() of the tests that use a simulated PC: each test process gets a
// machine file of its own in a private temporary directory, removed at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "simulated_pc.h"

namespace tovel::test {
namespace {

std::string& private_machine()
{
    static std::string path;
    return path;
}

}  // namespace

const std::string& machine_path()
{
    return private_machine();
}

}  // namespace tovel::test

int main(int argc, char** argv)
{
    char dir[] = "/tmp/tovel-test-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    tovel::test::private_machine() = std::string(dir) + "/machine";
    setenv("TOVEL_SIM_MACHINE", tovel::test::private_machine().c_str(), 1);

    testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::filesystem::remove_all(dir);
    return result;
}
