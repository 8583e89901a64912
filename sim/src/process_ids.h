// The caller's process and thread ids, cached (both are system calls) and
// renewed in the child of a fork.
#pragma once

#include <cstdint>

namespace tovel::sim {

std::uint32_t this_process_id() noexcept;
std::uint32_t this_thread_id() noexcept;

}  // namespace tovel::sim
