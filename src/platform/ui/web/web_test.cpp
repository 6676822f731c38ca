#include "platform/ui/web/web.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/builder.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness_testing.h"
#include "platform/ui/web/crowd_testing.h"
#include "platform/ui/web/http.h"

using namespace plat::ui;
using nlohmann::json;

namespace {

constexpr const char* kToken = "0123456789abcdef";

constexpr const char* kDialog =
    "dialog 0 0 200 120\n"
    "style popup caption sysmenu visible\n"
    "caption \"Web test\"\n"
    "font 8 \"MS Sans Serif\"\n"
    "control edit 1001 10 10 100 12\n"
    "control listview 1002 10 30 180 50 report\n"
    "control defbutton 1 10 90 50 14 \"OK\"\n"
    "control button 1003 70 90 50 14 \"&Later\" disabled\n"
    "control button 1004 130 90 50 14 \"Hidden\"\n";

// The most this process has held at once, in kB.
long peakKb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return -1;
}

// On a connection of its own: the request's head, then up to `flood` bytes of `filler` in pieces
// while the answers are read; sending stops at the first answer. What came until the server
// closed the connection (bounded: a minute without it ending gives what came so far).
std::string floodAndRead(int port, const std::string& head, char filler, std::size_t flood) {
    int fd = web::testing::connectLoopback(port);
    if (fd < 0) return {};
    std::string in;
    const std::string piece(64 * 1024, filler);
    std::size_t sent = 0;
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != ssize_t(head.size())) flood = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
        const bool sending = in.empty() && sent < flood;
        pollfd p{fd, short(POLLIN | (sending ? POLLOUT : 0)), 0};
        if (::poll(&p, 1, 1000) < 0) break;
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                in.append(buf, std::size_t(n));
                continue;
            }
            if (n == 0 || errno != EAGAIN) break;
        }
        if (sending && (p.revents & POLLOUT)) {
            const ssize_t n = ::send(fd, piece.data(), std::min(piece.size(), flood - sent),
                                     MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) sent += std::size_t(n);
            if (n < 0 && errno != EAGAIN) flood = sent;  // closed: what it answered is read
        }
    }
    ::close(fd);
    return in;
}

// The status of each answer in what a connection received, in order (-1 for what is no answer).
std::vector<int> statuses(const std::string& in) {
    std::vector<int> out;
    for (std::size_t at = 0; at < in.size();) {
        const std::size_t end = in.find("\r\n\r\n", at);
        if (in.compare(at, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) {
            out.push_back(-1);
            break;
        }
        out.push_back(std::atoi(in.c_str() + at + 9));
        std::string head = in.substr(at, end - at);
        for (char& c : head) c = char(std::tolower(static_cast<unsigned char>(c)));
        const std::size_t length = head.find("\r\ncontent-length: ");
        at = end + 4 +
             (length == std::string::npos ? 0 : std::strtoul(&head[length + 18], nullptr, 10));
    }
    return out;
}

// A front end on a free port with a known token, a client that has traded the token for the
// session, and a dialog on its own GUI thread that counts its commands.
class WebFrontEnd : public ::testing::Test {
protected:
    void SetUp() override {
        web::Options o;
        o.token = kToken;
        o.pollWait = std::chrono::seconds(30);
        ASSERT_EQ(front.start(o), 0u);
        host = front.host();
    }

    // To 127.0.0.1 with the run's Host (the system's resolver need not know the name).
    httplib::Client client() {
        httplib::Client c("127.0.0.1", front.port());
        c.set_default_headers({{"Host", host}});
        c.set_read_timeout(60, 0);
        return c;
    }
    httplib::Headers withSession() const {
        return {{"X-Mirel-Session", session}, {"Origin", "http://" + host}};
    }
    // A secret the page of the start address carries in a meta element.
    static std::string meta(const std::string& page, const std::string& name) {
        const std::string key = "<meta name=\"" + name + "\" content=\"";
        const std::size_t at = page.find(key);
        if (at == std::string::npos) return {};
        const std::size_t from = at + key.size();
        return page.substr(from, page.find('"', from) - from);
    }
    void login() {
        auto c = client();
        auto r = c.Get(std::string("/?token=") + kToken);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_TRUE(r->get_header_value("Set-Cookie").empty());
        session = meta(r->body, "mirel-session");
        view = meta(r->body, "mirel-view");
        ASSERT_EQ(session.size(), 64u);
        ASSERT_EQ(view.size(), 64u);
        ASSERT_NE(session, view);
    }
    json model(std::uint64_t since = 0) {
        auto c = client();
        auto r = c.Get("/model?since=" + std::to_string(since), withSession());
        EXPECT_TRUE(r);
        if (!r || r->status != 200) return json();
        return json::parse(r->body);
    }
    int postInput(const json& body) {
        auto c = client();
        auto r = c.Post("/input", withSession(), body.dump(), "application/json");
        return r ? r->status : -1;
    }
    void showDialog() {
        h.start([this] {
            DialogTemplate t;
            EXPECT_TRUE(parseDialogTemplate(kDialog, t));
            return int(dialogBoxIndirect(t, nullptr, [this](HWND d, UINT m, WPARAM w, LPARAM) {
                if (m == WM_INITDIALOG) {
                    HWND list = getDlgItem(d, 1002);
                    listInsertColumn(list, 0, L"Name", 120);
                    listInsertItem(list, 0, L"<script>x</script>");
                    listInsertItem(list, 1, L"NODE1");
                    showWindow(getDlgItem(d, 1004), SW_HIDE);
                    return INT_PTR(1);
                }
                if (m == WM_COMMAND && hiWord(w) == BN_CLICKED) {
                    commands.push_back(loWord(w));
                    if (loWord(w) == IDOK) {
                        boxAnswer = messageBox(d, L"Go on?", L"Web test", MB_YESNO);
                        if (boxAnswer == IDYES) endDialog(d, IDOK);
                    }
                }
                return INT_PTR(0);
            }));
        });
        ASSERT_TRUE(h.waitIdle());
        ASSERT_TRUE(front.publish(h.guiThread()));
    }
    std::uintptr_t id(int ctrl) { return reinterpret_cast<std::uintptr_t>(h.find(ctrl)); }

    TestHarness h;
    web::FrontEnd front;  // after the harness: its provider shows the boxes
    std::string host, session, view;
    std::vector<int> commands;  // GUI thread only
    std::atomic<int> boxAnswer{0};
};

TEST_F(WebFrontEnd, RefusesRequestsWithoutTheSessionAndTheTokenWorksOnce) {
    auto c = client();
    for (const char* path : {"/model", "/bitmap/1", "/webview/1", "/document/1", "/folder"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 403) << path;
    }
    // The client's own files hold nothing of the program: a page without a session says so.
    for (const char* path : {"/", "/app.js", "/app.css", "/mirel-sans.ttf"}) {
        auto r = c.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->body.find("mirel-session\" content"), std::string::npos) << path;
    }
    // A person is told in a page what happened and how to get a new address.
    auto told = [](const httplib::Result& r, const char* what) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_EQ(r->get_header_value("Content-Type"), "text/html; charset=utf-8");
        EXPECT_NE(r->body.find(what), std::string::npos) << r->body;
        EXPECT_NE(r->body.find("start it again: it prints a new start address"), std::string::npos);
    };
    told(c.Get("/?token=00000000000000ff"), "does not open the program");
    told(c.Get("/?token="), "does not open the program");
    login();
    // The page's script keeps the session; the page of the start address is the client's.
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("/app.js"), std::string::npos);
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
    // A second client with the same start address gets nothing.
    auto again = c.Get(std::string("/?token=") + kToken);
    told(again, "This start address was used already.");
    EXPECT_EQ(again->body.find(session), std::string::npos);
    told(c.Get("/?token=00000000000000ff"), "does not open the program");
    // The client's own requests keep their short answer.
    EXPECT_EQ(c.Get("/model")->get_header_value("Content-Type"), "application/json");
    auto model = [&](httplib::Headers headers) {
        auto r = c.Get("/model?since=0", headers);
        return r ? r->status : -1;
    };
    const std::string origin = "http://" + host;
    const std::string cookie = "mirel_session_" + std::to_string(front.port()) + "=" + session;
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"the session", {{"X-Mirel-Session", session}}, 200},
        {"a cookie alone", {{"Cookie", cookie}}, 403},
        {"a half", {{"X-Mirel-Session", session.substr(0, 32)}}, 403},
        {"another", {{"X-Mirel-Session", std::string(64, '0')}}, 403},
        {"the view key", {{"X-Mirel-Session", view}}, 403},
        {"the start token", {{"X-Mirel-Session", kToken}}, 403},
        // A fetch of this page's own and an address typed: both the browser's own.
        {"same origin", {{"X-Mirel-Session", session}, {"Sec-Fetch-Site", "same-origin"}}, 200},
        {"typed", {{"X-Mirel-Session", session}, {"Sec-Fetch-Site", "none"}}, 200},
        // Another port of 127.0.0.1 is the same site, and still refused.
        {"same site", {{"X-Mirel-Session", session}, {"Sec-Fetch-Site", "same-site"}}, 403},
        {"cross site", {{"X-Mirel-Session", session}, {"Sec-Fetch-Site", "cross-site"}}, 403},
        {"other origin", {{"X-Mirel-Session", session}, {"Origin", "http://127.0.0.1:1"}}, 403},
        {"own origin", {{"X-Mirel-Session", session}, {"Origin", origin}}, 200},
    };
    for (auto& k : cases) EXPECT_EQ(model(k.headers), k.status) << k.what;
}

// The launch page opens the front end without the token in any address: its form posts the
// token to "/" from a file, a page of no origin ("null", another site to the browser). That claim
// keeps the start address's rules: once, by the token alone, a used one refused with the page
// that says so, and the program's name in the page only as plain characters.
TEST_F(WebFrontEnd, TheLaunchPagesFormClaimsTheTokenOnceFromAPageOfNoOrigin) {
    const std::string page = front.launchPage("Setup");
    EXPECT_NE(page.find("<form id=\"open\" method=\"post\" action=\"http://" + host + "/\">"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find(std::string("name=\"token\" value=\"") + kToken + "\""), std::string::npos)
        << page;
    EXPECT_EQ(page.find("?token="), std::string::npos) << page;
    EXPECT_NE(page.find("<title>Setup</title>"), std::string::npos) << page;
    const std::string named = front.launchPage("<img src=x onerror=alert(1)>\"&");
    EXPECT_NE(named.find("<title>imgsrcxonerroralert1</title>"), std::string::npos) << named;

    auto c = client();
    const std::string form = "application/x-www-form-urlencoded";
    const httplib::Headers fromFile = {{"Origin", "null"}, {"Sec-Fetch-Site", "cross-site"}};
    auto post = [&](const httplib::Headers& headers, const std::string& body,
                    const std::string& type) {
        auto r = c.Post("/", headers, body, type);
        return r ? r->status : -1;
    };
    struct Case {
        const char* what;
        httplib::Headers headers;
        std::string body, type;
        int status;
    } before[] = {
        {"JSON", fromFile, std::string("{\"token\":\"") + kToken + "\"}", "application/json", 415},
        {"text", fromFile, std::string("token=") + kToken, "text/plain", 415},
        {"another origin",
         {{"Origin", "http://127.0.0.1:1"}},
         std::string("token=") + kToken,
         form,
         403},
        {"wrong token", fromFile, "token=00000000000000ff", form, 403},
        {"more than the token", fromFile, std::string("token=") + kToken + "&x=1", form, 403},
        {"no token", fromFile, "", form, 403},
    };
    for (const Case& k : before) EXPECT_EQ(post(k.headers, k.body, k.type), k.status) << k.what;

    auto claimed = c.Post("/", fromFile, std::string("token=") + kToken, form);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->status, 200);
    session = meta(claimed->body, "mirel-session");
    ASSERT_EQ(session.size(), 64u);
    EXPECT_NE(claimed->get_header_value("Content-Security-Policy").find("default-src 'self'"),
              std::string::npos);
    EXPECT_EQ(model().is_object(), true);
    // Once: by the form again, or by the start address.
    for (int way = 0; way < 2; ++way) {
        auto r = way == 0 ? c.Post("/", fromFile, std::string("token=") + kToken, form)
                          : c.Get(std::string("/?token=") + kToken);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_NE(r->body.find("This start address was used already."), std::string::npos);
        EXPECT_EQ(r->body.find(session), std::string::npos);
    }
    // "null" is the launch form's alone: no other route takes it.
    httplib::Headers nullOrigin = {{"X-Mirel-Session", session}, {"Origin", "null"}};
    EXPECT_EQ(c.Get("/model?since=0", nullOrigin)->status, 403);
    EXPECT_EQ(c.Post("/input", nullOrigin, "{}", "application/json")->status, 403);
}

// The icon a browser asks for with every page is none, without an error, session or not.
TEST_F(WebFrontEnd, TheIconIsAnsweredWithNothing) {
    auto c = client();
    auto before = c.Get("/favicon.ico", {{"Host", host}});
    ASSERT_TRUE(before);
    EXPECT_EQ(before->status, 204);
    login();
    auto after = c.Get("/favicon.ico", withSession());
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 204);
    EXPECT_TRUE(after->body.empty());
}

// The gate answers only the run's own name and port: 127.0.0.1 and localhost of the same port,
// where a page or a service worker could have been left before the run, get nothing, nor does a
// service worker's script request. Every answer says to send no referrer.
TEST_F(WebFrontEnd, AnswersOnlyItsOwnHostAndListensOnlyOnTheLoopback) {
    login();
    auto c = client();
    const std::string port = std::to_string(front.port());
    const std::string label = host.substr(0, host.find('.'));
    EXPECT_EQ(host, label + ".localhost:" + port);
    EXPECT_EQ(label.size(), 32u);  // 128 bits
    EXPECT_TRUE(std::all_of(label.begin(), label.end(), [](char ch) {
        return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
    })) << label;
    EXPECT_EQ(front.startAddress(), "http://" + host + "/?token=" + kToken);
    std::string otherLabel = label;
    otherLabel[0] = otherLabel[0] == 'a' ? 'b' : 'a';
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    } cases[] = {
        {"its own", {{"Host", host}, {"Origin", "http://" + host}}, 200},
        {"127.0.0.1", {{"Host", "127.0.0.1:" + port}}, 403},
        {"localhost", {{"Host", "localhost:" + port}}, 403},
        {"other label", {{"Host", otherLabel + ".localhost:" + port}}, 403},
        {"label alone", {{"Host", label + ".localhost"}}, 403},
        {"wrong port", {{"Host", label + ".localhost:1"}}, 403},
        {"upper case", {{"Host", plat::toUpperAscii(host)}}, 403},
        {"rebinding name", {{"Host", "attacker.example"}}, 403},
        {"a second host", {{"Host", host}, {"Host", "127.0.0.1:" + port}}, 403},
        {"origin 127.0.0.1", {{"Origin", "http://127.0.0.1:" + port}}, 403},
        {"origin localhost", {{"Origin", "http://localhost:" + port}}, 403},
        {"origin elsewhere", {{"Origin", "http://attacker.example"}}, 403},
        {"two origins", {{"Origin", "http://" + host}, {"Origin", "null"}}, 403},
        {"worker script", {{"Service-Worker", "script"}}, 403},
    };
    for (const char* path : {"/", "/app.js", "/model?since=0"})
        for (auto& cs : cases) {
            httplib::Headers headers = cs.headers;
            headers.emplace("X-Mirel-Session", session);
            auto r = c.Get(path, headers);
            ASSERT_TRUE(r) << cs.what << " " << path;
            EXPECT_EQ(r->status, cs.status) << cs.what << " " << path;
            EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer") << cs.what;
            EXPECT_EQ(r->get_header_value("Cross-Origin-Opener-Policy"), "same-origin") << cs.what;
        }
    // Without a Host (HTTP/1.0 allows it), on a connection of its own.
    const std::string bare = "GET /app.js HTTP/1.0\r\nX-Mirel-Session: " + session + "\r\n\r\n";
    EXPECT_EQ(statuses(floodAndRead(front.port(), bare, ' ', 0)), std::vector<int>{403});

    auto big = c.Post("/input", withSession(), std::string(200 * 1024, 'x'), "application/json");
    ASSERT_TRUE(big);
    EXPECT_EQ(big->status, 413);
    httplib::Headers many = withSession();
    for (int i = 0; i < 100; ++i) many.emplace("X-Filler-" + std::to_string(i), "1");
    auto crowded = c.Get("/app.js", many);
    ASSERT_TRUE(crowded);
    EXPECT_EQ(crowded->status, 431);
    // Another loopback address of this machine reaches nothing.
    httplib::Client other("127.0.0.2", front.port());
    other.set_connection_timeout(2, 0);
    EXPECT_FALSE(other.Get("/app.js"));
    // A port in use is refused.
    web::FrontEnd second;
    web::Options o;
    o.port = front.port();
    EXPECT_EQ(second.start(o), 10048u);

    // ::1, where a browser tries a name under localhost first, is the front end's too; a port
    // another process holds there is refused, or the browser would send it the start address.
    const int v6 = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof a;
    if (v6 < 0 || ::bind(v6, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(v6, 1) != 0 || ::getsockname(v6, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        if (v6 >= 0) ::close(v6);
        GTEST_SKIP() << "no ::1 here";
    }
    httplib::Client overV6("::1", front.port());
    overV6.set_default_headers({{"Host", host}});
    auto r = overV6.Get("/app.js");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    o.port = ntohs(a.sin6_port);
    EXPECT_EQ(second.start(o), 10048u);
    ::close(v6);
}

// A body is one whole JSON object, sent as JSON; a version is a whole number.
TEST_F(WebFrontEnd, TakesOnlyWholeJsonOfItsOwnTypeAndWholeVersions) {
    showDialog();
    login();
    auto c = client();
    const std::string click = json{{"type", "focus"}, {"window", id(1001)}}.dump();
    struct Case {
        const char* what;
        std::string type, body;
        int status;
    } cases[] = {
        {"JSON", "application/json", click, 200},
        {"with parameters", "Application/JSON; charset=utf-8", click, 200},
        {"a longer type", "application/jsonx", click, 415},
        {"a form", "application/x-www-form-urlencoded", click, 415},
        {"text", "text/plain", click, 415},
        {"a NUL and more", "application/json", click + std::string(1, '\0') + "{", 400},
        {"two values", "application/json", click + click, 400},
        {"no JSON", "application/json", "window=1", 400},
        {"no object", "application/json", "[1]", 400},
        {"deep", "application/json", std::string(5000, '[') + std::string(5000, ']'), 400},
    };
    for (const Case& k : cases) {
        auto r = c.Post("/input", withSession(), k.body, k.type.c_str());
        ASSERT_TRUE(r) << k.what;
        EXPECT_EQ(r->status, k.status) << k.what;
        if (k.status == 400) {
            EXPECT_EQ(json::parse(r->body)["error"], "bad JSON") << k.what;
        }
    }
    for (const char* since : {"-1", "abc", "1x", "+1", "%201", "18446744073709551616", ""}) {
        auto r = c.Get(std::string("/model?since=") + since, withSession());
        ASSERT_TRUE(r) << since;
        EXPECT_EQ(r->status, 400) << since;
    }
    auto whole = c.Get("/model?since=0", withSession());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
}

// A chunked body is held to the cap as one with a length: refused once past it, never kept.
TEST_F(WebFrontEnd, RefusesAChunkedBodyPastTheCapWithoutKeepingIt) {
    login();
    auto peak = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));  // kB
        return -1L;
    };
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(front.port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    const long before = peak();
    const std::string head = "POST /input HTTP/1.1\r\nHost: " + host +
                             "\r\nX-Mirel-Session: " + session +
                             "\r\nContent-Type: application/json\r\nTransfer-Encoding: "
                             "chunked\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), ssize_t(head.size()));
    const std::string chunk = "10000\r\n" + std::string(0x10000, ' ') + "\r\n";
    for (int i = 0; i < 160; ++i)  // 10 MB, as long as the server reads
        if (::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) != ssize_t(chunk.size())) break;
    char buf[256] = {};
    ASSERT_GT(::recv(fd, buf, sizeof buf - 1, 0), 12);
    ::close(fd);
    EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 413");
    EXPECT_LT(peak() - before, 4096);  // kB: a few chunks at most
}

// Every byte after the head counts toward the body's cap, however it is framed: a chunk line,
// an extension or a trailer that never ends is refused once past the cap, as is a body of many
// small chunks whose data alone would fit; a GET, of the client's files or of a route, takes no
// body at all. Five such floods at once leave the process's peak memory where it was.
TEST_F(WebFrontEnd, CountsEveryByteOfABodysFramingAndTakesNoneWhereNoneIsTaken) {
    login();
    auto head = [&](const std::string& line, bool withSession, const std::string& fields) {
        return line + " HTTP/1.1\r\nHost: " + host + "\r\n" +
               (withSession ? "X-Mirel-Session: " + session + "\r\n" : std::string()) +
               "Content-Type: application/json\r\n" + fields + "\r\n";
    };
    const std::string chunked = "Transfer-Encoding: chunked\r\n";
    std::string smallChunks;
    for (int i = 0; i < 12000; ++i) smallChunks += "1\r\n \r\n";  // 12,000 bytes of data
    smallChunks += "0\r\n\r\n";
    constexpr std::size_t kFlood = 8 << 20;
    struct Case {
        const char* what;
        std::string request;
        char filler;
        std::size_t flood;
    } cases[] = {
        {"a client file's chunk line that never ends", head("GET /app.js", false, chunked) + "1;",
         'a', kFlood},
        {"a client file's body of a length",
         head("GET /mirel-sans.ttf", false, "Content-Length: 100\r\n") + std::string(100, ' '), 0,
         0},
        {"a route's GET with a body",
         head("GET /model?since=0", true, chunked) + "2\r\n{}\r\n0\r\n\r\n", 0, 0},
        {"a chunk extension that never ends", head("POST /input", true, chunked) + "1;", 'a',
         kFlood},
        {"a chunk size that never ends", head("POST /input", true, chunked) + "1", '0', kFlood},
        {"a trailer that never ends",
         head("POST /input", true, chunked) + "2\r\n{}\r\n0\r\nX-T: ", 'a', kFlood},
        {"many small chunks", head("POST /input", true, chunked) + smallChunks, 0, 0},
    };
    // All at once, each flood cut to `most` bytes.
    auto floodAll = [&](std::size_t most) {
        std::vector<std::future<std::string>> answers;
        for (const Case& k : cases)
            answers.push_back(std::async(std::launch::async, [&] {
                return floodAndRead(front.port(), k.request, k.filler, std::min(k.flood, most));
            }));
        for (std::size_t i = 0; i < std::size(cases); ++i) {
            const std::string in = answers[i].get();
            EXPECT_EQ(statuses(in), std::vector<int>{413}) << cases[i].what << ": " << in;
        }
    };
    // A round of floods just past the cap first: the threads, buffers and connections a round
    // needs (and a sanitizer's shadow of them) are then in the peak already.
    floodAll(256 * 1024);
    const long before = peakKb();
    floodAll(kFlood);
    EXPECT_LT(peakKb() - before, 4096) << "kB";
    // The front end goes on serving.
    auto c = client();
    auto r = c.Get("/model?since=0", withSession());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
}

// A body's end is known from its length or from "chunked" alone; a request with any other
// coding is refused and its connection closed, so nothing of its body is taken for a request.
TEST_F(WebFrontEnd, RefusesEveryTransferCodingButChunkedAlone) {
    showDialog();
    login();
    const std::string body = json{{"type", "focus"}, {"window", id(1001)}}.dump();
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    const std::string chunks = std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
    const std::string next = "GET /favicon.ico HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
    struct Case {
        const char* fields;
        bool taken;
    } cases[] = {
        {"Transfer-Encoding: chunked\r\n", true},
        {"Transfer-Encoding: Chunked\r\n", true},
        {"Transfer-Encoding: gzip, chunked\r\n", false},
        {"Transfer-Encoding: chunked, gzip\r\n", false},
        {"Transfer-Encoding: gzip\r\n", false},
        {"Transfer-Encoding: identity\r\n", false},
        {"Transfer-Encoding: chunked, chunked\r\n", false},
        {"Transfer-Encoding: chunked,\r\n", false},
        {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", false},
        {"Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", false},
    };
    for (const Case& k : cases) {
        const std::string request =
            "POST /input HTTP/1.1\r\nHost: " + host + "\r\nX-Mirel-Session: " + session +
            "\r\nContent-Type: application/json\r\n" + k.fields + "\r\n" + chunks + next;
        const std::string in = floodAndRead(front.port(), request, 0, 0);
        const std::vector<int> expected =
            k.taken ? std::vector<int>{200, 204} : std::vector<int>{400};
        EXPECT_EQ(statuses(in), expected) << k.fields << in;
    }
}

// Polls left waiting by reloads and tabs cannot pile up: past the cap the oldest is answered.
TEST_F(WebFrontEnd, AnswersTheOldestLongPollsPastTheCap) {
    showDialog();
    login();
    const std::uint64_t now = front.version();
    std::atomic<int> answered{0};
    std::vector<std::future<int>> polls;
    for (int i = 0; i < 51; ++i)
        polls.push_back(std::async(std::launch::async, [&] {
            auto c = client();
            auto r = c.Get("/model?since=" + std::to_string(now), withSession());
            ++answered;
            return r ? r->status : -1;
        }));
    ASSERT_TRUE(h.waitUntil([&] { return answered == 47; }));
    EXPECT_EQ(front.pendingPolls(), 4u);
    EXPECT_EQ(front.version(), now);
    // The owner's own poll is answered as ever, and a change answers the rest.
    EXPECT_EQ(model()["version"], now);
    EXPECT_EQ(postInput({{"type", "text"}, {"window", id(1001)}, {"text", "NODE9"}}), 200);
    for (auto& p : polls) EXPECT_EQ(p.get(), 200);
}

// Connections that never show the session hold nothing up: 300 idle ones and 40 that send their
// head a byte at a time, each opened again when dropped, and the owner's requests are answered.
// (bench/web_load_bench reports the owner's times beside those of a quiet server.)
TEST_F(WebFrontEnd, ServesItsOwnerWhileIdleAndSlowConnectionsHoldOn) {
    showDialog();
    login();
    web::testing::Crowd crowd(front.port(), host, 300, 40);
    ASSERT_TRUE(h.waitUntil([&] { return crowd.open() == 340; }));
    for (int i = 0; i < 20; ++i) {
        auto c = client();
        auto r = c.Get("/model?since=0", withSession());
        ASSERT_TRUE(r) << i;
        EXPECT_EQ(r->status, 200) << i;
        EXPECT_EQ(postInput({{"type", "focus"}, {"window", id(i % 2 ? 1001 : 1)}}), 200) << i;
    }
    EXPECT_GE(crowd.open(), 300u);  // the crowd stood the whole time
}

// Clients that ask and never read (a 1 KB receive buffer, 50 requests for a large file at once,
// each connection opened again when dropped), more of them than the server's cap: the server
// counts every connection toward the cap whatever it is doing, keeps only a little of each one's
// answers queued, and makes room by dropping readers, never the connection of a client whose
// request went through the gate to a route; a new connection of that client is taken in and
// served as well. (bench/web_reader_bench runs 1,100 of them against the front end at 1,024
// descriptors.)
TEST(WebServerLoad, ReadersThatNeverReadHoldNeitherTheCapNorTheOwner) {
    web::HttpServer::Limits limits;
    limits.maxConnections = 32;
    web::HttpServer server(limits);
    static const std::string big(256 * 1024, 'x');
    server.File("/big", big, "application/octet-stream");
    server.Get("/work", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("done", "text/plain");
    });
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.path == "/big" || req.get_header_value("X-Owner") == "yes")
            return httplib::Server::HandlerResponse::Unhandled;
        res.status = 403;
        return httplib::Server::HandlerResponse::Handled;
    });
    const int port = server.bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    server.start();
    ASSERT_EQ(server.maxConnections(), 32u);

    // Bytes the system holds unsent or unacknowledged for each of the server's connections.
    auto sendQueues = [port] {
        std::vector<unsigned long> out;
        std::ifstream tcp("/proc/net/tcp");
        std::string line;
        std::getline(tcp, line);
        char local[64], remote[64];
        unsigned st = 0;
        unsigned long tx = 0, rx = 0;
        while (std::getline(tcp, line))
            if (std::sscanf(line.c_str(), "%*d: %63s %63s %x %lx:%lx", local, remote, &st, &tx,
                            &rx) == 5 &&
                std::strtoul(std::strchr(local, ':') + 1, nullptr, 16) == unsigned(port) &&
                st == 1)  // established
                out.push_back(tx);
        return out;
    };

    web::testing::Readers readers(port, "127.0.0.1", 100, "/big", 50);
    plat::ui::TestHarness wait;
    ASSERT_TRUE(wait.waitUntil([&] { return readers.allSent() && readers.opened() >= 400; }));
    const std::string ask = "GET /work HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Owner: yes\r\n\r\n";
    auto answer = [&](int fd) {
        if (fd < 0 || ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != ssize_t(ask.size()))
            return -1;
        std::string in;
        char buf[1024];
        while (in.find("done") == std::string::npos) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 60000) != 1) return -1;
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return -1;
            in.append(buf, std::size_t(n));
        }
        return std::atoi(in.c_str() + 9);
    };
    const int kept = web::testing::connectLoopback(port);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(answer(kept), 200) << "kept-alive, request " << i;
        const int fresh = web::testing::connectLoopback(port);
        EXPECT_EQ(answer(fresh), 200) << "new connection, request " << i;
        if (fresh >= 0) ::close(fresh);
    }
    if (kept >= 0) ::close(kept);
    const std::size_t droppedBefore = readers.opened();
    ASSERT_TRUE(wait.waitUntil([&] { return readers.opened() >= droppedBefore + 100; }));
    EXPECT_LE(server.peakConnections(), 32u);
    const auto queues = sendQueues();
    EXPECT_FALSE(queues.empty());
    for (unsigned long q : queues) EXPECT_LT(q, 64u * 1024) << "bytes queued for a reader";
}

// A connection whose request went through the gate is never dropped to make room, so the write
// deadline is what bounds it: a client that asks for a large answer and never reads has its
// connection closed once the deadline passes, and the server goes on serving.
TEST(WebServerLoad, AnAnswerNeverReadEndsAtTheWriteDeadline) {
    web::HttpServer::Limits limits;
    limits.writeTime = std::chrono::milliseconds(200);
    web::HttpServer server(limits);
    static const std::string big(16 << 20, 'x');
    server.Get("/work", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.has_param("big") ? big : std::string("done"), "text/plain");
    });
    const int port = server.bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    server.start();
    const int never = web::testing::connectLoopback(port, false, 1024);
    ASSERT_GE(never, 0);
    const std::string ask = "GET /work?big=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    ASSERT_EQ(::send(never, ask.data(), ask.size(), MSG_NOSIGNAL), ssize_t(ask.size()));
    plat::ui::TestHarness wait;
    ASSERT_TRUE(wait.waitUntil([&] { return server.peakConnections() == 1; }));
    const bool ended = wait.waitUntil([&] { return server.connections() == 0; });
    EXPECT_TRUE(ended);
    // What the client finds: less than the answer, then the end.
    std::size_t got = 0;
    char buf[65536];
    if (ended)
        for (ssize_t n; (n = ::recv(never, buf, sizeof buf, 0)) > 0;) got += std::size_t(n);
    ::close(never);
    EXPECT_LT(got, big.size());
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/work");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body, "done");
}

// A stop closes at once a connection whose answer is a file, whoever asked, even in the middle of
// a write that would last the whole write time (a client that never reads held the stop so); an
// owner's request whose route runs still gets its answer.
TEST(WebServerLoad, AStopClosesFileReadersAtOnceAndAnswersARouteUnderWay) {
    std::atomic<bool> entered{false}, release{false};
    web::HttpServer::Limits limits;
    limits.writeTime = std::chrono::minutes(10);  // far past the wait for the readers' end
    web::HttpServer server(limits);
    struct Release {
        std::atomic<bool>& release;
        ~Release() { release = true; }  // before the server's stop waits for the route
    } releaseAtEnd{release};
    static const std::string big(8 << 20, 'x');  // past any send and receive buffers here
    server.File("/big", big, "application/octet-stream");
    server.Get("/work", [&](const httplib::Request& req, httplib::Response& res) {
        if (req.has_param("wait")) {
            entered = true;
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        res.set_content("done", "text/plain");
    });
    const int port = server.bind("127.0.0.1", 0);
    ASSERT_GT(port, 0);
    server.start();

    auto ask = [](int fd, const std::string& target) {
        const std::string head = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
        return fd >= 0 &&
               ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) == ssize_t(head.size());
    };
    // Reads until the text comes (true) or the connection ends (false).
    auto readUntil = [](int fd, const std::string& text) {
        std::string in;
        char buf[256];
        while (in.find(text) == std::string::npos) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) return false;
            in.append(buf, std::size_t(n));
        }
        return true;
    };
    // Two that read the start of the file's answer and no more: a stranger, and a connection
    // whose earlier request went through to a route.
    const int stranger = web::testing::connectLoopback(port, false, 1024);
    const int known = web::testing::connectLoopback(port, false, 1024);
    ASSERT_TRUE(ask(known, "/work"));
    ASSERT_TRUE(readUntil(known, "done"));
    for (int fd : {stranger, known}) {
        ASSERT_TRUE(ask(fd, "/big"));
        char head[12];
        ASSERT_EQ(::recv(fd, head, sizeof head, MSG_WAITALL), ssize_t(sizeof head));
        EXPECT_EQ(std::string(head, sizeof head), "HTTP/1.1 200");
    }
    const int owner = web::testing::connectLoopback(port);
    ASSERT_TRUE(ask(owner, "/work?wait=1"));
    plat::ui::TestHarness wait;
    ASSERT_TRUE(wait.waitUntil([&] { return entered.load(); }));
    EXPECT_EQ(server.connections(), 3u);

    std::thread stopping([&] { server.stop(); });
    const bool readersGone = wait.waitUntil([&] { return server.connections() == 1; });
    EXPECT_TRUE(readersGone) << "the readers still hold the stop";
    for (int fd : {stranger, known}) {
        EXPECT_FALSE(readUntil(fd, "never sent")) << "a reader's connection ends";
        ::close(fd);
    }
    release = true;
    EXPECT_TRUE(readUntil(owner, "done")) << "the owner's answer comes";
    stopping.join();
    ::close(owner);
    EXPECT_FALSE(server.running());
    EXPECT_EQ(server.connections(), 0u);
}

TEST_F(WebFrontEnd, ShowsTheModelAsDataAndRefusesInputForDisabledHiddenOrUnknownWindows) {
    showDialog();
    login();
    json m = model();
    ASSERT_TRUE(m.is_object());
    ASSERT_EQ(m["windows"].size(), 1u);
    const json& dlg = m["windows"][0];
    EXPECT_EQ(dlg["text"], "Web test");
    const json* list = nullptr;
    for (const json& c : dlg["children"])
        if (c["ctrl"] == 1002) list = &c;
    ASSERT_TRUE(list);
    // The row is the model's text as it stands: the client sets it as text.
    EXPECT_EQ((*list)["rows"][0]["cells"][0], "<script>x</script>");
    EXPECT_EQ((*list)["rows"][1]["cells"][0], "NODE1");

    struct Case {
        const char* what;
        json body;
        int status;
    } cases[] = {
        {"disabled", {{"type", "click"}, {"window", id(1003)}, {"x", 5}, {"y", 5}}, 409},
        {"hidden", {{"type", "click"}, {"window", id(1004)}, {"x", 5}, {"y", 5}}, 409},
        {"unknown", {{"type", "click"}, {"window", 12345678}, {"x", 5}, {"y", 5}}, 404},
        {"outside", {{"type", "click"}, {"window", id(1)}, {"x", 500}, {"y", 5}}, 400},
        {"text into a button", {{"type", "text"}, {"window", id(1)}, {"text", "x"}}, 409},
        {"no window", {{"type", "click"}}, 400},
        {"unknown kind", {{"type", "drag"}, {"window", id(1)}}, 400},
        // Fields of another type are bad requests, not server errors.
        {"kind as number", {{"type", 1}, {"window", id(1)}}, 400},
        {"point as text", {{"type", "click"}, {"window", id(1)}, {"x", "5"}, {"y", 5}}, 400},
        {"point beyond int", {{"type", "click"}, {"window", id(1)}, {"x", 1e10}, {"y", 5}}, 400},
        {"point as fraction", {{"type", "click"}, {"window", id(1)}, {"x", 1e300}, {"y", 5}}, 400},
        {"shift as number", {{"type", "key"}, {"window", id(1001)}, {"vk", 13}, {"shift", 1}}, 400},
        {"selection as text",
         {{"type", "select"}, {"window", id(1001)}, {"start", "1"}, {"end", 3}},
         400},
    };
    for (const auto& c : cases) EXPECT_EQ(postInput(c.body), c.status) << c.what;
    ASSERT_TRUE(h.waitIdle());
    h.onGui([&] { EXPECT_TRUE(commands.empty()); });

    // Text goes to the edit as the harness sets it; the next snapshot shows it.
    std::uint64_t v = m["version"];
    EXPECT_EQ(postInput({{"type", "text"}, {"window", id(1001)}, {"text", "FRESH1"}}), 200);
    ASSERT_TRUE(h.waitUntil([&] { return windowText(h.find(1001)) == L"FRESH1"; }));
    json next = model(v);
    EXPECT_GT(next["version"].get<std::uint64_t>(), v);
    EXPECT_NE(next.dump().find("FRESH1"), std::string::npos);
}

// The model is written as JSON text directly: quotes, backslashes, control characters and
// characters beyond the first plane reach the client as they stand, a lone surrogate as U+FFFD.
TEST_F(WebFrontEnd, TextsOfEveryKindOfCharacterReachTheClientAsTheyStand) {
    showDialog();
    login();
    const std::wstring text = L"a\"b\\c\n\td\x01\x1f \u00e9 \u65e5\u672c \U0001F600 </script>";
    h.onGui([&] {
        setWindowText(h.find(1001), text);
        listSetItemText(h.find(1002), 1, 0, std::wstring(L"x") + wchar_t(0xD800) + L"y");
    });
    ASSERT_TRUE(h.waitIdle());
    ASSERT_TRUE(front.publish(h.guiThread()));
    json m = model();
    ASSERT_TRUE(m.is_object());
    std::map<int, json> byCtrl;
    for (const json& c : m["windows"][0]["children"]) byCtrl[c["ctrl"].get<int>()] = c;
    EXPECT_EQ(byCtrl[1001]["text"], plat::toUtf8(text));
    EXPECT_EQ(byCtrl[1002]["rows"][1]["cells"][0], "x\xEF\xBF\xBDy");
    EXPECT_EQ(byCtrl[1]["text"], "OK");
    EXPECT_EQ(byCtrl[1003]["enabled"], false);
    EXPECT_EQ(m["windows"][0]["font"]["size"].get<int>() > 0, true);
}

// A poll names the version its client holds: windows unchanged since then come as {id, keep},
// changed ones whole, removed ones not at all, however far behind the client is.
TEST_F(WebFrontEnd, PollsAnswerWhatChangedSinceTheVersionTheClientHolds) {
    showDialog();
    login();
    const std::uint64_t v0 = model()["version"];
    auto change = [&](const std::function<void()>& fn) {
        h.onGui(fn);
        ASSERT_TRUE(h.waitIdle());
        ASSERT_TRUE(front.publish(h.guiThread()));
    };
    change([&] {
        setWindowText(h.find(1001), L"FRESH1");
        destroyWindow(h.find(1004));
    });
    const std::uint64_t v1 = front.version();
    change([&] { listSetItemText(h.find(1002), 1, 0, L"NODE2"); });
    const std::uint64_t v2 = front.version();
    ASSERT_GT(v1, v0);
    ASSERT_GT(v2, v1);

    // By control: "keep", or the edit's text, or the list's second row.
    auto shown = [](const json& m) {
        std::map<int, std::string> out;
        EXPECT_EQ(m["windows"].size(), 1u);
        for (const json& c : m["windows"][0]["children"]) {
            if (c.value("keep", false))
                out[-1] += "keep ";
            else if (c["ctrl"] == 1001)
                out[1001] = c["text"];
            else if (c["ctrl"] == 1002)
                out[1002] = c["rows"][1]["cells"][0];
            else
                out[c["ctrl"].get<int>()] = "whole";
        }
        return out;
    };
    using Seen = std::map<int, std::string>;
    // The whole model: on first load (0) and for a version the server never gave.
    for (std::uint64_t since : {std::uint64_t(0), v2 + 100}) {
        auto c = client();
        auto r = c.Get("/model?since=" + std::to_string(since), withSession());
        ASSERT_TRUE(r && r->status == 200);
        json m = json::parse(r->body);
        EXPECT_EQ(r->body.find("\"keep\""), std::string::npos) << since;
        EXPECT_EQ(shown(m),
                  (Seen{{1, "whole"}, {1001, "FRESH1"}, {1002, "NODE2"}, {1003, "whole"}}))
            << since;
    }
    // Behind by two changes, by one: each change that the client lacks, and nothing else.
    EXPECT_EQ(shown(model(v0)), (Seen{{-1, "keep keep "}, {1001, "FRESH1"}, {1002, "NODE2"}}));
    EXPECT_EQ(shown(model(v1)), (Seen{{-1, "keep keep keep "}, {1002, "NODE2"}}));
}

// A browser accepts compressed answers, but compressing costs more than sending on the loopback
// (brotli at its highest quality took 100 ms and more for one model document).
TEST_F(WebFrontEnd, AnswersGoOutUncompressedWhateverTheBrowserAccepts) {
    showDialog();
    login();
    for (const char* path : {"/model?since=0", "/app.js", "/"}) {
        auto c = client();
        c.set_decompress(false);
        httplib::Headers headers = withSession();
        headers.emplace("Accept-Encoding", "gzip, deflate, br");
        auto r = c.Get(path, headers);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
        EXPECT_EQ(r->get_header_value("Content-Encoding"), "") << path;
        EXPECT_GT(r->body.size(), 100u) << path;
    }
}

TEST_F(WebFrontEnd, ShowsStateImagesOverlaysBoldItemsAndTakesAnEditsSelection) {
    showDialog();
    login();
    HWND list = h.find(1002);
    HIMAGELIST states = imageListCreate(16, 16, 4, 0);
    h.onGui([&] {
        imageListAdd(states, createBitmap(Picture::filled(64, 16, rgb(0, 128, 0))), nullptr);
        listSetImageList(list, states, LVSIL_STATE);
        listSetItemState(list, 1, indexToStateImageMask(2) | indexToOverlayMask(1),
                         LVIS_STATEIMAGEMASK | LVIS_OVERLAYMASK);
        setWindowText(h.find(1001), L"NODE1");
    });
    json m = model();
    const json* lj = nullptr;
    for (const json& c : m["windows"][0]["children"])
        if (c["ctrl"] == 1002) lj = &c;
    ASSERT_TRUE(lj);
    EXPECT_EQ((*lj)["rows"][1]["state"], 2);
    EXPECT_EQ((*lj)["rows"][1]["overlay"], 1);
    EXPECT_FALSE((*lj)["rows"][0].contains("state"));
    auto sid = (*lj)["stateImages"].get<std::uintptr_t>();
    EXPECT_EQ(sid, reinterpret_cast<std::uintptr_t>(states));
    auto c = client();
    auto r = c.Get("/imagelist/" + std::to_string(sid) + "/1", withSession());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.substr(0, 2), "BM");
    r = c.Get("/imagelist/" + std::to_string(sid) + "/4", withSession());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);

    // The browser's selection in a text box becomes the edit's.
    EXPECT_EQ(postInput({{"type", "select"}, {"window", id(1001)}, {"start", 1}, {"end", 3}}), 200);
    ASSERT_TRUE(h.waitUntil([&] {
        int b = 0, e = 0;
        editGetSel(h.find(1001), b, e);
        return b == 1 && e == 3;
    }));
    EXPECT_EQ(postInput({{"type", "select"}, {"window", id(1)}, {"start", 1}, {"end", 3}}), 400);
}

TEST_F(WebFrontEnd, AClickReachesTheButtonAndItsMessageBoxIsAnsweredThroughTheFrontEnd) {
    showDialog();
    login();
    EXPECT_EQ(postInput({{"type", "click"}, {"window", id(1)}, {"x", 10}, {"y", 10}}), 200);
    json m;
    ASSERT_TRUE(h.waitUntil([&] {
        m = model();
        return m.is_object() && !m["boxes"].empty();
    }));
    const json& box = m["boxes"][0];
    EXPECT_EQ(box["text"], "Go on?");
    EXPECT_EQ(box["buttons"].size(), 2u);
    EXPECT_EQ(box["escape"], 0);  // a question of Yes or No stays up on Escape
    // While the box is up the windows below take no input.
    EXPECT_EQ(postInput({{"type", "click"}, {"window", id(1)}, {"x", 10}, {"y", 10}}), 409);
    auto c = client();
    // An id past int, negative or no number names no box: none is answered for it.
    const std::int64_t boxId = box["id"].get<std::int64_t>();
    struct Id {
        json id;
        int status;
    } ids[] = {{(std::int64_t(1) << 32) + boxId, 404},
               {json(std::uint64_t(-1)), 404},
               {-1, 404},
               {"abc", 400},
               {1.5, 400}};
    for (const Id& k : ids) {
        auto r = c.Post("/answer", withSession(), json{{"box", k.id}, {"answer", IDNO}}.dump(),
                        "application/json");
        ASSERT_TRUE(r) << k.id;
        EXPECT_EQ(r->status, k.status) << k.id;
    }
    ASSERT_FALSE(model()["boxes"].empty());
    auto bad = c.Post("/answer", withSession(), json{{"box", box["id"]}, {"answer", 1}}.dump(),
                      "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 400);  // a yes-no box has no OK
    auto text = c.Post("/answer", withSession(), json{{"box", box["id"]}, {"answer", "6"}}.dump(),
                       "application/json");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->status, 400);
    auto ok = c.Post("/answer", withSession(), json{{"box", box["id"]}, {"answer", IDYES}}.dump(),
                     "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    EXPECT_EQ(h.join(), IDOK);
    EXPECT_EQ(boxAnswer.load(), IDYES);
}

// A folder browser that tests its selection: the client asks whether OK is enabled for a path,
// and an answer with a refused path is turned down, the browser staying up.
TEST_F(WebFrontEnd, AFolderBrowserRefusesOkForASelectionItsTestTurnsDown) {
    login();
    h.start([] {
        const auto canChoose = [](const std::wstring& path) { return path == L"C:\\Good"; };
        return browseForFolder(nullptr, L"Pick", L"C:\\", canChoose) == L"C:\\Good" ? 1 : 0;
    });
    json m;
    ASSERT_TRUE(h.waitUntil([&] {
        m = model();
        return m.is_object() && !m["dialogs"].empty();
    }));
    const json dialog = m["dialogs"][0];
    EXPECT_EQ(dialog["checks"], true);
    auto c = client();
    const auto post = [&](const char* path, const json& body) {
        auto r = c.Post(path, withSession(), body.dump(), "application/json");
        return r ? std::pair(r->status, r->body) : std::pair(-1, std::string());
    };
    const struct {
        const char* path;
        bool ok;
    } cases[] = {{"C:\\Good", true}, {"C:\\Link", false}, {"", false}};
    for (const auto& k : cases) {
        auto [status, body] = post("/choosable", {{"dialog", dialog["id"]}, {"path", k.path}});
        EXPECT_EQ(status, 200) << k.path;
        EXPECT_EQ(json::parse(body, nullptr, false)["ok"], k.ok) << k.path;
    }
    EXPECT_EQ(post("/choosable", {{"dialog", 999}, {"path", "C:\\Good"}}).first, 404);
    EXPECT_EQ(post("/answer", {{"dialog", dialog["id"]}, {"ok", true}, {"path", "C:\\Link"}}).first,
              409);
    EXPECT_EQ(post("/answer", {{"dialog", dialog["id"]}, {"ok", true}, {"path", "C:\\Good"}}).first,
              200);
    EXPECT_EQ(h.join(), 1);
}

// The shell's documents: an address goes to the client as it is, a file through the front end
// (sandboxed), each listed once with a new id for the client to open in a new tab.
TEST_F(WebFrontEnd, ListsOpenedDocumentsAndServesTheirFilesSandboxed) {
    login();
    std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "opened.htm";
    std::ofstream(file) << "<p>opened</p>";
    openDocument({nullptr, L"https://www.calvory.example/", DocumentRequest::Kind::Address});
    openDocument({nullptr, plat::fromUtf8(file.string()), DocumentRequest::Kind::Html});
    json m = model();
    ASSERT_EQ(m["opened"].size(), 2u);
    EXPECT_EQ(m["opened"][0]["url"], "https://www.calvory.example/");
    std::string url = m["opened"][1]["url"];
    ASSERT_EQ(url.rfind("/document/", 0), 0u);
    EXPECT_GT(m["opened"][1]["id"].get<int>(), m["opened"][0]["id"].get<int>());

    auto c = client();
    auto doc = c.Get(url, withSession());
    ASSERT_TRUE(doc);
    EXPECT_EQ(doc->status, 200);
    EXPECT_EQ(doc->body, "<p>opened</p>");
    EXPECT_EQ(doc->get_header_value("Content-Security-Policy").rfind("sandbox", 0), 0u);
    auto anonymous = c.Get(url);
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 403);
    // The tab the browser opens for it carries the view key, which reads nothing else.
    auto tab = c.Get(url + "?view=" + view);
    ASSERT_TRUE(tab);
    EXPECT_EQ(tab->status, 200);
    EXPECT_EQ(tab->body, "<p>opened</p>");
    for (const std::string& other : {"/model?view=" + view, url + "?view=" + session}) {
        auto refused = c.Get(other);
        ASSERT_TRUE(refused) << other;
        EXPECT_EQ(refused->status, 403) << other;
    }
    auto address =
        c.Get("/document/" + std::to_string(m["opened"][0]["id"].get<int>()), withSession());
    ASSERT_TRUE(address);
    EXPECT_EQ(address->status, 404);
    std::filesystem::remove(file);
}

// A web view's document file is served at the text size of the page around it: the style goes
// into the document in its own encoding. UTF-16 (marked in either byte order, or unmarked as the
// platform writes it) and marked UTF-8 go out as UTF-8; an 8-bit file keeps its bytes and its own
// charset declaration.
TEST_F(WebFrontEnd, AWebViewsDocumentGetsItsTextSizeInItsOwnEncoding) {
    const std::wstring text =
        L"<!doctype html><html><head><title>t</title></head><body><p>\u00fcber</p></body></html>";
    const std::string utf8 = plat::toUtf8(text), le = plat::toUtf16le(text);
    std::string be = le;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2) std::swap(be[i], be[i + 1]);
    std::string latin1 =
        "<html><head><meta charset=\"iso-8859-1\"></head><body><p>\xFC"
        "ber</p></body></html>";
    struct Case {
        const char* name;
        std::string bytes;
        std::string shown;  // the answer without the style
        const char* type;
    } cases[] = {
        {"utf16le.htm", le, utf8, "text/html; charset=utf-8"},
        {"utf16le-marked.htm", "\xFF\xFE" + le, utf8, "text/html; charset=utf-8"},
        {"utf16be-marked.htm", "\xFE\xFF" + be, utf8, "text/html; charset=utf-8"},
        {"utf8-marked.htm", "\xEF\xBB\xBF" + utf8, utf8, "text/html; charset=utf-8"},
        {"latin1.htm", latin1, latin1, "text/html"},
    };
    plat::SimDomainBuilder sim;
    auto& node = sim.node(L"MASTER").drive(L'C', 1ull << 30, 1ull << 29);
    for (const Case& k : cases) node.file(L"C:\\Docs\\" + plat::fromUtf8(k.name), k.bytes);
    std::atomic<HWND> view{nullptr};
    h.start([&] {
        DialogTemplate t;
        EXPECT_TRUE(
            parseDialogTemplate("dialog 0 0 200 120\nstyle popup visible\n"
                                "control webview 1005 5 5 190 110\n",
                                t));
        HWND d = createDialogIndirect(t, nullptr, nullptr);
        view = getDlgItem(d, 1005);
        runModalLoop([d] { return !isWindow(d); });
        return 0;
    });
    ASSERT_TRUE(h.waitIdle());
    login();
    auto c = client();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        h.onGui([&] { webNavigate(view, L"C:\\Docs\\" + plat::fromUtf8(k.name)); });
        ASSERT_TRUE(front.publish(h.guiThread()));
        auto r = c.Get("/webview/" + std::to_string(reinterpret_cast<std::uintptr_t>(view.load())),
                       withSession());
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200);
        EXPECT_EQ(r->get_header_value("Content-Type"), k.type);
        // The style stands right after the head's start tag, as text of the document.
        const std::size_t head = r->body.find("<head>");
        ASSERT_NE(head, std::string::npos);
        const std::size_t end = r->body.find("</style>", head);
        ASSERT_NE(end, std::string::npos);
        EXPECT_EQ(r->body.compare(head + 6, 17, "<style>html{font:"), 0) << r->body;
        std::string shown = r->body;
        shown.erase(head + 6, end + 8 - head - 6);
        EXPECT_EQ(shown, k.shown);
    }
    h.onGui([&] {
        destroyWindow(getParent(view));
        postQuitMessage(0);  // the loop looks again
    });
    EXPECT_EQ(h.join(), 0);
}

// An open-file dialog lists the folders and files of the current node's drive, folders first,
// and only while it is open; nothing but a drive path is listed.
TEST_F(WebFrontEnd, AFileDialogListsTheNodesFoldersAndFiles) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER")
        .drive(L'C', 1ull << 30, 1ull << 29)
        .file(L"C:\\Logs\\b.log", "b")
        .file(L"C:\\Logs\\a.txt", "a")
        .file(L"C:\\Logs\\Zed\\c.log", "c");
    h.start([] {
        CommonDialogRequest r;
        r.kind = CommonDialogRequest::Kind::OpenFile;
        r.initialPath = L"C:\\Logs\\";
        CommonDialogAnswer a;
        return getOpenFileName(r, a) && a.ok && a.path == L"C:\\Logs\\Zed\\..\\b.log" ? 1 : 0;
    });
    login();
    json m;
    ASSERT_TRUE(h.waitUntil([&] {
        m = model();
        return m.is_object() && !m["dialogs"].empty();
    }));
    EXPECT_EQ(m["dialogs"][0]["drives"], json::array({"C:\\"}));
    std::string dialog = std::to_string(m["dialogs"][0]["id"].get<int>());
    auto c = client();
    auto list = [&](const std::string& id, const std::string& path) {
        return c.Get("/folder?dialog=" + id + "&path=" + httplib::detail::encode_query_param(path),
                     withSession());
    };
    auto r = list(dialog, "C:\\logs");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    json folder = json::parse(r->body);
    ASSERT_EQ(folder["entries"].size(), 3u);
    EXPECT_EQ(folder["entries"][0]["name"], "Zed");
    EXPECT_TRUE(folder["entries"][0]["folder"]);
    EXPECT_EQ(folder["entries"][1]["name"], "a.txt");
    EXPECT_EQ(folder["entries"][2]["name"], "b.log");
    EXPECT_FALSE(folder["entries"][2]["folder"]);

    struct Case {
        std::string dialog, path;
        int status;
    } cases[] = {
        {dialog, "\\\\MASTER\\C$\\Logs", 400},
        {dialog, "/etc", 400},
        {dialog, "C:/Logs", 400},
        {dialog, "Logs", 400},
        {dialog, "C:\\Missing", 404},
        {dialog, "C:\\..\\..\\etc", 400},
        {dialog, "C:\\Logs\\..\\..", 400},
        {"999", "C:\\Logs", 404},
        // An id read whole or not at all: past int, negative, or no number.
        {std::to_string((std::int64_t(1) << 32) + std::stoi(dialog)), "C:\\Logs", 404},
        {"18446744073709551617", "C:\\Logs", 404},
        {"-1", "C:\\Logs", 404},
        {"abc", "C:\\Logs", 400},
        {dialog + "abc", "C:\\Logs", 400},
        {"", "C:\\Logs", 400},
    };
    for (const Case& k : cases) {
        auto refused = list(k.dialog, k.path);
        ASSERT_TRUE(refused) << k.path;
        EXPECT_EQ(refused->status, k.status) << k.path;
    }
    auto anonymous = c.Get("/folder?dialog=" + dialog + "&path=C%3A%5C");
    ASSERT_TRUE(anonymous);
    EXPECT_EQ(anonymous->status, 403);

    // An answer is held to the same: a path that leaves its drive is refused, the dialog stays.
    auto answer = [&](const std::string& path) {
        return c.Post("/answer", withSession(),
                      json{{"dialog", std::stoi(dialog)}, {"ok", true}, {"path", path}}.dump(),
                      "application/json");
    };
    for (const json& id : {json((std::int64_t(1) << 32) + std::stoi(dialog)), json(-1)}) {
        for (const char* path : {"/answer", "/choosable"}) {
            auto r = c.Post(path, withSession(),
                            json{{"dialog", id}, {"ok", true}, {"path", "C:\\Logs"}}.dump(),
                            "application/json");
            ASSERT_TRUE(r) << path << id;
            EXPECT_EQ(r->status, 404) << path << id;
        }
    }
    auto named = c.Post("/choosable", withSession(),
                        json{{"dialog", "abc"}, {"path", "C:\\Logs"}}.dump(), "application/json");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->status, 400);
    for (const char* path : {"C:\\..\\..\\..\\..\\etc\\passwd", "/etc/passwd", "C:/Logs/b.log"}) {
        auto refused = answer(path);
        ASSERT_TRUE(refused) << path;
        EXPECT_EQ(refused->status, 400) << path;
    }
    auto answered = answer("C:\\Logs\\Zed\\..\\b.log");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
    EXPECT_EQ(h.join(), 1);
    // Gone with its dialog.
    auto after = list(dialog, "C:\\Logs");
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, 404);
}

TEST_F(WebFrontEnd, StoppingEndsPendingLongPollsAndWaitingBoxes) {
    showDialog();
    login();
    EXPECT_EQ(postInput({{"type", "click"}, {"window", id(1)}, {"x", 10}, {"y", 10}}), 200);
    ASSERT_TRUE(h.waitUntil([&] {
        json m = model();
        return m.is_object() && !m["boxes"].empty();
    }));
    // The model may still move on (the box's snapshot): poll again from the newest version until
    // a poll is left waiting.
    auto waiting = std::async(std::launch::async, [&] {
        auto c = client();
        for (;;) {
            auto r = c.Get("/model?since=" + std::to_string(front.version()), withSession());
            if (!r || r->status != 200) return r ? r->status : -1;
        }
    });
    EXPECT_TRUE(h.waitUntil([&] { return front.pendingPolls() == 1; }));
    front.stop();  // also when no poll waited: it ends the polling loop
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), 503);
    // The box got its default answer and the dialog went on.
    ASSERT_TRUE(h.waitUntil([&] { return boxAnswer != 0; }));
    EXPECT_EQ(boxAnswer.load(), IDYES);
    EXPECT_EQ(h.join(), IDOK);
}

// Runs `cycles` start/stop cycles on a thread of its own and waits on their progress: a cycle
// that makes no progress for a minute is a hang (the thread is then left behind, so that the
// test fails instead of hanging); otherwise the thread is joined, however long the whole run takes
// on a loaded machine or under a sanitizer, so none still cycles as the process ends.
template <class Cycle>
int runCycles(int cycles, Cycle cycle) {
    struct Progress {
        std::mutex m;
        std::condition_variable cv;
        int done = 0;
        bool ended = false;
    };
    auto p = std::make_shared<Progress>();
    std::thread worker([p, cycles, cycle] {
        int i = 0;
        for (; i < cycles && cycle(); ++i) {
            std::lock_guard<std::mutex> lock(p->m);
            p->done = i + 1;
            p->cv.notify_all();
        }
        std::lock_guard<std::mutex> lock(p->m);
        p->done = i;
        p->ended = true;
        p->cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(p->m);
    for (;;) {
        const int seen = p->done;
        if (p->ended) break;
        if (!p->cv.wait_for(lock, std::chrono::minutes(1),
                            [&] { return p->ended || p->done != seen; })) {
            lock.unlock();
            worker.detach();
            return -1;
        }
    }
    const int done = p->done;
    lock.unlock();
    worker.join();
    return done;
}

// A front end stopped right after it started ends every time, even when its listening thread
// had not begun to listen yet (such a stop once left that thread waiting for a connection).
TEST(WebFrontEndLifetime, StoppedRightAfterStartingItEnds) {
    const int done = runCycles(300, [] {
        web::FrontEnd front;
        if (front.start() != 0) return false;
        front.stop();
        return true;
    });
    ASSERT_GE(done, 0) << "a stop left the front end's thread running";
    EXPECT_EQ(done, 300);
}

// Two threads that stop the front end at once (Ctrl+C while the program ends) stop it once: the
// second waits for the first and finds it stopped.
TEST(WebFrontEndLifetime, TwoStopsAtOnceEndItOnce) {
    const int done = runCycles(50, [] {
        web::FrontEnd front;
        if (front.start() != 0) return false;
        std::thread other([&front] { front.stop(); });
        front.stop();
        other.join();
        return !front.running();
    });
    ASSERT_GE(done, 0) << "two stops at once left the front end stopping";
    EXPECT_EQ(done, 50);
}

// From here on the kernel refuses its random source (getrandom fails with ENOSYS, as on a kernel
// without it).
void refuseKernelRandom() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_getrandom, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
        ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
        std::_Exit(3);  // no filter: the death test fails on the exit code
}

// The start token, label, session and view key, and the platform's random numbers, come from the
// kernel: with its source refused, neither the front end nor the number is made of another (the
// C++ library's random device draws on the processor's instruction where there is one).
TEST(WebFrontEndSecrets, ComeFromTheKernelsRandomSource) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            refuseKernelRandom();
            web::FrontEnd front;
            (void)front.start();
        },
        "the kernel's random source cannot be read");
    EXPECT_DEATH(
        {
            refuseKernelRandom();
            std::printf("%llu\n", static_cast<unsigned long long>(plat::randomNumber()));
        },
        "the kernel's random source cannot be read");
}

}  // namespace
