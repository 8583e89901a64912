/* A port library that has GetLptBaseAddr (LPT1 at 0x378) but neither Inp
 * nor Out: what the controller meets when an old or foreign libtovel.so.1
 * comes first on the library path. */
#include <stdint.h>

__attribute__((visibility("default"))) int32_t GetLptBaseAddr(int32_t n)
{
    return n == 1 ? 0x378 : 0;
}
