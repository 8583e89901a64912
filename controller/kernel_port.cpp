/*
 * Translates between a port's base and the kernel's number for it by reading the kernel's text
 * records below a root directory. The search for a base walks those records and reads each
 * candidate's base back, and the driver's node is the one found that way, if this process may open
 * it. Nothing is remembered between calls.
 */
#include "kernel_port.h"

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "whole_number.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view node_prefix = "/dev/parport";
constexpr std::string_view record_prefix = "parport";
// As many ports as a kernel may number, and more.
constexpr int last_node = 9999;

fs::path record_dir(const std::string& root)
{
    return fs::path(root) / "proc/sys/dev/parport";
}

}  // namespace

std::optional<int> parport_node(std::string_view path)
{
    if (!path.starts_with(node_prefix))
        return std::nullopt;
    return tovel::whole_number_in(path.substr(node_prefix.size()), 0, last_node);
}

std::string node_path(int node)
{
    return std::string(node_prefix) + std::to_string(node);
}

fs::path port_record(const std::string& root, int node)
{
    return record_dir(root) / (std::string(record_prefix) + std::to_string(node));
}

std::optional<std::uint16_t> recorded_base(const std::string& root, int node)
{
    // "888\t0\n": the base, then that of the extended registers.
    std::ifstream record(port_record(root, node) / "base-addr");
    unsigned long base = 0;
    // The range is checked before the cast, which would turn 65536 into 0; "888" passes as 0x378.
    if (!(record >> base) || base == 0 || base > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(base);
}

std::optional<int> recorded_node(const std::string& root, std::uint16_t base)
{
    std::error_code error;
    // Given an error code, a directory that cannot be opened yields the end iterator, so the loop
    // is skipped and the answer is nullopt.
    for (const fs::directory_entry& entry : fs::directory_iterator(record_dir(root), error)) {
        const std::string name = entry.path().filename();
        if (!name.starts_with(record_prefix))
            continue;
        const std::optional<int> node =
            tovel::whole_number_in(std::string_view(name).substr(record_prefix.size()), 0, last_node);
        // An empty optional equals no base, so an unreadable record is passed over.
        if (node && recorded_base(root, *node) == base)
            return node;
    }
    return std::nullopt;
}

std::optional<int> driver_node(const std::string& root, std::uint16_t base)
{
    const std::optional<int> node = recorded_node(root, base);
    if (!node)
        return std::nullopt;
    // The leading slash has to go: appending an absolute path would replace the root.
    const fs::path device = fs::path(root) / node_path(*node).substr(1);
    return access(device.c_str(), R_OK | W_OK) == 0 ? node : std::nullopt;
}

}  // namespace morvane
