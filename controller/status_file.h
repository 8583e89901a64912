// The link's state for monitoring, in Prometheus' text format as
// node_exporter's textfile collector reads it: written whole to a file
// beside the target and renamed into place, so that a reader never sees
// half of it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "port_hold.h"

namespace morvane {

// Everything the file tells, rig A first in each pair.
struct LinkMetrics {
    bool carrier[2] = {};
    bool keyed[2] = {};
    bool timed_out[2] = {};
    bool acted_on[2] = {};    // the carrier as the control cycle acts on it
    bool locked_out[2] = {};  // the receive lockout runs
    bool held = false;
    // Who holds, and since when (Unix time), where known.
    std::string held_by;
    double held_since_unix = 0;
    // With a hold input only.
    bool holds_by_input = false;
    bool held_by_input = false;
    bool heartbeat_configured = false;  // --heartbeat-bit given
    bool port_reachable = true;         // false while PortReach finds it lost
    double keyed_seconds[2] = {};
    double carrier_seconds[2] = {};
    std::uint64_t time_outs[2] = {};
    std::uint64_t key_ups[2] = {};    // carriers that keyed the other rig
    std::uint64_t kerchunks[2] = {};  // carriers too short to count (TrafficCounts)
    double last_cycle_unix = 0;  // seconds since the epoch
    double start_unix = 0;
    std::string version;
    std::string port;  // "378H"
    PortHold port_hold = PortHold::not_the_drivers;  // how the library holds the port
    // Where the kernel's driver reaches the port: "LPT1", "/dev/parport0".
    std::string adapter, device;
    // With station identification only.
    bool identifies = false;
    bool identifying = false;
    bool id_owed[2] = {};
    std::uint64_t ids = 0;
};

std::string prometheus_text(const LinkMetrics& metrics);

// The file is written on every change, and at least this often, so that its
// last cycle's time shows a link that has stopped.
inline constexpr std::chrono::seconds status_file_refresh{10};

// What became of the writes: the first of a run of failed ones ("<the file
// that failed>: <why>"), or the first good one after such a run.
struct StatusFileNews {
    std::string failure;             // empty: written again
    std::uint64_t failed_writes = 0;  // when written again: the run's length
};

// The file, rewritten by a thread of its own, so that a slow file system
// never holds up the control cycle.
class StatusFile {
public:
    // The thread starts here; nothing is written before the first publish.
    explicit StatusFile(std::string path);
    // Waits a moment for what is pending, then leaves the thread to end.
    ~StatusFile();
    StatusFile(const StatusFile&) = delete;
    StatusFile& operator=(const StatusFile&) = delete;

    // Hands the latest figures over and returns at once.
    void publish(const LinkMetrics& metrics);
    // What has become of the writes since the last call: each run of
    // failures told once as it begins, and once as it ends.
    std::vector<StatusFileNews> take_news();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Replaces the file at `path` by `metrics`, through `path`.new and a rename,
// mode 0640 (the group may read it); `path`.new is opened only as a regular
// file of its own (no link followed, no FIFO waited on). Returns "<the file
// that failed>: <why>", or "".
std::string write_status_file(const std::string& path, const LinkMetrics& metrics);

// Why a status file at `path` could not be written, or "" when it can: its
// directory must exist and be writable, and it must not be a directory
// itself. Checked before any port cycle.
std::string status_file_unwritable(const std::string& path);

}  // namespace morvane
