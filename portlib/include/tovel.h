/*
 * tovel.h - direct PC hardware access for any program that can call a C
 * function by name: I/O ports, the adapter addresses that the BIOS
 * recorded, guarded reads and writes of the caller's own memory, a short
 * wait timed by the interval timer, the processor's interrupt flag, and an
 * About box.
 *
 * Every function takes and returns plain 32-bit integers by value (memory
 * addresses are pointer-sized: 32 bits on i386, 64 on x86-64). The library
 * keeps no state between calls; any thread may call any function at
 * any time. Callers that need a sequence of port cycles to stay together
 * (another thread may interleave its own) serialise their calls themselves.
 * No function reports an error other than through its result, and nothing
 * is ever printed or logged - with two exceptions: in the simulated build,
 * when its machine file cannot be used, one line on stderr says why, once;
 * in the hardware build, when a port asked for exclusively must be shared
 * (see "The port held exclusively" below), one line says so, once.
 *
 * On 32-bit x86 every function uses the stdcall convention (the callee
 * removes its arguments) and is exported under its plain, undecorated name.
 *
 * Two builds of the library share the soname libtovel.so.1:
 *   <libdir>/libtovel.so.1            the PC's real hardware
 *   <libdir>/tovel/sim/libtovel.so.1  a simulated PC shared by all processes
 *                                     of the user (see tovel-sim --help)
 * A program picks the machine by the library it loads, for instance with
 * LD_LIBRARY_PATH=<libdir>/tovel/sim.
 *
 * The real hardware on Linux. Each port cycle goes the first way that is
 * open to the process:
 *   1. The processor's own IN/OUT: at every port once iopl(3) succeeds
 *      (CAP_SYS_RAWIO; the library asks in each thread at its first
 *      cycle), else at the ports that the process's I/O permission bitmap
 *      grants (ioperm, inherited from a launcher such as tovel-run). The
 *      first cycle at a port finds out; from then on a granted port costs
 *      no system call.
 *   2. The kernel's parallel-port driver, for the three registers of a port
 *      that it drives (/proc/sys/dev/parport/parportN/base-addr), through
 *      /dev/parportN (ppdev; Debian gives it to group lp). No right is
 *      needed beyond the device, also under kernel lockdown. What differs
 *      from a raw cycle: each cycle claims the port, makes its cycle and
 *      releases it (a few microseconds), and it waits for the port a bounded
 *      time, as far as the driver lets it (see "Busy ports" and "The
 *      driver's freeze" below). The data and status
 *      registers read as on the bus; a write to the status register is
 *      dropped. Of the control register the driver passes bits 0-3 (strobe,
 *      auto feed, init, select in); bit 5 turns the data lines to input, and
 *      bits 4, 6 and 7 are ignored; a read gives bits 0-3 as last written
 *      through the driver, bits 4-7 as 0. The driver keeps each user's own
 *      control bits: a process's first cycle finds them at 0x0C (init and
 *      select in), and whenever the port changes hands the driver writes
 *      back the bits that this process last left, so the control lines that
 *      another program sets meanwhile do not outlast this process's next
 *      cycle (nor this process's its next claim). A word cycle is two byte
 *      cycles, low byte first; the byte outside the registers reads 0xFF.
 *   3. Nowhere: reads give all ones, as from an empty bus (0xFF, 0xFFFF),
 *      and writes go nowhere. A word cycle goes raw only where both of its
 *      ports may. Nothing crashes.
 * Busy ports on the driver's route. While another program holds the port
 * (or the kernel's printer driver), a cycle waits for it some 5 ms at most
 * (unless the driver freezes, below) and then gives up, as on a bus that
 * nobody drives: a read gives all ones,
 * a write goes nowhere, and errno is EBUSY. Every other port cycle of the
 * hardware library leaves errno as it was, so a caller that sets errno to 0
 * before Inp or Out learns from EBUSY afterwards that the cycle did not
 * reach the port. The library's own users wait for each other instead: the
 * threads of a process take turns first come, first served, the processes
 * of the library outside the kernel's claim, so that no claim of theirs
 * waits in the driver behind another of theirs: by a word in the file
 * TOVEL_TURN_DIRECTORY/parportN (below) that they all map, taken without a system call
 * while nobody else wants it (the directory is made at boot by the
 * library's tmpfiles.d entry, for root and group lp; a holder that ends
 * loses the turn to the next within some 10 ms), or, where that directory
 * cannot be used, by an flock(2) on the device, which takes turns with
 * other such processes only (tovel(3) says when); each waits up to a second, which only a holder stopped or hung in its
 * cycle makes it give up (EBUSY), and the next waits are brief (5 ms, 2 ms)
 * until a turn comes again. Signals stay as the thread has them: one that
 * arrives during a wait is handled at once, and may make that cycle give
 * up. A cycle made by a signal handler that interrupted a cycle of the same
 * thread gives up at once.
 *   The driver's claim (PPCLAIM) sleeps while another user holds the port,
 * and sleeps holding a lock of the whole driver that the holder needs to
 * release: such a claim would never end. Where no other device is
 * registered on the port (/sys/bus/parport/devices/parportN, whose link
 * count is read at each cycle), nobody can hold it, and the library claims
 * at once. Otherwise it claims only while
 * the kernel's record shows the port free, and bounds the claim, should
 * another program take the port in between, with a signal: each thread
 * that makes such claims gets a POSIX timer of its own (timer_create;
 * deleted when the thread ends) that sends SIGRTMAX to that thread alone,
 * unblocked in it for the length of the wait, and the library installs a
 * handler for SIGRTMAX where the signal has its default action. The handler
 * takes the timer's signals only: a SIGRTMAX from anyone else goes on to
 * the program (to a thread that waits for it, where the program blocks it,
 * and the cycle under way then gives up; else its default action). A
 * program that takes SIGRTMAX for itself (a handler of its own, or
 * SIG_IGN) before its first port cycle keeps it, and its cycles then have
 * only the record's look as their bound; so do those of a thread that can
 * have no timer (RLIMIT_SIGPENDING reached). What no caller of the driver
 * can prevent: another program whose own claim starts to wait in the
 * microseconds while this library holds the port, or lands between the
 * library's look at the record and its claim, stops every user of the
 * driver until that program gets a signal.
 * The port held exclusively. With TOVEL_PARPORT_EXCLUSIVE=1 in the
 * environment (read once, at the process's first call that reaches the
 * driver), each port that the process makes a cycle on is registered for it
 * alone (PPEXCL) and claimed at that first cycle for the process's life:
 * each Inp or Out is then one ioctl, and every other user's claim fails at
 * once (ENXIO). Where the kernel refuses it (another device registered on
 * the port: the printer driver lp, another program of the driver's), the
 * port is shared as above, and one line on stderr names those devices.
 * The driver's freeze. The bounds above hold only while the kernel's
 * driver lets a claim end. Beside another program claiming the same port,
 * long runs on Debian 12 found the driver frozen again and again, this
 * library's process asleep in the driver's ioctl in state D, no signal
 * (SIGKILL included) ending it, and no freeze that cleared by itself, also
 * while the kernel's record of the holder read "none". A cycle caught so
 * never returns and the data register keeps what was last written: a
 * caller must not rely on any cycle returning, nor on a later one (its own
 * release, another process's) reaching the port; only hardware that drops
 * its outputs when the data lines stand still makes that safe. A port held
 * exclusively (above), where the kernel allows it, keeps other programs'
 * claims from crossing this library's; shared, the freeze can come. With the port's interrupt on, a release that hands the port to a
 * waiting claim can leave the driver's interrupt handler spinning on the
 * claim's lock and the whole machine stopped: drive the port without it
 * (options parport_pc irq=none, or the IRQ off in the firmware).
 * BIOS data words come from /dev/mem (mapped; needs CAP_SYS_RAWIO and read
 * access, Debian's group kmem), else from the copy that tovel-run handed
 * over, else: GetLptBaseAddr numbers the parallel ports that the kernel
 * drives and this process can reach (open /dev/parportN, or iopl) as a BIOS
 * would (0x3BC, 0x378, 0x278 first, in that order, then the others in the
 * kernel's order), and every other word reads 0, so no adapter is claimed.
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

/*
 * The environment variable that asks for the kernel driver's ports held
 * exclusively ("1"), read once at the process's first call that reaches
 * the driver (see above).
 */
#define TOVEL_PARPORT_EXCLUSIVE "TOVEL_PARPORT_EXCLUSIVE"

/*
 * The directory of the processes' turns at the kernel driver's ports (see
 * "Busy ports" above): TOVEL_TURN_DIRECTORY "/parportN" for /dev/parportN.
 */
#define TOVEL_TURN_DIRECTORY "/run/lock/tovel"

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
 * found no such adapter. Any other `n` returns 0 and reads nothing. Where
 * the process cannot read the BIOS data area, the kernel's record stands
 * in for it (see above).
 */
int32_t TOVEL_CALL GetLptBaseAddr(int32_t n);

/*
 * Base I/O port of serial adapter `n` (1 to 4) as the BIOS data area
 * records it (physical 0x400 to 0x406), 0 to 65535; 0 means no such
 * adapter. Any other `n` returns 0 and reads nothing.
 */
int32_t TOVEL_CALL GetComBaseAddr(int32_t n);

/*
 * Guarded memory access in the calling process's own address space (not
 * physical memory; the same with either build of the library). `address` is
 * a plain pointer value of the caller: 32 bits on i386, 64 on x86-64. Each
 * call makes exactly one access of its width, a single 8- or 16-bit load or
 * store (never two byte accesses), at any address, aligned or not. If that
 * access faults (null, unmapped, a write to a read-only page, a word that
 * runs into an inaccessible page, SIGBUS from a file mapping) the call
 * returns its failure value instead: nothing is written, nothing is retried,
 * the process and its other threads go on undisturbed.
 *
 * The library installs a handler for SIGSEGV and SIGBUS at the first call
 * and keeps it first in line: if the program installs a handler of its own
 * later, the next call puts the library's back in front of it and passes
 * the program's own faults on to that handler. Faults other than those of
 * these calls still reach the program's handler, or end the process as they
 * would without the library. Each call checks this with one query of
 * SIGSEGV's handler; a program that later installs a handler for SIGBUS
 * alone, leaving SIGSEGV as it was, gets guarded SIGBUS faults until it next
 * installs a SIGSEGV handler. The calls work in threads that block SIGSEGV
 * and SIGBUS (they are unblocked for the one access, then the thread's mask
 * is put back), on an alternate signal stack, and inside a handler of the
 * program's own.
 */

/*
 * Reads the byte at `address`. Returns it as 0 to 255; on a fault 0xFFFF
 * (-1 in the low 16 bits, which a byte never gives; the upper 16 bits are 0).
 */
int32_t TOVEL_CALL Peek(intptr_t address);

/*
 * Reads the little-endian 16-bit word at `address` and returns it
 * sign-extended, -32768 to 32767; on a fault -1. A stored word 0xFFFF also
 * reads -1.
 */
int32_t TOVEL_CALL Peekw(intptr_t address);

/* Writes the low 8 bits of `value` to `address`. Returns 0, or -1 on a fault. */
int32_t TOVEL_CALL Poke(intptr_t address, int32_t value);

/*
 * Writes the low 16 bits of `value` little-endian to `address`. Returns 0,
 * or -1 on a fault (and then neither byte is written).
 */
int32_t TOVEL_CALL Pokew(intptr_t address, int32_t value);

/*
 * Maskable interrupts off (Disable) or on (Enable) for the processor that
 * runs the caller. The flag is set outright: calls do not nest, and its
 * former state is neither kept nor reported.
 *
 * What a caller gets on Linux: the flag can change only while the process
 * really runs at I/O privilege level 3, which iopl(3) (CAP_SYS_RAWIO) gave
 * before Linux 5.5. Since 5.5 the kernel, 32-bit as 64-bit, grants port
 * access without that privilege level, so both calls do nothing (interrupts
 * stay on and the thread may be preempted); they never fault. On the
 * simulated PC they set the machine's interrupt flag, which tovel-sim show
 * prints.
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
 * speaker program running at the same time disturbs the wait. One that
 * closes channel 2's gate (port 0x61 bit 0) stops the count, one that
 * reprograms channel 2 sets it back, and one that reads port 0x42 flips
 * the byte order of the readings; so the wait ends at the latest after 65536
 * ticks (about 55 ms) of polling without a reading lower than every one
 * before it, and after polling for two such turns beyond the loaded value
 * in any case (about 137 ms for 32767). The time that the calling thread is
 * held up (not scheduled, stopped, in a signal handler) counts at most 5 ms
 * each time, so a caller held up past the count's end finds it run on and
 * waits for its next wrap, as above. Safe to call from a signal handler.
 * Without the right to port cycles it returns at once.
 */
void TOVEL_CALL Delay(int32_t count);

/* What AboutTOVEL returns once its box is closed: the toolkit's code of the
 * OK button (QMessageBox::Ok). */
#define TOVEL_ABOUT_OK 0x00000400

/*
 * Shows the library's name and version in a modal message box "About
 * TOVEL.DLL" with an OK button only, owned by the calling thread's window
 * that has the keyboard focus, its active window (the owner takes no input
 * while the box is open; the program's other top-level windows do), and
 * returns once the user has closed the box (by its button, Escape or its
 * close button alike): TOVEL_ABOUT_OK, or the toolkit's failure result if
 * the box could not be shown. No arguments: on 32-bit x86 a plain call that
 * removes nothing from the stack.
 *
 * Only Qt 6 Widgets programs have such windows, and only in the thread that
 * runs their QApplication. Called from any other thread or program, or with
 * no window focused, it shows nothing and returns 0; a program without Qt
 * never gets Qt loaded by this call. The box is shown by the module
 * libtovel-about.so (built only together with Qt) in the library's private
 * directory: <libdir>/tovel/ for the hardware library, the simulated
 * library's own directory for that one. Without it AboutTOVEL returns 0.
 */
int32_t TOVEL_CALL AboutTOVEL(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVEL_H */
