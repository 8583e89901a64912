#include "log_writer.h"

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <mutex>
#include <poll.h>
#include <unistd.h>

#include "journal_stream.h"
#include "standard_streams.h"

namespace morvane {

struct LogWriter::Queue {
    const int fd;
    const std::size_t capacity;
    // With standard error closed at start, the journal's socket is where the
    // lines may still go, and the descriptor (/dev/null) is no fallback.
    const bool nowhere = fd == STDERR_FILENO && standard_error_was_closed();
    const bool journal = nowhere || is_journal_stream(fd);
    std::mutex mutex;
    std::condition_variable wake;  // a line queued, or the end
    std::condition_variable done;  // the writing thread has ended
    std::deque<LogEntry> lines;
    std::size_t lost = 0;
    bool finishing = false;
    bool gone = false;  // a write failed: nothing more is written
    bool ended = false;
    // The writing thread's alone: the lines that the journal did not take
    // since it last took one; whether the closed standard error was told.
    std::uint64_t unsent = 0;
    bool told_nowhere = false;

    // Under the mutex.
    void note_lost()
    {
        if (lost)
            lines.push_back(stamped_entry(link_events::log_lost, "log: " + std::to_string(lost) +
                                                                   (lost == 1 ? " line" : " lines") +
                                                                   " lost: standard error was not read in time"));
        lost = 0;
    }
};

namespace {

// The whole of `text`, however the description's flags were set by the
// other processes that share it. False when it cannot be written.
bool write_all(int fd, const std::string& text)
{
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd ready{fd, POLLOUT, 0};
            poll(&ready, 1, -1);
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

std::string plural(std::uint64_t n, const char* one, const char* more)
{
    return std::to_string(n) + ' ' + (n == 1 ? one : more);
}

LogEntry unsent_line(std::uint64_t unsent, const std::string& why)
{
    return stamped_entry(link_events::journal_unreachable,
                         "log: " + plural(unsent, "line", "lines") + " went to standard error as text: " + why);
}

// `entry` to the journal, or where it does not take it, to the descriptor
// as text, counted: the first such line says why, and the first one the
// journal takes again after them tells how many did not reach it.
bool to_journal(LogWriter::Queue& q, const LogEntry& entry)
{
    if (q.nowhere && !q.told_nowhere && send_to_journal(stamped_entry(link_events::journal_unreachable,
                                                                      "log: standard error was closed at start; "
                                                                      "the log goes to the journal alone"))
                                            .empty())
        q.told_nowhere = true;
    // After lines that did not reach it, the first that does is the count.
    if (q.unsent && send_to_journal(stamped_entry(link_events::journal_back,
                                                  "log: the journal takes entries again; " +
                                                      plural(q.unsent, "line", "lines") +
                                                      (q.nowhere ? " did not reach it (standard error closed)"
                                                                 : " went to standard error as text meanwhile")))
                        .empty())
        q.unsent = 0;
    const std::string why = q.unsent ? "" : send_to_journal(entry);
    if (!q.unsent && why.empty())
        return true;
    if (q.nowhere) {
        ++q.unsent;
        return true;
    }
    if (q.unsent++ == 0 &&
        !write_all(q.fd, stamped_entry(link_events::journal_unreachable,
                                       "log: the journal does not take entries (" + why +
                                           "); lines go to standard error as text")
                             .line))
        return false;
    return write_all(q.fd, entry.line);
}

}  // namespace

std::string stamped(const std::string& text)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    const std::size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(stamp + n, sizeof stamp - n, ".%03ld ", now.tv_nsec / 1000000);
    return stamp + text + '\n';
}

LogEntry stamped_entry(const LinkEvent& event, const std::string& text, char rig)
{
    LogEntry entry{stamped(text), 0, event.priority, &event, rig};
    entry.message_from = entry.line.size() - text.size() - 1;
    return entry;
}

LogWriter::LogWriter(int fd, std::size_t capacity) : queue_(std::make_shared<Queue>(fd, capacity)) {}

LogWriter::~LogWriter()
{
    finish(final_wait);
}

void LogWriter::put(std::string text, int priority)
{
    put(LogEntry{std::move(text), 0, priority});
}

void LogWriter::put(LogEntry entry)
{
    std::lock_guard lock(queue_->mutex);
    Queue& q = *queue_;
    if (q.gone || q.finishing)
        return;
    if (q.lines.size() >= q.capacity) {
        ++q.lost;
        return;
    }
    q.note_lost();
    q.lines.push_back(std::move(entry));
    if (!thread_.joinable()) {
        // Every signal is for the UI thread; SIGPIPE, blocked here, turns
        // into EPIPE from write.
        sigset_t all, before;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &before);
        thread_ = std::thread(write_lines, queue_);
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    q.wake.notify_one();
}

void LogWriter::finish(std::chrono::milliseconds bound)
{
    std::unique_lock lock(queue_->mutex);
    Queue& q = *queue_;
    if (q.finishing)
        return;
    q.finishing = true;
    if (!thread_.joinable())
        return;
    if (!q.gone)
        q.note_lost();
    q.wake.notify_one();
    const bool written = q.done.wait_for(lock, bound, [&q] { return q.ended; });
    lock.unlock();
    if (written)
        thread_.join();
    else
        thread_.detach();  // blocked on a reader that does not read; the process's end ends it
}

// Never destroyed: Qt may still send a message from its own static
// destructors, which run after ours. Its last lines are written when the
// process exits, within the final wait.
LogWriter& LogWriter::standard_error()
{
    static LogWriter* const writer = [] {
        auto* w = new LogWriter(STDERR_FILENO);
        std::atexit([] { standard_error().finish(final_wait); });
        return w;
    }();
    return *writer;
}

void LogWriter::write_lines(const std::shared_ptr<Queue>& q)
{
    std::unique_lock lock(q->mutex);
    for (;;) {
        q->wake.wait(lock, [&q] { return !q->lines.empty() || q->finishing; });
        if (q->lines.empty())
            break;
        const LogEntry entry = std::move(q->lines.front());
        q->lines.pop_front();
        lock.unlock();
        const bool written = q->journal ? to_journal(*q, entry) : write_all(q->fd, entry.line);
        lock.lock();
        if (!written) {
            q->gone = true;
            q->lines.clear();
            break;
        }
    }
    if (q->unsent && !q->nowhere)
        write_all(q->fd, unsent_line(q->unsent, "the journal did not take them").line);
    q->ended = true;
    q->done.notify_all();
}

}  // namespace morvane
