// The parallel ports as the kernel names them, /dev/parportN, beside the
// adapters' numbers, LPT1 to LPT3, that --lpt N and the port library count
// in. The two orders may differ: the library numbers the ports as a BIOS
// would (the legacy bases 0x3BC, 0x378, 0x278 first), the kernel in the
// order its driver found them, so parport0 may be LPT2. They meet at the
// base, which the kernel records for each of its ports.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// N of a device node "/dev/parportN", or nullopt for any other text.
std::optional<int> parport_node(std::string_view path);

// "/dev/parportN".
std::string node_path(int node);

// The base that the kernel records for /dev/parportN under `root` ("/", or
// a made-up tree for a test), or nullopt where it records no such port.
std::optional<std::uint16_t> recorded_base(const std::string& root, int node);

// N of the port that the kernel records at `base` under `root`, or nullopt
// where it records none there.
std::optional<int> recorded_node(const std::string& root, std::uint16_t base);

// The kernel's record of /dev/parportN under `root`:
// proc/sys/dev/parport/parportN.
std::filesystem::path port_record(const std::string& root, int node);

// The device node through which this process reaches the port at `base`
// by the kernel's driver: a port the kernel records there whose node this
// process may open for reading and writing; else nullopt.
std::optional<int> driver_node(const std::string& root, std::uint16_t base);

}  // namespace morvane
