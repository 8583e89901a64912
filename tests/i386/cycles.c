/* One parallel port cycle on LPT1 through the installed library:
 *   cycles out VALUE   writes VALUE to the data register
 *   cycles in          prints what the data register reads */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tovel.h>

int main(int argc, char** argv)
{
    const int32_t lpt1 = GetLptBaseAddr(1);
    if (argc == 3 && strcmp(argv[1], "out") == 0) {
        Out(lpt1, (int32_t)strtol(argv[2], NULL, 0));
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "in") == 0) {
        printf("0x%02x\n", (unsigned)Inp(lpt1));
        return 0;
    }
    fprintf(stderr, "usage: cycles out VALUE | cycles in\n");
    return 2;
}
