// The guard among the process's other fault handling: faults that are not
// a guarded access keep their normal effect, and a host program's own
// handler, installed before the library's first use or after it, gets the
// host's faults and never a guarded one.
#include <gtest/gtest.h>

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "sanitizers.h"
#include "simulated_pc.h"
#include "test_pages.h"

namespace tovel::test {
namespace {

// Uses each function once, faulting, so the library's handler is in place.
void use_the_library()
{
    const TovelLibrary& lib = simulated_library();
    TOVEL_EXPORT(lib, Peek)(0);
    TOVEL_EXPORT(lib, Peekw)(0);
    TOVEL_EXPORT(lib, Poke)(0, 0);
    TOVEL_EXPORT(lib, Pokew)(0, 0);
}

struct Elsewhere {
    const char* name;
    void (*fault)(const TestPages&);
    int signal;
};

void PrintTo(const Elsewhere& e, std::ostream* os)
{
    *os << e.name;
}

class FaultElsewhere : public ::testing::TestWithParam<Elsewhere> {};

// The end the fault would have without the library.
bool normal_end(int status, int signal)
{
    if (address_sanitizer)
        return WIFEXITED(status) && WEXITSTATUS(status) == 1;  // its report's exit code
    return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

TEST_P(FaultElsewhere, EndsTheProcessAsWithoutTheLibrary)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const Elsewhere& e = GetParam();
    EXPECT_EXIT(
        {
            TestPages pages;
            use_the_library();
            e.fault(pages);
        },
        [&](int status) { return normal_end(status, e.signal); },
        address_sanitizer ? "AddressSanitizer" : "");
}

INSTANTIATE_TEST_SUITE_P(Table, FaultElsewhere, ::testing::Values(
    Elsewhere{"UnmappedWrite", [](const TestPages& p) { unsigned char* volatile at = p.unmapped(); *at = 1; }, SIGSEGV},
    Elsewhere{"ReadOnlyWrite", [](const TestPages& p) { *static_cast<volatile unsigned char*>(p.read_only()) = 1; }, SIGSEGV},
    Elsewhere{"PastFileEnd", [](const TestPages& p) { *static_cast<volatile unsigned char*>(p.past_file_end()) = 1; }, SIGBUS},
    Elsewhere{"SentSigsegv", [](const TestPages&) { raise(SIGSEGV); }, SIGSEGV}),
    [](const auto& info) { return std::string(info.param.name); });

// A host handler in the manner of Python's faulthandler: it puts back the
// disposition it replaced and raises the signal again, for that one to end
// the process. If the chain led back up to it, it would run again.
struct sigaction replaced_by_host {};
std::atomic<int> restorer_calls{0};

void put_back_and_raise(int signal)
{
    if (++restorer_calls > 1)
        _exit(42);
    sigaction(signal, &replaced_by_host, nullptr);
    raise(signal);
}

TEST(HostChain, AHandlerThatPutsBackWhatItReplacedEndsTheProcessOnce)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            TestPages pages;
            use_the_library();
            struct sigaction host {};
            host.sa_handler = put_back_and_raise;
            host.sa_flags = SA_NODEFER;
            sigaction(SIGSEGV, &host, &replaced_by_host);
            TOVEL_EXPORT(simulated_library(), Peek)(0);  // the library takes SIGSEGV back
            unsigned char* volatile at = pages.unmapped();
            *at = 1;
        },
        [](int status) { return normal_end(status, SIGSEGV); },
        address_sanitizer ? "AddressSanitizer" : "");
}

// The host program's handler: it counts its calls and repairs its own
// fault, a write to the no-access page, by making that page writable. Like
// a crash reporter it reads memory with Peek meanwhile, with its own signal
// blocked. A fault it does not expect (a guarded one) it escapes from, since
// returning would only fault again.
std::atomic<int> host_calls{0};
std::atomic<bool> host_fault_expected{false};
std::atomic<int32_t> peeked_by_host{0};
decltype(&::Peek) host_peek = nullptr;
TestPages* host_pages = nullptr;
sigjmp_buf escape;

void repair()
{
    ++host_calls;
    if (!host_fault_expected)
        siglongjmp(escape, 1);
    peeked_by_host = host_peek(0);
    mprotect(host_pages->no_access(), host_pages->page_size(), PROT_READ | PROT_WRITE);
}

void host_siginfo_handler(int, siginfo_t*, void*) { repair(); }
void host_plain_handler(int) { repair(); }

enum class When { before_first_use, after_first_use };

struct Host {
    const char* name;
    When when;
    bool siginfo;
};

void PrintTo(const Host& h, std::ostream* os)
{
    *os << h.name;
}

class HostHandler : public ::testing::TestWithParam<Host> {
protected:
    void SetUp() override
    {
        host_pages = &pages;
        host_calls = 0;
        host_fault_expected = false;
        host_peek = TOVEL_EXPORT(simulated_library(), Peek);
    }
    void TearDown() override
    {
        for (int signal : {SIGSEGV, SIGBUS})
            sigaction(signal, &replaced[signal == SIGBUS], nullptr);
        host_pages = nullptr;
    }

    void install_host_handler(bool siginfo)
    {
        struct sigaction host {};
        if (siginfo) {
            host.sa_sigaction = host_siginfo_handler;
            host.sa_flags = SA_SIGINFO;
        } else {
            host.sa_handler = host_plain_handler;
        }
        sigemptyset(&host.sa_mask);
        for (int signal : {SIGSEGV, SIGBUS})
            ASSERT_EQ(sigaction(signal, &host, &replaced[signal == SIGBUS]), 0);
    }

    TestPages pages;
    struct sigaction replaced[2]{};
};

TEST_P(HostHandler, GetsTheHostsFaultsAndNoGuardedOne)
{
    const Host& h = GetParam();
    if (h.when == When::after_first_use)
        use_the_library();
    install_host_handler(h.siginfo);

    const TovelLibrary& lib = simulated_library();
    if (sigsetjmp(escape, 1) == 0) {
        EXPECT_EQ(TOVEL_EXPORT(lib, Peek)(0), 0xFFFF);
        EXPECT_EQ(TOVEL_EXPORT(lib, Peekw)(address_of(pages.no_access())), -1);
        EXPECT_EQ(TOVEL_EXPORT(lib, Poke)(address_of(pages.read_only()), 1), -1);
        EXPECT_EQ(TOVEL_EXPORT(lib, Pokew)(address_of(pages.past_file_end()), 1), -1);
    }
    EXPECT_EQ(host_calls, 0) << "the host's handler saw a guarded fault";

    host_fault_expected = true;
    *static_cast<volatile unsigned char*>(pages.no_access()) = 0x42;
    EXPECT_EQ(host_calls, 1);
    EXPECT_EQ(pages.no_access()[0], 0x42);
    EXPECT_EQ(peeked_by_host, 0xFFFF);
}

TEST_F(HostHandler, ComingAndGoingManyTimesNeverSeesAGuardedFault)
{
    const TovelLibrary& lib = simulated_library();
    use_the_library();
    for (int round = 0; round < 100; ++round) {
        install_host_handler(round % 2);
        if (sigsetjmp(escape, 1) == 0) {
            EXPECT_EQ(TOVEL_EXPORT(lib, Peekw)(0), -1);
        }
        for (int signal : {SIGSEGV, SIGBUS})
            sigaction(signal, &replaced[signal == SIGBUS], nullptr);
    }
    EXPECT_EQ(host_calls, 0) << "the host's handler saw a guarded fault";
}

INSTANTIATE_TEST_SUITE_P(Table, HostHandler, ::testing::Values(
    Host{"SiginfoBeforeFirstUse", When::before_first_use, true},
    Host{"SiginfoAfterFirstUse", When::after_first_use, true},
    Host{"PlainBeforeFirstUse", When::before_first_use, false},
    Host{"PlainAfterFirstUse", When::after_first_use, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovel::test
