// The kinds of event, one list (link_events::all) held both ways against
// every event that link_events.h defines, against morvane(1), which lists
// them for journalctl with the name, priority and MESSAGE_ID Morvane logs
// each with, and against the journal's catalog as journalctl reads it once
// installed; no two alike, so that a MESSAGE_ID finds one kind of event only.
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QSet>
#include <QTest>

#include "link_events.h"

namespace {

QSet<QString> listed_names()
{
    QSet<QString> names;
    for (const morvane::LinkEvent* event : morvane::link_events::all)
        names.insert(event->name);
    return names;
}

QString text_of(const char* path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString priority_name(int priority)
{
    switch (priority) {
    case LOG_ERR:
        return "err";
    case LOG_WARNING:
        return "warning";
    case LOG_NOTICE:
        return "notice";
    case LOG_INFO:
        return "info";
    }
    return QString::number(priority);
}

}  // namespace

class LinkEventsTest : public QObject {
    Q_OBJECT

private slots:
    void distinctIds()
    {
        static const QRegularExpression id128("^[0-9a-f]{32}$");
        QSet<QString> ids, names;
        for (const morvane::LinkEvent* event : morvane::link_events::all) {
            QVERIFY2(id128.match(event->message_id).hasMatch(), event->message_id);
            ids.insert(event->message_id);
            names.insert(event->name);
        }
        const auto kinds = qsizetype(std::size(morvane::link_events::all));
        QCOMPARE(ids.size(), kinds);
        QCOMPARE(names.size(), kinds);
    }

    // Every event that the header defines is in the list.
    void everyEventListed()
    {
        static const QRegularExpression defined(R"re(LinkEvent \w+\{"([a-z-]+)",)re");
        QSet<QString> names;
        for (const QRegularExpressionMatch& m : defined.globalMatch(text_of(LINK_EVENTS_HEADER)))
            names.insert(m.captured(1));
        QVERIFY(!names.isEmpty());
        QCOMPARE(names, listed_names());
    }

    // The page lists no event that the list lacks.
    void pageListsNoOtherEvent()
    {
        static const QRegularExpression entry(R"(\n\*([a-z\\-]+)\*, [a-z]+, [0-9a-f]{32}\n)");
        QSet<QString> names;
        for (const QRegularExpressionMatch& m : entry.globalMatch(text_of(MORVANE_PAGE)))
            names.insert(m.captured(1).remove('\\'));
        QCOMPARE(names, listed_names());
    }

    // The catalog installed where systemd keeps catalogs: journalctl finds
    // an entry of Morvane's for each event, and no other.
    void inTheJournalCatalog()
    {
        const QString journalctl = QStandardPaths::findExecutable("journalctl");
        if (journalctl.isEmpty())
            QSKIP("needs journalctl (Debian: systemd)");
        QTemporaryDir root;
        QVERIFY(QDir().mkpath(root.filePath("usr/lib/systemd/catalog")));
        QVERIFY(QFile::copy(MORVANE_CATALOG, root.filePath("usr/lib/systemd/catalog/morvane.catalog")));
        QProcess update;
        update.start(journalctl, {"--root=" + root.path(), "--update-catalog"});
        QVERIFY(update.waitForFinished(20000) && update.exitCode() == 0);
        QProcess list;
        list.start(journalctl, {"--root=" + root.path(), "--list-catalog"});
        QVERIFY(list.waitForFinished(20000) && list.exitCode() == 0);
        QSet<QString> found;
        for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts))
            if (line.mid(33).startsWith("morvane: "))
                found.insert(line.left(32));
        QSet<QString> ids;
        for (const morvane::LinkEvent* event : morvane::link_events::all)
            ids.insert(event->message_id);
        QCOMPARE(found, ids);
    }

    void listedInTheManualPage()
    {
        QFile page(MORVANE_PAGE);
        QVERIFY2(page.open(QIODevice::ReadOnly), MORVANE_PAGE);
        const QString text = QString::fromUtf8(page.readAll());
        for (const morvane::LinkEvent* event : morvane::link_events::all) {
            const QString entry =
                QString("\n*%1*, %2, %3\n").arg(event->name, priority_name(event->priority), event->message_id);
            QVERIFY2(text.contains(entry), qPrintable("morvane(1) lacks" + entry));
        }
    }
};

QTEST_APPLESS_MAIN(LinkEventsTest)
#include "link_events_test.moc"
