// The trace as text: one line a cycle, a run one line where it began.
#include <map>

#include "hex_text.h"
#include "line_buffer.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

const char* kind_name(CycleKind kind)
{
    switch (kind) {
    case CycleKind::in: return "in";
    case CycleKind::out: return "out";
    case CycleKind::inw: return "inw";
    case CycleKind::outw: return "outw";
    case CycleKind::bda: return "bda";
    }
    return "?";
}

bool is_word(CycleKind kind)
{
    return kind == CycleKind::inw || kind == CycleKind::outw || kind == CycleKind::bda;
}

bool is_output(CycleKind kind)
{
    return kind == CycleKind::out || kind == CycleKind::outw;
}

// "in 0x42": the kind and the port (or BIOS offset).
std::string head(const Cycle& c)
{
    return std::string(kind_name(c.kind)) + " " + (c.kind == CycleKind::bda ? hex(c.where, 2) : hex(c.where, 1));
}

std::string value_text(const Cycle& c, std::uint16_t value)
{
    return hex(value, is_word(c.kind) ? 4 : 2);
}

// One place of a run's group, over all of its records.
struct Place {
    Cycle first{};
    std::uint16_t last_value = 0;
    std::uint64_t passes = 0;
};

struct Run {
    unsigned group_length = 0;
    std::map<unsigned, Place> places;
};

// The run's count is that of its first place read: a read that begins
// after the run's first cycles still counts the passes it holds.
std::string run_line(const Run& run)
{
    const std::uint64_t passes = run.places.begin()->second.passes;
    std::string line = "repeat " + std::to_string(passes) + ":";
    const char* separator = " ";
    for (const auto& [number, place] : run.places) {
        const Cycle& c = place.first;
        line += separator + head(c) + " " + value_text(c, c.value);
        if (!is_output(c.kind))
            line += ".." + value_text(c, place.last_value);
        if (place.passes != passes)
            line += " x" + std::to_string(place.passes);
        separator = ", ";
    }
    return line;
}

}  // namespace

std::string to_string(const Cycle& c)
{
    std::string line = head(c) + " " + value_text(c, c.value);
    if (c.passes > 1) {
        if (!is_output(c.kind))
            line += ".." + value_text(c, c.last_value);
        line += " x" + std::to_string(c.passes);
    }
    return line;
}

std::vector<std::string> trace_lines(const TraceRead& trace)
{
    std::map<std::uint32_t, Run> runs;
    for (const Cycle& c : trace.cycles) {
        if (c.run == 0)
            continue;
        Run& run = runs[c.run];
        run.group_length = c.group_length;
        Place& place = run.places[c.place];
        if (place.passes == 0)
            place.first = c;
        place.last_value = c.passes > 1 ? c.last_value : c.value;
        place.passes += c.passes;
    }

    std::vector<std::string> lines;
    if (trace.dropped > 0)
        lines.push_back("dropped " + std::to_string(trace.dropped));
    for (const Cycle& c : trace.cycles) {
        if (c.run == 0) {
            lines.push_back(to_string(c));
            continue;
        }
        const auto run = runs.find(c.run);
        if (run == runs.end())
            continue;  // already shown where it began
        lines.push_back(run_line(run->second));
        runs.erase(run);
    }
    return lines;
}

}  // namespace tovel::sim
