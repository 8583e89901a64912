// LogWriter on a pipe whose reader stalls: every line put is either written
// or counted in a "lines lost" line, in order, once the reader reads again.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

#include "log_writer.h"
#include "pipe.h"

namespace morvane {
namespace {

std::string read_all(int fd)
{
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

TEST(LogWriter, LinesPutAreWrittenOrCountedLostUnderAStalledReader)
{
    test::Pipe pipe;
    ASSERT_GE(pipe.write_end, 0);
    constexpr int put = 400;
    // Lines of about 1 KiB: the pipe's 64 KiB hold some 60, the queue 4,
    // and the rest must be lost while nothing reads.
    const std::string padding(1000, '.');
    LogWriter writer(pipe.write_end, 4);
    for (int i = 0; i < put; ++i)
        writer.put(stamped("line " + std::to_string(i) + " " + padding));
    std::string text;
    std::thread reader([&] { text = read_all(pipe.read_end); });
    writer.finish(std::chrono::seconds(20));
    pipe.close_write();
    reader.join();

    int written = 0, lost = 0, last = -1, lost_lines = 0;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = text.substr(at, end - at);
        int number = 0, count = 0;
        if (std::sscanf(line.c_str(), "%*s %*s line %d", &number) == 1) {
            EXPECT_GT(number, last) << "out of order: " << line.substr(0, 40);
            last = number;
            ++written;
        } else if (std::sscanf(line.c_str(), "%*s %*s log: %d line", &count) == 1) {
            lost += count;
            ++lost_lines;
        } else {
            ADD_FAILURE() << "unexpected line: " << line;
        }
    }
    EXPECT_EQ(written + lost, put) << written << " written, " << lost << " counted lost";
    EXPECT_GT(lost, 0) << "the reader never stalled the writer";
    EXPECT_GE(lost_lines, 1);
}

}  // namespace
}  // namespace morvane
