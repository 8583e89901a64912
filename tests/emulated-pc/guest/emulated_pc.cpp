#include "emulated_pc.h"

#include <fstream>
#include <iterator>
#include <string>

namespace tovel::test {

bool inside_the_emulated_pc()
{
    std::ifstream cmdline("/proc/cmdline");
    const std::string text{std::istreambuf_iterator<char>(cmdline), {}};
    return text.find(guest_mark) != std::string::npos;
}

}  // namespace tovel::test
