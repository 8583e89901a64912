/*
 * Turns the status text into a flat list of samples and answers lookups by walking that list.
 * read_status() loads the file and hands its text to parse_status(), which goes line by line and
 * uses read_labels() for the part in braces. A line that fails at any step is dropped by itself
 * and the rest still count. Samples keep the order of the file, and lookups take the first match.
 */
#include "status_reading.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace dashboard {
namespace {

// `{name="value",...}` from `at` (just after the brace); false where the
// labels do not end well.
bool read_labels(const std::string& line, std::size_t& at, std::map<std::string, std::string>& labels)
{
    // With `x{rig="A"} 1`, `at` starts at 2, '=' is at 5 and the value runs from 7 to the quote at
    // 8; `at` moves to the brace at 9 and ends at 10, just past it.
    while (at < line.size() && line[at] != '}') {
        const std::size_t equals = line.find('=', at);
        if (equals == std::string::npos || equals + 1 >= line.size() || line[equals + 1] != '"')
            return false;
        const std::string name = line.substr(at, equals - at);
        std::string value;
        std::size_t i = equals + 2;
        for (; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                ++i;
                // After a backslash, 'n' stands for a line break and any other character for
                // itself, so an escaped quote does not end the value.
                value += line[i] == 'n' ? '\n' : line[i];
            } else {
                value += line[i];
            }
        }
        if (i >= line.size())
            return false;
        labels[name] = value;
        at = i + 1;
        if (at < line.size() && line[at] == ',')
            ++at;
    }
    if (at >= line.size())
        return false;
    ++at;
    return true;
}

}  // namespace

std::optional<double> Status::value(const std::string& name, const char* rig) const
{
    // Without a rig, the first sample of the name matches whatever its labels. With one, count()
    // must come before at(), which throws on a missing key.
    for (const Sample& s : samples)
        if (s.name == name && (!rig || (s.labels.count("rig") && s.labels.at("rig") == rig)))
            return s.value;
    return std::nullopt;
}

std::string Status::label(const std::string& name, const std::string& label) const
{
    for (const Sample& s : samples)
        if (s.name == name) {
            const auto found = s.labels.find(label);
            return found == s.labels.end() ? std::string() : found->second;
        }
    return {};
}

Status parse_status(const std::string& text)
{
    Status status;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        Sample s;
        std::size_t at = line.find_first_of("{ ");
        if (at == std::string::npos)
            continue;
        s.name = line.substr(0, at);
        if (line[at] == '{') {
            ++at;
            if (!read_labels(line, at, s.labels))
                continue;
        }
        // `at` is now at the space after the name or just past the closing brace; strtod skips the
        // blanks. Text after the number is ignored.
        const char* number = line.c_str() + at;
        char* end = nullptr;
        s.value = std::strtod(number, &end);
        // strtod leaves `end` at the start when it finds no number, which tells such a line from a
        // real 0.
        if (end == number)
            continue;
        status.samples.push_back(std::move(s));
    }
    return status;
}

std::optional<Status> read_status(const std::string& path)
{
    std::ifstream file(path);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    // An empty file that opens gives a Status without samples, not nullopt.
    return parse_status(text.str());
}

}  // namespace dashboard
