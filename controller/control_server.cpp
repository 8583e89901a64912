/*
 * Turns connections on a listening unix socket into requests for a handler. The constructor takes
 * ownership of the descriptor and looks up the permitted group once; each later serve() call first
 * accepts, then goes over the kept clients, whose partial lines carry over between calls. A client
 * whose line is complete or too long is identified, answered once and closed, while one that hangs
 * up or runs out of time is closed unanswered.
 */
#include "control_server.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "control_protocol.h"
#include "hold_state.h"

namespace morvane {
namespace {

// Beyond these, connections wait on the socket until one is done.
constexpr std::size_t most_clients = 16;
constexpr auto longest_wait_for_line = std::chrono::seconds(5);

gid_t control_group()
{
    const group* g = ::getgrnam(control::group);
    return g ? g->gr_gid : static_cast<gid_t>(-1);
}

std::string user_name(uid_t uid)
{
    // A failed lookup, an unknown uid or an entry too big for the buffer all end in the bare
    // number, so a request still has a name.
    passwd entry{};
    passwd* found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return bounded_text(found->pw_name, 64);
    return std::to_string(uid);
}

// The peer's groups as they were when it connected.
std::vector<gid_t> peer_groups(int fd)
{
    std::vector<gid_t> groups(64);
    for (;;) {
        socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) == 0) {
            groups.resize(length / sizeof(gid_t));
            return groups;
        }
        // On ERANGE the kernel has put the needed size in length, so the next try has room, with
        // one entry to spare. Other errors yield no groups, which leaves the decision to the uid
        // and primary gid.
        if (errno != ERANGE || groups.size() > 65536)
            return {};
        groups.resize(length / sizeof(gid_t) + 1);
    }
}

void answer(int fd, const ControlServer::Answer& a)
{
    std::string text = std::string(a.ok ? control::ok : control::refused) + '\n' + a.text;
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    // Small enough for any socket's buffer; a peer that does not read it
    // loses it.
    [[maybe_unused]] const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

std::string ControlPeer::who() const
{
    return name + " (uid " + std::to_string(uid) + ")";
}

ControlServer::ControlServer(int listening) : listening_(listening), group_(listening >= 0 ? control_group() : -1)
{
    // serve() accepts until accept4 fails, which on a blocking socket would stall the caller once
    // nobody waits.
    if (listening_ >= 0)
        ::fcntl(listening_, F_SETFL, ::fcntl(listening_, F_GETFL) | O_NONBLOCK);
}

ControlServer::~ControlServer()
{
    for (const Client& c : clients_)
        ::close(c.fd);
    if (listening_ >= 0)
        ::close(listening_);
}

void ControlServer::serve(Clock::time_point now, const Handler& handler)
{
    if (listening_ < 0)
        return;
    while (clients_.size() < most_clients) {
        const int fd = ::accept4(listening_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            break;
        clients_.push_back({fd, now, {}});
    }
    // The predicate does the work too: false keeps a client for the next call, true drops it after
    // its descriptor is closed.
    std::erase_if(clients_, [&](Client& c) {
        char buffer[control::longest_request];
        ssize_t n = 0;
        // Asking only for the space left caps the line: with 500 bytes held, at most 12 more are
        // read.
        while (c.line.find('\n') == std::string::npos && c.line.size() < control::longest_request &&
               (n = ::recv(c.fd, buffer, control::longest_request - c.line.size(), MSG_DONTWAIT)) > 0)
            c.line.append(buffer, static_cast<std::size_t>(n));
        const std::size_t end = c.line.find('\n');
        const bool whole = end != std::string::npos;
        // n and errno are still those of the last recv here: 0 means the peer closed, EAGAIN that
        // more may come. A client accepted at 0 s is kept at 4.9 s and dropped at 5 s.
        const bool waiting = !whole && c.line.size() < control::longest_request && n < 0 && errno == EAGAIN &&
                             now - c.since < longest_wait_for_line;
        if (waiting)
            return false;
        if (whole || c.line.size() >= control::longest_request) {
            ControlRequest r;
            ucred credentials{};
            socklen_t length = sizeof credentials;
            // If this fails, permitted stays false and the handler still gets the request.
            if (::getsockopt(c.fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) == 0) {
                r.peer.uid = credentials.uid;
                r.peer.pid = credentials.pid;
                r.peer.name = user_name(credentials.uid);
                const std::vector<gid_t> groups = peer_groups(c.fd);
                r.peer.permitted = credentials.uid == 0 || credentials.uid == ::geteuid() ||
                                   (group_ != static_cast<gid_t>(-1) &&
                                    (credentials.gid == group_ ||
                                     std::find(groups.begin(), groups.end(), group_) != groups.end()));
            }
            if (whole) {
                // "hold mast work" gives command "hold" and argument "mast work"; bytes after the
                // newline are ignored.
                const std::string line = c.line.substr(0, end);
                const std::size_t blank = line.find(' ');
                r.command = line.substr(0, blank);
                r.argument = blank == std::string::npos ? "" : line.substr(blank + 1);
            } else {
                // The blanks in this text keep it from equalling a command split from a line.
                r.command = "(a request of " + std::to_string(c.line.size()) + " bytes or more)";
            }
            // Polled with no wait before answering; the result is only passed on, and the handler
            // runs either way.
            pollfd p{c.fd, POLLRDHUP, 0};
            r.peer_gone = ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR));
            answer(c.fd, handler(r));
        }
        ::close(c.fd);
        return true;
    });
}

int control_socket_from_service_manager()
{
    char** names = nullptr;
    const int n = sd_listen_fds_with_names(1, &names);
    int found = -1;
    for (int i = 0; i < n; ++i) {
        // A sole socket is taken whatever its name, but it must be a listening unix stream socket.
        if (found < 0 && (n == 1 || (names && std::strcmp(names[i], control::socket_name) == 0)) &&
            sd_is_socket_unix(SD_LISTEN_FDS_START + i, SOCK_STREAM, 1, nullptr, 0) > 0)
            found = SD_LISTEN_FDS_START + i;
        if (names)
            std::free(names[i]);
    }
    std::free(names);
    return found;
}

}  // namespace morvane
