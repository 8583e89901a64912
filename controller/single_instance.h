// One copy of the controller per user session: the first copy holds an
// exclusive flock on a file in the user's runtime directory for as long as
// it lives. The kernel drops the lock when the process ends, however it
// ends (SIGKILL included), so nothing stale can block the next start.
#pragma once

#include <string>

namespace morvane {

class SingleInstance {
public:
    // Tries to become the one running copy.
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // False when another copy of the program already holds the lock.
    bool first() const { return !another_runs_; }

    // Why the runtime directory is not trusted (safe_directory.h); empty
    // when it is. Nothing may be done then: another user could have
    // disabled the lock.
    const std::string& unsafe() const { return unsafe_; }

    // The runtime directory ($XDG_RUNTIME_DIR, else a private
    // ${TMPDIR:-/tmp}/morvane-<uid>), where the lock, morvane.lock, is;
    // empty when none is usable.
    const std::string& directory() const { return directory_; }

private:
    std::string directory_;
    std::string unsafe_;
    int fd_ = -1;
    bool another_runs_ = false;
};

}  // namespace morvane
