// Finding, checking, creating and mapping the machine file, without the
// heap or exceptions: the simulated library's first call may come from a
// signal handler. Machine::open and attach_machine() put a MachineError or
// a line of text around it.
#pragma once

#include <cstddef>

#include "layout.h"
#include "line_buffer.h"

namespace tovel::sim {

// Puts the default machine file's path (see Machine::default_path) into
// `path` and returns true; or says why not into `why` and returns false.
bool default_machine_path(char* path, std::size_t size, LineBuffer& why) noexcept;

// Maps the machine file at `path`, made first when there is none; or says
// why not into `why` ("PATH: reason") and returns nullptr.
Layout* map_machine(const char* path, LineBuffer& why) noexcept;

}  // namespace tovel::sim
