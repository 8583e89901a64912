#include "emulated_pc.h"

#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace tovel::test {

bool inside_the_emulated_pc()
{
    std::ifstream cmdline("/proc/cmdline");
    const std::string text{std::istreambuf_iterator<char>(cmdline), {}};
    return text.find(guest_mark) != std::string::npos;
}

}  // namespace tovel::test

// Read by AddressSanitizer's run-time, where the build uses it. Its leak
// check stops the world by tracing the process's own threads, which a
// set-group-id process may not do (its real and effective groups differ);
// there it is left out, every other run keeps it.
extern "C" const char* __asan_default_options()
{
    return getegid() != getgid() ? "detect_leaks=0" : "";
}
