#include "event_log.h"

#include <cstdio>

#include "command_line.h"
#include "rig_wiring.h"

namespace morvane {
namespace {

const char* name(Rig rig)
{
    return rig == Rig::a ? "rig A" : "rig B";
}

std::string hex_byte(std::uint8_t value)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

}  // namespace

void EventLog::line(const std::string& text)
{
    if (on_)
        to_.put(stamped(text));
}

void EventLog::start(std::optional<std::chrono::seconds> time_out, bool release_on_exit)
{
    line(std::string("start: morvane ") + gui_main::version() + ", time-out " +
         (time_out ? std::to_string(time_out->count()) + " s" : std::string("off")) + ", release on exit " +
         (release_on_exit ? "on" : "off"));
}

void EventLog::library_loaded(const std::string& path)
{
    line("start: library file " + path + " loaded");
}

void EventLog::port_found(const std::string& readout)
{
    line("start: port found at " + readout);
}

void EventLog::carriers(bool rig_a, bool rig_b)
{
    for (const Rig rig : {Rig::a, Rig::b}) {
        const bool on = rig == Rig::a ? rig_a : rig_b;
        std::optional<bool>& last = carrier_[static_cast<int>(rig)];
        if (last != on)
            line(std::string(name(rig)) + ": carrier " + (on ? "on" : "off"));
        last = on;
    }
}

void EventLog::keys(std::uint8_t data)
{
    for (const Rig rig : {Rig::a, Rig::b}) {
        const bool keyed = data & rig_wiring::key(rig);
        std::optional<bool>& last = key_[static_cast<int>(rig)];
        if (last != keyed)
            line(std::string(name(rig)) + ": transmitter " + (keyed ? "keyed" : "released"));
        last = keyed;
    }
}

void EventLog::time_out(const TimeOutEvent& event, std::chrono::seconds limit)
{
    if (event.kind == TimeOutEvent::Kind::timed_out)
        line(std::string(name(event.rig)) + ": time-out after " + std::to_string(limit.count()) +
             " s, transmitter dropped");
    else
        line(std::string(name(event.rig)) + ": time-out re-armed");
}

void EventLog::port_busy(bool busy)
{
    if (busy == port_busy_)
        return;
    port_busy_ = busy;
    line(busy ? "port busy: another program holds it; cycles go on" : "port back: reachable again");
}

void EventLog::end(const std::string& how, std::optional<std::uint8_t> left_at)
{
    line("end: " + how + (left_at ? ", data register left at " + hex_byte(*left_at) : ", nothing written to the port"));
}

void EventLog::end_released(const std::string& how)
{
    line("end: " + how + ", data register released: wrote 0x00");
}

void EventLog::held(bool on)
{
    line(on ? "hold: transmitters held by the control operator" : "hold: transmitters resumed");
}

void EventLog::no_port(const std::string& cause)
{
    to_.put("morvane: no printer port: " + cause + "\n");
}

void EventLog::library_missing(const std::string& what)
{
    line("no port library: " + what);
}

void EventLog::released_by_command(const std::string& readout)
{
    line("release: wrote 0x00 to the data register at " + readout);
}

void EventLog::release_refused()
{
    line("release: another Morvane runs and owns the port; nothing written");
}

void EventLog::release_busy()
{
    line("release: another program held the port for a second; nothing written");
}

void EventLog::status_file_failed(const std::string& why)
{
    line("status file: " + why + "; the link goes on without it");
}

}  // namespace morvane
