// The record of the port driven, as the release reads it: present, absent
// or damaged, as a table; written whole, for its user alone; and the
// directories that hold it and the locks, trusted or not.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "port_record.h"
#include "safe_directory.h"

using morvane::PortRecord;

// Three groups of checks, each in a temporary directory of its own: fixed texts read as a record,
// a record written twice and read back, and directories of several kinds put to
// directory_problem(). The first and last are tables, so a case is added as a row in the matching
// _data slot.
class PortRecordTest : public QObject {
    Q_OBJECT

private slots:
    void read_data()
    {
        QTest::addColumn<QByteArray>("text");  // "-": no file
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("adapter");
        QTest::addColumn<int>("base");
        // The enum travels through the table as int, the type of the state column, and is cast the
        // same way where it is compared.
        const int present = int(PortRecord::State::present), corrupt = int(PortRecord::State::corrupt);
        QTest::newRow("LPT1") << QByteArray("lpt=1 base=0x0378\n") << present << 1 << 0x378;
        QTest::newRow("LPT2 on a card") << QByteArray("lpt=2 base=0xd010\n") << present << 2 << 0xD010;
        QTest::newRow("absent") << QByteArray("-") << int(PortRecord::State::absent) << 0 << 0;
        QTest::newRow("empty") << QByteArray("") << corrupt << 0 << 0;
        // A damaged record must give adapter 0 and base 0, never the part that could be read: here
        // adapter 1 is legible and still must not come through.
        QTest::newRow("cut short") << QByteArray("lpt=1 base=0x03") << corrupt << 0 << 0;
        QTest::newRow("no line end") << QByteArray("lpt=1 base=0x0378") << corrupt << 0 << 0;
        QTest::newRow("adapter 4") << QByteArray("lpt=4 base=0x0378\n") << corrupt << 0 << 0;
        QTest::newRow("base 0") << QByteArray("lpt=1 base=0x0000\n") << corrupt << 0 << 0;
        QTest::newRow("not hexadecimal") << QByteArray("lpt=1 base=0x03g8\n") << corrupt << 0 << 0;
        QTest::newRow("more after it") << QByteArray("lpt=1 base=0x0378\nlpt=2 base=0x0278\n") << corrupt << 0
                                       << 0;
        // The literal is in two pieces because a hexadecimal escape takes every hex digit after
        // it: joined, the E of ELF would become part of the escape.
        QTest::newRow("garbage") << QByteArray("\x7f" "ELF") << corrupt << 0 << 0;
    }

    void read()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, state);
        QFETCH(int, adapter);
        QFETCH(int, base);
        QTemporaryDir dir;
        // The dash stands for no file at all, which must read as absent; an empty text does create
        // a file, and that one must read as corrupt.
        if (text != "-") {
            QFile file(dir.filePath(morvane::port_record_name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
        }
        const PortRecord record = morvane::read_port_record(dir.path().toStdString());
        QCOMPARE(int(record.state), state);
        QCOMPARE(record.port.adapter, adapter);
        QCOMPARE(int(record.port.base), base);
        // The problem's text is compared for damaged records alone; for present and absent ones
        // this test leaves it unchecked.
        if (state == int(PortRecord::State::corrupt))
            QCOMPARE(QString::fromStdString(record.problem),
                     "the record " + dir.filePath(morvane::port_record_name) + " is damaged");
    }

    // Replaced whole, mode 0600, nothing left beside it.
    void writtenAndReadBack()
    {
        QTemporaryDir dir;
        const std::string path = dir.path().toStdString();
        QCOMPARE(morvane::write_port_record(path, {1, 0x378}), std::string());
        // The second write meets an existing record and must replace it. Its values differ in both
        // fields, so a leftover of the first, adapter 1 or base 0x378, would show below; 0xFFFF is
        // also the largest base of four hex digits.
        QCOMPARE(morvane::write_port_record(path, {3, 0xFFFF}), std::string());
        const PortRecord record = morvane::read_port_record(path);
        QCOMPARE(int(record.state), int(PortRecord::State::present));
        QCOMPARE(record.port.adapter, 3);
        QCOMPARE(int(record.port.base), 0xFFFF);
        struct stat st {};
        QVERIFY(stat((path + "/" + morvane::port_record_name).c_str(), &st) == 0);
        // The mask 07777 keeps the set-id and sticky bits along with the permissions, so the mode
        // must be 0600 exactly.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
        QCOMPARE(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries),
                 QStringList{morvane::port_record_name});
    }

    void directory_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");  // after the path; "" when trusted
        QTest::newRow("own, 0700") << "0700" << "";
        QTest::newRow("own, 0755: written by nobody else") << "0755" << "";
        QTest::newRow("open to others") << "0777" << " is open to others (mode 0777)";
        QTest::newRow("group-writable") << "0770" << " is open to others (mode 0770)";
        QTest::newRow("a symbolic link") << "link" << " is a symbolic link";
        QTest::newRow("a file") << "file" << " is not a directory";
    }

    void directory()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath("runtime");
        const QByteArray name = QFile::encodeName(path);
        if (kind == "link") {
            // The link points to a real directory, so following it would find nothing wrong with
            // the kind of file; the expected answer needs the link itself to be looked at.
            QVERIFY(symlink(QFile::encodeName(dir.path()).constData(), name.constData()) == 0);
        } else if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        } else {
            QVERIFY(mkdir(name.constData(), 0700) == 0);
            // The mode is set by chmod since mkdir's is cut by the umask: under 022, a directory
            // asked for as 0777 would come out 0755 and the open cases would test nothing. The
            // kind is read as octal.
            QVERIFY(chmod(name.constData(), static_cast<mode_t>(kind.toUInt(nullptr, 8))) == 0);
        }
        // The mask 0022 names the write bits that group and others must not have: 0755 has
        // neither, 0770 has 0020, 0777 has both.
        QCOMPARE(QString::fromStdString(morvane::directory_problem(path.toStdString(), getuid(), 0022)),
                 problem.isEmpty() ? QString() : path + problem);
        // Another user's: this process's own taken for someone else.
        if (kind == "0700")
            QCOMPARE(QString::fromStdString(morvane::directory_problem(path.toStdString(), getuid() + 1, 0022)),
                     path + " belongs to user " + QString::number(getuid()) + ", not " + QString::number(getuid() + 1));
    }
};

QTEST_GUILESS_MAIN(PortRecordTest)
#include "port_record_test.moc"
