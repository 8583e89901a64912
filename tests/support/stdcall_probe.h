// 32-bit x86: a function called through a hand-made call sequence, and the
// stack pointer after the call, which shows how many bytes of arguments the
// callee removed (stdcall: all of them; cdecl: none).
#pragma once

#if defined(__i386__)

#include <cstdint>

namespace tovel::test {

struct HandMadeCall {
    void* function;
    std::int32_t args[3];  // the first `argc` are pushed, right to left
    int argc;              // 0 to 3
};

struct CallOutcome {
    std::uint32_t bytes_removed;
    std::uint32_t eax;  // the result, as the callee left it
};

inline CallOutcome call_by_hand(const HandMadeCall& call)
{
    std::uint32_t before = 0;
    std::uint32_t after = 0;
    std::uintptr_t eax = reinterpret_cast<std::uintptr_t>(&call);
    std::uint32_t count = static_cast<std::uint32_t>(call.argc);
    // The pushes land the call 16-byte aligned.
    const std::uint32_t padding = (4u - count % 4u) % 4u * 4u;
    // esi keeps the caller's stack pointer across the call (callee-saved).
    asm volatile(
        "movl %%esp, %%esi\n\t"
        "andl $-16, %%esp\n\t"
        "subl %%ebx, %%esp\n"
        "1:\n\t"
        "testl %%ecx, %%ecx\n\t"
        "jz 0f\n\t"
        "pushl (%%eax,%%ecx,4)\n\t"  // args[ecx - 1]
        "decl %%ecx\n\t"
        "jmp 1b\n"
        "0:\n\t"
        "movl %%esp, %%edi\n\t"
        "call *(%%eax)\n\t"
        "movl %%esp, %%edx\n\t"
        "movl %%esi, %%esp\n\t"
        : "=D"(before), "=d"(after), "+a"(eax), "+c"(count)
        : "b"(padding)
        : "esi", "memory", "cc");
    return {after - before, static_cast<std::uint32_t>(eax)};
}

}  // namespace tovel::test

#endif
