/*
 * Turns argv into a checked Options, or ends the program with one line and status 2. read_options
 * picks the program, all_options joins the command line's options with those of the options file,
 * and one loop refuses repeats and converts each value. Options that depend on one another are
 * kept aside in that loop and settled after it, the station ID before the courtesy signal, which
 * reads its result. The helpers share `chosen`, read through program(), so it must be set before
 * they run.
 */
#include "options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "cycle_time.h"
#include "event_log.h"
#include "option_values.h"
#include "options_file.h"
#include "service_manager.h"
#include "status_file.h"
#include "whole_number.h"

namespace morvane {
namespace {

// The exit on a bad option happens in gui_main with its own constant. If the two numbers drift
// apart the build stops, rather than the help promising a status that the program does not return.
static_assert(exit_status::bad_option == gui_main::bad_usage_status);

// --help of both programs, from one text: the window's and the service's
// program's heads and exit statuses 0 and 1 differ, Qt's options and the
// status of no display are the window's alone.
constexpr const char* window_head = R"(Usage: morvane [OPTION]... [QT-OPTION]...
A repeater link of two rigs on a parallel port of the PC (LPT1, or the one
--lpt names): every 100 ms Morvane reads both rigs' carrier lines and keys
the opposite rig's transmitter; its window shows the lamps, the port and the
time of day.

Options:
)";
constexpr const char* daemon_head = R"(Usage: morvaned [OPTION]...
The repeater link of morvane(1) without a window, which the link PC's
service runs (morvane.service): every 100 ms it reads both rigs' carrier
lines and keys the opposite rig's transmitter; the log, systemd and the
status file tell what it does.

Options:
)";
// Ranges and defaults are written out by hand here, while the parser takes them from the constants
// in options.h. A changed limit has to be edited in both places.
constexpr const char* options_text = R"(      --quiet              write no event log
      --time-out SECONDS   stop keying a transmitter that has been keyed for
                           SECONDS (1 to 3600) without a break, until the
                           carrier that keys it has been gone for the
                           --time-out-reset time (default: no time-out)
      --time-out-reset MS  with --time-out: re-arm a timed-out transmitter
                           once the carrier that keys it has been absent for
                           MS milliseconds (100 to 10000) without a break
                           (default: 1000)
      --invert-carrier A|B
                           that rig's carrier counts as present while its
                           status bit reads the other way (given once for
                           each rig; default: as wired in morvane(1))
      --hang-time MS       keep a transmitter keyed MS milliseconds (0 to
                           10000) after the carrier that keys it ends
                           (default: 0)
      --key-up-delay MS    a carrier that starts on a quiet link keys the
                           other rig only once it has lasted MS milliseconds
                           (0 to 5000) without a break (default: 0)
      --rx-lockout MS      ignore a carrier that starts within MS
                           milliseconds (0 to 5000) after the rig's own
                           transmitter was released (default: 0)
      --release-on-exit    write 0 to the data register as the very last port
                           cycle when Morvane ends (window closed, SIGTERM,
                           SIGINT or SIGHUP; a crash or SIGKILL cannot);
                           without it the register keeps its last value
      --release            write 0 to the data register once, with no window,
                           and exit: the transmitters released after any end
                           of a Morvane (the service runs it after its main
                           process); refused while another Morvane runs
      --status-file PATH   keep the link's state in PATH for monitoring
                           (Prometheus' text format), rewritten on every
                           change and at least every 10 s
      --state-directory DIR
                           keep the control operator's hold in DIR/hold, so
                           that a held link starts held after any end of
                           Morvane (default: the hold lasts as long as the
                           process; the service keeps it in /var/lib/morvane)
      --heartbeat-bit N    toggle data bit N (2 to 7) at every cycle, in the
                           same writes as the keys, for a relay that drops
                           the keys when the cycles stop
      --id-every SECONDS   station identification through an external IDer:
                           a transmitter keyed since its last ID is
                           identified within SECONDS (60 to 3600), in the
                           first pause of the last 30 s, or then at once;
                           needs --id-bit
      --id-bit N           the IDer's trigger on data bit N (2 to 7, not the
                           heartbeat's), 1 while it identifies
      --id-seconds S       how long the IDer needs: the trigger and the keys
                           of the transmitters it identifies stay on for S
                           seconds (1 to 30, default 10); --id-bit and
                           --id-seconds need --id-every
      --hold-input PIN     hold both transmitters released while status input
                           PIN (10, 12 or 15) is high, for a DTMF decoder's
                           relay, a remote-control relay or a switch at the
                           site; a hold of its own beside the operator's
                           (SIGUSR1): either one holds
      --invert-hold-input  with --hold-input: hold while the pin is low
      --courtesy-bit N     raise data bit N (2 to 7, not the heartbeat's nor
                           the IDer's) for --courtesy-ms after a carrier that
                           keyed the other rig ends, for a courtesy tone
                           module; needs a --hang-time of at least that and
                           one cycle (100 ms)
      --courtesy-ms MS     the courtesy signal's length, 50 to 2000
                           milliseconds (default: 200); needs --courtesy-bit
      --lpt N              drive parallel adapter N (1 to 3) as the BIOS or the
                           kernel numbers them, at whatever base it has
                           (a PCIe card's, D010H say); or N=/dev/parportN,
                           the port of that device node of the kernel's; the
                           window and the log name it (default: LPT1)
      --options-file FILE  also the options of MORVANE_OPTIONS="..." in FILE
                           (the service's /etc/default/morvane), read
                           strictly: a line of any other form, or Qt's
                           options, stop Morvane with status 2; where FILE
                           does not exist or sets nothing, those of the
                           environment's MORVANE_OPTIONS (the service's
                           default)
      --help               show this help and exit
      --version            show the version and exit
)";
constexpr const char* qt_options_text = R"(Qt's own options are accepted too, for example -platform offscreen (no
display needed), -display DISPLAY, -style STYLE.

)";
constexpr const char* log_text = R"(The event log goes to standard error, one line per change, each after a
local timestamp to the millisecond: start-up, each rig's carrier on and off,
a carrier that did not key (receive lockout, key-up delay), each transmitter
keyed and released, each time-out and its re-arming, each hold and resume
(by the control operator, who and why, or by the hold input), a port held
by another program and its return, and how Morvane ended with what it left
in the data register. A reader that falls behind costs lines
(a line counts them), one that has gone costs the log, never a cycle.

Morvane loads libtovel.so.1 from the usual library search path;
LD_LIBRARY_PATH=<libdir>/tovel/sim runs it on the simulated PC.

)";
// The numbers in these status lists are plain text too and must be kept equal to exit_status in
// options.h.
constexpr const char* window_ends = R"(  0  ended: window closed, SIGTERM, SIGINT or SIGHUP; or another copy of
     Morvane is already running
  1  "No printer port found!!!", or the port library is missing (where
     nobody can answer the box, on Qt's offscreen or minimal platform or
     under systemd, without the box, at once)
)";
constexpr const char* daemon_ends = R"(  0  ended: SIGTERM, SIGINT or SIGHUP; or another copy of Morvane is
     already running
  1  no printer port found, or the port library is missing
)";
constexpr const char* bad_option_status = R"(  2  bad command-line option, or one given twice
)";
constexpr const char* no_display_status = R"(  3  no display (run without one: -platform offscreen, or
     QT_QPA_PLATFORM=offscreen)
)";
constexpr const char* other_statuses = R"(  4  started with rights (set-ID, file or ambient capabilities), which it
     refuses
  5  --release refused: another Morvane runs and owns the port, or the
     runtime directory or the port's lock is not trusted
  6  refused: another Morvane, of any user, drives the port (its user and
     pid named), or the runtime directory or the port's lock is not
     trusted (a link, another user's, open to others)
)";

std::string usage(bool window)
{
    // The Qt paragraph ends with a blank line of its own, so the service's program gets a bare
    // "\n" in its place to keep the log text apart from the options. Status 3 is left out for the
    // service's program, whose list goes from 2 to 4.
    return std::string(window ? window_head : daemon_head) + options_text + (window ? qt_options_text : "\n") +
           log_text + "Exit status:\n" + (window ? window_ends : daemon_ends) + bad_option_status +
           (window ? no_display_status : "") + other_statuses;
}

// At error priority in the journal, with its event's fields.
void say_bad_option(const std::string& line)
{
    // A bad option ends the program before read_options has returned any Options, so the line gets
    // a temporary EventLog of its own.
    EventLog(true).bad_option(line);
}

void say_daemon_bad_option(const std::string& line)
{
    EventLog(true).bad_option(line, "morvaned");
}

// A null second field marks an option that takes no value; otherwise it is the value's name as the
// help shows it. A new option needs a row here, a branch in read_options and its text in
// options_text.
const std::vector<gui_main::OptionSpec> own_options{
    {"--quiet", nullptr},
    {"--time-out", "SECONDS"},
    {"--release-on-exit", nullptr},
    {"--release", nullptr},
    {"--status-file", "PATH"},
    {"--state-directory", "DIR"},
    {"--heartbeat-bit", "N"},
    {"--id-every", "SECONDS"},
    {"--id-bit", "N"},
    {"--id-seconds", "S"},
    {"--lpt", "N"},
    {"--time-out-reset", "MS"},
    {"--invert-carrier", "A|B"},
    {"--hang-time", "MS"},
    {"--key-up-delay", "MS"},
    {"--rx-lockout", "MS"},
    {"--options-file", "FILE"},
    {"--hold-input", "PIN"},
    {"--invert-hold-input", nullptr},
    {"--courtesy-bit", "N"},
    {"--courtesy-ms", "MS"},
};

// The order of these definitions matters: objects in one source file are initialised from top to
// bottom, and the Program objects below take own_options and the c_str() of both strings. The
// strings must also stay unchanged for as long as the programs are used, or those pointers would
// dangle.
const std::string window_usage = usage(true);
const std::string daemon_usage = usage(false);
const gui_main::Program window_program{"morvane", window_usage.c_str(), own_options, say_bad_option};
const gui_main::Program daemon_program{"morvaned", daemon_usage.c_str(), own_options, say_daemon_bad_option, false};
// The program whose options are read, for its messages.
const gui_main::Program* chosen = &window_program;

const gui_main::Program& program()
{
    return *chosen;
}

// A whole number from `lowest` to `highest`, or the program ends with one
// line: "--time-out: 'x' is not a whole number of seconds from 1 to 3600".
int whole_number(const gui_main::GivenOption& option, const char* what, int lowest, int highest)
{
    // The qualified name is needed. Inside this unnamed namespace the plain name finds the
    // four-argument function first, which hides the shared one with five.
    return morvane::whole_number(program(), option, what, lowest, highest);
}

std::chrono::milliseconds milliseconds(const gui_main::GivenOption& option, int lowest, int highest)
{
    // The limits are in milliseconds as well: with 0 and 5000, "250" becomes 250 ms and "5001"
    // ends the program.
    return std::chrono::milliseconds(whole_number(option, "a whole number of milliseconds", lowest, highest));
}

// The status bit of the rig named, "A" or "B".
std::uint8_t carrier_line(const gui_main::GivenOption& option)
{
    // rig() refuses anything but "A" or "B" before the wiring is asked, so only a real rig gets
    // that far. The result is a mask, which read_options ORs into timing.inverted so that both
    // rigs can be inverted.
    return rig_wiring::carrier(rig(program(), option));
}

// An option given twice would leave the reader to guess which one counts;
// --invert-carrier counts once for each rig. `given` holds those read so
// far, each with whether it came from the options file. One in the
// service's options file that its command line gave already (--status-file,
// --release-on-exit), the operator wrote once: the line says where the
// other one comes from.
void once(const gui_main::GivenOption& option, bool in_file, std::map<std::string, bool>& given)
{
    // With the value in the key, "--invert-carrier A" and "--invert-carrier B" are two entries,
    // while a second A collides. For the others the name alone counts, so "--lpt 1" followed by
    // "--lpt /dev/parport0" is a repeat, and at most one of lpt and lpt_node is ever set. The
    // value has not been checked yet at this point.
    const std::string what = option.name == "--invert-carrier" ? option.name + ' ' + option.value : option.name;
    // emplace leaves an existing entry as it is, so on a repeat `earlier->second` still tells
    // where the first one came from.
    const auto [earlier, first] = given.emplace(what, in_file);
    if (first)
        return;
    // This holds only for a first one on the command line and a second in the file, under systemd.
    // Command-line options come first in the list, so the opposite order does not arise. Two in
    // the file, or a repeat outside systemd, get the plain message below.
    if (in_file && !earlier->second && started_by_systemd())
        gui_main::bad_usage(program(), "option '" + what + "' given by the service itself; remove it from MORVANE_OPTIONS");
    gui_main::bad_usage(program(), "option '" + what + "' given twice");
}

std::string status_file(const gui_main::GivenOption& option)
{
    // An empty string means that the path can be written; otherwise it is the reason, which goes
    // into the message.
    if (const std::string why = status_file_unwritable(option.value); !why.empty())
        gui_main::bad_usage(program(), option.name + ": '" + option.value + "' cannot be written: " + why);
    return option.value;
}

// The directory must be there and writable: the hold is rewritten in it.
std::string state_directory(const gui_main::GivenOption& option)
{
    struct stat st {};
    // Stays null while nothing is wrong. The text from strerror may be overwritten by its next
    // call, so it is copied into the message before anything else asks for one.
    const char* why = nullptr;
    // Each branch reads errno straight after the call that failed, before another call can change
    // it. stat() follows symbolic links, so a link to a directory is accepted. Creating or
    // replacing a file in a directory takes both write and search permission, hence W_OK | X_OK.
    if (::stat(option.value.c_str(), &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISDIR(st.st_mode))
        why = "not a directory";
    else if (::access(option.value.c_str(), W_OK | X_OK) != 0)
        why = std::strerror(errno);
    if (why)
        gui_main::bad_usage(program(), option.name + ": '" + option.value + "' cannot be used: " + why);
    return option.value;
}
const char* const whole_seconds = "a whole number of seconds";
const char* const heartbeat_s_bit = "the heartbeat's bit (--heartbeat-bit)";

// A data bit of `option` that another option has taken already, `whose`.
void not_taken(const char* option, int bit, std::optional<int> taken, const char* whose)
{
    // An empty optional never equals a number, so an option that was not given cannot clash. With
    // both on bit 3 the line reads "--id-bit: 3 is the heartbeat's bit (--heartbeat-bit)".
    if (taken == bit)
        gui_main::bad_usage(program(), std::string(option) + ": " + std::to_string(bit) + " is " + whose);
}

// "pin 10, 12 or 15": the status inputs that no rig's carrier takes.
std::string free_hold_input_pins()
{
    // Worked out from the wiring constants rather than written down, so the message follows a
    // change of the carriers' bits.
    std::vector<int> pins;
    for (const StatusInput& input : status_inputs)
        if (input.bit != rig_wiring::rig_a_carrier_bit && input.bit != rig_wiring::rig_b_carrier_bit)
            pins.push_back(input.pin);
    std::string text = "pin";
    // For three pins the separators are " ", ", " and " or ". The first index is tested before the
    // last, so that a single free pin gives "pin 10" and not "pin or 10".
    for (std::size_t i = 0; i < pins.size(); ++i)
        text += (i == 0 ? " " : i + 1 == pins.size() ? " or " : ", ") + std::to_string(pins[i]);
    return text;
}

// A status input that the rigs' wiring leaves free: "--hold-input: pin 11
// is rig A's carrier; ..." for a carrier's pin.
HoldInputSettings hold_input(const gui_main::GivenOption& option)
{
    // Text that is no number from 1 to 25 leaves both `pin` and `bit` empty; a pin that is not a
    // status input leaves only `bit` empty.
    const std::optional<int> pin = tovel::whole_number_in(option.value, 1, 25);
    const std::optional<int> bit = pin ? status_bit(*pin) : std::nullopt;
    // A carrier's pin is a status input with a bit, so the test for an empty bit further down
    // would let it through; it has to be caught here. An empty `bit` equals neither carrier's,
    // which is why `*pin` is read only when there is a pin.
    for (const rig_wiring::Rig rig : {rig_wiring::Rig::a, rig_wiring::Rig::b})
        if (bit == rig_wiring::carrier_bit(rig))
            gui_main::bad_usage(program(), option.name + ": pin " + std::to_string(*pin) + " is rig " +
                                             (rig == rig_wiring::Rig::a ? "A" : "B") +
                                             "'s carrier; a hold input goes on " + free_hold_input_pins());
    if (!bit)
        gui_main::bad_usage(program(), option.name + ": '" + option.value +
                                         "' is not a free status input: " + free_hold_input_pins());
    // The false is provisional: --invert-hold-input may stand before or after this option, so
    // read_options sets active_low once all are read.
    return {*pin, false};
}

// The ID's options as given, each in its range, checked against each other
// once all are read.
struct GivenStationId {
    // Empty means not given. The default length is filled in only by station_id(), since filling
    // it in earlier would hide whether --id-seconds was given without --id-every.
    std::optional<int> every_s, bit, length_s;
};

std::optional<StationIdSettings> station_id(const GivenStationId& given, std::optional<int> heartbeat_bit)
{
    // --id-every is what turns the identification on. A lone --id-bit or --id-seconds is refused
    // rather than ignored, so the operator does not believe that the station identifies itself;
    // with both given, the message names --id-bit.
    if (!given.every_s) {
        if (given.bit || given.length_s)
            gui_main::bad_usage(program(), std::string(given.bit ? "--id-bit" : "--id-seconds") + ": needs --id-every");
        return std::nullopt;
    }
    // There is no default bit, because the trigger's data line depends on how the IDer is wired.
    // From here on `given.bit` is set and may be dereferenced.
    if (!given.bit)
        gui_main::bad_usage(program(), "--id-every: needs --id-bit N, the data bit of the IDer's trigger");
    not_taken("--id-bit", *given.bit, heartbeat_bit, heartbeat_s_bit);
    // For example, --id-every 600 with --id-bit 4 and no --id-seconds gives 600 s, bit 4 and
    // default_id_s, 10 s.
    return StationIdSettings{std::chrono::seconds(*given.every_s), *given.bit,
                             std::chrono::seconds(given.length_s.value_or(default_id_s))};
}

// The options that the file at `path` holds, in the order written: Morvane's
// own alone (nothing of Qt, no --help), or the program ends with status 2.
std::vector<gui_main::GivenOption> options_in_file(const std::string& path, const char* argv0)
{
    // getenv gives null when the variable is unset. Its value goes along as the fallback for a
    // file that does not exist or sets nothing.
    const OptionsFile file = read_options_file(path, std::getenv("MORVANE_OPTIONS"));
    if (!file.problem.empty())
        gui_main::bad_usage(program(), file.problem);
    // Builds an argument list shaped like main's: the program's name, the words, then a null
    // pointer. The entries point into `file.words`, so `file` must outlive the parsing and its
    // words must not change meanwhile.
    std::vector<char*> words{const_cast<char*>(argv0)};
    for (const std::string& word : file.words) {
        // These are stopped before the parsing, where --help or --version would print and end the
        // program with status 0, and a service would seem to have ended well. An options file
        // cannot name another one, in either spelling, so the reading never nests.
        if (word == "--help" || word == "--version" || word == "--options-file" || word.starts_with("--options-file="))
            gui_main::bad_usage(program(), path + ": " + word + " has no place in MORVANE_OPTIONS");
        words.push_back(const_cast<char*>(word.c_str()));
    }
    words.push_back(nullptr);
    // The closing null is not counted, as in main: two words make four entries and a count of 3.
    int count = static_cast<int>(words.size()) - 1;
    // Qt's options are told as such, whether the program takes them or not.
    gui_main::Program reading = program();
    // Only this copy is changed. With Qt's options taken, the reader leaves them in `words`
    // instead of refusing them itself, and the check below can name the file they came from.
    reading.takes_qt_options = true;
    // Takes Morvane's own options out of `words` and lowers `count` to what is left.
    std::vector<gui_main::GivenOption> given = gui_main::read_command_line(count, words.data(), reading);
    // The program's name always remains, so a count of 1 means that nothing is left over, and
    // otherwise words[1] is the first option that is not Morvane's.
    if (count > 1)
        gui_main::bad_usage(program(), path + ": Qt's option '" + std::string(words[1]) +
                                         "' has no place in MORVANE_OPTIONS, which holds Morvane's own");
    return given;
}

// The command line's options (`on_command_line` of them), then those of
// --options-file.
std::vector<gui_main::GivenOption> all_options(int& argc, char** argv, std::size_t& on_command_line)
{
    // argc and argv are changed here: what remains in them is for QApplication.
    std::vector<gui_main::GivenOption> given = gui_main::read_command_line(argc, argv, program());
    // Must be taken before the file's options are appended, since it is the boundary by which
    // read_options tells the two sources apart.
    on_command_line = given.size();
    // `n` is fixed at the command line's count, so the loop does not run on into the options it
    // appends.
    for (std::size_t i = 0, n = given.size(); i < n; ++i)
        if (given[i].name == "--options-file") {
            // `given` is reached by index and the path is copied, because the insert below may
            // move the vector's storage and leave a reference into it dangling.
            const std::string path = given[i].value;
            const std::vector<gui_main::GivenOption> in_file = options_in_file(path, argv[0]);
            given.insert(given.end(), in_file.begin(), in_file.end());
        }
    return given;
}

// The courtesy signal's options as given, checked once all are read.
struct GivenCourtesy {
    // As with the station ID, empty means not given, so that --courtesy-ms alone can be told from
    // the default length.
    std::optional<int> bit;
    std::optional<std::chrono::milliseconds> length;
};

// Reads the heartbeat's bit, the station ID and the hang time out of `options`, so those must be
// final before the call.
std::optional<CourtesySettings> courtesy(const GivenCourtesy& given, const Options& options)
{
    if (!given.bit) {
        if (given.length)
            gui_main::bad_usage(program(), "--courtesy-ms: needs --courtesy-bit");
        return std::nullopt;
    }
    // The length falls back to default_courtesy_ms, 200 ms, only once the bit is known to be
    // there.
    const CourtesySettings settings{*given.bit, given.length.value_or(std::chrono::milliseconds(default_courtesy_ms))};
    not_taken("--courtesy-bit", settings.bit, options.heartbeat_bit, heartbeat_s_bit);
    // options.station_id is set only when identification is on; otherwise an empty optional goes
    // in and nothing can clash.
    not_taken("--courtesy-bit", settings.bit,
              options.station_id ? std::optional(options.station_id->bit) : std::nullopt, "the IDer's bit (--id-bit)");
    // The signal goes out while the hang time keeps the transmitter keyed,
    // and ends at least a cycle before the key drops.
    const std::chrono::milliseconds needed = settings.length + cycle_period;
    // With the default 200 ms and a cycle of 100 ms, `needed` is 300 ms: a hang time of 300 passes
    // and 299 is refused. Without any --hang-time the signal is refused as well, as the key would
    // drop at once.
    if (options.timing.hang_time < needed)
        gui_main::bad_usage(program(), "--courtesy-bit: needs a --hang-time of at least " + std::to_string(needed.count()) +
                                         " ms: the courtesy signal's " + std::to_string(settings.length.count()) +
                                         " ms and one cycle");
    return settings;
}

}  // namespace

Options read_options(int& argc, char** argv, LinkProgram which)
{
    // Comes first, because the helpers below name this program in their messages and all_options
    // reads the command line by its rules.
    chosen = which == LinkProgram::window ? &window_program : &daemon_program;
    Options options;
    // These locals hold what cannot be judged on its own. Their checks wait until the loop is
    // done, so the order in which the options are written makes no difference.
    GivenStationId given_id;
    GivenCourtesy given_courtesy;
    bool invert_hold_input = false;
    std::map<std::string, bool> given;
    std::optional<std::chrono::milliseconds> time_out_reset;
    std::size_t on_command_line = 0;
    // --help, --version and faults in the options file are dealt with in this call, before any
    // value is looked at.
    const std::vector<gui_main::GivenOption> all = all_options(argc, argv, on_command_line);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const gui_main::GivenOption& option = all[i];
        // The index tells the source: with three options on the command line and two in the file,
        // 0 to 2 count as typed and 3 and 4 as from the file. A repeat ends the program before its
        // value could replace the first.
        once(option, i >= on_command_line, given);
        // An option without a branch is passed over without a word. That is right for
        // --options-file, which all_options has used already, but a new row in own_options needs
        // its branch here. The IDer's and the courtesy bit share the heartbeat's limits, as bits 0
        // and 1 key the rigs.
        if (option.name == "--quiet")
            options.log = false;
        else if (option.name == "--time-out")
            options.time_out = std::chrono::seconds(
                whole_number(option, whole_seconds, shortest_time_out_s, longest_time_out_s));
        else if (option.name == "--release-on-exit")
            options.release_on_exit = true;
        else if (option.name == "--release")
            options.release = true;
        else if (option.name == "--status-file")
            options.status_file = status_file(option);
        else if (option.name == "--state-directory")
            options.state_directory = state_directory(option);
        else if (option.name == "--heartbeat-bit")
            options.heartbeat_bit =
                whole_number(option, data_bit, lowest_heartbeat_bit, highest_heartbeat_bit);
        else if (option.name == "--id-every")
            given_id.every_s =
                whole_number(option, whole_seconds, shortest_id_every_s, longest_id_every_s);
        else if (option.name == "--id-bit")
            given_id.bit = whole_number(option, data_bit, lowest_heartbeat_bit, highest_heartbeat_bit);
        else if (option.name == "--id-seconds")
            given_id.length_s = whole_number(option, whole_seconds, shortest_id_s, longest_id_s);
        else if (option.name == "--lpt")
            lpt(program(), option, options);
        else if (option.name == "--time-out-reset")
            time_out_reset = milliseconds(option, shortest_time_out_reset_ms, longest_time_out_reset_ms);
        else if (option.name == "--invert-carrier")
            options.timing.inverted |= carrier_line(option);
        else if (option.name == "--hang-time")
            options.timing.hang_time = milliseconds(option, 0, longest_hang_time_ms);
        else if (option.name == "--key-up-delay")
            options.timing.key_up_delay = milliseconds(option, 0, longest_key_up_delay_ms);
        else if (option.name == "--rx-lockout")
            options.timing.rx_lockout = milliseconds(option, 0, longest_rx_lockout_ms);
        else if (option.name == "--hold-input")
            options.hold_input = hold_input(option);
        else if (option.name == "--invert-hold-input")
            invert_hold_input = true;
        else if (option.name == "--courtesy-bit")
            given_courtesy.bit = whole_number(option, data_bit, lowest_heartbeat_bit, highest_heartbeat_bit);
        else if (option.name == "--courtesy-ms")
            given_courtesy.length = milliseconds(option, shortest_courtesy_ms, longest_courtesy_ms);
    }
    // Refused rather than ignored, since a re-arming time means nothing for a transmitter that
    // never times out.
    if (time_out_reset && !options.time_out)
        gui_main::bad_usage(program(), "--time-out-reset: needs --time-out");
    // Without --time-out the field keeps the value that LinkTiming gives it; with it, the given
    // time or 1000 ms goes in.
    if (options.time_out)
        options.timing.time_out_reset = time_out_reset.value_or(default_time_out_reset);
    // Has to come before courtesy(), which compares its bit with the one settled here.
    options.station_id = station_id(given_id, options.heartbeat_bit);
    if (invert_hold_input && !options.hold_input)
        gui_main::bad_usage(program(), "--invert-hold-input: needs --hold-input");
    // Written for either polarity, so it replaces the provisional false from hold_input().
    if (options.hold_input)
        options.hold_input->active_low = invert_hold_input;
    // Last of the checks, because it depends on the heartbeat's bit, the station ID and the hang
    // time all being in place.
    options.courtesy = courtesy(given_courtesy, options);
    return options;
}

}  // namespace morvane
