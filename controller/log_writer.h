// Standard error for a program whose UI thread must never wait on it. Lines
// are queued and written by a thread of the program's own, so a reader that
// stalls (a pager not reading, a full pipe) costs lines, not control cycles:
// when the queue is full, lines are dropped and counted, and once the reader
// has made room again one line says how many were lost. A reader that has
// gone (EPIPE), or any other failed write, turns the writing off for good;
// SIGPIPE is blocked in the writing thread, so it never ends the program.
// Standard error's file description is shared with other processes (the
// terminal, the journal's stream), so it is left blocking, as they expect.
// When it is the journal's stream, the writing thread sends each line to the
// journal as an entry of its own, with its priority and fields, and without
// the line's stamp; a line the journal does not take goes to the stream as
// text, and lines say why and, once the journal takes them again, how many.
// With standard error closed at start, the lines go to the journal alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>

#include "end_bounds.h"
#include "log_entry.h"

namespace morvane {

// `text` as a line of the log: a local timestamp to the millisecond, a
// blank, `text` and a newline, "2025-06-01 14:05:09.123 rig A: carrier on".
std::string stamped(const std::string& text);
// `text` stamped, as the line of `event` (about rig `rig`, if any).
LogEntry stamped_entry(const LinkEvent& event, const std::string& text, char rig = 0);

class LogWriter {
public:
    // Some 4 KiB of lines: minutes of an ordinary link's changes.
    static constexpr std::size_t default_capacity = 64;
    // How long the end waits for the last lines to be written.
    static constexpr std::chrono::milliseconds final_wait = last_writes_wait;

    // The writing thread starts with the first line.
    explicit LogWriter(int fd, std::size_t capacity = default_capacity);
    // finish(final_wait).
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues `entry` and returns at once; a full queue drops it.
    void put(LogEntry entry);
    // Text that is not one of the link's events (whole lines, each with its
    // newline), at `priority` in the journal.
    void put(std::string text, int priority = LOG_INFO);
    // Writes out what is queued, waiting no longer than `bound` for it;
    // lines put afterwards are dropped.
    void finish(std::chrono::milliseconds bound);

    // The process's standard error; finished when the process exits.
    static LogWriter& standard_error();

    struct Queue;

private:
    static void write_lines(const std::shared_ptr<Queue>& q);

    // Shared with the writing thread, which outlives this object when the
    // reader does not take the last lines within the bound.
    std::shared_ptr<Queue> queue_;
    std::thread thread_;
};

}  // namespace morvane
