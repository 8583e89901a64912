// Machine and attach_machine() over the heap-free machine file code.
#include <climits>
#include <sys/mman.h>

#include "layout.h"
#include "machine_file.h"
#include "tovelsim/machine.h"

namespace tovel::sim {

std::string Machine::default_path()
{
    char path[PATH_MAX];
    // Room for a long path plus the words around it; escaping can make a path up to four times
    // longer, and LineBuffer then cuts the message off.
    char why[PATH_MAX + 200];
    LineBuffer reason(why, sizeof why);
    if (!default_machine_path(path, sizeof path, reason))
        throw MachineError(std::string(reason.view()));
    return path;
}

Machine Machine::open(const std::string& path)
{
    char why[PATH_MAX + 200];
    LineBuffer reason(why, sizeof why);
    // c_str() ends at the first NUL, so "a\0b" would open the file "a"; the message shows the NUL
    // escaped.
    if (path.find('\0') != std::string::npos)
        throw MachineError(std::string(reason.escaped(path).text(": not a file name").view()));
    Layout* m = map_machine(path.c_str(), reason);
    if (!m)
        throw MachineError(std::string(reason.view()));
    return Machine(path, m);
}

Layout* attach_machine(char* why, std::size_t why_size) noexcept
{
    LineBuffer reason(why, why_size);
    char path[PATH_MAX];
    if (!default_machine_path(path, sizeof path, reason))
        return nullptr;
    // On failure the reason is already in the caller's `why`, NUL-terminated if `why_size` is
    // above 0.
    return map_machine(path, reason);
}

void detach_machine(Layout* machine) noexcept
{
    // Drops only this mapping; the file and other processes' mappings of it stay.
    munmap(machine, sizeof(Layout));
}

std::size_t machine_size() noexcept
{
    return sizeof(Layout);
}

void fill_lost_machine(void* memory, std::size_t length) noexcept
{
    // Waiters in MachineLock::acquire poll this flag and leave without the lock; memory shorter
    // than a Layout is left untouched.
    if (length >= sizeof(Layout))
        static_cast<Layout*>(memory)->lock.abandoned.store(1, std::memory_order_relaxed);
}

Machine::Machine(Machine&& other) noexcept : path_(std::move(other.path_)), m_(other.m_)
{
    // Otherwise both destructors would unmap the same address.
    other.m_ = nullptr;
}

Machine::~Machine()
{
    if (m_)
        detach_machine(m_);
}

}  // namespace tovel::sim
