// Morvane's window on the hardware library inside the emulated PC (the
// library found by name, as the program finds it): it finds LPT1 at 0x378
// and runs its cycles. QEMU's parallel port without a host device reads
// status 0xD9: both rigs receive, so every lamp lights (and the data
// register ends at 1, which the guest step reads afterwards).
#include <QApplication>
#include <QTest>
#include <QTimer>

#include <optional>

#include "guest_qtest.h"
#include "morvane1.h"

class MorvaneOnHardware : public QObject {
    Q_OBJECT

private slots:
    void findsLpt1AndRunsItsCycles()
    {
        morvane::Morvane1 window;
        // A start-up that fails shows its modal box; close it, so that the
        // failure is reported instead of waited on.
        QTimer::singleShot(5000, [] {
            if (QWidget* box = QApplication::activeModalWidget())
                box->close();
        });
        const std::optional<int> ended = window.Form_Load();
        QVERIFY2(!ended, "start-up ended the program: no printer port found, or no port library");
        window.show();
        QCOMPARE(window.Label2->text(), QString("378H"));
        QTRY_VERIFY(window.Circle1->isOn() && window.Circle2->isOn() && window.Circle3->isOn() &&
                    window.Circle4->isOn());
    }
};

TOVEL_GUEST_QTEST_MAIN(MorvaneOnHardware)

#include "morvane_window_test.moc"
