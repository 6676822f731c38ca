#include "platform/system.h"

#include <fcntl.h>
#include <fmt/xchar.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <system_error>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/walls.h"
#include "platform/text.h"

extern char** environ;

namespace fs = std::filesystem;

namespace plat {
namespace {

// The current node's facts, or null without a domain (or with a broken node.conf).
std::shared_ptr<const NodeInfo> facts() {
    if (!haveSim()) return nullptr;
    try {
        return currentNodeInfo();
    } catch (const SimError&) {
        return nullptr;
    }
}

std::wstring hostName() {
    char buf[256] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return L"LOCALHOST";
    std::string s(buf);
    s = s.substr(0, s.find('.'));
    return toUpperAscii(fromUtf8(s));
}

// The file name of the executable a process runs, or empty when it cannot be read (a kernel
// thread, a process that already exited).
std::string processExeName(const fs::path& procDir) {
    std::error_code ec;
    fs::path exe = fs::read_symlink(procDir / "exe", ec);
    if (ec) return {};
    std::string name = exe.filename().string();
    // A program rebuilt while it runs still runs: its link names the replaced file.
    constexpr std::string_view kDeleted = " (deleted)";
    if (name.size() > kDeleted.size() && name.ends_with(kDeleted))
        name.resize(name.size() - kDeleted.size());
    return name;
}

bool isPid(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

bool sameProgram(std::string_view want, std::string_view name) {
    if (iequals(name, want)) return true;
    return want.size() == name.size() + 4 && iequals(want.substr(0, name.size()), name) &&
           iequals(want.substr(name.size()), std::string_view(".exe"));
}

// The domain folder and node another process started with (its environment as it began: the
// platform gives every child it starts for a node both variables). False when it cannot be read.
bool processContext(const fs::path& procDir, std::string& root, std::string& node) {
    int fd = ::open((procDir / "environ").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    constexpr std::size_t kMax = 1 << 20;
    std::string env;
    char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        env.append(buf, std::size_t(n));
        if (env.size() >= kMax) break;
    }
    ::close(fd);
    root.clear();
    node.clear();
    std::string_view rest(env);
    while (!rest.empty()) {
        std::size_t end = rest.find('\0');
        std::string_view entry = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        std::size_t eq = entry.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view key = entry.substr(0, eq), value = entry.substr(eq + 1);
        if (key == kEnvSimRoot) root = value;
        if (key == kEnvSimNode) node = value;
    }
    return true;
}

// True when a process of the host runs on the current node of the current domain.
bool runsOnThisNode(const fs::path& procDir, const fs::path& myRoot, std::wstring_view myNode) {
    std::string root, node;
    if (!processContext(procDir, root, node) || root.empty()) return false;
    std::error_code ec;
    if (!fs::equivalent(fs::path(root), myRoot, ec)) return false;
    std::wstring theirs = node.empty() ? localNodeName() : fromUtf8(node);
    return iequals(std::wstring_view(theirs), myNode);
}

}  // namespace

std::wstring processIdentity() {
    if (!haveSim()) return {};
    try {
        return fromUtf8(simRoot().string()) + L"|" + currentNode();
    } catch (const SimError&) {
        return {};
    }
}

std::string systemUnavailable() {
    if (haveSim()) return simFilesUnreadable();
    try {
        simRoot();
    } catch (const SimError& e) {
        return e.what();
    }
    return "no simulated domain";
}

bool requireSystem(const char* program) {
    const std::string why = systemUnavailable();
    if (why.empty()) return true;
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    std::fflush(stderr);
    return false;
}

std::wstring environmentVariable(std::wstring_view name) {
    if (name.empty() || name.find(L'=') != std::wstring_view::npos) return {};
    std::string key = toUtf8(name);
    if (const char* v = std::getenv(key.c_str())) return fromUtf8(v);
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        std::size_t eq = entry.find('=');
        if (eq != std::string_view::npos && iequals(entry.substr(0, eq), key))
            return fromUtf8(entry.substr(eq + 1));
    }
    return {};
}

bool isWallVariable(std::string_view name) {
    // The descriptors are named to each child by the platform itself (process.cpp).
    static constexpr std::string_view walls[] = {kEnvSimRoot,     kEnvSimNode,   kEnvProgramDir,
                                                 kEnvStandInDirs, kEnvTimeScale, "MIREL_EXIT_FD",
                                                 "MIREL_IDLE_FD"};
    for (std::string_view wall : walls)
        if (iequals(name, wall)) return true;
    return false;
}

namespace {
// Read by a constructor of the library, before main and before any code of the process could
// change the environment.
const bool g_startedInDomain = [] {
    const char* root = std::getenv(kEnvSimRoot);
    return root && *root;
}();
}  // namespace

bool startedInDomain() { return g_startedInDomain; }

std::uint32_t setEnvironmentVariable(std::wstring_view name, std::wstring_view value) {
    if (name.empty() || name.find(L'=') != std::wstring_view::npos) return kErrInvalidParameter;
    std::string key = toUtf8(name);
    // A wall stays what the process began with.
    if (isWallVariable(key)) return kErrAccessDenied;
    int rc =
        value.empty() ? ::unsetenv(key.c_str()) : ::setenv(key.c_str(), toUtf8(value).c_str(), 1);
    return rc == 0 ? kOk : kErrInvalidParameter;
}

bool isProgramRunning(std::wstring_view exeName) {
    if (exeName.empty()) return false;
    std::string want = toUtf8(exeName);
    // Without a domain the host's processes are the node's; with one, only the processes started
    // for this node of this domain count.
    bool sim = haveSim();
    fs::path myRoot;
    std::wstring myNode;
    if (sim) {
        try {
            myRoot = simRoot();
            myNode = currentNode();
        } catch (const SimError&) {
            return false;
        }
    }
    const std::string self = std::to_string(::getpid());
    std::error_code ec;
    // Processes come and go during the walk: step with error codes, never throw.
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& dir = it->path();
        std::string pid = dir.filename().string();
        if (!isPid(pid)) continue;
        std::string name = processExeName(dir);
        if (name.empty() || !sameProgram(want, name)) continue;
        // This process runs as the current node whatever its environment began with.
        if (!sim || pid == self || runsOnThisNode(dir, myRoot, myNode)) return true;
    }
    return false;
}

std::wstring computerName() {
    if (auto f = facts()) return f->name;
    if (haveSim()) return currentNode();
    return hostName();
}

std::wstring dnsDomainName() {
    auto f = facts();
    return (f && !f->workgroup) ? f->dnsDomain : std::wstring();
}

bool inWorkgroup() {
    auto f = facts();
    return !f || f->workgroup || f->domain.empty();
}

std::wstring netbiosDomainName() {
    auto f = facts();
    if (!f || f->domain.empty()) return L"WORKGROUP";
    return f->domain;
}

std::wstring computerFqn() {
    std::wstring dns = dnsDomainName();
    return dns.empty() ? computerName() : computerName() + L"." + dns;
}

std::wstring currentUser() {
    std::wstring user = simUser();
    if (!user.empty()) return user;
    const char* u = std::getenv("USER");
    return computerName() + L"\\" + fromUtf8(u && *u ? u : "Administrator");
}

std::wstring nodeAddress() {
    auto f = facts();
    return f ? f->address : std::wstring();
}

std::uint16_t systemLanguageId() {
    auto f = facts();
    return f ? std::uint16_t(f->language) : std::uint16_t(1033);
}

std::uint32_t currentSessionId() {
    auto f = facts();
    return f ? f->session : 0;
}

bool is64BitOs() {
    if (auto f = facts()) return f->x64;
    return sizeof(void*) == 8;
}

bool isWow64Process() { return haveSim() && simUserFacts().processBits == 32 && is64BitOs(); }

std::uint32_t processorArchitecture() {
    if (auto f = facts()) return f->architecture;
    return sizeof(void*) == 8 ? kArchX64 : kArchX86;
}

OsVersion osVersion() {
    OsVersion v;
    auto f = facts();
    if (!f) {
        v.name = L"Windows Server 2003";
        return v;
    }
    v.major = f->osMajor;
    v.minor = f->osMinor;
    v.build = f->osBuild;
    v.servicePackMajor = f->servicePack;
    v.servicePackMinor = f->servicePackMinor;
    v.productType = f->productType;
    v.suiteMask = f->suiteMask;
    if (f->servicePack) v.csdVersion = L"Service Pack " + std::to_wstring(f->servicePack);
    v.name = f->osName;
    v.edition = f->osEdition;
    return v;
}

std::wstring windowsFolder() {
    auto f = facts();
    return (f && !f->windowsFolder.empty()) ? f->windowsFolder : std::wstring(L"C:\\WINDOWS");
}

std::wstring systemFolder() { return windowsFolder() + L"\\system32"; }

std::wstring commonAppDataFolder() { return L"C:\\ProgramData"; }

std::wstring tempFolder() {
    std::wstring t = windowsFolder() + L"\\Temp";
    // As on a real system, the folder is always there; a write into it names its own failure.
    if (haveSim()) (void)createDirectories(t);
    return t;
}

std::wstring userTempPath() {
    SimUserFacts facts = simUserFacts();
    std::wstring folder = facts.tempFolder;
    if (folder.empty()) {
        std::wstring user = currentUser();
        std::size_t slash = user.rfind(L'\\');
        if (slash != std::wstring::npos) user.erase(0, slash + 1);
        folder = L"C:\\Documents and Settings\\" + user + L"\\Local Settings\\Temp";
    }
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    if (haveSim()) (void)createDirectories(folder);  // as tempFolder: a write names a failure
    return folder + L"\\";
}

void outputDebugString(std::wstring_view text) {
    std::string line = "debug: " + toUtf8(text);
    if (line.empty() || line.back() != '\n') line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void randomBytes(void* out, std::size_t size) {
    // Never std::random_device: it draws from the processor's instruction where there is one.
    auto* at = static_cast<unsigned char*>(out);
    while (size > 0) {
        const ssize_t n = ::getrandom(at, size, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "the kernel's random source cannot be read (errno %d)\n", errno);
            std::abort();
        }
        at += n;
        size -= std::size_t(n);
    }
}

std::uint64_t randomNumber() {
    std::uint64_t n = 0;
    randomBytes(&n, sizeof n);
    return n;
}

std::uint32_t userDefaultLcid() { return simUserFacts().locale; }
std::uint16_t userDefaultLangId() { return std::uint16_t(userDefaultLcid() & 0xFFFF); }
std::uint16_t userDefaultUiLanguage() { return simUserFacts().uiLanguage; }
bool highContrastOn() { return simUserFacts().highContrast; }

std::uint32_t getLocaleInfo(std::uint32_t lcid, std::uint32_t kind, std::wstring& out) {
    out.clear();
    if (kind != kLocaleILanguage) return kErrInvalidParameter;
    if (lcid == kLocaleUserDefault || lcid == 0) lcid = userDefaultLcid();
    out = fmt::format(L"{:04x}", lcid & 0xFFFF);
    return kOk;
}

}  // namespace plat
