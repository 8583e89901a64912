// The hold input: a status input of the port that the rigs' wiring leaves
// free, for a control receiver's DTMF decoder relay, a remote-control relay
// or a switch at the site. While it is active both transmitters are held
// released, as by the control operator's hold, and read from the status
// byte that the control cycle reads anyway: no port cycle of its own. The
// two holds are separate: either one holds, and lifting one leaves the
// other.
#pragma once

#include <cstdint>
#include <optional>

namespace morvane {

struct HoldInputSettings {
    int pin;          // a status input's pin that no rig's carrier takes
    bool active_low;  // --invert-hold-input: active while the pin is low
};

// The status register's inputs on the 25-pin connector, by pin, and the bit
// each reads as. The port inverts pin 11 alone; the others read as their
// level. Two are the rigs' carriers (rig_wiring's); 10, 12 and 15 are free.
struct StatusInput {
    int pin;
    int bit;
};
inline constexpr StatusInput status_inputs[] = {{10, 6}, {11, 7}, {12, 5}, {13, 4}, {15, 3}};

// The status bit of connector pin `pin`, if it is a status input.
std::optional<int> status_bit(int pin);

// Whether the hold input is active in `status`.
bool hold_input_active(const HoldInputSettings& input, std::uint8_t status);

}  // namespace morvane
