// One controller for each port, and the directories trusted with its locks,
// as real processes on a private simulated PC: a second Morvane of another
// session on the same port, and a release beside the first, write nothing
// and name the one that drives it; a runtime directory that another user
// could have planted is refused by Morvane and by the release alike.
#include <QDir>
#include <QFile>
#include <QTest>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "morvane_processes.h"

class MorvanePortLockTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    // `program` with `arguments` in a mount namespace whose /run is the
    // test's, holding the system's lock directory (lock/morvane, root's
    // there, as tmpfiles.d makes it), in a runtime directory of its own.
    QProcess& in_system(const QString& program, const QStringList& arguments, const QString& session)
    {
        const QString runtime = dir_->filePath(session);
        QDir().mkpath(runtime);
        chmod(QFile::encodeName(runtime).constData(), 0700);
        QDir().mkpath(run_dir() + "/lock/morvane");
        chmod(QFile::encodeName(run_dir() + "/lock/morvane").constData(), 03770);
        QProcessEnvironment env = environment();
        env.insert("XDG_RUNTIME_DIR", runtime);
        auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
        p.setProcessEnvironment(env);
        p.start("unshare", QStringList{"-rm", "sh", "-c", R"(mount --bind "$0" /run && exec "$@")", run_dir(), program} +
                               arguments);
        if (!p.waitForStarted(10000))
            qFatal("unshare did not start");
        return p;
    }

    QString run_dir() const { return dir_->filePath("run"); }

    static QString last_line(QProcess& p)
    {
        const QStringList lines = lines_of(p);
        return lines.isEmpty() ? QString() : lines.back();
    }

private slots:
    void init()
    {
        QVERIFY(set_up());
        QDir().mkpath(run_dir());
        if (!namespaces_allowed(run_dir()))
            QSKIP("needs user and mount namespaces (unshare -rm) to give Morvane a /run of the test's");
    }
    void cleanup() { tear_down(); }

    void secondControllerRefused()
    {
        tovel_sim({"rig", "a", "on"});
        QProcess& first = in_system(MORVANE_PROGRAM, {}, "first");
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        const QString driven =
            "port 378H is driven by another Morvane (user root, pid " + QString::number(first.processId()) + ")";

        QProcess& second = in_system(MORVANE_PROGRAM, {}, "second");
        const qint64 second_pid = second.processId();
        QVERIFY(second.waitForFinished(10000));
        QCOMPARE(second.exitCode(), 6);
        QCOMPARE(last_line(second).section(' ', 2), "end: refused: " + driven + ", nothing written to the port");
        QCOMPARE(cycles_of(second_pid), std::size_t(1));  // the look-up alone

        QProcess& release = in_system(MORVANE_RELEASE_PROGRAM, {}, "third");
        const qint64 release_pid = release.processId();
        QVERIFY(release.waitForFinished(10000));
        QCOMPARE(release.exitCode(), 5);
        QCOMPARE(last_line(release).section(' ', 2), "release: " + driven + "; nothing written");
        QCOMPARE(cycles_of(release_pid), std::size_t(1));

        QCOMPARE(first.state(), QProcess::Running);
        QCOMPARE(data_latch(), QString("data=0x02"));
        // Its lock goes with it, however it ends.
        first.kill();
        QVERIFY(first.waitForFinished(10000));
        QProcess& after = in_system(MORVANE_RELEASE_PROGRAM, {}, "third");
        QVERIFY(after.waitForFinished(10000));
        QCOMPARE(after.exitCode(), 0);
        QCOMPARE(data_latch(), QString("data=0x00"));
    }

    // Without $XDG_RUNTIME_DIR the private directory in $TMPDIR, planted
    // before either ran.
    void plantedDirectoryRefused_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("line");  // after "refused: " or "release: "
        for (const QString& plant : QStringList{"open", "link"}) {
            const QString why = plant == "open" ? " is open to others (mode 0777)" : " is a symbolic link";
            QTest::newRow(qPrintable("morvane, " + plant)) << MORVANE_PROGRAM << plant << 6
                                                           << "end: refused: the runtime directory is not trusted: DIR" +
                                                                  why + ", nothing written to the port";
            QTest::newRow(qPrintable("morvane-release, " + plant))
                << MORVANE_RELEASE_PROGRAM << plant << 5
                << "release: the runtime directory is not trusted: DIR" + why + "; nothing written";
        }
    }

    void plantedDirectoryRefused()
    {
        QFETCH(QString, program);
        QFETCH(QString, plant);
        QFETCH(int, status);
        QFETCH(QString, line);
        const QString tmp = dir_->filePath("tmp");
        const QString planted = tmp + "/morvane-" + QString::number(getuid());
        QVERIFY(QDir().mkpath(tmp + "/elsewhere"));
        if (plant == "open") {
            QVERIFY(QDir().mkdir(planted));
            QVERIFY(chmod(QFile::encodeName(planted).constData(), 0777) == 0);
        } else {
            QVERIFY(symlink("elsewhere", QFile::encodeName(planted).constData()) == 0);
        }
        QProcessEnvironment env = environment();
        env.remove("XDG_RUNTIME_DIR");
        env.insert("TMPDIR", tmp);
        auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
        p.setProcessEnvironment(env);
        const std::size_t before = machine_->trace().size();
        p.start(program, {});
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), status);
        QCOMPARE(last_line(p).section(' ', 2), line.replace("DIR", planted));
        QCOMPARE(machine_->trace().size(), before);
        QVERIFY(QDir(tmp + "/elsewhere").isEmpty());
    }
};

QTEST_GUILESS_MAIN(MorvanePortLockTest)
#include "morvane_port_lock_test.moc"
