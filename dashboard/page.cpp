/*
 * Builds the whole HTML document as one string from a PageInput that it reads and never changes.
 * page() first has the journal and status judged into a state, then lets that state decide how
 * much of the status file may be shown as current. Rig panels get an empty status once the link is
 * stopped or failing, the link panel gets the full input plus a flag, and the figures read the
 * last status either way. The helpers hold no state of their own and return finished fragments,
 * which page() joins in reading order.
 */
#include "page.h"

#include <cmath>
#include <cstdio>

#include "day.h"
#include "html_text.h"
#include "link_state.h"

namespace dashboard {
namespace {

const char* const rig_names[2] = {"A", "B"};

// The buffer holds 31 characters and the terminating null; snprintf cuts a longer result short
// instead of writing past it. The default format shows no decimals, so 41.7 becomes "42".
std::string number(double value, const char* format = "%.0f")
{
    char text[32];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// "3 h 25 min", "42 s".
std::string duration(double seconds)
{
    // Rounding comes before the unit is chosen, so 59.6 becomes 60 and reads "1 min 0 s", never
    // "60 s".
    const long s = std::lround(seconds);
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    // From here on the smaller unit is cut off, not rounded: 12300 s gives 12300 / 3600 = 3 h, and
    // the remaining 1500 / 60 = 25 min. With 90000 s the last case gives 1 d and 3600 / 3600 = 1
    // h.
    if (s < 86400)
        return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
    return std::to_string(s / 86400) + " d " + std::to_string(s % 86400 / 3600) + " h";
}

const char* yes_no(bool on, const char* yes, const char* no)
{
    return on ? yes : no;
}

// One rig: its lamp as the window draws it (red in front of green), and its state in words.
std::string rig_panel(const std::optional<Status>& status, int rig)
{
    const char* r = rig_names[rig];
    const bool known = status.has_value();
    // `known` stands first in each of these tests because `status` may be empty, and going through
    // an empty optional is undefined. Without a status all four flags are false, so neither lamp
    // circle is drawn.
    const bool carrier = known && status->on("morvane_carrier", r);
    const bool keyed = known && status->on("morvane_keyed", r);
    const bool timed_out = known && status->on("morvane_timed_out", r);
    const bool owed = known && status->on("morvane_id_owed", r);
    const std::string id = std::string("rig-") + (rig ? "b" : "a");
    std::string out = "<div class=\"rig\" id=\"" + id + "\">\n";
    out += "<svg class=\"lamp\" viewBox=\"0 0 100 70\" aria-hidden=\"true\">";
    out += std::string("<ellipse class=\"dark\" cx=\"50\" cy=\"35\" rx=\"34\" ry=\"34\"/>");
    // SVG paints later elements over earlier ones, and both circles have the same centre and
    // radius. The transmit circle therefore has to follow the receive circle: with both flags on,
    // transmit is what shows.
    if (carrier)
        out += "<circle class=\"rx\" cx=\"50\" cy=\"35\" r=\"34\"/>";
    if (keyed)
        out += "<circle class=\"tx\" cx=\"50\" cy=\"35\" r=\"34\"/>";
    out += std::string("<text x=\"50\" y=\"40\">RIG ") + r + "</text></svg>\n<dl>\n";
    out += "<dt>Carrier</dt><dd id=\"" + id + "-carrier\">" +
           (known ? yes_no(carrier, "receiving", "none") : "unknown") + "</dd>\n";
    out += "<dt>Transmitter</dt><dd id=\"" + id + "-key\">" +
           (known ? yes_no(keyed, "keyed", "released") : "unknown") + "</dd>\n";
    out += "<dt>Time-out</dt><dd id=\"" + id + "-time-out\">" + yes_no(timed_out, "timed out", "no") + "</dd>\n";
    // The row depends on the sample being present, not on its value: a sample at 0 gives "not
    // owed", while a file without the sample gives no row.
    if (known && status->value("morvane_id_owed", r))
        out += "<dt>ID</dt><dd id=\"" + id + "-id\">" + yes_no(owed, "owed", "not owed") + "</dd>\n";
    return out + "</dl>\n</div>\n";
}

// `live`: Morvane runs, and the file tells the link as it is now; else
// only the port and version of its last run are shown from it.
std::string link_panel(const PageInput& in, bool live)
{
    const std::optional<Status>& s = in.status;
    // Two conditions in one: there is a status, and it speaks of the present. Rows about the
    // current moment test `known`, while port and version test just `s`, so they outlast a stopped
    // link.
    const bool known = s.has_value() && live;
    std::string out = "<dl class=\"link\">\n";
    // The namespace has to be spelled out, because the new variable `held` already hides the
    // function of the same name within its own initialiser.
    const bool held = known && dashboard::held(*s);
    out += std::string("<dt>Hold</dt><dd id=\"hold\">") + (known ? yes_no(held, "held", "not held") : "unknown") +
           "</dd>\n";
    if (held)
        out += "<dt>Hold reason</dt><dd id=\"hold-reason\">" + escaped(hold_reason(s, in.journal)) + "</dd>\n";
    if (known && s->value("morvane_identifying"))
        out += std::string("<dt>ID</dt><dd id=\"identifying\">") +
               yes_no(s->on("morvane_identifying"), "sending", "idle") + "</dd>\n";
    // The busy note rests on the latest port event alone: as soon as another event takes its place
    // in last_port, the note goes. It also needs `known`, so a link that is not live shows its
    // port without it.
    const bool busy = in.journal.last_port && in.journal.last_port->event == "port-busy";
    out += std::string("<dt>Port</dt><dd id=\"port\">") + (s ? escaped(s->label("morvane_info", "port")) : "") +
           (known && busy ? " (busy: another program holds it)" : "") + "</dd>\n";
    out += "<dt>Version</dt><dd id=\"version\">" + (s ? escaped(s->label("morvane_info", "version")) : "") +
           "</dd>\n";
    if (known && s->value("morvane_start_time_seconds")) {
        // Microseconds are brought to seconds before subtracting: a clock at 1000100000000 and a
        // start at 1000000 s give 1000100 - 1000000 = 100, shown as "1 min 40 s". A start time
        // ahead of now_usec would give a negative figure, which the next line raises to 0.
        const double up = static_cast<double>(in.now_usec) / 1e6 - *s->value("morvane_start_time_seconds");
        out += "<dt>Uptime</dt><dd id=\"uptime\">" + duration(std::max(up, 0.0)) + "</dd>\n";
    }
    out += "<dt>Time</dt><dd>" + local_time(in.now_usec) + "</dd>\n";
    return out + "</dl>\n";
}

// Sets two sources side by side: the "today" cells come from the journal by way of `day`, the
// "since the start" cells from counters in the status file. The second pair uses in.status whether
// or not the link is live, so the totals of the last file stay on the page after a stop.
std::string figures(const PageInput& in, const Day& day)
{
    const Day::Count today = day.count(in.midnight_usec);
    const std::optional<Status>& s = in.status;
    // A missing status and a missing sample both end as "-", which keeps "not known" apart from a
    // counter that really stands at 0.
    const auto total = [&s](const char* name, const char* rig) {
        const std::optional<double> v = s ? s->value(name, rig) : std::nullopt;
        return v ? number(*v) : std::string("-");
    };
    std::string out = "<table class=\"figures\" id=\"figures\">\n<thead><tr><th></th><th colspan=\"2\">today</th>"
                      "<th colspan=\"2\">since the start</th></tr>\n<tr><th></th><th>A</th><th>B</th><th>A</th><th>B</th>"
                      "</tr></thead>\n<tbody>\n";
    // Cells go into the markup as they are, without escaping. That holds while callers pass
    // literals, formatted numbers and "-"; text from the journal or the status file would need
    // escaped() first.
    const auto row = [&out](const char* name, const std::string& a, const std::string& b, const std::string& ta,
                            const std::string& tb) {
        out += std::string("<tr><th>") + name + "</th><td>" + a + "</td><td>" + b + "</td><td>" + ta + "</td><td>" +
               tb + "</td></tr>\n";
    };
    row("Key-ups", std::to_string(today.key_ups[0]), std::to_string(today.key_ups[1]),
        total("morvane_key_ups_total", "A"), total("morvane_key_ups_total", "B"));
    row("Kerchunks", std::to_string(today.kerchunks[0]), std::to_string(today.kerchunks[1]),
        total("morvane_kerchunks_total", "A"), total("morvane_kerchunks_total", "B"));
    // Same fallback as `total`, but the sample is in seconds and is put into words by duration().
    const auto airtime = [&s](const char* rig) {
        const std::optional<double> v = s ? s->value("morvane_keyed_seconds_total", rig) : std::nullopt;
        return v ? duration(*v) : std::string("-");
    };
    row("Airtime (keyed)", duration(seconds_within(day.key[0], in.midnight_usec, in.now_usec)),
        duration(seconds_within(day.key[1], in.midnight_usec, in.now_usec)), airtime("A"), airtime("B"));
    row("Time-outs", std::to_string(today.time_outs[0]), std::to_string(today.time_outs[1]),
        total("morvane_time_outs_total", "A"), total("morvane_time_outs_total", "B"));
    // IDs are one figure for both rigs, so each cell spans two columns. The null rig makes value()
    // take the first sample of that name whatever its labels.
    out += "<tr><th>IDs</th><td colspan=\"2\">" + std::to_string(today.ids) + "</td><td colspan=\"2\">" +
           total("morvane_ids_total", nullptr) + "</td></tr>\n";
    return out + "</tbody>\n</table>\n";
}

// The result is also used as a CSS class in entries(), so it must stay a plain word. A number
// outside 0 to 7 falls back to "info" rather than reading past the table.
const char* priority_name(int priority)
{
    static const char* const names[] = {"emerg", "alert", "crit", "err", "warning", "notice", "info", "debug"};
    return priority >= 0 && priority <= 7 ? names[priority] : "info";
}

std::string entries(const LinkJournal& journal)
{
    // This test comes before the one for an empty list: a journal that could not be opened would
    // otherwise be reported as one without entries. The three outcomes share the id "entries", so
    // the element can be found in any of them.
    if (!journal.opened)
        return "<p class=\"none\" id=\"entries\">The journal cannot be read: " + escaped(journal.error) + "</p>\n";
    if (journal.latest.empty())
        return "<p class=\"none\" id=\"entries\">No journal entries of the link.</p>\n";
    std::string out = "<table class=\"entries\" id=\"entries\">\n<thead><tr><th>time</th><th>priority</th>"
                      "<th>event</th><th>message</th></tr></thead>\n<tbody>\n";
    // Walks the list from its back, which puts the last element of `latest` in the first row.
    for (auto e = journal.latest.rbegin(); e != journal.latest.rend(); ++e)
        out += std::string("<tr class=\"") + priority_name(e->priority) + "\"><td>" + local_time(e->usec) +
               "</td><td>" + priority_name(e->priority) + "</td><td>" + escaped(e->event) + "</td><td>" +
               escaped(e->message) + "</td></tr>\n";
    return out + "</tbody>\n</table>\n";
}

}  // namespace

std::string page(const PageInput& in)
{
    const LinkState state = link_state(in.status, in.status_path, in.journal, in.now_usec);
    // The window is 24 × 3600 × 1000000 = 86400000000 microseconds, too much for a 32-bit int; the
    // `ull` on the first factor makes the whole product 64 bits wide.
    const Day day = make_day(in.journal.day, in.now_usec - 24ull * 3600 * 1000000, in.now_usec);
    std::string out =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
        "<meta http-equiv=\"refresh\" content=\"" +
        std::to_string(in.refresh_seconds) +
        "\">\n<title>Morvane Repeat</title>\n<link rel=\"stylesheet\" href=\"/dashboard.css\">\n"
        "<link rel=\"icon\" href=\"/icon.png\">\n</head>\n<body>\n<header>\n<h1>Morvane Repeat</h1>\n"
        "<p class=\"kudos\">The link at a glance</p>\n</header>\n";
    out += std::string("<p class=\"state ") + kind_name(state.kind) + "\" id=\"state\">" + escaped(state.words) +
           "</p>\n";
    // A status file that Morvane no longer writes tells nothing of now.
    const bool live = state.kind != LinkState::Kind::stopped && state.kind != LinkState::Kind::failing;
    // Emptying the status here is what turns the rig panels to "unknown" for carrier and
    // transmitter. link_panel() gets the unchanged input with `live` instead, as it still needs
    // the old port and version.
    const std::optional<Status> now = live ? in.status : std::nullopt;
    out += "<section class=\"now\">\n" + rig_panel(now, 0) + rig_panel(now, 1) + link_panel(in, live) +
           "</section>\n";
    out += "<section>\n<h2>The last 24 hours</h2>\n" + timeline_svg(day) + "</section>\n";
    out += "<section>\n<h2>Figures</h2>\n" + figures(in, day) + "</section>\n";
    out += "<section>\n<h2>The link's last journal entries</h2>\n" + entries(in.journal) + "</section>\n";
    return out + "</body>\n</html>\n";
}

}  // namespace dashboard
