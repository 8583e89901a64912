#include "power_on.h"

#include <cstring>

#include "interval_timer.h"
#include "monotonic_clock.h"

namespace tovel::sim {

void power_on(Layout& m, const BiosAddresses& bios) noexcept
{
    std::memset(m.bios_words, 0, sizeof m.bios_words);
    for (std::size_t i = 0; i < bios.com.size(); ++i)
        m.bios_words[i] = bios.com[i];
    for (std::size_t i = 0; i < bios.lpt.size(); ++i)
        m.bios_words[4 + i] = bios.lpt[i];
    // Rigs attached and quiet: BUSY high (status bit 7 reads 0), the other
    // pins low, so the status register reads 0x00.
    for (ParallelPort& port : m.lpt)
        port = ParallelPort{0, 0, 0x80, 0};
    m.port61 = 0;
    m.interrupt_flag = 1;
    pit::power_on(m.timer, pit::tick_at(monotonic_ns()));
    m.trace_written = 0;
    std::memset(m.trace, 0, sizeof m.trace);

    m.version = layout_version;
    m.size = sizeof(Layout);
    std::memcpy(m.magic, layout_magic, sizeof layout_magic);
}

}  // namespace tovel::sim
