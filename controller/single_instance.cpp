/*
 * Takes a non-blocking exclusive flock on a per-user lock file and keeps the descriptor open until
 * destruction, since closing it gives the lock up. Without a path or a file no lock is held, and
 * first() still answers true.
 */
#include "single_instance.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "private_directory.h"

namespace morvane {
namespace {

// ${TMPDIR:-/tmp}/morvane-<uid> (private_directory.h), or empty when it is
// not safe to use.
std::string private_tmp_dir()
{
    char dir[PATH_MAX];
    int error = 0;
    return tovel::private_directory("morvane", dir, sizeof dir, error) == tovel::PrivateDirectory::usable ? dir : "";
}

}  // namespace

std::string SingleInstance::lock_path()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string dir = runtime && runtime[0] == '/' ? std::string(runtime) : private_tmp_dir();
    return dir.empty() ? std::string() : dir + "/morvane.lock";
}

SingleInstance::SingleInstance()
{
    const std::string path = lock_path();
    if (path.empty())
        return;
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0)
        return;
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // EWOULDBLOCK alone means that another open file holds the lock; another error does not
        // count as a running copy.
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
