/*
 * Turns a list of link events into spans and marks, and draws them as an SVG time line. make_day
 * feeds the events to one Series for each carrier, each key and the hold; a Series pairs an on
 * with the next off, and finish closes what is still open. Day::count and seconds_within then take
 * figures from the result, and timeline_svg gives the Day to a Picture, which scales times to x
 * positions and appends elements to one string. Nothing here sorts, so the events must come oldest
 * first.
 */
#include "day.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <optional>

namespace dashboard {
namespace {

// Any other text, the empty one too, gives -1, so that make_day passes the event over before it
// indexes the two-element arrays.
int rig_index(const std::string& rig)
{
    return rig == "B" ? 1 : rig == "A" ? 0 : -1;
}

// One series of spans, from its on and off events.
class Series {
public:
    // A repeated on keeps the first start: on at 10, on at 20 and off at 30 give one span 10..30.
    void on(std::uint64_t at)
    {
        if (!open_)
            open_ = at;
        seen_ = true;
    }
    void off(std::uint64_t at, std::uint64_t since)
    {
        // An off as the very first event closes a span that began before the day: off at 50 gives
        // since..50. Once anything was seen, an off with nothing open adds no span: after on at 10
        // and off at 30, an off at 40 is ignored.
        if (open_ || !seen_)
            spans_.push_back({open_.value_or(since), at});
        open_.reset();
        seen_ = true;
    }
    // Morvane ended or started: nothing of it runs on.
    void stop(std::uint64_t at)
    {
        // An idle series gets no span but still counts as seen, so an off that follows a start is
        // not drawn back to the beginning of the day.
        if (open_)
            spans_.push_back({*open_, at});
        open_.reset();
        seen_ = true;
    }
    // Closes an open span at the day's end and moves the spans out, so it is the last call on a
    // series.
    std::vector<Span> finish(std::uint64_t until)
    {
        stop(until);
        return std::move(spans_);
    }

private:
    std::vector<Span> spans_;
    std::optional<std::uint64_t> open_;
    bool seen_ = false;
};

}  // namespace

Day make_day(const std::vector<Entry>& events, std::uint64_t since, std::uint64_t until)
{
    Day day;
    day.since = since;
    day.until = until;
    Series carrier[2], key[2], hold;
    for (const Entry& e : events) {
        const int rig = rig_index(e.rig);
        const std::string& k = e.event;
        // A start closes the spans as an end does: where no end was logged, whatever was open is
        // drawn up to the next start.
        if (k == "start" || k == "end") {
            for (int r = 0; r < 2; ++r) {
                carrier[r].stop(e.usec);
                key[r].stop(e.usec);
            }
            hold.stop(e.usec);
        } else if (k == "hold") {
            hold.on(e.usec);
        } else if (k == "resume") {
            hold.off(e.usec, since);
        } else if (k == "id-sent") {
            day.id.push_back(e.usec);
        } else if (rig >= 0) {
            if (k == "carrier-on")
                carrier[rig].on(e.usec);
            else if (k == "carrier-off") {
                carrier[rig].off(e.usec, since);
                const auto flag = [&e](const char* name) {
                    const auto found = e.fields.find(name);
                    return found != e.fields.end() && found->second == "1";
                };
                // Without either field the carrier's span is still closed above, but the end is
                // not recorded and so not counted.
                if (e.fields.count("KEY_UP") || e.fields.count("KERCHUNK"))
                    day.ends.push_back({e.usec, rig, flag("KEY_UP"), flag("KERCHUNK")});
            }
            else if (k == "keyed")
                key[rig].on(e.usec);
            else if (k == "released")
                key[rig].off(e.usec, since);
            else if (k == "time-out")
                day.time_out[rig].push_back(e.usec);
        }
    }
    for (int r = 0; r < 2; ++r) {
        day.carrier[r] = carrier[r].finish(until);
        day.key[r] = key[r].finish(until);
    }
    day.hold = hold.finish(until);
    return day;
}

// An event exactly at `from` counts. The flags add as 0 or 1, so one carrier end can raise both
// the key-ups and the kerchunks.
Day::Count Day::count(std::uint64_t from) const
{
    Count c;
    for (const CarrierEnd& end : ends)
        if (end.at >= from) {
            c.key_ups[end.rig] += end.key_up;
            c.kerchunks[end.rig] += end.kerchunk;
        }
    for (int rig = 0; rig < 2; ++rig)
        c.time_outs[rig] = static_cast<std::uint64_t>(
            std::count_if(time_out[rig].begin(), time_out[rig].end(), [from](std::uint64_t at) { return at >= from; }));
    c.ids = static_cast<std::uint64_t>(std::count_if(id.begin(), id.end(), [from](std::uint64_t at) { return at >= from; }));
    return c;
}

double seconds_within(const std::vector<Span>& spans, std::uint64_t from, std::uint64_t to)
{
    std::uint64_t total = 0;
    for (const Span& s : spans) {
        // The span is clipped to the window: 10..50 in 30..100 adds 20. For 10..20 the clipped
        // ends are 30 and 20, and the test adds 0 where the unsigned difference would wrap round.
        const std::uint64_t a = std::max(s.from, from), b = std::min(s.to, to);
        total += b > a ? b - a : 0;
    }
    return static_cast<double>(total) / 1e6;
}

}  // namespace dashboard

namespace dashboard {
namespace {

constexpr double width = 1440;  // a pixel a minute

// Collects the picture's elements in one string. It keeps a reference to the day, which must
// outlive it.
class Picture {
public:
    explicit Picture(const Day& day) : day_(day) {}

    double x(std::uint64_t at) const
    {
        // Times outside the day land on its edges. In a day of 24 hours a time 6 hours in gives
        // 360; with another length the same width is kept and the scale changes. An empty day puts
        // everything at 0 instead of dividing by zero.
        const double length = static_cast<double>(day_.until - day_.since);
        return length > 0 ? width * static_cast<double>(std::min(at, day_.until) - std::min(at, day_.since)) / length
                           : 0;
    }

    // Spans as bars at `y`, those closer than a pixel drawn as one.
    void bars(const std::vector<Span>& spans, int y, int height, const char* css_class)
    {
        std::optional<std::pair<double, double>> bar;
        const auto draw = [&] {
            if (bar)
                add("<rect class=\"%s\" x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\"/>", css_class, bar->first, y,
                    std::max(bar->second - bar->first, 1.0), height);
        };
        for (const Span& s : spans) {
            const double a = x(s.from), b = x(s.to);
            // The pending bar grows while the next one starts within a pixel of its end:
            // 100.0..100.4 and 101.2..103.0 become 100.0..103.0. This needs the spans in order of
            // time.
            if (bar && a <= bar->second + 1) {
                bar->second = std::max(bar->second, b);
                continue;
            }
            draw();
            bar = {a, b};
        }
        // The last bar is still pending when the loop ends.
        draw();
    }

    void marks(const std::vector<std::uint64_t>& times, int y, int height, const char* css_class)
    {
        // Starts far enough left that a mark at x 0 is drawn. Later marks are measured from the
        // last one drawn, not from those skipped.
        double last = -2;
        for (const std::uint64_t at : times) {
            const double where = x(at);
            if (where - last < 1)
                continue;
            last = where;
            add("<rect class=\"%s\" x=\"%.1f\" y=\"%d\" width=\"2\" height=\"%d\"/>", css_class, where - 1, y, height);
        }
    }

    void hours(int height)
    {
        std::time_t t = static_cast<std::time_t>(day_.since / 1000000);
        std::tm local{};
        localtime_r(&t, &local);
        // The first line is at the next whole local hour: 14:25:10 becomes 15:00:00. mktime
        // carries hour 24 over to the next day, and a tm_isdst of -1 leaves it to find whether
        // summer time holds.
        local.tm_min = local.tm_sec = 0;
        ++local.tm_hour;
        local.tm_isdst = -1;
        for (std::time_t hour = std::mktime(&local); static_cast<std::uint64_t>(hour) * 1000000 < day_.until;) {
            std::tm at{};
            localtime_r(&hour, &at);
            const double where = x(static_cast<std::uint64_t>(hour) * 1000000);
            add("<line class=\"hour\" x1=\"%.1f\" y1=\"0\" x2=\"%.1f\" y2=\"%d\"/>", where, where, height);
            // Labels stand at 00, 03, 06 and so on up to 21.
            if (at.tm_hour % 3 == 0)
                add("<text class=\"hour\" x=\"%.1f\" y=\"%d\">%02d:00</text>", where + 2, height + 12, at.tm_hour);
            ++at.tm_hour;
            at.tm_isdst = -1;
            hour = std::mktime(&at);
        }
    }

    // One element, as printf writes it.
    __attribute__((format(printf, 2, 3))) void add(const char* format, ...)
    {
        // An element is cut off after 255 characters, so each call must stay below that.
        char text[256];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        out_ += text;
        out_ += '\n';
    }
    std::string take() { return std::move(out_); }

private:
    const Day& day_;
    std::string out_;
};

}  // namespace

std::string timeline_svg(const Day& day)
{
    Picture p(day);
    constexpr int rows = 5, row = 18, height = rows * row;
    // The view is 1536 by 106: 56 units on the left for the row names, 1440 for the day, 40 on the
    // right, and 16 below the 90 of the rows for the hour labels.
    p.add("<svg class=\"timeline\" viewBox=\"0 0 %d %d\" role=\"img\" aria-label=\"The last 24 hours\">",
          static_cast<int>(width) + 96, height + 16);
    p.add("<g transform=\"translate(56 0)\">");
    p.add("<rect class=\"ground\" x=\"0\" y=\"0\" width=\"%d\" height=\"%d\"/>", static_cast<int>(width), height);
    p.hours(height);
    for (int rig = 0; rig < 2; ++rig) {
        // Each rig takes two rows, carrier above key: rig A starts at 0 and 18, rig B at 36 and
        // 54, and the hold and ID row at 72. The names below must keep this order.
        const int y = rig * 2 * row;
        p.bars(day.carrier[rig], y + 3, row - 6, "carrier");
        p.bars(day.key[rig], y + row + 3, row - 6, "keyed");
        p.marks(day.time_out[rig], y + row, row, "time-out");
    }
    p.bars(day.hold, 4 * row + 3, row - 6, "held");
    p.marks(day.id, 4 * row, row, "id");
    p.add("</g>");
    const char* names[rows] = {"A rx", "A tx", "B rx", "B tx", "hold, ID"};
    for (int r = 0; r < rows; ++r)
        p.add("<text class=\"row\" x=\"0\" y=\"%d\">%s</text>", r * row + 13, names[r]);
    p.add("</svg>");
    return p.take();
}

}  // namespace dashboard
