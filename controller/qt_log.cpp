/*
 * Sends Qt's messages, formatted by Qt's own pattern, to the shared log writer with a journal
 * priority.
 */
#include "qt_log.h"

#include <string>
#include <syslog.h>
#include <unistd.h>

#include "log_writer.h"

namespace morvane {
namespace {

int journal_priority(QtMsgType type)
{
    switch (type) {
    case QtFatalMsg:
    case QtCriticalMsg:
        return LOG_ERR;
    case QtWarningMsg:
        return LOG_WARNING;
    case QtInfoMsg:
    case QtDebugMsg:
        break;
    }
    return LOG_INFO;
}

}  // namespace

void log_qt_message(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const std::string text = qFormatLogMessage(type, context, message).toStdString() + '\n';
    // A fatal message goes around the writer, because Qt aborts the process after the handler
    // returns and queued text could be lost.
    if (type == QtFatalMsg)
        [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
    else
        LogWriter::standard_error().put(text, journal_priority(type));
}

}  // namespace morvane
