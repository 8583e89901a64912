// Qt's messages that say nothing to whoever reads the program's log.
#pragma once

#include <QString>
#include <QtGlobal>

namespace gui_main {

// Whether the message is one to leave out of the log.
bool says_nothing_to_an_operator(QtMsgType type, const QString& text);

}  // namespace gui_main
