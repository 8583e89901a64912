// morvanectl against a real Morvane on a private simulated PC, as real
// processes: Morvane started through its control socket as systemd starts
// the service (systemd-socket-activate, which starts it at the socket's
// first request), its hold kept in a state directory across a SIGKILL, a
// request that waited on the socket while no Morvane ran, SIGUSR1 through
// the same kept state, a corrupt state, a request whose asker had gone, a
// user who may not control the link, and morvanectl's own failures.
#include <QFile>
#include <QStandardPaths>
#include <QTest>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <memory>

#include "hold_state.h"
#include "morvane_processes.h"

using morvane::test::writes_of;

namespace {

// The tests expect Morvane to name the asker in this form, for example "root (uid 0)", in replies
// and log lines. The user id is the effective one, and "?" stands in when it has no passwd entry.
QString me()
{
    const passwd* p = getpwuid(geteuid());
    return QString("%1 (uid %2)").arg(p ? p->pw_name : "?").arg(geteuid());
}

}  // namespace

class MorvanectlTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    QString activate_ = QStandardPaths::findExecutable("systemd-socket-activate");
    // Both paths are fixed within the test's directory, so a Morvane started later in the same
    // test meets the state that the one before it left behind.
    QString socket() const { return dir_->filePath("control.sock"); }
    QString state() const { return dir_->filePath("state"); }

    // Morvane behind its control socket, started by the first request.
    QProcess& start_behind_socket()
    {
        // The wait below takes the existence of this file as the sign that the new process
        // listens. A socket left by an earlier Morvane would satisfy it at once.
        QFile::remove(socket());
        // The process lives behind a unique_ptr in processes_, so the returned reference stays
        // good when a test starts further ones.
        QProcess& p = *processes_.emplace_back(std::make_unique<QProcess>());
        p.setProcessEnvironment(environment());
        QStringList arguments{"-l", socket(), "--fdname=control"};
        // systemd-socket-activate hands on only a few variables by itself, so the ones from
        // environment() that must reach the program are named with -E.
        for (const char* name : {"QT_QPA_PLATFORM", "LD_LIBRARY_PATH", "TOVEL_SIM_MACHINE", "XDG_RUNTIME_DIR"})
            arguments << "-E" << name;
        // Without --accept, systemd-socket-activate replaces itself with the program, so
        // processId() of this QProcess is Morvane's own pid. The signals and the per-process write
        // counts depend on that.
        p.start(activate_, arguments + QStringList{morvane::test::link_program(), "--state-directory", state()});
        if (!p.waitForStarted(10000))
            qFatal("systemd-socket-activate did not start");
        // Only the file is looked at: a trial connection would count as the first request and
        // start Morvane too early.
        if (!QTest::qWaitFor([this] { return QFile::exists(socket()); }, 10000))
            qFatal("no control socket");
        return p;
    }

    struct Run {
        // As the tests expect it: 0 when the command was carried out, 1 when it was refused, 2 for
        // a wrong command line, 3 when nothing listens on the socket.
        int status;
        QString out, err;
    };
    // morvanectl ARGUMENTS, as `prefix` (setpriv ...) runs it.
    Run morvanectl(const QStringList& arguments, const QStringList& prefix = {})
    {
        QProcess p;
        const QStringList all = QStringList{"--socket", socket()} + arguments;
        // The first word of the prefix is the program to run. Its other words come before
        // morvanectl's path, so setpriv reads its own options first and then starts morvanectl
        // with all of its arguments.
        if (prefix.isEmpty())
            p.start(MORVANECTL_PROGRAM, all);
        else
            p.start(prefix.first(), prefix.mid(1) + QStringList{MORVANECTL_PROGRAM} + all);
        if (!p.waitForFinished(40000))
            qFatal("morvanectl did not end");
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
    }

    // Reads the file anew on each call, so it can be polled. A file that is missing or can't be
    // opened gives an empty string, just as an empty one does.
    QString kept() const
    {
        QFile f(state() + "/hold");
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // A connection of the test's own to the control socket.
    int socket_fd() const
    {
        // The caller owns the returned descriptor. The connection succeeds as soon as something
        // listens, even if no Morvane has accepted it yet, which askerGone needs.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Copies at most one byte less than the field holds, so the zeroed address keeps a
        // terminating null.
        socket().toStdString().copy(address.sun_path, sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    // SIGKILL can't be caught, so Morvane gets no chance to save anything on its way out. Waiting
    // for the end keeps the old process from overlapping with the next one.
    static void kill_hard(QProcess& p)
    {
        p.kill();
        p.waitForFinished(10000);
    }

private slots:
    void init()
    {
        if (activate_.isEmpty())
            QSKIP("needs systemd-socket-activate (Debian: systemd)");
        QVERIFY(set_up());
        QVERIFY(QDir(dir_->path()).mkdir("state"));
        tovel_sim({"rig", "a", "on"});
    }
    void cleanup() { tear_down(); }

    // Three Morvanes run in turn on one state directory: the first is killed while held, the
    // second must start held and is then resumed, and the third is started by a hold request.
    void holdKeptAcrossEnds()
    {
        QProcess& first = start_behind_socket();
        Run r = morvanectl({"status"});
        QVERIFY2(r.status == 0 && r.out.startsWith("not held\nlink: "), qPrintable(r.out + r.err));
        // The latch has to show 0x02 first, or the 0x00 after the hold would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        // The two words are joined by a space into one reason. The escape byte must come out as
        // the four characters \x1b in the state file and the log.
        r = morvanectl({"hold", "thunder", "storm\x1b[2J"});
        QVERIFY2(r.status == 0 && r.out.startsWith("held: both transmitters get 0"), qPrintable(r.out + r.err));
        QCOMPARE(data_latch(), QString("data=0x00"));  // answered once in force, the cycle's write came first
        // section() takes the first word of me(), the bare name: "root (uid 0)" gives "root". The
        // number has its own line in the file.
        QVERIFY2(kept().contains("\nby=" + me().section(' ', 0, 0) + "\nuid=" + QString::number(geteuid()) +
                                 "\nreason=thunder storm\\x1b[2J\n"),
                 qPrintable(kept()));
        // A second hold succeeds but replaces nothing: the first reason stays, not "again".
        r = morvanectl({"hold", "again"});
        QVERIFY2(r.status == 0 && r.out.startsWith("already held since ") && r.out.contains(": thunder storm"),
                 qPrintable(r.out));
        kill_hard(first);
        const QString log = lines_of(first).join('\n');
        QVERIFY2(log.contains("hold: transmitters held by " + me() + ": thunder storm\\x1b[2J"), qPrintable(log));

        // SIGKILL, then a new Morvane: held from its first write on.
        QProcess& second = start_behind_socket();
        r = morvanectl({"status"});
        QVERIFY2(r.status == 0 && r.out.startsWith("held since ") && r.out.contains(" by " + me() + ": thunder storm"),
                 qPrintable(r.out + r.err));
        // The simulated machine outlives each Morvane, so its trace also has the first one's
        // writes, 0x02 among them. Picking by pid leaves only this process's.
        const auto writes_by = [this](const QProcess& p) {
            return writes_of(machine_->trace(), static_cast<std::uint32_t>(p.processId()));
        };
        QTRY_VERIFY_WITH_TIMEOUT(writes_by(second).size() >= 5, 10000);
        r = morvanectl({"status"});
        QVERIFY2(r.out.contains("\nlink: rig A receiving, rig B idle; transmitters held by " + me() + " since "),
                 qPrintable(r.out));
        // One copy is taken for both the count and the size, as the trace grows while Morvane
        // runs. The two agree only if every write was 0: a single 0x02 among five gives 4 against
        // 5.
        std::vector<std::uint16_t> writes = writes_by(second);
        QCOMPARE(std::count(writes.begin(), writes.end(), 0), static_cast<long>(writes.size()));
        r = morvanectl({"resume"});
        QVERIFY2(r.status == 0 && r.out.startsWith("resumed"), qPrintable(r.out + r.err));
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 5000);
        // A resume leaves the file in place and records held=0 in it.
        QVERIFY(kept().startsWith("held=0\n"));
        // SIGUSR1 goes through the same kept state.
        kill(static_cast<pid_t>(second.processId()), SIGUSR1);
        // A signal brings no reply to wait for, so the file and then the latch are polled.
        QTRY_VERIFY_WITH_TIMEOUT(kept().startsWith("held=1\n") && kept().contains("\nby=SIGUSR1\n"), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x00"), 5000);
        kill(static_cast<pid_t>(second.processId()), SIGUSR2);
        QTRY_VERIFY_WITH_TIMEOUT(kept().startsWith("held=0\n"), 5000);
        // The second Morvane ends with held=0 kept, so the zeros that the third writes can come
        // only from the waiting request, not from the kept state.
        second.terminate();
        QVERIFY(second.waitForFinished(10000));
        const QString second_log = lines_of(second).join('\n');
        // The time is not known beforehand and is matched as three words. me() and the path are
        // escaped because the parentheses in "(uid 0)" would otherwise form a group.
        QVERIFY2(second_log.contains(QRegularExpression(
                     "hold: transmitters held since \\S+ \\S+ \\S+ by " + QRegularExpression::escape(me()) +
                     ": thunder storm.* \\(kept in " + QRegularExpression::escape(state()) + "/hold\\)")),
                 qPrintable(second_log));
        QVERIFY(second_log.contains("hold: transmitters resumed by " + me()));
        QVERIFY(second_log.contains("hold: transmitters held by SIGUSR1"));

        // A hold sent while no Morvane runs waits on the socket; the
        // Morvane that it starts holds from its first write.
        QProcess& third = start_behind_socket();
        r = morvanectl({"hold", "queued"});
        QVERIFY2(r.status == 0 && r.out.startsWith("held"), qPrintable(r.out + r.err));
        QTRY_VERIFY_WITH_TIMEOUT(writes_by(third).size() >= 3, 10000);
        writes = writes_by(third);
        QCOMPARE(std::count(writes.begin(), writes.end(), 0), static_cast<long>(writes.size()));
    }

    // A state file that is no state: held from the first write, an error
    // that says why, and resumed on purpose.
    void corruptStateStartsHeld()
    {
        QFile f(state() + "/hold");
        QVERIFY(f.open(QIODevice::WriteOnly));
        static const char text[] = "held=0\nsince=17\0\0\0\n";
        // The length comes from the array, less its final null: 19 bytes. Writing it as a C string
        // would stop after "since=17" and lose the zero bytes that make the file unreadable.
        f.write(text, sizeof text - 1);
        f.close();
        QProcess& morvane = start_behind_socket();
        Run r = morvanectl({"status"});
        // The file's first line says held=0, yet the whole file is rejected and the hold is put
        // down to Morvane itself.
        QVERIFY2(r.status == 0 && r.out.startsWith("held since ") &&
                     r.out.contains("by Morvane: the kept state could not be read"),
                 qPrintable(r.out + r.err));
        const auto writes_by = [&] { return writes_of(machine_->trace(), static_cast<std::uint32_t>(morvane.processId())); };
        QTRY_VERIFY_WITH_TIMEOUT(writes_by().size() >= 3, 10000);
        const std::vector<std::uint16_t> writes = writes_by();
        QCOMPARE(std::count(writes.begin(), writes.end(), 0), static_cast<long>(writes.size()));
        QCOMPARE(morvanectl({"resume"}).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 5000);
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        const QString log = lines_of(morvane).join('\n');
        QVERIFY2(log.contains("hold: " + state() + "/hold is not a state: line 2: 'since=17\\x00\\x00\\x00' is no value "
                                                    "of since; transmitters held until the control operator resumes them"),
                 qPrintable(log));
    }

    // A user who is not root, not Morvane's user and not in group
    // morvane-control: refused by the socket's mode, and by Morvane itself
    // where the socket lets them in; nothing changes.
    void outsiderRefused()
    {
        const QString setpriv = QStandardPaths::findExecutable("setpriv");
        if (geteuid() != 0 || setpriv.isEmpty())
            QSKIP("needs root and setpriv, to be another user");
        // Clearing the groups matters: the child would otherwise keep root's supplementary groups
        // along with the new ids.
        const QStringList nobody{setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
        // Others need search permission on the directory to reach the socket. Without it the
        // refusal below would come from the directory, not from the socket's mode.
        QVERIFY(chmod(qPrintable(dir_->path()), 0711) == 0);
        QProcess& morvane = start_behind_socket();
        // Root's own request starts Morvane, so it is running and sending 0x02 before the outsider
        // tries.
        QCOMPARE(morvanectl({"status"}).status, 0);
        QTRY_COMPARE_WITH_TIMEOUT(data_latch(), QString("data=0x02"), 10000);
        // Connecting to a Unix socket needs write permission, which 0660 denies to others, so this
        // request never reaches Morvane.
        QVERIFY(chmod(qPrintable(socket()), 0660) == 0);
        Run r = morvanectl({"hold"}, nobody);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.contains(": Permission denied: only root and the members of group morvane-control may control "
                                "the link (sudo adduser USER morvane-control, then log in again)\n"),
                 qPrintable(r.err));
        // Now the kernel lets anyone connect, and the refusal has to come from Morvane, which
        // names the user it saw.
        QVERIFY(chmod(qPrintable(socket()), 0666) == 0);
        r = morvanectl({"hold", "mine"}, nobody);
        QCOMPARE(r.status, 1);
        QVERIFY2(r.err.startsWith("morvanectl: you, nobody (uid 65534), may not control this link: only root and the "
                                  "members of group morvane-control may"),
                 qPrintable(r.err));
        QCOMPARE(morvanectl({"status"}, nobody).status, 1);
        QCOMPARE(data_latch(), QString("data=0x02"));
        // No state file was ever written, neither by the start nor by the refused hold.
        QVERIFY(kept().isEmpty());
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        QVERIFY(lines_of(morvane).join('\n').contains(
            "control: refused hold from nobody (uid 65534): not root, nor in group morvane-control"));
    }

    // A request whose asker gave up before Morvane read it (morvanectl's
    // wait ended while the service restarted): a hold is carried out, as
    // it only releases; a resume is not.
    void askerGone_data()
    {
        QTest::addColumn<QByteArray>("request");
        // The state expected afterwards if the request is carried out for hold, and ignored for
        // resume: held in both rows when seen through the latch, but with a different reason.
        QTest::addColumn<bool>("held");
        QTest::newRow("hold") << QByteArray("hold gone\n") << true;
        QTest::newRow("resume") << QByteArray("resume\n") << false;
    }

    void askerGone()
    {
        QFETCH(QByteArray, request);
        QFETCH(bool, held);
        // Each row starts from the opposite of its flag: the hold row from not held, the resume
        // row from held with the reason "before". An empty result means the state was written.
        QVERIFY(morvane::write_hold_state(state().toStdString() + "/hold", {!held, 1, "alice", 1000u, "before"}).empty());
        QProcess& morvane = start_behind_socket();
        const int fd = socket_fd();
        QVERIFY(fd >= 0);
        // MSG_NOSIGNAL turns a broken connection into an error return; SIGPIPE would end the whole
        // test program.
        QCOMPARE(::send(fd, request.data(), static_cast<std::size_t>(request.size()), MSG_NOSIGNAL), ssize_t(request.size()));
        ::close(fd);  // before Morvane, which this request starts, reads it
        QTRY_VERIFY_WITH_TIMEOUT(writes_of(machine_->trace(), static_cast<std::uint32_t>(morvane.processId())).size() >= 3,
                                 10000);
        const Run r = morvanectl({"status"});
        // Both rows end held, so the reason tells them apart: "gone" shows that the new hold was
        // taken, "before" that the old one survived the resume.
        QVERIFY2(r.out.startsWith("held since ") && r.out.contains(held ? ": gone" : ": before"),
                 qPrintable(r.out + r.err));
        QCOMPARE(data_latch(), QString("data=0x00"));
        morvane.terminate();
        QVERIFY(morvane.waitForFinished(10000));
        const QString log = lines_of(morvane).join('\n');
        // The log line is demanded only in the resume row; in the hold row the first operand
        // already makes this true.
        QVERIFY2(held || log.contains("control: " + me() + ": resume not carried out: morvanectl had gone before it was read"),
                 qPrintable(log));
    }

    void failures_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("message");
        // This test starts no Morvane, so the socket path doesn't exist. The rows with status 2
        // show that a wrong command line is reported ahead of that.
        QTest::newRow("no Morvane") << QStringList{"status"} << 3 << "morvanectl: no Morvane listens at ";
        QTest::newRow("no command") << QStringList{} << 2 << "morvanectl: no command: hold [REASON], resume or status";
        QTest::newRow("unknown command") << QStringList{"off"} << 2 << "morvanectl: unknown command 'off'";
        QTest::newRow("resume with a word") << QStringList{"resume", "now"} << 2 << "morvanectl: resume takes no argument";
        QTest::newRow("unknown option") << QStringList{"--force", "hold"} << 2 << "morvanectl: unknown option '--force'";
    }

    void failures()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, status);
        QFETCH(QString, message);
        const Run r = morvanectl(arguments);
        QCOMPARE(r.status, status);
        // The message is only the beginning, since the socket's path may follow it. Counting
        // newlines makes sure that the error is a single line.
        QVERIFY2(r.err.startsWith(message) && r.err.count('\n') == 1, qPrintable(r.err));
    }
};

// The guiless main still provides the QCoreApplication whose events the timed waits process,
// without needing a display.
QTEST_GUILESS_MAIN(MorvanectlTest)
#include "morvanectl_test.moc"
