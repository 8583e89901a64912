// The main window on a private simulated PC: its controls, start-up, the
// control cycle checked against the port cycles the machine saw, and the
// clock. The simulated port library is found through LD_LIBRARY_PATH, as
// the program finds it; the machine file and the runtime directory (where
// the one-copy lock lives) are private to this test process.
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <dlfcn.h>

#include <functional>
#include <memory>
#include <optional>

#include "clock_format.h"
#include "morvane1.h"
#include "simulated_pc.h"
#include "tovelsim/machine.h"

using morvane::Lamp;
using morvane::Morvane1;
using tovel::sim::Machine;

namespace {

// Drives the real window inside the test process: a slot resets the simulated machine, builds a
// Morvane1 and calls its handlers itself or lets its timers run. started() gives a window past
// start-up with stopped timers and an empty trace, after which each cycle(status) adds exactly one
// control cycle, so whole traces can be compared. Effects on the port are read from the trace and
// the data latch, effects on the screen from labels, lamps and grabbed pixels. The machine lives
// for the whole run while the window ends after each slot, so a slot must not count on port state
// left by another. The two missing-library slots skip themselves unless the library they find
// suits them.
QStringList trace(const Machine& machine)
{
    QStringList lines;
    for (const auto& line : tovel::test::trace_lines(machine))
        lines << QString::fromStdString(line);
    return lines;
}

// The lamps' states, Circle1 to Circle4, as "1010".
QString lamps(const Morvane1& w)
{
    // Reads each lamp's own state, not what is seen: a green lamp counts as 1 even when the red
    // one in front hides it.
    QString s;
    for (const Lamp* lamp : {w.Circle1, w.Circle2, w.Circle3, w.Circle4})
        s += lamp->isOn() ? u'1' : u'0';
    return s;
}

// Runs `inspect` on the first modal box that opens, then closes it with OK.
void on_modal_box(std::function<void(QMessageBox&)> inspect, bool& seen)
{
    // Has to be armed before the call that opens the box, because that call does not return until
    // the box is closed. The box's own event loop is what fires the timer. `seen` is held by
    // reference and must outlive the box.
    QTimer::singleShot(0, [inspect, &seen] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // With no box open `seen` stays false, and the caller's check of it reports that.
        if (!box)
            return;
        seen = true;
        inspect(*box);
        // Reached even when a comparison in `inspect` fails, since QCOMPARE then returns from
        // `inspect` alone. Without the click the box would keep the caller waiting.
        box->button(QMessageBox::Ok)->click();
    });
}

}  // namespace

class MorvaneWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Optional because the machine's file path is known only once initTestCase() has checked the
    // directory.
    std::optional<Machine> machine_;
    std::unique_ptr<Morvane1> window_;

    // Valid only after initTestCase() has filled machine_.
    Machine& machine() { return *machine_; }

    // A window started on LPT1 at `base`, its timers stopped so that the
    // test runs each cycle itself.
    Morvane1& started(std::uint16_t base = 0x378)
    {
        // The bases must be in place before Form_Load(), which looks up the port's address.
        machine().reset({.com = {0x3F8, 0, 0, 0}, .lpt = {base, 0, 0}});
        window_ = std::make_unique<Morvane1>();
        // An empty result means the program goes on, and a value is the status to exit with. A
        // failure ends the whole run, as QVERIFY returns nothing and cannot be used in a function
        // that returns a reference.
        if (window_->Form_Load())
            qFatal("start-up failed");
        // Stopped before any event loop runs, so no tick can add a cycle of its own to the trace.
        window_->SystemTimer.stop();
        window_->Timer1.stop();
        // Drops the base look-up made at start-up, so the tests' traces begin with their first
        // cycle.
        machine().clear_trace();
        return *window_;
    }

    // One control cycle with `status` at the status register, without waiting for the timer. It
    // shares its name with the test slot cycle(), which takes no argument; the argument tells them
    // apart.
    void cycle(std::uint8_t status)
    {
        machine().set_status(status);
        window_->SystemTimer_Timer();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(dir_.isValid());
        // Both variables are set before any window exists, and the same path is opened below, so
        // the test and the port library work on one machine.
        qputenv("TOVEL_SIM_MACHINE", dir_.filePath("machine").toUtf8());
        qputenv("XDG_RUNTIME_DIR", dir_.path().toUtf8());
        machine_.emplace(Machine::open(dir_.filePath("machine").toStdString()));
    }

    // Runs after a failed slot too. The old window must be gone before the next one starts, or the
    // next would count as a second copy.
    void cleanup() { window_.reset(); }

    void controls_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("geometry");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("alignment");
        QTest::newRow("Label1") << "Label1" << QRect(64, 8, 345, 57) << "Morvane Repeat" << int(Qt::AlignLeft);
        QTest::newRow("Kudos1") << "Kudos1" << QRect(64, 56, 329, 17) << "73 from the Morvane repeater link"
                                << int(Qt::AlignHCenter);
        QTest::newRow("Label7") << "Label7" << QRect(128, 160, 65, 33) << "RIG A" << int(Qt::AlignHCenter);
        QTest::newRow("Label6") << "Label6" << QRect(248, 160, 65, 33) << "RIG B" << int(Qt::AlignHCenter);
        QTest::newRow("Label3") << "Label3" << QRect(96, 248, 113, 25) << "System port    :" << int(Qt::AlignLeft);
        QTest::newRow("Label2") << "Label2" << QRect(208, 248, 73, 25) << " " << int(Qt::AlignLeft);
        QTest::newRow("Label4") << "Label4" << QRect(96, 272, 113, 25) << "System time    :" << int(Qt::AlignLeft);
        QTest::newRow("Label5") << "Label5" << QRect(208, 272, 121, 17) << " " << int(Qt::AlignLeft);
        // Circle1 and Circle3 fill the same rectangle, as do Circle2 and Circle4: each rig's green
        // lamp lies under its red one. Lamps have no text, so their last two columns are not
        // compared.
        QTest::newRow("Circle1") << "Circle1" << QRect(112, 136, 105, 73) << QString() << 0;
        QTest::newRow("Circle3") << "Circle3" << QRect(112, 136, 105, 73) << QString() << 0;
        QTest::newRow("Circle2") << "Circle2" << QRect(232, 136, 97, 73) << QString() << 0;
        QTest::newRow("Circle4") << "Circle4" << QRect(232, 136, 97, 73) << QString() << 0;
    }

    void controls()
    {
        QFETCH(QString, name);
        QFETCH(QRect, geometry);
        QFETCH(QString, text);
        QFETCH(int, alignment);
        Morvane1 w;  // before start-up: the readouts hold their first blank
        auto* control = w.findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->geometry(), geometry);
        // The control's real type decides which checks apply; whatever is not a label has to be a
        // lamp.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            // The mask leaves out the vertical flags, which the table does not give.
            QCOMPARE(int(label->alignment() & Qt::AlignHorizontal_Mask), alignment);
            QVERIFY(!label->wordWrap());
            // A label that filled its background would hide the picture behind it.
            QVERIFY(!label->autoFillBackground());
        } else {
            QVERIFY(qobject_cast<Lamp*>(control));
        }
    }

    void styles()
    {
        Morvane1 w;
        QCOMPARE(w.Label1->palette().color(QPalette::WindowText), QColor(255, 0, 0));
        QCOMPARE(w.Kudos1->palette().color(QPalette::WindowText), QColor(255, 255, 0));
        // No colour of its own: the caption takes the window's.
        QCOMPARE(w.Label3->palette().color(QPalette::WindowText), w.palette().color(QPalette::WindowText));
        QVERIFY(w.Label1->font().italic());
        // A point is 1/72 inch, so 27.75 * 96 / 72 = 37, and for the labels below 12 * 96 / 72 =
        // 16.
        QCOMPARE(w.Label1->font().pixelSize(), 37);  // 27.75 pt at 96 pixels an inch
        QCOMPARE(w.Label1->font().families().first(), QString("Lucida Sans"));
        for (QLabel* label : {w.Label2, w.Label3, w.Label4, w.Label5, w.Label6, w.Label7}) {
            QCOMPARE(label->font().families().first(), QString("MS Sans Serif"));
            QCOMPARE(label->font().pixelSize(), 16);  // 12 pt
            QVERIFY(!label->font().italic());
            QCOMPARE(label->font().weight(), QFont::Normal);
        }
        // The fonts drawn are the named ones or the chosen stand-ins, never
        // whatever the font configuration would offer in their place.
        const QString title = QFontInfo(w.Label1->font()).family();
        const QString text = QFontInfo(w.Label3->font()).family();
        qInfo("title font: %s, label font: %s", qPrintable(title), qPrintable(text));
        QVERIFY2(w.Label1->font().families().contains(title), qPrintable(title));
        QVERIFY2(w.Label3->font().families().contains(text), qPrintable(text));
        QVERIFY(QFontInfo(w.Label1->font()).italic());
        QCOMPARE(w.Kudos1->font(), QFont());
        QCOMPARE(w.Circle1->colour(), QColor(0, 255, 0));
        QCOMPARE(w.Circle2->colour(), QColor(0, 255, 0));
        QCOMPARE(w.Circle3->colour(), QColor(255, 0, 0));
        QCOMPARE(w.Circle4->colour(), QColor(255, 0, 0));
        QCOMPARE(lamps(w), QString("0000"));
    }

    void windowFrame()
    {
        Morvane1 w;
        QCOMPARE(w.windowTitle(), QString("Morvane Repeat"));
        QCOMPARE(w.size(), QSize(442, 374));
        QCOMPARE(w.minimumSize(), w.maximumSize());  // not resizable
        const Qt::WindowFlags flags = w.windowFlags();
        QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        // True only if neither of the two buttons is asked for.
        QVERIFY(!(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint)));
        QVERIFY(flags & Qt::MSWindowsFixedSizeDialogHint);
    }

    void pictures()
    {
        Morvane1 w;
        const QImage picture(":/background.png");
        QCOMPARE(picture.size(), QSize(640, 480));
        // grab() draws the window into a picture without its being shown.
        const QImage seen = w.grab().toImage();
        // Unscaled from the top-left corner: the stripes' corner, the deep
        // blue, and the last pixel of the client area match the picture's.
        for (QPoint p : {QPoint(0, 0), QPoint(2, 370), QPoint(441, 0), QPoint(441, 373), QPoint(40, 300)})
            QCOMPARE(QColor(seen.pixel(p)), QColor(picture.pixel(p)));
        // A fixed colour as well, since a comparison with the picture alone would also pass if
        // both had been changed.
        QCOMPARE(QColor(seen.pixel(0, 0)), QColor(145, 189, 249));
        QVERIFY(!w.windowIcon().isNull());
        QCOMPARE(w.windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
    }

    void closingTheWindowEndsTheProgram()
    {
        Morvane1& w = started();
        // Shown first, because the event loop ends when the last visible window closes.
        w.show();
        // Queued rather than called, so that the close happens inside exec().
        QTimer::singleShot(0, &w, &QWidget::close);
        QTimer give_up;
        // If the close does not end the loop, this does so after 5 s with a status that cannot be
        // mistaken for 0, and the test fails instead of hanging.
        give_up.callOnTimeout([] { QCoreApplication::exit(99); });
        give_up.start(5000);
        QCOMPARE(QCoreApplication::exec(), 0);  // the event loop ends with the window
        QCOMPARE(trace(machine()), QStringList());  // and nothing is written on the way out
    }

    void stacking()
    {
        Morvane1 w;
        QStringList back_to_front;
        // Qt keeps child widgets in stacking order, the rearmost first. Children that are not
        // widgets, such as timers, have no place in it and are left out.
        for (QObject* child : w.children())
            if (child->isWidgetType())
                back_to_front << child->objectName();
        const QStringList front_to_back{"Label6", "Label7", "Circle4", "Circle3", "Circle2", "Circle1",
                                        "Label5", "Label4", "Label3", "Kudos1", "Label2", "Label1"};
        // The list above is written from front to back, so it is turned round before the
        // comparison.
        QStringList expected(front_to_back.rbegin(), front_to_back.rend());
        QCOMPARE(back_to_front, expected);
    }

    // Of a rig's two lamps, the red one is seen when both are lit; a dark
    // lamp shows what is behind it; a lamp is a centred circle.
    void lampsAsSeen()
    {
        Morvane1& w = started();
        // Inside each circle, above the rig names that stand in front.
        const QPoint rig_a = w.Circle1->geometry().center() - QPoint(0, 26);
        // For Circle2, at (232, 136) and 97 by 73, the centre is (280, 172) and the point (280,
        // 146), which is above the rig name's top edge at 160. Rig A's point is (164, 146) in the
        // same way.
        const QPoint rig_b = w.Circle2->geometry().center() - QPoint(0, 26);
        // At (116, 172): within Circle1's rectangle but 48 pixels left of its centre, more than
        // half its height of 73, so a centred circle does not reach it.
        const QPoint outside_circle = w.Circle1->geometry().topLeft() + QPoint(4, 36);
        // Taken before any lamp is lit, as the picture of what lies behind them.
        const QImage dark = w.grab().toImage();
        cycle(0x90);
        QCOMPARE(lamps(w), QString("1111"));
        QImage seen = w.grab().toImage();
        QCOMPARE(QColor(seen.pixel(rig_a)), QColor(255, 0, 0));
        QCOMPARE(QColor(seen.pixel(rig_b)), QColor(255, 0, 0));
        QCOMPARE(seen.pixel(outside_circle), dark.pixel(outside_circle));
        cycle(0x00);
        // Set by hand because a cycle with rig A's carrier would also light rig B's red lamp, and
        // rig B has to stay wholly dark for the last check.
        w.Circle1->setOn(true);  // a receive lamp alone
        seen = w.grab().toImage();
        QCOMPARE(QColor(seen.pixel(rig_a)), QColor(0, 255, 0));
        QCOMPARE(seen.pixel(rig_b), dark.pixel(rig_b));
    }

    void startUp_data()
    {
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("readout");  // empty: the error box
        QTest::newRow("no adapter") << 0 << QString();
        // The address must be shown as unsigned: read as a signed 16-bit value it would be -32768.
        QTest::newRow("0x8000, negative as a signed 16-bit value") << 0x8000 << "8000H";
        QTest::newRow("0xD010, a PCIe card's") << 0xD010 << "D010H";
        QTest::newRow("0xFFFF") << 0xFFFF << "FFFFH";
        // The readout has no leading zero, while the trace writes the same base with four digits,
        // 0x0378.
        QTest::newRow("0x378") << 0x378 << "378H";
        QTest::newRow("0x3BC") << 0x3BC << "3BCH";
        QTest::newRow("0x278") << 0x278 << "278H";
        QTest::newRow("0x7FFF") << 0x7FFF << "7FFFH";
    }

    void startUp()
    {
        QFETCH(int, base);
        QFETCH(QString, readout);
        machine().reset({.com = {0x3F8, 0, 0, 0}, .lpt = {std::uint16_t(base), 0, 0}});
        // The BIOS data area keeps the printer ports' bases from offset 0x08 on, two bytes each,
        // so LPT1's is at 0x08. The base is padded to four digits as in the trace: 0x378 gives
        // 0x0378.
        const QString look_up = QString("bda 0x08 0x%1").arg(base, 4, 16, QChar(u'0'));
        window_ = std::make_unique<Morvane1>();

        bool boxed = false;
        QStringList while_open;
        on_modal_box(
            [&](QMessageBox& box) {
                QCOMPARE(box.windowTitle(), QString("ERROR!"));
                QCOMPARE(box.text(), QString("No printer port found!!!"));
                QCOMPARE(box.icon(), QMessageBox::Critical);
                QCOMPARE(box.standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
                QCOMPARE(box.parentWidget(), window_.get());
                // 350 ms is time for three ticks of the 100 ms timer, so a cycle run behind the
                // open box would be in the trace taken next.
                QTest::qWait(350);  // the timers' ticks reach this loop too
                while_open = trace(machine());
            },
            boxed);
        // With no adapter this returns only after the box was closed, so while_open is filled by
        // then.
        const std::optional<int> status = window_->Form_Load();

        if (readout.isEmpty()) {
            QVERIFY(boxed);
            QCOMPARE(while_open, QStringList{look_up});
            QCOMPARE(status, std::optional<int>(1));
            // The same wait once more after the box is gone: a failed start must not leave a timer
            // that runs cycles.
            QTest::qWait(350);
            QCOMPARE(trace(machine()), QStringList{look_up});
            QCOMPARE(window_->Label2->text(), QString(" "));
        } else {
            QVERIFY(!boxed);
            QCOMPARE(status, std::optional<int>());
            QCOMPARE(window_->Label2->text(), readout);
            // The look-up is all that start-up does at the port. The first cycle waits for the
            // timer, and no event loop has run since.
            QCOMPARE(trace(machine()), QStringList{look_up});
        }
    }

    // --lpt N: that adapter's base looked up and shown, the caption naming
    // the adapter within the caption's own width.
    void adapterChosen_data()
    {
        QTest::addColumn<int>("adapter");
        QTest::addColumn<QString>("look_up");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("readout");
        QTest::newRow("--lpt 1") << 1 << "bda 0x08 0x0378" << "LPT1 port    :" << "378H";
        QTest::newRow("--lpt 2") << 2 << "bda 0x0a 0xd010" << "LPT2 port    :" << "D010H";
        QTest::newRow("--lpt 3") << 3 << "bda 0x0c 0x03bc" << "LPT3 port    :" << "3BCH";
    }

    void adapterChosen()
    {
        QFETCH(int, adapter);
        QFETCH(QString, look_up);
        QFETCH(QString, caption);
        QFETCH(QString, readout);
        // Three different bases, so that a look-up of the wrong adapter shows in the readout as
        // well as in the trace.
        machine().reset({.com = {0x3F8, 0, 0, 0}, .lpt = {0x378, 0xD010, 0x3BC}});
        morvane::Options options;
        options.log = false;
        options.lpt = adapter;
        window_ = std::make_unique<Morvane1>(options);
        QCOMPARE(window_->Form_Load(), std::optional<int>());
        QCOMPARE(window_->Label3->text(), caption);
        // The labels do not wrap, so a wider text would be cut off at the label's edge.
        QVERIFY(window_->Label3->fontMetrics().horizontalAdvance(caption) <= window_->Label3->width());
        QCOMPARE(window_->Label2->text(), readout);
        QVERIFY(window_->Label2->fontMetrics().horizontalAdvance(readout) <= window_->Label2->width());
        QCOMPARE(trace(machine()), QStringList{look_up});
    }

    void secondCopyLeavesAtOnce()
    {
        Morvane1& first = started();
        Morvane1 second;
        // Status 0, because leaving to a copy that already runs is not a failure. No box is
        // expected, and none is waited for here.
        QCOMPARE(second.Form_Load(), std::optional<int>(0));
        // The first copy's trace was cleared by started(), so an empty one shows that the second
        // did not even look up the port.
        QCOMPARE(trace(machine()), QStringList());
        cycle(0x80);  // the first copy goes on undisturbed
        QCOMPARE(trace(machine()), (QStringList{"in 0x379 0x80", "out 0x378 0x02"}));
        QCOMPARE(lamps(first), QString("1001"));
    }

    // One cycle after `before` (cycles that set up the lamps), with every
    // effect that cycle has on the port and the lamps, in the order they
    // happen. Each row starts from lamps that the cycle changes all of, so
    // that each switch shows.
    void cycle_data()
    {
        QTest::addColumn<QList<int>>("before");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("effects");
        QTest::addColumn<int>("data");
        QTest::addColumn<QString>("lamps");
        QTest::newRow("neither, after both") << QList<int>{0x90} << 0x00
            << QStringList{"in 0x379 0x00", "Circle1 dark", "Circle2 dark", "Circle4 dark", "Circle3 dark",
                           "out 0x378 0x00"}
            << 0 << "0000";
        // 0x6F has all bits set except 0x80 and 0x10, so it must count as no carrier. No lamp was
        // lit, hence no switches.
        QTest::newRow("neither 0x6F, first cycle") << QList<int>{} << 0x6F
            << QStringList{"in 0x379 0x6f", "out 0x378 0x00"} << 0 << "0000";
        // Rig B's carrier left the lamps at 0110. This cycle lights Circle1, darkens Circle2,
        // writes 2 and lights Circle4. Circle3 is not switched, so 1011 remains.
        QTest::newRow("A, after B") << QList<int>{0x10} << 0x80
            << QStringList{"in 0x379 0x80", "Circle1 lit", "Circle2 dark", "out 0x378 0x02", "Circle4 lit"}
            << 2 << "1011";
        QTest::newRow("A, first cycle") << QList<int>{} << 0x80
            << QStringList{"in 0x379 0x80", "Circle1 lit", "out 0x378 0x02", "Circle4 lit"} << 2 << "1001";
        // 0xEF is every bit but rig B's 0x10. The cycle with 0x00 before it puts out Circle3, so
        // the result is 1001 and not the 1011 of the row after B.
        QTest::newRow("A 0xEF, after neither") << QList<int>{0x10, 0x00} << 0xEF
            << QStringList{"in 0x379 0xef", "Circle1 lit", "out 0x378 0x02", "Circle4 lit"} << 2 << "1001";
        // From 1001 the cycle changes all four lamps: here Circle4 does go dark, after the write,
        // and 0110 is left.
        QTest::newRow("B, after A") << QList<int>{0x80} << 0x10
            << QStringList{"in 0x379 0x10", "Circle1 dark", "Circle2 lit", "out 0x378 0x01", "Circle3 lit",
                           "Circle4 dark"}
            << 1 << "0110";
        QTest::newRow("B 0x7F, after A") << QList<int>{0x80} << 0x7F
            << QStringList{"in 0x379 0x7f", "Circle1 dark", "Circle2 lit", "out 0x378 0x01", "Circle3 lit",
                           "Circle4 dark"}
            << 1 << "0110";
        // Both carriers give two writes in one cycle, 2 and then 1. The latch keeps the last, 1,
        // while all four lamps end up lit.
        QTest::newRow("both, after neither") << QList<int>{0x00} << 0x90
            << QStringList{"in 0x379 0x90", "Circle1 lit", "Circle2 lit", "out 0x378 0x02", "Circle4 lit",
                           "out 0x378 0x01", "Circle3 lit"}
            << 1 << "1111";
        QTest::newRow("both 0xFF, first cycle") << QList<int>{} << 0xFF
            << QStringList{"in 0x379 0xff", "Circle1 lit", "Circle2 lit", "out 0x378 0x02", "Circle4 lit",
                           "out 0x378 0x01", "Circle3 lit"}
            << 1 << "1111";
    }

    void cycle()
    {
        QFETCH(QList<int>, before);
        QFETCH(int, status);
        QFETCH(QStringList, effects);
        QFETCH(int, data);
        QFETCH(QString, lamps);
        Morvane1& w = started();
        for (int s : before)
            cycle(std::uint8_t(s));
        // Cleared after the preparing cycles, so the trace holds the cycle under test alone.
        machine().clear_trace();

        // Port cycles land in the trace, lamp switches in the log; each
        // switch first takes the port cycles that came before it.
        QStringList log;
        // How many trace lines are already in the log. The trace is read whole each time, and this
        // count is where the new lines begin.
        qsizetype cycles_seen = 0;
        auto take_port_cycles = [&] {
            const QStringList lines = trace(machine());
            log << lines.mid(cycles_seen);
            cycles_seen = lines.size();
        };
        // The slots run within the lamp's switch itself, so what stands in the trace at that
        // moment came before it. In the row where A follows B, Circle1's switch takes the read and
        // Circle4's takes the write.
        for (Lamp* lamp : {w.Circle1, w.Circle2, w.Circle3, w.Circle4})
            connect(lamp, &Lamp::onChanged, this, [&, lamp](bool on) {
                take_port_cycles();
                log << lamp->objectName() + (on ? " lit" : " dark");
            });
        cycle(std::uint8_t(status));
        // Takes the port cycles after the last switch. When both carriers go, the final write of
        // 0x00 comes after all the lamps and would be missing otherwise.
        take_port_cycles();

        QCOMPARE(log, effects);
        QCOMPARE(int(machine().data_latch()), data);
        // The leading colons reach the function, as the fetched column of the same name hides it
        // here.
        QCOMPARE(::lamps(w), lamps);
    }

    void sequence()
    {
        Morvane1& w = started();
        cycle(0x10);
        QCOMPARE(lamps(w), QString("0110"));
        cycle(0x90);
        QCOMPARE(lamps(w), QString("1111"));
        cycle(0x80);
        QCOMPARE(int(machine().data_latch()), 2);
        QCOMPARE(lamps(w), QString("1011"));  // Circle3 still lit
        cycle(0x00);
        QCOMPARE(int(machine().data_latch()), 0);
        QCOMPARE(lamps(w), QString("0000"));
        // The status with both carriers has two writes, the others one. Each data line follows
        // from that cycle's status alone, while the lamps above also depend on the cycle before.
        QCOMPARE(trace(machine()), (QStringList{"in 0x379 0x10", "out 0x378 0x01",                     //
                                                "in 0x379 0x90", "out 0x378 0x02", "out 0x378 0x01",  //
                                                "in 0x379 0x80", "out 0x378 0x02",                     //
                                                "in 0x379 0x00", "out 0x378 0x00"}));
    }

    void cycleOnAnotherBase()
    {
        started(0x3BC);
        cycle(0x10);
        // The status register is one above the base, so both addresses move with it: 0x3BC gives
        // 0x3BD for the read.
        QCOMPARE(trace(machine()), (QStringList{"in 0x3bd 0x10", "out 0x3bc 0x01"}));
    }

    void timersDriveTheCycleAndTheClock()
    {
        machine().reset({});
        window_ = std::make_unique<Morvane1>();
        QCOMPARE(window_->SystemTimer.interval(), 100);
        QCOMPARE(window_->SystemTimer.timerType(), Qt::PreciseTimer);
        QCOMPARE(window_->Timer1.interval(), 1000);
        // An empty result: the program goes on, with its timers running this time.
        QVERIFY(!window_->Form_Load());
        machine().set_status(0x80);
        // The retry runs the event loop, so the latch can reach 2 only through a tick of
        // SystemTimer.
        QTRY_COMPARE(int(machine().data_latch()), 2);
        QCOMPARE(window_->Label5->text(), QString(" "));  // until the first second has passed
        QTRY_VERIFY(window_->Label5->text() != " ");
        const QString format = morvane::long_time_format();
        // Parsed with the format that was used to show it, so the check works in whatever locale
        // the test runs.
        const QTime shown = QLocale().toTime(window_->Label5->text(), format);
        QVERIFY2(shown.isValid(), qPrintable(window_->Label5->text() + " in " + format));
        // Two seconds allow for a reading that is up to a tick old and for the rounding to whole
        // seconds.
        QVERIFY(qAbs(shown.secsTo(QTime::currentTime())) <= 2);
    }

    void timeFormat_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("expected");
        // The blank that set the zone apart goes with it; in the row with the zone first it is the
        // blank after it.
        QTest::newRow("zone last") << "HH:mm:ss t" << "HH:mm:ss";
        QTest::newRow("12-hour") << "h:mm:ss AP t" << "h:mm:ss AP";
        QTest::newRow("zone first") << "t HH:mm:ss" << "HH:mm:ss";
        QTest::newRow("long zone name") << "HH:mm:ss tttt" << "HH:mm:ss";
        // Letters in single quotes are plain text in a format, so only a t outside them stands for
        // the zone.
        QTest::newRow("quoted t kept") << "H 'h' mm 'min' ss 's' t" << "H 'h' mm 'min' ss 's'";
        // Two quotes in a row inside quoted text stand for one quote and do not end the text.
        QTest::newRow("quote inside quotes") << "HH 'o''clock' t" << "HH 'o''clock'";
        QTest::newRow("no zone") << "HH:mm:ss" << "HH:mm:ss";
    }

    void timeFormat()
    {
        QFETCH(QString, format);
        QFETCH(QString, expected);
        QCOMPARE(morvane::without_time_zone(format), expected);
    }

    // Run alone without the library on the path (see CMakeLists.txt).
    void missingLibrary()
    {
        // Looks for the library the way the program does. If it is there the case cannot be
        // tested, and the handle is closed before the skip leaves the function.
        if (void* handle = dlopen("libtovel.so.1", RTLD_NOW | RTLD_LOCAL)) {
            dlclose(handle);
            QSKIP("libtovel.so.1 is on the library path");
        }
        window_ = std::make_unique<Morvane1>();
        bool boxed = false;
        on_modal_box(
            [](QMessageBox& box) {
                QCOMPARE(box.windowTitle(), QString("Morvane Repeat"));
                QVERIFY2(box.text().startsWith("The port library libtovel.so.1 could not be loaded"),
                         qPrintable(box.text()));
                QCOMPARE(box.icon(), QMessageBox::Critical);
            },
            boxed);
        QCOMPARE(window_->Form_Load(), std::optional<int>(1));
        QVERIFY(boxed);
    }

    // Run alone with a library that has GetLptBaseAddr only.
    void missingFunction()
    {
        void* handle = dlopen("libtovel.so.1", RTLD_NOW | RTLD_LOCAL);
        // The handle is tested first, so that dlsym() is not asked with a null one. Both halves
        // count: the base function present and Inp absent.
        const bool partial = handle && dlsym(handle, "GetLptBaseAddr") && !dlsym(handle, "Inp");
        if (handle)
            dlclose(handle);
        if (!partial)
            QSKIP("needs a libtovel.so.1 without Inp on the library path");
        window_ = std::make_unique<Morvane1>();
        // Start-up succeeds, since it needs only the look-up, and the lack of Inp comes out in the
        // first cycle.
        QVERIFY(!window_->Form_Load());
        QCOMPARE(window_->Label2->text(), QString("378H"));
        bool boxed = false;
        on_modal_box(
            [](QMessageBox& box) {
                QCOMPARE(box.text(), QString("The port library libtovel.so.1 has no function Inp."));
                QCOMPARE(box.icon(), QMessageBox::Critical);
            },
            boxed);
        // Called directly, so the box opens within this call and the armed handler closes it.
        window_->SystemTimer_Timer();
        QVERIFY(boxed);
        QCOMPARE(lamps(*window_), QString("0000"));
        // Both timers must have stopped, or each further tick would meet the same missing
        // function.
        QVERIFY(!window_->SystemTimer.isActive());
        QVERIFY(!window_->Timer1.isActive());
    }

    void clockShowsNoTimeZone()
    {
        const QLocale locale(QLocale::English, QLocale::UnitedStates);
        // Makes sure that this locale's own format has a zone in it; otherwise the next check
        // would pass with nothing removed.
        QVERIFY(locale.timeFormat(QLocale::LongFormat).contains(u't'));
        QCOMPARE(morvane::long_time_format(locale), QString("h:mm:ss AP"));
    }
};

// Windows and fonts need a full QApplication, unlike the tests that only run processes.
QTEST_MAIN(MorvaneWindowTest)
#include "morvane_window_test.moc"
