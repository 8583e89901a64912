// The service's options file as Morvane and the release read it: every
// form of a line, good and bad, as a table of texts; then what lies at the
// file's path (nothing, a directory, links to nothing and in a loop).
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "options_file.h"

// Checks how the options file becomes a list of words or a single problem text. One table feeds
// texts straight to options_from_text, with no file involved; the other puts different kinds of
// thing at a path and lets read_options_file deal with them. Both hand in a default, which must
// come back only when nothing is set. A problem starts with the file's name, followed by a line
// number when the text itself is at fault.
Q_DECLARE_METATYPE(std::string)

namespace {

// Turns the words into Qt strings, so that QCOMPARE can show both lists when they differ.
QStringList words(const morvane::OptionsFile& file)
{
    QStringList list;
    for (const std::string& word : file.words)
        list << QString::fromStdString(word);
    return list;
}

}  // namespace

class OptionsFileTest : public QObject {
    Q_OBJECT

private slots:
    void text_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QStringList>("words");  // when read
        QTest::addColumn<QString>("problem");    // else, after "FILE:"
        // These are the words of the shipped line. text() passes "--default" as the default
        // instead, so a row can tell a value that was read from one that was filled in.
        const QStringList fallback{"--time-out", "180"};
        QTest::newRow("as shipped") << QByteArray("# comment\n\nMORVANE_OPTIONS=\"--time-out 180\"\n#MORVANE_OPTIONS=\"--lpt 2\"\n")
                                    << fallback << "";
        // Blanks and tabs are dropped around the assignment, and inside the quotes a run of them
        // separates words without making empty ones.
        QTest::newRow("blanks and tabs around")
            << QByteArray("  MORVANE_OPTIONS=\" --lpt\t2  --quiet \"  \n\t# indented comment\n")
            << QStringList{"--lpt", "2", "--quiet"} << "";
        // An empty value still counts as set: it gives no words at all, where a file without the
        // assignment gives the default.
        QTest::newRow("empty value: no option") << QByteArray("MORVANE_OPTIONS=\"\"\n") << QStringList{} << "";
        QTest::newRow("no last line end") << QByteArray("MORVANE_OPTIONS=\"--quiet\"") << QStringList{"--quiet"} << "";
        QTest::newRow("empty file: the default") << QByteArray() << QStringList{"--default"} << "";
        QTest::newRow("comments alone: the default") << QByteArray("# nothing\n") << QStringList{"--default"} << "";
        QTest::newRow("export") << QByteArray("export MORVANE_OPTIONS=\"--lpt 2\"\n") << QStringList{}
                                << "1: 'export' has no place here: the line is MORVANE_OPTIONS=\"OPTIONS\"";
        // The mark needs its own message, since it can't be seen in the file. The hex escape ends
        // at the "M" only because M is no hex digit; a name starting with A to F would be
        // swallowed by it.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFMORVANE_OPTIONS=\"--lpt 2\"\n") << QStringList{}
                                         << "1: a byte-order mark before the first line; save the file without it";
        QTest::newRow("misspelled name") << QByteArray("#\nMORVANE_OPTONS=\"--lpt 2\"\n") << QStringList{}
                                         << "2: unknown name 'MORVANE_OPTONS': the file sets MORVANE_OPTIONS alone";
        QTest::newRow("lowercase name") << QByteArray("morvane_options=\"--lpt 2\"\n") << QStringList{}
                                        << "1: unknown name 'morvane_options': the file sets MORVANE_OPTIONS alone";
        // The name is everything up to the "=", blank included, and the quotes in the message make
        // that blank visible.
        QTest::newRow("blank before =") << QByteArray("MORVANE_OPTIONS =\"--lpt 2\"\n") << QStringList{}
                                        << "1: unknown name 'MORVANE_OPTIONS ': the file sets MORVANE_OPTIONS alone";
        QTest::newRow("no closing quote") << QByteArray("MORVANE_OPTIONS=\"--lpt 2\n") << QStringList{}
                                          << "1: no closing quote";
        QTest::newRow("no quotes") << QByteArray("MORVANE_OPTIONS=--lpt\n") << QStringList{}
                                   << "1: the options are not in double quotes: MORVANE_OPTIONS=\"OPTIONS\"";
        QTest::newRow("single quotes") << QByteArray("MORVANE_OPTIONS='--lpt 2'\n") << QStringList{}
                                       << "1: the options are not in double quotes: MORVANE_OPTIONS=\"OPTIONS\"";
        QTest::newRow("a variable") << QByteArray("MORVANE_OPTIONS=\"$EXTRA --lpt 2\"\n") << QStringList{}
                                    << "1: '$' between the quotes: the file is no shell, it holds options alone";
        // The C++ literal puts one backslash into the file. The message shows it doubled, because
        // it is escaped for printing.
        QTest::newRow("a backslash") << QByteArray("MORVANE_OPTIONS=\"--status-file a\\ b\"\n") << QStringList{}
                                     << "1: '\\\\' between the quotes: the file is no shell, it holds options alone";
        // Blanks may follow the closing quote, but a comment may not: "#" starts one only at the
        // head of a line.
        QTest::newRow("text after the quote") << QByteArray("MORVANE_OPTIONS=\"--lpt 2\" # LPT2\n") << QStringList{}
                                              << "1: text after the closing quote";
        QTest::newRow("no assignment") << QByteArray("--lpt 2\n") << QStringList{}
                                       << "1: not an assignment: MORVANE_OPTIONS=\"OPTIONS\" expected";
        QTest::newRow("set twice") << QByteArray("MORVANE_OPTIONS=\"--lpt 2\"\n\nMORVANE_OPTIONS=\"--lpt 3\"\n")
                                   << QStringList{} << "3: MORVANE_OPTIONS set a second time (first on line 1)";
        QTest::newRow("DOS line ends") << QByteArray("# x\r\nMORVANE_OPTIONS=\"--lpt 2\"\r\n") << QStringList{}
                                       << "1: a carriage return (a DOS line end); save the file with Unix line ends";
        QTest::newRow("a control character") << QByteArray("MORVANE_OPTIONS=\"--lpt\x1b 2\"\n") << QStringList{}
                                             << "1: a control character";
    }

    void text()
    {
        QFETCH(QByteArray, text);
        QFETCH(QStringList, words);
        QFETCH(QString, problem);
        // The size is passed along with the pointer, so the text is taken whole and needs no
        // ending zero.
        const morvane::OptionsFile file =
            morvane::options_from_text("F", std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
                                       "--default");
        QCOMPARE(QString::fromStdString(file.problem), problem.isEmpty() ? QString() : "F:" + problem);
        // The words are compared only when no problem is expected. The "::" is needed because the
        // fetched column words hides the function of that name.
        if (problem.isEmpty())
            QCOMPARE(::words(file), words);
    }

    // What lies at the path: read, or refused with its kind named.
    void path_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("problem");  // after "PATH: "; "" when read
        QTest::newRow("a file") << "file" << "";
        // A path with nothing there is no error and gives the default, while a link to nothing is
        // refused.
        QTest::newRow("nothing: the default") << "missing" << "";
        QTest::newRow("a directory") << "directory" << "a directory, not a file of options";
        QTest::newRow("a link to nothing") << "dangling" << "a symbolic link to nothing";
        QTest::newRow("a loop of links") << "loop" << "a loop of symbolic links";
        // Opening a FIFO to read normally waits for a writer, and none ever comes here. Unless its
        // kind is noticed, the test could hang.
        QTest::newRow("a FIFO") << "fifo" << "not a plain file";
    }

    void path()
    {
        QFETCH(QString, kind);
        QFETCH(QString, problem);
        QTemporaryDir dir;
        const QString path = dir.filePath("morvane");
        // symlink and mkfifo take the name as the file system's own bytes, not as a QString.
        const QByteArray name = QFile::encodeName(path);
        if (kind == "file") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("MORVANE_OPTIONS=\"--lpt 2\"\n") > 0);
        } else if (kind == "directory") {
            QVERIFY(QDir().mkdir(path));
        } else if (kind == "dangling") {
            // A relative target is looked up from the link's own directory, and the fresh
            // temporary directory has no "nowhere".
            QVERIFY(symlink("nowhere", name.constData()) == 0);
        } else if (kind == "loop") {
            // The two links point at each other, morvane to other and back, so following them
            // never reaches a file.
            QVERIFY(symlink("other", name.constData()) == 0);
            QVERIFY(symlink("morvane", QFile::encodeName(dir.filePath("other")).constData()) == 0);
        } else if (kind == "fifo") {
            QVERIFY(mkfifo(name.constData(), 0600) == 0);
        }
        // For "missing" no branch above has made anything, so the path doesn't exist at this call.
        const morvane::OptionsFile file = morvane::read_options_file(path.toStdString(), "--time-out 180");
        QCOMPARE(QString::fromStdString(file.problem), problem.isEmpty() ? QString() : path + ": " + problem);
        // "--lpt 2" differs from the default passed in, which proves that the words came from the
        // file.
        if (kind == "file")
            QCOMPARE(words(file), (QStringList{"--lpt", "2"}));
        if (kind == "missing")
            QCOMPARE(words(file), (QStringList{"--time-out", "180"}));
    }
};

QTEST_GUILESS_MAIN(OptionsFileTest)
#include "options_file_test.moc"
