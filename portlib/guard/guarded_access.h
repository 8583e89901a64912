// Guarded memory accesses: one load or store of exactly the stated width at
// any address of the process, with a fault of that access (SIGSEGV, SIGBUS)
// turned into a false result instead of a signal.
//
// An access is a single instruction of inline assembly, listed in a fix-up
// table with its recovery point; the process's fault handler, when the
// faulting instruction is one of them, resumes at the recovery point. Faults
// anywhere else go on to whatever handled them before (or kill the process).
#pragma once

#include <csignal>
#include <cstdint>

namespace tovel::guard {

// Makes sure the fault handler is the first to see SIGSEGV and SIGBUS, taking
// them back (and passing other faults on to it) if the host installed a
// handler of its own since the last call. Thread-safe; costs one sigaction
// query when nothing changed.
void claim_fault_signals() noexcept;
// The same from a signal handler, which must not wait: does nothing while
// a claim is under way (in another thread, or in the one it interrupted).
void claim_fault_signals_unless_under_way() noexcept;

// What one guarded access needs around it, for as long as it lives: the fault
// handler claimed, and SIGSEGV and SIGBUS unblocked in the calling thread (a
// processor fault while its signal is blocked kills the process whatever the
// handler; threads that block every signal, and host fault handlers, run so).
// The thread's signal mask is put back at the end.
class GuardedRegion {
public:
    GuardedRegion() noexcept;
    ~GuardedRegion();
    GuardedRegion(const GuardedRegion&) = delete;
    GuardedRegion& operator=(const GuardedRegion&) = delete;

private:
    sigset_t mask_before_;
    bool unblocked_;
};

// Each is one access of its width; no alignment is needed. They return false
// if the access faulted, and then `value` is unspecified (reads) or memory is
// unchanged (writes). Only sound inside a GuardedRegion.
bool read_byte(std::uintptr_t address, std::uint8_t& value) noexcept;
bool read_word(std::uintptr_t address, std::uint16_t& value) noexcept;
bool write_byte(std::uintptr_t address, std::uint8_t value) noexcept;
bool write_word(std::uintptr_t address, std::uint16_t value) noexcept;

}  // namespace tovel::guard
