// Delay: a busy wait timed by channel 2 of the interval timer, polled
// through its counter-latch command.
//
// Channel 2 counts its 1.193182 MHz input clock while port 0x61 bit 0
// (its gate) is set. In mode 4 it loads the count at the tick after the high
// byte, counts down, passes zero and goes on from 0xFFFF: the first latched
// reading with bit 15 set comes n + 1 to n + 2 ticks after the load for a
// loaded n of 1 to 32767. Channel 2 and port 0x61 belong to the whole
// machine (the speaker uses them too); nothing here keeps another user out.
//
// A count that stops moving means that the gate was closed under the wait
// (another caller gave port 0x61 back its byte) or that there is no timer:
// once the readings have not changed for as long as a working counter
// takes to wrap (65536 ticks, about 55 ms; a moving one changes every
// 0.84 us), the wait gives up, with the same cycles as any other. The
// clock is read only after 64 passes without a change, and the time counts
// from there, so a thread that was merely held up is not cut short: its
// next reading differs.
#include "tovel.h"

#include "export.h"
#include "monotonic_clock.h"
#include "primitives.h"

namespace {

constexpr uint16_t system_control_port_b = 0x61;
constexpr uint16_t timer_control = 0x43;
constexpr uint16_t timer_channel_2 = 0x42;

constexpr uint8_t gate_on_speaker_off = 0x01;
constexpr uint8_t channel_2_mode_4_low_then_high = 0xB8;
constexpr uint8_t latch_channel_2 = 0x80;

constexpr unsigned passes_before_clock = 64;
constexpr int64_t stopped_count_ns = 65536LL * 1'000'000'000 / 1'193'182;

using tovel::monotonic_ns;

// Whether the readings have stood still too long for a counting timer.
class StoppedCount {
public:
    bool after(uint16_t reading)
    {
        if (reading != previous_ || passes_ == 0) {
            previous_ = reading;
            passes_ = 1;
            return false;
        }
        if (++passes_ % passes_before_clock != 0)
            return false;
        const int64_t now = monotonic_ns();
        if (passes_ == passes_before_clock)
            since_ = now;
        return now - since_ >= stopped_count_ns;
    }

private:
    uint16_t previous_ = 0;
    unsigned passes_ = 0;
    int64_t since_ = 0;
};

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
    StoppedCount stopped;
    do {
        port_write_byte(timer_control, latch_channel_2);
        const uint8_t latched_low = port_read_byte(timer_channel_2);
        const uint8_t latched_high = port_read_byte(timer_channel_2);
        reading = static_cast<int16_t>(latched_low | latched_high << 8);
    } while (reading >= 0 && !stopped.after(static_cast<uint16_t>(reading)));
    port_write_byte(system_control_port_b, kept);
}

}  // extern "C"
