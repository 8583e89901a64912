// Peek, Peekw, Poke and Pokew through the exported names, with both builds
// of the library: results and widths, each way an access can fault, and the
// thread and stack conditions callers run them in.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <functional>
#include <limits>
#include <linux/hw_breakpoint.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "access_cases.h"
#include "perf_counter.h"
#include "simulated_pc.h"
#include "test_pages.h"

namespace tovel::test {
namespace {

// The function-local static loads the library at the first call and keeps that one instance until
// the process ends, so a test that never asks for the hardware build never loads it.
TovelLibrary& hardware_library()
{
    static TovelLibrary hardware(TOVEL_HARDWARE_LIBRARY);
    return hardware;
}

// Holds a function rather than a library, so filling the table below loads nothing; the load waits
// until a test calls `library`.
struct Build {
    const char* name;
    TovelLibrary& (*library)();
};

const Build builds[] = {{"simulated", simulated_library}, {"hardware", hardware_library}};

// gtest makes a new fixture for each case, so what one case writes never reaches the next. Within
// a case both builds work on the same pages, one after the other.
class Access : public ::testing::TestWithParam<AccessCase> {
protected:
    TestPages pages;
};

TEST_P(Access, GivesTheResultAndLeavesMemoryAsExpected)
{
    for (const Build& build : builds) {
        // Both builds run under one test name, so without the trace a failure would not tell which
        // one gave the wrong result.
        SCOPED_TRACE(build.name);
        check_access(build.library(), pages, GetParam());
    }
}

constexpr uint8_t ro = TestPages::read_only_fill;

// A failed Peek gives 0xFFFF, which no byte can equal, so 0xFF still reads as 255. A failed Peekw
// gives -1, the same as a word of 0xFFFF, and the result alone cannot tell them apart. Values are
// cut to the width stored: Pokew of 0x15678 keeps 0x5678 and leaves 0x78, 0x56, while the third
// byte stays 0 to show that nothing was written beyond the word.
INSTANTIATE_TEST_SUITE_P(Table, Access, ::testing::Values(
    AccessCase{"PeekNull", Op::peek, Place::null, {}, 0, 0xFFFF, {}},
    AccessCase{"PeekwNull", Op::peekw, Place::null, {}, 0, -1, {}},
    AccessCase{"PokeNull", Op::poke, Place::null, {}, 1, -1, {}},
    AccessCase{"PokewNull", Op::pokew, Place::null, {}, 1, -1, {}},
    AccessCase{"PeekZeroExtends", Op::peek, Place::odd, {0x80}, 0, 128, {0x80}},
    AccessCase{"PeekAllOnesIsNotAFault", Op::peek, Place::odd, {0xFF}, 0, 255, {}},
    AccessCase{"PeekZero", Op::peek, Place::even, {0x00}, 0, 0, {}},
    AccessCase{"PeekwSignExtends", Op::peekw, Place::odd, {0x00, 0x80}, 0, -32768, {}},
    AccessCase{"PeekwLargestPositive", Op::peekw, Place::odd, {0xFF, 0x7F}, 0, 32767, {}},
    AccessCase{"PeekwAllOnesReadsMinusOne", Op::peekw, Place::odd, {0xFF, 0xFF}, 0, -1, {}},
    AccessCase{"PeekwAlignedLittleEndian", Op::peekw, Place::even, {0x34, 0x12}, 0, 0x1234, {}},
    AccessCase{"PokeStoresTheLow8Bits", Op::poke, Place::odd, {0, 0}, 0x1234, 0, {0x34, 0}},
    AccessCase{"PokewStoresTheLow16BitsLittleEndian", Op::pokew, Place::odd, {0, 0, 0}, 0x15678, 0, {0x78, 0x56, 0}},
    AccessCase{"PokewAligned", Op::pokew, Place::even, {0, 0}, -2, 0, {0xFE, 0xFF}},
    AccessCase{"PeekTheLastAccessibleByte", Op::peek, Place::last_byte, {0x42}, 0, 0x42, {}},
    AccessCase{"PokeTheLastAccessibleByte", Op::poke, Place::last_byte, {0}, 0x77, 0, {0x77}},
    AccessCase{"PeekwRunningIntoNoAccess", Op::peekw, Place::last_byte, {0x42}, 0, -1, {}},
    // A word store is one access: it faults as a whole, its first byte unwritten.
    AccessCase{"PokewRunningIntoNoAccessWritesNothing", Op::pokew, Place::last_byte, {0x11}, 0x2233, -1, {0x11}},
    AccessCase{"PeekNoAccess", Op::peek, Place::no_access, {}, 0, 0xFFFF, {}},
    AccessCase{"PokeNoAccess", Op::poke, Place::no_access, {}, 1, -1, {}},
    AccessCase{"PeekReadOnly", Op::peek, Place::read_only, {}, 0, ro, {}},
    AccessCase{"PokeReadOnlyKeepsTheContents", Op::poke, Place::read_only, {}, 1, -1, {ro}},
    AccessCase{"PokewReadOnlyKeepsTheContents", Op::pokew, Place::read_only, {}, 1, -1, {ro, ro}},
    AccessCase{"PeekwUnmapped", Op::peekw, Place::unmapped, {}, 0, -1, {}},
    AccessCase{"PokewUnmapped", Op::pokew, Place::unmapped, {}, 1, -1, {}},
    AccessCase{"PeekPastFileEnd", Op::peek, Place::past_file_end, {}, 0, 0xFFFF, {}},
    AccessCase{"PokewPastFileEnd", Op::pokew, Place::past_file_end, {}, 1, -1, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// A hardware watchpoint on four aligned bytes, for a counter of the calling
// thread's accesses to them: one for a word access, two for a word made of
// two byte accesses.
perf_event_attr watchpoint(const void* four_bytes)
{
    perf_event_attr attr{};
    attr.type = PERF_TYPE_BREAKPOINT;
    // Loads and stores both trigger it, so one watchpoint serves the Peek and the Poke cases.
    attr.bp_type = HW_BREAKPOINT_RW;
    attr.bp_addr = reinterpret_cast<std::uintptr_t>(four_bytes);
    attr.bp_len = HW_BREAKPOINT_LEN_4;
    // Only accesses made in user mode count, and an unprivileged process is more likely to be
    // allowed such a counter.
    attr.exclude_kernel = 1;
    attr.exclude_hv = 1;
    return attr;
}

// `offset` must keep the whole access inside the watched bytes: up to 3 for a byte, up to 2 for a
// word. The unaligned words use 1 and so cover bytes 1 and 2.
struct Width {
    const char* name;
    Op op;
    int offset;  // within the four watched bytes
};

// gtest finds this by argument-dependent lookup and prints the name in place of the raw bytes of
// the struct.
void PrintTo(const Width& w, std::ostream* os)
{
    *os << w.name;
}

class OneAccess : public ::testing::TestWithParam<Width> {};

TEST_P(OneAccess, EachCallMakesExactlyOneAccess)
{
    // A four-byte watchpoint has to start at a multiple of four, hence the alignment.
    alignas(4) static uint8_t watched[4];
    const Width& w = GetParam();
    const TovelLibrary& lib = simulated_library();
    call(lib, w.op, 0);  // the first call sets the guard up, outside the count
    const PerfCounter accesses(watchpoint(watched));
    if (!accesses.opened())
        GTEST_SKIP() << "no hardware watchpoints here (perf_event_open refused)";
    call(lib, w.op, address_of(watched + w.offset), 0x1234);
    EXPECT_EQ(accesses.value(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Table, OneAccess, ::testing::Values(
    Width{"Peek", Op::peek, 1},
    Width{"Peekw", Op::peekw, 0},
    Width{"PeekwUnaligned", Op::peekw, 1},
    Width{"Poke", Op::poke, 3},
    Width{"Pokew", Op::pokew, 2},
    Width{"PokewUnaligned", Op::pokew, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The address is 0x8000000000000000: bit 63 is set and the bits below it are clear, while a
// canonical address repeats its highest used bit all the way up. For such a fault Linux sends
// SIGSEGV without the real address, so a guard that recognised its faults by comparing addresses
// would miss it.
TEST(GuardedAccess, ANonCanonicalAddressFaults)
{
    if (sizeof(intptr_t) != 8)
        GTEST_SKIP() << "every 32-bit address is canonical";
    // Not a page fault but a general protection fault, reported differently.
    const intptr_t non_canonical = std::numeric_limits<intptr_t>::min();
    EXPECT_EQ(call(simulated_library(), Op::peekw, non_canonical), -1);
    EXPECT_EQ(call(simulated_library(), Op::poke, non_canonical, 1), -1);
}

// Successful and faulting calls alternate on every thread, so recovery state shared between
// threads would show up as a wrong result or a crash. Each thread writes only to its own 16-byte
// slot, which makes every value it reads back predictable.
TEST(GuardedAccess, ManyThreadsFaultAndSucceedAtOnce)
{
    TestPages pages;
    const TovelLibrary& lib = simulated_library();
    constexpr int threads = 8, rounds = 2000;
    std::atomic<int> wrong{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        // `t` is captured by value because the loop changes it while the workers are already
        // running.
        workers.emplace_back([&, t] {
            unsigned char* own = pages.writable() + 16 * t;
            for (int i = 0; i < rounds; ++i) {
                // The thread number is the high byte and the round the low one: t = 3, i = 300
                // gives 0x032C, stored as 0x2C, 0x03, so the Peek at own + 1 must return 3. With t
                // at most 7 the word stays positive, and Peekw's sign extension does not alter it.
                const int32_t word = (t << 8) | (i & 0xFF);
                wrong += call(lib, Op::pokew, address_of(own), word) != 0;
                wrong += call(lib, Op::peekw, address_of(pages.no_access())) != -1;
                wrong += call(lib, Op::peekw, address_of(own)) != word;
                wrong += call(lib, Op::poke, address_of(pages.read_only()), t) != -1;
                wrong += call(lib, Op::peek, address_of(own + 1)) != t;
            }
        });
    }
    // The workers use `pages` and `wrong` by reference, so they must all have ended before the
    // count is read and the locals go away.
    for (auto& worker : workers)
        worker.join();
    EXPECT_EQ(wrong, 0);
}

// Runs `body` on a new thread with a stack of `stack_size` bytes.
void run_on_thread(std::size_t stack_size, const std::function<void()>& body)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // A failed ASSERT leaves only this helper, not the test that called it. The body then never
    // runs, and the caller's own expectations fail on its untouched results.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_size), 0);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer pthread_create wants;
    // `body` itself travels as the void pointer.
    auto start = [](void* f) -> void* {
        (*static_cast<const std::function<void()>*>(f))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, start, const_cast<std::function<void()>*>(&body)), 0);
    // Joining keeps `body` alive for as long as the thread uses it, and lets the caller read what
    // the thread wrote without a lock.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// PTHREAD_STACK_MIN is the smallest stack pthreads accepts, so a guard that needed much stack for
// a call or for its fault would overrun it here.
TEST(GuardedAccess, WorksOnAThreadWithASmallStack)
{
    std::vector<int32_t> results;
    run_on_thread(PTHREAD_STACK_MIN, [&] {
        for (intptr_t address : {intptr_t{0}, intptr_t{8}, intptr_t{4096}})
            results.push_back(call(simulated_library(), Op::peekw, address));
    });
    EXPECT_EQ(results, (std::vector<int32_t>{-1, -1, -1}));
}

// When an access faults while its signal is blocked, Linux ends the process instead of running the
// handler. The guard therefore has to unblock the signals around the access and restore the
// caller's mask afterwards. The calls cover SIGSEGV (null), SIGBUS (past the file's end) and an
// access that succeeds.
TEST(GuardedAccess, WorksOnAThreadThatBlocksEverySignal)
{
    TestPages pages;
    std::vector<int32_t> results;
    bool still_blocked = false;
    run_on_thread(256 * 1024, [&] {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, nullptr);
        results.push_back(call(simulated_library(), Op::peek, 0));
        results.push_back(call(simulated_library(), Op::pokew, address_of(pages.past_file_end()), 1));
        results.push_back(call(simulated_library(), Op::peekw, address_of(pages.writable())));
        sigset_t after;
        // With a null new set the call changes nothing and only reports the current mask.
        pthread_sigmask(SIG_BLOCK, nullptr, &after);
        still_blocked = sigismember(&after, SIGSEGV) && sigismember(&after, SIGBUS);
    });
    EXPECT_EQ(results, (std::vector<int32_t>{0xFFFF, -1, 0}));
    EXPECT_TRUE(still_blocked) << "the thread's signal mask was not put back";
}

// An alternate stack is used only by handlers installed with SA_ONSTACK, so this fails if the
// library's handler lacks that flag.
TEST(GuardedAccess, TheFaultIsTakenOnTheThreadsAlternateSignalStack)
{
    // The alternate stack is filled with a pattern; the fault's handling
    // must happen there, so the pattern changes.
    static std::vector<unsigned char> alternate(64 * 1024, 0x5A);
    int32_t result = 0;
    bool used = false;
    run_on_thread(256 * 1024, [&] {
        stack_t stack{};
        stack.ss_sp = alternate.data();
        stack.ss_size = alternate.size();
        // Returning here leaves `result` at 0 and `used` false, so a refused stack fails both
        // expectations.
        if (sigaltstack(&stack, nullptr) != 0)
            return;
        result = call(simulated_library(), Op::peek, 0);
        // The stack is disabled before the scan, so no later signal on this thread can write to
        // the buffer while it is being read.
        stack.ss_flags = SS_DISABLE;
        sigaltstack(&stack, nullptr);
        for (unsigned char c : alternate)
            used |= c != 0x5A;
    });
    EXPECT_EQ(result, 0xFFFF);
    EXPECT_TRUE(used);
}

}  // namespace
}  // namespace tovel::test
