// Morvane: a two-rig repeater link over the PC's first parallel port.
#include <QApplication>
#include <QThreadPool>
#include <QTimer>

#include "display.h"
#include "end_on_signal.h"
#include "morvane1.h"
#include "no_port_tries.h"
#include "program_start.h"
#include "qt_log.h"
#include "service_manager.h"
#include "task_bar.h"

static_assert(morvane::exit_status::no_display == gui_main::no_display_status);

int main(int argc, char** argv)
{
    morvane::Options options = morvane::start_program(argc, argv, morvane::LinkProgram::window);
    qInstallMessageHandler(morvane::log_qt_message);
    const auto app = gui_main::open_application(argc, argv, "morvane");
    // Nobody answers a box on a platform that shows nothing, nor under a
    // service manager.
    const QString platform = QGuiApplication::platformName();
    options.box_answerable = platform != "offscreen" && platform != "minimal" && !morvane::started_by_systemd();
    // Qt converts the background picture on its thread pool at start-up;
    // nothing else here uses the pool, so its threads end once idle instead
    // of lingering for half a minute (and of still ending as the program does).
    QThreadPool::globalInstance()->setExpiryTimeout(0);
    int ended_by = 0;
    bool waiting = false;
    morvane::Morvane1 window(options);
    morvane::end_on_termination_signals(
        [&ended_by, &waiting](int signal) {
            ended_by = ended_by ? ended_by : signal;
            if (waiting)
                QCoreApplication::quit();
        },
        [&window](bool on) { window.hold(on); });
    if (const auto status = window.Form_Load()) {
        // A service's try that found no port waits before it ends, unless
        // a stop ends it first, which ends the tries in a row.
        if (window.no_port_wait().count() > 0) {
            waiting = true;
            QTimer::singleShot(window.no_port_wait(), Qt::PreciseTimer, app.get(), &QCoreApplication::quit);
            app->exec();
            if (ended_by) {
                morvane::forget_no_port_tries(morvane::service_runtime_directory());
                return morvane::exit_status::ended;
            }
        }
        return *status;
    }
    morvane::keep_out_of_task_bar(window);
    window.show();
    const int status = app->exec();
    window.end(ended_by, options.release_on_exit);
    return status;
}
