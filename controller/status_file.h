// The link's state for monitoring, in Prometheus' text format as
// node_exporter's textfile collector reads it: written whole to a file
// beside the target and renamed into place, so that a reader never sees
// half of it.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// Everything the file tells, rig A first in each pair.
struct LinkMetrics {
    bool carrier[2] = {};
    bool keyed[2] = {};
    bool timed_out[2] = {};
    bool held = false;
    double keyed_seconds[2] = {};
    double carrier_seconds[2] = {};
    std::uint64_t time_outs[2] = {};
    double last_cycle_unix = 0;  // seconds since the epoch
    double start_unix = 0;
    std::string version;
    std::string port;  // "378H"
};

std::string prometheus_text(const LinkMetrics& metrics);

class StatusFile {
public:
    explicit StatusFile(std::string path) : path_(std::move(path)), temporary_(path_ + ".new") {}

    // Replaces the file by `metrics`; the file keeps mode 0644 less the
    // umask. Returns the error (strerror) when a step failed, else "".
    std::string write(const LinkMetrics& metrics) const;

    const std::string& path() const { return path_; }

private:
    const std::string path_;
    const std::string temporary_;
};

// Why a status file at `path` could not be written, or "" when it can: its
// directory must exist and be writable. Checked before any port cycle.
std::string status_file_unwritable(const std::string& path);

}  // namespace morvane
