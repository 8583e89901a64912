// What the operator is told of the link's safeguards, by real Morvane
// processes on a private simulated PC: whether a heartbeat bit is set (the
// start line, systemd's status, the status file, the warning of a service
// without one), and a port held by another program for seconds told as a
// failed link until it comes back; each held to what morvane(1) says.
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include "morvane_processes.h"

using morvane::test::NotifySocket;

namespace {

QString read_file(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// morvane(1)'s source, where a name is written with its underscores escaped.
QString manual_page()
{
    return read_file(MORVANE_PAGE);
}

QString as_in_page(QString text)
{
    return text.replace('_', "\\_");
}

// A log line without its timestamp.
QString message(const QString& line)
{
    return line.section(' ', 2);
}

const QString warning_start = "start: no heartbeat bit: ";

}  // namespace

class MorvaneSafeguardsTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    QString status_file() const { return dir_->filePath("morvane.prom"); }

    // The file has `line` (a whole line) within 10 s.
    bool file_tells(const QString& line)
    {
        return QTest::qWaitFor([&] { return read_file(status_file()).contains('\n' + line + '\n'); }, 10000);
    }

private slots:
    void init() { QVERIFY(set_up()); }
    void cleanup() { tear_down(); }

    void heartbeatTold_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("service");  // started as systemd starts it
        QTest::addColumn<QString>("start");  // the start line's end
        QTest::addColumn<QString>("status");  // systemd's status line's end
        QTest::addColumn<int>("configured");
        QTest::newRow("service with heartbeat bit 2")
            << QStringList{"--heartbeat-bit", "2"} << true << ", heartbeat on data bit 2" << "; heartbeat bit 2" << 1;
        QTest::newRow("service without") << QStringList{} << true << ", heartbeat off" << "; no heartbeat" << 0;
        QTest::newRow("at the desk, without") << QStringList{} << false << ", heartbeat off" << "" << 0;
    }

    // The warning comes once, from a service without a heartbeat bit only:
    // someone at the window sees the lamps.
    void heartbeatTold()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, service);
        QFETCH(QString, start);
        QFETCH(QString, status);
        QFETCH(int, configured);
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        QProcessEnvironment env = environment();
        env.remove("INVOCATION_ID");
        if (service)
            env.insert("NOTIFY_SOCKET", dir_->filePath("notify"));
        QProcess& morvane = start_morvane(arguments + QStringList{"--status-file", status_file()}, env);
        QVERIFY(file_tells(QString("morvane_heartbeat_configured %1").arg(configured)));
        const QString page = manual_page();
        if (service) {
            QTRY_VERIFY_WITH_TIMEOUT(manager.messages().contains("STATUS=rig A idle, rig B idle" + status), 10000);
            QVERIFY2(page.contains('"' + status + '"'), qPrintable("morvane(1) lacks " + status));
        }
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        const QStringList lines = lines_of(morvane);
        QVERIFY2(!lines.isEmpty() && lines.first().endsWith(start), qPrintable(lines.join('\n')));
        QVERIFY2(page.contains('"' + start + '"'), qPrintable("morvane(1) lacks " + start));
        const QStringList warnings = lines.filter(warning_start);
        QCOMPARE(warnings.size(), service && !configured ? 1 : 0);
        for (const QString& warning : warnings)
            QVERIFY2(page.contains(message(warning)), qPrintable("morvane(1) lacks " + message(warning)));
        // Every figure of the file, under its name in the page.
        static const QRegularExpression family(R"(^# TYPE (\w+) )", QRegularExpression::MultilineOption);
        for (auto it = family.globalMatch(read_file(status_file())); it.hasNext();) {
            const QString name = it.next().captured(1);
            QVERIFY2(page.contains('*' + as_in_page(name) + '*'), qPrintable("morvane(1) lacks " + name));
        }
    }

    // The test library's port is busy from its 50th status read to its
    // 99th, about five seconds: short spans before that are only "port
    // busy", this one a failure told once, then cleared.
    void portHeldForSeconds()
    {
        NotifySocket manager(dir_->filePath("notify"));
        QVERIFY(manager.bound());
        QProcessEnvironment env = environment(BUSY_LIBRARY_DIR);
        env.insert("NOTIFY_SOCKET", dir_->filePath("notify"));
        QProcess& morvane = start_morvane({"--status-file", status_file(), "--heartbeat-bit", "4"}, env);
        QVERIFY(file_tells("morvane_port_reachable 1"));
        const QString failed =
            "STATUS=port 378H unreachable, held by another program: the link is down; last seen: rig A idle, rig B "
            "idle; heartbeat bit 4";
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().contains(failed), 30000);
        QVERIFY(manager.messages().contains("ERRNO=16"));
        QVERIFY(file_tells("morvane_port_reachable 0"));
        QTRY_VERIFY_WITH_TIMEOUT(manager.messages().endsWith("STATUS=rig A idle, rig B idle; heartbeat bit 4"), 30000);
        QVERIFY(manager.messages().contains("ERRNO=0"));
        QVERIFY(manager.messages().indexOf("ERRNO=0") > manager.messages().indexOf("ERRNO=16"));
        QVERIFY(file_tells("morvane_port_reachable 1"));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        const QStringList lines = lines_of(morvane);
        const QStringList failures = lines.filter(" port unreachable: ");
        QCOMPARE(failures.size(), 1);
        QCOMPARE(message(failures.first()), "port unreachable: held by another program for over 3 s; no cycle reaches "
                                            "the rigs");
        QVERIFY2(manual_page().contains(message(failures.first())), "morvane(1) lacks the failure's line");
        // Three spans began, three ended; the failure within the last.
        QCOMPARE(lines.filter(" port busy: ").size(), 3);
        QCOMPARE(lines.filter(" port back: ").size(), 3);
        QVERIFY(lines.indexOf(failures.first()) > lines.indexOf(lines.filter(" port busy: ").last()));
    }
};

QTEST_GUILESS_MAIN(MorvaneSafeguardsTest)
#include "morvane_safeguards_test.moc"
