#include "platform/ui/web/http.h"

#include <sys/resource.h>

#include <algorithm>
#include <array>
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

struct OwnFile {
    std::string path;
    std::string_view body;
    std::string type;
    httplib::Headers headers;
};

// Connections the accept loop takes in one turn before the answers to others get theirs (and
// at most an eighth of the cap: a connection taken in is read before the many taken after it
// could push it out).
constexpr std::size_t kAcceptTurn = 32;
// The system's send buffer of a connection (it doubles what is asked): small for a stranger, so
// that pipelined answers it never reads do not pile up there (the system would otherwise grow it
// to megabytes); room for a whole model in one write once the connection is known.
constexpr int kStrangerSendBuffer = 8 * 1024;
constexpr int kKnownSendBuffer = 1024 * 1024;

void setError(httplib::Response& res, int status, const char* what) {
    res.status = status;
    res.set_content(std::string("{\"error\":\"") + what + "\"}", "application/json");
}

// A body's end is known only from its length or from "chunked" alone: with any other coding
// listed the end is a guess ("gzip, chunked" read as chunked, "chunked, gzip" as no body at all,
// the rest taken for the next request), so the request is refused.
bool plainFraming(const http::request_parser<http::string_body>& parser) {
    const auto& h = parser.get();
    const auto codings = h.equal_range(http::field::transfer_encoding);
    if (codings.first == codings.second) return true;
    if (std::next(codings.first) != codings.second || !parser.chunked()) return false;
    beast::string_view v = codings.first->value();
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    return beast::iequals(v, "chunked");
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(Limits l) : limits(l) {
        // Room for the connections within half the process's descriptors: the program keeps the
        // rest, and an accept never fails for want of one while a connection could make room.
        rlimit r{};
        if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
            limits.maxConnections = std::max<std::size_t>(
                16, std::min<std::size_t>(limits.maxConnections, std::size_t(r.rlim_cur) / 2));
    }

    Limits limits;
    std::vector<Route> routes;
    std::vector<OwnFile> files;
    Gate gate;
    httplib::Headers defaults;

    asio::io_context io;
    // Each address listened on, with its own timer for an accept that failed.
    struct Listener {
        explicit Listener(asio::io_context& io) : acceptor(io), retry(io) {}
        tcp::acceptor acceptor;
        asio::steady_timer retry;
    };
    std::vector<std::unique_ptr<Listener>> listeners;
    std::thread loop;
    std::atomic<bool> running{false};

    // The workers: a request the gate let through to a route, whole, runs here (a route may
    // wait: a long poll for a change).
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::function<void()>> jobs;
    std::vector<std::thread> workers;
    bool ending = false;

    // Every connection is in one of these lists (the loop's thread only), each oldest first, in
    // the order they go when a new connection needs room: lingering after an answer that closed
    // it; strangers, which never had a request through the gate to a route (whatever they are
    // doing: waiting for a head, taking a file or a refusal); known ones waiting for their next
    // head; known ones whose request is under way, which never go for another.
    enum Rank { kLingering, kStranger, kKnownIdle, kKnownBusy, kRanks };
    struct Conn;
    std::array<std::list<std::shared_ptr<Conn>>, kRanks> ranks;
    std::size_t count = 0;
    std::atomic<std::size_t> open{0}, peak{0};
    // Stopping: no new request is taken; those under way get their answers for a while.
    bool draining = false;
    std::optional<asio::steady_timer> drainTimer;
    // What lingering connections still send lands here and is dropped (one read at a time: the
    // loop's thread does them all).
    std::array<char, 16384> scratch;

    // One connection: a head read under a deadline, the gate on it, then its body, its route on
    // a worker and its answer; then the next head, or the end. One request at a time: the next
    // head is read only once the answer is written, so a client that pipelines requests and
    // reads nothing has one answer waiting, and its requests wait in its socket.
    struct Conn : std::enable_shared_from_this<Conn> {
        Conn(Impl& s, tcp::socket sock) : server(s), socket(std::move(sock)), timer(s.io) {}
        Impl& server;
        tcp::socket socket;
        asio::steady_timer timer;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
        std::shared_ptr<httplib::Request> req;
        http::response<http::span_body<const char>> answer;
        std::string owned;  // the answer's body when it is no file's
        Rank rank = kStranger;
        std::list<std::shared_ptr<Conn>>::iterator at;
        bool known = false;   // a request of it went through the gate to a route
        bool routed = false;  // its route runs, or that route's answer is being written
        bool closed = false;
        std::size_t bodyBytes = 0;  // of the request's body taken so far, framing included

        void rankAs(Rank r) {
            if (closed || r == rank) return;
            server.ranks[r].splice(server.ranks[r].end(), server.ranks[rank], at);
            rank = r;
        }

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
            server.ranks[rank].erase(at);
            server.open = --server.count;
            if (server.draining && server.count == 0 && server.drainTimer)
                server.drainTimer->cancel();
        }

        // After an answer that closes the connection: closing at once would reset it, with what
        // the peer sent still unread, and the peer could lose the answer; so what still comes is
        // read and dropped, for a while, and the connection goes first when room is needed.
        void linger() {
            rankAs(kLingering);
            buffer = beast::flat_buffer();
            parser.reset();
            req.reset();
            error_code ec;
            socket.shutdown(tcp::socket::shutdown_send, ec);
            deadline(server.limits.headTime);
            drain();
        }
        void drain() {
            socket.async_read_some(asio::buffer(server.scratch),
                                   [self = shared_from_this()](error_code ec, std::size_t) {
                                       if (self->closed) return;
                                       if (ec) return self->close();
                                       self->drain();
                                   });
        }

        void readHead() {
            if (closed || server.draining) return close();
            rankAs(known ? kKnownIdle : kStranger);
            parser.emplace();
            parser->header_limit(std::uint32_t(server.limits.maxHead));
            parser->body_limit(server.limits.maxBody);
            bodyBytes = 0;
            if (buffer.size() == 0) buffer.shrink_to_fit();
            // No more is taken in than a head may hold (or what pipelined requests left).
            buffer.max_size(std::max(buffer.size(), server.limits.maxHead) + 1);
            deadline(server.limits.headTime);
            http::async_read_header(
                socket, buffer, *parser,
                [self = shared_from_this()](error_code ec, std::size_t) { self->onHead(ec); });
        }

        void onHead(error_code ec) {
            if (closed) return;
            if (ec == http::error::header_limit || ec == http::error::buffer_overflow)
                return refuse(431, "the head is too large");
            // A declared body past the cap ends the head's parse, with the head whole: the gate
            // still goes first.
            const bool tooLarge = ec == http::error::body_limit;
            if (ec && !tooLarge) return malformed(ec);
            if (!tooLarge && !plainFraming(*parser)) return refuse(400, "bad transfer coding");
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
                return respond(std::move(res), false);  // the body, if any, is never read
            const bool body =
                tooLarge || parser->chunked() || parser->content_length().value_or(0) > 0;
            if (const OwnFile* f = server.findFile(*req)) {
                if (body) return refuse(413, "this address takes no body");
                return sendFile(*f);
            }
            const Route* route = server.find(*req);
            if (!route) {
                setError(res, 404, "no such address");
                return respond(std::move(res), false);
            }
            if (body && route->method == "GET") return refuse(413, "this address takes no body");
            if (tooLarge) return refuse(413, "the body is too large");
            if (!known) {
                known = true;
                error_code e;
                socket.set_option(asio::socket_base::send_buffer_size(kKnownSendBuffer), e);
            }
            rankAs(kKnownBusy);
            if (parser->is_done()) return run(route);
            deadline(server.limits.bodyTime);
            readBody(route);
        }

        // Every byte after the head counts toward the cap, the chunks' size lines, extensions and
        // trailer as much as their data: the buffer takes in no more than what is left of it.
        void readBody(const Route* route) {
            const std::size_t left = server.limits.maxBody - bodyBytes;
            buffer.max_size(std::max(buffer.size(), left) + 1);
            http::async_read_some(
                socket, buffer, *parser,
                [self = shared_from_this(), route](error_code ec, std::size_t used) {
                    if (self->closed) return;
                    self->bodyBytes += used;
                    if (ec == http::error::body_limit || ec == http::error::buffer_overflow)
                        return self->refuse(413, "the body is too large");
                    if (ec) return self->malformed(ec);
                    if (self->parser->is_done()) return self->run(route);
                    // Unparsed, what the buffer holds is all this body's.
                    if (self->bodyBytes + self->buffer.size() > self->server.limits.maxBody)
                        return self->refuse(413, "the body is too large");
                    self->readBody(route);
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
            respond(std::move(res), false);
        }

        // The route on a worker; its answer back on the loop.
        void run(const Route* route) {
            timer.cancel();
            routed = true;
            req->body = std::move(parser->get().body());
            server.post([self = shared_from_this(), route] {
                auto res = std::make_shared<httplib::Response>();
                try {
                    route->handler(*self->req, *res);
                } catch (...) {
                    *res = httplib::Response();
                    setError(*res, 500, "the request failed");
                }
                asio::post(self->server.io, [self, res] {
                    self->respond(std::move(*res), self->parser->get().keep_alive());
                });
            });
        }

        void start(http::status status, bool keepAlive) {
            answer = {};
            answer.version(11);
            answer.result(status);
            for (const auto& [k, v] : server.defaults) answer.set(k, v);
            answer.keep_alive(keepAlive);
        }

        void respond(httplib::Response&& res, bool keepAlive) {
            if (closed) return;
            const auto status = res.status == -1 ? http::status::ok  // set by no one
                                                 : http::int_to_status(unsigned(res.status));
            start(status == http::status::unknown ? http::status::internal_server_error : status,
                  keepAlive);
            for (const auto& [k, v] : res.headers) answer.insert(k, v);
            owned = std::move(res.body);
            answer.body() = beast::span<const char>(owned.data(), owned.size());
            write(keepAlive);
        }

        void sendFile(const OwnFile& f) {
            if (known) rankAs(kKnownBusy);
            const bool keepAlive = parser->get().keep_alive();
            start(http::status::ok, keepAlive);
            for (const auto& [k, v] : f.headers) answer.insert(k, v);
            answer.set(http::field::content_type, f.type);
            answer.body() = beast::span<const char>(f.body.data(), f.body.size());
            write(keepAlive);
        }

        void write(bool keepAlive) {
            answer.prepare_payload();
            deadline(server.limits.writeTime);
            http::async_write(socket, answer,
                              [self = shared_from_this(), keepAlive](error_code ec, std::size_t) {
                                  self->routed = false;
                                  std::string().swap(self->owned);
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

    const OwnFile* findFile(const httplib::Request& req) const {
        if (req.method != "GET") return nullptr;
        for (const OwnFile& f : files)
            if (f.path == req.path) return &f;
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

    // One connection waits for the loop; once it comes, those queued behind it are taken too, a
    // turn at a time, so a full queue drains however busy the answers to others keep the loop.
    void accept(Listener& l) {
        l.acceptor.async_accept([self = shared_from_this(), &l](error_code ec, tcp::socket sock) {
            if (!l.acceptor.is_open()) return;
            if (ec) return self->acceptFailed(l, ec);
            self->admit(std::move(sock));
            self->acceptMore(l);
        });
    }

    void acceptMore(Listener& l) {
        const std::size_t turn = std::clamp<std::size_t>(limits.maxConnections / 8, 1, kAcceptTurn);
        for (std::size_t i = 0; i < turn; ++i) {
            error_code ec;
            tcp::socket sock(io);
            l.acceptor.accept(sock, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return accept(l);
            if (ec) return acceptFailed(l, ec);
            admit(std::move(sock));
        }
        asio::post(io, [self = shared_from_this(), &l] {
            if (l.acceptor.is_open()) self->acceptMore(l);
        });
    }

    // A connection that went before it was taken is none. No descriptor left (the rest of the
    // program holds them): a connection makes room; else, or on another failure, the next accept
    // comes a little later rather than failing in a tight loop.
    void acceptFailed(Listener& l, error_code ec) {
        if (ec == asio::error::connection_aborted) return accept(l);
        if ((ec == asio::error::no_descriptors ||
             ec == error_code(ENFILE, boost::system::system_category())) &&
            makeRoom())
            return accept(l);
        l.retry.expires_after(std::chrono::milliseconds(50));
        l.retry.async_wait([self = shared_from_this(), &l](error_code e) {
            if (!e && l.acceptor.is_open()) self->accept(l);
        });
    }

    // Listens on at; the port bound, or -1 with ec set.
    int listen(const tcp::endpoint& at, error_code& ec) {
        auto l = std::make_unique<Listener>(io);
        l->acceptor.open(at.protocol(), ec);
        if (!ec) l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec && at.protocol() == tcp::v6()) l->acceptor.set_option(asio::ip::v6_only(true), ec);
        if (!ec) l->acceptor.bind(at, ec);
        if (!ec) l->acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (!ec) l->acceptor.non_blocking(true, ec);  // the accept loop drains the queue in turns
        if (ec) {
            error_code ignored;
            l->acceptor.close(ignored);
            return -1;
        }
        const int port = l->acceptor.local_endpoint(ec).port();
        if (ec) return -1;
        listeners.push_back(std::move(l));
        return port;
    }

    // The oldest connection of the lowest rank goes; false when every one is under way.
    bool makeRoom() {
        for (int r = kLingering; r < kKnownBusy; ++r)
            if (!ranks[r].empty()) {
                ranks[r].front()->close();
                return true;
            }
        return false;
    }

    void admit(tcp::socket sock) {
        error_code ec;
        if (count >= limits.maxConnections && !makeRoom()) {
            sock.close(ec);
            return;
        }
        // An answer written in pieces waits for no delayed acknowledgement.
        sock.set_option(tcp::no_delay(true), ec);
        // What the system queues for a stranger's answers stays small: a client that never
        // reads holds little of the system's memory, and dropping it costs little.
        sock.set_option(asio::socket_base::send_buffer_size(kStrangerSendBuffer), ec);
        auto c = std::make_shared<Conn>(*this, std::move(sock));
        c->at = ranks[kStranger].insert(ranks[kStranger].end(), c);
        open = ++count;
        if (count > peak) peak = count;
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

void HttpServer::File(const std::string& path, std::string_view body, std::string type,
                      httplib::Headers headers) {
    impl_->files.push_back({path, body, std::move(type), std::move(headers)});
}

void HttpServer::set_pre_routing_handler(Gate gate) { impl_->gate = std::move(gate); }

void HttpServer::set_default_headers(httplib::Headers headers) {
    impl_->defaults = std::move(headers);
}

int HttpServer::bind(const std::string& host, int port) {
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) return -1;
    return impl_->listen(tcp::endpoint(address, std::uint16_t(port)), ec);
}

int HttpServer::bindLoopback(int port) {
    Impl& d = *impl_;
    // With 0 a port free on 127.0.0.1 may be held on ::1: a few others are tried.
    for (int tries = port == 0 ? 64 : 1; tries > 0; --tries) {
        error_code ec;
        const int bound = d.listen({asio::ip::address_v4::loopback(), std::uint16_t(port)}, ec);
        if (bound < 0) return -1;
        if (d.listen({asio::ip::address_v6::loopback(), std::uint16_t(bound)}, ec) >= 0 ||
            ec == boost::system::errc::address_not_available ||
            ec == asio::error::address_family_not_supported)
            return bound;
        error_code ignored;
        d.listeners.back()->acceptor.close(ignored);
        d.listeners.pop_back();
        if (ec != asio::error::address_in_use) return -1;
    }
    return -1;
}

void HttpServer::start() {
    Impl& d = *impl_;
    if (d.running.exchange(true)) return;
    for (std::size_t i = 0; i < d.limits.workers; ++i) d.workers.emplace_back([&d] { d.work(); });
    for (auto& l : d.listeners) d.accept(*l);
    d.loop = std::thread([&d] { d.io.run(); });
}

void HttpServer::stop() {
    Impl& d = *impl_;
    if (!d.running.exchange(false)) return;
    // No new request is taken; a route's request under way gets its answer (its owner ended its
    // wait) for a while, then every connection goes and the loop, out of work, returns. Any other
    // answer (a file, a refusal) goes at once: no one waits for it, and a client that never
    // reads it would hold the stop for the whole write time.
    asio::post(d.io, [&d] {
        error_code ec;
        for (auto& l : d.listeners) {
            l->acceptor.close(ec);
            l->retry.cancel();
        }
        d.draining = true;
        for (auto& rank : d.ranks)
            for (auto it = rank.begin(); it != rank.end();) {
                auto c = *it++;
                if (!c->routed) c->close();
            }
        if (d.count == 0) return;
        d.drainTimer.emplace(d.io);
        d.drainTimer->expires_after(d.limits.writeTime);
        d.drainTimer->async_wait([&d](error_code) {
            for (auto& rank : d.ranks)
                while (!rank.empty()) rank.front()->close();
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

std::size_t HttpServer::connections() const { return impl_->open; }

std::size_t HttpServer::peakConnections() const { return impl_->peak; }

std::size_t HttpServer::maxConnections() const { return impl_->limits.maxConnections; }

}  // namespace plat::ui::web
