// The main window of the repeat controller: its controls, its start-up
// handler and the handlers of its two timers, which show what the link
// (link_unit.h) tells them.
#pragma once

#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <optional>

#include "lamp.h"
#include "link_unit.h"
#include "options.h"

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
    // no printer port was found or that the port library is missing, 6
    // when refused (link_unit.h).
    std::optional<int> Form_Load();

    // After a Form_Load that found no port under a service: how long this
    // try waits before it ends (no_port_tries.h); 0 otherwise.
    std::chrono::seconds no_port_wait() const { return link_.no_port_wait(); }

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
    // Stops both timers for good, shows the box of `stop` where someone can
    // answer it, and logs the end.
    void end_with(const LinkStop& stop);
    void stop_timers();
    Lamp* lamp(LampName name) const;

    // The parallel port's base, 0 to 0xFFFF, set once by Form_Load (0: no
    // port); rig A's carrier as the control cycle last saw it.
    std::uint16_t PortBase = 0;
    bool RigAReceiving = false;

    const QString time_format_;
    const Options options_;
    LinkUnit link_;
};

}  // namespace morvane
