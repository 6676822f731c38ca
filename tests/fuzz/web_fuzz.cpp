// The web front end's request handling through its real routes: one front end on the loopback
// (reached at 127.0.0.1 with its own Host) with a dialog on its own GUI thread and a signed-in
// session; each input is one request on a fresh connection. The first line of the input is the
// method and target ("POST /input", or a target alone for GET), the rest the body, sent as JSON
// with the session's header. In the body "$1", "$1001".. "$1004" stand for the window ids of the
// dialog's controls, which the mutator cannot guess. A third word on the first line is a
// Transfer-Encoding: the body then goes as it stands, its chunk lines, extensions and trailer with
// it. Every request gets an answer that is not a server error (or, framed by a coding, none when
// the body ended before its framing did), and the front end still serves the session afterwards.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness.h"
#include "platform/ui/web/web.h"

using namespace plat::ui;
using nlohmann::json;

namespace {

constexpr const char* kToken = "0123456789abcdef";
constexpr const char* kDialog =
    "dialog 0 0 200 120\n"
    "style popup caption sysmenu visible\n"
    "caption \"Web fuzz\"\n"
    "font 8 \"MS Sans Serif\"\n"
    "control edit 1001 10 10 100 12\n"
    "control listview 1002 10 30 180 50 report\n"
    "control defbutton 1 10 90 50 14 \"OK\"\n"
    "control combo 1003 70 90 50 60 dropdownlist\n"
    "control button 1004 130 90 50 14 \"Hidden\"\n";
constexpr int kControls[] = {1001, 1002, 1003, 1004, 1};

// One HTTP exchange on a fresh connection; the whole answer, empty when none came. With
// endSending, the connection's sending side is closed after the request (a body whose framing
// never ends ends there, not at the server's deadline).
std::string exchange(int port, const std::string& request, bool endSending = false) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    FUZZ_CHECK(fd >= 0);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Interrupted, the connection goes on being made: wait until it is writable.
    if (rc != 0 && errno == EINTR) {
        pollfd p{fd, POLLOUT, 0};
        while (::poll(&p, 1, 10000) < 0 && errno == EINTR) {
        }
        int err = 0;
        socklen_t len = sizeof err;
        rc = ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0 ? 0 : -1;
    }
    FUZZ_CHECK(rc == 0);
    std::size_t sent = 0;
    while (sent < request.size()) {
        ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // the server may answer and close before it read everything
        sent += std::size_t(n);
    }
    if (endSending) ::shutdown(fd, SHUT_WR);
    // Read up to the end of the answer its length gives: after a request it cannot read, the
    // server keeps the connection for its keep-alive time.
    std::string answer;
    char buf[8192];
    const auto began = std::chrono::steady_clock::now();
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;  // libFuzzer's timer signal
        if (n < 0 || (n == 0 && answer.empty()))
            std::fprintf(
                stderr, "no answer after %lld ms (%s)\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - began)
                                           .count()),
                n < 0 ? std::strerror(errno) : "closed");
        if (n <= 0) break;
        answer.append(buf, std::size_t(n));
        const std::size_t head = answer.find("\r\n\r\n");
        if (head == std::string::npos) continue;
        std::string lower = answer.substr(0, head);
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t at = lower.find("\r\ncontent-length:");
        if (at == std::string::npos) continue;
        const std::size_t length = std::strtoul(lower.c_str() + at + 17, nullptr, 10);
        if (answer.size() >= head + 4 + length) break;
    }
    ::close(fd);
    return answer;
}

int statusOf(const std::string& answer) {
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return -1;
    return std::atoi(answer.substr(9, 3).c_str());
}

struct Front {
    Harness h;
    web::FrontEnd front;  // after the harness: its provider shows the boxes
    std::string host, session;
    std::atomic<bool> ending{false};
    std::uintptr_t ids[std::size(kControls)] = {};

    Front() {
        web::Options o;
        o.token = kToken;
        o.pollWait = std::chrono::milliseconds(20);
        FUZZ_CHECK(front.start(o) == 0);
        host = front.host();
        h.start([this] {
            DialogTemplate t;
            FUZZ_CHECK(parseDialogTemplate(kDialog, t));
            // Whatever the requests did to it, the dialog comes back until the process ends.
            while (!ending)
                (void)dialogBoxIndirect(t, nullptr, [](HWND d, UINT m, WPARAM w, LPARAM) {
                    if (m == WM_INITDIALOG) {
                        HWND list = getDlgItem(d, 1002);
                        listInsertColumn(list, 0, L"Name", 120);
                        listInsertItem(list, 0, L"<script>x</script>");
                        listInsertItem(list, 1, L"NODE1");
                        HWND combo = getDlgItem(d, 1003);
                        comboAddString(combo, L"one");
                        comboAddString(combo, L"two");
                        showWindow(getDlgItem(d, 1004), SW_HIDE);
                        return INT_PTR(1);
                    }
                    if (m == WM_COMMAND && hiWord(w) == BN_CLICKED && loWord(w) == IDOK)
                        (void)messageBox(d, L"Go on?", L"Web fuzz", MB_YESNO);
                    return INT_PTR(0);
                });
            return 0;
        });
        FUZZ_CHECK(h.waitIdle());
        FUZZ_CHECK(front.publish(h.guiThread()));
        for (std::size_t i = 0; i < std::size(kControls); ++i)
            ids[i] = reinterpret_cast<std::uintptr_t>(getDlgItem(h.window(), kControls[i]));
        const std::string login = exchange(front.port(), std::string("GET /?token=") + kToken +
                                                             " HTTP/1.1\r\nHost: " + host +
                                                             "\r\nConnection: close\r\n\r\n");
        FUZZ_CHECK(statusOf(login) == 200);
        const std::string key = "<meta name=\"mirel-session\" content=\"";
        const std::size_t at = login.find(key);
        FUZZ_CHECK(at != std::string::npos);
        session = login.substr(at + key.size(), login.find('"', at + key.size()) - at - key.size());
    }
    ~Front() { ending = true; }

    std::string request(std::string_view method, std::string_view target,
                        std::string_view body) const {
        std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
        r += "Host: " + host + "\r\nOrigin: http://" + host + "\r\nX-Mirel-Session: " + session +
             "\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (method != "GET") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        r += "\r\n";
        if (method != "GET") r += body;
        return r;
    }

    // The body as it stands, framed by the coding it names (its chunk lines, extensions and
    // trailer in the body itself).
    std::string coded(std::string_view method, std::string_view target, std::string_view coding,
                      std::string_view body) const {
        std::string r = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\n";
        r += "Host: " + host + "\r\nOrigin: http://" + host + "\r\nX-Mirel-Session: " + session +
             "\r\nContent-Type: application/json\r\nConnection: close\r\nTransfer-Encoding: " +
             std::string(coding) + "\r\n\r\n";
        return r + std::string(body);
    }

    // "$1001" and the like become the control's window id.
    std::string withIds(std::string body) const {
        for (std::size_t i = 0; i < std::size(kControls); ++i) {
            const std::string name = "$" + std::to_string(kControls[i]);
            const std::string id = std::to_string(ids[i]);
            for (std::size_t at = 0; (at = body.find(name, at)) != std::string::npos;)
                body.replace(at, name.size(), id), at += id.size();
        }
        return body;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Front f;
    const std::string_view in(reinterpret_cast<const char*>(data), size);
    const std::size_t nl = in.find('\n');
    std::string_view line = in.substr(0, nl);
    const std::string body = f.withIds(std::string(nl == in.npos ? "" : in.substr(nl + 1)));
    std::string_view method = "GET", target = line, coding;
    if (const std::size_t sp = line.find(' '); sp != line.npos) {
        method = line.substr(0, sp);
        target = line.substr(sp + 1);
    }
    if (const std::size_t sp = target.find(' '); sp != target.npos) {
        coding = target.substr(sp + 1);
        target = target.substr(0, sp);
    }
    if (method.empty() || method.find_first_of(" \r\n") != method.npos ||
        coding.find_first_of("\r\n") != coding.npos)
        return 0;
    const std::string request =
        coding.empty() ? f.request(method, target, body) : f.coded(method, target, coding, body);
    const std::string answer = exchange(f.front.port(), request, !coding.empty());
    const int status = statusOf(answer);
    // A body framed by a coding may end before its framing does: the server closes then.
    const bool ended = !coding.empty() && answer.empty();
    if (!ended && (status < 200 || status >= 500)) {
        std::fprintf(stderr, "request:\n%s\nanswer:\n%s\n", request.c_str(), answer.c_str());
        FUZZ_CHECK(!"every request gets an answer that is not a server error");
    }
    // The session still gets its model, which is JSON; a box the request opened is answered with
    // its default, so the next input finds the dialog free.
    const std::string model = exchange(f.front.port(), f.request("GET", "/model?since=0", ""));
    if (statusOf(model) != 200) std::fprintf(stderr, "model answer:\n%s\n", model.c_str());
    FUZZ_CHECK(statusOf(model) == 200);
    const std::size_t start = model.find("\r\n\r\n");
    FUZZ_CHECK(start != std::string::npos);
    const json doc = json::parse(model.substr(start + 4), nullptr, false);
    FUZZ_CHECK(doc.is_object() && doc.contains("boxes") && doc["boxes"].is_array());
    for (const json& box : doc["boxes"]) {
        const json answer = {{"box", box.at("id")}, {"answer", box.at("default")}};
        FUZZ_CHECK(
            statusOf(exchange(f.front.port(), f.request("POST", "/answer", answer.dump()))) == 200);
    }
    return 0;
}
