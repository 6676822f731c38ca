/*
 * Converts wide text, held as one character per wchar_t, to and from UTF-16LE and UTF-8, tells the
 * two encodings apart in a file's bytes, and compares, folds and trims text. The UTF-16LE
 * converters write straight into a string's new room through appendFilled, so each filler must
 * return exactly how many elements it wrote. UTF-8 decoding and the encoding guess share
 * utf8SequenceAt and so agree on what is well formed. decodeTextFile joins these parts: it asks
 * looksLikeUtf16le first and then picks the decoder. foldLine and shownText both run foldInto and
 * differ in the limit they pass.
 */
#include "platform/text.h"

#include <algorithm>

#include "platform/text_fill.h"

namespace plat {

namespace {

// Counted in characters when writing and in 16-bit units when reading.
constexpr std::size_t kBlock = 64;

// Blocks without surrogates (reading) or characters above U+FFFF (writing) are converted by
// fixed-stride loops the compiler vectorises; only other blocks take the per-character path.
bool anyAbove(const wchar_t* p, std::size_t n, unsigned limit) {
    // The results are ORed together with no early exit, which keeps the loop free of branches.
    unsigned m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= static_cast<unsigned>(p[i]) > limit;
    return m != 0;
}

// Assembles the unit from single bytes, so neither the host's byte order nor the alignment of the
// data matters. Unsigned bytes keep values from 0x80 up from being sign-extended.
unsigned unitAt(const unsigned char* b, std::size_t i) {
    return unsigned(b[2 * i]) | (unsigned(b[2 * i + 1]) << 8);
}

// Writes the UTF-16LE units of text at p (room measured by the caller).
void fillUtf16le(unsigned char* p, std::wstring_view text);

// Writes the UTF-16LE units of text at p up to the first block holding a character above
// U+FFFF, one unit a character; returns how many characters it wrote.
std::size_t fillBmp(unsigned char* p, std::wstring_view text) {
    const wchar_t* s = text.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; i += kBlock) {
        const std::size_t len = std::min(kBlock, n - i);
        // The result is a block start, not the position of the character itself: with U+1F600 at
        // index 70 it returns 64, and characters 64 to 69 are left to the caller's second pass.
        if (anyAbove(s + i, len, 0xFFFF)) return i;
        unsigned char* q = p + 2 * i;
        for (std::size_t j = 0; j < len; ++j) {
            auto c = static_cast<unsigned>(s[i + j]);
            q[2 * j] = static_cast<unsigned char>(c);
            q[2 * j + 1] = static_cast<unsigned char>(c >> 8);
        }
    }
    return n;
}

}  // namespace

void appendUtf16le(std::string& out, std::wstring_view text) {
    // Nearly every text is one unit a character: it is converted as such in one pass, and only
    // a text with a character above U+FFFF is measured, from the first block that holds one.
    std::size_t done = 0;
    appendFilled(out, text.size() * 2, [&](char* into, std::size_t) {
        done = fillBmp(reinterpret_cast<unsigned char*>(into), text);
        return done * 2;
    });
    if (done == text.size()) return;
    const std::wstring_view rest = text.substr(done);
    std::size_t extra = 0;
    for (wchar_t wc : rest) {
        auto c = static_cast<unsigned>(wc);
        // This condition must match the one by which fillUtf16le writes a pair, or the measured
        // room would be wrong. For 200 characters with U+1F600 at index 70, done is 64, rest holds
        // 136, extra is 1 and bytes is 274; with the first 128 bytes that makes 402, or 201 units.
        extra += c > 0xFFFF && c <= 0x10FFFF;
    }
    const std::size_t bytes = (rest.size() + extra) * 2;
    appendFilled(out, bytes, [&](char* into, std::size_t) {
        fillUtf16le(reinterpret_cast<unsigned char*>(into), rest);
        return bytes;
    });
}

namespace {

void fillUtf16le(unsigned char* p, std::wstring_view text) {
    const wchar_t* s = text.data();
    const std::size_t n = text.size();
    // Captures p by reference and moves it on, as the block path does with its 2 * len, so p marks
    // the end of the output whichever path ran.
    auto unit = [&p](unsigned u) {
        p[0] = static_cast<unsigned char>(u);
        p[1] = static_cast<unsigned char>(u >> 8);
        p += 2;
    };
    for (std::size_t i = 0; i < n; i += kBlock) {
        const std::size_t len = std::min(kBlock, n - i);
        if (!anyAbove(s + i, len, 0xFFFF)) {
            for (std::size_t j = 0; j < len; ++j) {
                auto c = static_cast<unsigned>(s[i + j]);
                p[2 * j] = static_cast<unsigned char>(c);
                p[2 * j + 1] = static_cast<unsigned char>(c >> 8);
            }
            p += 2 * len;
            continue;
        }
        for (std::size_t j = 0; j < len; ++j) {
            auto c = static_cast<unsigned>(s[i + j]);
            if (c > 0xFFFF && c <= 0x10FFFF) {
                // U+1F600 leaves 0xF600: its upper bits 0x3D give D83D, its lower ten bits 0x200
                // give DE00.
                c -= 0x10000;
                unit(0xD800 + (c >> 10));
                unit(0xDC00 + (c & 0x3FF));
            } else if (c > 0x10FFFF) {
                unit(0xFFFD);
            } else {
                // A lone surrogate also lands here and is written unchanged, which lets it survive
                // a round trip.
                unit(c);
            }
        }
    }
}

}  // namespace

std::string toUtf16le(std::wstring_view text) {
    std::string out;
    appendUtf16le(out, text);
    return out;
}

std::wstring fromUtf16le(std::string_view bytes) {
    const std::size_t n = bytes.size() / 2;
    const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
    std::wstring out;
    // Room for n characters is enough, because a unit yields at most one character and a pair
    // shrinks to one.
    appendFilled(out, n, [&](wchar_t* o, std::size_t) {
        std::size_t w = 0;
        std::size_t i = 0;
        while (i < n) {
            const std::size_t len = std::min(kBlock, n - i);
            unsigned sur = 0;
            // The mask 0xF800 keeps the top five bits, which are 0xD800 for exactly the units D800
            // to DFFF.
            for (std::size_t j = 0; j < len; ++j) sur |= (unitAt(b, i + j) & 0xF800) == 0xD800;
            if (!sur) {
                for (std::size_t j = 0; j < len; ++j) o[w + j] = wchar_t(unitAt(b, i + j));
                w += len;
                i += len;
                continue;
            }
            // A pair may straddle the block's end: the per-character path reads on past it.
            const std::size_t end = i + len;
            // With a pair at units 63 and 64, i leaves this loop at 65 and the next block starts
            // there, so the low half is not read twice.
            while (i < end) {
                unsigned u = unitAt(b, i);
                if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
                    unsigned v = unitAt(b, i + 1);
                    if (v >= 0xDC00 && v <= 0xDFFF) {
                        // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
                        o[w++] = wchar_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                        i += 2;
                        continue;
                    }
                }
                o[w++] = wchar_t(u);
                ++i;
            }
        }
        return w;
    });
    return out;
}

std::string toUtf8(std::wstring_view text) {
    std::string out;
    // A lower bound, at one byte a character; text beyond ASCII makes the string grow further.
    out.reserve(text.size());
    appendUtf8(out, text);
    return out;
}

void appendUtf8(std::string& out, std::wstring_view text) {
    for (wchar_t wc : text) {
        auto c = static_cast<unsigned>(wc);
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the bits above the low six give 3, the low six give 0x29.
            out.push_back(char(0xC0 | (c >> 6)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (isLoneSurrogate(wc)) {
            // Tested before the three-byte range, which would otherwise encode the surrogate as
            // bytes that fromUtf8 refuses.
            out += "\xEF\xBF\xBD";  // no UTF-8 form
        } else if (c < 0x10000) {
            out.push_back(char(0xE0 | (c >> 12)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else if (c <= 0x10FFFF) {
            out.push_back(char(0xF0 | (c >> 18)));
            out.push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(char(0x80 | (c & 0x3F)));
        } else {
            out += "\xEF\xBF\xBD";
        }
    }
}

namespace {

// The one rule of UTF-8: the length of the well-formed sequence at i (its code point in code), or 0
// when the bytes there are none. Lead bytes C0, C1 and above F4, overlong forms, code points above
// U+10FFFF and encoded surrogates (ED A0 80 to ED BF BF) are no UTF-8.
std::size_t utf8SequenceAt(std::string_view s, std::size_t i, unsigned& code) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
        code = b;
        return 1;
    }
    const std::size_t len = (b >= 0xF0 && b <= 0xF4)  ? 4
                            : (b >= 0xE0 && b < 0xF0) ? 3
                            : (b >= 0xC2 && b < 0xE0) ? 2
                                                      : 0;
    // A sequence cut off by the end of the text counts as malformed, and the check keeps the loop
    // below inside s.
    if (len == 0 || i + len > s.size()) return 0;
    unsigned c = b & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto cb = static_cast<unsigned char>(s[i + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        c = (c << 6) | (cb & 0x3F);
    }
    // Two-byte forms need no check here, since a lead of C2 or more already means at least U+0080.
    // E0 80 AF decodes to 0x2F, below 0x800, and is refused as overlong.
    if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) ||
        (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
        return 0;
    code = c;
    return len;
}

}  // namespace

std::wstring fromUtf8(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            out.push_back(wchar_t(s[i++]));
            continue;
        }
        unsigned c = 0;
        const std::size_t len = utf8SequenceAt(s, i, c);
        out.push_back(len ? wchar_t(c) : kNotUtf8);
        // After a malformed sequence only one byte is skipped, so the next is tried as a lead byte
        // of its own: C3 7A gives U+FFFD and then "z".
        i += len ? len : 1;
    }
    return out;
}

// Agrees with appendUtf16le, which writes twice this many bytes: a value past U+10FFFF counts as
// one unit because it is written as U+FFFD.
std::size_t utf16Length(std::wstring_view text) {
    std::size_t n = text.size();
    for (wchar_t c : text)
        if (static_cast<unsigned>(c) > 0xFFFF && static_cast<unsigned>(c) <= 0x10FFFF) ++n;
    return n;
}

namespace {

// Well-formed UTF-8 without a zero byte (what a person's text holds before its first element).
bool plainUtf8(std::string_view b) {
    for (std::size_t i = 0; i < b.size();) {
        unsigned c = 0;
        const std::size_t len = utf8SequenceAt(b, i, c);
        if (len == 0 || c == 0) return false;
        i += len;
    }
    return true;
}

}  // namespace

bool looksLikeUtf16le(std::string_view b) {
    if (b.starts_with("\xFF\xFE")) return true;
    if (b.starts_with("\xEF\xBB\xBF")) return false;
    std::size_t wide = 0;
    while (wide + 1 < b.size() && !(b[wide] == '<' && b[wide + 1] == 0)) wide += 2;
    if (wide + 1 >= b.size()) return false;  // no "<" as UTF-16LE
    // Cannot fail, as the byte at wide is a "<"; narrow is therefore at most wide.
    const std::size_t narrow = b.find('<');
    if (narrow == wide) return true;
    // The bytes "a<_b<" and a zero have wide at 4 and narrow at 1; "_" follows and "a" is plain
    // UTF-8, so the text is not UTF-16LE. For 00 3C 3C 00 the first "<" byte is half of another
    // unit and no "_" follows, so it is.
    return !(narrow + 1 < b.size() && b[narrow + 1] == '_' && plainUtf8(b.substr(0, narrow)));
}

std::wstring decodeTextFile(std::string_view bytes) {
    if (looksLikeUtf16le(bytes)) return fromUtf16le(bytes);
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return fromUtf8(bytes);
}

bool iequals(std::wstring_view a, std::wstring_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    return true;
}

int icompare(std::wstring_view a, std::wstring_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        // Letters compare in lower case, so "_" (0x5F) sorts before "a" (0x61). Folding to upper
        // case instead would change the order of containers that use ILess.
        auto x = static_cast<unsigned>(foldAscii(a[i]));
        auto y = static_cast<unsigned>(foldAscii(b[i]));
        if (x != y) return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool istartsWith(std::wstring_view text, std::wstring_view prefix) {
    return text.size() >= prefix.size() && iequals(text.substr(0, prefix.size()), prefix);
}

std::size_t ifind(std::wstring_view text, std::wstring_view needle, std::size_t from) {
    // An empty needle is found at from itself, up to and including the end of the text.
    if (needle.empty()) return from <= text.size() ? from : std::wstring_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i)
        if (iequals(text.substr(i, needle.size()), needle)) return i;
    return std::wstring_view::npos;
}

std::wstring toUpperAscii(std::wstring_view text) {
    std::wstring out(text);
    for (auto& c : out) c = upperAscii(c);
    return out;
}

namespace {

bool hiddenWhenShown(wchar_t c) {
    // Where wchar_t is signed, a negative value becomes a large one here and is caught by the last
    // test.
    const auto u = std::uint32_t(c);
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) ||
           (u >= 0x2066 && u <= 0x2069) || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF;
}

// foldLine up to limit characters; true when the text folds to more.
bool foldInto(std::wstring& out, std::wstring_view text, std::size_t limit) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        const bool brk = isControlOrLineEnd(c);
        // Drops a break at the start or after a blank, so a run of breaks leaves one blank.
        // Ordinary blanks are not merged: "\r\n  a" keeps both of its blanks.
        if (brk && (out.empty() || out.back() == L' ')) continue;
        if (out.size() == limit) {
            // What is left may be only blanks and breaks, which the fold drops.
            while (!out.empty() && out.back() == L' ') out.pop_back();
            // Starts at i because c itself has not been written yet. With limit 4, "abcd" followed
            // by a blank and a line end is not cut, while "abcde" is.
            return std::any_of(text.begin() + std::ptrdiff_t(i), text.end(),
                               [](wchar_t r) { return r != L' ' && !isControlOrLineEnd(r); });
        }
        out += brk ? L' ' : hiddenWhenShown(c) ? L'\xFFFD' : c;
    }
    while (!out.empty() && out.back() == L' ') out.pop_back();
    return false;
}

}  // namespace

std::wstring foldLine(std::wstring_view text) {
    std::wstring out;
    (void)foldInto(out, text, std::wstring_view::npos);  // no limit: never cut
    return out;
}

std::wstring shownText(std::wstring_view text, std::size_t limit) {
    std::wstring out;
    // The 3 is room for the "...", which comes on top of limit.
    out.reserve(std::min(text.size(), limit) + 3);
    if (foldInto(out, text, limit)) out += L"...";
    return out;
}

// Strips a trailing run of CR and LF in any mix but stops at a blank: "a \r\n" keeps its blank.
std::wstring withoutLineEnd(std::wstring text) {
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
    return text;
}

std::wstring toLowerAscii(std::wstring_view text) {
    std::wstring out(text);
    // Uses the same fold as the wide iequals, so texts equal there give identical results here.
    for (auto& c : out) c = foldAscii(c);
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Bytes from 0x80 up are left as they are, so the non-ASCII part of a UTF-8 name has to
        // match exactly.
        if (x >= 'A' && x <= 'Z') x = char(x + 32);
        if (y >= 'A' && y <= 'Z') y = char(y + 32);
        if (x != y) return false;
    }
    return true;
}

std::string toUpperAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = char(c - 32);
    return out;
}

}  // namespace plat
