// Turns among the processes of this library on one port, taken without a
// system call while nobody else wants the port: a word in a file that every
// user of the port (group lp) maps, in a directory that only root and that
// group may write (made at boot from the library's tmpfiles.d entry):
//
//   <system_directory>/parportN   4096 bytes; the first four are the word
//
// The word is 0 while nobody holds the turn, else the holder's process ID,
// with `waiting` set once another process sleeps for it (a futex). The
// file's layout is the same for 32- and 64-bit processes, so both kinds
// take turns with each other.
//
// A holder that ends without handing the turn on (killed, say) is found
// gone by the next waiter within `liveness_check_ns`, by the lock that each
// user of the file holds on the byte at its process ID while it lives; the
// waiter then takes the turn. A holder that lives but does not go on
// (stopped, hung in the driver) keeps it, and waiters give up at their
// bound.
#pragma once

#include <cstdint>

namespace tovel::hw {

class ProcessTurn {
public:
    static constexpr std::uint32_t waiting = 1u << 31;
    static constexpr std::uint32_t holder_mask = waiting - 1;
    static constexpr long liveness_check_ns = 10'000'000;

    // TOVEL_TURN_DIRECTORY, where the library's processes take their turns.
    static const char* system_directory() noexcept;

    // A handle, copied as a descriptor is: close() ends the mapping of
    // every copy.
    //
    // Maps the turn of /dev/parport`number` from `directory`, making its file
    // where there is none yet. False, and nothing kept, when it cannot be
    // had: no such directory, one that a user other than root or this one
    // owns or that everybody may write, a file that is not a plain one of
    // the directory's group closed to others.
    bool open(const char* directory, int number) noexcept;
    bool usable() const noexcept { return word_ != nullptr; }
    void close() noexcept;

    // True once this process holds the turn; false when `bound_ns` passed
    // first, with the turn held by another process that is still there (or
    // at once, where this process cannot mark itself as there).
    bool take(long bound_ns) noexcept;
    void hand_on() noexcept;

    // The holder's process ID now, 0 when nobody holds the turn.
    std::uint32_t holder() const noexcept;

private:
    bool marked() noexcept;

    std::uint32_t* word_ = nullptr;
    int fd_ = -1;                  // kept open: closing it drops the mark
    std::uint32_t marked_for_ = 0; // the process ID marked
};

}  // namespace tovel::hw
