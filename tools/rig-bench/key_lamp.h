// A round lamp that shows one transmit key: lit red while the key is down.
#pragma once

#include <QWidget>

namespace tovel::rigs {

class KeyLamp : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool on READ isOn WRITE setOn)

public:
    explicit KeyLamp(QWidget* parent = nullptr);

    bool isOn() const { return on_; }
    void setOn(bool on);

    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool on_ = false;
};

}  // namespace tovel::rigs
