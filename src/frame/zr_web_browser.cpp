/*
 * Places a web view window in a dialog and passes navigation, page text, printing and saving on to
 * it. In region mode the view is a sibling of the host dialog, lying over the same spot, and
 * ShowWindow cuts a hole in the host so that the view can be seen. Calls that need the view return
 * 0 until Create has made it. Page text goes straight into a loaded document, or through one
 * temporary file that is reused and deleted with the object.
 */
#include "frame/zr_web_browser.h"

#include <fmt/format.h>
#include <fmt/xchar.h>

#include "frame/frame_dialog.h"
#include "frame/inst_dialog.h"
#include "frame/inst_skinned_main_dlg.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/web_view.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

// A name no other browser (of this or another process) has chosen: the file is made new, so a
// name taken already, or planted as a link, is never written through.
std::wstring TempFileName() { return fmt::format(L"ZrTemp-{:016X}.htm", plat::randomNumber()); }

}  // namespace

CZrWebBrowser::CZrWebBrowser() = default;

CZrWebBrowser::~CZrWebBrowser() {
    // Best effort: a temporary page left in the temporary folder harms nothing.
    if (m_TempMade) (void)plat::deleteFile(m_TempFile);
    if (m_hWnd && isWindow(m_hWnd)) (void)destroyWindow(m_hWnd);
}

int CZrWebBrowser::Create(int left, int top, int right, int bottom, CDialog* host,
                          const std::wstring& address, int regionMode) {
    return Create(RECT{left, top, right, bottom}, host, address, regionMode);
}

// Returns 0 when the host has no window, when region mode finds no parent, or when the view cannot
// be made. m_pHost is set in region mode only, and ShowWindow depends on it for the hole.
int CZrWebBrowser::Create(const RECT& rect, CDialog* host, const std::wstring& address,
                          int regionMode) {
    m_RegionMode = regionMode;
    if (!host || !host->GetSafeHwnd()) return 0;
    HWND parent = host->GetSafeHwnd();
    RECT place = rect;
    if (regionMode) {
        parent = getParent(host->GetSafeHwnd());
        if (!parent) return 0;
        m_pHost = host;
        getClientRect(host->GetSafeHwnd(), m_HostRect);
        m_BrowserRect = rect;
        // Over the same place of the page: the page lies in the main dialog's page area.
        POINT origin{0, 0};
        auto* page = dynamic_cast<CInstDialog*>(host);
        auto* skinned = page ? dynamic_cast<CInstSkinnedMainDlg*>(page->GetMainDialog()) : nullptr;
        if (skinned) {
            // The area must be computed before it is read.
            skinned->ComputePageArea();
            RECT area = skinned->PageArea();
            origin = {area.left, area.top};
        } else {
            RECT r;
            getRelativeRect(host->GetSafeHwnd(), r);
            origin = {r.left, r.top};
        }
        // Moves the rectangle from the host's coordinates to the parent's: with the origin at (20,
        // 60), {10, 10, 110, 60} becomes {30, 70, 130, 120}.
        place = {rect.left + origin.x, rect.top + origin.y, rect.right + origin.x,
                 rect.bottom + origin.y};
    }
    CreateParams p;
    p.className = kWebViewClass;
    p.style = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
    p.rect = place;
    p.parent = parent;
    p.id = kControlId;
    m_hWnd = createWindow(p);
    if (!m_hWnd) return 0;
    // The hook captures this object, so the window must not outlive it; the destructor destroys
    // the window for that reason.
    setPreTranslate(m_hWnd, [this](MSG& msg) { return PreTranslateMessage(msg); });
    // The window is created visible already, but in region mode this call also cuts the hole in
    // the host.
    ShowWindow(kShow);
    Navigate(address);
    return 1;
}

// Uses the control only as a placeholder: its rectangle within the parent becomes the browser's
// place.
int CZrWebBrowser::Create(int controlId, CDialog* parent, const std::wstring& address,
                          int regionMode) {
    if (!parent || !parent->GetSafeHwnd()) return 0;
    HWND control = getDlgItem(parent->GetSafeHwnd(), controlId);
    if (!control) return 0;
    RECT r;
    getRelativeRect(control, r);
    return Create(r, parent, address, regionMode);
}

void CZrWebBrowser::SetHostRegion(bool hole) {
    HWND host = m_pHost ? m_pHost->GetSafeHwnd() : nullptr;
    if (!host) return;
    // The page less the browser's rectangle, or the whole page again.
    HRGN region = createRectRgnIndirect(m_HostRect);
    if (hole) {
        HRGN inner = createRectRgnIndirect(m_BrowserRect);
        combineRgn(region, region, inner, RGN_DIFF);
        deleteObject(inner);
    }
    // The system owns the region after this call, so it is not deleted here, unlike the inner one.
    setWindowRgn(host, region, true);
}

int CZrWebBrowser::ShowWindow(int command) {
    if (command != kShow && command != kHide) return 0;
    // The host's region follows the command even when there is no view window.
    if (m_RegionMode && m_pHost) SetHostRegion(command == kShow);
    if (!m_hWnd) return 0;
    return showWindow(m_hWnd, command) ? 1 : 0;
}

int CZrWebBrowser::Navigate(const std::wstring& address) {
    if (!m_hWnd) return 0;
    return webNavigate(m_hWnd, address.empty() ? L"about:blank" : address) ? 1 : 0;
}

int CZrWebBrowser::Refresh() {
    if (!m_hWnd) return 0;
    return webRefresh(m_hWnd) ? 1 : 0;
}

bool CZrWebBrowser::MakeTempFile() {
    if (m_TempMade) return true;
    const std::wstring folder = plat::userTempPath();
    if (folder.empty()) return false;
    // Only a name that is taken already leads to another try, eight at most; any other error would
    // come back with a new name too, so it ends the loop.
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::wstring path = folder + TempFileName();
        plat::File f;
        std::uint32_t rc = f.open(path, plat::kAccessWrite | plat::kAccessPrivate, plat::kShareNone,
                                  plat::Disposition::CreateNew);
        if (rc == 0) {
            m_TempFile = std::move(path);
            m_TempMade = true;
            return true;
        }
        if (rc != plat::kErrFileExists && rc != plat::kErrAlreadyExists) break;
    }
    FrameTrace(L"The browser's temporary file could not be made in " + folder);
    return false;
}

// The way through the file needs just a window to navigate, while writing directly needs a
// document already loaded in the view.
int CZrWebBrowser::WriteHTML(const std::wstring& text, bool throughFile) {
    if (throughFile) {
        if (!MakeTempFile() || !WriteUTF8File(text, m_TempFile)) return 0;
        return Navigate(m_TempFile);
    }
    if (!m_hWnd || !webHasDocument(m_hWnd)) return 0;
    return webWriteHtml(m_hWnd, text) ? 1 : 0;
}

int CZrWebBrowser::WriteUTF8File(const std::wstring& text, const std::wstring& path) {
    // Empty text counts as success and leaves the file untouched.
    if (text.empty()) return 1;
    // The UTF-8 byte order mark goes first, so a reader can tell the encoding: "A" is written as
    // EF BB BF 41.
    std::string bytes = "\xEF\xBB\xBF" + plat::toUtf8(text);
    plat::File f;
    // This browser's own file was made new and private: it is rewritten in place, never made
    // again under its name.
    const bool own = m_TempMade && path == m_TempFile;
    if (f.open(path, plat::kAccessWrite | (own ? std::uint32_t(plat::kAccessPrivate) : 0u),
               plat::kShareNone,
               own ? plat::Disposition::TruncateExisting : plat::Disposition::CreateAlways) != 0)
        return 0;
    if (f.write(bytes.data(), bytes.size()) != 0) return 0;
    return 1;
}

int CZrWebBrowser::Print(int flag, const std::wstring& header, const std::wstring& footer) {
    if (!m_hWnd || !webHasDocument(m_hWnd)) return 0;
    // Flag 0 replaces the given header and footer with a single space each.
    if (flag == 0) return webPrint(m_hWnd, L" ", L" ") ? 1 : 0;
    return webPrint(m_hWnd, header, footer) ? 1 : 0;
}

int CZrWebBrowser::SaveAs(const std::wstring& path) {
    if (!m_hWnd || !webHasDocument(m_hWnd)) return 0;
    return webSaveAs(m_hWnd, path) ? 1 : 0;
}

int CZrWebBrowser::SaveAsDialog() {
    if (!m_hWnd || !webHasDocument(m_hWnd)) return 0;
    return webSaveAs(m_hWnd, L"") ? 1 : 0;
}

bool CZrWebBrowser::PreTranslateMessage(MSG& msg) {
    // Acts when Tab is released while Shift is held, the high bit of the key state meaning "down".
    // The view takes the focus and the message goes no further.
    if (msg.message == WM_KEYUP && msg.wParam == VK_TAB && (getKeyState(VK_SHIFT) & 0x8000)) {
        setFocus(m_hWnd);
        return true;
    }
    return false;
}
