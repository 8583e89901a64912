// A whole number as a command line gives one: the text is the number and
// nothing else (no blank, no sign but a leading minus, no unit), within
// `lowest` to `highest`; anything else is none.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>

namespace tovel {

inline std::optional<int> whole_number_in(std::string_view text, int lowest, int highest)
{
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || number < lowest ||
        number > highest)
        return std::nullopt;
    return number;
}

}  // namespace tovel
