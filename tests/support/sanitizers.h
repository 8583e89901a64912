// Whether this test program runs under AddressSanitizer, whose own fault
// handler then reports a fault and ends the process with an exit status
// instead of the signal's default action.
#pragma once

namespace tovel::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool address_sanitizer = true;
#else
inline constexpr bool address_sanitizer = false;
#endif

}  // namespace tovel::test
