/*
 * Draws and drives a link-like button that can act as a push button, check box or radio button,
 * and places a dialog at the corner of its parent. PreSubclassWindow reads the kind and makes the
 * button owner-drawn. From then on OnWndMsg updates the hover, press, check and visited flags, and
 * painting comes back through OnChildNotify to DrawItem, which picks bitmap and colour from them.
 * Setters that change the text's size mark the shape dirty, and DrawItem renews the window region
 * at its next full draw with fitted text. Bitmaps, font and tooltip belong to the button and go in
 * its destructor.
 */
#include "frame/zr_button.h"

#include <algorithm>

#include "frame/background_util.h"
#include "frame/resource_loaders.h"
#include "frame/skin_looks.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/resource.h"
#include "platform/shell.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

using namespace plat::ui;

namespace {

// Slots of m_Bitmaps. SetBitmaps takes its arguments in another order (hover comes third there but
// is slot 4), so index by name. kMask holds the shape and is not a look of its own.
enum { kNormal = 0, kPressed = 1, kDisabled = 2, kMask = 3, kHover = 4, kFocus = 5 };

// Joins the rectangles into one region, starting from an empty one, so an empty list gives an
// empty region. The caller owns the result; the region made for each rectangle is freed as soon as
// it is merged.
HRGN RegionOf(const std::vector<RECT>& rects) {
    HRGN region = createRectRgn(0, 0, 0, 0);
    for (const RECT& r : rects) {
        HRGN one = createRectRgnIndirect(r);
        combineRgn(region, region, one, RGN_OR);
        deleteObject(one);
    }
    return region;
}

}  // namespace

// The tool covers the client area as it is now; DrawItem moves it to the item's rectangle at each
// full draw. Returns null when the window cannot be created, which is why the users of m_Tooltip
// test it first.
HWND MakeLinkTooltip(HWND control, const std::wstring& text) {
    CreateParams p;
    p.className = kTooltipClass;
    p.style = WS_POPUP;
    p.parent = getAncestorRoot(control);
    HWND tip = createWindow(p);
    if (!tip) return nullptr;
    ToolInfo tool;
    tool.owner = control;
    getClientRect(control, tool.rect);
    tool.text = text;
    tooltipAddTool(tip, tool);
    tooltipActivate(tip, true);
    return tip;
}

// Null when the resource module or the cursor cannot be loaded; WM_SETCURSOR is then left to the
// default handling.
HCURSOR LoadLinkCursor() {
    HICON cursor = nullptr;
    plat::HMODULE module = LoadFrameResources();
    if (!module || plat::loadIconResource(module, CZrButton::kLinkCursorId, cursor) != 0)
        return nullptr;
    return cursor;
}

std::uintptr_t OpenLinkFor(HWND control, const std::wstring& target,
                           const std::wstring& parameters) {
    std::uintptr_t result = CZrButton::ShellOpen(control, target, SW_SHOWNORMAL, parameters);
    // As with ShellExecute, a value above 32 means success and a smaller one is an error code,
    // which is turned into the message text below.
    if (result > 32) return result;
    messageBeep(MB_ICONWARNING);
    HWND main = GetMainWindow();
    messageBox(control, plat::errorText(std::uint32_t(result)),
               main ? getWindowText(main) : std::wstring(), MB_OK | MB_ICONERROR);
    return result;
}

// ---- CZrButton ---------------------------------------------------------------------------------

CZrButton::~CZrButton() {
    for (HBITMAP& b : m_Bitmaps)
        if (b) deleteObject(b);
    if (m_Font) deleteObject(m_Font);
    // The tooltip may already be gone along with its owner window, and Windows lets only the
    // creating thread destroy a window, so both are checked.
    if (m_Tooltip && isWindow(m_Tooltip) && getThreadOf(m_Tooltip) == currentThreadId())
        destroyWindow(m_Tooltip);
}

void CZrButton::PreSubclassWindow() {
    // The type bits have to be read before BS_OWNERDRAW overwrites them, as the kind cannot be
    // told from the style afterwards. An auto check box has type 3, which sets both low bits; an
    // auto radio button has type 9, which is 8 + 1 and passes the second test.
    std::uint32_t low = getStyle(m_hWnd) & BS_TYPEMASK;
    if ((low & 3) == 3)
        m_Kind = kCheck;
    else if ((low & 1) && (low & 8))
        m_Kind = kRadio;
    else
        m_Kind = kPush;
    modifyStyle(m_hWnd, BS_TYPEMASK, BS_OWNERDRAW);
    m_LinkCursor = LoadLinkCursor();
    m_Tooltip = MakeLinkTooltip(m_hWnd, m_TooltipText.empty() ? m_Url : m_TooltipText);
    ApplyMaskRegion();
}

void CZrButton::SetBitmaps(std::uint32_t normal, std::uint32_t pressed, std::uint32_t hover,
                           std::uint32_t disabled, std::uint32_t focus, std::uint32_t mask,
                           int mode, int drawEdge, int focusRect) {
    // The old bitmaps are freed and their slots cleared first, so an id of 0 or a failed load
    // leaves a slot empty instead of pointing to a deleted bitmap.
    for (HBITMAP& b : m_Bitmaps) {
        if (b) deleteObject(b);
        b = nullptr;
    }
    auto load = [&](std::uint32_t id) {
        HBITMAP b = nullptr;
        if (id && plat::loadBitmapResource(LoadFrameResources(), id, b) != 0) b = nullptr;
        return b;
    };
    m_Bitmaps[kNormal] = load(normal);
    m_Bitmaps[kPressed] = load(pressed);
    m_Bitmaps[kHover] = load(hover);
    // Without a disabled bitmap of its own the button loads a second copy of the normal one, so
    // each slot can be deleted separately.
    m_Bitmaps[kDisabled] = load(disabled ? disabled : normal);
    m_Bitmaps[kFocus] = load(focus);
    m_Bitmaps[kMask] = load(mask);
    // 0 draws at the bitmap's own size, 1 stretches it over the item and 2 tiles it.
    m_BitmapMode = std::clamp(mode, 0, 2);
    m_DrawEdge = drawEdge;
    m_FocusRect = std::max(focusRect, 0);
    ApplyMaskRegion();
    m_BackgroundWnd = GetMainWindow();
}

// Called from both PreSubclassWindow and SetBitmaps, since either may come first: whichever call
// finds both a window and a mask does the work. In mode 0 the control also takes the mask's size,
// so that region and window match.
void CZrButton::ApplyMaskRegion() {
    const Picture* mask = m_Bitmaps[kMask] ? bitmapPicture(m_Bitmaps[kMask]) : nullptr;
    if (!m_hWnd || !mask) return;
    setWindowRgn(m_hWnd, RegionOf(ShapeFromMask(*mask)), true);
    if (m_BitmapMode == 0)
        setWindowPos(m_hWnd, nullptr, 0, 0, mask->width, mask->height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CZrButton::SetColors(COLORREF link, COLORREF visited, COLORREF hover) {
    m_LinkColor = link;
    // A separate flag rather than a colour of 0 marks the link colour as set, so black is a valid
    // choice here. Until then DrawItem uses the system's button-text colour.
    m_LinkColorSet = true;
    m_VisitedColor = visited;
    m_HoverColor = hover;
}

// Like the other font setters, this neither rebuilds the font nor redraws. The next full draw
// creates the font from the members and, with fitted text, renews the region because of the dirty
// flag.
void CZrButton::SetBold(int flag) {
    m_Bold = flag;
    m_ShapeDirty = 1;
}
void CZrButton::SetFontHeight(int height) {
    m_FontHeight = height;
    m_ShapeDirty = 1;
}
void CZrButton::SetItalic(int flag) {
    m_Italic = flag;
    m_ShapeDirty = 1;
}
void CZrButton::SetFontName(const std::wstring& name) {
    m_FontName = name;
    m_ShapeDirty = 1;
}
void CZrButton::SetUnderline(int flag) {
    m_Underline = flag;
    m_ShapeDirty = 1;
}

void CZrButton::SetURL(const std::wstring& url) {
    // A relative target is completed now, so a later change of the current folder does not affect
    // where the link leads.
    m_Url = ExpandLinkTarget(url, plat::currentFolder());
    if (m_Tooltip && m_TooltipText.empty()) tooltipUpdateText(m_Tooltip, m_hWnd, 0, m_Url);
}

void CZrButton::SetTooltipText(const std::wstring& text) {
    m_TooltipText = text;
    if (m_Tooltip) tooltipUpdateText(m_Tooltip, m_hWnd, 0, text);
}

void CZrButton::SetVisited(int flag) {
    m_Visited = flag;
    if (m_hWnd) Redraw();
}

// An empty text also disables the button, and a non-empty one enables it, whatever its state was
// before.
void CZrButton::SetText(const std::wstring& text) {
    if (!m_hWnd) return;
    setWindowText(m_hWnd, text);
    EnableWindow(!text.empty());
}

void CZrButton::EnableWindow(bool enable) {
    if (!m_hWnd) return;
    m_ShapeDirty = 1;
    // -1 matches none of the states DrawItem passes (0, 1 and 4), so the next draw that has no
    // bitmap refreshes the background again.
    RefreshBackground(-1);
    Redraw();
    enableWindow(m_hWnd, enable);
}

void CZrButton::ShowWindow(int command) {
    if (!m_hWnd) return;
    showWindow(m_hWnd, command);
    if (command != SW_HIDE) {
        m_ShapeDirty = 1;
        RefreshBackground(-1);
        Redraw();
    }
}

// The link turns visited only when the target was opened; a failure has been reported by
// OpenLinkFor by then.
std::uintptr_t CZrButton::OpenURL() {
    std::uintptr_t result = OpenLinkFor(m_hWnd, m_Url, m_UrlParameters);
    if (result > 32) SetVisited(1);
    return result;
}

std::uintptr_t CZrButton::ShellOpen(HWND owner, const std::wstring& target, int show,
                                    const std::wstring& parameters) {
    // The target's folder, with its trailing backslash, becomes the working folder:
    // C:\Setup\docs\a.htm gives C:\Setup\docs\. A web address has no backslash and gives an empty
    // folder.
    std::size_t slash = target.find_last_of(L'\\');
    std::wstring folder =
        slash == std::wstring::npos ? std::wstring() : target.substr(0, slash + 1);
    std::uintptr_t result = plat::shellExecute(owner, L"open", target, parameters, folder, show);
    // With no program associated, the system's "Open with" dialog is started instead. The result
    // is then that of starting rundll32, so callers count the link as opened once the dialog could
    // be launched.
    if (result == plat::SE_ERR_NOASSOC || result == plat::SE_ERR_ASSOCINCOMPLETE) {
        std::wstring args = L"shell32.dll,OpenAs_RunDLL \"" + target + L"\" " + parameters;
        result = plat::shellExecute(owner, L"open", L"rundll32.exe", args, folder, show);
    }
    return result;
}

int CZrButton::CancelPress() {
    // The capture has to go, because DrawItem paints nothing while the button holds it.
    if (m_hWnd && getCapture() == m_hWnd) releaseCapture();
    m_Pressing = 0;
    m_Visited = 1;
    return 0;
}

bool CZrButton::Usable() const { return isWindowEnabled(m_hWnd) && isWindowVisible(m_hWnd); }

void CZrButton::Redraw() {
    if (m_hWnd) invalidateRect(m_hWnd, nullptr, true);
}

void CZrButton::SelectTextFont(HDC dc) {
    LOGFONT lf;
    HFONT base = fontOf(m_hWnd);
    // Falls back to the default GUI font when the control has none or it cannot be read, so lf is
    // filled from a real font before it is adjusted.
    if (!base || !getFont(base, lf)) getFont(HFONT(getStockObject(DEFAULT_GUI_FONT)), lf);
    // Underline, italic and weight are taken from the members each time, whatever the base font
    // has. Name and height replace the base font's only when set, where -1 stands for no height.
    lf.underline = m_Underline != 0;
    lf.italic = m_Italic != 0;
    lf.weight = m_Bold ? 700 : 400;
    if (!m_FontName.empty()) lf.faceName = m_FontName;
    if (m_FontHeight != -1) lf.height = m_FontHeight;
    if (m_Font) deleteObject(m_Font);
    // The new font stays selected in dc for the measuring and drawing that follow, and is kept in
    // m_Font until the next call or the destructor frees it.
    m_Font = createFontIndirect(lf);
    selectObject(dc, m_Font);
}

// Has the window behind repaint the area under the text, for looks without a bitmap, so that old
// text does not remain. DrawItem calls this while painting, so the return on an unchanged state
// keeps a draw from invalidating again and again. The area is m_TextRect as it stands at the call.
void CZrButton::RefreshBackground(int state) {
    if (!m_hWnd || state == m_BackgroundState) return;
    HWND behind =
        m_BackgroundWnd && isWindow(m_BackgroundWnd) ? m_BackgroundWnd : getParent(m_hWnd);
    if (behind) {
        RECT r = mapRect(m_hWnd, behind, m_TextRect);
        invalidateRect(behind, &r, true);
    }
    m_BackgroundState = state;
}

void CZrButton::DrawBitmap(HDC dc, HBITMAP bitmap, const RECT& item) {
    SIZE size = bitmapSize(bitmap);
    HDC mem = createCompatibleDC(dc);
    selectObject(mem, bitmap);
    if (m_BitmapMode == 2) {
        // The step is at least 1, so a bitmap of size 0 cannot stall the loops. Tiles at the right
        // and bottom are cut to the item: 30 wide in 100 gives tiles at 0, 30, 60 and 90, the last
        // one 10 wide.
        for (int y = item.top; y < item.bottom; y += std::max(1, int(size.cy)))
            for (int x = item.left; x < item.right; x += std::max(1, int(size.cx)))
                bitBlt(dc, x, y, std::min(size.cx, item.right - x),
                       std::min(size.cy, item.bottom - y), mem, 0, 0, SRCCOPY);
    } else if (m_Bitmaps[kMask]) {
        // Image, mask and image again over what is on the screen: the mask's white parts keep it.
        HDC maskDc = createCompatibleDC(dc);
        selectObject(maskDc, m_Bitmaps[kMask]);
        SIZE ms = bitmapSize(m_Bitmaps[kMask]);
        bool stretch = m_BitmapMode == 1;
        auto put = [&](HDC src, SIZE s, std::uint32_t rop) {
            if (stretch)
                stretchBlt(dc, item.left, item.top, item.width(), item.height(), src, 0, 0, s.cx,
                           s.cy, rop);
            else
                bitBlt(dc, item.left, item.top, s.cx, s.cy, src, 0, 0, rop);
        };
        // Take a screen value of 5 and an image value of 3. The first step gives 5 ^ 3 = 6. Under
        // white the mask keeps 6, and 6 ^ 3 = 5 restores the screen; under black it becomes 0, and
        // 0 ^ 3 = 3 is the image. The order must stay as it is.
        put(mem, size, SRCINVERT);
        put(maskDc, ms, SRCAND);
        put(mem, size, SRCINVERT);
        deleteDC(maskDc);
    } else if (m_BitmapMode == 1) {
        stretchBlt(dc, item.left, item.top, item.width(), item.height(), mem, 0, 0, size.cx,
                   size.cy, SRCCOPY);
    } else {
        bitBlt(dc, item.left, item.top, size.cx, size.cy, mem, 0, 0, SRCCOPY);
    }
    deleteDC(mem);
}

// The parent receives WM_DRAWITEM for an owner-drawn button; here it arrives back at the button
// itself. Other messages are declined.
bool CZrButton::OnChildNotify(UINT msg, WPARAM, LPARAM l, LRESULT& result) {
    if (msg != WM_DRAWITEM) return false;
    DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
    result = 1;
    return true;
}

void CZrButton::DrawItem(const DRAWITEMSTRUCT& dis) {
    // Nothing is painted while the button holds the mouse capture, so code that ends a press must
    // release the capture for the new look to appear.
    if (getCapture() == m_hWnd) return;
    HDC dc = dis.hDC;
    const RECT& item = dis.rcItem;
    if (dis.itemAction & ODA_DRAWENTIRE) {
        // Left (0x100) before right (0x200), top (0x400) before bottom (0x800), else centred.
        std::uint32_t style = getStyle(m_hWnd);
        m_TextFormat = (style & BS_LEFT) ? DT_LEFT : (style & BS_RIGHT) ? DT_RIGHT : DT_CENTER;
        m_TextFormat |= (style & BS_TOP) ? DT_TOP : (style & BS_BOTTOM) ? DT_BOTTOM : DT_VCENTER;
        std::wstring text = getWindowText(m_hWnd);
        setBkMode(dc, TRANSPARENT);
        SelectTextFont(dc);

        if (m_FitToText) {
            std::wstring plain;
            // An ampersand marks the shortcut letter and is not shown itself, so it must not add
            // to the measured width.
            for (wchar_t c : text)
                if (c != L'&') plain += c;
            RECT measure = item;
            drawText(dc, plain, measure, DT_CALCRECT | DT_WORDBREAK);
            m_TextRect = FitTextRect(item, {measure.width(), measure.height()}, style);
            // The region is set only after a change, since setting it asks for a redraw and doing
            // so at each draw would cause yet another one. A text at 30, 4, 70, 16 gets the region
            // 28, 2, 72, 18.
            if (m_ShapeDirty) {
                RECT grown = inflateRect(m_TextRect, 2, 2);
                setWindowRgn(m_hWnd, createRectRgnIndirect(grown), true);
                m_ShapeDirty = 0;
            }
        } else {
            m_TextRect = item;
        }
        if (m_Tooltip) tooltipSetRect(m_Tooltip, m_hWnd, 0, item);

        // Only the horizontal alignment is passed on. DrawText honours the vertical flags for
        // single-line text only, and this text may wrap; with fitted text, m_TextRect already
        // holds the vertical place.
        UINT format = DT_WORDBREAK | (m_TextFormat & (DT_CENTER | DT_RIGHT));
        RECT where = m_TextRect;
        // The disabled look is finished here and returns, so check, hover and visited have no
        // effect on it.
        if (dis.itemState & ODS_DISABLED) {
            if (m_Bitmaps[kDisabled])
                DrawBitmap(dc, m_Bitmaps[kDisabled], item);
            else
                RefreshBackground(4);
            RECT edge = item;
            if (m_DrawEdge) drawEdge(dc, edge, EDGE_RAISED, BF_RECT);
            setTextColor(dc, getSysColor(COLOR_3DHILIGHT));
            drawText(dc, text, where, format);
            setTextColor(dc, getSysColor(COLOR_GRAYTEXT));
            drawText(dc, text, where, format);
            return;
        }
        // A checked box or radio button keeps the pressed look, with its bitmap, sunken edge and
        // hover colour.
        bool pressed = (dis.itemState & ODS_SELECTED) || m_Check;
        RECT edge = item;
        if (pressed) {
            if (m_Bitmaps[kPressed])
                DrawBitmap(dc, m_Bitmaps[kPressed], item);
            else
                RefreshBackground(1);
            if (m_DrawEdge) drawEdge(dc, edge, EDGE_SUNKEN, BF_RECT);
        } else {
            // Without a normal bitmap the hover and focus ones are not tried either. Otherwise
            // hover goes before focus, and focus before normal.
            if (!m_Bitmaps[kNormal])
                RefreshBackground(0);
            else if (m_Hovering && m_Bitmaps[kHover])
                DrawBitmap(dc, m_Bitmaps[kHover], item);
            else if ((dis.itemState & ODS_FOCUS) && m_Bitmaps[kFocus])
                DrawBitmap(dc, m_Bitmaps[kFocus], item);
            else
                DrawBitmap(dc, m_Bitmaps[kNormal], item);
            if (m_DrawEdge) drawEdge(dc, edge, EDGE_RAISED, BF_RECT);
        }
        ButtonLook look;
        look.link = m_LinkColorSet ? m_LinkColor : getSysColor(COLOR_BTNTEXT);
        look.visited = m_VisitedColor;
        look.hover = m_HoverColor;
        look.showHover = m_ShowHoverColor != 0;
        look.hovering = m_Hovering != 0;
        look.pressed = pressed;
        look.wasVisited = m_Visited != 0;
        look.highContrast = IsHighContrastOn() != 0;
        setTextColor(dc, ButtonTextColor(look, getSysColor(COLOR_BTNTEXT)));
        drawText(dc, text, where, format);
    } else if ((dis.itemAction & ODA_FOCUS) && (dis.itemState & ODS_FOCUS) && m_FocusRect > 0) {
        // Reached when only the focus has changed, so it relies on the m_TextRect of an earlier
        // full draw.
        drawFocusRect(dc, m_TextRect);
    }
}

void CZrButton::SetCheck(int check) {
    // A push button stays at 0 whatever is asked, and any non-zero value becomes 1.
    m_Check = (m_Kind == kPush) ? 0 : (check != 0);
    if (m_Kind == kRadio && m_Check) {
        // The other controls of the group, walking from this one until it comes round again.
        HWND parent = getParent(m_hWnd);
        std::vector<HWND> siblings = parent ? getChildren(parent) : std::vector<HWND>();
        auto me = std::find(siblings.begin(), siblings.end(), m_hWnd);
        if (me != siblings.end()) {
            // The group runs from the nearest WS_GROUP control at or before this one up to the
            // next WS_GROUP control, or to the ends of the list. With children A (group), B, C and
            // D (group), checking B unchecks A and C and leaves D alone.
            auto first = me;
            while (first != siblings.begin() && !(getStyle(*first) & WS_GROUP)) --first;
            auto last = me + 1;
            while (last != siblings.end() && !(getStyle(*last) & WS_GROUP)) ++last;
            for (auto it = first; it != last; ++it)
                if (*it != m_hWnd) sendMessage(*it, kUncheckMessage, 0, 0);
        }
    }
    Redraw();
}

bool CZrButton::PreTranslateMessage(MSG& msg) {
    if (msg.hwnd == m_hWnd && msg.message == WM_KEYDOWN && msg.wParam == WPARAM(VK_RETURN)) {
        // Enter works as the space bar: a press and a release posted to the button.
        postMessage(m_hWnd, WM_KEYDOWN, VK_SPACE, 0x00390001);
        postMessage(m_hWnd, WM_KEYUP, VK_SPACE, LPARAM(0xC0390001u));
        // The Enter key itself goes no further. The posted space comes back through OnWndMsg, so
        // it toggles a check box just as a typed one does.
        return true;
    }
    return false;
}

// True means the message is dealt with and result holds the answer. Cases that still need the
// standard button behaviour call Default() themselves, at the point where their own flags are
// right for it.
bool CZrButton::OnWndMsg(UINT msg, WPARAM w, LPARAM l, LRESULT& result) {
    switch (msg) {
        case WM_ERASEBKGND:
            // Claims the erasing as done, so the background behind the button is not wiped before
            // DrawItem paints.
            result = 1;
            return true;
        case WM_LBUTTONDOWN:
        // The second press of a double click is handled like any other press, so quick clicks are
        // not lost.
        case WM_LBUTTONDBLCLK:
            if (!Usable()) return true;
            if (m_Hovering) m_Hovering = 0;
            result = Default();
            m_Pressing = 1;
            return true;
        case WM_LBUTTONUP: {
            if (!Usable()) return true;
            // The check changes before Default(), because the standard handling of the release
            // notifies the parent, whose click handler may ask for the new state. A release
            // outside the client area leaves the check as it was.
            if (m_Kind != kPush) {
                RECT r;
                getClientRect(m_hWnd, r);
                if (r.contains({xOfLParam(l), yOfLParam(l)}))
                    SetCheck(m_Kind == kCheck ? !m_Check : 1);
            }
            m_Pressing = 0;
            result = Default();
            return true;
        }
        case WM_MOUSEMOVE:
            // Windows sends WM_MOUSELEAVE only after a request, so hovering starts only if that
            // request succeeds; otherwise the hover look would have nothing to end it. A press in
            // progress does not start hovering.
            if (!(m_Pressing && getCapture() == m_hWnd) && !m_Hovering && trackMouseLeave(m_hWnd)) {
                m_Hovering = 1;
                Redraw();
            }
            result = Default();
            return true;
        case WM_MOUSELEAVE:
            m_Hovering = 0;
            Redraw();
            return true;
        case WM_KILLFOCUS:
            // Losing the focus during a press drops the press, and releasing the capture lets
            // DrawItem paint again.
            if (getCapture() == m_hWnd) {
                releaseCapture();
                m_Pressing = 0;
            }
            RefreshBackground(-1);
            result = Default();
            return true;
        case WM_KEYDOWN:
            if (w == WPARAM(VK_SPACE)) {
                if (m_Kind != kPush) SetCheck(m_Kind == kCheck ? !m_Check : 1);
                m_Visited = 1;
            }
            result = Default();
            return true;
        case BM_CLICK: {
            // A press and a release inside the button's shape (its fitted text when it has one).
            if (!isWindowEnabled(m_hWnd)) return true;
            RECT r = m_TextRect;
            // m_TextRect is empty before the first full draw, and the client area serves instead.
            // A text at 30, 4, 70, 16 is clicked at 50, 10. The press and release go through the
            // cases above, so a hidden button ignores them.
            if (r.empty()) getClientRect(m_hWnd, r);
            LPARAM at = makeLParam((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            sendMessage(m_hWnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
            sendMessage(m_hWnd, WM_LBUTTONUP, 0, at);
            return true;
        }
        case kUncheckMessage:
            // Clears this button alone and sends nothing on to the group, so unchecking cannot
            // travel back and forth between radio buttons.
            if (m_Check) {
                m_Check = 0;
                Redraw();
            }
            return true;
        case BM_SETCHECK:
            SetCheck(int(w));
            return true;
        case BM_GETCHECK:
            // Answered from m_Check, since Windows keeps no check state for an owner-drawn button.
            result = m_Check;
            return true;
        case WM_SETCURSOR:
            if (!m_LinkCursor) return false;
            setCursor(m_LinkCursor);
            result = 1;
            return true;
        default:
            return false;
    }
}

// ---- CZrExpandDialog ---------------------------------------------------------------------------

CZrExpandDialog::CZrExpandDialog(CDialog* parent, CDialog* place)
    : CDialog(parent), m_Background(createSolidBrush(rgb(153, 204, 255))), m_Place(place) {}

CZrExpandDialog::~CZrExpandDialog() { deleteObject(m_Background); }

void CZrExpandDialog::DoDataExchange(CDataExchange* dx) { CDialog::DoDataExchange(dx); }

// Puts the window into the lower right corner of its parent, or of the screen when it has none.
// For a parent at 100, 100 to 900, 700 and a window of 300 by 200, the left is 900 - 300 - 3 = 597
// and the top 700 - 200 - 2 = 498. If the corner position would leave the screen, the window is
// centred instead and m_StartRect keeps its value.
void CZrExpandDialog::PositionDialog() {
    HWND hwnd = m_Place ? m_Place->GetSafeHwnd() : m_hWnd;
    if (!hwnd) return;
    RECT w, p;
    getWindowRect(hwnd, w);
    HWND parent = getParent(hwnd);
    if (!parent || !getWindowRect(parent, p)) p = screenRect();
    RECT d = screenRect();
    m_Placed = true;
    if (p.right - w.width() < d.left || p.right > d.right || p.bottom - w.height() < d.top ||
        p.bottom > d.bottom) {
        centerWindow(hwnd);
    } else {
        RECT target{p.right - w.width() - 3, p.bottom - w.height() - 2, 0, 0};
        // The rectangles are in screen coordinates, but a child window is positioned relative to
        // its parent's client area.
        if (getStyle(hwnd) & WS_CHILD) {
            POINT o{target.left, target.top};
            screenToClient(parent, o);
            target.left = o.x;
            target.top = o.y;
        }
        setWindowPos(hwnd, nullptr, target.left, target.top, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        m_StartRect = {p.right - w.width(), p.bottom - 3, p.right - 2, p.bottom - 3};
    }
    m_Size = {w.width(), w.height()};
}

HBRUSH CZrExpandDialog::OnCtlColor(HDC dc, HWND control, UINT kind) {
    // Statics whose two low style bits are clear, plain left-aligned text among them, get no
    // background of their own, so the dialog shows through. Centred (1) and right-aligned (2) ones
    // go to the base class.
    if (kind == WM_CTLCOLORSTATIC && getClassName(control) == kStaticClass &&
        (getStyle(control) & 3) == 0) {
        setBkMode(dc, TRANSPARENT);
        return HBRUSH(getStockObject(HOLLOW_BRUSH));
    }
    return CDialog::OnCtlColor(dc, control, kind);
}

bool CZrExpandDialog::OnMessage(UINT msg, WPARAM w, LPARAM, LRESULT&) {
    if (msg != WM_TIMER || w != kCloseTimer) return false;
    // The timer would keep firing, so it is stopped before the dialog can end. A dialog that
    // PositionDialog has placed is not ended here. Otherwise a non-zero m_EndCode wins, and
    // m_YesNo chooses between IDYES and IDNO.
    killTimer(m_hWnd, kCloseTimer);
    if (!m_Placed) EndDialog(m_EndCode ? m_EndCode : (m_YesNo ? IDYES : IDNO));
    return true;
}
