/*
 * Fills a Layout with its starting state: port latches and BIOS bytes first, then chip state in
 * slot 0, then the header fields, each step relying on the file being new.
 */
#include "power_on.h"

#include <cstring>

#include "interval_timer.h"
#include "monotonic_clock.h"

namespace tovel::sim {

void power_on_ports(Layout& m, const BiosAddresses& bios) noexcept
{
    std::uint16_t words[sizeof m.bios / 2] = {};
    for (unsigned i = 0; i < bios.com.size(); ++i)
        words[tovel_bios_com_word(i + 1) / 2] = bios.com[i];
    for (unsigned i = 0; i < bios.lpt.size(); ++i)
        words[tovel_bios_lpt_word(i + 1) / 2] = bios.lpt[i];
    // Low byte first, whatever the host's byte order: a word 0x0378 gives 0x78 at the even offset
    // and 0x03 at the next.
    for (std::size_t i = 0; i < sizeof m.bios; ++i)
        m.bios[i].store(static_cast<std::uint8_t>(words[i / 2] >> (i % 2 * 8)), std::memory_order_relaxed);
    // Rigs attached and quiet: BUSY high (status bit 7 reads 0), the other
    // pins low, so the status register reads 0x00.
    for (ParallelPort& port : m.lpt) {
        port.data.store(0, std::memory_order_relaxed);
        port.control.store(0, std::memory_order_relaxed);
        port.inputs.store(0x80, std::memory_order_relaxed);
    }
    m.interrupt_flag.store(1, std::memory_order_release);
}

ChipState power_on_chips(std::uint64_t now_ns) noexcept
{
    ChipState s{};
    pit::power_on(s.timer, pit::tick_at(now_ns));
    s.last_ns = now_ns;
    return s;
}

void power_on(Layout& m, const BiosAddresses& bios) noexcept
{
    power_on_ports(m, bios);
    m.chips.slots[0] = power_on_chips(monotonic_ns());
    // Slot 0 is filled before this release store, so an acquire load that reads it also sees the
    // slot.
    m.chips.current.store(0, std::memory_order_release);
    m.version = layout_version;
    m.size = sizeof(Layout);
    std::memcpy(m.magic, layout_magic, sizeof layout_magic);
}

}  // namespace tovel::sim
