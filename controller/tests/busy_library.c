/* A port library whose port is now and then held by another program: LPT1
 * at 0x378, its status register reading 0x00, but the 5th to 8th and the
 * 15th and 16th reads could not get the port and leave errno EBUSY (and
 * read all ones, as a bus nobody drives), and so do the 50th to 99th, a
 * span of seconds. Writes go nowhere. Declared by
 * tovel.h and exported as the real library exports it, so that on 32-bit
 * x86 it is stdcall as the controller calls it. */
#include <errno.h>

#include "export.h"
#include "tovel.h"

TOVEL_API int32_t TOVEL_CALL GetLptBaseAddr(int32_t n)
{
    return n == 1 ? 0x378 : 0;
}

TOVEL_API int32_t TOVEL_CALL Inp(int32_t port)
{
    static int reads;
    ++reads;
    if ((reads >= 5 && reads <= 8) || reads == 15 || reads == 16 || (reads >= 50 && reads < 100)) {
        errno = EBUSY;
        return 0xff;
    }
    (void)port;
    return 0x00;
}

TOVEL_API void TOVEL_CALL Out(int32_t port, int32_t value)
{
    (void)port;
    (void)value;
}
