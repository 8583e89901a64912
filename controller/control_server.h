// Morvane's end of the control socket (control_protocol.h): it accepts the
// connections that wait on the socket systemd handed over, reads each one's
// request line, names its peer by the credentials the kernel gives
// (SO_PEERCRED, SO_PEERGROUPS) and sends back the answer. Non-blocking
// throughout, so that the control cycle that calls it is never held up: a
// peer that does not send its line within a few seconds is dropped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace morvane {

struct ControlPeer {
    uid_t uid = 0;
    pid_t pid = 0;
    std::string name;        // from the password database; the uid where none
    bool permitted = false;  // root, Morvane's own user, or in group morvane-control
    // "bob (uid 1001)"
    std::string who() const;
};

struct ControlRequest {
    ControlPeer peer;
    std::string command;   // "hold", "resume", "status", or what else was sent
    std::string argument;  // the rest of the line after one blank
    bool peer_gone = false;  // the peer had closed its end before the line was read
};

class ControlServer {
public:
    using Clock = std::chrono::steady_clock;
    // The answer's lines after "ok" or "refused".
    struct Answer {
        bool ok;
        std::string text;
    };
    using Handler = std::function<Answer(const ControlRequest&)>;

    // `listening`: a listening unix stream socket, which the server owns
    // from here; -1 for none, and serve() does nothing.
    explicit ControlServer(int listening);
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    bool listening() const { return listening_ >= 0; }
    // Accepts what waits, reads what has come and answers each whole
    // request through `handler`, all without waiting.
    void serve(Clock::time_point now, const Handler& handler);

private:
    struct Client {
        int fd;
        Clock::time_point since;
        std::string line;
    };
    const int listening_;
    std::vector<Client> clients_;
    const gid_t group_;  // morvane-control's, or (gid_t)-1
};

// The socket that systemd handed over for control (LISTEN_FDS, the one
// named control_protocol's socket_name, or the only one), or -1.
int control_socket_from_service_manager();

}  // namespace morvane
