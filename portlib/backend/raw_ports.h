// Port cycles by the processor's own IN and OUT instructions, wherever the
// process may make them: every port once iopl(3) succeeded in the calling
// thread (CAP_SYS_RAWIO), else the ports that the I/O permission bitmap
// grants (ioperm, inherited from a launcher such as tovel-run).
//
// Which ports the bitmap grants is learnt from the cycles themselves: the
// first cycle at a port is made under the fault guard (a cycle at a port
// that is not granted faults before it reaches the bus); from then on the
// port is known and its cycles cost no system call. Nothing is ever probed:
// a port's first cycle is the caller's own.
#pragma once

#include <cstdint>

namespace tovel::hw::raw {

// Each makes its cycle and returns true where the process may; otherwise
// it returns false and nothing reached the port. A word cycle needs both of
// its ports. errno is left as it was.
bool read_byte(std::uint16_t port, std::uint8_t& value) noexcept;
bool write_byte(std::uint16_t port, std::uint8_t value) noexcept;
bool read_word(std::uint16_t port, std::uint16_t& value) noexcept;
bool write_word(std::uint16_t port, std::uint16_t value) noexcept;

// Whether the calling thread holds iopl(3), the right to every port (asked
// for at the thread's first call).
bool thread_holds_iopl() noexcept;

}  // namespace tovel::hw::raw
