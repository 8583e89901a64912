// The BIOS data area (physical 0x400), as far as this process can learn it.
#pragma once

#include <cstdint>
#include <optional>

namespace tovel::hw::bios {

// The little-endian word at physical 0x400 + `offset`, read fresh: from
// physical memory where the process may map /dev/mem (CAP_SYS_RAWIO and
// read access, which Debian gives to group kmem), else from the copy that
// a launcher (tovel-run) read there and handed over (bios_handover.h).
// Nothing when neither is there.
std::optional<std::uint16_t> word(std::uint16_t offset) noexcept;

}  // namespace tovel::hw::bios
