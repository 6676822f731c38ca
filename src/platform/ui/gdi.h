// Drawing objects of the window model: fonts with deterministic metrics, brushes, bitmaps,
// palettes, regions and device contexts. Nothing here draws pixels: a device context records what
// is drawn on it as a display list, which tests read and a front end replays. Bitmaps hold real
// pixels (pictures), so pictures can be scaled and compared.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/bmp.h"
#include "platform/ui/types.h"

namespace plat::ui {

// a * b / c rounded half away from zero (-1 when c is 0).
int mulDiv(int a, int b, int c);

// ---- fonts -------------------------------------------------------------------------------------
struct LOGFONT {
    int height = 0;  // negative: character height; positive: cell height; 0: the default, 16
    int width = 0;
    int weight = 400;
    bool italic = false;
    bool underline = false;
    bool strikeOut = false;
    std::wstring faceName;
    bool operator==(const LOGFONT&) const = default;
};
struct TEXTMETRIC {
    int height = 0, ascent = 0, descent = 0, internalLeading = 0, externalLeading = 0;
    int aveCharWidth = 0, maxCharWidth = 0, weight = 400;
};
// Font height for a point size on the 96-dot-per-inch screen: -mulDiv(points, 96, 72).
int pointsToHeight(int points);

// The metrics are a fixed function of the font's height and weight, whatever the face, so
// layouts are the same on every machine: a character's advance is its width class (tenths of
// the em) times the em, bold adds an em/20, and a line is em + (em + 3) / 5 high.
TEXTMETRIC fontMetrics(const LOGFONT& font);
int charAdvance(const LOGFONT& font, wchar_t c);
SIZE textExtent(const LOGFONT& font, std::wstring_view text);

HFONT createFontIndirect(const LOGFONT& font);
bool getFont(HFONT font, LOGFONT& out);

// ---- stock objects, brushes, system colours ----------------------------------------------------
inline constexpr int WHITE_BRUSH = 0, LTGRAY_BRUSH = 1, GRAY_BRUSH = 2, DKGRAY_BRUSH = 3,
                     BLACK_BRUSH = 4, NULL_BRUSH = 5, HOLLOW_BRUSH = 5, SYSTEM_FONT = 13,
                     DEFAULT_GUI_FONT = 17;
HGDIOBJ getStockObject(int which);
HBRUSH createSolidBrush(COLORREF color);
// The brush's colour; false for a hollow brush or no brush.
bool brushColor(HBRUSH brush, COLORREF& color);
// Colours of the display elements; the high-contrast scheme while the user's high-contrast
// setting is on.
COLORREF getSysColor(int index);
HBRUSH getSysColorBrush(int index);
int getSystemMetrics(int index);
bool deleteObject(HGDIOBJ object);
// True while the handle names a live drawing object.
bool isGdiObject(HGDIOBJ object);

// ---- bitmaps and palettes ----------------------------------------------------------------------
HBITMAP createBitmap(Picture picture);
// A copy of the bitmap's picture; false for a handle that is no bitmap.
bool getBitmapPicture(HBITMAP bitmap, Picture& out);
// The bitmap's picture without a copy; it lives as long as the bitmap (null for no bitmap).
const Picture* bitmapPicture(HBITMAP bitmap);
SIZE bitmapSize(HBITMAP bitmap);

struct PALETTEENTRY {
    std::uint8_t red = 0, green = 0, blue = 0, flags = 0;
    bool operator==(const PALETTEENTRY&) const = default;
};
HPALETTE createPalette(std::vector<PALETTEENTRY> entries);
// The screen's halftone palette (256 entries of a 6 x 6 x 6 colour cube and greys).
HPALETTE createHalftonePalette(HDC dc);
bool getPaletteEntries(HPALETTE palette, std::vector<PALETTEENTRY>& out);
bool isHalftonePalette(HPALETTE palette);

// Icons and cursors. A stock cursor has a name ("arrow", "hand", "wait", "ibeam"); an icon or
// cursor from a resource carries its picture.
inline constexpr int IDC_ARROW = 32512, IDC_IBEAM = 32513, IDC_WAIT = 32514, IDC_HAND = 32649;
HCURSOR loadStockCursor(int id);
HICON createIcon(Picture picture, std::wstring name);
// The cursor's or icon's name ("hand"; a resource's "icon 128", "cursor 3693").
std::wstring iconName(HICON icon);
bool destroyIcon(HICON icon);

// ---- regions -----------------------------------------------------------------------------------
inline constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
inline constexpr int ERROR_REGION = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3;
HRGN createRectRgn(int left, int top, int right, int bottom);
HRGN createRectRgnIndirect(const RECT& r);
// dest = a op b; dest may be a or b. The region's kind, or ERROR_REGION.
int combineRgn(HRGN dest, HRGN a, HRGN b, int mode);
bool ptInRegion(HRGN region, int x, int y);
int getRgnBox(HRGN region, RECT& box);
int offsetRgn(HRGN region, int dx, int dy);
// The region as non-overlapping rectangles (empty for an empty region).
std::vector<RECT> regionRects(HRGN region);
// Pure region arithmetic on rectangle lists, as the handles use it.
std::vector<RECT> regionCombine(const std::vector<RECT>& a, const std::vector<RECT>& b, int mode);

// ---- device contexts and display lists ---------------------------------------------------------
inline constexpr int TRANSPARENT = 1, OPAQUE = 2;
inline constexpr UINT DT_TOP = 0x0, DT_LEFT = 0x0, DT_CENTER = 0x1, DT_RIGHT = 0x2,
                      DT_VCENTER = 0x4, DT_BOTTOM = 0x8, DT_WORDBREAK = 0x10, DT_SINGLELINE = 0x20,
                      DT_EXPANDTABS = 0x40, DT_NOCLIP = 0x100, DT_CALCRECT = 0x400,
                      DT_NOPREFIX = 0x800, DT_END_ELLIPSIS = 0x8000;
inline constexpr UINT BDR_RAISEDOUTER = 0x1, BDR_SUNKENOUTER = 0x2, BDR_RAISEDINNER = 0x4,
                      BDR_SUNKENINNER = 0x8, EDGE_RAISED = 0x5, EDGE_SUNKEN = 0xA,
                      EDGE_ETCHED = 0x6, EDGE_BUMP = 0x9;
inline constexpr UINT BF_LEFT = 0x1, BF_TOP = 0x2, BF_RIGHT = 0x4, BF_BOTTOM = 0x8, BF_RECT = 0xF,
                      BF_ADJUST = 0x2000;
inline constexpr std::uint32_t SRCCOPY = 0x00CC0020, SRCPAINT = 0x00EE0086, SRCAND = 0x008800C6,
                               SRCINVERT = 0x00660046, NOTSRCCOPY = 0x00330008,
                               PATCOPY = 0x00F00021, BLACKNESS = 0x00000042, WHITENESS = 0x00FF0062;
inline constexpr int BITSPIXEL = 12, PLANES = 14, LOGPIXELSX = 88, LOGPIXELSY = 90, RASTERCAPS = 38,
                     SIZEPALETTE = 104, RC_PALETTE = 0x100;

struct DrawOp {
    enum class Kind { Fill, Frame, Text, Blit, Edge, FocusRect, Icon };
    Kind kind = Kind::Fill;
    RECT rect;                  // where, in the window's client coordinates
    RECT source;                // Blit: the part of the source
    COLORREF color = 0;         // Fill and Frame: the brush; Text: the text colour
    COLORREF background = 0;    // Text: the background colour when opaque
    bool opaque = false;        // Text: background mode OPAQUE
    std::wstring text;          // Text: as drawn, "&" prefixes resolved
    UINT format = 0;            // Text: DT_ flags; Edge: edge kind
    UINT flags = 0;             // Edge: BF_ flags
    LOGFONT font;               // Text
    HBITMAP bitmap = nullptr;   // Blit: the source bitmap (null: the source had none)
    HICON icon = nullptr;       // Icon
    std::uint32_t rop = 0;      // Blit: raster operation
    std::vector<RECT> clip;     // empty: not clipped
    std::vector<DrawOp> drawn;  // Blit: what was drawn on the source, in source coordinates
};

HDC createCompatibleDC(HDC dc);
bool deleteDC(HDC dc);
// The object it replaces (a font, bitmap, brush or palette), or null.
HGDIOBJ selectObject(HDC dc, HGDIOBJ object);
HGDIOBJ getCurrentObject(HDC dc, int kind);  // kind: OBJ_FONT 6, OBJ_BITMAP 7, OBJ_BRUSH 2
inline constexpr int OBJ_BRUSH = 2, OBJ_FONT = 6, OBJ_BITMAP = 7, OBJ_PAL = 5;
COLORREF setTextColor(HDC dc, COLORREF color);
COLORREF getTextColor(HDC dc);
COLORREF setBkColor(HDC dc, COLORREF color);
COLORREF getBkColor(HDC dc);
int setBkMode(HDC dc, int mode);
int getBkMode(HDC dc);
HPALETTE selectPalette(HDC dc, HPALETTE palette, bool background);
int realizePalette(HDC dc);
int getDeviceCaps(HDC dc, int index);

int fillRect(HDC dc, const RECT& r, HBRUSH brush);
int frameRect(HDC dc, const RECT& r, HBRUSH brush);
// Draws text in the rectangle (or, with DT_CALCRECT, only measures it: the rectangle's right and
// bottom are set to fit). The height of the text.
int drawText(HDC dc, std::wstring_view text, RECT& r, UINT format);
bool textOut(HDC dc, int x, int y, std::wstring_view text);
bool getTextExtentPoint32(HDC dc, std::wstring_view text, SIZE& size);
bool getTextMetrics(HDC dc, TEXTMETRIC& tm);
bool bitBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sx, int sy, std::uint32_t rop);
bool stretchBlt(HDC dest, int x, int y, int cx, int cy, HDC source, int sx, int sy, int scx,
                int scy, std::uint32_t rop);
bool drawEdge(HDC dc, RECT& r, UINT edge, UINT flags);
bool drawFocusRect(HDC dc, const RECT& r);
bool drawIcon(HDC dc, int x, int y, HICON icon);
// Clipping: a copy of the region (null clears it); intersections narrow it.
int selectClipRgn(HDC dc, HRGN region);
int intersectClipRect(HDC dc, int left, int top, int right, int bottom);
// What has been drawn on the context so far.
std::vector<DrawOp> displayList(HDC dc);

// Text layout as drawText does it: the lines (after "&" prefixes and word breaks) and the size
// they take. Pure; the front end's text follows the same rules.
struct TextLayout {
    std::vector<std::wstring> lines;
    SIZE size;
};
TextLayout layoutText(const LOGFONT& font, std::wstring_view text, int width, UINT format);
// The text without its "&" prefixes ("&&" stays one "&").
std::wstring stripPrefixes(std::wstring_view text);

}  // namespace plat::ui
