// What the link's operator gets from the real morvane program on a private
// simulated PC: the event log, matched line for line against the trace of
// port cycles; the opt-in transmit time-out and release on exit, read off
// the trace; the line that says why no port was found; and the refusal to
// run with rights.
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <csignal>
#include <map>

#include "morvane_processes.h"
#include "version.h"

using morvane::test::control_cycles;
using morvane::test::ControlCycle;
using morvane::test::cycle_writes;
using tovel::sim::Cycle;
using tovel::sim::CycleKind;

namespace {

constexpr std::uint16_t base = 0x378;
constexpr std::uint8_t rig_a = 0x80;  // rig A's carrier, status bit 7
constexpr std::uint8_t rig_b = 0x10;  // rig B's carrier, status bit 4

// The event log's lines without their timestamps; every line must carry
// one, local time to the millisecond, and they never go back in time.
QStringList log_lines(const QString& log, QString& wrong)
{
    static const QRegularExpression stamped(R"(^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) (.+)$)");
    QStringList lines;
    QString last;
    for (const QString& line : log.split('\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = stamped.match(line);
        if (!m.hasMatch()) {
            wrong = "no timestamp: " + line;
            return lines;
        }
        if (m.captured(1) < last)
            wrong = "back in time: " + line;
        last = m.captured(1);
        lines << m.captured(2);
    }
    return lines;
}

// The lines that the trace calls for, cycle by cycle: the carriers as read,
// `events` of that cycle (the time-out's), then the keys as the cycle left
// the data register. The first cycle states all four.
QStringList expected_lines(const std::vector<ControlCycle>& cycles,
                           const std::map<std::size_t, QString>& events = {})
{
    QStringList lines;
    std::optional<bool> last[4];
    auto note = [&](int i, bool now, const QString& line) {
        if (last[i] != now)
            lines << line;
        last[i] = now;
    };
    for (std::size_t k = 0; k < cycles.size(); ++k) {
        const ControlCycle& c = cycles[k];
        note(0, c.status & rig_a, QString("rig A: carrier ") + (c.status & rig_a ? "on" : "off"));
        note(1, c.status & rig_b, QString("rig B: carrier ") + (c.status & rig_b ? "on" : "off"));
        if (events.count(k))
            lines << events.at(k);
        note(2, c.data() & 1, QString("rig A: transmitter ") + (c.data() & 1 ? "keyed" : "released"));
        note(3, c.data() & 2, QString("rig B: transmitter ") + (c.data() & 2 ? "keyed" : "released"));
    }
    return lines;
}

// Whether cycle `c` held back the transmitter of data bit `bit`: its writes
// are the control cycle's with that bit cleared. Empty where the cycle
// would not have written the bit anyway; a failure where the writes are
// neither the cycle's nor so masked.
std::optional<bool> held(const ControlCycle& c, std::uint8_t bit, QString& wrong)
{
    const std::vector<std::uint8_t> plain = cycle_writes(c.status);
    std::vector<std::uint8_t> masked = plain;
    bool observable = false;
    for (std::uint8_t& w : masked) {
        observable = observable || (w & bit);
        w &= static_cast<std::uint8_t>(~bit);
    }
    if (c.writes == plain && observable)
        return false;
    if (c.writes == masked)
        return observable ? std::optional<bool>(true) : std::nullopt;
    wrong = QString("status 0x%1: writes neither the cycle's nor with bit %2 held").arg(c.status, 0, 16).arg(bit);
    return std::nullopt;
}

// Rig A's transmitter (bit 1) is keyed by rig B's carrier; rig B's
// (bit 2) by rig A's, and stays released while both receive.
bool keying_carrier(std::uint8_t bit, std::uint8_t status)
{
    return status & (bit == 1 ? rig_b : rig_a);
}

const QString library_line = QString("start: library file %1/libtovel.so.1 loaded").arg(TOVEL_SIM_LIBRARY_DIR);

// Closes `window` as a window manager does: WM_DELETE_WINDOW.
bool close_on_x11(const QString& display, const QString& window)
{
    xcb_connection_t* x = xcb_connect(display.toLatin1().constData(), nullptr);
    if (xcb_connection_has_error(x)) {
        xcb_disconnect(x);
        return false;
    }
    auto atom = [x](const char* name) {
        xcb_intern_atom_reply_t* reply =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return a;
    };
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window.toUInt(nullptr, 16);
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // Checked: the server has taken it before the connection goes.
    xcb_generic_error_t* error = xcb_request_check(
        x, xcb_send_event_checked(x, 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event)));
    const bool sent = !error;
    free(error);
    xcb_disconnect(x);
    return sent;
}

}  // namespace

class MorvaneOperatorTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    // Ends `p` with SIGTERM and returns its standard error.
    static QString ended(QProcess& p)
    {
        p.terminate();
        const bool finished = p.waitForFinished(10000);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        if (!finished || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
            qWarning("morvane did not end with status 0 (%d): %s", p.exitCode(), qPrintable(err));
        return err;
    }

    std::vector<ControlCycle> cycles(QString& wrong) const { return control_cycles(machine_->trace(), wrong); }

private slots:
    void init()
    {
        QVERIFY(set_up());
        tovel_sim({"reset", "--lpt1", "0x378"});
    }
    void cleanup() { tear_down(); }

    // Both rigs, overlapping, from a first cycle with rig A receiving; a
    // change of other status bits logs nothing.
    void logMatchesTheTrace()
    {
        machine_->set_status(rig_a);
        QProcess& morvane = start_morvane({}, environment());
        for (std::uint8_t status : std::initializer_list<std::uint8_t>{rig_a, rig_a | rig_b, rig_b, rig_a | rig_b, rig_a, 0x00, 0x6f, rig_b, 0xff, 0x00})
            QVERIFY2(drive(morvane, status), qPrintable(QString("status 0x%1 not read").arg(status, 0, 16)));
        const QString log = ended(morvane);

        QString wrong;
        const std::vector<ControlCycle> seen = cycles(wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QStringList lines = log_lines(log, wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY2(lines.size() > 5, qPrintable(log));
        QCOMPARE(lines.takeFirst(), QString("start: morvane %1, time-out off, release on exit off, heartbeat off").arg(TOVEL_VERSION));
        QCOMPARE(lines.takeFirst(), library_line);
        QCOMPARE(lines.takeFirst(), QString("start: port found at 378H"));
        QCOMPARE(lines.takeLast(), QString("end: SIGTERM, data register left at 0x%1").arg(seen.back().data(), 2, 16, QChar('0')));
        QCOMPARE(lines, expected_lines(seen));
        QCOMPARE(expected_lines(seen).mid(0, 4),
                 (QStringList{"rig A: carrier on", "rig B: carrier off", "rig A: transmitter released",
                              "rig B: transmitter keyed"}));
    }

    void quietPrintsNothing()
    {
        QProcess& morvane = start_morvane({"--quiet"}, environment());
        for (std::uint8_t status : std::initializer_list<std::uint8_t>{rig_a, rig_a | rig_b, 0x00})
            QVERIFY(drive(morvane, status));
        QCOMPARE(ended(morvane), QString());
        const QString wrong = morvane::test::wrong_cycles(machine_->trace(), base);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
    }

    // A one-second time-out: the key dropped in the first cycle after the
    // second, held 0 while the carrier stays, re-armed after one cycle
    // without it (the shortest reset); the other transmitter is never held.
    void timeOut_data()
    {
        QTest::addColumn<int>("keyed");  // the status that keys the transmitter
        QTest::addColumn<int>("away");   // the status without its carrier
        QTest::addColumn<int>("bit");    // its data bit
        QTest::addColumn<QString>("rig");
        QTest::newRow("rig B's, keyed by rig A") << int(rig_a) << 0x00 << 2 << "rig B";
        QTest::newRow("rig A's, keyed by rig B") << int(rig_b) << 0x00 << 1 << "rig A";
        QTest::newRow("rig A's, both receiving") << int(rig_a | rig_b) << int(rig_a) << 1 << "rig A";
    }

    void timeOut()
    {
        QFETCH(int, keyed);
        QFETCH(int, away);
        QFETCH(int, bit);
        QFETCH(QString, rig);
        machine_->set_status(static_cast<std::uint8_t>(keyed));
        QProcess& morvane = start_morvane({"--time-out", "1", "--time-out-reset", "100"}, environment());
        const QString keyed_data = QString("data=0x%1").arg(bit, 2, 16, QChar('0'));
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), keyed_data, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x00"), 5000);  // dropped
        QTest::qWait(500);
        QVERIFY(drive(morvane, static_cast<std::uint8_t>(away)));
        QVERIFY(drive(morvane, static_cast<std::uint8_t>(keyed)));
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), keyed_data, 5000);  // re-armed
        const QString log = ended(morvane);

        QString wrong;
        const std::vector<ControlCycle> seen = cycles(wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const auto b = static_cast<std::uint8_t>(bit);
        auto is_held = [&](std::size_t k) {
            const std::optional<bool> h = held(seen[k], b, wrong);
            if (!wrong.isEmpty())
                qWarning("cycle %zu: %s", k, qPrintable(wrong));
            return h;
        };
        // Keyed from the first cycle, until dropped.
        std::size_t k = 0;
        for (; k < seen.size() && is_held(k) == false; ++k)
            QVERIFY(seen[k].data() & b);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY2(k > 0 && k < seen.size(), "the key was never dropped");
        const std::size_t dropped = k;
        // Held while its carrier stays.
        for (; k < seen.size() && keying_carrier(b, seen[k].status); ++k)
            QVERIFY2(is_held(k) == true, qPrintable(QString("cycle %1 keyed again while the carrier stays").arg(k)));
        QVERIFY(k < seen.size());
        const std::size_t gone = k;
        // Re-armed by one cycle without it: keyed when it comes back.
        for (; k < seen.size() && !keying_carrier(b, seen[k].status); ++k)
            QVERIFY2(is_held(k) != true, qPrintable(QString("cycle %1").arg(k)));
        QVERIFY(k < seen.size());
        for (; k < seen.size(); ++k)
            QVERIFY2(is_held(k) == false, qPrintable(QString("cycle %1 not re-armed").arg(k)));
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // Morvane reads its clock after each status read and before the
        // cycle's first write: the drop came no sooner than one second after
        // the first keyed cycle's read, and the cycle before it began less
        // than one second after the first keyed cycle's first write.
        QVERIFY(seen[dropped].write_ns.front() - seen[0].read_ns >= 1'000'000'000);
        QVERIFY(seen[dropped - 1].read_ns - seen[0].write_ns.front() < 1'000'000'000);

        QStringList lines = log_lines(log, wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(lines.takeFirst(), QString("start: morvane %1, time-out 1 s, release on exit off, heartbeat off").arg(TOVEL_VERSION));
        lines.removeFirst();  // the library file
        lines.removeFirst();  // the port
        lines.removeLast();   // the end
        QCOMPARE(lines, expected_lines(seen, {{dropped, rig + ": time-out after 1 s, transmitter dropped"},
                                              {gone, rig + ": time-out re-armed"}}));
    }

    // Without --time-out a carrier of ten seconds keys for ten seconds.
    void noTimeOutByDefault()
    {
        machine_->set_status(rig_a);
        QProcess& morvane = start_morvane({"--quiet"}, environment());
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 5000);
        QTest::qWait(10000);
        QVERIFY(drive(morvane, 0x00));
        ended(morvane);
        QString wrong = morvane::test::wrong_cycles(machine_->trace(), base);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const std::vector<ControlCycle> seen = cycles(wrong);
        const auto off = std::find_if(seen.begin(), seen.end(), [](const ControlCycle& c) { return !(c.status & rig_a); });
        QVERIFY(off != seen.end() && off != seen.begin());
        QVERIFY(off->read_ns - seen.front().write_ns.front() >= 10'000'000'000);
    }

    // Each way of ending, with and without --release-on-exit: the last
    // cycle in the trace is the release, or the last control cycle's write.
    void releaseOnExit_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<bool>("release");
        for (const char* way : {"SIGTERM", "SIGINT", "SIGHUP", "window closed"})
            for (bool release : {true, false})
                QTest::newRow(qPrintable(QString("%1%2").arg(way, release ? ", released" : "")))
                    << QString(way) << release;
    }

    void releaseOnExit()
    {
        QFETCH(QString, way);
        QFETCH(bool, release);
        QProcessEnvironment env = environment();
        QString display;
        if (way == "window closed") {
            if ((display = start_x_server()).isEmpty())
                QSKIP("needs Xvfb and xwininfo (Debian: xvfb, x11-utils)");
            env.insert("QT_QPA_PLATFORM", "xcb");
            env.insert("DISPLAY", display);
            env.insert("LSAN_OPTIONS", "suppressions=" XCB_LEAKS);
        }
        machine_->set_status(rig_b);
        QProcess& morvane = start_morvane(release ? QStringList{"--release-on-exit"} : QStringList{}, env);
        QTRY_VERIFY_WITH_TIMEOUT(cycled(morvane, 4), 10000);
        QCOMPARE(data_latch(), QString("data=0x01"));
        if (way == "window closed")
            QVERIFY(close_on_x11(display, morvane_window(display)));
        else
            ::kill(static_cast<pid_t>(morvane.processId()),
                   way == "SIGTERM" ? SIGTERM : way == "SIGINT" ? SIGINT : SIGHUP);
        QVERIFY(morvane.waitForFinished(10000));
        const QString err = QString::fromUtf8(morvane.readAllStandardError());
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QVERIFY2(morvane.exitCode() == 0, qPrintable(err));

        QString wrong;
        const std::vector<ControlCycle> seen = cycles(wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        std::vector<std::uint8_t> last = cycle_writes(rig_b);
        if (release)
            last.push_back(0x00);
        QCOMPARE(seen.back().status, rig_b);
        QCOMPARE(seen.back().writes, last);
        QCOMPARE(data_latch(), QString(release ? "data=0x00" : "data=0x01"));
        // The log's lines, without a sanitizer's report of what it left out.
        static const QRegularExpression logged(R"(^\d{4}-\d\d-\d\d )");
        const QStringList lines = err.split('\n', Qt::SkipEmptyParts).filter(logged);
        QVERIFY(!lines.isEmpty());
        const QString end = release ? "end: " + way + ", data register released: wrote 0x00"
                                    : "end: " + way + ", data register left at 0x01";
        QVERIFY2(lines.last().endsWith(end), qPrintable(lines.last()));
    }

    // One line that says why, and status 1 at once where nobody can answer
    // the box (offscreen); with --quiet that line alone.
    void noPrinterPortSaysWhy_data()
    {
        QTest::addColumn<QString>("lpt1");
        QTest::addColumn<bool>("quiet");
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QStringList>("options");
        const QString set = "; set one with: tovel-sim reset --lpt1 0x378";
        QTest::newRow("none") << "0" << false << "the simulated PC records no LPT1" + set << QStringList{};
        QTest::newRow("none, quiet") << "0" << true << "the simulated PC records no LPT1" + set << QStringList{};
        QTest::newRow("LPT1 there, no LPT2")
            << "0x378" << false << "the simulated PC records no LPT2; set one with: tovel-sim reset --lpt2 0x278"
            << QStringList{"--lpt", "2"};
    }

    void noPrinterPortSaysWhy()
    {
        QFETCH(QString, lpt1);
        QFETCH(bool, quiet);
        QFETCH(QString, cause);
        QFETCH(QStringList, options);
        tovel_sim({"reset", "--lpt1", lpt1});
        QProcess& morvane = start_morvane(options + (quiet ? QStringList{"--quiet"} : QStringList{}), environment());
        const qint64 pid = morvane.processId();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 1);
        QCOMPARE(cycles_of(pid), std::size_t(1));  // the look-up

        const QStringList lines = lines_of(morvane);
        const QString why = "morvane: no printer port: " + cause;
        if (quiet) {
            QVERIFY2(lines == QStringList{why}, qPrintable(lines.join('\n')));
            return;
        }
        QVERIFY2(lines.size() == 4, qPrintable(lines.join('\n')));
        QVERIFY2(lines[1].endsWith(library_line), qPrintable(lines[1]));
        QCOMPARE(lines[2], why);
        QVERIFY2(lines[3].endsWith(" end: no printer port found, nothing written to the port"), qPrintable(lines[3]));
    }

    void refusesRights_data()
    {
        QTest::addColumn<QString>("linked");
        QTest::addColumn<bool>("ambient");
        for (const QString& linked : {QString(MORVANE_PROGRAM), QString(MORVANED_PROGRAM)}) {
            const QString name = QFileInfo(linked).fileName();
            QTest::newRow(qPrintable(name + ", set-group-ID")) << linked << false;
            QTest::newRow(qPrintable(name + ", an ambient capability, not root")) << linked << true;
        }
    }

    // Set-group-ID (a group of this process other than its real one, so
    // that the loader runs the program in secure mode), or started by a user
    // other than root with a capability in its ambient set, which the
    // loader does not see: one line, status 4, not even the look-up of LPT1.
    void refusesRights()
    {
        QFETCH(QString, linked);
        QFETCH(bool, ambient);
        const QString name = QFileInfo(linked).fileName();
        QString program = linked;
        QStringList arguments;
        if (ambient) {
            const QString setpriv = QStandardPaths::findExecutable("setpriv");
            if (geteuid() != 0 || setpriv.isEmpty())
                QSKIP("needs root and setpriv");
            arguments = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=+sys_rawio",
                                    "--ambient-caps=+sys_rawio", program};
            program = setpriv;
        } else {
            struct statvfs fs {};
            QVERIFY(statvfs(qPrintable(dir_->path()), &fs) == 0);
            if (fs.f_flag & ST_NOSUID)
                QSKIP("the temporary directory is mounted nosuid");
            std::optional<gid_t> other;
            if (geteuid() == 0)
                other = 65534;
            gid_t groups[64];
            for (int i = 0, n = getgroups(64, groups); !other && i < n; ++i)
                if (groups[i] != getgid())
                    other = groups[i];
            if (!other)
                QSKIP("needs root, or a supplementary group besides the real one");
            program = dir_->filePath(name);
            QVERIFY(QFile::copy(linked, program));
            QVERIFY(chown(qPrintable(program), static_cast<uid_t>(-1), *other) == 0);
            QVERIFY(chmod(qPrintable(program), 02755) == 0);
        }

        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 4);
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QVERIFY2(err.startsWith(name + ": refusing to run with rights") && err.count('\n') == 1 &&
                     err.endsWith("group lp\n"),
                 qPrintable(err));
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        QCOMPARE(machine_->cycles_recorded(), std::uint64_t(0));
    }
};

QTEST_GUILESS_MAIN(MorvaneOperatorTest)
#include "morvane_operator_test.moc"
