/*
 * Each function makes one port cycle at label 1 and returns the negated `failed`, which only the
 * recovery code at label 3 sets to 1.
 */
#include "guarded_ports.h"

#include "fixup_table.h"

namespace tovel::guard {

bool in_byte(std::uint16_t port, std::uint8_t& value) noexcept
{
    std::uint32_t failed = 0;
    // The "+a" operand loads this into AL first, and a faulting IN leaves AL alone, so a refused
    // port yields 0xFF.
    std::uint8_t read = 0xFF;
    asm volatile("1:\tinb %w[port], %b[read]\n" TOVEL_GUARD_FIXUP
                 : [read] "+a"(read), [failed] "+r"(failed)
                 : [port] "Nd"(port)
                 : "memory");
    value = read;
    return !failed;
}

bool in_word(std::uint16_t port, std::uint16_t& value) noexcept
{
    std::uint32_t failed = 0;
    std::uint16_t read = 0xFFFF;
    // The processor checks both `port` and `port + 1` before the cycle, so one refused port faults
    // the whole word.
    asm volatile("1:\tinw %w[port], %w[read]\n" TOVEL_GUARD_FIXUP
                 : [read] "+a"(read), [failed] "+r"(failed)
                 : [port] "Nd"(port)
                 : "memory");
    value = read;
    return !failed;
}

bool out_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    std::uint32_t failed = 0;
    // The memory clobber keeps the compiler from moving loads and stores across the cycle.
    asm volatile("1:\toutb %b[value], %w[port]\n" TOVEL_GUARD_FIXUP
                 : [failed] "+r"(failed)
                 : [value] "a"(value), [port] "Nd"(port)
                 : "memory");
    return !failed;
}

bool out_word(std::uint16_t port, std::uint16_t value) noexcept
{
    std::uint32_t failed = 0;
    asm volatile("1:\toutw %w[value], %w[port]\n" TOVEL_GUARD_FIXUP
                 : [failed] "+r"(failed)
                 : [value] "a"(value), [port] "Nd"(port)
                 : "memory");
    return !failed;
}

}  // namespace tovel::guard
