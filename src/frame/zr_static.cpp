/*
 * Runs a static control that has been attached to an existing window, as text, as a link or as a
 * shaped picture. Attaching builds the font, cursor and tooltip from the settings made so far.
 * Text is drawn by the system control, which asks for its colour through OnChildNotify; once
 * m_Picture is set, OnWndMsg paints the control itself. A mouse move starts the hover and a timer
 * ends it, and the colour setters just store their values and invalidate.
 */
#include "frame/zr_static.h"

#include "frame/background_util.h"
#include "frame/skin_looks.h"
#include "frame/zr_button.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

using namespace plat::ui;

// A window can be destroyed only by the thread that made it, hence the thread check for the
// tooltip. The font is deleted only when no live control can still be using it.
CZrStatic::~CZrStatic() {
    ClearPicture();
    if (m_Tooltip && isWindow(m_Tooltip) && getThreadOf(m_Tooltip) == currentThreadId())
        destroyWindow(m_Tooltip);
    if (m_Font && !(m_hWnd && isWindow(m_hWnd))) deleteObject(m_Font);
}

void CZrStatic::PreSubclassWindow() {
    // Without SS_NOTIFY a static lets mouse messages through to its parent, and neither hover nor
    // clicks would work.
    modifyStyle(m_hWnd, 0, SS_NOTIFY);
    if (windowText(m_hWnd).empty() && !m_Plain) setWindowText(m_hWnd, L"No Text");
    LOGFONT lf;
    HFONT base = fontOf(m_hWnd);
    // The control's own font is the starting point, then the default GUI font, then the system
    // font. Height, face, italic and underline are overwritten below; the weight changes only for
    // bold.
    if (!base || !getFont(base, lf))
        if (!getFont(HFONT(getStockObject(DEFAULT_GUI_FONT)), lf))
            getFont(HFONT(getStockObject(SYSTEM_FONT)), lf);
    lf.underline = m_Underline != 0;
    lf.italic = m_Italic != 0;
    if (m_Bold) lf.weight = 700;
    lf.height = m_FontHeight;
    lf.faceName = m_FontName;
    if (m_Font) deleteObject(m_Font);
    m_Font = createFontIndirect(lf);
    setFont(m_hWnd, m_Font, false);
    m_LinkCursor = LoadLinkCursor();
    if (m_TooltipFlag && !m_Plain) m_Tooltip = MakeLinkTooltip(m_hWnd, m_Url);
}

void CZrStatic::SetColors(COLORREF link, COLORREF visited, COLORREF hover) {
    // The replacement is made when the colours are set, so a later change of the contrast mode
    // needs another call.
    if (IsHighContrastOn()) link = visited = hover = getSysColor(COLOR_BTNTEXT);
    m_LinkColor = link;
    m_VisitedColor = visited;
    m_HoverColor = hover;
    Redraw();
}

void CZrStatic::SetURL(const std::wstring& url) {
    m_Url = ExpandLinkTarget(url, plat::currentFolder());
    if (m_hWnd && m_TooltipFlag && m_Tooltip) tooltipUpdateText(m_Tooltip, m_hWnd, 0, m_Url);
}

void CZrStatic::SetVisited(int flag) {
    m_Visited = flag;
    Redraw();
}

void CZrStatic::Redraw() {
    if (m_hWnd) invalidateRect(m_hWnd, nullptr, true);
}

COLORREF CZrStatic::TextColor() const {
    return StaticTextColor(m_LinkColor, m_VisitedColor, m_HoverColor, m_Hovering != 0,
                           m_ShowHoverColor != 0, m_Visited != 0);
}

void CZrStatic::SetText(const std::wstring& text) {
    if (!m_hWnd) return;
    // The text has no background of its own, so new text would be drawn over the old. Hiding the
    // control makes the parent repaint what lies beneath.
    if (isWindowVisible(m_hWnd)) {
        showWindow(m_hWnd, SW_HIDE);
        setWindowText(m_hWnd, text);
        showWindow(m_hWnd, SW_SHOW);
    } else {
        setWindowText(m_hWnd, text);
    }
}

// Frees the region but not the bitmap, which is the caller's. The saved type is put back only
// while a shaped picture is shown, since m_PlainType means something only then.
void CZrStatic::ClearPicture() {
    if (m_PictureRegion) deleteObject(m_PictureRegion);
    m_PictureRegion = nullptr;
    if (m_Picture && m_hWnd) modifyStyle(m_hWnd, SS_TYPEMASK, m_PlainType);
    m_Picture = nullptr;
}

void CZrStatic::SetBitmap(HBITMAP bitmap, bool shaped) {
    if (!m_hWnd) return;
    if (!shaped) {
        ClearPicture();
        setControlImage(m_hWnd, IMAGE_BITMAP, bitmap);
        Redraw();
        return;
    }
    setControlImage(m_hWnd, IMAGE_BITMAP, nullptr);
    // Must come before the type is saved below: with a shaped picture still in place, SS_OWNERDRAW
    // would be recorded as the static's own type. A null or unreadable bitmap leaves the control
    // without a picture.
    ClearPicture();
    const Picture* picture = bitmap ? bitmapPicture(bitmap) : nullptr;
    if (!picture) return;
    // Starts from an empty region and adds the shape's rectangles one by one.
    m_PictureRegion = createRectRgn(0, 0, 0, 0);
    for (const RECT& r : ShapeFromPicture(*picture)) {
        HRGN one = createRectRgnIndirect(r);
        combineRgn(m_PictureRegion, m_PictureRegion, one, RGN_OR);
        deleteObject(one);
    }
    m_PictureWidth = picture->width;
    m_PictureHeight = picture->height;
    m_Picture = bitmap;
    // The control paints itself now: the front ends replay its drawing.
    m_PlainType = getStyle(m_hWnd) & SS_TYPEMASK;
    modifyStyle(m_hWnd, SS_TYPEMASK, SS_OWNERDRAW);
    setWindowPos(m_hWnd, nullptr, 0, 0, m_PictureWidth, m_PictureHeight,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Redraw();
}

void CZrStatic::UpdateTooltip() {
    if (!m_hWnd) return;
    if (m_Tooltip && isWindow(m_Tooltip)) destroyWindow(m_Tooltip);
    m_Tooltip = MakeLinkTooltip(m_hWnd, m_Url);
}

std::uintptr_t CZrStatic::OpenURL() {
    std::uintptr_t result = OpenLinkFor(m_hWnd, m_Url, m_UrlParameters);
    // The shell reports success with values above 32, so 33 marks a visit and 32 does not.
    if (result > 32) SetVisited(1);
    return result;
}

bool CZrStatic::DestroyWindow() {
    if (!m_hWnd) return false;
    killTimer(m_hWnd, kHoverTimer);
    return destroyWindow(m_hWnd) == 0;
}

// Answers the parent's colour request for this control; w carries the device context the text is
// about to be drawn with.
bool CZrStatic::OnChildNotify(UINT msg, WPARAM w, LPARAM, LRESULT& result) {
    if (msg != WM_CTLCOLORSTATIC) return false;
    HDC dc = reinterpret_cast<HDC>(w);
    setTextColor(dc, TextColor());
    setBkMode(dc, TRANSPARENT);
    result = reinterpret_cast<LRESULT>(getStockObject(HOLLOW_BRUSH));  // no background
    return true;
}

void CZrStatic::DrawPicture(HDC dc, bool paint) {
    selectClipRgn(dc, m_PictureRegion);
    HDC mem = createCompatibleDC(dc);
    selectObject(mem, m_Picture);
    if (paint && IsHighContrastOn()) {
        RECT client;
        getClientRect(m_hWnd, client);
        fillRect(dc, client, getSysColorBrush(COLOR_WINDOW));
        // SRCINVERT combines by exclusive or: on a white window colour, black pixels come out
        // white and white ones black.
        bitBlt(dc, 0, 0, m_PictureWidth, m_PictureHeight, mem, 0, 0, SRCINVERT);
    } else {
        bitBlt(dc, 0, 0, m_PictureWidth, m_PictureHeight, mem, 0, 0, SRCCOPY);
    }
    deleteDC(mem);
    // The device context belongs to the caller, so the clipping is taken off again.
    selectClipRgn(dc, nullptr);
}

bool CZrStatic::OnWndMsg(UINT msg, WPARAM w, LPARAM, LRESULT& result) {
    switch (msg) {
        case WM_SETCURSOR:
            if (!m_LinkCursor || !m_ShowLinkCursor) return false;
            setCursor(m_LinkCursor);
            result = 1;
            return true;
        case WM_MOUSEMOVE:
            // The timer is started only on entering, not on each move; returning false leaves the
            // move to the default handling as well.
            if (!m_Hovering) {
                m_Hovering = 1;
                Redraw();
                setTimer(m_hWnd, kHoverTimer, kHoverPeriodMs);
            }
            return false;
        case WM_TIMER: {
            if (w != kHoverTimer) return false;
            POINT p = getMessagePos();
            screenToClient(m_hWnd, p);
            RECT client;
            getClientRect(m_hWnd, client);
            // With the hover colour off, the hover state and the timer both stay on after the
            // pointer has left.
            if (!client.contains(p) && m_ShowHoverColor) {
                m_Hovering = 0;
                killTimer(m_hWnd, kHoverTimer);
                if (!m_Bold) {
                    invalidateRect(m_hWnd, nullptr, true);
                } else if (isWindowVisible(m_hWnd)) {
                    showWindow(m_hWnd, SW_HIDE);
                    showWindow(m_hWnd, SW_SHOW);
                }
            }
            return true;
        }
        // Text is left to the system control. The begin and end calls must pair up even without a
        // device context, or the area would stay invalid and be painted again and again.
        case WM_PAINT: {
            if (!m_Picture) return false;
            PAINTSTRUCT ps;
            HDC dc = beginPaint(m_hWnd, ps);
            if (dc) DrawPicture(dc, true);
            endPaint(m_hWnd, ps);
            return true;
        }
        case WM_ERASEBKGND:
            if (!m_Picture) return false;
            DrawPicture(reinterpret_cast<HDC>(w), false);
            result = 1;
            return true;
        default:
            return false;
    }
}
