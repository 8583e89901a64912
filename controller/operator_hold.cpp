/*
 * Keeps the operator's hold the same in four places: the kept state, the control cycle, the log
 * and the report. Signals and socket requests both become a HoldState that goes through change,
 * which does nothing if the link is already held or resumed as asked. start must run before the
 * first cycle, or a link held before a restart could key until the kept state is applied.
 */
#include "operator_hold.h"

#include "control_protocol.h"

namespace morvane {

OperatorHold::OperatorHold(const std::optional<std::string>& state_directory,
                           const std::optional<HoldInputSettings>& hold_input, ControlCycle& cycle, EventLog& log,
                           LinkReport& report)
    : kept_(state_directory), hold_input_(hold_input), cycle_(cycle), log_(log), report_(report)
{
}

// A state that cannot be loaded is logged and does not stop the start: the cycle gets whatever
// kept_ then holds. The report is told when the state names someone.
void OperatorHold::start(std::int64_t now)
{
    if (const std::string why = kept_.load(now); !why.empty())
        log_.hold_state_bad(kept_.path(), why);
    else if (kept_.kept())
        log_.hold_kept(kept_.state(), kept_.path());
    cycle_.hold(kept_.state().held);
    if (!kept_.state().by.empty())
        report_.hold(holder(kept_.state()), kept_.state().since);
}

void OperatorHold::signal(bool on, std::int64_t now)
{
    // Unnamed where nothing is kept: a hold of the process alone, as ever.
    change({on, now, kept_.kept() ? (on ? "SIGUSR1" : "SIGUSR2") : "", std::nullopt, ""});
}

std::string OperatorHold::change(const HoldState& next)
{
    // A second hold changes nothing, not even the reason or the time: the first holder's stay. The
    // answer still counts as success, since the link is as asked.
    if (kept_.state().held == next.held)
        return next.held ? "already " + text() : "not held, nothing to resume";
    const std::string not_kept = kept_.set(next);
    // Applied even when the state could not be written, so a full disk cannot keep the operator
    // from releasing the transmitters; the failure is logged and told below.
    cycle_.hold(next.held);
    const std::string who = next.by.empty() ? "" : holder(next);
    // Matters for a resume alone: the hold input is a separate hold, which this one's end does not
    // lift, so the operator must not be told that the link keys again.
    const bool input_holds = !next.held && hold_input_ && cycle_.held_by_input();
    if (log_.held(next.held, ControlCycle::Clock::now(), who, next.reason) && input_holds)
        log_.input_still_holds(*hold_input_);
    report_.hold(who, next.since);
    if (!not_kept.empty())
        log_.hold_not_kept(next.held, not_kept);
    std::string told = next.held      ? "held: both transmitters get 0 from this cycle on"
                       : input_holds ? "resumed, but the hold input still holds both transmitters"
                                     : "resumed: the link keys again";
    if (!not_kept.empty())
        told += "\nbut not kept on disk: " + not_kept + (next.held ? "; a restart would forget it" : "");
    else if (!kept_.kept())
        told += "\nnot kept on disk: Morvane runs without --state-directory";
    return told;
}

// The permission check comes before any command, so even status is refused to others. The command
// is cut to 40 characters before it reaches the log or an answer.
ControlServer::Answer OperatorHold::answer(const ControlRequest& r, const std::string& link, std::int64_t now)
{
    const std::string request = bounded_text(r.command, 40);
    if (!r.peer.permitted) {
        log_.control_refused(r.peer.who(), request);
        return {false, "you, " + r.peer.who() + ", may not control this link: only root and the members of group " +
                           control::group + " may (sudo adduser " + r.peer.name + " " + control::group + ")"};
    }
    if (r.command == "status")
        return {true, text() + "\nlink: " + (link.empty() ? "starting" : link) +
                          (kept_.kept() ? "\nkept in " + kept_.path() : "\nnot kept on disk")};
    if (r.command == "hold")
        return {true, change({true, now, r.peer.name, r.peer.uid, bounded_text(r.argument)})};
    if (r.command == "resume") {
        // A resume that its asker gave up waiting for is not carried out
        // behind their back; a hold is, as it only releases.
        if (r.peer_gone) {
            log_.control_dropped(r.peer.who(), "resume not carried out: morvanectl had gone before it was read");
            return {false, "gone"};
        }
        return {true, change({false, now, r.peer.name, r.peer.uid, ""})};
    }
    log_.control_dropped(r.peer.who(), "unknown request '" + request + "'");
    return {false, "unknown request '" + request + "': hold [REASON], resume or status"};
}

std::string OperatorHold::text() const
{
    const HoldState& s = kept_.state();
    // No name is recorded, as after a signal without a state directory, so there is nobody to
    // credit and the time is left out too.
    if (s.by.empty())
        return s.held ? "held" : "not held";
    const std::string since = local_time_text(s.since) + " by " + holder(s);
    if (!s.held)
        return "not held (resumed " + since + ")";
    return "held since " + since + (s.reason.empty() ? "" : ": " + s.reason);
}

}  // namespace morvane
