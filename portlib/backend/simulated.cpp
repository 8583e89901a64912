// The simulated PC: every operation goes to the machine file that all of
// the user's processes share (tovel-sim shows and drives it). The file is
// mapped at the first operation and kept for the life of the process.
//
// When the machine file cannot be used, one line on stderr says why, once,
// and the library then behaves as a PC with nothing attached: reads give all
// ones, writes go nowhere, BIOS data words read 0.
//
// A machine file that shrinks or loses blocks under the program (its owner
// truncated it, or punched a hole in it on a full file system) would end
// the program with SIGBUS at the next access: the library's fault handler
// puts private memory in place of the whole mapping instead, one line on
// stderr says so, and from then on the library behaves as with no machine.
//
// The first operation may come from a signal handler, even one that
// interrupted the first operation of its own thread: attaching takes no
// lock and no heap. Threads that attach at once each map the file; the
// first to finish is kept and the others unmap theirs.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <unistd.h>

#include "lost_mapping.h"
#include "primitives.h"
#include "tovelsim/machine.h"

namespace tovel::hw {
namespace {

using tovel::sim::Bus;
using tovel::sim::Layout;

// 0: not attached yet; `none`: no machine; else the mapped machine. Never
// unmapped: another thread may still be calling while the process exits.
std::atomic<std::uintptr_t> attached{0};
constexpr std::uintptr_t none = 1;

void report(const char* why) noexcept
{
    static std::atomic<bool> reported{false};
    if (reported.exchange(true))
        return;
    char line[4200];
    std::size_t length = 0;
    for (const char* part : {"libtovel (simulated PC): ", why, "; no machine attached\n"}) {
        const std::size_t n = std::strlen(part);
        if (length + n > sizeof line)
            break;
        std::memcpy(line + length, part, n);
        length += n;
    }
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, length);
}

void machine_lost() noexcept
{
    attached.store(none, std::memory_order_release);
    report("the machine file shrank or lost blocks under this program");
}

Layout* machine() noexcept
{
    std::uintptr_t now = attached.load(std::memory_order_acquire);
    if (now == 0) {
        char why[4096];
        Layout* mine = tovel::sim::attach_machine(why, sizeof why);
        const std::uintptr_t outcome = mine ? reinterpret_cast<std::uintptr_t>(mine) : none;
        if (attached.compare_exchange_strong(now, outcome, std::memory_order_acq_rel)) {
            now = outcome;
            if (!mine)
                report(why);
            else
                tovel::guard::guard_file_mapping(mine, tovel::sim::machine_size(), tovel::sim::fill_lost_machine,
                                                 machine_lost);
        } else if (mine) {
            tovel::sim::detach_machine(mine);
        }
    }
    return now == none ? nullptr : reinterpret_cast<Layout*>(now);
}

}  // namespace

std::uint8_t port_read_byte(std::uint16_t port) noexcept
{
    Layout* m = machine();
    return m ? Bus(m).in8(port) : 0xFF;
}

void port_write_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    if (Layout* m = machine())
        Bus(m).out8(port, value);
}

std::uint16_t port_read_word(std::uint16_t port) noexcept
{
    Layout* m = machine();
    return m ? Bus(m).in16(port) : 0xFFFF;
}

void port_write_word(std::uint16_t port, std::uint16_t value) noexcept
{
    if (Layout* m = machine())
        Bus(m).out16(port, value);
}

std::uint16_t bios_data_word(std::uint16_t offset) noexcept
{
    Layout* m = machine();
    return m ? Bus(m).bios_word(offset) : 0;
}

void interrupts_off() noexcept
{
    if (Layout* m = machine())
        Bus(m).set_interrupt_flag(false);
}

void interrupts_on() noexcept
{
    if (Layout* m = machine())
        Bus(m).set_interrupt_flag(true);
}

}  // namespace tovel::hw
