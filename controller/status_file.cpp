/*
 * Renders a LinkMetrics snapshot as Prometheus text and replaces the status file with it from a
 * background thread. publish() stores the snapshot under the mutex and wakes the thread, which
 * writes it with the mutex released and leaves news of a first failure and of the recovery for
 * take_news(). Snapshots published during a write replace one another, so the next write takes the
 * latest. The destructor gives the thread a bounded time to finish, and the shared state lives on
 * if that runs out.
 */
#include "status_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "end_bounds.h"
#include "replace_file.h"

namespace morvane {
namespace {

const char* const rig_label[2] = {"A", "B"};

// Builds the text in call order: family() has to come before the samples of its metric, and take()
// last, since it moves the text out.
class Text {
public:
    void family(const char* name, const char* type, const char* help)
    {
        out_ += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    // Times and durations to the millisecond, finer than the control
    // cycle that measures them, in the shortest form that reads back.
    void sample(const char* name, const std::string& labels, double value)
    {
        char number[32];
        // 1.23456 becomes 1235 / 1000 and is written as "1.235". to_chars ignores the locale, so
        // the decimal separator stays a point, and the shortest form of a double fits in 32
        // characters.
        const auto end = std::to_chars(number, number + sizeof number, std::round(value * 1000) / 1000).ptr;
        out_ += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + ' ' + std::string(number, end) + '\n';
    }
    template <typename T>
    void per_rig(const char* name, const char* type, const char* help, const T (&values)[2])
    {
        // One family heads both samples, as the format wants the HELP and TYPE lines once per
        // metric. Flags come out as 0 or 1 through the cast.
        family(name, type, help);
        for (int rig = 0; rig < 2; ++rig)
            sample(name, std::string("rig=\"") + rig_label[rig] + '"', static_cast<double>(values[rig]));
    }
    std::string take() { return std::move(out_); }

private:
    std::string out_;
};

// A label value as the format quotes it.
std::string quoted(const std::string& value)
{
    std::string out;
    for (const char c : value) {
        if (c == '\\' || c == '"' || c == '\n')
            out += '\\';
        // A newline becomes a backslash and the letter n, because a raw one would end the sample's
        // line; a quote or backslash keeps its character after the added backslash.
        out += c == '\n' ? 'n' : c;
    }
    return '"' + out + '"';
}

}  // namespace

// Metrics that depend on a setting or state, such as the hold input, the IDer or who holds, are
// left out entirely when it does not apply, so a reader must take absence as "not applicable", not
// as 0.
std::string prometheus_text(const LinkMetrics& m)
{
    Text t;
    t.per_rig("morvane_carrier", "gauge", "Whether the rig's carrier line reads present.", m.carrier);
    t.per_rig("morvane_keyed", "gauge", "Whether the rig's transmitter is keyed.", m.keyed);
    t.per_rig("morvane_timed_out", "gauge", "Whether the rig's transmitter is held by the time-out.", m.timed_out);
    t.per_rig("morvane_carrier_acted_on", "gauge",
              "Whether the control cycle acts on the rig's carrier: after its polarity, receive lockout, key-up delay "
              "and hang time.",
              m.acted_on);
    t.per_rig("morvane_locked_out", "gauge", "Whether the rig's receive lockout runs: a carrier starting now is ignored.",
              m.locked_out);
    t.family("morvane_held", "gauge", "Whether the control operator holds both transmitters released.");
    t.sample("morvane_held", "", m.held);
    if (m.held && !m.held_by.empty()) {
        t.family("morvane_held_since_seconds", "gauge", "Since when the control operator holds, Unix time.");
        t.sample("morvane_held_since_seconds", "", m.held_since_unix);
        t.family("morvane_held_info", "gauge", "Who holds the transmitters.");
        t.sample("morvane_held_info", "by=" + quoted(m.held_by), 1);
    }
    if (m.holds_by_input) {
        t.family("morvane_held_by_input", "gauge", "Whether the hold input holds both transmitters released.");
        t.sample("morvane_held_by_input", "", m.held_by_input);
    }
    t.family("morvane_heartbeat_configured", "gauge",
             "Whether a heartbeat bit is set, for the relay that drops the keys when the cycles stop.");
    t.sample("morvane_heartbeat_configured", "", m.heartbeat_configured);
    t.family("morvane_port_reachable", "gauge",
             "Whether the control cycles reach the port; 0 while another program has held it for seconds.");
    t.sample("morvane_port_reachable", "", m.port_reachable);
    t.per_rig("morvane_keyed_seconds_total", "counter", "Seconds the rig's transmitter has been keyed.",
              m.keyed_seconds);
    t.per_rig("morvane_carrier_seconds_total", "counter", "Seconds the rig's carrier has been present.",
              m.carrier_seconds);
    t.per_rig("morvane_time_outs_total", "counter", "Times the time-out stopped keying the rig's transmitter.",
              m.time_outs);
    t.per_rig("morvane_key_ups_total", "counter", "Carriers of the rig that keyed the other rig.", m.key_ups);
    t.per_rig("morvane_kerchunks_total", "counter",
              "Carriers of the rig shorter than the key-up delay, or than a second without one.", m.kerchunks);
    if (m.identifies) {
        t.family("morvane_identifying", "gauge", "Whether the IDer's trigger is on and its transmitters keyed.");
        t.sample("morvane_identifying", "", m.identifying);
        t.per_rig("morvane_id_owed", "gauge", "Whether the rig's transmitter has been keyed since its last ID.",
                  m.id_owed);
        t.family("morvane_ids_total", "counter", "Station IDs sent.");
        t.sample("morvane_ids_total", "", static_cast<double>(m.ids));
    }
    t.family("morvane_last_cycle_timestamp_seconds", "gauge", "When the last control cycle ran, Unix time.");
    t.sample("morvane_last_cycle_timestamp_seconds", "", m.last_cycle_unix);
    t.family("morvane_start_time_seconds", "gauge", "When Morvane started, Unix time.");
    t.sample("morvane_start_time_seconds", "", m.start_unix);
    if (m.port_hold != PortHold::not_the_drivers) {
        t.family("morvane_port_exclusive", "gauge",
                 "Whether the kernel's driver holds the port for Morvane alone (else it is shared, claimed around "
                 "each cycle).");
        t.sample("morvane_port_exclusive", "", m.port_hold == PortHold::exclusive);
    }
    t.family("morvane_info", "gauge", "Morvane's version and the parallel port it drives.");
    // node starts with its own comma so that it can be appended to the labels or be empty. The
    // value of an info metric is a constant 1; the labels carry the facts.
    const std::string node = m.device.empty() ? "" : ",adapter=" + quoted(m.adapter) + ",device=" + quoted(m.device);
    t.sample("morvane_info", "version=" + quoted(m.version) + ",port=" + quoted(m.port) + node, 1);
    return t.take();
}

namespace {

// Why the file at `path` is not one to write: what stands there instead.
std::string not_regular(const std::string& path, int error)
{
    struct stat st {};
    // A regular file, or nothing there, means the kind of file was not the cause, so the caller's
    // error is told. It comes in as a value because lstat may overwrite errno.
    if (::lstat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
        return std::strerror(error);
    const char* what = S_ISLNK(st.st_mode)    ? "a symbolic link"
                       : S_ISDIR(st.st_mode)  ? "a directory"
                       : S_ISFIFO(st.st_mode) ? "a FIFO"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "a device";
    return std::string("not a regular file but ") + what;
}

}  // namespace

// Returns an empty string on success, else the file concerned and the reason. The old file at path
// stays until the rename, so readers never see part of a text.
std::string write_status_file(const std::string& path, const LinkMetrics& metrics)
{
    const std::string text = prometheus_text(metrics);
    const std::string temporary = path + ".new";
    // Whatever another user may have put at the name in a shared directory
    // (a link, a FIFO that would block the writer for good) is not written.
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0640);
    if (fd < 0)
        return temporary + ": " + not_regular(temporary, errno);
    struct stat st {};
    // O_NOFOLLOW and O_NONBLOCK do not refuse everything: a FIFO that has a reader still opens.
    // The descriptor is checked rather than the name, which could point to something else by now.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        // fstat may have succeeded, leaving no useful errno, so EINVAL stands in if the name no
        // longer shows an odd file.
        return temporary + ": " + not_regular(temporary, EINVAL);
    }
    // The umask may take the group's read; monitoring needs it.
    ::fchmod(fd, 0640);
    const ssize_t written = ::write(fd, text.data(), text.size());
    // A short write counts as a full disk and fails the whole attempt, so a truncated text is
    // never renamed into place.
    int error = written < 0 ? errno : written != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
    if (::close(fd) != 0 && !error)
        error = errno;
    std::string failed = error ? temporary : std::string();
    if (!error && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
        failed = temporary + " renamed to " + path;
    }
    // error was saved before this point, so the unlink cannot change the reason reported.
    if (error) {
        ::unlink(temporary.c_str());
        return failed + ": " + std::strerror(error);
    }
    return {};
}

// Owned jointly by the StatusFile and its detached thread, so a thread still stuck in a write
// after the destructor gave up does not touch freed memory. The mutex guards everything but path,
// which is set before the thread starts.
struct StatusFile::Shared {
    std::string path;
    std::mutex mutex;
    std::condition_variable changed;
    // Only the newest unwritten snapshot; there is no queue, so a slow disk cannot pile them up.
    std::optional<LinkMetrics> pending;
    // Covers the time when pending is already empty but the file is not yet written; without it
    // the destructor would stop waiting too early.
    bool writing = false;
    bool ending = false;
    // The news of the failures not yet taken; the writes failed in a row.
    std::vector<StatusFileNews> news;
    std::uint64_t failed_in_a_row = 0;
};

StatusFile::StatusFile(std::string path) : shared_(std::make_shared<Shared>())
{
    shared_->path = std::move(path);
    // The thread takes no signal: they are the UI thread's to handle.
    sigset_t all, before;
    sigfillset(&all);
    // A new thread inherits the mask of its creator, so the signals are blocked before the thread
    // starts and the caller's mask is restored after.
    pthread_sigmask(SIG_SETMASK, &all, &before);
    std::thread([shared = shared_] {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->changed.wait(lock, [&] { return shared->pending || shared->ending; });
            // pending is tested rather than ending, so a snapshot published just before the end is
            // still written before the thread returns.
            if (!shared->pending)
                return;
            const LinkMetrics metrics = std::move(*shared->pending);
            shared->pending.reset();
            shared->writing = true;
            // Released during the write, so that publish() and take_news() do not wait for the
            // disk.
            lock.unlock();
            const std::string error = write_status_file(shared->path, metrics);
            lock.lock();
            shared->writing = false;
            // The count goes up on each failure, but only the first of a row makes news. Three
            // failures and then a success give two items: the first error with 0, then an empty
            // error with 3.
            if (!error.empty() && shared->failed_in_a_row++ == 0)
                shared->news.push_back({error, 0});
            if (error.empty() && shared->failed_in_a_row) {
                shared->news.push_back({{}, shared->failed_in_a_row});
                shared->failed_in_a_row = 0;
            }
            // Wakes a destructor that waits for this write to end.
            shared->changed.notify_all();
        }
    }).detach();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

StatusFile::~StatusFile()
{
    std::unique_lock lock(shared_->mutex);
    shared_->ending = true;
    shared_->changed.notify_all();
    // The wait is bounded because a write can hang on a stuck file system; the process must still
    // be able to end.
    shared_->changed.wait_for(lock, last_writes_wait,
                              [&] { return !shared_->pending && !shared_->writing; });
}

void StatusFile::publish(const LinkMetrics& metrics)
{
    const std::lock_guard lock(shared_->mutex);
    // Overwrites a snapshot not yet taken, which is stale by now.
    shared_->pending = metrics;
    shared_->changed.notify_all();
}

std::vector<StatusFileNews> StatusFile::take_news()
{
    const std::lock_guard lock(shared_->mutex);
    // Hands over the news and leaves the list empty, so each item is told once.
    return std::exchange(shared_->news, {});
}

// Returns why a status file could not be written at path, or an empty string. It creates nothing,
// so a later write can still fail, for instance on a full disk.
std::string status_file_unwritable(const std::string& path)
{
    const std::string directory = directory_of(path);
    if (path.empty() || path.back() == '/')
        return "not a file name";
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "it is a directory";
    // The directory's permissions count, not those of an existing file: creating the .new file and
    // renaming it both change the directory.
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        return directory + ": " + std::strerror(errno);
    return {};
}

}  // namespace morvane
