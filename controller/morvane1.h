// The main window of the repeat controller: its controls, its start-up
// handler and the handlers of its two timers. It also runs the link: the
// control cycle with the busy-port rule, the event log, systemd's
// readiness, status and watchdog, the status file, the hold and the release
// at the end.
#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "control_cycle.h"
#include "control_server.h"
#include "event_log.h"
#include "link_report.h"
#include "lamp.h"
#include "operator_hold.h"
#include "options.h"
#include "port_library.h"
#include "service_manager.h"
#include "port_lock.h"
#include "port_reach.h"
#include "single_instance.h"
#include "status_file.h"

namespace morvane {

class Morvane1 : public QWidget {
    Q_OBJECT

public:
    // The window as the program runs it, with the operator's options.
    explicit Morvane1(const Options& options, QWidget* parent = nullptr);
    // The window alone: no log, no time-out.
    explicit Morvane1(QWidget* parent = nullptr);

    // Start-up, run once after the window is created and before it is
    // shown. Returns the exit status when the program is to end instead of
    // running: 0 when another copy runs already, 1 after the box that says
    // no printer port was found or that the port library is missing.
    std::optional<int> Form_Load();

    // After a Form_Load that found no port under a service: how long this
    // try waits before it ends (no_port_tries.h); 0 otherwise.
    std::chrono::seconds no_port_wait() const { return no_port_wait_; }

    // The control cycle, every 100 ms: carrier lines in, transmit keys out.
    void SystemTimer_Timer();
    // The clock readout, every second.
    void Timer1_Timer();

    // After the window has closed (`signal`: the termination signal that
    // closed it, or 0): no handler runs any more; with `release`, 0 is
    // written to the data register as the very last port cycle. Logged.
    void end(int signal, bool release);

    // The control operator's hold (SIGUSR1 on, SIGUSR2 off): both
    // transmitters released in every cycle while the carriers are still
    // read, shown and logged. Kept on disk with --state-directory, as a
    // hold through the control socket (morvanectl) is. The hold input's hold
    // is another, beside it.
    void hold(bool on);

    // Controls, back to front: made in this order, which stacks them so.
    QLabel* const Label1;
    QLabel* const Label2;
    QLabel* const Kudos1;
    QLabel* const Label3;
    QLabel* const Label4;
    QLabel* const Label5;
    Lamp* const Circle1;
    Lamp* const Circle2;
    Lamp* const Circle3;
    Lamp* const Circle4;
    QLabel* const Label7;
    QLabel* const Label6;
    QTimer SystemTimer;
    QTimer Timer1;

private:
    // Handlers run only between a successful start-up and the end of the
    // program; a modal box's event loop delivers timer events too.
    enum class Phase { loading, running, ending };

    // Stops every handler for good, shows a modal error box (where someone
    // can answer it) and logs the end, `why`.
    void end_with_box(const QString& caption, const QString& text, const std::string& why);
    // end_with_box() for a library or function that is missing.
    void end_without_library(const PortLibraryMissing& missing);
    // The port's lock and the record of the port driven; the exit status
    // when refused.
    std::optional<int> take_port(int adapter);
    // After each cycle: systemd's status and watchdog, the status file.
    void report(const CycleOutcome& cycle, bool port_busy, ControlCycle::Clock::time_point now);
    // After each cycle: whether the port is still within reach.
    void track_reach(bool busy, ControlCycle::Clock::time_point now);
    // Stops every handler for good.
    void stop();
    // Out of `value` to the data register, noted for the log. True when
    // the port was held by another program (the write may have gone nowhere).
    bool write_data(std::uint8_t value);
    Lamp* lamp(LampName name) const;

    // The parallel port's base, 0 to 0xFFFF, set once by Form_Load (0: no
    // port); rig A's carrier as the control cycle last saw it.
    std::uint16_t PortBase = 0;
    bool RigAReceiving = false;

    Phase phase_ = Phase::loading;
    std::optional<SingleInstance> instance_;
    std::optional<PortLock> port_lock_;
    PortLibrary library_;
    const QString time_format_;
    const Options options_;
    EventLog log_;
    ControlCycle cycle_;
    std::optional<std::uint8_t> data_written_;
    bool port_hold_told_ = false;  // how the library holds the port, told after the first cycle
    // What systemd and the status file learn of the link.
    ServiceManager service_;
    LinkReport report_;
    TrafficCounts traffic_;
    PortReach reach_;
    std::optional<StatusFile> status_file_;
    bool reported_ = false;
    std::optional<ControlCycle::Clock::time_point> published_at_;
    std::chrono::seconds no_port_wait_{0};
    // The control operator's hold, and the socket that morvanectl speaks to.
    OperatorHold operator_hold_;
    ControlServer control_;
};

}  // namespace morvane
