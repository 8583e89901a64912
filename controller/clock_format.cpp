#include "clock_format.h"

namespace morvane {

QString without_time_zone(const QString& format)
{
    QString kept;
    bool dropped_zone = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        if (c == u'\'') {
            // A quoted literal runs to the next quote ('' inside is one quote).
            qsizetype end = format.indexOf(u'\'', i + 1);
            if (end < 0)
                end = format.size() - 1;
            kept += format.mid(i, end - i + 1);
            i = end;
        } else if (c == u't') {
            while (i + 1 < format.size() && format[i + 1] == u't')
                ++i;
            while (kept.endsWith(u' '))
                kept.chop(1);
            dropped_zone = true;
        } else if (c == u' ' && dropped_zone && kept.isEmpty()) {
            // blanks between a leading zone and the time
        } else {
            kept += c;
        }
    }
    return kept.trimmed();
}

QString long_time_format(const QLocale& locale)
{
    return without_time_zone(locale.timeFormat(QLocale::LongFormat));
}

}  // namespace morvane
