#include "port_hold.h"

#include <dirent.h>
#include <fstream>
#include <string_view>
#include <vector>

namespace morvane {
namespace {

// parportN of the record whose base is `base`, or "".
std::string port_of(std::uint16_t base, const std::string& record_dir)
{
    std::string found;
    if (DIR* dir = opendir(record_dir.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.rfind("parport", 0) != 0)
                continue;
            unsigned long recorded = 0;
            if (std::ifstream(record_dir + "/" + name + "/base-addr") >> recorded && recorded == base)
                found = name;
        }
        closedir(dir);
    }
    return found;
}

std::vector<std::string> registered(const std::string& devices)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(devices.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name != "." && name != ".." && name != "active")
                names.emplace_back(name);
        }
        closedir(dir);
    }
    return names;
}

}  // namespace

PortHold port_hold(std::uint16_t base, const std::string& record_dir)
{
    const std::string port = port_of(base, record_dir);
    if (port.empty())
        return PortHold::not_the_drivers;
    const std::string devices = record_dir + "/" + port + "/devices";
    const std::vector<std::string> names = registered(devices);
    if (names.empty())
        return PortHold::not_the_drivers;  // nothing of ours registered: the port's own registers
    std::string active;
    std::ifstream(devices + "/active") >> active;
    return names.size() == 1 && active == names.front() ? PortHold::exclusive : PortHold::shared;
}

std::string port_hold_text(std::uint16_t base, const std::string& record_dir)
{
    const std::string device = "/dev/" + port_of(base, record_dir);
    switch (port_hold(base, record_dir)) {
    case PortHold::exclusive:
        return "held exclusively through " + device;
    case PortHold::shared:
        return "shared through " + device;
    case PortHold::not_the_drivers:
        break;
    }
    return {};
}

}  // namespace morvane
