/*
 * Gives the standard controls their behaviour on top of the window model: buttons, statics, edits,
 * combo boxes, lists, trees, progress bars, tooltips and web views. Messages enter through
 * controlProc, which picks a procedure by the window's kind; the public functions either send such
 * a message or change the control's state, kept in the window's ctl, directly. That state is
 * guarded by mu(): the helpers named with... find the window, check its kind and run a lambda
 * under the lock, and functions ending in Locked expect the caller to hold it. Parents are
 * notified after the lock is released, because their handlers may call back into the same control.
 * A step that follows a notification must therefore look its items up again.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <functional>
#include <tuple>

#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/gdi.h"
#include "platform/ui/model.h"
#include "platform/ui/web_view.h"

namespace plat::ui {

using namespace detail;

namespace {

// Image lists by handle number, shared by the whole process and used with mu() held. The table is
// allocated once and not destroyed, so it outlives static destruction.
std::unordered_map<std::uintptr_t, ImageList>& imageLists() {
    static auto* t = new std::unordered_map<std::uintptr_t, ImageList>;
    return *t;
}

// The types that carry a check value. BM_SETCHECK is ignored for the others, and painting aligns
// these to the left and the rest to the centre.
bool isCheckKind(std::uint32_t type) {
    return type == BS_CHECKBOX || type == BS_AUTOCHECKBOX || type == BS_3STATE ||
           type == BS_AUTO3STATE || type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
}

// Tells whether a client point counts as inside for a click. Without a window region the client
// rectangle decides; with one, the point must also fall in one of the region's rectangles.
bool clientContains(HWND hwnd, POINT p) {
    RECT r;
    if (!getClientRect(hwnd, r) || !r.contains(p)) return false;
    if (!hasWindowRegion(hwnd)) return true;
    // The region is in window coordinates; a control's client area starts inside its frame.
    RECT wr;
    getWindowRect(hwnd, wr);
    POINT o{0, 0};
    clientToScreen(hwnd, o);
    // From client to window coordinates by way of the screen: with the window at 100,100 and its
    // client origin at 102,102, the client point 5,5 becomes 7,7.
    POINT local{p.x + o.x - wr.left, p.y + o.y - wr.top};
    auto region = windowRegion(hwnd);
    return std::any_of(region.begin(), region.end(),
                       [&](const RECT& x) { return x.contains(local); });
}

POINT pointOf(LPARAM l) { return POINT{xOfLParam(l), yOfLParam(l)}; }

// Paints a standard control: asks its parent for colours (WM_CTLCOLOR...) and records them, the
// background and, when given, the text.
void paintStandard(HWND hwnd, UINT colorMessage, const std::wstring* text, UINT format) {
    PAINTSTRUCT ps;
    HDC dc = beginPaint(hwnd, ps);
    if (!dc) return;
    HWND parent = getParent(hwnd);
    // The parent sets text and background colours on dc while it handles this message and returns
    // the brush, so the colours can be read from dc only after the call. A control without a
    // parent gets the default procedure's colours.
    LRESULT answer = parent ? sendMessage(parent, colorMessage, WPARAM(dc), LPARAM(hwnd))
                            : defWindowProc(hwnd, colorMessage, WPARAM(dc), LPARAM(hwnd));
    HBRUSH brush = handle<HBRUSH>(std::uintptr_t(answer));
    ControlColors colors;
    colors.known = true;
    colors.text = getTextColor(dc);
    colors.background = getBkColor(dc);
    colors.backgroundMode = getBkMode(dc);
    // brushColor runs only for a non-null brush, and a brush it does not know counts as none: the
    // background is then left unfilled.
    colors.brush = brush && brushColor(brush, colors.brushColor);
    RECT client = ps.rcPaint;
    if (colors.brush) fillRect(dc, client, brush);
    if (text && !text->empty()) {
        HFONT font = fontOf(hwnd);
        if (font) selectObject(dc, font);
        drawText(dc, *text, client, format);
    }
    // The colours are kept with the window, so they can be looked up after dc is gone.
    changeWindow(hwnd, [&](Window& w) { w.colors = colors; });
    endPaint(hwnd, ps);
}

// Owner drawing: the parent draws the item on the control's paint context.
void paintOwnerDrawn(HWND hwnd, UINT type) {
    PAINTSTRUCT ps;
    HDC dc = beginPaint(hwnd, ps);
    if (!dc) return;
    DRAWITEMSTRUCT dis;
    dis.CtlType = type;
    dis.CtlID = UINT(getDlgCtrlID(hwnd));
    dis.hwndItem = hwnd;
    dis.hDC = dc;
    getClientRect(hwnd, dis.rcItem);
    bool focused = getFocus() == hwnd;
    // The item state is gathered in one read of the window: pushed becomes ODS_SELECTED, a check
    // becomes ODS_CHECKED and the disabled style ODS_DISABLED.
    readWindow(hwnd, 0, [&](const Window& w) {
        if (w.ctl.pushed) dis.itemState |= ODS_SELECTED;
        if (w.ctl.check == BST_CHECKED) dis.itemState |= ODS_CHECKED;
        if (w.style & WS_DISABLED) dis.itemState |= ODS_DISABLED;
        return 0;
    });
    if (focused) dis.itemState |= ODS_FOCUS;
    HWND parent = getParent(hwnd);
    dis.itemAction = ODA_DRAWENTIRE;
    // dis lives on this stack frame; that is enough because sendMessage returns after the parent
    // has drawn.
    sendMessage(parent, WM_DRAWITEM, WPARAM(dis.CtlID), LPARAM(&dis));
    // A focused control gets a second message with the same state and the action ODA_FOCUS, so the
    // parent can add its focus mark over the finished drawing.
    if (focused) {
        dis.itemAction = ODA_FOCUS;
        sendMessage(parent, WM_DRAWITEM, WPARAM(dis.CtlID), LPARAM(&dis));
    }
    endPaint(hwnd, ps);
}

// ---- buttons -----------------------------------------------------------------------------------

void uncheckGroupSiblings(HWND button) {
    HWND parent = getParent(button);
    if (!parent) return;
    std::vector<HWND> siblings = getChildren(parent);
    // The group is defined by the order of the parent's children, so the button's own place among
    // them must be found first.
    auto me = std::find(siblings.begin(), siblings.end(), button);
    if (me == siblings.end()) return;
    // The group: back to the sibling with WS_GROUP, forward to the next one with it.
    auto first = me;
    while (first != siblings.begin() && !(getStyle(*first) & WS_GROUP)) --first;
    // Starts one past the button, so its own WS_GROUP does not end the group. With children A
    // (WS_GROUP), B, C, D (WS_GROUP) and the button C, first stops at A and last at D: A and B are
    // looked at.
    auto last = me + 1;
    while (last != siblings.end() && !(getStyle(*last) & WS_GROUP)) ++last;
    for (auto it = first; it != last; ++it) {
        // Other controls may stand between the radio buttons of a group; those, and buttons that
        // are not radio buttons, keep their state.
        if (*it == button || getClassName(*it) != kButtonClass) continue;
        std::uint32_t type = getStyle(*it) & BS_TYPEMASK;
        if (type == BS_AUTORADIOBUTTON || type == BS_RADIOBUTTON)
            sendMessage(*it, BM_SETCHECK, BST_UNCHECKED, 0);
    }
}

// Carries out a finished click from the mouse or the keyboard. The automatic types change their
// check before the parent hears BN_CLICKED, so its handler reads the new value; the other types
// leave the check to the parent.
void buttonClicked(HWND hwnd) {
    std::uint32_t type = getStyle(hwnd) & BS_TYPEMASK;
    if (type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE) {
        int check = buttonCheck(hwnd);
        // Three-state boxes go 0, 1, 2 and back to 0; a plain check box goes from a non-zero value
        // to 0 and from 0 to 1.
        int next = type == BS_AUTO3STATE ? (check + 1) % 3 : (check ? 0 : 1);
        sendMessage(hwnd, BM_SETCHECK, WPARAM(next), 0);
    } else if (type == BS_AUTORADIOBUTTON) {
        sendMessage(hwnd, BM_SETCHECK, BST_CHECKED, 0);
        uncheckGroupSiblings(hwnd);
    }
    commandParent(hwnd, BN_CLICKED);
}

void setPushed(HWND hwnd, bool pushed) {
    Lock lock(mu());
    WindowPtr w = windowLocked(hwnd);
    // Returning when nothing changes spares a redraw for each mouse move during a press.
    if (!w || w->ctl.pushed == pushed) return;
    w->ctl.pushed = pushed;
    markDirtyLocked(*w, true);
}

// The press is held in two flags. tracking runs from the button-down to its release or a loss of
// focus, while pushed follows whether the pointer is over the button meanwhile, so a person can
// slide off and back on before letting go. The space bar uses pushed alone.
LRESULT buttonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::uint32_t type = getStyle(hwnd) & BS_TYPEMASK;
    switch (msg) {
        case WM_GETDLGCODE:
            // These codes tell a dialog's keyboard handling what the control is: group boxes are
            // skipped like statics, radio buttons can be picked by arrow keys, and the default
            // push button is told apart from the others.
            if (type == BS_GROUPBOX) return DLGC_STATIC;
            if (type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON)
                return DLGC_BUTTON | DLGC_RADIOBUTTON;
            if (isCheckKind(type)) return DLGC_BUTTON;
            return DLGC_BUTTON |
                   (type == BS_DEFPUSHBUTTON ? DLGC_DEFPUSHBUTTON : DLGC_UNDEFPUSHBUTTON);
        case WM_NCHITTEST:
            // A group box lets the mouse through, since the controls it frames lie inside its
            // rectangle.
            return type == BS_GROUPBOX ? HTTRANSPARENT : HTCLIENT;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK:
            if (type == BS_GROUPBOX) return 0;
            // With the capture, moves and the release reach the button even when the pointer has
            // left it.
            setCapture(hwnd);
            changeWindow(hwnd, [](Window& w) { w.ctl.tracking = true; });
            setPushed(hwnd, true);
            if (getFocus() != hwnd) setFocus(hwnd);
            return 0;
        case WM_MOUSEMOVE:
            // Moves count only during a press that began on this button; a pointer merely passing
            // over changes nothing.
            if (readWindow(hwnd, false, [](const Window& w) { return w.ctl.tracking; }))
                setPushed(hwnd, clientContains(hwnd, pointOf(lParam)));
            return 0;
        case WM_LBUTTONUP: {
            bool tracking = readWindow(hwnd, false, [](const Window& w) { return w.ctl.tracking; });
            // A release whose press went elsewhere, or was ended by a loss of focus, is no click.
            if (!tracking) return 0;
            bool inside = clientContains(hwnd, pointOf(lParam));
            releaseCapture();
            changeWindow(hwnd, [](Window& w) { w.ctl.tracking = false; });
            setPushed(hwnd, false);
            // The click comes last, when capture, tracking and pushed are already cleared: the
            // parent's handler may open a box or destroy the button, and must not find a press
            // still pending.
            if (inside) buttonClicked(hwnd);
            return 0;
        }
        case WM_KEYDOWN:
            if (int(wParam) == VK_SPACE && type != BS_GROUPBOX) setPushed(hwnd, true);
            return 0;
        case WM_KEYUP:
            // Needs pushed to be set still: when the focus moved away between key-down and key-up,
            // WM_KILLFOCUS has cleared it and no click follows.
            if (int(wParam) == VK_SPACE &&
                readWindow(hwnd, false, [](const Window& w) { return w.ctl.pushed; })) {
                setPushed(hwnd, false);
                buttonClicked(hwnd);
            }
            return 0;
        case WM_KILLFOCUS:
            // Losing the focus ends a press without a click. The capture is given back only if
            // this button's press had taken it.
            if (readWindow(hwnd, false, [](const Window& w) { return w.ctl.tracking; })) {
                releaseCapture();
                changeWindow(hwnd, [](Window& w) { w.ctl.tracking = false; });
            }
            setPushed(hwnd, false);
            invalidateRect(hwnd, nullptr, true);
            return 0;
        case WM_SETFOCUS:
            invalidateRect(hwnd, nullptr, true);
            return 0;
        case BM_CLICK:
            // A disabled button swallows the click. Otherwise press and release are both sent at
            // client point 0,0, so the release counts if clientContains accepts that corner.
            if (!isWindowEnabled(hwnd)) return 0;
            // As the platform's: the button receives a press and a release.
            sendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, 0);
            sendMessage(hwnd, WM_LBUTTONUP, 0, 0);
            return 0;
        case BM_SETCHECK: {
            Lock lock(mu());
            WindowPtr w = windowLocked(hwnd);
            // Push buttons, group boxes and owner-drawn buttons have no check to set.
            if (!w || !isCheckKind(type)) return 0;
            // Two bits are enough for unchecked, checked and indeterminate, 0 to 2.
            int check = int(wParam) & 3;
            if (w->ctl.check != check) {
                w->ctl.check = check;
                markDirtyLocked(*w, true);
            }
            return 0;
        }
        case BM_GETCHECK:
            return readWindow(hwnd, 0, [](const Window& w) { return w.ctl.check; });
        case BM_SETSTATE:
            setPushed(hwnd, wParam != 0);
            return 0;
        case BM_GETSTATE: {
            bool focused = getFocus() == hwnd;
            return readWindow(hwnd, 0, [&](const Window& w) {
                // One number holds the check in its low bits with the pushed and focus flags
                // added: a checked, pushed button with the focus gives 1 | 4 | 8 = 13.
                return w.ctl.check | (w.ctl.pushed ? BST_PUSHED : 0) | (focused ? BST_FOCUS : 0);
            });
        }
        case BM_SETSTYLE:
            // Replaces the type bits and leaves the other style bits alone, so a push button can
            // become the default one without losing, say, its tab stop.
            modifyStyle(hwnd, BS_TYPEMASK, std::uint32_t(wParam) & BS_TYPEMASK);
            return 0;
        case BM_SETIMAGE:
            return LRESULT(
                num(setControlImage(hwnd, int(wParam), handle<HGDIOBJ>(std::uintptr_t(lParam)))));
        case BM_GETIMAGE:
            return LRESULT(num(controlImage(hwnd)));
        case WM_PAINT:
            // An owner-drawn button leaves the drawing to its parent; the others have their text
            // and colours painted here, check kinds from the left and push buttons centred.
            if (type == BS_OWNERDRAW) {
                paintOwnerDrawn(hwnd, ODT_BUTTON);
            } else {
                std::wstring text = windowText(hwnd);
                paintStandard(hwnd, WM_CTLCOLORBTN, &text,
                              isCheckKind(type) ? DT_LEFT | DT_VCENTER | DT_SINGLELINE
                                                : DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            }
            return 0;
        case WM_ERASEBKGND:
            // Reports the background as erased: WM_PAINT fills it with the brush the parent chose,
            // so nothing needs to be filled beforehand.
            return 1;
        default:
            return defWindowProc(hwnd, msg, wParam, lParam);
    }
}

// ---- statics -----------------------------------------------------------------------------------

LRESULT staticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::uint32_t style = getStyle(hwnd);
    std::uint32_t type = style & SS_TYPEMASK;
    switch (msg) {
        case WM_NCHITTEST:
            // Without SS_NOTIFY the mouse passes through to what lies under the static, so labels
            // do not catch clicks.
            return (style & SS_NOTIFY) ? HTCLIENT : HTTRANSPARENT;
        case WM_GETDLGCODE:
            return DLGC_STATIC;
        case WM_LBUTTONUP:
            if (style & SS_NOTIFY) commandParent(hwnd, STN_CLICKED);
            return 0;
        case WM_LBUTTONDBLCLK:
            if (style & SS_NOTIFY) commandParent(hwnd, STN_DBLCLK);
            return 0;
        case STM_SETIMAGE:
            return LRESULT(
                num(setControlImage(hwnd, int(wParam), handle<HGDIOBJ>(std::uintptr_t(lParam)))));
        case STM_GETIMAGE:
            return LRESULT(num(controlImage(hwnd)));
        case WM_PAINT: {
            if (type == SS_OWNERDRAW) {
                paintOwnerDrawn(hwnd, ODT_STATIC);
                return 0;
            }
            // Picture statics paint at the client origin in the image's own size. Without an image
            // they still go through beginPaint and endPaint, which completes the paint request.
            if (type == SS_BITMAP || type == SS_ICON) {
                PAINTSTRUCT ps;
                HDC dc = beginPaint(hwnd, ps);
                HGDIOBJ image = controlImage(hwnd);
                if (type == SS_ICON && image) {
                    drawIcon(dc, 0, 0, image);
                } else if (image) {
                    // bitBlt copies between two contexts, so the bitmap is first selected into a
                    // temporary memory context, which is deleted after the copy.
                    HDC mem = createCompatibleDC(dc);
                    selectObject(mem, image);
                    SIZE s = bitmapSize(image);
                    bitBlt(dc, 0, 0, s.cx, s.cy, mem, 0, 0, SRCCOPY);
                    deleteDC(mem);
                }
                endPaint(hwnd, ps);
                return 0;
            }
            if (type == SS_ETCHEDHORZ || type == SS_ETCHEDVERT || type == SS_ETCHEDFRAME ||
                (style & SS_SUNKEN) || (type >= SS_BLACKRECT && type <= SS_WHITEFRAME)) {
                PAINTSTRUCT ps;
                HDC dc = beginPaint(hwnd, ps);
                RECT r = ps.rcPaint;
                // An etched line is two pixels thick: the rectangle is cut to its top two rows or
                // its left two columns, whatever the control's size.
                if (type == SS_ETCHEDHORZ) r.bottom = r.top + 2;
                if (type == SS_ETCHEDVERT) r.right = r.left + 2;
                drawEdge(dc, r, type >= SS_ETCHEDHORZ ? EDGE_ETCHED : BDR_SUNKENOUTER, BF_RECT);
                endPaint(hwnd, ps);
                // Lines, frames and rectangles have no text and end here. A sunken SS_LEFT,
                // SS_CENTER or SS_RIGHT static goes on to its text below.
                if (type >= SS_ETCHEDHORZ || type >= SS_BLACKRECT) return 0;
            }
            std::wstring text = windowText(hwnd);
            UINT format = DT_WORDBREAK | ((style & SS_NOPREFIX) ? DT_NOPREFIX : 0);
            if (type == SS_CENTER) format |= DT_CENTER;
            if (type == SS_RIGHT) format |= DT_RIGHT;
            // Assigned, not added: these two types drop the word wrapping and the other flags set
            // above.
            if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP) format = DT_SINGLELINE;
            paintStandard(hwnd, WM_CTLCOLORSTATIC, &text, format);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        default:
            return defWindowProc(hwnd, msg, wParam, lParam);
    }
}

// ---- edit --------------------------------------------------------------------------------------

struct EditLine {
    // Offsets into the edit's text: the line covers start up to, but not including, start +
    // length.
    std::size_t start = 0, length = 0;
};

// The lines of an edit as its painting lays them out (drawText's rules): paragraphs at line ends,
// words wrapped greedily to the width in a multi-line edit; a breaking blank belongs to no line.
std::vector<EditLine> editLines(const LOGFONT& font, std::wstring_view s, int width, bool multi) {
    std::vector<EditLine> out;
    // Width of the characters from a up to b. Whole runs are measured, not words added up, so the
    // blanks inside a line count too.
    auto widthOf = [&](std::size_t a, std::size_t b) {
        return textExtent(font, s.substr(a, b - a)).cx;
    };
    auto paragraph = [&](std::size_t ps, std::size_t pe) {
        // A paragraph that fits, or an edit that cannot wrap, gives one line as it stands, blanks
        // included.
        if (!multi || width <= 0 || widthOf(ps, pe) <= width) {
            out.push_back({ps, pe - ps});
            return;
        }
        // ls and le bound the line being built and i is the start of the next word. Take "aa bb
        // cc" where five characters fit: "aa bb" is accepted, the range up to 8 is too wide, so
        // {0,5} goes out and a line starts at 6, ending as {6,2}. The blank at 5 belongs to
        // neither.
        std::size_t ls = ps, le = ps, i = ps;
        bool empty = true;
        while (i < pe) {
            std::size_t end = s.find(L' ', i);
            // The search runs through the whole text, so a blank beyond this paragraph, or none at
            // all, ends the word at the paragraph's end.
            if (end == std::wstring_view::npos || end > pe) end = pe;
            // While the line has no characters it takes the next word whatever its width, so an
            // overlong word stands alone on its line. Extra blanks give words of no length; the
            // line then restarts at the following word, which drops them.
            if (empty) {
                ls = i;
                le = end;
                empty = ls == le;
            } else if (widthOf(ls, end) > width) {
                out.push_back({ls, le - ls});
                ls = i;
                le = end;
                empty = ls == le;
            } else {
                le = end;
            }
            i = end + 1;
        }
        // Written even when the line is empty, so a paragraph yields at least one line.
        out.push_back({ls, le - ls});
    };
    // A single-line edit ignores line ends: its whole text is one line.
    if (!multi) {
        out.push_back({0, s.size()});
        return out;
    }
    std::size_t ps = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != L'\r' && s[i] != L'\n') continue;
        paragraph(ps, i);
        // CR followed by LF counts as one line end, and a lone CR or LF as one too: "a", CR, LF,
        // "b" gives the paragraphs 0..1 and 3..4.
        if (s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n') ++i;
        ps = i + 1;
    }
    // The text after the last line end is a paragraph even when empty. So the result has at least
    // one entry, which charFromPoint relies on when it clamps the line number.
    paragraph(ps, s.size());
    return out;
}

// A copy of what measuring needs, taken under one lock, so positions can be worked out afterwards
// from a consistent text, font and layout. rect is in client coordinates and starts at 0,0.
struct EditView {
    std::wstring text;
    LOGFONT font;
    RECT rect;
    std::vector<EditLine> lines;
    int lineHeight = 16;
};

bool editViewOf(HWND edit, EditView& v) {
    Lock lock(mu());
    WindowPtr w = windowLocked(edit);
    // For a window that is gone or is not an edit, v is left untouched and the caller answers with
    // its own failure value.
    if (!w || w->kind != Kind::Edit) return false;
    v.text = w->text;
    v.font = fontLocked(w->font);
    RECT in = frameInsets(w->style, w->exStyle);
    // The client size is the window's size less its frame; clamping keeps a window smaller than
    // its frame from giving negative widths.
    v.rect = {0, 0, std::max(0, w->rect.width() - in.left - in.right),
              std::max(0, w->rect.height() - in.top - in.bottom)};
    v.lines = editLines(v.font, v.text, v.rect.width(), (w->style & ES_MULTILINE) != 0);
    // At least 1, because charFromPoint divides by it.
    v.lineHeight = std::max(1, fontMetrics(v.font).height);
    return true;
}

int charFromPoint(const EditView& v, POINT p, int& lineOut) {
    int line = p.y < v.rect.top ? 0 : (p.y - v.rect.top) / v.lineHeight;
    line = std::clamp(line, 0, int(v.lines.size()) - 1);
    lineOut = line;
    const EditLine& l = v.lines[std::size_t(line)];
    int x = v.rect.left;
    for (std::size_t k = l.start; k < l.start + l.length; ++k) {
        int adv = charAdvance(v.font, v.text[k]);
        // The whole width of a character counts for it; the index does not round up in its right
        // half.
        if (p.x < x + adv) return int(k);
        x += adv;
    }
    return int(l.start + l.length);
}

// Keeps 0 <= selStart <= selEnd <= text length whatever comes in. For a text of 5 characters, (0,
// -1) selects everything, (4, 2) is turned round to 2..4, and a start of -1 collapses the
// selection to its end.
void setEditSel(HWND hwnd, int start, int end) {
    changeWindow(hwnd, [&](Window& w) {
        int len = int(w.text.size());
        if (start == -1) {
            w.ctl.selStart = w.ctl.selEnd;
        } else {
            int e = end < 0 ? len : std::min(end, len);
            int b = std::clamp(start, 0, len);
            w.ctl.selStart = std::min(b, e);
            w.ctl.selEnd = std::max(b, e);
        }
        markDirtyLocked(w, false);
    });
}

LRESULT editProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    std::uint32_t style = getStyle(hwnd);
    switch (msg) {
        case WM_SETTEXT: {
            LRESULT r = defWindowProc(hwnd, msg, wParam, lParam);
            // The old selection may lie beyond the new text, so it goes back to 0 once the default
            // procedure has stored that text.
            changeWindow(hwnd, [](Window& w) { w.ctl.selStart = w.ctl.selEnd = 0; });
            // The parent hears EN_UPDATE before EN_CHANGE, here and for typed characters, and
            // hears both for a text set by the program as well.
            commandParent(hwnd, EN_UPDATE);
            commandParent(hwnd, EN_CHANGE);
            return r;
        }
        case WM_CHAR: {
            if (style & ES_READONLY) return 0;
            wchar_t c = wchar_t(wParam);
            bool changedText = false;
            {
                // Text, selection and limit are handled under one lock. The block ends before the
                // parent is told, since its EN_CHANGE handler will usually read the text back.
                Lock lock(mu());
                WindowPtr w = windowLocked(hwnd);
                if (!w) return 0;
                std::wstring& t = w->text;
                // 8 is the backspace character. Typing works at the end of the text: backspace
                // takes the last character away and others are appended.
                if (c == 8) {
                    if (!t.empty()) {
                        t.pop_back();
                        changedText = true;
                    }
                } else if (c == L'\r') {
                    // Enter makes a line break only in a multi-line edit that asks for it by
                    // ES_WANTRETURN; WM_GETDLGCODE claims the key under the same condition, so
                    // that otherwise it can reach the dialog's default button.
                    if ((style & ES_MULTILINE) && (style & ES_WANTRETURN)) {
                        t += L"\r\n";
                        changedText = true;
                    }
                } else if (c >= 32) {
                    // Control characters did not get this far. A character refused by ES_NUMBER or
                    // by the limit returns here, so the parent hears nothing; a limit of 0 means
                    // no limit.
                    if ((style & ES_NUMBER) && !(c >= L'0' && c <= L'9')) return 0;
                    if (w->ctl.limit > 0 && int(t.size()) >= w->ctl.limit) return 0;
                    if (style & ES_UPPERCASE) c = upperAscii(c);
                    if (style & ES_LOWERCASE) c = foldAscii(c);
                    t += c;
                    changedText = true;
                }
                if (changedText) {
                    // The caret, an empty selection, moves behind the last character.
                    w->ctl.selStart = w->ctl.selEnd = int(t.size());
                    markDirtyLocked(*w, true);
                }
            }
            if (changedText) {
                commandParent(hwnd, EN_UPDATE);
                commandParent(hwnd, EN_CHANGE);
            }
            return 0;
        }
        case WM_GETDLGCODE:
            return DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS |
                   (((style & ES_MULTILINE) && (style & ES_WANTRETURN)) ? DLGC_WANTALLKEYS : 0);
        case WM_LBUTTONDOWN: {
            if (getFocus() != hwnd) setFocus(hwnd);
            // The low half of the packed answer is the character index, the high half the line,
            // which is not needed here.
            int index = loWord(std::uintptr_t(editCharFromPos(hwnd, pointOf(lParam))));
            setEditSel(hwnd, index, index);
            // The anchor is the fixed end of a selection made by dragging; WM_MOUSEMOVE selects
            // from it to the pointer. The capture keeps the moves coming when the pointer leaves
            // the edit.
            changeWindow(hwnd, [&](Window& w) { w.ctl.selAnchor = index; });
            setCapture(hwnd);
            return 0;
        }
        case WM_MOUSEMOVE: {
            int anchor = readWindow(hwnd, -1, [](const Window& w) { return w.ctl.selAnchor; });
            // An anchor of -1 means no drag is under way. A drag to the left passes a larger start
            // than end, which setEditSel puts in order.
            if (anchor >= 0 && (wParam & MK_LBUTTON)) {
                int index = loWord(std::uintptr_t(editCharFromPos(hwnd, pointOf(lParam))));
                setEditSel(hwnd, anchor, index);
            }
            return defWindowProc(hwnd, msg, wParam, lParam);
        }
        case WM_LBUTTONUP:
            changeWindow(hwnd, [](Window& w) { w.ctl.selAnchor = -1; });
            // The capture is released only if the edit still holds it, so another window's capture
            // is not broken.
            if (getCapture() == hwnd) releaseCapture();
            return 0;
        case WM_SETFOCUS:
            commandParent(hwnd, EN_SETFOCUS);
            return 0;
        case WM_KILLFOCUS:
            commandParent(hwnd, EN_KILLFOCUS);
            return 0;
        case EM_LIMITTEXT:
            changeWindow(hwnd, [&](Window& w) { w.ctl.limit = int(wParam); });
            return 0;
        case EM_SETREADONLY:
            // The first value names the bits to clear and the second the bits to set, as
            // BM_SETSTYLE does with the button type; one of the two is 0.
            modifyStyle(hwnd, wParam ? 0 : ES_READONLY, wParam ? ES_READONLY : 0);
            return 1;
        case EM_SETSEL:
            // Going through intptr_t keeps a start of -1 negative, which setEditSel reads as a
            // request to drop the selection.
            setEditSel(hwnd, int(std::intptr_t(wParam)), int(lParam));
            return 0;
        case EM_GETSEL: {
            auto [b, e] = readWindow(hwnd, std::pair<int, int>(0, 0), [](const Window& w) {
                return std::pair<int, int>(w.ctl.selStart, w.ctl.selEnd);
            });
            // Both pointers are optional. The packed result has 16 bits for each end, so positions
            // in longer texts need the pointers.
            if (wParam) *reinterpret_cast<std::uint32_t*>(wParam) = std::uint32_t(b);
            if (lParam) *reinterpret_cast<std::uint32_t*>(lParam) = std::uint32_t(e);
            return makeLParam(b, e);
        }
        case EM_GETRECT: {
            EditView v;
            if (lParam && editViewOf(hwnd, v)) *reinterpret_cast<RECT*>(lParam) = v.rect;
            return 0;
        }
        case EM_CHARFROMPOS: {
            EditView v;
            if (!editViewOf(hwnd, v)) return -1;
            int line = 0;
            // Packs the index low and the line high, the form that WM_LBUTTONDOWN and WM_MOUSEMOVE
            // take apart.
            int index = charFromPoint(v, pointOf(lParam), line);
            return makeLParam(index, line);
        }
        case EM_POSFROMCHAR: {
            EditView v;
            if (!editViewOf(hwnd, v)) return -1;
            std::size_t index = wParam;
            // An index at or past the end of the text has no character and gives -1.
            if (index >= v.text.size()) return -1;
            for (std::size_t n = 0; n < v.lines.size(); ++n) {
                const EditLine& l = v.lines[n];
                // A line end or breaking blank stands just past the line's last character.
                bool last = n + 1 == v.lines.size();
                if (index < l.start || (!last && index >= v.lines[n + 1].start)) continue;
                // Cut to the line's visible part: for index 3 above, x is the width of "ab", just
                // behind the b.
                std::size_t upto = std::min(index, l.start + l.length);
                int x = v.rect.left + textExtent(v.font, std::wstring_view(v.text).substr(
                                                             l.start, upto - l.start))
                                          .cx;
                return makeLParam(x, v.rect.top + int(n) * v.lineHeight);
            }
            return -1;
        }
        case WM_PAINT: {
            std::wstring text = windowText(hwnd);
            // One star per character, so the painted text keeps its length but not its content.
            if (style & ES_PASSWORD) text.assign(text.size(), L'*');
            // A read-only or disabled edit asks for a static's colours, as the platform's does, so
            // a parent answering WM_CTLCOLORSTATIC colours it too.
            bool staticLook = (style & ES_READONLY) || (style & WS_DISABLED);
            paintStandard(hwnd, staticLook ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, &text,
                          DT_NOPREFIX | ((style & ES_MULTILINE) ? DT_WORDBREAK : DT_SINGLELINE));
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        default:
            return defWindowProc(hwnd, msg, wParam, lParam);
    }
}

// ---- combo box ---------------------------------------------------------------------------------

LRESULT comboProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_LBUTTONDOWN:
            if (getFocus() != hwnd) setFocus(hwnd);
            return 0;
        case WM_KEYDOWN: {
            int vk = int(wParam);
            if (vk != VK_DOWN && vk != VK_UP) return 0;
            int count = comboGetCount(hwnd), sel = comboGetCurSel(hwnd);
            // Stays within the entries, without wrapping. With nothing selected, sel is -1 and
            // both keys lead to entry 0.
            int next = std::clamp(sel + (vk == VK_DOWN ? 1 : -1), 0, std::max(0, count - 1));
            // Goes through comboSelectByUser, so the parent is told as for a choice by hand; at
            // either end of the list nothing is sent.
            if (count > 0 && next != sel) comboSelectByUser(hwnd, next);
            return 0;
        }
        case WM_PAINT: {
            // The window text is the selected entry's text: comboSetCurSel copies it there, so
            // painting needs no look at the entries.
            std::wstring text = windowText(hwnd);
            paintStandard(hwnd, WM_CTLCOLOREDIT, &text, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
            return 0;
        }
        case WM_ERASEBKGND:
            return 1;
        default:
            return defWindowProc(hwnd, msg, wParam, lParam);
    }
}

// ---- list view ---------------------------------------------------------------------------------

int textRowHeightLocked(const Window& w) { return fontMetrics(fontLocked(w.font)).height + 4; }
// The height a parent gave for an owner-drawn list wins; before it has answered, and for other
// lists, a row is the font's height plus 4.
int rowHeightLocked(const Window& w) {
    if ((w.style & LVS_OWNERDRAWFIXED) && w.ctl.itemHeight > 0) return w.ctl.itemHeight;
    return textRowHeightLocked(w);
}
// Rows start below this height, so row rectangles and hit tests both add or subtract it; without a
// header it is 0.
int headerHeightLocked(const Window& w) {
    return (w.style & LVS_NOCOLUMNHEADER) ? 0 : textRowHeightLocked(w);
}

// An owner-drawn list asks its parent how high its rows are.
void measureOwnerDrawnList(HWND hwnd) {
    if (!(getStyle(hwnd) & LVS_OWNERDRAWFIXED)) return;
    HWND parent = getParent(hwnd);
    if (!parent) return;
    MEASUREITEMSTRUCT mis;
    mis.CtlType = ODT_LISTVIEW;
    mis.CtlID = UINT(getDlgCtrlID(hwnd));
    // The message starts out with the current height, so a parent that does not handle it leaves
    // the rows as they are.
    mis.itemHeight = UINT(readWindow(hwnd, 0, [](const Window& w) { return rowHeightLocked(w); }));
    sendMessage(parent, WM_MEASUREITEM, WPARAM(mis.CtlID), LPARAM(&mis));
    changeWindow(hwnd, [&](Window& w) {
        // Zero is ignored, since listHitTest divides by the row height; an unchanged height causes
        // no redraw.
        if (int(mis.itemHeight) != w.ctl.itemHeight && mis.itemHeight > 0) {
            w.ctl.itemHeight = int(mis.itemHeight);
            markDirtyLocked(w, true);
        }
    });
}

// An owner-drawn list: its background, then each row it shows drawn by its parent.
void paintOwnerDrawnList(HWND hwnd) {
    PAINTSTRUCT ps;
    HDC dc = beginPaint(hwnd, ps);
    if (!dc) return;
    HWND parent = getParent(hwnd);
    RECT client;
    getClientRect(hwnd, client);
    // The background is filled over the whole client area first; rows that do not reach the bottom
    // leave it showing.
    fillRect(dc, client, getSysColorBrush(COLOR_WINDOW));
    const bool focused = getFocus() == hwnd;
    const UINT id = UINT(getDlgCtrlID(hwnd));
    // The rows are counted once, but the parent may delete some while drawing; listGetItemRect
    // then fails and the loop ends. A list without a parent shows its background alone.
    for (int row = 0, n = listGetItemCount(hwnd); row < n && parent; ++row) {
        DRAWITEMSTRUCT dis;
        if (!listGetItemRect(hwnd, row, dis.rcItem)) break;
        // Rows go downwards, so the first one that starts below the client area ends the work.
        if (dis.rcItem.top >= client.bottom) break;
        UINT state = listGetItemState(hwnd, row, LVIS_SELECTED | LVIS_FOCUSED);
        dis.CtlType = ODT_LISTVIEW;
        dis.CtlID = id;
        dis.itemID = UINT(row);
        dis.itemAction = ODA_DRAWENTIRE;
        if (state & LVIS_SELECTED) dis.itemState |= ODS_SELECTED;
        // A row keeps its focused state while the list lacks the keyboard focus, but the parent is
        // asked to show it only while the list has it.
        if (focused && (state & LVIS_FOCUSED)) dis.itemState |= ODS_FOCUS;
        dis.hwndItem = hwnd;
        dis.hDC = dc;
        dis.itemData = std::uintptr_t(listGetItemData(hwnd, row));
        sendMessage(parent, WM_DRAWITEM, WPARAM(id), LPARAM(&dis));
    }
    endPaint(hwnd, ps);
}

// The left button pressed and let go on the row's state image, as a person's click there.
void clickStateImage(HWND hwnd, int row) {
    RECT r;
    if (!listGetItemRect(hwnd, row, r)) return;
    // x = 8 is the middle of the 16 pixels at the left that hold the state image; y is the middle
    // of the row. A row from 20 to 38 is clicked at 8,29. The parent gets that point in ptAction
    // and can see that the image was hit.
    const LPARAM at = makeLParam(8, (r.top + r.bottom) / 2);
    sendMessage(hwnd, WM_LBUTTONDOWN, MK_LBUTTON, at);
    sendMessage(hwnd, WM_LBUTTONUP, 0, at);
}

LRESULT listProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (getFocus() != hwnd) setFocus(hwnd);
            POINT p = pointOf(lParam);
            int row = listHitTest(hwnd, p);
            // The second press of a double click changes neither the selection nor the check; it
            // is just reported as NM_DBLCLK.
            if (msg == WM_LBUTTONDOWN) {
                if (row >= 0) {
                    bool checkboxes = listGetExtendedStyle(hwnd) & LVS_EX_CHECKBOXES;
                    // The check box takes the leftmost 16 pixels of a row. A press there toggles
                    // it and goes on to select the row like a press elsewhere.
                    if (checkboxes && p.x < 16)
                        listSetCheckState(hwnd, row, !listGetCheckState(hwnd, row));
                    // A single-selection list needs no clearing here, because listSetItemState
                    // itself takes the selection from the other rows.
                    if (!(getStyle(hwnd) & LVS_SINGLESEL))
                        listSetItemState(hwnd, -1, 0, LVIS_SELECTED);
                    listSetItemState(hwnd, row, LVIS_SELECTED | LVIS_FOCUSED,
                                     LVIS_SELECTED | LVIS_FOCUSED);
                } else {
                    // A press below the rows clears the selection; the parent is still notified,
                    // with row -1.
                    listSetItemState(hwnd, -1, 0, LVIS_SELECTED);
                }
            }
            // Sent after check and selection have changed, so the parent's handler reads the
            // list's new state.
            NMITEMACTIVATE nm;
            nm.iItem = row;
            nm.ptAction = p;
            notifyParent(hwnd, msg == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK, &nm.hdr);
            return 0;
        }
        case WM_KEYDOWN: {
            // hdr must stay the first member: the parent gets a pointer to it and reaches the key
            // behind it by a cast to the notification's own type.
            struct {
                NMHDR hdr;
                int wVKey = 0;
            } nm;
            nm.wVKey = int(wParam);
            notifyParent(hwnd, LVN_KEYDOWN, &nm.hdr);
            int vk = int(wParam);
            // Count and focused row are read after the notification, as the parent's LVN_KEYDOWN
            // handler may have changed the rows.
            int count = listGetItemCount(hwnd);
            int cur = listGetNextItem(hwnd, -1, LVNI_FOCUSED);
            if (vk == VK_SPACE && cur >= 0 && (listGetExtendedStyle(hwnd) & LVS_EX_CHECKBOXES)) {
                // Space toggles the check of the focused row, whether or not that row is selected.
                listSetCheckState(hwnd, cur, !listGetCheckState(hwnd, cur));
            } else if (vk == VK_SPACE && cur >= 0 && listGetImageList(hwnd, LVSIL_STATE) &&
                       (listGetItemState(hwnd, cur, LVIS_STATEIMAGEMASK) >> 12) != 0) {
                // A list whose parent ticks its rows' state images on a click: Space on the
                // selected row is a click on its image, so the keyboard ticks it the same way.
                clickStateImage(hwnd, cur);
            }
            if ((vk == VK_DOWN || vk == VK_UP) && count > 0) {
                // The focus moves one row and stops at the ends; with no focused row both keys go
                // to row 0.
                int next = std::clamp(cur + (vk == VK_DOWN ? 1 : -1), 0, count - 1);
                if (cur < 0) next = 0;
                // Clears selection and focus everywhere before setting them on the new row, so a
                // multi-selection shrinks to that row. At the end of the list the same row is
                // cleared and set again, and the parent hears both changes.
                listSetItemState(hwnd, -1, 0, LVIS_SELECTED | LVIS_FOCUSED);
                listSetItemState(hwnd, next, LVIS_SELECTED | LVIS_FOCUSED,
                                 LVIS_SELECTED | LVIS_FOCUSED);
            }
            return 0;
        }
        case WM_CREATE:
        case WM_WINDOWPOSCHANGED:
            // The row height is asked for when the list is created and again when its position or
            // size changes; the default handling follows in both cases.
            measureOwnerDrawnList(hwnd);
            return defWindowProc(hwnd, msg, wParam, lParam);
        case WM_NOTIFY: {
            // The header's notifications go on to the list's parent.
            auto* hdr = reinterpret_cast<NMHDR*>(lParam);
            HWND parent = getParent(hwnd);
            // Only notifications from the list's own header class are passed on. The sender in hdr
            // stays the header, so the parent can tell them from the list's.
            if (!hdr || !parent || getClassName(hdr->hwndFrom) != kHeaderClass) return 0;
            return sendMessage(parent, WM_NOTIFY, wParam, lParam);
        }
        case WM_PAINT:
            if (getStyle(hwnd) & LVS_OWNERDRAWFIXED)
                paintOwnerDrawnList(hwnd);
            else
                paintStandard(hwnd, WM_CTLCOLOREDIT, nullptr, 0);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        default:
            return defWindowProc(hwnd, msg, wParam, lParam);
    }
}

// ---- tree view ---------------------------------------------------------------------------------

struct TreeRow {
    // The number behind the item's handle, which is its key in ctl.nodes. Root items have level 0.
    std::uintptr_t item;
    int level;
};

// Walks the tree in display order, a parent before its children, and goes into expanded items
// only. An item's index in out is its row on the screen, which the geometry and the arrow keys
// rely on.
void visibleRowsLocked(const Window& w, const std::vector<std::uintptr_t>& items, int level,
                       std::vector<TreeRow>& out) {
    for (auto id : items) {
        auto it = w.ctl.nodes.find(id);
        if (it == w.ctl.nodes.end()) continue;
        out.push_back({id, level});
        if (it->second.expanded) visibleRowsLocked(w, it->second.children, level + 1, out);
    }
}

int treeRowHeightLocked(const Window& w) {
    // Tall enough for the text with a margin, for 16 pixels and for the images; one height serves
    // the whole tree.
    int h = std::max(16, fontMetrics(fontLocked(w.font)).height + 3);
    if (ImageList* il = imageListLocked(w.ctl.treeImages)) h = std::max(h, il->cy);
    return h;
}

// The areas of one item's row, left to right: button, icon, label. row spans the full width.
// hasButton says whether the button area is in use, as its rectangle is filled in either way.
struct TreeGeometry {
    RECT row, button, icon, label;
    bool hasButton = false;
};

// Finds the item among the visible rows and lays out its areas; false for an unknown item or one
// hidden under a collapsed parent. The rows are gathered afresh for each call, so nothing has to
// be kept up to date when the tree changes.
bool treeGeometryLocked(const Window& w, std::uintptr_t item, TreeGeometry& g) {
    std::vector<TreeRow> rows;
    visibleRowsLocked(w, w.ctl.roots, 0, rows);
    int h = treeRowHeightLocked(w);
    const int indent = 19;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].item != item) continue;
        RECT client{0, 0, std::max(0, w.rect.width()), std::max(0, w.rect.height())};
        client.right = std::max(client.right, 1);
        int top = int(i) * h;
        // One indent step per level, plus one when roots have lines. A level 1 item with
        // TVS_LINESATROOT gives x = 19 * 2 = 38: the button takes 19..38, a 16-pixel icon 38..54
        // and the label starts at 57.
        int x = indent * (rows[i].level + ((w.style & TVS_LINESATROOT) ? 1 : 0));
        const TreeNode& n = w.ctl.nodes.at(item);
        g.row = {0, top, client.right, top + h};
        // A root has a button only with TVS_LINESATROOT; without it x is 0 for roots and the
        // button would lie left of the client area.
        g.hasButton = (w.style & TVS_HASBUTTONS) && !n.children.empty() &&
                      (rows[i].level > 0 || (w.style & TVS_LINESATROOT));
        g.button = {x - indent, top, x, top + h};
        int iconWidth = 0;
        if (ImageList* il = imageListLocked(w.ctl.treeImages)) iconWidth = il->cx;
        g.icon = {x, top, x + iconWidth, top + h};
        // A bold item is drawn in the bold form of the tree's font: measured so.
        LOGFONT font = fontLocked(w.font);
        if (n.state & TVIS_BOLD) font.weight = 700;
        int textWidth = textExtent(font, n.text).cx;
        // Three pixels separate icon and label, and fall away when the tree has no images; the
        // label is 4 pixels wider than its text.
        g.label = {g.icon.right + (iconWidth ? 3 : 0), top,
                   g.icon.right + (iconWidth ? 3 : 0) + textWidth + 4, top + h};
        return true;
    }
    return false;
}

LRESULT treeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
        case WM_GETDLGCODE:
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            if (getFocus() != hwnd) setFocus(hwnd);
            TVHITTESTINFO info;
            info.pt = pointOf(lParam);
            HTREEITEM item = treeHitTest(hwnd, info);
            // A press on the button opens or closes the item and ends there: no NM_CLICK goes out
            // and the selection is left alone.
            if (item && (info.flags & TVHT_ONITEMBUTTON)) {
                treeExpand(hwnd, item, TVE_TOGGLE);
                return 0;
            }
            NMHDR nm;
            // As the platform's tree: the click is told before the selection follows it.
            notifyParent(hwnd, msg == WM_LBUTTONDOWN ? NM_CLICK : NM_DBLCLK, &nm);
            // TVHT_ONITEM covers the icon and the label. Presses in the indent or to the right of
            // the label are reported as clicks but select nothing.
            if (item && (info.flags & TVHT_ONITEM)) {
                treeSelectItem(hwnd, item, TVC_BYMOUSE);
                if (msg == WM_LBUTTONDBLCLK) treeExpand(hwnd, item, TVE_TOGGLE);
            }
            return 0;
        }
        case WM_KEYDOWN: {
            // As in the list, hdr has to be the first member so that the parent can cast its way
            // to the key.
            struct {
                NMHDR hdr;
                int wVKey = 0;
            } nm;
            nm.wVKey = int(wParam);
            notifyParent(hwnd, TVN_KEYDOWN, &nm.hdr);
            int vk = int(wParam);
            // Read after the notification, whose handler may have moved the selection or deleted
            // items.
            HTREEITEM sel = treeGetSelection(hwnd);
            std::vector<TreeRow> rows;
            {
                // The visible rows are copied under the lock; the selection calls below run
                // without it and notify the parent.
                Lock lock(mu());
                WindowPtr w = windowLocked(hwnd);
                if (!w) return 0;
                visibleRowsLocked(*w, w->ctl.roots, 0, rows);
            }
            auto pos = std::find_if(rows.begin(), rows.end(),
                                    [&](const TreeRow& r) { return r.item == num(sel); });
            if (vk == VK_DOWN || vk == VK_UP) {
                if (rows.empty()) return 0;
                // With no selection, or one hidden under a collapsed parent, either arrow key goes
                // to the first row; otherwise the move stops at both ends.
                std::ptrdiff_t i = pos == rows.end() ? 0 : pos - rows.begin();
                i = std::clamp<std::ptrdiff_t>(i + (vk == VK_DOWN ? 1 : -1), 0,
                                               std::ptrdiff_t(rows.size()) - 1);
                if (pos == rows.end()) i = 0;
                treeSelectItem(hwnd, handle<HTREEITEM>(rows[std::size_t(i)].item), TVC_BYKEYBOARD);
            } else if (vk == VK_RIGHT && sel) {
                // treeExpand itself refuses an item without children or one that is open already,
                // so Right does nothing there.
                treeExpand(hwnd, sel, TVE_EXPAND);
            } else if (vk == VK_LEFT && sel) {
                // Left closes an open item first; on a closed one it moves to the parent, and on a
                // closed root it does nothing.
                if (treeIsExpanded(hwnd, sel))
                    treeExpand(hwnd, sel, TVE_COLLAPSE);
                else if (HTREEITEM parent = treeGetParent(hwnd, sel))
                    treeSelectItem(hwnd, parent, TVC_BYKEYBOARD);
            }
            return 0;
        }
        case WM_PAINT:
            paintStandard(hwnd, WM_CTLCOLOREDIT, nullptr, 0);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        default:
            return defWindowProc(hwnd, msg, wParam, lParam);
    }
}

LRESULT plainProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    // A tooltip lies over other windows, so the mouse must pass through to the tool beneath it.
    if (msg == WM_NCHITTEST) return HTTRANSPARENT;
    return defWindowProc(hwnd, msg, wParam, lParam);
}

// Notifies LVN_ITEMCHANGED for each (row, old, new) of a change.
void notifyListChanges(HWND list, const std::vector<std::tuple<int, UINT, UINT, LPARAM>>& changes) {
    // Called with the lock released. The changes are copies, with the rows as numbered at the time
    // of the change, so a handler may alter the list without disturbing this loop.
    for (const auto& [row, oldState, newState, data] : changes) {
        NMLISTVIEW nm;
        nm.iItem = row;
        nm.uOldState = oldState;
        nm.uNewState = newState;
        nm.uChanged = 0x8;
        nm.lParam = data;
        notifyParent(list, LVN_ITEMCHANGED, &nm.hdr);
    }
}

// Runs f on the list with mu() held. For a handle that is gone or of another kind the result is a
// default value of f's type: 0, false, null or empty. f must not notify the parent; functions that
// need to do so collect what to send and send it after this returns.
template <typename F>
auto withList(HWND list, F f) {
    Lock lock(mu());
    WindowPtr w = windowLocked(list);
    using R = decltype(f(*w));
    if (!w || w->kind != Kind::ListView) return R();
    return f(*w);
}

// The same for a tree view: f runs under the lock, and a window that is no tree gives the default
// of its result type.
template <typename F>
auto withTree(HWND tree, F f) {
    Lock lock(mu());
    WindowPtr w = windowLocked(tree);
    using R = decltype(f(*w));
    if (!w || w->kind != Kind::TreeView) return R();
    return f(*w);
}

// The same for a combo box. The default of an int result is 0, also a valid entry index; functions
// that must answer CB_ERR for a wrong window take the lock themselves.
template <typename F>
auto withCombo(HWND combo, F f) {
    Lock lock(mu());
    WindowPtr w = windowLocked(combo);
    using R = decltype(f(*w));
    if (!w || w->kind != Kind::ComboBox) return R();
    return f(*w);
}

// Null for an item not in this tree, such as one already deleted. The pointer is good only while
// the lock is held and the node is not erased.
TreeNode* nodeLocked(Window& w, HTREEITEM item) {
    auto it = w.ctl.nodes.find(num(item));
    return it == w.ctl.nodes.end() ? nullptr : &it->second;
}

// The list that holds an item's handle: the roots for parent 0, else the parent's children. A
// parent that is not in the tree makes at() throw, so it must have been checked.
std::vector<std::uintptr_t>& siblingsLocked(Window& w, std::uintptr_t parent) {
    if (!parent) return w.ctl.roots;
    return w.ctl.nodes.at(parent).children;
}

// Gathers an item and what lies below it, children before their parent, and changes nothing.
// Deletion goes through the handles in this order and so erases no parent before its children.
void collectTreeLocked(Window& w, std::uintptr_t item, std::vector<std::uintptr_t>& out) {
    auto it = w.ctl.nodes.find(item);
    if (it == w.ctl.nodes.end()) return;
    for (auto c : it->second.children) collectTreeLocked(w, c, out);
    out.push_back(item);
}

}  // namespace

namespace detail {

// Null for an unknown or destroyed list, which users of the pointer treat as having no images. It
// points into the shared table, so it must not be kept after mu() is released.
ImageList* imageListLocked(HIMAGELIST list) {
    auto it = imageLists().find(num(list));
    return it == imageLists().end() ? nullptr : &it->second;
}

// Sends a message to the procedure of the window's kind. Progress bars and web views have no
// messages of their own; their functions work on the state directly and the default procedure does
// the rest.
LRESULT controlProc(Kind kind, HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    switch (kind) {
        case Kind::Button:
            return buttonProc(hwnd, msg, w, l);
        case Kind::Static:
            return staticProc(hwnd, msg, w, l);
        case Kind::Edit:
            return editProc(hwnd, msg, w, l);
        case Kind::ComboBox:
            return comboProc(hwnd, msg, w, l);
        case Kind::ListView:
            return listProc(hwnd, msg, w, l);
        case Kind::TreeView:
            return treeProc(hwnd, msg, w, l);
        case Kind::Tooltip:
            return plainProc(hwnd, msg, w, l);
        case Kind::Dialog:
            return defDlgProc(hwnd, msg, w, l);
        case Kind::Progress:
        case Kind::WebView:
        case Kind::Generic:
        default:
            return defWindowProc(hwnd, msg, w, l);
    }
}

}  // namespace detail

// ---- buttons and statics -----------------------------------------------------------------------

int buttonCheck(HWND button) { return int(sendMessage(button, BM_GETCHECK)); }
// Goes through BM_SETCHECK, so buttonProc's rules apply: types without a check ignore it. The
// parent gets no BN_CLICKED.
void setButtonCheck(HWND button, int check) { sendMessage(button, BM_SETCHECK, WPARAM(check)); }

// Walks the ids from first to last, both included, and skips those without a control. One button
// ends up checked, or none when check lies outside the range. No click is reported.
void checkRadioButton(HWND dialog, int first, int last, int check) {
    for (int id = first; id <= last; ++id)
        if (HWND b = getDlgItem(dialog, id))
            setButtonCheck(b, id == check ? BST_CHECKED : BST_UNCHECKED);
}

bool isDlgButtonChecked(HWND dialog, int id) {
    HWND b = getDlgItem(dialog, id);
    // An indeterminate three-state box does not count as checked.
    return b && buttonCheck(b) == BST_CHECKED;
}

void checkDlgButton(HWND dialog, int id, int check) {
    if (HWND b = getDlgItem(dialog, id)) setButtonCheck(b, check);
}

void clickButton(HWND button) { sendMessage(button, BM_CLICK); }

// Stores the image and hands back the one before it; neither is deleted here, so the caller
// remains responsible for the old one. A picture static also takes on the image's size, unless its
// style keeps it fixed.
HGDIOBJ setControlImage(HWND control, int type, HGDIOBJ image) {
    HGDIOBJ old = nullptr;
    bool resize = false;
    {
        Lock lock(mu());
        WindowPtr w = windowLocked(control);
        if (!w) return nullptr;
        old = w->ctl.image;
        w->ctl.image = image;
        w->ctl.imageType = type;
        markDirtyLocked(*w, true);
        // The static type bits mean something else in a button's style, hence the test of the kind
        // beside them.
        std::uint32_t t = w->style & SS_TYPEMASK;
        resize = w->kind == Kind::Static && (t == SS_BITMAP || t == SS_ICON) && image &&
                 !(w->style & (SS_CENTERIMAGE | 0x40));
    }
    if (resize) {
        // Done after the lock is released, because a size change sends messages to the window. An
        // icon counts as 32 by 32; the position stays because of SWP_NOMOVE.
        SIZE s = type == IMAGE_BITMAP ? bitmapSize(image) : SIZE{32, 32};
        setWindowPos(control, nullptr, 0, 0, s.cx, s.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    return old;
}

HGDIOBJ controlImage(HWND control) {
    return readWindow(control, HGDIOBJ(nullptr), [](const Window& w) { return w.ctl.image; });
}

// ---- edit --------------------------------------------------------------------------------------

void limitText(HWND edit, int chars) { sendMessage(edit, EM_LIMITTEXT, WPARAM(chars)); }
void setReadOnly(HWND edit, bool readOnly) { sendMessage(edit, EM_SETREADONLY, WPARAM(readOnly)); }
void editSetSel(HWND edit, int start, int end) {
    // The cast through intptr_t carries a start of -1, which drops the selection, through the
    // unsigned parameter.
    sendMessage(edit, EM_SETSEL, WPARAM(std::intptr_t(start)), LPARAM(end));
}
void editGetSel(HWND edit, int& start, int& end) {
    std::uint32_t b = 0, e = 0;
    // Both ends are fetched through pointers, not from the packed result, which has 16 bits for
    // each. They begin at 0 in case nothing fills them.
    sendMessage(edit, EM_GETSEL, WPARAM(&b), LPARAM(&e));
    start = int(b);
    end = int(e);
}
RECT editGetRect(HWND edit) {
    RECT r;
    sendMessage(edit, EM_GETRECT, 0, LPARAM(&r));
    return r;
}
// The result packs the character index low and the line high, or is -1 if the window is no edit.
// The point is packed too, so its coordinates must fit in 16 bits.
LRESULT editCharFromPos(HWND edit, POINT client) {
    return sendMessage(edit, EM_CHARFROMPOS, 0, makeLParam(client.x, client.y));
}
bool editPosFromChar(HWND edit, int index, POINT& at) {
    // Refused here because a negative index would turn into a huge unsigned one.
    if (index < 0) return false;
    LRESULT r = sendMessage(edit, EM_POSFROMCHAR, WPARAM(index), 0);
    // -1 tells that there is no such character; at keeps its old value then.
    if (r == -1) return false;
    at = POINT{xOfLParam(r), yOfLParam(r)};
    return true;
}

// ---- combo box ---------------------------------------------------------------------------------

int comboInsertString(HWND combo, int index, std::wstring_view text) {
    return withCombo(combo, [&](Window& w) {
        auto& items = w.ctl.comboItems;
        // An index outside the entries means append; the index really used is returned. The new
        // entry starts with item data 0.
        if (index < 0 || index > int(items.size())) index = int(items.size());
        items.insert(items.begin() + index, {std::wstring(text), 0});
        // The selection stays on the same entry: with entry 2 selected, an insertion at 1 makes it
        // 3. No selection, -1, is below every index and stays.
        if (w.ctl.comboSel >= index) ++w.ctl.comboSel;
        markDirtyLocked(w, true);
        return index;
    });
}

int comboAddString(HWND combo, std::wstring_view text) {
    int index = withCombo(combo, [&](Window& w) {
        auto& items = w.ctl.comboItems;
        if (!(w.style & CBS_SORT)) return int(items.size());
        // Upper bound puts a new entry behind those that compare equal, ignoring case. It takes
        // the entries to be in order already, which holds as long as a sorted box is filled
        // through this function.
        auto it = std::upper_bound(
            items.begin(), items.end(), text,
            [](std::wstring_view t, const auto& e) { return icompare(t, e.first) < 0; });
        return int(it - items.begin());
    });
    return comboInsertString(combo, index, text);
}

int comboDeleteString(HWND combo, int index) {
    return withCombo(combo, [&](Window& w) {
        auto& items = w.ctl.comboItems;
        // The result is the number of entries left, or CB_ERR if the index names none.
        if (index < 0 || index >= int(items.size())) return CB_ERR;
        items.erase(items.begin() + index);
        // Deleting the selected entry leaves nothing selected and empties the shown text. Deleting
        // an earlier one moves the number down, from 3 to 2, with the entry and text unchanged.
        if (w.ctl.comboSel == index) {
            w.ctl.comboSel = -1;
            w.text.clear();
        } else if (w.ctl.comboSel > index) {
            --w.ctl.comboSel;
        }
        markDirtyLocked(w, true);
        return int(items.size());
    });
}

void comboResetContent(HWND combo) {
    withCombo(combo, [](Window& w) {
        w.ctl.comboItems.clear();
        // Selection and shown text go with the entries, or they would speak of one that no longer
        // exists.
        w.ctl.comboSel = -1;
        w.text.clear();
        markDirtyLocked(w, true);
        return 0;
    });
}

int comboGetCount(HWND combo) {
    return withCombo(combo, [](Window& w) { return int(w.ctl.comboItems.size()); });
}

int comboGetCurSel(HWND combo) {
    // Locks by itself and not through withCombo, whose default of 0 would name the first entry
    // where CB_ERR is meant.
    Lock lock(mu());
    WindowPtr w = windowLocked(combo);
    return w && w->kind == Kind::ComboBox ? w->ctl.comboSel : CB_ERR;
}

// Selects an entry and copies its text into the window text, which painting shows. An index
// outside the entries clears both and returns CB_ERR, so clearing on purpose with -1 returns
// CB_ERR too. The parent is not told; comboSelectByUser adds that.
int comboSetCurSel(HWND combo, int index) {
    Lock lock(mu());
    WindowPtr w = windowLocked(combo);
    if (!w || w->kind != Kind::ComboBox) return CB_ERR;
    if (index < 0 || index >= int(w->ctl.comboItems.size())) {
        w->ctl.comboSel = -1;
        w->text.clear();
        markDirtyLocked(*w, true);
        return CB_ERR;
    }
    w->ctl.comboSel = index;
    w->text = w->ctl.comboItems[std::size_t(index)].first;
    markDirtyLocked(*w, true);
    return index;
}

std::wstring comboGetText(HWND combo, int index) {
    return withCombo(combo, [&](Window& w) {
        if (index < 0 || index >= int(w.ctl.comboItems.size())) return std::wstring();
        return w.ctl.comboItems[std::size_t(index)].first;
    });
}

int comboFindStringExact(HWND combo, int start, std::wstring_view text) {
    Lock lock(mu());
    WindowPtr w = windowLocked(combo);
    if (!w || w->kind != Kind::ComboBox) return CB_ERR;
    const auto& items = w->ctl.comboItems;
    int n = int(items.size());
    for (int k = 1; k <= n; ++k) {
        // Begins after start and wraps round, so start itself is tried last: with 3 entries and
        // start 1 the order is 2, 0, 1. A negative start searches from entry 0. Case is ignored.
        int i = (start + k + n) % n;
        if (start < 0) i = k - 1;
        if (iequals(items[std::size_t(i)].first, text)) return i;
    }
    return CB_ERR;
}

bool comboSetItemData(HWND combo, int index, LPARAM data) {
    return withCombo(combo, [&](Window& w) {
        if (index < 0 || index >= int(w.ctl.comboItems.size())) return false;
        // No redraw is asked for, as the data is not shown.
        w.ctl.comboItems[std::size_t(index)].second = data;
        return true;
    });
}

LPARAM comboGetItemData(HWND combo, int index) {
    return withCombo(combo, [&](Window& w) {
        // An index outside the entries gives CB_ERR, which a caller cannot tell from stored data
        // of the same value.
        if (index < 0 || index >= int(w.ctl.comboItems.size())) return LPARAM(CB_ERR);
        return w.ctl.comboItems[std::size_t(index)].second;
    });
}

// The selection changes first, so the parent's CBN_SELCHANGE handler reads the new entry. The
// notification goes out even if the same entry is chosen again.
void comboSelectByUser(HWND combo, int index) {
    comboSetCurSel(combo, index);
    commandParent(combo, CBN_SELCHANGE);
}

// ---- progress ----------------------------------------------------------------------------------

template <typename F>
auto withBar(HWND bar, F f) {
    // Unlike the other helpers, this one marks the bar for redrawing after each call on a progress
    // bar. The getters therefore use readWindow, which has no need to.
    Lock lock(mu());
    WindowPtr w = windowLocked(bar);
    using R = decltype(f(*w));
    if (!w || w->kind != Kind::Progress) return R();
    R r = f(*w);
    markDirtyLocked(*w, false);
    return r;
}

void progressSetRange(HWND bar, int low, int high) {
    withBar(bar, [&](Window& w) {
        w.ctl.rangeMin = low;
        w.ctl.rangeMax = high;
        // The position is pulled into the new range. The ends are put in order first because
        // std::clamp needs its lower bound to be no greater than the upper, and the caller may
        // give them reversed.
        w.ctl.pos = std::clamp(w.ctl.pos, std::min(low, high), std::max(low, high));
        return 0;
    });
}

int progressSetPos(HWND bar, int pos) {
    return withBar(bar, [&](Window& w) {
        int old = w.ctl.pos;
        // Clamped to the range in the same way; the caller gets the position before the change.
        w.ctl.pos = std::clamp(pos, std::min(w.ctl.rangeMin, w.ctl.rangeMax),
                               std::max(w.ctl.rangeMin, w.ctl.rangeMax));
        return old;
    });
}

int progressGetPos(HWND bar) {
    return readWindow(bar, 0, [](const Window& w) { return w.ctl.pos; });
}

void progressGetRange(HWND bar, int& low, int& high) {
    // A window that no longer exists gives 0 for both ends.
    low = readWindow(bar, 0, [](const Window& w) { return w.ctl.rangeMin; });
    high = readWindow(bar, 0, [](const Window& w) { return w.ctl.rangeMax; });
}

int progressSetStep(HWND bar, int step) {
    return withBar(bar, [&](Window& w) {
        int old = w.ctl.step;
        // The step is just stored; progressStepIt applies it.
        w.ctl.step = step;
        return old;
    });
}

int progressStepIt(HWND bar) {
    return withBar(bar, [](Window& w) {
        int old = w.ctl.pos;
        // In a range of 0..100 at 95, a step of 10 reaches 105 and wraps to 0 + (105 - 100) = 5.
        // The returned value is the 95 from before the step.
        w.ctl.pos += w.ctl.step;
        // The bar wraps to the start when a step passes the end, as the platform's does.
        if (w.ctl.pos > w.ctl.rangeMax) w.ctl.pos = w.ctl.rangeMin + (w.ctl.pos - w.ctl.rangeMax);
        return old;
    });
}

// ---- image lists -------------------------------------------------------------------------------

HIMAGELIST imageListCreate(int cx, int cy, int, int) {
    Lock lock(mu());
    std::uintptr_t h = newHandle();
    ImageList il;
    // At least 1 in both directions: imageListAddMasked divides a bitmap's width by cx. The last
    // two parameters are ignored, so the list grows as images are added.
    il.cx = std::max(1, cx);
    il.cy = std::max(1, cy);
    imageLists().emplace(h, std::move(il));
    return handle<HIMAGELIST>(h);
}

// The mask bitmap is ignored; CLR_NONE makes the images go in with their colours as they are.
int imageListAdd(HIMAGELIST list, HBITMAP bitmap, HBITMAP) {
    return imageListAddMasked(list, bitmap, CLR_NONE);
}

// Cuts a bitmap into images of the list's size and returns the index of the first one added, or -1
// for an unknown bitmap or list. The pixels are copied, so the list does not depend on the bitmap
// afterwards.
int imageListAddMasked(HIMAGELIST list, HBITMAP bitmap, COLORREF mask) {
    Picture pic;
    if (!getBitmapPicture(bitmap, pic)) return -1;
    if (mask != CLR_NONE) {
        // The images hold no transparency: pixels of the mask colour take the window background
        // colour as it is now, once and for all.
        const COLORREF window = getSysColor(COLOR_WINDOW);
        for (int y = 0; y < pic.height; ++y)
            for (int x = 0; x < pic.width; ++x)
                if (pic.pixel(x, y) == mask) pic.setPixel(x, y, window);
    }
    // Reading and recolouring the picture is done before the lock is taken, so other windows do
    // not wait for it.
    Lock lock(mu());
    ImageList* il = imageListLocked(list);
    if (!il) return -1;
    int first = int(il->images.size());
    // A strip holds its images side by side: 48 pixels at cx = 16 give 3. Of a width of 40 two
    // images are taken and the last 8 columns dropped; a bitmap narrower than cx still gives one.
    int n = std::max(1, pic.width / il->cx);
    for (int k = 0; k < n; ++k) {
        // Starts black, so the parts a small bitmap does not cover have a definite colour.
        Picture img = Picture::filled(il->cx, il->cy, 0);
        for (int y = 0; y < il->cy && y < pic.height; ++y)
            for (int x = 0; x < il->cx && k * il->cx + x < pic.width; ++x)
                img.setPixel(x, y, pic.pixel(k * il->cx + x, y));
        il->images.push_back(std::move(img));
    }
    changed();
    return first;
}

int imageListCount(HIMAGELIST list) {
    Lock lock(mu());
    ImageList* il = imageListLocked(list);
    return il ? int(il->images.size()) : 0;
}

SIZE imageListIconSize(HIMAGELIST list) {
    Lock lock(mu());
    ImageList* il = imageListLocked(list);
    return il ? SIZE{il->cx, il->cy} : SIZE{};
}

bool imageListDestroy(HIMAGELIST list) {
    Lock lock(mu());
    // Controls that still hold the handle are not changed; a later lookup finds no list and they
    // are laid out as without images.
    return imageLists().erase(num(list)) > 0;
}

// ---- list view ---------------------------------------------------------------------------------

int listInsertColumn(HWND list, int index, std::wstring_view text, int width, int format) {
    return withList(list, [&](Window& w) {
        auto& cols = w.ctl.columns;
        // An index outside the columns appends; the position really used is returned.
        if (index < 0 || index > int(cols.size())) index = int(cols.size());
        cols.insert(cols.begin() + index, ListColumn{std::wstring(text), width, format});
        // The texts behind the new column move up by one: a, b, c with a column inserted at 1
        // become a, empty, b, c. Rows with too few texts need no shift, and an insertion at 0
        // leaves the texts where they are.
        for (auto& item : w.ctl.items)
            if (int(item.texts.size()) > index && index > 0)
                item.texts.insert(item.texts.begin() + index, std::wstring());
        markDirtyLocked(w, true);
        return index;
    });
}

bool listDeleteColumn(HWND list, int index) {
    return withList(list, [&](Window& w) {
        auto& cols = w.ctl.columns;
        if (index < 0 || index >= int(cols.size())) return false;
        cols.erase(cols.begin() + index);
        // Column 0 is the row's own text, which stays; a later column's texts go.
        for (auto& item : w.ctl.items)
            if (index > 0 && int(item.texts.size()) > index)
                item.texts.erase(item.texts.begin() + index);
        // Removing a heading changes how the rows look, so the list is redrawn.
        markDirtyLocked(w, true);
        return true;
    });
}

int listColumnCount(HWND list) {
    return withList(list, [](Window& w) { return int(w.ctl.columns.size()); });
}

std::wstring listColumnText(HWND list, int index) {
    return withList(list, [&](Window& w) {
        return index >= 0 && index < int(w.ctl.columns.size())
                   ? w.ctl.columns[std::size_t(index)].text
                   : std::wstring();
    });
}

int listColumnWidth(HWND list, int index) {
    return withList(list, [&](Window& w) {
        return index >= 0 && index < int(w.ctl.columns.size())
                   ? w.ctl.columns[std::size_t(index)].width
                   : 0;
    });
}

bool listSetColumnWidth(HWND list, int index, int width) {
    return withList(list, [&](Window& w) {
        if (index < 0 || index >= int(w.ctl.columns.size())) return false;
        w.ctl.columns[std::size_t(index)].width = width;
        markDirtyLocked(w, true);
        return true;
    });
}

int listInsertItem(HWND list, int index, std::wstring_view text, int image, LPARAM data) {
    return withList(list, [&](Window& w) {
        auto& items = w.ctl.items;
        // In a sorted list the given index is ignored. The row goes before the first one that
        // sorts after it, hence behind equal ones, and the caller must use the returned index.
        if (w.style & (LVS_SORTASCENDING | LVS_SORTDESCENDING)) {
            bool down = w.style & LVS_SORTDESCENDING;
            auto it = std::find_if(items.begin(), items.end(), [&](const ListItem& e) {
                // A row without texts is compared as an empty string.
                int c = icompare(
                    text, e.texts.empty() ? std::wstring_view() : std::wstring_view(e.texts[0]));
                return down ? c > 0 : c < 0;
            });
            index = int(it - items.begin());
        } else if (index < 0 || index > int(items.size())) {
            index = int(items.size());
        }
        ListItem item;
        item.texts.push_back(std::wstring(text));
        item.image = image;
        item.data = data;
        // The state image index sits in bits 12 to 15, and 1 stands for an unchecked box, so new
        // rows of a check box list start unchecked.
        if (w.ctl.listExStyle & LVS_EX_CHECKBOXES) item.state = 1u << 12;
        items.insert(items.begin() + index, std::move(item));
        markDirtyLocked(w, true);
        return index;
    });
}

bool listSetItemText(HWND list, int item, int subItem, std::wstring_view text) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size()) || subItem < 0) return false;
        auto& texts = w.ctl.items[std::size_t(item)].texts;
        // Rows store just the texts given so far and grow on demand; the ones skipped over are
        // empty. Changing the first text does not move the row in a sorted list.
        if (int(texts.size()) <= subItem) texts.resize(std::size_t(subItem) + 1);
        texts[std::size_t(subItem)] = text;
        markDirtyLocked(w, true);
        return true;
    });
}

std::wstring listGetItemText(HWND list, int item, int subItem) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size()) || subItem < 0) return std::wstring();
        const auto& texts = w.ctl.items[std::size_t(item)].texts;
        // A missing text and an empty one look the same to the caller, as does a row that does not
        // exist.
        return subItem < int(texts.size()) ? texts[std::size_t(subItem)] : std::wstring();
    });
}

bool listDeleteItem(HWND list, int item) {
    LPARAM data = 0;
    bool ok = withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return false;
        // Saved before the row goes, so the notification can still carry it.
        data = w.ctl.items[std::size_t(item)].data;
        w.ctl.items.erase(w.ctl.items.begin() + item);
        markDirtyLocked(w, true);
        return true;
    });
    // Sent without the lock and with the row already gone: iItem is its old number, which may now
    // name the next row, so the parent has to identify it by lParam.
    if (ok) {
        NMLISTVIEW nm;
        nm.iItem = item;
        nm.lParam = data;
        notifyParent(list, LVN_DELETEITEM, &nm.hdr);
    }
    return ok;
}

bool listDeleteAllItems(HWND list) {
    bool ok = withList(list, [](Window& w) {
        w.ctl.items.clear();
        markDirtyLocked(w, true);
        return true;
    });
    // One notification stands for the whole list; the rows are not reported singly, so a parent
    // that frees data per row must do it on this message.
    if (ok) {
        NMLISTVIEW nm;
        notifyParent(list, LVN_DELETEALLITEMS, &nm.hdr);
    }
    return ok;
}

int listGetItemCount(HWND list) {
    return withList(list, [](Window& w) { return int(w.ctl.items.size()); });
}

// Changes the state bits named by mask on one row, or on the whole list for item -1, and keeps the
// rules of a single focused row and of LVS_SINGLESEL. The parent hears LVN_ITEMCHANGED for each
// row whose state really changed, so setting the same state again is silent.
bool listSetItemState(HWND list, int item, UINT state, UINT mask) {
    std::vector<std::tuple<int, UINT, UINT, LPARAM>> changes;
    bool ok = withList(list, [&](Window& w) {
        auto& items = w.ctl.items;
        if (item >= int(items.size()) || item < -1) return false;
        // Changes the bits in m alone and notes the old and new state if they differ; the notes
        // are sent once the lock is released.
        auto apply = [&](int i, UINT s, UINT m) {
            ListItem& e = items[std::size_t(i)];
            UINT old = e.state;
            e.state = (e.state & ~m) | (s & m);
            if (e.state != old) changes.emplace_back(i, old, e.state, e.data);
        };
        bool selecting = (mask & LVIS_SELECTED) && (state & LVIS_SELECTED);
        bool focusing = (mask & LVIS_FOCUSED) && (state & LVIS_FOCUSED);
        // Giving one row the focus takes it from the others, and in a single-selection list
        // selecting it does the same with the selection. These rows are noted first, so the parent
        // hears of the deselected row before the selected one.
        if (item >= 0 && ((selecting && (w.style & LVS_SINGLESEL)) || focusing))
            for (int i = 0; i < int(items.size()); ++i)
                if (i != item)
                    apply(i, 0,
                          (selecting && (w.style & LVS_SINGLESEL) ? LVIS_SELECTED : 0) |
                              (focusing ? LVIS_FOCUSED : 0));
        if (item == -1)
            for (int i = 0; i < int(items.size()); ++i) apply(i, state, mask);
        else
            apply(item, state, mask);
        if (!changes.empty()) markDirtyLocked(w, true);
        return true;
    });
    // Runs even when the row was out of range; the list of changes is then empty and nothing is
    // sent.
    notifyListChanges(list, changes);
    return ok;
}

UINT listGetItemState(HWND list, int item, UINT mask) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return UINT(0);
        return w.ctl.items[std::size_t(item)].state & mask;
    });
}

int listGetNextItem(HWND list, int start, int flags) {
    return withList(list, [&](Window& w) {
        // start itself is skipped, so -1 begins at the first row and passing the last result back
        // walks through the matches. With both flags a row must be selected and focused; without
        // flags the next row is taken.
        for (int i = start + 1; i < int(w.ctl.items.size()); ++i) {
            UINT s = w.ctl.items[std::size_t(i)].state;
            if ((flags & LVNI_SELECTED) && !(s & LVIS_SELECTED)) continue;
            if ((flags & LVNI_FOCUSED) && !(s & LVIS_FOCUSED)) continue;
            return i;
        }
        return -1;
    });
}

int listGetSelectedCount(HWND list) {
    return withList(list, [](Window& w) {
        return int(std::count_if(w.ctl.items.begin(), w.ctl.items.end(),
                                 [](const ListItem& e) { return e.state & LVIS_SELECTED; }));
    });
}

bool listSetItemData(HWND list, int item, LPARAM data) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return false;
        // Not shown anywhere, so nothing is redrawn.
        w.ctl.items[std::size_t(item)].data = data;
        return true;
    });
}

LPARAM listGetItemData(HWND list, int item) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return LPARAM(0);
        return w.ctl.items[std::size_t(item)].data;
    });
}

int listGetItemImage(HWND list, int item) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return -1;
        return w.ctl.items[std::size_t(item)].image;
    });
}

bool listSetItemImage(HWND list, int item, int image) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return false;
        w.ctl.items[std::size_t(item)].image = image;
        // The image is part of the row's look, hence the redraw that listSetItemData does not
        // need.
        markDirtyLocked(w, true);
        return true;
    });
}

int listFindItem(HWND list, int start, std::wstring_view text) {
    return withList(list, [&](Window& w) {
        // The search starts after start and does not wrap, unlike comboFindStringExact. It
        // compares the first text in full, ignoring case.
        for (int i = start + 1; i < int(w.ctl.items.size()); ++i) {
            const auto& t = w.ctl.items[std::size_t(i)].texts;
            if (!t.empty() && iequals(t[0], text)) return i;
        }
        return -1;
    });
}

int listGetStringWidth(HWND list, std::wstring_view text) {
    // The bare text width in the list's own font; a caller sizing a column has to add its margins.
    return withList(list, [&](Window& w) { return textExtent(fontLocked(w.font), text).cx; });
}

std::uint32_t listSetExtendedStyle(HWND list, std::uint32_t mask, std::uint32_t style) {
    return withList(list, [&](Window& w) {
        std::uint32_t old = w.ctl.listExStyle;
        // A mask of 0 means that style replaces the whole value; otherwise bits outside the mask
        // are kept. The value before the change is returned.
        if (!mask) mask = 0xFFFFFFFF;
        w.ctl.listExStyle = (old & ~mask) | (style & mask);
        // When check boxes are switched on, rows without a state image become unchecked; rows that
        // have one keep it, so an earlier check survives.
        if ((w.ctl.listExStyle & LVS_EX_CHECKBOXES) && !(old & LVS_EX_CHECKBOXES))
            for (auto& item : w.ctl.items)
                if (!(item.state & LVIS_STATEIMAGEMASK)) item.state |= 1u << 12;
        markDirtyLocked(w, true);
        return old;
    });
}

std::uint32_t listGetExtendedStyle(HWND list) {
    return withList(list, [](Window& w) { return w.ctl.listExStyle; });
}

HIMAGELIST listSetImageList(HWND list, HIMAGELIST images, int which) {
    return withList(list, [&](Window& w) {
        // Kinds other than normal and state share the small image slot. The old handle is returned
        // and its list not destroyed, so it stays the caller's.
        HIMAGELIST& slot = which == LVSIL_NORMAL  ? w.ctl.normalImages
                           : which == LVSIL_STATE ? w.ctl.stateImages
                                                  : w.ctl.smallImages;
        HIMAGELIST old = slot;
        slot = images;
        markDirtyLocked(w, true);
        return old;
    });
}

HIMAGELIST listGetImageList(HWND list, int which) {
    return withList(list, [&](Window& w) {
        return which == LVSIL_NORMAL  ? w.ctl.normalImages
               : which == LVSIL_STATE ? w.ctl.stateImages
                                      : w.ctl.smallImages;
    });
}

bool listGetCheckState(HWND list, int item) {
    // Image 1 is unchecked and 2 checked: 2 - 1 = 1 gives true and 1 - 1 = 0 false. With no state
    // image, 0 - 1 wraps to the largest unsigned value, which is not 1 and so false.
    return ((listGetItemState(list, item, LVIS_STATEIMAGEMASK) >> 12) - 1) == 1;
}

bool listSetCheckState(HWND list, int item, bool check) {
    // Writes 0x2000 for checked or 0x1000 for unchecked through listSetItemState, so the parent
    // gets LVN_ITEMCHANGED when the check really changes.
    return listSetItemState(list, item, (check ? 2u : 1u) << 12, LVIS_STATEIMAGEMASK);
}

// Row positions are worked out without a scroll offset, so there is nothing to move; the answer
// just tells whether the row exists.
bool listEnsureVisible(HWND list, int item) { return item >= 0 && item < listGetItemCount(list); }

bool listGetItemRect(HWND list, int item, RECT& r) {
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return false;
        int h = rowHeightLocked(w);
        // With a header and rows of 18 pixels each, row 2 starts at 18 + 2 * 18 = 54.
        int top = headerHeightLocked(w) + item * h;
        int width = 0;
        for (const auto& c : w.ctl.columns) width += c.width;
        // The row reaches over the columns or the window's width, whichever is larger, so it is
        // never narrower than the list.
        r = RECT{0, top, std::max(width, w.rect.width()), top + h};
        return true;
    });
}

bool listGetSubItemRect(HWND list, int item, int subItem, int code, RECT& r) {
    // Only the whole cell can be asked for; other parts give false and leave r alone.
    if (code != LVIR_BOUNDS) return false;
    return withList(list, [&](Window& w) {
        if (item < 0 || item >= int(w.ctl.items.size())) return false;
        if (subItem < 0 || subItem >= int(w.ctl.columns.size())) return false;
        int h = rowHeightLocked(w);
        int top = headerHeightLocked(w) + item * h;
        // The left edge is the sum of the widths before the column: with widths 50, 80 and 30,
        // column 2 covers 130..160. Column 0 covers its own width here, not the whole row.
        int left = 0;
        for (int c = 0; c < subItem; ++c) left += w.ctl.columns[std::size_t(c)].width;
        r = RECT{left, top, left + w.ctl.columns[std::size_t(subItem)].width, top + h};
        return true;
    });
}

// The header window is made when first asked for and remembered in the list. If it has been
// destroyed meanwhile, isWindow fails and a new one is made.
HWND listGetHeader(HWND list) {
    std::uintptr_t header = withList(list, [](Window& w) { return w.ctl.header; });
    if (header && isWindow(handle<HWND>(header))) return handle<HWND>(header);
    if (getClassName(list) != kListViewClass) return nullptr;
    // A class of no kind of its own: it draws nothing, the list shows the headings.
    registerClass(WindowClass{kHeaderClass, &defWindowProc});
    int height = readWindow(list, 0, [](const Window& w) { return headerHeightLocked(w); });
    RECT client;
    getClientRect(list, client);
    CreateParams p;
    p.className = kHeaderClass;
    p.style = WS_CHILD;
    p.rect = RECT{0, 0, client.width(), height};
    p.parent = list;
    // Made without the lock held, since creating a window sends messages; the handle is stored in
    // a second short step.
    HWND made = createWindow(p);
    if (!made) return nullptr;
    withList(list, [&](Window& w) {
        w.ctl.header = num(made);
        return 0;
    });
    return made;
}

// Acts as a person dragging a column's divider. The width is set first, then HDN_ENDTRACK goes to
// the header's parent, the list, whose WM_NOTIFY handling passes it to the list's own parent.
bool headerDragDivider(HWND header, int column, int width) {
    HWND list = getParent(header);
    if (!list || getClassName(header) != kHeaderClass) return false;
    if (!listSetColumnWidth(list, column, width)) return false;
    HDITEM item;
    item.mask = HDI_WIDTH;
    item.cxy = width;
    NMHEADER nm;
    nm.iItem = column;
    // item lives on this stack frame, so a handler may read pitem during the notification but must
    // not keep it.
    nm.pitem = &item;
    notifyParent(header, HDN_ENDTRACK, &nm.hdr);
    return true;
}

int listHitTest(HWND list, POINT client) {
    return withList(list, [&](Window& w) {
        int h = rowHeightLocked(w);
        int y = client.y - headerHeightLocked(w);
        // Tested before dividing: -5 / 18 rounds to 0 and a point on the header would count as row
        // 0.
        if (y < 0 || client.x < 0) return -1;
        // With a header and rows of 18 pixels, y = 40 gives (40 - 18) / 18 = row 1. A result past
        // the last row becomes -1.
        int row = y / h;
        return row < int(w.ctl.items.size()) ? row : -1;
    });
}

std::vector<std::vector<std::wstring>> listRows(HWND list) {
    return withList(list, [](Window& w) {
        std::vector<std::vector<std::wstring>> rows;
        std::size_t cols = std::max<std::size_t>(1, w.ctl.columns.size());
        for (const auto& item : w.ctl.items) {
            std::vector<std::wstring> row = item.texts;
            // Short rows are filled up with empty texts to the number of columns, at least one;
            // texts beyond the columns are kept.
            row.resize(std::max(cols, row.size()));
            rows.push_back(std::move(row));
        }
        return rows;
    });
}

// ---- tree view ---------------------------------------------------------------------------------

HTREEITEM treeInsertItem(HWND tree, HTREEITEM parent, HTREEITEM insertAfter, std::wstring_view text,
                         int image, int selectedImage, LPARAM data) {
    return withTree(tree, [&](Window& w) -> HTREEITEM {
        // Null and TVI_ROOT both mean the top level, stored as parent 0.
        std::uintptr_t p = (parent == TVI_ROOT || !parent) ? 0 : num(parent);
        // A parent that is not in the tree gives a null handle; the check also keeps
        // siblingsLocked from throwing.
        if (p && !w.ctl.nodes.count(p)) return nullptr;
        std::uintptr_t id = newHandle();
        TreeNode n;
        n.parent = p;
        n.text = text;
        n.image = image;
        n.selectedImage = selectedImage;
        n.data = data;
        auto& sibs = siblingsLocked(w, p);
        auto pos = sibs.end();
        if (insertAfter == TVI_FIRST) {
            pos = sibs.begin();
        } else if (insertAfter == TVI_SORT) {
            // Goes before the first sibling that sorts after it, ignoring case; equal texts stay
            // in the order of insertion. The siblings are taken to be sorted already.
            pos = std::find_if(sibs.begin(), sibs.end(), [&](std::uintptr_t s) {
                return icompare(text, w.ctl.nodes.at(s).text) < 0;
            });
        } else if (insertAfter != TVI_LAST && insertAfter) {
            auto it = std::find(sibs.begin(), sibs.end(), num(insertAfter));
            // Directly behind the named item; if that is not among these siblings, the new item
            // goes to the end.
            if (it != sibs.end()) pos = it + 1;
        }
        sibs.insert(pos, id);
        w.ctl.nodes.emplace(id, std::move(n));
        markDirtyLocked(w, true);
        return handle<HTREEITEM>(id);
    });
}

// Deletes an item with all below it, or the whole tree for TVI_ROOT or null. A selected item among
// them leaves the tree without a selection; no other item is picked and no TVN_SELCHANGED is sent.
bool treeDeleteItem(HWND tree, HTREEITEM item) {
    std::vector<std::pair<std::uintptr_t, LPARAM>> removed;
    bool selectionGone = false;
    bool ok = withTree(tree, [&](Window& w) {
        std::vector<std::uintptr_t> ids;
        if (item == TVI_ROOT || !item) {
            for (auto r : w.ctl.roots) collectTreeLocked(w, r, ids);
            w.ctl.roots.clear();
        } else {
            TreeNode* n = nodeLocked(w, item);
            if (!n) return false;
            // Unlinked while the node still exists: finding its siblings needs n->parent, and n
            // dangles once the loop below erases the node.
            std::erase(siblingsLocked(w, n->parent), num(item));
            collectTreeLocked(w, num(item), ids);
        }
        for (auto id : ids) {
            removed.emplace_back(id, w.ctl.nodes.at(id).data);
            if (w.ctl.selected == id) {
                w.ctl.selected = 0;
                selectionGone = true;
            }
            w.ctl.nodes.erase(id);
        }
        markDirtyLocked(w, true);
        return true;
    });
    // One notification per removed item, children before their parent, sent when the tree no
    // longer has them. The handle serves as a name only; lParam is what a parent needs to free its
    // data.
    for (const auto& [id, data] : removed) {
        NMTREEVIEW nm;
        nm.itemOld.hItem = handle<HTREEITEM>(id);
        nm.itemOld.lParam = data;
        notifyParent(tree, TVN_DELETEITEM, &nm.hdr);
    }
    (void)selectionGone;
    return ok;
}

bool treeDeleteAllItems(HWND tree) { return treeDeleteItem(tree, TVI_ROOT); }

int treeGetCount(HWND tree) {
    // Counts hidden items too, as collapsed branches keep their nodes.
    return withTree(tree, [](Window& w) { return int(w.ctl.nodes.size()); });
}

HTREEITEM treeGetRoot(HWND tree) {
    return withTree(tree, [](Window& w) {
        return w.ctl.roots.empty() ? HTREEITEM(nullptr) : handle<HTREEITEM>(w.ctl.roots.front());
    });
}

HTREEITEM treeGetChild(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) -> HTREEITEM {
        // The top level counts as the children of null or TVI_ROOT, so a walk over the tree can
        // begin here as well as with treeGetRoot.
        if (!item || item == TVI_ROOT)
            return w.ctl.roots.empty() ? nullptr : handle<HTREEITEM>(w.ctl.roots.front());
        TreeNode* n = nodeLocked(w, item);
        return n && !n->children.empty() ? handle<HTREEITEM>(n->children.front()) : nullptr;
    });
}

HTREEITEM treeGetNextSibling(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) -> HTREEITEM {
        TreeNode* n = nodeLocked(w, item);
        if (!n) return nullptr;
        auto& sibs = siblingsLocked(w, n->parent);
        auto it = std::find(sibs.begin(), sibs.end(), num(item));
        // Null at the last sibling; the walk does not go on to the parent's level.
        return it != sibs.end() && it + 1 != sibs.end() ? handle<HTREEITEM>(*(it + 1)) : nullptr;
    });
}

HTREEITEM treeGetPrevSibling(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) -> HTREEITEM {
        TreeNode* n = nodeLocked(w, item);
        if (!n) return nullptr;
        auto& sibs = siblingsLocked(w, n->parent);
        auto it = std::find(sibs.begin(), sibs.end(), num(item));
        // Null at the first sibling.
        return it != sibs.end() && it != sibs.begin() ? handle<HTREEITEM>(*(it - 1)) : nullptr;
    });
}

HTREEITEM treeGetParent(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) -> HTREEITEM {
        TreeNode* n = nodeLocked(w, item);
        // A root stores its parent as 0, which becomes a null handle, so it looks the same as an
        // unknown item.
        return n ? handle<HTREEITEM>(n->parent) : nullptr;
    });
}

bool treeItemHasChildren(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        return n && !n->children.empty();
    });
}

HTREEITEM treeGetSelection(HWND tree) {
    return withTree(tree, [](Window& w) { return handle<HTREEITEM>(w.ctl.selected); });
}

// Works in three steps: check the request and note both items under the lock, ask the parent by
// TVN_SELCHANGING, then make the change and report TVN_SELCHANGED. A null item clears the
// selection. cause is passed on in action, so the parent can tell the mouse from the keyboard or
// the program.
bool treeSelectItem(HWND tree, HTREEITEM item, int cause) {
    NMTREEVIEW nm;
    nm.action = UINT(cause);
    bool proceed = withTree(tree, [&](Window& w) {
        if (item && !nodeLocked(w, item)) return false;
        if (w.ctl.selected == num(item)) return false;
        nm.itemOld.hItem = handle<HTREEITEM>(w.ctl.selected);
        if (TreeNode* o = nodeLocked(w, nm.itemOld.hItem)) nm.itemOld.lParam = o->data;
        nm.itemNew.hItem = item;
        if (TreeNode* n = nodeLocked(w, item)) nm.itemNew.lParam = n->data;
        return true;
    });
    // Nothing to do: true if the item is selected already, false if it is not in the tree. Neither
    // case notifies the parent.
    if (!proceed) return item == treeGetSelection(tree);
    // A non-zero answer forbids the change, and the old selection stays.
    if (notifyParent(tree, TVN_SELCHANGING, &nm.hdr)) return false;
    withTree(tree, [&](Window& w) {
        // The nodes are looked up again by handle, because the handler just called may have
        // deleted or selected items.
        if (TreeNode* o = nodeLocked(w, handle<HTREEITEM>(w.ctl.selected)))
            o->state &= ~TVIS_SELECTED;
        w.ctl.selected = num(item);
        if (TreeNode* n = nodeLocked(w, item)) {
            n->state |= TVIS_SELECTED;
            // The selection is always shown: its ancestors open.
            for (std::uintptr_t p = n->parent; p; p = w.ctl.nodes.at(p).parent) {
                w.ctl.nodes.at(p).expanded = true;
                w.ctl.nodes.at(p).state |= TVIS_EXPANDED;
            }
        }
        markDirtyLocked(w, true);
        return 0;
    });
    notifyParent(tree, TVN_SELCHANGED, &nm.hdr);
    return true;
}

// Opens, closes or toggles an item in the same three steps as treeSelectItem: check, ask by
// TVN_ITEMEXPANDING, change and report. False means that nothing changed: the item is unknown, has
// no children, is in that state already, or the parent refused.
bool treeExpand(HWND tree, HTREEITEM item, UINT code) {
    NMTREEVIEW nm;
    bool expand = false;
    bool proceed = withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        if (!n || n->children.empty()) return false;
        // Toggle turns the present state round; of the other codes TVE_EXPAND opens and the rest
        // close.
        expand = code == TVE_TOGGLE ? !n->expanded : code == TVE_EXPAND;
        if (expand == n->expanded) return false;
        nm.itemNew.hItem = item;
        nm.itemNew.lParam = n->data;
        nm.itemNew.state = n->state;
        return true;
    });
    if (!proceed) return false;
    nm.action = expand ? TVE_EXPAND : TVE_COLLAPSE;
    if (notifyParent(tree, TVN_ITEMEXPANDING, &nm.hdr)) return false;
    bool selectionInside = false;
    withTree(tree, [&](Window& w) {
        // Found again after the notification: the parent may have deleted the item, or filled in
        // children, while it was asked.
        TreeNode* n = nodeLocked(w, item);
        if (!n) return 0;
        n->expanded = expand;
        if (expand)
            n->state |= TVIS_EXPANDED;
        else
            n->state &= ~TVIS_EXPANDED;
        if (!expand) {
            // Climbs from the selected item to its root; meeting this item as a parent on the way
            // means the selection is about to be hidden. If the item itself is selected it is not
            // met as a parent, and the selection stays.
            for (std::uintptr_t p = w.ctl.selected; p; p = w.ctl.nodes.at(p).parent)
                if (w.ctl.nodes.at(p).parent == num(item)) selectionInside = true;
        }
        markDirtyLocked(w, true);
        return 0;
    });
    // Reported before the selection is moved, so a parent sees TVN_ITEMEXPANDED first and then the
    // selection messages.
    notifyParent(tree, TVN_ITEMEXPANDED, &nm.hdr);
    // A collapsed item takes over the selection of a hidden descendant.
    if (selectionInside) treeSelectItem(tree, item, TVC_UNKNOWN);
    return true;
}

bool treeIsExpanded(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        return n && n->expanded;
    });
}

std::wstring treeGetItemText(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        return n ? n->text : std::wstring();
    });
}

bool treeSetItemText(HWND tree, HTREEITEM item, std::wstring_view text) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        if (!n) return false;
        n->text = text;
        // The label's width follows the text, and the geometry is worked out afresh on each call,
        // so a redraw is all that is needed.
        markDirtyLocked(w, true);
        return true;
    });
}

bool treeGetItemImage(HWND tree, HTREEITEM item, int& image, int& selectedImage) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        // For an unknown item both outputs keep their old values.
        if (!n) return false;
        image = n->image;
        selectedImage = n->selectedImage;
        return true;
    });
}

bool treeSetItemImage(HWND tree, HTREEITEM item, int image, int selectedImage) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        if (!n) return false;
        n->image = image;
        n->selectedImage = selectedImage;
        markDirtyLocked(w, true);
        return true;
    });
}

LPARAM treeGetItemData(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        return n ? n->data : LPARAM(0);
    });
}

bool treeSetItemData(HWND tree, HTREEITEM item, LPARAM data) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        if (!n) return false;
        // As with list rows, the data is not shown and needs no redraw.
        n->data = data;
        return true;
    });
}

UINT treeGetItemState(HWND tree, HTREEITEM item, UINT mask) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        return n ? n->state & mask : UINT(0);
    });
}

bool treeSetItemState(HWND tree, HTREEITEM item, UINT state, UINT mask) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        if (!n) return false;
        // Changes the stored bits alone. Whether the item is open or selected is kept apart from
        // them, in expanded and ctl.selected, which treeExpand and treeSelectItem set together
        // with the matching bits.
        n->state = (n->state & ~mask) | (state & mask);
        markDirtyLocked(w, true);
        return true;
    });
}

HIMAGELIST treeSetImageList(HWND tree, HIMAGELIST images, int) {
    return withTree(tree, [&](Window& w) {
        // The tree keeps one image list, whichever kind is asked for; the old handle goes back to
        // the caller. The images also set the row height and shift the labels.
        HIMAGELIST old = w.ctl.treeImages;
        w.ctl.treeImages = images;
        markDirtyLocked(w, true);
        return old;
    });
}

HIMAGELIST treeGetImageList(HWND tree, int) {
    return withTree(tree, [](Window& w) { return w.ctl.treeImages; });
}

bool treeEnsureVisible(HWND tree, HTREEITEM item) {
    return withTree(tree, [&](Window& w) {
        TreeNode* n = nodeLocked(w, item);
        if (!n) return false;
        // Opens the levels above the item without asking or telling the parent window, unlike
        // treeExpand.
        for (std::uintptr_t p = n->parent; p; p = w.ctl.nodes.at(p).parent)
            w.ctl.nodes.at(p).expanded = true;
        markDirtyLocked(w, true);
        return true;
    });
}

bool treeGetItemRect(HWND tree, HTREEITEM item, RECT& r, bool textOnly) {
    return withTree(tree, [&](Window& w) {
        TreeGeometry g;
        // An item hidden under a collapsed parent has no rectangle; the answer is false and r is
        // unchanged.
        if (!treeGeometryLocked(w, num(item), g)) return false;
        r = textOnly ? g.label : g.row;
        return true;
    });
}

bool treeGetItemPartRect(HWND tree, HTREEITEM item, UINT part, RECT& r) {
    return withTree(tree, [&](Window& w) {
        TreeGeometry g;
        if (!treeGeometryLocked(w, num(item), g)) return false;
        if (part == TVHT_ONITEMBUTTON) {
            // The button and icon rectangles are computed even where nothing is drawn, so a
            // missing button or an icon of no width has to be refused here. Other part codes give
            // the label.
            if (!g.hasButton) return false;
            r = g.button;
        } else if (part == TVHT_ONITEMICON) {
            if (g.icon.empty()) return false;
            r = g.icon;
        } else {
            r = g.label;
        }
        return true;
    });
}

HTREEITEM treeHitTest(HWND tree, TVHITTESTINFO& info) {
    // Set first, so a point beside the rows leaves TVHT_NOWHERE and a null item in info.
    info.flags = TVHT_NOWHERE;
    info.hItem = nullptr;
    return withTree(tree, [&](Window& w) -> HTREEITEM {
        std::vector<TreeRow> rows;
        visibleRowsLocked(w, w.ctl.roots, 0, rows);
        for (const auto& row : rows) {
            TreeGeometry g;
            if (!treeGeometryLocked(w, row.item, g) || !g.row.contains(info.pt)) continue;
            info.hItem = handle<HTREEITEM>(row.item);
            // Tested from the left inwards: button, icon, label. What is left of the icon and no
            // button is indent, and what remains lies to the right of the label. The row is
            // already known to hold the point, so the label test needs x alone.
            if (g.hasButton && g.button.contains(info.pt))
                info.flags = TVHT_ONITEMBUTTON;
            else if (g.icon.contains(info.pt))
                info.flags = TVHT_ONITEMICON;
            else if (info.pt.x >= g.label.left && info.pt.x < g.label.right)
                info.flags = TVHT_ONITEMLABEL;
            else if (info.pt.x < g.icon.left)
                info.flags = TVHT_ONITEMINDENT;
            else
                info.flags = TVHT_ONITEMRIGHT;
            return info.hItem;
        }
        return nullptr;
    });
}

// Lists the tree as text, two blanks per level, a parent before its children. Collapsed branches
// are included, unlike in visibleRowsLocked.
std::vector<std::wstring> treeLines(HWND tree) {
    return withTree(tree, [](Window& w) {
        std::vector<std::wstring> out;
        std::function<void(const std::vector<std::uintptr_t>&, int)> walk =
            [&](const std::vector<std::uintptr_t>& items, int level) {
                for (auto id : items) {
                    const TreeNode& n = w.ctl.nodes.at(id);
                    std::wstring line(std::size_t(level) * 2, L' ');
                    line += n.text;
                    out.push_back(line);
                    walk(n.children, level + 1);
                }
            };
        walk(w.ctl.roots, 0);
        return out;
    });
}

// ---- tooltip -----------------------------------------------------------------------------------

template <typename F>
auto withTip(HWND tip, F f) {
    // As withList, for a tooltip window: f runs under the lock and another kind of window gives
    // the default result.
    Lock lock(mu());
    WindowPtr w = windowLocked(tip);
    using R = decltype(f(*w));
    if (!w || w->kind != Kind::Tooltip) return R();
    return f(*w);
}

bool tooltipAddTool(HWND tooltip, const ToolInfo& tool) {
    return withTip(tooltip, [&](Window& w) {
        // Tools are not checked for duplicates. With two of the same owner and id, the update
        // functions change the first and tooltipDelTool removes both.
        w.ctl.tools.push_back(tool);
        changed();
        return true;
    });
}

bool tooltipDelTool(HWND tooltip, HWND owner, std::uintptr_t id) {
    return withTip(tooltip, [&](Window& w) {
        return std::erase_if(w.ctl.tools,
                             [&](const ToolInfo& t) { return t.owner == owner && t.id == id; }) > 0;
    });
}

bool tooltipUpdateText(HWND tooltip, HWND owner, std::uintptr_t id, std::wstring_view text) {
    return withTip(tooltip, [&](Window& w) {
        for (auto& t : w.ctl.tools)
            if (t.owner == owner && t.id == id) {
                t.text = text;
                changed();
                return true;
            }
        return false;
    });
}

bool tooltipSetRect(HWND tooltip, HWND owner, std::uintptr_t id, const RECT& rect) {
    return withTip(tooltip, [&](Window& w) {
        for (auto& t : w.ctl.tools)
            if (t.owner == owner && t.id == id) {
                t.rect = rect;
                return true;
            }
        return false;
    });
}

void tooltipActivate(HWND tooltip, bool active) {
    withTip(tooltip, [&](Window& w) {
        // An inactive tooltip keeps its tools; tooltipTextFor just passes it over.
        w.ctl.active = active;
        changed();
        return 0;
    });
}

bool tooltipIsActive(HWND tooltip) {
    return withTip(tooltip, [](Window& w) { return w.ctl.active; });
}

std::vector<ToolInfo> tooltipTools(HWND tooltip) {
    return withTip(tooltip, [](Window& w) { return w.ctl.tools; });
}

std::wstring tooltipTextFor(HWND owner) {
    Lock lock(mu());
    std::wstring text;
    forEachWindowLocked([&](Window& w) {
        // Looks through the tooltips until a text is found; an empty text does not end the search.
        // Within one tooltip the owner's first tool decides, whatever its id.
        if (w.kind != Kind::Tooltip || !text.empty() || !w.ctl.active) return;
        for (const auto& t : w.ctl.tools)
            if (t.owner == owner) {
                text = t.text;
                return;
            }
    });
    return text;
}

// ---- web view ----------------------------------------------------------------------------------

template <typename F>
auto withWeb(HWND view, F f) {
    // As withList, for a web view.
    Lock lock(mu());
    WindowPtr w = windowLocked(view);
    using R = decltype(f(*w));
    if (!w || w->kind != Kind::WebView) return R();
    return f(*w);
}

bool webNavigate(HWND view, std::wstring_view url) {
    return withWeb(view, [&](Window& w) {
        w.ctl.url = url;
        // The HTML written for the earlier page goes, so webHtml is empty until webWriteHtml is
        // called again.
        w.ctl.html.clear();
        w.ctl.document = true;
        markDirtyLocked(w, true);
        return true;
    });
}

bool webWriteHtml(HWND view, std::wstring_view html) {
    return withWeb(view, [&](Window& w) {
        // Text can be written only into a document, so webNavigate has to come first; the address
        // it set stays.
        if (!w.ctl.document) return false;
        w.ctl.html = html;
        markDirtyLocked(w, true);
        return true;
    });
}

bool webPrint(HWND view, std::wstring_view header, std::wstring_view footer) {
    if (!webHasDocument(view)) return false;
    CommonDialogRequest r;
    r.owner = view;
    r.title = L"Print";
    r.initialPath = webUrl(view);
    r.header = header;
    r.footer = footer;
    CommonDialogAnswer a;
    // The answer is not looked at: true means that there was a document and the dialog was asked
    // for, not that something was printed.
    printDocumentDialog(r, a);
    return true;
}

bool webSaveAs(HWND view, std::wstring_view path) {
    if (!webHasDocument(view)) return false;
    CommonDialogRequest r;
    r.owner = view;
    r.title = L"Save Web Page";
    r.initialPath = path;
    r.filter = L"Web Page (*.htm;*.html)|*.htm;*.html|";
    r.defaultExt = L"htm";
    CommonDialogAnswer a;
    // Cancelling is no failure, so it returns true like a finished save.
    if (!getSaveFileName(r, a) || a.path.empty()) return true;
    const std::wstring html = webHtml(view);
    const std::wstring url = webUrl(view);
    if (!html.empty()) {
        // The three bytes are the UTF-8 byte order mark, by which a browser reads the file as
        // UTF-8 even when the page names no charset.
        std::string bytes = "\xEF\xBB\xBF" + toUtf8(html);
        return writeFile(a.path, bytes) == 0;
    }
    // Without written HTML, an address that has no "://" and does not start with "about:" is taken
    // as a file path and that file is copied. For the other addresses nothing is written.
    if (url.find(L"://") == std::wstring::npos && url.rfind(L"about:", 0) != 0)
        return copyFile(url, a.path, false) == 0;
    return true;
}

bool webRefresh(HWND view) {
    return withWeb(view, [](Window& w) {
        if (!w.ctl.document) return false;
        // A refresh leaves address and HTML alone and raises the count, so a reader that remembers
        // the last webReloadCount can see that the page has to be loaded anew.
        ++w.ctl.reloads;
        markDirtyLocked(w, true);
        return true;
    });
}

std::uint32_t webReloadCount(HWND view) {
    return withWeb(view, [](Window& w) { return w.ctl.reloads; });
}

bool webHasDocument(HWND view) {
    return withWeb(view, [](Window& w) { return w.ctl.document; });
}

std::wstring webUrl(HWND view) {
    return withWeb(view, [](Window& w) { return w.ctl.url; });
}

std::wstring webHtml(HWND view) {
    return withWeb(view, [](Window& w) { return w.ctl.html; });
}

}  // namespace plat::ui
