/*
 * Turns a cycle's change flag and time into the reports due; only a due refresh restarts the
 * interval.
 */
#include "report_rule.h"

#include "status_file.h"

namespace morvane {

ReportRule::Due ReportRule::cycle(bool changed, Clock::time_point now)
{
    const bool first = !published_at_;
    // Testing first before the subtraction keeps an empty published_at_ from being dereferenced.
    const bool refresh = changed || first || now - *published_at_ >= status_file_refresh;
    if (refresh)
        published_at_ = now;
    return {changed || first, first, refresh};
}

}  // namespace morvane
