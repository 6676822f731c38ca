#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/sim/walls.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/web/hooks.h"
#include "platform/ui/web/web.h"
#include "platform/wait_limit.h"

extern char** environ;

namespace fs = std::filesystem;

namespace plat {
namespace {

// The descriptor a child writes its whole exit code to, named to it by kEnvExitFd.
constexpr int kExitCodeFd = 199;
constexpr const char* kEnvExitFd = "MIREL_EXIT_FD";

std::string& exitFdEntry() {
    static std::string* entry =
        new std::string(std::string(kEnvExitFd) + "=" + std::to_string(kExitCodeFd));
    return *entry;
}

// The descriptor a child's window model writes one byte to when it first goes idle, named to it by
// kEnvIdleFd.
constexpr int kIdleFd = 198;
constexpr const char* kEnvIdleFd = "MIREL_IDLE_FD";

std::string& idleFdEntry() {
    static std::string* entry =
        new std::string(std::string(kEnvIdleFd) + "=" + std::to_string(kIdleFd));
    return *entry;
}

bool isEntryOf(const char* entry, const char* name) {
    std::size_t n = std::strlen(name);
    return std::strncmp(entry, name, n) == 0 && entry[n] == '=';
}

// A pipe whose write end is not at the given descriptor number (it is dup'ed there in the child).
bool childPipe(int fds[2], int childFd) {
    fds[0] = fds[1] = -1;
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    if (fds[1] == childFd) {
        int moved = ::fcntl(fds[1], F_DUPFD_CLOEXEC, childFd + 1);
        ::close(fds[1]);
        fds[1] = moved;
    }
    if (fds[1] < 0) {
        ::close(fds[0]);
        fds[0] = -1;
        return false;
    }
    return true;
}

constexpr std::size_t kMaxCapture = 16u << 20;

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool endsWithExe(std::wstring_view name) {
    return name.size() > 4 && iequals(name.substr(name.size() - 4), std::wstring_view(L".exe"));
}

bool isProgramFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The program file of dir named name ignoring ASCII case.
bool findInFolder(const fs::path& dir, const std::string& name, fs::path& out) {
    fs::path found;
    if (dir.empty() || !findEntryIgnoringCase(dir, name, found) || !isProgramFile(found))
        return false;
    out = std::move(found);
    return true;
}

std::uint32_t spawnError(int err) {
    switch (err) {
        case ENOENT:
            return kErrFileNotFound;
        case ENOTDIR:
            return kErrPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
            return kErrAccessDenied;
        case ENOEXEC:
        case ELIBBAD:
            return kErrBadExeFormat;
        case ENOMEM:
        case EAGAIN:
            return kErrNotEnoughMemory;
        default:
            return fromErrno(err);
    }
}

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0) {
        ::fcntl(int(fd), F_SETFD, FD_CLOEXEC);
        return int(fd);
    }
#endif
    return -1;
}

// A dropped handle's child is waited for by a small detached thread, so it never stays a zombie.
void reapInBackground(pid_t pid, int pidFd) {
    try {
        std::thread([pid, pidFd] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (pidFd >= 0) ::close(pidFd);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to spare: the child is left to init's reaping when this process ends.
        if (pidFd >= 0) ::close(pidFd);
    }
}

// The first line of a program file on a simulated drive that stands for an outside program:
// "mirel-stand-in <name>" names the built stand-in that runs in its place.
constexpr std::string_view kStandInMarker = "mirel-stand-in";

bool onSimulatedDrive(const fs::path& host) {
    if (!haveSim()) return false;
    const std::wstring w = toWindowsPath(host);
    return w.size() >= 2 && (w[1] == L':' || (w[0] == L'\\' && w[1] == L'\\'));
}

// The first bytes of a file (up to n), empty when it cannot be read.
std::string fileHead(const fs::path& p, std::size_t n) {
    std::string out;
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    out.resize(n);
    ssize_t got;
    do {
        got = ::read(fd, out.data(), n);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    out.resize(got > 0 ? std::size_t(got) : 0);
    return out;
}

bool isBuiltProgram(const fs::path& p) {
    return fileHead(p, 4) ==
           "\x7f"
           "ELF";
}

// The stand-in a marker line names, when the line is one: a plain name (no folder part), found
// in the program folder or a folder of MIREL_STANDIN_DIRS, and itself a built program.
std::uint32_t standInOf(const std::string& head, fs::path& out) {
    std::string_view line(head);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= kStandInMarker.size() ||
        !iequals(line.substr(0, kStandInMarker.size()), kStandInMarker) ||
        !isBlank(wchar_t(line[kStandInMarker.size()])))
        return kErrBadExeFormat;
    std::string_view name = line.substr(kStandInMarker.size());
    while (!name.empty() && isBlank(wchar_t(name.front()))) name.remove_prefix(1);
    while (!name.empty() && isBlank(wchar_t(name.back()))) name.remove_suffix(1);
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of("/\\: \t") != std::string_view::npos)
        return kErrBadExeFormat;
    std::vector<fs::path> dirs{programDirHost()};
    if (const char* extra = std::getenv(kEnvStandInDirs)) {
        std::string_view rest(extra);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            if (colon != 0) dirs.emplace_back(std::string(rest.substr(0, colon)));
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
        }
    }
    for (const auto& dir : dirs) {
        fs::path found;
        if (!findInFolder(dir, std::string(name), found)) continue;
        if (!isBuiltProgram(found)) return kErrBadExeFormat;
        out = std::move(found);
        return 0;
    }
    return kErrFileNotFound;
}

// A program on a simulated drive runs only when it is a built program copied there, or through
// the stand-in its marker names; nothing else found on a drive is run on the host, and nothing a
// link on the drive leads to outside the domain's folder (the host's shell), 1921.
std::uint32_t driveProgram(fs::path& program) {
    if (!onSimulatedDrive(program)) return 0;
    if (leavesDomain(program)) return kErrCantResolveFilename;
    if (isBuiltProgram(program)) return 0;
    return standInOf(fileHead(program, 256), program);
}

// Sleeps until the child ends or `otherFd` has something, at most what is left of a wait (real
// milliseconds, never over a second); without a process descriptor, a few milliseconds.
void sleepOnChild(int pidFd, int otherFd, std::uint32_t realLeftMs) {
    int realMs = int(std::min<std::uint32_t>(realLeftMs, 1000));
    pollfd fds[2];
    nfds_t nfds = 0;
    if (pidFd >= 0)
        fds[nfds++] = {pidFd, POLLIN, 0};
    else
        realMs = std::min(realMs, 5);
    if (otherFd >= 0) fds[nfds++] = {otherFd, POLLIN, 0};
    ::poll(fds, nfds, realMs);
}

}  // namespace

std::vector<std::wstring> splitCommandLine(std::wstring_view s) {
    std::vector<std::wstring> argv;
    std::size_t i = 0, n = s.size();
    while (i < n && isBlank(s[i])) ++i;
    if (i >= n) return argv;

    // The program name: quotes group, nothing escapes.
    std::wstring prog;
    if (s[i] == L'"') {
        ++i;
        while (i < n && s[i] != L'"') prog += s[i++];
        if (i < n) ++i;
    }
    while (i < n && !isBlank(s[i])) {
        if (s[i] == L'"') {
            ++i;
            while (i < n && s[i] != L'"') prog += s[i++];
            if (i < n) ++i;
        } else {
            prog += s[i++];
        }
    }
    argv.push_back(std::move(prog));

    for (;;) {
        while (i < n && isBlank(s[i])) ++i;
        if (i >= n) break;
        std::wstring arg;
        bool quoted = false;
        while (i < n) {
            wchar_t c = s[i];
            if (isBlank(c) && !quoted) break;
            if (c == L'\\') {
                std::size_t j = i;
                while (j < n && s[j] == L'\\') ++j;
                std::size_t count = j - i;
                if (j < n && s[j] == L'"') {
                    arg.append(count / 2, L'\\');
                    if (count % 2) {
                        arg += L'"';
                        i = j + 1;
                    } else {
                        i = j;  // the quote is handled as a quote next
                    }
                } else {
                    arg.append(count, L'\\');
                    i = j;
                }
                continue;
            }
            if (c == L'"') {
                if (quoted && i + 1 < n && s[i + 1] == L'"') {
                    arg += L'"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
                continue;
            }
            arg += c;
            ++i;
        }
        argv.push_back(std::move(arg));
    }
    return argv;
}

std::wstring joinCommandLine(const std::vector<std::wstring>& argv) {
    std::wstring out;
    for (std::size_t k = 0; k < argv.size(); ++k) {
        const std::wstring& a = argv[k];
        if (k) out += L' ';
        if (k == 0) {
            // A program name cannot hold a quote; quote it when it has a blank.
            bool q = a.empty() || a.find_first_of(L" \t") != std::wstring::npos;
            if (q) out += L'"';
            out += a;
            if (q) out += L'"';
            continue;
        }
        if (!a.empty() && a.find_first_of(L" \t\"") == std::wstring::npos) {
            out += a;
            continue;
        }
        out += L'"';
        std::size_t slashes = 0;
        for (wchar_t c : a) {
            if (c == L'\\') {
                ++slashes;
                continue;
            }
            if (c == L'"') {
                out.append(slashes * 2 + 1, L'\\');
            } else {
                out.append(slashes, L'\\');
            }
            slashes = 0;
            out += c;
        }
        out.append(slashes * 2, L'\\');
        out += L'"';
    }
    return out;
}

std::uint32_t findProgram(std::wstring_view program, fs::path& out) {
    if (program.empty()) return kErrFileNotFound;
    std::vector<std::wstring> names;
    if (endsWithExe(program)) names.emplace_back(program.substr(0, program.size() - 4));
    names.emplace_back(program);

    if (program.find_first_of(L"\\/:") != std::wstring_view::npos) {
        std::uint32_t first = kErrFileNotFound;
        for (const auto& name : names) {
            MappedPath m;
            std::uint32_t rc = mapPath(name, m);
            if (rc == 0 && isProgramFile(m.host)) {
                out = m.host;
                return 0;
            }
            if (&name == &names.front()) {
                std::error_code ec;
                if (rc != 0)
                    first = rc;
                else if (!fs::is_directory(
                             m.host.parent_path().empty() ? fs::path(".") : m.host.parent_path(),
                             ec))
                    first = kErrPathNotFound;
            }
        }
        return first;
    }

    std::vector<std::string> narrow;
    for (const auto& name : names) narrow.push_back(toUtf8(name));
    std::error_code ec;
    for (const auto& name : narrow)
        if (findInFolder(programDirHost(), name, out)) return 0;
    if (haveSim()) {
        // The node's own search path: the working folder, the system folder, the Windows folder.
        for (const std::wstring& folder : {std::wstring(L"."), systemFolder(), windowsFolder()}) {
            MappedPath m;
            if (mapPath(folder, m) != 0) continue;
            for (const auto& name : narrow)
                if (findInFolder(m.host, name, out)) return 0;
        }
        return kErrFileNotFound;
    }
    for (const auto& name : narrow)
        if (findInFolder(fs::current_path(ec), name, out)) return 0;

    if (const char* path = std::getenv("PATH")) {
        std::string_view rest(path);
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            std::string_view dir = rest.substr(0, colon);
            rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
            if (dir.empty()) continue;
            for (const auto& name : narrow) {
                fs::path p = fs::path(dir) / name;
                if (isProgramFile(p)) {
                    out = p;
                    return 0;
                }
            }
        }
    }
    return kErrFileNotFound;
}

OsHandle& OsHandle::operator=(OsHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

int OsHandle::release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void OsHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::uint32_t CreatePipe(OsHandle& readEnd, OsHandle& writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return fromErrno(errno);
    readEnd = OsHandle(fds[0]);
    writeEnd = OsHandle(fds[1]);
    return kOk;
}

int GetStdHandle(int which) {
    if (which < kStdInput || which > kStdError) return -1;
    return ::fcntl(which, F_GETFD) == -1 ? -1 : which;
}

std::uint32_t SetStdHandle(int which, int handle) {
    if (which < kStdInput || which > kStdError || handle < 0) return kErrInvalidHandle;
    if (handle == which) return 0;
    return ::dup2(handle, which) < 0 ? fromErrno(errno) : 0;
}

std::uint32_t DuplicateHandle(int handle, OsHandle& out) {
    if (handle < 0) return kErrInvalidHandle;
    const int fd = ::fcntl(handle, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return fromErrno(errno);
    out = OsHandle(fd);
    return 0;
}

std::uint32_t FillClosedStdHandles() {
    for (int which : {kStdInput, kStdOutput, kStdError}) {
        if (GetStdHandle(which) >= 0) continue;
        // The lowest free descriptor is the first closed standard one: it lands in place.
        const int fd = ::open("/dev/null", O_RDWR);
        if (fd < 0) return fromErrno(errno);
        if (fd != which) {
            const int rc = ::dup2(fd, which);
            ::close(fd);
            if (rc < 0) return fromErrno(errno);
        }
    }
    return 0;
}

std::uint32_t writeHandle(int handle, const void* data, std::size_t n) {
    if (handle < 0) return kErrInvalidHandle;
    // A pipe without reader must give 109, not end the process: SIGPIPE is held back on this
    // thread while writing and a pending one taken away afterwards.
    sigset_t pipeSet, old;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
    std::uint32_t rc = kOk;
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = ::write(handle, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                pollfd pfd{handle, POLLOUT, 0};
                ::poll(&pfd, 1, 1000);
                continue;
            }
            rc = errno == EPIPE ? kErrBrokenPipe : fromErrno(errno);
            break;
        }
        p += w;
        n -= std::size_t(w);
    }
    if (rc == kErrBrokenPipe && !wasPending) {
        timespec zero{0, 0};
        while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return rc;
}

std::uint32_t readHandleNow(int handle, void* buf, std::size_t n, std::size_t& got, bool& atEnd) {
    got = 0;
    atEnd = false;
    if (handle < 0) return kErrInvalidHandle;
    if (n == 0) return kOk;
    for (;;) {
        pollfd pfd{handle, POLLIN, 0};
        int r = ::poll(&pfd, 1, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return fromErrno(errno);
        if (r == 0) return kOk;  // nothing waits
        ssize_t k = ::read(handle, buf, n);
        if (k < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return kOk;
            return fromErrno(errno);
        }
        if (k == 0) atEnd = true;
        got = std::size_t(k);
        return kOk;
    }
}

Process::~Process() { release(); }

Process::Process(Process&& other) noexcept { *this = std::move(other); }

Process& Process::operator=(Process&& other) noexcept {
    if (this == &other) return *this;
    release();
    pid_ = other.pid_;
    pidFd_ = other.pidFd_;
    outFd_ = other.outFd_;
    ended_ = other.ended_;
    killed_ = other.killed_;
    code_ = other.code_;
    killCode_ = other.killCode_;
    output_ = std::move(other.output_);
    codeFd_ = other.codeFd_;
    idleFd_ = other.idleFd_;
    idle_ = other.idle_;
    other.idleFd_ = -1;
    other.idle_ = false;
    other.pid_ = -1;
    other.pidFd_ = -1;
    other.outFd_ = -1;
    other.codeFd_ = -1;
    other.ended_ = false;
    other.killed_ = false;
    other.code_ = kStillRunning;
    return *this;
}

void Process::release() {
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
    if (codeFd_ >= 0) ::close(codeFd_);
    codeFd_ = -1;
    if (idleFd_ >= 0) ::close(idleFd_);
    idleFd_ = -1;
    idle_ = false;
    if (pid_ > 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ended_ && !reapLocked(false)) {
            reapInBackground(pid_, pidFd_);
            pidFd_ = -1;
        }
    }
    if (pidFd_ >= 0) ::close(pidFd_);
    pidFd_ = -1;
    pid_ = -1;
}

[[noreturn]] void ExitProcess(std::uint32_t code) {
    // The web front end stops first: the HTTP library's statics may go before an at-exit stop.
    ui::web::stopProcessFrontEnd();
    removeTempFilesInFlight();
    if (const char* fd = std::getenv(kEnvExitFd)) {
        const unsigned char bytes[4] = {
            static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
            static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
        if (std::atoi(fd) == kExitCodeFd) (void)!::write(kExitCodeFd, bytes, 4);
    }
    std::fflush(nullptr);
    std::exit(int(code & 0xFF));
}

std::uint32_t Process::start(std::wstring_view commandLine, const SpawnOptions& options) {
    return start(splitCommandLine(commandLine), options);
}

std::uint32_t Process::start(const std::vector<std::wstring>& argv, const SpawnOptions& options) {
    if (pid_ > 0 || argv.empty() || argv[0].empty()) return kErrInvalidParameter;

    fs::path program;
    if (std::uint32_t rc = findProgram(argv[0], program)) return rc;
    // The child's folder is the one its program file was found in, also when a stand-in runs.
    const fs::path programDir = program.parent_path();
    if (std::uint32_t rc = driveProgram(program)) return rc;

    // A process of another node is started only where the user may reach that node, as its
    // shares and services are.
    if (!options.node.empty() && haveSim() &&
        !iequals(std::wstring_view(options.node), std::wstring_view(currentNode()))) {
        std::shared_ptr<const NodeInfo> info;
        if (std::uint32_t rc = reachNode(options.node.c_str(), info)) return rc;
    }

    std::string workDir;
    if (!options.workingFolder.empty()) {
        MappedPath m;
        std::error_code ec;
        if (mapPath(options.workingFolder, m) != 0 || !fs::is_directory(m.host, ec))
            return kErrDirectory;
        workDir = m.host.string();
    }

    std::vector<std::string> args;
    args.reserve(argv.size());
    args.push_back(program.string());
    for (std::size_t k = 1; k < argv.size(); ++k) args.push_back(toUtf8(argv[k]));
    std::vector<char*> cargv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);

    std::vector<std::string> env;
    const std::string nodePrefix = std::string(kEnvSimNode) + "=";
    // A process of a node gives its children the walls it began with; the host's own (a test,
    // a tool) may name a domain, a node and a program folder for the program it starts.
    std::vector<std::pair<std::string, std::string>> given;
    for (const auto& entry : options.environment)
        if (!startedInDomain() || !isWallVariable(entry.first)) given.push_back(entry);
    auto overridden = [&given](const char* entry) {
        for (const auto& [name, value] : given)
            if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
                return true;
        return false;
    };
    // The child is a program of its own: its folder is where it was found, whatever folder this
    // program was told is its own.
    const std::string dirPrefix = std::string(kEnvProgramDir) + "=";
    for (char** e = environ; e && *e; ++e) {
        if (!options.node.empty() && std::strncmp(*e, nodePrefix.c_str(), nodePrefix.size()) == 0)
            continue;
        if (std::strncmp(*e, dirPrefix.c_str(), dirPrefix.size()) == 0) continue;
        if (overridden(*e)) continue;
        if (isEntryOf(*e, kEnvExitFd) || isEntryOf(*e, kEnvIdleFd))
            continue;  // each child gets its own
        env.emplace_back(*e);
    }
    if (!options.node.empty()) env.push_back(nodePrefix + toUtf8(options.node));
    if (!overridden(dirPrefix.c_str())) env.push_back(dirPrefix + programDir.string());
    // A child's web front end registers where this process's front end lists its children.
    const std::string registryPrefix = "MIREL_UI_REGISTRY=";
    if (std::string folder = ui::web::detail::childRegistryFolder();
        !folder.empty() && !overridden(registryPrefix.c_str())) {
        std::erase_if(env, [&](const std::string& e) { return e.rfind(registryPrefix, 0) == 0; });
        env.push_back(registryPrefix + folder);
    }
    for (const auto& [name, value] : given)
        if (!value.empty()) env.push_back(name + "=" + value);
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (options.captureStdout && ::pipe2(pipeFds, O_CLOEXEC) != 0) return spawnError(errno);
    // The child's whole exit code comes back through a pipe of its own (ExitProcess); without
    // one the low 8 bits the host keeps are all there is.
    int codeFds[2] = {-1, -1};
    if (childPipe(codeFds, kExitCodeFd)) cenv.insert(cenv.end() - 1, exitFdEntry().data());
    int idleFds[2] = {-1, -1};
    if (childPipe(idleFds, kIdleFd)) cenv.insert(cenv.end() - 1, idleFdEntry().data());

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    // The child starts with no blocked signals and default dispositions, whatever this process
    // (a test runner, a service) has set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    if (options.newSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.newProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawnattr_setflags(&attr, flags);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    if (options.nullStdio) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        if (!options.captureStdout)
            posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (options.captureStdout) posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    if (codeFds[1] >= 0) posix_spawn_file_actions_adddup2(&actions, codeFds[1], kExitCodeFd);
    if (idleFds[1] >= 0) posix_spawn_file_actions_adddup2(&actions, idleFds[1], kIdleFd);
    if (options.stdInput >= 0) posix_spawn_file_actions_adddup2(&actions, options.stdInput, 0);
    if (options.stdOutput >= 0 && !options.captureStdout) {
        posix_spawn_file_actions_adddup2(&actions, options.stdOutput, 1);
        posix_spawn_file_actions_adddup2(&actions, options.stdOutput, 2);
    }

    pid_t pid = -1;
    int err = ::posix_spawn(&pid, args[0].c_str(), &actions, &attr, cargv.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (pipeFds[1] >= 0) ::close(pipeFds[1]);
    if (codeFds[1] >= 0) ::close(codeFds[1]);
    if (idleFds[1] >= 0) ::close(idleFds[1]);
    if (err != 0) {
        if (pipeFds[0] >= 0) ::close(pipeFds[0]);
        if (codeFds[0] >= 0) ::close(codeFds[0]);
        if (idleFds[0] >= 0) ::close(idleFds[0]);
        return spawnError(err);
    }

    pid_ = pid;
    pidFd_ = openPidFd(pid);
    ended_ = false;
    killed_ = false;
    code_ = kStillRunning;
    output_.clear();
    outFd_ = pipeFds[0];
    if (outFd_ >= 0) ::fcntl(outFd_, F_SETFL, ::fcntl(outFd_, F_GETFL) | O_NONBLOCK);
    if (codeFd_ >= 0) ::close(codeFd_);
    codeFd_ = codeFds[0];
    if (codeFd_ >= 0) ::fcntl(codeFd_, F_SETFL, ::fcntl(codeFd_, F_GETFL) | O_NONBLOCK);
    if (idleFd_ >= 0) ::close(idleFd_);
    idleFd_ = idleFds[0];
    idle_ = false;
    if (idleFd_ >= 0) ::fcntl(idleFd_, F_SETFL, ::fcntl(idleFd_, F_GETFL) | O_NONBLOCK);
    return 0;
}

bool Process::reapLocked(bool block) {
    if (ended_) return true;
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return false;
    ended_ = true;
    if (r < 0) {
        // Someone else reaped it (or children are ignored): the code is lost, and that is no
        // success.
        code_ = kErrProcessAborted;
    } else if (killed_) {
        code_ = killCode_;
    } else if (WIFEXITED(status)) {
        code_ = std::uint32_t(WEXITSTATUS(status));
        // The whole code, when the child said it and it agrees with what the host kept.
        unsigned char bytes[4];
        if (codeFd_ >= 0 && ::read(codeFd_, bytes, 4) == 4) {
            std::uint32_t whole = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 |
                                  std::uint32_t(bytes[2]) << 16 | std::uint32_t(bytes[3]) << 24;
            if ((whole & 0xFF) == code_) code_ = whole;
        }
    } else if (WIFSIGNALED(status)) {
        code_ = 128u + std::uint32_t(WTERMSIG(status));
    } else {
        code_ = kErrProcessAborted;
    }
    // The process descriptor stays open until release(): another thread may be polling it.
    return true;
}

void Process::drainOutput() {
    if (outFd_ < 0) return;
    char buf[65536];
    for (;;) {
        ssize_t got = ::read(outFd_, buf, sizeof buf);
        if (got > 0) {
            std::size_t room = kMaxCapture - std::min(kMaxCapture, output_.size());
            output_.append(buf, std::min<std::size_t>(room, std::size_t(got)));
            continue;
        }
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) {  // the writer side is closed everywhere
            ::close(outFd_);
            outFd_ = -1;
        }
        return;
    }
}

std::uint32_t Process::wait(std::uint32_t timeoutMs) {
    if (pid_ <= 0) return kErrInvalidHandle;
    const WaitLimit limit(timeoutMs);
    for (;;) {
        drainOutput();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (reapLocked(false)) break;
        }
        const std::uint32_t left = limit.realLeftMs();
        if (left == 0) return kErrWaitTimeout;
        sleepOnChild(pidFd_, outFd_, left);
    }
    drainOutput();
    return 0;
}

std::uint32_t Process::waitForInputIdle(std::uint32_t timeoutMs) {
    if (pid_ <= 0) return kErrInvalidHandle;
    if (idle_) return 0;
    const WaitLimit limit(timeoutMs);
    for (;;) {
        bool ended = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ended = reapLocked(false);
        }
        // Looked at after the end test: a child that signals and then ends still counts as idle.
        if (idleFd_ >= 0) {
            char byte;
            ssize_t got;
            do {
                got = ::read(idleFd_, &byte, 1);
            } while (got < 0 && errno == EINTR);
            if (got == 1) {
                idle_ = true;
                ::close(idleFd_);
                idleFd_ = -1;
                return 0;
            }
            if (got == 0) {  // every writer is gone without a word
                ::close(idleFd_);
                idleFd_ = -1;
            }
        }
        if (ended) return kWaitFailed;
        const std::uint32_t left = limit.realLeftMs();
        if (left == 0) return kErrWaitTimeout;
        sleepOnChild(pidFd_, idleFd_, left);
    }
}

void signalInputIdle() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* fd = std::getenv(kEnvIdleFd);
        if (!fd || std::atoi(fd) != kIdleFd) return;
        struct stat st;
        // Only a pipe: a program started some other way may hold anything at that number.
        if (::fstat(kIdleFd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
        // A parent that dropped its handle reads no more: that must not end this process.
        (void)writeHandle(kIdleFd, "1", 1);
        ::close(kIdleFd);
    });
}

std::uint32_t Process::exitCode() {
    if (pid_ <= 0) return kStillRunning;
    drainOutput();
    std::lock_guard<std::mutex> lock(mutex_);
    reapLocked(false);
    return code_;
}

std::uint32_t Process::kill(std::uint32_t exitCode) {
    if (pid_ <= 0) return kErrInvalidHandle;
    std::lock_guard<std::mutex> lock(mutex_);
    if (reapLocked(false)) return 0;
    int rc;
#ifdef SYS_pidfd_send_signal
    if (pidFd_ >= 0)
        rc = int(syscall(SYS_pidfd_send_signal, pidFd_, SIGKILL, nullptr, 0));
    else
#endif
        rc = ::kill(pid_, SIGKILL);
    if (rc != 0 && errno != ESRCH) return fromErrno(errno);
    killed_ = rc == 0;
    killCode_ = exitCode;
    reapLocked(true);
    return 0;
}

}  // namespace plat
