/*
 * Turns bitmap files and resources into GDI bitmaps with palettes, scaled on request, and draws
 * them onto a device context. Loading reads the pixels into a Picture, derives a palette, resizes
 * if both sizes are given and creates the handles. The resizer first works out weights for each
 * axis and then walks source and destination together, adding weighted colour values in 32-bit
 * sums. The members of CBackgroundUtil link the two halves: LoadBackground and LoadBackgroundById
 * set the bitmap and its real size, and DrawBackground and TileBackground copy from them.
 */
#include "frame/background_util.h"

#include <algorithm>
#include <vector>

#include "frame/resource_loaders.h"
#include "frame/zr_xml_parser.h"
#include "platform/files.h"
#include "platform/resource.h"
#include "platform/system.h"

using namespace plat::ui;

namespace {

// 4096 is 2 to the 12th, so a horizontal times a vertical weight is at most 2 to the 24th and a
// shift by 24 gives back the colour value. The largest sum, 255 * 16777216 = 4278190080, still
// fits in 32 unsigned bits; a larger unit would overflow.
constexpr std::uint32_t kUnit = 4096;  // one pixel's weight along an axis

// The weights of one axis: the first for the pixel at hand, the second for the next pixel
// (0: none, positive: shared with it, -1: the pixel is complete and the walk moves on).
struct Weight {
    std::uint32_t first = 0;
    // Signed because of the -1 marker. Code that multiplies by it must first test that it is above
    // 0.
    std::int32_t second = 0;
};

// Reducing from s to d pixels: one entry per source pixel.
std::vector<Weight> reduceWeights(int s, int d) {
    std::vector<Weight> t(static_cast<std::size_t>(s));
    const std::uint32_t full = std::uint32_t(d) * kUnit / std::uint32_t(s);
    int c = 0;
    for (int i = 0; i < s; ++i) {
        int e = d + c;
        if (e > s) {
            t[std::size_t(i)] = {std::uint32_t(s - c) * kUnit / std::uint32_t(s),
                                 std::int32_t(std::uint32_t(e - s) * kUnit / std::uint32_t(s))};
            c = e - s;
        } else {
            t[std::size_t(i)].first = full;
            // An exact fit has nothing to share but must still move the walk on, hence -1 rather
            // than 0.
            t[std::size_t(i)].second = e == s ? -1 : 0;
            c = e == s ? 0 : e;
        }
    }
    return t;
}

// Enlarging from s to d pixels: one entry per destination pixel, the roles exchanged.
std::vector<Weight> enlargeWeights(int s, int d) {
    std::vector<Weight> t(static_cast<std::size_t>(d));
    int c = 0;
    for (int i = 0; i < d; ++i) {
        int e = s + c;
        if (e > d) {
            t[std::size_t(i)] = {std::uint32_t(d - c) * kUnit / std::uint32_t(s),
                                 std::int32_t(std::uint32_t(e - d) * kUnit / std::uint32_t(s))};
            c = e - d;
        } else {
            t[std::size_t(i)].first = kUnit;
            t[std::size_t(i)].second = e == d ? -1 : 0;
            c = e == d ? 0 : e;
        }
    }
    return t;
}

// Black pixels, since all rows are zero. Width is set before stride() is asked. Only size and rows
// are filled in, so a resized picture carries no colour table from its source.
Picture blank(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rows.assign(std::size_t(p.stride()) * std::size_t(height), 0);
    return p;
}

// Area averaging down: each source pixel is touched once.
Picture reduce(const Picture& src, int width, int height) {
    std::vector<Weight> xs = reduceWeights(src.width, width),
                        ys = reduceWeights(src.height, height);
    Picture out = blank(width, height);
    const std::size_t n = std::size_t(width) * 3;
    // cur gathers the destination row being filled, and next the share of a source row that
    // straddles into the row below.
    std::vector<std::uint32_t> cur(n, 0), next(n, 0);
    int dy = 0;
    for (int sy = 0; sy < src.height; ++sy) {
        const Weight yw = ys[std::size_t(sy)];
        const std::uint8_t* row = src.rows.data() + std::size_t(sy) * src.stride();
        std::size_t dx = 0;
        for (int sx = 0; sx < src.width; ++sx) {
            const Weight xw = xs[std::size_t(sx)];
            // The bound on dx keeps the shared part inside the row buffers.
            bool right = xw.second > 0 && dx + 1 < std::size_t(width);
            for (int ch = 0; ch < 3; ++ch) {
                std::uint32_t p = row[std::size_t(sx) * 3 + std::size_t(ch)];
                cur[dx * 3 + std::size_t(ch)] += p * xw.first * yw.first;
                if (right)
                    cur[(dx + 1) * 3 + std::size_t(ch)] += p * std::uint32_t(xw.second) * yw.first;
                if (yw.second > 0) {
                    next[dx * 3 + std::size_t(ch)] += p * xw.first * std::uint32_t(yw.second);
                    if (right)
                        next[(dx + 1) * 3 + std::size_t(ch)] +=
                            p * std::uint32_t(xw.second) * std::uint32_t(yw.second);
                }
            }
            // Moves on both after a shared pixel and after a completed one (-1), but stops at the
            // last column so that later writes stay in range.
            if (xw.second != 0 && dx + 1 < std::size_t(width)) ++dx;
        }
        // The destination row is complete. The last source row always ends on an exact fit, so the
        // final row is written here too and needs no step after the loop.
        if (yw.second != 0) {
            if (dy < height) {
                std::uint8_t* o = out.rows.data() + std::size_t(dy) * out.stride();
                for (std::size_t i = 0; i < n; ++i) o[i] = std::uint8_t(cur[i] >> 24);
            }
            ++dy;
            // What was gathered for the row below becomes its starting sum. The swapped-in buffer
            // still holds the finished row and must be cleared, or that row would be added again.
            cur.swap(next);
            std::fill(next.begin(), next.end(), 0);
        }
    }
    return out;
}

// Enlarging: each destination pixel from at most four source pixels.
Picture enlarge(const Picture& src, int width, int height) {
    std::vector<Weight> xs = enlargeWeights(src.width, width),
                        ys = enlargeWeights(src.height, height);
    Picture out = blank(width, height);
    int sy = 0;
    for (int dy = 0; dy < height; ++dy) {
        const Weight yw = ys[std::size_t(dy)];
        // Held at the last row so that r1 never points past the picture; b does the same for
        // columns below.
        int sy1 = std::min(sy + 1, src.height - 1);
        const std::uint8_t* r0 = src.rows.data() + std::size_t(sy) * src.stride();
        const std::uint8_t* r1 = src.rows.data() + std::size_t(sy1) * src.stride();
        std::uint8_t* o = out.rows.data() + std::size_t(dy) * out.stride();
        int sx = 0;
        for (int dx = 0; dx < width; ++dx) {
            const Weight xw = xs[std::size_t(dx)];
            std::size_t a = std::size_t(sx) * 3,
                        b = std::size_t(std::min(sx + 1, src.width - 1)) * 3;
            for (std::size_t ch = 0; ch < 3; ++ch) {
                std::uint32_t sum = r0[a + ch] * xw.first * yw.first;
                if (xw.second > 0) sum += r0[b + ch] * std::uint32_t(xw.second) * yw.first;
                if (yw.second > 0) sum += r1[a + ch] * xw.first * std::uint32_t(yw.second);
                if (xw.second > 0 && yw.second > 0)
                    sum += r1[b + ch] * std::uint32_t(xw.second) * std::uint32_t(yw.second);
                o[std::size_t(dx) * 3 + ch] = std::uint8_t(sum >> 24);
            }
            // A weight of 0 keeps the same source pixel for the next destination pixel, which is
            // how pixels are repeated when enlarging.
            if (xw.second != 0 && sx + 1 < src.width) ++sx;
        }
        if (yw.second != 0 && sy + 1 < src.height) ++sy;
    }
    return out;
}

// The palette of a picture: its own colours when it has at most 256, else the screen's halftone.
HPALETTE paletteOf(const Picture& p) {
    std::uint64_t colours =
        p.colorsUsed ? std::uint64_t(p.colorsUsed) : (std::uint64_t(1) << p.sourceBits);
    if (colours > 256 || p.colorTable.empty()) return createHalftonePalette(nullptr);
    std::vector<PALETTEENTRY> entries;
    // Stops at the shorter of table and colour count, so a table with fewer entries than declared
    // is not read past its end.
    for (std::size_t i = 0; i < p.colorTable.size() && i < colours; ++i)
        entries.push_back({std::uint8_t(getRValue(p.colorTable[i])),
                           std::uint8_t(getGValue(p.colorTable[i])),
                           std::uint8_t(getBValue(p.colorTable[i])), 0});
    return createPalette(std::move(entries));
}

// The tests run left to right and stop at the first failure: no path, unreadable file, then
// contents that are not a usable bitmap.
bool readPictureFile(const std::wstring& path, Picture& out) {
    std::string bytes;
    return !path.empty() && plat::readFile(path, bytes) == 0 && readBmp(bytes, out) == 0;
}

// Scales a loaded picture when both sizes are given and makes it a bitmap with its palette.
void attach(Picture picture, int width, int height, HBITMAP& bitmap, HPALETTE& palette) {
    // Taken before resizing, because ResizePicture returns a picture without the source's colour
    // table.
    palette = paletteOf(picture);
    // If either size is 0 the picture keeps its own size in both directions.
    if (width && height) picture = ResizePicture(picture, width, height);
    bitmap = createBitmap(std::move(picture));
}

}  // namespace

// Negative sizes become 0, and a zero side on either picture ends in a blank one, which also keeps
// the weight functions from dividing by zero. An unchanged size goes through reduce with weights
// of 4096, which copies each value exactly.
Picture ResizePicture(const Picture& source, int width, int height) {
    width = std::clamp(width, 0, 0xFFFF);
    height = std::clamp(height, 0, 0xFFFF);
    if (width == 0 || height == 0 || source.width == 0 || source.height == 0)
        return blank(width, height);
    bool wider = width > source.width, taller = height > source.height;
    bool narrower = width < source.width, shorter = height < source.height;
    // Going from 100 x 50 to 50 x 100 first reduces to 50 x 50 and then enlarges to 50 x 100. Each
    // inner call changes one side only, so the recursion goes no deeper.
    if ((narrower && taller) || (wider && shorter))
        return ResizePicture(ResizePicture(source, width, source.height), width, height);
    return (wider || taller) ? enlarge(source, width, height) : reduce(source, width, height);
}

int IsHighContrastOn() { return plat::highContrastOn() ? 1 : 0; }

CBackgroundUtil::~CBackgroundUtil() {
    // Detached, not deleted: whoever drew with them may still hold them.
    m_bitmap = nullptr;
    m_palette = nullptr;
}

// A file that is named but cannot be loaded falls back to the resource just as a missing name
// does. Both loaders write their outputs only on success, so when neither loads the previous
// picture and size stay in place.
int CBackgroundUtil::LoadBackground(std::uint32_t resourceId, const std::wstring& controlName,
                                    const std::wstring& settingsFile, int width, int height) {
    CZrXmlParser settings;
    settings.Load(settingsFile);
    std::wstring file = settings.GetValue(controlName, L"filename");
    int ok = 0;
    if (!file.empty()) ok = LoadFromFile(file, m_bitmap, m_palette, width, height);
    if (!ok) ok = LoadFromResource(resourceId, m_bitmap, m_palette, width, height);
    if (ok) {
        // The size is read back from the bitmap, as the requested one may be 0 and the picture
        // then keeps its own.
        SIZE s = bitmapSize(m_bitmap);
        m_width = s.cx;
        m_height = s.cy;
    }
    return ok;
}

// Unlike LoadBackground, this lets go of the old handles first, without deleting them, so a failed
// load leaves no picture. The old width and height remain, but drawing tests m_bitmap before it
// uses them.
int CBackgroundUtil::LoadBackgroundById(std::uint32_t resourceId, int width, int height) {
    m_bitmap = nullptr;
    m_palette = nullptr;
    if (resourceId == 0) return 1;
    if (!LoadFromResource(resourceId, m_bitmap, m_palette, width, height)) return 0;
    SIZE s = bitmapSize(m_bitmap);
    m_width = s.cx;
    m_height = s.cy;
    return 1;
}

int CBackgroundUtil::LoadFromResource(std::uint32_t resourceId, HBITMAP& bitmap, HPALETTE& palette,
                                      int width, int height) {
    HBITMAP loaded = nullptr;
    if (plat::loadBitmapResource(LoadFrameResources(), resourceId, loaded) != 0) return 0;
    Picture picture;
    getBitmapPicture(loaded, picture);
    // The pixels are in picture by now and attach creates a fresh bitmap from them, so the loaded
    // one is only a temporary.
    deleteObject(loaded);
    attach(std::move(picture), width, height, bitmap, palette);
    return 1;
}

int CBackgroundUtil::LoadFromFile(const std::wstring& path, HBITMAP& bitmap, HPALETTE& palette,
                                  int width, int height) {
    Picture picture;
    if (!readPictureFile(path, picture)) return 0;
    attach(std::move(picture), width, height, bitmap, palette);
    return 1;
}

// The outputs are cleared at the start, so a failure gives null handles; LoadFromFile leaves its
// outputs as they were.
int CBackgroundUtil::LoadImageFile(const std::wstring& path, HBITMAP& bitmap, HPALETTE& palette,
                                   int width, int height) {
    bitmap = nullptr;
    palette = nullptr;
    Picture picture;
    if (!readPictureFile(path, picture)) return 0;
    if (width && height) picture = ResizePicture(picture, width, height);
    // One plane: a depth above 8 bits per pixel takes the halftone palette.
    palette = picture.sourceBits > 8 ? createHalftonePalette(nullptr) : paletteOf(picture);
    bitmap = createBitmap(std::move(picture));
    return 1;
}

// Copies through a memory context that lives only for this call. The palette is not selected here,
// and the answer is 1 whatever bitBlt returns.
int CBackgroundUtil::DrawBackground(HDC dc, int x, int y) {
    if (!m_bitmap) return 0;
    HDC mem = createCompatibleDC(dc);
    selectObject(mem, m_bitmap);
    bitBlt(dc, x, y, m_width, m_height, mem, 0, 0, SRCCOPY);
    deleteDC(mem);
    return 1;
}

int CBackgroundUtil::TileBackground(HDC dc, const RECT& r) {
    // The size test matters for the loops below: a step of 0 would never reach the far edge.
    if (!m_bitmap || m_width <= 0 || m_height <= 0) return 0;
    HDC mem = createCompatibleDC(dc);
    selectObject(mem, m_bitmap);
    // Tiles in the last column and row are cut to the rectangle. A picture 100 wide over a width
    // of 250 is drawn at offsets 0, 100 and 200, the last one 50 wide.
    for (int y = r.top; y < r.bottom; y += m_height)
        for (int x = r.left; x < r.right; x += m_width)
            bitBlt(dc, x, y, std::min(m_width, r.right - x), std::min(m_height, r.bottom - y), mem,
                   0, 0, SRCCOPY);
    deleteDC(mem);
    return 1;
}

// Gives null when the source's pixels cannot be read. No palette is made, so a caller that needs
// one must get it elsewhere.
HBITMAP CBackgroundUtil::ResizeBitmap(HBITMAP source, int width, int height) {
    Picture p;
    if (!getBitmapPicture(source, p)) return nullptr;
    return createBitmap(ResizePicture(p, width, height));
}
