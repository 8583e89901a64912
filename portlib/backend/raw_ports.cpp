#include "raw_ports.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <sys/io.h>

#include "guarded_access.h"
#include "guarded_ports.h"

namespace tovel::hw::raw {
namespace {

enum class Right : std::uint8_t { unasked, granted, refused };
thread_local Right iopl_right = Right::unasked;

// What the process has learnt of the I/O permission bitmap, one bit a port
// (or, for `word_refused`, a word cycle starting at that port). The bitmap
// is the process's own, so the knowledge is too.
class PortSet {
public:
    bool has(std::uint16_t port) const noexcept
    {
        return words_[port / 64].load(std::memory_order_relaxed) >> (port % 64) & 1;
    }
    void add(std::uint16_t port) noexcept
    {
        words_[port / 64].fetch_or(std::uint64_t{1} << (port % 64), std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<std::uint64_t>, 65536 / 64> words_{};
};

PortSet granted, refused, word_refused;

// Runs `cycle`, a guarded instruction, and learns from it. `first` and
// `last` are the ports it touches.
template <typename Cycle>
bool attempt_cycle(std::uint16_t first, std::uint16_t last, Cycle cycle)
{
    if (thread_holds_iopl())
        return cycle();
    if (refused.has(first) || refused.has(last) || (first != last && word_refused.has(first)))
        return false;
    if (granted.has(first) && granted.has(last) && cycle())
        return true;  // a port known to be granted: no system call
    bool done;
    {
        const guard::GuardedRegion region;
        done = cycle();
    }
    if (done) {
        granted.add(first);
        granted.add(last);
    } else if (first == last) {
        refused.add(first);
    } else {
        word_refused.add(first);
    }
    return done;
}

template <typename Cycle>
bool attempt(std::uint16_t first, std::uint16_t last, Cycle cycle)
{
    const int errno_before = errno;  // asking for iopl and the guard's calls may set it
    const bool done = attempt_cycle(first, last, cycle);
    errno = errno_before;
    return done;
}

}  // namespace

bool thread_holds_iopl() noexcept
{
    if (iopl_right == Right::unasked)
        iopl_right = iopl(3) == 0 ? Right::granted : Right::refused;
    return iopl_right == Right::granted;
}

bool read_byte(std::uint16_t port, std::uint8_t& value) noexcept
{
    return attempt(port, port, [&] { return guard::in_byte(port, value); });
}

bool write_byte(std::uint16_t port, std::uint8_t value) noexcept
{
    return attempt(port, port, [&] { return guard::out_byte(port, value); });
}

bool read_word(std::uint16_t port, std::uint16_t& value) noexcept
{
    return attempt(port, static_cast<std::uint16_t>(port + 1), [&] { return guard::in_word(port, value); });
}

bool write_word(std::uint16_t port, std::uint16_t value) noexcept
{
    return attempt(port, static_cast<std::uint16_t>(port + 1), [&] { return guard::out_word(port, value); });
}

}  // namespace tovel::hw::raw
