/*
 * tovel.h - direct PC hardware access for any program that can call a C
 * function by name: I/O ports, the adapter addresses that the BIOS
 * recorded, and an About box.
 *
 * Every function takes and returns plain 32-bit integers by value. The
 * library keeps no state between calls; any thread may call any function at
 * any time. Callers that need a sequence of port cycles to stay together
 * (another thread may interleave its own) serialise their calls themselves.
 * No function reports an error other than through its result, and nothing
 * is ever printed or logged - with one exception in the simulated build: when
 * its machine file cannot be used, one line on stderr says why, once.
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
 * Rights on the real hardware (Linux): port cycles need CAP_SYS_RAWIO (the
 * library asks for iopl(3) in each thread at its first port cycle); the BIOS
 * data area is read by mapping /dev/mem, which needs CAP_SYS_RAWIO and read
 * access to /dev/mem (Debian: group kmem). Without a right nothing crashes:
 * port reads return all ones, as from an empty bus (0xFF, 0xFFFF), port
 * writes go nowhere, and BIOS data words read 0, so no adapter is claimed.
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
 * libtovel-about.so that lies in the same directory as the library file
 * (built only together with Qt); without it AboutTOVEL returns 0.
 */
int32_t TOVEL_CALL AboutTOVEL(void);

#ifdef __cplusplus
}
#endif

#endif /* TOVEL_H */
