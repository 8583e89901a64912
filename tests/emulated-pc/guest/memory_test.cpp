// Peek, Peekw, Poke and Pokew inside the emulated PC, in each process the
// guest runs them in (among them ones that hold file capabilities or a set
// group): each width once, and each way an access can fault.
//
// GuardedMemory* needs no right.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "hardware_pc.h"
#include "test_pages.h"

namespace tovel::test {
namespace {

enum class Op { peek, peekw, poke, pokew };
enum class Place { null, odd, last_byte, read_only, unmapped, past_file_end };

unsigned char* locate(const TestPages& pages, Place place)
{
    switch (place) {
    case Place::null: return nullptr;
    case Place::odd: return pages.writable() + 0x101;
    case Place::last_byte: return pages.writable() + pages.page_size() - 1;  // no access follows
    case Place::read_only: return pages.read_only();
    case Place::unmapped: return pages.unmapped();
    case Place::past_file_end: return pages.past_file_end();
    }
    return nullptr;
}

struct Case {
    const char* name;
    Op op;
    Place place;
    std::vector<uint8_t> before;  // stored at the place first
    int32_t value;
    int32_t result;
    std::vector<uint8_t> after;  // expected there afterwards
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class Access : public HardwarePc, public ::testing::WithParamInterface<Case> {
protected:
    int32_t call(Op op, intptr_t address, int32_t value)
    {
        switch (op) {
        case Op::peek: return TOVEL_EXPORT(lib, Peek)(address) & 0xFFFF;  // a 16-bit result
        case Op::peekw: return TOVEL_EXPORT(lib, Peekw)(address);
        case Op::poke: return TOVEL_EXPORT(lib, Poke)(address, value);
        case Op::pokew: return TOVEL_EXPORT(lib, Pokew)(address, value);
        }
        return 0;
    }

    TestPages pages;
};

TEST_P(Access, GivesTheResultAndLeavesMemoryAsExpected)
{
    const Case& c = GetParam();
    unsigned char* at = locate(pages, c.place);
    if (!c.before.empty())
        std::memcpy(at, c.before.data(), c.before.size());
    EXPECT_EQ(call(c.op, address_of(at), c.value), c.result);
    if (!c.after.empty()) {
        EXPECT_EQ(std::vector<uint8_t>(at, at + c.after.size()), c.after);
    }
}

constexpr uint8_t ro = TestPages::read_only_fill;

INSTANTIATE_TEST_SUITE_P(GuardedMemory, Access, ::testing::Values(
    Case{"PeekZeroExtends", Op::peek, Place::odd, {0x80}, 0, 128, {}},
    Case{"PeekwSignExtends", Op::peekw, Place::odd, {0x00, 0x80}, 0, -32768, {}},
    Case{"PokeStoresTheLow8Bits", Op::poke, Place::odd, {0, 0}, 0x1234, 0, {0x34, 0}},
    Case{"PokewStoresTheLow16BitsLittleEndian", Op::pokew, Place::odd, {0, 0, 0}, 0x15678, 0, {0x78, 0x56, 0}},
    Case{"PeekNull", Op::peek, Place::null, {}, 0, 0xFFFF, {}},
    Case{"PokewNull", Op::pokew, Place::null, {}, 1, -1, {}},
    Case{"PeekwRunningIntoNoAccess", Op::peekw, Place::last_byte, {0x42}, 0, -1, {}},
    Case{"PokeReadOnlyKeepsTheContents", Op::poke, Place::read_only, {}, 1, -1, {ro}},
    Case{"PeekwUnmapped", Op::peekw, Place::unmapped, {}, 0, -1, {}},
    Case{"PokewPastFileEnd", Op::pokew, Place::past_file_end, {}, 1, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovel::test
