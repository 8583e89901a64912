// A simulated PC of the process's own: a machine file in a fresh private
// temporary directory, named in TOVEL_SIM_MACHINE before anything maps a
// machine, and removed with the directory when this goes.
#pragma once

#include <string>

namespace tovel::test {

class PrivateMachine {
public:
    PrivateMachine();
    ~PrivateMachine();
    PrivateMachine(const PrivateMachine&) = delete;
    PrivateMachine& operator=(const PrivateMachine&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string directory_;
    std::string path_;
};

}  // namespace tovel::test
