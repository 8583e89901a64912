// Between the fault handler and the guarded accesses: where to resume after
// a fault of one of the accesses, and the interrupted program counter.
#pragma once

#include <cstdint>
#include <ucontext.h>

namespace tovel::guard {

// The recovery point of the guarded access at instruction address `pc`, or 0
// when `pc` is not one of them.
std::uintptr_t recovery_point(std::uintptr_t pc) noexcept;

// The program counter saved in a signal's context (one file per processor).
greg_t& program_counter(ucontext_t& context) noexcept;

}  // namespace tovel::guard
