// tovel-sim: the far side of the simulated PC from the command line.
// Every command checks all of its arguments before it touches the machine,
// so a bad command line changes nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tovelsim/machine.h"

namespace {

using tovel::sim::BiosAddresses;
using tovel::sim::Machine;
using tovel::sim::Rig;

constexpr int bad_input = 2;

struct UsageError {
    std::string what;
};

const char* const usage_text =
    "usage: tovel-sim COMMAND [ARGS]\n"
    "The simulated PC of $TOVEL_SIM_MACHINE, or of the user's default machine file.\n"
    "\n"
    "  reset [--lptN ADDR] [--comN ADDR]  a fresh machine; N is 1-3 for lpt, 1-4 for com\n"
    "                                     (defaults: lpt1 0x378, com1 0x3f8, others 0 = none)\n"
    "  status BYTE                        LPT1's status register reads BYTE from now on\n"
    "  rig a|b on|off                     drive a rig's carrier line (A: BUSY, B: SELECT)\n"
    "  show                               the machine's state\n"
    "  trace [--clear]                    the latest port cycles, oldest first; --clear empties it\n"
    "  path                               the machine file in use\n"
    "\n"
    "Numbers are decimal or hex with 0x, e.g. 0x378.\n";

// Decimal, or hex with a 0x prefix; nothing else, and nothing above `max`.
unsigned parse_number(std::string_view text, unsigned max, const char* what)
{
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long value = 0;
    bool any = false;
    for (char c : text) {
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            throw UsageError{std::string("not a number: '") + std::string(text) + "' (" + what + ")"};
        value = value * base + digit;
        if (value > max)
            throw UsageError{std::string(what) + " out of range (0 to " + std::to_string(max) + ")"};
        any = true;
    }
    if (!any)
        throw UsageError{std::string("missing number (") + what + ")"};
    return static_cast<unsigned>(value);
}

void expect_args(const std::vector<std::string>& args, std::size_t count, const char* command)
{
    if (args.size() != count)
        throw UsageError{std::string("'") + command + "' takes " + std::to_string(count) + " argument" +
                         (count == 1 ? "" : "s") + " (see tovel-sim --help)"};
}

BiosAddresses parse_reset(const std::vector<std::string>& args)
{
    BiosAddresses bios;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& flag = args[i];
        if (i + 1 >= args.size())
            throw UsageError{"missing address after " + flag};
        const unsigned n = flag.size() == 6 ? static_cast<unsigned>(flag[5] - '0') : 0;
        std::uint16_t* slot = nullptr;
        if (flag.starts_with("--lpt") && n >= 1 && n <= 3)
            slot = &bios.lpt[n - 1];
        else if (flag.starts_with("--com") && n >= 1 && n <= 4)
            slot = &bios.com[n - 1];
        else
            throw UsageError{"unknown option for reset: '" + flag + "'"};
        *slot = static_cast<std::uint16_t>(parse_number(args[i + 1], 0xFFFF, "address"));
    }
    return bios;
}

Rig parse_rig(const std::string& name)
{
    if (name == "a" || name == "A")
        return Rig::a;
    if (name == "b" || name == "B")
        return Rig::b;
    throw UsageError{"no rig '" + name + "' (a or b)"};
}

bool parse_on_off(const std::string& word)
{
    if (word == "on")
        return true;
    if (word == "off")
        return false;
    throw UsageError{"expected on or off, not '" + word + "'"};
}

std::string address(std::uint16_t a)
{
    char text[8];
    std::snprintf(text, sizeof text, a ? "0x%x" : "0", a);
    return text;
}

const char* yes_no(bool b)
{
    return b ? "yes" : "no";
}

void show_timer(const Machine& m)
{
    static const char* const access_names[] = {"latch", "low byte", "high byte", "low then high"};
    const tovel::sim::TimerState t = m.timer();
    std::printf("timer channel 2: mode %u, %s, %s, register=0x%04x count=0x%04x%s gate=%s out=%s\n", t.mode,
                access_names[t.access & 3], t.bcd ? "bcd" : "binary", t.count_register, t.count,
                t.counting ? "" : " (held)", t.gate ? "on" : "off", t.output ? "high" : "low");
    std::printf("speaker: %s\n", m.speaker_tone() ? "tone" : "silent");
}

void show(const Machine& m)
{
    const BiosAddresses bios = m.bios();
    std::printf("machine: %s\n", m.path().c_str());
    std::printf("bios: com1=%s com2=%s com3=%s com4=%s lpt1=%s lpt2=%s lpt3=%s\n", address(bios.com[0]).c_str(),
                address(bios.com[1]).c_str(), address(bios.com[2]).c_str(), address(bios.com[3]).c_str(),
                address(bios.lpt[0]).c_str(), address(bios.lpt[1]).c_str(), address(bios.lpt[2]).c_str());
    std::printf("lpt1: data=0x%02x status=0x%02x control=0x%02x\n", m.data_latch(), m.status(), m.control_latch());
    std::printf("rig A: receiving=%s keyed=%s\n", yes_no(m.carrier(Rig::a)), yes_no(m.keyed(Rig::a)));
    std::printf("rig B: receiving=%s keyed=%s\n", yes_no(m.carrier(Rig::b)), yes_no(m.keyed(Rig::b)));
    std::printf("port61=0x%02x\n", m.port61());
    show_timer(m);
    std::printf("interrupts=%s\n", m.interrupts_enabled() ? "enabled" : "disabled");
    std::printf("cycles recorded=%llu\n", static_cast<unsigned long long>(m.cycles_recorded()));
}

void trace(Machine& m, bool clear)
{
    for (const auto& cycle : clear ? m.take_trace() : m.trace())
        std::printf("%s\n", tovel::sim::to_string(cycle).c_str());
}

// Parses the command line into the action it asks for; throws UsageError.
std::function<void(Machine&)> parse(const std::string& command, const std::vector<std::string>& args)
{
    if (command == "reset") {
        BiosAddresses bios = parse_reset(args);
        return [bios](Machine& m) { m.reset(bios); };
    }
    if (command == "status") {
        expect_args(args, 1, "status");
        const auto status = static_cast<std::uint8_t>(parse_number(args[0], 0xFF, "status byte"));
        return [status](Machine& m) { m.set_status(status); };
    }
    if (command == "rig") {
        expect_args(args, 2, "rig");
        const Rig rig = parse_rig(args[0]);
        const bool on = parse_on_off(args[1]);
        return [rig, on](Machine& m) { m.set_carrier(rig, on); };
    }
    if (command == "show") {
        expect_args(args, 0, "show");
        return show;
    }
    if (command == "trace") {
        if (args.size() > 1 || (args.size() == 1 && args[0] != "--clear"))
            throw UsageError{"'trace' takes only --clear"};
        const bool clear = args.size() == 1;
        return [clear](Machine& m) { trace(m, clear); };
    }
    if (command == "path") {
        expect_args(args, 0, "path");
        return [](Machine& m) { std::printf("%s\n", m.path().c_str()); };
    }
    throw UsageError{"unknown command '" + command + "' (see tovel-sim --help)"};
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("tovel-sim: no command (see tovel-sim --help)\n", stderr);
        return bad_input;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(usage_text, stdout);
        return 0;
    }
    try {
        const auto action = parse(command, std::vector<std::string>(argv + 2, argv + argc));
        Machine machine = Machine::open(Machine::default_path());
        action(machine);
        return std::fflush(stdout) == 0 ? 0 : 1;
    } catch (const UsageError& e) {
        std::fprintf(stderr, "tovel-sim: %s\n", e.what.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tovel-sim: %s\n", e.what());
    }
    return bad_input;
}
