// The web front end's owner among clients that ask and never read: 1,100 connections of another
// local user, each with a 1 KB receive buffer, pipelining 200 requests for the client's font and
// reading nothing, each opened again at once when the server drops it, against a front end held
// to 1,024 descriptors (a usual desktop soft limit). The owner clicks a button of a dialog, as the
// browser does: the input posted, and the long poll's answer with the change; the time is from
// the post to that answer. Clicks go on the owner's kept-alive connection and on a new one each
// (the way a click comes when the server dropped the browser's idle connection). Prints the
// median and the worst beside the 1 s bound and a quiet server's figures, the front end's peak
// descriptors and memory, and how often the listen queue overflowed meanwhile.
//
//   web_reader_bench [clicks] [readers] [descriptor limit]      (100, 1100, 1024)
//
// The readers run in a child process of their own (this program again, with --readers), so their
// sockets do not count against the front end's limit.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness.h"
#include "platform/ui/web/crowd_testing.h"
#include "platform/ui/web/web.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace plat::ui;

constexpr const char* kToken = "0123456789abcdef0123456789abcdef";
constexpr const char* kDialog =
    "dialog 0 0 200 60\n"
    "style popup caption visible\n"
    "caption \"Clicks\"\n"
    "font 8 \"MS Sans Serif\"\n"
    "control static 1001 10 10 100 12 \"0\"\n"
    "control defbutton 1 10 30 50 14 \"Next\"\n";

// ---- the readers (child process) ----------------------------------------------------------------

// Until the parent closes standard input; says "ready" once every reader has sent its requests,
// and at the end how many connections were opened in all.
int runReaders(int port, const std::string& host, std::size_t count) {
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, count + 64);
    ::setrlimit(RLIMIT_NOFILE, &r);
    web::testing::Readers readers(port, host, count, "/mirel-sans.ttf", 200);
    bool told = false;
    for (;;) {
        pollfd in{0, POLLIN, 0};
        if (::poll(&in, 1, 20) > 0) break;  // the parent is done
        if (!told && readers.allSent()) {
            told = true;
            std::printf("ready\n");
            std::fflush(stdout);
        }
    }
    std::printf("opened %zu\n", readers.opened());
    std::fflush(stdout);
    return 0;
}

// ---- the owner
// -----------------------------------------------------------------------------------

// One kept-alive HTTP/1.1 connection of the owner: a request, its answer by its length.
class Owner {
public:
    Owner(int port, std::string host, std::string session)
        : port_(port), host_(std::move(host)), session_(std::move(session)) {}
    ~Owner() { drop(); }

    // Status and body, or -1 when no answer came (the request is sent again once on a new
    // connection when the kept one was closed before any answer, as a browser does).
    int ask(const std::string& method, const std::string& target, const std::string& body,
            std::string& answer, bool fresh) {
        if (fresh) drop();
        for (int attempt = 0; attempt < 2; ++attempt) {
            const bool reused = fd_ >= 0;
            if (fd_ < 0 && (fd_ = web::testing::connectLoopback(port_)) < 0) return -1;
            timeval tv{30, 0};
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host_ +
                            "\r\nX-Mirel-Session: " + session_ + "\r\n";
            if (method == "POST")
                r += "Content-Type: application/json\r\nContent-Length: " +
                     std::to_string(body.size()) + "\r\n";
            r += "\r\n" + body;
            const int status = exchange(r, answer);
            if (status > 0) return status;
            drop();
            if (!reused) return -1;
            ++retried;
        }
        return -1;
    }
    void drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int retried = 0;

private:
    int exchange(const std::string& request, std::string& body) {
        if (::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return -1;
        std::string in;
        char buf[65536];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return -1;
            in.append(buf, std::size_t(n));
            const std::size_t head = in.find("\r\n\r\n");
            if (head == std::string::npos) continue;
            std::string lower = in.substr(0, head);
            for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t at = lower.find("\r\ncontent-length:");
            const std::size_t length =
                at == std::string::npos ? 0 : std::strtoul(lower.c_str() + at + 17, nullptr, 10);
            if (in.size() < head + 4 + length) continue;
            body = in.substr(head + 4, length);
            if (lower.find("\r\nconnection: close") != std::string::npos) drop();
            return std::atoi(in.c_str() + 9);
        }
    }
    int port_;
    std::string host_;
    std::string session_;
    int fd_ = -1;
};

std::uint64_t versionOf(const std::string& model) {
    const std::size_t at = model.find("\"version\":");
    return at == std::string::npos ? 0 : std::strtoull(model.c_str() + at + 10, nullptr, 10);
}

struct Figures {
    std::vector<double> ms;
    int failed = 0;
    double median() {
        if (ms.empty()) return 0;
        std::sort(ms.begin(), ms.end());
        return ms[ms.size() / 2];
    }
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    std::size_t over(double bound) const {
        return std::size_t(
            std::count_if(ms.begin(), ms.end(), [&](double v) { return v > bound; }));
    }
};

// count clicks: each posted on the input connection (kept, or a new one each), its time until
// the long poll (on a connection of its own) brings the model with the change.
Figures clicks(int port, const std::string& host, const std::string& session, std::uintptr_t button,
               int count, bool fresh, int& retried) {
    Figures f;
    Owner input(port, host, session), poll(port, host, session);
    std::string answer;
    if (poll.ask("GET", "/model?since=0", "", answer, false) != 200) {
        f.failed = count;
        return f;
    }
    std::uint64_t version = versionOf(answer);
    const std::string click =
        "{\"type\":\"click\",\"window\":" + std::to_string(button) + ",\"x\":5,\"y\":5}";
    for (int i = 0; i < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a pause between clicks
        const auto t = Clock::now();
        std::string posted;
        if (input.ask("POST", "/input", click, posted, fresh) != 200) {
            ++f.failed;
            continue;
        }
        // The change follows the click: a poll from the version held returns with it.
        bool changed = false;
        for (int polls = 0; polls < 3 && !changed; ++polls) {
            if (poll.ask("GET", "/model?since=" + std::to_string(version), "", answer, false) !=
                200)
                break;
            const std::uint64_t now = versionOf(answer);
            changed = now != version;
            version = now;
        }
        if (!changed) {
            ++f.failed;
            continue;
        }
        f.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    }
    retried += input.retried + poll.retried;
    return f;
}

// Descriptors open in this process; the limit when not one is left to look.
long openDescriptors(long limit) {
    std::error_code ec;
    std::filesystem::directory_iterator it("/proc/self/fd", ec);
    if (ec) return limit;
    long n = 0;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return limit;
        ++n;
    }
    return n;
}

long statusKb(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

// TcpExt ListenOverflows of the machine (every listener's, so other programs count too).
long listenOverflows() {
    std::ifstream f("/proc/net/netstat");
    std::string names, values;
    while (std::getline(f, names) && std::getline(f, values)) {
        if (names.rfind("TcpExt:", 0) != 0) continue;
        std::size_t ni = 0, vi = 0;
        for (;;) {
            const std::size_t ne = names.find(' ', ni), ve = values.find(' ', vi);
            if (names.substr(ni, ne - ni) == "ListenOverflows")
                return std::atol(values.c_str() + vi);
            if (ne == std::string::npos || ve == std::string::npos) break;
            ni = ne + 1;
            vi = ve + 1;
        }
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--readers")  // the child: never spawns one itself
        return argc == 5 ? runReaders(std::atoi(argv[2]), argv[3], std::size_t(std::atol(argv[4])))
                         : 2;
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
    const int readers = argc > 2 ? std::max(1, std::atoi(argv[2])) : 1100;
    const int limit = argc > 3 ? std::max(64, std::atoi(argv[3])) : 1024;

    // The front end's process at the limit (the front end sizes its room by it as it starts).
    rlimit r{};
    ::getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = std::min<rlim_t>(r.rlim_max, rlim_t(limit));
    ::setrlimit(RLIMIT_NOFILE, &r);

    Harness h;
    web::FrontEnd front;
    web::Options o;
    o.token = kToken;
    if (front.start(o) != 0) {
        std::fprintf(stderr, "web_reader_bench: the front end did not start\n");
        return 1;
    }
    std::atomic<std::uintptr_t> button{0};
    h.start([&] {
        DialogTemplate t;
        if (!parseDialogTemplate(kDialog, t)) return 1;
        return int(dialogBoxIndirect(t, nullptr, [&](HWND d, UINT m, WPARAM w, LPARAM) {
            if (m == WM_INITDIALOG) button = reinterpret_cast<std::uintptr_t>(getDlgItem(d, 1));
            if (m == WM_COMMAND && loWord(w) == IDOK && hiWord(w) == BN_CLICKED) {
                HWND label = getDlgItem(d, 1001);
                setWindowText(label, std::to_wstring(std::stoi(windowText(label)) + 1));
            }
            return INT_PTR(0);
        }));
    });
    h.waitIdle();
    front.publish(h.guiThread());
    const int port = front.port();
    std::string host = front.host();  // sent to 127.0.0.1

    std::string page;
    Owner login(port, host, "");
    if (login.ask("GET", std::string("/?token=") + kToken, "", page, true) != 200) {
        std::fprintf(stderr, "web_reader_bench: no page for the start address\n");
        return 1;
    }
    const std::string key = "name=\"mirel-session\" content=\"";
    const std::size_t at = page.find(key);
    if (at == std::string::npos) return 1;
    const std::string session = page.substr(at + key.size(), 64);

    int retried = 0;
    Figures quietKept = clicks(port, host, session, button, count, false, retried);
    Figures quietFresh = clicks(port, host, session, button, count, true, retried);

    // The readers, in a process of their own.
    int toChild[2], fromChild[2];
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
    posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
    std::string portText = std::to_string(port), readersText = std::to_string(readers);
    char* args[] = {
        argv[0], const_cast<char*>("--readers"), portText.data(), host.data(), readersText.data(),
        nullptr};
    pid_t child = -1;
    const int spawned = posix_spawn(&child, "/proc/self/exe", &fa, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&fa);
    if (spawned != 0) return 1;
    ::close(toChild[0]);
    ::close(fromChild[1]);
    FILE* said = ::fdopen(fromChild[0], "r");
    char line[128] = {};
    const long overflowsBefore = listenOverflows();
    const auto crowdStart = Clock::now();
    if (!std::fgets(line, sizeof line, said) || std::string(line) != "ready\n") {
        std::fprintf(stderr, "web_reader_bench: the readers did not start\n");
        return 1;
    }
    const double readyMs =
        std::chrono::duration<double, std::milli>(Clock::now() - crowdStart).count();

    std::atomic<bool> sampling{true};
    std::atomic<long> peakFds{0};
    std::thread sampler([&] {
        while (sampling) {
            peakFds = std::max(peakFds.load(), openDescriptors(limit));
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    int retriedLoaded = 0;
    Figures loadedKept = clicks(port, host, session, button, count, false, retriedLoaded);
    Figures loadedFresh = clicks(port, host, session, button, count, true, retriedLoaded);
    sampling = false;
    sampler.join();
    const long overflows = listenOverflows() - overflowsBefore;

    ::close(toChild[1]);  // the readers end
    std::size_t opened = 0;
    while (std::fgets(line, sizeof line, said))
        if (std::strncmp(line, "opened ", 7) == 0) opened = std::strtoul(line + 7, nullptr, 10);
    int st = 0;
    ::waitpid(child, &st, 0);

    const double bound = 1000;
    std::printf(
        "owner's clicks (posted to the change in the long poll's answer), %d each;\n"
        "the front end at %d descriptors\n",
        count, limit);
    auto row = [&](const char* what, Figures& f) {
        std::printf("  %-44s median %8.2f ms  worst %8.2f ms  over 1 s: %zu  failed: %d\n", what,
                    f.median(), f.worst(), f.over(bound), f.failed);
    };
    row("quiet, kept-alive connection", quietKept);
    row("quiet, a new connection each", quietFresh);
    const std::string loaded = std::to_string(readers) + " readers, ";
    row((loaded + "kept-alive connection").c_str(), loadedKept);
    row((loaded + "a new connection each").c_str(), loadedFresh);
    std::printf("  readers: all sending after %.0f ms; %zu connections opened in all\n", readyMs,
                opened);
    std::printf("  front end under load: peak %ld descriptors, peak memory %ld MB\n",
                peakFds.load(), statusKb("VmHWM:") / 1024);
    std::printf(
        "  listen queue overflows meanwhile (whole machine): %ld; owner's requests sent "
        "again after a drop: %d\n",
        overflows, retriedLoaded);
    h.onGui([&] { endDialog(h.window(), 0); });
    h.join();
    front.stop();
    const bool met = loadedKept.worst() <= bound && loadedFresh.worst() <= bound &&
                     !loadedKept.failed && !loadedFresh.failed;
    std::printf("  bound of 1 s on every click under load: %s\n", met ? "met" : "NOT met");
    return met ? 0 : 1;
}
