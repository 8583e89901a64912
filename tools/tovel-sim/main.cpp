// tovel-sim: the far side of the simulated PC from the command line.
// Every command checks all of its arguments before it touches the machine,
// so a bad command line changes nothing; what it prints is checked as
// written, and `trace --clear` clears only a trace that was.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "hex_text.h"
#include "output.h"
#include "printable.h"
#include "tovelsim/machine.h"
#include "version.h"

namespace {

using tovel::sim::BiosAddresses;
using tovel::sim::Machine;
using tovel::sim::Rig;
using tovel::printable;
using tovel::sim_tool::Output;

// Returned when Output::finish is false, both for the help texts and after a command. Status 2
// covers a refused command line, a std::exception from the machine, and the exit from the SIGBUS
// handler.
constexpr int output_failed = 1;
constexpr int bad_input = 2;

// Not derived from std::exception, so main needs a separate catch for it. The text may quote
// arguments raw; main escapes it with printable when it reports it.
struct UsageError {
    std::string what;
};

// The limits in this text are typed out by hand. The 196608 is 65536 + 131072, while parse checks
// against Machine::records_kept, so a change to either has to be carried over to the other.
const char* const help_text =
    "usage: tovel-sim COMMAND [ARGS]\n"
    "       tovel-sim --help | --version\n"
    "The far side of the simulated PC: what the world outside it does to it and sees of it.\n"
    "The machine is the file $TOVEL_SIM_MACHINE, else $XDG_RUNTIME_DIR/tovel-sim.machine,\n"
    "else ${TMPDIR:-/tmp}/tovel-UID/machine; it is made when there is none.\n"
    "\n"
    "Commands:\n"
    "  reset [--lptN ADDR] [--comN ADDR]  a fresh machine; N is 1 to 3 for lpt, 1 to 4 for com\n"
    "                                     (defaults: lpt1 0x378, com1 0x3f8, others 0 = none)\n"
    "  status BYTE                        LPT1's status register reads BYTE from now on\n"
    "  rig a|b on|off                     drive a rig's carrier line (A: BUSY, B: SELECT)\n"
    "  show                               the machine's state\n"
    "  trace [--clear]                    the cycles recorded since the last clear, oldest first;\n"
    "                                     --clear then clears what was printed, once it is written\n"
    "  trace --last N                     only the latest N records of those, at most 196608 (a loop's\n"
    "                                     record of many passes counts once), without the dropped line\n"
    "  path                               the machine file in use\n"
    "\n"
    "Options:\n"
    "  --help                             this text\n"
    "  --version                          the version\n"
    "Numbers are decimal or hex with 0x, e.g. 0x378.\n"
    "\n"
    "The trace, one line each:\n"
    "  in PORT BYTE, out PORT BYTE        a byte port cycle: in 0x379 0x90, out 0x378 0x02\n"
    "  inw PORT WORD, outw PORT WORD      a word port cycle: outw 0x1234 0x2345\n"
    "  bda OFFSET WORD                    a BIOS data word read: bda 0x08 0x0378\n"
    "  repeat N: CYCLE, CYCLE, ...        a polling loop on the timer's ports (0x42, 0x43, 0x61):\n"
    "                                     its group of cycles done N times over, where the loop\n"
    "                                     began, a value read as FIRST..LAST, and xCOUNT after a\n"
    "                                     cycle done another number of times:\n"
    "                                     repeat 4800: out 0x43 0x80, in 0x42 0xa8..0xff, in 0x42 0x04..0xff\n"
    "  dropped N                          first, when N cycles recorded since the last clear are no\n"
    "                                     longer kept\n"
    "The machine keeps the latest 65536 cycles of the parallel ports, the BIOS words and the other\n"
    "ports, and beside them the latest 131072 records of the timer's ports, where a polling loop\n"
    "(a group of 1 to 4 cycles over and over) has its first 65536 cycles kept one by one and the\n"
    "rest as counts.\n"
    "\n"
    "Exit status: 0 done; 1 the output could not be written (nothing was cleared);\n"
    "2 bad command line, or the machine file refused (one line on stderr says why).\n";

// Decimal, or hex with a 0x prefix; nothing else, and nothing above `max`.
unsigned parse_number(std::string_view text, unsigned max, const char* what)
{
    // Kept whole because `text` loses its 0x prefix below, and the message should quote the
    // argument as it was typed.
    const std::string given(text);
    int base = 10;
    // A bare "0x" has size 2, so it stays decimal and is refused at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned long value = 0;
    bool any = false;
    for (char c : text) {
        // Signs, spaces and points match no branch and leave -1, so "-1" or "1.5" is refused as
        // not a number.
        int digit = -1;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        if (digit < 0)
            throw UsageError{"not a number: '" + given + "' (" + what + ")"};
        // For "0x378" the value goes 3, then 3*16+7 = 55, then 55*16+8 = 888.
        value = value * base + digit;
        // Checked after each digit, so the value is at most `max` before the next multiplication
        // and a long row of digits cannot wrap round. With max 65535, "65536" is refused at its
        // last digit, when 6553 becomes 65536.
        if (value > max)
            throw UsageError{std::string(what) + " out of range (0 to " + std::to_string(max) + ")"};
        any = true;
    }
    // Reached with an empty argument, for which the loop has not run.
    if (!any)
        throw UsageError{std::string("missing number (") + what + ")"};
    return static_cast<unsigned>(value);
}

// Commands call this before they index `args`, so a missing argument becomes a usage error and not
// a read past the end of the vector.
void expect_args(const std::vector<std::string>& args, std::size_t count, const char* command)
{
    if (args.size() != count)
        throw UsageError{std::string("'") + command + "' takes " + std::to_string(count) + " argument" +
                         (count == 1 ? "" : "s") + " (see tovel-sim --help)"};
}

// Starts from the defaults of BiosAddresses and overwrites just the slots named, so "reset --com2
// 0x2f8" leaves lpt1 and com1 at their defaults. A flag given twice takes the last address.
BiosAddresses parse_reset(const std::vector<std::string>& args)
{
    BiosAddresses bios;
    for (std::size_t i = 0; i < args.size(); i += 2) {
        const std::string& flag = args[i];
        // Tested before the flag itself is looked at: a lone unknown flag is reported as missing
        // its address.
        if (i + 1 >= args.size())
            throw UsageError{"missing address after " + flag};
        // "--lpt2" has six characters and its digit at index 5, giving 2. Another length gives 0,
        // which fails n >= 1. A character below '0' wraps to a huge unsigned value, which fails
        // the upper bound.
        const unsigned n = flag.size() == 6 ? static_cast<unsigned>(flag[5] - '0') : 0;
        std::uint16_t* slot = nullptr;
        if (flag.starts_with("--lpt") && n >= 1 && n <= bios.lpt.size())
            slot = &bios.lpt[n - 1];
        else if (flag.starts_with("--com") && n >= 1 && n <= bios.com.size())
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

// Case matters here, unlike for the rig's name: "ON" is refused.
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
    // 0 stands for no adapter; it is printed bare, and reset takes the same 0 back as an address.
    return a ? tovel::hex(a) : "0";
}

const char* yes_no(bool b)
{
    return b ? "yes" : "no";
}

void show_timer(const Machine& m, Output& out)
{
    // Indexed by the timer's access value, so the order of the names matters. The mask with 3 at
    // the use keeps the index within these four.
    static const char* const access_names[] = {"latch", "low byte", "high byte", "low then high"};
    const tovel::sim::TimerState t = m.timer();
    out.line("timer channel 2: mode %u, %s, %s, register=0x%04x count=0x%04x%s gate=%s out=%s", t.mode,
             access_names[t.access & 3], t.bcd ? "bcd" : "binary", t.count_register, t.count,
             t.counting ? "" : " (held)", t.gate ? "on" : "off", t.output ? "high" : "low");
    out.line("speaker: %s", m.speaker_tone() ? "tone" : "silent");
}

void show(const Machine& m, Output& out)
{
    const BiosAddresses bios = m.bios();
    // The path can come from the environment, so it is escaped to keep the output at one line per
    // item.
    out.line("machine: %s", printable(m.path()).c_str());
    // The strings made by address() live until the end of this full expression, so the c_str()
    // pointers stay valid throughout the call.
    out.line("bios: com1=%s com2=%s com3=%s com4=%s lpt1=%s lpt2=%s lpt3=%s", address(bios.com[0]).c_str(),
             address(bios.com[1]).c_str(), address(bios.com[2]).c_str(), address(bios.com[3]).c_str(),
             address(bios.lpt[0]).c_str(), address(bios.lpt[1]).c_str(), address(bios.lpt[2]).c_str());
    out.line("lpt1: data=0x%02x status=0x%02x control=0x%02x", m.data_latch(), m.status(), m.control_latch());
    out.line("rig A: receiving=%s keyed=%s", yes_no(m.carrier(Rig::a)), yes_no(m.keyed(Rig::a)));
    out.line("rig B: receiving=%s keyed=%s", yes_no(m.carrier(Rig::b)), yes_no(m.keyed(Rig::b)));
    out.line("port61=0x%02x", m.port61());
    show_timer(m, out);
    out.line("interrupts=%s", m.interrupts_enabled() ? "enabled" : "disabled");
    out.line("cycles recorded=%llu", static_cast<unsigned long long>(m.cycles_recorded()));
}

// Clears what was printed only once all of it is written: a full disk or
// a reader gone leaves the trace as it was.
void trace(Machine& m, Output& out, bool clear)
{
    // One read serves both the printing and the clearing: its `end` tells clear_trace how far the
    // printed part went.
    const tovel::sim::TraceRead read = m.read_trace();
    for (const std::string& line : tovel::sim::trace_lines(read))
        out.line("%s", line.c_str());
    // finish() is called here just when clearing is asked for, because the clear depends on its
    // answer. main calls it again afterwards and takes the exit status from that call.
    if (clear && out.finish())
        m.clear_trace(read.end);
}

// The latest `count` records, at a cost that follows `count`, not what
// the trace holds.
void trace_last(const Machine& m, Output& out, std::size_t count)
{
    tovel::sim::TraceRead read;
    // Just the cycles are filled in. The other fields of `read` keep their initial values, which
    // is how the dropped line stays out of this listing.
    read.cycles = m.latest_trace(count).cycles;
    for (const std::string& line : tovel::sim::trace_lines(read))
        out.line("%s", line.c_str());
}

using Action = std::function<void(Machine&, Output&)>;

// Parses the command line into the action it asks for; throws UsageError.
Action parse(const std::string& command, const std::vector<std::string>& args)
{
    if (command == "reset") {
        BiosAddresses bios = parse_reset(args);
        // Captured by value: the action runs after parse has returned, when its locals are gone.
        return [bios](Machine& m, Output&) { m.reset(bios); };
    }
    if (command == "status") {
        expect_args(args, 1, "status");
        // The limit 0xFF makes the narrowing to a byte lossless.
        const auto status = static_cast<std::uint8_t>(parse_number(args[0], 0xFF, "status byte"));
        return [status](Machine& m, Output&) { m.set_status(status); };
    }
    if (command == "rig") {
        expect_args(args, 2, "rig");
        // Both words are parsed before the action is built, so "rig a maybe" fails while the
        // machine is still unopened.
        const Rig rig = parse_rig(args[0]);
        const bool on = parse_on_off(args[1]);
        return [rig, on](Machine& m, Output&) { m.set_carrier(rig, on); };
    }
    if (command == "show") {
        expect_args(args, 0, "show");
        // The function itself is the action; its const Machine& parameter accepts the Machine&
        // that Action passes.
        return show;
    }
    if (command == "trace") {
        // Looked for first, as it takes a value. In "trace --last --clear" the second word is read
        // as the count and refused as not a number.
        if (!args.empty() && args[0] == "--last") {
            if (args.size() != 2)
                throw UsageError{"'trace --last' takes one count (see tovel-sim --help)"};
            const unsigned count = parse_number(args[1], Machine::records_kept, "count");
            return [count](Machine& m, Output& out) { trace_last(m, out, count); };
        }
        if (args.size() > 1 || (args.size() == 1 && args[0] != "--clear"))
            throw UsageError{"'trace' takes only --clear or --last N"};
        // After the check above, a single argument can only be --clear.
        const bool clear = args.size() == 1;
        return [clear](Machine& m, Output& out) { trace(m, out, clear); };
    }
    if (command == "path") {
        expect_args(args, 0, "path");
        // Runs like the other actions after the machine has been opened, so a machine file that is
        // refused gives the error and not its path.
        return [](Machine& m, Output& out) { out.line("%s", printable(m.path()).c_str()); };
    }
    throw UsageError{"unknown command '" + command + "' (see tovel-sim --help)"};
}

// The line for a machine file that shrinks or loses blocks while the
// command runs, written from the SIGBUS handler (a command touches no other
// file mapping that could fault so).
std::string lost_machine_line;

// Keeps to calls that are allowed in a signal handler, since the fault may interrupt code at an
// arbitrary point: the message is built beforehand, and _exit skips the exit handlers and stdio
// flushing.
void on_lost_machine(int, siginfo_t* info, void*)
{
    if (info->si_code == BUS_ADRERR) {
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, lost_machine_line.data(), lost_machine_line.size());
        _exit(bad_input);
    }
    signal(SIGBUS, SIG_DFL);  // sent by another process: as without the handler
    // SIGBUS is blocked while its own handler runs, so the raised signal waits until the handler
    // returns and then meets the default action.
    raise(SIGBUS);
}

void report_lost_machine(const Machine& machine)
{
    // Composed before the handler is installed, because building a string allocates memory, which
    // a signal handler may not do.
    lost_machine_line = "tovel-sim: " + printable(machine.path()) +
                        ": the machine file shrank or lost blocks (remove it, and restart the programs using it, "
                        "to start afresh)\n";
    struct sigaction action {};
    action.sa_sigaction = on_lost_machine;
    // Without SA_SIGINFO the handler would not be given the siginfo_t whose si_code it tests.
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, nullptr);
}

// Hands the status back so that callers can report and return in one statement. Text that quotes
// arguments has to be escaped by the caller.
int fail(int status, const std::string& what)
{
    std::fprintf(stderr, "tovel-sim: %s\n", what.c_str());
    return status;
}

// The --help and --version text, written out.
int print(const char* text)
{
    // Needs no machine, so the help and the version are available even when the machine file is
    // refused.
    Output out;
    out.text(text);
    return out.finish() ? 0 : fail(output_failed, out.error());
}

}  // namespace

int main(int argc, char** argv)
{
    // A reader that went away is a write error like any other, with its
    // message, not a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return fail(bad_input, "no command (see tovel-sim --help)");
    const std::string command = argv[1];
    // Recognised only as the first argument: "show --help" goes to parse, which refuses the extra
    // argument.
    if (command == "--help" || command == "-h" || command == "help")
        return print(help_text);
    if (command == "--version")
        return print("tovel-sim " TOVEL_VERSION "\n");
    try {
        // The argc check above guarantees that argv + 2 is at most argv + argc; a command without
        // arguments gives an empty vector. Parsing comes before Machine::open, which would make a
        // missing machine file.
        const Action action = parse(command, std::vector<std::string>(argv + 2, argv + argc));
        Machine machine = Machine::open(Machine::default_path());
        // Installed before the action runs, and after the open because the message needs the
        // machine's path.
        report_lost_machine(machine);
        Output out;
        action(machine, out);
        // Written output counts as done only once finish() confirms it, so a full disk turns a
        // completed command into status 1.
        return out.finish() ? 0 : fail(output_failed, out.error());
    } catch (const UsageError& e) {
        return fail(bad_input, printable(e.what));
    } catch (const std::exception& e) {
        return fail(bad_input, e.what());
    }
}
