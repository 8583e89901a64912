// The control operator's hold of a Morvane: in memory, as a hold by signal
// always was, or with a state file (--state-directory) kept on disk, read
// at the start before the first cycle and rewritten at every hold and
// resume, so that whatever ends and starts Morvane again, a held link
// starts held. A state that cannot be read starts the link held: the
// operator resumes it on purpose.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "hold_state.h"

namespace morvane {

class KeptHold {
public:
    // The file's name in the state directory.
    static constexpr const char* file_name = "hold";

    // `directory`: the state directory, or none for a hold in memory only.
    explicit KeptHold(const std::optional<std::string>& directory);

    // At the start, at Unix time `now`: the kept state, if any. Returns why
    // a file there could not be read (the link is then held), or "".
    std::string load(std::int64_t now);

    const HoldState& state() const { return state_; }
    bool kept() const { return path_.has_value(); }
    const std::string& path() const { return *path_; }

    // Holds or resumes; returns why the state could not be kept on disk
    // (it holds in memory all the same), or "".
    std::string set(const HoldState& next);

private:
    std::optional<std::string> path_;
    HoldState state_;
};

}  // namespace morvane
