#include "event_log.h"

#include <ctime>

#include "command_line.h"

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
    if (!on_)
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03ld ", now.tv_nsec / 1000000);
    // One write a line, so that lines of several writers never interleave.
    const std::string whole = stamp + text + '\n';
    std::fwrite(whole.data(), 1, whole.size(), to_);
    std::fflush(to_);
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
        const bool keyed = data & (rig == Rig::a ? 1 : 2);
        std::optional<bool>& last = key_[static_cast<int>(rig)];
        if (last != keyed)
            line(std::string(name(rig)) + ": transmitter " + (keyed ? "keyed" : "released"));
        last = keyed;
    }
}

void EventLog::timed_out(Rig rig, std::chrono::seconds after)
{
    line(std::string(name(rig)) + ": time-out after " + std::to_string(after.count()) + " s, transmitter dropped");
}

void EventLog::re_armed(Rig rig)
{
    line(std::string(name(rig)) + ": time-out re-armed");
}

void EventLog::end(const std::string& how, std::optional<std::uint8_t> left_at)
{
    line("end: " + how + (left_at ? ", data register left at " + hex_byte(*left_at) : ", nothing written to the port"));
}

void EventLog::end_released(const std::string& how)
{
    line("end: " + how + ", data register released: wrote 0x00");
}

}  // namespace morvane
