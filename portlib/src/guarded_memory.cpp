// Guarded byte and word reads and writes of the calling process's memory:
// one access of the stated width each, a fault of it reported as -1.
#include "tovel.h"

#include "export.h"
#include "guarded_access.h"

namespace {

constexpr int32_t faulted = -1;
constexpr int32_t byte_faulted = 0xFFFF;  // -1 in the 16 bits of Peek's result

std::uintptr_t to_address(intptr_t address)
{
    return static_cast<std::uintptr_t>(address);
}

}  // namespace

extern "C" {

TOVEL_API int32_t TOVEL_CALL Peek(intptr_t address)
{
    const tovel::guard::GuardedRegion region;
    uint8_t byte;
    return tovel::guard::read_byte(to_address(address), byte) ? byte : byte_faulted;
}

TOVEL_API int32_t TOVEL_CALL Peekw(intptr_t address)
{
    const tovel::guard::GuardedRegion region;
    uint16_t word;
    return tovel::guard::read_word(to_address(address), word) ? static_cast<int16_t>(word) : faulted;
}

TOVEL_API int32_t TOVEL_CALL Poke(intptr_t address, int32_t value)
{
    const tovel::guard::GuardedRegion region;
    return tovel::guard::write_byte(to_address(address), static_cast<uint8_t>(value)) ? 0 : faulted;
}

TOVEL_API int32_t TOVEL_CALL Pokew(intptr_t address, int32_t value)
{
    const tovel::guard::GuardedRegion region;
    return tovel::guard::write_word(to_address(address), static_cast<uint16_t>(value)) ? 0 : faulted;
}

}  // extern "C"
