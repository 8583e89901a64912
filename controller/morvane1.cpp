#include "morvane1.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QTime>
#include <cstdint>

#include "clock_format.h"
#include "fonts.h"
#include "twips.h"

namespace morvane {
namespace {

// State of the controller module, alive for the whole run (one window a
// process): the parallel port's base as the library's result is read, and
// rig A's carrier as the control cycle last saw it.
std::int16_t PortBase = 0;
bool RigAReceiving = false;

const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor yellow(255, 255, 0);

// A label keeps its box whatever its text; its background is transparent.
QLabel* label(QWidget* parent, const char* name, const QString& text, QRect box,
              Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(box);
    l->setAlignment(alignment | Qt::AlignTop);
    return l;
}

QLabel* in_font(QLabel* l, const QFont& font)
{
    l->setFont(font);
    return l;
}

QLabel* coloured(QLabel* l, const QColor& colour)
{
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

Lamp* lamp(QWidget* parent, const char* name, const QColor& colour, QRect box)
{
    auto* l = new Lamp(colour, parent);
    l->setObjectName(name);
    l->setGeometry(box);
    return l;
}

}  // namespace

// Siblings stack in the order they are made, the last one in front.
Morvane1::Morvane1(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Label1(coloured(in_font(label(this, "Label1", "Morvane Repeat", twips_rect(960, 120, 5175, 855)), title_font()),
                      red)),
      Label2(in_font(label(this, "Label2", " ", twips_rect(3120, 3720, 1095, 375)), label_font())),
      Kudos1(coloured(label(this, "Kudos1", "73 from the Morvane repeater link", twips_rect(960, 840, 4935, 255),
                            Qt::AlignHCenter),
                      yellow)),
      Label3(in_font(label(this, "Label3", "System port    :", twips_rect(1440, 3720, 1695, 375)), label_font())),
      Label4(in_font(label(this, "Label4", "System time    :", twips_rect(1440, 4080, 1695, 375)), label_font())),
      Label5(in_font(label(this, "Label5", " ", twips_rect(3120, 4080, 1815, 255)), label_font())),
      Circle1(lamp(this, "Circle1", green, twips_rect(1680, 2040, 1575, 1095))),
      Circle2(lamp(this, "Circle2", green, twips_rect(3480, 2040, 1455, 1095))),
      Circle3(lamp(this, "Circle3", red, twips_rect(1680, 2040, 1575, 1095))),
      Circle4(lamp(this, "Circle4", red, twips_rect(3480, 2040, 1455, 1095))),
      Label7(in_font(label(this, "Label7", "RIG A", twips_rect(1920, 2400, 975, 495), Qt::AlignHCenter), label_font())),
      Label6(in_font(label(this, "Label6", "RIG B", twips_rect(3720, 2400, 975, 495), Qt::AlignHCenter), label_font())),
      time_format_(long_time_format())
{
    setObjectName("Morvane1");
    setWindowTitle("Morvane Repeat");
    setFixedSize(twips(6630), twips(5610));
    setWindowIcon(QIcon(":/icon.png"));
    // As the window's own background the picture is drawn unscaled from the
    // top-left corner; only the part that fits the client area shows.
    QPalette background = palette();
    background.setBrush(QPalette::Window, QPixmap(":/background.png"));
    setPalette(background);

    // A coarse timer may be off by 5 % of its period; the cycle keeps 100 ms.
    SystemTimer.setTimerType(Qt::PreciseTimer);
    SystemTimer.setInterval(100);
    connect(&SystemTimer, &QTimer::timeout, this, &Morvane1::SystemTimer_Timer);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &Morvane1::Timer1_Timer);
    SystemTimer.start();
    Timer1.start();
}

std::optional<int> Morvane1::Form_Load()
{
    instance_.emplace();
    if (!instance_->first()) {
        phase_ = Phase::ending;
        SystemTimer.stop();
        Timer1.stop();
        return 0;
    }
    try {
        PortBase = library_.GetLptBaseAddr(1);
    } catch (const PortLibraryMissing& missing) {
        end_with_box("Morvane Repeat", missing.what());
        return 1;
    }
    if (PortBase <= 0) {
        end_with_box("ERROR!", "No printer port found!!!");
        return 1;
    }
    Label2->setText(QString::number(PortBase, 16).toUpper() + "H");
    phase_ = Phase::running;
    return std::nullopt;
}

void Morvane1::SystemTimer_Timer()
{
    if (phase_ != Phase::running)
        return;
    try {
        const std::int16_t status = library_.Inp(PortBase + 1);
        if (status & 0x80) {
            RigAReceiving = true;
            Circle1->setOn(true);
        } else {
            RigAReceiving = false;
            Circle1->setOn(false);
        }
        bool RigBReceiving;
        if (status & 0x10) {
            RigBReceiving = true;
            Circle2->setOn(true);
        } else {
            RigBReceiving = false;
            Circle2->setOn(false);
        }
        if (RigAReceiving) {
            library_.Out(PortBase, 2);
            Circle4->setOn(true);
        }
        if (RigBReceiving) {
            library_.Out(PortBase, 1);
            Circle3->setOn(true);
        }
        if (!RigAReceiving) {
            Circle4->setOn(false);
            if (!RigBReceiving) {
                Circle3->setOn(false);
                library_.Out(PortBase, 0);
            }
        }
    } catch (const PortLibraryMissing& missing) {
        end_with_box("Morvane Repeat", missing.what());
        QCoreApplication::exit(1);
    }
}

void Morvane1::Timer1_Timer()
{
    if (phase_ != Phase::running)
        return;
    Label5->setText(QLocale().toString(QTime::currentTime(), time_format_));
}

void Morvane1::end_with_box(const QString& caption, const QString& text)
{
    phase_ = Phase::ending;
    SystemTimer.stop();
    Timer1.stop();
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
    box.exec();
}

}  // namespace morvane
