#include "hold_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "printable.h"
#include "replace_file.h"

namespace morvane {
namespace {

constexpr const char* keys[] = {"held", "since", "by", "uid", "reason"};

template <typename T>
std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// As bounded_text() leaves it: no control character, not too long.
bool one_printable_line(std::string_view text)
{
    return text.size() <= longest_reason &&
           std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::string error_text(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

}  // namespace

std::string bounded_text(std::string_view text, std::size_t longest)
{
    std::string out = tovel::printable(text);
    if (out.size() <= longest)
        return out;
    // Cut whole escapes only, then no UTF-8 character in half.
    out.clear();
    for (const char c : text) {
        const std::string one = tovel::printable(std::string_view(&c, 1));
        if (out.size() + one.size() > longest - 3)
            break;
        out += one;
    }
    std::size_t keep = out.size();
    while (keep > 0 && (static_cast<unsigned char>(out[keep - 1]) & 0xC0) == 0x80)
        --keep;
    if (keep > 0 && static_cast<unsigned char>(out[keep - 1]) >= 0xC0) {
        const unsigned char lead = static_cast<unsigned char>(out[keep - 1]);
        const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (out.size() - (keep - 1) < length)
            out.resize(keep - 1);
    }
    return out + "...";
}

std::string hold_state_text(const HoldState& s)
{
    return std::string("held=") + (s.held ? "1" : "0") + "\nsince=" + std::to_string(s.since) + "\nby=" + s.by +
           "\nuid=" + (s.uid ? std::to_string(*s.uid) : "") + "\nreason=" + s.reason + '\n';
}

std::optional<HoldState> parse_hold_state(std::string_view text, std::string& why)
{
    HoldState s;
    std::size_t line = 0;
    for (const char* key : keys) {
        ++line;
        const std::size_t end = text.find('\n');
        const std::string_view row = text.substr(0, end);
        const std::string prefix = std::string(key) + '=';
        why = "line " + std::to_string(line) + ": ";
        if (end == std::string_view::npos) {
            why += "missing or unfinished, '" + prefix + "' expected";
            return std::nullopt;
        }
        if (!row.starts_with(prefix)) {
            why += "'" + bounded_text(row, 40) + "' is not '" + prefix + "...'";
            return std::nullopt;
        }
        const std::string_view value = row.substr(prefix.size());
        text.remove_prefix(end + 1);
        const std::string_view name = key;
        bool good = true;
        if (name == "held") {
            good = value == "0" || value == "1";
            s.held = value == "1";
        } else if (name == "since") {
            const auto t = number<std::int64_t>(value);
            good = t && *t >= 0;
            s.since = t.value_or(0);
        } else if (name == "uid") {
            s.uid = number<std::uint32_t>(value);
            good = value.empty() || s.uid;
        } else {
            good = one_printable_line(value) && (name == "reason" || !value.empty());
            (name == "by" ? s.by : s.reason) = std::string(value);
        }
        if (!good) {
            why += "'" + bounded_text(row, 60) + "' is no value of " + key;
            return std::nullopt;
        }
    }
    if (!text.empty()) {
        why = "more than the " + std::to_string(std::size(keys)) + " lines of a state";
        return std::nullopt;
    }
    why.clear();
    return s;
}

HoldStateRead read_hold_state(const std::string& path, uid_t owner)
{
    HoldStateRead r;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        if (errno != ENOENT)
            r.error = error_text("cannot be opened", errno);
        return r;
    }
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) != 0)
        r.error = error_text("cannot be examined", errno);
    else if (!S_ISREG(st.st_mode))
        r.error = "is not a regular file";
    else if (st.st_uid != owner)
        r.error = "belongs to uid " + std::to_string(st.st_uid) + ", not to Morvane's uid " + std::to_string(owner);
    else if (st.st_mode & (S_IWGRP | S_IWOTH))
        r.error = "may be written by others than its owner";
    else if (st.st_size > static_cast<off_t>(longest_hold_file))
        r.error = "is too long for a state (" + std::to_string(st.st_size) + " bytes)";
    else {
        char buffer[longest_hold_file + 1];
        ssize_t n = 0;
        while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= longest_hold_file)
            text.append(buffer, static_cast<std::size_t>(n));
        if (n < 0)
            r.error = error_text("cannot be read", errno);
    }
    ::close(fd);
    if (r.error.empty()) {
        std::string why;
        r.state = parse_hold_state(text, why);
        if (!r.state)
            r.error = "is not a state: " + why;
    }
    return r;
}

std::string write_hold_state(const std::string& path, const HoldState& state)
{
    const int error = replace_file(path, hold_state_text(state), 0600, true);
    return error ? error_text(path, error) : std::string();
}

std::string holder(const HoldState& s)
{
    return s.uid ? s.by + " (uid " + std::to_string(*s.uid) + ")" : s.by;
}

std::string local_time_text(std::int64_t t)
{
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    char text[64];
    if (!::localtime_r(&when, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
        return std::to_string(t);
    return text;
}

}  // namespace morvane
