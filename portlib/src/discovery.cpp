// Adapter base addresses as the BIOS recorded them in its data area
// (segment 0x40): serial adapters 1-4 at offsets 0x00-0x06, parallel
// adapters 1-3 at offsets 0x08-0x0C. A recorded 0 means "no adapter" and is
// passed through unchanged.
#include "tovel.h"

#include "export.h"
#include "primitives.h"

namespace {

constexpr uint32_t bios_data_segment = 0x40;
constexpr uint32_t bios_data_area = 0x400;  // physical address of segment 0x40

// Reads the word at `offset` within real-mode segment `segment`. The
// hardware layer reaches only the BIOS data area, so only segment 0x40 is
// ever passed.
uint32_t read_bios_data_word(uint32_t segment, uint32_t offset)
{
    const uint32_t physical = segment * 16 + offset;
    return tovel::hw::bios_data_word(static_cast<uint16_t>(physical - bios_data_area));
}

}  // namespace

extern "C" {

TOVEL_API int32_t TOVEL_CALL GetLptBaseAddr(int32_t n)
{
    if (n < 1 || n > 3)
        return 0;
    return static_cast<int32_t>(read_bios_data_word(bios_data_segment, 2 * n + 6));
}

TOVEL_API int32_t TOVEL_CALL GetComBaseAddr(int32_t n)
{
    if (n < 1 || n > 4)
        return 0;
    return static_cast<int32_t>(read_bios_data_word(bios_data_segment, 2 * n - 2));
}

}  // extern "C"
