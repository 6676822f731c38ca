/*
 * Turns BMP file bytes into a Picture and writes pictures or palette indexes back as BMP files.
 * readBmp checks the header, the sizes and the pixel range, gathers channel masks or a colour
 * table for the file's depth, then converts the pixels one by one through setPixel. Both writers
 * share putHeader and emit the bottom row first, as a positive height in the file means. The
 * little-endian helpers check no bounds, so a size test must come before the reads it covers.
 */
#include "platform/ui/bmp.h"

#include <bit>

#include "platform/errors.h"

namespace plat::ui {
namespace {

constexpr std::int64_t kMaxPixels = 64ll << 20;  // a wizard picture is far smaller
constexpr int kMaxSide = 32768;

// Little-endian: bytes 0x36 0x04 give 0x0436. The casts to uint8_t keep a char above 0x7F from
// being sign-extended. The caller must know that at + 1 lies inside b.
std::uint32_t u16(std::string_view b, std::size_t at) {
    return std::uint32_t(std::uint8_t(b[at])) | (std::uint32_t(std::uint8_t(b[at + 1])) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    return u16(b, at) | (u16(b, at + 2) << 16);
}

void put16(std::string& out, std::uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

// One colour channel under a bit-field mask, scaled to 8 bits.
struct Channel {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint32_t max = 0;
    // For the mask 0x7C00 the shift is 10 and max is 31. A zero mask leaves max at 0; get tests
    // the mask first and so does not divide by it.
    explicit Channel(std::uint32_t m) : mask(m) {
        if (!m) return;
        shift = std::countr_zero(m);
        max = m >> shift;
    }
    int get(std::uint32_t px) const {
        if (!mask) return 0;
        std::uint32_t v = (px & mask) >> shift;
        // Scaled to 0..255, rounding down: of a 5-bit channel, 31 gives 255 and 16 gives 16 * 255
        // / 31 = 131.
        return max == 255 ? int(v) : int(v * 255 / max);
    }
};

void putHeader(std::string& out, int width, int height, int bits, std::uint32_t tableEntries,
               std::uint32_t imageSize) {
    // The pixels start after the 14-byte file header, the 40-byte info header and 4 bytes per
    // table entry: 54 without a table, 1078 with 256 entries.
    std::uint32_t offset = 14 + 40 + tableEntries * 4;
    out += "BM";
    put32(out, offset + imageSize);
    put32(out, 0);
    put32(out, offset);
    put32(out, 40);
    put32(out, std::uint32_t(width));
    put32(out, std::uint32_t(height));
    put16(out, 1);
    put16(out, std::uint32_t(bits));
    put32(out, 0);
    put32(out, imageSize);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, tableEntries);
    put32(out, 0);
}

}  // namespace

// Coordinates are not checked: x and y must lie inside the picture. Blue is stored first, hence
// the reversed indexes.
COLORREF Picture::pixel(int x, int y) const {
    const std::uint8_t* p = rows.data() + std::size_t(y) * stride() + std::size_t(x) * 3;
    return rgb(p[2], p[1], p[0]);
}

void Picture::setPixel(int x, int y, COLORREF color) {
    std::uint8_t* p = rows.data() + std::size_t(y) * stride() + std::size_t(x) * 3;
    p[0] = std::uint8_t(getBValue(color));
    p[1] = std::uint8_t(getGValue(color));
    p[2] = std::uint8_t(getRValue(color));
}

Picture Picture::filled(int width, int height, COLORREF color) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rows.assign(std::size_t(p.stride()) * std::size_t(height), 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.setPixel(x, y, color);
    return p;
}

std::uint32_t readBmp(std::string_view b, Picture& out) {
    // Reset first and filled from p at the very end, so a failed read leaves an empty picture and
    // not a half-read one.
    out = Picture();
    if (b.size() < 14 + 12 || b[0] != 'B' || b[1] != 'M') return kErrInvalidData;
    std::uint32_t offBits = u32(b, 10);
    std::uint32_t headerSize = u32(b, 14);
    // The sum is made in 64 bits, so a header size near 4 GiB cannot wrap and pass.
    if (headerSize < 12 || 14 + std::uint64_t(headerSize) > b.size()) return kErrInvalidData;
    std::int64_t width = 0, height = 0;
    std::uint32_t bits = 0, compression = 0, clrUsed = 0;
    bool core = headerSize == 12;
    if (core) {
        width = u16(b, 18);
        height = std::int16_t(u16(b, 20));
        bits = u16(b, 24);
    } else {
        if (headerSize < 40) return kErrInvalidData;
        width = std::int32_t(u32(b, 18));
        height = std::int32_t(u32(b, 22));
        bits = u16(b, 28);
        compression = u32(b, 30);
        clrUsed = u32(b, 46);
    }
    bool topDown = height < 0;
    // A negative height marks rows stored top first; in 64 bits even the lowest 32-bit value can
    // be negated.
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        width * height > kMaxPixels)
        return kErrInvalidData;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return kErrInvalidData;

    // Bit-field masks: in the header from version 4 on, else just after a 40-byte header.
    std::size_t tableAt = 14 + headerSize;
    std::uint32_t masks[3] = {0, 0, 0};
    if (compression == 3 || compression == 6) {
        if (bits != 16 && bits != 32) return kErrInvalidData;
        std::size_t at = 14 + 40;
        if (headerSize < 52) {
            if (b.size() < at + 12) return kErrInvalidData;
            // After a header shorter than 52 bytes the masks take bytes 54 to 65 and push the
            // table to 66; a longer header holds them itself, at the same offset 54.
            tableAt = at + 12;
        }
        masks[0] = u32(b, at);
        masks[1] = u32(b, at + 4);
        masks[2] = u32(b, at + 8);
    } else if (compression != 0) {
        return kErrInvalidData;  // run-length and embedded formats are not read
    } else if (bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (bits == 32) {
        masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    }

    std::vector<COLORREF> table;
    if (bits <= 8) {
        std::uint32_t full = 1u << bits;
        // A count of 0 means the full table of 2, 16 or 256 entries; a count larger than the depth
        // can index is cut to that.
        std::uint32_t n = clrUsed == 0 ? full : std::min(clrUsed, full);
        std::size_t entry = core ? 3 : 4;
        if (tableAt + n * entry > b.size()) return kErrInvalidData;
        table.reserve(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            std::size_t at = tableAt + i * entry;
            table.push_back(
                rgb(std::uint8_t(b[at + 2]), std::uint8_t(b[at + 1]), std::uint8_t(b[at])));
        }
    }

    // File rows are padded to whole 32-bit words: 10 pixels at 1 bit take 4 bytes, 3 pixels at 24
    // bits take 12.
    std::size_t fileStride = ((std::size_t(width) * bits + 31) / 32) * 4;
    // offBits is compared first, since the unsigned subtraction after it would wrap for an offset
    // past the end.
    if (offBits > b.size() || b.size() - offBits < fileStride * std::size_t(height))
        return kErrInvalidData;

    Picture p;
    p.width = int(width);
    p.height = int(height);
    p.sourceBits = int(bits);
    p.colorsUsed = int(clrUsed);
    p.colorTable = table;
    p.rows.assign(std::size_t(p.stride()) * p.height, 0);
    Channel red(masks[0]), green(masks[1]), blue(masks[2]);
    for (int y = 0; y < p.height; ++y) {
        int fileRow = topDown ? y : p.height - 1 - y;
        const unsigned char* src =
            reinterpret_cast<const unsigned char*>(b.data()) + offBits + fileStride * fileRow;
        for (int x = 0; x < p.width; ++x) {
            COLORREF c = 0;
            if (bits <= 8) {
                std::uint32_t perByte = 8 / bits;
                std::uint32_t byte = src[x / perByte];
                // The leftmost pixel sits in the highest bits: at 4 bits, x = 3 is in byte 1 with
                // shift 8 - 4 * 2 = 0, the low half.
                std::uint32_t shift = 8 - bits * (x % perByte + 1);
                std::uint32_t index = (byte >> shift) & ((1u << bits) - 1);
                c = index < table.size() ? table[index] : 0;  // an index past the table is black
            } else if (bits == 24) {
                c = rgb(src[x * 3 + 2], src[x * 3 + 1], src[x * 3]);
            } else {
                std::uint32_t px =
                    bits == 16
                        ? u16({reinterpret_cast<const char*>(src), fileStride}, std::size_t(x) * 2)
                        : u32({reinterpret_cast<const char*>(src), fileStride}, std::size_t(x) * 4);
                c = rgb(red.get(px), green.get(px), blue.get(px));
            }
            p.setPixel(x, y, c);
        }
    }
    out = std::move(p);
    return kOk;
}

std::string writeBmp(const Picture& p) {
    std::uint32_t imageSize = std::uint32_t(p.stride()) * std::uint32_t(p.height);
    std::string out;
    out.reserve(54 + imageSize);
    putHeader(out, p.width, p.height, 24, 0, imageSize);
    for (int y = p.height - 1; y >= 0; --y)
        out.append(reinterpret_cast<const char*>(p.rows.data()) + std::size_t(y) * p.stride(),
                   std::size_t(p.stride()));
    return out;
}

std::string writeBmpIndexed(int width, int height, int bits, const std::vector<COLORREF>& table,
                            const std::vector<std::uint8_t>& indexes) {
    std::size_t stride = ((std::size_t(width) * bits + 31) / 32) * 4;
    std::string out;
    putHeader(out, width, height, bits, std::uint32_t(table.size()),
              std::uint32_t(stride * height));
    for (COLORREF c : table) {
        out += char(getBValue(c));
        out += char(getGValue(c));
        out += char(getRValue(c));
        out += '\0';
    }
    for (int y = height - 1; y >= 0; --y) {
        std::string row(stride, '\0');
        for (int x = 0; x < width; ++x) {
            // indexes holds one byte per pixel, top row first. A value must fit in the given bits,
            // or the OR below would spill into the neighbouring pixel.
            std::uint32_t index = indexes[std::size_t(y) * width + x];
            std::uint32_t perByte = 8 / bits;
            std::uint32_t shift = 8 - bits * (x % perByte + 1);
            row[x / perByte] = char(std::uint8_t(row[x / perByte]) | (index << shift));
        }
        out += row;
    }
    return out;
}

}  // namespace plat::ui
