// The dashboard's HTTP side, through libmicrohttpd: GET and HEAD of the
// page and of its own asset files, nothing else (405 with Allow for another
// method, 404 for another path), each answer with a Content-Security-Policy
// that lets the page load nothing from elsewhere.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <string>

struct MHD_Daemon;

namespace dashboard {

class Server {
public:
    using Clock = std::chrono::steady_clock;

    // `listening`: a bound socket that listens; `assets`: the files served
    // beside the page, by path ("/dashboard.css"); `page`: made at each
    // request of "/".
    Server(int listening, std::map<std::string, std::string> assets, std::function<std::string()> page);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Why it could not start, or "".
    const std::string& error() const { return error_; }
    // Whether no connection has been open since `quiet`.
    bool quiet_for(Clock::duration quiet) const;

private:
    struct Answer;

    std::map<std::string, std::string> assets_;
    std::function<std::string()> page_;
    MHD_Daemon* daemon_ = nullptr;
    std::string error_;
    std::atomic<Clock::rep> last_request_;
    friend struct Answer;
};

// The type of an asset by its name's ending.
const char* content_type(const std::string& path);

}  // namespace dashboard
