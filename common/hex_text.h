// How messages and trace lines here write a port, an address or a
// register's byte: "0x", then lowercase hex digits, zero-padded to at least
// `digits`.
#pragma once

#include <cstdio>
#include <string>

namespace tovel {

inline std::string hex(unsigned value, int digits = 1)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*x", digits, value);
    return text;
}

}  // namespace tovel
