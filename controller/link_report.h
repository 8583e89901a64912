// What the link is doing, told to those who watch it without the window:
// the one-line status that systemd shows and the figures of the status
// file, both made from each control cycle's outcome.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "control_cycle.h"
#include "port_hold.h"
#include "status_file.h"
#include "traffic_counts.h"

namespace morvane {

class LinkReport {
public:
    using Clock = ControlCycle::Clock;

    // `identifies`: with station identification, told as well; so is the
    // hold input, `holds_by_input`.
    LinkReport(std::string version, std::optional<std::chrono::seconds> time_out, bool identifies = false,
               bool holds_by_input = false, std::optional<int> heartbeat_bit = std::nullopt);

    // The port's base ("378H") and, where the kernel's driver reaches it,
    // its adapter and device node ("LPT1", "/dev/parport0"), which the
    // status line and the file name too.
    void port_found(const std::string& readout, const std::string& adapter = {}, const std::string& device = {})
    {
        metrics_.port = readout;
        metrics_.adapter = adapter;
        metrics_.device = device;
    }
    void port_hold(PortHold hold) { metrics_.port_hold = hold; }
    // The traffic's counts so far, for the file.
    void traffic(const TrafficCounts& counts)
    {
        for (int rig = 0; rig < 2; ++rig) {
            metrics_.key_ups[rig] = counts.key_ups[rig];
            metrics_.kerchunks[rig] = counts.kerchunks[rig];
        }
    }
    // Who holds or last resumed ("alice (uid 1000)"; empty: unnamed) and
    // since when, Unix time; told from the next cycle on.
    void hold(const std::string& by, std::int64_t since);

    // After each cycle: its outcome, the data bits the time-out holds, the
    // operator's hold, whether the port was held by another program, and
    // when the cycle ran. True when what the status line or the file tells,
    // but for the time counters, changed.
    bool cycle(const CycleOutcome& outcome, std::uint8_t timed_out_bits, bool held, bool port_busy,
               Clock::time_point now);

    // A cycle whose status read found the port held by another program: it
    // decided nothing, and the status line says so until the next real one.
    void port_unreachable() { port_busy_ = true; }

    // The port lost for good (PortReach), held by `holder` as the kernel
    // names it ("" when unknown): the status line tells the failure first,
    // until port_reached().
    void port_lost(const std::string& holder);
    void port_reached();

    // "rig A receiving, rig B keyed; time-out 180 s", "rig A idle, rig B
    // receiving; transmitters held", "...; transmitters held by alice (uid
    // 1000) since 2027-01-01 17:55:03 UTC", "rig A in hang time, rig B keyed";
    // "...; transmitters held by the hold input"; "...; identifying" while
    // an ID goes out; "; heartbeat bit 3" or "; no heartbeat" last. Through
    // the kernel's driver the port comes first: "LPT1, /dev/parport0: rig A
    // idle, ...". While the port is lost: "port 378H unreachable, held by
    // ppdev0: the link is down; ...".
    std::string status_line() const;
    const LinkMetrics& metrics() const { return metrics_; }

private:
    LinkMetrics metrics_;
    const std::optional<std::chrono::seconds> time_out_;
    const std::optional<int> heartbeat_bit_;
    std::string holder_;
    bool port_busy_ = false;
    bool holder_changed_ = false;
    bool delayed_[2] = {};  // a carrier waits out the key-up delay
    std::optional<Clock::time_point> last_cycle_;
};

}  // namespace morvane
