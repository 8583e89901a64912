// The link without its window: the port library, the one-copy lock and the
// port's lock, the control cycle with the busy-port rule, the event log,
// systemd's readiness, status and watchdog, the status file, the control
// operator's hold and the control socket, and the release at the end. The
// window (Morvane1) and the service's program (morvaned) drive it the same
// way: start() once, cycle() every 100 ms, end() once; each shows what it
// is told in its own way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "control_cycle.h"
#include "control_server.h"
#include "event_log.h"
#include "link_report.h"
#include "operator_hold.h"
#include "options.h"
#include "port_choice.h"
#include "port_library.h"
#include "port_lock.h"
#include "port_reach.h"
#include "report_rule.h"
#include "service_manager.h"
#include "single_instance.h"
#include "status_file.h"
#include "traffic_counts.h"

namespace morvane {

// Why the link ends before or instead of running: the exit status, the box
// that a window shows first where someone can answer it (caption empty:
// none), and the log's word for the end, which stop() logs once the box
// is closed.
struct LinkStop {
    int status;
    std::string caption;
    std::string text;
    std::string why;
};

// What a cycle leaves for the window beside its lamps.
struct LinkView {
    bool rig_a_receiving = false;
    std::optional<LinkStop> stop;  // the library went missing mid-run
};

// A lamp switched by the cycle, in its order among the cycle's port writes.
using LampSwitch = std::function<void(LampName lamp, bool lit)>;

class LinkUnit {
public:
    using Clock = ControlCycle::Clock;

    explicit LinkUnit(const Options& options);

    // Start-up: the log's start, the one-copy lock, the kept hold, the port
    // found and locked. Nothing: the link runs. Else how it ends; the
    // caller shows the box (where someone can answer it) and then calls
    // stop().
    std::optional<LinkStop> start();
    // Logs the end that start() or cycle() returned; nothing runs any more.
    void stop(const LinkStop& stop);

    // After a start() that found no port under a service: how long this try
    // waits before it ends (no_port_tries.h); 0 otherwise.
    std::chrono::seconds no_port_wait() const { return no_port_wait_; }

    // Once a start() has succeeded: the port's base, as the window shows it
    // ("378H"), and the adapter that the caption names where --lpt gave a
    // device node.
    std::uint16_t base() const { return base_; }
    const std::string& readout() const { return readout_; }
    std::optional<int> named_adapter() const { return named_adapter_; }

    // One control cycle, the status read at `now`: carrier lines in,
    // transmit keys out and `lamp` told of each switch between them, the
    // log, systemd and the status file told, and what waits on the control
    // socket answered. Does nothing unless the link runs.
    LinkView cycle(Clock::time_point now, const LampSwitch& lamp = {});

    // The control operator's hold (SIGUSR1 on, SIGUSR2 off).
    void hold(bool on);

    // The end (`signal`: the termination signal, or 0: the window closed):
    // with `release`, 0 written to the data register as the very last port
    // cycle. Logged; nothing when the link did not run.
    void end(int signal, bool release);

    bool running() const { return phase_ == Phase::running; }

private:
    enum class Phase { loading, running, ending };

    LinkStop no_port(const std::string& cause);
    void port_found(const ChosenPort& port);
    std::optional<LinkStop> take_port(int adapter);
    // A cycle whose status read could not get the port.
    void busy_cycle(Clock::time_point now);
    // A cycle on the lines read, `status`: the keys written, the lamps
    // switched, the log and the report told.
    void decide(std::uint8_t status, Clock::time_point now, const LampSwitch& lamp);
    LinkStop without_library(const PortLibraryMissing& missing);
    LinkStop refused(const std::string& why, int status);
    void report(const CycleOutcome& cycle, bool port_busy, Clock::time_point now);
    void track_reach(bool busy, Clock::time_point now);
    // `value` out to the data register, noted for the log. True when the
    // port was held by another program (the write may have gone nowhere).
    bool write_data(std::uint8_t value);

    const Options options_;
    Phase phase_ = Phase::loading;
    std::optional<SingleInstance> instance_;
    std::optional<PortLock> port_lock_;
    PortLibrary library_;
    std::uint16_t base_ = 0;
    std::string readout_;
    std::optional<int> named_adapter_;
    EventLog log_;
    ControlCycle cycle_;
    std::optional<std::uint8_t> data_written_;
    LinkView view_;
    bool port_hold_told_ = false;  // how the library holds the port, told after the first cycle
    ServiceManager service_;
    LinkReport report_;
    ReportRule rule_;
    TrafficCounts traffic_;
    PortReach reach_;
    std::optional<StatusFile> status_file_;
    std::chrono::seconds no_port_wait_{0};
    OperatorHold operator_hold_;
    ControlServer control_;
};

}  // namespace morvane
