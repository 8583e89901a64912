// The clock readout's format: the user's long time format (hours, minutes,
// seconds) without the time-zone name that Qt's long format carries.
#pragma once

#include <QLocale>
#include <QString>

namespace morvane {

// `format` without its time-zone fields (t, tt, ttt, tttt) and the blanks
// that separate them from the rest; quoted literal text is kept as it is.
QString without_time_zone(const QString& format);

QString long_time_format(const QLocale& locale = QLocale());

}  // namespace morvane
