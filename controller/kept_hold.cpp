/*
 * Memory leads and the disk follows: set() changes state_ before it writes the file, and load()
 * overwrites state_ with what the file says, so load() belongs before the first set().
 */
#include "kept_hold.h"

#include <unistd.h>

namespace morvane {

KeptHold::KeptHold(const std::optional<std::string>& directory)
{
    if (directory)
        path_ = *directory + '/' + file_name;
}

std::string KeptHold::load(std::int64_t now)
{
    if (!path_)
        return {};
    HoldStateRead read = read_hold_state(*path_, ::geteuid());
    // With neither a state nor an error there is no file, and the default stays: not held.
    if (read.state)
        state_ = *read.state;
    else if (!read.error.empty())
        state_ = HoldState{true, now, "Morvane", std::nullopt, "the kept state could not be read"};
    return read.error;
}

std::string KeptHold::set(const HoldState& next)
{
    state_ = next;
    return path_ ? write_hold_state(*path_, next) : std::string();
}

}  // namespace morvane
