// Which parallel port Morvane drives, as real processes on a private
// simulated PC: LPT1 or the adapter that --lpt names, at any base from 1 to
// 0xFFFF (a PCIe card's port lies above 0x7FFF), each checked against the
// trace of port cycles and the log; the release of that same port; and
// --lpt's bad values.
#include <QFile>
#include <QTest>
#include <memory>

#include "morvane_processes.h"
#include "version.h"

using tovel::sim::Cycle;
using tovel::sim::CycleKind;

namespace {

// The cycles of process `pid` at ports outside [base, base + 2].
std::size_t cycles_elsewhere(const std::vector<Cycle>& trace, qint64 pid, std::uint16_t base)
{
    std::size_t n = 0;
    for (const Cycle& c : trace)
        if (c.pid == static_cast<std::uint32_t>(pid) && c.kind != CycleKind::bda &&
            static_cast<std::uint16_t>(c.where - base) > 2)
            ++n;
    return n;
}

}  // namespace

class MorvanePortChoiceTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    // Morvane with `arguments`, or `program` (the service's release) with them.
    QProcess& run(const QString& program, const QStringList& arguments)
    {
        if (program.isEmpty())
            return start_morvane(arguments, environment());
        QProcess& p = *processes_.emplace_back(std::make_unique<QProcess>());
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        return p;
    }

private slots:
    void init() { QVERIFY(set_up()); }
    void cleanup() { tear_down(); }

    // The adapter's own registers keyed from its own status, nothing else
    // touched, and the window's readout in the log; the adapter named there
    // when --lpt chose it.
    void drivesTheChosenPort_data()
    {
        QTest::addColumn<QStringList>("reset");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("adapter");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("found");
        QTest::newRow("LPT1 at 0x8000, the lowest base that reads negative")
            << QStringList{"--lpt1", "0x8000"} << QStringList{} << 1 << 0x8000 << "8000H";
        QTest::newRow("LPT1 at 0xD010, a PCIe card's")
            << QStringList{"--lpt1", "0xd010"} << QStringList{} << 1 << 0xD010 << "D010H";
        QTest::newRow("--lpt 1 named") << QStringList{} << QStringList{"--lpt", "1"} << 1 << 0x378 << "378H (LPT1)";
        QTest::newRow("--lpt 2, LPT1 there too")
            << QStringList{"--lpt2", "0x278"} << QStringList{"--lpt", "2"} << 2 << 0x278 << "278H (LPT2)";
        QTest::newRow("--lpt=3 at 0xDC00")
            << QStringList{"--lpt3", "0xdc00"} << QStringList{"--lpt=3"} << 3 << 0xDC00 << "DC00H (LPT3)";
    }

    void drivesTheChosenPort()
    {
        QFETCH(QStringList, reset);
        QFETCH(QStringList, arguments);
        QFETCH(int, adapter);
        QFETCH(int, base);
        QFETCH(QString, found);
        tovel_sim(QStringList{"reset"} + reset);
        // Rig A receiving on the chosen adapter alone: rig B keyed there.
        machine_->set_status(0x80, adapter - 1);
        QProcess& morvane = start_morvane(arguments, environment());
        QTRY_COMPARE_WITH_TIMEOUT(machine_->data_latch(adapter - 1), std::uint8_t(0x02), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(cycled(morvane, 4), 10000);
        const std::vector<Cycle> trace = machine_->trace();
        std::vector<Cycle> own;
        for (const Cycle& c : trace)
            if (c.pid == static_cast<std::uint32_t>(morvane.processId()))
                own.push_back(c);
        const QString wrong = morvane::test::wrong_cycles(own, static_cast<std::uint16_t>(base), adapter);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong));
        QCOMPARE(cycles_elsewhere(trace, morvane.processId(), static_cast<std::uint16_t>(base)), std::size_t(0));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        const QStringList lines = lines_of(morvane);
        QVERIFY2(lines.filter(" start: port found at ").size() == 1 &&
                     lines.filter(" start: port found at ")[0].endsWith(" start: port found at " + found),
                 qPrintable(lines.join('\n')));
    }

    // The release, by morvane --release and by the service's program: its
    // one 0 to the port that the last Morvane recorded, whatever the
    // options say; without a record (or with a damaged one), to the port
    // that the arguments or the options file choose; every adapter where
    // the file cannot be read. An argument it does not know, and --help and
    // --version, write nothing: one line, status 2, or their text and
    // status 0.
    void releasesTheChosenPort_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");  // FILE: the options file's path
        QTest::addColumn<QString>("file");           // its text
        QTest::addColumn<QString>("record");         // of the port driven
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("released");  // 1: LPT1, 2: LPT2, 3: both, 0: none
        QTest::addColumn<QString>("line");  // the end of its last line
        const QString release = MORVANE_RELEASE_PROGRAM;
        const QString at_d010 = "release: wrote 0x00 to the data register at D010H";
        const QString at_378 = "release: wrote 0x00 to the data register at 378H";
        const QString no_adapter = "morvane-release: --lpt takes a parallel adapter from 1 to 3; nothing released";
        const QString bogus =
            "morvane-release: unknown argument '--bogus'; nothing released (see morvane-release --help)";
        QTest::newRow("morvane --release --lpt 2") << "" << QStringList{"--release", "--lpt", "2"} << "" << "" << 0 << 2
                                                   << at_d010;
        QTest::newRow("morvane-release --lpt=2") << release << QStringList{"--lpt=2"} << "" << "" << 0 << 2 << at_d010;
        QTest::newRow("morvane-release, the file's --lpt")
            << release << QStringList{"--options-file", "FILE"}
            << "# LPT2\nMORVANE_OPTIONS=\"--time-out 180 --lpt 2 --heartbeat-bit 3\"\n" << "" << 0 << 2 << at_d010;
        QTest::newRow("morvane-release, a file without --lpt")
            << release << QStringList{"--options-file=FILE"} << "MORVANE_OPTIONS=\"--time-out 180\"\n" << "" << 0 << 1
            << at_378;
        QTest::newRow("morvane-release, the file's --lpt 4: every adapter")
            << release << QStringList{"--options-file", "FILE"} << "MORVANE_OPTIONS=\"--lpt 4\"\n" << "" << 0 << 3
            << at_d010;
        QTest::newRow("morvane-release, a file it cannot read: every adapter")
            << release << QStringList{"--options-file", "FILE"} << "export MORVANE_OPTIONS=\"--lpt 2\"\n" << "" << 0 << 3
            << at_d010;
        QTest::newRow("morvane-release, --lpt 4") << release << QStringList{"--lpt", "4"} << "" << "" << 2 << 0
                                                  << no_adapter;
        QTest::newRow("morvane-release, --lpt 01, as tovel-run reads it")
            << release << QStringList{"--lpt", "01"} << "" << "" << 2 << 0 << no_adapter;
        QTest::newRow("morvane --release --lpt 01")
            << "" << QStringList{"--release", "--lpt", "01"} << "" << "" << 2 << 0
            << "morvane: --lpt: '01' is not a parallel adapter from 1 to 3 (see morvane --help)";
        QTest::newRow("morvane-release, --lpt missing")
            << release << QStringList{"--lpt"} << "" << "" << 2 << 0
            << "morvane-release: option '--lpt' needs a value; nothing released (see morvane-release --help)";
        QTest::newRow("morvane-release --bogus") << release << QStringList{"--bogus"} << "" << "" << 2 << 0 << bogus;
        QTest::newRow("morvane-release, Morvane's options")
            << release << QStringList{"--time-out", "180"} << "" << "" << 2 << 0
            << "morvane-release: unknown argument '--time-out'; nothing released (see morvane-release --help)";
        QTest::newRow("morvane-release --help") << release << QStringList{"--help"} << "" << "" << 0 << 0
                                                << "or its runtime directory is not trusted.";
        QTest::newRow("morvane-release --version, before a bad one")
            << release << QStringList{"--version", "--bogus"} << "" << "" << 0 << 0 << "morvane-release " TOVEL_VERSION;
        QTest::newRow("morvane-release, the record's LPT2, whatever --lpt says")
            << release << QStringList{"--lpt", "1"} << "" << "lpt=2 base=0xd010\n" << 0 << 2 << at_d010;
        QTest::newRow("morvane --release, the record's LPT2, whatever the file says")
            << "" << QStringList{"--release", "--options-file", "FILE"} << "MORVANE_OPTIONS=\"--lpt 1\"\n"
            << "lpt=2 base=0xd010\n" << 0 << 2 << at_d010;
        QTest::newRow("morvane-release, a damaged record: the options' port")
            << release << QStringList{"--options-file", "FILE"} << "MORVANE_OPTIONS=\"--lpt 2\"\n"
            << "lpt=2 base=0xd0\n" << 0 << 2 << at_d010;
    }

    void releasesTheChosenPort()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(QString, file);
        QFETCH(QString, record);
        QFETCH(int, status);
        QFETCH(int, released);
        QFETCH(QString, line);
        const QString path = dir_->filePath("options");
        if (!file.isEmpty()) {
            QFile options(path);
            QVERIFY(options.open(QIODevice::WriteOnly) && options.write(file.toUtf8()) == file.size());
        }
        arguments.replaceInStrings("FILE", path);
        if (!record.isEmpty()) {
            QFile recorded(dir_->filePath("morvane.port"));
            QVERIFY(recorded.open(QIODevice::WriteOnly) && recorded.write(record.toUtf8()) == record.size());
        }
        tovel_sim({"reset", "--lpt2", "0xd010"});
        machine_->out8(0x378, 0x01);
        machine_->out8(0xD010, 0x02);
        const std::size_t before = machine_->trace().size();
        QProcess& p = run(program, arguments);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), status);
        QCOMPARE(machine_->data_latch(0), std::uint8_t(released & 1 ? 0x00 : 0x01));
        QCOMPARE(machine_->data_latch(1), std::uint8_t(released & 2 ? 0x00 : 0x02));
        if (released == 0)
            QCOMPARE(machine_->trace().size(), before);
        // morvane-release's own line has no "morvane: " to tell it from Qt's;
        // --help and --version print on standard output.
        const QStringList lines = released != 0 ? lines_of(p)
                                  : status == 0 ? QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts)
                                                : QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty() && lines.back().endsWith(line), qPrintable(lines.join('\n')));
        // One line for each port released, after the reason where the
        // options' port stands in for a damaged record or every adapter for
        // the options.
        const qsizetype expected = released == 3 ? 3 : 1 + record.endsWith("0xd0\n");
        QVERIFY2(lines.size() == expected || (released == 0 && status == 0), qPrintable(lines.join('\n')));
    }
};

QTEST_GUILESS_MAIN(MorvanePortChoiceTest)
#include "morvane_port_choice_test.moc"
