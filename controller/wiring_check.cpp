#include "wiring_check.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <unistd.h>

#include "cycle_time.h"
#include "end_bounds.h"
#include "kernel_port.h"
#include "port_choice.h"
#include "port_lock.h"
#include "single_instance.h"

namespace morvane {
namespace {

using rig_wiring::Rig;
using Clock = std::chrono::steady_clock;

// The signals that end the check; blocked from its start and taken by
// sigtimedwait() between cycles, so that no end skips the release.
sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&set, s);
    return set;
}

// The signal that came within `wait`, or 0.
int wait_for_signal(const sigset_t& set, std::chrono::milliseconds wait)
{
    const timespec timeout{0, static_cast<long>(std::chrono::nanoseconds(wait).count())};
    const int s = sigtimedwait(&set, nullptr, &timeout);
    return s > 0 ? s : 0;
}

const char* rig_name(Rig rig) { return rig == Rig::a ? "rig A" : "rig B"; }

// "rig A: carrier ON  (pin 11 low)": the carrier as Morvane counts it and
// the pin's level as the port reads it (BUSY inverted).
std::string carrier_text(Rig rig, std::uint8_t status, std::uint8_t inverted)
{
    const std::uint8_t line = rig_wiring::carrier(rig);
    const bool bit = status & line;
    const bool present = bit != bool(inverted & line);
    const bool pin_high = rig == Rig::a ? !bit : bit;
    return std::string(rig_name(rig)) + ": carrier " + (present ? "ON " : "off") + " (pin " +
           (rig == Rig::a ? "11" : "13") + (pin_high ? " high)" : " low) ");
}

class Display {
public:
    Display() : terminal_(isatty(STDOUT_FILENO)) {}

    // On a terminal the one line is rewritten in place; elsewhere each
    // change is a line of its own.
    void show(const std::string& line)
    {
        if (terminal_)
            std::printf("\r%s\033[K", line.c_str());
        else if (line != last_)
            std::printf("%s\n", line.c_str());
        last_ = line;
        std::fflush(stdout);
    }

    void say(const std::string& line)
    {
        std::printf(terminal_ && !last_.empty() ? "\n%s\n" : "%s\n", line.c_str());
        std::fflush(stdout);
        last_.clear();
    }

private:
    const bool terminal_;
    std::string last_;
};

}  // namespace

int check_wiring(const WiringOptions& options)
{
    const sigset_t signals = ending_signals();
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);  // a reader gone costs the display, never the release

    const SingleInstance instance;
    if (!instance.unsafe().empty()) {
        std::fprintf(stderr, "morvane-wiring: refused: the runtime directory is not trusted: %s\n",
                     instance.unsafe().c_str());
        return exit_status::release_refused;
    }
    if (!instance.first()) {
        std::fputs("morvane-wiring: a Morvane runs and drives the port; stop it first "
                   "(sudo systemctl stop morvane.service, or close its window)\n",
                   stderr);
        return exit_status::release_refused;
    }
    PortLibrary library;
    ChosenPort port;
    try {
        port = choose_port(library, options.link);
        // Each of the library's functions is bound at its first call: a
        // missing one ends the check here, before anything is keyed (Out's
        // first call is the first key, which a missing Out never writes).
        if (port.base)
            library.Inp(port.base + 1);
    } catch (const PortLibraryMissing& missing) {
        std::fprintf(stderr, "morvane-wiring: %s\n", missing.one_line().c_str());
        return exit_status::no_port;
    }
    if (!port.base) {
        std::fprintf(stderr, "morvane-wiring: no printer port: %s\n", port.no_port.c_str());
        return exit_status::no_port;
    }
    // One controller for each port, whoever runs it: held until the end.
    const PortLock lock(port.base);
    if (!lock.taken()) {
        std::fprintf(stderr, "morvane-wiring: refused: %s\n", lock.refusal().c_str());
        return exit_status::release_refused;
    }

    Display display;
    const std::uint8_t inverted = options.link.timing.inverted;
    const std::string where = "LPT" + std::to_string(port.adapter) + " at " + base_readout(port.base) +
                              (port.node ? " (" + node_path(*port.node) + ")" : "");
    const auto start = Clock::now();
    const auto length = std::chrono::seconds(options.seconds.value_or(options.key ? default_key_s : 0));
    std::uint8_t key = 0;
    if (options.key) {
        key = rig_wiring::key(*options.key);
        display.say("morvane-wiring: " + where + ": keying " + rig_name(*options.key) + " for " +
                    std::to_string(length.count()) + " s (pin " + (*options.key == Rig::a ? "2" : "3") +
                    "); Ctrl-C releases it");
    } else {
        display.say("morvane-wiring: " + where + ": the carriers as Morvane counts them; Ctrl-C ends");
    }

    int ended_by = 0;
    bool heartbeat = false;
    for (;;) {
        const auto now = Clock::now();
        if (length.count() && now - start >= length)
            break;
        if (key) {
            heartbeat = !heartbeat;
            const std::uint8_t beat = options.link.heartbeat_bit && heartbeat ? 1u << *options.link.heartbeat_bit : 0;
            library.Out(port.base, key | beat);
        }
        const std::uint8_t status = static_cast<std::uint8_t>(library.Inp(port.base + 1));
        std::string line = errno == EBUSY ? std::string("port busy: another program holds it")
                                          : carrier_text(Rig::a, status, inverted) + "   " +
                                                carrier_text(Rig::b, status, inverted);
        if (key) {
            const auto left = std::chrono::ceil<std::chrono::seconds>(length - (now - start));
            line += std::string("   ") + rig_name(*options.key) + " keyed, " + std::to_string(left.count()) + " s left";
        }
        display.show(line);
        if ((ended_by = wait_for_signal(signals, cycle_period)))
            break;
    }
    const std::string how = ended_by ? std::string("SIG") + sigabbrev_np(ended_by) : "time is up";
    if (!key) {
        display.say("morvane-wiring: " + how);
        return exit_status::ended;
    }
    if (!library.out_when_free(port.base, 0, release_wait)) {
        display.say("morvane-wiring: " + how + "; NOT released: another program held the port");
        return exit_status::no_port;
    }
    display.say("morvane-wiring: " + how + "; " + rig_name(*options.key) + " released: wrote 0x00");
    return exit_status::ended;
}

}  // namespace morvane
