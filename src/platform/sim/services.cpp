/*
 * Simulates the Windows service control manager on a POSIX host: a node's services are sections of
 * a text database in its state folder, and started services are real host processes. A call on a
 * service resolves its handle to an ScObject, then runs a lambda inside transact, which locks,
 * loads, edits and, if changed, saves that database. StartService and ControlService act in one
 * transaction and then poll in further ones, because the program answers through reportFromProcess
 * and acknowledgeControls, which need the same lock. The run and control_seq counters tie those
 * answers to the right start or control. The handle tables belong to this process alone, while the
 * database is shared between processes.
 */
#include "platform/services.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/wait_limit.h"

namespace fs = std::filesystem;

namespace plat {

// One type stands behind both kinds of handle: an SC_HANDLE is a pointer to it. The open and
// create calls allocate it and CloseServiceHandle deletes it. A manager leaves service empty; a
// service handle copies nodeDir and node from its manager, so it keeps working after the manager
// is closed.
struct ScObject {
    bool manager = false;
    fs::path nodeDir;
    std::wstring node;     // the node's folder name
    std::wstring service;  // the service's name as stored
    std::uint32_t access = 0;
};

namespace {

constexpr std::uint32_t kErrDatabaseIo = 1016;
constexpr const char* kSection = "service";

// ---- handles of this process ----------------------------------------------------------------

std::mutex g_handles;
// Guarded by g_handles, as is g_opens. Membership tells an open handle from a closed one without
// touching the memory it points to.
std::set<ScObject*> g_live;
// Open service handles of this process per node folder and folded service name.
std::map<std::string, int> g_opens;

// A newline cannot occur in a valid service name, so two different folder and name pairs cannot
// give the same key. Folding the name lets "Foo" and "foo" share one count.
std::string openKey(const fs::path& nodeDir, std::wstring_view name) {
    return nodeDir.string() + '\n' + toUtf8(toLowerAscii(name));
}

// Registers a new handle. Service handles are also counted by name, because that count decides
// when a service marked for deletion may go; manager handles play no part in it.
SC_HANDLE track(ScObject* obj) {
    std::lock_guard<std::mutex> lock(g_handles);
    g_live.insert(obj);
    if (!obj->manager) ++g_opens[openKey(obj->nodeDir, obj->service)];
    return obj;
}

// The object behind a handle of the wanted kind, or null.
ScObject* lookup(SC_HANDLE h, bool manager) {
    std::lock_guard<std::mutex> lock(g_handles);
    // Membership is tested before h->manager is read, so a closed handle is not dereferenced. A
    // live handle of the other kind gives null too, which callers report as kErrInvalidHandle.
    if (!h || !g_live.count(h) || h->manager != manager) return nullptr;
    return h;
}

// dropDeleted calls this while transact holds the file lock, so the order is file lock first, then
// g_handles. Code that entered transact while holding g_handles would turn that order round and
// could deadlock.
int localOpens(const fs::path& nodeDir, std::wstring_view name) {
    std::lock_guard<std::mutex> lock(g_handles);
    auto it = g_opens.find(openKey(nodeDir, name));
    return it == g_opens.end() ? 0 : it->second;
}

// ---- the lock and the file ------------------------------------------------------------------

class DbLock {
public:
    ~DbLock() {
        // Also covers an acquire that opened the file but failed to lock it. When the open itself
        // failed, fd_ is still negative and there is nothing to release.
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
            ::close(fd_);
        }
    }
    // Blocks until the lock is free; call it once per object. An flock belongs to the open file,
    // and each acquire opens its own, so threads of one process exclude each other as well. For
    // the same reason a transaction started inside another on the same node would wait for itself
    // forever.
    std::uint32_t acquire(const fs::path& nodeDir) {
        std::error_code ec;
        // An error here is not returned at once: without the folder the open below fails and its
        // errno is reported instead.
        fs::create_directories(nodeDir / "state", ec);
        // The lock has a file of its own because saving replaces the database file whole, and a
        // lock on the replaced file would no longer exclude anyone opening the new one.
        fs::path file = nodeDir / "state" / ".services.lock";
        // StartService launches a program while this is open. O_CLOEXEC keeps the descriptor, and
        // with it a share in the lock, out of that program.
        fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ < 0) return fromErrno(errno);
        while (::flock(fd_, LOCK_EX) != 0) {
            // A signal that interrupts the wait is no failure, so the wait is taken up again.
            if (errno != EINTR) return fromErrno(errno);
        }
        return 0;
    }

private:
    int fd_ = -1;
};

// The fallback stands in both for a missing key and for a value that does not parse. Callers that
// must tell the two apart use known() instead.
std::uint64_t number(const ConfSection& s, std::string_view key, std::uint64_t fallback = 0) {
    const std::string* v = s.get(key);
    return v ? parseConfNumber(*v).value_or(fallback) : fallback;
}

// Keeps the low 32 bits of the parsed value.
std::uint32_t num32(const ConfSection& s, std::string_view key, std::uint32_t fallback = 0) {
    return std::uint32_t(number(s, key, fallback));
}

void setNumber(ConfSection& s, std::string_view key, std::uint64_t v) {
    s.set(key, std::to_string(v));
}

std::wstring text(const ConfSection& s, std::string_view key) {
    const std::string* v = s.get(key);
    return v ? fromUtf8(*v) : std::wstring();
}

void setText(ConfSection& s, std::string_view key, std::wstring_view v) { s.set(key, toUtf8(v)); }

// Reads back a list written by joinNames. Spaces around an item are trimmed and empty items are
// dropped, so "a, b,,c " gives a, b and c, and an empty text gives an empty list.
std::vector<std::wstring> splitNames(const std::wstring& list) {
    std::vector<std::wstring> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t comma = list.find(L',', start);
        std::wstring item =
            list.substr(start, comma == std::wstring::npos ? std::wstring::npos : comma - start);
        while (!item.empty() && item.front() == L' ') item.erase(item.begin());
        while (!item.empty() && item.back() == L' ') item.pop_back();
        if (!item.empty()) out.push_back(std::move(item));
        // The last item has no comma after it. Without this exit, start would be computed from
        // npos and wrap round to 0.
        if (comma == std::wstring::npos) break;
        start = comma + 1;
    }
    return out;
}

// Reversible only because validName refuses commas and outer spaces in a dependency name.
std::wstring joinNames(const std::vector<std::wstring>& names) {
    std::wstring out;
    for (const auto& n : names) {
        if (!out.empty()) out += L", ";
        out += n;
    }
    return out;
}

// Returns the first match, as a pointer into db. It is good only while db lives and its sections
// are not erased, so callers look the service up anew in each transaction.
ConfSection* findService(Conf& db, std::wstring_view name) {
    for (auto& s : db.all())
        if (iequals(s.name, kSection) && iequals(text(s, "name"), name)) return &s;
    return nullptr;
}

// Built in memory only. It reaches the disk together with the first change that a transaction
// saves; until then each load of a missing database builds it again.
Conf defaultDatabase(const fs::path& nodeDir) {
    std::wstring windows = L"C:\\WINDOWS";
    if (auto info = nodeInfo(fromUtf8(nodeDir.filename().string())))
        if (!info->windowsFolder.empty()) windows = info->windowsFolder;
    Conf db;
    ConfSection& s = db.add(kSection);
    s.set("name", "msiserver");
    s.set("display_name", "Windows Installer");
    setText(s, "binary_path", windows + L"\\system32\\msiexec.exe /V");
    s.set("type", "16");
    s.set("start_type", "3");
    s.set("error_control", "1");
    s.set("account", "LocalSystem");
    s.set("state", "1");
    return db;
}

// Only a database that is not there is the default one; one that cannot be read (a folder, a link
// to nothing, denied, damaged) fails every call that needs it.
std::uint32_t loadDatabase(const fs::path& nodeDir, Conf& out) {
    std::string why;
    const fs::path file = svcdb::databaseFile(nodeDir);
    switch (Conf::read(file, out, &why)) {
        case FileRead::Whole:
            // A name holding a control character (a NUL among them) names no service: the
            // database is damaged, as a hive or the product store with one is.
            for (const ConfSection& s : out.all()) {
                if (!iequals(s.name, kSection)) continue;
                for (const char* key : {"name", "display_name"}) {
                    const std::string* v = s.get(key);
                    // The cast to unsigned matters where char is signed: the bytes of a non-ASCII
                    // UTF-8 letter would be negative there, fall below 0x20 and make a sound name
                    // look damaged.
                    if (v && std::ranges::any_of(*v, [](char c) {
                            return (static_cast<unsigned char>(c) < 0x20) || c == 0x7F;
                        })) {
                        why = file.string() + ": a service's " + key + " holds a control character";
                        std::fprintf(stderr, "services: %s\n", why.c_str());
                        return kErrServiceDatabaseBad;
                    }
                }
            }
            return 0;
        case FileRead::Missing:
            out = defaultDatabase(nodeDir);
            return 0;
        case FileRead::Unreadable:
            break;
    }
    std::fprintf(stderr, "services: %s\n", why.c_str());
    return kErrServiceDatabaseBad;
}

// Runs fn(db, dirty) on the node's database under its lock and writes it back when dirty.
template <typename Fn>
std::uint32_t transact(const fs::path& nodeDir, Fn&& fn) {
    // Declared before db and released on return, so the load, fn and the save happen as one step
    // for other processes using the same lock. fn must not call transact for the same node.
    DbLock lock;
    if (std::uint32_t rc = lock.acquire(nodeDir)) return rc;
    Conf db;
    if (std::uint32_t rc = loadDatabase(nodeDir, db)) return rc;
    bool dirty = false;
    std::uint32_t rc = fn(db, dirty);
    // A change is saved even when fn returns an error, so a crash noticed by refresh is recorded
    // although the call is then refused. If the save fails too, fn's own error is the one
    // reported.
    if (dirty && !db.save(svcdb::databaseFile(nodeDir))) return rc ? rc : kErrDatabaseIo;
    return rc;
}

// ---- processes ------------------------------------------------------------------------------

// Fields of /proc/<pid>/stat after the command name: state first, start time 20th.
bool procStat(int pid, char& state, std::uint64_t& startTime) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!in || !std::getline(in, line)) return false;
    // The command name stands in parentheses and may itself hold spaces or ')'. Searching from the
    // end finds the true close: in "7 (a) b) S 1" the fields after it start with S.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    // Counting from 0 after the name, field 0 is the state and field 19 the start time. A line
    // with fewer fields ends the loop and gives false, though state may have been set by then.
    for (int i = 0; i < 20 && rest >> field; ++i) {
        if (i == 0) state = field.empty() ? '?' : field[0];
        if (i == 19) {
            startTime = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

// Returns 0 when the process cannot be read, which processAlive later takes as "no start time
// known".
std::uint64_t processStartTime(int pid) {
    char state = 0;
    std::uint64_t start = 0;
    return procStat(pid, state, start) ? start : 0;
}

// The recorded process still runs: same pid, same start time, not a zombie.
bool processAlive(std::uint32_t pid, std::uint64_t startTime) {
    if (pid == 0) return false;
    char state = 0;
    std::uint64_t start = 0;
    if (!procStat(int(pid), state, start)) return false;
    // A zombie keeps its /proc entry until its parent reaps it, so a readable entry alone does not
    // prove that the program runs.
    if (state == 'Z' || state == 'X' || state == 'x') return false;
    // The start time guards against a reused pid: if pid 40 was recorded with start 900 and now
    // shows 1500, it is another process. With 0 recorded, the pid alone decides.
    return startTime == 0 || start == startTime;
}

// Clears what belongs to a running program but leaves run, connected_run and the control counters,
// which must keep growing over restarts. With pid at 0, later status reports from that program are
// refused.
void markStopped(ConfSection& s, std::uint32_t win32, std::uint32_t specific) {
    setNumber(s, "state", SERVICE_STOPPED);
    setNumber(s, "win32_exit_code", win32);
    setNumber(s, "service_exit_code", specific);
    setNumber(s, "checkpoint", 0);
    setNumber(s, "wait_hint", 0);
    setNumber(s, "controls_accepted", 0);
    setNumber(s, "pid", 0);
    setNumber(s, "pid_start", 0);
}

// A service whose process is gone without reporting "stopped" becomes stopped with 1067.
bool refresh(ConfSection& s) {
    if (num32(s, "state", SERVICE_STOPPED) == SERVICE_STOPPED) return false;
    std::uint32_t pid = num32(s, "pid");
    // A record that is not stopped but has no pid is left as it is, since there is no process to
    // check. True is returned only when the record changed, so callers set dirty from it.
    if (pid == 0 || processAlive(pid, number(s, "pid_start"))) return false;
    markStopped(s, kErrProcessAborted, 0);
    return true;
}

// A run counts as connected once its program has copied the run number. After a restart run is 3
// while connected_run is still 2, so the earlier connection does not count for the new program.
bool connected(const ConfSection& s) {
    return number(s, "run") != 0 && number(s, "connected_run") == number(s, "run");
}

// A value the database keeps for a service within its known range, the fallback when it has none;
// nullopt for one that is no number or outside the range: the record cannot be read.
std::optional<std::uint32_t> known(const ConfSection& s, std::string_view key,
                                   std::uint32_t fallback, std::uint32_t low, std::uint32_t high) {
    const std::string* v = s.get(key);
    if (!v) return fallback;
    // Unlike number(), a bad value is not replaced by the fallback. A damaged state read as
    // "stopped" would let StartService launch a second program.
    const auto n = parseConfNumber32(*v);
    if (!n || *n < low || *n > high) return std::nullopt;
    return n;
}

std::optional<std::uint32_t> stateOf(const ConfSection& s) {
    return known(s, "state", SERVICE_STOPPED, SERVICE_STOPPED, SERVICE_PAUSED);
}

// Accepts the boot and system start types in a stored record, although CreateService and
// ChangeServiceConfig refuse to write them.
std::optional<std::uint32_t> startTypeOf(const ConfSection& s) {
    return known(s, "start_type", SERVICE_DEMAND_START, SERVICE_BOOT_START, SERVICE_DISABLED);
}

// The status of a service whose state is one of the known ones (stateOf).
ServiceStatus statusOf(const ConfSection& s) {
    ServiceStatus st;
    st.serviceType = num32(s, "type", SERVICE_WIN32_OWN_PROCESS);
    st.currentState = stateOf(s).value_or(SERVICE_STOPPED);
    st.controlsAccepted = num32(s, "controls_accepted");
    st.win32ExitCode = num32(s, "win32_exit_code");
    st.serviceSpecificExitCode = num32(s, "service_exit_code");
    st.checkPoint = num32(s, "checkpoint");
    st.waitHint = num32(s, "wait_hint");
    // A stopped service reports pid 0 even if its record still holds one.
    st.processId = st.currentState == SERVICE_STOPPED ? 0 : num32(s, "pid");
    return st;
}

// Drops services marked for deletion that are stopped and that this process holds no handle to.
void dropDeleted(Conf& db, const fs::path& nodeDir, bool& dirty) {
    auto& all = db.all();
    for (auto it = all.begin(); it != all.end();) {
        if (iequals(it->name, kSection) && number(*it, "delete_pending") != 0) {
            // Must come before the state test: a marked service whose program has crashed still
            // says "running" until refresh corrects it, and would otherwise stay.
            if (refresh(*it)) dirty = true;
            if (num32(*it, "state", SERVICE_STOPPED) == SERVICE_STOPPED &&
                localOpens(nodeDir, text(*it, "name")) == 0) {
                // erase returns the next section, so the step at the foot of the loop is skipped;
                // taking both would pass over one section.
                it = all.erase(it);
                dirty = true;
                continue;
            }
        }
        ++it;
    }
}

// ---- argument checks ------------------------------------------------------------------------

bool validName(const wchar_t* name) {
    if (!name || !*name) return false;
    std::wstring_view n(name);
    // At most 256 characters with no outer spaces. Those spaces, and the comma refused below,
    // would be lost or misread when splitNames takes a dependency list apart.
    if (n.size() > 256 || n.front() == L' ' || n.back() == L' ') return false;
    for (wchar_t c : n)
        if (c < 0x20 || c == L'\\' || c == L'/' || c == L',') return false;
    return true;
}

// A text kept in the database: one line.
bool validText(const wchar_t* t) {
    // Null means "not given" to the callers, so it passes.
    if (!t) return true;
    for (const wchar_t* p = t; *p; ++p)
        if (*p == L'\r' || *p == L'\n') return false;
    return true;
}

bool validAccount(std::wstring_view account) {
    if (account.empty() || iequals(account, kLocalSystemAccount)) return true;
    std::size_t slash = account.find(L'\\');
    if (slash != std::wstring_view::npos) return slash > 0 && slash + 1 < account.size();
    std::size_t at = account.find(L'@');
    return at != std::wstring_view::npos && at > 0 && at + 1 < account.size();
}

std::uint32_t checkDependencies(const std::vector<std::wstring>* deps) {
    if (!deps) return 0;
    for (const auto& d : *deps)
        if (!validName(d.c_str())) return kErrInvalidParameter;
    return 0;
}

// ---- starting a program ---------------------------------------------------------------------

// The program of a binary path as a path the mapper resolves on the service's node: "X:\rest"
// becomes "\\NODE\X$\rest"; host paths and bare names stay as they are.
std::wstring onNode(const std::wstring& program, const std::wstring& node) {
    // With node PC1, "c:\app\s.exe" becomes "\\PC1\C$\app\s.exe". Left as it was, the drive letter
    // would not say which node it belongs to.
    if (program.size() >= 2 && program[1] == L':' &&
        ((program[0] >= L'A' && program[0] <= L'Z') ||
         (program[0] >= L'a' && program[0] <= L'z'))) {
        std::wstring rest = program.substr(2);
        // A path without a separator after the colon gets one, so "C:s.exe" becomes
        // "\\PC1\C$\s.exe" and not "C$s.exe".
        if (rest.empty() || (rest[0] != L'\\' && rest[0] != L'/')) rest.insert(0, 1, L'\\');
        return L"\\\\" + node + L"\\" + wchar_t(upperAscii(program[0])) + L"$" + rest;
    }
    return program;
}

// Milliseconds on the steady clock, so a change of the system time cannot shorten or stretch a
// wait. The value means something only when compared with another from this function.
std::uint64_t realNowMs() {
    return std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now().time_since_epoch())
                             .count());
}

}  // namespace

// ---- public calls ---------------------------------------------------------------------------

std::uint32_t serviceConfigBytes(const ServiceConfig& c) {
    // Each text counts its UTF-16 units plus a closing NUL, two bytes each: "ab" takes 6 and an
    // empty text 2.
    auto bytes = [](const std::wstring& t) { return std::uint32_t((utf16Length(t) + 1) * 2); };
    // Starts from a fixed 36. A config with all texts empty and no dependencies comes to 36 + 4 *
    // 2 + 2 = 46 bytes, and a dependency "ab" raises that to 52.
    std::uint32_t n = 36;
    n += bytes(c.binaryPathName) + bytes(c.loadOrderGroup) + bytes(c.serviceStartName) +
         bytes(c.displayName);
    for (const auto& d : c.dependencies) n += bytes(d);
    n += 2;  // the list's closing NUL
    return n;
}

// One limit for both waits: StartService for the program to connect and ControlService for it to
// acknowledge. It is in real time, to match realNowMs.
std::uint32_t serviceResponseTimeoutRealMs() { return waitRealMs(30000); }

std::uint32_t OpenSCManager(const wchar_t* machine, const wchar_t* database, std::uint32_t access,
                            SC_HANDLE* out) {
    if (!out) return kErrInvalidParameter;
    *out = nullptr;
    // Null and an empty name both mean the active database.
    if (database && *database && !iequals(database, kServicesActiveDatabase))
        return kErrDatabaseDoesNotExist;
    const std::wstring current = currentNode();
    // No machine name means the current node. A name that does not resolve, or has no node folder,
    // is answered like a machine that cannot be reached.
    std::wstring node = (machine && *machine) ? resolveNodeName(machine) : current;
    if (node.empty()) return kErrRpcServerUnavailable;
    auto dir = findNodeDir(node);
    if (!dir) return kErrRpcServerUnavailable;
    // The online and user checks apply to other nodes only; a node reaches its own services
    // without them.
    if (!iequals(node, current)) {
        if (!isNodeOnline(node)) return kErrRpcServerUnavailable;
        if (userRefused(node)) return kErrAccessDenied;
    }
    // A node can be set up to refuse this call. A value of 1 gives access denied, another number
    // is returned as the error code itself, and a value that is no number also gives access
    // denied.
    if (auto info = nodeInfo(node))
        if (std::string f = info->fault("scm_open"); confSwitchOn(f)) {
            const std::uint32_t code = parseConfNumber32(f).value_or(kErrAccessDenied);
            return code == 1 ? std::uint32_t(kErrAccessDenied) : code;
        }
    // A database that cannot be read opens no manager, so no reader takes it for one without
    // services. Its files are replaced whole: no lock is needed to read it.
    Conf db;
    if (std::uint32_t rc = loadDatabase(*dir, db)) return rc;
    auto* obj = new ScObject;
    obj->manager = true;
    obj->nodeDir = *dir;
    // Taken from the folder, not from the caller's spelling, so later comparisons and paths use
    // one form of the name.
    obj->node = fromUtf8(dir->filename().string());
    obj->access = access;
    *out = track(obj);
    return 0;
}

std::uint32_t CloseServiceHandle(SC_HANDLE handle) {
    ScObject* obj = nullptr;
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(g_handles);
        // Erasing first makes the handle invalid for other calls at once, and a second close finds
        // nothing and returns kErrInvalidHandle instead of deleting twice.
        if (!handle || !g_live.erase(handle)) return kErrInvalidHandle;
        obj = handle;
        if (!obj->manager) {
            auto it = g_opens.find(openKey(obj->nodeDir, obj->service));
            // With two handles open on a service the first close leaves the count at 1 and does no
            // database work; the second reaches 0 and removes the entry.
            if (it != g_opens.end() && --it->second <= 0) {
                g_opens.erase(it);
                last = true;
            }
        }
    }
    // Runs after g_handles is released, because dropDeleted takes that mutex again through
    // localOpens. The entry is already gone by then, so the closed handle no longer holds the
    // service. A database error is not passed on: the handle is closed either way.
    if (last) {
        // The last handle of this process lets a service marked for deletion go.
        transact(obj->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
            ConfSection* s = findService(db, obj->service);
            if (s && number(*s, "delete_pending") != 0) dropDeleted(db, obj->nodeDir, dirty);
            return 0;
        });
    }
    // Last, since the lambda above still reads the object's folder and name.
    delete obj;
    return 0;
}

std::uint32_t CreateService(SC_HANDLE manager, const wchar_t* name, const wchar_t* displayName,
                            std::uint32_t access, std::uint32_t serviceType,
                            std::uint32_t startType, std::uint32_t errorControl,
                            const wchar_t* binaryPath, const wchar_t* loadOrderGroup,
                            const std::vector<std::wstring>* dependencies, const wchar_t* account,
                            const wchar_t* password, SC_HANDLE* out) {
    if (!out) return kErrInvalidParameter;
    *out = nullptr;
    ScObject* scm = lookup(manager, true);
    if (!scm) return kErrInvalidHandle;
    if (!name || !*name) return kErrInvalidParameter;
    // A missing or empty name is a bad parameter, while one that breaks validName's rules is a bad
    // name; the two give different codes.
    if (!validName(name)) return kErrInvalidName;
    if (serviceType != SERVICE_WIN32_OWN_PROCESS) return kErrInvalidParameter;
    // The boot and system types lie below SERVICE_AUTO_START and are refused.
    if (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED) return kErrInvalidParameter;
    if (errorControl > 3) return kErrInvalidParameter;
    if (!binaryPath || !*binaryPath || !validText(binaryPath) || !validText(displayName) ||
        !validText(loadOrderGroup))
        return kErrInvalidParameter;
    if (std::uint32_t rc = checkDependencies(dependencies)) return rc;
    std::wstring acct = (account && *account) ? account : kLocalSystemAccount;
    if (!validText(account) || !validAccount(acct)) return kErrInvalidServiceAccount;

    std::uint32_t rc = transact(scm->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        // Clears services that are marked and free to go first, so that the name of a deleted,
        // stopped service can be used again at once.
        dropDeleted(db, scm->nodeDir, dirty);
        // A section still here under this name is either alive or waiting for its deletion; both
        // block the name, with different errors.
        if (ConfSection* s = findService(db, name))
            return number(*s, "delete_pending") ? std::uint32_t(kErrServiceMarkedForDelete)
                                                : std::uint32_t(kErrServiceExists);
        ConfSection& s = db.add(kSection);
        setText(s, "name", name);
        setText(s, "display_name", (displayName && *displayName) ? displayName : name);
        setText(s, "binary_path", binaryPath);
        if (loadOrderGroup && *loadOrderGroup) setText(s, "load_order_group", loadOrderGroup);
        setNumber(s, "type", serviceType);
        setNumber(s, "start_type", startType);
        setNumber(s, "error_control", errorControl);
        setText(s, "account", acct);
        // Just the fact that a password was given is kept, not its text.
        if (password && *password) s.set("password_set", "1");
        if (dependencies && !dependencies->empty())
            setText(s, "dependencies", joinNames(*dependencies));
        setNumber(s, "state", SERVICE_STOPPED);
        dirty = true;
        return 0;
    });
    // The handle is made only after the record has been saved, so a failed create leaves none
    // behind.
    if (rc) return rc;
    auto* obj = new ScObject;
    obj->nodeDir = scm->nodeDir;
    obj->node = scm->node;
    obj->service = name;
    obj->access = access;
    *out = track(obj);
    return 0;
}

std::uint32_t OpenService(SC_HANDLE manager, const wchar_t* name, std::uint32_t access,
                          SC_HANDLE* out) {
    if (!out) return kErrInvalidParameter;
    *out = nullptr;
    ScObject* scm = lookup(manager, true);
    if (!scm) return kErrInvalidHandle;
    if (!name || !*name) return kErrInvalidParameter;
    std::wstring stored;
    std::uint32_t rc = transact(scm->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        // A marked service that is stopped and not held open here is gone before the lookup and
        // gives "does not exist". One still running can be opened.
        dropDeleted(db, scm->nodeDir, dirty);
        ConfSection* s = findService(db, name);
        if (!s) return kErrServiceDoesNotExist;
        if (number(*s, "deny_open") != 0) return kErrAccessDenied;
        // Keeps the stored spelling: opening "MSISERVER" yields a handle that says "msiserver".
        stored = text(*s, "name");
        return 0;
    });
    if (rc) return rc;
    auto* obj = new ScObject;
    obj->nodeDir = scm->nodeDir;
    obj->node = scm->node;
    obj->service = stored;
    obj->access = access;
    *out = track(obj);
    return 0;
}

std::uint32_t ChangeServiceConfig(SC_HANDLE service, std::uint32_t serviceType,
                                  std::uint32_t startType, std::uint32_t errorControl,
                                  const wchar_t* binaryPath, const wchar_t* loadOrderGroup,
                                  const std::vector<std::wstring>* dependencies,
                                  const wchar_t* account, const wchar_t* password,
                                  const wchar_t* displayName) {
    ScObject* svc = lookup(service, false);
    if (!svc) return kErrInvalidHandle;
    // SERVICE_NO_CHANGE and null pointers leave a setting as it is. Everything is checked before
    // the transaction, so a refused call changes none of the settings.
    if (serviceType != SERVICE_NO_CHANGE && serviceType != SERVICE_WIN32_OWN_PROCESS)
        return kErrInvalidParameter;
    if (startType != SERVICE_NO_CHANGE &&
        (startType < SERVICE_AUTO_START || startType > SERVICE_DISABLED))
        return kErrInvalidParameter;
    if (errorControl != SERVICE_NO_CHANGE && errorControl > 3) return kErrInvalidParameter;
    if ((binaryPath && !*binaryPath) || !validText(binaryPath) || !validText(loadOrderGroup) ||
        !validText(displayName))
        return kErrInvalidParameter;
    if (std::uint32_t rc = checkDependencies(dependencies)) return rc;
    if (account && (!validText(account) || !validAccount(account)))
        return kErrInvalidServiceAccount;

    return transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, svc->service);
        if (!s) return kErrServiceDoesNotExist;
        if (number(*s, "delete_pending")) return kErrServiceMarkedForDelete;
        if (startType != SERVICE_NO_CHANGE) setNumber(*s, "start_type", startType);
        if (errorControl != SERVICE_NO_CHANGE) setNumber(*s, "error_control", errorControl);
        if (binaryPath) setText(*s, "binary_path", binaryPath);
        // From here null and empty differ: an empty group or dependency list clears the stored
        // one, while null keeps it.
        if (loadOrderGroup) setText(*s, "load_order_group", loadOrderGroup);
        if (dependencies) setText(*s, "dependencies", joinNames(*dependencies));
        // An empty account sets the service back to LocalSystem.
        if (account) setText(*s, "account", *account ? account : kLocalSystemAccount);
        // An empty password clears the mark; null keeps it.
        if (password) s->set("password_set", *password ? "1" : "0");
        if (displayName && *displayName) setText(*s, "display_name", displayName);
        dirty = true;
        return 0;
    });
}

std::uint32_t ChangeServiceDescription(SC_HANDLE service, const wchar_t* description) {
    ScObject* svc = lookup(service, false);
    if (!svc) return kErrInvalidHandle;
    if (!validText(description)) return kErrInvalidParameter;
    // Null asks for no change and succeeds without opening the database. An empty text goes on and
    // is stored as an empty description.
    if (!description) return 0;
    return transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, svc->service);
        if (!s) return kErrServiceDoesNotExist;
        setText(*s, "description", description);
        dirty = true;
        return 0;
    });
}

std::uint32_t QueryServiceConfig(SC_HANDLE service, ServiceConfig* out, std::uint32_t bufferBytes,
                                 std::uint32_t* needed) {
    ScObject* svc = lookup(service, false);
    if (!svc) return kErrInvalidHandle;
    ServiceConfig c;
    // Leaves the dirty flag unnamed because this query changes nothing and must not rewrite the
    // file.
    std::uint32_t rc = transact(svc->nodeDir, [&](Conf& db, bool&) -> std::uint32_t {
        ConfSection* s = findService(db, svc->service);
        if (!s) return kErrServiceDoesNotExist;
        // A nonzero fail_query in the record makes the query fail with that very code.
        if (std::uint32_t fault = num32(*s, "fail_query")) return fault;
        const auto startType = startTypeOf(*s);
        if (!startType) return kErrServiceDatabaseBad;
        c.serviceType = num32(*s, "type", SERVICE_WIN32_OWN_PROCESS);
        c.startType = *startType;
        c.errorControl = num32(*s, "error_control", SERVICE_ERROR_NORMAL);
        c.binaryPathName = text(*s, "binary_path");
        c.loadOrderGroup = text(*s, "load_order_group");
        c.dependencies = splitNames(text(*s, "dependencies"));
        c.serviceStartName = text(*s, "account");
        if (c.serviceStartName.empty()) c.serviceStartName = kLocalSystemAccount;
        c.displayName = text(*s, "display_name");
        return 0;
    });
    if (rc) return rc;
    std::uint32_t size = serviceConfigBytes(c);
    // Set on success too, so a caller can pass a null buffer, read the size, and call again.
    if (needed) *needed = size;
    // The buffer size is compared with what the Windows layout would need, although the result is
    // handed over as one object. On failure *out is untouched.
    if (!out || bufferBytes < size) return kErrInsufficientBuffer;
    *out = std::move(c);
    return 0;
}

std::uint32_t QueryServiceStatus(SC_HANDLE service, ServiceStatus* out) {
    ScObject* svc = lookup(service, false);
    if (!svc) return kErrInvalidHandle;
    if (!out) return kErrInvalidParameter;
    // A handle opened before its node went offline reaches nothing, as its connection would not.
    if (!iequals(svc->node, currentNode()) && !isNodeOnline(svc->node))
        return kErrRpcServerUnavailable;
    return transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, svc->service);
        if (!s) return kErrServiceDoesNotExist;
        // Checked before refresh and statusOf, which would both read an unusable state as
        // "stopped".
        if (!stateOf(*s)) return kErrServiceDatabaseBad;
        // A status query can therefore write: the first one after a crash records the stop.
        if (refresh(*s)) dirty = true;
        *out = statusOf(*s);
        return 0;
    });
}

std::uint32_t StartService(SC_HANDLE service) {
    ScObject* svc = lookup(service, false);
    if (!svc) return kErrInvalidHandle;

    Process proc;
    // The number of this start. It leaves the first transaction and lets the wait below recognise
    // its own run.
    std::uint64_t run = 0;
    std::uint32_t rc = transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, svc->service);
        if (!s) return kErrServiceDoesNotExist;
        const auto startType = startTypeOf(*s);
        if (!stateOf(*s) || !startType) return kErrServiceDatabaseBad;
        // Without this a service whose program crashed would still look running and be refused as
        // already started.
        if (refresh(*s)) dirty = true;
        if (number(*s, "delete_pending")) return kErrServiceMarkedForDelete;
        if (*startType == SERVICE_DISABLED) return kErrServiceDisabled;
        if (num32(*s, "state", SERVICE_STOPPED) != SERVICE_STOPPED)
            return kErrServiceAlreadyRunning;
        // A nonzero fail_start is returned as the error, but only for a service that could
        // otherwise be started.
        if (std::uint32_t fault = num32(*s, "fail_start")) return fault;

        std::vector<std::wstring> argv = splitCommandLine(text(*s, "binary_path"));
        if (argv.empty() || argv[0].empty()) return kErrFileNotFound;
        fs::path program;
        // onNode makes the drive letter refer to the service's node before the path is resolved.
        if (std::uint32_t found = findProgram(onNode(argv[0], svc->node), program)) return found;
        // Named again as the process runner reads names: on the node's drive, or in the program's
        // folder of this build.
        argv[0] = toWindowsPath(program);

        SpawnOptions options;
        options.workingFolder = toWindowsPath(program.parent_path());
        options.node = svc->node;
        options.newSession = true;
        options.nullStdio = true;
        options.environment = {{svcdb::kEnvServiceName, toUtf8(text(*s, "name"))},
                               {kEnvProgramDir, program.parent_path().string()}};
        // The program connects under this same lock, so it always finds its pid recorded.
        if (std::uint32_t started = proc.start(argv, options)) return started;

        // Missing counts as 0, so the first start is run 1. connected_run keeps its older value,
        // which makes connected() false until the new program reports.
        run = number(*s, "run") + 1;
        // Wipes the exit codes, checkpoint and accepted controls of the last run before the
        // pending state is written over it.
        markStopped(*s, 0, 0);
        setNumber(*s, "state", SERVICE_START_PENDING);
        setNumber(*s, "wait_hint", 2000);
        setNumber(*s, "pid", std::uint64_t(proc.pid()));
        setNumber(*s, "pid_start", processStartTime(proc.pid()));
        setNumber(*s, "run", run);
        dirty = true;
        return 0;
    });
    if (rc) return rc;

    // Wait until the program connects through the runtime, ends, or runs out of time.
    const std::uint64_t deadline = realNowMs() + serviceResponseTimeoutRealMs();
    const std::uint32_t pid = std::uint32_t(proc.pid());
    for (;;) {
        // Done outside the transaction on each pass.
        proc.exitCode();  // reaps the child once it has ended
        constexpr std::uint32_t kWaiting = 0xFFFFFFFF;
        std::uint32_t result = kWaiting;
        // Read before the lock is taken. The connection is tested first below, so a program that
        // has connected counts as started even on a pass that is already late.
        bool late = realNowMs() >= deadline;
        std::uint32_t dbrc = transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
            ConfSection* s = findService(db, svc->service);
            if (!s || number(*s, "run") != run) {
                result = 0;  // deleted or started again meanwhile: no longer ours to judge
                return 0;
            }
            // Connecting is enough: a program that connected and has already stopped again still
            // gives success, as this comes before the state test.
            if (number(*s, "connected_run") == run) {
                result = 0;
                return 0;
            }
            // The program may end without connecting. refresh then marks the record stopped, and
            // the next test turns that into kErrProcessAborted.
            if (num32(*s, "pid") == pid && refresh(*s)) dirty = true;
            if (num32(*s, "state", SERVICE_STOPPED) == SERVICE_STOPPED) {
                result = kErrProcessAborted;
            } else if (late) {
                (void)proc.kill(kErrServiceRequestTimeout);  // gone already, or going: both stop it
                markStopped(*s, kErrServiceRequestTimeout, 0);
                dirty = true;
                result = kErrServiceRequestTimeout;
            }
            return 0;
        });
        // The lambda gives its verdict through result, so an error here comes from the database
        // itself and ends the wait.
        if (dbrc) return dbrc;
        if (result != kWaiting) return result;
        sleepMs(2);
    }
}

std::uint32_t ControlService(SC_HANDLE service, std::uint32_t control, ServiceStatus* out) {
    ScObject* svc = lookup(service, false);
    if (!svc) return kErrInvalidHandle;
    if (control != SERVICE_CONTROL_STOP) return kErrInvalidServiceControl;

    std::uint64_t seq = 0, run = 0;
    ServiceStatus last;
    std::uint32_t rc = transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, svc->service);
        if (!s) return kErrServiceDoesNotExist;
        if (!stateOf(*s)) return kErrServiceDatabaseBad;
        if (refresh(*s)) dirty = true;
        last = statusOf(*s);
        std::uint32_t state = last.currentState;
        if (state == SERVICE_STOPPED) return kErrServiceNotActive;
        // The program must have connected in this run, be in no pending state and have said that
        // it accepts a stop. A signal sent earlier could reach it before it is ready to handle
        // one.
        if (state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING || !connected(*s) ||
            !(last.controlsAccepted & SERVICE_ACCEPT_STOP))
            return kErrServiceCannotAcceptCtrl;
        // Gives this control its own number. The wait below is over when control_ack reaches it:
        // after control 5 is sent, an ack of 4 is still an older answer.
        seq = number(*s, "control_seq") + 1;
        run = number(*s, "run");
        setNumber(*s, "control_seq", seq);
        dirty = true;
        // Sent while the lock is held. The program can react at once, but its acknowledgement
        // waits for the lock and so finds the new control_seq saved.
        if (::kill(pid_t(num32(*s, "pid")), SIGTERM) != 0) {
            // The signal could not be delivered, so the service is taken as gone. The wait below
            // sees it stopped on its first pass.
            markStopped(*s, kErrProcessAborted, 0);
            last = statusOf(*s);
        }
        return 0;
    });
    if (rc) {
        // A refused control still fills *out with the status just read, for example "stopped"
        // together with kErrServiceNotActive.
        if (out && rc != kErrServiceDoesNotExist) *out = last;
        return rc;
    }

    // Wait until the program has handled the control (or has gone).
    const std::uint64_t deadline = realNowMs() + serviceResponseTimeoutRealMs();
    for (;;) {
        bool done = false;
        std::uint32_t dbrc = transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
            ConfSection* s = findService(db, svc->service);
            if (!s) {
                // The service was deleted during the wait. That ends it with success and an empty
                // status.
                last = ServiceStatus{};
                done = true;
                return 0;
            }
            if (refresh(*s)) dirty = true;
            last = statusOf(*s);
            // A different run means that the service was stopped and started again meanwhile, so
            // this control can no longer be pending.
            done = last.currentState == SERVICE_STOPPED || number(*s, "run") != run ||
                   number(*s, "control_ack") >= seq;
            return 0;
        });
        if (dbrc) return dbrc;
        if (done) break;
        // Tested after the look at the database, so an answer that is already there wins over the
        // deadline. On a timeout *out is not written.
        if (realNowMs() >= deadline) return kErrServiceRequestTimeout;
        sleepMs(2);
    }
    if (out) *out = last;
    return 0;
}

std::uint32_t DeleteService(SC_HANDLE service) {
    ScObject* svc = lookup(service, false);
    if (!svc) return kErrInvalidHandle;
    return transact(svc->nodeDir, [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, svc->service);
        if (!s) return kErrServiceDoesNotExist;
        if (number(*s, "delete_pending")) return kErrServiceMarkedForDelete;
        // Marks the record and neither stops the program nor removes anything. dropDeleted does
        // the removal later, from the last close in a process or from the next open or create.
        s->set("delete_pending", "1");
        dirty = true;
        return 0;
    });
}

namespace svcdb {

fs::path databaseFile(const fs::path& nodeDir) { return nodeDir / "state" / "services.conf"; }

// Called inside the service's own program. Connecting must come first and works once per run;
// later reports need that connection.
std::uint32_t reportFromProcess(std::wstring_view name, const ServiceStatus& status, bool connect) {
    const std::uint32_t self = std::uint32_t(::getpid());
    return transact(currentNodeDir(), [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, name);
        if (!s) return kErrServiceDoesNotExist;
        // Only the process recorded for the service may report. After it has reported "stopped"
        // the pid is 0, so a further report is refused.
        if (num32(*s, "pid") != self || num32(*s, "state", SERVICE_STOPPED) == SERVICE_STOPPED)
            return kErrFailedServiceControllerConnect;
        if (connect) {
            // connect is valid just once, from the pending state that StartService wrote.
            if (num32(*s, "state") != SERVICE_START_PENDING || connected(*s))
                return kErrFailedServiceControllerConnect;
            // This is the sign StartService waits for.
            setNumber(*s, "connected_run", number(*s, "run"));
            // The program reads its own start time here, which replaces the value its starter
            // recorded.
            setNumber(*s, "pid_start", processStartTime(int(self)));
        } else if (!connected(*s)) {
            return kErrFailedServiceControllerConnect;
        }
        // A final report also clears the pid and the accepted controls, which a plain state change
        // leaves in place.
        if (status.currentState == SERVICE_STOPPED) {
            markStopped(*s, status.win32ExitCode, status.serviceSpecificExitCode);
        } else {
            setNumber(*s, "state", status.currentState);
            setNumber(*s, "win32_exit_code", status.win32ExitCode);
            setNumber(*s, "service_exit_code", status.serviceSpecificExitCode);
            setNumber(*s, "checkpoint", status.checkPoint);
            setNumber(*s, "wait_hint", status.waitHint);
            setNumber(*s, "controls_accepted", status.controlsAccepted);
        }
        dirty = true;
        return 0;
    });
}

std::uint32_t acknowledgeControls(std::wstring_view name) {
    const std::uint32_t self = std::uint32_t(::getpid());
    return transact(currentNodeDir(), [&](Conf& db, bool& dirty) -> std::uint32_t {
        ConfSection* s = findService(db, name);
        if (!s) return kErrServiceDoesNotExist;
        // Unlike a status report, this is allowed once the service is stopped. A program may
        // report "stopped", which clears its pid, and acknowledge the control afterwards.
        if (num32(*s, "pid") != self && num32(*s, "state", SERVICE_STOPPED) != SERVICE_STOPPED)
            return kErrFailedServiceControllerConnect;
        // Copies the newest number, so one call answers all controls sent so far: with control_seq
        // at 7 and control_ack at 5, both 6 and 7 are answered.
        setNumber(*s, "control_ack", number(*s, "control_seq"));
        dirty = true;
        return 0;
    });
}

}  // namespace svcdb

}  // namespace plat
