/*
 * Keeps a lamp's state and paints it as a filled circle while it is lit.
 */
#include "lamp.h"

#include <QPainter>

namespace morvane {

Lamp::Lamp(QColor colour, QWidget* parent) : QWidget(parent), colour_(colour) {}

void Lamp::setOn(bool on)
{
    // Switching to the same state neither repaints nor signals, so setOn can be called every
    // cycle.
    if (on == on_)
        return;
    on_ = on;
    update();
    emit onChanged(on);
}

void Lamp::paintEvent(QPaintEvent*)
{
    if (!on_)
        return;
    const int diameter = qMin(width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    // Half the spare length goes before the circle: at 30 by 20, it starts at x 5, y 0.
    painter.drawEllipse((width() - diameter) / 2, (height() - diameter) / 2, diameter, diameter);
}

}  // namespace morvane
