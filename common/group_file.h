// A file that the members of its directory's group share (a lock, a turn):
// opened for reading and writing, or made readable and writable for the
// group (whatever the umask) when it is not there yet. A symbolic link is
// refused (ELOOP), and opening never blocks or takes a terminal.
#pragma once

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace tovel {

// `name` in the directory `directory` (or AT_FDCWD and a path); -1 and
// errno when it can be neither opened nor made.
inline int open_group_file(int directory, const char* name) noexcept
{
    constexpr int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK;
    for (int tries = 0; tries < 2; ++tries) {
        const int fd = openat(directory, name, flags);
        if (fd >= 0 || errno != ENOENT)
            return fd;
        const int made = openat(directory, name, flags | O_CREAT | O_EXCL, 0660);
        if (made >= 0) {
            fchmod(made, 0660);
            return made;
        }
        if (errno != EEXIST)
            return -1;
    }
    return -1;
}

}  // namespace tovel
