// The simulated PC: every operation goes to the machine file that all of
// the user's processes share (tovel-sim shows and drives it). The file is
// mapped at the first operation and kept for the life of the process.
//
// When the machine file cannot be used, one line on stderr says why, once,
// and the library then behaves as a PC with nothing attached: reads give all
// ones, writes go nowhere, BIOS data words read 0.
#include <cstdio>
#include <new>

#include "primitives.h"
#include "tovelsim/machine.h"

namespace tovel::hw {
namespace {

using tovel::sim::Machine;

Machine* machine() noexcept
{
    // Never unmapped: another thread may still be calling while the
    // process exits.
    static Machine* const m = []() noexcept -> Machine* {
        try {
            return new Machine(Machine::open(Machine::default_path()));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "libtovel (simulated PC): %s; no machine attached\n", e.what());
            return nullptr;
        }
    }();
    return m;
}

}  // namespace

std::uint8_t port_read_byte(std::uint16_t port) noexcept
{
    Machine* m = machine();
    return m ? m->in8(port) : 0xFF;
}

void port_write_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    if (Machine* m = machine())
        m->out8(port, value);
}

std::uint16_t port_read_word(std::uint16_t port) noexcept
{
    Machine* m = machine();
    return m ? m->in16(port) : 0xFFFF;
}

void port_write_word(std::uint16_t port, std::uint16_t value) noexcept
{
    if (Machine* m = machine())
        m->out16(port, value);
}

std::uint16_t bios_data_word(std::uint16_t offset) noexcept
{
    Machine* m = machine();
    return m ? m->bios_word(offset) : 0;
}

void interrupts_off() noexcept
{
    if (Machine* m = machine())
        m->set_interrupt_flag(false);
}

void interrupts_on() noexcept
{
    if (Machine* m = machine())
        m->set_interrupt_flag(true);
}

}  // namespace tovel::hw
