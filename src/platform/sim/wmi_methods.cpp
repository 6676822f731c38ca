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
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr int kPackageSteps = 4;

// ---- the methods the facts offer

struct MethodDef {
    const wchar_t* cls;
    const wchar_t* name;
    bool isStatic;
    std::vector<const wchar_t*> params;
};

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
    if (!iequals(conn.node(), currentNode()) && !info->online) return kWbemRpcUnavailable;
    if (info->faultOn("facts_down")) return kWbemRpcUnavailable;
    return kWbemOk;
}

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
    std::wstring cls;
    std::vector<std::pair<std::wstring, std::wstring>> keys;
};

bool parseObjectPath(std::wstring_view path, ObjectPath& out) {
    out = {};
    if (path.starts_with(L"\\\\") || path.starts_with(L"//")) {
        std::size_t colon = path.find(L':');
        if (colon == std::wstring_view::npos) return false;
        path.remove_prefix(colon + 1);
    } else if (std::size_t colon = path.find(L':');
               colon != std::wstring_view::npos && path.find_first_of(L".=\"") > colon) {
        path.remove_prefix(colon + 1);  // namespace:Class...
    }
    std::size_t end = path.find_first_of(L".=");
    out.cls = std::wstring(path.substr(0, end));
    if (out.cls.empty()) return false;
    for (wchar_t c : out.cls)
        if (!((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
              c == L'_'))
            return false;
    if (end == std::wstring_view::npos) return true;
    if (path.substr(end) == L"=@") return true;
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
            if (!closed) return false;
        } else {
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
    return !out.keys.empty();
}

const std::wstring* keyOf(const ObjectPath& p, std::wstring_view name) {
    for (const auto& [k, v] : p.keys)
        if (iequals(k, name)) return &v;
    return nullptr;
}

// ---- the node's state files, each changed under an exclusive flock of its own

Conf loadOrEmpty(const fs::path& file) {
    std::error_code ec;
    if (!fs::exists(file, ec)) return Conf();
    return Conf::load(file).value_or(Conf());
}

// Removes every section of that name whose key equals value (ASCII case ignored).
void eraseSections(Conf& c, std::string_view section, std::string_view key,
                   std::string_view value) {
    auto& all = c.all();
    all.erase(std::remove_if(all.begin() + 1, all.end(),
                             [&](const ConfSection& s) {
                                 return iequals(s.name, section) && iequals(s.value(key), value);
                             }),
              all.end());
}

std::wstring localTimeText(const char* form) {
    std::tm t = localNow();
    char buf[32];
    std::strftime(buf, sizeof buf, form, &t);
    return fromUtf8(buf);
}

// ---- packages

struct Package {
    std::wstring code, name, version, vendor;
};

std::uint64_t fnv1a(std::string_view s, std::uint64_t h) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// A product code made from the package's file name, for a package file that names none.
std::wstring derivedCode(const std::wstring& fileName) {
    std::string key = toUtf8(toLowerAscii(fileName));
    std::uint64_t a = fnv1a(key, 0xcbf29ce484222325ull), b = fnv1a(key, a ^ 0x9e3779b97f4a7c15ull);
    return wsprintf(L"{%08X-%04X-%04X-%04X-%04X%08X}", unsigned(a >> 32),
                    unsigned((a >> 16) & 0xFFFF), unsigned(a & 0xFFFF), unsigned(b >> 48),
                    unsigned((b >> 32) & 0xFFFF), unsigned(b & 0xFFFFFFFF));
}

std::wstring fileNameOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring folderOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, slash));
}

// The path as the node itself sees it, in a form this process can open.
std::wstring onNode(const std::wstring& node, const std::wstring& path) {
    if (iequals(node, currentNode())) return path;
    if (path.size() >= 2 && path[1] == L':' &&
        ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z'))
        return L"\\\\" + node + L"\\" + path[0] + L"$" + path.substr(2);
    return path;
}

// A package lies on a drive of the node or behind a share, as the node would find it; any other
// form (a host path above all) is not opened.
bool nodePathForm(std::wstring_view path) {
    bool drive = path.size() >= 3 && (path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z' &&
                 path[1] == L':' && path[2] == L'\\';
    return drive || path.starts_with(L"\\\\");
}

// 0 with the package's identity, or the ReturnValue of a package that cannot be opened.
std::uint32_t readPackage(const std::wstring& node, const std::wstring& location, Package& out) {
    if (!nodePathForm(location)) return kPackageOpenFailed;
    std::string bytes;
    if (readFile(onNode(node, location), bytes) != 0) return kPackageOpenFailed;
    std::wstring file = fileNameOf(location);
    std::size_t dot = file.rfind(L'.');
    out = Package{derivedCode(file), dot == std::wstring::npos ? file : file.substr(0, dot),
                  L"1.0.0", L""};
    if (auto c = Conf::parse(bytes)) {
        const ConfSection& top = c->top();
        if (const std::string* v = top.get("product_code"); v && !v->empty())
            out.code = fromUtf8(*v);
        if (const std::string* v = top.get("product_name"); v && !v->empty())
            out.name = fromUtf8(*v);
        if (const std::string* v = top.get("version"); v && !v->empty()) out.version = fromUtf8(*v);
        if (const std::string* v = top.get("vendor")) out.vendor = fromUtf8(*v);
    }
    // The code names the product's uninstall key, which is deleted on a reinstall: it must not
    // reach another key.
    if (out.code.find_first_of(L"\\/") != std::wstring::npos) return kPackageInvalid;
    return 0;
}

// The value of a PROPERTY=value in an options text (value quoted or up to the next blank).
std::wstring optionValue(std::wstring_view options, std::wstring_view property) {
    std::size_t at = 0;
    while ((at = ifind(options, property, at)) != std::wstring_view::npos) {
        bool startsWord = at == 0 || options[at - 1] == L' ' || options[at - 1] == L'\t';
        std::size_t eq = at + property.size();
        if (startsWord && eq < options.size() && options[eq] == L'=') {
            std::size_t b = eq + 1;
            if (b < options.size() && options[b] == L'"') {
                std::size_t e = options.find(L'"', b + 1);
                return std::wstring(
                    options.substr(b + 1, e == options.npos ? options.npos : e - b - 1));
            }
            std::size_t e = options.find_first_of(L" \t", b);
            return std::wstring(options.substr(b, e == options.npos ? options.npos : e - b));
        }
        at = eq;
    }
    return {};
}

// ---- uninstall entries of the node's registry (written as the node itself, whatever its remote
// registry does)

std::uint32_t writeUninstallEntry(const std::wstring& node, const ConfSection& product) {
    HKEY root = nullptr, key = nullptr;
    std::uint32_t rc = regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &root);
    std::wstring path = std::wstring(kUninstallKey) + L"\\" + fromUtf8(product.value("code"));
    if (rc == 0) {
        SHDeleteKey(root, path.c_str());  // a reinstall leaves no stale values
        rc = RegCreateKeyEx(root, path.c_str(), KEY_ALL_ACCESS, nullptr, &key, nullptr);
    }
    auto sz = [&](const wchar_t* name, const std::string& value) {
        if (rc != 0 || value.empty()) return;
        std::string data = regStringData(fromUtf8(value));
        rc = RegSetValueEx(key, name, REG_SZ, data.data(), std::uint32_t(data.size()));
    };
    sz(L"DisplayName", product.value("name"));
    sz(L"DisplayVersion", product.value("version"));
    sz(L"Publisher", product.value("vendor"));
    sz(L"InstallLocation", product.value("install_location"));
    sz(L"InstallDate", product.value("install_date"));
    sz(L"InstallSource", product.value("install_source"));
    sz(L"UninstallString", "MsiExec.exe /X" + product.value("code"));
    if (rc == 0) {
        const unsigned char one[4] = {1, 0, 0, 0};
        rc = RegSetValueEx(key, L"WindowsInstaller", REG_DWORD, one, 4);
    }
    if (key) RegCloseKey(key);
    if (root) RegCloseKey(root);
    return rc;
}

void removeUninstallEntry(const std::wstring& node, const std::string& code) {
    HKEY root = nullptr;
    if (regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &root) != 0) return;
    std::wstring path = std::wstring(kUninstallKey) + L"\\" + fromUtf8(code);
    SHDeleteKey(root, path.c_str());
    RegCloseKey(root);
}

// ---- running calls

struct CallState {
    std::atomic<bool> cancelled{false};
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
};

std::mutex& callsMutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}
std::map<const MethodSink*, std::shared_ptr<CallState>>& calls() {
    static auto* c = new std::map<const MethodSink*, std::shared_ptr<CallState>>;
    return *c;
}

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
    std::wstring text(std::wstring_view name) const {
        const FactValue* v = param(name);
        return v && v->type == FactType::Text ? v->text : std::wstring();
    }
    // Waits on the simulated clock; false once the call is cancelled.
    bool pause(std::uint32_t ms) {
        std::unique_lock lk(state->m);
        if (ms)
            state->cv.wait_for(lk, std::chrono::milliseconds(scaledMs(ms)),
                               [&] { return state->cancelled.load(); });
        return !state->cancelled.load();
    }
};

// The outcome of a method: a failing status without output, or a ReturnValue with more output.
struct Outcome {
    std::uint32_t status = 0;
    std::uint32_t returnValue = 0;
    std::vector<FactObject::Prop> more;
};
Outcome failedWith(std::uint32_t status) { return Outcome{status, 0, {}}; }
Outcome returned(std::uint32_t value) { return Outcome{0, value, {}}; }

// Progress steps of a package method; false when cancelled on the way.
bool packageSteps(Call& c, const NodeInfo& info, const std::wstring& package) {
    static const wchar_t* texts[kPackageSteps] = {L"Opening package", L"Copying files",
                                                  L"Writing registry", L"Registering product"};
    std::uint32_t slow = numericFault(info, "package_slow_ms");
    for (int i = 0; i < kPackageSteps; ++i) {
        if (!c.pause(slow / kPackageSteps)) return false;
        if (c.sendStatus) {
            std::uint32_t done = std::uint32_t((i + 1) * 100 / kPackageSteps);
            c.sink->setStatus(kWbemStatusProgress, (100u << 16) | done,
                              std::wstring(texts[i]) + L": " + package, nullptr);
        }
    }
    return !c.state->cancelled.load();
}

std::uint32_t packageFault(const NodeInfo& info, const std::wstring& package) {
    if (std::uint32_t code = numericFault(info, "package_fail." + toUtf8(package))) return code;
    return numericFault(info, "package_fail");
}

Outcome runInstall(Call& c, const NodeInfo& info) {
    std::wstring location = c.text(L"PackageLocation"), options = c.text(L"Options");
    std::wstring file = fileNameOf(location);
    Package pkg;
    std::uint32_t rv = readPackage(c.node, location, pkg);
    if (!packageSteps(c, info, file)) return failedWith(kWbemCallCancelled);
    if (rv) return returned(rv);
    if (std::uint32_t code = packageFault(info, file)) return returned(code);
    if (!nodeInfo(c.node) || !nodeInfo(c.node)->online) return failedWith(kWbemRpcUnavailable);

    fs::path state = info.dir / "state";
    NodeStateLock lock(state, ".products.lock");
    Conf conf = loadOrEmpty(state / "products.conf");
    std::string code = toUtf8(pkg.code);
    eraseSections(conf, "product", "code", code);  // a reinstall replaces the record
    ConfSection& p = conf.add("product");
    p.set("code", code);
    p.set("name", toUtf8(pkg.name));
    p.set("version", toUtf8(pkg.version));
    if (!pkg.vendor.empty()) p.set("vendor", toUtf8(pkg.vendor));
    std::wstring dir = optionValue(options, L"INSTALLDIR");
    if (dir.empty()) dir = optionValue(options, L"TARGETDIR");
    if (!dir.empty()) p.set("install_location", toUtf8(dir));
    p.set("install_date", toUtf8(localTimeText("%Y%m%d")));
    p.set("install_source", toUtf8(folderOf(location)));
    p.set("package", toUtf8(file));
    p.set("package_path", toUtf8(location));
    const FactValue* all = c.param(L"AllUsers");
    p.set("all_users", all && all->type == FactType::Bool && all->boolean ? "1" : "0");
    if (!options.empty()) p.set("options", toUtf8(options));
    ConfSection record = p;
    if (!conf.save(state / "products.conf")) return returned(kInstallFailure);
    if (writeUninstallEntry(c.node, record) != 0) {
        eraseSections(conf, "product", "code", code);
        conf.save(state / "products.conf");
        return returned(kInstallFailure);
    }
    return {};
}

Outcome runUpgrade(Call& c, const NodeInfo& info) {
    const std::wstring* code = keyOf(c.target, L"IdentifyingNumber");
    std::wstring location = c.text(L"PackageLocation");
    std::wstring file = fileNameOf(location);
    Package pkg;
    std::uint32_t rv = readPackage(c.node, location, pkg);
    if (!packageSteps(c, info, file)) return failedWith(kWbemCallCancelled);
    if (rv) return returned(rv);
    if (std::uint32_t f = packageFault(info, file)) return returned(f);
    if (!nodeInfo(c.node) || !nodeInfo(c.node)->online) return failedWith(kWbemRpcUnavailable);

    fs::path state = info.dir / "state";
    NodeStateLock lock(state, ".products.lock");
    Conf conf = loadOrEmpty(state / "products.conf");
    ConfSection* found = nullptr;
    for (auto& s : conf.all())
        if (iequals(s.name, "product") && code && iequals(s.value("code"), toUtf8(*code)))
            found = &s;
    if (!found) return returned(kUnknownProduct);
    ConfSection before = *found;
    found->set("version", toUtf8(pkg.version));
    found->set("package", toUtf8(file));
    found->set("package_path", toUtf8(location));
    found->set("install_source", toUtf8(folderOf(location)));
    ConfSection record = *found;
    if (!conf.save(state / "products.conf")) return returned(kInstallFailure);
    if (writeUninstallEntry(c.node, record) != 0) {
        *found = before;
        conf.save(state / "products.conf");
        return returned(kInstallFailure);
    }
    return {};
}

Outcome runUninstall(Call& c, const NodeInfo& info) {
    const std::wstring* code = keyOf(c.target, L"IdentifyingNumber");
    fs::path state = info.dir / "state";
    std::wstring package;
    {
        NodeStateLock lock(state, ".products.lock");
        Conf conf = loadOrEmpty(state / "products.conf");
        for (const auto* s : conf.sections("product"))
            if (code && iequals(s->value("code"), toUtf8(*code)))
                package = fromUtf8(s->value("package"));
    }
    if (!packageSteps(c, info, package.empty() && code ? *code : package))
        return failedWith(kWbemCallCancelled);
    if (std::uint32_t f = packageFault(info, package)) return returned(f);
    if (!nodeInfo(c.node) || !nodeInfo(c.node)->online) return failedWith(kWbemRpcUnavailable);

    NodeStateLock lock(state, ".products.lock");
    Conf conf = loadOrEmpty(state / "products.conf");
    std::string key = code ? toUtf8(*code) : std::string();
    bool present = false;
    for (const auto* s : conf.sections("product"))
        if (!key.empty() && iequals(s->value("code"), key)) present = true;
    if (!present) return returned(kUnknownProduct);
    eraseSections(conf, "product", "code", key);
    if (!conf.save(state / "products.conf")) return returned(kInstallFailure);
    removeUninstallEntry(c.node, key);
    return {};
}

Outcome runCreate(Call& c, const NodeInfo& info) {
    std::wstring command = c.text(L"CommandLine");
    if (command.empty()) return returned(21);  // invalid parameter
    if (std::uint32_t code = numericFault(info, "process_create_fail")) return returned(code);
    if (c.state->cancelled.load()) return failedWith(kWbemCallCancelled);
    fs::path state = info.dir / "state";
    NodeStateLock lock(state, ".processes.lock");
    Conf conf = loadOrEmpty(state / "processes.conf");
    std::uint32_t pid = 4000;
    parseNumber(conf.top().value("next_process_id", "4000"), pid);
    conf.top().set("next_process_id", std::to_string(pid + 4));
    ConfSection& p = conf.add("process");
    p.set("process_id", std::to_string(pid));
    p.set("command_line", toUtf8(command));
    std::wstring cwd = c.text(L"CurrentDirectory");
    if (!cwd.empty()) p.set("current_directory", toUtf8(cwd));
    p.set("user", toUtf8(simUser()));
    p.set("time", toUtf8(localTimeText("%Y-%m-%d %H:%M:%S")));
    if (!conf.save(state / "processes.conf")) return returned(8);  // unknown failure
    return {0, 0, {{L"ProcessId", FactValue::ofInt(std::int32_t(pid))}}};
}

void runCall(Call c) {
    Outcome out;
    auto info = nodeInfo(c.node);
    if (!info) {
        out.status = kWbemRpcUnavailable;
    } else if (std::uint32_t st = numericFault(*info, "method_status"); st & 0x80000000u) {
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
    if (c.state->cancelled.load()) out = failedWith(kWbemCallCancelled);
    if (out.status == 0) {
        std::vector<FactObject::Prop> props;
        props.push_back({L"ReturnValue", FactValue::ofInt(std::int32_t(out.returnValue))});
        for (auto& p : out.more) props.push_back(std::move(p));
        auto obj = std::make_shared<const FactObject>(L"__PARAMETERS", std::move(props), c.server);
        c.sink->indicate({obj});
    }
    c.sink->setStatus(kWbemStatusComplete, out.status, std::wstring(), nullptr);

    // The sink's last reference may go here: before the call counts as ended, so a waiter never
    // sees the sink still in use.
    std::shared_ptr<CallState> state = c.state;
    const MethodSink* key = c.sink.get();
    c.sink.reset();
    {
        std::lock_guard lk(callsMutex());
        auto it = calls().find(key);
        if (it != calls().end() && it->second == state) calls().erase(it);
    }
    {
        std::lock_guard lk(state->m);
        state->done = true;
    }
    state->cv.notify_all();
}

}  // namespace

// ---- parameters

std::uint32_t MethodParams::put(std::wstring_view name, FactValue value) {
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
    if (!sink) return kWbemInvalidParameter;
    ObjectPath target;
    if (!parseObjectPath(objectPath, target)) return kWbemInvalidObjectPath;
    std::shared_ptr<const NodeInfo> info;
    if (std::uint32_t rc = reachable(conn, info)) return rc;
    if (!hasMethods(target.cls)) return kWbemInvalidClass;
    const MethodDef* def = findMethod(target.cls, method);
    if (!def) return kWbemInvalidMethod;
    if (in && !(iequals(in->className(), def->cls) && iequals(in->method(), def->name)))
        return kWbemInvalidParameter;
    // A static method is called on the class, an instance method on an existing object.
    if (def->isStatic != target.keys.empty()) return kWbemInvalidMethod;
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
        std::lock_guard lk(callsMutex());
        auto [it, inserted] = calls().emplace(call.sink.get(), call.state);
        if (!inserted) return kWbemInvalidParameter;  // that sink already follows a call
    }
    const MethodSink* key = call.sink.get();
    try {
        std::thread(runCall, std::move(call)).detach();
    } catch (const std::system_error&) {
        std::lock_guard lk(callsMutex());
        calls().erase(key);
        return kWbemFailed;
    }
    return kWbemOk;
}

std::uint32_t cancelAsyncCall(const MethodSink* sink) {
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
        if (it == calls().end()) return kOk;
        state = it->second;
    }
    std::unique_lock lk(state->m);
    auto doneNow = [&] { return state->done; };
    if (timeoutMs == 0xFFFFFFFF) {
        state->cv.wait(lk, doneNow);
        return kOk;
    }
    return state->cv.wait_for(lk, std::chrono::milliseconds(scaledMs(timeoutMs)), doneNow)
               ? kOk
               : kErrWaitTimeout;
}

NodeStateLock::NodeStateLock(const fs::path& stateDir, const char* name) {
    std::error_code ec;
    fs::create_directories(stateDir, ec);
    fd_ = ::open((stateDir / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

NodeStateLock::~NodeStateLock() {
    if (fd_ >= 0) ::close(fd_);
}

std::vector<RecordedProcess> recordedProcesses(const fs::path& nodeDir) {
    std::vector<RecordedProcess> out;
    Conf conf = loadOrEmpty(nodeDir / "state" / "processes.conf");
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
