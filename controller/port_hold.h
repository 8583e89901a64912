// How the port library holds Morvane's port, by the kernel's record of the
// parallel ports (/proc/sys/dev/parport): held for Morvane alone (the
// library registered it exclusively and keeps it claimed), shared with the
// driver's other users (claimed around each cycle), or not the driver's at
// all (the port's own registers, or the simulated PC). Asked once Morvane's
// first cycle has run, when the library has made its choice: with the port
// exclusive, the record names one device registered on it, and that one
// holds the port between cycles, which a shared cycle never does.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

enum class PortHold { exclusive, shared, not_the_drivers };

// `root`: where the file system starts ("/", or a made-up tree for a test).
PortHold port_hold(std::uint16_t base, const std::string& root = "/");

// "held exclusively through /dev/parport0", "shared through /dev/parport0";
// "" for a port not the driver's.
std::string port_hold_text(std::uint16_t base, const std::string& root = "/");

}  // namespace morvane
