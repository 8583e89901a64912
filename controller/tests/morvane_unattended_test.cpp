// Morvane as an unattended link runs it, as real processes on a private
// simulated PC: the one-shot release, the operator's hold, the heartbeat,
// the status file and what systemd is told, each checked against the trace
// of port cycles, and what they tell of the link's timing; and the new
// options' bad values.
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <QElapsedTimer>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <tuple>
#include <sys/stat.h>

#include "morvane_processes.h"

using morvane::test::writes_of;
using tovel::sim::Cycle;
using tovel::sim::CycleKind;
using morvane::test::NotifySocket;

namespace {

// The data register's address as the heartbeat test hands it to wrong_cycles. The expected texts
// elsewhere spell the same port out as 0x378, 378H or "out 0x378", so another address would have
// to be changed there as well.
constexpr std::uint16_t base = 0x378;

}  // namespace

// Qt Test calls init before and cleanup after every test function and every data row, so no row
// depends on the processes or files of the one before. Most tests follow one pattern: set the
// simulated rigs, start Morvane, wait for the data latch to show the expected keys, then read the
// trace filtered by process id, because several processes may use the same simulated port. The
// latch shows only the present state; the trace shows each write that led to it.
class MorvaneUnattendedTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    // morvane --release, or the program the service runs for it, run to
    // its end; `pid` its process id.
    QProcess& release(const QProcessEnvironment& env, qint64& pid, bool service_program = false)
    {
        // The list holds each process by unique_ptr, so the QProcess itself stays where it is when
        // the list grows, and the reference returned at the end remains good for the caller. The
        // checks are left to the callers: QVERIFY and QCOMPARE return without a value, which a
        // function that returns a reference cannot do.
        QProcess* p = &*processes_.emplace_back(std::make_unique<QProcess>());
        if (service_program) {
            // The service's program gets no arguments; what it has to know of the Morvane before
            // it comes through the environment, as EXIT_CODE and EXIT_STATUS do in
            // releaseWithoutPort.
            p->setProcessEnvironment(env);
            p->start(MORVANE_RELEASE_PROGRAM, {});
        } else {
            p = &start_morvane({"--release"}, env);
        }
        p->waitForStarted(10000);
        // The id has to be taken between the start and the end: QProcess gives 0 as the id of a
        // process that no longer runs, and the callers need it afterwards to pick this process's
        // cycles out of the trace.
        pid = p->processId();
        p->waitForFinished(10000);
        return *p;
    }

private slots:
    // A failed check here makes Qt Test leave out the test function itself, so no test runs on a
    // simulated PC that was not set up.
    void init() { QVERIFY(set_up()); }
    void cleanup() { tear_down(); }

    // After a Morvane was killed with rig B keyed, one 0 and one line.
    void releaseWritesZeroOnce_data()
    {
        // Both ways to release have to give the same result: the option of morvane itself, and the
        // separate program that is started without arguments.
        QTest::addColumn<bool>("service_program");
        QTest::newRow("morvane --release") << false;
        QTest::newRow("morvane-release") << true;
    }

    void releaseWritesZeroOnce()
    {
        QFETCH(bool, service_program);
        // A carrier on rig A keys rig B, which is bit 1 of the data register; hence the 0x02
        // awaited below before the process is killed.
        tovel_sim({"rig", "a", "on"});
        QProcess& killed = start_morvane();
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        // SIGKILL cannot be caught, so Morvane has no chance to drop the key itself and the latch
        // keeps its 0x02. That is the state the release is there for.
        killed.kill();
        QVERIFY(killed.waitForFinished(10000));
        qint64 pid = 0;
        QProcess& p = release(environment(), pid, service_program);
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(data_latch(), QString("data=0x00"));
        // The comparison is with the whole list of this process's writes: exactly one, and it is
        // 0. The killed Morvane's writes of 2 carry another process id and do not count.
        QCOMPARE(writes_of(machine_->trace(), static_cast<std::uint32_t>(pid)), std::vector<std::uint16_t>{0});
        const QStringList lines = lines_of(p);
        QVERIFY2(lines.size() == 1 && lines[0].endsWith("release: wrote 0x00 to the data register at 378H"),
                 qPrintable(lines.join('\n')));
    }

    void releaseRefusedWhileAnotherRuns()
    {
        // Rig B has to be keyed before the release is tried, since a 0 written by mistake would
        // change nothing on an idle port.
        tovel_sim({"rig", "a", "on"});
        QProcess& running = start_morvane();
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        qint64 pid = 0;
        QProcess& p = release(environment(), pid);
        QCOMPARE(p.exitCode(), 5);
        // Not even the look-up that releaseWithoutPort counts as one cycle: the refusal comes
        // before the port is touched. This check is stricter than the latch below, because the
        // running Morvane could have written its 2 again over a stray 0 by the time the latch is
        // read.
        QCOMPARE(cycles_of(pid), std::size_t(0));
        QVERIFY(lines_of(p).join('\n').endsWith("release: another Morvane runs and owns the port; nothing written"));
        QCOMPARE(running.state(), QProcess::Running);
        QCOMPARE(data_latch(), QString("data=0x02"));
    }

    // No port for the release: an error, but after a service's Morvane
    // that found none either (status 1, which systemd tells the release)
    // and so wrote nothing, a notice.
    void releaseWithoutPort_data()
    {
        // A null exit_code does two things in the test: it leaves both variables out of the
        // environment and it chooses morvane --release instead of the service's program. The null
        // QString() of the first row therefore must not become an empty string, for which isNull()
        // is false.
        QTest::addColumn<QString>("exit_code");  // $EXIT_CODE, or none
        QTest::addColumn<QString>("exit_status");
        QTest::addColumn<QString>("line");       // its start, after the stamp where it has one
        const QString no_port = "morvane: no printer port: the simulated PC records no LPT1";
        QTest::newRow("morvane --release alone") << QString() << QString() << no_port;
        // Only the pair "exited" and "1" turns the error into the notice. These two rows each
        // differ from it, one in both values and one in the status alone, and have to keep the
        // error's text.
        QTest::newRow("after a Morvane killed") << "killed" << "KILL" << no_port;
        QTest::newRow("after a Morvane that ended with status 2") << "exited" << "2" << no_port;
        QTest::newRow("after a Morvane that found no port")
            << "exited" << "1" << "release: nothing to release, Morvane found no port either: the simulated PC records no LPT1";
    }

    void releaseWithoutPort()
    {
        QFETCH(QString, exit_code);
        QFETCH(QString, exit_status);
        QFETCH(QString, line);
        // A parallel port address of 0 is how the simulated PC is told to record no LPT1.
        tovel_sim({"reset", "--lpt1", "0"});
        QProcessEnvironment env = environment();
        if (!exit_code.isNull()) {
            env.insert("EXIT_CODE", exit_code);
            env.insert("EXIT_STATUS", exit_status);
        }
        qint64 pid = 0;
        QProcess& p = release(env, pid, !exit_code.isNull());  // morvane --release alone, else the service's
        // The exit code is 1 in every row, the one with the notice too; the rows differ in the
        // wording only.
        QCOMPARE(p.exitCode(), 1);
        QCOMPARE(cycles_of(pid), std::size_t(1));  // the look-up alone
        const QStringList lines = lines_of(p);
        QCOMPARE(lines.size(), 1);
        // The notice is a log line with a stamp in front, the error may have none. Removing an
        // anchored stamp makes both comparable by their start, and leaves a line without one as it
        // is. Comparing the start also allows for the advice that follows the cause, such as ";
        // set one with: ...".
        static const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
        QVERIFY2(QString(lines[0]).remove(stamp).startsWith(line), qPrintable(lines[0]));
    }

    // SIGUSR1: both keys 0 in every cycle, the carriers still read and
    // logged; SIGUSR2: keyed as ever.
    void holdAndResume()
    {
        tovel_sim({"rig", "a", "on"});
        QProcess& morvane = start_morvane({}, environment());
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        // Sent only after the latch showed 0x02, so Morvane is in its cycles by then and the 0
        // awaited next is the hold's doing and not a transmitter that was never keyed.
        kill(static_cast<pid_t>(morvane.processId()), SIGUSR1);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x00"), 5000);
        // Taken once the latch reads 0, so the writes of 2 from before the hold lie in front of
        // this index and the part of the trace from here on has to hold nothing but zeros.
        const std::size_t held_from = machine_->trace().size();
        // 0x90 is both carriers at once, 0x80 for rig A and 0x10 for rig B. Rig B's is new, so its
        // "carrier on" line can only come while the hold lasts, which the order of the log lines
        // is checked for at the end.
        QVERIFY(drive(morvane, 0x90));  // rig B's carrier too, while held
        QVERIFY(drive(morvane, 0x90));
        const std::vector<Cycle> trace = machine_->trace();
        const std::vector<Cycle> while_held(trace.begin() + static_cast<long>(held_from), trace.end());
        const std::vector<std::uint16_t> writes = writes_of(while_held, static_cast<std::uint32_t>(morvane.processId()));
        // all_of is true for an empty list, so without this check a Morvane that had stopped
        // writing altogether would pass as one that holds.
        QVERIFY(writes.size() >= 2);
        QVERIFY(std::all_of(writes.begin(), writes.end(), [](std::uint16_t v) { return v == 0; }));
        kill(static_cast<pid_t>(morvane.processId()), SIGUSR2);
        // The keys come back as 0x01 and not as the 0x02 from before the hold: both carriers are
        // on now, and with both on rig A alone is keyed. It also shows that the carrier that came
        // during the hold is acted on as soon as the hold ends.
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x01"), 5000);
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 0);
        const QString log = lines_of(morvane).join('\n');
        const int held = log.indexOf("hold: transmitters held by the control operator");
        const int carrier = log.indexOf("rig B: carrier on");
        const int resumed = log.indexOf("hold: transmitters resumed");
        // indexOf gives -1 for a text that is not there. The chain of comparisons rules that out
        // for all three lines and checks their order at the same time: held, then rig B's carrier,
        // then resumed.
        QVERIFY2(held > 0 && carrier > held && resumed > carrier, qPrintable(log));
    }

    // The heartbeat bit alternates from one cycle to the next, in the same
    // writes as the keys; nothing else changes.
    void heartbeat()
    {
        // The carrier is there before Morvane starts, so its first write has the key in it and the
        // pattern below holds from index 0 on.
        tovel_sim({"rig", "a", "on"});
        QProcess& morvane = start_morvane({"--heartbeat-bit", "3"}, environment());
        // Kept now, because processId() is 0 after the process has ended and the trace is read
        // only then.
        const qint64 pid = morvane.processId();
        QTRY_VERIFY_WITH_TIMEOUT(cycled(morvane, 20), 10000);
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        const std::vector<Cycle> trace = machine_->trace();
        const QString wrong = morvane::test::wrong_cycles(trace, base);
        // Bit 3 is 0x08 and rig B's key 0x02, together 0x0a. wrong_cycles checks for the cycle
        // without a heartbeat, so here it has to complain, and about this very write.
        QVERIFY2(wrong.contains("out 0x378 0x0a"), qPrintable(wrong));  // not the plain cycle: the beat is there
        const std::vector<std::uint16_t> writes = writes_of(trace, static_cast<std::uint32_t>(pid));
        // Keeps the loop below from passing on an empty or very short list.
        QVERIFY(writes.size() >= 10);
        // The beat is on in the first write and in every second one after it: writes 0, 2, 4 are
        // 0x0a and writes 1, 3, 5 are 0x02. A write with the key dropped, a skipped beat or an
        // additional write would shift or break the row, and that includes what the process writes
        // while it is being ended.
        for (std::size_t i = 0; i < writes.size(); ++i)
            QCOMPARE(writes[i], std::uint16_t(i % 2 == 0 ? 0x0a : 0x02));
    }

    // The figures in the file against the port cycles that made them.
    void statusFile()
    {
        const QString path = dir_->filePath("morvane.prom");
        tovel_sim({"rig", "a", "on"});
        QProcess& morvane = start_morvane({"--status-file", path, "--time-out", "60"}, environment());
        // A file that does not exist yet, or cannot be opened, reads as an empty text, so the
        // waits below simply try again until Morvane has written it.
        const auto status_text = [&path] {
            QFile file(path);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        static const QRegularExpression keyed(R"(morvane_keyed_seconds_total\{rig="B"\} ([0-9.e+-]+)\n)");
        const auto keyed_seconds = [&] { return keyed.match(status_text()).captured(1).toDouble(); };
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        // Keyed for a second by the file's own count (refreshed every 10 s).
        QTRY_VERIFY_WITH_TIMEOUT(keyed_seconds() >= 1, 20000);
        tovel_sim({"rig", "a", "off"});
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x00"), 5000);
        // The latch changes before the file does, so the file needs a wait of its own. Five
        // seconds is less than a full refresh interval of 10 s; the wait relies on the file being
        // written when a key changes.
        QTRY_VERIFY_WITH_TIMEOUT(status_text().contains("morvane_keyed{rig=\"B\"} 0\n"), 5000);
        const std::vector<Cycle> trace = machine_->trace();
        const std::uint32_t pid = static_cast<std::uint32_t>(morvane.processId());
        // Rig B was keyed from the first write of 2 to the first 0 after it.
        std::optional<std::uint64_t> keyed_at, released_at;
        // Only the first keying counts. A 0 from before it is passed over because keyed_at is
        // still empty, and later zeros do not move released_at. With writes of 0, 2, 2, 0, 0 the
        // time runs from the second write to the fourth.
        for (const Cycle& c : trace)
            if (c.pid == pid && c.kind == CycleKind::out) {
                if (c.value == 2 && !keyed_at)
                    keyed_at = c.time_ns;
                if (c.value == 0 && keyed_at && !released_at)
                    released_at = c.time_ns;
            }
        QVERIFY(keyed_at && released_at);
        const QString text = status_text();
        // Both bits are masked out and only the group's may remain: the group can read the file,
        // others cannot.
        QCOMPARE(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::ReadGroup);
        // The line end is part of what is looked for. Without it "} 0" would also be found in a
        // figure such as 0.5, and a rig A that was keyed for half a second would pass as never
        // keyed.
        for (const char* line : {"morvane_carrier{rig=\"A\"} 0", "morvane_keyed{rig=\"B\"} 0", "morvane_held 0",
                                 "morvane_time_outs_total{rig=\"B\"} 0", "morvane_keyed_seconds_total{rig=\"A\"} 0"})
            QVERIFY2(text.contains(QString(line) + '\n'), line);
        QVERIFY(text.contains("morvane_info{version=\"" TOVEL_VERSION_TEXT "\",port=\"378H\"} 1\n"));
        const QRegularExpressionMatch m = keyed.match(text);
        QVERIFY(m.hasMatch());
        const double seconds = m.captured(1).toDouble();
        // The trace counts in nanoseconds, the file in seconds. The 0.15 s allowed between them is
        // one and a half of Morvane's cycles of 100 ms, since the program's own count and the
        // port's timestamps are not taken at the same instant.
        const double from_trace = static_cast<double>(*released_at - *keyed_at) / 1e9;
        QVERIFY2(std::abs(seconds - from_trace) < 0.15, qPrintable(QString("%1 against %2").arg(seconds).arg(from_trace)));
    }

    // What systemd is told: ready after the first cycle's writes, the
    // state on every change, the watchdog fed while it asks for it.
    void notifiesTheServiceManager()
    {
        // The socket has to be bound before Morvane starts, or its first messages would have
        // nowhere to go.
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        QProcessEnvironment env = environment();
        env.insert("NOTIFY_SOCKET", dir_->filePath("notify"));
        // The variable is in microseconds, so this asks for a sign of life within every second.
        // Three of them are awaited at the end, well within the 5 s allowed there.
        env.insert("WATCHDOG_USEC", "1000000");
        QProcess& morvane = start_morvane({"--time-out", "180"}, env);
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().contains("READY=1"), 10000);
        QVERIFY(cycles_of(morvane) >= 2);  // the look-up and the first cycle came first
        QVERIFY(manager.messages().contains("STATUS=rig A idle, rig B idle; time-out 180 s; no heartbeat"));
        tovel_sim({"rig", "a", "on"});
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().contains("STATUS=rig A receiving, rig B keyed; time-out 180 s; no heartbeat"),
                                 5000);
        // The hold takes the key away but not the reception: in the status awaited next, rig A
        // still receives while rig B is idle.
        kill(static_cast<pid_t>(morvane.processId()), SIGUSR1);
        QTRY_VERIFY_WITH_TIMEOUT(
            manager.messages().contains("STATUS=rig A receiving, rig B idle; transmitters held; time-out 180 s; no heartbeat"), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().count("WATCHDOG=1") >= 3, 5000);
    }

    // The link's timing as systemd and the status file tell it: rig B kept
    // keyed by rig A's hang time, then released with its receive lockout.
    void statusTellsTheTiming()
    {
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        QProcessEnvironment env = environment();
        env.insert("NOTIFY_SOCKET", dir_->filePath("notify"));
        const QString path = dir_->filePath("morvane.prom");
        tovel_sim({"rig", "a", "on"});
        // Each of the two states lasts about 2 s. The file shows only the present one, so it has
        // to be seen within that time; much shorter values would let a state pass between two
        // looks at the file.
        start_morvane({"--status-file", path, "--hang-time", "2000", "--rx-lockout", "2000"}, env);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        tovel_sim({"rig", "a", "off"});
        const auto file = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        // Both have to tell the same: the message must have arrived, and the file must show all
        // the figures in a single reading. The status has no part about a time-out here because no
        // --time-out is given, so "; no heartbeat" follows the rigs directly.
        const auto tells = [&](const QString& status, const QStringList& figures) {
            if (!manager.messages().contains("STATUS=" + status + "; no heartbeat"))
                return false;
            const QString text = file();
            return std::all_of(figures.begin(), figures.end(), [&](const QString& f) { return text.contains(f + '\n'); });
        };
        // The hang time is visible as the difference between two figures: the carrier itself is 0,
        // the carrier that Morvane acts on is still 1, and so rig B stays keyed.
        QTRY_VERIFY_WITH_TIMEOUT(tells("rig A in hang time, rig B keyed",
                                       {"morvane_carrier{rig=\"A\"} 0", "morvane_carrier_acted_on{rig=\"A\"} 1",
                                        "morvane_keyed{rig=\"B\"} 1"}),
                                 5000);
        // Rig B's transmitter has just been dropped, and the lockout applies to the receiver of
        // that same rig. Rig A is idle by then and has none.
        QTRY_VERIFY_WITH_TIMEOUT(tells("rig A idle, rig B locked out",
                                       {"morvane_carrier_acted_on{rig=\"A\"} 0", "morvane_keyed{rig=\"B\"} 0",
                                        "morvane_locked_out{rig=\"B\"} 1"}),
                                 5000);
        // Counted from the end of the carrier, the release comes after about 2 s and the end of
        // the lockout about 2 s after that; each wait has 5 s for its own step.
        QTRY_VERIFY_WITH_TIMEOUT(tells("rig A idle, rig B idle", {"morvane_locked_out{rig=\"B\"} 0"}), 5000);
    }

    // SIGUSR1 as soon as Morvane's main has begun (its signals held back),
    // before its handlers and its first cycle: the program holds from its
    // first cycle on, and runs. The moment lasts a few milliseconds here; a
    // start whose moment was missed is tried again.
    void holdRightAfterStart()
    {
        tovel_sim({"rig", "a", "on"});
        // The masks in /proc have signal n at bit n - 1. Where SIGUSR1 is 10, as on x86 Linux,
        // that is bit 9, or 0x200.
        const unsigned long long usr1 = 1ull << (SIGUSR1 - 1);
        // The signal mask of `pid`'s main thread named `name` ("SigBlk:").
        const auto mask = [](pid_t pid, const char* name) {
            QFile status(QString("/proc/%1/status").arg(pid));
            // A process that is gone has no status file; it counts as one that neither blocks nor
            // catches anything.
            if (!status.open(QIODevice::ReadOnly))
                return 0ull;
            for (const QByteArray& line : status.readAll().split('\n'))
                if (line.startsWith(name))
                    return line.mid(static_cast<qsizetype>(std::strlen(name))).trimmed().toULongLong(nullptr, 16);
            return 0ull;
        };
        for (int attempt = 0; attempt < 20; ++attempt) {
            QProcess& morvane = start_morvane({}, environment());
            const pid_t pid = static_cast<pid_t>(morvane.processId());
            QElapsedTimer waited;
            waited.start();
            bool held_back = false, handled = false;
            // Polled without a pause because the moment is so short. Either bit ends the loop: a
            // blocked SIGUSR1 means the moment is here, a caught one that it has passed.
            while (!held_back && !handled && waited.elapsed() < 10000) {
                held_back = mask(pid, "SigBlk:") & usr1;
                handled = mask(pid, "SigCgt:") & usr1;
            }
            // A blocked signal stays pending and is delivered once it is unblocked. Before the
            // signals are blocked, SIGUSR1 would have its default action and end the process,
            // which is why nothing is sent unless the mask was seen.
            if (held_back)
                kill(pid, SIGUSR1);
            // A process that ended also stops the wait, so a Morvane killed by the signal shows up
            // at once in the check of its state below and not as a time-out of 10 s.
            QVERIFY(QTest::qWaitFor([&] { return cycled(morvane, 3) || morvane.state() != QProcess::Running; }, 10000));
            QCOMPARE(morvane.state(), QProcess::Running);
            // The moment was missed and no signal was sent, so this Morvane runs unheld and says
            // nothing about the case. It is ended before the next one starts, as two cannot own
            // the port.
            if (!held_back) {
                morvane.kill();
                QVERIFY(morvane.waitForFinished(10000));
                continue;
            }
            // All of this process's writes from its start on, not just those since the signal: a
            // single 2 in the first cycle would mean that rig B was keyed before the hold took
            // effect. Earlier attempts have other process ids.
            const std::vector<std::uint16_t> writes = writes_of(machine_->trace(), static_cast<std::uint32_t>(pid));
            QVERIFY(!writes.empty());
            QVERIFY(std::all_of(writes.begin(), writes.end(), [](std::uint16_t v) { return v == 0; }));
            morvane.terminate();
            QVERIFY(morvane.waitForFinished(10000));
            const QString lines = lines_of(morvane).join('\n');
            QVERIFY2(lines.contains("hold: transmitters held by the control operator"), qPrintable(lines));
            qInfo("held back at attempt %d", attempt + 1);
            return;
        }
        QFAIL("no start held its signals back before its handlers were there");
    }

    // Holds toggled some hundreds of times a second: a few lines of their
    // own, then one line a second that counts them, and where the hold ends.
    void holdStorm()
    {
        tovel_sim({"rig", "a", "on"});
        QProcess& morvane = start_morvane({}, environment());
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        const pid_t pid = static_cast<pid_t>(morvane.processId());
        QElapsedTimer storm;
        storm.start();
        // An even i holds, an odd one resumes. With 2 ms of sleep after each, at most some 500
        // signals go out in a second, or about 1250 in the whole storm. Equal signals that are
        // still pending merge into one, so the number of changes Morvane sees is not fixed and the
        // test checks ranges instead.
        for (int i = 0; storm.elapsed() < 2500; ++i) {
            kill(pid, i % 2 ? SIGUSR2 : SIGUSR1);
            QTest::qSleep(2);
        }
        // The loop may stop after a hold or after a resume; this last signal makes the end the
        // same in both cases, transmitters resumed and rig B keyed again.
        kill(pid, SIGUSR2);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 5000);
        QStringList lines;
        const QRegularExpression summary(
            " hold: \\d+ more changes? within a second not told one by one; transmitters now (held|resumed)$");
        // A summary was told, and the log's last word on the hold is the state
        // the storm left: the summary of the storm's last second comes up to
        // a second after it, and an earlier one may have said either.
        QVERIFY(QTest::qWaitFor(
            [&] {
                // Each call adds only the output that came since the one before, so the lines are
                // collected here across the tries of the wait and once more after the process has
                // ended.
                lines += lines_of(morvane);
                const QStringList hold = lines.filter(" hold:");
                // last() needs a list that is not empty. The first half of the condition sees to
                // that, because every summary line also contains " hold:".
                return !lines.filter(summary).isEmpty() && hold.last().endsWith("resumed");
            },
            5000));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        lines += lines_of(morvane);
        const QStringList told = lines.filter(QRegularExpression(" hold: transmitters (held by|resumed)"));
        const QStringList counted = lines.filter(QRegularExpression(" hold: \\d+ more change"));
        // The storm lasts 2.5 s and the lines told one by one are few, whatever the number of
        // signals. The summaries come one a second, so two to five of them fit the storm and what
        // follows it.
        QVERIFY2(told.size() >= 3 && told.size() <= 6, qPrintable(lines.join('\n')));
        QVERIFY2(counted.size() >= 2 && counted.size() <= 5, qPrintable(lines.join('\n')));
        qInfo("%lld hold lines for a storm of %.1f s", static_cast<long long>(lines.filter(" hold:").size()),
              storm.elapsed() / 1000.0);
        QVERIFY2(lines.filter(" hold:").last().endsWith("resumed"), qPrintable(lines.join('\n')));
    }

    // Whatever stands at the status file's .new name (a FIFO that would
    // block the writer, a link to another file, a directory) is not written
    // to; the failure is told once, naming that file, and once it is gone,
    // the write that works again.
    void statusFilePlants_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::newRow("FIFO") << "a FIFO";
        QTest::newRow("symbolic link") << "a symbolic link";
        QTest::newRow("directory") << "a directory";
    }

    void statusFilePlants()
    {
        QFETCH(QString, plant);
        const QString path = dir_->filePath("morvane.prom"), temporary = path + ".new";
        const QString victim = dir_->filePath("victim");
        // mkfifo takes the name as the file system's bytes. They are kept in a variable so that
        // the pointer stays good during the call.
        const QByteArray name = QFile::encodeName(temporary);
        // The link points to a file that does not exist. A writer that followed it would create
        // that file, and this is what the check for the victim further down would notice.
        if (plant == "a FIFO")
            QCOMPARE(mkfifo(name.constData(), 0666), 0);
        else if (plant == "a directory")
            QVERIFY(QDir().mkdir(temporary));
        else
            QVERIFY(QFile::link(victim, temporary));
        tovel_sim({"rig", "a", "on"});
        QProcess& morvane = start_morvane({"--status-file", path}, environment());
        // The text ends with the kind of plant, so each row also checks that Morvane tells the
        // three apart.
        const QString failed = " status file: " + temporary + ": not a regular file but " + plant +
                               "; the link goes on without it";
        QStringList lines;
        // Collects the new output and counts over everything logged so far. A count of exactly 1
        // thus means told once since the start, not once since the last look.
        const auto seen = [&](const QString& text) { return (lines += lines_of(morvane)).filter(text).size(); };
        QVERIFY(QTest::qWaitFor([&] { return seen(failed) == 1; }, 10000));
        // Carrier changes give Morvane reasons to write the file again. These writes fail as well,
        // but must not bring a second line about it, and neither the link's target nor the status
        // file itself may appear.
        QVERIFY(drive(morvane, 0x00));
        QVERIFY(drive(morvane, 0x80));
        QVERIFY(!QFile::exists(victim) && !QFile::exists(path));
        // A directory needs its own way to be removed. For the link, QFile::remove takes away the
        // link and not what it points to.
        if (plant == "a directory")
            QVERIFY(QDir(temporary).removeRecursively());
        else
            QVERIFY(QFile::remove(temporary));
        // One more change after the plant is gone, so that there is a write that can succeed.
        QVERIFY(drive(morvane, 0x00));
        QVERIFY(QTest::qWaitFor([&] { return seen(" status file: written again after ") == 1; }, 10000));
        QVERIFY(QFile::exists(path));
        QCOMPARE(seen(failed), 1);
        // The count in the line may not be 1: the first failure was logged, and the failures of
        // the driven changes have to be counted with it although they were not told.
        QVERIFY2(lines.filter(QRegularExpression(" status file: written again after [2-9]\\d* failed writes$")).size() == 1,
                 qPrintable(lines.join('\n')));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
    }

    // No port, as the service runs Morvane: each try one line and the
    // unit's status, both naming the cause; the first try ends at once, the
    // next wait longer before they end, a stop ends the wait and the tries
    // in a row, and a port found ends them too.
    void noPortTriesSpacedOut()
    {
        // No LPT1 is recorded, so every try fails until the port is put back near the end of the
        // test.
        tovel_sim({"reset", "--lpt1", "0"});
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        const QString runtime = dir_->filePath("service-runtime");
        QVERIFY(QDir().mkpath(runtime));
        QProcessEnvironment env = environment();
        env.insert("NOTIFY_SOCKET", dir_->filePath("notify"));
        // The tries are separate processes, so their number has to outlast each of them. It is
        // kept in this directory, in the file no-port-tries looked for at the end, and all tries
        // get the same environment so that they share it.
        env.insert("RUNTIME_DIRECTORY", runtime);
        const QString cause = "the simulated PC records no LPT1; set one with: tovel-sim reset --lpt1 0x378";
        // One try to its end: its status, its lines and how long it took.
        const auto one_try = [&](int status, const char* signal_after_start = nullptr) {
            QElapsedTimer took;
            took.start();
            QProcess& morvane = start_morvane({}, env);
            if (signal_after_start) {
                QTest::qWait(1000);  // within the wait; the signal is held back until the handlers stand
                kill(static_cast<pid_t>(morvane.processId()), SIGTERM);
            }
            const bool ended = morvane.waitForFinished(30000);
            const qint64 ms = took.elapsed();
            return std::tuple{ended && morvane.exitCode() == status, lines_of(morvane), ms};
        };
        const auto [first_ended, first, first_ms] = one_try(1);
        QVERIFY(first_ended);
        const QString no_port = "morvane: no printer port: " + cause;
        // Makes sure that there is exactly one such line before its first element is used, and
        // that a try does not repeat itself in the log.
        QCOMPARE(first.filter(no_port).size(), 1);
        QVERIFY2(first.filter(no_port)[0] == no_port + "; try 1 in a row, the next in 5 s", qPrintable(first.join('\n')));
        QVERIFY(manager.messages().contains("STATUS=no printer port: " + cause + "; try 1 in a row, the next in 5 s"));
        // The first try may not wait at all. Its line already names the 5 s until the next one, so
        // a process that sat them out itself would fail here.
        QVERIFY2(first_ms < 5000, qPrintable(QString::number(first_ms)));

        const auto [second_ended, second, second_ms] = one_try(1);
        QVERIFY(second_ended);
        QVERIFY2(second.contains(no_port + "; try 2 in a row, the next in 10 s"), qPrintable(second.join('\n')));
        // The second try has to stay for at least 5 s before it ends, whereas its line speaks of
        // the try after it, 10 s on. The test checks the lower bound only, since a loaded machine
        // can always take longer.
        QVERIFY2(second_ms >= 5000, qPrintable(QString::number(second_ms)));

        // A stop within the third try's wait of 15 s.
        const auto [stopped, third, third_ms] = one_try(0, "SIGTERM");
        QVERIFY2(stopped, qPrintable(third.join('\n')));
        QVERIFY2(third.contains(no_port + "; try 3 in a row, the next in 20 s"), qPrintable(third.join('\n')));
        // The signal goes out after 1 s, so an end within 10 s shows that the wait of 15 s was cut
        // short.
        QVERIFY2(third_ms < 10000, qPrintable(QString::number(third_ms)));
        const auto [fourth_ended, fourth, fourth_ms] = one_try(1);
        // The count starts again at 1 after the stop, where an uninterrupted row would have
        // reached try 4.
        QVERIFY2(fourth.contains(no_port + "; try 1 in a row, the next in 5 s"), qPrintable(fourth.join('\n')));

        // The port found: the tries in a row are over.
        one_try(1);
        tovel_sim({"reset", "--lpt1", "0x378"});
        QProcess& found = start_morvane({}, env);
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().contains("READY=1"), 10000);
        // Looked for only after READY=1, when Morvane has found the port and completed its first
        // cycle.
        QVERIFY(!QFile::exists(runtime + "/no-port-tries"));
        found.terminate();
        QVERIFY(found.waitForFinished(10000));
    }

    // A long carrier on rig A, then a short one on rig B: key-ups and
    // kerchunks as operators count them, in a file that promtool accepts.
    void trafficCounts_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("figures");
        // The label is the rig whose carrier it was, not the rig that was keyed. Rig A's long
        // carrier is a key-up and no kerchunk; rig B's short one is both, since without a delay it
        // keys at once and is gone in under a second.
        QTest::newRow("no key-up delay: a carrier under a second")
            << QStringList{}
            << QStringList{"morvane_key_ups_total{rig=\"A\"} 1", "morvane_key_ups_total{rig=\"B\"} 1",
                           "morvane_kerchunks_total{rig=\"A\"} 0", "morvane_kerchunks_total{rig=\"B\"} 1"};
        // Rig B's carrier ends before the 900 ms are over, so it keys nothing and its key-ups stay
        // at 0, yet it is still counted as a kerchunk. Rig A's figures do not change, because its
        // carrier outlasts the delay.
        QTest::newRow("key-up delay: a carrier under it, which keys nothing")
            << QStringList{"--key-up-delay", "900"}
            << QStringList{"morvane_key_ups_total{rig=\"A\"} 1", "morvane_key_ups_total{rig=\"B\"} 0",
                           "morvane_kerchunks_total{rig=\"A\"} 0", "morvane_kerchunks_total{rig=\"B\"} 1"};
    }

    void trafficCounts()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, figures);
        const QString path = dir_->filePath("morvane.prom");
        QProcess& morvane = start_morvane(QStringList{"--status-file", path} + arguments, environment());
        QVERIFY(drive(morvane, 0x80));
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        // Counted from the moment rig B was keyed, so rig A's carrier lasts more than 1.5 s in
        // both rows, clearly over the second that would make it a kerchunk.
        QTest::qWait(1500);
        QVERIFY(drive(morvane, 0x00));
        // Rig B's carrier comes and goes in two calls with no wait between them, which keeps it
        // under a second and under the 900 ms of the second row.
        QVERIFY(drive(morvane, 0x10));
        QVERIFY(drive(morvane, 0x00));
        const auto file = [&path] {
            QFile f(path);
            return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
        };
        const auto counted = [&] {
            const QString text = file();
            return std::all_of(figures.begin(), figures.end(), [&](const QString& f) { return text.contains(f + '\n'); });
        };
        // Longer than the 10 s between refreshes, so the figures are found even if they reach the
        // file only with the next regular write.
        QVERIFY2(QTest::qWaitFor(counted, 15000), qPrintable(file()));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        const QString promtool = QStandardPaths::findExecutable("promtool");
        // The figures have been checked by now; without promtool only the check of the format is
        // left out, and the test is reported as skipped.
        if (promtool.isEmpty())
            QSKIP("promtool not found (Debian: prometheus): the file's format is not checked");
        QProcess check;
        // promtool check metrics reads the metrics from its standard input. Its two outputs are
        // merged so that its complaints appear in the failure's text.
        check.setStandardInputFile(path);
        check.setProcessChannelMode(QProcess::MergedChannels);
        check.start(promtool, {"check", "metrics"});
        QVERIFY(check.waitForFinished(30000));
        QVERIFY2(check.exitCode() == 0, check.readAll().constData());
    }

    // Each bad value: one line, status 2, not a single port cycle.
    void badOptions_data()
    {
        // Each row gives everything else its option needs, so that the one fault under test
        // decides which line comes. The limits are tried from just outside, such as 59 and 3601
        // for a range from 60 to 3600.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("line");
        QTest::newRow("heartbeat bit 1, a key's")
            << QStringList{"--heartbeat-bit", "1"}
            << "morvane: --heartbeat-bit: '1' is not a data bit (0 and 1 key the rigs) from 2 to 7";
        QTest::newRow("heartbeat bit 8") << QStringList{"--heartbeat-bit", "8"}
                                         << "morvane: --heartbeat-bit: '8' is not a data bit (0 and 1 key the rigs) from 2 to 7";
        QTest::newRow("heartbeat bit x") << QStringList{"--heartbeat-bit", "x"}
                                         << "morvane: --heartbeat-bit: 'x' is not a data bit (0 and 1 key the rigs) from 2 to 7";
        const QString no_adapter = " is not a parallel adapter from 1 to 3 (see morvane --help)";
        QTest::newRow("--lpt 0") << QStringList{"--lpt", "0"} << "morvane: --lpt: '0'" + no_adapter;
        QTest::newRow("--lpt 4") << QStringList{"--lpt", "4"} << "morvane: --lpt: '4'" + no_adapter;
        // Written with an equals sign, so the value is plainly part of the option and cannot be
        // taken for an option of its own.
        QTest::newRow("--lpt=-1") << QStringList{"--lpt=-1"} << "morvane: --lpt: '-1'" + no_adapter;
        QTest::newRow("--lpt not a number") << QStringList{"--lpt", "2x"} << "morvane: --lpt: '2x'" + no_adapter;
        QTest::newRow("--lpt empty") << QStringList{"--lpt="} << "morvane: --lpt: ''" + no_adapter;
        QTest::newRow("--lpt missing") << QStringList{"--lpt"} << "morvane: option '--lpt' needs a value: N";
        // Signed and padded forms of a number, refused as tovel-run refuses them.
        QTest::newRow("--lpt 01") << QStringList{"--lpt", "01"} << "morvane: --lpt: '01'" + no_adapter;
        QTest::newRow("--lpt +1") << QStringList{"--lpt", "+1"} << "morvane: --lpt: '+1'" + no_adapter;
        QTest::newRow("receive lockout -0")
            << QStringList{"--rx-lockout", "-0"}
            << "morvane: --rx-lockout: '-0' is not a whole number of milliseconds from 0 to 5000";
        QTest::newRow("hang time 00") << QStringList{"--hang-time", "00"}
                                      << "morvane: --hang-time: '00' is not a whole number of milliseconds from 0 to 10000";
        QTest::newRow("time-out 060") << QStringList{"--time-out", "060"}
                                      << "morvane: --time-out: '060' is not a whole number of seconds from 1 to 3600";
        QTest::newRow("status file a directory")
            << QStringList{"--status-file", QDir::tempPath()}
            << "morvane: --status-file: '" + QDir::tempPath() + "' cannot be written: it is a directory";
        QTest::newRow("--lpt a printer's node")
            << QStringList{"--lpt", "/dev/lp0"}
            << "morvane: --lpt: '/dev/lp0' is not a parallel port's device node, /dev/parportN";
        QTest::newRow("status file in no directory")
            << QStringList{"--status-file", "/nonexistent/morvane.prom"}
            << "morvane: --status-file: '/nonexistent/morvane.prom' cannot be written: /nonexistent: No such file or directory";
        QTest::newRow("state directory missing")
            << QStringList{"--state-directory", "/nonexistent"}
            << "morvane: --state-directory: '/nonexistent' cannot be used: No such file or directory";
        QTest::newRow("state directory a file")
            << QStringList{"--state-directory", "/etc/passwd"}
            << "morvane: --state-directory: '/etc/passwd' cannot be used: not a directory";
        // A valid ID bit for the rows whose fault lies elsewhere; without it they would come close
        // to the case "needs --id-bit N", which has its own row below.
        const QStringList id{"--id-bit", "3"};
        QTest::newRow("ID every 59 s") << QStringList{"--id-every", "59"} + id
                                       << "morvane: --id-every: '59' is not a whole number of seconds from 60 to 3600";
        QTest::newRow("ID every 3601 s") << QStringList{"--id-every", "3601"} + id
                                         << "morvane: --id-every: '3601' is not a whole number of seconds from 60 to 3600";
        QTest::newRow("ID every 1e3 s") << QStringList{"--id-every", "1e3"} + id
                                        << "morvane: --id-every: '1e3' is not a whole number of seconds from 60 to 3600";
        // The bit goes first here, so that --id-every is the last argument and really has nothing
        // after it.
        QTest::newRow("ID every, no value") << id + QStringList{"--id-every"}
                                            << "morvane: option '--id-every' needs a value: SECONDS";
        QTest::newRow("ID bit 1, a key's") << QStringList{"--id-every", "600", "--id-bit", "1"}
                                           << "morvane: --id-bit: '1' is not a data bit (0 and 1 key the rigs) from 2 to 7";
        QTest::newRow("ID bit 8") << QStringList{"--id-every", "600", "--id-bit", "8"}
                                  << "morvane: --id-bit: '8' is not a data bit (0 and 1 key the rigs) from 2 to 7";
        QTest::newRow("ID for 0 s") << QStringList{"--id-every", "600", "--id-seconds", "0"} + id
                                    << "morvane: --id-seconds: '0' is not a whole number of seconds from 1 to 30";
        QTest::newRow("ID for 31 s") << QStringList{"--id-every", "600", "--id-seconds", "31"} + id
                                     << "morvane: --id-seconds: '31' is not a whole number of seconds from 1 to 30";
        QTest::newRow("ID for x s") << QStringList{"--id-every", "600", "--id-seconds", "x"} + id
                                    << "morvane: --id-seconds: 'x' is not a whole number of seconds from 1 to 30";
        QTest::newRow("ID bit the heartbeat's") << QStringList{"--heartbeat-bit", "3", "--id-every", "600"} + id
                                                << "morvane: --id-bit: 3 is the heartbeat's bit (--heartbeat-bit)";
        // The two options need each other: this row and the next leave out one of them in turn.
        QTest::newRow("ID every, without a bit") << QStringList{"--id-every", "600"}
                                                 << "morvane: --id-every: needs --id-bit N";
        QTest::newRow("ID bit alone") << id << "morvane: --id-bit: needs --id-every";
        QTest::newRow("ID seconds alone") << QStringList{"--id-seconds", "5"} << "morvane: --id-seconds: needs --id-every";
        QTest::newRow("rig C") << QStringList{"--invert-carrier", "C"} << "morvane: --invert-carrier: 'C' is not a rig: A or B";
        QTest::newRow("rig A inverted twice") << QStringList{"--invert-carrier", "A", "--invert-carrier", "A"}
                                              << "morvane: option '--invert-carrier A' given twice";
        // The two ways of writing a value, with a space and with an equals sign, count as the same
        // option.
        QTest::newRow("hang time twice") << QStringList{"--hang-time", "100", "--hang-time=200"}
                                         << "morvane: option '--hang-time' given twice";
        QTest::newRow("quiet twice") << QStringList{"--quiet", "--quiet"} << "morvane: option '--quiet' given twice";
        QTest::newRow("hang time 10001")
            << QStringList{"--hang-time", "10001"}
            << "morvane: --hang-time: '10001' is not a whole number of milliseconds from 0 to 10000";
        QTest::newRow("hang time without its value")
            << QStringList{"--hang-time"} << "morvane: option '--hang-time' needs a value: MS";
        QTest::newRow("key-up delay 5001")
            << QStringList{"--key-up-delay", "5001"}
            << "morvane: --key-up-delay: '5001' is not a whole number of milliseconds from 0 to 5000";
        QTest::newRow("receive lockout -1")
            << QStringList{"--rx-lockout", "-1"}
            << "morvane: --rx-lockout: '-1' is not a whole number of milliseconds from 0 to 5000";
        QTest::newRow("receive lockout empty")
            << QStringList{"--rx-lockout="}
            << "morvane: --rx-lockout: '' is not a whole number of milliseconds from 0 to 5000";
        // --time-out is given so that only the range is at fault; a row further down leaves it out
        // and gets the line about the missing option.
        QTest::newRow("time-out reset 99")
            << QStringList{"--time-out", "60", "--time-out-reset", "99"}
            << "morvane: --time-out-reset: '99' is not a whole number of milliseconds from 100 to 10000";
        QTest::newRow("time-out reset 1 s.") << QStringList{"--time-out", "60", "--time-out-reset", "1s"}
                                            << "morvane: --time-out-reset: '1s' is not a whole number of milliseconds from 100 to 10000";
        QTest::newRow("time-out reset without a time-out")
            << QStringList{"--time-out-reset", "500"} << "morvane: --time-out-reset: needs --time-out";
        // The carriers' pins 11 and 13 get a line that says whose carrier they are. Any other pin,
        // whether an output or no pin at all, gets the general one, and both kinds end with this
        // list.
        const QString free_pins = "pin 10, 12 or 15";
        QTest::newRow("hold input on rig A's carrier")
            << QStringList{"--hold-input", "11"}
            << "morvane: --hold-input: pin 11 is rig A's carrier; a hold input goes on " + free_pins;
        QTest::newRow("hold input on rig B's carrier")
            << QStringList{"--hold-input=13"}
            << "morvane: --hold-input: pin 13 is rig B's carrier; a hold input goes on " + free_pins;
        QTest::newRow("hold input on a data pin") << QStringList{"--hold-input", "2"}
                                                  << "morvane: --hold-input: '2' is not a free status input: " + free_pins;
        QTest::newRow("hold input on pin 14, a control line")
            << QStringList{"--hold-input", "14"} << "morvane: --hold-input: '14' is not a free status input: " + free_pins;
        QTest::newRow("hold input on pin 26") << QStringList{"--hold-input", "26"}
                                              << "morvane: --hold-input: '26' is not a free status input: " + free_pins;
        QTest::newRow("hold input not a number") << QStringList{"--hold-input", "x15"}
                                                 << "morvane: --hold-input: 'x15' is not a free status input: " + free_pins;
        QTest::newRow("hold input without its pin")
            << QStringList{"--hold-input"} << "morvane: option '--hold-input' needs a value: PIN";
        QTest::newRow("hold input twice") << QStringList{"--hold-input", "15", "--hold-input", "12"}
                                          << "morvane: option '--hold-input' given twice";
        QTest::newRow("inverted hold input without one")
            << QStringList{"--invert-hold-input"} << "morvane: --invert-hold-input: needs --hold-input";
        // The courtesy signal needs a hang time to be sent in. 500 ms is enough for the default of
        // 200 ms and one cycle, so the rows that use it fail for their own reason.
        const QStringList hang{"--hang-time", "500"};
        QTest::newRow("courtesy bit 1, a key's")
            << hang + QStringList{"--courtesy-bit", "1"}
            << "morvane: --courtesy-bit: '1' is not a data bit (0 and 1 key the rigs) from 2 to 7";
        QTest::newRow("courtesy bit 8")
            << hang + QStringList{"--courtesy-bit", "8"}
            << "morvane: --courtesy-bit: '8' is not a data bit (0 and 1 key the rigs) from 2 to 7";
        QTest::newRow("courtesy bit the heartbeat's")
            << hang + QStringList{"--heartbeat-bit", "4", "--courtesy-bit", "4"}
            << "morvane: --courtesy-bit: 4 is the heartbeat's bit (--heartbeat-bit)";
        // The ID bit from above is 3, the same as the courtesy bit here, and the line names the
        // option that took the bit.
        QTest::newRow("courtesy bit the IDer's")
            << hang + QStringList{"--courtesy-bit", "3", "--id-every", "600"} + id
            << "morvane: --courtesy-bit: 3 is the IDer's bit (--id-bit)";
        QTest::newRow("courtesy bit without its value")
            << QStringList{"--courtesy-bit"} << "morvane: option '--courtesy-bit' needs a value: N";
        QTest::newRow("courtesy for 49 ms")
            << hang + QStringList{"--courtesy-bit", "4", "--courtesy-ms", "49"}
            << "morvane: --courtesy-ms: '49' is not a whole number of milliseconds from 50 to 2000";
        // The 500 ms used in the other rows would be too short for a signal of 2001 ms, so this
        // row has 5000 ms and leaves the range as the only fault.
        QTest::newRow("courtesy for 2001 ms")
            << QStringList{"--hang-time", "5000", "--courtesy-bit", "4", "--courtesy-ms", "2001"}
            << "morvane: --courtesy-ms: '2001' is not a whole number of milliseconds from 50 to 2000";
        QTest::newRow("courtesy time without its value")
            << QStringList{"--courtesy-ms"} << "morvane: option '--courtesy-ms' needs a value: MS";
        QTest::newRow("courtesy time without a bit")
            << hang + QStringList{"--courtesy-ms", "300"} << "morvane: --courtesy-ms: needs --courtesy-bit";
        // The least hang time is the signal's time plus one cycle of 100 ms: 200 + 100 = 300 ms
        // with the default.
        QTest::newRow("courtesy bit without a hang time")
            << QStringList{"--courtesy-bit", "4"}
            << "morvane: --courtesy-bit: needs a --hang-time of at least 300 ms: the courtesy signal's 200 ms and one cycle";
        // The limit moves with --courtesy-ms: 500 + 100 = 600 ms, so 599 is the longest hang time
        // that is still refused.
        QTest::newRow("courtesy bit, a hang time 1 ms too short")
            << QStringList{"--courtesy-ms", "500", "--hang-time", "599", "--courtesy-bit", "4"}
            << "morvane: --courtesy-bit: needs a --hang-time of at least 600 ms: the courtesy signal's 500 ms and one cycle";
    }

    void badOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, line);
        refused(arguments, environment(), line);
    }

    // An option that the service gives itself, given again in its options:
    // the line says where the other one comes from.
    void optionGivenByTheService_data()
    {
        QTest::addColumn<QString>("in_file");  // MORVANE_OPTIONS of the service's options file
        QTest::addColumn<QString>("line");
        // The file named here differs from the one the service gives, so the line is about the
        // option being given again and not about two equal values.
        QTest::newRow("the service's --status-file in its options")
            << "--time-out 180 --status-file " + QDir::tempPath() + "/mine.prom"
            << "morvane: option '--status-file' given by the service itself; remove it from MORVANE_OPTIONS";
        QTest::newRow("the service's --release-on-exit in its options")
            << "--release-on-exit"
            << "morvane: option '--release-on-exit' given by the service itself; remove it from MORVANE_OPTIONS";
        // Both are in the options file and neither comes from the service, so the plain line is
        // the right one.
        QTest::newRow("twice in the service's options")
            << "--hang-time 1 --hang-time=2" << "morvane: option '--hang-time' given twice";
    }

    void optionGivenByTheService()
    {
        QFETCH(QString, in_file);
        QFETCH(QString, line);
        // Written and closed before Morvane starts, because the text may stay in QFile's buffer
        // until then.
        QFile file(dir_->filePath("morvane.default"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MORVANE_OPTIONS=\"" + in_file.toUtf8() + "\"\n");
        file.close();
        QProcessEnvironment env = environment();
        // systemd sets this variable for the services it starts; with it the run has the
        // environment of a service and not of a call by hand.
        env.insert("INVOCATION_ID", "0123456789abcdef0123456789abcdef");
        // The service's own options, then its file's.
        refused({"--release-on-exit", "--status-file", QDir::tempPath() + "/morvane.prom", "--options-file",
                 file.fileName()},
                env, line);
    }

private:
    // One line, status 2, not a single port cycle.
    void refused(const QStringList& arguments, const QProcessEnvironment& env, const QString& line)
    {
        // A failed check returns from this function only, not from the test that called it. Both
        // callers therefore call it as their last step.
        QProcess& morvane = start_morvane(arguments, env);
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 2);
        // The text ends with a line break, which would give an empty last part and a count of two;
        // skipping empty parts leaves the lines themselves.
        const QStringList lines = QString::fromUtf8(morvane.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].startsWith(morvane::test::in_its_words(line)), qPrintable(lines[0]));
        // The whole trace is looked at, without a process id. This works because init only sets
        // the machine up and these tests drive nothing before Morvane runs.
        QCOMPARE(machine_->trace().size(), std::size_t(0));
    }
};

// The tests need Qt's event loop for their processes and waits but no display, so the variant
// without a GUI is enough. The include after it brings in the meta-object code that a Q_OBJECT
// class defined in a source file needs.
QTEST_GUILESS_MAIN(MorvaneUnattendedTest)
#include "morvane_unattended_test.moc"
