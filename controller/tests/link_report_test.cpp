// What the service's status line and the status file tell of a run of
// control cycles on a clock of their own: the holds, and the time-outs and
// IDs that count, a cycle every 100 ms with the status of each stretch of
// the script held for its seconds.
#include <QTest>

#include "control_cycle.h"
#include "link_report.h"

using morvane::ControlCycle;
using morvane::LinkReport;

// Feeds scripted status bytes through a ControlCycle into a LinkReport and looks only at the texts
// at the end. No test waits: time is a number that the loop advances.
class LinkReportTest : public QObject {
    Q_OBJECT

private slots:
    // In the status bytes, 0x80 shows as rig A receiving and 0x10 as rig B receiving. The hold
    // input's pin picks another bit: 0x08 for pin 15, 0x20 for pin 12, 0x40 for pin 10.
    void report_data()
    {
        QTest::addColumn<QString>("script");     // "0x80 5, 0x00 100": status, seconds
        QTest::addColumn<int>("time_out");       // seconds; 0: none
        QTest::addColumn<bool>("identifies");    // every 60 s on bit 3 for 10 s
        QTest::addColumn<int>("pin");            // the hold input's, held while high; 0: none
        QTest::addColumn<QList<int>>("holding"); // the operator's hold on from, off from (s); empty: never
        QTest::addColumn<QString>("status");     // the status line at the end
        QTest::addColumn<QStringList>("figures"); // lines of the status file at the end
        const QList<int> never;

        QTest::newRow("the hold input holds") << "0x88 2" << 0 << false << 15 << never
                                              << "rig A receiving, rig B idle; transmitters held by the hold input; no heartbeat"
                                              << QStringList{"morvane_held 0", "morvane_held_by_input 1"};
        // The operator's hold starts at 1 s, together with the 0xb0 that raises pin 12, and would
        // last until 10 s; the script ends at 2 s with both in force.
        QTest::newRow("both hold")
            << "0x90 1, 0xb0 1" << 0 << false << 12 << QList<int>{1, 10}
            << "rig A receiving, rig B receiving; transmitters held; also by the hold input; no heartbeat"
            << QStringList{"morvane_held 1", "morvane_held_by_input 1", "morvane_keyed{rig=\"A\"} 0"};
        // Pin 10 is configured but its bit is low in 0x90, so its figure is present and 0.
        QTest::newRow("the operator alone") << "0x90 2" << 0 << false << 10 << QList<int>{1, 10}
                                            << "rig A receiving, rig B receiving; transmitters held; no heartbeat"
                                            << QStringList{"morvane_held 1", "morvane_held_by_input 0"};
        // The bit of pin 15 is high, but no input is configured, so it holds nothing.
        QTest::newRow("neither, without an input: no figure of it")
            << "0x08 2" << 0 << false << 0 << never << "rig A idle, rig B idle; no heartbeat" << QStringList{"morvane_held 0"};
        QTest::newRow("a time-out counts") << "0x80 30" << 20 << false << 0 << never
                                           << "rig A receiving, rig B timed out; time-out 20 s; no heartbeat"
                                           << QStringList{"morvane_time_outs_total{rig=\"B\"} 1"};
        // Rig A receives for 35 s in all, beyond the limit of 20 s, but only the last 5 s are free
        // of the hold. Were held time counted, rig B would end as timed out.
        QTest::newRow("none while the hold input holds") << "0x88 30, 0x80 5" << 20 << false << 15 << never
                                                         << "rig A receiving, rig B keyed; time-out 20 s; no heartbeat"
                                                         << QStringList{"morvane_time_outs_total{rig=\"B\"} 0"};
        // The same 30 s held and 5 s free, this time by the operator.
        QTest::newRow("none while the operator holds") << "0x80 35" << 20 << false << 0 << QList<int>{0, 30}
                                                       << "rig A receiving, rig B keyed; time-out 20 s; no heartbeat"
                                                       << QStringList{"morvane_time_outs_total{rig=\"B\"} 0"};
        QTest::newRow("an ID counts") << "0x80 5, 0x00 40" << 0 << true << 0 << never << "rig A idle, rig B idle; no heartbeat"
                                      << QStringList{"morvane_ids_total 1", "morvane_id_owed{rig=\"B\"} 0"};
        // The hold sets in at 5 + 31 = 36 s, before the ID is complete. It is not counted and rig
        // B still owes it, whereas the undisturbed row above has it done by 45 s.
        QTest::newRow("an ID whose transmitter a hold took does not")
            << "0x80 5, 0x00 31, 0x08 40" << 0 << true << 15 << never
            << "rig A idle, rig B idle; transmitters held by the hold input; no heartbeat"
            << QStringList{"morvane_ids_total 0", "morvane_id_owed{rig=\"B\"} 1"};
        QTest::newRow("... nor one the operator held") << "0x80 5, 0x00 40" << 0 << true << 0 << QList<int>{31, 100}
                                                       << "rig A idle, rig B idle; transmitters held; no heartbeat"
                                                       << QStringList{"morvane_ids_total 0"};
    }

    // Builds the rule and the report from the same settings, runs the script and compares the
    // final texts.
    void report()
    {
        QFETCH(QString, script);
        QFETCH(int, time_out);
        QFETCH(bool, identifies);
        QFETCH(int, pin);
        QFETCH(QList<int>, holding);
        QFETCH(QString, status);
        QFETCH(QStringList, figures);

        const auto limit = time_out ? std::optional(std::chrono::seconds(time_out)) : std::nullopt;
        // The `false` goes with an input that holds while high, as the rows assume.
        ControlCycle rule(limit, std::nullopt, {},
                          identifies ? std::optional(morvane::StationIdSettings{std::chrono::seconds(60), 3,
                                                                                std::chrono::seconds(10)})
                                     : std::nullopt,
                          pin ? std::optional(morvane::HoldInputSettings{pin, false}) : std::nullopt);
        LinkReport report("1.0", limit, identifies, pin != 0);
        const ControlCycle::Clock::time_point start{std::chrono::hours(1)};
        // Runs on across the stretches, so the seconds in `holding` count from the start of the
        // script, not of a stretch.
        int ms = 0;
        for (const QString& stretch : script.split(", ")) {
            const auto byte = static_cast<std::uint8_t>(stretch.section(' ', 0, 0).toInt(nullptr, 16));
            // `end` is fixed from the time at which the stretch begins. For "0x80 5, 0x00 40" the
            // first runs from 0 to 4900 ms in 50 cycles, the second from 5000 to 44900 in 400.
            for (const int end = ms + stretch.section(' ', 1, 1).toInt() * 1000; ms < end; ms += 100) {
                // Set before the cycle runs so that it already applies to it. The end is
                // exclusive: with {0, 30} the cycle at 29900 ms is held and the one at 30000 is
                // free.
                if (!holding.isEmpty())
                    rule.hold(ms >= holding[0] * 1000 && ms < holding[1] * 1000);
                const auto now = start + std::chrono::milliseconds(ms);
                report.cycle(rule.run(byte, now), rule.held(), rule.holding(), false, now);
            }
        }
        QCOMPARE(QString::fromStdString(report.status_line()), status);
        const QString text = QString::fromStdString(morvane::prometheus_text(report.metrics()));
        // The newline ends the value, so that a figure of 1 is not found in one of 10.
        for (const QString& figure : figures)
            QVERIFY2(text.contains(figure + '\n'), qPrintable(figure + " not in:\n" + text));
        // Checked for every row: the figure exists exactly when an input is configured, even if it
        // never held.
        QCOMPARE(text.contains("morvane_held_by_input"), pin != 0);
    }
};

// No application object is needed, as nothing here uses an event loop or a real timer.
QTEST_APPLESS_MAIN(LinkReportTest)
#include "link_report_test.moc"
