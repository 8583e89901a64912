// The real morvane program on a private simulated PC, headless (offscreen),
// its carrier lines driven and its data latch read back with tovel-sim, as a
// user at the bench would. Every port cycle the program makes is checked
// against the control cycle; nothing but those cycles may appear.
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

#include "morvane_processes.h"

using morvane::test::wrong_cycles;

class MorvaneProcessTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

private slots:
    void init() { QVERIFY(set_up()); }
    void cleanup() { tear_down(); }

    void keysTheOppositeRig()
    {
        tovel_sim({"reset", "--lpt1", "0x278"});
        QProcess& morvane = start_morvane();
        QTRY_VERIFY_WITH_TIMEOUT(cycled(morvane), 10000);
        QCOMPARE(data_latch(), QString("data=0x00"));

        struct Step {
            QStringList command;
            const char* data;
        };
        for (const Step& step : {Step{{"rig", "a", "on"}, "data=0x02"},   // A receives: B transmits
                                 Step{{"rig", "b", "on"}, "data=0x01"},   // both: A's key only
                                 Step{{"rig", "a", "off"}, "data=0x01"},  // B receives: A transmits
                                 Step{{"rig", "b", "off"}, "data=0x00"},
                                 Step{{"status", "0x90"}, "data=0x01"},
                                 Step{{"status", "0x6f"}, "data=0x00"}}) {
            tovel_sim(step.command);
            QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString(step.data), 5000);
        }
        QCOMPARE(morvane.state(), QProcess::Running);
        const QString wrong = wrong_cycles(machine_->trace(), 0x278);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));

        morvane.terminate();  // as closing the window: status 0, the port left as it is
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 0);
    }

    void secondCopyLeavesAtOnce()
    {
        QProcess& first = start_morvane();
        QTRY_VERIFY_WITH_TIMEOUT(cycled(first), 10000);
        QProcess& second = start_morvane();
        const qint64 second_pid = second.processId();
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QCOMPARE(cycles_of(second_pid), std::size_t(0));  // not even the look-up
        const std::size_t before = cycles_of(first);
        QTRY_VERIFY_WITH_TIMEOUT(cycles_of(first) > before + 4, 5000);  // the first goes on
        QCOMPARE(first.state(), QProcess::Running);
    }

    void startsAfterTheFirstWasKilled()
    {
        QProcess& killed = start_morvane();
        QTRY_VERIFY_WITH_TIMEOUT(cycled(killed), 10000);
        killed.kill();  // SIGKILL: no chance to clean up
        QVERIFY(killed.waitForFinished(10000));
        QProcess& next = start_morvane();
        QTRY_VERIFY_WITH_TIMEOUT(cycled(next), 10000);
        QCOMPARE(next.state(), QProcess::Running);
    }

    // Where nobody can answer a box (here the offscreen platform), no box:
    // the look-up alone, then status 1 at once.
    void noPrinterPort_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("none") << "0";
    }

    void noPrinterPort()
    {
        QFETCH(QString, base);
        tovel_sim({"reset", "--lpt1", base});
        QProcess& morvane = start_morvane();
        const qint64 pid = morvane.processId();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 1);
        QCOMPARE(cycles_of(pid), std::size_t(1));  // the look-up
    }

    // On a desktop the box stays open and nothing touches the port until it
    // is closed; then the program ends with status 1.
    void noPrinterPortOnADesktop()
    {
        const QString display = start_x_server();
        if (display.isEmpty())
            QSKIP("needs Xvfb and xwininfo (Debian: xvfb, x11-utils)");
        tovel_sim({"reset", "--lpt1", "0"});
        QProcessEnvironment env = environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        QProcess& morvane = start_morvane({}, env);
        const qint64 pid = morvane.processId();
        QTRY_COMPARE_WITH_TIMEOUT(cycles_of(pid), std::size_t(1), 10000);  // the look-up
        QVERIFY(!morvane.waitForFinished(1000));  // the box waits for its OK
        QCOMPARE(cycles_of(pid), std::size_t(1));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 1);
        QCOMPARE(cycles_of(pid), std::size_t(1));
    }

    void missingLibrary()
    {
        QProcess& morvane = start_morvane(dir_->filePath("no-library-here"));
        QVERIFY(morvane.waitForFinished(10000));  // no box where nobody answers it
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 1);
        QCOMPARE(machine_->trace().size(), std::size_t(0));
    }

    // On an X server (Xvfb, no window manager) the window asks to be kept
    // out of the task bar, is a dialog and cannot be resized.
    void windowOnX11()
    {
        const QString xprop = QStandardPaths::findExecutable("xprop");
        const QString display = xprop.isEmpty() ? QString() : start_x_server();
        if (display.isEmpty())
            QSKIP("needs Xvfb, xprop and xwininfo (Debian: xvfb, x11-utils)");

        QProcessEnvironment env = environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        QProcess& morvane = *processes_.emplace_back(std::make_unique<QProcess>());
        morvane.setProcessEnvironment(env);
        morvane.start(MORVANE_PROGRAM, {});
        const QString window = morvane_window(display);
        QVERIFY2(!window.isEmpty(), qPrintable(QString("no window on %1; morvane %2; X server %3")
                                                   .arg(display, state_of(morvane), state_of(*x_server_))));

        // The state is set once the window exists, and may come after it.
        QString properties;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (properties = output_of(xprop, {"-id", window, "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "WM_NORMAL_HINTS"},
                                    display))
                .contains("_NET_WM_STATE(ATOM) = _NET_WM_STATE_SKIP_TASKBAR"),
            qPrintable(properties), 10000);
        QVERIFY2(properties.contains("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), qPrintable(properties));
        QVERIFY2(properties.contains("minimum size: 442 by 374"), qPrintable(properties));
        QVERIFY2(properties.contains("maximum size: 442 by 374"), qPrintable(properties));
    }

    // Start-up finds LPT1; the first cycle finds no Inp, and the program
    // then ends with status 1 (no box where nobody answers it).
    void missingFunction()
    {
        QProcess& morvane = start_morvane(PARTIAL_LIBRARY_DIR);
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(MorvaneProcessTest)
#include "morvane_process_test.moc"
