// The operator's record of what the link did: one line on standard error
// for each change, never one per cycle, each after a local timestamp to the
// millisecond, so that it reads well in a terminal and in journalctl and is
// easy to grep:
//   2025-06-01 14:05:09.123 rig A: carrier on
// The words after the timestamp are "start:", "rig A:", "rig B:", "port
// busy:", "port back:", "hold:", "control:", "release:", "id:", "status
// file:", "log:" or "end:". Why Morvane cannot run at all ("no printer
// port: ...", a missing library) is said as a program says it, after
// "morvane: ", with no stamp. Lines go through a LogWriter, so that a
// reader who does not keep up never holds up the control cycle; in the
// journal each is an entry with the fields of its kind (link_events.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "carrier_timing.h"
#include "courtesy_signal.h"
#include "hold_input.h"
#include "hold_state.h"
#include "log_writer.h"
#include "station_id.h"
#include "traffic_counts.h"
#include "transmit_time_out.h"

namespace morvane {

class EventLog {
public:
    // An EventLog that is off writes nothing but no_port and library_missing.
    explicit EventLog(bool on, LogWriter& to = LogWriter::standard_error()) : on_(on), to_(to) {}

    // The start line names the heartbeat's bit, if any, those of `timing`'s
    // carrier options that are on, the hold input and the courtesy signal.
    void start(std::optional<std::chrono::seconds> time_out, bool release_on_exit,
               std::optional<int> heartbeat_bit = std::nullopt, const LinkTiming& timing = {},
               const std::optional<HoldInputSettings>& hold_input = {},
               const std::optional<CourtesySettings>& courtesy = {});
    // An unattended link without a heartbeat bit, warned once at the start.
    void no_heartbeat();
    void library_loaded(const std::string& path);
    void port_found(const std::string& readout);  // "378H"
    void port_hold(const std::string& text);      // port_hold_text()

    // The settled state of one control cycle: the carrier lines as read,
    // then the transmit keys as the data register holds them at the end of
    // the cycle (rig_wiring's key bits). The first cycle logs all four.
    // A carrier that ended (`ended`, TrafficCounts') tells in the journal
    // its length, MORVANE_CARRIER_MS=, and MORVANE_KEY_UP= and
    // MORVANE_KERCHUNK=, 1 or 0.
    void carriers(bool rig_a, bool rig_b, const std::vector<CarrierSpan>& ended = {});
    void keys(std::uint8_t data);

    // A carrier that the link's timing kept from keying (between the two).
    void carrier_not_acted_on(const CarrierEvent& event, const LinkTiming& timing);

    // The time-out of `limit` dropped a transmitter, or re-armed it.
    void time_out(const TimeOutEvent& event, std::chrono::seconds limit);

    // The station identification's settings, at the start; an ID begun or
    // ended.
    void station_id(const StationIdSettings& settings);
    void id(const IdEvent& event);

    // Whether a port cycle of this control cycle found the port held by
    // another program: one line when that begins, one when it ends.
    void port_busy(bool busy);
    // The port has been busy for longer than PortReach allows: the link has
    // failed, held by `holder` as the kernel names it ("" when unknown).
    // "port back" ends it.
    void port_unreachable(const std::string& holder);

    // The first write of --status-file that failed in a run of failures,
    // and the first good one after it.
    void status_file_failed(const std::string& why);
    void status_file_back(std::uint64_t failed_writes);

    // How the program ended, and the data register as it was left: what
    // the last port cycle wrote, if any; or 0 written once at the end.
    void end(const std::string& how, std::optional<std::uint8_t> left_at);
    void end_released(const std::string& how);

    // The control operator held both transmitters released, or resumed:
    // `who` did it ("alice (uid 1000)", "SIGUSR1"; unnamed where empty),
    // for `reason` (may be empty). A hold that toggles faster than
    // held_lines_a_second times a second is told by one line a second
    // instead, through hold_toggles(), which each cycle calls with the hold
    // as it stands. True when the line was told.
    static constexpr int held_lines_a_second = 3;
    bool held(bool on, std::chrono::steady_clock::time_point now, const std::string& who = {},
              const std::string& reason = {});
    void hold_toggles(bool on, std::chrono::steady_clock::time_point now);
    // At the start: the hold kept in `path`, or why it could not be read
    // there (the link starts held); a hold or resume not kept on disk.
    void hold_kept(const HoldState& state, const std::string& path);
    void hold_state_bad(const std::string& path, const std::string& why);
    void hold_not_kept(bool on, const std::string& why);
    // A request on the control socket from a peer who may not control the
    // link; one that was not carried out, `why`.
    void control_refused(const std::string& who, const std::string& request);
    void control_dropped(const std::string& who, const std::string& why);
    // The hold input began to hold both transmitters, or ended;
    // `operator_holds`: the control operator holds them still.
    void input_held(const HoldInputSettings& input, bool on, bool operator_holds);
    // After the operator's resume: the hold input holds them still.
    void input_still_holds(const HoldInputSettings& input);
    // `morvane --release` wrote 0 once to the data register at `readout`.
    void released_by_command(const std::string& readout);
    // ... and wrote nothing, as another Morvane owns the port, or as
    // another program held the port all the while.
    void release_refused();
    // Refused for `why` ("port 378H is driven by another Morvane (...)").
    void release_refused(const std::string& why);
    // Why the release frees another port than the recorded one.
    void release_choice(const std::string& why);
    void release_busy();
    // ... and found no port after a Morvane that had found none either and
    // so wrote nothing: not a failure, nothing to release.
    void release_needless(const std::string& cause);
    // A bad command-line option, as "<program>: ..." without a stamp,
    // even with the log off.
    void bad_option(const std::string& text, std::string_view program = "morvane");
    // Why there is no port, or no usable port library (one line each,
    // as "morvane: ..." without a stamp).
    void no_port(const std::string& cause);
    void library_missing(const std::string& what);

private:
    void line(const LinkEvent& event, const std::string& text, char rig = 0, std::vector<std::string> fields = {});
    void program_line(const LinkEvent& event, const std::string& text, std::string_view program = "morvane");

    const bool on_;
    LogWriter& to_;
    std::optional<bool> carrier_[2];
    std::optional<bool> key_[2];
    bool port_busy_ = false;
    // The second in which the hold's last lines were told, and the changes
    // since that were not.
    std::optional<std::chrono::steady_clock::time_point> held_second_;
    int held_lines_ = 0;
    int held_untold_ = 0;
};

}  // namespace morvane
