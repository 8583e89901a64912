// Who holds a parallel port, as the kernel's driver records it: the name
// in /proc/sys/dev/parport/parportN/devices/active of the port at a base
// ("ppdev0", "lp0"), for the operator told that the port is unreachable.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The holder of the kernel's port at `base`, or "" where the kernel keeps
// no such record or it reads "none" (the simulated PC, a port the library
// drives directly). `root` is where the file system starts ("/", or a
// made-up tree for a test).
std::string port_holder(const std::string& root, std::uint16_t base);

}  // namespace morvane
