/*
 * Finds the port to drive, or a line saying why there is none; a base of 0 means no port
 * throughout. choose_port goes either by adapter, through adapter_port, or by kernel node, whose
 * recorded base it looks for among the library's adapters. Both ways meet at its end, where the
 * driver's node is added for port_name to show.
 */
#include "port_choice.h"

#include "kernel_port.h"
#include "no_port_cause.h"

namespace morvane {

ChosenPort adapter_port(PortLibrary& library, int adapter, const std::string& root)
{
    ChosenPort port;
    port.adapter = adapter;
    port.base = library.GetLptBaseAddr(adapter);
    // Comes after GetLptBaseAddr, as file_path() is empty until that function has been resolved.
    if (!port.base)
        port.no_port = no_port_cause(root, library.file_path(), adapter, this_process_groups());
    return port;
}

ChosenPort choose_port(PortLibrary& library, const Options& options, const std::string& root)
{
    ChosenPort port;
    if (!options.lpt_node) {
        port = adapter_port(library, adapter(options), root);
    } else {
        const std::string node = node_path(*options.lpt_node);
        // The call binds the library, whose file tells the machine.
        library.GetLptBaseAddr(first_adapter);
        // Asked before the kernel's record is read, which describes the real machine and not the
        // simulated one.
        if (simulated(library.file_path())) {
            port.no_port = "the simulated PC has no " + node + ": name its adapter, --lpt 1 to 3";
            return port;
        }
        const std::optional<std::uint16_t> base = recorded_base(root, *options.lpt_node);
        if (!base) {
            port.no_port = "the kernel drives no " + node +
                           " (see ls /proc/sys/dev/parport and cat /proc/sys/dev/parport/parport*/base-addr)";
            return port;
        }
        // The first match ends the search: with 0x378 recorded, and 0x278 and 0x378 from the
        // library for LPT1 and LPT2, adapter 2 is chosen.
        for (int n = first_adapter; n <= last_adapter && !port.base; ++n)
            if (library.GetLptBaseAddr(n) == *base) {
                port.adapter = n;
                port.base = *base;
            }
        if (!port.base) {
            port.no_port = node + ", the kernel's port at " + base_readout(*base) +
                           ", is none of LPT1 to LPT3 that this user can reach; " +
                           no_port_cause(root, library.file_path(), first_adapter, this_process_groups());
            return port;
        }
    }
    if (port.base && !simulated(library.file_path()))
        port.node = driver_node(root, port.base);
    return port;
}

std::string port_name(const ChosenPort& port, const Options& options)
{
    const std::string adapter = adapter_name(port.adapter);
    if (port.node)
        return adapter + ", " + node_path(*port.node);
    return options.lpt || options.lpt_node ? adapter : "";
}

}  // namespace morvane
