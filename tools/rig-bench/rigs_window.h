// The rig bench: the far side of the simulated PC, where the two rigs of the
// repeater link are wired to its first parallel port.
#pragma once

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <optional>

#include "tovelsim/machine.h"

class QLabel;
class QPlainTextEdit;

namespace tovel::rigs {

class RigPanel;

class RigsWindow : public QWidget {
    Q_OBJECT

public:
    // Opens the machine that the simulated port library uses
    // ($TOVEL_SIM_MACHINE or the user's default); a machine that cannot be
    // opened is shown as an error in place of the rigs.
    explicit RigsWindow(QWidget* parent = nullptr);

    static constexpr int poll_ms = 30;
    static constexpr int cycles_shown = 64;

private:
    void poll();
    void show_cycles();

    std::optional<tovel::sim::Machine> machine_;
    RigPanel* rig_a_ = nullptr;
    RigPanel* rig_b_ = nullptr;
    QLabel* registers_ = nullptr;
    QPlainTextEdit* cycles_ = nullptr;
    std::uint64_t cycles_seen_ = 0;
    QTimer poll_timer_;
};

}  // namespace tovel::rigs
