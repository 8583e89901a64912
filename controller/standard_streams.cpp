#include "standard_streams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace morvane {
namespace {

bool error_closed = false;

}  // namespace

void open_closed_standard_streams()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        error_closed = error_closed || fd == STDERR_FILENO;
        // The lowest free descriptor: this one, the lower ones being open.
        const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            dup2(null, fd);
            close(null);
        }
    }
}

bool standard_error_was_closed()
{
    return error_closed;
}

}  // namespace morvane
