// A message built in a fixed buffer, without the heap (the simulated
// library composes its one line about the machine file wherever its first
// call comes from, a signal handler included). Text that comes from outside
// (a path, an argument) goes in escaped, so that the line stays one
// printable line; what does not fit is cut off.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "printable.h"

namespace tovel::sim {

class LineBuffer {
public:
    LineBuffer(char* buffer, std::size_t size) noexcept : at_(buffer), size_(size)
    {
        if (size_ > 0)
            at_[0] = '\0';
    }

    LineBuffer& text(std::string_view s) noexcept
    {
        for (char c : s)
            put(c);
        return *this;
    }

    // Control characters and backslashes as \n, \t, \r, \xNN and \\.
    LineBuffer& escaped(std::string_view s) noexcept
    {
        length_ = tovel_printable_append(at_, size_, length_, s.data(), s.size());
        return *this;
    }

    LineBuffer& number(std::uint64_t n) noexcept
    {
        char digits[20];
        int count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count > 0)
            put(digits[--count]);
        return *this;
    }

    std::size_t length() const noexcept { return length_; }
    std::string_view view() const noexcept { return {at_, length_}; }

private:
    void put(char c) noexcept
    {
        if (length_ + 1 < size_) {
            at_[length_++] = c;
            at_[length_] = '\0';
        }
    }

    char* at_;
    std::size_t size_;
    std::size_t length_ = 0;
};

}  // namespace tovel::sim
