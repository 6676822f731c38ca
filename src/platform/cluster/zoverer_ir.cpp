// The cluster API stand-in over the simulated cluster files. Each call reads the cluster file
// afresh, so it sees what other processes changed; nothing throws across the C boundary.
#include "platform/cluster/zoverer_ir.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/clock.h"
#include "platform/sim/cluster.h"
#include "platform/sim/context.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using plat::SimCluster;

// The handle holds no parsed file, only the cluster's name and the attributes read through it, so
// two calls on one handle can see different contents. It needs a deque because RuloObjGetAttribute
// hands out pointers to the elements: push_back on a deque leaves existing elements in place,
// while a vector could move them.
struct RuloCluster {
    std::string name;
    // Attributes live as long as the handle: callers release the text they read, not the
    // attribute.
    std::deque<RuloAttribute> attributes;
};

struct RuloAttribute {
    std::string name, value;
};

namespace {

// A log line longer than this is cut: the engine log takes one line per message.
constexpr std::size_t kMaxLogText = 4096;

// A count rather than a flag, so RuloApiInit and RuloApiExit pairs can nest within one process;
// the API is ready while the count is above zero.
std::atomic<int> g_initialised{0};

// The last error of the process: its callers are single-threaded programs, and a module that
// is unloaded keeps no thread-local storage behind.
struct LastError {
    bool set = false;
    std::string function, text;
    RuloErrorInfo info{};
};
std::mutex g_errorMutex;
LastError g_error;

std::int32_t fail(const char* function, std::uint32_t code, std::string text) {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_error.set = true;
    g_error.function = function;
    g_error.text = std::move(text);
    // The pointers are taken last: assigning the strings may move their buffers, and a c_str()
    // taken earlier would then dangle.
    g_error.info = {code, g_error.function.c_str(), g_error.text.c_str()};
    return std::int32_t(code);
}

// Makes a terminated copy with new[], which the Free functions must match with delete[]. "PRD"
// takes four bytes, an empty text one.
char* copyText(std::string_view s) {
    char* p = new char[s.size() + 1];
    std::memcpy(p, s.data(), s.size());
    p[s.size()] = '\0';
    return p;
}

// The fault [faults] of that cluster names for the function; 0 for none. A cluster file that
// cannot be read injects nothing: the call itself reports it.
std::uint32_t injected(std::string_view cluster, const char* function,
                       std::string_view qualifier = {}) {
    if (cluster.empty()) return 0;
    // This read is separate from the call's own load. With "RuloObjGetState.2 = 1722" in [faults],
    // function RuloObjGetState with qualifier "2" yields 1722 and with "3" yields 0.
    auto c = SimCluster::load(cluster);
    return c ? c->fault(function, qualifier) : 0;
}

// For calls that get no cluster handle: the faults come from the current node's cluster. Without a
// domain the answer is 0 at once, so RuloFillCntlInfo can work without one.
std::uint32_t injectedLocal(const char* function, std::string_view qualifier = {}) {
    if (!plat::haveSim()) return 0;
    return injected(plat::currentNodeClusterName(), function, qualifier);
}

// Loads the handle's cluster, or records why it cannot.
std::optional<SimCluster> loadCluster(const char* function, RuloHandle cluster, std::int32_t& rc) {
    std::string why;
    auto c = SimCluster::load(cluster->name, &why);
    // rc is written only on failure, so the caller must test the returned optional first and pass
    // rc on when it is empty.
    if (!c) rc = fail(function, RULO_E_INVALID_DATA, why);
    return c;
}

// A group or resource by its name, or null with the failure recorded.
const plat::ConfSection* findObject(const char* function, const SimCluster& c,
                                    std::int32_t objectKind, const char* name, std::int32_t& rc) {
    // A kind other than group or resource gives null and so ends as RULO_E_NOT_FOUND, the same as
    // an unknown name. Callers keep c alive for as long as they use the section.
    const plat::ConfSection* o = objectKind == RULO_OBJ_RESOURCE ? c.resource(name)
                                 : objectKind == RULO_OBJ_GROUP  ? c.group(name)
                                                                 : nullptr;
    if (!o)
        rc = fail(function, RULO_E_NOT_FOUND,
                  "no object " + std::string(name) + " of kind " + std::to_string(objectKind));
    return o;
}

// Runs a call, turning an exception (no domain, no memory) into a failure of that call.
template <typename F>
std::int32_t guarded(const char* function, F&& body) {
    // The body reports ordinary failures through its return value, which passes through unchanged.
    // bad_alloc derives from std::exception, so its handler must come first to keep code 8 apart
    // from RULO_E_NOT_READY.
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail(function, 8, "out of memory");
    } catch (const std::exception& e) {
        return fail(function, RULO_E_NOT_READY, e.what());
    }
}

// Asked by RuloClusterOpenLocal and RuloApiExit. Calls on a handle do not ask again, since getting
// the handle already took a successful RuloApiInit. The error is recorded here, so the caller just
// returns the code.
bool initialised(const char* function) {
    if (g_initialised.load() > 0) return true;
    fail(function, RULO_E_NOT_READY, "RuloApiInit was not called");
    return false;
}

// How many texts a control-information kind carries. RuloFillCntlInfo holds callers to it, which
// is why RuloObjGetNames can read texts[1] for kind 16 and RuloObjGetState texts[0] for kind 17
// without looking at count. An unknown kind gives -1.
int expectedCount(std::int32_t kind) {
    switch (kind) {
        case RULO_CNTL_TYPE_IN_GROUP:
            return 2;
        case RULO_CNTL_SYSTEM:
        case RULO_CNTL_TYPE:
            return 1;
        case RULO_CNTL_ONLINE:
            return 0;
        default:
            return -1;
    }
}

}  // namespace

RULO_API std::int32_t RuloApiInit(std::int32_t, std::int32_t) {
    return guarded("RuloApiInit", [&]() -> std::int32_t {
        // simRoot is called here for its exception: guarded turns that into RULO_E_NOT_READY and
        // keeps the text as the last error.
        if (!plat::haveSim())
            plat::simRoot();  // throws with the text that tells how to make a domain
        // The fault comes before the count goes up, so a failed RuloApiInit needs no RuloApiExit.
        if (std::uint32_t f = injectedLocal("RuloApiInit"))
            return fail("RuloApiInit", f, "fault injected");
        ++g_initialised;
        return 0;
    });
}

RULO_API std::int32_t RuloApiExit(std::int32_t) {
    return guarded("RuloApiExit", [&]() -> std::int32_t {
        if (!initialised("RuloApiExit")) return RULO_E_NOT_READY;
        // The count goes down before the fault lookup, so the matching RuloApiInit is undone even
        // when an injected failure is reported.
        --g_initialised;
        if (std::uint32_t f = injectedLocal("RuloApiExit"))
            return fail("RuloApiExit", f, "fault injected");
        return 0;
    });
}

RULO_API RuloHandle RuloClusterOpenLocal(std::int32_t, std::int32_t) {
    RuloHandle handle = nullptr;
    // The code from guarded is dropped because this function returns a handle: after a failure the
    // handle is still null and the cause is in the last error.
    guarded("RuloClusterOpenLocal", [&]() -> std::int32_t {
        if (!initialised("RuloClusterOpenLocal")) return RULO_E_NOT_READY;
        std::string name = plat::currentNodeClusterName();
        if (name.empty())
            return fail("RuloClusterOpenLocal", RULO_E_NOT_FOUND,
                        "node " + plat::toUtf8(plat::currentNode()) + " is in no cluster");
        if (std::uint32_t f = injected(name, "RuloClusterOpenLocal"))
            return fail("RuloClusterOpenLocal", f, "fault injected");
        std::string why;
        auto c = SimCluster::load(name, &why);
        // A file that exists but does not load is RULO_E_INVALID_DATA, a missing one
        // RULO_E_NOT_FOUND; both carry the loader's reason.
        if (!c)
            return fail("RuloClusterOpenLocal",
                        SimCluster::exists(name) ? RULO_E_INVALID_DATA : RULO_E_NOT_FOUND, why);
        // The handle keeps the name the loaded cluster gives, not the spelling found on the node;
        // later calls load by it.
        handle = new RuloCluster{c->name(), {}};
        return 0;
    });
    return handle;
}

RULO_API std::int32_t RuloClusterClose(RuloHandle cluster, std::int32_t) {
    if (!cluster) return fail("RuloClusterClose", RULO_E_INVALID_HANDLE, "null cluster handle");
    std::string name = cluster->name;
    // Comes before the fault lookup, which is why the name was copied: an injected failure still
    // releases the handle. The caller must not close it again after such a failure, nor use
    // attributes read through it.
    delete cluster;
    return guarded("RuloClusterClose", [&]() -> std::int32_t {
        if (std::uint32_t f = injected(name, "RuloClusterClose"))
            return fail("RuloClusterClose", f, "fault injected");
        return 0;
    });
}

// Hands out a pointer into g_error, not a copy. The lock covers only taking the address, so a
// caller must read the record before making another call that can fail.
RULO_API const RuloErrorInfo* RuloApiGetLastError() {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    return g_error.set ? &g_error.info : nullptr;
}

RULO_API void RuloFreeError() {
    std::lock_guard<std::mutex> lock(g_errorMutex);
    g_error = LastError{};
}

// The handle serves for the null check and the fault lookup alone: the line goes to the log of the
// current node, whatever cluster the handle names.
RULO_API std::int32_t RuloLogAddMsg(RuloHandle cluster, char severity, const char* text,
                                    std::int32_t, std::int32_t messageId, std::int32_t) {
    if (!cluster) return fail("RuloLogAddMsg", RULO_E_INVALID_HANDLE, "null cluster handle");
    return guarded("RuloLogAddMsg", [&]() -> std::int32_t {
        if (std::uint32_t f = injected(cluster->name, "RuloLogAddMsg"))
            return fail("RuloLogAddMsg", f, "fault injected");
        std::string body = text ? std::string(text).substr(0, kMaxLogText) : std::string();
        // One message is one line: a line break from outside text cannot forge another.
        std::replace_if(
            body.begin(), body.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        std::tm t = plat::localNow();
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S", &t);
        // Keeps printable ASCII from '!' to '~'. A space would upset the space-separated fields
        // and a control character could break the line, so these and bytes above '~' become '?'.
        char sev = severity >= 0x21 && severity < 0x7f ? severity : '?';
        std::string line =
            std::string(stamp) + " " + sev + " " + std::to_string(messageId) + " " + body + "\n";
        fs::path dir = plat::currentNodeDir() / "state";
        std::error_code ec;
        // A failure here is not reported on its own: without the directory the open below fails
        // and the call returns RULO_E_ACCESS.
        fs::create_directories(dir, ec);
        int fd = ::open((dir / "cluster-engine.log").c_str(),
                        O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd < 0) return fail("RuloLogAddMsg", RULO_E_ACCESS, "cannot open the engine log");
        // O_APPEND with one write keeps lines of several writers whole.
        ssize_t n = ::write(fd, line.data(), line.size());
        ::close(fd);
        if (n != ssize_t(line.size()))
            return fail("RuloLogAddMsg", RULO_E_ACCESS, "cannot write the engine log");
        return 0;
    });
}

RULO_API std::int32_t RuloFillCntlInfo(std::int32_t kind, const char* const* texts,
                                       std::int32_t count, RuloCntlInfo** out) {
    // Tested first because *out is cleared next: from then on a failing call leaves null in the
    // caller's pointer and not a stale record. The other calls with an output keep this order.
    if (!out) return fail("RuloFillCntlInfo", RULO_E_INVALID_PARAMETER, "no output");
    *out = nullptr;
    return guarded("RuloFillCntlInfo", [&]() -> std::int32_t {
        if (std::uint32_t f = injectedLocal("RuloFillCntlInfo", std::to_string(kind)))
            return fail("RuloFillCntlInfo", f, "fault injected");
        // The unknown kind needs its own test, or a count of -1 would match it. Kind 18 with two
        // texts is refused, as it takes one; texts may be null only when count is 0, as for kind
        // 48.
        if (expectedCount(kind) < 0 || count != expectedCount(kind) || (count > 0 && !texts))
            return fail(
                "RuloFillCntlInfo", RULO_E_INVALID_PARAMETER,
                "kind " + std::to_string(kind) + " with " + std::to_string(count) + " entries");
        for (int i = 0; i < count; ++i)
            if (!texts[i])
                return fail("RuloFillCntlInfo", RULO_E_INVALID_PARAMETER, "a null entry");
        auto info = std::make_unique<RuloCntlInfo>();
        info->kind = kind;
        info->count = count;
        info->texts = count > 0 ? new char*[std::size_t(count)] : nullptr;
        for (int i = 0; i < count; ++i) info->texts[i] = copyText(texts[i]);
        *out = info.release();
        return 0;
    });
}

RULO_API void RuloFreeCntlInfo(RuloCntlInfo* info) {
    if (!info) return;
    // Relies on count still matching the allocated texts, so callers must not change it. For kind
    // 48 the loop does not run and delete[] ignores the null array.
    for (int i = 0; i < info->count; ++i) delete[] info->texts[i];
    delete[] info->texts;
    delete info;
}

RULO_API std::int32_t RuloObjGetNames(RuloHandle cluster, std::int32_t objectKind, std::int32_t,
                                      RuloNameList** out, const RuloCntlInfo* info) {
    if (!out) return fail("RuloObjGetNames", RULO_E_INVALID_PARAMETER, "no output");
    *out = nullptr;
    if (!cluster) return fail("RuloObjGetNames", RULO_E_INVALID_HANDLE, "null cluster handle");
    return guarded("RuloObjGetNames", [&]() -> std::int32_t {
        if (std::uint32_t f = injected(cluster->name, "RuloObjGetNames"))
            return fail("RuloObjGetNames", f, "fault injected");
        std::int32_t rc = 0;
        auto c = loadCluster("RuloObjGetNames", cluster, rc);
        if (!c) return rc;
        std::vector<std::string> names;
        if (objectKind == RULO_OBJ_GROUP && !info) {
            for (const auto* g : c->groups()) names.push_back(g->value("name"));
        } else if (objectKind == RULO_OBJ_RESOURCE && (!info || info->kind == RULO_CNTL_TYPE ||
                                                       info->kind == RULO_CNTL_TYPE_IN_GROUP)) {
            for (const auto* r : c->resources()) {
                // texts[0] is the type for both kinds; the group test applies to kind 16 alone.
                // With {"ZERUR04", "G"} a resource must match in type and group, and a null info
                // skips both tests.
                if (info && r->value("type") != info->texts[0]) continue;
                if (info && info->kind == RULO_CNTL_TYPE_IN_GROUP &&
                    r->value("group") != info->texts[1])
                    continue;
                names.push_back(r->value("name"));
            }
        } else {
            return fail(
                "RuloObjGetNames", RULO_E_INVALID_PARAMETER,
                "object kind " + std::to_string(objectKind) + " with this control information");
        }
        auto list = std::make_unique<RuloNameList>();
        // No match is a success with count 0 and null names, not an error.
        list->count = std::int32_t(names.size());
        list->names = names.empty() ? nullptr : new char*[names.size()];
        for (std::size_t i = 0; i < names.size(); ++i) list->names[i] = copyText(names[i]);
        *out = list.release();
        return 0;
    });
}

RULO_API void RuloFreeObjNames(RuloNameList* names) {
    if (!names) return;
    for (int i = 0; i < names->count; ++i) delete[] names->names[i];
    delete[] names->names;
    delete names;
}

RULO_API std::int32_t RuloObjGetAttribute(RuloHandle cluster, std::int32_t objectKind,
                                          const char* object, const char* attribute, void*,
                                          RuloAttribute** out, std::int32_t) {
    if (!out) return fail("RuloObjGetAttribute", RULO_E_INVALID_PARAMETER, "no output");
    *out = nullptr;
    if (!cluster) return fail("RuloObjGetAttribute", RULO_E_INVALID_HANDLE, "null cluster handle");
    if (!object || !attribute)
        return fail("RuloObjGetAttribute", RULO_E_INVALID_PARAMETER, "no object or attribute");
    return guarded("RuloObjGetAttribute", [&]() -> std::int32_t {
        if (std::uint32_t f = injected(cluster->name, "RuloObjGetAttribute", attribute))
            return fail("RuloObjGetAttribute", f, "fault injected");
        std::int32_t rc = 0;
        auto c = loadCluster("RuloObjGetAttribute", cluster, rc);
        if (!c) return rc;
        const plat::ConfSection* o = findObject("RuloObjGetAttribute", *c, objectKind, object, rc);
        if (!o) return rc;
        auto value = c->attribute(*o, attribute);
        if (!value)
            return fail("RuloObjGetAttribute", RULO_E_NOT_FOUND,
                        std::string(object) + " has no attribute " + attribute);
        // A successful read adds an element even for an attribute read before, and it stays until
        // RuloClusterClose, so earlier pointers remain usable.
        cluster->attributes.push_back(RuloAttribute{attribute, std::move(*value)});
        *out = &cluster->attributes.back();
        return 0;
    });
}

RULO_API std::int32_t RuloAttrGetStr(RuloAttribute* attribute, std::int32_t, std::int32_t,
                                     char** out, void*) {
    if (!out) return fail("RuloAttrGetStr", RULO_E_INVALID_PARAMETER, "no output");
    *out = nullptr;
    if (!attribute) return fail("RuloAttrGetStr", RULO_E_INVALID_PARAMETER, "no attribute");
    return guarded("RuloAttrGetStr", [&]() -> std::int32_t {
        // An attribute does not know its handle, so the fault lookup goes through the current
        // node's cluster.
        if (std::uint32_t f = injectedLocal("RuloAttrGetStr", attribute->name))
            return fail("RuloAttrGetStr", f, "fault injected");
        *out = copyText(attribute->value);
        return 0;
    });
}

RULO_API void RuloFreeStr(char* text) { delete[] text; }

RULO_API std::int32_t RuloObjGetState(RuloHandle cluster, std::int32_t objectKind,
                                      const char* object, std::int32_t, RuloStateInfo** out,
                                      const RuloCntlInfo* info) {
    if (!out) return fail("RuloObjGetState", RULO_E_INVALID_PARAMETER, "no output");
    *out = nullptr;
    if (!cluster) return fail("RuloObjGetState", RULO_E_INVALID_HANDLE, "null cluster handle");
    if (!object) return fail("RuloObjGetState", RULO_E_INVALID_PARAMETER, "no object");
    if (info && info->kind != RULO_CNTL_SYSTEM)
        return fail("RuloObjGetState", RULO_E_INVALID_PARAMETER,
                    "control information of kind " + std::to_string(info->kind));
    return guarded("RuloObjGetState", [&]() -> std::int32_t {
        if (std::uint32_t f =
                injected(cluster->name, "RuloObjGetState", std::to_string(objectKind)))
            return fail("RuloObjGetState", f, "fault injected");
        std::int32_t rc = 0;
        auto c = loadCluster("RuloObjGetState", cluster, rc);
        if (!c) return rc;
        const plat::ConfSection* o = findObject("RuloObjGetState", *c, objectKind, object, rc);
        if (!o) return rc;
        // Collects the matching systems first, so the entry array can be allocated at its final
        // size. The comparison ignores case: "n1" selects N1. An unknown system selects none,
        // which still succeeds with count 0.
        std::vector<const std::string*> systems;
        for (const auto& s : c->systems())
            if (!info || plat::iequals(s, info->texts[0])) systems.push_back(&s);
        auto state = std::make_unique<RuloStateInfo>();
        state->count = std::int32_t(systems.size());
        state->entries = systems.empty() ? nullptr : new RuloStateEntry[systems.size()];
        for (std::size_t i = 0; i < systems.size(); ++i)
            state->entries[i] = {copyText(*systems[i]), c->state(*o, *systems[i])};
        *out = state.release();
        return 0;
    });
}

RULO_API void RuloFreeStateInfo(RuloStateInfo* info) {
    if (!info) return;
    for (int i = 0; i < info->count; ++i) delete[] info->entries[i].system;
    delete[] info->entries;
    delete info;
}

RULO_API std::int32_t RuloGrpOnline(RuloHandle cluster, const char* group, const char* system,
                                    std::int32_t, const RuloCntlInfo* info) {
    if (!cluster) return fail("RuloGrpOnline", RULO_E_INVALID_HANDLE, "null cluster handle");
    if (!group || !system || !info || info->kind != RULO_CNTL_ONLINE)
        return fail("RuloGrpOnline", RULO_E_INVALID_PARAMETER,
                    "needs a group, a system and control information of kind 48");
    return guarded("RuloGrpOnline", [&]() -> std::int32_t {
        if (std::uint32_t f = injected(cluster->name, "RuloGrpOnline"))
            return fail("RuloGrpOnline", f, "fault injected");
        std::string why;
        // Passes the name, not a loaded cluster: onlineGroup changes the file itself and returns
        // its own code, which goes out unchanged. An unknown group gives RULO_E_NOT_FOUND, a
        // system outside the cluster RULO_E_INVALID_PARAMETER.
        std::uint32_t rc = SimCluster::onlineGroup(cluster->name, group, system, &why);
        if (rc != 0) return fail("RuloGrpOnline", rc, why);
        return 0;
    });
}
