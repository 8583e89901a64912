/*
 * The PC's fixed layout as the programs here need it: where the BIOS
 * records the adapters' base ports (its data area, real-mode segment 0x40,
 * physical 0x400: the serial adapters COM1-4 in the words at offsets
 * 0x00-0x06, the parallel adapters LPT1-3 at 0x08-0x0C; a recorded 0 means
 * no adapter), how many ports each adapter decodes from its base, the
 * parallel adapters' legacy bases, and the ports and clock of the interval
 * timer's channel 2, which Delay polls.
 * C and C++.
 */
#ifndef TOVEL_PC_LAYOUT_H
#define TOVEL_PC_LAYOUT_H

enum {
    TOVEL_BIOS_DATA_AREA = 0x400, /* physical */

    TOVEL_BIOS_COM_WORDS = 0x00, /* offset of COM1's word */
    TOVEL_COM_ADAPTERS = 4,
    TOVEL_BIOS_LPT_WORDS = 0x08, /* offset of LPT1's word */
    TOVEL_LPT_ADAPTERS = 3,
    /* The bytes from the data area's start to the end of the adapter words. */
    TOVEL_BIOS_ADAPTER_WORDS_END = TOVEL_BIOS_LPT_WORDS + 2 * TOVEL_LPT_ADAPTERS,

    /* Data, status and control. */
    TOVEL_LPT_REGISTERS = 3,
    /* The 8250/16550's eight: data/divisor, interrupt enable, ... scratch. */
    TOVEL_COM_REGISTERS = 8,

    /* The parallel adapters' legacy bases. The BIOS probes them in this
     * order and numbers those it finds: a monochrome display adapter's
     * port first, so that on a PC without one LPT1 is 0x378, LPT2 0x278. */
    TOVEL_MDA_LPT_BASE = 0x3BC,
    TOVEL_LPT1_BASE = 0x378,
    TOVEL_LPT2_BASE = 0x278,

    /* The 8254 interval timer: channel 2's counter, the control word
     * (write only), and system control port B (bit 0: channel 2's gate). */
    TOVEL_TIMER_CHANNEL_2 = 0x42,
    TOVEL_TIMER_CONTROL = 0x43,
    TOVEL_SYSTEM_CONTROL_PORT_B = 0x61
};

/* The timer's input clock, Hz: a tick is about 0.838 us. */
#define TOVEL_TIMER_CLOCK_HZ 1193182

/* The data area's offset of the word with serial adapter n's base (n: 1 to
 * TOVEL_COM_ADAPTERS). */
static inline unsigned tovel_bios_com_word(unsigned n)
{
    return TOVEL_BIOS_COM_WORDS + 2 * (n - 1);
}

/* The same for parallel adapter n (1 to TOVEL_LPT_ADAPTERS). */
static inline unsigned tovel_bios_lpt_word(unsigned n)
{
    return TOVEL_BIOS_LPT_WORDS + 2 * (n - 1);
}

#endif
