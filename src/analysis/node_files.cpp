/*
 * Maps a node's drive paths to its administrative shares and probes files there, keeping no state
 * between calls.
 */
#include "analysis/node_files.h"

#include "analysis/analysis.h"
#include "foundation/utils.h"
#include "platform/files.h"

namespace node_files {

std::wstring remotePath(const std::wstring& node, const std::wstring& path) {
    if (CAnalysis::IsLocalNode(node) || CAnalysis::StartsWith(path, L"\\\\")) return path;
    const WindowsPathParts parts = splitWindowsPath(path);
    if (parts.drive.empty()) return {};
    return L"\\\\" + node + L"\\" + parts.drive[0] + L"$" + parts.folder + parts.name +
           parts.extension;
}

bool exists(const std::wstring& path) {
    std::uint32_t attrs = 0;
    // Any failure to read the attributes counts as absent, as does the empty path remotePath gives
    // without a drive.
    return !path.empty() && plat::getAttributes(path, attrs) == 0;
}

bool canWrite(const std::wstring& folder, const std::wstring& fileName) {
    plat::File file;
    // OpenExisting keeps the probe from creating the file; without sharing, one already open
    // elsewhere counts as not writable.
    return file.open(folder + L"\\" + fileName, plat::kAccessWrite, plat::kShareNone,
                     plat::Disposition::OpenExisting) == 0;
}

}  // namespace node_files
