/*
 * Asks an X11 window manager to leave a window off the task bar, by adding a state atom to the
 * window's _NET_WM_STATE property. Without an X11 connection it returns early.
 */
#include "task_bar.h"

#include <QGuiApplication>
#include <xcb/xcb.h>

#include <cstdlib>

namespace morvane {
namespace {

xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return result;
}

}  // namespace

void keep_out_of_task_bar(QWidget& window)
{
    const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // The offscreen platform offers the interface without a connection.
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    // winId() creates the native window if there is none yet, so the property has something to sit
    // on before the first show.
    const auto id = static_cast<xcb_window_t>(window.winId());
    const xcb_atom_t skip_taskbar = atom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    // Appending keeps the states that the property already lists.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM,
                        32, 1, &skip_taskbar);
    xcb_flush(connection);
}

}  // namespace morvane
