/*
 * Reads the options file strictly and turns what it cannot accept into one message naming the file
 * and, where known, the line. read_options_file does the file system's part and hands the text to
 * options_from_text, which walks it line by line and has line_problem judge each line that is not
 * blank or a comment. The first problem ends the work and drops the words found before it. The
 * fallback serves only where the file is absent or sets nothing, never in place of a refused file.
 */
#include "options_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "printable.h"

namespace morvane {
namespace {

constexpr std::string_view name = "MORVANE_OPTIONS";
constexpr std::string_view blanks = " \t";
// Far more than any line of options; a bigger file is no options file.
constexpr std::size_t longest_file = 64 * 1024;

// A run of blanks separates like a single one and blanks at the ends yield nothing, so no word is
// empty: " --lpt  2 " gives "--lpt" and "2".
std::vector<std::string> words_of(std::string_view text)
{
    std::vector<std::string> words;
    for (std::size_t at = text.find_first_not_of(blanks); at != std::string_view::npos;) {
        const std::size_t end = text.find_first_of(blanks, at);
        words.emplace_back(text.substr(at, end == std::string_view::npos ? end : end - at));
        at = end == std::string_view::npos ? end : text.find_first_not_of(blanks, end);
    }
    return words;
}

OptionsFile failed(const std::string& where, const std::string& what)
{
    return {{}, tovel::printable(where + ": " + what)};
}

// What is wrong with one line that is not blank and no comment, or nothing;
// `value` is set to the text between the quotes.
std::optional<std::string> line_problem(std::string_view line, std::string_view& value)
{
    // Tested before the name, which would otherwise be reported as the unknown name 'export
    // MORVANE_OPTIONS'.
    if (line.starts_with("export ") || line.starts_with("export\t"))
        return "'export' has no place here: the line is " + std::string(name) + "=\"OPTIONS\"";
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return "not an assignment: " + std::string(name) + "=\"OPTIONS\" expected";
    // Nothing is trimmed here: a blank before the equals sign makes the name unknown, and one
    // after it fails the quote test.
    const std::string_view given = line.substr(0, equals);
    if (given != name)
        return "unknown name '" + std::string(given) + "': the file sets " + std::string(name) + " alone";
    std::string_view rest = line.substr(equals + 1);
    if (!rest.starts_with('"'))
        return "the options are not in double quotes: " + std::string(name) + "=\"OPTIONS\"";
    const std::size_t closing = rest.find('"', 1);
    if (closing == std::string_view::npos)
        return std::string("no closing quote");
    // For "--lpt 2" in its quotes, closing is 8, so the 7 characters from index 1 are the value.
    value = rest.substr(1, closing - 1);
    // A shell would give these characters a meaning, but words_of splits at blanks alone, so they
    // are refused rather than passed on as they stand.
    if (const std::size_t odd = value.find_first_of("\\$`'"); odd != std::string_view::npos)
        return std::string("'") + value[odd] + "' between the quotes: the file is no shell, it holds options alone";
    if (rest.substr(closing + 1).find_first_not_of(blanks) != std::string_view::npos)
        return std::string("text after the closing quote");
    return std::nullopt;
}

}  // namespace

OptionsFile options_from_text(const std::string& path, std::string_view text, const char* fallback)
{
    // Without this test the mark's bytes would count as part of the first line and draw a puzzling
    // complaint about its content.
    if (text.starts_with("\xEF\xBB\xBF"))
        return failed(path + ":1", "a byte-order mark before the first line; save the file without it");
    // Kept apart from its words, so that an assignment of "" counts as set and gives no words, not
    // the fallback.
    std::optional<OptionsFile> set;
    int set_on = 0;
    int number = 0;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline ends at the text's size, as npos is larger; at then passes
        // the size and the loop stops.
        const std::size_t end = std::min(text.find('\n', at), text.size());
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        const std::string where = path + ":" + std::to_string(++number);
        // Comment lines are checked too. The cast keeps bytes from 0x80 up, negative where char is
        // signed, from passing for control characters.
        for (const char c : line)
            if (c == '\r')
                return failed(where, "a carriage return (a DOS line end); save the file with Unix line ends");
            else if (static_cast<unsigned char>(c) < 0x20 && c != '\t')
                return failed(where, "a control character");
        const std::size_t first = line.find_first_not_of(blanks);
        if (first == std::string_view::npos || line[first] == '#')
            continue;
        line = line.substr(first);
        std::string_view value;
        if (const std::optional<std::string> problem = line_problem(line, value))
            return failed(where, *problem);
        if (set)
            return failed(where, std::string(name) + " set a second time (first on line " + std::to_string(set_on) +
                                     ")");
        set = OptionsFile{words_of(value), {}};
        set_on = number;
    }
    return set ? *set : OptionsFile{words_of(fallback ? fallback : ""), {}};
}

OptionsFile read_options_file(const std::string& path, const char* fallback)
{
    struct stat st {};
    // lstat sees a symbolic link itself, so a link to nothing is not taken for an absent file: it
    // gets as far as open and is refused there.
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {words_of(fallback ? fallback : ""), {}};
        return failed(path, std::string("cannot look at it: ") + std::strerror(errno));
    }
    // O_NONBLOCK keeps the open from waiting for a writer on a named pipe, which the type check
    // below then refuses.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return failed(path, "a symbolic link to nothing");
        if (error == ELOOP)
            return failed(path, "a loop of symbolic links");
        return failed(path, std::string("cannot be read: ") + std::strerror(error));
    }
    std::string text;
    const char* problem = nullptr;
    // Asks about the opened descriptor, so the answer holds for what is read even if the path has
    // since been given to another file.
    if (fstat(fd, &st) != 0)
        problem = std::strerror(errno);
    else if (S_ISDIR(st.st_mode))
        problem = "a directory, not a file of options";
    else if (!S_ISREG(st.st_mode))
        problem = "not a plain file";
    else if (static_cast<std::size_t>(st.st_size) > longest_file)
        problem = "far too large for a file of options";
    char buffer[4096];
    // The size is checked again while reading, since a file can grow after fstat or report a size
    // of 0, as those in /proc do.
    for (ssize_t n = 0; !problem && (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR)
                continue;
            problem = std::strerror(errno);
        } else if (text.append(buffer, static_cast<std::size_t>(n)).size() > longest_file) {
            problem = "far too large for a file of options";
        }
    }
    close(fd);
    if (problem)
        return failed(path, problem);
    return options_from_text(path, text, fallback);
}

}  // namespace morvane
