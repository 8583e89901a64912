// The ports as the kernel names them, told from made-up file system trees.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "kernel_port.h"

namespace {

// A file of the tree with its content.
void make(const QString& root, const QString& path, const QByteArray& content)
{
    QVERIFY(QDir().mkpath(QFileInfo(root + "/" + path).path()));
    QFile file(root + "/" + path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

}  // namespace

class KernelPortTest : public QObject {
    Q_OBJECT

private slots:
    void deviceNode_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("node");  // -1: none
        QTest::newRow("parport0") << "/dev/parport0" << 0;
        QTest::newRow("parport12") << "/dev/parport12" << 12;
        QTest::newRow("no number") << "/dev/parport" << -1;
        QTest::newRow("a printer") << "/dev/lp0" << -1;
        QTest::newRow("relative") << "dev/parport0" << -1;
        QTest::newRow("a sign") << "/dev/parport-1" << -1;
        QTest::newRow("trailing") << "/dev/parport0/" << -1;
    }

    void deviceNode()
    {
        QFETCH(QString, text);
        QFETCH(int, node);
        const std::optional<int> read = morvane::parport_node(text.toStdString());
        QCOMPARE(read.value_or(-1), node);
        if (read)
            QCOMPARE(QString::fromStdString(morvane::node_path(*read)), text);
    }

    // parport0 is the card's at 0xD010, parport1 the legacy 0x378, whose
    // node is missing; parport2's record is broken.
    void recordsAndNodes()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString root = dir.path();
        make(root, "proc/sys/dev/parport/parport0/base-addr", "53264\t0\n");
        make(root, "proc/sys/dev/parport/parport1/base-addr", "888\t1912\n");
        make(root, "proc/sys/dev/parport/parport2/base-addr", "none\n");
        make(root, "dev/parport0", "");
        const std::string top = root.toStdString();
        QCOMPARE(morvane::recorded_base(top, 0).value_or(0), 0xD010);
        QCOMPARE(morvane::recorded_base(top, 1).value_or(0), 0x378);
        QVERIFY(!morvane::recorded_base(top, 2));
        QVERIFY(!morvane::recorded_base(top, 3));
        QCOMPARE(morvane::driver_node(top, 0xD010).value_or(-1), 0);
        QVERIFY(!morvane::driver_node(top, 0x378));  // recorded, but no node to open
        QVERIFY(!morvane::driver_node(top, 0x278));
    }
};

QTEST_GUILESS_MAIN(KernelPortTest)
#include "kernel_port_test.moc"
