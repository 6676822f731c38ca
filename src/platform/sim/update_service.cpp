/*
 * Keeps a node's product registrations and update-program runs as sections of state/updates.conf
 * in the node's folder. Each change goes through one template, which takes a lock, reads the file,
 * lets a callback edit it in memory and saves it if the callback reports a change. Readers load
 * the file without that lock. A ProductRegistration is created only on a thread with an open
 * CoInitializeEx. The two listing functions take a node's folder, and give an empty list for an
 * unreadable file as for one without records.
 */
#include "platform/update_service.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <optional>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// Counts this thread's CoInitializeEx calls that are not yet undone. The model has a meaning only
// while uses is above 0.
struct ComState {
    int uses = 0;
    std::uint32_t model = 0;
};
thread_local ComState t_com;

constexpr const char* kPropertyPrefix = "property.";

// The records are line-based: a line break in a value would forge entries.
std::string oneLine(std::wstring_view text) {
    std::string s = toUtf8(text);
    std::replace_if(
        s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return s;
}

// The switch's code, 0 when it is off.
std::int32_t faultCode() {
    auto self = currentNodeInfo();
    if (!self) return kEFail;
    const std::string v = self->fault("update_service");
    if (!confSwitchOn(v)) return 0;
    auto n = parseConfNumber32(v);
    // A switch that is on without a usable failure code, such as 1 or 5, gives kEFail. A number
    // with the top bit set, such as 0x80070005, is negative here and is returned as it is.
    if (!n || *n == 1 || std::int32_t(*n) >= 0) return kEFail;
    return std::int32_t(*n);
}

// The result points into c itself, so what a change sets through it is what the save writes.
ConfSection* findProduct(Conf& c, std::string_view id) {
    for (ConfSection& s : c.all())
        if (iequals(s.name, "product") && iequals(s.value("id"), id)) return &s;
    return nullptr;
}

// A read-change-write of the current node's registrations under its lock: the change returns its
// result and whether it changed anything.
template <typename Change>
std::int32_t change(Change&& fn, bool honourFault = true) {
    if (honourFault)
        if (std::int32_t fault = faultCode()) return fault;
    fs::path state;
    try {
        state = currentNodeDir() / "state";
    } catch (const SimError&) {
        return kEFail;
    }
    // Held until the return, so read, edit and save are one step to other holders. Otherwise two
    // writers could start from the same file, and the later save would drop the earlier one's
    // entry.
    NodeStateLock lock(state, ".updates.lock");
    const fs::path file = state / "updates.conf";
    Conf c;
    // Going on with an empty set here would save over records that are still in the file.
    if (Conf::read(file, c) == FileRead::Unreadable)
        return std::int32_t(hresultFromWin32(kErrInvalidData));
    bool dirty = false;
    std::int32_t rc = fn(c, dirty);
    // A callback that fails or leaves dirty false writes nothing; a failed save replaces the
    // callback's result.
    if (rc >= 0 && dirty && !c.save(file)) return std::int32_t(hresultFromWin32(kErrAccessDenied));
    return rc;
}

// The node's records; an empty set when it has none, nothing when the file is unreadable.
std::optional<Conf> loadRegistrations(const fs::path& nodeDir) {
    Conf c;
    if (Conf::read(nodeDir / "state" / "updates.conf", c) == FileRead::Unreadable)
        return std::nullopt;
    return c;
}

std::string timeNow() {
    std::tm t = localNow();
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &t);
    return buf;
}

}  // namespace

// Calls nest per thread while they name the same model: the first gives kSOk, the second kSFalse,
// and two CoUninitialize calls undo them. A call refused for its model adds nothing to the count.
std::int32_t CoInitializeEx(std::uint32_t model) {
    if (t_com.uses > 0) {
        if (t_com.model != model) return kRpcChangedMode;
        ++t_com.uses;
        return kSFalse;
    }
    t_com.uses = 1;
    t_com.model = model;
    return kSOk;
}

void CoUninitialize() {
    if (t_com.uses > 0) --t_com.uses;
}

// The count is tested only here; the object's own methods do not look at it again. A refused call
// leaves out empty.
std::int32_t ProductRegistration::create(std::unique_ptr<ProductRegistration>& out) {
    out.reset();
    if (t_com.uses == 0) return kCoNotInitialized;
    out.reset(new ProductRegistration());
    return kSOk;
}

ProductRegistration::~ProductRegistration() = default;

std::int32_t ProductRegistration::RegisterProduct(std::wstring_view productName,
                                                  std::wstring_view version,
                                                  std::wstring_view language, std::wstring_view,
                                                  std::wstring_view productId) {
    if (productId.empty()) return kEInvalidArg;
    return change([&](Conf& c, bool& dirty) {
        // Flattened before the search as it was when stored, or an id with a line break would not
        // find its own record.
        const std::string id = oneLine(productId);
        ConfSection* s = findProduct(c, id);
        if (s) {
            // A new registration starts without the old one's properties.
            *s = ConfSection();
            // The assignment replaced the section's name too, and findProduct looks for it.
            s->name = "product";
        } else {
            s = &c.add("product");
        }
        s->set("id", id);
        s->set("name", oneLine(productName));
        s->set("version", oneLine(version));
        s->set("language", oneLine(language));
        s->set("node", toUtf8(currentNode()));
        s->set("time", timeNow());
        dirty = true;
        return kSOk;
    });
}

// Unregistering an unknown id succeeds as well, without rewriting the file.
std::int32_t ProductRegistration::UnregisterProduct(std::wstring_view productId) {
    return change([&](Conf& c, bool& dirty) {
        const std::string id = oneLine(productId);
        auto& all = c.all();
        auto it = std::find_if(all.begin(), all.end(), [&](const ConfSection& s) {
            return iequals(s.name, "product") && iequals(s.value("id"), id);
        });
        if (it != all.end()) {
            all.erase(it);
            dirty = true;
        }
        return kSOk;
    });
}

std::int32_t ProductRegistration::SetProductProperty(std::wstring_view productId,
                                                     std::wstring_view name,
                                                     std::wstring_view value) {
    // The name becomes a key of the record: nothing that could break its line.
    if (name.empty() || name.find_first_of(L"=[]#;\r\n") != std::wstring_view::npos)
        return kEInvalidArg;
    return change([&](Conf& c, bool& dirty) {
        ConfSection* s = findProduct(c, oneLine(productId));
        if (!s) return kEInvalidArg;
        // The prefix keeps properties apart from the record's own entries: a property called
        // version is stored as property.version.
        s->set(kPropertyPrefix + toUtf8(name), oneLine(value));
        dirty = true;
        return kSOk;
    });
}

// Gives kSFalse when the product is registered but lacks the property; value is written only with
// kSOk.
std::int32_t ProductRegistration::GetProductProperty(std::wstring_view productId,
                                                     std::wstring_view name, std::wstring& value) {
    if (name.empty()) return kEInvalidArg;
    if (std::int32_t fault = faultCode()) return fault;
    std::optional<Conf> c;
    try {
        c = loadRegistrations(currentNodeDir());
    } catch (const SimError&) {
        return kEFail;
    }
    if (!c) return std::int32_t(hresultFromWin32(kErrInvalidData));
    const ConfSection* s = findProduct(*c, oneLine(productId));
    if (!s) return kEInvalidArg;
    const std::string key = kPropertyPrefix + toUtf8(name);
    for (const auto& [k, v] : s->entries)
        if (iequals(k, key)) {
            value = fromUtf8(v);
            return kSOk;
        }
    return kSFalse;
}

// Passes over the fault switch, so a run is recorded even while registrations are made to fail.
// Each run adds a section.
std::int32_t recordUpdateProgramRun(std::wstring_view arguments) {
    const std::int32_t rc = change(
        [&](Conf& c, bool& dirty) {
            ConfSection& s = c.add("run");
            s.set("node", toUtf8(currentNode()));
            s.set("arguments", oneLine(arguments));
            s.set("time", timeNow());
            dirty = true;
            return kSOk;
        },
        false);
    return rc < 0 ? kEFail : kSOk;
}

std::vector<UpdateProgramRun> updateProgramRuns(const fs::path& nodeDir) {
    std::vector<UpdateProgramRun> out;
    auto c = loadRegistrations(nodeDir);
    if (!c) return out;
    for (const ConfSection* s : c->sections("run"))
        out.push_back({fromUtf8(s->value("node")), fromUtf8(s->value("arguments")),
                       fromUtf8(s->value("time"))});
    return out;
}

std::vector<UpdateRegistration> updateRegistrations(const fs::path& nodeDir) {
    std::vector<UpdateRegistration> out;
    auto c = loadRegistrations(nodeDir);
    if (!c) return out;
    const std::string prefix = kPropertyPrefix;
    for (const ConfSection* s : c->sections("product")) {
        UpdateRegistration r;
        r.id = fromUtf8(s->value("id"));
        r.name = fromUtf8(s->value("name"));
        r.version = fromUtf8(s->value("version"));
        r.language = fromUtf8(s->value("language"));
        // The prefix is cut off again, so property.Channel is listed as Channel; a bare
        // "property." names nothing and is passed over.
        for (const auto& [key, value] : s->entries)
            if (key.size() > prefix.size() && iequals(key.substr(0, prefix.size()), prefix))
                r.properties.emplace_back(fromUtf8(key.substr(prefix.size())), fromUtf8(value));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace plat
