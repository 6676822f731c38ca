#include "engine/node_reservation.h"

#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace {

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

std::wstring holderOf(const std::wstring& lockFile) {
    std::string bytes;
    return plat::readFile(lockFile, bytes) == 0 ? plat::fromUtf8(bytes) : std::wstring();
}

// Makes the folder and takes the lock, writing holder into it. 0 or the error (32: held).
std::uint32_t take(plat::File& file, const std::wstring& lockFile, const std::wstring& holder) {
    bool existed = true;
    // The separator after the folder lets the recursive creation make its last level too.
    if (int rc = CreateDirectoryRecursive(folderOf(lockFile), existed)) {
        MIREL_LOG(kDbgError, L"Could not make the folder of '%s': %d", lockFile, rc);
        return std::uint32_t(rc);
    }
    if (std::uint32_t rc = openLock(file, lockFile, plat::Disposition::OpenAlways)) return rc;
    const std::string text = plat::toUtf8(holder);
    if (file.seek(0) != 0 || file.write(text.data(), text.size()) != 0 || file.setEndOfFile() != 0)
        MIREL_LOG(kDbgError, L"Could not write the holder into '%s'", lockFile);
    return 0;
}

}  // namespace

std::wstring NodeReservation::lockPath(std::wstring commonAppData) {
    while (!commonAppData.empty() && commonAppData.back() == L'\\') commonAppData.pop_back();
    return commonAppData + L"\\Calvory\\Mirel\\run.lock";
}

std::uint32_t NodeReservation::acquire(const std::wstring& lockFile, const std::wstring& holder,
                                       std::wstring& otherHolder) {
    TRACE_SCOPE(L"NodeReservation::acquire");
    otherHolder.clear();
    if (folderOf(lockFile).empty()) return plat::kErrInvalidParameter;
    // A node half at work keeps the node, whether or not its master still runs.
    plat::File half;
    const std::wstring halfLock = folderOf(lockFile) + kNodeHalfLock;
    std::uint32_t rc = take(file_, lockFile, holder);
    if (rc == 0) rc = openLock(half, halfLock, plat::Disposition::OpenExisting);
    const bool halfBusy = rc == plat::kErrSharingViolation && file_.isOpen();
    if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) rc = 0;
    if (rc == plat::kErrSharingViolation) {
        file_.close();
        otherHolder = holderOf(halfBusy ? halfLock : lockFile);
        MIREL_LOG(kDbgError, L"The node is reserved by another run%s: '%s'",
                  halfBusy ? L" (its node half works)" : L"", otherHolder);
        return rc;
    }
    if (rc != 0) {
        file_.close();
        MIREL_LOG(kDbgError, L"Could not open the reservation '%s': %d", lockFile, rc);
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
    const std::uint32_t rc = take(file_, halfLock, holder);
    if (rc != 0)
        MIREL_LOG(kDbgError, L"Could not hold '%s' for the node half: %d", halfLock, rc);
    else
        MIREL_LOG(kDbgInfo, L"The node half holds '%s' for the run %s", halfLock, holder);
    return rc;
}
