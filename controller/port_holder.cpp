/*
 * Looks up the node for a base and reads the first line of its active entry; an entry that cannot
 * be read gives "".
 */
#include "port_holder.h"

#include <fstream>

#include "kernel_port.h"
#include "printable.h"

namespace morvane {

std::string port_holder(const std::string& root, std::uint16_t base)
{
    const std::optional<int> node = recorded_node(root, base);
    if (!node)
        return {};
    std::string holder;
    std::getline(std::ifstream(port_record(root, *node) / "devices/active"), holder);
    return holder == "none" ? std::string() : tovel::printable(holder);
}

}  // namespace morvane
