// Morvane holds no right, ever. A Qt process loads plugins, fonts, themes
// and input methods of its user's choosing (QT_PLUGIN_PATH alone is enough),
// so a right on it is that right for every local user. Started set-ID or
// with file capabilities (the loader's secure mode), or by someone other
// than root with a capability in its ambient set, Morvane refuses to start;
// root, who has every right anyway, may run it. The parallel port needs no
// right: a member of group lp reaches it through the kernel's driver.
#pragma once

namespace morvane {

// True when the process runs in secure mode (AT_SECURE), or holds a
// capability without being root.
bool started_with_rights();

// The one line that says why Morvane does not start.
inline constexpr const char* rights_refusal =
    "morvane: refusing to run with rights (set-ID, file or ambient capabilities): a Qt program must never hold a "
    "right; remove them (chmod u-s,g-s; setcap -r; no ambient capabilities) and reach the parallel port as a member "
    "of group lp\n";

}  // namespace morvane
