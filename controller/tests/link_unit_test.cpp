// The link unit on the cycles' clock, given by the test, against a port
// library that the test scripts cycle by cycle and a notification socket
// of its own: the busy-port rule (a cycle whose status read could not get
// the port decides nothing), readiness, the port lost and back, and the
// rule of what goes to systemd and the status file.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "link_unit.h"
#include "notify_fixture.h"
#include "report_rule.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

// What one cycle did: its port writes, and every switch of a lamp.
std::vector<std::string>* effects = nullptr;

void tell_write(int port, int value)
{
    char text[32];
    std::snprintf(text, sizeof text, "out 0x%x 0x%02x", static_cast<unsigned>(port), static_cast<unsigned>(value));
    effects->push_back(text);
}

struct Cycle {
    int status;
    bool read_busy = false;
    bool write_busy = false;
};

class LinkUnitTest : public test::NotifyFixture {
protected:
    void SetUp() override
    {
        NotifyFixture::SetUp();
        char made[] = "/tmp/link-unit-test.XXXXXX";
        ASSERT_NE(mkdtemp(made), nullptr);
        runtime_ = made;
        setenv("XDG_RUNTIME_DIR", made, 1);
        library_ = dlopen("libtovel.so.1", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(library_, nullptr) << "the scripted library is not on LD_LIBRARY_PATH";
        script_ = reinterpret_cast<void (*)(int, int, int)>(dlsym(library_, "scripted_cycle"));
        ASSERT_NE(script_, nullptr) << "libtovel.so.1 on LD_LIBRARY_PATH is not the scripted library";
        reinterpret_cast<void (*)(void (*)(int, int))>(dlsym(library_, "scripted_on_write"))(tell_write);
        effects = &effects_;
    }
    void TearDown() override
    {
        effects = nullptr;
        dlclose(library_);
        std::filesystem::remove_all(runtime_);
        NotifyFixture::TearDown();
    }

    static Options quiet()
    {
        Options options;
        options.log = false;
        options.box_answerable = false;
        return options;
    }

    // The cycle at `at` after the start: its port writes, and the lamps
    // after it ("1001": Circle1 to Circle4, lit or dark) where it switched
    // any.
    std::vector<std::string> run(LinkUnit& link, const Cycle& cycle, LinkUnit::Clock::duration at)
    {
        script_(cycle.status, cycle.read_busy, cycle.write_busy);
        effects_.clear();
        bool switched = false;
        const LinkView view = link.cycle(start_ + at, [&](LampName lamp, bool lit) {
            lamps_[static_cast<std::size_t>(lamp)] = lit ? '1' : '0';
            switched = true;
        });
        EXPECT_FALSE(view.stop);
        if (switched)
            effects_.push_back(lamps_);
        // Taken at once: a full socket would hold the link up.
        for (const std::string& message : messages())
            sent_.push_back(message);
        return effects_;
    }

    const LinkUnit::Clock::time_point start_ = LinkUnit::Clock::time_point{} + 1h;
    std::string runtime_;
    void* library_ = nullptr;
    void (*script_)(int, int, int) = nullptr;
    std::vector<std::string> effects_;
    std::string lamps_ = "0000";
    std::vector<std::string> sent_;  // to systemd, in order
};

// Rig A's carrier keys rig B; a busy cycle between leaves the lamps and
// the data register as they were, and the next real cycle decides.
TEST_F(LinkUnitTest, BusyCycleDecidesNothing)
{
    LinkUnit link(quiet());
    ASSERT_FALSE(link.start());
    EXPECT_EQ(link.readout(), "378H");
    const struct {
        Cycle cycle;
        std::vector<std::string> effects;
    } cycles[] = {
        {{0xff, true}, {}},
        {{0x80}, {"out 0x378 0x02", "1001"}},
        {{0x00, true}, {}},
        {{0x10, true}, {}},
        {{0x80}, {"out 0x378 0x02", "1001"}},
        {{0x10}, {"out 0x378 0x01", "0110"}},
        // A write that finds the port busy is made all the same.
        {{0x00, false, true}, {"out 0x378 0x00", "0000"}},
        {{0x90, true}, {}},
        {{0x90}, {"out 0x378 0x02", "out 0x378 0x01", "1111"}},
    };
    auto at = 0ms;
    for (const auto& [cycle, expected] : cycles) {
        EXPECT_EQ(run(link, cycle, at), expected) << "cycle at " << at.count() << " ms";
        at += 100ms;
    }
    effects_.clear();
    link.end(SIGTERM, true);
    EXPECT_EQ(effects_, std::vector<std::string>{"out 0x378 0x00"});
}

// Ready after the first cycle that reached the port, not before; a port
// busy for more than 3 s is the link down (ERRNO=16) until a cycle reaches
// it again; the watchdog is fed all along.
TEST_F(LinkUnitTest, ReadyOnceThePortIsReachedAndDownWhileItIsNot)
{
    LinkUnit link(quiet());
    ASSERT_FALSE(link.start());
    std::vector<std::string> told;
    std::size_t keep_alives = 0;
    for (int n = 0; n <= 80; ++n) {
        const bool busy = n < 2 || (n >= 10 && n < 60);
        run(link, {0x00, busy}, n * 100ms);
        for (const std::string& message : std::exchange(sent_, {})) {
            if (message == "WATCHDOG=1")
                ++keep_alives;
            else if (message.starts_with("READY=") || message.starts_with("ERRNO="))
                told.push_back(std::to_string(n) + " " + message);
        }
    }
    // Busy from cycle 10, 1 s in: more than 3 s busy at cycle 41.
    EXPECT_EQ(told, (std::vector<std::string>{"2 READY=1", "41 ERRNO=16", "60 ERRNO=0"}));
    // Every 500 ms of the 8 s, busy or not.
    EXPECT_EQ(keep_alives, 17u);
}

TEST_F(LinkUnitTest, AnotherCopyEndsAtOnce)
{
    LinkUnit first(quiet());
    ASSERT_FALSE(first.start());
    LinkUnit second(quiet());
    const std::optional<LinkStop> stop = second.start();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->status, exit_status::ended);
    EXPECT_EQ(stop->why, "another copy is already running");
    EXPECT_TRUE(stop->caption.empty());
    script_(0x80, 0, 0);
    EXPECT_FALSE(second.cycle(start_).stop);
    EXPECT_TRUE(effects_.empty());
}

// What a cycle that reached the port sends: the status line on the first
// and on each change, READY=1 on the first, the status file on those and
// at least every 10 s.
TEST(ReportRule, StatusReadyAndTheFilesRefresh)
{
    const struct {
        LinkUnit::Clock::duration at;
        bool changed;
        ReportRule::Due due;
    } cycles[] = {
        {0ms, false, {true, true, true}},
        {100ms, false, {false, false, false}},
        {9900ms, false, {false, false, false}},
        {10000ms, false, {false, false, true}},
        {10100ms, true, {true, false, true}},
        {20000ms, false, {false, false, false}},
        {20100ms, false, {false, false, true}},
        {20200ms, true, {true, false, true}},
    };
    ReportRule rule;
    EXPECT_FALSE(rule.reported());
    const LinkUnit::Clock::time_point start{};
    for (const auto& [at, changed, due] : cycles) {
        const ReportRule::Due got = rule.cycle(changed, start + at);
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at).count();
        EXPECT_EQ(got.status, due.status) << ms << " ms";
        EXPECT_EQ(got.ready, due.ready) << ms << " ms";
        EXPECT_EQ(got.status_file, due.status_file) << ms << " ms";
        EXPECT_TRUE(rule.reported());
    }
}

}  // namespace
}  // namespace morvane
