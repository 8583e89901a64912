/*
 * Judges from the kernel's record how a port is held. Both public functions turn the base into a
 * node first and, without one, answer that the port is not the driver's; otherwise hold_of
 * compares the registered devices with the active one. Nothing is kept between calls, so each
 * answer is as fresh as the record.
 */
#include "port_hold.h"

#include <dirent.h>
#include <fstream>
#include <optional>
#include <string_view>
#include <vector>

#include "kernel_port.h"

namespace morvane {
namespace {

// A directory that cannot be opened gives no names, which hold_of takes as not the driver's. The
// entry "active" tells the holder and is no device.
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

// How the port of the kernel's record `node` is held.
PortHold hold_of(const std::string& root, int node)
{
    const std::string devices = port_record(root, node) / "devices";
    const std::vector<std::string> names = registered(devices);
    if (names.empty())
        return PortHold::not_the_drivers;  // nothing of ours registered: the port's own registers
    // Stays empty when the entry cannot be read; that matches no name, so the port counts as
    // shared.
    std::string active;
    std::ifstream(devices + "/active") >> active;
    // With "ppdev0" alone registered and active, the port is exclusive; a second device, or
    // another word in active, makes it shared.
    return names.size() == 1 && active == names.front() ? PortHold::exclusive : PortHold::shared;
}

}  // namespace

PortHold port_hold(std::uint16_t base, const std::string& root)
{
    const std::optional<int> node = recorded_node(root, base);
    return node ? hold_of(root, *node) : PortHold::not_the_drivers;
}

std::string port_hold_text(std::uint16_t base, const std::string& root)
{
    const std::optional<int> node = recorded_node(root, base);
    if (!node)
        return {};
    switch (hold_of(root, *node)) {
    case PortHold::exclusive:
        return "held exclusively through " + node_path(*node);
    case PortHold::shared:
        return "shared through " + node_path(*node);
    case PortHold::not_the_drivers:
        break;
    }
    return {};
}

}  // namespace morvane
