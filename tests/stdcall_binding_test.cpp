// Morvane's binding of the port library (morvane::PortLibrary) calls the
// library's functions through pointers of tovel.h's types: on 32-bit x86
// stdcall, as the library exports them. Were the binding's pointer types
// another convention than the exports', its stack pointer would be off by
// the arguments' bytes after each call, and the binding would return to
// its caller with the caller's stack moved (or not return at all). Here each
// binding call is made through a hand-made call sequence that measures the
// caller's stack pointer; on the simulated PC, so the far side shows what
// the call did. Built natively too, where the calls are plain ones.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "port_library.h"
#include "simulated_pc.h"
#include "stdcall_probe.h"

namespace tovel::test {
namespace {

using morvane::PortLibrary;

// port.*member(args...), and on 32-bit x86 the check that the binding
// leaves its caller's stack as it found it: its member functions are
// cdecl, so it removes none of its arguments (`this` and the port's).
template <class R, class... A, class... Given>
R through_binding(R (PortLibrary::*member)(A...), PortLibrary& port, Given... args)
{
#if defined(__i386__)
    // A pointer to a non-virtual member function is the function's address
    // and an adjustment of `this` (the Itanium C++ ABI's layout).
    struct {
        void* address;
        std::ptrdiff_t adjustment;
    } raw;
    static_assert(sizeof raw == sizeof member);
    std::memcpy(&raw, &member, sizeof raw);
    const HandMadeCall call{raw.address,
                            {static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(&port)),
                             static_cast<std::int32_t>(args)...},
                            1 + static_cast<int>(sizeof...(A))};
    const CallOutcome outcome = call_by_hand(call);
    EXPECT_EQ(outcome.bytes_removed, 0u) << "the binding moved its caller's stack pointer";
    if constexpr (!std::is_void_v<R>)
        return static_cast<R>(outcome.eax);
#else
    return (port.*member)(static_cast<A>(args)...);
#endif
}

class Binding : public SimulatedPc {
protected:
    PortLibrary port;
};

TEST_F(Binding, ReadsTheLptBaseAddress)
{
    EXPECT_EQ(through_binding(&PortLibrary::GetLptBaseAddr, port, 1), 0x378);
    EXPECT_EQ(through_binding(&PortLibrary::GetLptBaseAddr, port, 2), 0);
}

TEST_F(Binding, WritesAndReadsTheDataLatch)
{
    clear_trace();
    through_binding(&PortLibrary::Out, port, 0x378, 0x5a);
    EXPECT_EQ(machine.data_latch(), 0x5a);
    EXPECT_EQ(through_binding(&PortLibrary::Inp, port, 0x378), 0x5a);
    EXPECT_EQ(trace(), (std::vector<std::string>{"out 0x378 0x5a", "in 0x378 0x5a"}));
}

TEST_F(Binding, ReadsTheStatusRegister)
{
    machine.set_status(0x90);
    EXPECT_EQ(through_binding(&PortLibrary::Inp, port, 0x379), 0x90);
}

}  // namespace
}  // namespace tovel::test
