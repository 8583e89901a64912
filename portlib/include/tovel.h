/*
 * tovel.h - direct PC hardware access for any program that can call a C
 * function by name: I/O ports, the adapter addresses that the BIOS
 * recorded, a short wait timed by the interval timer and the processor's
 * interrupt flag.
 *
 * Every function takes and returns plain 32-bit integers by value. The
 * library keeps no state between calls; any thread may call any function at
 * any time. Callers that need a sequence of port cycles to stay together
 * (another thread may interleave its own) serialise their calls themselves.
 * No function reports an error other than through its result, and nothing
 * is ever printed or logged.
 *
 * On 32-bit x86 every function uses the stdcall convention (the callee
 * removes its arguments) and is exported under its plain, undecorated name.
 *
 * Two builds of the library share the soname libtovel.so.1:
 *   <libdir>/libtovel.so.1            the PC's real hardware
 *   <libdir>/tovel/sim/libtovel.so.1  a simulated PC shared by all processes
 *                                     of the user (see tovel-sim(1))
 * A program picks the machine by the library it loads, for instance with
 * LD_LIBRARY_PATH=<libdir>/tovel/sim.
 *
 * Rights on the real hardware (Linux): port cycles need CAP_SYS_RAWIO (the
 * library asks for iopl(3) in each thread at its first port cycle); the BIOS
 * data area is read by mapping /dev/mem, which needs CAP_SYS_RAWIO and read
 * access to /dev/mem (Debian: group kmem). Without a right nothing crashes:
 * port reads return all ones, as from an empty bus (0xFF, 0xFFFF), port
 * writes go nowhere, and BIOS data words read 0, so no adapter is claimed.
 * The interrupt flag: see Disable.
 */
#ifndef TOVEL_H
#define TOVEL_H

#include <stdint.h>

#if defined(__i386__)
#define TOVEL_CALL __attribute__((stdcall))
#else
#define TOVEL_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Port numbers: only the low 16 bits of `port` are used, the rest is ignored. */

/* One 8-bit output cycle: writes the low 8 bits of `value` to `port`. */
void TOVEL_CALL Out(int32_t port, int32_t value);

/* One 8-bit input cycle at `port`; returns the byte, 0 to 255. */
int32_t TOVEL_CALL Inp(int32_t port);

/* One 16-bit output cycle: writes the low 16 bits of `value` to `port`. */
void TOVEL_CALL Outw(int32_t port, int32_t value);

/* One 16-bit input cycle at `port`; returns the word, 0 to 65535. */
int32_t TOVEL_CALL Inpw(int32_t port);

/*
 * Base I/O port of parallel adapter `n` (1 to 3) as the BIOS data area
 * records it (physical 0x408, 0x40A, 0x40C), 0 to 65535; 0 means the BIOS
 * found no such adapter. Any other `n` returns 0 and reads nothing.
 */
int32_t TOVEL_CALL GetLptBaseAddr(int32_t n);

/*
 * Base I/O port of serial adapter `n` (1 to 4) as the BIOS data area
 * records it (physical 0x400 to 0x406), 0 to 65535; 0 means no such
 * adapter. Any other `n` returns 0 and reads nothing.
 */
int32_t TOVEL_CALL GetComBaseAddr(int32_t n);

/*
 * Maskable interrupts off (Disable) or on (Enable) for the processor that
 * runs the caller. The flag is set outright: calls do not nest, and its
 * former state is neither kept nor reported.
 *
 * What a caller gets on Linux: the flag can change only while the process
 * really runs at I/O privilege level 3, which iopl(3) (CAP_SYS_RAWIO) gave
 * before Linux 5.5. Since 5.5 the kernel grants port access without that
 * privilege level, so both calls do nothing (interrupts stay on and the
 * thread may be preempted); they never fault. On the simulated PC they set
 * the machine's interrupt flag, which tovel-sim show prints.
 */
void TOVEL_CALL Disable(void);
void TOVEL_CALL Enable(void);

/*
 * Busy-waits about `count` ticks of the interval timer's 1.193182 MHz clock
 * (0.838 us each), polling timer channel 2 through ports 0x61, 0x43, 0x42:
 * it gates channel 2 on with the speaker off, programs it in mode 4 with
 * the low 16 bits of `count` (for a negative `count`: the low byte, and
 * count / 256 truncated for the high byte), waits for the first latched
 * count with bit 15 set and writes port 0x61's former byte back.
 *
 * A loaded value n of 1 to 32767 waits n + 1 to n + 2 ticks (32767: about
 * 27.5 ms); 0 returns after one or two ticks. A value v of 0x8000 or more
 * reads negative for its first v - 0x7FFF ticks and returns almost at once
 * if the first reading falls in them (0x8000: only in the tick it loads
 * in); otherwise it waits until the counter wraps. Channel 2 is left
 * in mode 4, so a tone that the speaker played through it stops for good.
 * The interrupt flag is not touched (call Disable and Enable around it if
 * the wait must not be interrupted), and the whole wait uses the processor.
 * Channel 2 and port 0x61 are shared by the whole machine: another Delay or
 * speaker program running at the same time disturbs the wait, and one that
 * closes channel 2's gate (port 0x61 bit 0) meanwhile stops the count, so
 * the wait goes on until the gate opens again. Without the right to port
 * cycles it returns at once.
 */
void TOVEL_CALL Delay(int32_t count);

#ifdef __cplusplus
}
#endif

#endif /* TOVEL_H */
