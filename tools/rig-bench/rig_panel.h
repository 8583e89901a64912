// One rig as the bench sees it: its carrier line, driven by a toggle or
// while a button is held, and its transmit key read back from the data latch.
#pragma once

#include <QGroupBox>

#include <cstdint>
#include <optional>

#include "tovelsim/machine.h"

class QPushButton;

namespace tovel::rigs {

class KeyLamp;

class RigPanel : public QGroupBox {
    Q_OBJECT

public:
    RigPanel(tovel::sim::Machine& machine, tovel::sim::Rig rig, QWidget* parent = nullptr);

    // Shows the machine as it is now: the key, and the carrier line where
    // someone else (tovel-sim, a test) changed it. Ends a short press that
    // has been seen.
    void refresh();

    // How long ago a status read still counts as a program watching the
    // port: a controller that reads it every 100 ms, even late.
    static constexpr std::uint64_t watched_within_ns = 1'000'000'000;

private:
    // The line is active while the toggle is on or the hold button is down,
    // and after a press until a reader of the status register has seen it.
    void drive();
    // Whether the status register has been read since `pressed_at_ns_`, or
    // no program reads it at all.
    bool press_seen();

    tovel::sim::Machine& machine_;
    const tovel::sim::Rig rig_;
    QPushButton* toggle_;
    QPushButton* hold_;
    KeyLamp* key_;
    // CLOCK_MONOTONIC, as the trace: when the hold button last went down,
    // while no reader has seen that press.
    std::optional<std::uint64_t> pressed_at_ns_;
    // While that press waits: how far press_seen() has read the trace, and
    // the latest status read it found.
    tovel::sim::TracePosition looked_upto_;
    std::optional<std::uint64_t> status_read_ns_;
};

}  // namespace tovel::rigs
