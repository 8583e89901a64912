// Adapter base addresses as the BIOS recorded them in its data area
// (pc_layout.h). A recorded 0 means "no adapter" and is passed through
// unchanged.
#include "tovel.h"

#include "export.h"
#include "pc_layout.h"
#include "primitives.h"

extern "C" {

TOVEL_API int32_t TOVEL_CALL GetLptBaseAddr(int32_t n)
{
    if (n < 1 || n > TOVEL_LPT_ADAPTERS)
        return 0;
    return tovel::hw::bios_data_word(static_cast<uint16_t>(tovel_bios_lpt_word(static_cast<unsigned>(n))));
}

TOVEL_API int32_t TOVEL_CALL GetComBaseAddr(int32_t n)
{
    if (n < 1 || n > TOVEL_COM_ADAPTERS)
        return 0;
    return tovel::hw::bios_data_word(static_cast<uint16_t>(tovel_bios_com_word(static_cast<unsigned>(n))));
}

}  // extern "C"
