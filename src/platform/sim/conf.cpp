#include "platform/sim/conf.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <system_error>

#include "platform/errors.h"
#include "platform/sim/changes.h"
#include "platform/sim/context.h"
#include "platform/text.h"

namespace plat {
namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

const std::string* ConfSection::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (iequals(k, key)) return &v;
    return nullptr;
}

std::string ConfSection::value(std::string_view key, std::string_view fallback) const {
    const std::string* v = get(key);
    return v ? *v : std::string(fallback);
}

void ConfSection::set(std::string_view key, std::string_view value) {
    for (auto& [k, v] : entries)
        if (iequals(k, key)) {
            v = value;
            return;
        }
    entries.emplace_back(std::string(key), std::string(value));
}

bool ConfSection::erase(std::string_view key) {
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (iequals(entries[i].first, key)) {
            entries.erase(entries.begin() + std::ptrdiff_t(i));
            for (auto& [at, line] : comments)
                if (at > i) --at;
            return true;
        }
    return false;
}

std::optional<Conf> Conf::parse(std::string_view text, std::string* error) {
    Conf conf;
    ConfSection* cur = &conf.sections_.front();
    std::size_t lineNo = 0;
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    while (!text.empty()) {
        ++lineNo;
        std::size_t nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
        // UTF-8 text holds no NUL: a file that does (UTF-16, binary data) is no file of the
        // domain, and never read as keys that happen to hold one.
        if (line.find('\0') != std::string_view::npos) {
            if (error) *error = "line " + std::to_string(lineNo) + ": a NUL byte (not UTF-8 text)";
            return std::nullopt;
        }
        if (line.empty()) continue;
        if (line.front() == '#' || line.front() == ';') {
            cur->comments.emplace_back(cur->entries.size(), std::string(line));
            continue;
        }
        if (line.front() == '[') {
            if (line.back() != ']') {
                if (error) *error = "line " + std::to_string(lineNo) + ": unclosed section header";
                return std::nullopt;
            }
            cur = &conf.add(trim(line.substr(1, line.size() - 2)));
            continue;
        }
        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos || trim(line.substr(0, eq)).empty()) {
            if (error) *error = "line " + std::to_string(lineNo) + ": expected 'key = value'";
            return std::nullopt;
        }
        cur->entries.emplace_back(std::string(trim(line.substr(0, eq))),
                                  std::string(trim(line.substr(eq + 1))));
    }
    return conf;
}

FileRead Conf::read(const std::filesystem::path& file, Conf& out, std::string* why) {
    std::string bytes;
    if (const FileRead r = readRegularFile(file, bytes, why); r != FileRead::Whole) return r;
    std::string err;
    auto conf = parse(bytes, &err);
    if (!conf) {
        if (why) *why = file.string() + ": " + err;
        return FileRead::Unreadable;
    }
    out = std::move(*conf);
    return FileRead::Whole;
}

std::optional<Conf> Conf::load(const std::filesystem::path& file, std::string* error) {
    Conf conf;
    if (read(file, conf, error) != FileRead::Whole) return std::nullopt;
    return conf;
}

namespace {

// A line break inside a name or value would start a forged line of its own when the file is read
// back: it is written as a blank, so outside text can never add entries or sections.
void appendOneLine(std::string& out, std::string_view text) {
    for (char ch : text) out += (ch == '\n' || ch == '\r') ? ' ' : ch;
}

}  // namespace

std::string Conf::text() const {
    std::string out;
    bool first = true;
    for (const auto& s : sections_) {
        if (!s.name.empty() || !first) {
            if (!out.empty()) out += '\n';
            out += '[';
            appendOneLine(out, s.name);
            out += "]\n";
        }
        first = false;
        auto c = s.comments.begin();
        for (std::size_t i = 0; i <= s.entries.size(); ++i) {
            for (; c != s.comments.end() && c->first <= i; ++c) out += c->second + '\n';
            if (i < s.entries.size()) {
                appendOneLine(out, s.entries[i].first);
                out += " = ";
                appendOneLine(out, s.entries[i].second);
                out += '\n';
            }
        }
    }
    // The reader drops a byte-order mark at the start: a first key that begins with one keeps it
    // behind a mark of the file's own.
    if (out.starts_with("\xEF\xBB\xBF")) out.insert(0, "\xEF\xBB\xBF");
    return out;
}

bool Conf::save(const std::filesystem::path& file) const { return writeFileAtomic(file, text()); }

ConfSection* Conf::section(std::string_view name) {
    for (auto& s : sections_)
        if (iequals(s.name, name)) return &s;
    return nullptr;
}

const ConfSection* Conf::section(std::string_view name) const {
    for (const auto& s : sections_)
        if (iequals(s.name, name)) return &s;
    return nullptr;
}

std::vector<const ConfSection*> Conf::sections(std::string_view name) const {
    std::vector<const ConfSection*> out;
    for (const auto& s : sections_)
        if (iequals(s.name, name)) out.push_back(&s);
    return out;
}

ConfSection& Conf::add(std::string_view name) {
    sections_.push_back(ConfSection{std::string(name), {}, {}});
    return sections_.back();
}

ConfSection& Conf::ensure(std::string_view name) {
    if (ConfSection* s = section(name)) return *s;
    return add(name);
}

bool confSwitchOn(std::string_view v) {
    return !(v.empty() || v == "0" || iequals(v, "false") || iequals(v, "off") || iequals(v, "no"));
}

std::optional<std::uint64_t> parseConfNumber(std::string_view s) {
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    std::uint64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v, base);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::optional<std::uint32_t> parseConfNumber32(std::string_view s) {
    auto v = parseConfNumber(s);
    if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
    return std::uint32_t(*v);
}

std::vector<std::wstring> splitConfList(std::string_view s) {
    std::vector<std::wstring> out;
    while (!s.empty()) {
        std::size_t sep = s.find_first_of(",;");
        std::string_view item = s.substr(0, sep);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) out.push_back(fromUtf8(item));
        if (sep == std::string_view::npos) break;
        s.remove_prefix(sep + 1);
    }
    return out;
}

namespace {

FileStamp stampOf(const struct stat& st) {
    return FileStamp{std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::int64_t(st.st_size),
                     std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

}  // namespace

bool fileStamp(int fd, FileStamp& out) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    out = stampOf(st);
    return true;
}

bool fileStamp(const std::filesystem::path& file, FileStamp& out) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    out = stampOf(st);
    return true;
}

bool stampSettled(const FileStamp& stamp) {
    constexpr std::int64_t kSettleNs = 100'000'000;  // many ticks of the file system's clock
    struct timespec now;
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
    const std::int64_t nowNs = std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
    return nowNs - stamp.mtimeNs > kSettleNs;
}

FolderLock::FolderLock(const std::filesystem::path& dir) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ >= 0)
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// The process id of a run of 1 to 9 digits that makes the whole text, else 0.
long pidOf(std::string_view digits) {
    if (digits.empty() || digits.size() > 9) return 0;
    long pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// The writing process named by a temporary file of a replacing write of name, or 0 when the entry
// is none: "<name>.tmp<pid>.<n>" or "<name>.<pid>.<hex>.tmp" (replacingTempWriter). Names compare
// ignoring ASCII case, as a node's file names do.
long replacingWriter(std::string_view entry, std::string_view name) {
    if (entry.size() <= name.size() + 1 || !iequals(entry.substr(0, name.size()), name) ||
        entry[name.size()] != '.')
        return 0;
    std::string_view rest = entry.substr(name.size() + 1);
    if (rest.starts_with("tmp")) {
        rest.remove_prefix(3);
        const std::size_t dot = rest.find('.');
        // The count after the pid starts at 0: digits, not a pid.
        const std::string_view count =
            dot == std::string_view::npos ? std::string_view() : rest.substr(dot + 1);
        if (!count.empty() && count.find_first_not_of("0123456789") == std::string_view::npos)
            if (const long pid = pidOf(rest.substr(0, dot))) return pid;
    }
    std::string_view file;
    const long pid = replacingTempWriter(entry, &file);
    return pid && iequals(file, name) ? pid : 0;
}

}  // namespace

long replacingTempWriter(std::string_view entry, std::string_view* file) {
    constexpr std::string_view kEnd = ".tmp";
    if (entry.size() <= kEnd.size() || !iequals(entry.substr(entry.size() - kEnd.size()), kEnd))
        return 0;
    entry.remove_suffix(kEnd.size());
    const std::size_t hexDot = entry.find_last_of('.');
    if (hexDot == std::string_view::npos || entry.size() - hexDot - 1 != 8 ||
        entry.find_first_not_of("0123456789abcdefABCDEF", hexDot + 1) != std::string_view::npos)
        return 0;
    entry = entry.substr(0, hexDot);
    const std::size_t pidDot = entry.find_last_of('.');
    // The file's own name comes first: ".<pid>.<hex>.tmp" alone is none.
    if (pidDot == std::string_view::npos || pidDot == 0) return 0;
    const long pid = pidOf(entry.substr(pidDot + 1));
    if (pid && file) *file = entry.substr(0, pidDot);
    return pid;
}

void removeDeadWritersTemps(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const long self = long(::getpid());
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(file.parent_path(), ec)) {
        const std::string entry = e.path().filename().string();
        if (const long pid = replacingWriter(entry, name);
            pid > 0 && pid != self && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
            (void)::unlink(e.path().c_str());
    }
}

bool writeFileAtomic(const std::filesystem::path& file, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    removeDeadWritersTemps(file);
    std::filesystem::path tmp = file;
    tmp += ".tmp" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    // A name of its own: whatever stands there (a link planted under it, to a host file or a
    // file of another node) is never written through, nor renamed into the file's place.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            return false;
        }
        p += n;
        left -= std::size_t(n);
    }
    // Readers that answer from what they read last look again once the node's count moves.
    FileChange change(file);
    if (::close(fd) != 0 || ::rename(tmp.c_str(), file.c_str()) != 0) {
        ::unlink(tmp.c_str());
        return false;
    }
    return true;
}

std::uint32_t unreachedCode(const std::filesystem::path& entry, int err) {
    if (err == ENOTDIR) return kErrDirectory;
    if (err != ENOENT) return fromErrno(err);
    struct stat st;
    // A link to nothing; an entry found now that is none was made since the look that failed
    // (another process's create of the same file): it was absent then.
    if (::lstat(entry.c_str(), &st) == 0 && S_ISLNK(st.st_mode) && ::stat(entry.c_str(), &st) != 0)
        return kErrCantResolveFilename;
    // Which level is missing: the entry itself (2) or a folder on its way (3), unless a level on
    // the way is there as a link to nothing.
    bool parent = true;
    for (std::filesystem::path p = entry.parent_path(); !p.empty(); p = p.parent_path()) {
        if (::stat(p.c_str(), &st) == 0)
            return parent && S_ISDIR(st.st_mode) ? kErrFileNotFound : kErrPathNotFound;
        if (errno != ENOENT) return unreachedCode(p, errno);
        if (::lstat(p.c_str(), &st) == 0) return kErrCantResolveFilename;
        if (p == p.root_path()) break;
        parent = false;
    }
    return parent ? kErrFileNotFound : kErrPathNotFound;
}

namespace {

// The domain folder as written (absolute) and as the system resolves it, for the check that a
// file of the domain stays in it; empty without a domain. Taken again when MIREL_SIM_ROOT changes
// (tests make several).
struct SimRootForms {
    std::string written, canonical;
};
SimRootForms simRootForms() {
    static std::mutex mu;
    static auto* cache = new std::pair<std::string, SimRootForms>;  // threads may outlive main
    const char* root = std::getenv(kEnvSimRoot);
    if (!root || !*root) return {};
    std::lock_guard lock(mu);
    if (cache->first != root) {
        std::error_code ec;
        std::string written = std::filesystem::absolute(root, ec).lexically_normal().string();
        while (written.size() > 1 && written.back() == '/') written.pop_back();
        const std::filesystem::path canon = std::filesystem::canonical(root, ec);
        *cache = {root, {written, ec ? std::string() : canon.string()}};
    }
    return cache->second;
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
    return path.size() > folder.size() && path.starts_with(folder) &&
           (folder.ends_with('/') || path[folder.size()] == '/');
}

}  // namespace

bool leavesDomain(const std::filesystem::path& host, int fd) {
    const SimRootForms root = simRootForms();
    if (root.canonical.empty()) return false;
    std::error_code ec;
    const std::string abs = std::filesystem::absolute(host, ec).lexically_normal().string();
    // Only a path of the domain's folder as written is held to it.
    if (ec || !(startsWithFolder(abs, root.written) || startsWithFolder(abs, root.canonical)))
        return false;
    const std::filesystem::path real =
        fd >= 0 ? std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec)
                : std::filesystem::weakly_canonical(abs, ec);
    if (ec) return false;  // not resolved: the call that follows says why
    return real.string() != root.canonical && !startsWithFolder(real.string(), root.canonical);
}

FileRead openRegularFile(const std::filesystem::path& file, int& fd, std::string* why,
                         std::uint32_t* code) {
    fd = -1;
    if (code) *code = kOk;
    auto unreadable = [&](std::uint32_t number, const std::string& cause) {
        if (code) *code = number;
        if (why) *why = file.string() + ": " + cause;
        return FileRead::Unreadable;
    };
    // Without blocking: a pipe put in the file's place is refused, never waited on.
    const int opened = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (opened < 0) {
        const int err = errno;
        const std::uint32_t number = unreachedCode(file, err);
        if (number == kErrFileNotFound || number == kErrPathNotFound) {
            if (code) *code = number;
            if (why) *why = file.string() + ": is not there";
            return FileRead::Missing;
        }
        if (err == ENOENT) return unreadable(number, "is a link to nothing (or lies behind one)");
        return unreadable(number, "cannot be read: " + std::generic_category().message(err));
    }
    struct stat st;
    if (::fstat(opened, &st) != 0) {
        const int err = errno;
        ::close(opened);
        return unreadable(fromErrno(err),
                          "cannot be read: " + std::generic_category().message(err));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(opened);
        return unreadable(kErrAccessDenied, S_ISDIR(st.st_mode) ? "is not a regular file (a folder)"
                                            : S_ISFIFO(st.st_mode)
                                                ? "is not a regular file (a pipe)"
                                            : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)
                                                ? "is not a regular file (a device)"
                                                : "is not a regular file");
    }
    if (leavesDomain(file, opened)) {
        ::close(opened);
        return unreadable(kErrCantResolveFilename, "leads out of the domain's folder (a link)");
    }
    if (std::uint64_t(st.st_size) > kNodeFileCeiling) {
        ::close(opened);
        return unreadable(kErrNotEnoughMemory, "holds " + std::to_string(st.st_size) +
                                                   " bytes, more than a file of the domain may (" +
                                                   std::to_string(kNodeFileCeiling) + ")");
    }
    fd = opened;
    return FileRead::Whole;
}

bool readOpenedFile(int fd, std::uint64_t size, std::string& bytes) {
    bytes.clear();
    // The size seen when it was opened, and never more than the ceiling: a file that grows
    // meanwhile is read as it was.
    const std::size_t want = std::size_t(std::min<std::uint64_t>(size, kNodeFileCeiling));
    bytes.resize(want);
    std::size_t got = 0;
    while (got < want) {
        const ssize_t n = ::pread(fd, bytes.data() + got, want - got, off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            bytes.clear();
            return false;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    bytes.resize(got);
    return true;
}

FileRead readRegularFile(const std::filesystem::path& file, std::string& bytes, std::string* why,
                         std::uint32_t* code) {
    bytes.clear();
    int fd = -1;
    if (const FileRead r = openRegularFile(file, fd, why, code); r != FileRead::Whole) return r;
    struct stat st;
    const bool read = ::fstat(fd, &st) == 0 && readOpenedFile(fd, std::uint64_t(st.st_size), bytes);
    const int err = errno;
    ::close(fd);
    if (read) return FileRead::Whole;
    if (code) *code = fromErrno(err);
    if (why) *why = file.string() + ": cannot be read: " + std::generic_category().message(err);
    return FileRead::Unreadable;
}

std::optional<std::string> readFileBytes(const std::filesystem::path& file) {
    std::string bytes;
    if (readRegularFile(file, bytes) != FileRead::Whole) return std::nullopt;
    return bytes;
}

}  // namespace plat
