// A whole number as a command line gives one: the text is the number's
// digits and nothing else (no blank, no sign, no unit, no leading zero but
// for 0 itself: "-0", "+5" and "01" are none, as tovel-run reads an
// adapter's number), within `lowest` to `highest`; anything else is none.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tovel {

inline std::optional<int> whole_number_in(std::string_view text, int lowest, int highest)
{
    if (text.empty() || text.front() < '0' || text.front() > '9' || (text.front() == '0' && text.size() > 1))
        return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size() || number < lowest || number > highest)
        return std::nullopt;
    return number;
}

}  // namespace tovel
