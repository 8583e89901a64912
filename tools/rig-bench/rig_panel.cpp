/*
 * Turns a toggle and a hold button into one carrier line on the simulated machine, and shows the
 * line and the key as the machine has them. Button signals go through drive(), which sets the line
 * and then calls refresh(); the owner also calls refresh() regularly, since only there does a
 * short press end. Between press and end, `pressed_at_ns_` keeps the line up while press_seen()
 * searches the trace for a status read.
 */
#include "rig_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "key_lamp.h"
#include "monotonic_clock.h"
#include "rig_wiring.h"

namespace tovel::rigs {
namespace {

struct Wiring {
    const char* name;  // "a", "b": object names of the controls
    QString title;
    QString key_bit;
};

Wiring wiring(tovel::sim::Rig rig)
{
    const bool a = rig == tovel::sim::Rig::a;
    // The two-argument arg() fills %1 and %2 together; the next one fills the lowest marker left,
    // %3.
    return {a ? "a" : "b",
            QString("Rig %1 - carrier on %2 (status bit %3)")
                .arg(a ? "A" : "B", a ? "BUSY" : "SELECT")
                .arg(rig_wiring::carrier_bit(rig)),
            QString("Transmit key (data bit %1)").arg(rig_wiring::key_bit(rig))};
}

}  // namespace

RigPanel::RigPanel(tovel::sim::Machine& machine, tovel::sim::Rig rig, QWidget* parent)
    : QGroupBox(parent),
      machine_(machine),
      rig_(rig),
      toggle_(new QPushButton(this)),
      hold_(new QPushButton(tr("Hold for carrier"), this)),
      key_(new KeyLamp(this))
{
    const Wiring w = wiring(rig);
    const QString name = QString::fromLatin1(w.name);
    setTitle(w.title);
    setObjectName(QStringLiteral("rig_") + name);
    toggle_->setObjectName(QStringLiteral("carrier_toggle_") + name);
    hold_->setObjectName(QStringLiteral("carrier_hold_") + name);
    key_->setObjectName(QStringLiteral("key_lamp_") + name);

    toggle_->setCheckable(true);
    // Set before the signals are connected, so that taking over the line's present state doesn't
    // drive it.
    toggle_->setChecked(machine_.carrier(rig_));
    toggle_->setToolTip(tr("Switches the carrier line on or off"));
    hold_->setToolTip(tr("The carrier line is on while this button is held down; after a short click, until "
                         "the status register has been read"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(toggle_, 0, 0);
    layout->addWidget(hold_, 0, 1);
    layout->addWidget(key_, 1, 0, Qt::AlignRight);
    layout->addWidget(new QLabel(w.key_bit, this), 1, 1);

    connect(toggle_, &QPushButton::toggled, this, &RigPanel::drive);
    connect(hold_, &QPushButton::pressed, this, [this] {
        drive();
        // Stamped after drive(), so a status read made just before the line rose is not taken for
        // one that saw it.
        pressed_at_ns_ = monotonic_ns();  // once the line is up
    });
    connect(hold_, &QPushButton::released, this, &RigPanel::drive);
    refresh();
}

void RigPanel::drive()
{
    machine_.set_carrier(rig_, toggle_->isChecked() || hold_->isDown() || pressed_at_ns_.has_value());
    refresh();
}

bool RigPanel::press_seen()
{
    // The whole trace at a press's first look, then only what came since.
    const std::uint16_t status_port = static_cast<std::uint16_t>(machine_.bios().lpt[0] + 1);
    const tovel::sim::TraceSlice slice = machine_.trace_since(looked_upto_);
    looked_upto_ = slice.end;
    for (const tovel::sim::Cycle& cycle : slice.cycles)
        if (cycle.kind == tovel::sim::CycleKind::in && cycle.where == status_port)
            status_read_ns_ = cycle.time_ns;
    if (!status_read_ns_)
        return true;  // never read: nobody is watching
    // Called only while a press waits, so `pressed_at_ns_` is set. With a press at 5.00 s and the
    // last read at 4.95 s, the press waits at 5.05 s; without another read it ends just after 5.95
    // s.
    return *status_read_ns_ >= *pressed_at_ns_ || monotonic_ns() - *status_read_ns_ > watched_within_ns;
}

void RigPanel::refresh()
{
    // The line falls back to what the toggle says. Clearing the trace position makes the next
    // press search from the start again.
    if (pressed_at_ns_ && !hold_->isDown() && press_seen()) {
        pressed_at_ns_.reset();
        looked_upto_ = {};
        status_read_ns_.reset();
        machine_.set_carrier(rig_, toggle_->isChecked());
    }
    key_->setOn(machine_.keyed(rig_));
    // During a press the line is up because of the hold button, and copying it would switch the
    // toggle on for good. The blocker stops setChecked() from calling drive() through the toggled
    // signal.
    if (!hold_->isDown() && !pressed_at_ns_) {
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(machine_.carrier(rig_));
    }
    toggle_->setText(toggle_->isChecked() ? tr("Stop carrier") : tr("Start carrier"));
}

}  // namespace tovel::rigs
