// Morvane's status file (Prometheus' text format, as status_file.cpp writes
// it) read back: each sample by its name and labels. Anything the file
// comes to hold is kept, so that a new figure reaches the page by its name.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dashboard {

struct Sample {
    std::string name;
    std::map<std::string, std::string> labels;
    double value = 0;
};

struct Status {
    std::vector<Sample> samples;

    // The value of `name` (of `rig`, "A" or "B", where given), if the file has it.
    std::optional<double> value(const std::string& name, const char* rig = nullptr) const;
    // True where the file has `name` at 1 (a gauge that is on).
    bool on(const std::string& name, const char* rig = nullptr) const { return value(name, rig).value_or(0) == 1; }
    // A label of the first sample of `name`, or "".
    std::string label(const std::string& name, const std::string& label) const;
};

// Samples of `text`; comments and lines it cannot read are left out.
Status parse_status(const std::string& text);

// The file at `path`; nullopt when it cannot be read.
std::optional<Status> read_status(const std::string& path);

}  // namespace dashboard
