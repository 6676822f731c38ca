// The web front end's owner among connections of another local user that hold no session: the
// median answer of the owner's requests (each on a new connection, as a click after a pause) on
// a quiet server, and with 300 idle connections and 40 that send their head a byte at a time,
// each opened again when the server drops it. Prints both and their ratio.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/ui/web/crowd_testing.h"
#include "platform/ui/web/web.h"

namespace {

using Clock = std::chrono::steady_clock;

// One request on a connection of its own; its answer whole (the server closes after it).
std::string ask(int port, const std::string& request) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buf[65536];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) answer.append(buf, size_t(n));
    }
    if (fd >= 0) ::close(fd);
    return answer;
}

double medianMs(int port, const std::string& request, int count, int& failed) {
    std::vector<double> ms;
    for (int i = 0; i < count; ++i) {
        const auto t = Clock::now();
        if (ask(port, request).rfind("HTTP/1.1 200", 0) != 0) ++failed;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a pause between clicks
    }
    std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
    return ms[ms.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    plat::ui::web::FrontEnd front;
    plat::ui::web::Options o;
    o.token = "0123456789abcdef0123456789abcdef";
    if (front.start(o) != 0) {
        std::fprintf(stderr, "web_load_bench: the front end did not start\n");
        return 1;
    }
    const int port = front.port();
    // To 127.0.0.1 with the front end's own Host.
    const std::string host = "Host: " + front.host() + "\r\n";
    const std::string page =
        ask(port, "GET /?token=" + o.token + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    const std::string key = "name=\"mirel-session\" content=\"";
    const std::size_t at = page.find(key);
    if (at == std::string::npos) {
        std::fprintf(stderr, "web_load_bench: no session in the page\n");
        return 1;
    }
    const std::string session = page.substr(at + key.size(), 64);
    const std::string request = "GET /model?since=0 HTTP/1.1\r\n" + host +
                                "X-Mirel-Session: " + session + "\r\nConnection: close\r\n\r\n";

    int failedQuiet = 0, failedCrowded = 0;
    const double quiet = medianMs(port, request, count, failedQuiet);
    double crowded = 0;
    std::size_t reopened = 0;
    {
        plat::ui::web::testing::Crowd crowd(port, front.host(), 300, 40);
        while (crowd.open() < 340) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        crowded = medianMs(port, request, count, failedCrowded);
        reopened = crowd.opened() - 340;
    }
    std::printf("owner's median answer, %d requests each\n", count);
    std::printf("  quiet server:                          %8.3f ms (%d failed)\n", quiet,
                failedQuiet);
    std::printf("  300 idle + 40 slow-header connections: %8.3f ms (%d failed, %zu reopened)\n",
                crowded, failedCrowded, reopened);
    std::printf("  ratio: %.2f\n", crowded / quiet);
    front.stop();
    return failedQuiet + failedCrowded ? 1 : 0;
}
