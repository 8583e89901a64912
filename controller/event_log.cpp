/*
 * Words the link's events as log lines: each method composes the text of one event, picks its
 * link_events kind and hands both to line() or program_line(), which pass an entry to the
 * LogWriter. Reports that may repeat unchanged (carriers, transmit keys, a busy port) are compared
 * with the state kept from the last call, so that only a change gives a line. Holds have a budget
 * of lines instead, shared by held(), which spends it, and hold_toggles(), which sums up what went
 * untold and opens the budget again.
 */
#include "event_log.h"

#include <cstdio>
#include <string_view>

#include "control_protocol.h"
#include "end_bounds.h"
#include "port_reach.h"
#include "rig_wiring.h"
#include "version.h"

namespace morvane {
namespace {

const char* name(Rig rig)
{
    return rig == Rig::a ? "rig A" : "rig B";
}

char letter(Rig rig)
{
    return rig == Rig::a ? 'A' : 'B';
}

std::string ms(std::chrono::milliseconds time)
{
    return std::to_string(time.count()) + " ms";
}

// Two digits even for a small value, so 5 reads as 0x05. The longest result, such as 0xff, takes
// five of the eight bytes with its terminator.
std::string hex_byte(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// "pin 15 high": the hold input's pin at the level that holds, or at the other.
std::string pin_level(const HoldInputSettings& input, bool holding)
{
    // The pin is high exactly when `holding` and `active_low` differ. With pin 12 active low,
    // holding gives "pin 12 low" and not holding gives "pin 12 high".
    return "pin " + std::to_string(input.pin) + (holding != input.active_low ? " high" : " low");
}

}  // namespace

void EventLog::line(const LinkEvent& event, const std::string& text, char rig, std::vector<std::string> fields)
{
    // The log's switch is tested here and not in the callers, so what they remember (last
    // carriers, keys, busy port, untold holds) moves on even while the log is off.
    if (!on_)
        return;
    LogEntry entry = stamped_entry(event, text, rig);
    entry.fields = std::move(fields);
    to_.put(std::move(entry));
}

// Why Morvane cannot run is said even with the log off, as any program's
// error is.
void EventLog::program_line(const LinkEvent& event, const std::string& text, std::string_view program)
{
    // The prefix's length goes into the entry beside the text, which marks where the message
    // itself begins. The entry also takes the address of `event`, not a copy, so pass a
    // link_events constant and not a temporary.
    const std::string prefix = std::string(program) + ": ";
    to_.put(LogEntry{prefix + text + '\n', prefix.size(), event.priority, &event});
}

void EventLog::start(std::optional<std::chrono::seconds> time_out, bool release_on_exit,
                     std::optional<int> heartbeat_bit, const LinkTiming& timing,
                     const std::optional<HoldInputSettings>& hold_input,
                     const std::optional<CourtesySettings>& courtesy)
{
    // Each setting brings its own leading comma, so one that is absent leaves no gap. This works
    // because the time-out and the release on exit, which are told in any case, stand before them
    // in the line.
    std::string settings = heartbeat_bit ? ", heartbeat on data bit " + std::to_string(*heartbeat_bit)
                                         : std::string(", heartbeat off");
    for (const Rig rig : {Rig::a, Rig::b})
        if (timing.inverted & rig_wiring::carrier(rig))
            settings += std::string(", ") + name(rig) + "'s carrier inverted";
    // A time of zero is left out. A hang time of 500 ms, no key-up delay and a lockout of 200 ms
    // add ", hang time 500 ms, receive lockout 200 ms".
    for (const auto& [time, what] : {std::pair{timing.hang_time, ", hang time "},
                                     std::pair{timing.key_up_delay, ", key-up delay "},
                                     std::pair{timing.rx_lockout, ", receive lockout "}})
        if (time.count() > 0)
            settings += what + ms(time);
    // `true` asks for the level that holds, whatever the input reads at the moment.
    if (hold_input)
        settings += ", hold input on " + pin_level(*hold_input, true);
    if (courtesy)
        settings += ", courtesy signal on data bit " + std::to_string(courtesy->bit) + " for " + ms(courtesy->length);
    line(link_events::start, std::string("start: morvane " TOVEL_VERSION) + ", time-out " +
         (time_out ? std::to_string(time_out->count()) + " s" : std::string("off")) + ", release on exit " +
         (release_on_exit ? "on" : "off") + settings);
}

void EventLog::no_heartbeat()
{
    line(link_events::no_heartbeat, "start: no heartbeat bit: should the kernel's port driver freeze, a keyed "
                                    "transmitter stays keyed, as nothing drops it (see --heartbeat-bit)");
}

void EventLog::library_loaded(const std::string& path)
{
    line(link_events::library_loaded, "start: library file " + path + " loaded");
}

void EventLog::port_found(const std::string& readout)
{
    line(link_events::port_found, "start: port found at " + readout);
}

void EventLog::port_hold(const std::string& text)
{
    line(link_events::port_hold, "start: port " + text);
}

// Compares each rig's carrier with the one remembered from the previous call. Before the first
// call the optional is empty, which differs from on and off alike, so that call logs both rigs
// whatever their state.
void EventLog::carriers(bool rig_a, bool rig_b, const std::vector<CarrierSpan>& ended)
{
    for (const Rig rig : {Rig::a, Rig::b}) {
        const bool on = rig == Rig::a ? rig_a : rig_b;
        // The rig's own value is the index, here and in keys(), so the two rigs must be numbered 0
        // and 1.
        std::optional<bool>& last = carrier_[static_cast<int>(rig)];
        std::vector<std::string> fields;
        // Where `ended` has several spans of this rig, the last one's fields replace those before.
        // They go out only with a line, so a span of a rig whose carrier reads as it did last time
        // is not told.
        for (const CarrierSpan& span : ended)
            if (span.rig == rig)
                fields = {"MORVANE_CARRIER_MS=" + std::to_string(span.length.count()),
                          std::string("MORVANE_KEY_UP=") + (span.key_up ? "1" : "0"),
                          std::string("MORVANE_KERCHUNK=") + (span.kerchunk ? "1" : "0")};
        if (last != on)
            line(on ? link_events::carrier_on : link_events::carrier_off,
                 std::string(name(rig)) + ": carrier " + (on ? "on" : "off"), letter(rig), std::move(fields));
        last = on;
    }
}

void EventLog::keys(std::uint8_t data)
{
    for (const Rig rig : {Rig::a, Rig::b}) {
        // The mask leaves the bit at its own place, for instance 2 rather than 1. Only as a bool
        // does it compare properly with the remembered state.
        const bool keyed = data & rig_wiring::key(rig);
        std::optional<bool>& last = key_[static_cast<int>(rig)];
        if (last != keyed)
            line(keyed ? link_events::keyed : link_events::released,
                 std::string(name(rig)) + ": transmitter " + (keyed ? "keyed" : "released"), letter(rig));
        last = keyed;
    }
}

// Each line names the setting that kept the carrier from keying, with its value, so `timing` must
// be the one the link applied to this event. Any kind other than `ignored` is told as too short.
void EventLog::carrier_not_acted_on(const CarrierEvent& event, const LinkTiming& timing)
{
    if (event.kind == CarrierEvent::Kind::ignored)
        line(link_events::carrier_ignored,
             std::string(name(event.rig)) + ": carrier ignored: receive lockout of " + ms(timing.rx_lockout) +
                 " after its transmitter's release",
             letter(event.rig));
    else
        line(link_events::carrier_too_short,
             std::string(name(event.rig)) + ": carrier too short to key: key-up delay " + ms(timing.key_up_delay),
             letter(event.rig));
}

void EventLog::time_out(const TimeOutEvent& event, std::chrono::seconds limit)
{
    if (event.kind == TimeOutEvent::Kind::timed_out)
        line(link_events::time_out,
             std::string(name(event.rig)) + ": time-out after " + std::to_string(limit.count()) +
                 " s, transmitter dropped",
             letter(event.rig));
    else
        line(link_events::time_out_re_armed, std::string(name(event.rig)) + ": time-out re-armed", letter(event.rig));
}

void EventLog::station_id(const StationIdSettings& settings)
{
    line(link_events::id_settings, "start: station identification within " + std::to_string(settings.every.count()) +
                                       " s of a transmission, IDer on data bit " + std::to_string(settings.bit) +
                                       " for " + std::to_string(settings.length.count()) + " s");
}

// "rig A and rig B" for both key bits; the rig's letter for one of them.
void EventLog::id(const IdEvent& event)
{
    std::string rigs;
    char rig = 0;
    for (const Rig r : {Rig::a, Rig::b})
        if (event.keys & rig_wiring::key(r)) {
            rigs += (rigs.empty() ? "" : " and ") + std::string(name(r));
            // The first key bit found sets the letter and a second clears it again, so a line
            // about both rigs belongs to neither: A alone gives 'A', A and B give 0. The toggle is
            // right for two rigs only; a third would set a letter again.
            rig = rig ? 0 : letter(r);
        }
    if (event.kind == IdEvent::Kind::started)
        line(link_events::id_start,
             "id: identifying " + rigs + (event.in_pause ? ", in a pause" : ", due while a carrier is on"), rig);
    else
        line(link_events::id_sent, rigs.empty() ? "id: sent, no transmitter identified (held)" : "id: sent for " + rigs,
             rig);
}

void EventLog::port_busy(bool busy)
{
    // Called with the state as it stands, it writes only at a change. The state starts as not
    // busy, so a port that is free from the start gives no line, unlike the first carriers and
    // keys.
    if (busy == port_busy_)
        return;
    port_busy_ = busy;
    if (busy)
        line(link_events::port_busy, "port busy: another program holds it; cycles go on");
    else
        line(link_events::port_back, "port back: reachable again");
}

void EventLog::port_unreachable(const std::string& holder)
{
    // This leaves port_busy_ alone, so after a port_busy(true) the next port_busy(false) still
    // writes the "port back" line that ends the failure.
    line(link_events::port_unreachable, "port unreachable: held by " + (holder.empty() ? "another program" : holder) +
                                            " for over " + std::to_string(unreachable_after.count()) +
                                            " s; no cycle reaches the rigs");
}

void EventLog::end(const std::string& how, std::optional<std::uint8_t> left_at)
{
    // An empty `left_at` means that no value was written, which is not the same as a value of 0:
    // that one reads "left at 0x00".
    line(link_events::end, "end: " + how + (left_at ? ", data register left at " + hex_byte(*left_at) : ", nothing written to the port"));
}

void EventLog::end_released(const std::string& how)
{
    line(link_events::end, "end: " + how + ", data register released: wrote 0x00");
}

// Tells the change if the current second's budget allows, else only counts it. The result speaks
// of the budget alone: it is true within it even when the log is off and line() writes nothing.
bool EventLog::held(bool on, std::chrono::steady_clock::time_point now, const std::string& who,
                    const std::string& reason)
{
    // A second that has run out must be closed first. Otherwise this change would be charged to
    // the old budget and could go untold although a new second has begun.
    hold_toggles(on, now);
    if (!held_second_)
        held_second_ = now;
    if (held_lines_ == held_lines_a_second) {
        ++held_untold_;
        return false;
    }
    ++held_lines_;
    if (on)
        line(link_events::hold, "hold: transmitters held by " + (who.empty() ? "the control operator" : who) +
                                    (reason.empty() ? "" : ": " + reason));
    else
        line(link_events::resume, "hold: transmitters resumed" + (who.empty() ? "" : " by " + who));
    return true;
}

void EventLog::hold_kept(const HoldState& state, const std::string& path)
{
    // A kept state that is not a hold gives no line, so the caller may pass whatever state it
    // read.
    if (state.held)
        line(link_events::hold_kept, "hold: transmitters held since " + local_time_text(state.since) + " by " +
                                         holder(state) + (state.reason.empty() ? "" : ": " + state.reason) +
                                         " (kept in " + path + ")");
}

void EventLog::hold_state_bad(const std::string& path, const std::string& why)
{
    line(link_events::hold_state_bad,
         "hold: " + path + " " + why + "; transmitters held until the control operator resumes them");
}

void EventLog::hold_not_kept(bool on, const std::string& why)
{
    // The two endings differ because the file still has the state before the change: a lost hold
    // is forgotten at a restart, a lost resume leaves the old hold in force.
    line(link_events::hold_not_kept, std::string("hold: the ") + (on ? "hold" : "resume") +
                                         " is not kept on disk: " + why +
                                         (on ? "; a restart would forget it" : "; a restart starts held"));
}

void EventLog::control_refused(const std::string& who, const std::string& request)
{
    line(link_events::control_refused,
         "control: refused " + request + " from " + who + ": not root, nor in group " + control::group);
}

void EventLog::control_dropped(const std::string& who, const std::string& why)
{
    line(link_events::control_dropped, "control: " + who + ": " + why);
}

// A storm of holds (a bouncing switch, a script gone wrong) would write a
// line for each, and journald would then drop the lines that matter.
void EventLog::hold_toggles(bool on, std::chrono::steady_clock::time_point now)
{
    // The second is counted from its first change and does not slide with later ones. The steady
    // clock keeps a change of the wall clock from stretching or cutting it.
    if (!held_second_ || now - *held_second_ < std::chrono::seconds(1))
        return;
    if (held_untold_) {
        // Say five changes come within 0.4 s: three are told and two counted, and the first call
        // after a full second writes "2 more changes" with the hold as it then stands.
        line(link_events::hold_toggling, "hold: " + std::to_string(held_untold_) +
                                             (held_untold_ == 1 ? " more change" : " more changes") +
                                             " within a second not told one by one; transmitters now " +
                                             (on ? "held" : "resumed"));
        held_second_ = now;
        // The new second starts with its budget spent, so a storm that goes on costs this one line
        // a second and not three more each time. Once a second passes with nothing untold, the
        // code below restores the full budget.
        held_lines_ = held_lines_a_second;
        held_untold_ = 0;
        return;
    }
    // With no second open, the next held() starts one at its own time.
    held_second_.reset();
    held_lines_ = 0;
}

void EventLog::input_held(const HoldInputSettings& input, bool on, bool operator_holds)
{
    if (on)
        line(link_events::input_hold, "hold: transmitters held by the hold input (" + pin_level(input, true) + ")");
    else
        line(link_events::input_resume,
             "hold: hold input off (" + pin_level(input, false) + "), transmitters " +
                 (operator_holds ? "still held by the control operator" : "resumed"));
}

void EventLog::input_still_holds(const HoldInputSettings& input)
{
    line(link_events::input_hold, "hold: the hold input still holds the transmitters (" + pin_level(input, true) + ")");
}

void EventLog::released_by_command(const std::string& readout)
{
    line(link_events::release, "release: wrote 0x00 to the data register at " + readout);
}

void EventLog::release_refused()
{
    line(link_events::release_refused, "release: another Morvane runs and owns the port; nothing written");
}

void EventLog::release_refused(const std::string& why)
{
    line(link_events::release_refused, "release: " + why + "; nothing written");
}

void EventLog::release_choice(const std::string& why)
{
    line(link_events::release, "release: " + why);
}

void EventLog::bad_option(const std::string& text, std::string_view program)
{
    program_line(link_events::bad_option, text, program);
}

void EventLog::no_port(const std::string& cause)
{
    // Goes round line() and its switch, as do the bad option and the missing library, since these
    // say why the program cannot run.
    program_line(link_events::no_port, "no printer port: " + cause);
}

void EventLog::library_missing(const std::string& what)
{
    program_line(link_events::library_missing, what);
}

void EventLog::release_busy()
{
    // The text says "a second" in words, so a changed release_wait must stop the build here until
    // the text is changed too.
    static_assert(release_wait == std::chrono::seconds(1), "the line says how long the release waited");
    line(link_events::release_busy, "release: another program held the port for a second; nothing written");
}

void EventLog::release_needless(const std::string& cause)
{
    line(link_events::release_needless, "release: nothing to release, Morvane found no port either: " + cause);
}

void EventLog::status_file_failed(const std::string& why)
{
    line(link_events::status_file_failed, "status file: " + why + "; the link goes on without it");
}

void EventLog::status_file_back(std::uint64_t failed_writes)
{
    line(link_events::status_file_back, "status file: written again after " + std::to_string(failed_writes) +
                                            (failed_writes == 1 ? " failed write" : " failed writes"));
}

}  // namespace morvane
