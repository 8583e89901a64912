// The kinds of event as morvane(1) lists them for journalctl: each one
// there with the name, priority and MESSAGE_ID Morvane logs it with, and no
// two alike, so that a MESSAGE_ID finds one kind of event only.
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include "link_events.h"

namespace {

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
