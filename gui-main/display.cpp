#include "display.h"

#include <QByteArray>
#include <QList>
#include <QRegularExpression>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unistd.h>

#include "printable.h"
#include "qt_noise.h"

namespace gui_main {
namespace {

bool set(const char* variable)
{
    const char* value = std::getenv(variable);
    return value && *value;
}

bool platform_chosen(int argc, char** argv)
{
    if (set("QT_QPA_PLATFORM"))
        return true;
    for (int i = 1; i < argc; ++i)
        if (std::string_view(argv[i]) == "-platform" || std::string_view(argv[i]) == "--platform")
            return true;
    return false;
}

[[noreturn]] void no_display(const char* program, const std::string& why)
{
    // `why` may quote the display variables, which may hold anything.
    std::fprintf(stderr, "%s: %s; to run without a display: %s -platform offscreen (or QT_QPA_PLATFORM=offscreen)\n",
                 program, tovel::printable(why).c_str(), program);
    std::fflush(stderr);
    // Leaves at once: Qt is half made and must not be torn down.
    _exit(no_display_status);
}

// While QApplication is being made: Qt's messages are held back, and the
// fatal one that says no platform plugin could be started becomes the one
// line of no_display().
struct HeldMessage {
    QtMsgType type;
    QByteArray category;
    QString text;
};
const char* opening_program = nullptr;
QList<HeldMessage>* held = nullptr;
QtMessageHandler passed_on = nullptr;

// Once the application is made, every message goes this way.
void pass_on_unless_noise(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (!says_nothing_to_an_operator(type, text))
        passed_on(type, context, text);
}

void pass_on_held()
{
    for (const HeldMessage& message : *held) {
        const QMessageLogContext context(nullptr, 0, nullptr, message.category.constData());
        pass_on_unless_noise(message.type, context, message.text);
    }
    held->clear();
}

// The platform that Qt could not find among its plugins, as its warning
// names it (Could not find the Qt platform plugin "bogus" in ""), or empty.
QString platform_not_found()
{
    static const QRegularExpression not_found(R"re(^Could not find the Qt platform plugin "([^"]*)")re");
    for (const HeldMessage& message : *held)
        if (const QRegularExpressionMatch match = not_found.match(message.text); match.hasMatch())
            return match.captured(1);
    return {};
}

void hold_message(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtFatalMsg && text.contains(QLatin1String("platform plugin"))) {
        if (const QString name = platform_not_found(); !name.isEmpty()) {
            // A name given wrongly, not a display that cannot be reached.
            static const QRegularExpression available(R"(Available platform plugins are: ([^\n]*)\.)");
            const QString there = available.match(text).captured(1);
            no_display(opening_program, "no Qt platform '" + name.toStdString() + "'" +
                                            (there.isEmpty() ? std::string() : " (there are: " + there.toStdString() + ")"));
        }
        std::string where;
        for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY"})
            if (set(variable))
                where += std::string(where.empty() ? "" : ", ") + variable + "=" + std::getenv(variable);
        no_display(opening_program, "cannot open the display (" +
                                        (where.empty() ? "neither DISPLAY nor WAYLAND_DISPLAY is set" : where) + ")");
    }
    if (type == QtFatalMsg) {
        // Any other fatal message is shown at once; Qt then aborts as ever.
        pass_on_held();
        pass_on_unless_noise(type, context, text);
        return;
    }
    held->append({type, QByteArray(context.category), text});
}

}  // namespace

std::unique_ptr<QApplication> open_application(int& argc, char** argv, const char* program)
{
    if (!platform_chosen(argc, argv) && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        no_display(program, "no display: neither DISPLAY nor WAYLAND_DISPLAY is set");

    QList<HeldMessage> messages;
    opening_program = program;
    held = &messages;
    passed_on = qInstallMessageHandler(hold_message);
    auto application = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(pass_on_unless_noise);
    pass_on_held();
    held = nullptr;
    return application;
}

}  // namespace gui_main
