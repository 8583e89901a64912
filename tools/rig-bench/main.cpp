// tovel-rig-bench: two rigs on the first parallel port of the simulated PC,
// for trying the repeater link without a radio.
#include <QApplication>

#include "command_line.h"
#include "display.h"
#include "rigs_window.h"

namespace {

// This is text only: the options and exit codes it promises are carried out elsewhere, so a change
// there has to be repeated here.
constexpr const char* usage = R"(Usage: tovel-rig-bench [OPTION]... [QT-OPTION]...
The rig bench: the two rigs of a repeater link on the first parallel port
(LPT1) of the simulated PC. Each rig's carrier line is driven by its
"Start carrier" / "Stop carrier" toggle, or by "Hold for carrier" for as
long as that is held down (a short click lasts until the simulated PC's
status register has been read); each rig's lamp shows its transmit key as
the data register holds it. Below them, the latest port cycles that the
programs on the simulated PC made.

The machine is the file $TOVEL_SIM_MACHINE if set, else the user's default
machine file (tovel-sim path prints it).

Options:
      --help      show this help and exit
      --version   show the version and exit
Qt's own options are accepted too, for example -platform offscreen (no
display needed), -display DISPLAY, -style STYLE.

Exit status:
  0  the window was closed
  2  bad command-line option
  3  no display (run without one: -platform offscreen, or
     QT_QPA_PLATFORM=offscreen)
)";

const gui_main::Program rig_bench{"tovel-rig-bench", usage, {}};

}  // namespace

int main(int argc, char** argv)
{
    // The command line is read before the application is opened, and both steps get their name
    // from `rig_bench`.
    gui_main::read_command_line(argc, argv, rig_bench);
    // Qt needs the application object before any widget. Being declared first, it is also
    // destroyed last, after the window.
    const auto app = gui_main::open_application(argc, argv, rig_bench.name);
    tovel::rigs::RigsWindow window;
    window.show();
    // Returns once the window is closed, normally with the 0 that the usage text names.
    return app->exec();
}
