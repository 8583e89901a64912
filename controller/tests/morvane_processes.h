// Real morvane (or morvaned) processes on a private simulated PC, headless (offscreen):
// their carrier lines driven and their data latch read back with tovel-sim,
// as a user at the bench would, and their port cycles read from the trace.
#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tovelsim/machine.h"

namespace morvane::test {

// Why `cycles` are not what a morvane with parallel adapter `adapter` (LPT1
// unless said) at `base` may do, or empty: one look-up of that adapter's
// base, then cycles, each a status read followed by the writes that status
// calls for (2 for rig A, 1 for rig B, 0 for none).
QString wrong_cycles(const std::vector<tovel::sim::Cycle>& cycles, std::uint16_t base, int adapter = 1);

// The writes of the control cycle for `status`, in order.
std::vector<std::uint8_t> cycle_writes(std::uint8_t status);

// A datagram socket standing in for systemd's notification socket.
class NotifySocket {
public:
    explicit NotifySocket(const QString& path);
    ~NotifySocket();
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;
    bool bound() const { return bound_; }
    // Every message received so far, in order.
    QStringList messages();

private:
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
    QStringList received_;
};

// One control cycle as the trace shows it.
struct ControlCycle {
    std::uint64_t read_ns;
    std::uint8_t status;
    std::vector<std::uint64_t> write_ns;
    std::vector<std::uint8_t> writes;
    std::uint8_t data() const { return writes.back(); }
};

// The look-up of LPT1, then control cycles of the port at `base`: a status
// read and the writes after it; anything else is a failure, in `wrong`.
std::vector<ControlCycle> control_cycles(const std::vector<tovel::sim::Cycle>& trace, QString& wrong,
                                         std::uint16_t base = 0x378);

// The values written to the data register at `base` by process `pid`, in order.
std::vector<std::uint16_t> writes_of(const std::vector<tovel::sim::Cycle>& trace, std::uint32_t pid,
                                     std::uint16_t base = 0x378);

// The link's program that the test runs: morvane, or morvaned, the
// service's, where the test's environment has MORVANE_TEST_PROGRAM=morvaned
// (the tests of what both do run over both).
QString link_program();
// Whether that is morvane, through which Qt speaks too.
bool qt_program();
// `line`, a message that names its program ("morvane: option ..."), as the
// program under test says it.
QString in_its_words(const QString& line);

class MorvaneProcesses {
protected:
    // A fresh machine and runtime directory for each test; false when the
    // directory cannot be made.
    bool set_up();
    // Kills what is still running.
    void tear_down();

    QProcessEnvironment environment(const QString& library_dir = TOVEL_SIM_LIBRARY_DIR) const;
    QString tovel_sim(const QStringList& arguments);
    // The data latch as `tovel-sim show` reports it, "data=0x02".
    QString data_latch();

    // Morvane with its standard error passed through to the test's.
    QProcess& start_morvane(const QString& library_dir = TOVEL_SIM_LIBRARY_DIR);
    // Morvane with `arguments`; its standard error is kept for the test.
    QProcess& start_morvane(const QStringList& arguments, const QProcessEnvironment& env);
    // Morvane with `arguments`, its standard error on `stderr_fd`.
    QProcess& start_morvane(const QStringList& arguments, int stderr_fd);

    // Sets the status register and waits until `p` has read it in a cycle.
    bool drive(const QProcess& p, std::uint8_t status);

    // An X server of the test's own (Xvfb, no window manager): its display,
    // or empty when Xvfb or xwininfo (Debian: xvfb, x11-utils) is missing.
    QString start_x_server();
    // "runs: " or "ended: ", then what `p` has written on standard error.
    static QString state_of(QProcess& p);
    // Whether this machine lets a test make user and mount namespaces of its
    // own (unshare -rm; not in a chroot), with `dir` bound over /run.
    static bool namespaces_allowed(const QString& dir);
    // The id ("0x...") of Morvane's window on `display` once it is there,
    // or empty after 10 s without it.
    static QString morvane_window(const QString& display);
    // What `program` prints on `display`.
    static QString output_of(const QString& program, const QStringList& arguments, const QString& display);

    // Morvane's lines on standard error that are not Qt's.
    static QStringList lines_of(QProcess& p);

    // The port cycles (and BIOS look-ups) of process `pid`.
    std::size_t cycles_of(qint64 pid);
    std::size_t cycles_of(const QProcess& running) { return cycles_of(running.processId()); }
    // Until the process has made its look-up and at least `n` port cycles.
    bool cycled(const QProcess& p, std::size_t n = 2) { return cycles_of(p) >= n + 1; }

    std::optional<QTemporaryDir> dir_;
    std::optional<tovel::sim::Machine> machine_;
    std::vector<std::unique_ptr<QProcess>> processes_;
    QProcess* x_server_ = nullptr;  // one of processes_
};

}  // namespace morvane::test
