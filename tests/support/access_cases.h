// Cases of one guarded access: which function, where in TestPages, what is
// stored there first, what comes back and what is there afterwards. Shared
// by the tests on this machine and inside the emulated PC.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "test_pages.h"
#include "tovel_library.h"

namespace tovel::test {

enum class Op { peek, peekw, poke, pokew };

// One call of `op` through `lib`'s export.
inline std::int32_t call(const TovelLibrary& lib, Op op, std::intptr_t address, std::int32_t value = 0)
{
    switch (op) {
    case Op::peek: return TOVEL_EXPORT(lib, Peek)(address);
    case Op::peekw: return TOVEL_EXPORT(lib, Peekw)(address);
    case Op::poke: return TOVEL_EXPORT(lib, Poke)(address, value);
    case Op::pokew: return TOVEL_EXPORT(lib, Pokew)(address, value);
    }
    return 0;
}

enum class Place { null, odd, even, last_byte, no_access, read_only, unmapped, past_file_end };

inline unsigned char* locate(const TestPages& pages, Place place)
{
    switch (place) {
    case Place::null: return nullptr;
    case Place::odd: return pages.writable() + 0x101;
    case Place::even: return pages.writable() + 0x200;
    case Place::last_byte: return pages.writable() + pages.page_size() - 1;  // no_access follows
    case Place::no_access: return pages.no_access();
    case Place::read_only: return pages.read_only();
    case Place::unmapped: return pages.unmapped();
    case Place::past_file_end: return pages.past_file_end();
    }
    return nullptr;
}

struct AccessCase {
    const char* name;
    Op op;
    Place place;
    std::vector<std::uint8_t> before;  // stored at the place first (writable places only)
    std::int32_t value;
    std::int32_t result;
    std::vector<std::uint8_t> after;  // expected there afterwards (readable places only)
};

inline void PrintTo(const AccessCase& c, std::ostream* os)
{
    *os << c.name;
}

// Runs `c` through `lib` and checks its result and the memory it leaves.
inline void check_access(const TovelLibrary& lib, const TestPages& pages, const AccessCase& c)
{
    unsigned char* at = locate(pages, c.place);
    if (!c.before.empty())
        std::memcpy(at, c.before.data(), c.before.size());
    EXPECT_EQ(call(lib, c.op, address_of(at), c.value), c.result);
    if (!c.after.empty()) {
        EXPECT_EQ(std::vector<std::uint8_t>(at, at + c.after.size()), c.after);
    }
}

}  // namespace tovel::test
