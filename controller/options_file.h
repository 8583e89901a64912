// The service's options file (/etc/default/morvane), read by Morvane and by
// morvane-release themselves rather than by systemd, which would skip a line
// it cannot read, re-read the file for the release after an edit, and let
// Qt's options through. Its one form, as the shipped file shows it: blank
// lines, comment lines (# first), and at most once
//   MORVANE_OPTIONS="WORD WORD ..."
// whose words, split at blanks, are Morvane's options. Anything else is
// refused, named by file and line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct OptionsFile {
    std::vector<std::string> words;
    std::string problem;  // "FILE:LINE: what is wrong", or "FILE: ..."; empty when read
};

// The words of MORVANE_OPTIONS in `path`. A file that is not there, or one
// that sets nothing, gives the words of `fallback` (the service's default,
// $MORVANE_OPTIONS of the unit; none when null).
OptionsFile read_options_file(const std::string& path, const char* fallback);

// The same for the text of a file at `path` that was read.
OptionsFile options_from_text(const std::string& path, std::string_view text, const char* fallback);

}  // namespace morvane
