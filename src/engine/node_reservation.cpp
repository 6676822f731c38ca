#include "engine/node_reservation.h"

#include "engine/node_half_state.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kRunLock = L"run.lock";
constexpr const wchar_t* kNodeHalfLock = L"nodehalf.lock";

// The folder of a lock file with its last separator ("" for a path without one).
std::wstring folderOf(const std::wstring& lockFile) {
    const std::size_t cut = lockFile.find_last_of(L'\\');
    return cut == std::wstring::npos ? std::wstring() : lockFile.substr(0, cut + 1);
}

// Opens a lock for this holder alone: others may read who holds it, none may open it for
// writing. 32 while another holds it.
std::uint32_t openLock(plat::File& file, const std::wstring& path, plat::Disposition how) {
    return file.open(path, plat::kAccessRead | plat::kAccessWrite, plat::kShareRead, how);
}

// A lock's holder as a line may show it: what the node's file holds is any text, so it is read
// only as far as a line shows (plat::shownText) and folded into one line. Empty when it cannot
// be read.
std::wstring holderOf(const std::wstring& lockFile) {
    plat::File file;
    if (file.open(lockFile, plat::kAccessRead, plat::kShareRead | plat::kShareWrite,
                  plat::Disposition::OpenExisting) != 0)
        return {};
    // A character takes at most four bytes; one cut at the end shows as U+FFFD, past the limit.
    std::string bytes(plat::kShownTextLimit * 4 + 4, '\0');
    std::size_t got = 0, at = 0;
    while (at < bytes.size() && file.read(bytes.data() + at, bytes.size() - at, got) == 0 && got)
        at += got;
    bytes.resize(at);
    return plat::shownText(plat::fromUtf8(bytes));
}

// The name of a lock's holder, which writes it right after it opened the lock: a lock found held
// and still empty is given that moment (two seconds at most) before it counts as unnamed.
std::wstring namedHolder(const std::wstring& lockFile) {
    std::wstring name = holderOf(lockFile);
    for (int i = 0; name.empty() && i < 100; ++i) {
        plat::sleepMs(20);
        name = holderOf(lockFile);
    }
    return name;
}

// Makes the folder and opens the lock for this holder alone. 0 or the error (32: held).
std::uint32_t open(plat::File& file, const std::wstring& lockFile) {
    bool existed = true;
    // The separator after the folder lets the recursive creation make its last level too.
    if (int rc = CreateDirectoryRecursive(folderOf(lockFile), existed)) {
        MIREL_LOG(kDbgError, L"Could not make the folder of '%s': %d", lockFile, rc);
        return std::uint32_t(rc);
    }
    return openLock(file, lockFile, plat::Disposition::OpenAlways);
}

void writeHolder(plat::File& file, const std::wstring& lockFile, const std::wstring& holder) {
    const std::string text = plat::toUtf8(holder);
    if (file.seek(0) != 0 || file.write(text.data(), text.size()) != 0 || file.setEndOfFile() != 0)
        MIREL_LOG(kDbgError, L"Could not write the holder into '%s'", lockFile);
}

}  // namespace

std::wstring NodeReservation::lockPath(std::wstring commonAppData) {
    while (!commonAppData.empty() && commonAppData.back() == L'\\') commonAppData.pop_back();
    return commonAppData + L"\\Calvory\\Mirel\\" + kRunLock;
}

std::uint32_t NodeReservation::acquire(const std::wstring& lockFile, const std::wstring& node,
                                       bool local, const std::wstring& holder,
                                       std::wstring& otherHolder) {
    TRACE_SCOPE(L"NodeReservation::acquire");
    otherHolder.clear();
    failedLock_.clear();
    if (folderOf(lockFile).empty()) return plat::kErrInvalidParameter;
    std::uint32_t rc = open(file_, lockFile);
    if (rc == plat::kErrSharingViolation) {
        otherHolder = namedHolder(lockFile);
        MIREL_LOG(kDbgError, L"The node is reserved by another run: '%s'", otherHolder);
        return rc;
    }
    if (rc != 0) {
        failedLock_ = kRunLock;
        MIREL_LOG(kDbgError, L"Could not open the reservation '%s': %d", lockFile, rc);
        return rc;
    }
    // Ours: this run's name goes in at once, so a run refused meanwhile names it rather than the
    // run that held the node last. A refusal below puts that last name back: a half on its way
    // to work was started by that run and takes its name from the lock.
    const std::wstring last = holderOf(lockFile);
    writeHolder(file_, lockFile, holder);
    // A node half at work keeps the node, whether or not its master still runs.
    const std::wstring halfLock = folderOf(lockFile) + kNodeHalfLock;
    {
        plat::File half;
        rc = openLock(half, halfLock, plat::Disposition::OpenExisting);
    }
    if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) rc = 0;
    const wchar_t* why = nullptr;
    if (rc == plat::kErrSharingViolation) {
        otherHolder = namedHolder(halfLock);
        why = L"its node half works";
    } else if (rc == 0) {
        // A half that was started and has not taken its lock yet (its master killed in between)
        // is on its way to work: its service (on the run's own computer, its process) shows it
        // until it has ended, and the run whose reservation was held last started it. A node
        // whose service manager cannot be read is not held up for it: the run fails on the
        // service itself.
        const NodeHalfState state = queryNodeHalf(node, local);
        if (state == NodeHalfState::Runs) {
            rc = plat::kErrSharingViolation;
            otherHolder = last;
            why = L"its node half starts";
        } else if (state == NodeHalfState::CannotTell) {
            MIREL_LOG(kDbgError, L"Could not tell whether a node half runs on '%s'.", node);
        }
    }
    if (rc != 0) {
        writeHolder(file_, lockFile, last);
        file_.close();
        if (why) {
            MIREL_LOG(kDbgError, L"The node is reserved by another run (%s): '%s'", why,
                      otherHolder);
        } else {
            failedLock_ = kNodeHalfLock;
            MIREL_LOG(kDbgError, L"Could not open the reservation '%s': %d", halfLock, rc);
        }
        return rc;
    }
    MIREL_LOG(kDbgInfo, L"Reserved the node through '%s'", lockFile);
    return 0;
}

std::uint32_t NodeReservation::holdForNodeHalf(const std::wstring& lockFile,
                                               const std::wstring& ownRun) {
    TRACE_SCOPE(L"NodeReservation::holdForNodeHalf");
    if (folderOf(lockFile).empty()) return plat::kErrInvalidParameter;
    // The run that started this half holds its reservation now and names itself in it (a run
    // without one, the wizard's, leaves an earlier run's name there).
    std::wstring holder = ownRun;
    {
        plat::File run;
        if (openLock(run, lockFile, plat::Disposition::OpenExisting) ==
            plat::kErrSharingViolation) {
            const std::wstring named = holderOf(lockFile);
            if (!named.empty()) holder = named;
        }
    }
    const std::wstring halfLock = folderOf(lockFile) + kNodeHalfLock;
    failedLock_.clear();
    const std::uint32_t rc = open(file_, halfLock);
    if (rc == 0) writeHolder(file_, halfLock, holder);
    if (rc != 0 && rc != plat::kErrSharingViolation) failedLock_ = kNodeHalfLock;
    if (rc != 0)
        MIREL_LOG(kDbgError, L"Could not hold '%s' for the node half: %d", halfLock, rc);
    else
        MIREL_LOG(kDbgInfo, L"The node half holds '%s' for the run %s", halfLock, holder);
    return rc;
}
