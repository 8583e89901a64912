// How the two rigs of the repeater link are wired to the PC's first parallel
// port: which status bit shows each rig's carrier line and which data bit
// keys each rig's transmitter. The controller's cycle, its time-out and its
// log, the simulated PC's far side and the rig bench all speak of the rigs
// through these names, so a change of wiring is made here once.
#pragma once

#include <cstdint>

namespace rig_wiring {

enum class Rig { a, b };

// Rig A's carrier: status bit 7, pin 11 (BUSY), which the port inverts, so
// the bit reads 1 while rig A pulls the pin low as it receives.
inline constexpr int rig_a_carrier_bit = 7;
// Rig B's carrier: status bit 4, pin 13 (SELECT), not inverted.
inline constexpr int rig_b_carrier_bit = 4;
// The transmit keys: rig A's on data bit 0 (pin 2, D0), rig B's on data bit
// 1 (pin 3, D1). The other data bits are written 0, but for those that
// --heartbeat-bit and --id-bit name.
inline constexpr int rig_a_key_bit = 0;
inline constexpr int rig_b_key_bit = 1;

inline constexpr std::uint8_t rig_a_carrier = 1u << rig_a_carrier_bit;
inline constexpr std::uint8_t rig_b_carrier = 1u << rig_b_carrier_bit;
inline constexpr std::uint8_t rig_a_key = 1u << rig_a_key_bit;
inline constexpr std::uint8_t rig_b_key = 1u << rig_b_key_bit;
// Both transmit keys: the data bits that a control cycle decides.
inline constexpr std::uint8_t both_keys = rig_a_key | rig_b_key;

constexpr int carrier_bit(Rig rig)
{
    return rig == Rig::a ? rig_a_carrier_bit : rig_b_carrier_bit;
}

constexpr int key_bit(Rig rig)
{
    return rig == Rig::a ? rig_a_key_bit : rig_b_key_bit;
}

// The status bit of `rig`'s carrier, and the data bit of its key, as masks.
constexpr std::uint8_t carrier(Rig rig)
{
    return rig == Rig::a ? rig_a_carrier : rig_b_carrier;
}

constexpr std::uint8_t key(Rig rig)
{
    return rig == Rig::a ? rig_a_key : rig_b_key;
}

}  // namespace rig_wiring
