/*
 * Keeps the driven port in a one-line file. port_record_text and port_record_from_text are the two
 * sides of its format and must change together; write_port_record and read_port_record handle the
 * file around them. A missing file reads as absent, while one that cannot be opened or parsed is
 * corrupt, with no port guessed from it.
 */
#include "port_record.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "options.h"
#include "whole_number.h"

namespace morvane {

std::string port_record_text(const DrivenPort& port)
{
    char text[40];
    // Adapter 2 at 0x378 gives "lpt=2 base=0x0378"; the padding matters, as the reader insists on
    // four digits.
    std::snprintf(text, sizeof text, "lpt=%d base=0x%04x\n", port.adapter, static_cast<unsigned>(port.base));
    return text;
}

PortRecord port_record_from_text(const std::string& path, std::string_view text)
{
    const PortRecord corrupt{PortRecord::State::corrupt, {}, "the record " + path + " is damaged"};
    constexpr std::string_view lpt = "lpt=";
    constexpr std::string_view base = " base=0x";
    // The final newline shows that the line is complete; a record cut short lacks it.
    if (!text.starts_with(lpt) || !text.ends_with('\n'))
        return corrupt;
    text.remove_suffix(1);
    const std::size_t base_at = text.find(base);
    if (base_at == std::string_view::npos)
        return corrupt;
    // The text starts with "lpt=", so base_at is at least 4 and the length cannot wrap below zero.
    const std::optional<int> adapter = tovel::whole_number_in(text.substr(lpt.size(), base_at - lpt.size()),
                                                              first_adapter, last_adapter);
    const std::string_view hex = text.substr(base_at + base.size());
    unsigned value = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // from_chars stops at the first character that is no digit, so the end is checked as well:
    // "03g8" fails there, "378" by its length. Base 0 would mean no port.
    if (!adapter || hex.size() != 4 || error != std::errc() || end != hex.data() + hex.size() || value == 0)
        return corrupt;
    return {PortRecord::State::present, {*adapter, static_cast<std::uint16_t>(value)}, {}};
}

std::string write_port_record(const std::string& dir, const DrivenPort& port)
{
    const std::string path = dir + "/" + port_record_name;
    const std::string made = path + ".new";
    const std::string text = port_record_text(port);
    // Removes what an interrupted write may have left, on which O_EXCL would make the open fail.
    unlink(made.c_str());
    const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return made + ": " + std::strerror(errno);
    const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    const int error = errno;
    // close comes first in the condition so that it runs after a failed write too; its own failure
    // also counts, and the old record then stays in place.
    if (close(fd) != 0 || !written) {
        unlink(made.c_str());
        return made + ": " + std::strerror(written ? errno : error);
    }
    if (rename(made.c_str(), path.c_str()) != 0) {
        // Put into words before unlink, which may change errno.
        const std::string why = path + ": " + std::strerror(errno);
        unlink(made.c_str());
        return why;
    }
    return {};
}

PortRecord read_port_record(const std::string& dir)
{
    const std::string path = dir + "/" + port_record_name;
    // O_NOFOLLOW makes a symbolic link fail to open, so it is reported as corrupt rather than
    // followed.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT)
            return {};
        return {PortRecord::State::corrupt, {}, "the record " + path + " cannot be read: " + std::strerror(errno)};
    }
    char text[64];
    const ssize_t n = read(fd, text, sizeof text);
    close(fd);
    // A failed read or an empty file passes on an empty text, which is found corrupt.
    return port_record_from_text(path, std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0));
}

}  // namespace morvane
