// A lamp of the main window: a circle of one colour, its diameter the
// smaller side of the widget, centred, without outline. Lit it is filled;
// dark nothing of it is drawn, so whatever lies behind shows through.
#pragma once

#include <QColor>
#include <QWidget>

namespace morvane {

class Lamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn WRITE setOn NOTIFY onChanged)

public:
    Lamp(QColor colour, QWidget* parent);

    bool isOn() const { return on_; }
    void setOn(bool on);
    QColor colour() const { return colour_; }

signals:
    void onChanged(bool on);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    bool on_ = false;
};

}  // namespace morvane
