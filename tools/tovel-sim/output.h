// Standard output, with its first write error kept: a full disk, or a
// pipe whose reader went away, must be told apart from success.
#pragma once

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

namespace tovel::sim_tool {

class Output {
public:
    void text(const char* s)
    {
        if (std::fputs(s, stdout) == EOF)
            failed();
    }

    // One line, printf-style.
    __attribute__((format(printf, 2, 3))) void line(const char* format, ...)
    {
        va_list args;
        va_start(args, format);
        const int written = std::vprintf(format, args);
        va_end(args);
        if (written < 0 || std::putchar('\n') == EOF)
            failed();
    }

    // Writes out what is buffered; true when everything reached the file.
    bool finish()
    {
        if (std::fflush(stdout) != 0 || std::ferror(stdout))
            failed();
        return error_ == 0;
    }

    std::string error() const
    {
        return std::string("cannot write the output: ") + std::strerror(error_ ? error_ : EIO);
    }

private:
    void failed()
    {
        if (error_ == 0)
            error_ = errno ? errno : EIO;
    }

    int error_ = 0;
};

}  // namespace tovel::sim_tool
