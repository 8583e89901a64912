/* A port library whose next status read the test sets, with whether the
 * read and the writes after it find the port held by another program
 * (errno EBUSY; a busy read reads all ones), and which tells the test of
 * every write: for the link unit's tests, which bind it through dlsym
 * (scripted_cycle, scripted_on_write). LPT1 at 0x378. Declared by tovel.h
 * and exported as the real library exports it. */
#include <errno.h>

#include "export.h"
#include "tovel.h"

static int status, read_busy, write_busy;
static void (*on_write)(int port, int value);

TOVEL_API void scripted_cycle(int next_status, int next_read_busy, int next_write_busy)
{
    status = next_status;
    read_busy = next_read_busy;
    write_busy = next_write_busy;
}

TOVEL_API void scripted_on_write(void (*tell)(int port, int value))
{
    on_write = tell;
}

TOVEL_API int32_t TOVEL_CALL GetLptBaseAddr(int32_t n)
{
    return n == 1 ? 0x378 : 0;
}

TOVEL_API int32_t TOVEL_CALL Inp(int32_t port)
{
    (void)port;
    if (read_busy) {
        errno = EBUSY;
        return 0xff;
    }
    return status;
}

TOVEL_API void TOVEL_CALL Out(int32_t port, int32_t value)
{
    if (on_write)
        on_write(port, value);
    if (write_busy)
        errno = EBUSY;
}
