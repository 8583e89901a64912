// morvane and tovel-rig-bench as Linux commands: --help and --version
// print and exit 0, a bad option gets one line and status 2, no display one
// line and status 3 - each without a port cycle and without a window; Qt's
// own options are still taken.
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>

#include "tovelsim/machine.h"
#include "version.h"

namespace {

// unreachable_garbled: DISPLAY names an unreachable display and ends in a
// newline and an escape sequence.
enum class Display { offscreen, none, unreachable, unreachable_garbled };

// A newline and an escape sequence, as an argument or a variable may hold
// them, and as the programs write them.
const QString garble = "\n\x1b[0m";
// The same characters escaped as plain text: a backslash and "n", then a backslash and "x1b[0m".
const QString garble_shown = "\\n\\x1b[0m";

struct Outcome {
    int status;
    QString out;  // standard output, exactly; or its first line with "..."
    QString err;  // the one line on standard error, in part; empty: nothing at all
};

}  // namespace

// Lets a data table have a Display column, which addColumn and QFETCH look up by metatype. The
// macro has to stand at global scope.
Q_DECLARE_METATYPE(Display)

class DesktopProgramsTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> dir_;
    // Opened on a path inside dir_, so it is made after the directory and dropped before it.
    std::optional<tovel::sim::Machine> machine_;

    // Starts from the caller's environment but takes out what would choose a display or platform,
    // so a test run from a desktop session behaves like one from a console. Display::none has no
    // branch below: it is what remains after the removals.
    QProcessEnvironment environment(Display display) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(variable);
        if (display == Display::offscreen)
            env.insert("QT_QPA_PLATFORM", "offscreen");
        if (display == Display::unreachable)
            env.insert("DISPLAY", unreachable_display());
        if (display == Display::unreachable_garbled)
            env.insert("DISPLAY", unreachable_display() + garble);
        env.insert("LD_LIBRARY_PATH", TOVEL_SIM_LIBRARY_DIR);
        // The same path that init() opens as machine_, so that the test can count the cycles of
        // the program it starts.
        env.insert("TOVEL_SIM_MACHINE", dir_->filePath("machine"));
        env.insert("XDG_RUNTIME_DIR", dir_->path());
        return env;
    }

    // An X display number that no server answers on.
    static QString unreachable_display()
    {
        // Takes the first number from 97 up that has no socket file; if X97 exists and X98 does
        // not, the result is ":98". The expected text and the environment call this separately and
        // have to find the same number.
        for (int n = 97;; ++n)
            if (!QFile::exists(QString("/tmp/.X11-unix/X%1").arg(n)))
                return QString(":%1").arg(n);
    }

    static void rows_for(const char* name, const QString& program)
    {
        const QString help = "Usage: " + QDir(program).dirName() + " [OPTION]... [QT-OPTION]...";
        const QString bad = QString(" (see %1 --help)").arg(name);
        auto row = [&](const char* what, QStringList arguments, Display display, Outcome outcome) {
            QTest::newRow(qPrintable(QString("%1 %2").arg(name, what)))
                << program << arguments << display << outcome.status << outcome.out << outcome.err;
        };
        row("--help", {"--help"}, Display::offscreen, {0, help + "...", {}});
        row("--help without a display", {"--help"}, Display::none, {0, help + "...", {}});
        row("--version", {"--version"}, Display::none, {0, QString("%1 %2\n").arg(name, TOVEL_VERSION), {}});
        row("--version after a Qt option", {"-style", "Fusion", "--version"}, Display::offscreen,
            {0, QString("%1 %2\n").arg(name, TOVEL_VERSION), {}});
        row("unknown option", {"--bogus"}, Display::offscreen, {2, {}, "unknown option '--bogus'" + bad});
        row("unknown option with a value", {"--bogus=1"}, Display::offscreen, {2, {}, "unknown option '--bogus'" + bad});
        row("unknown single-dash option", {"-x"}, Display::offscreen, {2, {}, "unknown option '-x'" + bad});
        row("argument", {"file"}, Display::offscreen, {2, {}, "unexpected argument 'file'" + bad});
        row("Qt option without its value", {"-platform"}, Display::offscreen,
            {2, {}, "option '-platform' needs a value" + bad});
        row("no display", {}, Display::none,
            {3, {}, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set; to run without a display: " +
                        QString(name) + " -platform offscreen (or QT_QPA_PLATFORM=offscreen)"});
        row("display unreachable", {}, Display::unreachable,
            {3, {}, "cannot open the display (DISPLAY=" + unreachable_display() + "); to run without a display: " +
                        QString(name) + " -platform offscreen (or QT_QPA_PLATFORM=offscreen)"});
        row("platform chosen, no display", {"-platform", "xcb"}, Display::none,
            {3, {}, "cannot open the display (neither DISPLAY nor WAYLAND_DISPLAY is set)"});
        row("a platform that Qt does not have", {"-platform", "bogus"}, Display::none,
            {3, {}, "no Qt platform 'bogus' (there are: "});
        row("control characters in an option", {"--bogus" + garble}, Display::offscreen,
            {2, {}, "unknown option '--bogus" + garble_shown + "'" + bad});
        row("control characters in an argument", {"a\tb\\" + garble}, Display::offscreen,
            {2, {}, "unexpected argument 'a\\tb\\\\" + garble_shown + "'" + bad});
        row("control characters in DISPLAY", {}, Display::unreachable_garbled,
            {3, {}, "cannot open the display (DISPLAY=" + unreachable_display() + garble_shown + "); to run"});
    }

private slots:
    // Qt Test runs this before each data row, so every row starts with a new directory and a count
    // of its own.
    void init()
    {
        dir_.emplace();
        QVERIFY(dir_->isValid());
        machine_.emplace(tovel::sim::Machine::open(dir_->filePath("machine").toStdString()));
    }

    void cleanup()
    {
        // The machine goes first, while the directory that holds its path still exists.
        machine_.reset();
        dir_.reset();
    }

    void endsAtOnce_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Display>("display");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("out");
        QTest::addColumn<QString>("err");
        rows_for("morvane", MORVANE_PROGRAM);
        rows_for("tovel-rig-bench", RIG_BENCH_PROGRAM);

        const QString range = "is not a whole number of seconds from 1 to 3600 (see morvane --help)";
        // 0 and 3601 lie just outside the range, and the last value is too large for 64 bits. "-5"
        // and "" arrive as separate arguments and are still taken as the value, so the range
        // message is expected and not one about a missing value.
        for (const char* value : {"0", "3601", "-5", "abc", "1.5", "60s", "", "99999999999999999999"})
            QTest::newRow(qPrintable(QString("morvane --time-out '%1'").arg(value)))
                << QString(MORVANE_PROGRAM) << QStringList{"--time-out", value} << Display::offscreen << 2
                << QString() << QString("--time-out: '%1' %2").arg(value, range);
        QTest::newRow("morvane --time-out with control characters")
            << QString(MORVANE_PROGRAM) << QStringList{"--time-out", "1" + garble} << Display::offscreen << 2
            << QString() << "--time-out: '1" + garble_shown + "' " + range;
        QTest::newRow("morvane --time-out=0") << QString(MORVANE_PROGRAM) << QStringList{"--time-out=0"}
                                              << Display::offscreen << 2 << QString()
                                              << "--time-out: '0' " + range;
        // --time-out has to come last: with --quiet after it, "--quiet" would be taken as its
        // value.
        QTest::newRow("morvane --time-out without a value")
            << QString(MORVANE_PROGRAM) << QStringList{"--quiet", "--time-out"} << Display::offscreen << 2
            << QString() << "option '--time-out' needs a value: SECONDS (see morvane --help)";
        QTest::newRow("morvane --quiet=yes") << QString(MORVANE_PROGRAM) << QStringList{"--quiet=yes"}
                                             << Display::offscreen << 2 << QString()
                                             << "option '--quiet' takes no value (see morvane --help)";
        // Both faults are present, and status 2 rather than 3 shows that the value is checked
        // before the display.
        QTest::newRow("morvane bad option before no display")
            << QString(MORVANE_PROGRAM) << QStringList{"--time-out", "0"} << Display::none << 2 << QString()
            << "--time-out: '0' " + range;
    }

    // Each prints what it must, exits with its status, and makes no port
    // cycle.
    void endsAtOnce()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(Display, display);
        QFETCH(int, status);
        QFETCH(QString, out);
        QFETCH(QString, err);
        QProcess p;
        p.setProcessEnvironment(environment(display));
        p.start(program, arguments);
        // A program that wrongly opens its window keeps running and fails here after 20 seconds.
        QVERIFY(p.waitForFinished(20000));
        const QString output = QString::fromUtf8(p.readAllStandardOutput());
        const QString errors = QString::fromUtf8(p.readAllStandardError());
        // Checked before the exit code, which means nothing after a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QVERIFY2(p.exitCode() == status, qPrintable(QString("status %1, stderr: %2").arg(p.exitCode()).arg(errors)));
        // The "..." stands for the rest of the usage. The first line must still match to its end,
        // hence the line feed added after the three dots are cut off.
        if (out.endsWith("..."))
            QVERIFY2(output.startsWith(out.chopped(3) + "\n"), qPrintable(output));
        else
            QCOMPARE(output, out);
        if (err.isEmpty()) {
            QCOMPARE(errors, QString());
        } else {
            const QString name = QDir(program).dirName();
            // A single line feed, at the very end, means exactly one line; a raw newline from
            // garble would make it two.
            QVERIFY2(errors.startsWith(name + ": ") && errors.endsWith("\n") && errors.count('\n') == 1,
                     qPrintable(errors));
            QVERIFY2(errors.contains(err), qPrintable(errors));
            QVERIFY2(!errors.contains('\x1b'), qPrintable(errors));
        }
        // The child has ended by now, so the count is final.
        QCOMPARE(machine_->cycles_recorded(), std::uint64_t(0));
    }

    // Qt's own options reach Qt: the program runs on the platform that
    // -platform names (no QT_QPA_PLATFORM, no display); Morvane cycles.
    void takesQtOptions_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<bool>("cycles");
        QTest::newRow("morvane") << QString(MORVANE_PROGRAM) << true;
        QTest::newRow("tovel-rig-bench") << QString(RIG_BENCH_PROGRAM) << false;
    }
    void takesQtOptions()
    {
        QFETCH(QString, program);
        QFETCH(bool, cycles);
        QProcess p;
        p.setProcessEnvironment(environment(Display::none));
        p.start(program, {"-platform", "offscreen", "--platform", "offscreen", "-style", "Fusion", "-reverse", "-name", "foo",
                         "-visual", "0x21", "-qmljsdebugger=port:0"});
        QVERIFY(p.waitForStarted(10000));
        QVERIFY2(!p.waitForFinished(2000), p.readAllStandardError().constData());  // its window is open
        if (cycles)
            QTRY_VERIFY_WITH_TIMEOUT(machine_->cycles_recorded() > 2, 5000);
        p.terminate();
        QVERIFY(p.waitForFinished(10000));
    }
};

// Gives the test a QCoreApplication only, so it needs no display of its own.
QTEST_GUILESS_MAIN(DesktopProgramsTest)
#include "desktop_programs_test.moc"
