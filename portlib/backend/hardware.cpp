// The real PC.
//
// Ports: IN/OUT instructions. Linux grants them per thread through iopl(3),
// which needs CAP_SYS_RAWIO; each thread asks once, at its first cycle.
// Without the right a cycle is not attempted (it would fault): reads give
// all ones, as from an empty ISA bus, and writes go nowhere.
//
// BIOS data area: physical 0x400, reached by mapping page 0 of /dev/mem
// (open needs CAP_SYS_RAWIO and read access to the file, which Debian gives
// to group kmem). mmap, not read(): with STRICT_DEVMEM a read() of the low
// megabyte returns zeros. Without the right every word reads 0.
//
// Interrupt flag: CLI/STI take effect only while the processor's I/O
// privilege level really is 3. Since Linux 5.5 iopl(3) is emulated with the
// I/O bitmap and leaves IOPL at 0; CLI/STI would then fault or be ignored by
// the kernel, so they are not attempted and the calls have no effect.
#include <atomic>
#include <fcntl.h>
#include <sys/io.h>
#include <sys/mman.h>
#include <unistd.h>
#include <x86intrin.h>

#include "primitives.h"

namespace tovel::hw {
namespace {

enum class Right : std::uint8_t { unasked, granted, refused };
thread_local Right port_right = Right::unasked;

bool may_use_ports() noexcept
{
    if (port_right == Right::unasked)
        port_right = iopl(3) == 0 ? Right::granted : Right::refused;
    return port_right == Right::granted;
}

bool processor_iopl_is_3() noexcept
{
    return ((__readeflags() >> 12) & 3) == 3;
}

constexpr off_t bios_data_page = 0;
constexpr std::size_t bios_data_area = 0x400;
constexpr std::size_t page_size = 4096;

// Page 0 of physical memory, mapped at the first successful look-up and kept
// for the life of the process; nullptr while the right is missing.
const volatile std::uint8_t* physical_page_0() noexcept
{
    static std::atomic<const volatile std::uint8_t*> mapped{nullptr};
    if (auto* page = mapped.load(std::memory_order_acquire))
        return page;
    const int fd = open("/dev/mem", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    void* p = mmap(nullptr, page_size, PROT_READ, MAP_SHARED, fd, bios_data_page);
    close(fd);
    if (p == MAP_FAILED)
        return nullptr;
    const volatile std::uint8_t* expected = nullptr;
    auto* page = static_cast<const volatile std::uint8_t*>(p);
    if (!mapped.compare_exchange_strong(expected, page, std::memory_order_acq_rel)) {
        munmap(p, page_size);  // another thread mapped it first
        return expected;
    }
    return page;
}

}  // namespace

std::uint8_t port_read_byte(std::uint16_t port) noexcept
{
    return may_use_ports() ? inb(port) : 0xFF;
}

void port_write_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    if (may_use_ports())
        outb(value, port);  // glibc takes the value first
}

std::uint16_t port_read_word(std::uint16_t port) noexcept
{
    return may_use_ports() ? inw(port) : 0xFFFF;
}

void port_write_word(std::uint16_t port, std::uint16_t value) noexcept
{
    if (may_use_ports())
        outw(value, port);  // glibc takes the value first
}

std::uint16_t bios_data_word(std::uint16_t offset) noexcept
{
    const volatile std::uint8_t* page = physical_page_0();
    const std::size_t at = bios_data_area + offset;
    if (!page || at + 1 >= page_size)
        return 0;
    return static_cast<std::uint16_t>(page[at] | page[at + 1] << 8);
}

void interrupts_off() noexcept
{
    if (may_use_ports() && processor_iopl_is_3())
        asm volatile("cli" ::: "memory");
}

void interrupts_on() noexcept
{
    if (may_use_ports() && processor_iopl_is_3())
        asm volatile("sti" ::: "memory");
}

}  // namespace tovel::hw
