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

void end_on_termination_signals(std::function<void(int signal)> ending, std::function<void(bool on)> hold)
{
    if (pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        let_signals_through();
        return;
    }
    auto* notifier = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [ending = std::move(ending), hold] {
        char bytes[16];
        ssize_t n = 0;
        int first_end = 0;
        while ((n = read(signal_pipe[0], bytes, sizeof bytes)) > 0)
            for (ssize_t i = 0; i < n; ++i) {
                if (bytes[i] == SIGUSR1 || bytes[i] == SIGUSR2)
                    hold(bytes[i] == SIGUSR1);
                else
                    first_end = first_end ? first_end : bytes[i];
            }
        if (!first_end)
            return;
        if (ending)
            ending(first_end);
        close_windows();
    });
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
    if (hold)
        for (int signal : {SIGUSR1, SIGUSR2})
            sigaction(signal, &action, nullptr);
    // Threads made since (Qt's, the log's) keep them blocked: they all come
    // to this one, and one that came before is delivered now.
    let_signals_through();
}

}  // namespace morvane
