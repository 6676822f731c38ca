/*
 * Models a GDI-style drawing layer in memory. Fonts, brushes, bitmaps, palettes, icons and regions
 * are entries in one handle table, device contexts are entries in another, and both are used under
 * the mutex from mu(). Drawing calls set no pixels: they resolve the handles they need, build a
 * DrawOp and append it to the context's list, which displayList returns as a copy. Text is
 * measured with integer arithmetic on character widths, and drawing uses the same layout code as
 * measuring. The helpers with Locked in their names take no lock themselves, so the functions here
 * acquire it before calling them.
 */
#include "platform/ui/gdi.h"

#include <algorithm>
#include <array>

#include "platform/system.h"
#include "platform/ui/char_widths.h"
#include "platform/ui/model.h"

namespace plat::ui {

using namespace detail;

namespace {

// The table is allocated once and never deleted, so handles can still be resolved while other
// static objects are being destroyed at exit. Callers hold mu() while they use the reference.
std::unordered_map<std::uintptr_t, GdiObject>& gdiTable() {
    static auto* t = new std::unordered_map<std::uintptr_t, GdiObject>;
    return *t;
}
// Kept apart from the object table, so a context handle never resolves as a GDI object. Like that
// table, it lives until the process ends.
std::unordered_map<std::uintptr_t, DcObject>& dcTable() {
    static auto* t = new std::unordered_map<std::uintptr_t, DcObject>;
    return *t;
}

// Em size in pixels. A negative height is the em itself, zero selects 13, and a positive height is
// a cell height of which about five sixths is em: 16 gives (80 + 3) / 6 = 13. The result is at
// least 1 for positive heights, however small.
int emOf(const LOGFONT& f) {
    if (f.height < 0) return -f.height;
    if (f.height == 0) return 13;
    return std::max(1, (f.height * 5 + 3) / 6);
}

// Weights from 600 up count as bold, which makes charAdvance widen each visible character.
bool boldOf(const LOGFONT& f) { return f.weight >= 600; }

// Also the fallback that fontLocked returns when a font handle does not resolve. The height of -11
// is what pointsToHeight gives for 8 points.
LOGFONT defaultGuiFont() {
    LOGFONT f;
    f.height = -11;
    f.faceName = L"MS Shell Dlg";
    return f;
}

// The font a new device context starts with. Its height is positive, so 16 is the cell height and
// the em comes out as 13.
LOGFONT systemFont() {
    LOGFONT f;
    f.height = 16;
    f.weight = 700;
    f.faceName = L"System";
    return f;
}

// Handles indexed by the stock object constants. Slots that stock() does not fill stay 0.
struct Stock {
    std::array<std::uintptr_t, 18> handles{};
};

// Builds the stock objects on first use. It runs inside gdiLocked and addGdiLocked, so the table
// holds them before any lookup or insertion made through those helpers.
Stock& stock() {
    static Stock* s = [] {
        auto* st = new Stock;
        // Inserts into the table directly because addGdiLocked calls stock(), which would re-enter
        // this static initialiser while it is still running. The stock flag is what makes
        // eraseGdiLocked leave the entry alone.
        auto add = [&](int index, GdiObject o) {
            o.stock = true;
            std::uintptr_t h = newHandle();
            gdiTable().emplace(h, std::move(o));
            st->handles[std::size_t(index)] = h;
        };
        auto brush = [](COLORREF c, bool hollow = false) {
            GdiObject o;
            o.kind = GdiObject::Kind::Brush;
            o.color = c;
            o.hollow = hollow;
            return o;
        };
        auto font = [](LOGFONT f) {
            GdiObject o;
            o.kind = GdiObject::Kind::Font;
            o.font = std::move(f);
            return o;
        };
        add(WHITE_BRUSH, brush(rgb(255, 255, 255)));
        add(LTGRAY_BRUSH, brush(rgb(192, 192, 192)));
        add(GRAY_BRUSH, brush(rgb(128, 128, 128)));
        add(DKGRAY_BRUSH, brush(rgb(64, 64, 64)));
        add(BLACK_BRUSH, brush(rgb(0, 0, 0)));
        // The hollow flag matters here, not the colour: fillRect and frameRect succeed without
        // recording anything, and brushColor reports no colour.
        add(NULL_BRUSH, brush(0, true));
        add(SYSTEM_FONT, font(systemFont()));
        add(DEFAULT_GUI_FONT, font(defaultGuiFont()));
        return st;
    }();
    return *s;
}

// ---- regions -----------------------------------------------------------------------------------

// a minus b as up to four rectangles.
void subtract(const RECT& a, const RECT& b, std::vector<RECT>& out) {
    RECT i = intersect(a, b);
    if (i.empty()) {
        out.push_back(a);
        return;
    }
    // The top and bottom strips take the full width of a, and the side pieces cover only the rows
    // of the overlap, so no two pieces overlap. Cutting {2,2,5,5} from {0,0,10,10} gives
    // {0,0,10,2}, {0,5,10,10}, {0,2,2,5} and {5,2,10,5}. If b covers a, nothing is added.
    if (a.top < i.top) out.push_back({a.left, a.top, a.right, i.top});
    if (i.bottom < a.bottom) out.push_back({a.left, i.bottom, a.right, a.bottom});
    if (a.left < i.left) out.push_back({a.left, i.top, i.left, i.bottom});
    if (i.right < a.right) out.push_back({i.right, i.top, a.right, i.bottom});
}

// Cuts each rectangle of a by every rectangle of b in turn, feeding the pieces left by one cut
// into the next. If the rectangles of a do not overlap, neither do those of the result.
std::vector<RECT> minus(const std::vector<RECT>& a, const std::vector<RECT>& b) {
    std::vector<RECT> result;
    for (const RECT& r : a) {
        std::vector<RECT> pieces{r}, next;
        for (const RECT& cut : b) {
            next.clear();
            for (const RECT& p : pieces) subtract(p, cut, next);
            pieces.swap(next);
            // Nothing is left of this rectangle, so the remaining cuts cannot change the outcome.
            if (pieces.empty()) break;
        }
        result.insert(result.end(), pieces.begin(), pieces.end());
    }
    return result;
}

// Classifies by the number of rectangles, not by shape: two that together form one larger
// rectangle still count as COMPLEXREGION, because adjacent pieces are not merged.
int regionKind(const std::vector<RECT>& rects) {
    return rects.empty() ? NULLREGION : rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// ---- text --------------------------------------------------------------------------------------

int lineWidth(const LOGFONT& f, std::wstring_view s) {
    int w = 0;
    for (wchar_t c : s) w += charAdvance(f, c);
    return w;
}

DcObject& dcRef(HDC dc);

// Every drawing function ends here. The clip is copied into the operation, so later clip changes
// do not affect what is already recorded. changed() is called only for contexts tied to a window;
// drawing on a memory context just extends its list.
void record(DcObject& d, DrawOp op) {
    if (d.clipped) op.clip = d.clip;
    d.ops.push_back(std::move(op));
    if (d.window) changed();
}

}  // namespace

// Computes a * b / c through a 64-bit product, rounding halves away from zero, and returns -1 when
// c is 0. Signs are removed before dividing because integer division truncates towards zero: for 5
// * 1 / 2 it computes (10 + 2) / 4 = 3, and for -5 the result is -3.
int mulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    long long p = static_cast<long long>(a) * b;
    long long q = c;
    if ((p < 0) != (q < 0)) {
        p = p < 0 ? -p : p;
        q = q < 0 ? -q : q;
        return -int((2 * p + q) / (2 * q));
    }
    p = p < 0 ? -p : p;
    q = q < 0 ? -q : q;
    return int((2 * p + q) / (2 * q));
}

// Converts points to a negative, em-based height at 96 dots per inch, the resolution getDeviceCaps
// reports. For 8 points, 8 * 96 / 72 = 10.67 rounds to 11 and gives -11.
int pointsToHeight(int points) { return -mulDiv(points, 96, 72); }

// Derives the metrics from the em alone. A positive height is used as the cell height unchanged;
// otherwise about a fifth of the em is added. For -11 the em is 11, the height 11 + 14 / 5 = 13,
// the ascent (52 + 2) / 5 = 10, the descent 3 and the internal leading 2.
TEXTMETRIC fontMetrics(const LOGFONT& font) {
    TEXTMETRIC tm;
    int em = emOf(font);
    tm.height = font.height > 0 ? font.height : em + (em + 3) / 5;
    tm.ascent = (tm.height * 4 + 2) / 5;
    // Taken as the remainder, so ascent and descent always add up to the height despite the
    // rounding above.
    tm.descent = tm.height - tm.ascent;
    tm.internalLeading = tm.height - em;
    tm.aveCharWidth = charAdvance(font, L'x');
    tm.maxCharWidth = charAdvance(font, L'W');
    tm.weight = font.weight;
    return tm;
}

// Scales the character's width in tenths of an em and rounds to whole pixels: 5 tenths at em 11
// gives (55 + 5) / 10 = 6. Line breaks take no room; any other character takes at least one pixel.
int charAdvance(const LOGFONT& font, wchar_t c) {
    if (c == L'\r' || c == L'\n') return 0;
    int em = emOf(font);
    int w = (em * charWidthTenths(c) + 5) / 10;
    // The extra width for bold grows with the em: none below 10, one pixel from 10 to 29, two from
    // 30.
    if (boldOf(font)) w += (em + 10) / 20;
    return std::max(1, w);
}

// Measures the text as a single line. Line breaks add no width and no height, and ampersands count
// as ordinary characters; layoutText is the one that interprets both.
SIZE textExtent(const LOGFONT& font, std::wstring_view text) {
    return SIZE{lineWidth(font, text), fontMetrics(font).height};
}

// Removes the ampersands that mark mnemonics. A doubled one yields one literal ampersand and a
// single one disappears, even at the end of the text: "A&&B &C" becomes "A&B C".
std::wstring stripPrefixes(std::wstring_view text) {
    std::wstring out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == L'&') {
            if (i + 1 < text.size() && text[i + 1] == L'&') {
                out += L'&';
                ++i;
            }
            continue;
        }
        out += text[i];
    }
    return out;
}

// Turns text into the lines to be drawn and their overall size. The order matters: prefixes go
// first and tabs are expanded next, so that the widths used for wrapping are those of the final
// characters. It takes no lock and reads no table, so drawText can call it while holding the
// mutex.
TextLayout layoutText(const LOGFONT& font, std::wstring_view text, int width, UINT format) {
    TextLayout out;
    std::wstring s = (format & DT_NOPREFIX) ? std::wstring(text) : stripPrefixes(text);
    if (format & DT_EXPANDTABS) {
        std::wstring t;
        // Each tab becomes eight spaces whatever column it stands in; there are no tab stops.
        for (wchar_t c : s) t += c == L'\t' ? std::wstring(8, L' ') : std::wstring(1, c);
        s.swap(t);
    }
    std::vector<std::wstring> paragraphs;
    // Single-line text loses its line breaks without a space in their place, so the words on
    // either side join up.
    if (format & DT_SINGLELINE) {
        std::wstring one;
        for (wchar_t c : s)
            if (c != L'\r' && c != L'\n') one += c;
        paragraphs.push_back(one);
    } else {
        std::wstring cur;
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Skips the carriage return of a CR LF pair and lets the line feed end the paragraph,
            // so the pair counts as one break. A lone CR or LF is a break too.
            if (s[i] == L'\r' && i + 1 < s.size() && s[i + 1] == L'\n') continue;
            if (s[i] == L'\n' || s[i] == L'\r') {
                paragraphs.push_back(cur);
                cur.clear();
            } else {
                cur += s[i];
            }
        }
        // Pushed even when empty, so empty text still yields one line of full height, and a
        // trailing line break adds an empty last line.
        paragraphs.push_back(cur);
    }
    // Without a positive width there is nothing to wrap against, and paragraphs are kept whole.
    bool wrap = (format & DT_WORDBREAK) && !(format & DT_SINGLELINE) && width > 0;
    for (const auto& para : paragraphs) {
        if (!wrap || lineWidth(font, para) <= width) {
            out.lines.push_back(para);
            continue;
        }
        // Greedy word wrap; a word wider than the line stands alone and overflows.
        std::wstring line;
        std::size_t i = 0;
        while (i < para.size()) {
            std::size_t end = para.find(L' ', i);
            if (end == std::wstring::npos) end = para.size();
            std::wstring word = para.substr(i, end - i);
            // An empty line takes the word without a separator. With room for five equal
            // characters, "aa bb cc" grows to "aa bb"; adding "cc" would exceed the width, so "aa
            // bb" is stored and "cc" starts the next line. The space at the break is dropped.
            std::wstring candidate = line.empty() ? word : line + L" " + word;
            if (!line.empty() && lineWidth(font, candidate) > width) {
                out.lines.push_back(line);
                line = word;
            } else {
                line = candidate;
            }
            i = end + 1;
        }
        out.lines.push_back(line);
    }
    int h = fontMetrics(font).height;
    // The width reported is that of the widest line, not the width asked for. It can be smaller,
    // or larger when a single word overflows.
    for (const auto& l : out.lines) out.size.cx = std::max(out.size.cx, lineWidth(font, l));
    out.size.cy = h * int(out.lines.size());
    return out;
}

// ---- objects -----------------------------------------------------------------------------------

namespace detail {

// Returns null for an unknown handle. The pointer refers into the table and holds only until the
// entry is erased, so it should not be kept after the lock is released.
GdiObject* gdiLocked(HGDIOBJ h) {
    stock();
    auto& t = gdiTable();
    auto it = t.find(num(h));
    return it == t.end() ? nullptr : &it->second;
}

// A handle of the wrong kind is treated like an unknown one, so callers need only a null check
// before using the fields of that kind.
GdiObject* gdiLocked(HGDIOBJ h, GdiObject::Kind kind) {
    GdiObject* o = gdiLocked(h);
    return o && o->kind == kind ? o : nullptr;
}

HGDIOBJ addGdiLocked(GdiObject object) {
    stock();
    std::uintptr_t h = newHandle();
    gdiTable().emplace(h, std::move(object));
    return handle<HGDIOBJ>(h);
}

// Stock entries are silently kept. Contexts are not searched for the handle, so one that has the
// object selected keeps a handle that no longer resolves.
void eraseGdiLocked(HGDIOBJ h) {
    GdiObject* o = gdiLocked(h);
    if (o && !o->stock) gdiTable().erase(num(h));
}

// Returns a copy, with the default GUI font standing in for a null, deleted or non-font handle, so
// text can always be measured.
LOGFONT fontLocked(HFONT font) {
    if (GdiObject* o = gdiLocked(font, GdiObject::Kind::Font)) return o->font;
    return defaultGuiFont();
}

DcObject* dcLocked(HDC dc) {
    auto& t = dcTable();
    auto it = t.find(num(dc));
    return it == t.end() ? nullptr : &it->second;
}

// The window decides whether drawing on the context calls changed(); a null window makes it a
// memory context. The system font is selected from the start, so text works before any
// selectObject.
HDC newDcLocked(HWND window, bool paint) {
    std::uintptr_t h = newHandle();
    DcObject d;
    d.window = window;
    d.paint = paint;
    d.font = handle<HFONT>(stock().handles[SYSTEM_FONT]);
    dcTable().emplace(h, std::move(d));
    return handle<HDC>(h);
}

// The recorded operations go with the entry. An unknown handle erases nothing.
void freeDcLocked(HDC dc) { dcTable().erase(num(dc)); }

}  // namespace detail

HFONT createFontIndirect(const LOGFONT& font) {
    Lock lock(mu());
    GdiObject o;
    o.kind = GdiObject::Kind::Font;
    o.font = font;
    return addGdiLocked(std::move(o));
}

bool getFont(HFONT font, LOGFONT& out) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(font, GdiObject::Kind::Font);
    if (!o) return false;
    out = o->font;
    return true;
}

// An index outside the array returns null; an index inside it that has no stock object returns the
// handle made from 0.
HGDIOBJ getStockObject(int which) {
    Lock lock(mu());
    if (which < 0 || which >= int(stock().handles.size())) return nullptr;
    return handle<HGDIOBJ>(stock().handles[std::size_t(which)]);
}

HBRUSH createSolidBrush(COLORREF color) {
    Lock lock(mu());
    GdiObject o;
    o.kind = GdiObject::Kind::Brush;
    // Keeps only the 24 colour bits, dropping the high byte.
    o.color = color & 0xFFFFFF;
    return addGdiLocked(std::move(o));
}

// Fails for a hollow brush as well as for an unknown handle, leaving color untouched in both
// cases.
bool brushColor(HBRUSH brush, COLORREF& color) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(brush, GdiObject::Kind::Brush);
    if (!o || o->hollow) return false;
    color = o->color;
    return true;
}

COLORREF getSysColor(int index) {
    // The classic scheme, and the high-contrast black one.
    if (highContrastOn()) {
        switch (index) {
            case COLOR_WINDOW:
            case COLOR_BTNFACE:
                return rgb(0, 0, 0);
            case COLOR_HIGHLIGHT:
                return rgb(0, 0, 128);
            case COLOR_GRAYTEXT:
                return rgb(0, 255, 0);
            case COLOR_HOTLIGHT:
                return rgb(255, 255, 0);
            // Colours not listed above, such as window text, button text and highlighted text,
            // become white to stand out against the black window and button faces.
            default:
                return rgb(255, 255, 255);
        }
    }
    switch (index) {
        case COLOR_WINDOW:
            return rgb(255, 255, 255);
        case COLOR_WINDOWTEXT:
            return rgb(0, 0, 0);
        case COLOR_HIGHLIGHT:
            return rgb(10, 36, 106);
        case COLOR_HIGHLIGHTTEXT:
            return rgb(255, 255, 255);
        case COLOR_BTNFACE:
            return rgb(212, 208, 200);
        case COLOR_BTNSHADOW:
            return rgb(128, 128, 128);
        case COLOR_GRAYTEXT:
            return rgb(128, 128, 128);
        case COLOR_BTNTEXT:
            return rgb(0, 0, 0);
        case COLOR_BTNHIGHLIGHT:
            return rgb(255, 255, 255);
        case COLOR_3DDKSHADOW:
            return rgb(64, 64, 64);
        case COLOR_3DLIGHT:
            return rgb(212, 208, 200);
        case COLOR_HOTLIGHT:
            return rgb(0, 0, 128);
        default:
            return rgb(0, 0, 0);
    }
}

// The cache is keyed by colour, not index, so COLOR_BTNFACE and COLOR_3DLIGHT share a brush in the
// classic scheme. When high contrast is switched, the same index returns a different brush, while
// handles obtained earlier keep their old colour.
HBRUSH getSysColorBrush(int index) {
    COLORREF c = getSysColor(index);
    Lock lock(mu());
    // One brush per colour, kept for the process as the system keeps its own.
    static auto* brushes = new std::map<COLORREF, std::uintptr_t>;
    auto it = brushes->find(c);
    if (it != brushes->end()) return handle<HBRUSH>(it->second);
    GdiObject o;
    o.kind = GdiObject::Kind::Brush;
    o.color = c;
    // Marked as stock so that a caller's deleteObject cannot remove a brush that the cache will
    // hand out again.
    o.stock = true;
    HGDIOBJ h = addGdiLocked(std::move(o));
    brushes->emplace(c, num(h));
    return h;
}

// Describes a fixed 1024 by 768 screen with constant border, icon and scroll bar sizes. Unlisted
// indexes give 0.
int getSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return 1024;
        case SM_CYSCREEN:
            return 768;
        case SM_CXVSCROLL:
        case SM_CYHSCROLL:
            return 16;
        case SM_CYCAPTION:
            return 19;
        case SM_CXBORDER:
        case SM_CYBORDER:
            return 1;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME:
            return 3;
        case SM_CXFRAME:
        case SM_CYFRAME:
            return 4;
        case SM_CXEDGE:
        case SM_CYEDGE:
            return 2;
        case SM_CXICON:
        case SM_CYICON:
            return 32;
        case SM_CXSMICON:
        case SM_CYSMICON:
            return 16;
        default:
            return 0;
    }
}

// Returns true for stock objects too, although eraseGdiLocked leaves them in place; false means
// only that the handle was unknown.
bool deleteObject(HGDIOBJ object) {
    Lock lock(mu());
    if (!gdiLocked(object)) return false;
    eraseGdiLocked(object);
    return true;
}

bool isGdiObject(HGDIOBJ object) {
    Lock lock(mu());
    return gdiLocked(object) != nullptr;
}

HBITMAP createBitmap(Picture picture) {
    Lock lock(mu());
    GdiObject o;
    o.kind = GdiObject::Kind::Bitmap;
    o.picture = std::move(picture);
    return addGdiLocked(std::move(o));
}

bool getBitmapPicture(HBITMAP bitmap, Picture& out) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(bitmap, GdiObject::Kind::Bitmap);
    if (!o) return false;
    out = o->picture;
    return true;
}

// The pointer is used after the lock is gone. Adding other objects does not invalidate it, but
// deleting the bitmap does.
const Picture* bitmapPicture(HBITMAP bitmap) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(bitmap, GdiObject::Kind::Bitmap);
    return o ? &o->picture : nullptr;  // unordered_map nodes never move
}

SIZE bitmapSize(HBITMAP bitmap) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(bitmap, GdiObject::Kind::Bitmap);
    return o ? SIZE{o->picture.width, o->picture.height} : SIZE{};
}

HPALETTE createPalette(std::vector<PALETTEENTRY> entries) {
    Lock lock(mu());
    GdiObject o;
    o.kind = GdiObject::Kind::Palette;
    o.palette = std::move(entries);
    return addGdiLocked(std::move(o));
}

// Fills 256 entries: a 6 x 6 x 6 colour cube with steps of 51, so that 5 * 51 reaches 255, then 40
// greys. In the cube blue varies fastest, so a colour sits at index 36r + 6g + b.
HPALETTE createHalftonePalette(HDC) {
    std::vector<PALETTEENTRY> e;
    e.reserve(256);
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                e.push_back({std::uint8_t(r * 51), std::uint8_t(g * 51), std::uint8_t(b * 51), 0});
    for (int i = 0; e.size() < 256; ++i) {
        // The 216 cube colours leave 40 places, so i runs from 0 to 39 and the greys span 0 to 255
        // inclusive.
        auto v = std::uint8_t(i * 255 / 39);
        e.push_back({v, v, v, 0});
    }
    // createPalette takes the lock itself, so it runs before the lock below, which covers only
    // setting the flag.
    HPALETTE p = createPalette(std::move(e));
    Lock lock(mu());
    gdiLocked(p)->halftone = true;
    return p;
}

bool getPaletteEntries(HPALETTE palette, std::vector<PALETTEENTRY>& out) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(palette, GdiObject::Kind::Palette);
    if (!o) return false;
    out = o->palette;
    return true;
}

bool isHalftonePalette(HPALETTE palette) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(palette, GdiObject::Kind::Palette);
    return o && o->halftone;
}

// Creates each cursor on first request and returns the same handle afterwards; unknown ids give
// null. Cursors are stored as icons, so iconName works on them, and the stock flag keeps the
// cached handles valid after destroyIcon.
HCURSOR loadStockCursor(int id) {
    const wchar_t* name = id == IDC_HAND    ? L"hand"
                          : id == IDC_WAIT  ? L"wait"
                          : id == IDC_IBEAM ? L"ibeam"
                          : id == IDC_ARROW ? L"arrow"
                                            : nullptr;
    if (!name) return nullptr;
    Lock lock(mu());
    static auto* cursors = new std::map<int, std::uintptr_t>;
    auto it = cursors->find(id);
    if (it != cursors->end()) return handle<HCURSOR>(it->second);
    GdiObject o;
    o.kind = GdiObject::Kind::Icon;
    o.name = name;
    o.stock = true;
    HGDIOBJ h = addGdiLocked(std::move(o));
    cursors->emplace(id, num(h));
    return h;
}

HICON createIcon(Picture picture, std::wstring name) {
    Lock lock(mu());
    GdiObject o;
    o.kind = GdiObject::Kind::Icon;
    o.picture = std::move(picture);
    o.name = std::move(name);
    return addGdiLocked(std::move(o));
}

std::wstring iconName(HICON icon) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(icon, GdiObject::Kind::Icon);
    return o ? o->name : std::wstring();
}

bool destroyIcon(HICON icon) { return deleteObject(icon); }

// ---- regions -----------------------------------------------------------------------------------

std::vector<RECT> regionCombine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode) {
    switch (mode) {
        case RGN_COPY:
            return a;
        // Adds only the part of b outside a, so the result has no overlaps if the inputs have
        // none. {0,0,4,4} with {2,0,6,4} gives {0,0,4,4} and {4,0,6,4}.
        case RGN_OR: {
            std::vector<RECT> out = a;
            std::vector<RECT> extra = minus(b, a);
            out.insert(out.end(), extra.begin(), extra.end());
            return out;
        }
        // Intersects every pair of rectangles, dropping the empty results.
        case RGN_AND: {
            std::vector<RECT> out;
            for (const RECT& x : a)
                for (const RECT& y : b) {
                    RECT i = intersect(x, y);
                    if (!i.empty()) out.push_back(i);
                }
            return out;
        }
        case RGN_DIFF:
            return minus(a, b);
        // The two differences cannot overlap each other, so they are simply joined. {0,0,4,4} with
        // {2,0,6,4} gives {0,0,2,4} and {4,0,6,4}.
        case RGN_XOR: {
            std::vector<RECT> out = minus(a, b);
            std::vector<RECT> other = minus(b, a);
            out.insert(out.end(), other.begin(), other.end());
            return out;
        }
        default:
            return {};
    }
}

HRGN createRectRgn(int left, int top, int right, int bottom) {
    return createRectRgnIndirect(RECT{left, top, right, bottom});
}

HRGN createRectRgnIndirect(const RECT& r) {
    Lock lock(mu());
    GdiObject o;
    o.kind = GdiObject::Kind::Region;
    // Swapped corners are put in order, so {10,10,0,0} becomes {0,0,10,10}. A rectangle with no
    // area still produces a valid region, one holding no rectangles.
    RECT n{std::min(r.left, r.right), std::min(r.top, r.bottom), std::max(r.left, r.right),
           std::max(r.top, r.bottom)};
    if (!n.empty()) o.rects.push_back(n);
    return addGdiLocked(std::move(o));
}

// The destination must already exist as a region. It may also be one of the sources, because the
// combined list is built in full before it is assigned.
int combineRgn(HRGN dest, HRGN a, HRGN b, int mode) {
    Lock lock(mu());
    GdiObject* d = gdiLocked(dest, GdiObject::Kind::Region);
    GdiObject* x = gdiLocked(a, GdiObject::Kind::Region);
    // A copy does not use the second source, so b may then be null or invalid.
    GdiObject* y = mode == RGN_COPY ? x : gdiLocked(b, GdiObject::Kind::Region);
    if (!d || !x || !y) return ERROR_REGION;
    d->rects = regionCombine(x->rects, y->rects, mode);
    return regionKind(d->rects);
}

bool ptInRegion(HRGN region, int x, int y) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(region, GdiObject::Kind::Region);
    if (!o) return false;
    return std::any_of(o->rects.begin(), o->rects.end(), [&](const RECT& r) {
        return r.contains({x, y});
    });
}

// An empty region gives a zero box and NULLREGION; an invalid handle leaves box untouched.
int getRgnBox(HRGN region, RECT& box) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(region, GdiObject::Kind::Region);
    if (!o) return ERROR_REGION;
    box = RECT{};
    bool first = true;
    for (const RECT& r : o->rects) {
        // The first rectangle replaces the zero box instead of being merged with it; otherwise a
        // region away from the origin would have its box stretched to include 0,0.
        if (first) {
            box = r;
            first = false;
        } else {
            box = {std::min(box.left, r.left), std::min(box.top, r.top),
                   std::max(box.right, r.right), std::max(box.bottom, r.bottom)};
        }
    }
    return regionKind(o->rects);
}

int offsetRgn(HRGN region, int dx, int dy) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(region, GdiObject::Kind::Region);
    if (!o) return ERROR_REGION;
    for (RECT& r : o->rects) r = offsetRect(r, dx, dy);
    return regionKind(o->rects);
}

std::vector<RECT> regionRects(HRGN region) {
    Lock lock(mu());
    GdiObject* o = gdiLocked(region, GdiObject::Kind::Region);
    return o ? o->rects : std::vector<RECT>{};
}

// ---- device contexts ---------------------------------------------------------------------------

namespace {
// Lets the attribute setters and getters work without a null check. The substitute is shared, so
// it is reset on each failed lookup: a colour set through a bad handle does not show up in the
// next call, and getters return the DcObject defaults.
DcObject& dcRef(HDC dc) {
    static DcObject none;
    DcObject* d = dcLocked(dc);
    if (!d) {
        none = DcObject();
        return none;  // drawing on no context goes nowhere
    }
    return *d;
}
}  // namespace

HDC createCompatibleDC(HDC) {
    Lock lock(mu());
    return newDcLocked(nullptr, false);
}

bool deleteDC(HDC dc) {
    Lock lock(mu());
    if (!dcLocked(dc)) return false;
    freeDcLocked(dc);
    return true;
}

// Selects by the kind of the object and returns the handle previously held in that slot. The
// context stores only the handle, so deleting a selected object affects later drawing.
HGDIOBJ selectObject(HDC dc, HGDIOBJ object) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    GdiObject* o = gdiLocked(object);
    if (!d || !o) return nullptr;
    HGDIOBJ old = nullptr;
    switch (o->kind) {
        case GdiObject::Kind::Font:
            old = d->font;
            d->font = object;
            break;
        case GdiObject::Kind::Bitmap:
            old = d->bitmap;
            d->bitmap = object;
            break;
        case GdiObject::Kind::Brush:
            old = d->brush;
            d->brush = object;
            break;
        case GdiObject::Kind::Palette:
            old = d->palette;
            d->palette = object;
            break;
        // A region has no slot of its own: its rectangles are copied into the clip, so the region
        // can be changed or deleted afterwards. The result is null even though the selection took
        // effect.
        case GdiObject::Kind::Region:
            d->clipped = true;
            d->clip = o->rects;
            break;
        case GdiObject::Kind::Icon:
            break;
    }
    return old;
}

HGDIOBJ getCurrentObject(HDC dc, int kind) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return nullptr;
    switch (kind) {
        case OBJ_FONT:
            return d->font;
        case OBJ_BITMAP:
            return d->bitmap;
        case OBJ_BRUSH:
            return d->brush;
        case OBJ_PAL:
            return d->palette;
        default:
            return nullptr;
    }
}

COLORREF setTextColor(HDC dc, COLORREF color) {
    Lock lock(mu());
    DcObject& d = dcRef(dc);
    COLORREF old = d.textColor;
    d.textColor = color & 0xFFFFFF;
    return old;
}

COLORREF getTextColor(HDC dc) {
    Lock lock(mu());
    return dcRef(dc).textColor;
}

COLORREF setBkColor(HDC dc, COLORREF color) {
    Lock lock(mu());
    DcObject& d = dcRef(dc);
    COLORREF old = d.bkColor;
    d.bkColor = color & 0xFFFFFF;
    return old;
}

COLORREF getBkColor(HDC dc) {
    Lock lock(mu());
    return dcRef(dc).bkColor;
}

int setBkMode(HDC dc, int mode) {
    Lock lock(mu());
    DcObject& d = dcRef(dc);
    int old = d.bkMode;
    // Any other mode is ignored, and the current one is still returned.
    if (mode == TRANSPARENT || mode == OPAQUE) d.bkMode = mode;
    return old;
}

int getBkMode(HDC dc) {
    Lock lock(mu());
    return dcRef(dc).bkMode;
}

HPALETTE selectPalette(HDC dc, HPALETTE palette, bool) { return selectObject(dc, palette); }

// Returns the number of entries in the selected palette without mapping any colours. With no
// palette, or one since deleted, the result is 0.
int realizePalette(HDC dc) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d || !d->palette) return 0;
    GdiObject* p = gdiLocked(d->palette, GdiObject::Kind::Palette);
    return p ? int(p->palette.size()) : 0;
}

int getDeviceCaps(HDC, int index) {
    switch (index) {
        case BITSPIXEL:
            return 32;
        case PLANES:
            return 1;
        case LOGPIXELSX:
        case LOGPIXELSY:
            return 96;
        case RASTERCAPS:
            return 0;  // a true-colour screen: no palette
        case SIZEPALETTE:
            return 0;
        default:
            return 0;
    }
}

int fillRect(HDC dc, const RECT& r, HBRUSH brush) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    GdiObject* b = gdiLocked(brush, GdiObject::Kind::Brush);
    if (!d || !b) return 0;
    // Reports success with nothing recorded, since a hollow brush paints nothing.
    if (b->hollow) return 1;
    DrawOp op;
    op.kind = DrawOp::Kind::Fill;
    op.rect = r;
    // The colour is copied rather than the brush handle, so the brush can be deleted once the call
    // returns.
    op.color = b->color;
    record(*d, std::move(op));
    return 1;
}

int frameRect(HDC dc, const RECT& r, HBRUSH brush) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    GdiObject* b = gdiLocked(brush, GdiObject::Kind::Brush);
    if (!d || !b) return 0;
    if (b->hollow) return 1;
    DrawOp op;
    op.kind = DrawOp::Kind::Frame;
    op.rect = r;
    op.color = b->color;
    record(*d, std::move(op));
    return 1;
}

// Returns the text height, or with bottom or centre alignment the distance from the top of r to
// the bottom of the text. The width of r is the wrapping width.
int drawText(HDC dc, std::wstring_view text, RECT& r, UINT format) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return 0;
    LOGFONT font = fontLocked(d->font);
    TextLayout layout = layoutText(font, text, r.width(), format);
    // Measuring only: r keeps its left and top, gets its right and bottom from the layout, and
    // nothing is recorded.
    if (format & DT_CALCRECT) {
        if (!(format & DT_WORDBREAK) || layout.size.cx > r.width() || r.width() <= 0)
            r.right = r.left + layout.size.cx;
        else
            r.right = r.left + layout.size.cx;
        r.bottom = r.top + layout.size.cy;
        return layout.size.cy;
    }
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.rect = r;
    op.color = d->textColor;
    op.background = d->bkColor;
    op.opaque = d->bkMode == OPAQUE;
    // Stores the finished lines joined by line feeds, with prefixes, tabs and wrapping already
    // dealt with, while format keeps the caller's flags as given.
    for (std::size_t i = 0; i < layout.lines.size(); ++i) {
        if (i) op.text += L'\n';
        op.text += layout.lines[i];
    }
    op.format = format;
    op.font = font;
    record(*d, std::move(op));
    if ((format & DT_SINGLELINE) && (format & (DT_VCENTER | DT_BOTTOM))) {
        // With a rectangle 30 high and text 13 high, centring gives an offset of 17 / 2 = 8 and
        // returns 21, and bottom alignment gives 17 and returns 30. DT_BOTTOM wins if both flags
        // are set.
        int offset =
            format & DT_BOTTOM ? r.height() - layout.size.cy : (r.height() - layout.size.cy) / 2;
        return offset + layout.size.cy;
    }
    return layout.size.cy;
}

bool textOut(HDC dc, int x, int y, std::wstring_view text) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return false;
    LOGFONT font = fontLocked(d->font);
    SIZE s = textExtent(font, text);
    DrawOp op;
    op.kind = DrawOp::Kind::Text;
    op.rect = {x, y, x + s.cx, y + s.cy};
    op.color = d->textColor;
    op.background = d->bkColor;
    op.opaque = d->bkMode == OPAQUE;
    op.text = text;
    // Marks the text as literal: ampersands are kept, in line with textExtent, which counted them
    // in the rectangle above.
    op.format = DT_NOPREFIX | DT_SINGLELINE;
    op.font = font;
    record(*d, std::move(op));
    return true;
}

bool getTextExtentPoint32(HDC dc, std::wstring_view text, SIZE& size) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return false;
    size = textExtent(fontLocked(d->font), text);
    return true;
}

bool getTextMetrics(HDC dc, TEXTMETRIC& tm) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return false;
    tm = fontMetrics(fontLocked(d->font));
    return true;
}

// Records a copy from one context to another, with both rectangles given as origin and size. It
// fails, recording nothing, when the destination is unknown or the operation needs a source that
// does not resolve.
bool stretchBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sx, int sy, int scx,
                int scy, std::uint32_t rop) {
    Lock lock(mu());
    DcObject* d = dcLocked(dest);
    if (!d) return false;
    DrawOp op;
    op.kind = DrawOp::Kind::Blit;
    op.rect = {x, y, x + cx, y + cy};
    op.source = {sx, sy, sx + scx, sy + scy};
    op.rop = rop;
    if (DcObject* s = dcLocked(source)) {
        op.bitmap = s->bitmap;
        // Takes a snapshot of what the source has recorded so far, so later drawing on it or
        // deleting it does not alter this blit. When source and destination are the same, the copy
        // is made before the new operation is appended.
        op.drawn = s->ops;
    } else if (rop != BLACKNESS && rop != WHITENESS && rop != PATCOPY) {
        return false;
    }
    record(*d, std::move(op));
    return true;
}

bool bitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sx, int sy, std::uint32_t rop) {
    return stretchBlt(dest, x, y, cx, cy, source, sx, sy, cx, cy, rop);
}

bool drawEdge(HDC dc, RECT& r, UINT edge, UINT flags) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return false;
    DrawOp op;
    op.kind = DrawOp::Kind::Edge;
    op.rect = r;
    op.format = edge;
    op.flags = flags;
    record(*d, std::move(op));
    // Shrinks r to the area inside the edge, after the operation has stored the original. The
    // outer bits (0x3) and the inner bits (0xC) count one pixel each, so edge 5 with all four
    // sides turns {0,0,100,20} into {2,2,98,18}. Sides not in flags stay put.
    if (flags & BF_ADJUST) {
        int w = ((edge & 0x3) ? 1 : 0) + ((edge & 0xC) ? 1 : 0);
        if (flags & BF_LEFT) r.left += w;
        if (flags & BF_TOP) r.top += w;
        if (flags & BF_RIGHT) r.right -= w;
        if (flags & BF_BOTTOM) r.bottom -= w;
    }
    return true;
}

bool drawFocusRect(HDC dc, const RECT& r) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return false;
    DrawOp op;
    op.kind = DrawOp::Kind::FocusRect;
    op.rect = r;
    record(*d, std::move(op));
    return true;
}

bool drawIcon(HDC dc, int x, int y, HICON icon) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    GdiObject* o = gdiLocked(icon, GdiObject::Kind::Icon);
    if (!d || !o) return false;
    DrawOp op;
    op.kind = DrawOp::Kind::Icon;
    // A picture without a width or height falls back to 32 in that dimension, the icon size
    // getSystemMetrics reports.
    int cx = o->picture.width ? o->picture.width : 32,
        cy = o->picture.height ? o->picture.height : 32;
    op.rect = {x, y, x + cx, y + cy};
    op.icon = icon;
    record(*d, std::move(op));
    return true;
}

int selectClipRgn(HDC dc, HRGN region) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return ERROR_REGION;
    // A null region removes clipping altogether. That differs from an empty region, which leaves
    // clipped set with no rectangles, so nothing lies inside the clip.
    if (!region) {
        d->clipped = false;
        d->clip.clear();
        return SIMPLEREGION;
    }
    GdiObject* o = gdiLocked(region, GdiObject::Kind::Region);
    if (!o) return ERROR_REGION;
    d->clipped = true;
    d->clip = o->rects;
    return regionKind(d->clip);
}

int intersectClipRect(HDC dc, int left, int top, int right, int bottom) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    if (!d) return ERROR_REGION;
    std::vector<RECT> r{RECT{left, top, right, bottom}};
    // An unclipped context has no rectangles to intersect with, so the new one becomes the clip as
    // it is. An existing clip {0,0,10,10} cut with {5,5,20,20} leaves {5,5,10,10}.
    d->clip = d->clipped ? regionCombine(d->clip, r, RGN_AND) : r;
    d->clipped = true;
    return regionKind(d->clip);
}

// Returns a copy, so the caller can walk the list without the lock while drawing continues. An
// unknown context gives an empty list.
std::vector<DrawOp> displayList(HDC dc) {
    Lock lock(mu());
    DcObject* d = dcLocked(dc);
    return d ? d->ops : std::vector<DrawOp>{};
}

}  // namespace plat::ui
