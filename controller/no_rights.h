// Morvane holds no right, ever. A Qt process loads plugins, fonts, themes
// and input methods of its user's choosing (QT_PLUGIN_PATH alone is enough),
// so a right on it is that right for every local user. Started set-ID or
// with file capabilities (the loader's secure mode), or by someone other
// than root with a capability in its ambient set, Morvane refuses to start;
// root, who has every right anyway, may run it. The parallel port needs no
// right: a member of group lp reaches it through the kernel's driver.
#pragma once

#include <string>

namespace morvane {

// True when the process runs in secure mode (AT_SECURE), or holds a
// capability without being root.
bool started_with_rights();

// The one line that says why `program` (morvane, morvaned) does not start:
// `reason`, then how to do without the rights.
std::string rights_refusal(const char* program, const char* reason);

// The window's reason, and the service program's, which loads no plugin
// but binds the port library by name from the library search path.
inline constexpr const char* qt_never_holds_a_right = "a Qt program must never hold a right";
inline constexpr const char* link_holds_no_right = "the link holds no right";

}  // namespace morvane
