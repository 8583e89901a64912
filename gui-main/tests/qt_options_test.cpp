// The desktop programs' list of Qt's own options held against Qt itself,
// both ways: every option of the list and every word of Qt's libraries that
// could name one is given to a QApplication (qt_option_probe) on the
// offscreen platform and on an X server, and what Qt takes of it must be
// what qt_option_arguments() says: a flag, an option with its value, or
// nothing.
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTest>
#include <span>

#include "command_line.h"

class QtOptionsTest : public QObject {
    Q_OBJECT

    QProcess x_server_;
    QString display_;

    // The words of Qt's libraries that look like an option: "-name" or
    // "-name=" (an option whose value Qt also reads after "=").
    static QSet<QString> option_words()
    {
        QSet<QString> words;
        const QString dir = QLibraryInfo::path(QLibraryInfo::LibrariesPath);
        static const QRegularExpression option(R"(^-[a-z][a-z0-9]*=?$)");
        for (const char* library : {"libQt6Core.so.6", "libQt6Gui.so.6", "libQt6Widgets.so.6", "libQt6XcbQpa.so.6"}) {
            QFile file(dir + "/" + library);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QByteArray& word : file.readAll().split('\0'))
                if (word.size() < 32 && option.match(QString::fromLatin1(word)).hasMatch())
                    words.insert(QString::fromLatin1(word));
        }
        return words;
    }

    // How many of `arguments` Qt took on `platform`, or -1 when the probe
    // did not end well (its standard error in `failure`).
    int taken(const QString& platform, const QStringList& arguments, QString& failure)
    {
        QProcess probe;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", platform);
        if (platform == "xcb")
            env.insert("DISPLAY", display_);
        probe.setProcessEnvironment(env);
        probe.start(QT_OPTION_PROBE, arguments);
        if (!probe.waitForFinished(20000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0) {
            probe.kill();
            probe.waitForFinished();
            failure = QString::fromUtf8(probe.readAllStandardError());
            return -1;
        }
        const QString left = QString::fromUtf8(probe.readAllStandardOutput());
        return static_cast<int>(arguments.size() - left.count('\n'));
    }

private slots:
    void initTestCase()
    {
        const QString xvfb = QStandardPaths::findExecutable("Xvfb");
        if (xvfb.isEmpty())
            return;
        x_server_.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
        if (QTest::qWaitFor([&] { return x_server_.canReadLine(); }, 10000))
            display_ = ":" + QString::fromUtf8(x_server_.readLine()).trimmed();
    }
    void cleanupTestCase()
    {
        x_server_.terminate();
        x_server_.waitForFinished();
    }

    void sameAsQt()
    {
        if (display_.isEmpty())
            QSKIP("needs Xvfb (Debian: xvfb) for the xcb platform's own options");
        QSet<QString> words = option_words();
        QVERIFY2(words.contains("-platform") && words.contains("-display"), "no option found in Qt's libraries");
        for (const auto& names : {std::span<const std::string_view>(gui_main::qt::with_value),
                                  std::span<const std::string_view>(gui_main::qt::flags)})
            for (const std::string_view name : names)
                words.insert("-" + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())));
        for (const std::string_view name : gui_main::qt::after_equals)
            words.insert("-" + QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())) + "=");
        QStringList wrong;
        for (const QString& word : words) {
            const bool after_equals = word.endsWith('=');
            const QString name = after_equals ? word.chopped(1) : word;
            int most = 0;
            for (const QString platform : {"offscreen", "xcb"}) {
                // A value that Qt can use where it must: the platform, the display.
                const QString value = name == "-platform" ? platform : name == "-display" ? display_ : "1";
                const QStringList arguments = after_equals ? QStringList{name + "=" + value} : QStringList{name, value};
                QString failure;
                const int n = taken(platform, arguments, failure);
                if (n < 0)
                    wrong << QString("%1 on %2: the probe failed: %3").arg(arguments.join(' '), platform, failure);
                most = std::max(most, n);
            }
            const QString given = after_equals ? name + "=1" : name;
            const int listed = gui_main::qt_option_arguments(given.toStdString());
            if (listed != most)
                wrong << QString("%1: Qt takes %2 argument(s), the list says %3").arg(given).arg(most).arg(listed);
        }
        wrong.sort();
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join('\n')));
    }
};

QTEST_GUILESS_MAIN(QtOptionsTest)
#include "qt_options_test.moc"
