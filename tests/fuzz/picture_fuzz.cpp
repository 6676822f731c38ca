// The pictures the wizard frame's settings name (background and panel bitmaps): the bytes as a BMP
// file on the local node's drive, loaded by the frame's background loader at their own size and
// scaled, and read by the picture reader itself. A picture that reads has sane sizes and rows,
// writes as a BMP that reads back to the same pixels, and loads through the frame at the size
// asked for with a palette of at most 256 colours; one that does not read loads nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frame/background_util.h"
#include "fuzz_check.h"
#include "fuzz_domain.h"
#include "platform/sim/conf.h"
#include "platform/ui/bmp.h"
#include "platform/ui/gdi.h"

using namespace plat::ui;

namespace {

constexpr const wchar_t* kFile = L"C:\\Media\\back.bmp";

void loadsAs(bool reads, int width, int height, int cx, int cy, bool imageFile) {
    CBackgroundUtil util;
    HBITMAP bitmap = nullptr;
    HPALETTE palette = nullptr;
    const int ok = imageFile ? util.LoadImageFile(kFile, bitmap, palette, cx, cy)
                             : util.LoadFromFile(kFile, bitmap, palette, cx, cy);
    FUZZ_CHECK(ok == (reads ? 1 : 0));
    if (!ok) return;
    const SIZE s = bitmapSize(bitmap);
    FUZZ_CHECK(s.cx == (cx && cy ? cx : width) && s.cy == (cx && cy ? cy : height));
    std::vector<PALETTEENTRY> entries;
    FUZZ_CHECK(getPaletteEntries(palette, entries) && entries.size() <= 256);
    deleteObject(bitmap);
    deleteObject(palette);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzDomain domain("Media", "back.bmp");
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Picture p;
    const bool reads = readBmp(bytes, p) == 0;
    if (reads) {
        FUZZ_CHECK(p.width > 0 && p.height > 0 && p.width <= 32768 && p.height <= 32768);
        FUZZ_CHECK(p.rows.size() == std::size_t(p.stride()) * std::size_t(p.height));
        FUZZ_CHECK(p.sourceBits > 8 || p.colorTable.size() <= (1u << p.sourceBits));
        Picture back;
        FUZZ_CHECK(readBmp(writeBmp(p), back) == 0);
        FUZZ_CHECK(back.width == p.width && back.height == p.height && back.rows == p.rows);
    }
    FUZZ_CHECK(plat::writeFileAtomic(domain.file, std::string(bytes)));
    // At its own size, and scaled to a size from the input (small: the scaling is per pixel).
    const int cx = size > 0 ? 1 + data[0] % 64 : 1, cy = size > 1 ? 1 + data[1] % 48 : 1;
    loadsAs(reads, p.width, p.height, 0, 0, false);
    loadsAs(reads, p.width, p.height, cx, cy, size % 2 == 0);
    return 0;
}
