// Enable and Disable: the processor's maskable-interrupt flag, set or
// cleared outright; nothing is counted or remembered, so calls do not nest.
#include "tovel.h"

#include "export.h"
#include "primitives.h"

extern "C" {

TOVEL_API void TOVEL_CALL Enable(void)
{
    tovel::hw::interrupts_on();
}

TOVEL_API void TOVEL_CALL Disable(void)
{
    tovel::hw::interrupts_off();
}

}  // extern "C"
