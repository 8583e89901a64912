/* Text from outside the program (an argument, a file name, an environment
 * value) as a message shows it: control characters and backslashes written
 * as \n, \t, \r, \xNN and \\, so that whatever it holds the message stays
 * one line and sends nothing to the terminal. In C, for tovel-run, and with
 * a C++ form below; no heap in the C form, so that it also serves code that
 * may not allocate (a signal handler, the simulated library's first call). */
#ifndef TOVEL_COMMON_PRINTABLE_H
#define TOVEL_COMMON_PRINTABLE_H

#include <stddef.h>

/* At most this many bytes for each byte of the text ("\x1b"). */
#define TOVEL_PRINTABLE_WIDTH 4

/* Appends `text` (`length` bytes), escaped, to the string of `at` bytes in
 * `out`, a buffer of `size` bytes that stays NUL-terminated; what does not
 * fit is cut off. Returns the string's new length. */
static inline size_t tovel_printable_append(char* out, size_t size, size_t at, const char* text, size_t length)
{
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = (unsigned char)text[i];
        char code[TOVEL_PRINTABLE_WIDTH] = {'\\', 0, 0, 0};
        size_t n = 2;
        if (byte == '\n')
            code[1] = 'n';
        else if (byte == '\t')
            code[1] = 't';
        else if (byte == '\r')
            code[1] = 'r';
        else if (byte == '\\')
            code[1] = '\\';
        else if (byte < 0x20 || byte == 0x7F) {
            code[1] = 'x';
            code[2] = hex[byte >> 4];
            code[3] = hex[byte & 15];
            n = 4;
        } else {
            code[0] = (char)byte;
            n = 1;
        }
        for (size_t k = 0; k < n && at + 1 < size; ++k)
            out[at++] = code[k];
    }
    if (size > 0)
        out[at < size ? at : size - 1] = '\0';
    return at;
}

#ifdef __cplusplus
#include <string>
#include <string_view>

namespace tovel {

// `text`, escaped, whole.
inline std::string printable(std::string_view text)
{
    std::string out(TOVEL_PRINTABLE_WIDTH * text.size() + 1, '\0');
    out.resize(tovel_printable_append(out.data(), out.size(), 0, text.data(), text.size()));
    return out;
}

}  // namespace tovel
#endif

#endif
