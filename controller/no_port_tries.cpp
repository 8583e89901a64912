/*
 * Spaces out the restarts of a service that finds no port, by a count that outlives the process in
 * a small file. count_no_port_try reads the last count, stores it plus one and has no_port_try
 * turn it into a wait. forget_no_port_tries removes the file, so that the next failure is a first
 * try again.
 */
#include "no_port_tries.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "service_manager.h"
#include "whole_number.h"

namespace morvane {
namespace {

// The unit's RestartSec=, which comes after each try's end.
constexpr std::chrono::seconds restart_after{5};
constexpr std::chrono::seconds longest_spacing{60};

std::string count_file(const std::string& directory)
{
    return directory + "/no-port-tries";
}

}  // namespace

// Empty unless systemd started the process and the path is absolute. systemd separates several
// directories with colons; the first is taken.
std::string service_runtime_directory()
{
    const char* named = std::getenv("RUNTIME_DIRECTORY");
    if (!named || named[0] != '/' || !started_by_systemd())
        return {};
    const std::string directories = named;
    return directories.substr(0, directories.find(':'));
}

// Try 3 doubles 5 s twice to 20, so it waits 15 and the restart delay adds the other 5. From try 5
// on the spacing stays at 60 and the wait at 55; the loop stops there, however high the number.
NoPortTry no_port_try(int number)
{
    std::chrono::seconds spacing = restart_after;
    for (int n = 1; n < number && spacing < longest_spacing; ++n)
        spacing = std::min(spacing * 2, longest_spacing);
    const std::chrono::seconds wait = number == 1 ? std::chrono::seconds(0) : spacing - restart_after;
    return {number, wait, wait + restart_after};
}

NoPortTry count_no_port_try(const std::string& directory)
{
    const std::string path = count_file(directory);
    // Stays 0 when the file is missing or holds no valid count, which makes this the first try,
    // without a wait.
    int before = 0;
    if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW); fd >= 0) {
        char text[16];
        const ssize_t n = read(fd, text, sizeof text);
        close(fd);
        before = tovel::whole_number_in(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0), 1, 1000000)
                     .value_or(0);
    }
    const int number = before + 1;
    if (const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600); fd >= 0) {
        const std::string text = std::to_string(number);
        [[maybe_unused]] const ssize_t written = write(fd, text.data(), text.size());
        close(fd);
    }
    return no_port_try(number);
}

void forget_no_port_tries(const std::string& directory)
{
    unlink(count_file(directory).c_str());
}

}  // namespace morvane
