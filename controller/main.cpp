// Morvane: a two-rig repeater link over the PC's first parallel port.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "display.h"
#include "end_on_signal.h"
#include "morvane1.h"
#include "no_rights.h"
#include "options.h"
#include "task_bar.h"

int main(int argc, char** argv)
{
    // Before anything of Qt is loaded, and without exit handlers: nothing
    // more of the process runs with the rights.
    if (morvane::started_with_rights()) {
        std::fputs(morvane::rights_refusal, stderr);
        std::_Exit(morvane::exit_status::with_rights);
    }
    const morvane::Options options = morvane::read_options(argc, argv);
    const auto app = gui_main::open_application(argc, argv, "morvane");
    int ended_by = 0;
    morvane::end_on_termination_signals([&ended_by](int signal) { ended_by = ended_by ? ended_by : signal; });
    morvane::Morvane1 window(options);
    if (const auto status = window.Form_Load())
        return *status;
    morvane::keep_out_of_task_bar(window);
    window.show();
    const int status = app->exec();
    window.end(ended_by, options.release_on_exit);
    return status;
}
