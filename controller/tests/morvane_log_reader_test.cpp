// Morvane beside a reader of its standard error that does not keep up or
// has gone, as with `morvane 2>&1 | less` and `morvane | head -3`: the
// control cycles go on, the end still releases, and the log says what it
// lost; and beside a port that another program holds now and then.
#include <QRegularExpression>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "morvane_processes.h"
#include "pipe.h"

using tovel::sim::Cycle;
using tovel::sim::CycleKind;

namespace {

constexpr std::uint16_t base = 0x378;

// A pipe for Morvane's standard error.
struct Pipe : morvane::test::Pipe {
    // Shrinks the pipe to its least and fills it, as a reader that has
    // stopped reading leaves it; returns the bytes it holds.
    int fill()
    {
        const int size = fcntl(write_end, F_SETPIPE_SZ, 4096);
        const std::string bytes(static_cast<std::size_t>(size > 0 ? size : 0), '.');
        return write(write_end, bytes.data(), bytes.size()) == size ? size : -1;
    }
    // What has been written, until `enough` says so, the writers have all
    // gone, or nothing came for `quiet_ms`.
    QByteArray read_while(const std::function<bool(const QByteArray&)>& enough, int quiet_ms = 5000)
    {
        QByteArray text;
        char chunk[4096];
        pollfd ready{read_end, POLLIN, 0};
        while (!enough(text) && poll(&ready, 1, quiet_ms) == 1) {
            const ssize_t n = read(read_end, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, static_cast<int>(n));
        }
        return text;
    }
};

}  // namespace

class MorvaneLogReaderTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    // The status reads of `p` in the trace.
    std::size_t reads_of(const QProcess& p) const
    {
        std::size_t n = 0;
        for (const Cycle& c : machine_->trace())
            n += c.pid == static_cast<std::uint32_t>(p.processId()) && c.kind == CycleKind::in;
        return n;
    }

    // The cycles go on at their pace: over two seconds at least half the
    // twenty a 100 ms timer gives, also under a sanitizer and a loaded machine.
    void cycles_go_on(const QProcess& p)
    {
        const std::size_t before = reads_of(p);
        QTest::qWait(2000);
        const std::size_t cycles = reads_of(p) - before;
        QVERIFY2(cycles >= 10, qPrintable(QString("%1 cycles in 2 s").arg(cycles)));
    }

    // Rig A's and B's carriers on and off `n` times: three lines each time.
    void key_and_release(const QProcess& p, int n)
    {
        for (int i = 0; i < n; ++i) {
            QVERIFY(drive(p, 0x90));
            QVERIFY(drive(p, 0x00));
        }
    }

    // Ends `p` with SIGTERM: status 0 as ever, the release as the last port cycle.
    void ends_released(QProcess& p)
    {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        QCOMPARE(data_latch(), QString("data=0x00"));
        const std::vector<Cycle> trace = machine_->trace();
        QVERIFY(!trace.empty());
        QCOMPARE(trace.back().kind, CycleKind::out);
        QCOMPARE(trace.back().where, base);
        QCOMPARE(trace.back().value, std::uint16_t(0));
    }

private slots:
    void init()
    {
        QVERIFY(set_up());
        tovel_sim({"reset", "--lpt1", "0x378"});
    }
    void cleanup() { tear_down(); }

    // Nobody reads: the first line waits in the pipe for ever, the cycles
    // do not.
    void stalledReader()
    {
        Pipe err;
        QVERIFY(err.fill() > 0);
        QProcess& morvane = start_morvane({"--release-on-exit"}, err.write_end);
        err.close_write();
        key_and_release(morvane, 25);
        cycles_go_on(morvane);
        ends_released(morvane);
    }

    // The reader stalls, then reads again: what fitted in the queue, one
    // line with the count of those that did not, then the log goes on.
    void readerCatchesUp()
    {
        Pipe err;
        const int filled = err.fill();
        QVERIFY(filled > 0);
        QProcess& morvane = start_morvane({"--release-on-exit"}, err.write_end);
        err.close_write();
        key_and_release(morvane, 25);  // 75 lines and more, for a queue of 64
        QByteArray text = err.read_while([](const QByteArray&) { return false; }, 500);
        QVERIFY(drive(morvane, 0x80));  // after 0x00: two lines
        ::kill(static_cast<pid_t>(morvane.processId()), SIGTERM);
        text += err.read_while([](const QByteArray&) { return false; });
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 0);

        static const QRegularExpression stamp(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
        QStringList lines = QString::fromUtf8(text.mid(filled)).split('\n', Qt::SkipEmptyParts);
        for (QString& line : lines) {
            QVERIFY2(stamp.match(line).hasMatch(), qPrintable(line));
            line.remove(stamp);
        }
        QVERIFY2(!lines.isEmpty() && lines.first().startsWith("start: morvane "), qPrintable(lines.join('\n')));
        const QStringList lost = lines.filter(QRegularExpression(R"(^log: \d+ lines lost: standard error was not read in time$)"));
        QVERIFY2(lost.size() == 1, qPrintable(lines.join('\n')));
        QVERIFY(lost.first().section(' ', 1, 1).toInt() > 0);
        QCOMPARE(lines.mid(lines.indexOf(lost.first()) + 1),
                 (QStringList{"rig A: carrier on", "rig B: transmitter keyed",
                              "end: SIGTERM, data register released: wrote 0x00"}));
        QCOMPARE(data_latch(), QString("data=0x00"));
    }

    // The reader takes three lines and goes, as `head -3` does: no SIGPIPE,
    // the cycles go on, the end is as ever.
    void readerGone_data()
    {
        QTest::addColumn<bool>("release");
        QTest::newRow("--release-on-exit") << true;
        QTest::newRow("without") << false;
    }

    void readerGone()
    {
        QFETCH(bool, release);
        Pipe err;
        QProcess& morvane = start_morvane(release ? QStringList{"--release-on-exit"} : QStringList{}, err.write_end);
        err.close_write();
        const QByteArray head = err.read_while([](const QByteArray& text) { return text.count('\n') >= 3; });
        QCOMPARE(head.count('\n'), 3);
        err.close_read();
        key_and_release(morvane, 3);
        QVERIFY(drive(morvane, 0x10));
        cycles_go_on(morvane);
        if (release) {
            ends_released(morvane);
            return;
        }
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitStatus(), QProcess::NormalExit);
        QCOMPARE(morvane.exitCode(), 0);
        QCOMPARE(data_latch(), QString("data=0x01"));
    }

    // A port held by another program in cycles 5 to 8 and 15 to 16: one
    // line as each episode begins, one as it ends; the cycles go on.
    void portBusy()
    {
        QProcess& morvane = start_morvane({}, environment(BUSY_LIBRARY_DIR));
        QString err;
        const QRegularExpression back("port back: reachable again\n(.|\n)*port back: reachable again\n");
        QVERIFY2(QTest::qWaitFor(
                     [&] {
                         err += QString::fromUtf8(morvane.readAllStandardError());
                         return back.match(err).hasMatch();
                     },
                     10000),
                 qPrintable(err));
        QTest::qWait(500);
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 0);
        err += QString::fromUtf8(morvane.readAllStandardError());
        static const QRegularExpression port(R"(^\S+ \S+ (port \w+: .*)$)");
        QStringList episodes;
        for (const QString& line : err.split('\n'))
            if (const QRegularExpressionMatch m = port.match(line); m.hasMatch())
                episodes << m.captured(1);
        const QString busy = "port busy: another program holds it; cycles go on";
        const QString again = "port back: reachable again";
        QCOMPARE(episodes, (QStringList{busy, again, busy, again}));
        QVERIFY2(err.contains(" end: SIGTERM, data register left at 0x00"), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(MorvaneLogReaderTest)
#include "morvane_log_reader_test.moc"
