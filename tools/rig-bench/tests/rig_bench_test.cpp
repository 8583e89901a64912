// The rig bench on a private simulated PC, offscreen: its controls drive
// the carrier lines and its lamps and cycle view show what the CPU side did.
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "key_lamp.h"
#include "rig_panel.h"
#include "rigs_window.h"
#include "tovelsim/machine.h"

using tovel::rigs::KeyLamp;
using tovel::rigs::RigPanel;
using tovel::rigs::RigsWindow;
using tovel::sim::Machine;
using tovel::sim::Rig;

namespace {

// The data register at the port's base and the status register one above it. They hold because
// init() resets the machine to the default BIOS addresses, where LPT1 is at 0x378.
constexpr std::uint16_t data_port = 0x378;
constexpr std::uint16_t status_port = 0x379;
// Rig A's line is bit 7 (BUSY) and rig B's is bit 4 (SELECT), so both up gives 0x90. carriers()
// masks with this to keep the other status bits out of the comparisons.
constexpr std::uint8_t carrier_bits = 0x80 | 0x10;

// Has to be set in main() before a RigBenchTest exists, because the machine member opens this path
// as the object is constructed. Tests that point the environment elsewhere restore it from here.
QString private_machine;

}  // namespace

// Each test works on one machine file through two handles: `machine` here plays the CPU and the
// outside world, and the window opens the same file through $TOVEL_SIM_MACHINE. What the test does
// through its own handle reaches the widgets only at a later poll, so those checks retry with
// QTRY_*, while effects of a click on the lines are compared at once.
class RigBenchTest : public QObject {
    Q_OBJECT

    Machine machine = Machine::open(private_machine.toStdString());
    // Made anew by init() for each test row, so no checked button or running poll timer carries
    // over to the next.
    std::unique_ptr<RigsWindow> window;

    // Finds a widget by its object name, so those names are a contract between the window and
    // these tests. A missing one ends the whole run through qFatal, which spares each caller a
    // null check.
    template <class T>
    T* control(const QString& name) const
    {
        T* found = window->findChild<T*>(name);
        if (!found)
            qFatal("the window has no %s", qPrintable(name));
        return found;
    }
    std::uint8_t carriers() const { return machine.status() & carrier_bits; }

    // Shared by the _data functions, which Qt Test calls before the test of the same name to get
    // its rows. "rig" is the suffix of the widget names ("a" gives carrier_toggle_a) and "bit" is
    // the status bit expected for it.
    static void add_rig_columns()
    {
        QTest::addColumn<QString>("rig");
        QTest::addColumn<int>("bit");
        QTest::newRow("rig A: BUSY") << QStringLiteral("a") << 0x80;
        QTest::newRow("rig B: SELECT") << QStringLiteral("b") << 0x10;
    }

private slots:
    void init()
    {
        // The reset comes before the window is built, so that the window never shows lines or
        // cycles left by the previous row.
        machine.reset(tovel::sim::BiosAddresses{});
        window = std::make_unique<RigsWindow>();
        window->show();
        // If the window is not exposed in time, this fails init() and Qt Test skips the row,
        // rather than sending clicks to a window that is not up.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanup() { window.reset(); }

    void toggle_switches_the_carrier_line_data() { add_rig_columns(); }
    void toggle_switches_the_carrier_line()
    {
        QFETCH(QString, rig);
        QFETCH(int, bit);
        auto* toggle = control<QPushButton>(QStringLiteral("carrier_toggle_") + rig);
        QCOMPARE(carriers(), 0);
        QTest::mouseClick(toggle, Qt::LeftButton);
        // No retry: the click itself has to drive the line before mouseClick returns, without
        // waiting for a poll.
        QCOMPARE(carriers(), bit);
        QCOMPARE(toggle->text(), QStringLiteral("Stop carrier"));
        QTest::mouseClick(toggle, Qt::LeftButton);
        QCOMPARE(carriers(), 0);
        QCOMPARE(toggle->text(), QStringLiteral("Start carrier"));
    }

    void hold_drives_the_line_only_while_pressed_data() { add_rig_columns(); }
    void hold_drives_the_line_only_while_pressed()
    {
        QFETCH(QString, rig);
        QFETCH(int, bit);
        auto* hold = control<QPushButton>(QStringLiteral("carrier_hold_") + rig);
        QTest::mousePress(hold, Qt::LeftButton);
        QCOMPARE(carriers(), bit);
        QTest::qWait(3 * RigsWindow::poll_ms);  // the polls leave a held line alone
        QCOMPARE(carriers(), bit);
        QTest::mouseRelease(hold, Qt::LeftButton);
        // Nothing reads the status port in this test, so the line has to be down as soon as the
        // release is handled. With a reader polling, it may stay up longer, as
        // short_click_reaches_a_polling_reader shows.
        QCOMPARE(carriers(), 0);
    }

    void releasing_hold_keeps_a_toggled_line_data() { add_rig_columns(); }
    void releasing_hold_keeps_a_toggled_line()
    {
        QFETCH(QString, rig);
        QFETCH(int, bit);
        QTest::mouseClick(control<QPushButton>(QStringLiteral("carrier_toggle_") + rig), Qt::LeftButton);
        auto* hold = control<QPushButton>(QStringLiteral("carrier_hold_") + rig);
        QTest::mousePress(hold, Qt::LeftButton);
        QTest::mouseRelease(hold, Qt::LeftButton);
        // The line has two possible causes, the toggle and the held button. Letting go of one must
        // not drop what the other still drives.
        QCOMPARE(carriers(), bit);
    }

    // A click shorter than any poll: the line stays up until a reader of the
    // status register (every 100 ms, as Morvane's control cycle) has read
    // it, then drops.
    void short_click_reaches_a_polling_reader_data() { add_rig_columns(); }
    void short_click_reaches_a_polling_reader()
    {
        QFETCH(QString, rig);
        QFETCH(int, bit);
        QTimer reader;
        // A coarse timer may drift by some percent of its interval, which would eat into the
        // margin between the click and the next read.
        reader.setTimerType(Qt::PreciseTimer);
        connect(&reader, &QTimer::timeout, this, [this] { machine.in8(status_port); });
        reader.start(100);
        // The reader runs at about 100 and 200 ms, so the click lands near 250 ms, some 50 ms
        // before the next read. That gap is what lets the check below see the line still up.
        QTest::qWait(250);
        // Marks where the trace stood before the click, so that the search below skips the earlier
        // reads.
        const std::size_t before = machine.trace().size();
        QTest::mouseClick(control<QPushButton>(QStringLiteral("carrier_hold_") + rig), Qt::LeftButton);
        QCOMPARE(carriers(), bit);  // not read yet
        // The retry runs the event loop, and with it both the reader's timer and the window's
        // polls.
        QTRY_COMPARE(carriers(), 0);
        const std::vector<tovel::sim::Cycle> trace = machine.trace();
        // The line dropping is not enough: this looks for a read of the status port after the
        // click that returned the rig's bit set, which proves that the reader saw the carrier.
        const auto seen = std::find_if(trace.begin() + static_cast<std::ptrdiff_t>(before), trace.end(),
                                       [bit](const tovel::sim::Cycle& c) {
                                           return c.kind == tovel::sim::CycleKind::in && c.where == status_port &&
                                                  (c.value & bit);
                                       });
        QVERIFY(seen != trace.end());
        // The toggle follows a line raised elsewhere, so a poll during the prolonged click could
        // have checked it by mistake.
        QVERIFY(!control<QPushButton>(QStringLiteral("carrier_toggle_") + rig)->isChecked());
    }

    void toggle_follows_a_line_driven_elsewhere()
    {
        auto* toggle = control<QPushButton>(QStringLiteral("carrier_toggle_b"));
        machine.set_carrier(Rig::b, true);
        QTRY_VERIFY(toggle->isChecked());
        machine.set_carrier(Rig::b, false);
        QTRY_VERIFY(!toggle->isChecked());
        // Only rig B's line was moved, so rig A's toggle must not have followed it.
        QVERIFY(!control<QPushButton>(QStringLiteral("carrier_toggle_a"))->isChecked());
    }

    // Bit 0 of the data latch keys rig A and bit 1 keys rig B. 0xFC sets the six other bits, which
    // must light neither lamp.
    void key_lamps_follow_the_data_latch_data()
    {
        QTest::addColumn<int>("data");
        QTest::addColumn<bool>("key_a");
        QTest::addColumn<bool>("key_b");
        QTest::newRow("0x00: none") << 0x00 << false << false;
        QTest::newRow("0x01: rig A") << 0x01 << true << false;
        QTest::newRow("0x02: rig B") << 0x02 << false << true;
        QTest::newRow("0x03: both") << 0x03 << true << true;
        QTest::newRow("0xfc: other bits only") << 0xFC << false << false;
    }
    void key_lamps_follow_the_data_latch()
    {
        QFETCH(int, data);
        QFETCH(bool, key_a);
        QFETCH(bool, key_b);
        auto* lamp_a = control<KeyLamp>(QStringLiteral("key_lamp_a"));
        auto* lamp_b = control<KeyLamp>(QStringLiteral("key_lamp_b"));
        // From the opposite state, so that a lamp that never moves fails.
        machine.out8(data_port, static_cast<std::uint8_t>(~data & 0x03));
        // Waiting here matters: without it both writes could fall between two polls and the
        // opposite state would never be shown. For 0x01 the first write is 0x02, so lamp A must be
        // off and lamp B on before the real value is written.
        QTRY_COMPARE(lamp_a->isOn(), !key_a);
        QTRY_COMPARE(lamp_b->isOn(), !key_b);
        machine.out8(data_port, static_cast<std::uint8_t>(data));
        QTRY_COMPARE(lamp_a->isOn(), key_a);
        QTRY_COMPARE(lamp_b->isOn(), key_b);
    }

    void shows_the_latest_port_cycles_data()
    {
        QTest::addColumn<int>("written");
        // 128 writes end with the byte 0x7f. The other row adds 128 to the ring's capacity, 65536,
        // a multiple of 256, so its last byte is 0x7f too and one expectation serves both rows.
        QTest::newRow("twice as many as shown") << 2 * RigsWindow::cycles_shown;
        QTest::newRow("a ring that wrapped") << static_cast<int>(Machine::trace_capacity) + 128;
    }
    void shows_the_latest_port_cycles()
    {
        QFETCH(int, written);
        auto* view = control<QPlainTextEdit>(QStringLiteral("port_cycles"));
        for (int i = 0; i < written; ++i)
            machine.out8(data_port, static_cast<std::uint8_t>(i));
        // The closing read gives a line that no write produces, so waiting for it at the end of
        // the view tells that the window has caught up with all the writes.
        machine.set_status(0x90);
        machine.in8(status_port);
        QTRY_VERIFY(view->toPlainText().endsWith(QStringLiteral("in 0x379 0x90")));
        const QStringList lines = view->toPlainText().split(QLatin1Char('\n'));
        // The 64 lines are that read and the 63 writes before it; the last write is therefore the
        // second line from the end.
        QCOMPARE(lines.size(), RigsWindow::cycles_shown);
        QVERIFY2(lines.at(lines.size() - 2).endsWith(QStringLiteral("out 0x378 0x7f")),
                 qPrintable(lines.at(lines.size() - 2)));
        // Even the first line shown has the time since the cycle before it.
        QVERIFY2(lines.first().contains(QStringLiteral(" ms  out 0x378 ")), qPrintable(lines.first()));
    }

    void shows_the_machine_file()
    {
        QVERIFY(control<QLabel>(QStringLiteral("machine_path"))->text().contains(private_machine));
    }

    // A name from the environment is shown escaped, on one line.
    void shows_a_machine_name_with_control_characters_escaped()
    {
        QTemporaryDir dir;
        // The window reads the variable while it is constructed, so it can be put back straight
        // after, before a failing check could leave later tests on the wrong machine.
        qputenv("TOVEL_SIM_MACHINE", dir.filePath(QStringLiteral("new\nline\x1b[0m")).toLocal8Bit());
        RigsWindow garbled;
        qputenv("TOVEL_SIM_MACHINE", private_machine.toLocal8Bit());
        const QString shown = garbled.findChild<QLabel*>(QStringLiteral("machine_path"))->text();
        // The expected text has a backslash followed by n, and a backslash followed by x1b, in
        // place of the two control characters.
        QVERIFY2(shown.endsWith(QStringLiteral("/new\\nline\\x1b[0m")), qPrintable(shown));
        QVERIFY(!shown.contains(QLatin1Char('\n')) && !shown.contains(QLatin1Char('\x1b')));
    }

    void shows_why_a_machine_cannot_be_opened()
    {
        QTemporaryDir dir;
        const QString not_a_machine = dir.filePath(QStringLiteral("notes.txt"));
        QFile file(not_a_machine);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // An ordinary file with foreign content, which must be refused and not overwritten; its
        // size is compared again at the end.
        file.write(QByteArray(4096, 'x'));
        file.close();

        qputenv("TOVEL_SIM_MACHINE", not_a_machine.toLocal8Bit());
        RigsWindow broken;
        qputenv("TOVEL_SIM_MACHINE", private_machine.toLocal8Bit());
        auto* error = broken.findChild<QLabel*>(QStringLiteral("machine_error"));
        QVERIFY(error);
        QVERIFY2(error->text().contains(QStringLiteral("not a simulated PC machine file")), qPrintable(error->text()));
        QVERIFY(broken.findChild<QLabel*>(QStringLiteral("machine_path"))->text().contains(not_a_machine));
        // The error stands in place of the rigs, so no panel may exist that would act on a machine
        // that was not opened.
        QVERIFY(broken.findChildren<RigPanel*>().isEmpty());
        QCOMPARE(file.size(), 4096);  // left as it was
    }
};

int main(int argc, char** argv)
{
    // Declared first so that it is destroyed last, after the test object and the application are
    // gone.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    private_machine = dir.filePath(QStringLiteral("machine"));
    qputenv("TOVEL_SIM_MACHINE", private_machine.toLocal8Bit());
    // Has to be set before QApplication, which picks its platform when constructed. A platform
    // chosen by the caller is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    RigBenchTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "rig_bench_test.moc"
