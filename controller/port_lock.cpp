/*
 * Takes a write lock on a file named after the port's base, without waiting for it. The
 * constructor does all the work and ends with either fd_ open or refusal_ filled, so callers must
 * ask taken() first. The open descriptor carries the lock until the destructor closes it.
 */
#include "port_lock.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "group_file.h"
#include "port_library.h"
#include "safe_directory.h"

namespace morvane {
namespace {

// The lock's directory: the system's, trusted when it is root's and nobody
// else may write it, else the user's runtime directory.
Place lock_directory()
{
    struct stat st {};
    // Only a missing directory leads to the user's own. One that is there but fails the check is a
    // refusal, since a fallback could have two users locking different files for one port.
    if (lstat(PortLock::system_directory, &st) != 0 && errno == ENOENT)
        return runtime_directory();
    const std::string problem = directory_problem(PortLock::system_directory, 0, 0002);
    return problem.empty() ? Place{PortLock::system_directory, {}} : Place{{}, problem};
}

// The owner of /proc/PID is the process's user. A user without a readable entry is given by
// number, and a process already gone as unknown.
std::string user_of(pid_t pid)
{
    struct stat st {};
    if (stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0)
        return "user unknown";
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (getpwuid_r(st.st_uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return std::string("user ") + found->pw_name;
    return "user " + std::to_string(st.st_uid);
}

}  // namespace

PortLock::PortLock(std::uint16_t base)
{
    const std::string port = "port " + base_readout(base);
    const Place place = lock_directory();
    if (place.path.empty()) {
        refusal_ = "the lock of " + port + " is not trusted: " + place.problem;
        return;
    }
    // For base 0x378 the file is 378H.lock.
    std::string path = place.path + "/" + base_readout(base) + ".lock";
    int fd = tovel::open_group_file(AT_FDCWD, path.c_str());
    // Outside group lp no real port is driven (the simulated PC is the
    // user's own): the runtime directory's lock serves.
    if (fd < 0 && errno == EACCES && place.path == system_directory) {
        const Place own = runtime_directory();
        if (own.path.empty()) {
            refusal_ = "the lock of " + port + " is not trusted: " + own.problem;
            return;
        }
        path = own.path + "/" + base_readout(base) + ".lock";
        fd = tovel::open_group_file(AT_FDCWD, path.c_str());
    }
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        refusal_ = "the lock of " + port + " cannot be taken: " + path + ": " +
                   (fd < 0 ? std::strerror(errno) : "not a plain file");
        if (fd >= 0)
            close(fd);
        return;
    }
    // Start and length stay 0, which covers the file from its first byte to whatever end it has,
    // even when empty.
    struct flock whole {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &whole) == 0) {
        // Record locks belong to the process: closing any other descriptor of this file in it
        // would drop the lock too, and a second PortLock on the same base in it would not be
        // refused.
        fd_ = fd;
        return;
    }
    const int error = errno;
    whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // F_GETLK fills in who blocks the lock. F_UNLCK means that the holder let go in between; the
    // first error is then reported, with no new try.
    if ((error == EACCES || error == EAGAIN) && fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK)
        refusal_ = port + " is driven by another Morvane (" + user_of(whole.l_pid) + ", pid " +
                   std::to_string(whole.l_pid) + ")";
    else
        refusal_ = "the lock of " + port + " cannot be taken: " + path + ": " + std::strerror(error);
    close(fd);
}

PortLock::~PortLock()
{
    // The file itself stays: with it removed, another process could lock a new file of the same
    // name beside a holder of the old one.
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace morvane
