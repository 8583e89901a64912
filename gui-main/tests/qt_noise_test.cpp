// Qt's warnings that say nothing to an operator stay out of a desktop
// program's log, once its application stands; every other message of Qt's
// is passed on as it was.
#include <QStringList>
#include <QTest>

#include "display.h"

namespace {

QStringList passed_on;

void keep(QtMsgType, const QMessageLogContext&, const QString& text)
{
    passed_on << text;
}

}  // namespace

class QtNoiseTest : public QObject {
    Q_OBJECT

private slots:
    void onlyTheHeadlessPlatformsNoiseIsLeftOut()
    {
        qInstallMessageHandler(keep);
        int argc = 3;
        char name[] = "qt_noise_test", option[] = "-platform", platform[] = "offscreen";
        char* argv[] = {name, option, platform, nullptr};
        const auto app = gui_main::open_application(argc, argv, "qt_noise_test");
        passed_on.clear();
        qWarning("This plugin does not support propagateSizeHints()");
        qWarning("This plugin does not support raise()");
        qWarning("QStandardPaths: wrong permissions on runtime directory /run/x, 0750 instead of 0700");
        qCritical("This plugin does not support propagateSizeHints()");
        qInfo("This plugin does not support propagateSizeHints() and more");
        QCOMPARE(passed_on, (QStringList{"QStandardPaths: wrong permissions on runtime directory /run/x, 0750 instead of 0700",
                                         "This plugin does not support propagateSizeHints()",
                                         "This plugin does not support propagateSizeHints() and more"}));
    }
};

QTEST_APPLESS_MAIN(QtNoiseTest)
#include "qt_noise_test.moc"
