/*
 * Takes a non-blocking flock on morvane.lock in the runtime directory and keeps the descriptor
 * open, and so the lock, until destruction.
 */
#include "single_instance.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "safe_directory.h"

namespace morvane {

SingleInstance::SingleInstance()
{
    const Place place = runtime_directory();
    directory_ = place.path;
    unsafe_ = place.problem;
    if (directory_.empty())
        return;
    fd_ = open((directory_ + "/morvane.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        return;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK tells a lock held elsewhere from other failures of flock.
        another_runs_ = errno == EWOULDBLOCK;
        close(fd_);
        fd_ = -1;
    }
}

SingleInstance::~SingleInstance()
{
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace morvane
