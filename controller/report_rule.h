// When a control cycle's outcome goes out to those who watch the link
// without the window: systemd hears the status line on the first cycle and
// on every change, and the link is ready after its first cycle that reached
// the port; the status file is rewritten on every change and at least every
// status_file_refresh, so that a watcher tells a stalled link from a quiet one.
#pragma once

#include <chrono>
#include <optional>

#include "control_cycle.h"

namespace morvane {

class ReportRule {
public:
    using Clock = ControlCycle::Clock;
    struct Due {
        bool status;       // STATUS= the new line
        bool ready;        // READY=1
        bool status_file;  // the file rewritten
    };

    // A cycle that reached the port, `changed` when what the status line or
    // the file tells changed, at `now`.
    Due cycle(bool changed, Clock::time_point now);
    // Whether a cycle reached the port already (the status line tells it).
    bool reported() const { return published_at_.has_value(); }

private:
    std::optional<Clock::time_point> published_at_;
};

}  // namespace morvane
