#include "platform/ui/web/http.h"

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <utility>
// (after <utility>: this Boost uses std::exchange without including it)
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>
#include <vector>

namespace plat::ui::web {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

struct Route {
    std::string method;
    std::regex pattern;
    HttpServer::Handler handler;
};

void setError(httplib::Response& res, int status, const char* what) {
    res.status = status;
    res.set_content(std::string("{\"error\":\"") + what + "\"}", "application/json");
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(Limits l) : limits(l), acceptor(io), retry(io) {
        // Room for the connections within the process's descriptors, with some to spare.
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            limits.maxConnections = std::max<std::size_t>(
                16, std::min<std::size_t>(limits.maxConnections, std::size_t(r.rlim_cur) / 2));
    }

    Limits limits;
    std::vector<Route> routes;
    Gate gate;
    httplib::Headers defaults;

    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    std::thread loop;
    std::atomic<bool> running{false};

    // The workers: a request the gate let through, whole, runs here (a route may wait, a long
    // poll for a change).
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> workers;
    bool ending = false;

    struct Conn;
    std::list<std::shared_ptr<Conn>> conns;  // the loop's thread only; oldest first
    // Stopping: no new request is taken; those under way get their answers for a while.
    bool draining = false;
    std::optional<asio::steady_timer> drainTimer;

    // One connection: a head read under a deadline, the gate on it, then its body, its route on
    // a worker and its answer; then the next head, or the end.
    struct Conn : std::enable_shared_from_this<Conn> {
        Conn(Impl& s, tcp::socket sock) : server(s), socket(std::move(sock)), timer(s.io) {}
        Impl& server;
        tcp::socket socket;
        asio::steady_timer timer;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        std::shared_ptr<httplib::Request> req;
        http::response<http::string_body> answer;
        std::list<std::shared_ptr<Conn>>::iterator at;
        bool readingHead = false;
        bool busy = false;  // its route runs, or its answer is being written
        bool closed = false;

        void deadline(std::chrono::milliseconds d) {
            timer.expires_after(d);
            timer.async_wait([self = shared_from_this()](error_code ec) {
                if (!ec) self->close();
            });
        }

        void close() {
            if (closed) return;
            auto keep = shared_from_this();  // the list may hold the last reference
            closed = true;
            timer.cancel();
            error_code ec;
            socket.shutdown(tcp::socket::shutdown_both, ec);
            socket.close(ec);
            server.conns.erase(at);
            if (server.draining && server.conns.empty() && server.drainTimer)
                server.drainTimer->cancel();
        }

        // After an answer that left a body unread: closing now would reset the connection and
        // the peer could lose the answer, so what still comes is read and dropped, for a while.
        void linger() {
            error_code ec;
            socket.shutdown(tcp::socket::shutdown_send, ec);
            deadline(server.limits.headTime);
            drain();
        }
        void drain() {
            socket.async_read_some(asio::buffer(scratch),
                                   [self = shared_from_this()](error_code ec, std::size_t) {
                                       if (self->closed) return;
                                       if (ec) return self->close();
                                       self->drain();
                                   });
        }
        char scratch[4096];

        void readHead() {
            if (closed || server.draining) return close();
            parser.emplace();
            parser->header_limit(std::uint32_t(server.limits.maxHead));
            parser->body_limit(server.limits.maxBody);
            readingHead = true;
            deadline(server.limits.headTime);
            http::async_read_header(socket, buffer, *parser,
                                    [self = shared_from_this()](error_code ec, std::size_t) {
                                        self->readingHead = false;
                                        self->onHead(ec);
                                    });
        }

        void onHead(error_code ec) {
            if (closed) return;
            if (ec == http::error::header_limit) return refuse(431, "the head is too large");
            // A declared body past the cap ends the head's parse, with the head whole: the gate
            // still goes first.
            const bool tooLarge = ec == http::error::body_limit;
            if (ec && !tooLarge) return malformed(ec);
            req = std::make_shared<httplib::Request>();
            const auto& h = parser->get();
            req->method = std::string(h.method_string());
            req->target = std::string(h.target());
            req->version = h.version() == 10 ? "HTTP/1.0" : "HTTP/1.1";
            const std::size_t q = req->target.find('?');
            req->path = httplib::detail::decode_url(req->target.substr(0, q), false);
            if (q != std::string::npos)
                httplib::detail::parse_query_text(req->target.substr(q + 1), req->params);
            for (const auto& f : h) req->headers.emplace(f.name_string(), f.value());
            httplib::Response res;
            if (server.gate && server.gate(*req, res) == httplib::Server::HandlerResponse::Handled)
                return respond(res, false);  // the body, if any, is never read
            const Route* route = server.find(*req);
            if (!route) {
                setError(res, 404, "no such address");
                return respond(res, false);
            }
            if (tooLarge) return refuse(413, "the body is too large");
            if (parser->is_done()) return run(route);
            deadline(server.limits.bodyTime);
            http::async_read(socket, buffer, *parser,
                             [self = shared_from_this(), route](error_code ec, std::size_t) {
                                 if (self->closed) return;
                                 if (ec == http::error::body_limit)
                                     return self->refuse(413, "the body is too large");
                                 if (ec) return self->malformed(ec);
                                 self->run(route);
                             });
        }

        // A request that is no HTTP gets 400; a connection that ended or failed, nothing.
        void malformed(error_code ec) {
            static const auto& parsing = http::make_error_code(http::error::bad_target).category();
            if (ec.category() != parsing || ec == http::error::end_of_stream ||
                ec == http::error::partial_message)
                return close();
            refuse(400, "bad request");
        }

        void refuse(int status, const char* what) {
            httplib::Response res;
            setError(res, status, what);
            respond(res, false);
        }

        // The route on a worker; its answer back on the loop.
        void run(const Route* route) {
            timer.cancel();
            busy = true;
            req->body = std::move(parser->get().body());
            server.post([self = shared_from_this(), route] {
                auto res = std::make_shared<httplib::Response>();
                try {
                    route->handler(*self->req, *res);
                } catch (...) {
                    *res = httplib::Response();
                    setError(*res, 500, "the request failed");
                }
                asio::post(self->server.io,
                           [self, res] { self->respond(*res, self->parser->get().keep_alive()); });
            });
        }

        void respond(const httplib::Response& res, bool keepAlive) {
            if (closed) return;
            answer = {};
            answer.version(11);
            const auto status = res.status == -1 ? http::status::ok  // set by no one
                                                 : http::int_to_status(unsigned(res.status));
            answer.result(status == http::status::unknown ? http::status::internal_server_error
                                                          : status);
            for (const auto& [k, v] : server.defaults) answer.set(k, v);
            for (const auto& [k, v] : res.headers) answer.insert(k, v);
            answer.body() = res.body;
            answer.keep_alive(keepAlive);
            answer.prepare_payload();
            deadline(server.limits.writeTime);
            http::async_write(socket, answer,
                              [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                                  self->busy = false;
                                  if (self->closed) return;
                                  if (ec || self->server.draining) return self->close();
                                  if (!keepAlive) return self->linger();
                                  self->readHead();
                              });
        }
    };

    const Route* find(httplib::Request& req) const {
        for (const Route& r : routes)
            if (r.method == req.method && std::regex_match(req.path, req.matches, r.pattern))
                return &r;
        return nullptr;
    }

    void post(std::function<void()> job) {
        {
            std::lock_guard lock(mu);
            jobs.push_back(std::move(job));
        }
        cv.notify_one();
    }

    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu);
                cv.wait(lock, [&] { return ending || !jobs.empty(); });
                if (jobs.empty()) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            job();
        }
    }

    void accept() {
        acceptor.async_accept([self = shared_from_this()](error_code ec, tcp::socket sock) {
            if (!self->acceptor.is_open()) return;
            if (!ec) {
                self->admit(std::move(sock));
                return self->accept();
            }
            // No descriptor left: the oldest connection without a request makes room, and the
            // next accept comes a little later rather than failing in a tight loop.
            self->dropOldestWaiting();
            self->retry.expires_after(std::chrono::milliseconds(50));
            self->retry.async_wait([self](error_code e) {
                if (!e) self->accept();
            });
        });
    }

    void dropOldestWaiting() {
        for (auto& c : conns)
            if (c->readingHead) {
                c->close();
                return;
            }
    }

    void admit(tcp::socket sock) {
        error_code ec;
        // An answer written in pieces waits for no delayed acknowledgement.
        sock.set_option(tcp::no_delay(true), ec);
        // The oldest connection that never got as far as a request makes room.
        if (conns.size() >= limits.maxConnections) dropOldestWaiting();
        auto c = std::make_shared<Conn>(*this, std::move(sock));
        c->at = conns.insert(conns.end(), c);
        c->readHead();
    }
};

HttpServer::HttpServer(Limits limits) : impl_(std::make_shared<Impl>(limits)) {}

HttpServer::~HttpServer() { stop(); }

void HttpServer::Get(const std::string& pattern, Handler handler) {
    impl_->routes.push_back({"GET", std::regex(pattern), std::move(handler)});
}

void HttpServer::Post(const std::string& pattern, Handler handler) {
    impl_->routes.push_back({"POST", std::regex(pattern), std::move(handler)});
}

void HttpServer::set_pre_routing_handler(Gate gate) { impl_->gate = std::move(gate); }

void HttpServer::set_default_headers(httplib::Headers headers) {
    impl_->defaults = std::move(headers);
}

int HttpServer::bind(const std::string& host, int port) {
    Impl& d = *impl_;
    error_code ec;
    tcp::endpoint at(asio::ip::make_address(host, ec), std::uint16_t(port));
    if (ec) return -1;
    d.acceptor.open(at.protocol(), ec);
    if (!ec) d.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) d.acceptor.bind(at, ec);
    if (!ec) d.acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        d.acceptor.close(ec);
        return -1;
    }
    return d.acceptor.local_endpoint().port();
}

void HttpServer::start() {
    Impl& d = *impl_;
    if (d.running.exchange(true)) return;
    for (std::size_t i = 0; i < d.limits.workers; ++i) d.workers.emplace_back([&d] { d.work(); });
    d.accept();
    d.loop = std::thread([&d] { d.io.run(); });
}

void HttpServer::stop() {
    Impl& d = *impl_;
    if (!d.running.exchange(false)) return;
    // No new request is taken; a request under way gets its answer (its owner ended its
    // wait) for a while, then every connection goes and the loop, out of work, returns.
    asio::post(d.io, [&d] {
        error_code ec;
        d.acceptor.close(ec);
        d.retry.cancel();
        d.draining = true;
        for (auto it = d.conns.begin(); it != d.conns.end();) {
            auto c = *it++;
            if (!c->busy) c->close();
        }
        if (d.conns.empty()) return;
        d.drainTimer.emplace(d.io);
        d.drainTimer->expires_after(d.limits.writeTime);
        d.drainTimer->async_wait([&d](error_code) {
            while (!d.conns.empty()) d.conns.front()->close();
        });
    });
    if (d.loop.joinable()) d.loop.join();
    {
        std::lock_guard lock(d.mu);
        d.ending = true;
    }
    d.cv.notify_all();
    for (auto& t : d.workers) t.join();
    d.workers.clear();
    // What the last routes posted back: each finds its connection closed.
    d.io.restart();
    d.io.run();
}

bool HttpServer::running() const { return impl_->running; }

}  // namespace plat::ui::web
