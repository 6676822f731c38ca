// For tests and benches of the web front end: connections of another local user that hold no
// session. Idle ones open and send nothing; slow ones send a head that never ends, a byte at a
// time. Each one the server drops is opened again at once, for as long as the crowd lives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

namespace plat::ui::web::testing {

class Crowd {
public:
    Crowd(int port, std::size_t idle, std::size_t slow,
          std::chrono::milliseconds byteEvery = std::chrono::milliseconds(500))
        : port_(port),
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
    int connectTo() const {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

    void run() {
        const std::string head =
            "GET /model HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\nX-Slow: ";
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
    std::size_t idle_;
    std::vector<int> fds_;
    std::vector<std::size_t> sent_;
    std::chrono::milliseconds byteEvery_;
    std::atomic<std::size_t> open_{0}, opened_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace plat::ui::web::testing
