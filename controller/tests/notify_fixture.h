// A notification socket of the test's, as systemd gives one to a
// Type=notify service (NOTIFY_SOCKET, a watchdog of 1 s), for the gtest
// tests of what the link tells systemd.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace morvane::test {

class NotifyFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = "/tmp/notify-fixture." + std::to_string(getpid());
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

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace morvane::test
