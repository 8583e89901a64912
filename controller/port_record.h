// The record of the port that Morvane drives, written before its first
// cycle in its runtime directory (the service's own, /run/morvane), so that
// morvane-release frees that port after any end of it, whatever the
// options file says by then. One line, "lpt=N base=0xHHHH", readable by
// the user alone; replaced whole (a new file renamed over it), so that a
// reader finds the old record or the new one, never half of one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

struct DrivenPort {
    int adapter = 0;         // 1 to 3
    std::uint16_t base = 0;  // 1 to 0xFFFF
};

struct PortRecord {
    enum class State { absent, present, corrupt } state = State::absent;
    DrivenPort port;
    std::string problem;  // for corrupt: what is wrong, naming the file
};

inline constexpr const char* port_record_name = "morvane.port";

std::string port_record_text(const DrivenPort& port);
// The record in `text`, present or corrupt; `path` names it in the problem.
PortRecord port_record_from_text(const std::string& path, std::string_view text);

// Writes the record into directory `dir`; what failed, or empty.
std::string write_port_record(const std::string& dir, const DrivenPort& port);
PortRecord read_port_record(const std::string& dir);

}  // namespace morvane
