#include "single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace morvane {
namespace {

// /tmp/morvane-<uid>, created 0700 if missing; accepted only if it is a real
// directory of this user that nobody else can write into.
std::string private_tmp_dir()
{
    const std::string dir = "/tmp/morvane-" + std::to_string(getuid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return {};
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 0077) != 0)
        return {};
    return dir;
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
