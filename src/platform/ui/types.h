// The window model's basic types and the numbers the logic uses: handles, rectangles, colours,
// message numbers, styles, notification codes, keys, message-box flags. The numbers are the
// platform's own, so code written for it reads the same here.
#pragma once

#include <cstdint>
#include <string>

namespace plat::ui {

// Handles are opaque numbers, never reused within a process: a handle of a destroyed window stays
// invalid.
struct WindowTag;
// One tag serves fonts, brushes, bitmaps, regions, palettes, icons and cursors, so the compiler
// does not tell these handles apart. Passing an HFONT where an HBRUSH belongs compiles; only
// GdiObject::kind shows the difference at run time.
struct GdiTag;
struct DcTag;
struct TreeItemTag;
struct ImageListTag;
struct MenuTag;
using HWND = WindowTag*;
using HGDIOBJ = GdiTag*;
using HFONT = HGDIOBJ;
using HBRUSH = HGDIOBJ;
using HBITMAP = HGDIOBJ;
using HRGN = HGDIOBJ;
using HPALETTE = HGDIOBJ;
using HICON = HGDIOBJ;
using HCURSOR = HGDIOBJ;
using HDC = DcTag*;
using HTREEITEM = TreeItemTag*;
using HIMAGELIST = ImageListTag*;
using HMENU = MenuTag*;

using UINT = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using COLORREF = std::uint32_t;  // 0x00BBGGRR

// Each channel is cut to eight bits before it is shifted, so 256 becomes 0 instead of spilling
// into the next channel. rgb(255, 128, 0) gives 0x000080FF, with red in the lowest byte.
constexpr COLORREF rgb(int r, int g, int b) {
    return COLORREF(r & 0xFF) | (COLORREF(g & 0xFF) << 8) | (COLORREF(b & 0xFF) << 16);
}
// The three getters ignore the top byte, so CLR_NONE reads as 255 in each channel, just like
// white. Compare with CLR_NONE before taking a colour apart.
constexpr int getRValue(COLORREF c) { return int(c & 0xFF); }
constexpr int getGValue(COLORREF c) { return int((c >> 8) & 0xFF); }
constexpr int getBValue(COLORREF c) { return int((c >> 16) & 0xFF); }
// The top byte is set, which rgb() never does, so this value stays distinct from white
// (0x00FFFFFF).
inline constexpr COLORREF CLR_NONE = 0xFFFFFFFF;  // no colour (no mask, no background)

struct POINT {
    int x = 0, y = 0;
    bool operator==(const POINT&) const = default;
};
struct SIZE {
    int cx = 0, cy = 0;
    bool operator==(const SIZE&) const = default;
};
// The right and bottom edges lie outside the rectangle. {10, 10, 30, 20} is 20 wide and 10 high;
// it contains the point (29, 19) but not (30, 20).
struct RECT {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    // Also true for crossed edges, where width() or height() is negative, so test this before
    // using either as a size.
    bool empty() const { return right <= left || bottom <= top; }
    // Because the far edges are excluded, two rectangles side by side never both claim a point on
    // their common edge, and an empty rectangle contains no point.
    bool contains(POINT p) const {
        return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
    }
    // Compares edges, not areas: two empty rectangles at different places are unequal. intersect()
    // returns RECT{} for every empty result, so that one can be compared with RECT{}.
    bool operator==(const RECT&) const = default;
};
RECT intersect(const RECT& a, const RECT& b);
RECT offsetRect(RECT r, int dx, int dy);
// The amount is applied on both sides, so the size grows by twice dx and twice dy: {10, 10, 30,
// 20} by (2, 3) becomes {8, 7, 32, 23}. Negative amounts shrink, and too large a shrink crosses
// the edges, which empty() reports.
RECT inflateRect(RECT r, int dx, int dy);

// Both halves go through 16 unsigned bits, so a negative low half cannot overwrite the high one:
// (-5, 20) packs to 0x0014FFFB. Values outside 16 bits lose their upper part without notice.
constexpr LPARAM makeLParam(int lo, int hi) {
    return LPARAM(std::uint32_t(std::uint16_t(lo)) | (std::uint32_t(std::uint16_t(hi)) << 16));
}
// Packs a WM_COMMAND's wParam, with the control id low and the notification code high:
// makeWParam(7, EN_CHANGE) is 0x03000007.
constexpr WPARAM makeWParam(int lo, int hi) { return WPARAM(makeLParam(lo, hi)); }
// The result is unsigned, 0 to 65535. A packed -5 comes back as 65531, so coordinates need
// xOfLParam() and yOfLParam() instead.
constexpr int loWord(std::uintptr_t v) { return int(std::uint16_t(v & 0xFFFF)); }
// Bits above the lower 32 are dropped, so a wider value gives the same answer as its lower half.
constexpr int hiWord(std::uintptr_t v) { return int(std::uint16_t((v >> 16) & 0xFFFF)); }
// Signed coordinates of a point packed in an LPARAM.
constexpr int xOfLParam(LPARAM l) { return int(std::int16_t(l & 0xFFFF)); }
// The step through int16_t restores the sign, which matters for points left of or above the client
// area. The range is -32768 to 32767; a packed 40000 reads back as -25536.
constexpr int yOfLParam(LPARAM l) { return int(std::int16_t((l >> 16) & 0xFFFF)); }

// A default one is WM_NULL for no window, which is what Queue::last holds until a message has been
// fetched.
struct MSG {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::uint64_t time = 0;  // platform clock
    POINT pt;                // screen position of the pointer when the message was made
};

// ---- messages ----------------------------------------------------------------------------------
inline constexpr UINT WM_NULL = 0x0000, WM_CREATE = 0x0001, WM_DESTROY = 0x0002, WM_MOVE = 0x0003,
                      WM_SIZE = 0x0005, WM_ACTIVATE = 0x0006, WM_SETFOCUS = 0x0007,
                      WM_KILLFOCUS = 0x0008, WM_ENABLE = 0x000A, WM_SETREDRAW = 0x000B,
                      WM_SETTEXT = 0x000C, WM_GETTEXT = 0x000D, WM_GETTEXTLENGTH = 0x000E,
                      WM_PAINT = 0x000F, WM_CLOSE = 0x0010, WM_QUIT = 0x0012,
                      WM_ERASEBKGND = 0x0014, WM_SHOWWINDOW = 0x0018, WM_SETCURSOR = 0x0020,
                      WM_DRAWITEM = 0x002B, WM_SETFONT = 0x0030, WM_GETFONT = 0x0031,
                      WM_WINDOWPOSCHANGED = 0x0047, WM_NOTIFY = 0x004E, WM_SETICON = 0x0080,
                      WM_NCDESTROY = 0x0082, WM_NCHITTEST = 0x0084, WM_GETDLGCODE = 0x0087,
                      WM_KEYDOWN = 0x0100, WM_KEYUP = 0x0101, WM_CHAR = 0x0102,
                      WM_SYSKEYDOWN = 0x0104, WM_SYSKEYUP = 0x0105, WM_INITDIALOG = 0x0110,
                      WM_COMMAND = 0x0111, WM_SYSCOMMAND = 0x0112, WM_TIMER = 0x0113,
                      WM_CTLCOLORMSGBOX = 0x0132, WM_CTLCOLOREDIT = 0x0133,
                      WM_CTLCOLORLISTBOX = 0x0134, WM_CTLCOLORBTN = 0x0135, WM_CTLCOLORDLG = 0x0136,
                      WM_CTLCOLORSCROLLBAR = 0x0137, WM_CTLCOLORSTATIC = 0x0138,
                      WM_MOUSEMOVE = 0x0200, WM_LBUTTONDOWN = 0x0201, WM_LBUTTONUP = 0x0202,
                      WM_LBUTTONDBLCLK = 0x0203, WM_RBUTTONDOWN = 0x0204, WM_RBUTTONUP = 0x0205,
                      WM_MOUSELEAVE = 0x02A3, WM_USER = 0x0400, WM_APP = 0x8000;
inline constexpr UINT WM_MEASUREITEM = 0x002C, WM_HSCROLL = 0x0114, WM_VSCROLL = 0x0115;
// The class library's idle message: a modal loop sends it to its dialog when the queue is empty
// (wParam 0, lParam the idle count); an answer of 0 ends the idle work until the next message.
inline constexpr UINT WM_KICKIDLE = 0x036A;
inline constexpr UINT BM_GETCHECK = 0x00F0, BM_SETCHECK = 0x00F1, BM_GETSTATE = 0x00F2,
                      BM_SETSTATE = 0x00F3, BM_SETSTYLE = 0x00F4, BM_CLICK = 0x00F5,
                      BM_GETIMAGE = 0x00F6, BM_SETIMAGE = 0x00F7;
inline constexpr UINT STM_SETIMAGE = 0x0172, STM_GETIMAGE = 0x0173;
// These numbers start at WM_USER, where each window class gives them its own meaning, so they make
// sense only when sent to a dialog.
inline constexpr UINT DM_GETDEFID = WM_USER + 0, DM_SETDEFID = WM_USER + 1;
inline constexpr UINT EM_GETSEL = 0x00B0, EM_SETSEL = 0x00B1, EM_GETRECT = 0x00B2,
                      EM_SETREADONLY = 0x00CF, EM_LIMITTEXT = 0x00C5, EM_POSFROMCHAR = 0x00D6,
                      EM_CHARFROMPOS = 0x00D7;

// Notification codes of WM_COMMAND (high word of wParam).
inline constexpr int BN_CLICKED = 0, BN_DOUBLECLICKED = 5, BN_SETFOCUS = 6, BN_KILLFOCUS = 7;
// STN_CLICKED is 0 like BN_CLICKED, so the code alone does not tell a static's click from a
// button's; the control id has to.
inline constexpr int STN_CLICKED = 0, STN_DBLCLK = 1;
inline constexpr int EN_SETFOCUS = 0x0100, EN_KILLFOCUS = 0x0200, EN_CHANGE = 0x0300,
                     EN_UPDATE = 0x0400;
// Codes overlap between control classes: 1 is also STN_DBLCLK and 5 is also BN_DOUBLECLICKED. A
// handler must know which control sent the WM_COMMAND before it reads the code.
inline constexpr int CBN_SELCHANGE = 1, CBN_DBLCLK = 2, CBN_EDITCHANGE = 5;

// WM_NOTIFY codes.
inline constexpr int NM_CLICK = -2, NM_DBLCLK = -3, NM_RCLICK = -5, NM_SETFOCUS = -7,
                     NM_KILLFOCUS = -8;
// Unlike the WM_COMMAND codes, these are negative and set apart by control family, so list and
// tree codes do not collide. NMHDR::code is a signed int to match; compare it without converting
// to unsigned.
inline constexpr int LVN_ITEMCHANGING = -100, LVN_ITEMCHANGED = -101, LVN_INSERTITEM = -102,
                     LVN_DELETEITEM = -103, LVN_DELETEALLITEMS = -104, LVN_COLUMNCLICK = -108,
                     LVN_KEYDOWN = -155;
// On the platform the codes ending in ING come before the change and a nonzero answer refuses it;
// the ones ending in ED come after, when the change stands.
inline constexpr int TVN_SELCHANGING = -450, TVN_SELCHANGED = -451, TVN_ITEMEXPANDING = -454,
                     TVN_ITEMEXPANDED = -455, TVN_DELETEITEM = -457, TVN_KEYDOWN = -412;
// A header control's end of a divider drag, to its parent (the list).
inline constexpr int HDN_ENDTRACK = -327;

// ---- window styles -----------------------------------------------------------------------------
inline constexpr std::uint32_t WS_OVERLAPPED = 0x00000000, WS_POPUP = 0x80000000,
                               WS_CHILD = 0x40000000, WS_MINIMIZE = 0x20000000,
                               WS_VISIBLE = 0x10000000, WS_DISABLED = 0x08000000,
                               WS_CLIPSIBLINGS = 0x04000000, WS_CLIPCHILDREN = 0x02000000,
                               WS_CAPTION = 0x00C00000, WS_BORDER = 0x00800000,
                               WS_DLGFRAME = 0x00400000, WS_VSCROLL = 0x00200000,
                               WS_HSCROLL = 0x00100000, WS_SYSMENU = 0x00080000,
                               WS_THICKFRAME = 0x00040000, WS_GROUP = 0x00020000,
                               WS_TABSTOP = 0x00010000, WS_MINIMIZEBOX = 0x00020000,
                               WS_MAXIMIZEBOX = 0x00010000;
// These belong in exStyle, not style, and the bits overlap: WS_EX_CONTROLPARENT equals WS_TABSTOP
// and WS_EX_STATICEDGE equals WS_GROUP. A test on the wrong field quietly answers another
// question.
inline constexpr std::uint32_t WS_EX_DLGMODALFRAME = 0x00000001, WS_EX_TOPMOST = 0x00000008,
                               WS_EX_TRANSPARENT = 0x00000020, WS_EX_TOOLWINDOW = 0x00000080,
                               WS_EX_CLIENTEDGE = 0x00000200, WS_EX_CONTROLPARENT = 0x00010000,
                               WS_EX_STATICEDGE = 0x00020000, WS_EX_NOPARENTNOTIFY = 0x00000004;
// The low 16 bits of a style mean something different for each kind of window. 0x80 is
// DS_MODALFRAME on a dialog, BS_BITMAP on a button, SS_NOPREFIX on a static and ES_AUTOHSCROLL on
// an edit, so check the kind first.
inline constexpr std::uint32_t DS_SETFONT = 0x40, DS_MODALFRAME = 0x80, DS_CONTROL = 0x0400,
                               DS_CENTER = 0x0800, DS_3DLOOK = 0x0004;
// Buttons: the low four bits are the kind.
inline constexpr std::uint32_t BS_PUSHBUTTON = 0x0, BS_DEFPUSHBUTTON = 0x1, BS_CHECKBOX = 0x2,
                               BS_AUTOCHECKBOX = 0x3, BS_RADIOBUTTON = 0x4, BS_3STATE = 0x5,
                               BS_AUTO3STATE = 0x6, BS_GROUPBOX = 0x7, BS_AUTORADIOBUTTON = 0x9,
                               BS_OWNERDRAW = 0xB, BS_TYPEMASK = 0xF, BS_LEFT = 0x100,
                               BS_RIGHT = 0x200, BS_CENTER = 0x300, BS_TOP = 0x400,
                               BS_BOTTOM = 0x800, BS_VCENTER = 0xC00, BS_BITMAP = 0x80,
                               BS_MULTILINE = 0x2000, BS_NOTIFY = 0x4000, BS_FLAT = 0x8000;
// The low five bits are one number, not flags: mask with SS_TYPEMASK and compare. A bit test for
// SS_RIGHT (0x2) would also hit SS_BITMAP (0xE).
inline constexpr std::uint32_t SS_LEFT = 0x0, SS_CENTER = 0x1, SS_RIGHT = 0x2, SS_ICON = 0x3,
                               SS_BLACKRECT = 0x4, SS_GRAYRECT = 0x5, SS_WHITERECT = 0x6,
                               SS_BLACKFRAME = 0x7, SS_GRAYFRAME = 0x8, SS_WHITEFRAME = 0x9,
                               SS_SIMPLE = 0xB, SS_LEFTNOWORDWRAP = 0xC, SS_OWNERDRAW = 0xD,
                               SS_BITMAP = 0xE, SS_ETCHEDHORZ = 0x10, SS_ETCHEDVERT = 0x11,
                               SS_ETCHEDFRAME = 0x12, SS_TYPEMASK = 0x1F, SS_NOPREFIX = 0x80,
                               SS_NOTIFY = 0x100, SS_CENTERIMAGE = 0x200, SS_REALSIZEIMAGE = 0x800,
                               SS_SUNKEN = 0x1000;
// ES_LEFT is 0 and cannot be tested as a bit; left alignment is the absence of ES_CENTER and
// ES_RIGHT.
inline constexpr std::uint32_t ES_LEFT = 0x0, ES_CENTER = 0x1, ES_RIGHT = 0x2, ES_MULTILINE = 0x4,
                               ES_UPPERCASE = 0x8, ES_LOWERCASE = 0x10, ES_PASSWORD = 0x20,
                               ES_AUTOVSCROLL = 0x40, ES_AUTOHSCROLL = 0x80, ES_READONLY = 0x800,
                               ES_WANTRETURN = 0x1000, ES_NUMBER = 0x2000;
// The kind is a number in the low two bits. CBS_DROPDOWNLIST (3) contains the bit of CBS_DROPDOWN
// (2), so testing that bit alone also matches a list without an edit field.
inline constexpr std::uint32_t CBS_SIMPLE = 0x1, CBS_DROPDOWN = 0x2, CBS_DROPDOWNLIST = 0x3,
                               CBS_SORT = 0x100;
// The view is a number under LVS_TYPEMASK: LVS_LIST (3) contains the bit of LVS_REPORT (1), and
// LVS_ICON is 0. Mask and compare for equality.
inline constexpr std::uint32_t LVS_ICON = 0x0, LVS_REPORT = 0x1, LVS_SMALLICON = 0x2,
                               LVS_LIST = 0x3, LVS_TYPEMASK = 0x3, LVS_SINGLESEL = 0x4,
                               LVS_SHOWSELALWAYS = 0x8, LVS_SORTASCENDING = 0x10,
                               LVS_SORTDESCENDING = 0x20, LVS_NOCOLUMNHEADER = 0x4000,
                               LVS_NOSORTHEADER = 0x8000;
// Row height for such a list comes from the parent and is kept in ControlState::itemHeight.
inline constexpr std::uint32_t LVS_OWNERDRAWFIXED = 0x0400;
// A third set of bits, kept in ControlState::listExStyle. LVS_EX_CHECKBOXES has the value of
// LVS_SINGLESEL in style and of WS_EX_NOPARENTNOTIFY in exStyle, so the three must not be mixed.
inline constexpr std::uint32_t LVS_EX_GRIDLINES = 0x1, LVS_EX_CHECKBOXES = 0x4,
                               LVS_EX_FULLROWSELECT = 0x20;
// A tree asks for check boxes in its ordinary style, whereas a list view has them among its
// extended bits.
inline constexpr std::uint32_t TVS_HASBUTTONS = 0x1, TVS_HASLINES = 0x2, TVS_LINESATROOT = 0x4,
                               TVS_SHOWSELALWAYS = 0x20, TVS_CHECKBOXES = 0x100;
inline constexpr std::uint32_t PBS_SMOOTH = 0x1;

// ---- show, position, dialog and box codes ------------------------------------------------------
inline constexpr int SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
                     SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWNA = 8,
                     SW_RESTORE = 9;
// Several flags name what to leave alone, so passing 0 asks for a move, a resize and a new place
// in the order at once. SWP_NOSIZE | SWP_NOMOVE (0x3) changes the order only.
inline constexpr UINT SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_NOZORDER = 0x4, SWP_NOREDRAW = 0x8,
                      SWP_NOACTIVATE = 0x10, SWP_FRAMECHANGED = 0x20, SWP_SHOWWINDOW = 0x40,
                      SWP_HIDEWINDOW = 0x80, SWP_NOOWNERZORDER = 0x200;
// The same value as no window: a null hwndInsertAfter means the top of the order, not a missing
// argument. SWP_NOZORDER is what leaves the order alone.
inline const HWND HWND_TOP = nullptr;
// Plain const, because a reinterpret_cast is not allowed in a constant expression. newHandle()
// starts at 0x10000, so 1 is not a window's handle.
inline const HWND HWND_BOTTOM = reinterpret_cast<HWND>(std::uintptr_t(1));
// All bits set, the platform's -1. Handle numbers are multiples of 4, so neither this nor
// HWND_NOTOPMOST (-2) can equal one.
inline const HWND HWND_TOPMOST = reinterpret_cast<HWND>(~std::uintptr_t(0));
inline const HWND HWND_NOTOPMOST = reinterpret_cast<HWND>(~std::uintptr_t(1));

// These are both box answers and control ids: a dialog's button with id IDOK is its default until
// changed, as Window::defId starts there. 0 is not among them.
inline constexpr int IDOK = 1, IDCANCEL = 2, IDABORT = 3, IDRETRY = 4, IDIGNORE = 5, IDYES = 6,
                     IDNO = 7;
// Type, icon and default button each fill one hex digit as a number; mask before comparing.
// MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2 is 0x124, and MB_TYPEMASK takes the 4 out of it.
// MB_ICONWARNING (0x30) contains the bits of both MB_ICONERROR and MB_ICONQUESTION, so bit tests
// confuse them.
inline constexpr UINT MB_OK = 0x0, MB_OKCANCEL = 0x1, MB_ABORTRETRYIGNORE = 0x2,
                      MB_YESNOCANCEL = 0x3, MB_YESNO = 0x4, MB_RETRYCANCEL = 0x5, MB_TYPEMASK = 0xF,
                      MB_ICONHAND = 0x10, MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20,
                      MB_ICONEXCLAMATION = 0x30, MB_ICONWARNING = 0x30, MB_ICONASTERISK = 0x40,
                      MB_ICONINFORMATION = 0x40, MB_ICONMASK = 0xF0, MB_DEFBUTTON1 = 0x0,
                      MB_DEFBUTTON2 = 0x100, MB_DEFBUTTON3 = 0x200, MB_DEFMASK = 0xF00,
                      MB_APPLMODAL = 0x0, MB_SYSTEMMODAL = 0x1000, MB_TASKMODAL = 0x2000,
                      MB_SETFOREGROUND = 0x10000, MB_TOPMOST = 0x40000;

// WM_GETDLGCODE answers.
inline constexpr LRESULT DLGC_WANTARROWS = 0x1, DLGC_WANTTAB = 0x2, DLGC_WANTALLKEYS = 0x4,
                         DLGC_HASSETSEL = 0x8, DLGC_DEFPUSHBUTTON = 0x10,
                         DLGC_UNDEFPUSHBUTTON = 0x20, DLGC_RADIOBUTTON = 0x40,
                         DLGC_WANTCHARS = 0x80, DLGC_STATIC = 0x100, DLGC_BUTTON = 0x2000;
// On the platform this fills the high word of the answer to DM_GETDEFID when the low word holds an
// id, so default id 1 answers 0x534B0001. Without it the low word means nothing.
inline constexpr WPARAM DC_HASDEFID = 0x534B;

// Button check and state.
inline constexpr int BST_UNCHECKED = 0, BST_CHECKED = 1, BST_INDETERMINATE = 2, BST_PUSHED = 4,
                     BST_FOCUS = 8;

// Hit-test answers of WM_NCHITTEST.
inline constexpr LRESULT HTERROR = -2, HTTRANSPARENT = -1, HTNOWHERE = 0, HTCLIENT = 1,
                         HTCAPTION = 2;

// Mouse key state (wParam of mouse messages).
inline constexpr WPARAM MK_LBUTTON = 0x1, MK_RBUTTON = 0x2, MK_SHIFT = 0x4, MK_CONTROL = 0x8;

// Virtual keys.
inline constexpr int VK_BACK = 0x08, VK_TAB = 0x09, VK_RETURN = 0x0D, VK_SHIFT = 0x10,
                     VK_CONTROL = 0x11, VK_MENU = 0x12, VK_ESCAPE = 0x1B, VK_SPACE = 0x20,
                     VK_PRIOR = 0x21, VK_NEXT = 0x22, VK_END = 0x23, VK_HOME = 0x24, VK_LEFT = 0x25,
                     VK_UP = 0x26, VK_RIGHT = 0x27, VK_DOWN = 0x28, VK_DELETE = 0x2E,
                     VK_APPS = 0x5D, VK_F1 = 0x70, VK_F10 = 0x79;

// Owner drawing.
inline constexpr UINT ODT_LISTBOX = 2, ODT_COMBOBOX = 3, ODT_BUTTON = 4, ODT_STATIC = 5;
inline constexpr UINT ODT_LISTVIEW = 102;
inline constexpr UINT ODA_DRAWENTIRE = 0x1, ODA_SELECT = 0x2, ODA_FOCUS = 0x4;
// States combine, unlike the control types: a disabled default button carries 0x24. Test single
// bits here rather than comparing the whole value.
inline constexpr UINT ODS_SELECTED = 0x1, ODS_GRAYED = 0x2, ODS_DISABLED = 0x4, ODS_CHECKED = 0x8,
                      ODS_FOCUS = 0x10, ODS_DEFAULT = 0x20, ODS_HOTLIGHT = 0x40;

struct DRAWITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    // Unsigned, so the platform's -1 for an empty list arrives as 0xFFFFFFFF; check for it before
    // using this as an index.
    UINT itemID = 0;
    UINT itemAction = 0;
    UINT itemState = 0;
    HWND hwndItem = nullptr;
    HDC hDC = nullptr;
    RECT rcItem;
    std::uintptr_t itemData = 0;
};

// What WM_WINDOWPOSCHANGED carries.
struct WINDOWPOS {
    HWND hwnd = nullptr;
    HWND hwndInsertAfter = nullptr;
    int x = 0, y = 0, cx = 0, cy = 0;
    // SWP_ flags, to be read before the numbers: under SWP_NOMOVE x and y carry no new position,
    // and under SWP_NOSIZE cx and cy no new size.
    UINT flags = 0;
};

struct MEASUREITEMSTRUCT {
    UINT CtlType = 0;
    UINT CtlID = 0;
    UINT itemID = 0;
    UINT itemWidth = 0;
    // An answer, not only input: the parent that handles WM_MEASUREITEM writes the height here for
    // the sender to read back.
    UINT itemHeight = 0;
    std::uintptr_t itemData = 0;
};

// The common head of the WM_NOTIFY structures. A receiver looks at the sender and the code first,
// and only then knows which larger structure it may cast to.
struct NMHDR {
    HWND hwndFrom = nullptr;
    std::uintptr_t idFrom = 0;
    int code = 0;
};

// A header item as a notification carries it: the width (cxy) under the mask HDI_WIDTH.
inline constexpr UINT HDI_WIDTH = 0x1;
struct HDITEM {
    UINT mask = 0;
    int cxy = 0;
};
struct NMHEADER {
    // Must stay the first member: notifyParent() takes an NMHDR*, and the receiver casts that
    // pointer back to the whole structure.
    NMHDR hdr;
    int iItem = -1;
    int iButton = 0;
    // Null by default, so check the pointer and then HDI_WIDTH in its mask before reading the
    // width.
    HDITEM* pitem = nullptr;
};

// The window menu (system menu): its commands and item states.
inline constexpr UINT SC_CLOSE = 0xF060;
// MF_ENABLED is 0 and cannot be tested as a bit; an item is enabled when neither MF_GRAYED nor
// MF_DISABLED is set, as with 0 in Window::closeMenuState.
inline constexpr UINT MF_BYCOMMAND = 0x0, MF_ENABLED = 0x0, MF_GRAYED = 0x1, MF_DISABLED = 0x2;

// ---- system metrics and colours ----------------------------------------------------------------
inline constexpr int SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3,
                     SM_CYCAPTION = 4, SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXDLGFRAME = 7,
                     SM_CYDLGFRAME = 8, SM_CXICON = 11, SM_CYICON = 12, SM_CXFRAME = 32,
                     SM_CYFRAME = 33, SM_CXEDGE = 45, SM_CYEDGE = 46, SM_CXSMICON = 49,
                     SM_CYSMICON = 50;
// Indexes into the system colours, not colours. Both are plain integers, so COLOR_WINDOW (5) used
// as a COLORREF compiles and gives a nearly black red.
inline constexpr int COLOR_WINDOW = 5, COLOR_WINDOWTEXT = 8, COLOR_HIGHLIGHT = 13,
                     COLOR_HIGHLIGHTTEXT = 14, COLOR_BTNFACE = 15, COLOR_BTNSHADOW = 16,
                     COLOR_GRAYTEXT = 17, COLOR_BTNTEXT = 18, COLOR_BTNHIGHLIGHT = 20,
                     COLOR_3DHILIGHT = 20, COLOR_3DDKSHADOW = 21, COLOR_3DLIGHT = 22,
                     COLOR_HOTLIGHT = 26;

}  // namespace plat::ui
