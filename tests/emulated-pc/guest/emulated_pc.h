// What every program that runs inside the emulated PC shares: the check
// that it does, and its sanitizer settings (emulated_pc.cpp).
//
// The guest programs drive real port cycles, which on a real PC reach
// whatever is wired to the parallel port (a transmitter's key line, say);
// they run only where the emulated PC's kernel command line carries the
// guest's mark.
#pragma once

namespace tovel::test {

inline constexpr const char* guest_mark = "tovel.emulated_pc=1";

bool inside_the_emulated_pc();

}  // namespace tovel::test
