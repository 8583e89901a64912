// Station identification as a real Morvane sends it on a private simulated
// PC: a short transmission, then the ID in the first pause of the last 30 s
// before it is due, seen at the data register; checked against the cycles
// and timestamps of the trace, the log, the service's status and the status
// file. The schedule's every case is in the control cycle's own tables.
#include <QFile>
#include <QTest>
#include <chrono>

#include "morvane_processes.h"

using morvane::test::NotifySocket;
using tovel::sim::Cycle;
using tovel::sim::CycleKind;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t base = 0x378;
constexpr std::uint8_t trigger = 1u << 3;
constexpr std::uint8_t rig_b_key = 2;

// One control cycle as the trace shows it: when its status was read, the
// status, and its last write.
struct PortCycle {
    std::chrono::nanoseconds read_at;
    std::uint8_t status;
    std::uint8_t data;
};

std::vector<PortCycle> port_cycles(const std::vector<Cycle>& trace, std::uint32_t pid)
{
    std::vector<PortCycle> cycles;
    for (const Cycle& c : trace) {
        if (c.pid != pid)
            continue;
        if (c.kind == CycleKind::in && c.where == base + 1)
            cycles.push_back({std::chrono::nanoseconds(c.time_ns), static_cast<std::uint8_t>(c.value), 0});
        else if (c.kind == CycleKind::out && c.where == base && !cycles.empty())
            cycles.back().data = static_cast<std::uint8_t>(c.value);
    }
    return cycles;
}

QString seconds(std::chrono::nanoseconds t)
{
    return QString::number(std::chrono::duration<double>(t).count(), 'f', 3) + " s";
}

}  // namespace

class MorvaneStationIdTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

private slots:
    void init() { QVERIFY(set_up()); }
    void cleanup() { tear_down(); }

    void identifiesInTheFirstPause()
    {
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        QProcessEnvironment env = environment();
        env.insert("NOTIFY_SOCKET", dir_->filePath("notify"));
        const QString status_file = dir_->filePath("morvane.prom");
        QProcess& morvane = start_morvane(
            {"--id-every", "60", "--id-bit", "3", "--id-seconds", "2", "--status-file", status_file}, env);
        const auto pid = static_cast<std::uint32_t>(morvane.processId());
        QTRY_VERIFY_WITH_TIMEOUT(cycled(morvane, 2), 10000);
        QVERIFY(drive(morvane, 0x80));  // rig A receives for a second: rig B transmits
        QTest::qWait(1000);
        QVERIFY(drive(morvane, 0x00));
        QTRY_VERIFY_WITH_TIMEOUT(
            manager.messages().contains("STATUS=rig A idle, rig B keyed; identifying; no heartbeat"), 40000);
        const auto status_text = [&status_file] {
            QFile file(status_file);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        // The ID of 2 s sent, its end told to systemd and the file.
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().endsWith("STATUS=rig A idle, rig B idle; no heartbeat") &&
                                     status_text().contains("morvane_ids_total 1\n"),
                                 10000);
        // A second of cycles after it, to see the quiet link stay so.
        const std::size_t cycles_sent = cycles_of(morvane);
        QTRY_VERIFY_WITH_TIMEOUT(cycles_of(morvane) >= cycles_sent + 10, 10000);
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));

        const std::vector<PortCycle> cycles = port_cycles(machine_->trace(), pid);
        const auto keyed = std::find_if(cycles.begin(), cycles.end(), [](const PortCycle& c) { return c.data & rig_b_key; });
        const auto sending = std::find_if(cycles.begin(), cycles.end(), [](const PortCycle& c) { return c.data & trigger; });
        QVERIFY(keyed != cycles.end() && sending != cycles.end() && sending != cycles.begin());
        const auto sent = std::find_if(sending, cycles.end(), [](const PortCycle& c) { return !(c.data & trigger); });
        QVERIFY(sent != cycles.end());
        // The link is quiet as the last 30 s before the ID is due begin:
        // it goes out in the first cycle from then, within one cycle. A
        // millisecond allows for the cycle's clock read after the trace's.
        const std::chrono::nanoseconds from = keyed->read_at + 30s;
        QVERIFY2(sending->read_at >= from - 1ms && std::prev(sending)->read_at < from + 1ms,
                 qPrintable("the ID began " + seconds(sending->read_at - keyed->read_at) + " after the keying"));
        QVERIFY2(std::prev(sent)->read_at < sending->read_at + 2s + 1ms && sent->read_at >= sending->read_at + 2s - 1ms,
                 qPrintable("the ID lasted " + seconds(sent->read_at - sending->read_at)));
        for (auto c = sending; c != sent; ++c)
            QCOMPARE(std::pair(c->status, c->data), std::pair(std::uint8_t(0), std::uint8_t(trigger | rig_b_key)));
        for (auto c = sent; c != cycles.end(); ++c)  // a quiet link that has identified stays so
            QCOMPARE(c->data, std::uint8_t(0));

        const QString log = lines_of(morvane).join('\n');
        QVERIFY2(log.contains("start: station identification within 60 s of a transmission, IDer on data bit 3 for 2 s"),
                 qPrintable(log));
        const int started = log.indexOf("id: identifying rig B, in a pause");
        const int keyed_for_it = log.indexOf("rig B: transmitter keyed", started);
        const int ended = log.indexOf("id: sent for rig B");
        const int released = log.indexOf("rig B: transmitter released", ended);
        QVERIFY2(started > 0 && keyed_for_it > started && ended > keyed_for_it && released > ended, qPrintable(log));
        QVERIFY(manager.messages().endsWith("STATUS=rig A idle, rig B idle; no heartbeat"));

        const QString text = status_text();
        for (const char* line : {"morvane_identifying 0", "morvane_id_owed{rig=\"B\"} 0", "morvane_ids_total 1"})
            QVERIFY2(text.contains(QString(line) + '\n'), line);
    }
};

QTEST_GUILESS_MAIN(MorvaneStationIdTest)
#include "morvane_station_id_test.moc"
