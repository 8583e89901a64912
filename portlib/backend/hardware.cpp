// The real PC.
//
// Ports: each cycle goes the first way open to the process: the processor's
// own IN/OUT where the process may use the port (raw_ports.h), else the
// kernel's parallel-port driver for the registers of a port that it drives
// (kernel_parports.h), else nowhere: reads give all ones, as from an empty
// ISA bus, and writes are dropped. A word cycle goes raw only where both
// of its ports may; else it reaches the driver's registers as two byte
// cycles, low byte first, and nothing else.
//
// BIOS data area: bios_data.h. Where it cannot be read, the parallel
// adapters' words come from the kernel's record of the ports it drives,
// numbered as the BIOS numbers them; every other word reads 0.
//
// Interrupt flag: CLI/STI take effect only while the processor's I/O
// privilege level really is 3. Since Linux 5.5 iopl(3) is emulated with the
// I/O bitmap and leaves IOPL at 0; CLI/STI would then fault or be ignored by
// the kernel, so they are not attempted and the calls have no effect.
#include <x86intrin.h>

#include "bios_data.h"
#include "kernel_parports.h"
#include "pc_layout.h"
#include "primitives.h"
#include "raw_ports.h"

namespace tovel::hw {
namespace {

bool processor_iopl_is_3() noexcept
{
    return ((__readeflags() >> 12) & 3) == 3;
}

}  // namespace

std::uint8_t port_read_byte(std::uint16_t port) noexcept
{
    std::uint8_t value = 0xFF;
    if (!raw::read_byte(port, value))
        kernel::read_byte(port, value);
    return value;
}

void port_write_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    if (!raw::write_byte(port, value))
        kernel::write_byte(port, value);
}

std::uint16_t port_read_word(std::uint16_t port) noexcept
{
    std::uint16_t value = 0xFFFF;
    if (raw::read_word(port, value))
        return value;
    std::uint8_t low = 0xFF, high = 0xFF;  // what a port outside the driver's reads
    kernel::read_byte(port, low);
    kernel::read_byte(static_cast<std::uint16_t>(port + 1), high);
    return static_cast<std::uint16_t>(low | high << 8);
}

void port_write_word(std::uint16_t port, std::uint16_t value) noexcept
{
    if (raw::write_word(port, value))
        return;
    kernel::write_byte(port, static_cast<std::uint8_t>(value));
    kernel::write_byte(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint16_t bios_data_word(std::uint16_t offset) noexcept
{
    if (const auto word = bios::word(offset))
        return *word;
    if (offset >= TOVEL_BIOS_LPT_WORDS && offset < TOVEL_BIOS_ADAPTER_WORDS_END && offset % 2 == 0)
        return kernel::parallel_base((offset - TOVEL_BIOS_LPT_WORDS) / 2u, raw::thread_holds_iopl);
    return 0;
}

void interrupts_off() noexcept
{
    if (raw::thread_holds_iopl() && processor_iopl_is_3())
        asm volatile("cli" ::: "memory");
}

void interrupts_on() noexcept
{
    if (raw::thread_holds_iopl() && processor_iopl_is_3())
        asm volatile("sti" ::: "memory");
}

}  // namespace tovel::hw
