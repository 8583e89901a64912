/*
 * Keeps the operator's hold across restarts as a small text file of key=value lines, and words its
 * parts for the log. write_hold_state() puts out what hold_state_text() composes;
 * read_hold_state() checks the file itself first and then has parse_hold_state() check every line,
 * so that a doubtful file ends in an error text and not in a guessed state. The character checks
 * at the top serve both the parser and bounded_text().
 */
#include "hold_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <vector>

#include "printable.h"
#include "replace_file.h"

namespace morvane {
namespace {

// The order is part of the format: the parser expects the lines in just this order, and
// hold_state_text() must write them so.
constexpr const char* keys[] = {"held", "since", "by", "uid", "reason"};

template <typename T>
std::optional<T> number(std::string_view text)
{
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12x", an empty text, a leading space and a value too
    // large for T are all refused.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The length of the character at `text[i]` when it may be shown as it
// is (printable ASCII, or a UTF-8 character from U+00A0 on, neither
// overlong nor a surrogate), else 0.
std::size_t shown_as_is(std::string_view text, std::size_t i)
{
    // Past the end this gives 0, which lies outside every continuation range, so a character cut
    // off at the end is refused without a check of its own.
    const auto byte = [&](std::size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    const unsigned lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F)
        return 1;
    // The first continuation byte's range, which rules out overlong forms,
    // surrogates, code points beyond U+10FFFF and the C1 controls.
    unsigned low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead == 0xC2)
        length = 2, low = 0xA0;
    else if (lead > 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3, low = lead == 0xE0 ? 0xA0 : 0x80, high = lead == 0xED ? 0x9F : 0xBF;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4, low = lead == 0xF0 ? 0x90 : 0x80, high = lead == 0xF4 ? 0x8F : 0xBF;
    if (length == 0 || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 2; k < length; ++k)
        if (byte(k) < 0x80 || byte(k) > 0xBF)
            return 0;
    return length;
}

// A byte that is not shown as it is: "\n", "\x1b", "\\", "\xff".
std::string escaped(unsigned char byte)
{
    if (byte < 0x80) {
        const char c = static_cast<char>(byte);
        return tovel::printable(std::string_view(&c, 1));
    }
    static const char hex[] = "0123456789abcdef";
    return {'\\', 'x', hex[byte >> 4], hex[byte & 15]};
}

// As bounded_text() leaves it: every character shown as it is, and no
// longer than a reason.
bool one_printable_line(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size())
        if (const std::size_t n = shown_as_is(text, i))
            i += n;
        else
            return false;
    // A newline is not shown as it is, so a text that passes cannot break the file's line
    // structure.
    return text.size() <= longest_reason;
}

std::string error_text(const std::string& what, int error)
{
    return what + ": " + std::strerror(error);
}

}  // namespace

std::string bounded_text(std::string_view text, std::size_t longest)
{
    // Each character as it is shown: itself, or its escape.
    std::vector<std::string> shown;
    // The full length is needed before anything is put out, as only a text that is too long gives
    // up room for the dots. With `longest` 10, ten letters stay whole, while twelve become seven
    // and "...". Cuts fall between characters or whole escapes, never inside one. `longest` must
    // be at least 3, or the subtraction below wraps round.
    std::size_t size = 0;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = shown_as_is(text, i);
        shown.push_back(n ? std::string(text.substr(i, n)) : escaped(static_cast<unsigned char>(text[i])));
        size += shown.back().size();
        i += n ? n : 1;
    }
    std::string out;
    for (const std::string& one : shown) {
        if (size > longest && out.size() + one.size() > longest - 3)
            return out + "...";
        out += one;
    }
    return out;
}

// Nothing is escaped here, so `by` and `reason` must already be printable lines within the limit,
// and `by` not empty, or the parser will refuse the file.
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
        // Set ahead of the checks, so that each failure only adds its cause; success clears it at
        // the end.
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
            // number() gives nothing for an empty value and for a bad one alike. Only the empty
            // one is good: it stands for a holder without a uid.
            good = value.empty() || s.uid;
        } else {
            // The reason may be empty, the holder's name may not.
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

// A file that does not exist is no error: the result then has neither state nor error, which
// callers must tell apart from a file that could not be used.
HoldStateRead read_hold_state(const std::string& path, uid_t owner)
{
    HoldStateRead r;
    // O_NOFOLLOW refuses a symbolic link as the last part of the path, and O_NONBLOCK keeps a FIFO
    // there from blocking the open. The checks below use the open descriptor, so they concern the
    // very file that is read.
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
        // The size was checked before, but the file may grow meanwhile; the loop therefore stops
        // once the text is over the limit.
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
    // Mode 0600 meets the reader's demand that nobody but the owner may write the file.
    const int error = replace_file(path, hold_state_text(state), 0600, true);
    return error ? error_text(path, error) : std::string();
}

std::string holder(const HoldState& s)
{
    // The test is whether a uid is present, so root's uid 0 is shown too.
    return s.uid ? s.by + " (uid " + std::to_string(*s.uid) + ")" : s.by;
}

std::string local_time_text(std::int64_t t)
{
    const std::time_t when = static_cast<std::time_t>(t);
    std::tm local{};
    char text[64];
    // If the time cannot be converted or does not fit, the plain count of seconds is given
    // instead.
    if (!::localtime_r(&when, &local) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
        return std::to_string(t);
    return text;
}

}  // namespace morvane
