/*
 * Escapes text for HTML in one pass over its bytes. escaped handles ASCII itself and asks
 * sequence_at about any byte from 0x80 up, which tells how many bytes of valid UTF-8 start there.
 * On 0 it replaces that single byte and tries again at the next, so that good text after a broken
 * sequence is kept.
 */
#include "html_text.h"

#include <cstdint>

namespace dashboard {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at `at` (of a character that
// is no control), or 0.
std::size_t sequence_at(std::string_view text, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(at);
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07;
    } else {
        // Continuation bytes, 0xC0, 0xC1 and anything above 0xF4 cannot begin a sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is turned away before its missing bytes are read.
    if (at + length > text.size())
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
        code = code << 6 | (byte(at + i) & 0x3F);
    }
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    const bool c1_control = code >= 0x80 && code <= 0x9F;
    const bool surrogate = code >= 0xD800 && code <= 0xDFFF;
    // Overlong forms fail against the least code for their length: E0 80 AF decodes to 0x2F, below
    // 0x800.
    if (code < least[length] || code > 0x10FFFF || surrogate || c1_control)
        return 0;
    return length;
}

}  // namespace

std::string escaped(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char c = text[at];
        const auto byte = static_cast<std::uint8_t>(c);
        if (byte >= 0x80) {
            const std::size_t length = sequence_at(text, at);
            out += length ? text.substr(at, length) : replacement;
            at += length ? length : 1;
            continue;
        }
        ++at;
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        // Tab and newline are control characters here too, and are replaced.
        default: out += byte < 0x20 || byte == 0x7F ? replacement : std::string_view(&c, 1);
        }
    }
    return out;
}

}  // namespace dashboard
