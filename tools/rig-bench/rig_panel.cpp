#include "rig_panel.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "key_lamp.h"

namespace tovel::bench {
namespace {

struct Wiring {
    const char* name;     // "a", "b": object names of the controls
    const char* title;
    const char* key_bit;
};

Wiring wiring(tovel::sim::Rig rig)
{
    if (rig == tovel::sim::Rig::a)
        return {"a", "Rig A - carrier on BUSY (status bit 7)", "Transmit key (data bit 0)"};
    return {"b", "Rig B - carrier on SELECT (status bit 4)", "Transmit key (data bit 1)"};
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
    setTitle(QString::fromLatin1(w.title));
    setObjectName(QStringLiteral("rig_") + name);
    toggle_->setObjectName(QStringLiteral("carrier_toggle_") + name);
    hold_->setObjectName(QStringLiteral("carrier_hold_") + name);
    key_->setObjectName(QStringLiteral("key_lamp_") + name);

    toggle_->setCheckable(true);
    toggle_->setChecked(machine_.carrier(rig_));
    toggle_->setToolTip(tr("Switches the carrier line on or off"));
    hold_->setToolTip(tr("The carrier line is on while this button is held down"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(toggle_, 0, 0);
    layout->addWidget(hold_, 0, 1);
    layout->addWidget(key_, 1, 0, Qt::AlignRight);
    layout->addWidget(new QLabel(QString::fromLatin1(w.key_bit), this), 1, 1);

    connect(toggle_, &QPushButton::toggled, this, &RigPanel::drive);
    connect(hold_, &QPushButton::pressed, this, &RigPanel::drive);
    connect(hold_, &QPushButton::released, this, &RigPanel::drive);
    refresh();
}

void RigPanel::drive()
{
    machine_.set_carrier(rig_, toggle_->isChecked() || hold_->isDown());
    refresh();
}

void RigPanel::refresh()
{
    key_->setOn(machine_.keyed(rig_));
    if (!hold_->isDown()) {
        const QSignalBlocker quiet(toggle_);
        toggle_->setChecked(machine_.carrier(rig_));
    }
    toggle_->setText(toggle_->isChecked() ? tr("Carrier on") : tr("Carrier off"));
}

}  // namespace tovel::bench
