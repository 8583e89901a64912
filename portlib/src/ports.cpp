// Byte and word port input/output. Only the low 16 bits of a port number and
// the low 8 or 16 bits of a value are used; results are zero-extended.
#include "tovel.h"

#include "export.h"
#include "primitives.h"

extern "C" {

TOVEL_API void TOVEL_CALL Out(int32_t port, int32_t value)
{
    tovel::hw::port_write_byte(static_cast<uint16_t>(port), static_cast<uint8_t>(value));
}

TOVEL_API int32_t TOVEL_CALL Inp(int32_t port)
{
    return tovel::hw::port_read_byte(static_cast<uint16_t>(port));
}

TOVEL_API void TOVEL_CALL Outw(int32_t port, int32_t value)
{
    tovel::hw::port_write_word(static_cast<uint16_t>(port), static_cast<uint16_t>(value));
}

TOVEL_API int32_t TOVEL_CALL Inpw(int32_t port)
{
    return tovel::hw::port_read_word(static_cast<uint16_t>(port));
}

}  // extern "C"
