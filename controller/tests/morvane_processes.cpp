/*
 * Runs the program under test as child processes on a simulated machine and judges its port
 * accesses from that machine's trace. The free functions work on trace records or message text
 * alone, while the fixture's methods share a temporary directory, the machine file inside it and
 * the list of started processes. set_up() has to succeed first, because the environment given to
 * each program and to tovel-sim points into that directory. A test then changes the status lines
 * through tovel-sim or drive(), and reads the result from the latch, the trace or standard error.
 */
#include "morvane_processes.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

using tovel::sim::Cycle;
using tovel::sim::CycleKind;

namespace morvane::test {

QString link_program()
{
    // An unset variable reads as empty, so every value but exactly "morvaned" selects morvane.
    return qEnvironmentVariable("MORVANE_TEST_PROGRAM") == "morvaned" ? MORVANED_PROGRAM : MORVANE_PROGRAM;
}

bool qt_program()
{
    return link_program() == MORVANE_PROGRAM;
}

QString in_its_words(const QString& line)
{
    // Only the leading name and the help hint change: under morvaned, "morvane: option" becomes
    // "morvaned: option", and a line without either comes back as it was.
    const QString name = QFileInfo(link_program()).fileName();
    QString said = line;
    if (said.startsWith("morvane: "))
        said.replace(0, int(std::strlen("morvane")), name);
    return said.replace("(see morvane --help)", "(see " + name + " --help)");
}

std::vector<std::uint8_t> cycle_writes(std::uint8_t status)
{
    // The order matters, as the last write is what the latch keeps: 0x90 gives 2 then 1 and so
    // ends at 1, while 0x6f has neither bit and gives a single 0.
    std::vector<std::uint8_t> writes;
    if (status & 0x80)
        writes.push_back(2);
    if (status & 0x10)
        writes.push_back(1);
    if (writes.empty())
        writes.push_back(0);
    return writes;
}

NotifySocket::NotifySocket(const QString& path) : path_(path.toStdString())
{
    // Non-blocking, so that messages() can drain the queue and return instead of waiting for the
    // next datagram.
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The address is zeroed and at most its size less one is copied, which keeps the path
    // terminated; a longer path would be cut.
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    // If socket() failed, bind() fails on the bad descriptor too, so this one flag covers both.
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

NotifySocket::~NotifySocket()
{
    close(fd_);
}

QStringList NotifySocket::messages()
{
    char buffer[4096];
    ssize_t n;
    while ((n = recv(fd_, buffer, sizeof buffer, 0)) > 0)
        received_ << QString::fromUtf8(buffer, static_cast<int>(n));
    // Messages pile up over calls, so a test may poll this and still look for early ones or
    // compare their order.
    return received_;
}

std::vector<ControlCycle> control_cycles(const std::vector<Cycle>& trace, QString& wrong, std::uint16_t base)
{
    // `wrong` must be empty on entry, since any text in it skips the loop. The first odd record
    // stops the reading, and the cycles gathered up to then are still returned.
    std::vector<ControlCycle> cycles;
    if (trace.empty() || trace[0].kind != CycleKind::bda)
        wrong = "no look-up of LPT1 first";
    for (std::size_t i = 1; i < trace.size() && wrong.isEmpty(); ++i) {
        const Cycle& c = trace[i];
        if (c.kind == CycleKind::in && c.where == base + 1)
            cycles.push_back({c.time_ns, static_cast<std::uint8_t>(c.value), {}, {}});
        else if (c.kind == CycleKind::out && c.where == base && !cycles.empty()) {
            cycles.back().write_ns.push_back(c.time_ns);
            cycles.back().writes.push_back(static_cast<std::uint8_t>(c.value));
        } else
            wrong = QString("record %1 (%2) belongs to no control cycle").arg(i).arg(to_string(c).c_str());
    }
    // A read at the very end of the trace counts as a failure here too, whereas wrong_cycles()
    // accepts a trace cut off inside a cycle.
    for (const ControlCycle& c : cycles)
        if (c.writes.empty() && wrong.isEmpty())
            wrong = "a status read without a write";
    return cycles;
}

std::vector<std::uint16_t> writes_of(const std::vector<Cycle>& trace, std::uint32_t pid, std::uint16_t base)
{
    std::vector<std::uint16_t> out;
    for (const Cycle& c : trace)
        if (c.pid == pid && c.kind == CycleKind::out && c.where == base)
            out.push_back(c.value);
    return out;
}

QString wrong_cycles(const std::vector<Cycle>& cycles, std::uint16_t base, int adapter)
{
    std::size_t i = 0;
    auto is = [&](CycleKind kind, std::uint16_t where, std::optional<std::uint16_t> value = {}) {
        return i < cycles.size() && cycles[i].kind == kind && cycles[i].where == where &&
               (!value || cycles[i].value == *value);
    };
    // The look-up's place is the adapter's two-byte entry in the BIOS data area: 0x08 for LPT1,
    // 0x0a for LPT2. Its value must be the port's base.
    if (!is(CycleKind::bda, static_cast<std::uint16_t>(0x08 + 2 * (adapter - 1)), base))
        return QString("no look-up of LPT%1 first").arg(adapter);
    // The loop header has no step because the body moves `i` past each record it accepts: after
    // status 0x90 it expects 2, then 1, then the next read.
    for (++i; i < cycles.size();) {
        if (!is(CycleKind::in, base + 1))
            return QString("cycle %1 (%2) is not a status read").arg(i).arg(to_string(cycles[i]).c_str());
        const std::uint16_t status = cycles[i++].value;
        for (std::uint16_t value : cycle_writes(static_cast<std::uint8_t>(status))) {
            if (i == cycles.size())
                return {};  // the trace ends inside a cycle
            if (!is(CycleKind::out, base, value))
                return QString("cycle %1 (%2) after status 0x%3").arg(i).arg(to_string(cycles[i]).c_str()).arg(status, 0, 16);
            ++i;
        }
    }
    return {};
}

QStringList MorvaneProcesses::lines_of(QProcess& p)
{
    static const QRegularExpression morvanes(R"(^(morvane: |\d{4}-\d\d-\d\d ))");
    // Reading empties the buffer, so a second call returns only lines written since. A program
    // started with a forwarded error channel leaves nothing here.
    return QString::fromUtf8(p.readAllStandardError()).split('\n', Qt::SkipEmptyParts).filter(morvanes);
}

bool MorvaneProcesses::set_up()
{
    dir_.emplace();
    if (!dir_->isValid())
        return false;
    // The machine's file lies in the directory, hence this order here and the reverse in
    // tear_down().
    machine_.emplace(tovel::sim::Machine::open(dir_->filePath("machine").toStdString()));
    return true;
}

void MorvaneProcesses::tear_down()
{
    for (auto& p : processes_) {
        p->kill();
        p->waitForFinished(10000);
    }
    processes_.clear();
    // It pointed into the list just cleared.
    x_server_ = nullptr;
    machine_.reset();
    dir_.reset();
}

QProcessEnvironment MorvaneProcesses::environment(const QString& library_dir) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_LIBRARY_PATH", library_dir);
    env.insert("TOVEL_SIM_MACHINE", dir_->filePath("machine"));
    env.insert("XDG_RUNTIME_DIR", dir_->path());  // where the one-copy lock lives
    return env;
}

QString MorvaneProcesses::tovel_sim(const QStringList& arguments)
{
    QProcess tool;
    tool.setProcessEnvironment(environment());
    tool.start(TOVEL_SIM_TOOL, arguments);
    // A failure only warns; the caller gets whatever was printed, and its own comparison has to
    // notice.
    if (!tool.waitForFinished(10000) || tool.exitCode() != 0)
        qWarning("tovel-sim %s failed: %s", qPrintable(arguments.join(' ')), tool.readAllStandardError().data());
    return QString::fromUtf8(tool.readAllStandardOutput());
}

QString MorvaneProcesses::data_latch()
{
    for (const QString& line : tovel_sim({"show"}).split('\n'))
        if (line.startsWith("lpt1:"))
            return line.section(' ', 1, 1);
    return {};
}

QProcess& MorvaneProcesses::start_morvane(const QString& library_dir)
{
    // Each process is held by pointer, so the returned reference stays valid when a later start
    // makes the list grow.
    auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
    p.setProcessEnvironment(environment(library_dir));
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(link_program(), {});
    if (!p.waitForStarted(10000))
        qFatal("morvane did not start");
    return p;
}

QProcess& MorvaneProcesses::start_morvane(const QStringList& arguments, const QProcessEnvironment& env)
{
    auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
    p.setProcessEnvironment(env);
    // With the channels left separate, standard error is buffered for lines_of() and state_of().
    p.start(link_program(), arguments);
    if (!p.waitForStarted(10000))
        qFatal("morvane did not start");
    return p;
}

QProcess& MorvaneProcesses::start_morvane(const QStringList& arguments, int stderr_fd)
{
    auto& p = *processes_.emplace_back(std::make_unique<QProcess>());
    p.setProcessEnvironment(environment());
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Runs in the child just before the program is executed and takes the place of the forwarded
    // channel; `stderr_fd` must stay open until the start is done.
    p.setChildProcessModifier([stderr_fd] { dup2(stderr_fd, STDERR_FILENO); });
    p.start(link_program(), arguments);
    if (!p.waitForStarted(10000))
        qFatal("morvane did not start");
    return p;
}

bool MorvaneProcesses::drive(const QProcess& p, std::uint8_t status)
{
    machine_->set_status(status);
    // Counted after the status is set, so an older read of the same value cannot pass. Success
    // means the read was seen; the writes that follow it may still be to come.
    const std::size_t from = machine_->trace().size();
    return QTest::qWaitFor(
        [&] {
            const std::vector<Cycle> trace = machine_->trace();
            for (std::size_t i = from; i < trace.size(); ++i)
                if (trace[i].pid == p.processId() && trace[i].kind == CycleKind::in && trace[i].value == status)
                    return true;
            return false;
        },
        5000);
}

QString MorvaneProcesses::start_x_server()
{
    const QString xvfb = QStandardPaths::findExecutable("Xvfb");
    if (xvfb.isEmpty() || QStandardPaths::findExecutable("xwininfo").isEmpty())
        return {};
    QProcess& server = *processes_.emplace_back(std::make_unique<QProcess>());
    x_server_ = &server;
    // With -displayfd 1 the server picks a free display and prints its number once ready, so a
    // full line on standard output is the signal: "99" becomes ":99".
    server.start(xvfb, {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "800x600x24"});
    if (!QTest::qWaitFor([&] { return server.canReadLine(); }, 10000))
        return {};
    return ":" + QString::fromUtf8(server.readLine()).trimmed();
}

bool MorvaneProcesses::namespaces_allowed(const QString& dir)
{
    QProcess probe;
    // The directory reaches the shell as $0, which spares quoting it inside the script. A missing
    // unshare gives false as well.
    probe.start("unshare", {"-rm", "sh", "-c", R"(mount --bind "$0" /run)", dir});
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}

QString MorvaneProcesses::state_of(QProcess& p)
{
    return QString(p.state() == QProcess::NotRunning ? "ended: " : "runs: ") +
           QString::fromUtf8(p.readAllStandardError());
}

QString MorvaneProcesses::morvane_window(const QString& display)
{
    const QString xwininfo = QStandardPaths::findExecutable("xwininfo");
    const QRegularExpression named(R"(^\s*(0x[0-9a-f]+) "Morvane Repeat")", QRegularExpression::MultilineOption);
    QString window;
    // Each poll stores its match in `window`; no match captures an empty string, which keeps the
    // wait going.
    const bool found = QTest::qWaitFor(
        [&] { return !(window = named.match(output_of(xwininfo, {"-root", "-tree"}, display)).captured(1)).isEmpty(); },
        10000);
    return found ? window : QString();
}

QString MorvaneProcesses::output_of(const QString& program, const QStringList& arguments, const QString& display)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    p.setProcessEnvironment(env);
    p.start(program, arguments);
    // The result is not checked: a program that fails or is missing yields the output so far,
    // often empty, and morvane_window() simply polls again.
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

std::size_t MorvaneProcesses::cycles_of(qint64 pid)
{
    std::size_t n = 0;
    // Each match adds one, the look-up included, which is why cycled() asks for n + 1.
    for (const Cycle& c : machine_->trace())
        n += c.pid == static_cast<std::uint32_t>(pid);
    return n;
}

}  // namespace morvane::test
