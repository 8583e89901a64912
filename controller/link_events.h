// Every kind of line Morvane logs, as the journal files it: a name
// (MORVANE_EVENT=) and a 128-bit MESSAGE_ID= that never change, whatever
// the wording of the line becomes, so that `journalctl MESSAGE_ID=...` and
// a dashboard keep finding them; and the priority it is logged at. Made once
// each (systemd-id128 new); morvane(1) lists them, and a test holds the
// page to this list.
#pragma once

#include <syslog.h>

namespace morvane {

// Gives each kind of log line a constant of three parts: a name, a message ID and a syslog
// priority. send_to_journal() copies the name and ID of an entry's event into the fields
// MORVANE_EVENT and MESSAGE_ID, while the PRIORITY it sends is the entry's own. As the constants
// are inline, they are the same objects at the same addresses wherever the header is included, so
// pointers to them can be compared. The array at the end gathers those addresses by hand, so a new
// event has to be entered twice.
struct LinkEvent {
    const char* name;
    const char* message_id;
    int priority;
};

namespace link_events {

// The ID is written as 32 lower-case hexadecimal digits without hyphens, the form MESSAGE_ID takes
// in the journal. A new event needs an ID of its own, since a search for a shared one would find
// both kinds of line.
inline constexpr LinkEvent start{"start", "c965a20cdde54bcb8ee8611aec4c1fc9", LOG_NOTICE};
inline constexpr LinkEvent library_loaded{"library-loaded", "1808329b0d174d469066b759e71c4fbc", LOG_INFO};
inline constexpr LinkEvent port_found{"port-found", "d64d282963ae4b2abbb3344ef3955fc6", LOG_NOTICE};
inline constexpr LinkEvent port_hold{"port-hold", "88665e9578544d3785f0b38a3ec1ac6e", LOG_NOTICE};
// From here to released the priority is LOG_INFO, which is 6, and a smaller number is more urgent.
// So `journalctl -p notice`, which shows 0 to 5, leaves these lines out but keeps time_out, at 4.
inline constexpr LinkEvent carrier_on{"carrier-on", "048829e1667e4bd681c7d0001a0be6bb", LOG_INFO};
inline constexpr LinkEvent carrier_off{"carrier-off", "6a190be783154606ba92ee3222705f7e", LOG_INFO};
inline constexpr LinkEvent carrier_ignored{"carrier-ignored", "d4958300b9694593afeb2873035adcbe", LOG_INFO};
inline constexpr LinkEvent carrier_too_short{"carrier-too-short", "722161c983664e67b4cc64a1ebbf1ad2", LOG_INFO};
inline constexpr LinkEvent keyed{"keyed", "935a640664ae4013a6f4852f03e0ce8b", LOG_INFO};
inline constexpr LinkEvent released{"released", "e5106c8221df4009b4d462dfdc7847fc", LOG_INFO};
// A trouble and its end differ in priority: time_out is a warning, 4, and time_out_re_armed a
// notice, 5, so a filter at warning shows the first without the second. The status_file and
// journal pairs further down are graded the same way.
inline constexpr LinkEvent time_out{"time-out", "21efddb685224284a771754e99e1af71", LOG_WARNING};
inline constexpr LinkEvent time_out_re_armed{"time-out-re-armed", "b6fe3c2f80cb40f3bde7bbaef4de8c4b", LOG_NOTICE};
inline constexpr LinkEvent port_busy{"port-busy", "6b9f8f554a8f4e29919f749fda57b624", LOG_WARNING};
// One step more urgent than port_busy: LinkUnit reports a busy port in the cycle that meets it,
// and an unreachable one only when PortReach calls the port lost.
inline constexpr LinkEvent port_unreachable{"port-unreachable", "1a06f12a7b0c4fd68304229dfac704cf", LOG_ERR};
inline constexpr LinkEvent port_back{"port-back", "e1fa117839cf47e6a15f8e3227b931f5", LOG_NOTICE};
inline constexpr LinkEvent no_heartbeat{"no-heartbeat", "6005bc0c10744dabab88245d61feb980", LOG_WARNING};
inline constexpr LinkEvent id_settings{"id-settings", "847fff778d664e0a975021b1dcb35032", LOG_INFO};
inline constexpr LinkEvent id_start{"id-start", "12dc6c7d2a344a549c257acb3ac51829", LOG_INFO};
inline constexpr LinkEvent id_sent{"id-sent", "e2821559851d44b49b2d45b5811cd1cf", LOG_INFO};
inline constexpr LinkEvent hold{"hold", "f41d0846578a41c1be14fd6411dc4005", LOG_NOTICE};
inline constexpr LinkEvent resume{"resume", "4f4ef67293084eefbbf206f078891dd9", LOG_NOTICE};
inline constexpr LinkEvent hold_kept{"hold-kept", "da187a88c3864d99be9b7cb1a62c02a2", LOG_NOTICE};
inline constexpr LinkEvent hold_state_bad{"hold-state-bad", "1c6fe552126042ea9af450cee4aaa6f7", LOG_ERR};
inline constexpr LinkEvent hold_not_kept{"hold-not-kept", "07f9c07c148844868bc31d623df7b9e1", LOG_ERR};
inline constexpr LinkEvent control_refused{"control-refused", "95928d841d00458aab6dc88c7211838c", LOG_WARNING};
inline constexpr LinkEvent control_dropped{"control-dropped", "904b3072ee1f41e6a14805335b1692ab", LOG_WARNING};
inline constexpr LinkEvent input_hold{"input-hold", "c0d142bb9b674f51a2c0c9f2ecd172a2", LOG_NOTICE};
inline constexpr LinkEvent input_resume{"input-resume", "3f2577acd7b94e36948ac3c4c67e827a", LOG_NOTICE};
inline constexpr LinkEvent release{"release", "9951d7ef35184c3b8845f586d753bf8c", LOG_NOTICE};
// The three that follow release are graded apart: refused is a warning, 4, busy an error, 3, and
// needless a notice, 5.
inline constexpr LinkEvent release_refused{"release-refused", "0fe8fdabd02947e4840d3a92cc0fee34", LOG_WARNING};
inline constexpr LinkEvent release_busy{"release-busy", "0f4a38e115dd45039bb01062b53425e8", LOG_ERR};
inline constexpr LinkEvent release_needless{"release-needless", "2c7756d706ee4f11879a481e92e8390c", LOG_NOTICE};
inline constexpr LinkEvent status_file_failed{"status-file-failed", "481c906dd06c42f6be1b06bb39297600", LOG_WARNING};
inline constexpr LinkEvent status_file_back{"status-file-back", "388c6430ae5f4183bd7a581a89d4f5c6", LOG_NOTICE};
inline constexpr LinkEvent hold_toggling{"hold-toggling", "886341bd227a4c6888d87743a2d7d5ca", LOG_NOTICE};
inline constexpr LinkEvent bad_option{"bad-option", "1846afbf3bbd4e4995aedde6b776a110", LOG_ERR};
inline constexpr LinkEvent no_port{"no-port", "187169e177b84f54895803d3e65941d2", LOG_ERR};
inline constexpr LinkEvent library_missing{"library-missing", "d67f5b043b804bbd89490c628ca78328", LOG_ERR};
inline constexpr LinkEvent log_lost{"log-lost", "f20ca7f3230842d8bffd2ad40a1e5655", LOG_WARNING};
inline constexpr LinkEvent journal_unreachable{"journal-unreachable", "201c334db9ce49a3919708fe889c18b6", LOG_WARNING};
inline constexpr LinkEvent journal_back{"journal-back", "a26b3c04d00e43a5807b8dd96220af20", LOG_NOTICE};
inline constexpr LinkEvent end{"end", "bdf566c62165469a982a816132cfda8e", LOG_NOTICE};

// Holds pointers, so an element is the constant itself and not a copy. The order follows neither
// the declarations nor the priorities: find an event by its name or ID, not by its index. A
// constant left out here would still compile and could still be logged, but a walk over the array
// would miss it.
inline constexpr const LinkEvent* all[] = {
    &start,   &library_loaded,  &port_found, &port_hold, &carrier_on,      &carrier_off, &carrier_ignored, &carrier_too_short,
    &keyed,           &released,
    &time_out, &time_out_re_armed, &port_busy, &port_back,     &hold,        &resume,          &release,
    &release_refused, &release_busy, &release_needless, &status_file_failed, &status_file_back, &hold_toggling, &bad_option, &no_port,
    &library_missing, &log_lost, &journal_unreachable, &journal_back, &end,
    &id_settings, &id_start, &id_sent,
    &hold_kept, &hold_state_bad, &hold_not_kept, &control_refused, &control_dropped,
    &input_hold, &input_resume,
    &port_unreachable, &no_heartbeat,
};

}  // namespace link_events
}  // namespace morvane
