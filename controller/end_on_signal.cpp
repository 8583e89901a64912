#include "end_on_signal.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace morvane {
namespace {

// The handler may only do async-signal-safe work: it writes the signal's
// number, one byte, into a pipe that the event loop watches.
int signal_pipe[2] = {-1, -1};

void on_signal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t written = write(signal_pipe[1], &byte, 1);
}

void close_windows()
{
    // A modal box first (its event loop ends, its caller goes on), then
    // whatever is left, until no window is open.
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->close();
        QTimer::singleShot(0, close_windows);
        return;
    }
    QApplication::closeAllWindows();
}

}  // namespace

void end_on_termination_signals(std::function<void(int signal)> ending)
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [ending = std::move(ending)] {
        char bytes[16];
        int first = 0;
        while (read(signal_pipe[0], bytes, sizeof bytes) > 0)
            first = first ? first : bytes[0];
        if (ending && first)
            ending(first);
        close_windows();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

}  // namespace morvane
