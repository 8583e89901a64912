// The four guarded memory accesses, and the look-up in the fix-up table of
// every guarded instruction of the library (fixup_table.h).
#include "guarded_access.h"

#include "fault_recovery.h"
#include "fixup_table.h"

namespace tovel::guard {

// One entry of the fix-up table.
struct Fixup {
    std::int32_t access;    // relative to the address of this field
    std::int32_t recovery;  // relative to the address of this field
};

namespace {

std::uintptr_t resolve(const std::int32_t& field)
{
    return reinterpret_cast<std::uintptr_t>(&field) + static_cast<std::uintptr_t>(static_cast<std::intptr_t>(field));
}

}  // namespace
}  // namespace tovel::guard

// The linker's bounds of the tovel_fixups section of this library file.
extern "C" {
extern const tovel::guard::Fixup __start_tovel_fixups[] __attribute__((visibility("hidden")));
extern const tovel::guard::Fixup __stop_tovel_fixups[] __attribute__((visibility("hidden")));
}

namespace tovel::guard {

std::uintptr_t recovery_point(std::uintptr_t pc) noexcept
{
    for (const Fixup* fixup = __start_tovel_fixups; fixup != __stop_tovel_fixups; ++fixup)
        if (resolve(fixup->access) == pc)
            return resolve(fixup->recovery);
    return 0;
}

bool read_byte(std::uintptr_t address, std::uint8_t& value) noexcept
{
    std::uint32_t failed = 0, read;
    asm volatile("1:\tmovzbl (%[address]), %[read]\n" TOVEL_GUARD_FIXUP
                 : [read] "=r"(read), [failed] "+r"(failed)
                 : [address] "r"(address)
                 : "memory");
    value = static_cast<std::uint8_t>(read);
    return !failed;
}

bool read_word(std::uintptr_t address, std::uint16_t& value) noexcept
{
    std::uint32_t failed = 0, read;
    asm volatile("1:\tmovzwl (%[address]), %[read]\n" TOVEL_GUARD_FIXUP
                 : [read] "=r"(read), [failed] "+r"(failed)
                 : [address] "r"(address)
                 : "memory");
    value = static_cast<std::uint16_t>(read);
    return !failed;
}

bool write_byte(std::uintptr_t address, std::uint8_t value) noexcept
{
    std::uint32_t failed = 0;
    asm volatile("1:\tmovb %[value], (%[address])\n" TOVEL_GUARD_FIXUP
                 : [failed] "+r"(failed)
                 : [address] "r"(address), [value] "q"(value)
                 : "memory");
    return !failed;
}

bool write_word(std::uintptr_t address, std::uint16_t value) noexcept
{
    std::uint32_t failed = 0;
    asm volatile("1:\tmovw %[value], (%[address])\n" TOVEL_GUARD_FIXUP
                 : [failed] "+r"(failed)
                 : [address] "r"(address), [value] "r"(value)
                 : "memory");
    return !failed;
}

}  // namespace tovel::guard
