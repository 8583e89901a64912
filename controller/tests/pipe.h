// A pipe whose ends are closed on exec (dup2 gives a child its own end
// without the flag), each closed once at most.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace morvane::test {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe()
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) == 0) {
            read_end = fds[0];
            write_end = fds[1];
        }
    }
    ~Pipe()
    {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;
    void close_read()
    {
        if (read_end >= 0)
            close(read_end);
        read_end = -1;
    }
    void close_write()
    {
        if (write_end >= 0)
            close(write_end);
        write_end = -1;
    }
};

}  // namespace morvane::test
