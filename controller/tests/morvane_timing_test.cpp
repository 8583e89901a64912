// The link's timing options on a real morvane process and a private
// simulated PC, driven from the far side with timed runs of carriers: each
// run's change (a carrier or a key that comes or goes) against the cycle
// where the option's time ran out, read off the trace's timestamps, and
// against the event log's lines and stamps.
#include <QDateTime>
#include <QTest>

#include "carrier_runs.h"
#include "morvane_processes.h"

using morvane::test::ControlCycle;
using tovel::sim::Cycle;
using tovel::sim::CycleKind;

namespace {

// A time reached at the first read within half a cycle of it, as Morvane
// counts its times.
bool reached(std::uint64_t since_ns, std::uint64_t now_ns, int ms)
{
    return static_cast<std::int64_t>(now_ns - since_ns) >= (ms - 50) * std::int64_t(1'000'000);
}

// The first cycle from `from` on where `change` happens: "A on", "B off"
// (a carrier line), "rig B keyed", "rig A released" (a key bit of the data
// register as the cycle left it); "before ..." is the cycle before it.
// `none` when it does not happen.
constexpr std::size_t none = SIZE_MAX;
std::size_t find(const std::vector<ControlCycle>& cycles, const QString& change, std::size_t from = 0)
{
    if (change.startsWith("before ")) {
        const std::size_t at = find(cycles, change.mid(7), from);
        return at != none && at > 0 ? at - 1 : none;
    }
    const QStringList words = change.split(' ');
    const bool key = words[0] == "rig";
    const QString rig = key ? words[1] : words[0];
    const std::uint8_t bit = key ? (rig == "A" ? 1 : 2) : (rig == "A" ? 0x80 : 0x10);
    const bool on = words.last() == "on" || words.last() == "keyed";
    auto state = [&](std::size_t k) { return bool((key ? cycles[k].data() : cycles[k].status) & bit); };
    for (std::size_t k = from; k < cycles.size(); ++k)
        if (state(k) == on && (k == 0 || state(k - 1) != on))
            return k;
    return none;
}

// The stamp of the first log line after `after` that ends with `text`, in
// milliseconds of the wall clock, and its index; -1 when none.
std::pair<qint64, int> stamp_of(const QStringList& lines, const QString& text, int after = -1)
{
    for (int i = after + 1; i < lines.size(); ++i)
        if (lines[i].endsWith(" " + text))
            return {QDateTime::fromString(lines[i].left(23), "yyyy-MM-dd HH:mm:ss.zzz").toMSecsSinceEpoch(), i};
    return {-1, -1};
}

}  // namespace

class MorvaneTimingTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    // Holds each status of `run` until Morvane has read it in as many cycles.
    bool play(const QProcess& p, const QString& run)
    {
        const auto pid = static_cast<std::uint32_t>(p.processId());
        for (const auto& [status, cycles] : morvane::test::carrier_run(run)) {
            const std::size_t from = machine_->trace().size();
            machine_->set_status(static_cast<std::uint8_t>(status));
            const bool read = QTest::qWaitFor(
                [&] {
                    const std::vector<Cycle> trace = machine_->trace();
                    int n = 0;
                    for (std::size_t i = from; i < trace.size(); ++i)
                        n += trace[i].pid == pid && trace[i].kind == CycleKind::in && trace[i].value == status;
                    return n >= cycles;
                },
                5000 + 200 * cycles);
            if (!read)
                return false;
        }
        return true;
    }

    // Morvane with `arguments` through `run`, then ended with SIGTERM: its
    // log's lines; none when it did not go so.
    std::optional<QStringList> played(const QStringList& arguments, const QString& run)
    {
        machine_->set_status(static_cast<std::uint8_t>(morvane::test::carrier_run(run).front().first));
        QProcess& morvane = start_morvane(arguments, environment());
        const bool read = play(morvane, run);
        morvane.terminate();
        if (!read || !morvane.waitForFinished(10000) || morvane.exitCode() != 0)
            return std::nullopt;
        return lines_of(morvane);
    }

private slots:
    void init()
    {
        QVERIFY(set_up());
        tovel_sim({"reset", "--lpt1", "0x378"});
    }
    void cleanup() { tear_down(); }

    // From the `from` change to the `to` change after it, `ms` must have
    // passed by the trace's clock, and not yet in the cycle before (-1: `to`
    // only has to come; 0: it never comes, nor its line). `to` as "log" is
    // the cycle in which `to_line` was logged. The lines are logged in the
    // cycles of the changes (`from_line`: "before ..." in the cycle after),
    // their stamps as far apart as the cycles' reads.
    void timing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("from_line");
        QTest::addColumn<QString>("to_line");

        QTest::newRow("inverted rig B: an open pin 13 reads not receiving")
            << QStringList{"--invert-carrier", "B"} << "B*3 -*3" << "B off" << "rig A keyed" << -1
            << "rig B: carrier on" << "rig A: transmitter keyed";
        QTest::newRow("hang time") << QStringList{"--hang-time", "500"} << "A*5 -*10" << "A off" << "rig B released"
                                   << 500 << "rig A: carrier off" << "rig B: transmitter released";
        QTest::newRow("hang time, both carriers: rig A keyed alone through rig B's")
            << QStringList{"--hang-time", "700"} << "AB*3 A*12" << "B off" << "rig B keyed" << 700
            << "rig B: carrier off" << "rig B: transmitter keyed";
        QTest::newRow("key-up delay") << QStringList{"--key-up-delay", "500"} << "-*2 A*10" << "A on" << "rig B keyed"
                                      << 500 << "rig A: carrier on" << "rig B: transmitter keyed";
        QTest::newRow("key-up delay: a kerchunk keys nothing")
            << QStringList{"--key-up-delay", "500"} << "-*2 A*3 -*3" << "A on" << "rig B keyed" << 0
            << "rig A: carrier too short to key: key-up delay 500 ms" << "rig B: transmitter keyed";
        QTest::newRow("key-up delay with hang time: a kerchunk gets no hang time")
            << QStringList{"--key-up-delay", "300", "--hang-time", "800"} << "-*2 A*2 -*10" << "A on" << "rig B keyed"
            << 0 << "rig A: carrier too short to key: key-up delay 300 ms" << "rig B: transmitter keyed";
        QTest::newRow("key-up delay with hang time: back within it, keyed at once")
            << QStringList{"--key-up-delay", "300", "--hang-time", "400"} << "-*2 A*5 -*3 A*10" << "rig B keyed"
            << "rig B released" << 0 << "rig B: transmitter keyed" << "rig B: transmitter released";
        // The release's own cycle counts as the first of the lockout.
        QTest::newRow("receive lockout") << QStringList{"--rx-lockout", "500"} << "A*3 - B*10" << "rig B released"
                                         << "rig A keyed" << 600 << "rig B: transmitter released"
                                         << "rig A: transmitter keyed";
        QTest::newRow("receive lockout after the hang time")
            << QStringList{"--rx-lockout", "400", "--hang-time", "300"} << "A*3 -*4 B*10" << "rig B released"
            << "rig A keyed" << 500 << "rig B: transmitter released" << "rig A: transmitter keyed";
        // A stuck carrier with a gap of one cycle every 5 s.
        QTest::newRow("time-out: a picket fence stays timed out")
            << QStringList{"--time-out", "1"} << "A*15 - A*49 - A*10" << "rig B released" << "rig B keyed" << 0
            << "rig B: time-out after 1 s, transmitter dropped" << "rig B: time-out re-armed";
        QTest::newRow("time-out reset 100: the picket fence re-arms")
            << QStringList{"--time-out", "1", "--time-out-reset", "100"} << "A*15 - A*49" << "rig B released"
            << "rig B keyed" << -1 << "rig B: time-out after 1 s, transmitter dropped" << "rig B: transmitter keyed";
        QTest::newRow("time-out reset: re-armed once the carrier was gone long enough")
            << QStringList{"--time-out", "1", "--time-out-reset", "800"} << "A*13 -*12 A*3" << "before A off" << "log"
            << 800 << "rig A: carrier off" << "rig B: time-out re-armed";
    }

    void timing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, run);
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(int, ms);
        QFETCH(QString, from_line);
        QFETCH(QString, to_line);

        const std::optional<QStringList> log = played(arguments, run);
        QVERIFY(log);
        const QStringList& lines = *log;

        QString wrong;
        const std::vector<ControlCycle> cycles = morvane::test::control_cycles(machine_->trace(), wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const std::size_t f = find(cycles, from);
        QVERIFY2(f != none, qPrintable("no " + from));
        const auto [from_stamp, from_index] = stamp_of(lines, from_line);
        QVERIFY2(from_index >= 0, qPrintable(from_line + " not in:\n" + lines.join('\n')));
        const auto [to_stamp, to_index] = stamp_of(lines, to_line, from_index);
        std::size_t t = to == "log" ? none : find(cycles, to, f);
        if (ms == 0) {
            QVERIFY2(t == none, qPrintable(QString("%1 in cycle %2").arg(to).arg(t)));
            QVERIFY2(to_index < 0, qPrintable(lines.join('\n')));
            return;
        }
        QVERIFY2(to_index >= 0, qPrintable(to_line + " not after " + from_line + " in:\n" + lines.join('\n')));
        const std::size_t from_logged = f + (from.startsWith("before ") ? 1 : 0);
        const qint64 logged = to_stamp - from_stamp;
        auto traced = [&](std::size_t k) {
            return static_cast<std::int64_t>(cycles[k].read_ns - cycles[from_logged].read_ns) / 1'000'000;
        };
        if (to == "log" && f + 1 < cycles.size()) {
            // The cycle whose read is as far from the first line's as the line's stamp.
            std::size_t nearest = f + 1;
            for (std::size_t k = nearest; k < cycles.size(); ++k)
                if (std::abs(traced(k) - logged) < std::abs(traced(nearest) - logged))
                    nearest = k;
            t = nearest;
        }
        QVERIFY2(t != none, qPrintable("no " + to));
        QVERIFY2(std::abs(traced(t) - logged) < 50,
                 qPrintable(QString("logged %1 ms apart, traced %2 ms").arg(logged).arg(traced(t))));
        if (ms > 0) {
            QVERIFY2(reached(cycles[f].read_ns, cycles[t].read_ns, ms),
                     qPrintable(QString("cycles %1 to %2: too soon").arg(f).arg(t)));
            QVERIFY2(!reached(cycles[f].read_ns, cycles[t - 1].read_ns, ms),
                     qPrintable(QString("cycles %1 to %2: too late").arg(f).arg(t)));
        }
    }

    // The courtesy signal against the trace's timestamps: from each cycle
    // that ends an over (the first without a carrier after one with it),
    // the bit is 1 in every write of each cycle until the courtesy time is
    // reached from that cycle's read or a carrier comes back, and 0 in
    // every other write; the transmitter is keyed meanwhile.
    void courtesy_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("bit");
        QTest::addColumn<int>("ms");
        QTest::addColumn<QString>("run");
        QTest::addColumn<int>("overs");  // the signals that begin
        QTest::newRow("200 ms by default, after rig A's over")
            << QStringList{"--hang-time", "500", "--courtesy-bit", "4"} << 4 << 200 << "A*5 -*10" << 1;
        QTest::newRow("1000 ms after rig B's over, on bit 7")
            << QStringList{"--hang-time", "1500", "--courtesy-bit", "7", "--courtesy-ms", "1000"} << 7 << 1000
            << "B*5 -*20" << 1;
        QTest::newRow("50 ms: one cycle")
            << QStringList{"--courtesy-ms", "50", "--courtesy-bit", "2", "--hang-time", "150"} << 2 << 50 << "A*3 -*5"
            << 1;
        QTest::newRow("cut short by the next over, which gets its own")
            << QStringList{"--hang-time", "1200", "--courtesy-bit", "5", "--courtesy-ms", "600"} << 5 << 600
            << "A*5 -*3 A*3 -*15" << 2;
    }

    void courtesy()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, bit);
        QFETCH(int, ms);
        QFETCH(QString, run);
        QFETCH(int, overs);

        const std::optional<QStringList> log = played(arguments, run);
        QVERIFY(log);
        const QStringList& lines = *log;
        const QString settings = QString(", courtesy signal on data bit %1 for %2 ms").arg(bit).arg(ms);
        QVERIFY2(!lines.isEmpty() && lines.first().endsWith(settings), qPrintable(lines.join('\n')));

        QString wrong;
        const std::vector<ControlCycle> cycles = morvane::test::control_cycles(machine_->trace(), wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const std::uint8_t mask = static_cast<std::uint8_t>(1u << bit);
        std::size_t since = none;  // the cycle that ended the over, while the signal is on
        std::size_t over = 0;  // the last cycle that ended one
        int began = 0;
        for (std::size_t k = 0; k < cycles.size(); ++k) {
            const ControlCycle& c = cycles[k];
            const bool carrier = c.status & 0x90;
            if (carrier)
                since = none;
            else if (k > 0 && (cycles[k - 1].status & 0x90)) {
                since = over = k;
                ++began;
            }
            const bool on = since != none && (k == since || !reached(cycles[since].read_ns, c.read_ns, ms));
            if (!on)
                since = none;
            for (const std::uint8_t w : c.writes)
                QVERIFY2(bool(w & mask) == on, qPrintable(QString("cycle %1 (%2 ms after the over): write 0x%3")
                                                              .arg(k)
                                                              .arg((c.read_ns - cycles[over].read_ns) / 1'000'000)
                                                              .arg(w, 2, 16, QChar('0'))));
            if (on)
                QVERIFY2(c.data() & 3, qPrintable(QString("cycle %1: the signal with no transmitter keyed").arg(k)));
        }
        QCOMPARE(began, overs);
    }
};

QTEST_GUILESS_MAIN(MorvaneTimingTest)
#include "morvane_timing_test.moc"
