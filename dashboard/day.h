// The link's last day as spans and marks, from Morvane's events in the
// journal: each rig's carriers and keys, the operator's holds, the
// time-outs and the IDs; and the same day drawn as an SVG time line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "journal_reading.h"

namespace dashboard {

struct Span {
    std::uint64_t from, to;  // realtime microseconds
};

struct Day {
    std::uint64_t since = 0, until = 0;
    std::vector<Span> carrier[2], key[2], hold;
    std::vector<std::uint64_t> time_out[2], id;
    // The ends of carriers, as Morvane counted them (MORVANE_KEY_UP=,
    // MORVANE_KERCHUNK=).
    struct CarrierEnd {
        std::uint64_t at;
        int rig;
        bool key_up, kerchunk;
    };
    std::vector<CarrierEnd> ends;
    struct Count {
        std::uint64_t key_ups[2] = {}, kerchunks[2] = {}, time_outs[2] = {}, ids = 0;
    };
    // Since `from`.
    Count count(std::uint64_t from) const;
};

// `events`: oldest first, all within since..until. A span that an event
// ends without having begun in the day began before it: drawn from `since`.
Day make_day(const std::vector<Entry>& events, std::uint64_t since, std::uint64_t until);

// Seconds of `spans` between `from` and `to`.
double seconds_within(const std::vector<Span>& spans, std::uint64_t from, std::uint64_t to);

// The day as an inline SVG picture, hours marked, in local time.
std::string timeline_svg(const Day& day);

}  // namespace dashboard
