// The kept hold's file: a table of files as a disk may hold them, good and
// bad, each read as Morvane reads it at the start; what the writer leaves,
// read back; and outside text made printable and bounded.
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "hold_state.h"

using morvane::HoldState;

namespace {

// Five lines in the order the reader expects, each ended by a newline. The rows below spoil this
// text by exact substring, such as "by=alice", so an edit here has to keep those substrings:
// QByteArray::replace() changes nothing when it finds no match, and the row would then feed in a
// good file.
const std::string good = "held=1\nsince=1798790103\nby=alice\nuid=1000\nreason=thunderstorm\n";

}  // namespace

// The files are real ones in a temporary directory, because the reader judges owner, mode and kind
// of file as well as the text.
class HoldStateTest : public QObject {
    Q_OBJECT

    std::optional<QTemporaryDir> dir_;
    // Gives the name only. Nothing exists there until a test creates it, which the "none" row
    // relies on.
    std::string path() const { return dir_->filePath("hold").toStdString(); }

private slots:
    // Qt Test calls this before each data row as well, and emplace() destroys the former directory
    // with its content, so no row finds the file, link or directory of another.
    void init() { dir_.emplace(); }

    // What is on disk: "file" is the text at mode 0600, unless `kind` says
    // otherwise; `error` a part of why it is no state ("" for a state or
    // for no file at all), `held` the state's when it is one.
    void readsWhatIsThere_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("error");
        QTest::addColumn<bool>("held");
        const QByteArray g = QByteArray::fromStdString(good);
        QTest::newRow("held, with a reason") << "file" << g << "" << true;
        QTest::newRow("resumed, no uid, no reason")
            << "file" << QByteArray("held=0\nsince=0\nby=SIGUSR2\nuid=\nreason=\n") << "" << false;
        QTest::newRow("no file: never held") << "none" << QByteArray() << "" << false;
        // The `true` here and in the bad rows below is never compared, since a read that fails
        // gives no state.
        QTest::newRow("empty (a file system that lost it)") << "file" << QByteArray() << "line 1: missing" << true;
        QTest::newRow("cut off in its last line") << "file" << g.left(g.size() - 1) << "line 5: missing" << true;
        QTest::newRow("held=2") << "file" << QByteArray(g).replace("held=1", "held=2") << "line 1:" << true;
        QTest::newRow("lines out of order")
            << "file" << QByteArray("since=1\nheld=1\nby=a\nuid=1\nreason=\n") << "line 1: 'since=1' is not 'held=...'"
            << true;
        QTest::newRow("a negative time") << "file" << QByteArray(g).replace("since=1798790103", "since=-5")
                                         << "line 2:" << true;
        QTest::newRow("a uid that is no number") << "file" << QByteArray(g).replace("uid=1000", "uid=10x")
                                                 << "line 4:" << true;
        QTest::newRow("nobody named") << "file" << QByteArray(g).replace("by=alice", "by=") << "line 3:" << true;
        QTest::newRow("a byte that is no UTF-8 in the name")
            << "file" << QByteArray(g).replace("by=alice", "by=al\xffice") << "line 3:" << true;
        QTest::newRow("an escape sequence in the reason")
            << "file" << QByteArray(g).replace("thunderstorm", "\x1b[2J") << "line 5:" << true;
        QTest::newRow("a line too many") << "file" << g + "extra=1\n" << "more than the 5 lines" << true;
        QTest::newRow("zeros, as after a crash of some file systems")
            << "file" << QByteArray(64, '\0') << "line 1:" << true;
        // 62 good bytes and 2000 more. The message expected is about the length, not about a line
        // too many, so the size has to be judged before the lines.
        QTest::newRow("too long") << "file" << g + QByteArray(2000, 'x') << "too long" << true;
        QTest::newRow("writable by the group") << "group-writable" << g << "may be written by others" << true;
        // The uid in this message fits only a run as root; for other users the test shortens it to
        // "belongs to uid".
        QTest::newRow("another's file") << "other owner" << g << "belongs to uid 65534" << true;
        QTest::newRow("a directory") << "directory" << QByteArray() << "not a regular file" << true;
        // The link's target has a good text, owner and mode, so only the link itself can be the
        // cause of the refusal.
        QTest::newRow("a symbolic link to a good state") << "symlink" << g << "cannot be opened" << true;
        QTest::newRow("unreadable") << "unreadable" << g << "cannot be opened: Permission denied" << true;
    }

    // Puts the row's `kind` on disk, reads it once and compares error and state. "none" matches no
    // branch, so the path stays empty.
    void readsWhatIsThere()
    {
        QFETCH(QString, kind);
        QFETCH(QByteArray, text);
        QFETCH(QString, error);
        QFETCH(bool, held);
        const std::string p = path();
        const auto put = [&](const std::string& where, mode_t mode) {
            const int fd = ::open(where.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
            QVERIFY(fd >= 0);
            QCOMPARE(::write(fd, text.data(), static_cast<std::size_t>(text.size())), ssize_t(text.size()));
            ::close(fd);
            // open() subtracts the umask from the mode. Under 022 a file asked for with 0620 would
            // get 0600, and the group-writable row would meet an ordinary file; chmod() sets the
            // bits exactly.
            QCOMPARE(::chmod(where.c_str(), mode), 0);
        };
        uid_t reader = ::geteuid();
        if (kind == "file" || kind == "other owner")
            put(p, 0600);
        else if (kind == "group-writable")
            put(p, 0620);
        else if (kind == "directory")
            QCOMPARE(::mkdir(p.c_str(), 0700), 0);
        else if (kind == "symlink") {
            put(p + ".elsewhere", 0600);
            QCOMPARE(::symlink((p + ".elsewhere").c_str(), p.c_str()), 0);
        } else if (kind == "unreadable") {
            if (::geteuid() == 0)
                QSKIP("root reads any file");
            put(p, 0200);
        }
        // Only root can give a file away, so there the file goes to 65534 and the reader stays 0.
        // Any other user keeps the file and changes the reader instead: run as 1000, the file
        // belongs to 1000 and is read as 65534, or as 65533 if the test itself runs as 65534.
        if (kind == "other owner") {
            // Morvane's uid is taken to be another's than the file's.
            if (::geteuid() == 0)
                QCOMPARE(::chown(p.c_str(), 65534, 65534), 0);
            else
                reader = 65534 == ::geteuid() ? 65533 : 65534, error = "belongs to uid";
        }
        const morvane::HoldStateRead read = morvane::read_hold_state(p, reader);
        // contains() is true for an empty `error` whatever was read, so the second half is what
        // catches an unexpected error in a good row.
        QVERIFY2(QString::fromStdString(read.error).contains(error) && read.error.empty() == error.isEmpty(),
                 read.error.c_str());
        QCOMPARE(read.state.has_value(), error.isEmpty() && kind != "none");
        if (read.state)
            QCOMPARE(read.state->held, held);
    }

    // Whatever goes in comes back, through a rename: nothing is left beside
    // it, the file is the owner's alone, and a state replaced is replaced.
    void writesWhatItReads()
    {
        const std::string p = path();
        // The reason holds a backslash, an x and two more characters, not an escape byte: text
        // already made printable has to come back unchanged.
        const HoldState first{true, 1798790103, "alice", 1000u, "thunderstorm; back \\x1b at 6"};
        const HoldState second{false, 1798790200, "SIGUSR2", std::nullopt, ""};
        // Both go to the same path, the longer one first, so the second round also shows that
        // nothing of the first is left behind it.
        for (const HoldState& s : {first, second}) {
            QCOMPARE(morvane::write_hold_state(p, s), std::string());
            const morvane::HoldStateRead read = morvane::read_hold_state(p, ::geteuid());
            QVERIFY2(read.error.empty(), read.error.c_str());
            QVERIFY(read.state == s);
            struct stat st {};
            QCOMPARE(::stat(p.c_str(), &st), 0);
            QCOMPARE(st.st_mode & 07777, mode_t(0600));
            // QDir::Hidden makes a leftover temporary file show up even if its name starts with a
            // dot.
            QCOMPARE(QDir(dir_->path()).entryList(QDir::Files | QDir::Hidden), QStringList{"hold"});
        }
        QVERIFY(morvane::write_hold_state(dir_->filePath("no/such/dir/hold").toStdString(), first).starts_with(
            dir_->filePath("no/such/dir/hold").toStdString() + ": No such file"));
    }

    void boundsOutsideText_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain") << QByteArray("rain, back at 6") << QByteArray("rain, back at 6");
        QTest::newRow("controls and a newline")
            << QByteArray("a\x1b[2Jb\nc\td") << QByteArray("a\\x1b[2Jb\\nc\\td");
        QTest::newRow("UTF-8 kept") << QByteArray("J\xc3\xbcrgen \xe2\x9b\x88") << QByteArray("J\xc3\xbcrgen \xe2\x9b\x88");
        // The literal is split after \xff because a hex escape would otherwise take in the b. The
        // bytes c2 9b are well-formed UTF-8 but encode a control character, so they are escaped
        // too; after the stray c3 only that byte is, and the bracket stays.
        QTest::newRow("bytes that are no UTF-8, a C1 control, an overlong slash")
            << QByteArray("a\xff" "b\xc3(\xc2\x9b\xc0\xaf") << QByteArray("a\\xffb\\xc3(\\xc2\\x9b\\xc0\\xaf");
        QTest::newRow("long: cut with dots") << QByteArray(300, 'x') << QByteArray(197, 'x') + "...";
        // Escaped, this is 196 + 4 + 2 = 202 bytes. Room for the dots leaves 197, which would end
        // inside \x01, so the whole escape goes and 196 + 3 = 199 bytes remain.
        QTest::newRow("long: no escape cut in half")
            << QByteArray(196, 'x') + "\x01yz" << QByteArray(196, 'x') + "...";
        // Here the 197th byte is the first half of a two-byte character, so the cut moves back to
        // 196.
        QTest::newRow("long: no character cut in half")
            << QByteArray(196, 'x') + "\xc3\xbc\xc3\xbc" + QByteArray(10, 'y') << QByteArray(196, 'x') + "...";
    }

    void boundsOutsideText()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        const std::string bounded = morvane::bounded_text(text.toStdString());
        QCOMPARE(QByteArray::fromStdString(bounded), shown);
        // size() counts bytes, not characters, and includes the dots.
        QVERIFY(bounded.size() <= morvane::longest_reason);
    }
};

QTEST_GUILESS_MAIN(HoldStateTest)
#include "hold_state_test.moc"
