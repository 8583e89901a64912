// ServiceManager against a notification socket of the test's, as systemd
// gives one to a Type=notify service: readiness, each new status once, and
// the watchdog's keep-alive at half its interval on the cycles' clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "notify_fixture.h"
#include "service_manager.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

using NotifySocket = test::NotifyFixture;

TEST_F(NotifySocket, ReadyAndEachNewStatusOnce)
{
    ServiceManager manager;
    manager.ready();
    manager.status("rig A idle, rig B idle");
    manager.status("rig A idle, rig B idle");
    manager.status("rig A receiving, rig B keyed");
    EXPECT_EQ(messages(), (std::vector<std::string>{"READY=1", "STATUS=rig A idle, rig B idle",
                                                    "STATUS=rig A receiving, rig B keyed"}));
}

TEST_F(NotifySocket, WatchdogKeptAliveAtHalfItsInterval)
{
    ServiceManager manager;
    const ServiceManager::Clock::time_point start{};
    std::vector<std::string> sent;
    for (auto at : {0ms, 100ms, 400ms, 500ms, 600ms, 999ms, 1000ms}) {
        manager.cycle_ran(start + at);
        for (const std::string& message : messages())
            sent.push_back(std::to_string(at.count()) + " " + message);
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"0 WATCHDOG=1", "500 WATCHDOG=1", "1000 WATCHDOG=1"}));
}

TEST_F(NotifySocket, NoWatchdogWhereNoneIsAsked)
{
    unsetenv("WATCHDOG_USEC");
    ServiceManager manager;
    manager.cycle_ran(ServiceManager::Clock::time_point{});
    manager.cycle_ran(ServiceManager::Clock::time_point{} + 10s);
    EXPECT_EQ(messages(), std::vector<std::string>{});
}

TEST(NoServiceManager, NothingSentAndNotStartedBySystemd)
{
    unsetenv("NOTIFY_SOCKET");
    unsetenv("INVOCATION_ID");
    ServiceManager manager;
    manager.ready();
    manager.status("x");
    EXPECT_FALSE(started_by_systemd());
}

}  // namespace
}  // namespace morvane
