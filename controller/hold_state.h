// The control operator's hold as Morvane keeps it on disk, so that a link
// held stays held across a crash, the watchdog, an upgrade or a reboot: a
// few lines of text in a file of the service's state directory,
//   held=1
//   since=1798790103
//   by=alice
//   uid=1000
//   reason=thunderstorm
// replaced whole through a rename, so that a power cut at any instant
// leaves the old state or the new one, never a mixture.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

struct HoldState {
    bool held = false;
    std::int64_t since = 0;             // Unix time of the last hold or resume
    // Text as bounded_text() makes it, which the file keeps as it is.
    std::string by;                     // a user name, or the signal's ("SIGUSR1")
    std::optional<std::uint32_t> uid;   // the user's, where known
    std::string reason;                 // may be empty
    bool operator==(const HoldState&) const = default;
};

// The longest reason kept; a longer one is cut there.
inline constexpr std::size_t longest_reason = 200;
// Larger files are no state of Morvane's.
inline constexpr std::size_t longest_hold_file = 1024;

// Outside text (a reason, a user name) as the state, the log and every
// reply show it: one line of printable characters, at most `longest` bytes.
std::string bounded_text(std::string_view text, std::size_t longest = longest_reason);

std::string hold_state_text(const HoldState& state);
// The state in `text`, or why it is none ("line 2: ...").
std::optional<HoldState> parse_hold_state(std::string_view text, std::string& why);

struct HoldStateRead {
    std::optional<HoldState> state;  // none: no file, or `error`
    std::string error;               // why a file there is no state
};
// Reads the file at `path`, which must be a regular file of `owner`'s that
// nobody else may write.
HoldStateRead read_hold_state(const std::string& path, uid_t owner);

// Replaces the file at `path` by `state`: written to `path`.new, flushed to
// the disk, renamed over `path`, and the directory flushed. Returns the
// error ("<what>: <strerror>"), or "".
std::string write_hold_state(const std::string& path, const HoldState& state);

// "alice (uid 1000)", "SIGUSR1".
std::string holder(const HoldState& state);
// Unix time `t` as local time with its zone, "2027-01-01 17:55:03 UTC".
std::string local_time_text(std::int64_t t);

}  // namespace morvane
