// The control cycle's rule alone, without a window or a port: for each run
// of status bytes (each read at its time), what the last cycle did in order,
// the lamps after the run, what the transmit time-out did and holds; and
// the keys of every cycle of a run under the link's timing options.
#include <QTest>

#include "carrier_runs.h"
#include "control_cycle.h"

using morvane::CarrierEvent;
using morvane::ControlCycle;
using morvane::CycleOutcome;
using morvane::Effect;
using morvane::IdEvent;
using morvane::LinkTiming;
using morvane::TimeOutEvent;

namespace {

// Effects come out in the order the cycle made them, so comparing the strings checks order as well
// as content. A lamp's number is its enum value plus one, which needs Circle1 to Circle4 to have
// the values 0 to 3: a lit lamp of value 3 reads "Circle4 lit".
QString effects_of(const CycleOutcome& c)
{
    QStringList effects;
    for (const Effect& e : c)
        effects << (e.kind == Effect::Kind::out
                        ? QString("Out %1").arg(e.data)
                        : QString("Circle%1 %2").arg(static_cast<int>(e.lamp) + 1).arg(e.lit ? "lit" : "dark"));
    return effects.join(", ");
}

QString rig_name(morvane::Rig rig)
{
    return rig == morvane::Rig::a ? "rig A" : "rig B";
}

// A cycle without time-out events gives an empty string, which the rows write as "" and which
// timing() and holds() skip.
QString events_of(const CycleOutcome& c)
{
    QStringList events;
    for (const TimeOutEvent& e : c.time_out_events)
        events << rig_name(e.rig) + (e.kind == TimeOutEvent::Kind::timed_out ? " timed out" : " re-armed");
    return events.join(", ");
}

// "A", "B", "AB" for key bits; "-" for none.
QString rigs_of(std::uint8_t keys)
{
    // Bit 0 keys rig A and bit 1 rig B, so 3 gives "AB". Higher bits are ignored.
    const QString rigs = QString(keys & 1 ? "A" : "") + (keys & 2 ? "B" : "");
    return rigs.isEmpty() ? "-" : rigs;
}

// The rule with a time-out (seconds, reset after 1 s; 0: none), a hang
// time, a key-up delay, a hold input on `pin` (0: none) and a courtesy
// signal.
ControlCycle rule_of(int time_out, int hang_ms, int delay_ms, int pin, bool invert,
                     std::optional<morvane::CourtesySettings> courtesy = {})
{
    using std::chrono::milliseconds;
    // What is not set here keeps LinkTiming's default. The reset is set only together with a
    // time-out, since without one there is nothing to re-arm.
    LinkTiming timing;
    timing.hang_time = milliseconds(hang_ms);
    timing.key_up_delay = milliseconds(delay_ms);
    if (time_out)
        timing.time_out_reset = milliseconds(1000);
    // The two nullopt arguments are the heartbeat and the station identification, which the hold
    // and courtesy tests leave out. Pin 0 becomes "no hold input" here rather than reaching the
    // rule as a pin number.
    return ControlCycle(time_out ? std::optional(std::chrono::seconds(time_out)) : std::nullopt, std::nullopt, timing,
                        std::nullopt, pin ? std::optional(morvane::HoldInputSettings{pin, invert}) : std::nullopt,
                        courtesy);
}

// How many writes the plain rule makes for `status`.
int plain_writes(int status)
{
    // One write for each carrier, and a single write of 0 on a quiet link: 0x90 gives 2, 0x80
    // gives 1, 0x00 gives 1. Bits other than 7 and 4 do not count, so 0x68 gives 1 too.
    const int carriers = bool(status & 0x80) + bool(status & 0x10);
    return carriers ? carriers : 1;
}

// One status byte a cycle.
QList<int> statuses_of(const QString& run)
{
    // The pairs are spread out so that the index in the list is the cycle's number: "A*2 -"
    // becomes 0x80, 0x80, 0x00.
    QList<int> statuses;
    for (const auto& [status, cycles] : morvane::test::carrier_run(run))
        for (int n = 0; n < cycles; ++n)
            statuses << status;
    return statuses;
}

}  // namespace

// Each test slot takes its rows from the slot of the same name with _data, and builds a new
// ControlCycle for every row, so that no timer, hold or key passes from one row to the next.
// Within a row the same rule object runs all cycles, as most expectations depend on what earlier
// cycles left behind. Apart from stages(), the tests pass made-up times and so check seconds and
// minutes without waiting.
class ControlCycleTest : public QObject {
    Q_OBJECT

private slots:
    // The values of a row must follow the columns in number, order and type, as QTest checks the
    // type of each value against its column. A new column therefore needs a value in every row and
    // a QFETCH in cycle().
    void cycle_data()
    {
        QTest::addColumn<int>("time_out");  // seconds; 0: none
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QList<int>>("at_ms");  // each status read's time; empty: 100 ms apart
        QTest::addColumn<QString>("effects");   // of the last cycle, in order
        QTest::addColumn<QString>("lamps");     // Circle1 to Circle4 after the run; all dark before
        QTest::addColumn<int>("data");          // the data register after the run
        QTest::addColumn<QString>("events");    // the time-out's, in the last cycle
        QTest::addColumn<int>("held");          // the data bits the time-out holds at 0
        const QList<int> none;
        // These four strings fix the order of effects, not just the set. On a quiet link Circle4
        // goes dark before Circle3, and both before the write.
        const QString quiet = "Circle1 dark, Circle2 dark, Circle4 dark, Circle3 dark, Out 0";
        // Circle3 is not mentioned: with rig A's carrier alone the plain rule leaves that lamp as
        // it was. Rig B's case below does switch Circle4 dark, so the two are not mirror images,
        // and several rows depend on the difference.
        const QString rig_a = "Circle1 lit, Circle2 dark, Out 2, Circle4 lit";
        const QString rig_b = "Circle1 dark, Circle2 lit, Out 1, Circle3 lit, Circle4 dark";
        // Two writes, 2 and then 1. The second replaces the first in the data register, so with
        // both carriers it is rig A that stays keyed, though both red lamps are lit.
        const QString both = "Circle1 lit, Circle2 lit, Out 2, Circle4 lit, Out 1, Circle3 lit";

        QTest::newRow("0x00") << 0 << QList<int>{0x00} << none << quiet << "dark dark dark dark" << 0 << "" << 0;
        QTest::newRow("0x6f: bits 7 and 4 clear") << 0 << QList<int>{0x6f} << none << quiet << "dark dark dark dark" << 0
                                                  << "" << 0;
        // The effects do not touch Circle3, so it shows its state from before the run, which is
        // dark.
        QTest::newRow("0x80, first cycle: Circle3 left dark")
            << 0 << QList<int>{0x80} << none << rig_a << "lit dark dark lit" << 2 << "" << 0;
        QTest::newRow("0x10") << 0 << QList<int>{0x10} << none << rig_b << "dark lit lit dark" << 1 << "" << 0;
        QTest::newRow("0x90: 2 then 1") << 0 << QList<int>{0x90} << none << both << "lit lit lit lit" << 1 << "" << 0;
        QTest::newRow("0xff") << 0 << QList<int>{0xff} << none << both << "lit lit lit lit" << 1 << "" << 0;
        // The first cycle lights Circle3, the second lights it again, and the third, with rig A's
        // carrier alone, leaves it lit. The lamp stays on although the register holds 2 and rig A
        // is no longer keyed.
        QTest::newRow("0x10 0x90 0x80: Circle3 still lit")
            << 0 << QList<int>{0x10, 0x90, 0x80} << none << rig_a << "lit dark lit lit" << 2 << "" << 0;
        // Same run with a quiet cycle at its end, the plain case that does switch Circle3 dark.
        QTest::newRow("0x10 0x90 0x80 0x00: all dark")
            << 0 << QList<int>{0x10, 0x90, 0x80, 0x00} << none << quiet << "dark dark dark dark" << 0 << "" << 0;
        QTest::newRow("0x10 0x80 0x80: Circle3 stays lit")
            << 0 << QList<int>{0x10, 0x80, 0x80} << none << rig_a << "lit dark lit lit" << 2 << "" << 0;
        QTest::newRow("0x00 0x80: Circle3 stays dark")
            << 0 << QList<int>{0x00, 0x80} << none << rig_a << "lit dark dark lit" << 2 << "" << 0;
        // The times are given here because the default spacing of 100 ms would not reach the hour:
        // 3,600,000 ms lie between the two cycles.
        QTest::newRow("no time-out: keyed for an hour")
            << 0 << QList<int>{0x80, 0x80} << QList<int>{0, 3'600'000} << rig_a << "lit dark dark lit" << 2 << "" << 0;

        // A time-out of one second.
        QTest::newRow("rig B's, 999 ms keyed") << 1 << QList<int>{0x80, 0x80} << QList<int>{0, 999} << rig_a
                                               << "lit dark dark lit" << 2 << "" << 0;
        // The limit itself counts as reached: 999 ms still keys in the row above, 1000 ms does
        // not. The cycle still writes, but with 0 in place of 2, and Circle4 goes dark. Held is 2,
        // rig B's key bit.
        QTest::newRow("rig B's, dropped at 1 s")
            << 1 << QList<int>{0x80, 0x80} << QList<int>{0, 1000} << "Circle1 lit, Circle2 dark, Out 0, Circle4 dark"
            << "lit dark dark dark" << 0 << "rig B timed out" << 2;
        // The event belongs to the cycle at 1000 ms. At 1100 ms the transmitter is still held at
        // 0, but nothing is told again.
        QTest::newRow("rig B's, held while rig A's carrier stays")
            << 1 << QList<int>{0x80, 0x80, 0x80} << QList<int>{0, 1000, 1100}
            << "Circle1 lit, Circle2 dark, Out 0, Circle4 dark" << "lit dark dark dark" << 0 << "" << 2;
        // Held returns to 0 in the same cycle that tells of the re-arming, so the next carrier can
        // key at once, as the following row shows.
        QTest::newRow("rig B's, re-armed by a cycle without it")
            << 1 << QList<int>{0x80, 0x80, 0x00} << QList<int>{0, 1000, 1100} << quiet << "dark dark dark dark" << 0
            << "rig B re-armed" << 0;
        QTest::newRow("rig B's, keyed again once re-armed")
            << 1 << QList<int>{0x80, 0x80, 0x00, 0x80} << QList<int>{0, 1000, 1100, 1200} << rig_a
            << "lit dark dark lit" << 2 << "" << 0;
        QTest::newRow("rig A's, keyed by rig B")
            << 1 << QList<int>{0x10, 0x10} << QList<int>{0, 1000}
            << "Circle1 dark, Circle2 lit, Out 0, Circle3 dark, Circle4 dark" << "dark lit dark dark" << 0
            << "rig A timed out" << 1;
        // Only rig A's bit is held, so the first write still carries 2 for rig B. The second,
        // which would have been 1, becomes 0 and is what stays in the register.
        QTest::newRow("rig A's, both receiving: 2 then 0")
            << 1 << QList<int>{0x90, 0x90} << QList<int>{0, 1000}
            << "Circle1 lit, Circle2 lit, Out 2, Circle4 lit, Out 0, Circle3 dark" << "lit lit dark lit" << 0
            << "rig A timed out" << 1;
        // Rig B's time starts at 1100 ms, when the register is first left at 2. At 2099 ms it has
        // run for 999 ms, one short of the limit. The writes of 2 in the earlier cycles did not
        // start it.
        QTest::newRow("rig A's, re-armed when rig B's carrier goes; rig B's timer starts")
            << 1 << QList<int>{0x90, 0x90, 0x80, 0x80} << QList<int>{0, 1000, 1100, 2099} << rig_a
            << "lit dark dark lit" << 2 << "" << 0;
        // Timed from 0 ms, rig B would be dropped at 1000 ms. The cycle at 500 ms leaves the
        // register at 1, which ends rig B's keying, so its time starts afresh at 1000 ms.
        QTest::newRow("rig B's, not keyed while both receive, so not timed")
            << 1 << QList<int>{0x80, 0x90, 0x80} << QList<int>{0, 500, 1000} << rig_a << "lit dark lit lit" << 2
            << "" << 0;
    }

    // Runs one row's statuses through a single rule, compares the last cycle's effects, register
    // and events with the row, and the lamps as the whole run left them.
    void cycle()
    {
        QFETCH(int, time_out);
        QFETCH(QList<int>, statuses);
        QFETCH(QList<int>, at_ms);
        QFETCH(QString, effects);
        QFETCH(QString, lamps);
        QFETCH(int, data);
        QFETCH(QString, events);
        QFETCH(int, held);

        // The other constructor arguments stay at their defaults, so this is the plain rule with
        // at most a time-out.
        ControlCycle rule(time_out ? std::optional(std::chrono::seconds(time_out)) : std::nullopt);
        // A fixed point on the rule's clock, away from its zero. The rows' times are offsets from
        // it, so the results do not depend on how fast the test runs.
        const ControlCycle::Clock::time_point start{std::chrono::hours(1)};
        // Kept across cycles, because a cycle need not mention every lamp and one that it leaves
        // out keeps its state.
        bool lit[4] = {};
        CycleOutcome last;
        for (int i = 0; i < statuses.size(); ++i) {
            const int ms = at_ms.isEmpty() ? i * 100 : at_ms[i];
            // Each cycle overwrites the outcome of the one before, so what earlier cycles did
            // shows only through the lamps and the rule's own state.
            last = rule.run(static_cast<std::uint8_t>(statuses[i]), start + std::chrono::milliseconds(ms));
            for (const Effect& e : last)
                if (e.kind == Effect::Kind::lamp)
                    lit[static_cast<int>(e.lamp)] = e.lit;
        }
        QCOMPARE(effects_of(last), effects);
        QStringList after;
        for (bool on : lit)
            after << (on ? "lit" : "dark");
        QCOMPARE(after.join(' '), lamps);
        QCOMPARE(int(last.data()), data);
        // The receiving flags follow the status bits even when the transmitter they would key is
        // timed out.
        QCOMPARE(last.rig_a_receiving, bool(statuses.back() & 0x80));
        QCOMPARE(last.rig_b_receiving, bool(statuses.back() & 0x10));
        QCOMPARE(events_of(last), events);
        // Read from the rule rather than from the outcome, as the hold outlasts the cycle that
        // began it.
        QCOMPARE(int(rule.held()), held);
    }

    // The link's timing: for a run of cycles 100 ms apart, the key bits
    // that each cycle leaves (a digit a cycle; spaces only for reading) and
    // what the timing and the time-out told, after the cycle's number.
    void timing_data()
    {
        QTest::addColumn<QString>("inverted");  // the rigs whose carrier reads the other way
        QTest::addColumn<int>("hang_ms");
        QTest::addColumn<int>("delay_ms");    // the key-up delay
        QTest::addColumn<int>("lockout_ms");  // the receive lockout
        QTest::addColumn<int>("time_out");    // seconds; 0: none
        QTest::addColumn<int>("reset_ms");    // the time-out's reset; 0: one cycle
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("events");

        // The third cycle gives 1, not 2 or 3: with both carriers the last write is rig A's key.
        QTest::newRow("none: the plain rule") << "" << 0 << 0 << 0 << 0 << 0 << "A B AB -" << "2110" << "";
        // With bit 7 reversed, "-" is rig A's carrier and gives 2, "A" is no carrier at all, "AB"
        // is rig B alone, and "B" is both, which gives 1.
        QTest::newRow("rig A inverted") << "A" << 0 << 0 << 0 << 0 << 0 << "- A AB B" << "2011" << "";
        QTest::newRow("rig B inverted") << "B" << 0 << 0 << 0 << 0 << 0 << "B - A AB" << "0112" << "";
        QTest::newRow("both inverted") << "AB" << 0 << 0 << 0 << 0 << 0 << "AB - A B" << "0112" << "";

        // Hang time 500 ms: keyed in five more cycles after the carrier's last.
        QTest::newRow("hang: five cycles more") << "" << 500 << 0 << 0 << 0 << 0 << "A*3 -*7" << "222 22222 00" << "";
        // The hang time counts from the last cycle with the carrier. That is cycle 4, at 400 ms,
        // so keying lasts up to and including 900 ms, cycle 9, and has gone in cycle 10. The gap
        // of 300 ms lies within it.
        QTest::newRow("hang: a short gap does not chop") << "" << 500 << 0 << 0 << 0 << 0 << "A -*3 A -*6"
                                                         << "2 222 2 22222 0" << "";
        // Rig B's carrier ends after cycle 1 but counts as there through cycle 6. Until then the
        // rule sees both carriers and leaves 1 in the register, and rig B is keyed from cycle 7
        // on.
        QTest::newRow("hang: both carriers as extended, rig A alone keyed")
            << "" << 500 << 0 << 0 << 0 << 0 << "AB*2 A*7" << "11 11111 22" << "";
        QTest::newRow("hang: rig B's carrier in rig A's hang time") << "" << 500 << 0 << 0 << 0 << 0 << "A - B*3 -*7"
                                                                    << "2 2 111 11111 00" << "";

        // Key-up delay 500 ms on a quiet link.
        QTest::newRow("delay: a kerchunk keys nothing") << "" << 0 << 500 << 0 << 0 << 0 << "A*3 -*2" << "000 00"
                                                        << "3 rig A too short";
        // The carrier starts at 0 ms and has lasted the 500 ms in cycle 5, the first to key.
        QTest::newRow("delay: keyed once it lasted") << "" << 0 << 500 << 0 << 0 << 0 << "A*7" << "00000 22" << "";
        // The second carrier starts in cycle 4 and keys in cycle 9, with no credit for the three
        // cycles before the break. The short one is reported in the cycle that finds it gone, not
        // while it lasts.
        QTest::newRow("delay: a break starts it again") << "" << 0 << 500 << 0 << 0 << 0 << "A*3 - A*6"
                                                        << "000 0 00000 2" << "3 rig A too short";
        // The delay holds only while nothing is keyed. Rig B's carrier comes in cycle 6 on a link
        // already in use, and the register goes to 1 in that same cycle.
        QTest::newRow("delay: a carrier on a busy link keys at once")
            << "" << 0 << 500 << 0 << 0 << 0 << "A*6 AB B" << "00000 2 1 1" << "";
        QTest::newRow("delay and hang: a kerchunk gets no hang time") << "" << 500 << 300 << 0 << 0 << 0
                                                                      << "A*2 -*4" << "00 0000" << "2 rig A too short";
        // Rig B is still keyed by the hang time when the carrier returns in cycle 6, so the link
        // counts as busy and the delay does not apply.
        QTest::newRow("delay and hang: back within the hang time, at once")
            << "" << 500 << 300 << 0 << 0 << 0 << "A*4 -*2 A" << "000 2 22 2" << "";
        // The hang time has run out by cycle 9, so the carrier in cycle 10 finds a quiet link and
        // has its delay to serve again.
        QTest::newRow("delay and hang: back after it, delayed again")
            << "" << 500 << 300 << 0 << 0 << 0 << "A*4 -*6 A" << "000 2 22222 0 0" << "";

        // Receive lockout 500 ms: after rig B's release, five cycles.
        QTest::newRow("lockout: rig B's tail ignored") << "" << 0 << 0 << 500 << 0 << 0 << "A*2 - B*6"
                                                       << "22 0 00000 1" << "3 rig B ignored";
        // The release falls in cycle 2 and the lockout covers cycles 3 to 7. The carrier that
        // starts in cycle 6 is ignored and told of separately, but does not prolong the lockout:
        // rig A is keyed from cycle 8, as in the row above.
        QTest::newRow("lockout: ignored for as long as it lasts only") << "" << 0 << 0 << 500 << 0 << 0
                                                                       << "A*2 - B*2 - B*4" << "22 0 00 0 00 11"
                                                                       << "3 rig B ignored, 6 rig B ignored";
        // Rig B is released in cycle 1, when the register goes from 2 to 1, but rig B's carrier is
        // already there in that cycle and so is not taken for its tail.
        QTest::newRow("lockout: a carrier heard before the release goes on")
            << "" << 0 << 0 << 500 << 0 << 0 << "A AB*3" << "2111" << "";
        // The lockout waits for the transmitter's release, not for the carrier's end: keying stops
        // in cycle 5, cycles 6 to 10 are ignored, and cycle 11 keys.
        QTest::newRow("lockout after the hang time") << "" << 300 << 0 << 500 << 0 << 0 << "A*2 -*4 B*6"
                                                     << "22 222 0 00000 1" << "6 rig B ignored";

        // Time-out of 1 s; the reset.
        QTest::newRow("time-out: one cycle without the carrier re-arms")
            << "" << 0 << 0 << 0 << 1 << 0 << "A*15 - A*2" << "2222222222 00000 0 22" << "10 rig B timed out, 15 rig B re-armed";
        // Each gap is a single cycle, far from the 1 s needed, so the carriers after it do not key
        // and no re-arming is told.
        QTest::newRow("time-out reset 1 s: a picket fence stays timed out")
            << "" << 0 << 0 << 0 << 1 << 1000 << "A*15 - A*5 - A*2" << "2222222222 00000 0 00000 0 00"
            << "10 rig B timed out";
        // The carrier is missing from cycle 12 to cycle 21. The tenth such cycle completes the
        // second and re-arms, and the carrier keys again in cycle 22.
        QTest::newRow("time-out reset 1 s: re-armed after ten cycles without")
            << "" << 0 << 0 << 0 << 1 << 1000 << "A*12 -*10 A" << "2222222222 00 0000000000 2"
            << "10 rig B timed out, 21 rig B re-armed";
        QTest::newRow("time-out reset 100 ms: one cycle") << "" << 0 << 0 << 0 << 1 << 100 << "A*11 - A"
                                                          << "2222222222 0 0 2" << "10 rig B timed out, 11 rig B re-armed";
        // The carrier lasts 600 ms only, but the hang time would keep rig B keyed through cycle
        // 10. The time-out falls in that very cycle and cuts it. Four quiet cycles remain in the
        // run, too few for the reset.
        QTest::newRow("time-out with hang time: the hang counts as keyed")
            << "" << 500 << 0 << 0 << 1 << 1000 << "A*6 -*8" << "222222 2222 0000"
            << "10 rig B timed out";
    }

    void timing()
    {
        QFETCH(QString, inverted);
        QFETCH(int, hang_ms);
        QFETCH(int, delay_ms);
        QFETCH(int, lockout_ms);
        QFETCH(int, time_out);
        QFETCH(int, reset_ms);
        QFETCH(QString, run);
        QFETCH(QString, keys);
        QFETCH(QString, events);

        using std::chrono::milliseconds;
        LinkTiming timing;
        // The mask uses the status register's own bit positions, so that an exclusive or with a
        // status gives the real carriers, as is done further down.
        timing.inverted = static_cast<std::uint8_t>((inverted.contains('A') ? 0x80 : 0) | (inverted.contains('B') ? 0x10 : 0));
        timing.hang_time = milliseconds(hang_ms);
        timing.key_up_delay = milliseconds(delay_ms);
        timing.rx_lockout = milliseconds(lockout_ms);
        // Zero leaves the default reset in place, which the rows expect to re-arm after one cycle
        // without the carrier.
        if (reset_ms)
            timing.time_out_reset = milliseconds(reset_ms);
        ControlCycle rule(time_out ? std::optional(std::chrono::seconds(time_out)) : std::nullopt, std::nullopt, timing);
        const ControlCycle::Clock::time_point start{std::chrono::hours(1)};
        // One digit a cycle works because no heartbeat, courtesy signal or identification is set
        // here: the register holds 0, 1 or 2.
        QString cycle_keys;
        QStringList told;
        const QList<int> statuses = statuses_of(run);
        for (int i = 0; i < statuses.size(); ++i) {
            const CycleOutcome c = rule.run(static_cast<std::uint8_t>(statuses[i]), start + milliseconds(100 * i));
            cycle_keys += QString::number(c.data());
            // The receive lamps show the real carriers, whatever the rule acts on.
            const int real = statuses[i] ^ timing.inverted;
            // Also fixes that every cycle begins with the switches of Circle1 and Circle2, in that
            // order, ahead of any write.
            QCOMPARE(*c.begin(), Effect::lamp_switch(morvane::LampName::Circle1, real & 0x80));
            QCOMPARE(*(c.begin() + 1), Effect::lamp_switch(morvane::LampName::Circle2, real & 0x10));
            for (const CarrierEvent& e : c.carrier_events)
                told << QString("%1 %2 %3").arg(i).arg(rig_name(e.rig), e.kind == CarrierEvent::Kind::ignored ? "ignored" : "too short");
            // Within one cycle the carrier's events are listed before the time-out's, so a row
            // with both at the same number must name them in that order.
            if (const QString timed = events_of(c); !timed.isEmpty())
                told << QString("%1 %2").arg(i).arg(timed);
        }
        QCOMPARE(cycle_keys, QString(keys).remove(' '));
        QCOMPARE(told.join(", "), events);
    }

    // The heartbeat and the operator's hold: the writes of every cycle of a
    // run (each cycle's writes after a '|'), and the lamps after it.
    void stages_data()
    {
        QTest::addColumn<int>("heartbeat_bit");  // 0: none
        QTest::addColumn<int>("hold_at");        // the cycle from which the hold is on; -1: never
        QTest::addColumn<int>("resume_at");      // the cycle from which it is off again; -1: never
        QTest::addColumn<QList<int>>("statuses");
        QTest::addColumn<QString>("writes");
        QTest::addColumn<QString>("lamps");
        // The bit number is a power of two in the register: bit 2 is 4. It is set in the first
        // cycle and then changes with each cycle.
        QTest::newRow("heartbeat 2, quiet link") << 2 << -1 << -1 << QList<int>{0x00, 0x00, 0x00, 0x00}
                                                 << "4 | 0 | 4 | 0" << "dark dark dark dark";
        // 130 is 128 + 2 and 129 is 128 + 1. The beat is the same in both writes of a cycle and
        // changes only with the next cycle.
        QTest::newRow("heartbeat 7, in both writes of a cycle") << 7 << -1 << -1 << QList<int>{0x90, 0x90, 0x10}
                                                                << "130 129 | 2 1 | 129" << "dark lit lit dark";
        QTest::newRow("heartbeat 3 beside rig A's carrier") << 3 << -1 << -1 << QList<int>{0x80, 0x80}
                                                            << "10 | 2" << "lit dark dark lit";
        // A held link with both carriers still makes two writes, both 0. Circle2 is lit at the
        // end, since a hold hides no received carrier.
        QTest::newRow("hold: the same writes, keys 0, carriers shown")
            << 0 << 1 << -1 << QList<int>{0x90, 0x90, 0x80, 0x10} << "2 1 | 0 0 | 0 | 0" << "dark lit dark dark";
        QTest::newRow("hold, then resumed") << 0 << 0 << 2 << QList<int>{0x10, 0x10, 0x10}
                                            << "0 | 0 | 1" << "dark lit lit dark";
        // Bit 5 is 32. The hold clears the key bits alone, so the writes are 32, 0, 32 and the
        // beat can still be seen on the port.
        QTest::newRow("hold with a heartbeat: the beat goes on") << 5 << 0 << -1 << QList<int>{0x80, 0x80, 0x00}
                                                                 << "32 | 0 | 32" << "dark dark dark dark";
    }

    // Compares every write of every cycle, not only what stays in the register, so that a key or
    // beat wrong in the first of two writes would show.
    void stages()
    {
        QFETCH(int, heartbeat_bit);
        QFETCH(int, hold_at);
        QFETCH(int, resume_at);
        QFETCH(QList<int>, statuses);
        QFETCH(QString, writes);
        QFETCH(QString, lamps);

        ControlCycle rule(std::nullopt, heartbeat_bit ? std::optional(heartbeat_bit) : std::nullopt);
        bool lit[4] = {};
        QStringList cycles;
        for (int i = 0; i < statuses.size(); ++i) {
            // The hold changes between two cycles and takes effect in the next one run, so the
            // row's number is the first cycle with the new state.
            if (i == hold_at)
                rule.hold(true);
            if (i == resume_at)
                rule.hold(false);
            QStringList outs;
            // The real clock will do here: no timing option is set, and the rows expect the beat
            // to change by the cycle, not by elapsed time.
            for (const Effect& e : rule.run(static_cast<std::uint8_t>(statuses[i]), ControlCycle::Clock::now())) {
                if (e.kind == Effect::Kind::out)
                    outs << QString::number(e.data);
                else
                    lit[static_cast<int>(e.lamp)] = e.lit;
            }
            cycles << outs.join(' ');
        }
        QCOMPARE(cycles.join(" | "), writes);
        QStringList after;
        for (bool on : lit)
            after << (on ? "lit" : "dark");
        QCOMPARE(after.join(' '), lamps);
    }

    // The hold input and the operator's hold: for a run of cycles 100 ms
    // apart, the key bits that each cycle leaves (a digit a cycle; spaces
    // only for reading), and what was told after the cycle's number: the
    // hold input's changes and the time-out's. In every held cycle every
    // write has both keys 0 and the red lamps are switched dark; the
    // writes are as many as the plain rule's.
    void holds_data()
    {
        QTest::addColumn<int>("pin");  // the hold input's; 0: none
        QTest::addColumn<bool>("invert");
        QTest::addColumn<QList<int>>("operator_hold");  // the cycles from which it is on, then off; empty: never
        QTest::addColumn<int>("hang_ms");
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<int>("time_out");  // seconds, with a reset of 1 s; 0: none
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("events");
        const QList<int> never;

        // In these rows pin 15 is status bit 0x08, pin 12 is 0x20 and pin 10 is 0x40. The carrier
        // stays throughout, so the zeros come from the hold alone.
        QTest::newRow("pin 15: released in the cycle that reads it high, keyed in the one that reads it low")
            << 15 << false << never << 0 << 0 << 0 << "A*2 A+0x08*3 A*2" << "22 000 22" << "2 held, 5 off";
        QTest::newRow("pin 12, rig B keying rig A") << 12 << false << never << 0 << 0 << 0 << "B*2 B+0x20*2 B"
                                                   << "11 00 1" << "2 held, 4 off";
        QTest::newRow("pin 10, both carriers") << 10 << false << never << 0 << 0 << 0 << "AB AB+0x40 AB" << "1 0 1"
                                               << "1 held, 2 off";
        // 0x60 sets the bits of pins 10 and 12 together. With pin 15 chosen they must change
        // neither the keys nor the events.
        QTest::newRow("pin 15: the other free inputs hold nothing")
            << 15 << false << never << 0 << 0 << 0 << "A+0x60*3 B+0x60" << "222 1" << "";
        QTest::newRow("pin 15 inverted: holds while low") << 15 << true << never << 0 << 0 << 0
                                                          << "A+0x08*2 A*2 A+0x08" << "22 00 2" << "2 held, 4 off";
        // The input counts as off before the first cycle, so one that holds from the start is told
        // as a change in cycle 0. A run that starts unheld tells nothing there.
        QTest::newRow("pin 12 inverted, held from the first cycle") << 12 << true << never << 0 << 0 << 0
                                                                    << "AB*2 AB+0x20" << "00 1" << "0 held, 2 off";
        QTest::newRow("no input: its bits hold nothing") << 0 << false << never << 0 << 0 << 0
                                                         << "A+0x68*2 -+0x68" << "22 0" << "";

        // Either hold holds; lifting one leaves the other.
        QTest::newRow("both: the input's end leaves the operator's")
            << 15 << false << QList<int>{1, 5} << 0 << 0 << 0 << "A A+0x08*2 A*3" << "2 00 00 2" << "1 held, 3 off";
        // The operator holds in cycles 0 and 1, the input in cycles 1 to 3. Cycles 2 and 3 stay at
        // 0 through the input alone, and the events tell only of the input.
        QTest::newRow("both: the operator's resume leaves the input's")
            << 15 << false << QList<int>{0, 2} << 0 << 0 << 0 << "A A+0x08*3 A*2" << "0 000 22" << "1 held, 4 off";

        // Resumed with the carriers as they are.
        QTest::newRow("a hang time that runs on through the hold keys once it ends")
            << 15 << false << never << 500 << 0 << 0 << "A*2 A+0x08*2 -+0x08*2 -*4" << "22 00 00 222 0"
            << "2 held, 6 off";
        // The carrier starts in cycle 1 and has lasted 300 ms by cycle 4, all under the hold. When
        // the hold ends in cycle 5 there is no delay left to serve.
        QTest::newRow("a key-up delay served while held keys at once")
            << 15 << false << never << 0 << 300 << 0 << "-+0x08 A+0x08*4 A*2" << "0 0000 22" << "0 held, 5 off";

        // A held transmitter is not keyed: no time runs.
        QTest::newRow("time-out 1 s: none while the input holds, a fresh one after")
            << 15 << false << never << 0 << 0 << 1 << "A+0x08*15 A*11" << "000000000000000 2222222222 0"
            << "0 held, 15 off, 25 rig B timed out";
        // Fifteen held cycles, 1.5 s, exceed the limit without a time-out. The time starts in
        // cycle 15, at 1500 ms, and runs out in cycle 25, at 2500 ms.
        QTest::newRow("time-out 1 s: none while the operator holds, a fresh one after")
            << 0 << false << QList<int>{0, 15} << 0 << 0 << 1 << "A*26" << "000000000000000 2222222222 0"
            << "25 rig B timed out";
        // The hold is no way round the time-out: the carrier never went away, so rig B is still
        // timed out when the hold ends in cycle 14.
        QTest::newRow("time-out 1 s: a timed-out transmitter stays so through a hold")
            << 15 << false << never << 0 << 0 << 1 << "A*11 A+0x08*3 A*2" << "2222222222 0 000 00"
            << "10 rig B timed out, 11 held, 14 off";
    }

    // Besides keys and events, checks in each held cycle that nothing is keyed even for the length
    // of one write, which the register's last value alone would not show.
    void holds()
    {
        QFETCH(int, pin);
        QFETCH(bool, invert);
        QFETCH(QList<int>, operator_hold);
        QFETCH(int, hang_ms);
        QFETCH(int, delay_ms);
        QFETCH(int, time_out);
        QFETCH(QString, run);
        QFETCH(QString, keys);
        QFETCH(QString, events);

        using std::chrono::milliseconds;
        ControlCycle rule = rule_of(time_out, hang_ms, delay_ms, pin, invert);
        const ControlCycle::Clock::time_point start{std::chrono::hours(1)};
        QString cycle_keys;
        QStringList told;
        const QList<int> statuses = statuses_of(run);
        for (int i = 0; i < statuses.size(); ++i) {
            // Set anew before every cycle, from the first number up to but not including the
            // second: {1, 5} holds cycles 1 to 4.
            if (!operator_hold.isEmpty())
                rule.hold(i >= operator_hold[0] && i < operator_hold[1]);
            const CycleOutcome c = rule.run(static_cast<std::uint8_t>(statuses[i]), start + milliseconds(100 * i));
            cycle_keys += QString::number(c.data());
            QCOMPARE(rule.held_by_input(), c.held_by_input);
            // "off" is the input's state only. The operator's hold may still be on, and the keys
            // then stay at 0.
            if (c.hold_input_changed)
                told << QString("%1 %2").arg(i).arg(c.held_by_input ? "held" : "off");
            if (const QString timed = events_of(c); !timed.isEmpty())
                told << QString("%1 %2").arg(i).arg(timed);
            int outs = 0;
            for (const Effect& e : c) {
                outs += e.kind == Effect::Kind::out;
                const bool red = e.kind == Effect::Kind::lamp &&
                                 (e.lamp == morvane::LampName::Circle3 || e.lamp == morvane::LampName::Circle4);
                // Either hold is enough. A write must be 0 altogether, which is possible because
                // no other signal is set up in this test, and the red lamps may be switched dark
                // but not lit. Circle1 and Circle2 are free to show carriers.
                if (c.held_by_input || rule.holding())
                    QVERIFY2(e.kind == Effect::Kind::out ? e.data == 0 : !(red && e.lit), qPrintable(effects_of(c)));
            }
            // With a hang time or a key-up delay the rule acts on other carriers than the status
            // byte shows, so the count taken from that byte would not apply.
            if (hang_ms == 0 && delay_ms == 0)
                QCOMPARE(outs, plain_writes(statuses[i]));
        }
        QCOMPARE(cycle_keys, QString(keys).remove(' '));
        QCOMPARE(told.join(", "), events);
    }

    // The courtesy signal: for a run of cycles 100 ms apart, the key bits
    // that each cycle leaves and, a digit a cycle, whether its bit was in
    // the cycle's writes; every write is its keys and that bit, nothing
    // else.
    void courtesy_data()
    {
        QTest::addColumn<int>("bit");
        QTest::addColumn<int>("ms");
        QTest::addColumn<int>("hang_ms");
        QTest::addColumn<int>("delay_ms");
        QTest::addColumn<int>("time_out");  // seconds, with a reset of 1 s; 0: none
        QTest::addColumn<int>("pin");       // a hold input; 0: none
        QTest::addColumn<QString>("run");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("signal");

        // The signal starts in the first cycle without the carrier, cycle 3, and lasts two cycles.
        // Rig B stays keyed for five, so the signal goes out on a keyed transmitter.
        QTest::newRow("200 ms after rig A's over, in its hang time")
            << 4 << 200 << 500 << 0 << 0 << 0 << "A*3 -*7" << "222 22222 00" << "000 11000 00";
        QTest::newRow("300 ms after rig B's over, on bit 7")
            << 7 << 300 << 500 << 0 << 0 << 0 << "B*2 -*7" << "11 11111 00" << "00 11100 00";
        // Shorter than a cycle, but still given one. The hang time of 150 ms counts from 100 ms,
        // the last cycle with the carrier, so 200 ms is keyed and 300 ms is not.
        QTest::newRow("50 ms: one cycle") << 2 << 50 << 150 << 0 << 0 << 0 << "A*2 -*3" << "22 2 00" << "00 1 00";
        // The odd 50 ms add nothing: the signal is there at 100 and 200 ms and gone at 300 ms.
        QTest::newRow("250 ms: two cycles")
            << 5 << 250 << 500 << 0 << 0 << 0 << "A -*6" << "2 22222 0" << "0 11000 0";
        // The first signal would last four cycles but ends after two, when the carrier returns in
        // cycle 4. The second starts anew in cycle 6 with its full four, without the two that were
        // lost.
        QTest::newRow("the next over cuts it short, and gets its own")
            << 4 << 400 << 1000 << 0 << 0 << 0 << "A*2 -*2 A*2 -*12" << "22 22 22 2222222222 00"
            << "00 11 00 1111000000 00";
        // Rig B's carrier ends after cycle 1 while rig A's goes on, so no signal comes then. One
        // follows in cycles 4 and 5, after rig A's carrier has gone too, although the register
        // still shows 1 from rig B's hang time.
        QTest::newRow("both carriers: once neither keys")
            << 4 << 200 << 500 << 0 << 0 << 0 << "AB*2 A*2 -*6" << "11 11 111 22 0" << "00 00 110 00 0";
        QTest::newRow("a kerchunk that never keyed gets none")
            << 4 << 200 << 500 << 300 << 0 << 0 << "-*2 A*2 -*6" << "00 00 000000" << "00 00 000000";
        QTest::newRow("a timed-out transmitter gets none")
            << 4 << 200 << 500 << 0 << 1 << 0 << "A*12 -*6" << "2222222222 00 000000" << "0000000000 00 000000";
        // The signal would run through cycle 5. The hold starts in cycle 4 and takes the signal's
        // bit away together with the key.
        QTest::newRow("the hold input ends it") << 4 << 300 << 500 << 0 << 0 << 15 << "A*3 - -+0x08*6"
                                               << "222 2 000000" << "000 1 000000";
        // The hold ends in cycle 3, just as the carrier goes, and the hang time then keys rig B
        // for five cycles. There is still no signal, since the over itself was not sent.
        QTest::newRow("an over that ends while held gets none")
            << 4 << 200 << 500 << 0 << 0 << 15 << "A+0x08*3 -*7" << "000 22222 00" << "000 00000 00";
    }

    void courtesy()
    {
        QFETCH(int, bit);
        QFETCH(int, ms);
        QFETCH(int, hang_ms);
        QFETCH(int, delay_ms);
        QFETCH(int, time_out);
        QFETCH(int, pin);
        QFETCH(QString, run);
        QFETCH(QString, keys);
        QFETCH(QString, signal);

        using std::chrono::milliseconds;
        ControlCycle rule =
            rule_of(time_out, hang_ms, delay_ms, pin, false, morvane::CourtesySettings{bit, milliseconds(ms)});
        const ControlCycle::Clock::time_point start{std::chrono::hours(1)};
        QString cycle_keys, cycle_signal;
        const QList<int> statuses = statuses_of(run);
        for (int i = 0; i < statuses.size(); ++i) {
            const CycleOutcome c = rule.run(static_cast<std::uint8_t>(statuses[i]), start + milliseconds(100 * i));
            // The shift binds tighter than the &, so this is the signal's bit of the final
            // register value as 0 or 1.
            const int on = c.data() >> bit & 1;
            cycle_keys += QString::number(c.data() & 3);
            cycle_signal += QString::number(on);
            QCOMPARE(c.courtesy, bool(on));
            // Every write must carry the bit, including the first of two, or the signal would
            // break off for a moment between them. Masking the two keys away also shows any other
            // bit set by mistake.
            for (const Effect& e : c)
                if (e.kind == Effect::Kind::out)
                    QVERIFY2((e.data & ~3) == on << bit, qPrintable(QString("cycle %1: %2").arg(i).arg(effects_of(c))));
        }
        QCOMPARE(cycle_keys, QString(keys).remove(' '));
        QCOMPARE(cycle_signal, QString(signal).remove(' '));
    }


    // Station identification, every 60 s on bit 3 (value 8) for 10 s, on a
    // clock of its own: a cycle every 100 ms from 0 s, the status of each
    // stretch of the script held for its seconds. What the IDs did, each
    // start as "<s> +<rigs keyed> pause|busy" and each end as "<s> sent
    // <rigs identified>"; and the effects of the cycle at `probe_s`.
    void identification_data()
    {
        QTest::addColumn<QString>("script");  // "0x80 5, 0x00 100": status, seconds
        QTest::addColumn<int>("time_out");    // seconds; 0: none
        QTest::addColumn<QList<int>>("hold");  // the hold on from, off from (s); empty: never
        QTest::addColumn<int>("courtesy_ms");  // on bit 4, with a hang time 100 ms longer; 0: none
        QTest::addColumn<QString>("ids");
        QTest::addColumn<double>("probe_s");
        QTest::addColumn<QString>("probe_effects");
        const QList<int> never;
        // No rig has been keyed, so none owes an identification, however long the link runs.
        QTest::newRow("an idle link never identifies") << "0x00 200" << 0 << never << 0 << "" << 100.0
                                                       << "Circle1 dark, Circle2 dark, Circle4 dark, Circle3 dark, Out 0";
        // The 60 s count from the first keying at 0 s, so their last 30 s begin at 30.0. The link
        // is quiet then and the ID starts. Out 10 is the ID's 8 plus rig B's key, 2.
        QTest::newRow("quiet after a short transmission: as the last 30 s begin")
            << "0x80 5, 0x00 100" << 0 << never << 0 << "30.0 +B pause, 40.0 sent B" << 30.0
            << "Circle1 dark, Circle2 dark, Circle4 lit, Circle3 dark, Out 10";
        // The carrier is still there at 30 s, so the ID waits for it to end at 45.0. The probe at
        // 44.9 shows an ordinary cycle, without the 8.
        QTest::newRow("the first pause inside the last 30 s")
            << "0x80 45, 0x00 60" << 0 << never << 0 << "45.0 +B pause, 55.0 sent B" << 44.9
            << "Circle1 lit, Circle2 dark, Out 2, Circle4 lit";
        QTest::newRow("no pause: at the deadline, the carrier keying as ever")
            << "0x80 65, 0x00 60" << 0 << never << 0 << "60.0 +B busy, 70.0 sent B" << 60.0
            << "Circle1 lit, Circle2 dark, Out 10, Circle4 lit";
        // The carrier goes on after the ID's end at 70.0, so rig B owes another from there, due at
        // 130 s. Its last 30 s begin at 100.0, on a link quiet since 90.
        QTest::newRow("once more after the last transmission: keyed on after the ID")
            << "0x80 90, 0x00 60" << 0 << never << 0 << "60.0 +B busy, 70.0 sent B, 100.0 +B pause, 110.0 sent B" << 70.0
            << "Circle1 lit, Circle2 dark, Out 2, Circle4 lit";
        // Rig B was keyed in the first 20 s and rig A after that, so both owe at 60.0. Out 11 is 8
        // + 2 + 1: rig B is keyed for the ID though rig A has no carrier, and Circle4 shows it.
        QTest::newRow("busy link: both owe, both keyed, rig A's lamp shown")
            << "0x80 20, 0x10 45, 0x00 60" << 0 << never << 0 << "60.0 +AB busy, 70.0 sent AB" << 60.0
            << "Circle1 dark, Circle2 lit, Out 11, Circle3 lit, Circle4 lit";
        // The plain rule leaves Circle3 alone with rig A's carrier. Here it must be switched dark
        // when the ID ends at 70.0, or it would stay lit for a key that has gone.
        QTest::newRow("with rig A's carrier alone, rig A's red lamp shows the ID's key and then its end")
            << "0x10 5, 0x80 66" << 0 << never << 0 << "60.0 +AB busy, 70.0 sent AB" << 70.0
            << "Circle1 lit, Circle2 dark, Out 2, Circle4 lit, Circle3 dark";
        QTest::newRow("... lit while the ID keys rig A")
            << "0x10 5, 0x80 66" << 0 << never << 0 << "60.0 +AB busy, 70.0 sent AB" << 69.9
            << "Circle1 lit, Circle2 dark, Out 11, Circle4 lit, Circle3 lit";
        // Rig A is first keyed at 35.0, during rig B's ID, and is not counted as identified by it.
        // Its own 60 s end at 95.0, so its ID may start at 65.0.
        QTest::newRow("a carrier during the ID keys as usual and owes the next")
            << "0x80 5, 0x00 30, 0x10 3, 0x00 100" << 0 << never << 0
            << "30.0 +B pause, 40.0 sent B, 65.0 +A pause, 75.0 sent A" << 35.0
            << "Circle1 dark, Circle2 lit, Out 11, Circle3 lit, Circle4 lit";
        // The signal takes 45.0 to 45.2 s and the ID starts in the next cycle, so the two do not
        // overlap. Out 18 is the signal's 16 plus rig B's key.
        QTest::newRow("a courtesy signal first, then the ID in the pause")
            << "0x80 45, 0x00 60" << 0 << never << 300 << "45.3 +B pause, 55.3 sent B" << 45.0
            << "Circle1 dark, Circle2 dark, Out 18, Circle4 lit";
        // Timed out at 20 s, rig B is still held at 60.0, so the ID does not start even though it
        // is due. It starts at 100.0, when the carrier goes and the transmitter is re-armed.
        QTest::newRow("timed out: not keyed by the ID, identified once re-armed")
            << "0x80 100, 0x00 30" << 20 << never << 0 << "100.0 +B pause, 110.0 sent B" << 60.0
            << "Circle1 lit, Circle2 dark, Out 0, Circle4 dark";
        // At 35.0 the key goes but the ID's bit stays, hence Out 8. It runs to its end at 40.0 and
        // counts for no rig, so rig B still owes one and gets it when the hold ends at 50.0.
        QTest::newRow("held during an ID: dropped from it at once, identified after the hold")
            << "0x80 5, 0x00 100" << 0 << QList<int>{35, 50} << 0
            << "30.0 +B pause, 40.0 sent -, 50.0 +B pause, 60.0 sent B" << 35.0
            << "Circle1 dark, Circle2 dark, Circle4 dark, Circle3 dark, Out 8";
    }

    // Steps through minutes of link time in cycles of 100 ms, noting when each ID starts and ends
    // and the effects of one chosen cycle.
    void identification()
    {
        QFETCH(QString, script);
        QFETCH(int, time_out);
        QFETCH(QList<int>, hold);
        QFETCH(int, courtesy_ms);
        QFETCH(QString, ids);
        QFETCH(double, probe_s);
        QFETCH(QString, probe_effects);

        using std::chrono::milliseconds;
        LinkTiming timing;
        std::optional<morvane::CourtesySettings> courtesy;
        if (courtesy_ms) {
            // The hang time outlasts the signal by one cycle, so that the transmitter is still
            // keyed while the signal is sent.
            timing.hang_time = milliseconds(courtesy_ms + 100);
            courtesy = morvane::CourtesySettings{4, milliseconds(courtesy_ms)};
        }
        // An ID every 60 s on bit 3, which is 8 in the register, lasting 10 s. The hold input is
        // left out; the hold here is the operator's.
        ControlCycle rule(time_out ? std::optional(std::chrono::seconds(time_out)) : std::nullopt, std::nullopt, timing,
                          morvane::StationIdSettings{std::chrono::seconds(60), 3, std::chrono::seconds(10)},
                          std::nullopt, courtesy);
        const ControlCycle::Clock::time_point start{std::chrono::hours(1)};
        QStringList happened;
        QString probed;
        int ms = 0;
        for (const QString& stretch : script.split(", ")) {
            const auto status = static_cast<std::uint8_t>(stretch.section(' ', 0, 0).toInt(nullptr, 16));
            // The time runs on from one stretch to the next, and a stretch's end belongs to the
            // one after it. "0x80 5, 0x00 100" reads 0x80 from 0 to 4.9 s and 0x00 from 5.0 to
            // 104.9 s.
            for (const int end = ms + stretch.section(' ', 1, 1).toInt() * 1000; ms < end; ms += 100) {
                if (!hold.isEmpty())
                    rule.hold(ms >= hold[0] * 1000 && ms < hold[1] * 1000);
                const CycleOutcome c = rule.run(status, start + std::chrono::milliseconds(ms));
                const QString at = QString::number(ms / 1000.0, 'f', 1);
                // At a start the keys are the rigs that the ID keys, at the end those it has
                // identified. The two can differ, as when a hold drops a rig in between, and "-"
                // then stands for none.
                if (c.id_event && c.id_event->kind == IdEvent::Kind::started)
                    happened << at + " +" + rigs_of(c.id_event->keys) + (c.id_event->in_pause ? " pause" : " busy");
                else if (c.id_event)
                    happened << at + " sent " + rigs_of(c.id_event->keys);
                // Rounded to whole milliseconds, since a product such as 44.9 * 1000 need not be
                // exact in floating point. A probe time that meets no cycle leaves the string
                // empty, and the comparison fails.
                if (ms == qRound(probe_s * 1000))
                    probed = effects_of(c);
            }
        }
        QCOMPARE(happened.join(", "), ids);
        QCOMPARE(probed, probe_effects);
    }
};

// No application object is made, as nothing here needs an event loop or a window. The .moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_APPLESS_MAIN(ControlCycleTest)
#include "control_cycle_test.moc"
