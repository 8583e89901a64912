// How morvanectl and Morvane speak over the service's control socket: one
// request line from morvanectl ("hold REASON", "resume", "status"), then
// Morvane's answer, "ok" or "refused" on its first line and the text for
// the operator on the lines after it, and Morvane closes the connection.
// The socket belongs to root and group morvane-control, mode 0660
// (morvane.socket), and Morvane checks each peer's credentials itself too.
#pragma once

#include <cstddef>

namespace morvane::control {

inline constexpr const char* default_socket = "/run/morvane-control.sock";
inline constexpr const char* group = "morvane-control";
// The name morvane.socket gives the socket it hands to the service.
inline constexpr const char* socket_name = "control";
// A request is a line of at most this many bytes, its newline included.
inline constexpr std::size_t longest_request = 512;
inline constexpr const char* ok = "ok";
inline constexpr const char* refused = "refused";

}  // namespace morvane::control
