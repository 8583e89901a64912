// One rig as the bench sees it: its carrier line, driven by a toggle or
// while a button is held, and its transmit key read back from the data latch.
#pragma once

#include <QGroupBox>

#include "tovelsim/machine.h"

class QPushButton;

namespace tovel::bench {

class KeyLamp;

class RigPanel : public QGroupBox {
    Q_OBJECT

public:
    RigPanel(tovel::sim::Machine& machine, tovel::sim::Rig rig, QWidget* parent = nullptr);

    // Shows the machine as it is now: the key, and the carrier line where
    // someone else (tovel-sim, a test) changed it.
    void refresh();

private:
    // The line is active while the toggle is on or the hold button is down.
    void drive();

    tovel::sim::Machine& machine_;
    const tovel::sim::Rig rig_;
    QPushButton* toggle_;
    QPushButton* hold_;
    KeyLamp* key_;
};

}  // namespace tovel::bench
