/*
 * Builds the fixed-size window and turns two timers into work: one runs the link's control cycle
 * and switches the lamps from it, the other refreshes the clock text. Form_Load() has to succeed
 * before either tick does anything, because both handlers return while the link isn't running. A
 * failed start and a stop in mid-run both go through end_with(), which silences the timers, shows
 * the box if there is one to show and lets the link log its end.
 */
#include "morvane1.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QTime>
#include <cstdint>

#include "clock_format.h"
#include "cycle_time.h"
#include "fonts.h"
#include "twips.h"

namespace morvane {
namespace {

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

// Hands back the label it was given, as coloured() does, so that the constructor's initialisers
// can nest the calls around label().
QLabel* in_font(QLabel* l, const QFont& font)
{
    l->setFont(font);
    return l;
}

QLabel* coloured(QLabel* l, const QColor& colour)
{
    // The palette is changed as a copy and set back, so the label's other colours stay; WindowText
    // is the role a QLabel draws its text in.
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

// A green and a red lamp are given the same box for each rig, so the lamps overlap and the red
// one, made later, lies in front.
Lamp* new_lamp(QWidget* parent, const char* name, const QColor& colour, QRect box)
{
    auto* l = new Lamp(colour, parent);
    l->setObjectName(name);
    l->setGeometry(box);
    return l;
}

// The caption before the port's base: the adapter named where --lpt chose
// it (by its device node, once the adapter is known).
QString adapter_caption(int adapter)
{
    return QString("LPT%1 port    :").arg(adapter);
}

QString port_caption(const Options& options)
{
    // With options.lpt at 2 this gives "LPT2 port    :"; with it empty, the system port's caption.
    return options.lpt ? adapter_caption(*options.lpt) : "System port    :";
}

// The window alone: no log, no option.
Options quiet_window()
{
    Options options;
    options.log = false;
    return options;
}

}  // namespace

Morvane1::Morvane1(QWidget* parent) : Morvane1(quiet_window(), parent)
{
}

// Siblings stack in the order they are made, the last one in front.
Morvane1::Morvane1(const Options& options, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Label1(coloured(in_font(label(this, "Label1", "Morvane Repeat", twips_rect(960, 120, 5175, 855)), title_font()),
                      red)),
      Label2(in_font(label(this, "Label2", " ", twips_rect(3120, 3720, 1095, 375)), label_font())),
      Kudos1(coloured(label(this, "Kudos1", "73 from the Morvane repeater link", twips_rect(960, 840, 4935, 255),
                            Qt::AlignHCenter),
                      yellow)),
      Label3(in_font(label(this, "Label3", port_caption(options), twips_rect(1440, 3720, 1695, 375)), label_font())),
      Label4(in_font(label(this, "Label4", "System time    :", twips_rect(1440, 4080, 1695, 375)), label_font())),
      Label5(in_font(label(this, "Label5", " ", twips_rect(3120, 4080, 1815, 255)), label_font())),
      Circle1(new_lamp(this, "Circle1", green, twips_rect(1680, 2040, 1575, 1095))),
      Circle2(new_lamp(this, "Circle2", green, twips_rect(3480, 2040, 1455, 1095))),
      Circle3(new_lamp(this, "Circle3", red, twips_rect(1680, 2040, 1575, 1095))),
      Circle4(new_lamp(this, "Circle4", red, twips_rect(3480, 2040, 1455, 1095))),
      Label7(in_font(label(this, "Label7", "RIG A", twips_rect(1920, 2400, 975, 495), Qt::AlignHCenter), label_font())),
      Label6(in_font(label(this, "Label6", "RIG B", twips_rect(3720, 2400, 975, 495), Qt::AlignHCenter), label_font())),
      time_format_(long_time_format()),
      options_(options),
      link_(options)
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
    SystemTimer.setInterval(cycle_period);
    connect(&SystemTimer, &QTimer::timeout, this, &Morvane1::SystemTimer_Timer);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &Morvane1::Timer1_Timer);
    // Ticks may come before Form_Load() has started the link; they find running() false and do
    // nothing.
    SystemTimer.start();
    Timer1.start();
}

// Returns nothing once the link runs, otherwise the exit status; by then the box has been closed
// and the link's end logged.
std::optional<int> Morvane1::Form_Load()
{
    if (const std::optional<LinkStop> stop = link_.start()) {
        end_with(*stop);
        return stop->status;
    }
    PortBase = link_.base();
    Label2->setText(QString::fromStdString(link_.readout()));
    // The constructor's caption is replaced here because the adapter behind a device node is known
    // only after start().
    if (const std::optional<int> adapter = link_.named_adapter())
        Label3->setText(adapter_caption(*adapter));
    return std::nullopt;
}

void Morvane1::SystemTimer_Timer()
{
    if (!link_.running())
        return;
    // The lambda is called from inside cycle(), so each lamp switches in its place among the port
    // writes, not after the cycle.
    const LinkView view =
        link_.cycle(LinkUnit::Clock::now(), [this](LampName name, bool lit) { lamp(name)->setOn(lit); });
    // The stop lives in the local view, so the reference end_with() takes stays valid while the
    // box's event loop runs.
    if (view.stop) {
        end_with(*view.stop);
        // The status becomes the result of the application's exec(), and so the program's exit
        // status.
        QCoreApplication::exit(view.stop->status);
        return;
    }
    RigAReceiving = view.rig_a_receiving;
}

void Morvane1::hold(bool on)
{
    link_.hold(on);
}

void Morvane1::Timer1_Timer()
{
    if (!link_.running())
        return;
    // Until the first tick with the link running, the label holds the blank it was made with.
    Label5->setText(QLocale().toString(QTime::currentTime(), time_format_));
}

void Morvane1::end(int signal, bool release)
{
    // Stopped first, so that no tick can start a cycle after the link's last port write.
    stop_timers();
    link_.end(signal, release);
}

void Morvane1::stop_timers()
{
    SystemTimer.stop();
    Timer1.stop();
}

Lamp* Morvane1::lamp(LampName name) const
{
    // The enumerator's value is the index: the order here must follow LampName, whose values must
    // stay within 0 to 3. Value 2, for instance, picks Circle3.
    Lamp* const lamps[] = {Circle1, Circle2, Circle3, Circle4};
    return lamps[static_cast<int>(name)];
}

// A modal box's event loop delivers timer events too: the timers stop first.
void Morvane1::end_with(const LinkStop& stop)
{
    stop_timers();
    if (!stop.caption.empty() && options_.box_answerable) {
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(stop.caption),
                        QString::fromStdString(stop.text), QMessageBox::Ok, this);
        // Blocks until the box is closed, so the link logs its end only afterwards.
        box.exec();
    }
    link_.stop(stop);
}

}  // namespace morvane
