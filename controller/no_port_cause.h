// Why no printer port was found, as far as Morvane can tell from the
// outside: the likeliest cause in one line, for standard error beside the
// "No printer port found!!!" box.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace morvane {

// The groups that decide whether this process may open a device node.
struct ProcessGroups {
    std::vector<gid_t> groups;  // effective group and supplementary groups
    std::optional<gid_t> lp;    // group lp, if the system has one
};

ProcessGroups this_process_groups();

// Whether `library`, the path of the loaded port library, is the simulated
// PC's, whose ports the kernel knows nothing of.
bool simulated(const std::string& library);

// The likeliest cause why parallel adapter `adapter` (1 to 3) reads base 0.
// `root` is where the file system starts ("/", or a made-up tree for a
// test), `library` the path of the loaded port library.
//   - the simulated PC (the library in .../tovel/sim installed, or the build
//     tree's .../portlib/sim): it records no such adapter;
//   - on a real PC, the first of: the kernel is locked down; the kernel
//     knows no parallel port, or fewer than `adapter`; ppdev is not loaded;
//     the device node of the kernel's first port is missing; this process is not in group lp,
//     which owns /dev/parportN; that node belongs to a group other than lp
//     that this process is not in; else a general line.
std::string no_port_cause(const std::string& root, const std::string& library, int adapter,
                          const ProcessGroups& process);

}  // namespace morvane
