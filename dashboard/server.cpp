/*
 * Answers HTTP requests on libmicrohttpd's own thread, from a page callback and a map of assets
 * held in memory. Requests pass through Answer::call, which picks the body, and reply(), which
 * adds the headers and queues it. Requests, and connections opening or closing, stamp
 * last_request_, which quiet_for() reads to tell how long the server has been idle. The stamp is
 * atomic because the two sides may run on different threads.
 */
#include "server.h"

#include <microhttpd.h>

#include <cstring>

namespace dashboard {
namespace {

// Nothing from elsewhere: no script at all, styles and pictures from this
// server only, no form, no frame around it.
constexpr const char* policy =
    "default-src 'none'; style-src 'self'; img-src 'self'; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

MHD_Result reply(MHD_Connection* connection, unsigned status, const std::string& body, const char* type,
                 bool cache = false)
{
    // MUST_COPY has the library take its own copy of the body. Callers pass temporaries, such as
    // the string page_() has just returned, which are gone before the response has been sent.
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, "Content-Security-Policy", policy);
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    // The page must be fresh at each reload, so the default forbids storing it; assets pass
    // `cache` and may be kept for 3600 s, an hour.
    MHD_add_response_header(response, "Cache-Control", cache ? "max-age=3600" : "no-store");
    if (status == MHD_HTTP_METHOD_NOT_ALLOWED)
        MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, "GET, HEAD");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    // This gives up just the reference made here. A queued response is kept by the library until
    // it has been sent.
    MHD_destroy_response(response);
    return queued;
}

}  // namespace

const char* content_type(const std::string& path)
{
    const auto ends = [&path](const char* ending) {
        const std::size_t n = std::strlen(ending);
        // The size test has to come first: for a path shorter than the ending, size() - n would
        // wrap round to a huge position and compare() would throw.
        return path.size() >= n && path.compare(path.size() - n, n, ending) == 0;
    };
    if (ends(".css"))
        return "text/css; charset=utf-8";
    if (ends(".png"))
        return "image/png";
    return "application/octet-stream";
}

struct Server::Answer {
    static MHD_Result call(void* self, MHD_Connection* connection, const char* url, const char* method,
                           const char*, const char*, std::size_t* upload_size, void**)
    {
        auto& server = *static_cast<Server*>(self);
        // Stamped before the request is looked at, so refused methods and unknown paths count as
        // activity too.
        server.last_request_ = Clock::now().time_since_epoch().count();
        // A body is never read: the answer goes before it, and the rest is dropped.
        if (upload_size)
            *upload_size = 0;
        if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 && std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0)
            return reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method not allowed: GET and HEAD only.\n",
                         "text/plain; charset=utf-8");
        const std::string path = url;
        // The callback runs here, on the daemon's thread, so whatever it touches must bear being
        // used from there.
        if (path == "/")
            return reply(connection, MHD_HTTP_OK, server.page_(), "text/html; charset=utf-8");
        // The path is just a key looked up in the map and never opens a file, so a path with ".."
        // in it simply finds nothing.
        if (const auto asset = server.assets_.find(path); asset != server.assets_.end())
            return reply(connection, MHD_HTTP_OK, asset->second, content_type(path), true);
        return reply(connection, MHD_HTTP_NOT_FOUND, "Not found.\n", "text/plain; charset=utf-8");
    }

    // libmicrohttpd calls this both when a connection starts and when it closes, so the quiet time
    // is counted from the close and not just from the last request.
    static void notify(void* self, MHD_Connection*, void**, MHD_ConnectionNotificationCode)
    {
        static_cast<Server*>(self)->last_request_ = Clock::now().time_since_epoch().count();
    }
};

Server::Server(int listening, std::map<std::string, std::string> assets, std::function<std::string()> page)
    : assets_(std::move(assets)), page_(std::move(page)), last_request_(Clock::now().time_since_epoch().count())
{
    // The daemon thread may call back with `this` before the constructor returns, which is why the
    // assets, the callback and the first stamp are set in the initialiser list. The port is 0
    // because the given socket is used instead. The option list is variadic, so values must have
    // the exact type expected, hence the `u` suffixes and the size_t cast.
    daemon_ = MHD_start_daemon(
        MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG, 0, nullptr, nullptr, &Answer::call, this,
        MHD_OPTION_LISTEN_SOCKET, listening, MHD_OPTION_CONNECTION_LIMIT, 16u, MHD_OPTION_PER_IP_CONNECTION_LIMIT, 8u,
        MHD_OPTION_CONNECTION_TIMEOUT, 10u, MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(32 * 1024),
        MHD_OPTION_NOTIFY_CONNECTION, &Answer::notify, this, MHD_OPTION_END);
    if (!daemon_)
        error_ = "the HTTP server could not start on the socket given";
}

// The listening socket is systemd's too, and stays open for the next start:
// the server lets go of it before it stops.
Server::~Server()
{
    if (!daemon_)
        return;
    MHD_quiesce_daemon(daemon_);
    // Stopping waits for the daemon's thread to end, so no callback can still be using the members
    // when they are destroyed after this body.
    MHD_stop_daemon(daemon_);
}

bool Server::quiet_for(Clock::duration quiet) const
{
    const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
    if (info && info->num_connections > 0)
        return false;
    // The stamp is stored as a bare tick count and is made a time point again here. The clock is
    // steady, so setting the system time does not shift the result.
    return Clock::now() - Clock::time_point(Clock::duration(last_request_.load())) >= quiet;
}

}  // namespace dashboard
