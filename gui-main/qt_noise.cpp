#include "qt_noise.h"

#include <QLatin1StringView>

namespace gui_main {
namespace {

// A headless platform (offscreen, minimal: a service, a test) has no window
// manager, so Qt's generic window calls warn that it cannot do them, at
// every start and box; the window works all the same. Only these, word for
// word: anything else Qt warns of may be a fault someone must see.
constexpr QLatin1StringView window_calls_without_a_window_manager[] = {
    QLatin1StringView("This plugin does not support propagateSizeHints()"),
    QLatin1StringView("This plugin does not support raise()"),
    QLatin1StringView("This plugin does not support lower()"),
    QLatin1StringView("This plugin does not support setParent!"),
    QLatin1StringView("This plugin does not support grabbing the keyboard"),
    QLatin1StringView("This plugin does not support grabbing the mouse"),
    QLatin1StringView("This plugin does not support setting window masks"),
    QLatin1StringView("This plugin does not support setting window opacity"),
};

}  // namespace

bool says_nothing_to_an_operator(QtMsgType type, const QString& text)
{
    if (type != QtWarningMsg)
        return false;
    for (const QLatin1StringView noise : window_calls_without_a_window_manager)
        if (text == noise)
            return true;
    return false;
}

}  // namespace gui_main
