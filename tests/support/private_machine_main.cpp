// main() of the tests that use a simulated PC: each test process gets a
// machine of its own.
#include <gtest/gtest.h>

#include "private_machine.h"
#include "simulated_pc.h"

namespace tovel::test {
namespace {

const PrivateMachine* private_machine = nullptr;

}  // namespace

const std::string& machine_path()
{
    return private_machine->path();
}

}  // namespace tovel::test

int main(int argc, char** argv)
{
    const tovel::test::PrivateMachine machine;
    tovel::test::private_machine = &machine;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
