// Delay: a busy wait timed by channel 2 of the interval timer, polled
// through its counter-latch command.
//
// Channel 2 counts its 1.193182 MHz input clock while port 0x61 bit 0
// (its gate) is set. In mode 4 it loads the count at the tick after the high
// byte, counts down, passes zero and goes on from 0xFFFF: the first latched
// reading with bit 15 set comes n + 1 to n + 2 ticks after the load for a
// loaded n of 1 to 32767. Channel 2 and port 0x61 belong to the whole
// machine (the speaker uses them too); nothing here keeps another user out.
#include "tovel.h"

#include "export.h"
#include "primitives.h"

namespace {

constexpr uint16_t system_control_port_b = 0x61;
constexpr uint16_t timer_control = 0x43;
constexpr uint16_t timer_channel_2 = 0x42;

constexpr uint8_t gate_on_speaker_off = 0x01;
constexpr uint8_t channel_2_mode_4_low_then_high = 0xB8;
constexpr uint8_t latch_channel_2 = 0x80;

}  // namespace

extern "C" {

TOVEL_API void TOVEL_CALL Delay(int32_t count)
{
    using namespace tovel::hw;
    // Truncating division, not a shift: -256 gives the bytes 0x00, 0xFF.
    const auto low = static_cast<uint8_t>(count & 0xFF);
    const auto high = static_cast<uint8_t>((count / 256) & 0xFF);

    const uint8_t kept = port_read_byte(system_control_port_b);
    port_write_byte(system_control_port_b, gate_on_speaker_off);
    port_write_byte(timer_control, channel_2_mode_4_low_then_high);
    port_write_byte(timer_channel_2, low);
    port_write_byte(timer_channel_2, high);
    int16_t reading = 0;
    do {
        port_write_byte(timer_control, latch_channel_2);
        const uint8_t latched_low = port_read_byte(timer_channel_2);
        const uint8_t latched_high = port_read_byte(timer_channel_2);
        reading = static_cast<int16_t>(latched_low | latched_high << 8);
    } while (reading >= 0);
    port_write_byte(system_control_port_b, kept);
}

}  // extern "C"
