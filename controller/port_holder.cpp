#include "port_holder.h"

#include <filesystem>
#include <fstream>

#include "printable.h"

namespace morvane {

std::string port_holder(const std::string& root, std::uint16_t base)
{
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(root) / "proc/sys/dev/parport", error)) {
        // "888\t0\n": the base, then the base of the extended registers.
        unsigned long recorded = 0;
        if (!(std::ifstream(entry.path() / "base-addr") >> recorded) || recorded != base)
            continue;
        std::string holder;
        std::getline(std::ifstream(entry.path() / "devices/active"), holder);
        return holder == "none" ? std::string() : tovel::printable(holder);
    }
    return {};
}

}  // namespace morvane
