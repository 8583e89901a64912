// Port instructions that may fault. Where the process's I/O permission
// bitmap does not grant a port, IN and OUT raise a general protection fault
// (SIGSEGV) before any cycle reaches the bus. Each of these is one such
// instruction in the fix-up table: it returns false when it faulted, and
// then nothing was read or written. A fault is recovered only while the
// fault handler comes first (inside a GuardedRegion, or after one in a
// process that has not replaced the handler since).
#pragma once

#include <cstdint>

namespace tovel::guard {

bool in_byte(std::uint16_t port, std::uint8_t& value) noexcept;
bool in_word(std::uint16_t port, std::uint16_t& value) noexcept;
bool out_byte(std::uint16_t port, std::uint8_t value) noexcept;
bool out_word(std::uint16_t port, std::uint16_t value) noexcept;

}  // namespace tovel::guard
