/* A C program built against the installed header and tovel.pc. */
#include <stdio.h>
#include <tovel.h>

int main(void)
{
    const int32_t lpt1 = GetLptBaseAddr(1);
    Out(lpt1, 0x15A);
    printf("lpt1=0x%x data=0x%02x com1=0x%x\n", (unsigned)lpt1, (unsigned)Inp(lpt1), (unsigned)GetComBaseAddr(1));
    return 0;
}
