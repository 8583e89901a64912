// The values of the options that Morvane and morvane-wiring share, read
// alike by both: a bad one ends the program with one line on standard
// error ("<program>: --lpt: '4' is not a parallel adapter from 1 to 3") and
// status 2.
#pragma once

#include <cstdint>

#include "command_line.h"
#include "options.h"
#include "rig_wiring.h"

namespace morvane {

inline constexpr const char* data_bit = "a data bit (0 and 1 key the rigs)";

// A whole number from `lowest` to `highest`: "a whole number of seconds".
int whole_number(const gui_main::Program& program, const gui_main::GivenOption& option, const char* what, int lowest,
                 int highest);

// The rig named, "A" or "B".
rig_wiring::Rig rig(const gui_main::Program& program, const gui_main::GivenOption& option);

// --lpt N (the adapter), or --lpt /dev/parportN (the kernel's node).
void lpt(const gui_main::Program& program, const gui_main::GivenOption& option, Options& options);

}  // namespace morvane
