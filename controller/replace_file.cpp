/*
 * Writes the text to a sibling file, sets its mode and optionally flushes it, then renames it over
 * the target, so a failure up to the rename leaves the target as it was.
 */
#include "replace_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace morvane {
namespace {

int write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        // A write of 0 bytes counts as a full disk, since retrying it could loop for ever.
        if (n <= 0)
            return n < 0 ? errno : ENOSPC;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

int replace_file(const std::string& path, std::string_view text, mode_t mode, bool durable)
{
    const std::string temporary = path + ".new";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0)
        return errno;
    // The umask may take some of the mode.
    ::fchmod(fd, mode);
    int error = write_all(fd, text);
    if (!error && durable && ::fsync(fd) != 0)
        error = errno;
    // close can report a late write error; an earlier error is kept, being the first cause.
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    if (!durable)
        return 0;
    // The new text is already in place here: an error from now on means only that the rename may
    // not be on the disk.
    const int directory = ::open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory < 0)
        return errno;
    error = ::fsync(directory) != 0 ? errno : 0;
    ::close(directory);
    return error;
}

std::string directory_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    // "/run/x" gives "/run", "/x" gives "/" and "x" gives ".".
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace morvane
