/*
 * Finds a pin's status bit in the table and reads the hold input through it.
 */
#include "hold_input.h"

namespace morvane {

std::optional<int> status_bit(int pin)
{
    for (const StatusInput& input : status_inputs)
        if (input.pin == pin)
            return input.bit;
    return std::nullopt;
}

bool hold_input_active(const HoldInputSettings& input, std::uint8_t status)
{
    // value() throws for a pin outside the table, so settings must be checked beforehand.
    const bool high = status & (1u << status_bit(input.pin).value());
    return high != input.active_low;
}

}  // namespace morvane
