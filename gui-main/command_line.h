// The command line of a desktop program: its own long options, Qt's own
// options (-platform, -style, -display ...), which stay in argv for
// QApplication, and --help and --version, as a Linux command reads them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gui_main {

inline constexpr int bad_usage_status = 2;

struct OptionSpec {
    const char* name;        // "--time-out"
    const char* value_name;  // "SECONDS", or nullptr for an option without a value
};

struct Program {
    const char* name;   // "morvane": the first word of every message
    const char* usage;  // what --help prints
    std::vector<OptionSpec> options;
    // Says bad_usage()'s line, "<problem> (see <name> --help)", where the
    // program has a log of its own (and a journal's priority for it); by
    // default on standard error, after "<name>: ".
    void (*say_bad_usage)(const std::string& line) = nullptr;
    // Whether Qt's own options are left for QApplication; a program without
    // Qt refuses them as unknown.
    bool takes_qt_options = true;
};

// One of the program's own options as given: "--time-out" with "180".
struct GivenOption {
    std::string name;
    std::string value;
};

namespace qt {
// Options that QCoreApplication, QGuiApplication, QApplication and the
// xcb platform take from the command line (Qt 6.4), without their dash: Qt
// reads "-name" and "--name" alike. Those in with_value take the next
// argument as their value; a few also take it after "=". A test holds this
// list against what Qt itself takes.
inline constexpr std::string_view with_value[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon", "qwindowtitle",
    "display", "geometry", "title", "icon", "name", "visual", "style", "stylesheet", "session", "qmljsdebugger",
};
inline constexpr std::string_view flags[] = {"reverse", "widgetcount", "nograb", "dograb",
                                             "testability", "qdebug", "qdevel"};
inline constexpr std::string_view after_equals[] = {"style", "stylesheet", "qmljsdebugger"};

}  // namespace qt

// How many arguments Qt's own option at `argument` spans, its value
// included (1 or 2), or 0 when it is none of Qt's.
int qt_option_arguments(std::string_view argument);

// The project's version (version.h), e.g. "2.4.0".
const char* version();

// Takes the program's own options out of argv, in the order given, and
// leaves argv[0] and Qt's own options (where it takes them) for QApplication. A value comes as
// "--name VALUE" or "--name=VALUE". --help prints the usage on standard
// output and --version "<name> <version>", and the program ends with
// status 0; anything else (an unknown option, a missing value, an argument
// that is no option) ends it through bad_usage().
std::vector<GivenOption> read_command_line(int& argc, char** argv, const Program& program);

// "<name>: <problem> (see <name> --help)" on standard error, then the
// program ends with bad_usage_status.
[[noreturn]] void bad_usage(const Program& program, const std::string& problem);

}  // namespace gui_main
