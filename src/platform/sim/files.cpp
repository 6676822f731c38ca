// Share modes: every handle holds shared (read) locks on one-byte ranges far beyond any real file
// data, one range per access it holds and per sharing it denies. An open first takes its own
// ranges, then probes with write-lock tests for the ranges its request conflicts with; a lock
// held by another open file description means a conflicting handle exists. The locks are
// open-file-description locks, so they belong to the handle (threads of one process conflict
// like processes do) and vanish when the last descriptor of the handle is closed or its process
// dies. Two racing conflicting opens may both fail; they never both succeed.
#include "platform/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/sim/node.h"
#include "platform/system.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

constexpr off_t kLockBase = off_t(1) << 62;
enum LockSlot : off_t {
    kHasRead = 0,
    kHasWrite = 1,
    kDeniesRead = 3,
    kDeniesWrite = 4,
    kDeniesDelete = 5,
    kIsOpen = 6,
};

// One handle at a time takes and checks its ranges on a file: two opens that exclude each other
// then never both fail (each seeing the other's ranges half-taken); the first wins, as on the real
// system. A whole-file flock, which any open mode may take and which the ranges do not see; held
// for a few calls only, and let go with the handle if its process dies.
class ShareGate {
public:
    explicit ShareGate(int fd) : fd_(fd) {
        while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~ShareGate() { ::flock(fd_, LOCK_UN); }
    ShareGate(const ShareGate&) = delete;
    ShareGate& operator=(const ShareGate&) = delete;

private:
    int fd_;
};

bool lockRange(int fd, off_t slot) {
    struct flock fl {};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + slot;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

// True when another handle holds that range.
bool heldByOther(int fd, off_t slot) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = kLockBase + slot;
    fl.l_len = 1;
    if (::fcntl(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// Takes the handle's ranges and checks them against every other handle; false on a conflict.
bool acquireShare(int fd, std::uint32_t access, std::uint32_t share) {
    const ShareGate gate(fd);
    bool ok = lockRange(fd, kIsOpen);
    if (access & kAccessRead) ok = ok && lockRange(fd, kHasRead);
    if (access & kAccessWrite) ok = ok && lockRange(fd, kHasWrite);
    if (!(share & kShareRead)) ok = ok && lockRange(fd, kDeniesRead);
    if (!(share & kShareWrite)) ok = ok && lockRange(fd, kDeniesWrite);
    if (!(share & kShareDelete)) ok = ok && lockRange(fd, kDeniesDelete);
    if (!ok) return false;
    if ((access & kAccessRead) && heldByOther(fd, kDeniesRead)) return false;
    if ((access & kAccessWrite) && heldByOther(fd, kDeniesWrite)) return false;
    if (!(share & kShareRead) && heldByOther(fd, kHasRead)) return false;
    if (!(share & kShareWrite) && heldByOther(fd, kHasWrite)) return false;
    return true;
}

// True when some handle on the file does not share delete (so it may not be deleted, renamed
// or replaced).
bool openWithoutDeleteShare(const fs::path& host) {
    int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return false;
    bool held = heldByOther(fd, kDeniesDelete);
    ::close(fd);
    return held;
}

bool parentExists(const fs::path& host) {
    fs::path parent = host.parent_path();
    if (parent.empty()) return true;
    struct stat st;
    return ::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// What a failed stat or open of an entry says (errno read now): 2 or 3 only when it is absent.
std::uint32_t failedCode(const fs::path& host) { return unreachedCode(host, errno); }

bool absent(std::uint32_t code) { return code == kErrFileNotFound || code == kErrPathNotFound; }

// mapPath for the file calls: a path on a node's drive that resolves outside the domain's folder
// (a link on it or on the way to a host file or folder) is refused as a link that cannot be
// followed (1921), so no call reads, lists, makes or writes a host file through a node's path.
// The host paths a program may name (its folder, a path handed on its command line) are no
// node's and stay as they are.
std::uint32_t mapOnDomain(std::wstring_view path, MappedPath& m) {
    if (std::uint32_t rc = mapPath(path, m)) return rc;
    return m.drive && leavesDomain(m.host) ? std::uint32_t(kErrCantResolveFilename)
                                           : std::uint32_t(kOk);
}

bool isReadOnlyMode(const struct stat& st) { return (st.st_mode & S_IWUSR) == 0; }

// ---- per-folder attribute file: "<hex attrs>\t<name>" lines for entries whose hidden, system
// or archive bits differ from the defaults (files archive, folders none).

using AttrMap = std::map<std::string, std::uint32_t>;
constexpr std::uint32_t kSidecarBits = kAttrHidden | kAttrSystem | kAttrArchive | kAttrReadOnly;

// The folder's attribute file: 0 (also when there is none), or the error of reading it (the
// attributes of its entries are not known then).
std::uint32_t loadAttrs(const fs::path& dir, AttrMap& out) {
    out.clear();
    std::string bytes;
    std::uint32_t code = kOk;
    switch (readRegularFile(dir / kAttrFileName, bytes, nullptr, &code)) {
        case FileRead::Whole:
            break;
        case FileRead::Missing:
            return kOk;
        case FileRead::Unreadable:
            return code;
    }
    std::string_view s = bytes;
    while (!s.empty()) {
        std::size_t nl = s.find('\n');
        std::string_view line = s.substr(0, nl);
        s.remove_prefix(nl == std::string_view::npos ? s.size() : nl + 1);
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        std::uint32_t v =
            std::uint32_t(std::strtoul(std::string(line.substr(0, tab)).c_str(), nullptr, 16));
        out[std::string(line.substr(tab + 1))] = v;
    }
    return kOk;
}

std::uint32_t saveAttrs(const fs::path& dir, const AttrMap& attrs) {
    std::error_code ec;
    if (attrs.empty()) {
        fs::remove(dir / kAttrFileName, ec);
        return ec ? fromErrno(ec.value()) : kOk;
    }
    std::string text;
    char buf[16];
    for (const auto& [name, v] : attrs) {
        std::snprintf(buf, sizeof buf, "%08x\t", v);
        text += buf;
        text += name;
        text += '\n';
    }
    errno = 0;
    if (writeFileAtomic(dir / kAttrFileName, text)) return kOk;
    return errno ? fromErrno(errno) : kErrAccessDenied;
}

std::uint32_t defaultBits(bool isDir) { return isDir ? 0u : std::uint32_t(kAttrArchive); }

// The attribute-file bits stored for an entry, or the defaults: 0, or the error of reading them.
std::uint32_t storedBits(const fs::path& host, bool isDir, std::uint32_t& bits) {
    AttrMap m;
    if (std::uint32_t rc = loadAttrs(host.parent_path(), m)) return rc;
    auto it = m.find(host.filename().string());
    bits = it != m.end() ? it->second : defaultBits(isDir);
    return kOk;
}

// An attribute file that cannot be read is never written over: what it holds would be lost.
std::uint32_t storeBits(const fs::path& host, bool isDir, std::uint32_t bits) {
    fs::path dir = host.parent_path();
    FolderLock lock(dir);
    AttrMap m;
    if (std::uint32_t rc = loadAttrs(dir, m)) return rc;
    std::string name = host.filename().string();
    bool had = m.count(name) != 0;
    if (bits == defaultBits(isDir)) {
        if (!had) return kOk;
        m.erase(name);
    } else {
        m[name] = bits;
    }
    return saveAttrs(dir, m);
}

void forgetBits(const fs::path& host) {
    fs::path dir = host.parent_path();
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(dir / kAttrFileName, ec))) return;
    FolderLock lock(dir);
    AttrMap m;
    // The folder just let the entry go, so it takes the attribute file too: nothing to tell.
    if (loadAttrs(dir, m) == kOk && m.erase(host.filename().string())) (void)saveAttrs(dir, m);
}

// The attributes of an entry from its attribute-file bits (or the defaults) and its mode.
std::uint32_t attrsFrom(std::uint32_t a, const struct stat& st) {
    if (S_ISDIR(st.st_mode)) {
        a = (a & kSidecarBits) | kAttrDirectory;  // a folder's read-only bit lives in the file
    } else {
        a &= ~kAttrReadOnly;
        if (isReadOnlyMode(st)) a |= kAttrReadOnly;
    }
    return a == 0 ? kAttrNormal : a;
}

// The hold a test asked for at an open for writing of a file of this node by one of the node's own
// processes (fault.file_hold = <file name>, docs/sim.md): before the file is opened, so a test
// kills the node half before it holds its lock. Most nodes have no such switch: one look at the
// node's facts, as they are cached.
void holdBeforeOpen(const MappedPath& m, std::wstring_view path) {
    if (!m.drive) return;
    auto info = nodeInfoAt(m.nodeDir);
    if (!info) return;
    const std::string name = info->fault("file_hold");
    if (name.empty()) return;
    const std::size_t cut = path.find_last_of(L"\\/");
    const std::wstring_view file = cut == std::wstring_view::npos ? path : path.substr(cut + 1);
    if (!iequals(fromUtf8(name), file) || !iequals(m.node, currentNode())) return;
    if (holdCountReached(*info, "file_hold"))
        holdForTest(m.node, {{"point", "file"}, {"file", toUtf8(path)}});
}

template <class F>
std::uint32_t retrySharing(F&& f) {
    // The whole-file helpers wait a little for another helper's short hold on the file.
    std::uint32_t rc = f();
    for (int i = 0; rc == kErrSharingViolation && i < 50; ++i) {
        sleepMs(20);
        rc = f();
    }
    return rc;
}

}  // namespace

File::~File() { close(); }

File::File(File&& other) noexcept
    : fd_(other.fd_), nodeDir_(std::move(other.nodeDir_)), drive_(other.drive_) {
    other.fd_ = -1;
}

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.fd_;
        nodeDir_ = std::move(other.nodeDir_);
        drive_ = other.drive_;
        other.fd_ = -1;
    }
    return *this;
}

std::uint32_t File::open(std::wstring_view path, std::uint32_t access, std::uint32_t share,
                         Disposition disposition) {
    close();
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    if (m.host.empty()) return kErrPathNotFound;
    if (access & (kAccessWrite | kAccessAppend)) holdBeforeOpen(m, path);
    struct stat st;
    bool exists = ::stat(m.host.c_str(), &st) == 0;
    // A regular file only: a folder, a pipe, a device or a socket is never opened (a pipe would
    // wait on its writer, a device read without end).
    if (exists && !S_ISREG(st.st_mode)) return kErrAccessDenied;
    // Only an entry that is not there may be made; one that could not be looked at (denied, a
    // link to nothing) is neither made nor taken for missing.
    if (!exists)
        if (const std::uint32_t code = failedCode(m.host); code != kErrFileNotFound) return code;
    bool truncate = false;
    // Without blocking, so what was put in the file's place since it was looked at is never
    // waited on; its kind is checked again once it is open.
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    switch (disposition) {
        case Disposition::CreateNew:
            if (exists) return kErrFileExists;
            flags |= O_CREAT | O_EXCL;
            break;
        case Disposition::CreateAlways:
            flags |= O_CREAT;
            truncate = exists;
            break;
        case Disposition::OpenExisting:
            if (!exists) return kErrFileNotFound;
            break;
        case Disposition::OpenAlways:
            flags |= O_CREAT;
            break;
        case Disposition::TruncateExisting:
            if (!(access & kAccessWrite)) return kErrInvalidParameter;
            if (!exists) return kErrFileNotFound;
            truncate = true;
            break;
    }
    // Replacing the content is writing, whatever access was asked for.
    if (truncate) access |= kAccessWrite;
    if (access & kAccessAppend) {
        access |= kAccessWrite;
        flags |= O_APPEND;
    }
    bool writes = (access & kAccessWrite) != 0;
    if (exists && writes && isReadOnlyMode(st)) return kErrAccessDenied;
    flags |= writes ? O_RDWR : O_RDONLY;
    bool owner = (access & kAccessPrivate) != 0;
    int fd = ::open(m.host.c_str(), flags, owner ? 0600 : 0666);
    if (fd < 0) {
        if (errno == EEXIST) return kErrFileExists;
        return failedCode(m.host);
    }
    struct stat opened;
    const bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode);
    if (!regular || (m.drive && leavesDomain(m.host, fd))) {
        ::close(fd);
        return regular ? std::uint32_t(kErrCantResolveFilename) : std::uint32_t(kErrAccessDenied);
    }
    // A regular file never waits on a writer: the flag only kept the open from doing so, and it
    // is cleared for the reads that follow (a failure here changes nothing they do).
    (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A file that was there keeps its mode through open(); a private rewrite narrows it.
    if (owner && exists && ::fchmod(fd, 0600) != 0) {
        std::uint32_t rc = fromErrno(errno);
        ::close(fd);
        return rc;
    }
    if (!acquireShare(fd, access, share)) {
        ::close(fd);
        return kErrSharingViolation;
    }
    if (truncate && ::ftruncate(fd, 0) != 0) {
        std::uint32_t rc = fromErrno(errno);
        ::close(fd);
        return rc;
    }
    fd_ = fd;
    drive_ = m.drive;
    nodeDir_.clear();
    // The node's folder as the mapping found it, not looked up again.
    if (drive_) nodeDir_ = m.nodeDir.string();
    return kOk;
}

std::uint32_t File::read(void* buf, std::size_t n, std::size_t& got) {
    got = 0;
    if (fd_ < 0) return kErrInvalidHandle;
    char* p = static_cast<char*>(buf);
    while (got < n) {
        ssize_t r = ::read(fd_, p + got, n - got);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fromErrno(errno);
        }
        if (r == 0) break;
        got += std::size_t(r);
    }
    return kOk;
}

std::uint32_t File::roomFor(std::uint64_t n) const {
    if (drive_) {
        // A node drive is as full as its facts say.
        if (auto info = nodeInfoAt(nodeDir_))
            if (const DriveInfo* d = info->drive(drive_); d && d->free < n) return kErrDiskFull;
    }
    return kOk;
}

std::uint32_t File::write(const void* buf, std::size_t n) {
    if (fd_ < 0) return kErrInvalidHandle;
    if (n == 0) return kOk;
    if (std::uint32_t rc = roomFor(n)) return rc;
    const char* p = static_cast<const char*>(buf);
    std::size_t left = n;
    while (left > 0) {
        ssize_t r = ::write(fd_, p, left);
        if (r < 0) {
            if (errno == EINTR) continue;
            return fromErrno(errno);
        }
        p += r;
        left -= std::size_t(r);
    }
    return kOk;
}

std::uint32_t File::seekEnd() {
    if (fd_ < 0) return kErrInvalidHandle;
    return ::lseek(fd_, 0, SEEK_END) < 0 ? fromErrno(errno) : kOk;
}

std::uint32_t File::seek(std::uint64_t offset) {
    if (fd_ < 0) return kErrInvalidHandle;
    if (offset >= std::uint64_t(kLockBase)) return kErrInvalidParameter;
    return ::lseek(fd_, off_t(offset), SEEK_SET) < 0 ? fromErrno(errno) : kOk;
}

std::uint64_t File::size() const {
    struct stat st;
    if (fd_ < 0 || ::fstat(fd_, &st) != 0) return 0;
    return std::uint64_t(st.st_size);
}

std::uint32_t File::setEndOfFile() {
    if (fd_ < 0) return kErrInvalidHandle;
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0 || ::ftruncate(fd_, at) != 0) return fromErrno(errno);
    return kOk;
}

std::uint32_t File::information(FileInformation& out) const {
    struct stat st;
    if (fd_ < 0) return kErrInvalidHandle;
    if (::fstat(fd_, &st) != 0) return fromErrno(errno);
    constexpr std::uint64_t kFrom1601 = 11644473600ull;  // seconds from 1601 to 1970
    out.volumeSerial = static_cast<std::uint32_t>(st.st_dev);
    out.fileIndex = std::uint64_t(st.st_ino);
    out.size = std::uint64_t(st.st_size);
    out.lastWriteTime = (std::uint64_t(st.st_mtim.tv_sec) + kFrom1601) * 10000000ull +
                        std::uint64_t(st.st_mtim.tv_nsec) / 100;
    return kOk;
}

std::uint32_t File::flush() {
    // Writes are visible to every other handle at once; nothing is buffered here.
    return fd_ < 0 ? kErrInvalidHandle : kOk;
}

void File::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    nodeDir_.clear();
    drive_ = 0;
}

std::uint32_t readFile(std::wstring_view path, std::string& bytes) {
    bytes.clear();
    File f;
    std::uint32_t rc = retrySharing([&] {
        return f.open(path, kAccessRead, kShareRead | kShareWrite, Disposition::OpenExisting);
    });
    if (rc) return rc;
    // The size seen once it is open, and never more than the ceiling: a file another process
    // appends to meanwhile is read as it was.
    const std::uint64_t size = f.size();
    if (size > kReadFileCeiling) return kErrNotEnoughMemory;
    bytes.resize(std::size_t(size));
    std::size_t got = 0;
    if ((rc = f.read(bytes.data(), bytes.size(), got))) return rc;
    bytes.resize(got);
    return kOk;
}

std::uint32_t writeFile(std::wstring_view path, std::string_view bytes) {
    File f;
    std::uint32_t rc = retrySharing(
        [&] { return f.open(path, kAccessWrite, kShareNone, Disposition::CreateAlways); });
    if (rc) return rc;
    return f.write(bytes.data(), bytes.size());
}

namespace {

// Bytes of a file that its next version holds at another offset.
struct Move {
    std::uint64_t from, to, size;
};

// Copies m within f through buf, a part at a time, in the direction that reads every part of the
// source before writing over it.
std::uint32_t copyWithin(File& f, const Move& m, std::vector<char>& buf) {
    std::uint32_t rc = kOk;
    for (std::uint64_t done = 0; done < m.size;) {
        const std::size_t n = std::size_t(std::min<std::uint64_t>(buf.size(), m.size - done));
        // To the left from the front, to the right from the back.
        const std::uint64_t at = m.to < m.from ? done : m.size - done - n;
        std::size_t got = 0;
        if ((rc = f.seek(m.from + at)) || (rc = f.read(buf.data(), n, got))) return rc;
        if (got != n) return kErrHandleEof;
        if ((rc = f.seek(m.to + at)) || (rc = f.write(buf.data(), n))) return rc;
        done += n;
    }
    return kOk;
}

}  // namespace

std::uint32_t writeFilePieces(std::wstring_view path, const std::vector<FilePiece>& pieces,
                              FileInformation& known) {
    // A file this call makes and cannot fill (a full disk) is not left behind empty. Declared
    // before the file, so the file is closed when it goes.
    struct RemovedUnlessKept {
        std::wstring_view path;
        bool keep;
        ~RemovedUnlessKept() {
            if (!keep) (void)deleteFile(path);  // best effort: the write's error is the answer
        }
    };
    std::uint32_t attrs = 0;
    RemovedUnlessKept made{path, getAttributes(path, attrs) == kOk};
    const FileInformation was = std::exchange(known, FileInformation{});
    File f;
    std::uint32_t rc = retrySharing(
        [&] { return f.open(path, kAccessWrite, kShareNone, Disposition::OpenAlways); });
    if (rc) return rc;
    FileInformation now;
    const bool same = f.information(now) == kOk && now == was;
    // The moved pieces as copies, joined where neighbours stay together.
    std::vector<Move> moves;
    std::uint64_t total = 0, movedEnd = 0, largest = 0;
    bool leftOut = false;
    for (const FilePiece& p : pieces) {
        if (p.leftOut > 0 &&
            ((!p.unchanged && p.movedFrom == FilePiece::kNotMoved) || &p == &pieces.back()))
            return kErrInvalidParameter;
        if (p.moved()) {
            if (p.movedFrom < movedEnd || p.movedFrom > ~std::uint64_t(0) - p.leftOut)
                return kErrInvalidParameter;
            movedEnd = p.movedFrom + p.leftOut;
            Move* last = moves.empty() ? nullptr : &moves.back();
            if (last && last->from + last->size == p.movedFrom && last->to + last->size == total)
                last->size += p.leftOut;
            else
                moves.push_back({p.movedFrom, total, p.leftOut});
            largest = std::max(largest, moves.back().size);
        }
        total += p.size();
        leftOut = leftOut || p.leftOut > 0;
    }
    if (!same && leftOut) return kErrFileInvalid;
    if (movedEnd > was.size) return kErrInvalidParameter;
    if (total > 0 && (rc = f.roomFor(total))) return rc;
    // With sources in the order of their destinations, a move to the left can only overwrite the
    // sources of earlier moves to the left, and a move to the right those of later moves to the
    // right: the first go front to back, the others back to front. The written pieces come last,
    // as they may overwrite any source.
    if (!moves.empty()) {
        std::vector<char> buf(std::size_t(std::min<std::uint64_t>(largest, 1u << 20)));
        for (const Move& m : moves)
            if (m.to < m.from && (rc = copyWithin(f, m, buf))) return rc;
        for (auto m = moves.rbegin(); m != moves.rend(); ++m)
            if (m->to > m->from && (rc = copyWithin(f, *m, buf))) return rc;
    }
    std::uint64_t offset = 0, at = moves.empty() ? 0 : ~std::uint64_t(0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const FilePiece& p = pieces[i];
        if (!p.moved() && (!same || !p.unchanged || i + 1 == pieces.size())) {
            if (at != offset && (rc = f.seek(offset))) return rc;
            if ((rc = f.write(p.bytes.data(), p.bytes.size()))) return rc;
            at = offset + p.bytes.size();
        }
        offset += p.size();
    }
    if ((at != offset && (rc = f.seek(offset))) || (rc = f.setEndOfFile())) return rc;
    if ((rc = f.information(known)) == kOk) made.keep = true;
    return rc;
}

std::uint32_t appendFile(std::wstring_view path, std::string_view bytes) {
    File f;
    std::uint32_t rc = retrySharing(
        [&] { return f.open(path, kAccessWrite, kShareRead, Disposition::OpenAlways); });
    if (rc) return rc;
    if ((rc = f.seekEnd())) return rc;
    return f.write(bytes.data(), bytes.size());
}

namespace {

std::mutex g_tempsMutex;
auto* g_temps = new std::vector<std::string>;  // host paths in flight; threads may outlive main

std::string hex8(unsigned value) {
    char text[9];
    std::snprintf(text, sizeof text, "%08x", value);
    return text;
}

}  // namespace

std::uint32_t writeFileReplacing(std::wstring_view path, std::string_view bytes) {
    const std::size_t cut = path.find_last_of(L'\\');
    const std::wstring_view name = cut == std::wstring_view::npos ? path : path.substr(cut + 1);
    const long self = long(::getpid());
    if (cut != std::wstring_view::npos) {
        // What a killed writer left: its process is gone.
        MappedPath m;
        if (mapPath(path.substr(0, cut), m) == kOk) removeDeadWritersTemps(m.host / toUtf8(name));
    }
    const std::wstring temp = std::wstring(path) + L"." + std::to_wstring(self) + L"." +
                              fromUtf8(hex8(unsigned(randomNumber()))) + L".tmp";
    const fs::path host = hostPath(temp);
    {
        std::lock_guard lock(g_tempsMutex);
        g_temps->push_back(host.string());
    }
    std::uint32_t rc = writeFile(temp, bytes);
    if (rc == kOk) rc = moveFile(temp, path, true);
    if (rc != kOk) (void)deleteFile(temp);  // best effort: rc is the answer
    std::lock_guard lock(g_tempsMutex);
    std::erase(*g_temps, host.string());
    return rc;
}

bool isReplacingTempName(std::wstring_view name) { return replacingTempWriter(toUtf8(name)) != 0; }

void removeTempFilesInFlight() {
    std::lock_guard lock(g_tempsMutex);
    for (const std::string& file : *g_temps) (void)::unlink(file.c_str());
    g_temps->clear();
}

std::uint32_t deleteFile(std::wstring_view path) {
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    struct stat st;
    if (::lstat(m.host.c_str(), &st) != 0) return failedCode(m.host);
    if (S_ISDIR(st.st_mode)) return kErrAccessDenied;
    if (S_ISREG(st.st_mode) && isReadOnlyMode(st)) return kErrAccessDenied;
    if (S_ISREG(st.st_mode) && openWithoutDeleteShare(m.host)) return kErrSharingViolation;
    if (::unlink(m.host.c_str()) != 0) return fromErrno(errno);
    forgetBits(m.host);
    return kOk;
}

namespace {

// The copy-offline fault switch of the node a copy writes to from another node: after
// fault.offline_after_copies = n such copies, the next one finds the node gone (53) and leaves it
// offline. The count goes down in node.conf.
std::uint32_t copyOfflineFault(std::wstring_view to) {
    MappedPath b;
    if (mapPath(to, b) != 0 || b.node.empty() || iequals(b.node, currentNode())) return 0;
    return takeOfflineCountdown(b.nodeDir, "offline_after_copies") ? std::uint32_t(kErrBadNetPath)
                                                                   : 0u;
}

// The slow-copy switch of the node a copy writes to from another node: a copy of that file name
// takes fault.copy_slow_ms.<file name> = n simulated milliseconds once its data is written, any
// other copy fault.copy_slow_ms = n (0 when unset).
std::uint32_t copySlowMs(std::wstring_view to) {
    MappedPath b;
    if (mapPath(to, b) != 0 || b.node.empty() || iequals(b.node, currentNode())) return 0;
    auto info = nodeInfoAt(b.nodeDir);
    if (!info) return 0;
    const std::size_t slash = to.find_last_of(L"\\/");
    const std::wstring_view name = slash == std::wstring_view::npos ? to : to.substr(slash + 1);
    if (auto ms = parseConfNumber32(info->fault("copy_slow_ms." + toUtf8(name))); ms && *ms)
        return *ms;
    return parseConfNumber32(info->fault("copy_slow_ms")).value_or(0);
}

}  // namespace

std::uint32_t copyFile(std::wstring_view from, std::wstring_view to, bool failIfExists) {
    if (std::uint32_t rc = copyOfflineFault(to)) return rc;
    std::uint32_t attrs = 0;
    if (std::uint32_t rc = getAttributes(from, attrs)) return rc;
    if (attrs & kAttrDirectory) return kErrAccessDenied;
    File src;
    if (std::uint32_t rc = src.open(from, kAccessRead, kShareRead, Disposition::OpenExisting))
        return rc;
    File dst;
    if (std::uint32_t rc =
            dst.open(to, kAccessWrite, kShareNone,
                     failIfExists ? Disposition::CreateNew : Disposition::CreateAlways))
        return rc;
    // One buffer no larger than the file, not cleared: a copy of many small files (the staged
    // media to every node) must not pay a fresh megabyte, zeroed, for each.
    const std::size_t chunk = std::size_t(std::clamp<std::uint64_t>(src.size(), 1, 1 << 20));
    const std::unique_ptr<char[]> buf(new char[chunk]);
    for (;;) {
        std::size_t n = 0;
        if (std::uint32_t rc = src.read(buf.get(), chunk, n)) return rc;
        if (n == 0) break;
        if (std::uint32_t rc = dst.write(buf.get(), n)) {
            dst.close();
            (void)deleteFile(to);  // best effort: the write's error is the answer
            return rc;
        }
    }
    dst.close();
    // A copied program still runs: the copy keeps the source's execute bits.
    MappedPath a, b;
    struct stat sst, dst_st;
    if (mapPath(from, a) == 0 && mapPath(to, b) == 0 && ::stat(a.host.c_str(), &sst) == 0 &&
        ::stat(b.host.c_str(), &dst_st) == 0 && (sst.st_mode & 0111) &&
        (dst_st.st_mode & 0111) != (sst.st_mode & 0111))
        ::chmod(b.host.c_str(), (dst_st.st_mode & 07666) | (sst.st_mode & 0111));
    // The copy carries the source's attributes, as the system's copy does.
    const std::uint32_t rc = setAttributes(to, attrs | kAttrArchive);
    if (const std::uint32_t ms = copySlowMs(to)) sleepMs(ms);
    return rc;
}

std::uint32_t moveFile(std::wstring_view from, std::wstring_view to, bool replaceExisting) {
    MappedPath a, b;
    if (std::uint32_t rc = mapOnDomain(from, a)) return rc;
    if (std::uint32_t rc = mapOnDomain(to, b)) return rc;
    struct stat st;
    if (::lstat(a.host.c_str(), &st) != 0) return failedCode(a.host);
    bool isDir = S_ISDIR(st.st_mode);
    struct stat dst;
    if (::lstat(b.host.c_str(), &dst) == 0 &&
        !(dst.st_ino == st.st_ino && dst.st_dev == st.st_dev)) {
        // Renaming to another spelling of the same name is allowed; another file is replaced
        // only when asked, and only a file over a file, as a delete of it would be.
        if (!replaceExisting) return kErrAlreadyExists;
        if (isDir || S_ISDIR(dst.st_mode)) return kErrAccessDenied;
        if (S_ISREG(dst.st_mode) && isReadOnlyMode(dst)) return kErrAccessDenied;
        if (S_ISREG(dst.st_mode) && openWithoutDeleteShare(b.host)) return kErrSharingViolation;
    }
    if (!parentExists(b.host)) return kErrPathNotFound;
    if (S_ISREG(st.st_mode) && openWithoutDeleteShare(a.host)) return kErrSharingViolation;
    std::uint32_t bits = 0;
    if (std::uint32_t rc = storedBits(a.host, isDir, bits)) return rc;
    if (::rename(a.host.c_str(), b.host.c_str()) != 0) {
        if (errno != EXDEV || isDir) return fromErrno(errno);
        if (std::uint32_t rc = copyFile(from, to, !replaceExisting)) return rc;
        return deleteFile(from);
    }
    forgetBits(a.host);
    return storeBits(b.host, isDir, bits);
}

std::uint32_t createDirectory(std::wstring_view path) {
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    if (::mkdir(m.host.c_str(), 0777) == 0) return kOk;
    if (errno == EEXIST) return kErrAlreadyExists;
    if (errno == ENOENT || errno == ENOTDIR) return kErrPathNotFound;
    return fromErrno(errno);
}

std::uint32_t createDirectories(std::wstring_view path) {
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    std::error_code ec;
    fs::create_directories(m.host, ec);
    if (!ec) return kOk;
    if (ec == std::errc::file_exists || ec == std::errc::not_a_directory) {
        std::error_code sec;
        fs::file_status st = fs::status(m.host, sec);
        if (fs::is_directory(st)) return kOk;
        return fs::exists(st) ? kErrAlreadyExists : kErrPathNotFound;
    }
    return fromErrno(ec.value());
}

std::uint32_t removeDirectory(std::wstring_view path) {
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    struct stat st;
    if (::lstat(m.host.c_str(), &st) != 0) return failedCode(m.host);
    if (!S_ISDIR(st.st_mode)) return kErrDirectory;
    std::error_code ec;
    // The attribute file alone does not keep a folder from being empty.
    bool onlyAttrs = true;
    for (const auto& e : fs::directory_iterator(m.host, ec)) {
        if (e.path().filename() != kAttrFileName) {
            onlyAttrs = false;
            break;
        }
    }
    if (ec) return fromErrno(ec.value());
    if (!onlyAttrs) return kErrDirNotEmpty;
    fs::remove(m.host / kAttrFileName, ec);
    if (::rmdir(m.host.c_str()) != 0) return fromErrno(errno);
    forgetBits(m.host);
    return kOk;
}

std::uint32_t getAttributes(std::wstring_view path, std::uint32_t& attrs) {
    attrs = kInvalidAttributes;
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    struct stat st;
    if (::stat(m.host.c_str(), &st) != 0) return failedCode(m.host);
    std::uint32_t bits = 0;
    if (std::uint32_t rc = storedBits(m.host, S_ISDIR(st.st_mode), bits)) return rc;
    attrs = attrsFrom(bits, st);
    return kOk;
}

std::uint32_t setAttributes(std::wstring_view path, std::uint32_t attrs) {
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    struct stat st;
    if (::stat(m.host.c_str(), &st) != 0) return failedCode(m.host);
    bool isDir = S_ISDIR(st.st_mode);
    if (!isDir) {
        mode_t mode = st.st_mode & 07777;
        mode_t want = (attrs & kAttrReadOnly) ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
        if (want != mode && ::chmod(m.host.c_str(), want) != 0) return fromErrno(errno);
    }
    std::uint32_t keep = isDir ? kSidecarBits : (kSidecarBits & ~kAttrReadOnly);
    return storeBits(m.host, isDir, attrs & keep);
}

std::uint32_t listDirectory(std::wstring_view path, std::vector<DirEntry>& out) {
    out.clear();
    MappedPath m;
    if (std::uint32_t rc = mapOnDomain(path, m)) return rc;
    struct stat st;
    if (::stat(m.host.c_str(), &st) != 0) {
        // A missing folder is a missing path, as the system's search says.
        const std::uint32_t code = failedCode(m.host);
        return absent(code) ? std::uint32_t(kErrPathNotFound) : code;
    }
    if (!S_ISDIR(st.st_mode)) return kErrDirectory;
    AttrMap stored;
    if (std::uint32_t rc = loadAttrs(m.host, stored)) return rc;
    std::error_code ec;
    for (fs::directory_iterator it(m.host, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name == kAttrFileName) continue;
        DirEntry d;
        d.name = fromUtf8(name);
        struct stat es;
        if (::stat(it->path().c_str(), &es) != 0) {
            // An entry that went meanwhile is left out; a link to nothing is there, as a link
            // (whoever opens it learns it cannot be followed); anything else could not be read.
            const std::uint32_t code = failedCode(it->path());
            if (absent(code)) continue;
            if (code != kErrCantResolveFilename) {
                out.clear();
                return code;
            }
            d.attrs = kAttrReparsePoint;
            out.push_back(std::move(d));
            continue;
        }
        bool isDir = S_ISDIR(es.st_mode);
        auto found = stored.find(name);
        d.attrs = attrsFrom(found != stored.end() ? found->second : defaultBits(isDir), es);
        if (!isDir) d.size = std::uint64_t(es.st_size);
        out.push_back(std::move(d));
    }
    if (ec) {
        out.clear();
        return fromErrno(ec.value());
    }
    std::sort(out.begin(), out.end(),
              [](const DirEntry& x, const DirEntry& y) { return icompare(x.name, y.name) < 0; });
    return kOk;
}

bool isSymbolicLink(std::wstring_view path) {
    MappedPath m;
    if (mapPath(path, m) != 0) return false;
    struct stat st;
    return ::lstat(m.host.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::uint32_t listSymbolicLinks(std::wstring_view folder, std::vector<std::wstring>& names) {
    names.clear();
    MappedPath m;
    if (std::uint32_t rc = mapPath(folder, m)) return rc;
    std::error_code ec;
    for (fs::directory_iterator it(m.host, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (it->is_symlink(sec)) names.push_back(fromUtf8(it->path().filename().string()));
    }
    return ec ? fromErrno(ec.value()) : std::uint32_t(kOk);
}

std::uint32_t driveSpace(std::wstring_view path, std::uint64_t& total, std::uint64_t& free) {
    total = free = 0;
    MappedPath m;
    if (std::uint32_t rc = mapPath(path, m)) return rc;
    if (m.drive) {
        auto info = nodeInfo(m.node);
        if (const DriveInfo* d = info ? info->drive(m.drive) : nullptr) {
            total = d->size;
            free = d->free;
            return kOk;
        }
    }
    // A host path, or a node drive its facts do not describe: the host file system.
    fs::path p = m.host;
    struct statvfs vfs;
    while (::statvfs(p.c_str(), &vfs) != 0) {
        if (errno != ENOENT || !p.has_parent_path() || p.parent_path() == p)
            return fromErrno(errno);
        p = p.parent_path();
    }
    total = std::uint64_t(vfs.f_blocks) * vfs.f_frsize;
    free = std::uint64_t(vfs.f_bavail) * vfs.f_frsize;
    return kOk;
}

}  // namespace plat
