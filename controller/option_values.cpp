/*
 * Turns an option's text into a checked number, rig or port choice. Bad text goes to
 * gui_main::bad_usage, which ends the program, so the code after a check can rely on a valid
 * value. lpt() shares the number check for an adapter and otherwise looks for a device node.
 */
#include "option_values.h"

#include <string>

#include "kernel_port.h"
#include "whole_number.h"

namespace morvane {

int whole_number(const gui_main::Program& program, const gui_main::GivenOption& option, const char* what, int lowest,
                 int highest)
{
    const std::optional<int> number = tovel::whole_number_in(option.value, lowest, highest);
    if (!number)
        gui_main::bad_usage(program, option.name + ": '" + option.value + "' is not " + what + " from " +
                                         std::to_string(lowest) + " to " + std::to_string(highest));
    return *number;
}

rig_wiring::Rig rig(const gui_main::Program& program, const gui_main::GivenOption& option)
{
    if (option.value != "A" && option.value != "B")
        gui_main::bad_usage(program, option.name + ": '" + option.value + "' is not a rig: A or B");
    return option.value == "A" ? rig_wiring::Rig::a : rig_wiring::Rig::b;
}

void lpt(const gui_main::Program& program, const gui_main::GivenOption& option, Options& options)
{
    // A leading slash picks the node form. "/dev/parport0" gives node 0, which still counts as
    // found, because the test is on the optional and not on the number.
    if (!option.value.starts_with('/'))
        options.lpt = whole_number(program, option, "a parallel adapter", first_adapter, last_adapter);
    else if (!(options.lpt_node = parport_node(option.value)))
        gui_main::bad_usage(program, option.name + ": '" + option.value +
                                         "' is not a parallel port's device node, /dev/parportN");
}

}  // namespace morvane
