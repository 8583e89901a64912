// The likeliest cause of a missing printer port, and the holder of a busy
// one, told from made-up file system trees: one case a row, each tree
// holding just what it names.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <grp.h>
#include <unistd.h>

#include "no_port_cause.h"
#include "no_port_tries.h"
#include "port_holder.h"

using morvane::ProcessGroups;

namespace {

// The path holds neither tovel/sim nor portlib/sim, so rows that use it are answered from the tree
// and the groups.
const QString hardware = "/usr/lib/x86_64-linux-gnu/libtovel.so.1";

// Files of the tree: a path, and its content ("/" at the end: a directory).
void make(const QString& root, const QStringList& entries)
{
    // An entry splits at its first '='. "proc/sys/dev/parport/parport0/base-addr=888\t0\n" becomes
    // the file base-addr holding "888\t0\n", and "dev/parport0=" becomes an empty file.
    for (const QString& entry : entries) {
        const QString content = entry.section('=', 1);
        const QString path = root + "/" + entry.section('=', 0, 0);
        // The test is on the path, not on the whole entry, so content that ends in "/" would still
        // make a file.
        if (path.endsWith('/')) {
            QVERIFY(QDir().mkpath(path));
            continue;
        }
        // QFile::open creates the file but not its directories. Making the parents here lets
        // entries come in any order.
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file is closed when it goes out of scope at the end of each turn, so its content is
        // written out before the code under test reads the tree.
        file.write(content.toUtf8());
    }
}

// The name of this process's group, which owns the made-up nodes.
QString own_group_name()
{
    // getgrgid gives null where the group database has no entry for the id. The expected text then
    // carries the bare number.
    const group* g = getgrgid(getegid());
    return g ? QString::fromLocal8Bit(g->gr_name) : QString::number(getegid());
}

// A PC whose kernel drives LPT1 through ppdev.
const QStringList driven = {"proc/sys/dev/parport/default/", "proc/sys/dev/parport/parport0/base-addr=888\t0\n",
                            "dev/parport0=", "sys/module/ppdev/"};

}  // namespace

// Qt Test runs each test slot once for each row of the slot named after it with "_data". cause and
// holder build a fresh temporary tree and hand its path to the code as the root of the file
// system, so a row needs neither a real port nor a change to the PC. triesSpacedOut needs no tree,
// as its answer follows from the number of the try alone.
class NoPortCauseTest : public QObject {
    Q_OBJECT

private slots:
    // Several rows hold more than one possible cause at once. They pin the order in which causes
    // are reported: simulated PC, lockdown, missing port, ppdev, device node, group.
    void cause_data()
    {
        QTest::addColumn<QString>("library");
        QTest::addColumn<int>("adapter");
        QTest::addColumn<QStringList>("tree");
        // cause() turns these words into group ids. A word it doesn't list is handled like "no
        // lp".
        QTest::addColumn<QString>("groups");  // of the process: "in lp", "not in lp", "no lp", ...
        // Only the start is compared, so a row may stop before the advice that ends a line.
        QTest::addColumn<QString>("cause");   // the start of the line

        const QString sim = "the simulated PC records no LPT1; set one with: tovel-sim reset --lpt1 0x378";
        QTest::newRow("simulated PC, installed") << "/usr/lib/x86_64-linux-gnu/tovel/sim/libtovel.so.1" << 1
                                                 << QStringList{} << "in lp" << sim;
        // Here the parent directory is portlib, not tovel, and the library must still be known as
        // the simulated one.
        QTest::newRow("simulated PC, build tree")
            << "/home/me/tovel/build/portlib/sim/libtovel.so.1" << 1 << QStringList{} << "in lp" << sim;
        // On hardware this tree would give the lockdown as the cause. The simulated library has to
        // win over it.
        QTest::newRow("simulated PC, whatever the real PC")
            << "/usr/local/lib/tovel/sim/libtovel.so.1" << 1
            << QStringList{"sys/kernel/security/lockdown=none [integrity] confidentiality\n"} << "not in lp" << sim;
        QTest::newRow("simulated PC, LPT3") << "/usr/lib/tovel/sim/libtovel.so.1" << 3 << QStringList{} << "in lp"
                                            << "the simulated PC records no LPT3; set one with: tovel-sim reset "
                                               "--lpt3 0x3bc";
        // The name sim alone is not enough. This path must go on to the kernel checks, which find
        // an empty tree.
        QTest::newRow("a directory named sim elsewhere is hardware")
            << "/opt/sim/libtovel.so.1" << 1 << QStringList{} << "in lp" << "the kernel knows no parallel port";
        // The tree has parport0 and default. Only the first counts as a port, hence "1 parallel
        // port" and none left for LPT2.
        QTest::newRow("real PC, one port, LPT2 asked for")
            << hardware << 2 << driven << "in lp"
            << "the kernel knows 1 parallel port, so there is no LPT2 (see /proc/sys/dev/parport); a card's port";
        // The tree has no port either, yet the lockdown comes first. For LPT2 the line goes on
        // after the lockdown with what applies to that port.
        QTest::newRow("locked down, LPT2") << hardware << 2
                                           << QStringList{"sys/kernel/security/lockdown=none [integrity] "
                                                          "confidentiality\n"}
                                           << "in lp"
                                           << "the kernel is locked down (integrity), which refuses raw port access "
                                              "and /dev/mem to everyone; LPT2 is reachable";
        // Without the lockdown this row would end in the group lp message, as driven with "not in
        // lp" does further down.
        QTest::newRow("locked down, integrity")
            << hardware << 1 << (QStringList(driven) << "sys/kernel/security/lockdown=none [integrity] confidentiality\n")
            << "not in lp" << "the kernel is locked down (integrity)";
        QTest::newRow("locked down, confidentiality")
            << hardware << 1 << QStringList{"sys/kernel/security/lockdown=none integrity [confidentiality]\n"}
            << "in lp" << "the kernel is locked down (confidentiality)";
        // The brackets mark the mode in force. With them around none the kernel is not locked
        // down, and the search goes on to the ports.
        QTest::newRow("lockdown available, not selected: no port")
            << hardware << 1 << QStringList{"sys/kernel/security/lockdown=[none] integrity confidentiality\n"}
            << "in lp" << "the kernel knows no parallel port";
        QTest::newRow("no parport driver at all") << hardware << 1 << QStringList{} << "in lp"
                                                  << "the kernel knows no parallel port";
        // Neither the default directory nor a device node counts as a port the kernel knows.
        QTest::newRow("parport loaded, no port")
            << hardware << 1 << QStringList{"proc/sys/dev/parport/default/", "dev/parport0="} << "in lp"
            << "the kernel knows no parallel port";
        QTest::newRow("port known, ppdev not loaded")
            << hardware << 1 << QStringList{"proc/sys/dev/parport/parport0/"} << "in lp"
            << "the kernel's ppdev driver is not loaded, so there is no /dev/parport*: sudo modprobe ppdev";
        // sys/module/ppdev decides whether the driver is loaded. A node left in dev must not hide
        // that it is missing.
        QTest::newRow("port known, no ppdev module, a stale node")
            << hardware << 1 << QStringList{"proc/sys/dev/parport/parport0/", "dev/parport0="} << "in lp"
            << "the kernel's ppdev driver is not loaded";
        QTest::newRow("port known, ppdev loaded, no node")
            << hardware << 1 << QStringList{"proc/sys/dev/parport/parport0/", "sys/module/ppdev/"} << "in lp"
            << "the kernel's ppdev driver is loaded, but there is no /dev/parport0: its device node was not made "
               "or was removed (sudo udevadm trigger --subsystem-match=ppdev)";
        // LPT1 goes with the first known port, parport0, and the node of parport1 can't stand in
        // for it. The user is outside lp too, but the missing node is reported first.
        QTest::newRow("ppdev loaded, the first port's node missing, another's there")
            << hardware << 1
            << QStringList{"proc/sys/dev/parport/parport0/", "proc/sys/dev/parport/parport1/", "dev/parport1=",
                           "sys/module/ppdev/"}
            << "not in lp" << "the kernel's ppdev driver is loaded, but there is no /dev/parport0";
        QTest::newRow("not in group lp") << hardware << 1 << driven << "not in lp"
                                         << "this user is not in group lp, which owns /dev/parport0: "
                                            "sudo adduser $USER lp, then log in again";
        // parport1 is the only known port, so LPT1 means that one and the message names its node.
        // The entry parportx has no number and must not disturb the match.
        QTest::newRow("not in group lp, second port")
            << hardware << 1
            << QStringList{"proc/sys/dev/parport/parport1/", "dev/parport1=", "dev/parportx=", "sys/module/ppdev/"}
            << "not in lp" << "this user is not in group lp, which owns /dev/parport1";
        QTest::newRow("in group lp") << hardware << 1 << driven << "in lp" << "no cause found";
        QTest::newRow("node of another group") << hardware << 1 << driven << "lp is another group"
                                               << "/dev/parport0 belongs to group " + own_group_name() +
                                                      ", not lp, and this user is not in " + own_group_name() +
                                                      ": a local udev rule may have changed it (ls -l /dev/parport0)";
        // Being in lp doesn't help when the node belongs to another group. The expected text stops
        // before the group's name.
        QTest::newRow("node of another group, this user in lp") << hardware << 1 << driven << "in lp only"
                                                                << "/dev/parport0 belongs to group ";
        // What counts is membership of the group that owns the node, even when that group is not
        // lp.
        QTest::newRow("node of another group, which this user is in")
            << hardware << 1 << driven << "in the node's group only" << "no cause found";
        QTest::newRow("no group lp on this system") << hardware << 1 << driven << "no lp" << "no cause found";
    }

    void cause()
    {
        QFETCH(QString, library);
        QFETCH(int, adapter);
        QFETCH(QStringList, tree);
        QFETCH(QString, groups);
        QFETCH(QString, cause);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        make(root.path(), tree);

        // The made-up nodes belong to this process's group; that group plays lp.
        const gid_t own = getegid();
        // The first member lists the groups the process is in, the second is the id of lp, or
        // nullopt where the system has none. own + 1 and own + 2 serve as ids that differ from the
        // nodes' group; for "lp is another group" the node has own, lp is own + 1 and the process
        // has own + 2 alone, so it is in neither.
        ProcessGroups process;
        if (groups == "in lp")
            process = {{own + 1, own}, own};
        else if (groups == "not in lp")
            process = {{own + 1, own + 2}, own};
        else if (groups == "lp is another group")
            process = {{own + 2}, own + 1};
        else if (groups == "in lp only")
            process = {{own + 1}, own + 1};
        else if (groups == "in the node's group only")
            process = {{own}, own + 1};
        else
            process = {{own}, std::nullopt};
        const std::string found =
            morvane::no_port_cause(root.path().toStdString(), library.toStdString(), adapter,
                                   process);
        QVERIFY2(QString::fromStdString(found).startsWith(cause), found.c_str());
        // Whatever the cause, the text must fit on one line.
        QVERIFY(found.find('\n') == std::string::npos);
    }

    // A service's tries in a row without a port: how long each waits before
    // it ends, and when the next one comes (with the unit's 5 s after it).
    void triesSpacedOut_data()
    {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("wait_s");
        QTest::addColumn<int>("next_s");
        // next_s is wait_s plus the unit's 5 s, here 0 + 5.
        QTest::newRow("first: at once") << 1 << 0 << 5;
        QTest::newRow("second") << 2 << 5 << 10;
        QTest::newRow("third") << 3 << 15 << 20;
        // The time to the next try doubles from 5 s: 5, 10, 20, then 40, of which 35 are waited
        // here. A further doubling would give 80, so the fifth try meets the limit of 60.
        QTest::newRow("fourth") << 4 << 35 << 40;
        QTest::newRow("fifth: a minute") << 5 << 55 << 60;
        // Doubling 99 times would overflow an int, so a large number has to stay at the limit.
        QTest::newRow("hundredth: still a minute") << 100 << 55 << 60;
    }

    void triesSpacedOut()
    {
        QFETCH(int, number);
        QFETCH(int, wait_s);
        QFETCH(int, next_s);
        const morvane::NoPortTry tried = morvane::no_port_try(number);
        QCOMPARE(tried.number, number);
        QCOMPARE(tried.wait.count(), wait_s);
        QCOMPARE(tried.next.count(), next_s);
    }

    // The kernel's record of the port at the base asked for, whichever
    // parportN that is; nothing where the record is missing or says "none".
    void holder_data()
    {
        QTest::addColumn<QStringList>("tree");
        QTest::addColumn<int>("base");
        QTest::addColumn<QString>("holder");
        // base-addr is in decimal: 888 is 0x378 and 632 is 0x278. The second number, 1656, is
        // 0x678 and is not the base a port is looked up by.
        const QStringList two = {"proc/sys/dev/parport/parport0/base-addr=888\t0\n",
                                 "proc/sys/dev/parport/parport0/devices/active=lp0\n",
                                 "proc/sys/dev/parport/parport1/base-addr=632\t1656\n",
                                 "proc/sys/dev/parport/parport1/devices/active=ppdev1\n"};
        QTest::newRow("LPT1 held by the printer driver") << two << 0x378 << "lp0";
        QTest::newRow("the second port, by another program") << two << 0x278 << "ppdev1";
        // 0x3bc is 956, which neither base-addr file starts with, so no holder is named even
        // though both ports are held.
        QTest::newRow("a base the kernel does not drive") << two << 0x3bc << "";
        QTest::newRow("nobody holds it") << QStringList{"proc/sys/dev/parport/parport0/base-addr=888\t0\n",
                                                        "proc/sys/dev/parport/parport0/devices/active=none\n"}
                                         << 0x378 << "";
        QTest::newRow("no record of the holder")
            << QStringList{"proc/sys/dev/parport/parport0/base-addr=888\t0\n"} << 0x378 << "";
        QTest::newRow("no parallel port") << QStringList{"proc/"} << 0x378 << "";
        // The tab in the name must come back as a backslash and a "t", so that the result stays
        // printable.
        QTest::newRow("a name not printable")
            << QStringList{"proc/sys/dev/parport/parport0/base-addr=888\t0\n",
                           "proc/sys/dev/parport/parport0/devices/active=x\ty\n"}
            << 0x378 << "x\\ty";
    }

    void holder()
    {
        QFETCH(QStringList, tree);
        QFETCH(int, base);
        QFETCH(QString, holder);
        QTemporaryDir root;
        QVERIFY(root.isValid());
        make(root.path(), tree);
        // The files end in a line feed and the expected names don't, so the holder must come back
        // without it. The bases in the table all fit in 16 bits.
        QCOMPARE(QString::fromStdString(morvane::port_holder(root.path().toStdString(), static_cast<std::uint16_t>(base))),
                 holder);
    }
};

QTEST_GUILESS_MAIN(NoPortCauseTest)
#include "no_port_cause_test.moc"
