#include "no_port_cause.h"

#include <algorithm>
#include <filesystem>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_text.h"
#include "kernel_lockdown.h"
#include "pc_layout.h"
#include "printable.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using tovel::printable;

// A command that gives the simulated PC the adapter, at its usual base: as
// on a PC without a monochrome display adapter, whose base comes last.
std::string set_adapter(int adapter)
{
    static constexpr unsigned usual_base[] = {TOVEL_LPT1_BASE, TOVEL_LPT2_BASE, TOVEL_MDA_LPT_BASE};
    return "tovel-sim reset --lpt" + std::to_string(adapter) + " " + tovel::hex(usual_base[adapter - 1]);
}

// The entries of `dir` whose name is `prefix` followed by a number, sorted.
std::vector<fs::path> numbered(const fs::path& dir, const std::string& prefix, bool directories)
{
    std::vector<fs::path> found;
    std::error_code error;
    // With the error code, a directory that is absent or cannot be opened yields an empty list
    // instead of an exception.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename();
        // The size test demands at least one digit: "parport0" passes, while "parport" and
        // "parport0x" do not.
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            entry.is_directory(error) == directories)
            found.push_back(entry.path());
    }
    // Sorted as paths, not as numbers: parport10 comes before parport2, but parport0 is in front
    // where it exists.
    std::sort(found.begin(), found.end());
    return found;
}

// The first /dev/parportN of group lp that this process is not in.
std::string node_of_foreign_lp(const std::vector<fs::path>& nodes, const ProcessGroups& process)
{
    // Without a group lp, or for a member of it, there is nothing to report.
    if (!process.lp || std::find(process.groups.begin(), process.groups.end(), *process.lp) != process.groups.end())
        return {};
    for (const fs::path& node : nodes) {
        struct stat st {};
        if (stat(node.c_str(), &st) == 0 && st.st_gid == *process.lp)
            return "/dev/" + node.filename().string();
    }
    return {};
}

// The group that owns `node` when it is neither lp nor one of this
// process's, so that a member of lp cannot open it: its name, or its
// number when it has none.
std::string foreign_group(const fs::path& node, const ProcessGroups& process)
{
    struct stat st {};
    if (!process.lp || stat(node.c_str(), &st) != 0 || st.st_gid == *process.lp ||
        std::find(process.groups.begin(), process.groups.end(), st.st_gid) != process.groups.end())
        return {};
    // A group can own a file without having an entry in the database; its number is then all there
    // is to show.
    if (const group* g = getgrgid(st.st_gid))
        return printable(g->gr_name);
    return std::to_string(st.st_gid);
}

}  // namespace

// The simulated build of the library lives in a directory of its own:
// <libdir>/tovel/sim installed, portlib/sim in the build tree.
bool simulated(const std::string& library)
{
    // Judged by the names in the path alone: a library in /usr/lib/tovel/sim counts, one in
    // /usr/lib/sim does not.
    const fs::path dir = fs::path(library).parent_path();
    const std::string parent = dir.parent_path().filename();
    return dir.filename() == "sim" && (parent == "tovel" || parent == "portlib");
}

ProcessGroups this_process_groups()
{
    ProcessGroups process;
    // Added by hand because getgroups() need not include the effective group.
    process.groups.push_back(getegid());
    // With a size of 0 the call only returns how many groups there are.
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> supplementary(static_cast<std::size_t>(n));
        const int got = getgroups(n, supplementary.data());
        // The second call may fail, for one if the list has grown in between; the effective group
        // then stands alone.
        if (got > 0)
            process.groups.insert(process.groups.end(), supplementary.begin(), supplementary.begin() + got);
    }
    // Stays empty on a system without a group lp, which makes both ownership checks below find
    // nothing.
    if (const group* lp = getgrnam("lp"))
        process.lp = lp->gr_gid;
    return process;
}

std::string no_port_cause(const std::string& root, const std::string& library, int adapter,
                          const ProcessGroups& process)
{
    const std::string name = "LPT" + std::to_string(adapter);
    // Comes first because the state of the real kernel, which all later checks look at, does not
    // explain a missing simulated port.
    if (simulated(library))
        return "the simulated PC records no " + name + "; set one with: " + set_adapter(adapter);

    const fs::path top(root);
    char mode[32];
    // A result that is not empty counts as locked down, and `mode` supplies the word for the
    // message. Tested before the ports are counted, since a lockdown refuses raw access however
    // many there are.
    if (*tovel_lockdown_mode((top / "sys/kernel/security/lockdown").c_str(), mode, sizeof mode))
        return std::string("the kernel is locked down (") + mode +
               "), which refuses raw port access and /dev/mem to everyone; " + name +
               " is reachable only through the kernel's driver (parport_pc and ppdev loaded, /dev/parport0 for "
               "group lp)";
    const std::vector<fs::path> ports = numbered(top / "proc/sys/dev/parport", "parport", true);
    if (ports.empty())
        return "the kernel knows no parallel port (nothing in /proc/sys/dev/parport): switch the port on in the "
               "firmware setup and load its driver (sudo modprobe parport_pc)";
    // Compares the count, not the names: with two ports known, LPT3 is reported as absent. The
    // empty list was handled above, so ports.front() below is valid.
    if (ports.size() < static_cast<std::size_t>(adapter))
        return "the kernel knows " + std::to_string(ports.size()) + " parallel port" + (ports.size() == 1 ? "" : "s") +
               ", so there is no " + name +
               " (see /proc/sys/dev/parport); a card's port that the kernel has not found is given to its driver "
               "with its base: sudo modprobe parport_pc io=0x378,0xd010 (each port's base, from lspci -v)";
    std::error_code error;
    if (!fs::exists(top / "sys/module/ppdev", error))
        return "the kernel's ppdev driver is not loaded, so there is no /dev/parport*: sudo modprobe ppdev";
    // The device node of the kernel's first port, which ppdev makes.
    const std::string first_node = "/dev/" + ports.front().filename().string();
    // The leading slash is cut off because joining a path with an absolute one would discard
    // `top`.
    if (!fs::exists(top / first_node.substr(1), error))
        return "the kernel's ppdev driver is loaded, but there is no " + first_node +
               ": its device node was not made or was removed (sudo udevadm trigger --subsystem-match=ppdev)";
    const std::vector<fs::path> nodes = numbered(top / "dev", "parport", false);
    // Looks at every node, whereas the next check looks only at the first port's.
    if (const std::string node = node_of_foreign_lp(nodes, process); !node.empty())
        return "this user is not in group lp, which owns " + node + ": sudo adduser $USER lp, then log in again";
    if (const std::string owner = foreign_group(top / first_node.substr(1), process); !owner.empty())
        return first_node + " belongs to group " + owner + ", not lp, and this user is not in " + owner +
               ": a local udev rule may have changed it (ls -l " + first_node + ")";
    // Reached when every check above has passed, so it can only point to where to look further.
    return "no cause found: the kernel has a parallel port, but Morvane could not use it; see ls -l /dev/parport*, "
           "cat /proc/sys/dev/parport/parport*/base-addr and the firmware's parallel-port setting";
}

}  // namespace morvane
