// Parallel ports that the kernel's parport driver drives, reached through
// its ppdev devices /dev/parportN (Debian's udev gives them to group lp).
// No right is needed beyond opening the device, and it works under kernel
// lockdown, which refuses raw port access even to root.
//
// The kernel records each port's base in /proc/sys/dev/parport/parportN/
// base-addr. The driver offers its three registers: data (read and write),
// status (read) and control (bits 0-3; bit 5 switches the data lines'
// direction). Each cycle claims the port, does its one operation and
// releases the port again, so that other users of the port (another
// program, the kernel's printer driver) go on as on bare hardware; or, where
// the program asked for it (TOVEL_PARPORT_EXCLUSIVE), the port is
// registered for this process alone and claimed once for its life.
//
// What the driver (Linux 6.1 and since) makes of concurrent users: every
// ioctl of every /dev/parportN runs under one mutex of the whole module,
// taken uninterruptibly, and PPCLAIM of a port that another user holds
// sleeps inside that mutex until the port is released or a signal comes
// (EINTR; O_NONBLOCK does not change it). A claim that waits therefore
// keeps the holder from ever releasing; and a release that hands the port
// to a claim waiting for it can stop a PC whose port has its interrupt
// (the handler spins on a lock that the hand-over holds). The record's
// devices/active names the user that holds a port ("none" while none does);
// closing a device releases its claim and takes no mutex.
//
// So no claim of this library waits in the driver: its own threads and
// processes take turns before they claim, and a cycle that cannot have the
// port from another program within a few milliseconds is given up,
// nothing done, errno EBUSY.
#pragma once

#include <cstdint>

namespace tovel::hw::kernel {

// The base of the `index`-th (from 0) parallel port that the kernel drives
// and this process can reach (open its device, or else drive every port's
// registers itself: asked of `raw_everywhere`, iopl), numbered as a BIOS would
// number them: the legacy bases 0x3BC, 0x378, 0x278 first, in that order,
// then the others in the kernel's order. 0 when there is no such port.
// Looks afresh at what the kernel drives.
std::uint16_t parallel_base(unsigned index, bool (*raw_everywhere)()) noexcept;

// One byte cycle through the driver. False (nothing done) when `port` is
// not a register of a port that the kernel drives and this process can
// open, errno unchanged; or when the port could not be had in time
// (above), errno EBUSY. Otherwise true, errno unchanged. A write to the
// status register is taken and dropped.
bool read_byte(std::uint16_t port, std::uint8_t& value) noexcept;
bool write_byte(std::uint16_t port, std::uint8_t value) noexcept;

}  // namespace tovel::hw::kernel
