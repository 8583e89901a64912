#include "interval_timer.h"

namespace tovel::sim::pit {
namespace {

constexpr std::uint8_t access_low = 1;
constexpr std::uint8_t access_high = 2;
constexpr std::uint8_t access_both = 3;

constexpr std::uint8_t select_channel_2 = 2;
constexpr std::uint8_t read_back_command = 3;
constexpr std::uint8_t read_back_channel_2 = 0x08;
constexpr std::uint8_t read_back_no_count = 0x20;
constexpr std::uint8_t read_back_no_status = 0x10;

Phase phase(const TimerChannel& t) noexcept
{
    return static_cast<Phase>(t.phase);
}

std::uint32_t modulus(const TimerChannel& t) noexcept
{
    return t.bcd ? 10000 : 65536;
}

std::uint32_t from_bcd(std::uint16_t v) noexcept
{
    return (v >> 12 & 0xF) * 1000u + (v >> 8 & 0xF) * 100u + (v >> 4 & 0xF) * 10u + (v & 0xF);
}

std::uint16_t to_bcd(std::uint32_t v) noexcept
{
    return static_cast<std::uint16_t>((v / 1000 % 10) << 12 | (v / 100 % 10) << 8 | (v / 10 % 10) << 4 | v % 10);
}

// The counting element's value as the chip shows it.
std::uint16_t shown(const TimerChannel& t, std::uint32_t value) noexcept
{
    value %= modulus(t);
    return t.bcd ? to_bcd(value) : static_cast<std::uint16_t>(value);
}

// Ticks of one run down from the loaded count; a count of 0 is the modulus.
std::uint32_t length(const TimerChannel& t) noexcept
{
    const std::uint32_t n = (t.bcd ? from_bcd(t.loaded) : t.loaded) % modulus(t);
    return n == 0 ? modulus(t) : n;
}

// Mode 3: OUT is high for the first half of each period (the longer one for
// an odd count), low for the second.
struct SquareWave {
    bool high;
    std::uint32_t at;         // ticks into the current half
    std::uint32_t half_left;  // ticks to the end of the current half
};

SquareWave square_wave(const TimerChannel& t) noexcept
{
    const std::uint32_t l = length(t);
    const std::uint32_t high_half = (l + 1) / 2;
    const std::uint32_t p = static_cast<std::uint32_t>((t.counted + (t.low_half_first ? high_half : 0)) % l);
    if (p < high_half)
        return {true, p, high_half - p};
    return {false, p - high_half, l - p};
}

// Mode 3 counts down by two; an odd count drops by one at the first tick
// of the high half and by three at the first tick of the low half.
std::uint32_t square_wave_count(const TimerChannel& t) noexcept
{
    const std::uint32_t l = length(t);
    const SquareWave w = square_wave(t);
    if (w.at == 0)
        return l;
    if (l % 2 == 0)
        return l - 2 * w.at;
    return w.high ? l + 1 - 2 * w.at : l - 1 - 2 * w.at;
}

std::uint16_t counting_element(const TimerChannel& t) noexcept
{
    if (phase(t) == Phase::loading)
        return t.count_register;
    if (phase(t) != Phase::counting)
        return t.held;
    const std::uint32_t l = length(t);
    switch (t.mode) {
    case 2: return shown(t, l - static_cast<std::uint32_t>(t.counted % l));
    case 3: return shown(t, square_wave_count(t));
    default: return shown(t, l + modulus(t) - static_cast<std::uint32_t>(t.counted % modulus(t)));
    }
}

bool output_now(const TimerChannel& t) noexcept
{
    if (phase(t) != Phase::counting)
        return t.mode != 0;
    const std::uint64_t l = length(t);
    switch (t.mode) {
    case 0:
    case 1: return t.counted >= l;
    case 2: return !t.gate || t.counted % l != l - 1;
    case 3: return !t.gate || square_wave(t).high;
    default: return t.counted != l;  // modes 4 and 5: low for the one tick at zero
    }
}

bool counts_while_gate_low(const TimerChannel& t) noexcept
{
    return t.mode == 1 || t.mode == 5;
}

bool reloads_each_period(const TimerChannel& t) noexcept
{
    return t.mode == 2 || t.mode == 3;
}

void load(TimerChannel& t) noexcept
{
    t.loaded = t.count_register;
    t.counted = 0;
    t.low_half_first = 0;
    t.count_pending = 0;
    t.null_count = 0;
    t.phase = static_cast<std::uint8_t>(Phase::counting);
}

// Ticks until a mode 2 or 3 counter reloads by itself.
std::uint64_t ticks_to_reload(const TimerChannel& t) noexcept
{
    if (t.mode == 3)
        return square_wave(t).half_left;
    const std::uint32_t l = length(t);
    return l - t.counted % l;
}

void count_ticks(TimerChannel& t, std::uint64_t ticks) noexcept
{
    if (t.count_pending) {
        const std::uint64_t to_reload = ticks_to_reload(t);
        if (ticks < to_reload) {
            t.counted += ticks;
            return;
        }
        // A mode 3 high half that ends hands over to a low one.
        const bool low_half_next = t.mode == 3 && square_wave(t).high;
        load(t);
        t.low_half_first = low_half_next;
        ticks -= to_reload;
    }
    t.counted += ticks;
}

// Brings the channel forward to `tick`, one stretch of constant GATE.
void advance(TimerChannel& t, std::uint64_t tick) noexcept
{
    if (tick <= t.settled_tick)
        return;
    std::uint64_t ticks = tick - t.settled_tick;
    t.settled_tick = tick;
    if (phase(t) == Phase::loading) {
        if (reloads_each_period(t) && !t.gate)
            return;
        load(t);
        --ticks;
    }
    if (phase(t) == Phase::counting && (t.gate || counts_while_gate_low(t)))
        count_ticks(t, ticks);
}

// Leaves counting for `next`, holding the count of this moment.
void stop(TimerChannel& t, Phase next) noexcept
{
    t.held = counting_element(t);
    t.phase = static_cast<std::uint8_t>(next);
}

void latch_count(TimerChannel& t) noexcept
{
    if (t.latched_bytes)
        return;
    t.output_latch = counting_element(t);
    t.latched_bytes = t.access == access_both ? 2 : 1;
}

void latch_status(TimerChannel& t) noexcept
{
    if (t.status_latched)
        return;
    t.status = static_cast<std::uint8_t>(output_now(t) << 7 | t.null_count << 6 | t.access << 4 | t.mode << 1 | t.bcd);
    t.status_latched = 1;
}

void count_written(TimerChannel& t) noexcept
{
    t.null_count = 1;
    switch (t.mode) {
    case 0:
    case 4: stop(t, Phase::loading); break;
    case 1:
    case 5:
        if (phase(t) == Phase::waiting)
            t.phase = static_cast<std::uint8_t>(Phase::armed);
        break;
    default:
        if (phase(t) == Phase::counting)
            t.count_pending = 1;
        else
            stop(t, Phase::loading);
    }
}

}  // namespace

std::uint64_t tick_at(std::uint64_t monotonic_ns) noexcept
{
    constexpr std::uint64_t ns_per_s = 1'000'000'000;
    // Split so that no product overflows 64 bits.
    return monotonic_ns / ns_per_s * input_clock_hz + monotonic_ns % ns_per_s * input_clock_hz / ns_per_s;
}

void power_on(TimerChannel& t, std::uint64_t tick) noexcept
{
    t = TimerChannel{};
    t.settled_tick = tick;
    t.mode = 3;
    t.access = access_both;
    t.count_register = 0x0533;
    t.held = 0x0533;
    t.phase = static_cast<std::uint8_t>(Phase::loading);
}

void write_control(TimerChannel& t, std::uint64_t tick, std::uint8_t word) noexcept
{
    advance(t, tick);
    const std::uint8_t select = word >> 6;
    if (select == read_back_command) {
        if (!(word & read_back_channel_2))
            return;
        // Status first: when both are latched, it is read before the count.
        if (!(word & read_back_no_status))
            latch_status(t);
        if (!(word & read_back_no_count))
            latch_count(t);
        return;
    }
    if (select != select_channel_2)
        return;
    const std::uint8_t access = word >> 4 & 3;
    if (access == 0) {
        latch_count(t);
        return;
    }
    stop(t, Phase::waiting);
    const std::uint8_t mode = word >> 1 & 7;
    t.mode = mode > 5 ? mode - 4 : mode;  // 6 and 7 are modes 2 and 3
    t.access = access;
    t.bcd = word & 1;
    t.null_count = 1;
    t.count_pending = 0;
    t.write_high_next = 0;
    t.read_high_next = 0;
    t.latched_bytes = 0;
    t.status_latched = 0;
}

void write_counter(TimerChannel& t, std::uint64_t tick, std::uint8_t byte) noexcept
{
    advance(t, tick);
    const bool high = t.access == access_high || (t.access == access_both && t.write_high_next);
    if (high)
        t.count_register = static_cast<std::uint16_t>((t.access == access_high ? 0 : t.count_register & 0x00FF) | byte << 8);
    else
        t.count_register = t.access == access_low ? byte : static_cast<std::uint16_t>((t.count_register & 0xFF00) | byte);
    if (t.access == access_both && !high) {
        t.write_high_next = 1;
        if (t.mode == 0)
            stop(t, Phase::waiting);  // the first byte stops mode 0 until the second
        return;
    }
    t.write_high_next = 0;
    count_written(t);
}

std::uint8_t read_counter(TimerChannel& t, std::uint64_t tick) noexcept
{
    advance(t, tick);
    if (t.status_latched) {
        t.status_latched = 0;
        return t.status;
    }
    const std::uint16_t value = t.latched_bytes ? t.output_latch : counting_element(t);
    bool high = t.access == access_high;
    if (t.access == access_both) {
        high = t.read_high_next;
        t.read_high_next = !t.read_high_next;
    }
    if (t.latched_bytes)
        --t.latched_bytes;
    return static_cast<std::uint8_t>(high ? value >> 8 : value);
}

void set_gate(TimerChannel& t, std::uint64_t tick, bool high) noexcept
{
    advance(t, tick);
    if (t.gate == high)
        return;
    t.gate = high;
    if (!high)
        return;
    if (counts_while_gate_low(t) && phase(t) != Phase::waiting)
        stop(t, Phase::loading);  // a trigger
    else if (reloads_each_period(t) && phase(t) == Phase::counting)
        stop(t, Phase::loading);
}

bool output(TimerChannel& t, std::uint64_t tick) noexcept
{
    advance(t, tick);
    return output_now(t);
}

std::uint16_t count(TimerChannel& t, std::uint64_t tick) noexcept
{
    advance(t, tick);
    return counting_element(t);
}

bool refresh_toggle(std::uint64_t tick) noexcept
{
    return tick / 18 % 2 != 0;
}

}  // namespace tovel::sim::pit
