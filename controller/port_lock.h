// One controller for each port, whoever runs it: Morvane holds a lock named
// after the port's base for as long as it drives that port, and
// morvane-release takes it for its one write, so neither writes beside a
// Morvane of any user. The lock is a POSIX record lock, which the kernel
// drops with its process however it ends, and which tells who holds it.
// It lives in the system's /run/lock/morvane (made by tmpfiles.d: root's,
// group lp, so that every user who may drive a port sees it and nobody else
// can block it); where that is missing (a build tree, the simulated PC), in
// the user's runtime directory, where the simulated PC itself lives; there
// too for a user outside group lp, who drives no real port.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

class PortLock {
public:
    static constexpr const char* system_directory = "/run/lock/morvane";

    // Tries to take the lock of the port at `base`.
    explicit PortLock(std::uint16_t base);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    bool taken() const { return fd_ >= 0; }
    // Why not: "port 378H is driven by another Morvane (user ham, pid
    // 1234)", or why the lock could not be looked at.
    const std::string& refusal() const { return refusal_; }

private:
    int fd_ = -1;
    std::string refusal_;
};

}  // namespace morvane
