// Keeping the main window out of the task bar.
//
// Qt has no flag for it: Qt::Tool would do it, but makes a utility window
// that does not count as the application's main window (closing it would
// not end the program) and that window managers float above others. The
// window is a Qt::Dialog instead, for the fixed dialog frame; Qt gives a
// dialog without parent WM_TRANSIENT_FOR its client leader, which many
// window managers already keep out of the task bar. To make it so on every
// EWMH window manager, the window also carries _NET_WM_STATE_SKIP_TASKBAR
// from before it is first mapped; Qt keeps states that it
// finds on an unmapped window. Elsewhere (Wayland, offscreen) a client has
// no say in this, and nothing is done.
#pragma once

#include <QWidget>

namespace morvane {

// Call before the window is first shown.
void keep_out_of_task_bar(QWidget& window);

}  // namespace morvane
