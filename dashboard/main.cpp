// morvane-dashboard: the link's read-only web page. Started by its socket
// unit, which hands it the listening socket; it answers while someone looks
// and ends after a quiet minute, the socket starting it again.
#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "idle_exit.h"
#include "page.h"
#include "server.h"
#include "version.h"
#include "whole_number.h"

namespace {

// The limits and the default of --idle-exit are written out here by hand and must follow
// idle_exit.h.
constexpr const char* usage =
    "Usage: morvane-dashboard [OPTION]...\n"
    "Answers HTTP on the listening socket that systemd passes (morvane-dashboard.socket):\n"
    "the Morvane link's state, its last day, its figures and its journal entries.\n"
    "\n"
    "  --status-file PATH        Morvane's status file (/run/morvane-status/morvane.prom)\n"
    "  --journal-directory DIR   the journal files in DIR instead of the system's journal\n"
    "  --assets DIR              the page's style and pictures (" MORVANE_DASHBOARD_ASSETS ")\n"
    "  --idle-exit SECONDS       end after this long without a request, 1 to 3600 (default 60)\n"
    "  --help                    this text\n"
    "  --version                 the version\n"
    "\n"
    "Exit status: 0 ended after the quiet time or at a signal; 2 a bad option, no\n"
    "listening socket, or the page's files missing.\n";

// The values used when an option is not given. An empty journal_directory means the system's
// journal.
struct Options {
    std::string status_file = "/run/morvane-status/morvane.prom";
    std::optional<std::string> journal_directory;
    std::string assets = MORVANE_DASHBOARD_ASSETS;
    int idle_exit = dashboard::default_idle_exit_s;
};

// Returns the exit status for a refusal, so that main can print the reason and end in one
// statement.
int refuse(const std::string& why)
{
    std::fprintf(stderr, "morvane-dashboard: %s\n", why.c_str());
    return 2;
}

// nullopt means the file could not be opened; an empty file gives an empty string.
std::optional<std::string> file_text(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The wall clock in microseconds, the same scale as the journal's realtime stamps, so that the two
// can be compared.
std::uint64_t realtime_usec()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000 + static_cast<std::uint64_t>(now.tv_nsec) / 1000;
}

std::uint64_t local_midnight_usec(std::uint64_t now_usec)
{
    const std::time_t seconds = static_cast<std::time_t>(now_usec / 1000000);
    std::tm local{};
    localtime_r(&seconds, &local);
    local.tm_hour = local.tm_min = local.tm_sec = 0;
    // Midnight can lie on the other side of a clock change from now, so mktime has to work out
    // summer time afresh.
    local.tm_isdst = -1;
    return static_cast<std::uint64_t>(std::mktime(&local)) * 1000000;
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Arguments are handled from left to right, so a bad option ahead of --help is refused
        // before the help is reached.
        if (arg == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::puts("morvane-dashboard " TOVEL_VERSION);
            return 0;
        }
        // Unknown names are turned away here, which is why the chain below can take its last case
        // to be --idle-exit without testing the name.
        if (arg != "--status-file" && arg != "--journal-directory" && arg != "--assets" && arg != "--idle-exit")
            return refuse("unknown option '" + std::string(arg) + "' (see --help)");
        if (i + 1 >= argc)
            return refuse(std::string(arg) + ": needs a value");
        // The next argument is the value whatever it looks like: "--assets --help" names a
        // directory "--help".
        const std::string value = argv[++i];
        if (arg == "--status-file")
            options.status_file = value;
        else if (arg == "--journal-directory")
            options.journal_directory = value;
        else if (arg == "--assets")
            options.assets = value;
        else if (const std::optional<int> seconds = tovel::whole_number_in(value, dashboard::shortest_idle_exit_s,
                                                                           dashboard::longest_idle_exit_s))
            options.idle_exit = *seconds;
        else
            return refuse("--idle-exit: '" + value + "' is not a number of seconds from " +
                          std::to_string(dashboard::shortest_idle_exit_s) + " to " +
                          std::to_string(dashboard::longest_idle_exit_s));
    }

    // Exactly one descriptor must have been passed, and it must be a stream socket that is already
    // listening; the 0 accepts any address family.
    if (sd_listen_fds(1) != 1 || sd_is_socket(SD_LISTEN_FDS_START, 0, SOCK_STREAM, 1) <= 0)
        return refuse("no listening socket: start it through morvane-dashboard.socket, or by hand with "
                      "systemd-socket-activate -l 127.0.0.1:8373 morvane-dashboard");

    // The files are read once, before serving, and kept under the path of their request, such as
    // "/icon.png". A changed file shows only after a restart, and one that cannot be read stops
    // the start.
    std::map<std::string, std::string> assets;
    for (const char* name : {"dashboard.css", "background.png", "icon.png"}) {
        const std::optional<std::string> text = file_text(options.assets + '/' + name);
        if (!text)
            return refuse(options.assets + '/' + name + ": cannot be read");
        assets["/" + std::string(name)] = *text;
    }

    // The server's thread takes no signal: the main thread waits for them.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    // Must come before the server is made, since a new thread inherits the signal mask.
    // sigtimedwait below also needs these signals blocked, or they would end the process in their
    // default way.
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);

    // Gathers the status and the journal anew for each page it makes. It holds the options by
    // reference, which works because they are declared before the server and so outlive it.
    dashboard::Server server(SD_LISTEN_FDS_START, std::move(assets), [&options] {
        dashboard::PageInput in;
        // One reading of the clock serves the whole page, so that midnight, the start of the day
        // and the ages agree.
        in.now_usec = realtime_usec();
        in.midnight_usec = local_midnight_usec(in.now_usec);
        in.status_path = options.status_file;
        in.status = dashboard::read_status(options.status_file);
        // The day is the 24 hours up to now, not the calendar day, and the list holds at most the
        // 50 latest entries.
        in.journal = dashboard::read_link_journal(options.journal_directory, "morvane.service",
                                                  in.now_usec - 24ull * 3600 * 1000000, 50);
        return dashboard::page(in);
    });
    if (!server.error().empty())
        return refuse(server.error());
    // Tells systemd that the start is complete, only after the server's error was checked; without
    // a service manager listening it does nothing.
    sd_notify(0, "READY=1");
    const timespec tick{0, 500 * 1000 * 1000};
    // Each wait lasts at most half a second, so the quiet time is looked at about twice a second
    // and the end can come that much late. A caught signal gives a positive number and ends the
    // loop at once; a timeout gives -1 and it goes on.
    while (!server.quiet_for(std::chrono::seconds(options.idle_exit)))
        if (sigtimedwait(&ending, nullptr, &tick) > 0)
            break;
    return 0;
}
