/*
 * Creates a uniquely named directory, publishes a machine path inside it through the environment,
 * and deletes the directory with its contents on destruction.
 */
#include "private_machine.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace tovel::test {

PrivateMachine::PrivateMachine()
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tovel-test-XXXXXX";
    // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data()))
        throw std::runtime_error("cannot make a private directory in " + pattern);
    directory_ = name.data();
    path_ = directory_ + "/machine";
    setenv("TOVEL_SIM_MACHINE", path_.c_str(), 1);
}

PrivateMachine::~PrivateMachine()
{
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
}

}  // namespace tovel::test
