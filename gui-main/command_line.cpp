/*
 * Splits argv in a single pass into options for Qt, which are moved together at the front of argv,
 * and the program's own, which are returned as name and value pairs. Qt's names are tried first,
 * so they win over an own option of the same name while takes_qt_options is set. Arguments are
 * judged from left to right, so the first bad one, --help or --version ends the program before
 * later ones are looked at.
 */
#include "command_line.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "printable.h"
#include "version.h"

namespace gui_main {
namespace {

template <std::size_t n>
bool listed(const std::string_view (&names)[n], std::string_view name)
{
    for (std::string_view listed_name : names)
        if (name == listed_name)
            return true;
    return false;
}

}  // namespace

// "-style" gives 2, "--style=fusion" 1 and "-reverse" 1. "-platform=xcb" gives 0, as `platform` is
// not in after_equals. The caller must check that the second argument exists.
int qt_option_arguments(std::string_view argument)
{
    if (argument.size() < 2 || argument[0] != '-')
        return 0;
    std::string_view name = argument.substr(argument.starts_with("--") ? 2 : 1);
    if (const auto equals = name.find('='); equals != std::string_view::npos)
        return listed(qt::after_equals, name.substr(0, equals)) ? 1 : 0;
    if (listed(qt::flags, name))
        return 1;
    return listed(qt::with_value, name) ? 2 : 0;
}

namespace {

const OptionSpec* own_option(const Program& program, std::string_view name)
{
    for (const OptionSpec& option : program.options)
        if (name == option.name)
            return &option;
    return nullptr;
}

}  // namespace

const char* version()
{
    return TOVEL_VERSION;
}

void bad_usage(const Program& program, const std::string& problem)
{
    // The problem quotes what was given, which may hold anything.
    const std::string line = tovel::printable(problem) + " (see " + program.name + " --help)";
    if (program.say_bad_usage)
        program.say_bad_usage(line);
    else
        std::fprintf(stderr, "%s: %s\n", program.name, line.c_str());
    // Reached after either way of reporting, so the function never returns, even when
    // say_bad_usage does; read_command_line() relies on that.
    std::exit(bad_usage_status);
}

std::vector<GivenOption> read_command_line(int& argc, char** argv, const Program& program)
{
    std::vector<GivenOption> given;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (const int qt = program.takes_qt_options ? qt_option_arguments(argument) : 0) {
            // With `prog -platform`, argc is 2, i is 1 and qt is 2: 3 > 2, so the value is
            // missing.
            if (i + qt > argc)
                bad_usage(program, "option '" + std::string(argument) + "' needs a value");
            // `kept` never passes `i`, so writing back into argv overwrites just what has already
            // been read.
            for (int k = 0; k < qt; ++k)
                argv[kept++] = argv[i + k];
            // The loop's own ++i accounts for the last step.
            i += qt - 1;
            continue;
        }
        if (argument == "--help") {
            std::fputs(program.usage, stdout);
            std::exit(0);
        }
        if (argument == "--version") {
            std::printf("%s %s\n", program.name, version());
            std::exit(0);
        }
        if (!argument.starts_with("--"))
            bad_usage(program, (argument.starts_with("-") ? "unknown option '" : "unexpected argument '") +
                                   std::string(argument) + "'");
        const auto equals = argument.find('=');
        // Without '=', `equals` is npos and substr() takes the whole argument. The name keeps its
        // dashes, as OptionSpec::name has them.
        const std::string name(argument.substr(0, equals));
        const OptionSpec* option = own_option(program, name);
        if (!option)
            bad_usage(program, "unknown option '" + name + "'");
        if (!option->value_name) {
            if (equals != std::string_view::npos)
                bad_usage(program, "option '" + name + "' takes no value");
            given.push_back({name, {}});
        } else if (equals != std::string_view::npos) {
            // "--name=" is accepted and gives an empty value.
            given.push_back({name, std::string(argument.substr(equals + 1))});
        } else if (i + 1 < argc) {
            // The next argument is taken whatever it looks like, so `--name --help` makes "--help"
            // the value.
            given.push_back({name, argv[++i]});
        } else {
            bad_usage(program, "option '" + name + "' needs a value: " + option->value_name);
        }
    }
    // argv stays null-terminated at its new, possibly shorter length, as argc and argv are
    // expected to agree.
    argv[kept] = nullptr;
    argc = kept;
    return given;
}

}  // namespace gui_main
