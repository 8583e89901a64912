// Morvane's command line. Without an option it runs the control cycle
// exactly as ever and only adds its event log on standard error.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "carrier_timing.h"
#include "courtesy_signal.h"
#include "hold_input.h"
#include "pc_layout.h"
#include "station_id.h"

namespace morvane {

// The exit statuses that morvane --help documents.
namespace exit_status {
inline constexpr int ended = 0;       // window closed, a termination signal, or another copy runs
inline constexpr int no_port = 1;     // "No printer port found!!!", or the port library is missing
inline constexpr int bad_option = 2;  // see gui_main::bad_usage_status
inline constexpr int no_display = 3;  // see gui_main::no_display_status; morvane's alone
inline constexpr int with_rights = 4;
inline constexpr int release_refused = 5;  // morvane --release while another Morvane runs
// Another Morvane, of any user, drives the port; or the runtime directory
// or the port's lock is not trusted, or the port driven cannot be recorded.
inline constexpr int refused = 6;
}  // namespace exit_status

struct Options {
    bool log = true;                                  // --quiet turns the event log off
    std::optional<std::chrono::seconds> time_out;     // --time-out SECONDS, 1 to 3600
    bool release_on_exit = false;                     // --release-on-exit
    bool release = false;                             // --release: release once and exit
    std::optional<std::string> status_file;           // --status-file PATH
    std::optional<std::string> state_directory;       // --state-directory DIR: the hold kept there
    std::optional<int> heartbeat_bit;                 // --heartbeat-bit N, 2 to 7
    // --id-every SECONDS (60 to 3600) with --id-bit N (2 to 7, not the
    // heartbeat's) and --id-seconds S (1 to 30, default 10).
    std::optional<StationIdSettings> station_id;
    std::optional<int> lpt;                           // --lpt N, 1 to 3: the adapter, else LPT1
    std::optional<int> lpt_node;                      // --lpt /dev/parportN: the kernel's N
    // --invert-carrier A|B (once for each rig), --hang-time MS,
    // --key-up-delay MS, --rx-lockout MS; --time-out-reset MS, only with
    // --time-out, which sets it to default_time_out_reset when not given.
    LinkTiming timing;
    // --hold-input PIN (10, 12 or 15), with --invert-hold-input active low.
    std::optional<HoldInputSettings> hold_input;
    // --courtesy-bit N (2 to 7, not the heartbeat's nor the IDer's) with
    // --courtesy-ms MS (50 to 2000, default_courtesy_ms), only with a hang
    // time of at least that and one cycle.
    std::optional<CourtesySettings> courtesy;
    // Whether someone can answer a message box: not on Qt's offscreen or
    // minimal platform, nor under systemd. Decided once the application
    // stands; without anyone, a failure is logged and the program ends.
    bool box_answerable = true;
};

inline constexpr int shortest_time_out_s = 1;
inline constexpr int longest_time_out_s = 3600;
inline constexpr int lowest_heartbeat_bit = 2;
inline constexpr int highest_heartbeat_bit = 7;
inline constexpr int shortest_id_every_s = 60;
inline constexpr int longest_id_every_s = 3600;
inline constexpr int shortest_id_s = 1;
inline constexpr int longest_id_s = 30;
inline constexpr int default_id_s = 10;
inline constexpr int first_adapter = 1;
inline constexpr int last_adapter = TOVEL_LPT_ADAPTERS;

// The parallel adapter that Morvane drives: --lpt N, else LPT1.
inline int adapter(const Options& options) { return options.lpt.value_or(first_adapter); }
inline std::string adapter_name(int adapter) { return "LPT" + std::to_string(adapter); }
inline constexpr int longest_hang_time_ms = 10000;
inline constexpr int longest_key_up_delay_ms = 5000;
inline constexpr int longest_rx_lockout_ms = 5000;
inline constexpr int shortest_time_out_reset_ms = 100;
inline constexpr int longest_time_out_reset_ms = 10000;
inline constexpr std::chrono::milliseconds default_time_out_reset{1000};
inline constexpr int shortest_courtesy_ms = 50;
inline constexpr int longest_courtesy_ms = 2000;
inline constexpr int default_courtesy_ms = 200;

// Every option that takes a number: its range and its default (none: off
// unless given), as --help, morvane(1) and the service's options file state
// them; a test holds all three to this table, both ways. An option with a
// number gets its row here.
struct NumberedOption {
    const char* name;
    int lowest;
    int highest;
    std::optional<int> default_value;
};
inline constexpr NumberedOption numbered_options[] = {
    {"--time-out", shortest_time_out_s, longest_time_out_s, std::nullopt},
    {"--time-out-reset", shortest_time_out_reset_ms, longest_time_out_reset_ms,
     static_cast<int>(default_time_out_reset.count())},
    {"--hang-time", 0, longest_hang_time_ms, 0},
    {"--key-up-delay", 0, longest_key_up_delay_ms, 0},
    {"--rx-lockout", 0, longest_rx_lockout_ms, 0},
    {"--heartbeat-bit", lowest_heartbeat_bit, highest_heartbeat_bit, std::nullopt},
    {"--id-every", shortest_id_every_s, longest_id_every_s, std::nullopt},
    {"--id-bit", lowest_heartbeat_bit, highest_heartbeat_bit, std::nullopt},
    {"--id-seconds", shortest_id_s, longest_id_s, default_id_s},
    {"--lpt", first_adapter, last_adapter, first_adapter},
    {"--courtesy-bit", lowest_heartbeat_bit, highest_heartbeat_bit, std::nullopt},
    {"--courtesy-ms", shortest_courtesy_ms, longest_courtesy_ms, default_courtesy_ms},
};

// The two programs of the link: morvane, the window, which leaves Qt's own
// options for QApplication; morvaned, the service's, which has no Qt and
// refuses them. Their --help differs in that alone, and in their names.
enum class LinkProgram { window, daemon };

// Reads Morvane's options out of argv, leaving Qt's own for QApplication.
// --help and --version print and end the program with status 0; a bad
// option (a bad value, or an option given twice) ends it with one line on
// standard error and status 2, before any window or port cycle.
// --options-file FILE adds the options of the service's file
// (options_file.h), after those of the command line.
Options read_options(int& argc, char** argv, LinkProgram program = LinkProgram::window);

}  // namespace morvane
