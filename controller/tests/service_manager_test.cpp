// ServiceManager against a notification socket of the test's, as systemd
// gives one to a Type=notify service: readiness, each new status once, and
// the watchdog's keep-alive at half its interval on the cycles' clock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

#include "service_manager.h"

namespace morvane {
namespace {

using namespace std::chrono_literals;

class NotifySocket : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = "/tmp/service-manager-test." + std::to_string(getpid());
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
        ASSERT_EQ(bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        setenv("NOTIFY_SOCKET", path_.c_str(), 1);
        setenv("WATCHDOG_USEC", "1000000", 1);
        unsetenv("WATCHDOG_PID");
    }
    void TearDown() override
    {
        unsetenv("NOTIFY_SOCKET");
        unsetenv("WATCHDOG_USEC");
        close(fd_);
        unlink(path_.c_str());
    }
    // What has come since the last call, one message a datagram.
    std::vector<std::string> messages()
    {
        std::vector<std::string> got;
        char buffer[4096];
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) >= 0;)
            got.emplace_back(buffer, static_cast<std::size_t>(n));
        return got;
    }

    std::string path_;
    int fd_ = -1;
};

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
