// The web front end's HTTP server: connections are served by events on one thread, so a
// connection that is idle, sends its head a byte at a time or never reads its answer costs a
// socket, a timer and a small buffer, and no thread. The routes and the gate keep the request and
// answer types of cpp-httplib (its Request and Response are plain data); the gate decides on a
// request's head before any body is read, and only a request it lets through to a route reaches a
// worker thread. Files of the program's own are answered on the event thread from memory.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat::ui::web {

class HttpServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    using Gate = std::function<httplib::Server::HandlerResponse(const httplib::Request&,
                                                                httplib::Response&)>;

    struct Limits {
        std::size_t maxBody = 64 * 1024;           // every byte after the head, framing included
        std::size_t maxHead = 16 * 1024;           // request line and headers
        std::size_t workers = 8;                   // threads that run the routes
        std::size_t maxConnections = 2048;         // every connection, at most half the descriptors
        std::chrono::milliseconds headTime{5000};  // from waiting for a head to its end
        std::chrono::milliseconds bodyTime{10000};   // for the body once its head is taken
        std::chrono::milliseconds writeTime{10000};  // for each answer
    };

    explicit HttpServer(Limits limits);
    ~HttpServer();  // stops
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Routes by the whole path (an ECMAScript pattern, its groups in Request::matches). A GET
    // route takes no body: a request for it that has one is refused (413).
    void Get(const std::string& pattern, Handler handler);
    void Post(const std::string& pattern, Handler handler);
    // GET of exactly this path answers body (which outlives the server) with the type and the
    // headers, on the event thread, without a copy; a body sent with the request is refused.
    void File(const std::string& path, std::string_view body, std::string type,
              httplib::Headers headers = {});
    // Runs on each request's head; Handled answers it with what the gate set.
    void set_pre_routing_handler(Gate gate);
    void set_default_headers(httplib::Headers headers);

    // Binds host:port (0: a free one) without SO_REUSEPORT, beside what is bound already. The
    // port bound, or -1.
    int bind(const std::string& host, int port);
    // Binds one port (0: a free one) on 127.0.0.1 and on ::1: a browser reaches a name under
    // localhost at either (Chromium tries ::1 first), so another process holding the other would
    // get its requests. A port taken on ::1 is refused (with 0, another port is tried); a system
    // without ::1, where no one can hold it, has 127.0.0.1 alone. The port, or -1.
    int bindLoopback(int port);
    // Serves on threads of its own until stop().
    void start();
    // Closes every connection at once but those whose route runs or whose route's answer is
    // being written, which get it within the write time; waits for the routes that run to
    // return (it wakes nothing of theirs: their owner ends their waits first).
    void stop();
    bool running() const;

    // Connections open now, and the most that were open at once.
    std::size_t connections() const;
    std::size_t peakConnections() const;
    // The connection cap in force (Limits::maxConnections within the descriptors).
    std::size_t maxConnections() const;

private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace plat::ui::web
