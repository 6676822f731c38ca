#include "platform/power.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <list>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/security.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/wmi_methods.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

bool privilegeEnabled(const wchar_t* name) {
    Luid luid;
    return LookupPrivilegeValue(nullptr, name, &luid) == kOk && isPrivilegeEnabled(luid);
}

std::uint32_t offlineMs(const NodeInfo& n) {
    std::string s = n.fault("reboot_offline_ms");
    std::uint32_t v = 0;
    if (s.empty() || std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) return 0;
    return v;
}

// Now in the facts' date form, UTC, to the microsecond: yyyymmddHHMMSS.ffffff+000.
std::string bootStamp() {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    const std::time_t seconds = std::time_t(us / 1000000);
    std::tm t{};
    gmtime_r(&seconds, &t);
    char date[16], out[32];
    std::strftime(date, sizeof date, "%Y%m%d%H%M%S", &t);
    std::snprintf(out, sizeof out, "%s.%06d+000", date, int(us % 1000000));
    return out;
}

// Brings nodes back after a restart. Its threads end early, bringing their nodes back at once,
// when the process ends, so no node stays offline for a request whose waiter is gone.
class Restorer {
public:
    ~Restorer() {
        {
            std::lock_guard lk(m_);
            stopping_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_)
            if (t.thread.joinable()) t.thread.join();
    }

    void schedule(fs::path nodeConf, std::string token, std::uint32_t ms) {
        std::lock_guard lk(m_);
        // Threads that have brought their node back are joined here, so a long run that restarts
        // nodes again and again keeps no more threads than restarts still pending.
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (*it->done) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<bool>(false);
        threads_.push_back({std::thread([this, nodeConf = std::move(nodeConf),
                                         token = std::move(token), ms, done] {
                                std::unique_lock wait(m_);
                                cv_.wait_for(wait, std::chrono::milliseconds(scaledMs(ms)),
                                             [&] { return stopping_; });
                                wait.unlock();
                                bringOnline(nodeConf, token);
                                wait.lock();
                                *done = true;
                            }),
                            done});
    }

    static void bringOnline(const fs::path& nodeConf, const std::string& token) {
        NodeStateLock lock(nodeConf.parent_path() / "state", ".power.lock");
        auto c = Conf::load(nodeConf);
        if (!c || c->top().value("reboot_pending") != token) return;  // changed since
        c->top().set("online", "1");
        c->top().erase("reboot_pending");
        // The node started again: callers tell a restart from a node that never went down by it.
        c->top().set("last_boot", bootStamp());
        // Nobody waits to hear: a node left offline reads as one that did not come back.
        (void)c->save(nodeConf);
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool stopping_ = false;
    struct Waiter {
        std::thread thread;
        std::shared_ptr<bool> done;  // set under m_ once its node is back
    };
    std::list<Waiter> threads_;
};

Restorer& restorer() {
    static Restorer r;
    return r;
}

std::uint32_t record(const NodeInfo& target, const wchar_t* action, const wchar_t* message,
                     std::uint32_t timeoutSeconds, bool force) {
    fs::path state = target.dir / "state";
    std::uint32_t offline = offlineMs(target);
    bool takeOffline = offline > 0 && !iequals(action, L"logoff");
    std::string token;
    {
        NodeStateLock lock(state, ".power.lock");
        fs::path file = state / "power.conf";
        Conf c;
        // Requests that cannot be read are not written over with this one alone.
        if (Conf::read(file, c) == FileRead::Unreadable) return kErrFileCorrupt;
        ConfSection& r = c.add("request");
        r.set("action", toUtf8(action));
        r.set("requested_by", toUtf8(currentNode()));
        r.set("user", toUtf8(simUser()));
        if (message && *message) {
            // The record is line-based: a line break in the message would forge entries.
            std::string text = toUtf8(message);
            std::replace_if(
                text.begin(), text.end(), [](char ch) { return ch == '\r' || ch == '\n'; }, ' ');
            r.set("message", text);
        }
        r.set("timeout", std::to_string(timeoutSeconds));
        r.set("force", force ? "1" : "0");
        std::tm t = localNow();
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
        r.set("time", buf);
        if (!c.save(file)) return kErrAccessDenied;

        if (takeOffline) {
            auto node = Conf::load(target.dir / "node.conf");
            if (node) {
                token = std::to_string(std::random_device{}()) + "-" + std::to_string(tickMs());
                node->top().set("online", "0");
                if (iequals(action, L"restart")) node->top().set("reboot_pending", token);
                if (!node->save(target.dir / "node.conf")) return kErrAccessDenied;
            }
        }
    }
    if (!token.empty() && iequals(action, L"restart"))
        restorer().schedule(target.dir / "node.conf", token, offline);
    return kOk;
}

}  // namespace

std::uint32_t ExitWindowsEx(std::uint32_t flags, std::uint32_t reason) {
    (void)reason;
    if (!haveSim()) return kErrNotSupported;
    auto self = currentNodeInfo();
    if (!self) return kErrBadNetPath;
    std::uint32_t what = flags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    if (what == EWX_LOGOFF) return record(*self, L"logoff", nullptr, 0, (flags & EWX_FORCE) != 0);
    if (!privilegeEnabled(L"SeShutdownPrivilege")) return kErrPrivilegeNotHeld;
    const wchar_t* action = (flags & EWX_REBOOT) ? L"restart" : L"shutdown";
    return record(*self, action, nullptr, 0, (flags & (EWX_FORCE | EWX_FORCEIFHUNG)) != 0);
}

std::uint32_t InitiateSystemShutdown(const wchar_t* machine, const wchar_t* message,
                                     std::uint32_t timeoutSeconds, bool forceAppsClosed,
                                     bool rebootAfterShutdown) {
    std::shared_ptr<const NodeInfo> target;
    if (std::uint32_t rc = reachNode(machine, target)) return rc;
    bool local = !machine || !*machine || iequals(resolveNodeName(machine), currentNode());
    if (local ? !privilegeEnabled(L"SeShutdownPrivilege")
              : !privilegeEnabled(L"SeRemoteShutdownPrivilege"))
        return local ? std::uint32_t(kErrPrivilegeNotHeld) : std::uint32_t(kErrAccessDenied);
    // A node that turns remote requests down still answers everything else.
    if (!local) {
        const std::string refused = target->fault("shutdown_refused");
        if (!refused.empty() && refused != "0") return kErrAccessDenied;
    }
    return record(*target, rebootAfterShutdown ? L"restart" : L"shutdown", message, timeoutSeconds,
                  forceAppsClosed);
}

std::vector<PowerRequest> powerRequests(const fs::path& nodeDir) {
    std::vector<PowerRequest> out;
    Conf c;
    if (Conf::read(nodeDir / "state" / "power.conf", c) != FileRead::Whole) return out;
    for (const auto* s : c.sections("request")) {
        PowerRequest r;
        r.action = fromUtf8(s->value("action"));
        r.requestedBy = fromUtf8(s->value("requested_by"));
        r.user = fromUtf8(s->value("user"));
        r.message = fromUtf8(s->value("message"));
        std::string t = s->value("timeout", "0");
        std::from_chars(t.data(), t.data() + t.size(), r.timeoutSeconds);
        r.force = s->value("force") == "1";
        r.time = fromUtf8(s->value("time"));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace plat
