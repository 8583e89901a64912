/*
 * Runs the link from start to end: start() claims the port, cycle() is then called again and
 * again, and end() or stop() closes the log. A cycle serves control requests, reads the status
 * register, lets the control cycle decide, carries out the effects and reports the outcome to the
 * log, the service manager and the status file. phase_ governs it all: outside the running phase,
 * cycle() returns the last view without touching the port. Whether another program has the port is
 * learned from errno right after each library call.
 */
#include "link_unit.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "command_line.h"
#include "end_bounds.h"
#include "kernel_port.h"
#include "no_port_tries.h"
#include "port_choice.h"
#include "port_hold.h"
#include "port_holder.h"
#include "port_record.h"

namespace morvane {
namespace {

std::int64_t unix_time()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

}  // namespace

LinkUnit::LinkUnit(const Options& options)
    : options_(options),
      log_(options.log),
      cycle_(options.time_out, options.heartbeat_bit, options.timing, options.station_id, options.hold_input,
             options.courtesy),
      report_(gui_main::version(), options.time_out, options.station_id.has_value(), options.hold_input.has_value(),
              options.heartbeat_bit),
      traffic_(options.timing.key_up_delay),
      operator_hold_(options.state_directory, options.hold_input, cycle_, log_, report_),
      control_(control_socket_from_service_manager())
{
    if (options.status_file)
        status_file_.emplace(*options.status_file);
}

// Returns nullopt once the link runs, else the reason to stop. The order matters: the instance
// check comes before anything shared is touched, the kept hold before any cycle, and the port's
// lock and record before the phase becomes running.
std::optional<LinkStop> LinkUnit::start()
{
    log_.start(options_.time_out, options_.release_on_exit, options_.heartbeat_bit, options_.timing, options_.hold_input,
               options_.courtesy);
    if (!options_.heartbeat_bit && started_by_systemd())
        log_.no_heartbeat();
    if (options_.station_id)
        log_.station_id(*options_.station_id);
    instance_.emplace();
    if (!instance_->unsafe().empty())
        return refused("refused: the runtime directory is not trusted: " + instance_->unsafe(), exit_status::refused);
    if (!instance_->first())
        return refused("another copy is already running", exit_status::ended);
    // Before the first cycle, so that a held link's first write holds.
    operator_hold_.start(unix_time());
    ChosenPort port;
    try {
        port = choose_port(library_, options_);
    } catch (const PortLibraryMissing& missing) {
        return without_library(missing);
    }
    base_ = port.base;
    log_.library_loaded(library_.file_path());
    // A base of 0 stands for no port, and port.no_port then tells the cause.
    if (base_ == 0)
        return no_port(port.no_port);
    if (auto refusal = take_port(port.adapter))
        return refusal;
    // A port that was found and taken ends the row of failed tries that no_port() counts.
    if (const std::string runtime = service_runtime_directory(); !runtime.empty())
        forget_no_port_tries(runtime);
    port_found(port);
    phase_ = Phase::running;
    return std::nullopt;
}

// The terminal or the journal learns why; a box says no more.
LinkStop LinkUnit::no_port(const std::string& cause)
{
    // The count has to outlive the process, so it needs the service's runtime directory; without
    // one the bare cause is logged. With one, a third try might read "...; try 3 in a row, the
    // next in 60 s", the same in the log and the unit's status.
    if (const std::string runtime = service_runtime_directory(); runtime.empty()) {
        log_.no_port(cause);
    } else {
        // One line a try, and the unit's status says why meanwhile.
        const NoPortTry tried = count_no_port_try(runtime);
        const std::string tries = "try " + std::to_string(tried.number) + " in a row, the next in " +
                                  std::to_string(tried.next.count()) + " s";
        log_.no_port(cause + "; " + tries);
        service_.status("no printer port: " + cause + "; " + tries);
        no_port_wait_ = tried.wait;
    }
    return {exit_status::no_port, "ERROR!", "No printer port found!!!", "no printer port found"};
}

void LinkUnit::port_found(const ChosenPort& port)
{
    readout_ = base_readout(base_);
    if (options_.lpt_node)
        named_adapter_ = port.adapter;
    const std::string name = port_name(port, options_);
    log_.port_found(name.empty() ? readout_ : readout_ + " (" + name + ")");
    if (port.node)
        report_.port_found(readout_, adapter_name(port.adapter), node_path(*port.node));
    else
        report_.port_found(readout_);
}

// No other Morvane, of any user, drives the port, and the release will find
// which one this one drives, before its first cycle.
std::optional<LinkStop> LinkUnit::take_port(int adapter)
{
    // The lock comes before the record, so a copy refused the port does not write a record of it.
    // The record goes into the instance's directory, so instance_ must exist by now.
    port_lock_.emplace(base_);
    std::string refusal = port_lock_->refusal();
    if (refusal.empty())
        if (const std::string failed = write_port_record(instance_->directory(), {adapter, base_}); !failed.empty())
            refusal = "the port driven cannot be recorded: " + failed;
    if (refusal.empty())
        return std::nullopt;
    return refused("refused: " + refusal, exit_status::refused);
}

LinkStop LinkUnit::refused(const std::string& why, int status)
{
    // With the phase at ending, a later end() returns at once and logs no second end. The two
    // texts for a box stay empty.
    phase_ = Phase::ending;
    return {status, {}, {}, why};
}

LinkStop LinkUnit::without_library(const PortLibraryMissing& missing)
{
    // The log gets the cause here only where no box can be answered; the returned stop carries it
    // in either case.
    if (!options_.box_answerable)
        log_.library_missing(missing.one_line());
    return {exit_status::no_port, "Morvane Repeat", missing.what(), missing.one_line()};
}

void LinkUnit::stop(const LinkStop& stop)
{
    phase_ = Phase::ending;
    log_.end(stop.why, data_written_);
}

// The library leaves errno EBUSY after a port cycle that could not get the
// port from another program within its bound; the cycle goes on regardless.
LinkView LinkUnit::cycle(Clock::time_point now, const LampSwitch& lamp)
{
    if (phase_ != Phase::running)
        return view_;
    // Requests are served before the port is read, so that whatever an answer changes in cycle_ is
    // in place when run() decides. Until the rule has reported once, the answer gets an empty
    // status line.
    control_.serve(ControlServer::Clock::now(), [this](const ControlRequest& r) {
        return operator_hold_.answer(r, rule_.reported() ? report_.status_line() : std::string(), unix_time());
    });
    try {
        const std::int16_t status = library_.Inp(base_ + 1);
        // Read straight after Inp(), before another call can overwrite errno. The status register
        // lies one above the base, 0x379 for a base of 0x378.
        const bool busy = errno == EBUSY;
        log_.hold_toggles(cycle_.holding(), now);
        if (!port_hold_told_) {
            port_hold_told_ = true;
            if (const std::string hold = port_hold_text(base_); !hold.empty())
                log_.port_hold(hold);
            report_.port_hold(port_hold(base_));
        }
        if (busy)
            busy_cycle(now);
        else
            decide(static_cast<std::uint8_t>(status), now, lamp);
    } catch (const PortLibraryMissing& missing) {
        // The stop travels in a copy, so only this call returns it: view_ stays as it was, and the
        // phase makes the next call return early.
        LinkView ended = view_;
        ended.stop = without_library(missing);
        phase_ = Phase::ending;  // stop() logs the end, once the box is closed
        return ended;
    }
    return view_;
}

// All ones from a port nobody let us reach are not the rigs' lines: nothing
// is decided on them, the lamps and the data register stay as the last
// real cycle left them.
void LinkUnit::busy_cycle(Clock::time_point now)
{
    log_.port_busy(true);
    report_.port_unreachable();
    // Follows port_unreachable() and precedes the status, so that a port declared lost in this
    // very cycle is already in the line sent below. cycle_ran() is told even though nothing was
    // decided, because the loop itself did run.
    track_reach(true, now);
    service_.status(report_.status_line());
    service_.cycle_ran(now);
}

void LinkUnit::decide(std::uint8_t status, Clock::time_point now, const LampSwitch& lamp)
{
    const CycleOutcome cycle = cycle_.run(status, now);
    view_.rig_a_receiving = cycle.rig_a_receiving;
    // The traffic is counted here, before report() copies the totals into the status file's
    // figures.
    log_.carriers(cycle.rig_a_receiving, cycle.rig_b_receiving, traffic_.cycle(cycle, now));
    for (const CarrierEvent& event : cycle.carrier_events)
        log_.carrier_not_acted_on(event, options_.timing);
    // The options are dereferenced unchecked here and for the time-outs below: run() may report
    // such a change only where the matching option is set.
    if (cycle.hold_input_changed)
        log_.input_held(*options_.hold_input, cycle.held_by_input, cycle_.holding());
    for (const TimeOutEvent& event : cycle.time_out_events)
        log_.time_out(event, *options_.time_out);
    if (cycle.id_event)
        log_.id(*cycle.id_event);
    bool busy = false;
    for (const Effect& effect : cycle) {
        // write_data() stands left of || on purpose. The other way round, a first write that met a
        // busy port would make the rest of the cycle's writes be skipped.
        if (effect.kind == Effect::Kind::out)
            busy = write_data(effect.data) || busy;
        else if (lamp)
            lamp(effect.lamp, effect.lit);
    }
    log_.port_busy(busy);
    // data_written_ is filled by write_data(), so the first cycle that decides has to include an
    // out effect before this line.
    log_.keys(*data_written_);
    // Comes before report(), so that the status line and the file already tell of a port just lost
    // or regained.
    track_reach(busy, now);
    report(cycle, busy, now);
}

void LinkUnit::report(const CycleOutcome& cycle, bool port_busy, Clock::time_point now)
{
    report_.traffic(traffic_);
    // Mind the names: cycle_.held() gives the data bits the time-out holds, while cycle_.holding()
    // is the operator's hold. The report has to take in the outcome before status_line() or
    // metrics() is read below.
    const bool changed = report_.cycle(cycle, cycle_.held(), cycle_.holding(), port_busy, now);
    const ReportRule::Due due = rule_.cycle(changed, now);
    service_.cycle_ran(now);
    if (due.status)
        service_.status(report_.status_line());
    if (due.ready)
        service_.ready();
    if (!status_file_)
        return;
    if (due.status_file)
        status_file_->publish(report_.metrics());
    // The news is collected in every cycle, whether or not a write was due. An empty failure means
    // that writing works again, after failed_writes attempts that did not.
    for (const StatusFileNews& news : status_file_->take_news())
        if (news.failure.empty())
            log_.status_file_back(news.failed_writes);
        else
            log_.status_file_failed(news.failure);
}

// A port busy for seconds is a failed link: told once, with its holder,
// to the journal, systemd and the status file, until it comes back.
void LinkUnit::track_reach(bool busy, Clock::time_point now)
{
    // Acts only on a change, so the holder is looked up once for each loss and not in every busy
    // cycle.
    switch (reach_.cycle(busy, now)) {
    case PortReach::Change::none:
        return;
    case PortReach::Change::lost: {
        const std::string holder = port_holder("/", base_);
        log_.port_unreachable(holder);
        report_.port_lost(holder);
        service_.error(EBUSY);
        break;
    }
    case PortReach::Change::back:
        report_.port_reached();
        service_.error(0);
        break;
    }
    // Published at once, outside the rule's schedule: a busy cycle never gets to report(), and the
    // file would go on showing a reachable port.
    if (status_file_)
        status_file_->publish(report_.metrics());
}

void LinkUnit::hold(bool on)
{
    operator_hold_.signal(on, unix_time());
}

void LinkUnit::end(int signal, bool release)
{
    if (phase_ != Phase::running)
        return;  // ended already, and logged
    phase_ = Phase::ending;
    // sigabbrev_np() gives the name without its prefix, "TERM" for SIGTERM; signal 0 means the
    // window was closed.
    const std::string how = signal ? std::string("SIG") + sigabbrev_np(signal) : std::string("window closed");
    if (!release) {
        log_.end(how, data_written_);
        return;
    }
    try {
        // Clears the data bits if the port comes free within end_release_wait. data_written_
        // becomes 0 only on success, so the other two endings log the value last written.
        if (library_.out_when_free(base_, 0, end_release_wait)) {
            data_written_ = 0;
            log_.end_released(how);
        } else {
            log_.end(how + ", not released: another program held the port", data_written_);
        }
    } catch (const PortLibraryMissing& missing) {
        log_.end(how + ", not released: " + missing.one_line(), data_written_);
    }
}

bool LinkUnit::write_data(std::uint8_t value)
{
    library_.Out(base_, value);
    // Taken at once, as after Inp(): a later call could change errno.
    const bool busy = errno == EBUSY;
    data_written_ = value;
    return busy;
}

}  // namespace morvane
