#include "status_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace morvane {
namespace {

const char* const rig_label[2] = {"A", "B"};

class Text {
public:
    void family(const char* name, const char* type, const char* help)
    {
        out_ += std::string("# HELP ") + name + ' ' + help + "\n# TYPE " + name + ' ' + type + '\n';
    }
    void sample(const char* name, const std::string& labels, double value)
    {
        char number[32];
        std::snprintf(number, sizeof number, "%.17g", value);
        out_ += std::string(name) + (labels.empty() ? "" : "{" + labels + "}") + ' ' + number + '\n';
    }
    template <typename T>
    void per_rig(const char* name, const char* type, const char* help, const T (&values)[2])
    {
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
        if (c == '\\' || c == '"')
            out += '\\';
        out += c == '\n' ? 'n' : c;
    }
    return '"' + out + '"';
}

}  // namespace

std::string prometheus_text(const LinkMetrics& m)
{
    Text t;
    t.per_rig("morvane_carrier", "gauge", "Whether the rig's carrier line reads present.", m.carrier);
    t.per_rig("morvane_keyed", "gauge", "Whether the rig's transmitter is keyed.", m.keyed);
    t.per_rig("morvane_timed_out", "gauge", "Whether the rig's transmitter is held by the time-out.", m.timed_out);
    t.family("morvane_held", "gauge", "Whether the control operator holds both transmitters released.");
    t.sample("morvane_held", "", m.held);
    t.per_rig("morvane_keyed_seconds_total", "counter", "Seconds the rig's transmitter has been keyed.",
              m.keyed_seconds);
    t.per_rig("morvane_carrier_seconds_total", "counter", "Seconds the rig's carrier has been present.",
              m.carrier_seconds);
    t.per_rig("morvane_time_outs_total", "counter", "Times the time-out stopped keying the rig's transmitter.",
              m.time_outs);
    t.family("morvane_last_cycle_timestamp_seconds", "gauge", "When the last control cycle ran, Unix time.");
    t.sample("morvane_last_cycle_timestamp_seconds", "", m.last_cycle_unix);
    t.family("morvane_start_time_seconds", "gauge", "When Morvane started, Unix time.");
    t.sample("morvane_start_time_seconds", "", m.start_unix);
    t.family("morvane_info", "gauge", "Morvane's version and the parallel port it drives.");
    t.sample("morvane_info", "version=" + quoted(m.version) + ",port=" + quoted(m.port), 1);
    return t.take();
}

std::string StatusFile::write(const LinkMetrics& metrics) const
{
    const std::string text = prometheus_text(metrics);
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return std::strerror(errno);
    const ssize_t written = ::write(fd, text.data(), text.size());
    int error = written < 0 ? errno : written != static_cast<ssize_t>(text.size()) ? ENOSPC : 0;
    if (::close(fd) != 0 && !error)
        error = errno;
    if (!error && ::rename(temporary_.c_str(), path_.c_str()) != 0)
        error = errno;
    if (error) {
        ::unlink(temporary_.c_str());
        return std::strerror(error);
    }
    return {};
}

std::string status_file_unwritable(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    if (path.empty() || path.back() == '/')
        return "not a file name";
    if (::access(directory.c_str(), W_OK | X_OK) != 0)
        return directory + ": " + std::strerror(errno);
    return {};
}

}  // namespace morvane
