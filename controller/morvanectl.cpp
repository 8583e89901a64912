// morvanectl: the control operator's commands to the link's service,
// without root: hold both transmitters, resume, or ask for the state, over
// the service's control socket (control_protocol.h), which root and the
// members of group morvane-control may use. No Qt: it starts at once, also
// over ssh on a slow link PC.
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "control_protocol.h"
#include "monotonic_clock.h"
#include "printable.h"
#include "version.h"

namespace {

namespace control = morvane::control;

// The numbers listed under Exit status in the help text; the two must change together.
constexpr int done = 0, refused = 1, bad_usage = 2, no_answer = 3;
// Morvane answers within a cycle; a service that restarts takes its
// RestartSec and start-up, while the request waits on the socket.
constexpr int answer_wait_s = 30;

// The 30 s under status 3 is plain text here, so a change to answer_wait_s needs the same change
// in it.
constexpr const char* usage = R"(Usage: morvanectl [--socket PATH] COMMAND
The control operator's commands to Morvane's service (morvane.service), for
root and the members of group morvane-control, without sudo.

Commands:
  hold [REASON]   hold both transmitters released (their keys 0 in every
                  cycle) until resumed, across restarts, upgrades and
                  reboots; REASON (the rest of the line) is logged
  resume          key the link again
  status          whether the link is held, since when and by whom, and
                  the link's state

Options:
      --socket PATH   the service's control socket (default:
                      /run/morvane-control.sock)
      --help          show this help and exit
      --version       show the version and exit

Exit status:
  0  done (or held, or not held, as asked)
  1  refused: not root, nor in group morvane-control
  2  bad command line
  3  no answer: no Morvane listens, or none answered within 30 s
)";

int usage_error(const std::string& problem)
{
    std::fprintf(stderr, "morvanectl: %s (see morvanectl --help)\n", problem.c_str());
    return bad_usage;
}

// Milliseconds on the monotonic clock, so that setting the wall clock during the wait neither
// shortens nor stretches it.
std::int64_t now_ms()
{
    return static_cast<std::int64_t>(tovel::clock_ns(CLOCK_MONOTONIC) / 1000000);
}

// Sends one request line, gathers the answer until the other end closes the connection, and turns
// the answer's first line into the exit status.
int ask(const std::string& path, const std::string& request)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The name needs a terminating zero, so a path as long as the array is refused: with Linux's
    // 108 bytes, 107 characters still fit.
    if (path.size() >= sizeof address.sun_path)
        return usage_error("--socket: '" + tovel::printable(path) + "' is too long for a socket's name");
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    const std::string shown = tovel::printable(path);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        // Connecting to a Unix socket needs write permission on it, so these two errors are about
        // the user's rights and give status 1. Others, such as a missing socket file or nobody
        // listening, give 3.
        if (error == EACCES || error == EPERM) {
            std::fprintf(stderr,
                         "morvanectl: %s: %s: only root and the members of group %s may control the link "
                         "(sudo adduser USER %s, then log in again)\n",
                         shown.c_str(), std::strerror(error), control::group, control::group);
            return refused;
        }
        std::fprintf(stderr, "morvanectl: no Morvane listens at %s: %s (systemctl status morvane.socket)\n",
                     shown.c_str(), std::strerror(error));
        return no_answer;
    }
    const std::string line = request + '\n';
    // Without MSG_NOSIGNAL a connection closed by the other end would kill the program by SIGPIPE
    // before it could print the error and return 3. A short send counts as a failure too.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        std::fprintf(stderr, "morvanectl: %s: %s\n", shown.c_str(), std::strerror(errno));
        return no_answer;
    }
    std::string answer;
    // One deadline for the whole answer: the time left is worked out anew in each round, so an
    // answer that comes in pieces does not get a fresh 30000 ms for each.
    const std::int64_t until = now_ms() + answer_wait_s * 1000;
    for (;;) {
        const std::int64_t left = until - now_ms();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) == 0) {
            // The difference between the two commands is made in OperatorHold::answer, which drops
            // a resume whose asker has gone but still carries out a hold.
            std::fprintf(stderr,
                         "morvanectl: no answer from Morvane within %d s (systemctl status morvane.service); a hold "
                         "still waiting on the socket is carried out once Morvane takes it, a resume is not\n",
                         answer_wait_s);
            return no_answer;
        }
        char buffer[4096];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero bytes is the normal end, the other end having closed. An error ends the loop as
        // well, and what has arrived by then is judged below.
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<std::size_t>(n));
        // Bounds the memory an answer can take: with reads of 4096 bytes it ends at 69632 bytes at
        // most.
        if (answer.size() > 65536)
            break;
    }
    ::close(fd);
    // An answer without a newline is all verdict and no text. An empty one matches neither verdict
    // and so ends in status 3.
    const std::size_t first = answer.find('\n');
    const std::string verdict = answer.substr(0, first);
    const std::string text = first == std::string::npos ? "" : answer.substr(first + 1);
    if (verdict == control::ok) {
        std::fputs(text.c_str(), stdout);
        return done;
    }
    if (verdict == control::refused) {
        std::fprintf(stderr, "morvanectl: %s", text.c_str());
        return refused;
    }
    std::fputs("morvanectl: Morvane ended before it answered (systemctl status morvane.service)\n", stderr);
    return no_answer;
}

}  // namespace

// Options are read up to the first word without a leading dash, which is the command. Later words
// belong to the reason, so "hold --help" sends "--help" as the reason instead of showing the help.
int main(int argc, char** argv)
{
    std::string path = control::default_socket;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return done;
        }
        if (arg == "--version") {
            std::puts("morvanectl " TOVEL_VERSION);
            return done;
        }
        if (arg == "--socket" || arg.starts_with("--socket=")) {
            if (arg == "--socket" && i + 1 == argc)
                return usage_error("--socket: needs a PATH");
            // The 9 is the length of "--socket="; the form with a separate PATH moves i on to it,
            // so that the loop does not take the path for the command.
            path = arg == "--socket" ? argv[++i] : std::string(arg.substr(9));
            continue;
        }
        if (arg.starts_with("-"))
            return usage_error("unknown option '" + tovel::printable(arg) + "'");
        break;
    }
    if (i == argc)
        return usage_error("no command: hold [REASON], resume or status");
    const std::string command = argv[i++];
    std::string reason;
    for (; i < argc; ++i)
        reason += (reason.empty() ? "" : " ") + std::string(argv[i]);
    if (command != "hold" && command != "resume" && command != "status")
        return usage_error("unknown command '" + tovel::printable(command) + "': hold [REASON], resume or status");
    if (command != "hold" && !reason.empty())
        return usage_error(command + " takes no argument");
    // The request is one line; Morvane makes the reason printable and keeps
    // what fits.
    for (char& c : reason)
        c = c == '\n' || c == '\r' ? ' ' : c;
    std::string request = command;
    // "hold", the space and the newline that ask adds take 6 characters, so setting 8 aside keeps
    // the whole line within longest_request.
    if (!reason.empty())
        request += ' ' + reason.substr(0, control::longest_request - 8);
    return ask(path, request);
}
