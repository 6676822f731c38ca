/*
 * Runs the product and process methods of a simulated node as asynchronous calls. execMethodAsync
 * checks the path, method, object and parameters on the caller's thread, enters the call in a
 * table keyed by its sink, and starts a detached thread. That thread picks the runner for the
 * method, reports through the sink, then removes the entry and marks the shared CallState done.
 * cancelAsyncCall and waitAsyncCall reach that CallState through the table, so a sink follows one
 * call at a time. Package methods change the node through a pkgstore session, while Create writes
 * processes.conf under a NodeStateLock.
 */
#include "platform/wmi_methods.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/wait_limit.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// The step texts and the literal step numbers in the runners depend on this count: steps 0 and 1
// pass before the outcome is decided, 2 and 3 belong to the change.
constexpr int kPackageSteps = 4;

// ---- the methods the facts offer

struct MethodDef {
    const wchar_t* cls;
    const wchar_t* name;
    bool isStatic;
    // These names are what MethodParams::put accepts and what execMethodAsync copies into a call.
    std::vector<const wchar_t*> params;
};

// Built on first use and not changed afterwards, so a Call can keep the pointer that findMethod
// returns.
const std::vector<MethodDef>& methods() {
    static const std::vector<MethodDef> defs = {
        {L"Win32_Product", L"Install", true, {L"PackageLocation", L"Options", L"AllUsers"}},
        {L"Win32_Product", L"Upgrade", false, {L"PackageLocation", L"Options"}},
        {L"Win32_Product", L"Uninstall", false, {}},
        {L"Win32_Process",
         L"Create",
         true,
         {L"CommandLine", L"CurrentDirectory", L"ProcessStartupInformation"}},
    };
    return defs;
}

// Asked before findMethod, so that an unknown class and an unknown method get different statuses.
bool hasMethods(std::wstring_view cls) {
    for (const auto& m : methods())
        if (iequals(m.cls, cls)) return true;
    return false;
}

const MethodDef* findMethod(std::wstring_view cls, std::wstring_view name) {
    for (const auto& m : methods())
        if (iequals(m.cls, cls) && iequals(m.name, name)) return &m;
    return nullptr;
}

// The connection's node still answers (the same test every facts call makes).
std::uint32_t reachable(const FactsConnection& conn, std::shared_ptr<const NodeInfo>& info) {
    info = nodeInfo(conn.node());
    if (!info) return kWbemRpcUnavailable;
    // The online flag counts only for a connection to another node; the current node reaches
    // itself even when it is marked offline.
    if (!iequals(conn.node(), currentNode()) && !info->online) return kWbemRpcUnavailable;
    if (info->faultOn("facts_down")) return kWbemRpcUnavailable;
    return kWbemOk;
}

// Takes decimal or 0x-prefixed hex, and the whole text must be the number: "0x1F" gives 31, while
// "", "0x" and "12a" fail. A number too large for 32 bits fails and leaves out as it was.
bool parseNumber(std::string_view s, std::uint32_t& out) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    auto r = std::from_chars(s.data(), s.data() + s.size(), out, base);
    return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// A numeric fault switch of the node: 0 when it is unset or not a number.
std::uint32_t numericFault(const NodeInfo& n, std::string_view key) {
    std::uint32_t v = 0;
    std::string s = n.fault(key);
    return !s.empty() && parseNumber(s, v) ? v : 0;
}

// ---- object paths: [\\SERVER\root\cimv2:]Class[.Key="value",Key=3] or Class=@

struct ObjectPath {
    // The keys are empty for both Class and Class=@, which is how a call on the class itself is
    // recognised.
    std::wstring cls;
    std::vector<std::pair<std::wstring, std::wstring>> keys;
};

bool parseObjectPath(std::wstring_view path, ObjectPath& out) {
    // On failure out may hold the part that was parsed so far, so it counts only when the result
    // is true.
    out = {};
    if (path.starts_with(L"\\\\") || path.starts_with(L"//")) {
        // With a server in front, the first colon ends the server and namespace; a path without
        // one names no class.
        std::size_t colon = path.find(L':');
        if (colon == std::wstring_view::npos) return false;
        path.remove_prefix(colon + 1);
    } else if (std::size_t colon = path.find(L':');
               colon != std::wstring_view::npos && path.find_first_of(L".=\"") > colon) {
        // Only a colon before the first dot, equals sign or quote ends a namespace. The one in
        // X.Name="C:\a" belongs to the value and is left alone.
        path.remove_prefix(colon + 1);  // namespace:Class...
    }
    std::size_t end = path.find_first_of(L".=");
    out.cls = std::wstring(path.substr(0, end));
    if (out.cls.empty()) return false;
    // This also refuses a namespace that has no colon after it, as root\cimv2 fails on its
    // backslash.
    for (wchar_t c : out.cls)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'_'))
            return false;
    if (end == std::wstring_view::npos) return true;
    if (path.substr(end) == L"=@") return true;
    // An equals sign here is a value without a property name, which is not accepted.
    if (path[end] != L'.') return false;
    std::size_t i = end + 1;
    while (i < path.size()) {
        std::size_t eq = path.find(L'=', i);
        if (eq == std::wstring_view::npos || eq == i) return false;
        std::wstring name(path.substr(i, eq - i));
        i = eq + 1;
        std::wstring value;
        if (i < path.size() && path[i] == L'"') {
            ++i;
            bool closed = false;
            while (i < path.size()) {
                wchar_t c = path[i++];
                if (c == L'\\' && i < path.size()) {
                    value += path[i++];
                } else if (c == L'"') {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            // The path ran out inside the quotes.
            if (!closed) return false;
        } else {
            // An unquoted value runs to the next comma or the end and is kept as text, so Key=3
            // gives "3". It may not be empty, though a quoted one may.
            std::size_t comma = path.find(L',', i);
            value = std::wstring(
                path.substr(i, comma == std::wstring_view::npos ? path.npos : comma - i));
            i = comma == std::wstring_view::npos ? path.size() : comma;
            if (value.empty()) return false;
        }
        out.keys.emplace_back(std::move(name), std::move(value));
        if (i < path.size()) {
            if (path[i] != L',') return false;
            ++i;
        }
    }
    // A dot with nothing after it promises keys and gives none, so it is refused.
    return !out.keys.empty();
}

// The pointer leads into p and is good only as long as p is.
const std::wstring* keyOf(const ObjectPath& p, std::wstring_view name) {
    for (const auto& [k, v] : p.keys)
        if (iequals(k, name)) return &v;
    return nullptr;
}

// ---- the node's state files

// The record of commands run on the node, empty when there is none; nullopt when it cannot be
// read (a new command then is not recorded over it).
std::optional<Conf> loadRecord(const fs::path& file) {
    Conf c;
    if (Conf::read(file, c) == FileRead::Unreadable) return std::nullopt;
    return c;
}

// Both kinds of slash count: C:\Pkg\app.msi gives app.msi here and C:\Pkg from folderOf. Without a
// slash the whole text is the file name and the folder is empty.
std::wstring fileNameOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring folderOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, slash));
}

// ---- running calls

struct CallState {
    // Atomic because the steps read it without the mutex. It is still set under m, so that a pause
    // about to wait cannot miss the wake-up.
    std::atomic<bool> cancelled{false};
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m and set once, as the last thing the call's thread does before it wakes the
    // waiters.
    bool done = false;
};

// Never freed, like the table below, so a detached call still running while the program's statics
// are destroyed can use both.
std::mutex& callsMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<const MethodSink*, std::shared_ptr<CallState>>& calls() {
    static auto* c = new std::map<const MethodSink*, std::shared_ptr<CallState>>;
    return *c;
}

// All that a call's thread needs, held by value or shared ownership apart from the method, which
// points into the static table. The caller's connection and parameters may therefore go once
// execMethodAsync has returned.
struct Call {
    std::wstring node;    // folder name
    std::wstring server;  // __SERVER of the output object
    const MethodDef* method = nullptr;
    ObjectPath target;
    std::vector<FactObject::Prop> in;
    bool sendStatus = false;
    std::shared_ptr<MethodSink> sink;
    std::shared_ptr<CallState> state;

    const FactValue* param(std::wstring_view name) const {
        for (const auto& p : in)
            if (iequals(p.name, name)) return &p.value;
        return nullptr;
    }
    // A parameter that is missing and one that is not text both read as empty.
    std::wstring text(std::wstring_view name) const {
        const FactValue* v = param(name);
        return v && v->type == FactType::Text ? v->text : std::wstring();
    }
    // Waits on the simulated clock; false once the call is cancelled.
    bool pause(std::uint32_t ms) {
        // The wait releases the mutex, so cancelAsyncCall can take it and end the pause early.
        // With 0 ms this is only a test for a cancel.
        std::unique_lock lk(state->m);
        if (ms)
            state->cv.wait_for(lk, std::chrono::milliseconds(scaledMs(ms)),
                               [&] { return state->cancelled.load(); });
        return !state->cancelled.load();
    }
};

// The outcome of a method: a failing status without output, or a ReturnValue with more output.
struct Outcome {
    // A status other than 0 means that no output object is sent. A package that fails to install
    // is no such failure: its code goes in returnValue with status 0.
    std::uint32_t status = 0;
    std::uint32_t returnValue = 0;
    std::vector<FactObject::Prop> more;
};
Outcome failedWith(std::uint32_t status) { return Outcome{status, 0, {}}; }
Outcome returned(std::uint32_t value) { return Outcome{0, value, {}}; }

// One progress step of a package method: its share of the slow switch, then its report. False
// once cancelled.
bool packageStep(Call& c, const NodeInfo& info, int step, const std::wstring& package) {
    static const wchar_t* texts[kPackageSteps] = {L"Opening package", L"Copying files",
                                                  L"Writing registry", L"Registering product"};
    // Each step waits a quarter of the slow time: 1000 ms gives 250 a step, and anything below 4
    // ms rounds down to no wait.
    if (!c.pause(pkgstore::slowMs(info) / kPackageSteps)) return false;
    if (c.sendStatus) {
        // The steps report 25, 50, 75 and 100. The total of 100 goes in the high 16 bits and the
        // share done in the low ones, so step 1 sends 0x00640032.
        std::uint32_t done = std::uint32_t((step + 1) * 100 / kPackageSteps);
        c.sink->setStatus(kWbemStatusProgress, (100u << 16) | done,
                          std::wstring(texts[step]) + L": " + package, nullptr);
    }
    // Tested again because a cancel may arrive during the report, even from the sink itself.
    return !c.state->cancelled.load();
}

// The steps from `from` on, of a method that ends with a ReturnValue and no change.
Outcome endWith(Call& c, const NodeInfo& info, int from, const std::wstring& package,
                std::uint32_t returnValue) {
    // A method that is going to fail still passes through its remaining steps, so it takes as long
    // and reports as much as one that succeeds.
    for (int i = from; i < kPackageSteps; ++i)
        if (!packageStep(c, info, i, package)) return failedWith(kWbemCallCancelled);
    return returned(returnValue);
}

// The last two steps of a change: the entry, then the record, each in a step of its own. A change
// cut short (a cancel, a killed process) is rolled back whole.
Outcome change(Call& c, const NodeInfo& info, pkgstore::Session& s, const ConfSection* record,
               const std::string& code, const std::wstring& package) {
    // The node is looked up afresh: info dates from the start of the call, and the node may have
    // gone offline during the first steps.
    if (!nodeInfo(c.node) || !nodeInfo(c.node)->online) return failedWith(kWbemRpcUnavailable);
    if (s.start(fromUtf8(code), package) != 0) return returned(kInstallFailure);
    // A null record stands for a removal, here and in the record step below.
    if ((record ? s.writeEntry(*record) : s.removeEntry()) != 0) return returned(kInstallFailure);
    if (!packageStep(c, info, 2, package)) return failedWith(kWbemCallCancelled);
    if ((record ? s.writeRecord(*record) : s.removeRecord()) != 0) return returned(kInstallFailure);
    if (!packageStep(c, info, 3, package)) return failedWith(kWbemCallCancelled);
    // Each return above leaves the session uncommitted, even a cancel in the last step, when the
    // entry and the record are both done.
    s.commit();
    return {};
}

Outcome runInstall(Call& c, const NodeInfo& info) {
    std::wstring location = c.text(L"PackageLocation"), options = c.text(L"Options");
    std::wstring file = fileNameOf(location);
    pkgstore::Session s;
    // The session comes first, so a call that finds another operation running returns at once,
    // without any progress step.
    if (std::uint32_t rc = s.begin(info)) return returned(rc);  // another operation runs
    pkgstore::Package pkg;
    // The answer is kept until two steps have been reported, so an unreadable package fails after
    // "Copying files" and not at once.
    std::uint32_t rv = pkgstore::readPackage(c.node, location, pkg);
    for (int i = 0; i < 2; ++i)
        if (!packageStep(c, info, i, file)) return failedWith(kWbemCallCancelled);
    // The fault switch is asked only when the package was read well, so a real failure keeps its
    // own code.
    if (!rv) rv = pkgstore::packageFault(info, file);
    if (rv) return endWith(c, info, 2, file, rv);

    ConfSection p;
    std::string code = toUtf8(pkg.code);
    p.set("code", code);
    p.set("name", pkgstore::recordText(pkg.name));
    p.set("version", pkgstore::recordText(pkg.version));
    if (!pkg.vendor.empty()) p.set("vendor", pkgstore::recordText(pkg.vendor));
    // INSTALLDIR wins over TARGETDIR; with neither, the new values carry no install_location.
    std::wstring dir = pkgstore::optionValue(options, L"INSTALLDIR");
    if (dir.empty()) dir = pkgstore::optionValue(options, L"TARGETDIR");
    if (!dir.empty()) p.set("install_location", toUtf8(dir));
    p.set("install_date", toUtf8(pkgstore::localTimeText("%Y%m%d")));
    p.set("install_source", toUtf8(folderOf(location)));
    p.set("package", toUtf8(file));
    p.set("package_path", toUtf8(location));
    const FactValue* all = c.param(L"AllUsers");
    // Only a boolean true gives "1"; a missing value or one of another type gives "0".
    p.set("all_users", all && all->type == FactType::Bool && all->boolean ? "1" : "0");
    if (!options.empty()) p.set("options", toUtf8(options));
    // Looked up within the session, so no other operation's change can come between this and the
    // write. installRecord gets null when the product is not yet installed.
    const std::optional<ConfSection> installed = s.find(pkg.code);
    const ConfSection record =
        pkgstore::installRecord(installed ? &*installed : nullptr, p, options);
    return change(c, info, s, &record, code, file);
}

Outcome runUpgrade(Call& c, const NodeInfo& info) {
    const std::wstring* code = keyOf(c.target, L"IdentifyingNumber");
    std::wstring location = c.text(L"PackageLocation");
    std::wstring file = fileNameOf(location);
    pkgstore::Session s;
    if (std::uint32_t rc = s.begin(info)) return returned(rc);  // another operation runs
    pkgstore::Package pkg;
    std::uint32_t rv = pkgstore::readPackage(c.node, location, pkg);
    for (int i = 0; i < 2; ++i)
        if (!packageStep(c, info, i, file)) return failedWith(kWbemCallCancelled);
    if (!rv) rv = pkgstore::packageFault(info, file);
    std::optional<ConfSection> found = code ? s.find(*code) : std::nullopt;
    if (!rv && !found) rv = kUnknownProduct;
    if (rv) return endWith(c, info, 2, file, rv);
    // An rv of 0 at this point means that a record was found. Only four entries are replaced, so
    // the name, options and install date stay as they were.
    found->set("version", pkgstore::recordText(pkg.version));
    found->set("package", toUtf8(file));
    found->set("package_path", toUtf8(location));
    found->set("install_source", toUtf8(folderOf(location)));
    return change(c, info, s, &*found, found->value("code"), file);
}

Outcome runUninstall(Call& c, const NodeInfo& info) {
    const std::wstring* code = keyOf(c.target, L"IdentifyingNumber");
    pkgstore::Session s;
    std::optional<ConfSection> found;
    if (std::uint32_t rc = s.begin(info)) return returned(rc);  // another operation runs
    if (code) found = s.find(*code);
    std::wstring package = found ? fromUtf8(found->value("package")) : std::wstring();
    // Progress shows the code from the path when no record, or no package name in it, was found.
    std::wstring shown = package.empty() && code ? *code : package;
    for (int i = 0; i < 2; ++i)
        if (!packageStep(c, info, i, shown)) return failedWith(kWbemCallCancelled);
    // Asked with the recorded package name, not with the text shown, so a product code is never
    // taken for a file name.
    std::uint32_t rv = pkgstore::packageFault(info, package);
    if (!rv && !found) rv = kUnknownProduct;
    if (rv) return endWith(c, info, 2, shown, rv);
    return change(c, info, s, nullptr, found->value("code"), shown);
}

Outcome runCreate(Call& c, const NodeInfo& info) {
    // No program is started: the command is written to the node's record and gets a process id
    // there.
    std::wstring command = c.text(L"CommandLine");
    if (command.empty()) return returned(21);  // invalid parameter
    if (std::uint32_t code = numericFault(info, "process_create_fail")) return returned(code);
    if (c.state->cancelled.load()) return failedWith(kWbemCallCancelled);
    fs::path state = info.dir / "state";
    // Taken before the read, so two calls cannot draw the same process id from the file.
    NodeStateLock lock(state, ".processes.lock");
    auto record = loadRecord(state / "processes.conf");
    if (!record) return returned(8);  // unknown failure
    Conf& conf = *record;
    // Ids start at 4000 and go up by 4: the first command gets 4000 and leaves 4004 for the next
    // one.
    std::uint32_t pid = 4000;
    parseNumber(conf.top().value("next_process_id", "4000"), pid);
    conf.top().set("next_process_id", std::to_string(pid + 4));
    ConfSection& p = conf.add("process");
    p.set("process_id", std::to_string(pid));
    p.set("command_line", toUtf8(command));
    std::wstring cwd = c.text(L"CurrentDirectory");
    if (!cwd.empty()) p.set("current_directory", toUtf8(cwd));
    p.set("user", toUtf8(simUser()));
    p.set("time", toUtf8(pkgstore::localTimeText("%Y-%m-%d %H:%M:%S")));
    // The raised id is part of the same save, so a failed save uses up no id.
    if (!conf.save(state / "processes.conf")) return returned(8);  // unknown failure
    return {0, 0, {{L"ProcessId", FactValue::ofInt(std::int32_t(pid))}}};
}

void runCall(Call c) {
    Outcome out;
    auto info = nodeInfo(c.node);
    if (!info) {
        out.status = kWbemRpcUnavailable;
    } else if (std::uint32_t st = numericFault(*info, "method_status"); st & 0x80000000u) {
        // The switch replaces the method only with a failure code, one with the top bit set;
        // 0x80041001 ends the call here, while 5 lets the method run.
        out.status = st;
    } else if (iequals(c.method->name, L"Install")) {
        out = runInstall(c, *info);
    } else if (iequals(c.method->name, L"Upgrade")) {
        out = runUpgrade(c, *info);
    } else if (iequals(c.method->name, L"Uninstall")) {
        out = runUninstall(c, *info);
    } else {
        out = runCreate(c, *info);
    }
    // A cancel seen by now outweighs the runner's own result, and no output object is sent.
    if (c.state->cancelled.load()) out = failedWith(kWbemCallCancelled);
    if (out.status == 0) {
        std::vector<FactObject::Prop> props;
        // The output goes out before the completion status, so a sink that hears of the end
        // already has the result. A ReturnValue other than 0 is sent this way too.
        props.push_back({L"ReturnValue", FactValue::ofInt(std::int32_t(out.returnValue))});
        for (auto& p : out.more) props.push_back(std::move(p));
        auto obj = std::make_shared<const FactObject>(L"__PARAMETERS", std::move(props), c.server);
        c.sink->indicate({obj});
    }
    c.sink->setStatus(kWbemStatusComplete, out.status, std::wstring(), nullptr);

    // The sink's last reference may go here: before the call counts as ended, so a waiter never
    // sees the sink still in use.
    std::shared_ptr<CallState> state = c.state;
    // Kept only as the key to look up; the object behind it may be gone after the reset.
    const MethodSink* key = c.sink.get();
    c.sink.reset();
    {
        std::lock_guard lk(callsMutex());
        // The state is compared as well, because a freed sink's address may by then serve another
        // one.
        auto it = calls().find(key);
        if (it != calls().end() && it->second == state) calls().erase(it);
    }
    {
        // Set after the entry is gone, so a caller that wakes from waitAsyncCall can start a new
        // call with the same sink. The mutex keeps a waiter from missing the change between its
        // test and its wait.
        std::lock_guard lk(state->m);
        state->done = true;
    }
    state->cv.notify_all();
}

}  // namespace

// ---- parameters

std::uint32_t MethodParams::put(std::wstring_view name, FactValue value) {
    // Only names that getMethodParams declared are taken; a second put of a name, in whatever
    // case, replaces its value. The value's type is not checked here.
    bool known = false;
    for (const auto& d : declared_)
        if (iequals(d, name)) known = true;
    if (!known) return kWbemNotFound;
    for (auto& p : values_)
        if (iequals(p.name, name)) return p.value = std::move(value), kWbemOk;
    values_.push_back({std::wstring(name), std::move(value)});
    return kWbemOk;
}

const FactValue* MethodParams::get(std::wstring_view name) const {
    for (const auto& p : values_)
        if (iequals(p.name, name)) return &p.value;
    return nullptr;
}

std::uint32_t getMethodParams(const FactsConnection& conn, std::wstring_view className,
                              std::wstring_view method, MethodParams& out) {
    // Emptied first, so a failed call leaves no earlier method's parameters behind. On success the
    // class and method carry the table's spelling, not the caller's.
    out = MethodParams();
    std::shared_ptr<const NodeInfo> info;
    if (std::uint32_t rc = reachable(conn, info)) return rc;
    if (!hasMethods(className)) return kWbemInvalidClass;
    const MethodDef* def = findMethod(className, method);
    if (!def) return kWbemInvalidMethod;
    out.class_ = def->cls;
    out.method_ = def->name;
    out.declared_.assign(def->params.begin(), def->params.end());
    return kWbemOk;
}

// ---- calls

std::uint32_t execMethodAsync(const FactsConnection& conn, std::wstring_view objectPath,
                              std::wstring_view method, std::uint32_t flags, const MethodParams* in,
                              std::shared_ptr<MethodSink> sink) {
    // Any result but kWbemOk means that no thread was started and the sink will hear nothing.
    if (!sink) return kWbemInvalidParameter;
    ObjectPath target;
    if (!parseObjectPath(objectPath, target)) return kWbemInvalidObjectPath;
    std::shared_ptr<const NodeInfo> info;
    if (std::uint32_t rc = reachable(conn, info)) return rc;
    if (!hasMethods(target.cls)) return kWbemInvalidClass;
    const MethodDef* def = findMethod(target.cls, method);
    if (!def) return kWbemInvalidMethod;
    // Parameters fetched for one method cannot be passed to another; null stands for none.
    if (in && !(iequals(in->className(), def->cls) && iequals(in->method(), def->name)))
        return kWbemInvalidParameter;
    // A static method is called on the class, an instance method on an existing object.
    if (def->isStatic != target.keys.empty()) return kWbemInvalidMethod;
    // The object must be among the class's current instances. Only IdentifyingNumber is compared,
    // with case, so a path without that key finds nothing.
    if (!def->isStatic) {
        FactEnum e;
        if (std::uint32_t rc = conn.instances(def->cls, e)) return rc;
        const std::wstring* code = keyOf(target, L"IdentifyingNumber");
        bool found = false;
        std::shared_ptr<const FactObject> o;
        while (code && !found && e.next(0xFFFFFFFF, o) == kWbemOk) {
            auto v = o->value(L"IdentifyingNumber");
            found = v && v->type == FactType::Text && v->text == *code;
        }
        if (!found) return kWbemNotFound;
    }

    Call call;
    call.node = conn.node();
    call.server = info->name.empty() ? conn.node() : info->name;
    call.method = def;
    call.target = std::move(target);
    if (in)
        for (const auto& name : def->params)
            if (const FactValue* v = in->get(name)) {
                // The node's records are line-based: a line break would forge entries there.
                if (v->type == FactType::Text && v->text.find_first_of(L"\r\n") != v->text.npos)
                    return kWbemInvalidParameter;
                call.in.push_back({name, *v});
            }
    call.sendStatus = (flags & kWbemFlagSendStatus) != 0;
    call.sink = std::move(sink);
    call.state = std::make_shared<CallState>();
    {
        // Entered before the thread starts, so a cancel or wait made right after the return finds
        // the call, and the thread finds its entry to remove.
        std::lock_guard lk(callsMutex());
        auto [it, inserted] = calls().emplace(call.sink.get(), call.state);
        if (!inserted) return kWbemInvalidParameter;  // that sink already follows a call
    }
    // Read before the move below empties call.
    const MethodSink* key = call.sink.get();
    try {
        std::thread(runCall, std::move(call)).detach();
    } catch (const std::system_error&) {
        // Without a thread nobody else would remove the entry: the sink would stay taken and a
        // waiter would wait for ever.
        std::lock_guard lk(callsMutex());
        calls().erase(key);
        return kWbemFailed;
    }
    return kWbemOk;
}

std::uint32_t cancelAsyncCall(const MethodSink* sink) {
    // This only asks: the call ends at its next test for a cancel and still sends its completion
    // status, with kWbemCallCancelled.
    std::shared_ptr<CallState> state;
    {
        std::lock_guard lk(callsMutex());
        auto it = calls().find(sink);
        if (it == calls().end()) return kWbemNotFound;
        state = it->second;
    }
    {
        std::lock_guard lk(state->m);
        state->cancelled = true;
    }
    state->cv.notify_all();
    return kWbemOk;
}

std::uint32_t waitAsyncCall(const MethodSink* sink, std::uint32_t timeoutMs) {
    std::shared_ptr<CallState> state;
    {
        std::lock_guard lk(callsMutex());
        auto it = calls().find(sink);
        // A call that has ended and a sink that never had one look the same here, and neither
        // needs a wait.
        if (it == calls().end()) return kOk;
        state = it->second;
    }
    std::unique_lock lk(state->m);
    auto doneNow = [&] { return state->done; };
    if (timeoutMs == 0xFFFFFFFF) {
        state->cv.wait(lk, doneNow);
        return kOk;
    }
    const WaitLimit limit(timeoutMs);
    while (!doneNow()) {
        // The end of the call is tested before the time left, so one that finishes just at the
        // limit still counts as ended.
        const std::uint32_t left = limit.realLeftMs();
        if (left == 0) return kErrWaitTimeout;
        state->cv.wait_for(lk, std::chrono::milliseconds(left), doneNow);
    }
    return kOk;
}

NodeStateLock::NodeStateLock(const fs::path& stateDir, const char* name) {
    std::error_code ec;
    fs::create_directories(stateDir, ec);
    // Each object opens the file for itself, and flock belongs to that opening, so two locks
    // exclude each other within one process as well. O_CLOEXEC keeps a started program from
    // holding the lock on.
    fd_ = ::open((stateDir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // A signal may interrupt the wait, which is then taken up again.
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

NodeStateLock::~NodeStateLock() {
    // Closing the descriptor releases the lock; the lock file itself stays in the folder.
    if (fd_ >= 0) ::close(fd_);
}

std::vector<RecordedProcess> recordedProcesses(const fs::path& nodeDir) {
    std::vector<RecordedProcess> out;
    // An unreadable record reads as no processes. The entries come out in the order in which the
    // file holds them.
    const Conf conf = loadRecord(nodeDir / "state" / "processes.conf").value_or(Conf());
    for (const auto* s : conf.sections("process")) {
        RecordedProcess r;
        parseNumber(s->value("process_id", "0"), r.processId);
        r.commandLine = fromUtf8(s->value("command_line"));
        r.currentDirectory = fromUtf8(s->value("current_directory"));
        r.user = fromUtf8(s->value("user"));
        r.time = fromUtf8(s->value("time"));
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace plat
