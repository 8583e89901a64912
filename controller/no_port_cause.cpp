#include "no_port_cause.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "hex_text.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr const char* set_lpt1 = "tovel-sim reset --lpt1 0x378";

// The simulated build of the library lives in a directory of its own:
// <libdir>/tovel/sim installed, portlib/sim in the build tree.
bool simulated(const std::string& library)
{
    const fs::path dir = fs::path(library).parent_path();
    const std::string parent = dir.parent_path().filename();
    return dir.filename() == "sim" && (parent == "tovel" || parent == "portlib");
}

// "integrity" or "confidentiality" when the kernel is locked down, the
// selected mode being the bracketed word of the file.
std::string lockdown_mode(const fs::path& root)
{
    std::ifstream file(root / "sys/kernel/security/lockdown");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (const char* mode : {"integrity", "confidentiality"})
        if (text.find(std::string("[") + mode + "]") != std::string::npos)
            return mode;
    return {};
}

// The entries of `dir` whose name is `prefix` followed by a number, sorted.
std::vector<fs::path> numbered(const fs::path& dir, const std::string& prefix, bool directories)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
        const std::string name = entry.path().filename();
        if (name.size() > prefix.size() && name.starts_with(prefix) &&
            std::all_of(name.begin() + prefix.size(), name.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
            entry.is_directory(error) == directories)
            found.push_back(entry.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// The first /dev/parportN of group lp that this process is not in.
std::string node_of_foreign_lp(const std::vector<fs::path>& nodes, const ProcessGroups& process)
{
    if (!process.lp || std::find(process.groups.begin(), process.groups.end(), *process.lp) != process.groups.end())
        return {};
    for (const fs::path& node : nodes) {
        struct stat st {};
        if (stat(node.c_str(), &st) == 0 && st.st_gid == *process.lp)
            return "/dev/" + node.filename().string();
    }
    return {};
}

}  // namespace

ProcessGroups this_process_groups()
{
    ProcessGroups process;
    process.groups.push_back(getegid());
    const int n = getgroups(0, nullptr);
    if (n > 0) {
        std::vector<gid_t> supplementary(static_cast<std::size_t>(n));
        const int got = getgroups(n, supplementary.data());
        if (got > 0)
            process.groups.insert(process.groups.end(), supplementary.begin(), supplementary.begin() + got);
    }
    if (const group* lp = getgrnam("lp"))
        process.lp = lp->gr_gid;
    return process;
}

std::string no_port_cause(const std::string& root, const std::string& library, std::int16_t base,
                          const ProcessGroups& process)
{
    const bool on_simulated_pc = simulated(library);
    if (base < 0)
        return "LPT1's base reads " + tovel::hex(static_cast<std::uint16_t>(base), 4) +
               ", above 0x7fff, which Morvane cannot use" +
               (on_simulated_pc ? std::string("; set one with: ") + set_lpt1
                                : std::string("; check the firmware's parallel-port setting"));
    if (on_simulated_pc)
        return std::string("the simulated PC records no LPT1; set one with: ") + set_lpt1;

    const fs::path top(root);
    if (const std::string mode = lockdown_mode(top); !mode.empty())
        return "the kernel is locked down (" + mode +
               "), which refuses raw port access and /dev/mem to everyone; LPT1 is reachable only through the "
               "kernel's driver (parport_pc and ppdev loaded, /dev/parport0 for group lp)";
    if (numbered(top / "proc/sys/dev/parport", "parport", true).empty())
        return "the kernel knows no parallel port (nothing in /proc/sys/dev/parport): switch the port on in the "
               "firmware setup and load its driver (sudo modprobe parport_pc)";
    const std::vector<fs::path> nodes = numbered(top / "dev", "parport", false);
    std::error_code error;
    if (nodes.empty() || !fs::exists(top / "sys/module/ppdev", error))
        return "the kernel's ppdev driver is not loaded, so there is no /dev/parport*: sudo modprobe ppdev";
    if (const std::string node = node_of_foreign_lp(nodes, process); !node.empty())
        return "this user is not in group lp, which owns " + node + ": sudo adduser $USER lp, then log in again";
    return "no cause found: the kernel has a parallel port, but Morvane could not use it; see ls -l /dev/parport*, "
           "cat /proc/sys/dev/parport/parport*/base-addr and the firmware's parallel-port setting";
}

}  // namespace morvane
