// A shared file mapping whose file may shrink or lose blocks under the
// process, as the simulated PC's machine file may when its owner truncates
// it or punches a hole in it on a full file system. An access to a page
// that the file no longer has raises SIGBUS (BUS_ADRERR); the fault handler
// then puts private memory, filled by `fill`, in place of the whole mapping
// at once (the access runs again there, and so does any other thread's),
// and calls `lost`. Both are called in the signal handler, once.
#pragma once

#include <csignal>
#include <cstddef>

namespace tovel::guard {

using FillLost = void (*)(void* memory, std::size_t length);
using OnLost = void (*)();

// One mapping per process; claims the fault handler. Async-signal-safe.
void guard_file_mapping(void* start, std::size_t length, FillLost fill, OnLost lost) noexcept;

// From the fault handler: whether the fault was one of that mapping's,
// and its memory has been (or is being) put in its place.
bool recover_lost_mapping(const siginfo_t& info) noexcept;

}  // namespace tovel::guard
