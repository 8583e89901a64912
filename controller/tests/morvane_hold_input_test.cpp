// The hold input on a real morvane process and a private simulated PC,
// driven from the far side: its pin set and cleared under a carrier, every
// cycle of the trace against the level its status read found; beside the
// operator's hold (SIGUSR1, SIGUSR2); a time-out that does not run while it
// holds; and what the log, the service's status and the status file say.
#include <QFile>
#include <QTest>
#include <csignal>

#include "morvane_processes.h"

using morvane::test::control_cycles;
using morvane::test::ControlCycle;
using morvane::test::cycle_writes;
using morvane::test::NotifySocket;

namespace {

constexpr std::uint8_t rig_a = 0x80;  // rig A's carrier: rig B keyed (data 2)

// The status bit of each free status input.
std::uint8_t bit_of(int pin)
{
    return pin == 15 ? 0x08 : pin == 12 ? 0x20 : 0x40;
}

// The log's lines of the holds, without their stamps.
QStringList hold_lines(const QStringList& lines)
{
    QStringList holds;
    for (const QString& line : lines)
        if (const int at = line.indexOf(" hold: "); at > 0)
            holds << line.mid(at + 1);
    return holds;
}

QString cycle_text(const ControlCycle& c)
{
    QStringList writes;
    for (const std::uint8_t w : c.writes)
        writes << QString::number(w);
    return QString("status 0x%1, writes %2").arg(c.status, 2, 16, QChar('0')).arg(writes.join(' '));
}

}  // namespace

class MorvaneHoldInputTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    // Morvane with `arguments` and the status file; with `manager`, systemd's
    // socket.
    QProcess& start(const QStringList& arguments, const NotifySocket* manager = nullptr)
    {
        QProcessEnvironment env = environment();
        if (manager)
            env.insert("NOTIFY_SOCKET", dir_->filePath("notify"));
        return start_morvane(arguments + QStringList{"--status-file", status_path()}, env);
    }
    QString status_path() const { return dir_->filePath("morvane.prom"); }
    bool status_file_says(const QString& line) const
    {
        QFile file(status_path());
        return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(line + '\n');
    }
    // The time of the trace's last record so far.
    std::uint64_t traced_until() const
    {
        const std::vector<tovel::sim::Cycle> trace = machine_->trace();
        return trace.empty() ? 0 : trace.back().time_ns;
    }
    // The control cycles whose status was read after `after`.
    std::vector<ControlCycle> cycles_after(std::uint64_t after, QString& wrong) const
    {
        std::vector<ControlCycle> cycles = control_cycles(machine_->trace(), wrong);
        std::erase_if(cycles, [after](const ControlCycle& c) { return c.read_ns <= after; });
        return cycles;
    }
    static void end(QProcess& p)
    {
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
    }

private slots:
    void init()
    {
        QVERIFY(set_up());
        tovel_sim({"reset", "--lpt1", "0x378"});
    }
    void cleanup() { tear_down(); }

    // Rig A's carrier throughout, the other free inputs high meanwhile: the
    // first cycle that reads the pin at its holding level writes 0 for both
    // keys, as every cycle after it does until one reads it at the other.
    void holdsOnItsPin_data()
    {
        QTest::addColumn<int>("pin");
        QTest::addColumn<bool>("invert");
        for (const int pin : {15, 12, 10})
            for (const bool invert : {false, true})
                QTest::newRow(qPrintable(QString("pin %1%2").arg(pin).arg(invert ? ", inverted" : ""))) << pin << invert;
    }

    void holdsOnItsPin()
    {
        QFETCH(int, pin);
        QFETCH(bool, invert);
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        const std::uint8_t bit = bit_of(pin);
        const auto others = static_cast<std::uint8_t>(0x68 & ~bit);
        const auto level = [&](bool holding) { return static_cast<std::uint8_t>(holding != invert ? bit : 0); };
        machine_->set_status(rig_a | level(false));
        QStringList arguments{"--hold-input", QString::number(pin)};
        if (invert)
            arguments << "--invert-hold-input";
        QProcess& morvane = start(arguments, &manager);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        QVERIFY(drive(morvane, rig_a | level(false) | others));
        QVERIFY(drive(morvane, rig_a | level(true) | others));
        QTRY_VERIFY_WITH_TIMEOUT(
            manager.messages().contains("STATUS=rig A receiving, rig B idle; transmitters held by the hold input; no heartbeat"),
            5000);
        QTRY_VERIFY_WITH_TIMEOUT(status_file_says("morvane_held_by_input 1"), 5000);
        QVERIFY(drive(morvane, rig_a | level(true)));
        QVERIFY(drive(morvane, rig_a | level(false)));
        QTRY_VERIFY_WITH_TIMEOUT(status_file_says("morvane_held_by_input 0"), 5000);
        QVERIFY(manager.messages().endsWith("STATUS=rig A receiving, rig B keyed; no heartbeat"));
        end(morvane);

        QString wrong;
        const std::vector<ControlCycle> cycles = control_cycles(machine_->trace(), wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        int held = 0;
        for (const ControlCycle& c : cycles) {
            const bool holding = (c.status & bit) == level(true);
            held += holding;
            const std::vector<std::uint8_t> expected =
                holding ? std::vector<std::uint8_t>(c.writes.size(), 0) : cycle_writes(c.status);
            QVERIFY2(c.writes == expected, qPrintable(cycle_text(c)));
        }
        QVERIFY(held > 0 && held < static_cast<int>(cycles.size()));

        const QStringList lines = lines_of(morvane);
        const QString high = QString("pin %1 %2").arg(pin).arg(invert ? "low" : "high");
        const QString low = QString("pin %1 %2").arg(pin).arg(invert ? "high" : "low");
        QVERIFY2(lines.first().endsWith(", hold input on " + high), qPrintable(lines.first()));
        QCOMPARE(hold_lines(lines), (QStringList{"hold: transmitters held by the hold input (" + high + ")",
                                                 "hold: hold input off (" + low + "), transmitters resumed"}));
        const QString log = lines.join('\n');
        const int on = log.indexOf("held by the hold input");
        const int released = log.indexOf("rig B: transmitter released", on);
        const int off = log.indexOf("hold: hold input off", released);
        QVERIFY2(on > 0 && released > on && off > released && log.indexOf("rig B: transmitter keyed", off) > off,
                 qPrintable(log));
    }

    // An unplugged cable: every status input floats high, the carriers'
    // too; the hold input holds from the very first write.
    void holdsFromTheFirstCycle()
    {
        machine_->set_status(0xff);
        QProcess& morvane = start({"--hold-input", "12"});
        QTRY_VERIFY_WITH_TIMEOUT(cycled(morvane, 15), 10000);  // five cycles, a read and two writes each
        end(morvane);
        QString wrong;
        const std::vector<ControlCycle> cycles = control_cycles(machine_->trace(), wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QVERIFY(cycles.size() >= 5);
        for (const ControlCycle& c : cycles)
            QVERIFY2(c.writes == (std::vector<std::uint8_t>{0, 0}), qPrintable(cycle_text(c)));
        const QStringList lines = lines_of(morvane);
        QVERIFY2(lines.size() > 8 && lines[3].endsWith(" rig A: carrier on") &&
                     lines[5].endsWith(" hold: transmitters held by the hold input (pin 12 high)") &&
                     lines[6].endsWith(" rig A: transmitter released") && lines[7].endsWith(" rig B: transmitter released"),
                 qPrintable(lines.join('\n')));
    }

    // Either hold holds, and each lifts its own only: the operator's hold,
    // then the input's beside it, the operator's lifted, the input's; then
    // the other way round.
    void beside_the_operators_hold()
    {
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        machine_->set_status(rig_a);
        QProcess& morvane = start({"--hold-input", "15"}, &manager);
        const auto pid = static_cast<pid_t>(morvane.processId());
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        // Started without a heartbeat bit, which the status line tells last.
        const auto says = [&](const QString& status) {
            return QTest::qWaitFor(
                [&] { return manager.messages().endsWith("STATUS=" + status + "; no heartbeat"); }, 5000);
        };
        const QString both = "rig A receiving, rig B idle; transmitters held; also by the hold input";

        const std::uint64_t first_from = traced_until();
        kill(pid, SIGUSR1);
        QVERIFY(says("rig A receiving, rig B idle; transmitters held"));
        QVERIFY(drive(morvane, rig_a | 0x08));
        QVERIFY(says(both));
        kill(pid, SIGUSR2);
        QVERIFY(says("rig A receiving, rig B idle; transmitters held by the hold input"));
        QVERIFY(drive(morvane, rig_a | 0x08));
        QVERIFY(drive(morvane, rig_a));  // resumed in the cycle that reads it
        QVERIFY(says("rig A receiving, rig B keyed"));
        QString wrong;
        std::vector<ControlCycle> cycles = cycles_after(first_from, wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        auto held = std::find_if(cycles.begin(), cycles.end(), [](const ControlCycle& c) { return c.data() == 0; });
        const auto input_on = std::find_if(cycles.begin(), cycles.end(), [](const ControlCycle& c) { return c.status & 0x08; });
        QVERIFY(held != cycles.end() && input_on != cycles.end());
        for (; held != cycles.end() && (held < input_on || held->status & 0x08); ++held)
            QVERIFY2(held->writes == std::vector<std::uint8_t>{0}, qPrintable(cycle_text(*held)));
        QVERIFY(held != cycles.end());
        QVERIFY2(held->writes == std::vector<std::uint8_t>{2}, qPrintable(cycle_text(*held)));

        // The log tells three of the operator's holds and resumes a second
        // at most, the rest in a summary: the second pair in a second of its
        // own.
        QTest::qWait(1100);
        const std::uint64_t second_from = traced_until();
        QVERIFY(drive(morvane, rig_a | 0x08));
        QVERIFY(says("rig A receiving, rig B idle; transmitters held by the hold input"));
        kill(pid, SIGUSR1);
        QVERIFY(says(both));
        QVERIFY(drive(morvane, rig_a));
        QVERIFY(says("rig A receiving, rig B idle; transmitters held"));
        QVERIFY(drive(morvane, rig_a));
        const std::uint64_t resumed_after = traced_until();
        kill(pid, SIGUSR2);
        QVERIFY(says("rig A receiving, rig B keyed"));
        cycles = cycles_after(second_from, wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        // Held from the first cycle that read the input until the signal.
        auto c = std::find_if(cycles.begin(), cycles.end(), [](const ControlCycle& c) { return c.status & 0x08; });
        int held_cycles = 0;
        for (; c != cycles.end() && c->read_ns <= resumed_after; ++c, ++held_cycles)
            QVERIFY2(c->writes == std::vector<std::uint8_t>{0}, qPrintable(cycle_text(*c)));
        QVERIFY(held_cycles > 2 && c != cycles.end());
        end(morvane);

        QCOMPARE(hold_lines(lines_of(morvane)),
                 (QStringList{"hold: transmitters held by the control operator",
                              "hold: transmitters held by the hold input (pin 15 high)",
                              "hold: transmitters resumed",
                              "hold: the hold input still holds the transmitters (pin 15 high)",
                              "hold: hold input off (pin 15 low), transmitters resumed",
                              "hold: transmitters held by the hold input (pin 15 high)",
                              "hold: transmitters held by the control operator",
                              "hold: hold input off (pin 15 low), transmitters still held by the control operator",
                              "hold: transmitters resumed"}));
    }

    // A carrier held by the input for two seconds, then free: with a
    // time-out of one second, the one time-out comes a second after the
    // input let go, and the status file counts that one.
    void noTimeOutWhileHeld()
    {
        machine_->set_status(rig_a | 0x08);
        QProcess& morvane = start({"--hold-input", "15", "--time-out", "1"});
        QTRY_VERIFY_WITH_TIMEOUT(cycled(morvane, 40), 10000);  // twenty cycles, a read and a write each
        QCOMPARE(data_latch(), QString("data=0x00"));
        QVERIFY(drive(morvane, rig_a));
        QTRY_VERIFY_WITH_TIMEOUT(status_file_says("morvane_time_outs_total{rig=\"B\"} 1"), 5000);
        end(morvane);

        QString wrong;
        const std::vector<ControlCycle> cycles = control_cycles(machine_->trace(), wrong);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        const auto free = std::find_if(cycles.begin(), cycles.end(), [](const ControlCycle& c) { return !(c.status & 0x08); });
        QVERIFY(free != cycles.end() && free - cycles.begin() >= 20);
        QCOMPARE(free->data(), std::uint8_t(2));
        const auto dropped = std::find_if(free, cycles.end(), [](const ControlCycle& c) { return c.data() == 0; });
        QVERIFY(dropped != cycles.end());
        QVERIFY(dropped->write_ns.front() - free->read_ns >= 1'000'000'000);
        const QString log = lines_of(morvane).join('\n');
        QCOMPARE(log.count("rig B: time-out after 1 s, transmitter dropped"), 1);
        QVERIFY2(log.indexOf("time-out after") > log.indexOf("hold: hold input off"), qPrintable(log));
    }
};

QTEST_GUILESS_MAIN(MorvaneHoldInputTest)
#include "morvane_hold_input_test.moc"
