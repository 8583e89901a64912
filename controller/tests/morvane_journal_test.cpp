// Morvane run as systemd runs a service: its standard error the journal's
// stream, named in JOURNAL_STREAM. libsystemd sends to the journal's socket
// at a fixed path, so Morvane runs in a mount namespace of its own (unshare
// -rm) where /run is a directory of the test's, and the test's datagram
// socket is the journal: each event an entry with its fields, no stamp in
// MESSAGE, nothing on the stream. Where the stream is not the one named, or
// the journal does not answer, the lines are as ever, stamped.
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "link_events.h"
#include "morvane_processes.h"

namespace {

using Entry = QMap<QByteArray, QByteArray>;

// One datagram of the journal's native protocol: KEY=VALUE lines, or, for
// a value that holds a newline, KEY, a newline, its length as 64 bits
// little-endian, the value and a newline.
Entry parse_entry(const QByteArray& datagram)
{
    Entry entry;
    for (qsizetype at = 0; at < datagram.size();) {
        const qsizetype newline = datagram.indexOf('\n', at);
        const qsizetype equals = datagram.indexOf('=', at);
        if (newline < 0)
            break;
        if (equals >= 0 && equals < newline) {
            entry.insert(datagram.mid(at, equals - at), datagram.mid(equals + 1, newline - equals - 1));
            at = newline + 1;
            continue;
        }
        std::uint64_t length = 0;
        if (newline + 1 + 8 > datagram.size())
            break;
        for (int i = 7; i >= 0; --i)
            length = length << 8 | static_cast<std::uint8_t>(datagram[newline + 1 + i]);
        entry.insert(datagram.mid(at, newline - at), datagram.mid(newline + 9, static_cast<qsizetype>(length)));
        at = newline + 9 + static_cast<qsizetype>(length) + 1;
    }
    return entry;
}

// The journal's socket, as <run>/systemd/journal/socket.
struct JournalSocket {
    int fd = -1;
    explicit JournalSocket(const QString& run)
    {
        const QString path = run + "/systemd/journal/socket";
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray name = QFile::encodeName(path);
        if (!QDir().mkpath(run + "/systemd/journal") || name.size() >= qsizetype(sizeof address.sun_path))
            return;
        std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
        fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd >= 0 && bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~JournalSocket()
    {
        if (fd >= 0)
            close(fd);
    }
    // The entries that have come since the last call.
    QList<Entry> take()
    {
        QList<Entry> entries;
        QByteArray datagram(1 << 16, '\0');
        for (ssize_t n; (n = recv(fd, datagram.data(), static_cast<std::size_t>(datagram.size()), 0)) >= 0;)
            entries.append(parse_entry(datagram.first(n)));
        return entries;
    }
};

QString stream_of(int fd)
{
    struct stat st {};
    fstat(fd, &st);
    return QString("%1:%2").arg(st.st_dev).arg(st.st_ino);
}

const QRegularExpression& stamp()
{
    static const QRegularExpression at_start(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} )");
    return at_start;
}

// Qt's warning at every start on a headless platform, which says nothing
// to an operator.
constexpr const char* size_hints_warning = "This plugin does not support propagateSizeHints()";
// ... and one that matters.
constexpr const char* runtime_dir_warning = "QStandardPaths: wrong permissions on runtime directory ";
// morvane says it once, in the test's open runtime directory; morvaned, without Qt, never.
qsizetype qt_warnings()
{
    return morvane::test::qt_program() ? 1 : 0;
}

struct Expected {
    const morvane::LinkEvent* event;
    const char* rig;  // MORVANE_RIG, or none
    QString message;  // the whole MESSAGE, or its start where it ends in "..."
};

}  // namespace

class MorvaneJournalTest : public QObject, morvane::test::MorvaneProcesses {
    Q_OBJECT

    QString run_dir() const { return dir_->filePath("run"); }

    // A runtime directory that others can read, of which Qt warns: a
    // message of Qt's that matters, to be kept.
    QString open_runtime_dir() const
    {
        const QString runtime = dir_->filePath("runtime");
        QDir().mkpath(runtime);
        chmod(QFile::encodeName(runtime).constData(), 0755);
        return runtime;
    }

    // Morvane in a mount namespace where /run is the test's, with its
    // standard error on `stderr_fd`.
    QProcess& start_in_namespace(const QStringList& arguments, int stderr_fd, const QString& journal_stream)
    {
        auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment env = environment();
        env.insert("JOURNAL_STREAM", journal_stream);
        env.insert("XDG_RUNTIME_DIR", open_runtime_dir());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.setChildProcessModifier([stderr_fd] { dup2(stderr_fd, STDERR_FILENO); });
        p.start("unshare", QStringList{"-rm", "sh", "-c", R"(mount --bind "$0" /run && exec "$@")", run_dir(),
                                       morvane::test::link_program()} +
                               arguments);
        if (!p.waitForStarted(10000))
            qFatal("unshare did not start");
        return p;
    }

private slots:
    void init()
    {
        QVERIFY(set_up());
        QVERIFY(QDir().mkpath(run_dir()));
        tovel_sim({"reset", "--lpt1", "0x378"});
    }
    void cleanup() { tear_down(); }

    // A carrier on rig A keys rig B until the time-out of 1 s drops it;
    // the hold input holds, and lets go; then SIGTERM.
    void journalStream_data()
    {
        QTest::addColumn<bool>("journal_listening");
        QTest::addColumn<bool>("socket_there");
        QTest::addColumn<bool>("stream_named");
        QTest::newRow("journal") << true << true << true;
        // Its socket there, nobody reading it: journald stopped.
        QTest::newRow("journal not answering") << false << true << true;
        // No socket at all: a container that passes JOURNAL_STREAM on.
        QTest::newRow("journal socket missing") << false << false << true;
        QTest::newRow("standard error elsewhere") << true << true << false;
    }

    void journalStream()
    {
        QFETCH(bool, journal_listening);
        QFETCH(bool, socket_there);
        QFETCH(bool, stream_named);
        if (!namespaces_allowed(run_dir()))
            QSKIP("needs user and mount namespaces (unshare -rm) to give Morvane a journal socket of the test's");
        std::optional<JournalSocket> journal;
        if (socket_there) {
            journal.emplace(run_dir());
            QVERIFY(journal->fd >= 0);
        }
        if (!journal_listening)
            journal.reset();
        QFile err(dir_->filePath("stderr")), other(dir_->filePath("other"));
        QVERIFY(err.open(QIODevice::ReadWrite) && other.open(QIODevice::ReadWrite));
        const int err_fd = fcntl(err.handle(), F_DUPFD_CLOEXEC, 3);
        QProcess& morvane = start_in_namespace({"--time-out", "1", "--release-on-exit", "--hold-input", "15"}, err_fd,
                                               stream_of(stream_named ? err.handle() : other.handle()));
        close(err_fd);

        const auto written = [&err] {
            QFile now(err.fileName());
            return now.open(QIODevice::ReadOnly) ? QString::fromUtf8(now.readAll()) : QString();
        };
        QList<Entry> entries;
        const auto logged = [&](const QString& text) {
            if (journal)
                entries += journal->take();
            for (const Entry& entry : std::as_const(entries))
                if (entry.value("MESSAGE") == text.toUtf8())
                    return true;
            return written().contains(text);
        };
        QVERIFY(QTest::qWaitFor([&] { return logged("start: port found at 378H"); }, 10000));
        QVERIFY(drive(morvane, 0x80));
        QVERIFY(QTest::qWaitFor([&] { return logged("rig B: time-out after 1 s, transmitter dropped"); }, 10000));
        QVERIFY(drive(morvane, 0x08));
        QVERIFY(QTest::qWaitFor([&] { return logged("rig A: carrier off"); }, 10000));
        QVERIFY(QTest::qWaitFor([&] { return logged("hold: transmitters held by the hold input (pin 15 high)"); }, 10000));
        QVERIFY(drive(morvane, 0x00));
        QVERIFY(QTest::qWaitFor([&] { return logged("hold: hold input off (pin 15 low), transmitters resumed"); }, 10000));
        ::kill(static_cast<pid_t>(morvane.processId()), SIGTERM);
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 0);
        if (journal)
            entries += journal->take();
        const QString stream = written();

        if (!journal_listening || !stream_named) {
            QVERIFY2(entries.isEmpty(), qPrintable(QString("%1 entries sent").arg(entries.size())));
            QStringList lines = stream.split('\n', Qt::SkipEmptyParts);
            QCOMPARE(lines.removeIf([](const QString& line) { return line.startsWith(runtime_dir_warning); }),
                     qt_warnings());
            QVERIFY2(lines.size() >= 6, qPrintable(stream));
            for (const QString& line : std::as_const(lines))
                QVERIFY2(stamp().match(line).hasMatch(), qPrintable(line));
            if (stream_named) {
                // Why, first; how many, last: every line but those two.
                const QString why = socket_there ? "Connection refused" : "No such file or directory";
                QVERIFY2(lines.first().endsWith(" log: the journal does not take entries (/run/systemd/journal/socket: " +
                                                why + "); lines go to standard error as text"),
                         qPrintable(lines.first()));
                const QString count = QString(" log: %1 lines went to standard error as text: the journal did not take them")
                                          .arg(lines.size() - 2 + qt_warnings());
                QVERIFY2(lines.takeLast().endsWith(count), qPrintable(stream + "\nnot: " + count));
            }
            QVERIFY2(lines.last().endsWith(" end: SIGTERM, data register released: wrote 0x00"), qPrintable(stream));
            QVERIFY2(!stream.contains(size_hints_warning), qPrintable(stream));
            return;
        }

        QVERIFY2(stream.isEmpty(), qPrintable(stream));
        namespace events = morvane::link_events;
        const Expected expected[] = {
            {&events::start, nullptr, "start: morvane ..."},
            {&events::port_found, nullptr, "start: port found at 378H"},
            {&events::carrier_on, "A", "rig A: carrier on"},
            {&events::keyed, "B", "rig B: transmitter keyed"},
            {&events::time_out, "B", "rig B: time-out after 1 s, transmitter dropped"},
            {&events::released, "B", "rig B: transmitter released"},
            {&events::carrier_off, "A", "rig A: carrier off"},
            {&events::input_hold, nullptr, "hold: transmitters held by the hold input (pin 15 high)"},
            {&events::input_resume, nullptr, "hold: hold input off (pin 15 low), transmitters resumed"},
            {&events::end, nullptr, "end: SIGTERM, data register released: wrote 0x00"},
        };
        for (const Expected& want : expected) {
            const Entry* found = nullptr;
            for (const Entry& entry : std::as_const(entries))
                if (entry.value("MORVANE_EVENT") == want.event->name &&
                    (want.message.endsWith("...") ? QString::fromUtf8(entry.value("MESSAGE")).startsWith(want.message.chopped(3))
                                                  : entry.value("MESSAGE") == want.message.toUtf8()))
                    found = &entry;
            QVERIFY2(found, qPrintable(want.message));
            QCOMPARE(found->value("MESSAGE_ID"), QByteArray(want.event->message_id));
            QCOMPARE(found->value("PRIORITY").toInt(), want.event->priority);
            QCOMPARE(found->value("MORVANE_RIG"), QByteArray(want.rig));
        }
        // The carrier's end tells its length and what it counted as: it
        // keyed rig B, and lasted beyond the time-out's second.
        QList<Entry> ends;
        for (const Entry& entry : std::as_const(entries))
            if (entry.value("MORVANE_EVENT") == "carrier-off" && entry.contains("MORVANE_CARRIER_MS"))
                ends.append(entry);
        QCOMPARE(ends.size(), 1);
        QCOMPARE(ends[0].value("MORVANE_RIG"), QByteArray("A"));
        QVERIFY2(ends[0].value("MORVANE_CARRIER_MS").toInt() >= 1000, ends[0].value("MORVANE_CARRIER_MS"));
        QCOMPARE(ends[0].value("MORVANE_KEY_UP"), QByteArray("1"));
        QCOMPARE(ends[0].value("MORVANE_KERCHUNK"), QByteArray("0"));
        qsizetype qt_messages = 0;
        for (const Entry& entry : std::as_const(entries)) {
            const QString message = QString::fromUtf8(entry.value("MESSAGE"));
            if (message.startsWith(runtime_dir_warning)) {
                ++qt_messages;
                QVERIFY(!entry.contains("MORVANE_EVENT") && !entry.contains("MESSAGE_ID"));
            }
            QVERIFY2(!message.isEmpty() && !stamp().match(message).hasMatch(), qPrintable(message));
            QVERIFY2(!message.contains(size_hints_warning), qPrintable(message));
            QCOMPARE(entry.value("SYSLOG_IDENTIFIER"), QByteArray("morvane"));
            QVERIFY(entry.contains("PRIORITY"));
            for (const QByteArray& field : entry.keys())
                QVERIFY2(!field.startsWith("CODE_"), field.constData());
        }
        QCOMPARE(qt_messages, qt_warnings());
        QCOMPARE(QString::fromUtf8(entries.last().value("MORVANE_EVENT")), QString("end"));
    }

    // The journal gone, then back (journald started again, a socket of its
    // own): the lines meanwhile on the stream, then one entry that counts
    // them, and the entries again.
    void journalBack()
    {
        if (!namespaces_allowed(run_dir()))
            QSKIP("needs user and mount namespaces (unshare -rm) to give Morvane a journal socket of the test's");
        std::optional<JournalSocket> journal(run_dir());
        journal.reset();  // its socket file there, nobody reading it
        QFile err(dir_->filePath("stderr"));
        QVERIFY(err.open(QIODevice::ReadWrite));
        const int err_fd = fcntl(err.handle(), F_DUPFD_CLOEXEC, 3);
        QProcess& morvane = start_in_namespace({}, err_fd, stream_of(err.handle()));
        close(err_fd);
        const auto written = [&err] {
            QFile now(err.fileName());
            return now.open(QIODevice::ReadOnly) ? QString::fromUtf8(now.readAll()) : QString();
        };
        QVERIFY(QTest::qWaitFor([&] { return written().contains(" rig B: transmitter released"); }, 10000));
        const qsizetype on_the_stream = written().count('\n');
        QVERIFY(QFile::remove(run_dir() + "/systemd/journal/socket"));
        journal.emplace(run_dir());
        QVERIFY(journal->fd >= 0);
        QVERIFY(drive(morvane, 0x80));
        QList<Entry> entries;
        QVERIFY(QTest::qWaitFor([&] { return (entries += journal->take()).size() >= 2; }, 10000));
        // All but the line that said why went to the stream instead.
        QCOMPARE(QString::fromUtf8(entries[0].value("MESSAGE")),
                 QString("log: the journal takes entries again; %1 lines went to standard error as text meanwhile")
                     .arg(on_the_stream - 1));
        QCOMPARE(entries[0].value("MORVANE_EVENT"), QByteArray("journal-back"));
        QCOMPARE(entries[1].value("MESSAGE"), QByteArray("rig A: carrier on"));
        QCOMPARE(written().count('\n'), on_the_stream);
    }

    // A bad option, under the journal: one entry at priority err with its
    // event's fields, nothing on the stream, status 2.
    void badOptionAtErrorPriority()
    {
        if (!namespaces_allowed(run_dir()))
            QSKIP("needs user and mount namespaces (unshare -rm) to give Morvane a journal socket of the test's");
        JournalSocket journal(run_dir());
        QVERIFY(journal.fd >= 0);
        QFile err(dir_->filePath("stderr"));
        QVERIFY(err.open(QIODevice::ReadWrite));
        const int err_fd = fcntl(err.handle(), F_DUPFD_CLOEXEC, 3);
        QProcess& morvane = start_in_namespace({"--hangtime", "500"}, err_fd, stream_of(err.handle()));
        close(err_fd);
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 2);
        const QList<Entry> entries = journal.take();
        QCOMPARE(entries.size(), 1);
        QCOMPARE(entries[0].value("MESSAGE"),
                 morvane::test::in_its_words("unknown option '--hangtime' (see morvane --help)").toUtf8());
        QCOMPARE(entries[0].value("PRIORITY").toInt(), LOG_ERR);
        QCOMPARE(entries[0].value("MORVANE_EVENT"), QByteArray("bad-option"));
        QCOMPARE(entries[0].value("MESSAGE_ID"), QByteArray(morvane::link_events::bad_option.message_id));
        QCOMPARE(err.readAll(), QByteArray());
    }

    // Standard error closed at start: no file of Qt's gets its descriptor,
    // and the log goes to the journal alone, saying so.
    void closedStandardError()
    {
        if (!namespaces_allowed(run_dir()))
            QSKIP("needs user and mount namespaces (unshare -rm) to give Morvane a journal socket of the test's");
        JournalSocket journal(run_dir());
        QVERIFY(journal.fd >= 0);
        auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
        QProcessEnvironment env = environment();
        env.remove("JOURNAL_STREAM");
        env.insert("XDG_RUNTIME_DIR", open_runtime_dir());
        p.setProcessEnvironment(env);
        p.setChildProcessModifier([] { close(STDERR_FILENO); });
        p.start("unshare", QStringList{"-rm", "sh", "-c", R"(mount --bind "$0" /run && exec "$@")", run_dir(),
                                       morvane::test::link_program(), "--release-on-exit"});
        QVERIFY(p.waitForStarted(10000));
        QList<Entry> entries;
        const auto sent = [&](const QString& message) {
            entries += journal.take();
            return std::any_of(entries.begin(), entries.end(),
                               [&](const Entry& e) { return e.value("MESSAGE") == message.toUtf8(); });
        };
        QVERIFY(QTest::qWaitFor([&] { return sent("start: port found at 378H"); }, 10000));
        QVERIFY(sent("log: standard error was closed at start; the log goes to the journal alone"));
        const QString fd2 = QFile::symLinkTarget(QString("/proc/%1/fd/2").arg(p.processId()));
        QCOMPARE(fd2, QString("/dev/null"));
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return sent("end: SIGTERM, data register released: wrote 0x00"); }, 5000));
    }

    // No port on a headless platform: no box that nobody could answer, the
    // cause alone, status 1 at once, and nothing of Qt's about windows.
    void headlessPlatformNoise_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::newRow("offscreen") << "offscreen";
        QTest::newRow("minimal") << "minimal";
    }

    void headlessPlatformNoise()
    {
        QFETCH(QString, platform);
        tovel_sim({"reset", "--lpt1", "0"});
        QProcessEnvironment env = environment();
        env.insert("QT_QPA_PLATFORM", platform);
        QProcess& morvane = start_morvane({}, env);
        QVERIFY(morvane.waitForFinished(10000));
        QCOMPARE(morvane.exitCode(), 1);
        const QString err = QString::fromUtf8(morvane.readAllStandardError());
        QVERIFY2(err.contains("\nmorvane: no printer port: the simulated PC records no LPT1"), qPrintable(err));
        QVERIFY2(!err.contains("This plugin does not support"), qPrintable(err));
    }
};

QTEST_GUILESS_MAIN(MorvaneJournalTest)
#include "morvane_journal_test.moc"
