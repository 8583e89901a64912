// Morvane: a two-rig repeater link over the PC's first parallel port.
#include <QApplication>

#include "end_on_signal.h"
#include "morvane1.h"
#include "task_bar.h"

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    morvane::end_on_termination_signals();
    morvane::Morvane1 window;
    if (const auto status = window.Form_Load())
        return *status;
    morvane::keep_out_of_task_bar(window);
    window.show();
    return app.exec();
}
