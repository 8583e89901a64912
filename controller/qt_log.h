// Qt's own messages in Morvane's log.
#pragma once

#include <QString>
#include <QtGlobal>

namespace morvane {

// A message handler (qInstallMessageHandler): Qt's messages take the log's
// way to standard error, so that they too never hold up the control cycle,
// at the journal priority of their kind (err for
// critical, warning for a warning, info for the rest); a fatal one is written at once, as
// the program ends with it.
void log_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message);

}  // namespace morvane
