// The operator's record of what the link did: one line on standard error
// for each change, never one per cycle, each after a local timestamp to the
// millisecond, so that it reads well in a terminal and in journalctl and is
// easy to grep:
//   2025-06-01 14:05:09.123 rig A: carrier on
// The words after the timestamp are "start:", "rig A:", "rig B:", "port
// busy:", "port back:", "log:" or "end:". Lines go through a LogWriter, so
// that a reader who does not keep up never holds up the control cycle.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "log_writer.h"
#include "transmit_time_out.h"

namespace morvane {

class EventLog {
public:
    // An EventLog that is off writes nothing.
    explicit EventLog(bool on, LogWriter& to = LogWriter::standard_error()) : on_(on), to_(to) {}

    void start(std::optional<std::chrono::seconds> time_out, bool release_on_exit);
    void library_loaded(const std::string& path);
    void port_found(const std::string& readout);  // "378H"

    // The settled state of one control cycle: the carrier lines as read,
    // then the transmit keys as the data register holds them at the end of
    // the cycle (rig_wiring's key bits). The first cycle logs all four.
    void carriers(bool rig_a, bool rig_b);
    void keys(std::uint8_t data);

    // The time-out of `limit` dropped a transmitter, or re-armed it.
    void time_out(const TimeOutEvent& event, std::chrono::seconds limit);

    // Whether a port cycle of this control cycle found the port held by
    // another program: one line when that begins, one when it ends.
    void port_busy(bool busy);

    // The control operator's hold of both transmitters, on or off.
    void held(bool on);
    // Why no printer port was found: one line, "morvane: no printer port:
    // <cause>", written with the log on or off, beside the box or instead.
    void no_port(const std::string& cause);
    // The port library or one of its functions is missing, where nobody
    // can answer a box.
    void library_missing(const std::string& what);
    // morvane --release: the one line it writes, or its refusal.
    void released_by_command(const std::string& readout);
    void release_refused();
    void release_busy();
    // The first write of --status-file that failed.
    void status_file_failed(const std::string& why);

    // How the program ended, and the data register as it was left: what
    // the last port cycle wrote, if any; or 0 written once at the end.
    void end(const std::string& how, std::optional<std::uint8_t> left_at);
    void end_released(const std::string& how);

private:
    void line(const std::string& text);

    const bool on_;
    LogWriter& to_;
    std::optional<bool> carrier_[2];
    std::optional<bool> key_[2];
    bool port_busy_ = false;
};

}  // namespace morvane
