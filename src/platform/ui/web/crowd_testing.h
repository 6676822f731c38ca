// For tests and benches of the web front end: connections of another local user that hold no
// session. Idle ones open and send nothing; slow ones send a head that never ends, a byte at a
// time; readers pipeline requests and never read an answer. Each one the server drops is opened
// again at once, for as long as the crowd lives. They connect to 127.0.0.1 and name the host given
// (a front end's own, as if the stranger knew it: its worst case).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace plat::ui::web::testing {

// A connection to the port on 127.0.0.1 (blocking until made unless nonBlocking); the receive
// buffer made as small as the system allows when one is given. -1 when it could not be made.
inline int connectLoopback(int port, bool nonBlocking = false, int receiveBuffer = 0) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) return -1;
    if (receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 &&
        !(nonBlocking && errno == EINPROGRESS)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

class Crowd {
public:
    Crowd(int port, std::string host, std::size_t idle, std::size_t slow,
          std::chrono::milliseconds byteEvery = std::chrono::milliseconds(500))
        : port_(port),
          host_(std::move(host)),
          idle_(idle),
          fds_(idle + slow, -1),
          sent_(idle + slow, 0),
          byteEvery_(byteEvery) {
        thread_ = std::thread([this] { run(); });
    }
    ~Crowd() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    Crowd(const Crowd&) = delete;
    Crowd& operator=(const Crowd&) = delete;

    // Connections open now, and opened in all (the server dropped opened - open of them).
    std::size_t open() const { return open_; }
    std::size_t opened() const { return opened_; }

private:
    int connectTo() const { return connectLoopback(port_); }

    void run() {
        const std::string head = "GET /model HTTP/1.1\r\nHost: " + host_ + "\r\nX-Slow: ";
        auto next = std::chrono::steady_clock::now();
        while (!stop_) {
            std::size_t open = 0;
            for (std::size_t i = 0; i < fds_.size(); ++i) {
                if (fds_[i] < 0 && (fds_[i] = connectTo()) >= 0) {
                    sent_[i] = 0;
                    ++opened_;
                }
                open += fds_[i] >= 0;
            }
            open_ = open;
            std::vector<pollfd> p;
            for (int fd : fds_) p.push_back({fd, POLLIN, 0});
            ::poll(p.data(), p.size(), 100);
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (fds_[i] < 0 || !p[i].revents) continue;
                char buf[512];
                if (::recv(fds_[i], buf, sizeof buf, MSG_DONTWAIT) > 0) continue;
                ::close(fds_[i]);  // dropped by the server: opened again on the next round
                fds_[i] = -1;
            }
            if (std::chrono::steady_clock::now() < next) continue;
            next += byteEvery_;
            for (std::size_t i = idle_; i < fds_.size(); ++i) {
                if (fds_[i] < 0) continue;
                const char c = sent_[i] < head.size() ? head[sent_[i]] : 'a';
                if (::send(fds_[i], &c, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) ++sent_[i];
            }
        }
    }

    int port_;
    std::string host_;
    std::size_t idle_;
    std::vector<int> fds_;
    std::vector<std::size_t> sent_;
    std::chrono::milliseconds byteEvery_;
    std::atomic<std::size_t> open_{0}, opened_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Clients that ask and never read: each connection, with a 1 KB receive buffer, sends `pipelined`
// requests for the path at once and reads nothing; one the server drops is opened again at once.
class Readers {
public:
    Readers(int port, const std::string& host, std::size_t count, const std::string& path,
            int pipelined = 200)
        : port_(port), fds_(count, -1), sent_(count, 0), once_(count, false) {
        for (int i = 0; i < pipelined; ++i)
            burst_ += "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
        thread_ = std::thread([this] { run(); });
    }
    ~Readers() {
        stop_ = true;
        thread_.join();
        for (int fd : fds_)
            if (fd >= 0) ::close(fd);
    }
    Readers(const Readers&) = delete;
    Readers& operator=(const Readers&) = delete;

    // Whether every connection has sent all its requests at least once; connections opened in
    // all (the server dropped opened - count of them, or more).
    bool allSent() const { return allSent_; }
    std::size_t opened() const { return opened_; }

private:
    void run() {
        std::size_t sentOnce = 0;
        while (!stop_) {
            for (std::size_t i = 0; i < fds_.size(); ++i)
                if (fds_[i] < 0 && (fds_[i] = connectLoopback(port_, true, 1024)) >= 0) {
                    sent_[i] = 0;
                    ++opened_;
                }
            std::vector<pollfd> p;
            for (std::size_t i = 0; i < fds_.size(); ++i)
                p.push_back(
                    {fds_[i], short(POLLRDHUP | (sent_[i] < burst_.size() ? POLLOUT : 0)), 0});
            ::poll(p.data(), p.size(), 100);
            for (std::size_t i = 0; i < p.size(); ++i) {
                if (fds_[i] < 0 || !p[i].revents) continue;
                if (p[i].revents & (POLLRDHUP | POLLHUP | POLLERR)) {
                    ::close(fds_[i]);  // dropped by the server: opened again on the next round
                    fds_[i] = -1;
                    continue;
                }
                const ssize_t n = ::send(fds_[i], burst_.data() + sent_[i],
                                         burst_.size() - sent_[i], MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0) sent_[i] += std::size_t(n);
                if (sent_[i] == burst_.size() && !once_[i]) {
                    once_[i] = true;
                    allSent_ = ++sentOnce == fds_.size();
                }
            }
        }
    }

    int port_;
    std::string burst_;
    std::vector<int> fds_;
    std::vector<std::size_t> sent_;
    std::vector<bool> once_;
    std::atomic<std::size_t> opened_{0};
    std::atomic<bool> allSent_{false}, stop_{false};
    std::thread thread_;
};

}  // namespace plat::ui::web::testing
