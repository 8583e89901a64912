// The status file's text against Prometheus' text exposition format: label
// values escaped as it escapes them, figures rounded to the millisecond,
// each family's HELP and TYPE before its samples; and the file written
// whole, mode 0640, with nothing left beside it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "status_file.h"

namespace morvane {
namespace {

// The first sample of `name`, or an empty string if there is none. The name must be followed by a
// space or a brace, so morvane_keyed does not find morvane_keyed_seconds_total; a name given with
// its labels is matched up to the space before the value. HELP and TYPE lines start with # and are
// passed over.
std::string sample_line(const std::string& text, const std::string& name)
{
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ' ') || line.starts_with(name + '{'))
            return line;
    return {};
}

// A label value as it is set, and the same value as it must stand between the quotes.
struct Escape {
    const char* value;
    const char* quoted;
};

class LabelEscape : public ::testing::TestWithParam<Escape> {};

TEST_P(LabelEscape, AsTheFormatQuotesIt)
{
    LinkMetrics metrics;
    metrics.version = GetParam().value;
    metrics.port = "378H";
    EXPECT_EQ(sample_line(prometheus_text(metrics), "morvane_info"),
              std::string("morvane_info{version=\"") + GetParam().quoted + "\",port=\"378H\"} 1");
}

// The last case is a backslash and the letter n, not a line end: its backslash must be doubled, so
// that it stays distinct from the real line end in the case before it.
INSTANTIATE_TEST_SUITE_P(Table, LabelEscape,
                         ::testing::Values(Escape{"2.4.0", "2.4.0"}, Escape{"a\\b", "a\\\\b"},
                                           Escape{"say \"x\"", "say \\\"x\\\""}, Escape{"two\nlines", "two\\nlines"},
                                           Escape{"\\n", "\\\\n"}));

TEST(StatusText, FiguresToTheMillisecondAndEveryFamilyDeclared)
{
    LinkMetrics metrics;
    // Index 0 is rig A, 1 is rig B. The figures pin the rounding: 10.07476 goes up to 10.075,
    // 0.0004 down to a bare 0, and the Unix time keeps its ten whole digits with no exponent.
    metrics.keyed_seconds[1] = 10.074761579999999;
    metrics.carrier_seconds[0] = 0.0004;
    metrics.last_cycle_unix = 1798761600.1234567;
    metrics.time_outs[1] = 3;
    metrics.held = true;
    const std::string text = prometheus_text(metrics);
    EXPECT_EQ(sample_line(text, "morvane_keyed_seconds_total{rig=\"B\"}"),
              "morvane_keyed_seconds_total{rig=\"B\"} 10.075");
    EXPECT_EQ(sample_line(text, "morvane_carrier_seconds_total{rig=\"A\"}"),
              "morvane_carrier_seconds_total{rig=\"A\"} 0");
    EXPECT_EQ(sample_line(text, "morvane_last_cycle_timestamp_seconds"),
              "morvane_last_cycle_timestamp_seconds 1798761600.123");
    EXPECT_EQ(sample_line(text, "morvane_time_outs_total{rig=\"B\"}"), "morvane_time_outs_total{rig=\"B\"} 3");
    EXPECT_EQ(sample_line(text, "morvane_held"), "morvane_held 1");

    // Every line a declaration or a sample of the family declared last.
    static const std::regex help(R"(# HELP (morvane_[a-z_]+) \S.*)"), type(R"(# TYPE (morvane_[a-z_]+) (gauge|counter))");
    // Inside the quotes a backslash must take the next character with it, so a bare quote or a
    // lone final backslash fails the match. The value allows digits and points only, which also
    // turns away exponents, NaN and Inf.
    static const std::regex sample(R"re((morvane_[a-z_]+)(\{[a-z]+="([^"\\]|\\.)*"(,[a-z]+="([^"\\]|\\.)*")*\})? -?[0-9.]+)re");
    std::istringstream lines(text);
    std::string family;
    bool typed = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, help)) {
            family = m[1];
            // A new HELP line clears this, so a sample placed between a family's HELP and TYPE
            // fails.
            typed = false;
        } else if (std::regex_match(line, m, type)) {
            EXPECT_EQ(m[1], family) << line;
            typed = true;
        } else if (std::regex_match(line, m, sample)) {
            EXPECT_EQ(m[1], family) << line;
            EXPECT_TRUE(typed) << line;
        } else {
            ADD_FAILURE() << "not the text format: " << line;
        }
    }
}

TEST(StatusFileWrite, WholeWithItsModeAndNothingBeside)
{
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("status-file-test." + std::to_string(getpid()));
    std::filesystem::create_directory(dir);
    const std::string path = dir / "morvane.prom";
    LinkMetrics metrics;
    metrics.version = "2.4.0";
    ASSERT_EQ(write_status_file(path, metrics), "");
    // A changed figure before the second write, so that the comparison below is with the new
    // metrics and not those of the first write.
    metrics.keyed[0] = true;
    ASSERT_EQ(write_status_file(path, metrics), "");
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    EXPECT_EQ(text.str(), prometheus_text(metrics));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
    // The directory "none" is never made, so this write must fail and say so with a text that is
    // not empty.
    EXPECT_NE(write_status_file((dir / "none" / "morvane.prom").string(), metrics), "");
    std::filesystem::remove_all(dir);
}

// The thread that writes: the last figures published reach the file by the
// end; a run of failed writes is told once as it begins.
TEST(StatusFileThread, WritesTheLastPublishedAndTellsARunOfFailuresOnce)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("status-file-thread." + std::to_string(getpid()));
    std::filesystem::create_directory(dir);
    const std::string path = dir / "morvane.prom";
    LinkMetrics metrics;
    {
        // The inner block matters: the object is destroyed at its end, and only then is the file
        // read. The 201 publishes may outrun the writes, so just the last, with time_outs[0] at
        // 200, is required to be there.
        StatusFile file(path);
        for (std::uint64_t i = 0; i <= 200; ++i) {
            metrics.time_outs[0] = i;
            file.publish(metrics);
        }
    }
    std::ifstream written(path);
    std::stringstream text;
    text << written.rdbuf();
    EXPECT_EQ(text.str(), prometheus_text(metrics));

    StatusFile unwritable((dir / "none" / "morvane.prom").string());
    unwritable.publish(metrics);
    std::vector<StatusFileNews> news;
    // The write fails on another thread, so the news is polled for, up to 1000 times 10 ms, about
    // ten seconds, and the loop stops at the first.
    for (int i = 0; i < 1000 && news.empty(); ++i) {
        news = unwritable.take_news();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(news.size(), 1u);
    // The failure must begin with the status file's path and end with the system's reason; what
    // stands between is left open.
    EXPECT_TRUE(news[0].failure.starts_with((dir / "none" / "morvane.prom").string())) << news[0].failure;
    EXPECT_TRUE(news[0].failure.ends_with(": No such file or directory")) << news[0].failure;
    unwritable.publish(metrics);
    // Time for the thread to try again and fail, so that silence afterwards means the repeat was
    // not told.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(unwritable.take_news().empty()) << "the run of failures goes on, told once";
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace morvane
