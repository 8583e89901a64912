// The parallel port that Morvane drives, as --lpt names it: adapter N
// (LPT1 without the option), or the kernel's device node /dev/parportN,
// which is the adapter at the base the kernel records for that node.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "options.h"
#include "port_library.h"

namespace morvane {

struct ChosenPort {
    std::uint16_t base = 0;       // 0: no port
    int adapter = first_adapter;  // LPT1 to LPT3
    // The kernel's /dev/parportN, where the port is reached through its
    // driver.
    std::optional<int> node;
    // Why there is no port: the likeliest cause, in one line.
    std::string no_port;
};

// Parallel adapter `adapter` through `library` (which may throw
// PortLibraryMissing): its base, or why there is none, for the link and
// for the release.
ChosenPort adapter_port(PortLibrary& library, int adapter, const std::string& root = "/");

// Looks the port up through `library` (which may throw PortLibraryMissing);
// `root` is where the file system starts.
ChosenPort choose_port(PortLibrary& library, const Options& options, const std::string& root = "/");

// How the log, the status line and the status file name the port: the
// adapter and, through the driver, its node ("LPT2, /dev/parport0"); the
// adapter alone where --lpt chose it ("LPT2"); else nothing.
std::string port_name(const ChosenPort& port, const Options& options);

}  // namespace morvane
