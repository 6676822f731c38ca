#include "wizard/xbrowse_for_folder.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/ui/boxes.h"

namespace {

constexpr std::size_t kMaxPath = 260;
constexpr std::size_t kMaxStart = 518;

// Whether OK is enabled for the browser's selection: only for a folder on disk that is not a
// shortcut (a link to a folder, or a file such as a ".lnk" the browser lists beside folders).
bool choosable(const std::wstring& path) {
    std::uint32_t attrs = 0;
    if (path.empty() || plat::getAttributes(path, attrs) != 0) return false;
    if (!(attrs & plat::kAttrDirectory)) return false;
    return !plat::isSymbolicLink(path);
}

}  // namespace

bool XBrowseForFolder(plat::ui::HWND owner, const wchar_t* startFolder, wchar_t* buffer,
                      std::size_t size) {
    if (!buffer || size < kMaxPath) return false;
    buffer[0] = L'\0';
    std::wstring start = startFolder ? std::wstring(startFolder) : std::wstring();
    if (start.empty()) start = plat::currentFolder();
    if (start.size() > kMaxStart) start.resize(kMaxStart);
    // The browser disables OK for what choosable refuses; the answer is checked again for a
    // front end that let it through.
    const std::wstring chosen = plat::ui::browseForFolder(owner, L"", start, choosable);
    if (!choosable(chosen)) return false;
    std::fill(buffer, buffer + size, L'\0');
    const std::size_t n = std::min(chosen.size(), size - 1);
    std::copy_n(chosen.begin(), n, buffer);
    return true;
}
