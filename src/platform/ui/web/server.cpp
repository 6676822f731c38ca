#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <cwctype>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>
#include <unordered_map>

#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/model.h"
#include "platform/ui/web/hooks.h"
#include "platform/ui/web/http.h"
#include "platform/ui/web/snapshot.h"
#include "platform/ui/web/web.h"
#include "platform/ui/window.h"

namespace plat::ui::web {

using nlohmann::json;

namespace {

// Caps of the server: bodies, headers, and long polls pending per session (a newer one answers the
// oldest at once).
constexpr std::size_t kMaxBody = 64 * 1024;
constexpr std::size_t kMaxHeaders = 48;
constexpr std::size_t kMaxText = 32 * 1024;
constexpr std::size_t kMaxFolderEntries = 2000;
constexpr std::size_t kPollsPerSession = 4;
// The session travels only in this header, which the page's own script adds: a browser sends no
// header of its own accord, and every port of 127.0.0.1 would get a cookie.
constexpr const char* kSessionHeader = "X-Mirel-Session";
// The front end's host name is a random label under localhost, new at every start, so its origin
// is the run's alone: no one could have served it before (a service worker or storage left in
// the browser for 127.0.0.1:P or localhost:P reaches nothing of it). 16 bytes, 32 hex digits.
constexpr std::size_t kLabelBytes = 16;
constexpr std::string_view kLocalhost = ".localhost:";

// Label, token, session and view key: the kernel's random source, through the platform.
std::string randomHex(std::size_t bytes) {
    static const char* digits = "0123456789abcdef";
    unsigned char raw[64];
    std::string out;
    while (bytes > 0) {
        const std::size_t n = std::min(bytes, sizeof raw);
        randomBytes(raw, n);
        for (std::size_t k = 0; k < n; ++k) {
            out += digits[raw[k] >> 4];
            out += digits[raw[k] & 0xF];
        }
        bytes -= n;
    }
    return out;
}

bool lowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A start address as the platform makes it, and nothing else:
// http://<label>.localhost:<port>/?token=<token>, label and token lower-case hex.
bool platformAddress(std::string_view a) {
    constexpr std::string_view scheme = "http://", query = "/?token=";
    const std::size_t label = kLabelBytes * 2;
    if (a.size() > 256 || a.substr(0, scheme.size()) != scheme) return false;
    a.remove_prefix(scheme.size());
    if (a.size() < label || !lowerHex(a.substr(0, label)) ||
        a.substr(label, kLocalhost.size()) != kLocalhost)
        return false;
    a.remove_prefix(label + kLocalhost.size());
    const std::size_t slash = a.find('/');
    unsigned port = 0;
    if (slash == std::string_view::npos || slash > 5 ||
        std::from_chars(a.data(), a.data() + slash, port).ptr != a.data() + slash || port == 0 ||
        port > 65535 || a[0] == '0' || a.substr(slash, query.size()) != query)
        return false;
    a.remove_prefix(slash + query.size());
    return !a.empty() && lowerHex(a);
}

bool sameSecret(const std::string& a, const std::string& b) {
    if (a.empty() || a.size() != b.size()) return false;
    unsigned char d = 0;
    for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
    return d == 0;
}

// A decimal number that is the whole of text: false for a sign, a blank, or anything past it.
template <class T>
bool wholeNumber(std::string_view text, T& out) {
    const char* end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, out);
    return !text.empty() && text[0] != '-' && ec == std::errc() && at == end;
}

// The id of a box or dialog a request names: -1 for one no box or dialog can have (negative,
// beyond int), so the caller answers "no such"; false when it is no integer at all.
bool requestId(const nlohmann::json& v, int& out) {
    if (!v.is_number_integer()) return false;
    const std::int64_t n = v.is_number_unsigned()
                               ? std::int64_t(std::min<std::uint64_t>(v.get<std::uint64_t>(),
                                                                      std::uint64_t(INT64_MAX)))
                               : v.get<std::int64_t>();
    out = n < 0 || n > std::numeric_limits<int>::max() ? -1 : int(n);
    return true;
}
bool requestIdText(std::string_view text, int& out) {
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) text.remove_prefix(1);
    if (text.empty() || text.size() > 64 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    std::int64_t n = 0;
    const bool fits = wholeNumber(text, n) && n <= std::numeric_limits<int>::max();
    out = negative || !fits ? -1 : int(n);
    return true;
}

// A media type with its parameters taken off, as it stands (case aside).
bool mediaTypeIs(const std::string& header, std::string_view type) {
    std::string_view v(header);
    v = v.substr(0, v.find(';'));
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    return iequals(v, type);
}

// A drive path of the node (X:\...) whose ".." parts, applied as Windows applies them, never
// climb above the drive's root.
bool staysOnDrive(std::wstring_view path) {
    if (path.size() < 3 || !std::iswalpha(path[0]) || path[1] != L':' || path[2] != L'\\' ||
        path.find(L'/') != std::wstring_view::npos)
        return false;
    int depth = 0;
    for (std::size_t i = 3; i <= path.size();) {
        std::size_t j = path.find(L'\\', i);
        if (j == std::wstring_view::npos) j = path.size();
        const std::wstring_view part = path.substr(i, j - i);
        if (part == L"..") {
            if (--depth < 0) return false;
        } else if (!part.empty() && part != L".") {
            ++depth;
        }
        i = j + 1;
    }
    return true;
}

// The em of the text a control draws, in pixels: its own font, else the nearest parent's (a
// control made without one draws in its dialog's).
int textPixels(HWND hwnd) {
    HFONT font = nullptr;
    for (HWND cur = hwnd; cur && !font; cur = (getStyle(cur) & WS_CHILD) ? getParent(cur) : nullptr)
        font = fontOf(cur);
    LOGFONT lf;
    {
        std::lock_guard lock(plat::ui::detail::mu());
        lf = plat::ui::detail::fontLocked(font);
    }
    const TEXTMETRIC tm = fontMetrics(lf);
    return std::max(1, int(tm.height - tm.internalLeading));
}

// An HTML text with a style that sets its text at px pixels, placed at the start of its head
// (after the doctype, so the document keeps its standards mode). Headings and the rest keep
// their sizes relative to it. The text is UTF-8 or another encoding in which ASCII is itself.
std::string atTextSize(std::string text, int px) {
    const std::string style =
        "<style>html{font:" + std::to_string(px) + "px/1.3 sans-serif}</style>";
    const std::string upper = toUpperAscii(std::string_view(text).substr(0, 4096));
    std::size_t at = 0;
    for (const char* tag : {"<HEAD", "<!DOCTYPE"}) {
        const std::size_t open = upper.find(tag);
        const std::size_t close = open == std::string::npos ? open : upper.find('>', open);
        if (close != std::string::npos) {
            at = close + 1;
            break;
        }
    }
    text.insert(at, style);
    return text;
}

// A document file's bytes at that text size, the style written in the document's own encoding:
// UTF-16 (with its byte-order mark in either order, or without one as the platform writes it)
// and marked UTF-8 go out as UTF-8 (utf8 set); any other file keeps its bytes and its own charset
// declaration, ASCII being the same in each.
std::string documentAtTextSize(std::string bytes, int px, bool& utf8) {
    utf8 = true;
    if (bytes.rfind("\xFE\xFF", 0) == 0) {
        for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
        return atTextSize(toUtf8(fromUtf16le(std::string_view(bytes).substr(2))), px);
    }
    if (bytes.rfind("\xEF\xBB\xBF", 0) == 0) return atTextSize(bytes.substr(3), px);
    if (looksLikeUtf16le(bytes)) {
        const std::size_t mark = bytes.rfind("\xFF\xFE", 0) == 0 ? 2 : 0;
        return atTextSize(toUtf8(fromUtf16le(std::string_view(bytes).substr(mark))), px);
    }
    utf8 = false;
    return atTextSize(std::move(bytes), px);
}

void sendError(httplib::Response& res, int status, const std::string& what) {
    res.status = status;
    res.set_content(json{{"error", what}}.dump(), "application/json");
}

// The policy of the client's page: its own files, and images its script fetched.
constexpr const char* kPagePolicy =
    "default-src 'self'; img-src 'self' blob:; frame-src 'self'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
void setPagePolicy(httplib::Response& res) {
    res.set_header("Content-Security-Policy", kPagePolicy);
}

// The client's own files: they hold nothing of the program, so a page opened without a session
// loads them (and says so); each is answered from the library's memory.
struct ClientFile {
    const char* path;
    const char* name;  // of the embedded file
    const char* type;
};
constexpr ClientFile kClientFiles[] = {
    {"/", "index.html", "text/html; charset=utf-8"},
    {"/app.js", "app.js", "text/javascript; charset=utf-8"},
    {"/app.css", "app.css", "text/css; charset=utf-8"},
    {"/mirel-sans.ttf", "mirel-sans.ttf", "font/ttf"},
    {"/mirel-sans-bold.ttf", "mirel-sans-bold.ttf", "font/ttf"},
};

// A start address a browser cannot use, said to the person in a page of its own: what happened
// and how to get a new address (the program prints one each time it starts). The page of a used
// address runs the client's script, which takes the browser that claimed it back to its page.
void sendRefusedStart(httplib::Response& res, bool used) {
    static constexpr const char* kHead =
        "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<title>Start address refused</title><style>body{font:15px/1.5 sans-serif;margin:3em "
        "auto;max-width:36em;padding:0 1em;color:#222}h1{font-size:20px}</style>";
    static constexpr const char* kNewAddress =
        "<p>To open the program in this browser, end it where it runs (Ctrl+C in its terminal) "
        "and start it again: it prints a new start address, which works once, in the first "
        "browser that opens it.</p></body></html>";
    std::string page = kHead;
    if (used)
        page +=
            "<script src=\"/app.js\" defer></script></head><body id=\"refused\">"
            "<h1>This start address was used already.</h1><p>Each start address works once, "
            "in the first browser that opens it: the program's windows are shown there. Go on "
            "in that browser window.</p>";
    else
        page +=
            "</head><body id=\"refused\"><h1>This address does not open the program.</h1><p>"
            "It carries no start address this program gave (the token is missing, mistyped, or "
            "from an earlier run), so nothing of the program is shown here.</p>";
    page += kNewAddress;
    res.status = 403;
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src "
                   "'unsafe-inline'; frame-ancestors 'none'");
    res.set_content(page, "text/html; charset=utf-8");
}

// A field of a posted body; out keeps its fallback when the field is absent. False when the field
// is of another type (a text where a number belongs, a number beyond int): a bad request, never
// an exception out of the handler.
bool field(const json& body, const char* name, int& out) {
    auto it = body.find(name);
    if (it == body.end()) return true;
    if (it->is_number_unsigned()) {
        const std::uint64_t v = it->get<std::uint64_t>();
        if (v > std::uint64_t(std::numeric_limits<int>::max())) return false;
        out = int(v);
        return true;
    }
    if (!it->is_number_integer()) return false;
    const std::int64_t v = it->get<std::int64_t>();
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return false;
    out = int(v);
    return true;
}
bool field(const json& body, const char* name, bool& out) {
    auto it = body.find(name);
    if (it == body.end()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}
bool field(const json& body, const char* name, std::string& out) {
    auto it = body.find(name);
    if (it == body.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool webMode() {
    static const bool web = iequals(environmentVariable(L"MIREL_UI"), L"web");
    return web;
}

std::string childLinks();

// MIREL_UI_TIMING=1: each answer to an input tells standard error where its time went (the
// answer-time bench reads it).
bool timingMode() {
    static const bool on = environmentVariable(L"MIREL_UI_TIMING") == L"1";
    return on;
}

double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The CPU time of a thread by its clock (the GUI thread's, read from a handler's thread).
double clockMs(clockid_t clock) {
    timespec t{};
    if (::clock_gettime(clock, &t) != 0) return -1;
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double msSince(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

}  // namespace

// ---- the front end's state ---------------------------------------------------------------------

struct FrontEnd::Impl : std::enable_shared_from_this<Impl> {
    Options options;
    std::unique_ptr<HttpServer> server;
    std::atomic<bool> stopping{false};
    std::atomic<bool> running{false};
    // One stop at a time: a second (Ctrl+C while the program ends) waits for the first and then
    // finds nothing to do, rather than joining the listening thread a second time.
    std::mutex stopMu;
    int port = 0;
    // "<label>.localhost:<port>" and "http://" before it: the only Host and Origin answered.
    std::string host, origin;

    mutable std::mutex mu;
    std::condition_variable cv;
    std::string token;
    bool tokenUsed = false;
    std::string session;
    std::string viewKey;  // reads web views and opened documents, nothing else
    std::uint64_t version = 1;
    std::size_t polls = 0;
    // The long polls pending, by the number each got, and below which number a poll is
    // answered at once (a newer one took its place).
    std::set<std::uint64_t> pendingPolls;
    std::uint64_t nextPoll = 0, pollsAnsweredBelow = 0;
    // A published window: its own fields as JSON (its children left out), its children, and the
    // versions at which its own fields, and anything in its subtree, last changed. A poll names
    // the version its client holds: a subtree unchanged since then goes as {"id":…,"keep":true}
    // and the client keeps its copy, so a change costs what changed, not the whole model.
    struct Node {
        std::string own;
        std::vector<std::uintptr_t> children;
        std::uint64_t ownAt = 0, treeAt = 0;
    };
    struct Published {
        std::vector<std::uintptr_t> tops;  // front first
        std::unordered_map<std::uintptr_t, Node> nodes;
        std::vector<std::uintptr_t> postOrder;  // children before their parent
        detail::Snapshot snapshot;              // its images and web views (windows moved out)
    };
    std::map<std::uint32_t, Published> threads;
    struct Box {
        std::uint32_t thread = 0;
        BoxRequest request;
        bool answered = false;
        int answer = 0;
    };
    struct Dialog {
        std::uint32_t thread = 0;
        CommonDialogRequest request;
        bool answered = false;
        CommonDialogAnswer answer;
    };
    std::string children = "[]";  // the child front ends' links, as the clients got them last
    std::map<int, Box> boxes;
    std::map<int, Dialog> dialogs;
    // Documents the shell opened, newest last (a few kept): the client opens each new one in a
    // new tab.
    static constexpr std::size_t kDocumentsKept = 16;
    std::map<int, DocumentRequest> documents;
    int nextId = 1;
    std::shared_ptr<DialogProvider> provider;
    std::shared_ptr<DialogProvider> previousProvider;

    std::chrono::steady_clock::time_point bumpedAt;  // when the version last changed

    void bumpLocked() {
        ++version;
        bumpedAt = std::chrono::steady_clock::now();
        cv.notify_all();
    }

    // Timing mode: the inputs of each GUI thread not yet answered by a change, and the thread's
    // CPU time when it last published.
    struct Pending {
        std::string type;
        std::chrono::steady_clock::time_point at;
        double cpu = -1;  // the GUI thread's CPU time then
    };
    std::map<std::uint32_t, Pending> pendingInputs;
    std::map<std::uint32_t, clockid_t> cpuClocks;  // each GUI thread's CPU clock

    // Stamps the fresh windows against the published ones with the next version; false when
    // nothing differs.
    bool stampLocked(Published& fresh, const Published& old) const {
        const std::uint64_t next = version + 1;
        bool changed = fresh.tops != old.tops;
        for (std::uintptr_t id : fresh.postOrder) {
            Node& n = fresh.nodes[id];
            auto was = old.nodes.find(id);
            if (was == old.nodes.end()) {
                n.ownAt = n.treeAt = next;
                changed = true;
                continue;
            }
            n.ownAt = was->second.own == n.own ? was->second.ownAt : next;
            bool same = n.ownAt != next && n.children == was->second.children;
            for (std::size_t i = 0; same && i < n.children.size(); ++i)
                same = fresh.nodes[n.children[i]].treeAt != next;
            n.treeAt = same ? was->second.treeAt : next;
            changed = changed || !same;
        }
        return changed;
    }

    // On the GUI thread: its windows now; a new version when they differ from the last ones.
    void publishHere(std::uint32_t thread) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = timingMode() ? threadCpuMs() : 0;
        Published fresh;
        fresh.snapshot = detail::takeSnapshot(thread);
        fresh.tops = std::move(fresh.snapshot.tops);
        fresh.nodes.reserve(fresh.snapshot.windows.size());
        fresh.postOrder.reserve(fresh.snapshot.windows.size());
        for (auto& w : fresh.snapshot.windows) {
            fresh.nodes.emplace(w.id, Node{std::move(w.own), std::move(w.children)});
            fresh.postOrder.push_back(w.id);
        }
        fresh.snapshot.windows = {};
        std::lock_guard lock(mu);
        Published& p = threads[thread];
        const bool changed = stampLocked(fresh, p);
        if (timingMode()) timeAnswerLocked(thread, start, cpu0, changed);
        if (!changed) return;
        p = std::move(fresh);
        bumpLocked();
    }

    void timeAnswerLocked(std::uint32_t thread, std::chrono::steady_clock::time_point start,
                          double cpu0, bool changed) {
        const double cpu1 = threadCpuMs();
        if (!cpuClocks.count(thread)) {
            clockid_t clock;
            if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) cpuClocks[thread] = clock;
        }
        auto it = pendingInputs.find(thread);
        if (!changed || it == pendingInputs.end()) return;
        const double work = it->second.cpu >= 0 ? std::max(0.0, cpu0 - it->second.cpu) : 0;
        std::fprintf(stderr,
                     "[ui] answer %s: %.2f ms from the input to the change published; GUI thread "
                     "CPU %.2f ms before the snapshot, snapshot %.2f ms (CPU %.2f ms)\n",
                     it->second.type.c_str(), msSince(it->second.at), work, msSince(start),
                     cpu1 - cpu0);
        pendingInputs.erase(it);
    }

    bool blockedLocked(std::uint32_t thread) const {
        for (const auto& [id, b] : boxes)
            if (b.thread == thread && !b.answered) return true;
        for (const auto& [id, d] : dialogs)
            if (d.thread == thread && !d.answered) return true;
        return false;
    }

    static void appendWindow(std::string& out, const Published& p, std::uintptr_t id,
                             std::uint64_t since) {
        const Node& n = p.nodes.at(id);
        if (n.treeAt <= since) {
            out += "{\"id\":" + std::to_string(id) + ",\"keep\":true}";
            return;
        }
        out.append(n.own, 0, n.own.size() - 1);  // its fields, without the closing brace
        out += ",\"ov\":" + std::to_string(n.ownAt) + ",\"children\":[";
        for (std::size_t i = 0; i < n.children.size(); ++i) {
            if (i) out += ',';
            appendWindow(out, p, n.children[i], since);
        }
        out += "]}";
    }

    // The model for a client that holds version since (0: none, the whole of it). Each window
    // carries "ov", the version of its own fields, for the client to tell a changed one.
    std::string documentLocked(std::uint64_t since = 0) const {
        if (since > version) since = 0;
        std::string out = "{\"version\":" + std::to_string(version) + ",\"windows\":[";
        bool first = true;
        for (const auto& [thread, p] : threads) {
            if (!hasQueue(thread)) continue;
            for (std::uintptr_t top : p.tops) {
                if (!first) out += ",";
                appendWindow(out, p, top, since);
                first = false;
            }
        }
        json boxList = json::array(), dialogList = json::array();
        for (const auto& [id, b] : boxes) {
            if (b.answered) continue;
            json buttons = json::array();
            for (const auto& [text, code] : boxButtons(b.request.type))
                buttons.push_back({{"text", toUtf8(text)}, {"answer", code}});
            boxList.push_back({{"id", id},
                               {"owner", reinterpret_cast<std::uintptr_t>(b.request.owner)},
                               {"caption", toUtf8(b.request.caption)},
                               {"text", toUtf8(b.request.text)},
                               {"icon", b.request.type & MB_ICONMASK},
                               {"default", boxDefaultAnswer(b.request.type)},
                               {"escape", boxEscapeAnswer(b.request.type)},
                               {"buttons", std::move(buttons)}});
        }
        static const char* kinds[] = {"open", "save", "folder", "print"};
        for (const auto& [id, d] : dialogs) {
            if (d.answered) continue;
            json drives = json::array();
            // The current node's drives, as the path mapper answers for them.
            for (wchar_t letter = L'C'; letter <= L'Z'; ++letter) {
                std::uint64_t total = 0, free = 0;
                std::wstring root = std::wstring(1, letter) + L":\\";
                if (driveSpace(root, total, free) == 0) drives.push_back(toUtf8(root));
            }
            dialogList.push_back({{"id", id},
                                  {"kind", kinds[int(d.request.kind)]},
                                  {"title", toUtf8(d.request.title)},
                                  {"filter", toUtf8(d.request.filter)},
                                  {"initial", toUtf8(d.request.initialPath)},
                                  {"checks", bool(d.request.canChoose)},
                                  {"drives", std::move(drives)}});
        }
        json opened = json::array();
        for (const auto& [id, d] : documents) {
            std::string url = d.kind == DocumentRequest::Kind::Address
                                  ? toUtf8(d.target)
                                  : "/document/" + std::to_string(id);
            opened.push_back({{"id", id}, {"url", url}, {"target", toUtf8(d.target)}});
        }
        out += "],\"children\":" + children +
               ",\"boxes\":" + boxList.dump(-1, ' ', false, json::error_handler_t::replace) +
               ",\"dialogs\":" + dialogList.dump(-1, ' ', false, json::error_handler_t::replace) +
               ",\"opened\":" + opened.dump(-1, ' ', false, json::error_handler_t::replace) + "}";
        return out;
    }

    // The children's links as the registry's watcher last read them.
    void refreshChildrenLocked() {
        std::string text = childLinks();
        if (text == children) return;
        children = std::move(text);
        bumpLocked();
    }
    void refreshChildren() {
        std::lock_guard lock(mu);
        refreshChildrenLocked();
    }

    bool publishedImage(std::uintptr_t id) const {
        for (const auto& [t, p] : threads)
            if (p.snapshot.images.count(id)) return true;
        return false;
    }
    bool publishedWebView(std::uintptr_t id) const {
        for (const auto& [t, p] : threads)
            if (p.snapshot.webViews.count(id)) return true;
        return false;
    }

    // ---- requests ----

    // Decides on a request from its head alone, before any body is read: Unhandled lets it
    // through to its route.
    httplib::Server::HandlerResponse gate(const httplib::Request& req, httplib::Response& res) {
        using Outcome = httplib::Server::HandlerResponse;
        // Every answer goes out as it is: compressing a model document costs more than it saves
        // on the loopback.
        const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
        // Only the run's own name: 127.0.0.1, localhost and any other name of this port are
        // origins a page or a service worker could have been left on before the run.
        // The launch file's form posts the start token from a file, a page of no origin: the
        // browser sends "null" and calls it another site. The token is its proof, as the start
        // address's is.
        const bool launch = req.method == "POST" && req.path == "/";
        const auto hosts = req.headers.equal_range("Host");
        const auto origins = req.headers.equal_range("Origin");
        if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second ||
            hosts.first->second != host ||
            (origins.first != origins.second &&
             (std::next(origins.first) != origins.second ||
              (origins.first->second != origin && !(launch && origins.first->second == "null"))))) {
            sendError(res, 403, "wrong host or origin");
            return Outcome::Handled;
        }
        // A service worker would outlive the run in the browser: none is registered from here.
        if (req.has_header("Service-Worker")) {
            sendError(res, 403, "no service worker");
            return Outcome::Handled;
        }
        if (stopping) {
            sendError(res, 503, "the program is ending");
            return Outcome::Handled;
        }
        if (req.headers.size() > kMaxHeaders) {
            sendError(res, 431, "too many headers");
            return Outcome::Handled;
        }
        // A browser asks for the site's icon with every page, the refused ones too: there is
        // none, which is no error.
        if (req.method == "GET" && req.path == "/favicon.ico") {
            res.status = 204;
            return Outcome::Handled;
        }
        // Every port of 127.0.0.1 and every name under localhost may be the same site: what a
        // page of another one makes the browser ask is refused. The page itself may be opened from
        // a link anywhere (a parent's front end links its child's start address): it holds nothing,
        // and the start token is its own proof.
        const bool page = (req.method == "GET" && req.path == "/") || launch;
        if (!page && req.has_header("Sec-Fetch-Site")) {
            const std::string site = req.get_header_value("Sec-Fetch-Site");
            if (site != "same-origin" && site != "none") {
                sendError(res, 403, "request from another site");
                return Outcome::Handled;
            }
        }
        if (req.method == "GET" && req.path == "/" && req.has_param("token")) {
            claim(req.get_param_value("token"), res);
            return Outcome::Handled;
        }
        if (launch) {
            if (!mediaTypeIs(req.get_header_value("Content-Type"),
                             "application/x-www-form-urlencoded")) {
                sendError(res, 415, "a form expected");
                return Outcome::Handled;
            }
            return Outcome::Unhandled;  // its body holds the token
        }
        // The client's own files hold nothing of the program: a page opened without a session
        // loads them and says so.
        if (req.method == "GET" && publicFile(req.path)) return Outcome::Unhandled;
        {
            std::lock_guard lock(mu);
            // What the browser loads by itself in a frame or a tab (a web view, an opened
            // document) carries the view key, which reads those and nothing else.
            const bool viewed =
                req.method == "GET" &&
                (req.path.rfind("/webview/", 0) == 0 || req.path.rfind("/document/", 0) == 0) &&
                sameSecret(req.get_param_value("view"), viewKey);
            if (!viewed && !sameSecret(req.get_header_value(kSessionHeader), session)) {
                sendError(res, 403, "no session");
                return Outcome::Handled;
            }
        }
        if (req.method == "POST" &&
            !mediaTypeIs(req.get_header_value("Content-Type"), "application/json")) {
            sendError(res, 415, "JSON expected");
            return Outcome::Handled;
        }
        return Outcome::Unhandled;
    }

    static bool publicFile(const std::string& path) {
        for (const ClientFile& f : kClientFiles)
            if (path == f.path) return true;
        return false;
    }

    // The start token, from the start address or the launch file's form: its first use gets
    // the page with the session in it for the page's script to keep (never a cookie, which
    // every port of the host would get). Later uses get a page that says so; the browser that
    // claimed it goes on from there with the session it kept. The process's front end tells
    // its console of both, so a person whose browser was refused learns that another took it.
    void claim(const std::string& given, httplib::Response& res) {
        std::lock_guard lock(mu);
        const bool right = sameSecret(given, token);
        if (tokenUsed || !right) {
            // Only the holder of the right token learns that it was used.
            sendRefusedStart(res, tokenUsed && right);
            if (tokenUsed && right && options.console)
                say("[ui] the start address was used again and refused: it works once, in the "
                    "browser that opened it first. If that was not your browser, another "
                    "program took it: end this one (Ctrl+C) and start it again.\n");
            return;
        }
        tokenUsed = true;
        if (options.console)
            say("[ui] the start address was claimed: the windows are shown in the browser that "
                "opened it\n");
        session = randomHex(32);
        viewKey = randomHex(32);
        std::string page(embeddedFile("index.html"));
        const std::string secrets = "<meta name=\"mirel-session\" content=\"" + session +
                                    "\">\n<meta name=\"mirel-view\" content=\"" + viewKey + "\">\n";
        const std::size_t at = page.find("<title>");
        page.insert(at == std::string::npos ? 0 : at, secrets);
        setPagePolicy(res);
        res.set_content(page, "text/html; charset=utf-8");
    }

    // The launch file's form: a body of the token alone ("token=<hex>"; anything else is no
    // token of this run's).
    void claimPosted(const httplib::Request& req, httplib::Response& res) {
        constexpr std::string_view key = "token=";
        const std::string_view body = req.body;
        std::string given;
        if (body.substr(0, key.size()) == key && lowerHex(body.substr(key.size())))
            given = body.substr(key.size());
        claim(given, res);
    }

    static void say(std::string_view line) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }

    // Reads a posted body as one whole JSON object (a NUL or anything after the value is no
    // part of one); false after answering 400.
    static bool jsonBody(const httplib::Request& req, httplib::Response& res, json& out) {
        if (req.body.find('\0') == std::string::npos)
            out = json::parse(req.body, nullptr, false);
        else
            out = json::value_t::discarded;
        if (out.is_object()) return true;
        sendError(res, 400, "bad JSON");
        return false;
    }

    void poll(const httplib::Request& req, httplib::Response& res) {
        std::uint64_t since = 0;
        if (req.has_param("since") && !wholeNumber(req.get_param_value("since"), since))
            return sendError(res, 400, "bad version");
        std::unique_lock lock(mu);
        const std::uint64_t ticket = nextPoll++;
        pendingPolls.insert(ticket);
        // A reload or a second tab leaves polls behind: past the cap the oldest is answered
        // now, so they cannot pile up.
        if (pendingPolls.size() > kPollsPerSession) {
            pollsAnsweredBelow = *pendingPolls.begin() + 1;
            pendingPolls.erase(pendingPolls.begin());
            cv.notify_all();
        }
        ++polls;
        // A child front end coming or going wakes us through the registry's watcher.
        refreshChildrenLocked();
        cv.wait_for(lock, options.pollWait,
                    [&] { return stopping || version != since || ticket < pollsAnsweredBelow; });
        --polls;
        pendingPolls.erase(ticket);
        if (stopping) return sendError(res, 503, "the program is ending");
        res.set_content(documentLocked(since), "application/json");
        if (timingMode() && version != since)
            std::fprintf(stderr, "[ui] poll answered version %llu (%zu bytes) %.2f ms after it\n",
                         static_cast<unsigned long long>(version), res.body.size(),
                         msSince(bumpedAt));
    }

    // A window a person may act on: known, shown and enabled, with no box over it.
    HWND usable(const json& body, httplib::Response& res, std::uint32_t& thread) {
        const json* id = body.contains("window") ? &body["window"] : nullptr;
        if (!id || !id->is_number_unsigned()) {
            sendError(res, 400, "no window named");
            return nullptr;
        }
        HWND hwnd = reinterpret_cast<HWND>(id->get<std::uintptr_t>());
        thread = getThreadOf(hwnd);
        {
            std::lock_guard lock(mu);
            if (!thread || !threads.count(thread)) {
                sendError(res, 404, "no such window");
                return nullptr;
            }
            if (blockedLocked(thread)) {
                sendError(res, 409, "a message box is open");
                return nullptr;
            }
        }
        if (!isWindowVisible(hwnd)) {
            sendError(res, 409, "the window is hidden");
            return nullptr;
        }
        for (HWND cur = hwnd; cur; cur = (getStyle(cur) & WS_CHILD) ? getParent(cur) : nullptr)
            if (!isWindowEnabled(cur)) {
                sendError(res, 409, "the window is disabled");
                return nullptr;
            }
        return hwnd;
    }

    void input(const httplib::Request& req, httplib::Response& res) {
        const auto arrived = std::chrono::steady_clock::now();
        json body;
        if (!jsonBody(req, res, body)) return;
        std::uint32_t thread = 0;
        HWND hwnd = usable(body, res, thread);
        if (!hwnd) return;
        std::string type;
        if (!field(body, "type", type)) return sendError(res, 400, "bad input type");
        // Timing mode: noted before the input reaches the thread, taken back when refused.
        struct Timed {
            Impl* impl;
            std::uint32_t thread;
            bool noted = false, answered = false;
            ~Timed() {
                if (!noted || answered) return;
                std::lock_guard lock(impl->mu);
                impl->pendingInputs.erase(thread);
            }
        } timed{this, thread};
        if (timingMode()) {
            std::lock_guard lock(mu);
            auto clock = cpuClocks.find(thread);
            const double cpu = clock != cpuClocks.end() ? clockMs(clock->second) : -1;
            timed.noted = pendingInputs.try_emplace(thread, Pending{type, arrived, cpu}).second;
        }
        using plat::ui::detail::Kind;
        Kind kind = plat::ui::detail::kindOfClass(getClassName(hwnd));
        if (type == "click" || type == "dblclick") {
            RECT r;
            getWindowRect(hwnd, r);
            int x = -1, y = -1;
            if (!field(body, "x", x) || !field(body, "y", y)) x = -1;
            if (x < 0 || y < 0 || x >= r.width() || y >= r.height())
                return sendError(res, 400, "the point is outside the window");
            POINT p{r.left + x, r.top + y};
            HWND root = getAncestorRoot(hwnd);
            std::vector<plat::ui::detail::InputEvent> events;
            auto mouse = [&](UINT msg, WPARAM keys) {
                plat::ui::detail::InputEvent e;
                e.message = msg;
                e.screen = p;
                e.wParam = keys;
                e.root = root;
                events.push_back(e);
            };
            mouse(WM_MOUSEMOVE, 0);
            mouse(WM_LBUTTONDOWN, MK_LBUTTON);
            mouse(WM_LBUTTONUP, 0);
            if (type == "dblclick") {
                mouse(WM_LBUTTONDBLCLK, MK_LBUTTON);
                mouse(WM_LBUTTONUP, 0);
            }
            plat::ui::detail::queueMouseEvents(events);
        } else if (type == "text") {
            if (kind != Kind::Edit || (getStyle(hwnd) & ES_READONLY))
                return sendError(res, 409, "the window takes no text");
            if (!body.contains("text") || !body["text"].is_string() ||
                body["text"].get_ref<const std::string&>().size() > kMaxText)
                return sendError(res, 400, "bad text");
            std::wstring text = fromUtf8(body["text"].get<std::string>());
            invokeOnThread(thread, [hwnd, text] {
                if (windowText(hwnd) != text) setWindowText(hwnd, text);
            });
        } else if (type == "focus") {
            invokeOnThread(thread, [hwnd] { setFocus(hwnd); });
        } else if (type == "key") {
            static const int allowed[] = {VK_BACK,  VK_TAB,  VK_RETURN, VK_ESCAPE,
                                          VK_SPACE, VK_LEFT, VK_UP,     VK_RIGHT,
                                          VK_DOWN,  VK_HOME, VK_END,    VK_DELETE};
            int vk = 0;
            bool shift = false;
            if (!field(body, "vk", vk) ||
                std::find(std::begin(allowed), std::end(allowed), vk) == std::end(allowed) ||
                !field(body, "shift", shift))
                return sendError(res, 400, "bad key");
            invokeOnThread(thread, [hwnd] {
                if (getFocus() != hwnd) setFocus(hwnd);
            });
            if (shift) queueKey(thread, WM_KEYDOWN, VK_SHIFT);
            queueKey(thread, WM_KEYDOWN, vk);
            queueKey(thread, WM_KEYUP, vk);
            if (shift) queueKey(thread, WM_KEYUP, VK_SHIFT);
        } else if (type == "select") {
            // A selection made in the browser's text box.
            int b = -1, e = -1;
            if (!field(body, "start", b) || !field(body, "end", e)) b = -1;
            if (kind != Kind::Edit || b < 0 || e < 0) return sendError(res, 400, "bad selection");
            invokeOnThread(thread, [hwnd, b, e] { editSetSel(hwnd, b, e); });
        } else if (type == "combo") {
            int row = -1;
            if (!field(body, "row", row)) row = -1;
            if (kind != Kind::ComboBox || row < 0 || row >= comboGetCount(hwnd))
                return sendError(res, 400, "no such row");
            invokeOnThread(thread, [hwnd, row] { comboSelectByUser(hwnd, row); });
        } else {
            return sendError(res, 400, "unknown input");
        }
        timed.answered = true;
        res.set_content("{\"ok\":true}", "application/json");
    }

    void answer(const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!jsonBody(req, res, body)) return;
        std::uint32_t thread = 0;
        int id = -1;
        {
            std::lock_guard lock(mu);
            if (body.contains("box") && requestId(body["box"], id)) {
                auto it = boxes.find(id);
                if (it == boxes.end() || it->second.answered)
                    return sendError(res, 404, "no such box");
                int a = 0;
                if (!field(body, "answer", a)) return sendError(res, 400, "bad answer");
                auto buttons = boxButtons(it->second.request.type);
                if (std::none_of(buttons.begin(), buttons.end(),
                                 [&](const auto& b) { return b.second == a; }))
                    return sendError(res, 400, "the box has no such button");
                it->second.answered = true;
                it->second.answer = a;
                thread = it->second.thread;
            } else if (body.contains("dialog") && requestId(body["dialog"], id)) {
                auto it = dialogs.find(id);
                if (it == dialogs.end() || it->second.answered)
                    return sendError(res, 404, "no such dialog");
                CommonDialogAnswer a;
                if (!field(body, "ok", a.ok)) return sendError(res, 400, "bad answer");
                const json& path = body.contains("path") ? body["path"] : json();
                if (a.ok && (!path.is_string() || path.get_ref<const std::string&>().empty() ||
                             path.get_ref<const std::string&>().size() > 4096))
                    return sendError(res, 400, "bad path");
                if (a.ok) a.path = fromUtf8(path.get<std::string>());
                // What a person can pick: a path of the node's drives, never one that leaves
                // its drive (the listing refuses those too).
                if (a.ok && it->second.request.kind != CommonDialogRequest::Kind::Print &&
                    !staysOnDrive(a.path))
                    return sendError(res, 400, "not a drive path");
                if (a.ok && it->second.request.canChoose && !it->second.request.canChoose(a.path))
                    return sendError(res, 409, "OK is disabled for that folder");
                int copies = 1;
                if (!field(body, "copies", copies)) return sendError(res, 400, "bad answer");
                a.copies = std::clamp(copies, 1, 999);
                it->second.answered = true;
                it->second.answer = a;
                thread = it->second.thread;
            } else {
                return sendError(res, 400, "bad answer");
            }
            bumpLocked();
        }
        postThreadMessage(thread, WM_NULL, 0, 0);  // wakes the box's modal loop
        res.set_content("{\"ok\":true}", "application/json");
    }

    // A folder of the current node, for a file or folder dialog that is open: what a person
    // picks from. Only drive paths (X:\...), which the path mapper keeps on the node's drive.
    void folder(const httplib::Request& req, httplib::Response& res) {
        int id = -1;
        if (!requestIdText(req.get_param_value("dialog"), id))
            return sendError(res, 400, "bad dialog id");
        {
            std::lock_guard lock(mu);
            auto it = dialogs.find(id);
            if (it == dialogs.end() || it->second.answered ||
                it->second.request.kind == CommonDialogRequest::Kind::Print)
                return sendError(res, 404, "no such dialog");
        }
        std::string utf8 = req.get_param_value("path");
        if (utf8.size() > 4096) return sendError(res, 400, "bad path");
        std::wstring path = fromUtf8(utf8);
        if (!staysOnDrive(path)) return sendError(res, 400, "not a drive path");
        std::vector<DirEntry> entries;
        if (std::uint32_t rc = listDirectory(path, entries))
            return sendError(res, 404, "the folder cannot be read (" + std::to_string(rc) + ")");
        // Folders first, each group in name order as the listing gives it.
        std::stable_partition(entries.begin(), entries.end(),
                              [](const DirEntry& e) { return (e.attrs & kAttrDirectory) != 0; });
        json list = json::array();
        for (const DirEntry& e : entries) {
            if (list.size() == kMaxFolderEntries) break;
            list.push_back({{"name", toUtf8(e.name)},
                            {"folder", (e.attrs & kAttrDirectory) != 0},
                            {"size", e.size}});
        }
        json out{{"path", toUtf8(path)},
                 {"entries", std::move(list)},
                 {"more", entries.size() > kMaxFolderEntries}};
        res.set_content(out.dump(-1, ' ', false, json::error_handler_t::replace),
                        "application/json");
    }

    // Whether a folder browser enables OK for the path the user selected.
    void choosable(const httplib::Request& req, httplib::Response& res) {
        json body;
        if (!jsonBody(req, res, body)) return;
        int id = -1;
        if (!body.contains("dialog") || !requestId(body["dialog"], id) || !body.contains("path") ||
            !body["path"].is_string() || body["path"].get_ref<const std::string&>().size() > 4096)
            return sendError(res, 400, "bad request");
        std::function<bool(const std::wstring&)> canChoose;
        {
            std::lock_guard lock(mu);
            auto it = dialogs.find(id);
            if (it == dialogs.end() || it->second.answered)
                return sendError(res, 404, "no such dialog");
            canChoose = it->second.request.canChoose;
        }
        const bool ok = !canChoose || canChoose(fromUtf8(body["path"].get<std::string>()));
        res.set_content(ok ? "{\"ok\":true}" : "{\"ok\":false}", "application/json");
    }

    void bitmap(const httplib::Request& req, httplib::Response& res) {
        std::uintptr_t id = 0;
        if (!wholeNumber(req.matches[1].str(), id)) return sendError(res, 404, "no such image");
        {
            std::lock_guard lock(mu);
            if (!publishedImage(id)) return sendError(res, 404, "no such image");
        }
        Picture picture;
        {
            std::lock_guard lock(plat::ui::detail::mu());
            auto* o = plat::ui::detail::gdiLocked(reinterpret_cast<HGDIOBJ>(id));
            if (!o || o->picture.width <= 0) return sendError(res, 404, "no such image");
            picture = o->picture;
        }
        res.set_content(writeBmp(picture), "image/bmp");
    }

    // One image of an image list a snapshot named.
    void listImage(const httplib::Request& req, httplib::Response& res) {
        std::uintptr_t id = 0;
        std::size_t index = 0;
        if (!wholeNumber(req.matches[1].str(), id) || !wholeNumber(req.matches[2].str(), index))
            return sendError(res, 404, "no such image");
        {
            std::lock_guard lock(mu);
            if (!publishedImage(id)) return sendError(res, 404, "no such image");
        }
        Picture picture;
        {
            std::lock_guard lock(plat::ui::detail::mu());
            auto* il = plat::ui::detail::imageListLocked(reinterpret_cast<HIMAGELIST>(id));
            if (!il || index >= il->images.size()) return sendError(res, 404, "no such image");
            picture = il->images[index];
        }
        res.set_content(writeBmp(picture), "image/bmp");
    }

    void webView(const httplib::Request& req, httplib::Response& res) {
        std::uintptr_t id = 0;
        if (!wholeNumber(req.matches[1].str(), id)) return sendError(res, 404, "no such web view");
        HWND hwnd = reinterpret_cast<HWND>(id);
        {
            std::lock_guard lock(mu);
            if (!publishedWebView(id) || !isWindow(hwnd))
                return sendError(res, 404, "no such web view");
        }
        // What the control holds, shown with no script and nothing from outside.
        res.set_header("Content-Security-Policy",
                       "sandbox; default-src 'none'; img-src 'self'; style-src 'unsafe-inline'; "
                       "frame-ancestors 'self'");
        // The document's text at the size of the page around it, not the browser's default.
        const int px = textPixels(hwnd);
        std::wstring html = webHtml(hwnd);
        if (!html.empty())
            return res.set_content(atTextSize(toUtf8(html), px), "text/html; charset=utf-8");
        std::wstring url = webUrl(hwnd);
        std::wstring path = url;
        if (path.rfind(L"file:///", 0) == 0) {
            path = path.substr(8);
            std::replace(path.begin(), path.end(), L'/', L'\\');
        }
        std::string bytes;
        bool windowsPath = (path.size() > 2 && path[1] == L':') || path.rfind(L"\\\\", 0) == 0;
        if (windowsPath && readFile(path, bytes) == 0) {
            bool utf8 = false;
            std::string shown = documentAtTextSize(std::move(bytes), px, utf8);
            return res.set_content(shown, utf8 ? "text/html; charset=utf-8" : "text/html");
        }
        std::string shown;
        for (char c : toUtf8(url)) {
            if (c == '<')
                shown += "&lt;";
            else if (c == '>')
                shown += "&gt;";
            else if (c == '&')
                shown += "&amp;";
            else
                shown += c;
        }
        res.set_content("<!doctype html><meta charset=utf-8><p>" + shown + "</p>",
                        "text/html; charset=utf-8");
    }

    // A file the shell opened: an HTML page shown with no script and nothing from outside, or
    // a text as plain text.
    void document(const httplib::Request& req, httplib::Response& res) {
        int id = 0;
        if (!wholeNumber(req.matches[1].str(), id)) return sendError(res, 404, "no such document");
        DocumentRequest d;
        {
            std::lock_guard lock(mu);
            auto it = documents.find(id);
            if (it == documents.end() || it->second.kind == DocumentRequest::Kind::Address)
                return sendError(res, 404, "no such document");
            d = it->second;
        }
        std::string bytes;
        if (readFile(d.target, bytes) != 0) return sendError(res, 404, "the file is gone");
        res.set_header("Content-Security-Policy",
                       "sandbox; default-src 'none'; style-src 'unsafe-inline'");
        std::string charset;
        if (bytes.rfind("\xFF\xFE", 0) == 0)
            charset = "; charset=utf-16le";
        else if (bytes.rfind("\xEF\xBB\xBF", 0) == 0)
            charset = "; charset=utf-8";
        bool html = d.kind == DocumentRequest::Kind::Html;
        res.set_content(bytes, (html ? "text/html" : "text/plain") + charset);
    }
};

// ---- the provider: boxes and dialogs as overlays -----------------------------------------------

namespace {

class Provider : public DialogProvider {
public:
    explicit Provider(std::weak_ptr<FrontEnd::Impl> impl) : impl_(std::move(impl)) {}

    int messageBox(const BoxRequest& r) override {
        auto impl = impl_.lock();
        if (!impl || impl->stopping) return boxDefaultAnswer(r.type);
        std::uint32_t thread = currentThreadId();
        int id;
        {
            std::lock_guard lock(impl->mu);
            id = impl->nextId++;
            impl->boxes[id] = {thread, r, false, 0};
            impl->bumpLocked();
        }
        impl->publishHere(thread);
        // A person answers; the wait ends with the answer or when the front end stops.
        runModalLoop([&] {
            std::lock_guard lock(impl->mu);
            return impl->boxes[id].answered || impl->stopping;
        });
        std::lock_guard lock(impl->mu);
        auto& b = impl->boxes[id];
        int answer = b.answered ? b.answer : boxDefaultAnswer(r.type);
        impl->boxes.erase(id);
        impl->bumpLocked();
        return answer;
    }

    CommonDialogAnswer commonDialog(const CommonDialogRequest& r) override {
        auto impl = impl_.lock();
        if (!impl || impl->stopping) return {};
        std::uint32_t thread = currentThreadId();
        int id;
        {
            std::lock_guard lock(impl->mu);
            id = impl->nextId++;
            impl->dialogs[id] = {thread, r, false, {}};
            impl->bumpLocked();
        }
        impl->publishHere(thread);
        runModalLoop([&] {
            std::lock_guard lock(impl->mu);
            return impl->dialogs[id].answered || impl->stopping;
        });
        std::lock_guard lock(impl->mu);
        CommonDialogAnswer a = impl->dialogs[id].answer;
        impl->dialogs.erase(id);
        impl->bumpLocked();
        return a;
    }

    void openDocument(const DocumentRequest& r) override {
        auto impl = impl_.lock();
        if (!impl || impl->stopping) return;
        std::lock_guard lock(impl->mu);
        impl->documents[impl->nextId++] = r;
        while (impl->documents.size() > FrontEnd::Impl::kDocumentsKept)
            impl->documents.erase(impl->documents.begin());
        impl->bumpLocked();
    }

private:
    std::weak_ptr<FrontEnd::Impl> impl_;
};

std::mutex g_activeMutex;
std::weak_ptr<FrontEnd::Impl> g_active;

std::shared_ptr<FrontEnd::Impl> activeFrontEnd() {
    std::lock_guard lock(g_activeMutex);
    return g_active.lock();
}

}  // namespace

// ---- the front end -----------------------------------------------------------------------------

FrontEnd::FrontEnd() : impl_(std::make_shared<Impl>()) {}

FrontEnd::~FrontEnd() { stop(); }

std::uint32_t FrontEnd::start(const Options& options) {
    Impl& d = *impl_;
    if (d.running) return 0;
    if (options.port < 0 || options.port > 65535) return 87;
    d.options = options;
    d.token = options.token.empty() ? randomHex(32) : options.token;
    HttpServer::Limits limits;
    limits.maxBody = kMaxBody;
    d.server = std::make_unique<HttpServer>(limits);
    HttpServer& s = *d.server;
    s.set_default_headers({{"Cache-Control", "no-store"},
                           {"X-Content-Type-Options", "nosniff"},
                           {"Referrer-Policy", "no-referrer"},
                           {"X-Frame-Options", "SAMEORIGIN"},
                           // A page that opened the wizard's tab (knowing its name) gets no
                           // handle on it: it cannot navigate it or count its frames.
                           {"Cross-Origin-Opener-Policy", "same-origin"}});
    Impl* p = &d;
    s.set_pre_routing_handler(
        [p](const httplib::Request& req, httplib::Response& res) { return p->gate(req, res); });
    for (const ClientFile& f : kClientFiles) {
        httplib::Headers headers;
        if (std::string_view(f.path) == "/")
            headers.emplace("Content-Security-Policy", kPagePolicy);
        s.File(f.path, embeddedFile(f.name), f.type, std::move(headers));
    }
    s.Get("/model",
          [p](const httplib::Request& req, httplib::Response& res) { p->poll(req, res); });
    s.Get(R"(/bitmap/(\d{1,18}))",
          [p](const httplib::Request& req, httplib::Response& res) { p->bitmap(req, res); });
    s.Get(R"(/imagelist/(\d{1,18})/(\d{1,4}))",
          [p](const httplib::Request& req, httplib::Response& res) { p->listImage(req, res); });
    s.Get(R"(/webview/(\d{1,18}))",
          [p](const httplib::Request& req, httplib::Response& res) { p->webView(req, res); });
    s.Get(R"(/document/(\d{1,9}))",
          [p](const httplib::Request& req, httplib::Response& res) { p->document(req, res); });
    s.Get("/folder",
          [p](const httplib::Request& req, httplib::Response& res) { p->folder(req, res); });
    s.Post("/",
           [p](const httplib::Request& req, httplib::Response& res) { p->claimPosted(req, res); });
    s.Post("/input",
           [p](const httplib::Request& req, httplib::Response& res) { p->input(req, res); });
    s.Post("/answer",
           [p](const httplib::Request& req, httplib::Response& res) { p->answer(req, res); });
    s.Post("/choosable",
           [p](const httplib::Request& req, httplib::Response& res) { p->choosable(req, res); });

    d.port = s.bindLoopback(options.port);
    if (d.port <= 0) return 10048;
    d.host = randomHex(kLabelBytes);
    d.host.append(kLocalhost).append(std::to_string(d.port));
    d.origin = "http://" + d.host;
    d.stopping = false;
    d.running = true;
    s.start();
    d.provider = std::make_shared<Provider>(impl_);
    d.previousProvider = setDialogProvider(d.provider);
    std::lock_guard lock(g_activeMutex);
    g_active = impl_;
    return 0;
}

void FrontEnd::stop() {
    Impl& d = *impl_;
    std::lock_guard oneStop(d.stopMu);
    if (!d.running) return;
    std::vector<std::uint32_t> waiting;
    {
        std::lock_guard lock(d.mu);
        d.stopping = true;
        for (const auto& [id, b] : d.boxes) waiting.push_back(b.thread);
        for (const auto& [id, dl] : d.dialogs) waiting.push_back(dl.thread);
        d.cv.notify_all();
    }
    for (std::uint32_t t : waiting) postThreadMessage(t, WM_NULL, 0, 0);
    d.server->stop();
    d.running = false;
    {
        std::lock_guard lock(g_activeMutex);
        if (g_active.lock() == impl_) g_active.reset();
    }
    // Puts the provider back unless another one (a harness) took its place meanwhile.
    auto current = setDialogProvider(d.previousProvider);
    if (current != d.provider) setDialogProvider(current);
}

bool FrontEnd::running() const { return impl_->running; }

int FrontEnd::port() const { return impl_->port; }

std::string FrontEnd::host() const { return impl_->host; }

std::string FrontEnd::startAddress() const { return impl_->origin + "/?token=" + impl_->token; }

std::string FrontEnd::launchPage(const std::string& title) const {
    // Label, port and token are hex and digits; the title keeps only characters HTML leaves as
    // they are.
    std::string name;
    for (char c : title.substr(0, 64))
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-')
            name += c;
    if (name.empty()) name = "the program";
    return "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
           "<meta name=\"referrer\" content=\"no-referrer\">\n<title>" +
           name +
           "</title>\n<style>body{font:15px/1.5 sans-serif;margin:3em auto;max-width:36em;"
           "padding:0 1em;color:#222}</style></head>\n<body>\n<form id=\"open\" method=\"post\" "
           "action=\"" +
           impl_->origin + "/\">\n<input type=\"hidden\" name=\"token\" value=\"" + impl_->token +
           "\">\n<p>Opening the windows of " + name +
           " in this browser&hellip;</p>\n<p><button type=\"submit\">Open</button> (if "
           "nothing happens)</p>\n</form>\n"
           "<script>document.getElementById('open').submit();</script>\n</body></html>\n";
}

bool FrontEnd::publish(std::uint32_t guiThread) {
    auto impl = impl_;
    if (currentThreadId() == guiThread) {
        impl->publishHere(guiThread);
        return true;
    }
    struct Done {
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
    };
    auto done = std::make_shared<Done>();
    if (!invokeOnThread(guiThread, [impl, guiThread, done] {
            impl->publishHere(guiThread);
            std::lock_guard lock(done->mu);
            done->done = true;
            done->cv.notify_all();
        }))
        return false;
    std::unique_lock lock(done->mu);
    return done->cv.wait_for(lock, std::chrono::seconds(20), [&] { return done->done; });
}

std::size_t FrontEnd::pendingPolls() const {
    std::lock_guard lock(impl_->mu);
    return impl_->polls;
}

std::shared_ptr<DialogProvider> FrontEnd::provider() const { return impl_->provider; }

std::uint64_t FrontEnd::version() const {
    std::lock_guard lock(impl_->mu);
    return impl_->version;
}

// ---- front ends of child processes ------------------------------------------------------------

namespace {

constexpr const char* kRegistryVariable = "MIREL_UI_REGISTRY";

std::mutex g_registryMutex;
std::atomic<bool> g_processFrontEndUp{false};
bool g_childFolderTried = false;
std::string g_childFolder;     // ours, named to our children
std::string g_registeredFile;  // our entry in our parent's folder
std::string g_launchFile;      // our launch file, in a folder of its own
std::atomic<std::uint32_t> g_processFrontEndError{0};

std::string programFileName() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return "program";
    std::string path(buf, std::size_t(n));
    return path.substr(path.find_last_of('/') + 1);
}

// A folder only this user can enter: a registry nobody else can write into or read from.
bool privateFolder(const std::string& dir) {
    struct stat st;
    return ::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
           (st.st_mode & 077) == 0;
}

void removeFolder(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
        }
        ::closedir(d);
    }
    ::rmdir(dir.c_str());
}

// The temporary folder of the user: TMPDIR, else /tmp.
std::string temporaryFolder() {
    std::string base = toUtf8(environmentVariable(L"TMPDIR"));
    return base.empty() ? std::string("/tmp") : base;
}

// The launch file: the front end's launch page in a new folder (0700) of the session's runtime
// folder, when that is the user's alone, else of the temporary folder; the file 0600 whatever
// the umask. Empty when it cannot be written (said on standard error).
std::string writeLaunchFile(const FrontEnd& f) {
    const std::string runtime = toUtf8(environmentVariable(L"XDG_RUNTIME_DIR"));
    const std::string base = !runtime.empty() && runtime[0] == '/' && privateFolder(runtime)
                                 ? runtime
                                 : temporaryFolder();
    std::string dir = base + "/mirel-open-XXXXXX";
    const std::string program = programFileName();
    std::string file;
    if (::mkdtemp(dir.data()) && ::chmod(dir.c_str(), 0700) == 0) {
        file = dir + "/" + (program.empty() || program[0] == '.' ? "program" : program) + ".html";
        const std::string page = f.launchPage(program);
        const int fd =
            ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        const bool written = fd >= 0 && ::fchmod(fd, 0600) == 0 &&
                             ::write(fd, page.data(), page.size()) == ssize_t(page.size());
        if (fd >= 0) ::close(fd);
        if (written) return file;
        ::unlink(file.c_str());
        ::rmdir(dir.c_str());
    }
    std::fprintf(stderr, "[ui] no launch file could be written in %s (errno %d)\n", base.c_str(),
                 errno);
    return {};
}

void removeLaunchFile() {
    std::string file;
    {
        std::lock_guard lock(g_registryMutex);
        std::swap(file, g_launchFile);
    }
    if (file.empty()) return;
    ::unlink(file.c_str());
    ::rmdir(file.substr(0, file.rfind('/')).c_str());
}

// Our start address and launch file into the folder our parent named: written whole (temporary
// file, rename).
void registerWithParent(const std::string& address, const std::string& launchFile) {
    std::string dir = toUtf8(environmentVariable(fromUtf8(kRegistryVariable)));
    if (dir.empty()) return;
    if (!privateFolder(dir)) {
        std::fprintf(stderr, "[ui] %s is not a private folder: the front end is not registered\n",
                     kRegistryVariable);
        return;
    }
    std::string file = dir + "/" + std::to_string(::getpid());
    std::string temp = file + ".new";
    std::string text = json{
        {"pid", ::getpid()},
        {"program", programFileName()},
        {"address", address},
        {"launch",
         launchFile}}.dump();
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    bool written = ::write(fd, text.data(), text.size()) == ssize_t(text.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), file.c_str()) != 0) {
        ::unlink(temp.c_str());
        return;
    }
    std::lock_guard lock(g_registryMutex);
    g_registeredFile = file;
}

void unregisterFromParent() {
    std::lock_guard lock(g_registryMutex);
    if (!g_registeredFile.empty()) ::unlink(g_registeredFile.c_str());
    g_registeredFile.clear();
}

}  // namespace

std::vector<ChildFrontEnd> childFrontEnds() {
    std::string dir;
    {
        std::lock_guard lock(g_registryMutex);
        dir = g_childFolder;
    }
    std::vector<ChildFrontEnd> out;
    DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        if (name.empty() || name.size() > 9 ||
            !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
            continue;
        std::string path = dir + "/" + name;
        int pid = std::stoi(name);
        if (::kill(pid, 0) != 0 && errno == ESRCH) {
            ::unlink(path.c_str());  // a child that ended without taking its entry away
            continue;
        }
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) continue;
        char buf[2048];
        ssize_t n = ::read(fd, buf, sizeof buf);
        ::close(fd);
        if (n <= 0) continue;
        json j = json::parse(std::string(buf, std::size_t(n)), nullptr, false);
        if (!j.is_object() || j.value("pid", 0) != pid) continue;
        ChildFrontEnd c{pid, j.value("program", std::string()), j.value("address", std::string()),
                        j.value("launch", std::string())};
        if (!platformAddress(c.address)) continue;
        // Only printed: a host path of the form the platform writes, one line.
        if (c.launchFile.size() > 4096 || c.launchFile.rfind('/', 0) != 0 ||
            !c.launchFile.ends_with(".html") ||
            std::any_of(c.launchFile.begin(), c.launchFile.end(), [](char ch) {
                return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
            }))
            c.launchFile.clear();
        out.push_back(std::move(c));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
    return out;
}

namespace {

std::string linksText(const std::vector<ChildFrontEnd>& list) {
    json links = json::array();
    for (const ChildFrontEnd& c : list)
        links.push_back({{"pid", c.pid}, {"program", c.program}, {"address", c.address}});
    return links.dump(-1, ' ', false, json::error_handler_t::replace);
}

// Wakes the front end's polls when a child registers, takes its entry away, or ends without
// doing so (killed): the folder is watched and so is each registered child's end, so nothing
// looks at the folder on a timer.
class ChildWatch {
public:
    explicit ChildWatch(std::string dir) : dir_(std::move(dir)) {
        notify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (notify_ < 0 || stop_ < 0 ||
            ::inotify_add_watch(notify_, dir_.c_str(), IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE) < 0)
            return;
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~ChildWatch() {
        if (thread_.joinable()) {
            const std::uint64_t one = 1;
            [[maybe_unused]] ssize_t n = ::write(stop_, &one, sizeof one);
            thread_.join();
        }
        for (const auto& [pid, fd] : ended_) ::close(fd);
        if (notify_ >= 0) ::close(notify_);
        if (stop_ >= 0) ::close(stop_);
    }
    bool watching() const { return thread_.joinable(); }
    std::string links() const {
        std::lock_guard lock(mu_);
        return links_;
    }

private:
    void run() {
        for (;;) {
            read();
            std::vector<pollfd> fds{{notify_, POLLIN, 0}, {stop_, POLLIN, 0}};
            std::vector<int> pids;
            for (const auto& [pid, fd] : ended_) {
                fds.push_back({fd, POLLIN, 0});
                pids.push_back(pid);
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (fds[0].revents) {
                char buf[4096];
                while (::read(notify_, buf, sizeof buf) > 0) {
                }
            }
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents) forget(pids[i - 2]);
        }
    }

    // A child that ended without taking its entry away.
    void forget(int pid) {
        ::unlink((dir_ + "/" + std::to_string(pid)).c_str());
        auto it = ended_.find(pid);
        if (it == ended_.end()) return;
        ::close(it->second);
        ended_.erase(it);
    }

    void read() {
        std::vector<ChildFrontEnd> list = childFrontEnds();
        std::map<int, int> ended;
        for (const ChildFrontEnd& c : list) {
            auto it = ended_.find(c.pid);
            if (it != ended_.end()) {
                ended.insert(*it);
                ended_.erase(it);
                continue;
            }
#ifdef SYS_pidfd_open
            long fd = ::syscall(SYS_pidfd_open, c.pid, 0);
            if (fd >= 0) {
                ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
                ended[c.pid] = int(fd);
            }
#endif
        }
        for (const auto& [pid, fd] : ended_) ::close(fd);
        ended_ = std::move(ended);
        std::string text = linksText(list);
        {
            std::lock_guard lock(mu_);
            if (text == links_) return;
            links_ = std::move(text);
        }
        if (auto impl = activeFrontEnd()) impl->refreshChildren();
    }

    std::string dir_;
    int notify_ = -1;
    int stop_ = -1;
    std::map<int, int> ended_;  // pidfd of each registered child, by pid
    mutable std::mutex mu_;
    std::string links_ = "[]";
    std::thread thread_;
};

ChildWatch* g_childWatch = nullptr;  // made with our children's folder, gone before it

// Our children's folder goes with its watcher: at the front end's stop (a program ended by an
// interrupt runs no at-exit function) or at exit. Once gone, it is not made again.
void dropChildFolder() {
    std::string dir;
    ChildWatch* watch = nullptr;
    {
        std::lock_guard lock(g_registryMutex);
        dir = std::move(g_childFolder);
        g_childFolder.clear();
        std::swap(watch, g_childWatch);
    }
    delete watch;
    if (!dir.empty()) removeFolder(dir);
}

std::string childLinks() {
    {
        std::lock_guard lock(g_registryMutex);
        if (g_childWatch && g_childWatch->watching()) return g_childWatch->links();
    }
    return linksText(childFrontEnds());  // no watcher to be had: what the folder holds now
}

}  // namespace

// ---- the process's front end -------------------------------------------------------------------

namespace {

// MIREL_UI_PORT: 0 when unset or empty (a free port), -1 when it names no port.
int portVariable(const std::string& text) {
    if (text.empty()) return 0;
    int port = -1;
    if (!wholeNumber(text, port) || port > 65535) return -1;
    return port;
}

}  // namespace

FrontEnd* processFrontEnd() {
    static FrontEnd* front = []() -> FrontEnd* {
        if (!webMode()) return nullptr;
        auto* f = new FrontEnd;  // lives to the end of the process
        Options o;
        o.console = true;
        const std::string port = toUtf8(environmentVariable(L"MIREL_UI_PORT"));
        o.port = portVariable(port);
        if (std::uint32_t e = f->start(o)) {
            g_processFrontEndError = e;
            std::string line;
            if (o.port < 0)
                line = "[ui] MIREL_UI_PORT=" + port +
                       " names no port (1 to 65535, or empty for a free one): the web front end "
                       "does not start (" +
                       std::to_string(e) + ")\n";
            else if (o.port > 0)
                line = "[ui] the web front end cannot listen on port " + port +
                       " of the loopback: another program holds it (" + std::to_string(e) +
                       "). Set MIREL_UI_PORT to a free port, or leave it empty for any.\n";
            else
                line = "[ui] the web front end found no free port on the loopback (" +
                       std::to_string(e) + ")\n";
            std::fwrite(line.data(), 1, line.size(), stderr);
            std::fflush(stderr);
            return nullptr;
        }
        std::atexit([] { stopProcessFrontEnd(); });
        const std::string launch = writeLaunchFile(*f);
        {
            std::lock_guard lock(g_registryMutex);
            g_launchFile = launch;
        }
        g_processFrontEndUp = true;
        registerWithParent(f->startAddress(), launch);
        // The name is no DNS name: a browser that takes every name under localhost for this
        // computer opens it; for any other there is no way in (127.0.0.1 is refused). A command
        // line is readable by every user of the computer: the address goes on none.
        std::string line = "[ui] web front end: " + f->startAddress() + "\n";
        if (!launch.empty()) line += "[ui] launch file: " + launch + "\n";
        line += "[ui] open " + std::string(launch.empty() ? "the address" : "the launch file") +
                " in Chromium or Firefox on this computer (a browser that does not resolve "
                "names under localhost cannot), or paste the address into one; never pass the "
                "address on a command line, where every local user can read it\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
        return f;
    }();
    return front;
}

void stopProcessFrontEnd() {
    if (!g_processFrontEndUp) return;
    unregisterFromParent();
    if (FrontEnd* fe = processFrontEnd()) fe->stop();
    removeLaunchFile();
    dropChildFolder();
}

std::string processStartAddress() {
    FrontEnd* f = webMode() ? processFrontEnd() : nullptr;
    return f ? f->startAddress() : std::string();
}

std::uint32_t processFrontEndError() {
    if (webMode()) processFrontEnd();
    return g_processFrontEndError;
}

std::string processLaunchFile() {
    if (webMode()) processFrontEnd();
    std::lock_guard lock(g_registryMutex);
    return g_launchFile;
}

namespace detail {

// Called by each GUI thread when it goes idle after a change of the model.
void onGuiIdle(std::uint32_t thread) {
    if (webMode()) processFrontEnd();
    if (auto impl = activeFrontEnd(); impl && !impl->stopping) impl->publishHere(thread);
}

void ensureWebFrontEnd() {
    if (webMode()) processFrontEnd();
}

std::string childRegistryFolder() {
    if (!webMode() || !g_processFrontEndUp) return {};
    std::lock_guard lock(g_registryMutex);
    if (!g_childFolderTried) {
        g_childFolderTried = true;
        std::string name = temporaryFolder() + "/mirel-ui-XXXXXX";
        if (::mkdtemp(name.data())) {  // made 0700
            g_childFolder = name;
            g_childWatch = new ChildWatch(name);
            std::atexit(dropChildFolder);
        }
    }
    return g_childFolder;
}

}  // namespace detail

}  // namespace plat::ui::web
