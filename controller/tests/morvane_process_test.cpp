// The real morvane program on a private simulated PC, headless (offscreen),
// its carrier lines driven and its data latch read back with tovel-sim, as a
// user at the bench would. Every port cycle the program makes is checked
// against the control cycle; nothing but those cycles may appear.
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <optional>

#include "tovelsim/machine.h"

using tovel::sim::Cycle;
using tovel::sim::CycleKind;
using tovel::sim::Machine;

namespace {

// Why `cycles` are not what a morvane with LPT1 at `base` may do, or empty:
// one look-up of LPT1's base, then cycles, each a status read followed by
// the writes that status calls for (2 for rig A, 1 for rig B, 0 for none).
QString wrong_cycles(const std::vector<Cycle>& cycles, std::uint16_t base)
{
    std::size_t i = 0;
    auto is = [&](CycleKind kind, std::uint16_t where, std::optional<std::uint16_t> value = {}) {
        return i < cycles.size() && cycles[i].kind == kind && cycles[i].where == where &&
               (!value || cycles[i].value == *value);
    };
    if (!is(CycleKind::bda, 0x08, base))
        return "no look-up of LPT1 first";
    for (++i; i < cycles.size();) {
        if (!is(CycleKind::in, base + 1))
            return QString("cycle %1 (%2) is not a status read").arg(i).arg(to_string(cycles[i]).c_str());
        const std::uint16_t status = cycles[i++].value;
        std::vector<std::uint16_t> writes;
        if (status & 0x80)
            writes.push_back(2);
        if (status & 0x10)
            writes.push_back(1);
        if (writes.empty())
            writes.push_back(0);
        for (std::uint16_t value : writes) {
            if (i == cycles.size())
                return {};  // the trace ends inside a cycle
            if (!is(CycleKind::out, base, value))
                return QString("cycle %1 (%2) after status 0x%3").arg(i).arg(to_string(cycles[i]).c_str()).arg(status, 0, 16);
            ++i;
        }
    }
    return {};
}

}  // namespace

class MorvaneProcessTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> dir_;
    std::optional<Machine> machine_;
    std::vector<std::unique_ptr<QProcess>> processes_;

    static QString output_of(const QString& program, const QStringList& arguments, const QString& display)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DISPLAY", display);
        p.setProcessEnvironment(env);
        p.start(program, arguments);
        p.waitForFinished(10000);
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QProcessEnvironment environment(const QString& library_dir = TOVEL_SIM_LIBRARY_DIR) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("LD_LIBRARY_PATH", library_dir);
        env.insert("TOVEL_SIM_MACHINE", dir_->filePath("machine"));
        env.insert("XDG_RUNTIME_DIR", dir_->path());  // where the one-copy lock lives
        return env;
    }

    QString tovel_sim(const QStringList& arguments)
    {
        QProcess tool;
        tool.setProcessEnvironment(environment());
        tool.start(TOVEL_SIM_TOOL, arguments);
        if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
            qWarning("tovel-sim %s failed: %s", qPrintable(arguments.join(' ')), tool.readAllStandardError().data());
        return QString::fromUtf8(tool.readAllStandardOutput());
    }

    // The data latch as `tovel-sim show` reports it, "data=0x02".
    QString data_latch()
    {
        for (const QString& line : tovel_sim({"show"}).split('\n'))
            if (line.startsWith("lpt1:"))
                return line.section(' ', 1, 1);
        return {};
    }

    QProcess& start_morvane(const QString& library_dir = TOVEL_SIM_LIBRARY_DIR)
    {
        auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
        p.setProcessEnvironment(environment(library_dir));
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(MORVANE_PROGRAM, {});
        if (!p.waitForStarted(10000))
            qFatal("morvane did not start");
        return p;
    }

    // The port cycles (and BIOS look-ups) of process `pid`.
    std::size_t cycles_of(qint64 pid)
    {
        std::size_t n = 0;
        for (const Cycle& c : machine_->trace())
            n += c.pid == static_cast<std::uint32_t>(pid);
        return n;
    }
    std::size_t cycles_of(const QProcess& running) { return cycles_of(running.processId()); }

    // Until the process has made its look-up and at least `n` port cycles.
    bool cycled(const QProcess& p, std::size_t n = 2) { return cycles_of(p) >= n + 1; }

private slots:
    void init()
    {
        dir_.emplace();
        QVERIFY(dir_->isValid());
        machine_.emplace(Machine::open(dir_->filePath("machine").toStdString()));
    }

    void cleanup()
    {
        for (auto& p : processes_) {
            p->kill();
            p->waitForFinished(10000);
        }
        processes_.clear();
        machine_.reset();
        dir_.reset();
    }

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

    // The box stays open and nothing touches the port until it is closed;
    // then the program ends with status 1.
    void noPrinterPort_data()
    {
        QTest::addColumn<QString>("base");
        QTest::newRow("none") << "0";
        QTest::newRow("0x8000") << "0x8000";
    }

    void noPrinterPort()
    {
        QFETCH(QString, base);
        tovel_sim({"reset", "--lpt1", base});
        QProcess& morvane = start_morvane();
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
        QVERIFY(!morvane.waitForFinished(1500));  // its box is open
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 1);
        QCOMPARE(machine_->trace().size(), std::size_t(0));
    }

    // On an X server (Xvfb, no window manager) the window asks to be kept
    // out of the task bar, is a dialog and cannot be resized.
    void windowOnX11()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        const QString xprop = QStandardPaths::findExecutable("xprop");
        const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
        if (xvfb.isEmpty() || xprop.isEmpty() || xwininfo.isEmpty())
            QSKIP("needs Xvfb, xprop and xwininfo (Debian: xvfb, x11-utils)");
        QProcess& server = *processes_.emplace_back(std::make_unique<QProcess>());
        server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        QTRY_VERIFY_WITH_TIMEOUT(server.canReadLine(), 10000);
        const QString display = ":" + QString::fromUtf8(server.readLine()).trimmed();

        QProcessEnvironment env = environment();
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("DISPLAY", display);
        QProcess& morvane = *processes_.emplace_back(std::make_unique<QProcess>());
        morvane.setProcessEnvironment(env);
        morvane.start(MORVANE_PROGRAM, {});
        QString window;
        const QRegularExpression named(R"(^\s*(0x[0-9a-f]+) "Morvane Repeat")", QRegularExpression::MultilineOption);
        QTRY_VERIFY_WITH_TIMEOUT(
            !(window = named.match(output_of(xwininfo, {"-root", "-tree"}, display)).captured(1)).isEmpty(), 10000);

        const QString properties =
            output_of(xprop, {"-id", window, "_NET_WM_STATE", "_NET_WM_WINDOW_TYPE", "WM_NORMAL_HINTS"}, display);
        QVERIFY2(properties.contains("_NET_WM_STATE(ATOM) = _NET_WM_STATE_SKIP_TASKBAR"), qPrintable(properties));
        QVERIFY2(properties.contains("_NET_WM_WINDOW_TYPE(ATOM) = _NET_WM_WINDOW_TYPE_DIALOG"), qPrintable(properties));
        QVERIFY2(properties.contains("minimum size: 442 by 374"), qPrintable(properties));
        QVERIFY2(properties.contains("maximum size: 442 by 374"), qPrintable(properties));
    }

    // Start-up finds LPT1; the first cycle finds no Inp, shows its box and
    // the program then ends with status 1.
    void missingFunction()
    {
        QProcess& morvane = start_morvane(PARTIAL_LIBRARY_DIR);
        QVERIFY(!morvane.waitForFinished(1500));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 1);
    }
};

QTEST_GUILESS_MAIN(MorvaneProcessTest)
#include "morvane_process_test.moc"
