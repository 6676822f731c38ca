/*
 * Carries Windows-style message pipes over Unix sequenced-packet sockets, one client at a time per
 * name. A pipe name becomes a socket file in a private folder, and a lock file beside it decides
 * which server owns the name. A server calls create and then accept, which stops listening once a
 * client is in; after disconnect the next accept listens again. Reading takes a whole record into
 * message_ and hands it out in pieces from pos_, while gone_ remembers that reading has met the
 * end of the stream.
 */
#include "platform/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"
#include "platform/wait_limit.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

// sun_path holds 108 bytes with its NUL.
constexpr std::size_t kMaxSocketPath = sizeof(sockaddr_un::sun_path) - 1;
// A hashed file name: "~h", 16 hex digits and ".pipe".
constexpr std::size_t kHashedFileLength = 2 + 16 + 5;
// Longer names go by their hash even where the socket path would have room for them.
constexpr std::size_t kMaxPlainName = 64;

// Server and client each compute this to arrive at the same file, so changing either constant
// parts programs built before and after the change. The multiplication wraps modulo 2^64.
std::uint64_t fnv1a(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

// Fills from the last digit backwards and keeps leading zeros, so the result has the 16 digits
// kHashedFileLength counts on: 0x2f gives fourteen zeros and then "2f".
std::string hex16(std::uint64_t v) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[std::size_t(i)] = digits[v & 15];
    return s;
}

fs::path tmpTop() { return fs::path("/tmp") / ("mirel-pipes-" + std::to_string(::geteuid())); }

// The folder exists (made 0700 when create), is a real folder of ours and nobody else may enter.
std::uint32_t ensurePrivateFolder(const fs::path& dir, bool create) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this place fails the directory test
    // below instead of leading elsewhere.
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT) return fromErrno(errno);
        if (!create) return kErrFileNotFound;
        // Another process may make the folder between the two calls, so EEXIST is accepted and the
        // second lstat examines whatever is there now.
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fromErrno(errno);
        if (::lstat(dir.c_str(), &st) != 0) return fromErrno(errno);
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return kErrAccessDenied;
    // Mode 0755 leaves 055 here and counts as open to others. Only a creating caller tightens it;
    // a client just refuses.
    if ((st.st_mode & 077) != 0) {
        // Ours but open to others (made under a loose umask): close it before use.
        if (!create || ::chmod(dir.c_str(), 0700) != 0) return kErrAccessDenied;
    }
    return 0;
}

// The folder that holds the pipes of this process's node.
std::uint32_t pipeFolder(bool create, fs::path& out) {
    fs::path base;
    bool inSim = haveSim();
    if (inSim) {
        try {
            base = currentNodeDir() / "state" / "pipes";
        } catch (const SimError&) {
            return kErrPathNotFound;
        }
    } else {
        // The variable counts only when it names an absolute, existing directory of this user.
        // Both ends must come to the same choice here, or they look in different folders.
        const char* xdg = std::getenv("XDG_RUNTIME_DIR");
        struct stat st {};
        if (xdg && xdg[0] == '/' && ::stat(xdg, &st) == 0 && S_ISDIR(st.st_mode) &&
            st.st_uid == ::geteuid())
            base = fs::path(xdg) / "mirel-pipes";
        else
            base = tmpTop();
    }
    // The test uses the length of a hashed file name, so that such a name fits in whichever folder
    // is chosen. With 107 usable bytes a base of 83 still passes (83 + 1 + 23 = 107) and one of 84
    // does not.
    if (base.native().size() + 1 + kHashedFileLength > kMaxSocketPath) {
        // Too deep for a socket path: a short private folder named by the long one's hash.
        fs::path top = tmpTop();
        if (std::uint32_t rc = ensurePrivateFolder(top, create)) return rc;
        out = top / hex16(fnv1a(base.native()));
        return ensurePrivateFolder(out, create);
    }
    // Only the parents are made here; the last folder is left to ensurePrivateFolder, which gives
    // it mode 0700.
    if (inSim && create) {
        std::error_code ec;
        fs::create_directories(base.parent_path(), ec);
        if (ec) return fromErrno(ec.value());
    }
    out = base;
    return ensurePrivateFolder(out, create);
}

// Expects a name already in lower case. Separators are refused, so a plain name cannot leave the
// folder, and "~" is refused, so it cannot collide with a hashed "~h" file.
bool plainName(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxPlainName || name[0] == L'.') return false;
    return std::all_of(name.begin(), name.end(), [](wchar_t c) {
        return (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' ||
               c == L'-';
    });
}

bool fillAddress(const fs::path& file, sockaddr_un& addr) {
    if (file.native().size() > kMaxSocketPath) return false;
    // Zeroing the address supplies the closing NUL, as the copy below writes at most 107 of the
    // 108 bytes.
    addr = {};
    addr.sun_family = AF_UNIX;
    std::copy(file.native().begin(), file.native().end(), addr.sun_path);
    return true;
}

bool samePeerUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

// One message must fit the sender's socket buffer; raise it as far as the system allows.
void raiseSendBuffer(int fd) {
    int size = int(kPipeMaxMessage + 64 * 1024);
    // The forced variant may exceed the system's limit but needs privilege; the plain one is
    // capped. Failure of both is ignored here, and a record too large for the buffer shows up as
    // an error in sendBytes.
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Waits until fd is ready for events (or hung up); false once the limit has run out.
bool waitFd(int fd, short events, const WaitLimit& limit) {
    for (;;) {
        int wait = -1;
        // poll takes an int, so a longer limit is waited out in several rounds, each with the time
        // left computed anew.
        if (!limit.infinite()) wait = int(std::min<std::uint32_t>(limit.realLeftMs(), INT_MAX));
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, wait);
        if (r > 0) return true;
        if (r < 0 && errno != EINTR) return true;  // the caller's next call reports the error
        if (r == 0 && wait == 0) return false;
    }
}

// True when a live server holds the lock file (tested without taking the lock).
bool lockHeld(const fs::path& lockFile) {
    int fd = ::open(lockFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // The zeroed fields matter: l_len 0 covers the whole file, and the F_OFD commands require
    // l_pid to be 0.
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    bool held = ::fcntl(fd, F_OFD_GETLK, &fl) == 0 && fl.l_type != F_UNLCK;
    ::close(fd);
    return held;
}

fs::path lockFileOf(fs::path socketFile) { return socketFile.replace_extension(".lock"); }

}  // namespace

std::string pipeSocketFile(const NamedPipe& pipe) { return pipe.file_; }

std::uint32_t pipeSocketPath(std::wstring_view pipeName, bool create, fs::path& out) {
    out.clear();
    if (!istartsWith(pipeName, kPipePrefix) || pipeName.size() == kPipePrefix.size())
        return kErrInvalidName;
    // Folding makes names that differ only in ASCII case reach the same file, on the server's side
    // and the client's.
    std::wstring folded = toLowerAscii(pipeName.substr(kPipePrefix.size()));
    fs::path dir;
    if (std::uint32_t rc = pipeFolder(create, dir)) return rc;
    std::string file;
    if (plainName(folded)) file = toUtf8(folded) + ".pipe";
    // In a folder of 80 bytes a plain name of 21 characters just fits (80 + 1 + 26 = 107); one of
    // 22 is hashed instead.
    if (file.empty() || dir.native().size() + 1 + file.size() > kMaxSocketPath)
        file = "~h" + hex16(fnv1a(toUtf8(folded))) + ".pipe";
    out = dir / file;
    return 0;
}

NamedPipe::~NamedPipe() { close(); }

std::uint32_t NamedPipe::create(std::wstring_view pipeName) {
    if (isOpen()) return kErrInvalidParameter;
    fs::path file;
    if (std::uint32_t rc = pipeSocketPath(pipeName, true, file)) return rc;
    fs::path lockFile = lockFileOf(file);
    // A closing server removes its lock file; a lock taken on a file already removed holds
    // nothing, so check that the locked file is still the one in the folder.
    for (int attempt = 0; attempt < 8 && lock_ < 0; ++attempt) {
        int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return fromErrno(errno);
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        // This lock belongs to the open file description, so a second server object in the same
        // process is refused as well. The call does not wait: a conflict means the name is taken.
        if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
            int err = errno;
            ::close(fd);
            return (err == EAGAIN || err == EACCES) ? kErrPipeBusy : fromErrno(err);
        }
        struct stat held {
        }, now{};
        // Example: the old server unlinks the file after our open and before our lock. The path
        // then names another inode or nothing, so the descriptor is closed and the loop tries
        // again.
        if (::fstat(fd, &held) == 0 && ::stat(lockFile.c_str(), &now) == 0 &&
            held.st_ino == now.st_ino && held.st_dev == now.st_dev) {
            lock_ = fd;
        } else {
            ::close(fd);
        }
    }
    if (lock_ < 0) return kErrPipeBusy;
    // Both names must be set before listenNow, which binds to file_, and before close, which
    // unlinks both files if listening fails.
    file_ = file.string();
    lockFile_ = lockFile.string();
    if (std::uint32_t rc = listenNow()) {
        close();
        return rc;
    }
    return 0;
}

// Call only with the lock held, since it removes the socket file found under the name.
std::uint32_t NamedPipe::listenNow() {
    sockaddr_un addr;
    if (!fillAddress(fs::path(file_), addr)) return kErrFilenameTooLong;
    // We hold the name: whatever socket file is there was left by a server that is gone.
    ::unlink(file_.c_str());
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return fromErrno(errno);
    // The mode is set before listen, and until listen no client can connect.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::chmod(file_.c_str(), 0600) != 0 || ::listen(fd, 4) != 0) {
        int err = errno;
        ::close(fd);
        return fromErrno(err);
    }
    listen_ = fd;
    return 0;
}

std::uint32_t NamedPipe::accept(std::uint32_t timeoutMs) {
    if (lock_ < 0) return kErrInvalidHandle;
    if (conn_ >= 0) return kErrPipeConnected;
    // The previous accept closed the listening socket, so serving another client starts with a new
    // one.
    if (listen_ < 0) {
        if (std::uint32_t rc = listenNow()) return rc;
    }
    // One limit spans all turns of the loop, so rejected or aborted clients do not extend the
    // wait.
    const WaitLimit limit(timeoutMs);
    for (;;) {
        // The flags are given again because an accepted socket does not inherit them from the
        // listening one.
        int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) {
            if (!samePeerUser(fd)) {
                ::close(fd);
                continue;
            }
            raiseSendBuffer(fd);
            conn_ = fd;
            gone_ = false;
            message_.clear();
            pos_ = 0;
            // One client per pipe: with nobody listening, later clients find the pipe busy.
            ::close(listen_);
            listen_ = -1;
            return 0;
        }
        if (errno == EINTR || errno == ECONNABORTED) continue;
        if (errno != EAGAIN) return fromErrno(errno);
        if (!waitFd(listen_, POLLIN, limit)) return kErrWaitTimeout;
    }
}

// Leaves the lock and the listening socket alone, so a server keeps its name. Unread parts of a
// message are lost.
void NamedPipe::dropConnection() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
    gone_ = false;
    message_.clear();
    pos_ = 0;
}

// A server stays open for another accept; a client has nothing left without its connection and
// closes fully.
void NamedPipe::disconnect() {
    if (isServer())
        dropConnection();
    else
        close();
}

void NamedPipe::close() {
    dropConnection();
    if (listen_ >= 0) ::close(listen_);
    listen_ = -1;
    // Only the holder of the lock removes files. A client has file_ set too, and must not unlink
    // the socket of its server.
    if (lock_ >= 0) {
        // Socket first: once the lock file is gone another server may take the name.
        ::unlink(file_.c_str());
        ::unlink(lockFile_.c_str());
        ::close(lock_);
        lock_ = -1;
    }
    file_.clear();
    lockFile_.clear();
}

std::uint32_t NamedPipe::connect(std::wstring_view pipeName, std::uint32_t timeoutMs) {
    if (isOpen()) return kErrInvalidParameter;
    const WaitLimit limit(timeoutMs);
    for (;;) {
        fs::path file;
        // Worked out anew on each turn, because the server may create the folder while we wait.
        std::uint32_t rc = pipeSocketPath(pipeName, false, file);
        sockaddr_un addr;
        if (rc == 0 && !fillAddress(file, addr)) rc = kErrFilenameTooLong;
        if (rc == 0) {
            int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return fromErrno(errno);
            raiseSendBuffer(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                if (!samePeerUser(fd)) {
                    ::close(fd);
                    return kErrAccessDenied;
                }
                conn_ = fd;
                gone_ = false;
                file_ = file.string();
                return 0;
            }
            int err = errno;
            ::close(fd);
            // A refused connection means a socket file with nobody listening. If the lock is held,
            // the server is alive and occupied, so the pipe is busy; if not, the file is a
            // leftover and the pipe counts as absent.
            if (err == ENOENT)
                rc = kErrFileNotFound;
            else if (err == ECONNREFUSED)
                rc = lockHeld(lockFileOf(file)) ? kErrPipeBusy : kErrFileNotFound;
            else if (err == EAGAIN)
                rc = kErrPipeBusy;
            else
                rc = fromErrno(err);
        }
        // Only an absent or busy pipe is worth retrying. With a timeout of 0 the caller gets that
        // reason itself; otherwise running out of time gives kErrSemTimeout.
        if ((rc != kErrFileNotFound && rc != kErrPipeBusy) || timeoutMs == 0) return rc;
        if (limit.expired()) return kErrSemTimeout;
        sleepMs(1);
    }
}

std::uint32_t NamedPipe::send(std::wstring_view text, std::uint32_t timeoutMs) {
    std::string bytes;
    bytes.reserve((text.size() + 1) * 2);
    appendUtf16le(bytes, text);
    // The closing NUL is part of the record: "abc" travels as 8 bytes, and an empty text as 2, so
    // it is not refused as an empty message.
    bytes.append(2, '\0');
    return sendBytes(bytes, timeoutMs);
}

std::uint32_t NamedPipe::sendBytes(std::string_view bytes, std::uint32_t timeoutMs) {
    if (conn_ < 0) return isOpen() ? kErrPipeNotConnected : kErrInvalidHandle;
    if (gone_) return kErrBrokenPipe;
    // A record of no bytes would look like the end of the stream to the reader's peek.
    if (bytes.empty() || bytes.size() > maxMessage_) return kErrInvalidParameter;
    const WaitLimit limit(timeoutMs);
    bool waited = false;
    for (;;) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a signal that would end the
        // process.
        ssize_t n = ::send(conn_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n == ssize_t(bytes.size())) return 0;
        if (n >= 0) return kErrInvalidData;  // a record is never cut; nothing else can happen
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
            // The socket reports room before a large record fits; pause instead of spinning.
            if (waited) sleepMs(1);
            waited = true;
            if (!waitFd(conn_, POLLOUT, limit)) return kErrWaitTimeout;
            continue;
        }
        if (errno == EMSGSIZE || errno == ENOBUFS) return kErrNotEnoughMemory;
        // The peer is gone; what it sent before stays readable, so gone_ is left to reading.
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN) return kErrBrokenPipe;
        return fromErrno(errno);
    }
}

// Success with bytes at 0 means that nothing is waiting yet. The unread rest of a fetched message
// is reported first, even if the peer has gone since.
std::uint32_t NamedPipe::peek(std::size_t& bytes) {
    bytes = 0;
    if (pos_ < message_.size()) {
        bytes = message_.size() - pos_;
        return 0;
    }
    if (conn_ < 0) return isOpen() ? kErrPipeNotConnected : kErrInvalidHandle;
    if (gone_) return kErrBrokenPipe;
    for (;;) {
        // With MSG_TRUNC the call returns the record's full length although no buffer is given,
        // and MSG_PEEK leaves the record in the queue.
        ssize_t n = ::recv(conn_, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
        if (n > 0) {
            bytes = std::size_t(n);
            return 0;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return 0;
        // End of the stream (no message is ever empty) or a reset: the peer is gone.
        gone_ = true;
        return kErrBrokenPipe;
    }
}

// Expects message_ to be used up, as read ensures; otherwise peek would give the size of the
// buffered rest instead of the next record's.
std::uint32_t NamedPipe::fetchMessage() {
    std::size_t size = 0;
    if (std::uint32_t rc = peek(size)) return rc;
    if (size == 0) return kErrNoData;
    if (size > maxMessage_) {
        // A short read drops the rest of the record.
        char c;
        ::recv(conn_, &c, 1, MSG_DONTWAIT);
        return kErrInvalidData;
    }
    message_.resize(size);
    ssize_t got = ::recv(conn_, message_.data(), size, MSG_DONTWAIT);
    if (got != ssize_t(size)) {
        message_.clear();
        gone_ = true;
        return kErrBrokenPipe;
    }
    pos_ = 0;
    return 0;
}

std::uint32_t NamedPipe::read(std::string& piece, std::uint32_t timeoutMs) {
    piece.clear();
    if (pos_ >= message_.size()) {
        message_.clear();
        pos_ = 0;
        const WaitLimit limit(timeoutMs);
        for (;;) {
            std::uint32_t rc = fetchMessage();
            if (rc == 0) break;
            if (rc != kErrNoData) return rc;
            // A hang-up ends the wait too, and the next fetchMessage then reports the broken pipe.
            if (!waitFd(conn_, POLLIN, limit)) return kErrWaitTimeout;
        }
    }
    // A message of kPipeChunk + 10 bytes comes as a full piece with kErrMoreData, then as 10 bytes
    // with 0.
    std::size_t n = std::min(kPipeChunk, message_.size() - pos_);
    piece.assign(message_, pos_, n);
    pos_ += n;
    if (pos_ < message_.size()) return kErrMoreData;
    message_.clear();
    pos_ = 0;
    return 0;
}

std::uint32_t NamedPipe::receive(std::wstring& text, std::uint32_t timeoutMs) {
    text.clear();
    std::string bytes, piece;
    std::uint32_t rc;
    do {
        // The timeout matters for the first piece only; later ones come from message_ without
        // waiting. Decoding waits until all pieces are joined, so a character split between two of
        // them stays whole.
        rc = read(piece, timeoutMs);
        bytes += piece;
    } while (rc == kErrMoreData);
    if (rc != 0) return rc;
    std::wstring all = fromUtf16le(bytes);
    std::size_t nul = all.find(L'\0');
    // The text ends at the first NUL, so the terminator added by send, and whatever follows an
    // earlier NUL, is dropped.
    text = nul == std::wstring::npos ? std::move(all) : all.substr(0, nul);
    return 0;
}

}  // namespace plat
