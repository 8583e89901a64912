// Peek, Peekw, Poke and Pokew inside the emulated PC, in each process the
// guest runs them in (among them ones that hold file capabilities or a set
// group): each width once, and each way an access can fault.
//
// GuardedMemory* needs no right.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "access_cases.h"
#include "hardware_pc.h"
#include "test_pages.h"

namespace tovel::test {
namespace {

class Access : public HardwarePc, public ::testing::WithParamInterface<AccessCase> {
protected:
    TestPages pages;
};

TEST_P(Access, GivesTheResultAndLeavesMemoryAsExpected)
{
    check_access(lib, pages, GetParam());
}

constexpr uint8_t ro = TestPages::read_only_fill;

INSTANTIATE_TEST_SUITE_P(GuardedMemory, Access, ::testing::Values(
    AccessCase{"PeekZeroExtends", Op::peek, Place::odd, {0x80}, 0, 128, {}},
    AccessCase{"PeekwSignExtends", Op::peekw, Place::odd, {0x00, 0x80}, 0, -32768, {}},
    AccessCase{"PokeStoresTheLow8Bits", Op::poke, Place::odd, {0, 0}, 0x1234, 0, {0x34, 0}},
    AccessCase{"PokewStoresTheLow16BitsLittleEndian", Op::pokew, Place::odd, {0, 0, 0}, 0x15678, 0, {0x78, 0x56, 0}},
    AccessCase{"PeekNull", Op::peek, Place::null, {}, 0, 0xFFFF, {}},
    AccessCase{"PokewNull", Op::pokew, Place::null, {}, 1, -1, {}},
    AccessCase{"PeekwRunningIntoNoAccess", Op::peekw, Place::last_byte, {0x42}, 0, -1, {}},
    AccessCase{"PokeReadOnlyKeepsTheContents", Op::poke, Place::read_only, {}, 1, -1, {ro}},
    AccessCase{"PeekwUnmapped", Op::peekw, Place::unmapped, {}, 0, -1, {}},
    AccessCase{"PokewPastFileEnd", Op::pokew, Place::past_file_end, {}, 1, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovel::test
