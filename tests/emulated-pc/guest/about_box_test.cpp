// AboutTOVEL from the hardware library inside the emulated PC, in a Qt
// Widgets program run with no right (a Qt program never holds one): the
// library is found by name in the system's directory, its About module in
// the library's private directory, and the box opens over the active window
// and gives OK once closed.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include "guest_qtest.h"
#include "tovel_library.h"

class AboutBoxOnHardware : public QObject {
    Q_OBJECT

private slots:
    void opensAndGivesOkOnceClosed()
    {
        tovel::test::TovelLibrary lib("libtovel.so.1");
        QWidget owner;
        owner.show();
        owner.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&owner));
        QString caption;
        QWidget* box_owner = nullptr;
        QTimer user;  // closes the box as a user would, by its button
        connect(&user, &QTimer::timeout, [&] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                caption = box->windowTitle();
                box_owner = box->parentWidget();
                box->button(QMessageBox::Ok)->click();
            }
        });
        user.start(50);
        QCOMPARE(TOVEL_EXPORT(lib, AboutTOVEL)(), TOVEL_ABOUT_OK);
        QCOMPARE(caption, QString("About TOVEL.DLL"));
        QCOMPARE(box_owner, &owner);
    }
};

TOVEL_GUEST_QTEST_MAIN(AboutBoxOnHardware)

#include "about_box_test.moc"
