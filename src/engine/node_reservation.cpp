#include "engine/node_reservation.h"

#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "platform/errors.h"
#include "platform/text.h"

std::wstring NodeReservation::lockPath(std::wstring commonAppData) {
    while (!commonAppData.empty() && commonAppData.back() == L'\\') commonAppData.pop_back();
    return commonAppData + L"\\Calvory\\Mirel\\run.lock";
}

std::uint32_t NodeReservation::acquire(const std::wstring& lockFile, const std::wstring& holder,
                                       std::wstring& otherHolder) {
    TRACE_SCOPE(L"NodeReservation::acquire");
    otherHolder.clear();
    const std::size_t cut = lockFile.find_last_of(L'\\');
    if (cut == std::wstring::npos) return plat::kErrInvalidParameter;
    bool existed = true;
    // The separator after the folder lets the recursive creation make its last level too.
    if (int rc = CreateDirectoryRecursive(lockFile.substr(0, cut + 1), existed)) {
        MIREL_LOG(kDbgError, L"Could not make the folder of '%s': %d", lockFile, rc);
        return std::uint32_t(rc);
    }
    // Others may read who holds it; no other run may open it for writing.
    std::uint32_t rc = file_.open(lockFile, plat::kAccessRead | plat::kAccessWrite,
                                  plat::kShareRead, plat::Disposition::OpenAlways);
    if (rc == plat::kErrSharingViolation) {
        std::string bytes;
        if (plat::readFile(lockFile, bytes) == 0) otherHolder = plat::fromUtf8(bytes);
        MIREL_LOG(kDbgError, L"The node is reserved by another run: '%s'", otherHolder);
        return rc;
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Could not open the reservation '%s': %d", lockFile, rc);
        return rc;
    }
    const std::string text = plat::toUtf8(holder);
    if (file_.seek(0) != 0 || file_.write(text.data(), text.size()) != 0 ||
        file_.setEndOfFile() != 0)
        MIREL_LOG(kDbgError, L"Could not write the holder into '%s'", lockFile);
    MIREL_LOG(kDbgInfo, L"Reserved the node through '%s'", lockFile);
    return 0;
}
