// How the library holds the port, told from made-up records of the
// kernel's parallel ports: one case a row, each record holding just what
// it names.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "port_hold.h"

// A row's strings become a small file tree under a temporary root, and the text told for port
// 0x378 from that root must equal the row's own. A new case therefore needs only a new row.
class PortHoldTest : public QObject {
    Q_OBJECT

private slots:
    void toldFromTheRecord_data()
    {
        QTest::addColumn<QStringList>("entries");  // path=content; "/" at the end: a directory
        QTest::addColumn<QString>("told");
        // The record gives the address in decimal: 888 is 0x378, the port asked about in the test
        // below.
        const QString port = "parport0/base-addr=888\t0\n";
        QTest::newRow("held alone between cycles")
            << QStringList{port, "parport0/devices/ppdev0/", "parport0/devices/active=ppdev0\n"}
            << "held exclusively through /dev/parport0";
        QTest::newRow("claimed around each cycle")
            << QStringList{port, "parport0/devices/ppdev0/", "parport0/devices/active=none\n"}
            << "shared through /dev/parport0";
        QTest::newRow("beside the printer driver")
            << QStringList{port, "parport0/devices/ppdev0/", "parport0/devices/lp/", "parport0/devices/active=lp\n"}
            << "shared through /dev/parport0";
        // Here 632 is 0x278, so port 0x378 is parport1: the device told must follow the matching
        // address, not the first record found.
        QTest::newRow("the second port")
            << QStringList{"parport0/base-addr=632\t0\n", "parport1/base-addr=888\t0\n", "parport1/devices/ppdev1/",
                           "parport1/devices/active=ppdev1\n"}
            << "held exclusively through /dev/parport1";
        QTest::newRow("nothing registered: the port's own registers")
            << QStringList{port, "parport0/devices/active=none\n"} << "";
        QTest::newRow("not a port the kernel drives") << QStringList{"parport0/base-addr=632\t0\n"} << "";
        QTest::newRow("no record") << QStringList{} << "";
    }

    void toldFromTheRecord()
    {
        QFETCH(QStringList, entries);
        QFETCH(QString, told);
        QTemporaryDir record;
        QVERIFY(record.isValid());
        for (const QString& entry : entries) {
            const QString path = record.path() + "/proc/sys/dev/parport/" + entry.section('=', 0, 0);
            // A path with a slash at its end is made as a directory itself; for a file only the
            // parent is made, since opening a file for writing creates no directories.
            QVERIFY(QDir().mkpath(path.endsWith('/') ? path : QFileInfo(path).path()));
            if (path.endsWith('/'))
                continue;
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Content is all that follows the first equals sign. The file closes as each pass
            // ends, so its text is written out before the record is read.
            file.write(entry.section('=', 1).toUtf8());
        }
        QCOMPARE(QString::fromStdString(morvane::port_hold_text(0x378, record.path().toStdString())), told);
    }
};

QTEST_APPLESS_MAIN(PortHoldTest)
#include "port_hold_test.moc"
