/*
 * Paints a filled circle, bright or dark red by one stored flag, and asks for a repaint only when
 * that flag changes.
 */
#include "key_lamp.h"

#include <QPainter>

namespace tovel::rigs {

KeyLamp::KeyLamp(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void KeyLamp::setOn(bool on)
{
    if (on == on_)
        return;
    on_ = on;
    update();
}

void KeyLamp::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette().color(QPalette::WindowText), 1));
    painter.setBrush(on_ ? QColor(255, 0, 0) : QColor(64, 0, 0));
    // The margin keeps the outline inside the widget: 24 by 24 gives a circle of 22 at offset 1.
    const int d = qMin(width(), height()) - 2;
    painter.drawEllipse(QRect((width() - d) / 2, (height() - d) / 2, d, d));
}

}  // namespace tovel::rigs
