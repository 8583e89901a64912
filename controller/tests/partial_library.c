/* A port library that has GetLptBaseAddr (LPT1 at 0x378) but neither Inp
 * nor Out: what the controller meets when an old or foreign libtovel.so.1
 * comes first on the library path. Declared by tovel.h and exported as the
 * real library exports it, so that on 32-bit x86 it is stdcall as the
 * controller calls it. */
#include "export.h"
#include "tovel.h"

TOVEL_API int32_t TOVEL_CALL GetLptBaseAddr(int32_t n)
{
    return n == 1 ? 0x378 : 0;
}
