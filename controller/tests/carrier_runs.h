// Runs of carrier lines as the tests write them: "A*3 - AB" is rig A's
// carrier line (status bit 7) for three cycles, then neither, then both
// (rig B's is status bit 4); "*n" repeats one; "+0x08" adds other status
// bits to it ("-+0x08*2": pin 15 high, no carrier, for two cycles).
#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <utility>

namespace morvane::test {

// The run as (status, cycles) pairs; a step that is not of the notation
// ends the test program.
inline QList<std::pair<int, int>> carrier_run(const QString& run)
{
    static const QRegularExpression token(R"(^(A|B|AB|-)(?:\+0x([0-9a-f]{2}))?(?:\*(\d+))?$)");
    QList<std::pair<int, int>> steps;
    for (const QString& t : run.split(' ', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch m = token.match(t);
        if (!m.hasMatch())
            qFatal("not a run of carriers: %s", qPrintable(t));
        const int status = (m.captured(1).contains('A') ? 0x80 : 0) | (m.captured(1).contains('B') ? 0x10 : 0) |
                           m.captured(2).toInt(nullptr, 16);
        steps.append({status, m.captured(3).isEmpty() ? 1 : m.captured(3).toInt()});
    }
    return steps;
}

}  // namespace morvane::test
