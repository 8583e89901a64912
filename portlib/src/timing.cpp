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
// The count may stop coming closer to its end: another caller closed the
// gate under the wait (by giving port 0x61 back its byte) or reprograms
// channel 2, another reader takes a byte of a latched count and so flips
// the byte order of the readings that follow (a stopped count then reads
// as two values by turns), or there is no timer at all. A counting timer
// reads lower at every pass until it wraps, so only a reading lower than
// every one before it counts as progress, whatever the others are. The
// wait gives up after 65536 ticks (about 55 ms, a whole turn of the
// counter) of polling without progress, and polls at most two turns beyond
// the loaded count in all. The clock is read every 64 passes, and the time
// between two readings counts at most 5 ms: a thread that was held up
// finds the count run on and is not cut short for the time it was away.
#include <algorithm>

#include "tovel.h"

#include "export.h"
#include "monotonic_clock.h"
#include "pc_layout.h"
#include "primitives.h"

namespace {

constexpr uint16_t system_control_port_b = TOVEL_SYSTEM_CONTROL_PORT_B;
constexpr uint16_t timer_control = TOVEL_TIMER_CONTROL;
constexpr uint16_t timer_channel_2 = TOVEL_TIMER_CHANNEL_2;

constexpr uint8_t gate_on_speaker_off = 0x01;
constexpr uint8_t channel_2_mode_4_low_then_high = 0xB8;
constexpr uint8_t latch_channel_2 = 0x80;

constexpr unsigned passes_between_looks = 64;
constexpr int64_t turn_ns = 65536LL * 1'000'000'000 / TOVEL_TIMER_CLOCK_HZ;
constexpr int64_t most_counted_per_look_ns = 5'000'000;

using tovel::monotonic_ns;

// Whether the count has stopped coming closer to its end, or has taken
// far longer than a counting timer needs for `loaded`.
class Progress {
public:
    explicit Progress(uint16_t loaded) : most_polling_ns_(turn_ns * 2 + (loaded + 2LL) * turn_ns / 65536) {}

    bool stalled(uint16_t reading)
    {
        if (reading < lowest_) {
            lowest_ = reading;
            still_ns_ = 0;
        }
        if (++passes_ % passes_between_looks != 0)
            return false;
        const int64_t now = monotonic_ns();
        if (passes_ > passes_between_looks) {
            const int64_t counted = std::min(now - looked_ns_, most_counted_per_look_ns);
            still_ns_ += counted;
            polled_ns_ += counted;
        }
        looked_ns_ = now;
        return still_ns_ >= turn_ns || polled_ns_ >= most_polling_ns_;
    }

private:
    const int64_t most_polling_ns_;
    uint32_t lowest_ = 0x10000;  // above every reading
    unsigned passes_ = 0;
    int64_t looked_ns_ = 0;
    int64_t still_ns_ = 0;
    int64_t polled_ns_ = 0;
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
    Progress progress(static_cast<uint16_t>(high << 8 | low));
    do {
        port_write_byte(timer_control, latch_channel_2);
        const uint8_t latched_low = port_read_byte(timer_channel_2);
        const uint8_t latched_high = port_read_byte(timer_channel_2);
        reading = static_cast<int16_t>(latched_low | latched_high << 8);
    } while (reading >= 0 && !progress.stalled(static_cast<uint16_t>(reading)));
    port_write_byte(system_control_port_b, kept);
}

}  // extern "C"
