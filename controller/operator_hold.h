// The control operator's hold as the link carries it out: at the start the
// kept state before the first cycle; a hold or resume by signal or from
// the control socket, kept, applied to the control cycle, logged and
// reported; and the answers to morvanectl.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "control_cycle.h"
#include "control_server.h"
#include "event_log.h"
#include "hold_input.h"
#include "kept_hold.h"
#include "link_report.h"

namespace morvane {

class OperatorHold {
public:
    // `state_directory`: where the hold is kept (--state-directory), or
    // none for a hold of the process alone; `hold_input`: the hold input,
    // which a resume does not lift.
    OperatorHold(const std::optional<std::string>& state_directory, const std::optional<HoldInputSettings>& hold_input,
                 ControlCycle& cycle, EventLog& log, LinkReport& report);

    // Before the first cycle, at Unix time `now`.
    void start(std::int64_t now);
    // SIGUSR1 (on) or SIGUSR2 (off).
    void signal(bool on, std::int64_t now);
    // The answer to one request on the control socket; `link` is the
    // link's status line, empty before its first cycle.
    ControlServer::Answer answer(const ControlRequest& request, const std::string& link, std::int64_t now);

private:
    // Holds or resumes as `next` says; nothing when the hold is so
    // already. Returns what the operator is told.
    std::string change(const HoldState& next);
    // "held since ... by ...: reason", "not held".
    std::string text() const;

    KeptHold kept_;
    const std::optional<HoldInputSettings> hold_input_;
    ControlCycle& cycle_;
    EventLog& log_;
    LinkReport& report_;
};

}  // namespace morvane
