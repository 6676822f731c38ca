#include "foundation/keyconverter.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/system.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/text_fill.h"

namespace {

constexpr std::wstring_view kQuoteEntity = L"&quot;";
constexpr std::wstring_view kAmpEntity = L"&amp;";
constexpr std::size_t kNone = std::wstring_view::npos;

// Text stored one byte a character (Latin-1), as key properties keep it when they can.
using Narrow = std::basic_string_view<unsigned char>;

template <class V>
bool startsWith(V s, std::size_t at, std::wstring_view what) {
    if (at > s.size() || s.size() - at < what.size()) return false;
    for (std::size_t i = 0; i < what.size(); ++i)
        if (wchar_t(s[at + i]) != what[i]) return false;
    return true;
}

template <class C>
bool isSpace(C c) {
    return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

// Values are written verbatim, except where the reader would cut them: a double quote that the
// characters after it (optional white space and ">", or white space and "_") would make the end
// of the value is written "&quot;", and an "&" that would read as the start of such an escape is
// written "&amp;". The reader decodes those places only, so every other text, entities included,
// stands as it is.

// Whether a double quote just before `at` would end the value. Only the value's own characters
// count: in the written text the closing quote comes next, which ends nothing before it.
template <class V>
bool quoteEndsValue(V s, std::size_t at) {
    std::size_t j = at;
    while (j < s.size() && isSpace(s[j])) ++j;
    if (j == s.size()) return false;
    return s[j] == '>' || (s[j] == '_' && j > at);
}

// Whether the "&" at amp begins an escape as the writer writes one: "&", any number of "amp;",
// "quot;", then what would end the value after a quote. Each "amp;" stands for one "&" of the
// value, so a value that holds such a text itself is written with one "amp;" more.
template <class V>
bool startsEscape(V s, std::size_t amp) {
    std::size_t i = amp + 1;
    while (startsWith(s, i, L"amp;")) i += 4;
    return startsWith(s, i, L"quot;") && quoteEndsValue(s, i + kQuoteEntity.size() - 1);
}

// What the writer writes at position i of a value: 0 the character itself, 1 "&quot;" in place of
// a quote, 2 "&amp;" in place of an "&".
template <class V>
int escapeAt(V s, std::size_t i) {
    if (s[i] == '"') return quoteEndsValue(s, i + 1) ? 1 : 0;
    if (s[i] == '&') return startsEscape(s, i) ? 2 : 0;
    return 0;
}

#if defined(__SSE2__)
// The quotes and "&"s among 16 characters, one bit each.
unsigned specialBits(__m128i v) {
    const __m128i quote = _mm_set1_epi8('"'), amp = _mm_set1_epi8('&');
    return unsigned(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, amp))));
}
#endif

// The place of the first quote or "&" at or after from, or the size.
std::size_t nextSpecial(std::wstring_view s, std::size_t from) {
    const std::size_t at = s.find_first_of(L"\"&", from);
    return at == kNone ? s.size() : at;
}

std::size_t nextSpecial(Narrow s, std::size_t from) {
    const unsigned char* const p = s.data();
    const std::size_t n = s.size();
    std::size_t i = from;
#if defined(__SSE2__)
    // 16 characters at a time; the last block overlaps what was read, whose bits are dropped.
    if (n >= 16) {
        for (; i + 16 <= n; i += 16)
            if (const unsigned m =
                    specialBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))))
                return i + unsigned(__builtin_ctz(m));
        if (i >= n) return n;
        const std::size_t last = n - 16;
        const unsigned m =
            specialBits(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + last))) >> (i - last);
        return m ? i + unsigned(__builtin_ctz(m)) : n;
    }
#endif
    while (i < n && p[i] != '"' && p[i] != '&') ++i;
    return i;
}

// Calls f(i, escapeAt(s, i)) for each place of a value the writer escapes, in order. Only a quote
// or an "&" is looked at further.
template <class V, class F>
void forEachEscape(V s, F&& f) {
    for (std::size_t i = nextSpecial(s, 0); i < s.size(); i = nextSpecial(s, i + 1))
        if (const int e = escapeAt(s, i)) f(i, e);
}

// ---- writing ----

// The text is measured first and then written through a raw pointer into storage of that size,
// so the output is allocated once and no append checks its capacity. Units are either wide
// characters (the text in memory) or UTF-16LE code units (file bytes).
enum class Units { kWide, kUtf16le };

// Loops without early exits over short runs of characters, which the compiler vectorises.
std::size_t countAstral(std::wstring_view s) {
    std::size_t n = 0;
    for (wchar_t c : s) {
        auto u = static_cast<std::uint32_t>(c);
        n += u > 0xFFFF && u <= 0x10FFFF;
    }
    return n;
}

bool allBmp(std::wstring_view s) {
    std::uint32_t m = 0;
    for (wchar_t c : s) m |= static_cast<std::uint32_t>(c) > 0xFFFF;
    return m == 0;
}

// Whether a value holds a quote or an "&", the only characters the writer may escape. Every
// value is asked twice a write (measured, then filled): a Latin-1 one is read 16 or 8 characters
// at a time, the last block overlapping the one before it, since most values are short.
bool anySpecial(std::wstring_view s) {
    unsigned m = 0;
    for (wchar_t c : s) m |= unsigned(c == L'"') | unsigned(c == L'&');
    return m != 0;
}

bool anySpecial(Narrow s) {
    const unsigned char* const p = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    if (n >= 16) return nextSpecial(s, 0) < n;
    if (n >= 8) {
        const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
        const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + n - 8));
        return specialBits(_mm_unpacklo_epi64(head, tail)) != 0;
    }
#endif
    unsigned m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= unsigned(p[i] == '"') | unsigned(p[i] == '&');
    return m != 0;
}

template <Units U>
struct Measure {
    std::size_t n = 0;
    void tabs(int k) { n += std::size_t(k); }
    void put(wchar_t) { ++n; }
    template <std::size_t N>
    void put(const wchar_t (&)[N]) {
        n += N - 1;
    }
    void put(std::wstring_view s) {
        n += s.size();
        if constexpr (U == Units::kUtf16le) n += countAstral(s);
    }
    void put(Narrow s) { n += s.size(); }
    void put(const PropertyText& t) {
        t.visit([&](auto v) { put(v); });
    }
    template <class V>
    void valueOf(V s) {
        put(s);
        if (!anySpecial(s)) return;
        forEachEscape(s, [&](std::size_t, int e) {
            n += e == 1 ? kQuoteEntity.size() - 1 : kAmpEntity.size() - 1;
        });
    }
    void value(std::wstring_view s) { valueOf(s); }
    void value(Narrow s) { valueOf(s); }
    void value(const PropertyText& t) {
        t.visit([&](auto v) { value(v); });
    }
};

// Every write goes through a local copy of p: a store through unsigned char may alias p itself,
// and the compiler would reload it after each byte instead of vectorising the loop.
template <Units U>
struct Fill {
    using Out = std::conditional_t<U == Units::kWide, wchar_t, unsigned char>;
    Out* p;

    static Out* unitAt(Out* q, std::uint32_t u) {
        if constexpr (U == Units::kWide) {
            *q = wchar_t(u);
            return q + 1;
        } else {
            q[0] = static_cast<unsigned char>(u);
            q[1] = static_cast<unsigned char>(u >> 8);
            return q + 2;
        }
    }
    void unit(std::uint32_t u) { p = unitAt(p, u); }
    // One character; as the UTF-16LE codec writes it in the byte form.
    void put(wchar_t c) {
        if constexpr (U == Units::kWide) {
            *p++ = c;
        } else {
            auto u = static_cast<std::uint32_t>(c);
            if (u <= 0xFFFF) {
                unit(u);
            } else if (u <= 0x10FFFF) {
                u -= 0x10000;
                Out* q = unitAt(p, 0xD800 + (u >> 10));
                p = unitAt(q, 0xDC00 + (u & 0x3FF));
            } else {
                unit(0xFFFD);
            }
        }
    }
    void tabs(int k) {
        Out* q = p;
        for (int i = 0; i < k; ++i) q = unitAt(q, L'\t');
        p = q;
    }
    template <std::size_t N>
    void put(const wchar_t (&s)[N]) {
        Out* q = p;
        for (std::size_t i = 0; i + 1 < N; ++i) q = unitAt(q, std::uint32_t(s[i]));
        p = q;
    }
    void put(std::wstring_view s) {
        Out* const q = p;
        const wchar_t* const from = s.data();
        const std::size_t n = s.size();
        if constexpr (U == Units::kWide) {
            std::char_traits<wchar_t>::copy(q, from, n);
            p = q + n;
        } else if (allBmp(s)) {
            for (std::size_t i = 0; i < n; ++i) {
                auto u = static_cast<std::uint32_t>(from[i]);
                q[2 * i] = static_cast<unsigned char>(u);
                q[2 * i + 1] = static_cast<unsigned char>(u >> 8);
            }
            p = q + 2 * n;
        } else {
            for (wchar_t c : s) put(c);
        }
    }
    void put(Narrow s) {
        Out* const q = p;
        const unsigned char* const from = s.data();
        const std::size_t n = s.size();
        if constexpr (U == Units::kWide) {
            for (std::size_t i = 0; i < n; ++i) q[i] = wchar_t(from[i]);
            p = q + n;
        } else {
            p = q + 2 * n;
#if defined(__SSE2__)
            // Most texts are short: 16 or 8 characters at a time, the last block overlapping
            // the one before it (it writes the same units again).
            const __m128i zero = _mm_setzero_si128();
            if (n >= 16) {
                const auto widen = [&](std::size_t at) {
                    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
                    auto* to = reinterpret_cast<__m128i*>(q + 2 * at);
                    _mm_storeu_si128(to, _mm_unpacklo_epi8(v, zero));
                    _mm_storeu_si128(to + 1, _mm_unpackhi_epi8(v, zero));
                };
                std::size_t i = 0;
                for (; i + 16 <= n; i += 16) widen(i);
                if (i < n) widen(n - 16);
                return;
            }
            if (n >= 8) {
                const auto widen = [&](std::size_t at) {
                    const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + at));
                    _mm_storeu_si128(reinterpret_cast<__m128i*>(q + 2 * at),
                                     _mm_unpacklo_epi8(v, zero));
                };
                widen(0);
                widen(n - 8);
                return;
            }
#endif
            for (std::size_t i = 0; i < n; ++i) {
                q[2 * i] = from[i];
                q[2 * i + 1] = 0;
            }
        }
    }
    void put(const PropertyText& t) {
        t.visit([&](auto v) { put(v); });
    }
    template <class V>
    void valueOf(V s) {
        if (!anySpecial(s)) return put(s);
        std::size_t from = 0;
        forEachEscape(s, [&](std::size_t q, int e) {
            put(s.substr(from, q - from));
            put(e == 1 ? kQuoteEntity : kAmpEntity);
            from = q + 1;
        });
        put(s.substr(from));
    }
    void value(std::wstring_view s) { valueOf(s); }
    void value(Narrow s) { valueOf(s); }
    void value(const PropertyText& t) {
        t.visit([&](auto v) { value(v); });
    }
};

template <class Sink>
void openTag(Sink& s, const DbKey* k, int depth) {
    s.tabs(depth);
    s.put(L"<_");
    s.put(std::wstring_view(k->getName()));
    s.put(L'_');
    const auto& props = k->properties();
    for (const auto& [name, value] : props) {
        s.put(L"\r\n");
        s.tabs(depth + 1);
        s.put(L'_');
        s.put(name);
        s.put(L"_=\"");
        s.value(value);
        s.put(L'"');
    }
    if (!props.empty()) {
        s.put(L"\r\n");
        s.tabs(depth);
    }
    s.put(L">\r\n");
}

template <class Sink>
void closeTag(Sink& s, const DbKey* k, int depth) {
    s.tabs(depth);
    s.put(L"</_");
    s.put(std::wstring_view(k->getName()));
    s.put(L"_>");
}

struct NoKeptText {
    template <class Sink>
    bool operator()(Sink&, const DbKey*, int) const {
        return false;
    }
};

// Walks the tree with an explicit stack: a tree built in code may be deeper than the stack allows.
// kept(s, key, depth) may write a child's whole text itself (and returns true when it did).
template <class Sink, class Kept = NoKeptText>
void writeTree(Sink& s, const DbKey* root, int depth, const Kept& kept = {}) {
    struct Frame {
        const DbKey* key;
        int depth;
        std::size_t next;
    };
    std::vector<Frame> stack;
    openTag(s, root, depth);
    stack.push_back({root, depth, 0});
    while (!stack.empty()) {
        Frame& f = stack.back();
        const DbKeyVector& kids = f.key->children();
        if (f.next < kids.size()) {
            const DbKey* c = kids[f.next++];
            int d = f.depth + 1;
            if (kept(s, c, d)) {
                s.put(L"\r\n");
                continue;
            }
            openTag(s, c, d);
            stack.push_back({c, d, 0});  // f is not used after this
            continue;
        }
        closeTag(s, f.key, f.depth);
        stack.pop_back();
        if (!stack.empty()) s.put(L"\r\n");
    }
}

// Appends the text of key at depth to out, in the units U.
template <Units U, class String>
void appendTree(String& out, const DbKey* key, int depth) {
    Measure<U> m;
    writeTree(m, key, depth);
    const std::size_t units = U == Units::kWide ? m.n : m.n * 2;
    plat::appendFilled(out, units, [&](auto* into, std::size_t) {
        Fill<U> f{reinterpret_cast<typename Fill<U>::Out*>(into)};
        writeTree(f, key, depth);
        return units;
    });
}

// Simple appending sink for single attributes.
struct Append {
    std::wstring& out;
    void put(std::wstring_view s) { out.append(s); }
    void put(wchar_t c) { out.push_back(c); }
    void value(std::wstring_view s) {
        std::size_t from = 0;
        for (std::size_t q = s.find_first_of(L"\"&"); q != kNone;
             q = s.find_first_of(L"\"&", q + 1)) {
            const int e = escapeAt(s, q);
            if (e == 0) continue;
            out.append(s.substr(from, q - from));
            out.append(e == 1 ? kQuoteEntity : kAmpEntity);
            from = q + 1;
        }
        out.append(s.substr(from));
    }
};

// ---- reading ----

// UTF-16LE code units read in place from a byte buffer (no copy, no alignment needed).
class ByteUnits {
public:
    ByteUnits(const char* p, std::size_t n)
        : p_(reinterpret_cast<const unsigned char*>(p)), n_(n) {}
    std::size_t size() const { return n_; }
    char16_t operator[](std::size_t i) const {
        return char16_t(p_[2 * i] | (unsigned(p_[2 * i + 1]) << 8));
    }
    // Most searches end a few units on (the end of a name or value), where a library call costs
    // more than the search: eight units are compared at a time in line.
    std::size_t find(char16_t c, std::size_t from = 0) const {
        std::size_t i = from;
#if defined(__SSE2__)
        const __m128i needle = _mm_set1_epi16(static_cast<short>(c));
        for (; i + 8 <= n_; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_ + 2 * i));
            const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, needle)));
            if (m) return i + unsigned(__builtin_ctz(m)) / 2;
        }
#endif
        for (; i < n_; ++i)
            if ((*this)[i] == c) return i;
        return kNone;
    }
    ByteUnits substr(std::size_t pos, std::size_t len = kNone) const {
        return ByteUnits(p_ + 2 * pos, std::min(len, n_ - pos));
    }
    bool operator==(const ByteUnits& o) const {
        return n_ == o.n_ && (n_ == 0 || std::memcmp(p_, o.p_, 2 * n_) == 0);
    }
    const unsigned char* bytes() const { return p_; }

private:
    ByteUnits(const unsigned char* p, std::size_t n) : p_(p), n_(n) {}
    const unsigned char* p_;
    std::size_t n_;
};

// UTF-16 code units as wide characters: valid surrogate pairs join into one character and lone
// surrogates stay, as the UTF-16LE codec does. A name or value never ends inside a pair (every
// delimiter is ASCII).
void widen(ByteUnits s, std::wstring& out) {
    const std::size_t n = s.size();
    out.resize(n);
    unsigned sur = 0;
    for (std::size_t i = 0; i < n; ++i) sur |= (s[i] & 0xF800) == 0xD800;
    if (!sur) {
        for (std::size_t i = 0; i < n; ++i) out[i] = wchar_t(s[i]);
        return;
    }
    std::size_t w = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const unsigned u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size()) {
            const unsigned v = s[i + 1];
            if (v >= 0xDC00 && v <= 0xDFFF) {
                out[w++] = wchar_t(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        out[w++] = wchar_t(u);
    }
    out.resize(w);
}

// Undoes the writer's escapes in place, in one pass from left to right: an "&" that begins an
// escape (startsEscape) stands for a quote ("&quot;") or for an "&" ("&amp;"), so "&amp;quot; _"
// gives "&quot; _" and nothing is decoded twice; any other entity text stays. What is looked at
// lies at or after the read position, which the writes never pass. Returns the new length.
template <class Ch>
std::size_t decodeEntities(Ch* s, std::size_t n) {
    const std::basic_string_view<Ch> v(s, n);
    std::size_t r = v.find(Ch('&'));
    if (r == kNone) return n;
    std::size_t w = r;
    while (r < n) {
        if (s[r] == Ch('&') && startsEscape(v, r)) {
            const bool quote = startsWith(v, r, kQuoteEntity);
            s[w++] = quote ? Ch('"') : Ch('&');
            r += quote ? kQuoteEntity.size() : kAmpEntity.size();
            continue;
        }
        s[w++] = s[r++];
    }
    return w;
}

// A name or value as the property store takes it: one byte a character when every character
// fits (Latin-1, as nearly every text of the system does), converted once into scratch space
// that is reused for every text; wide text that needs no change is not copied.
class TextScratch {
public:
    PropertyText from(ByteUnits s, bool decode) {
        const std::size_t n = s.size();
        const unsigned char* b = s.bytes();
        unsigned char* q = narrowRoom(n);
        unsigned high = 0, amp = 0;
        std::size_t i = 0;
#if defined(__SSE2__)
        // Eight units at a time: none may have a high byte; their low bytes are packed.
        const __m128i highBytes = _mm_set1_epi16(static_cast<short>(0xFF00));
        const __m128i ampersand = _mm_set1_epi8('&');
        for (; i + 8 <= n; i += 8) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 2 * i));
            const __m128i h = _mm_and_si128(v, highBytes);
            if (_mm_movemask_epi8(_mm_cmpeq_epi8(h, _mm_setzero_si128())) != 0xFFFF) {
                high = 1;
                break;
            }
            const __m128i packed = _mm_packus_epi16(v, v);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(q + i), packed);
            amp |= unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(packed, ampersand)));
        }
#endif
        if (!high) {
            for (; i < n; ++i) {
                high |= b[2 * i + 1];
                q[i] = b[2 * i];
                amp |= b[2 * i] == '&';
            }
        }
        if (!high) return narrowText(q, n, decode && amp);
        widen(s, wide_);
        return wideText(decode);
    }
    PropertyText from(std::wstring_view s, bool decode) {
        const std::size_t n = s.size();
        const wchar_t* c = s.data();
        unsigned high = 0;
        for (std::size_t i = 0; i < n; ++i) high |= static_cast<std::uint32_t>(c[i]) > 0xFF;
        if (high == 0) {
            unsigned char* q = narrowRoom(n);
            unsigned amp = 0;
            for (std::size_t i = 0; i < n; ++i) {
                q[i] = static_cast<unsigned char>(c[i]);
                amp |= c[i] == L'&';
            }
            return narrowText(q, n, decode && amp);
        }
        if (!decode || s.find(L'&') == kNone) return {c, n, true};
        wide_.assign(s);
        return wideText(decode);
    }

private:
    unsigned char* narrowRoom(std::size_t n) {
        if (narrow_.size() < n) narrow_.resize(std::max(n, 2 * narrow_.size()));
        return narrow_.data();
    }
    PropertyText narrowText(unsigned char* q, std::size_t n, bool decode) {
        if (decode) n = decodeEntities(q, n);
        return {q, n, false};
    }
    PropertyText wideText(bool decode) {
        if (decode) wide_.resize(decodeEntities(wide_.data(), wide_.size()));
        return {wide_.data(), wide_.size(), true};
    }

    std::basic_string<unsigned char> narrow_;  // its size only grows
    std::wstring wide_;
};

template <class C>
struct TextOf {
    using View = std::basic_string_view<C>;
};
template <>
struct TextOf<char16_t> {
    using View = ByteUnits;
};

// One forward pass over the text. Every search that fails records where it started: a later
// search of the same kind from that point or beyond would fail too, so it is answered at once and
// hostile text cannot make the reader rescan the rest of the text again and again.
template <class C>
class Reader {
public:
    using View = typename TextOf<C>::View;

    Reader(View text, std::size_t pos) : t_(text), n_(text.size()), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    bool stopped() const { return stopped_; }
    // The outermost element ended with its closing tag: the text was not cut short.
    bool rootClosed() const { return rootClosed_ && !stopped_; }

    // Reads one element at depth (1 for the outermost one).
    DbKey* element(int depth) {
        std::size_t lt = find(C('<'), pos_, failLt_);
        if (lt == kNone) return nullptr;
        std::size_t us = find(C('_'), lt, failUs_);
        if (us == kNone) return nullptr;
        pos_ = us + 1;
        if (atEnd()) return nullptr;
        std::size_t e = endOf(kElement, pos_);
        if (e == kNone) return nullptr;
        const View rawName = t_.substr(pos_, e - pos_);
        DbKey* key = newKey(rawName);
        if (!key) return nullptr;
        pos_ = e + 1;
        if (atEnd()) return key;
        std::size_t q = findUsOrGt(pos_);
        if (q == kNone) return key;
        pos_ = q;
        if (t_[pos_] == C('_')) attributes(key);
        if (atEnd() || t_[pos_] != C('>')) return key;
        ++pos_;
        skipSpace();
        if (atEnd()) return key;
        if (t_[pos_] == C('<') && (++pos_, atEnd())) return key;
        if (t_[pos_] == C('/')) return closing(key, rawName, depth);
        for (;;) {
            --pos_;
            if (depth >= KeyConverter::kMaxDepth) {
                stopped_ = true;
                return key;
            }
            DbKey* child = element(depth + 1);
            if (!child) return key;
            (void)key->addChild(child);
            if (stopped_) return key;
            skipSpace();
            if (atEnd()) return key;
            if (t_[pos_] == C('<') && (++pos_, atEnd())) return key;
            if (t_[pos_] == C('/')) return closing(key, rawName, depth);
        }
    }

    // Attributes of one start tag, pos_ at the "_" that opens the first name. A name whose value
    // cannot be read is stored with an empty value; an empty name is not stored. They are
    // gathered in a reused scratch set, so a new key gets its properties in one block of the
    // right size, and given to the key together, as if each were set in turn.
    void attributes(DbKey* key) {
        props_.reset();
        readAttributes();
        if (!props_.empty()) (void)key->setProperties(props_);
    }

    void readAttributes() {
        for (;;) {
            ++pos_;
            if (atEnd()) return;
            std::size_t e = endOf(kAttrName, pos_);
            if (e == kNone) return;
            const PropertyText name = name_.from(t_.substr(pos_, e - pos_), false);
            std::size_t v = value(e + 1);
            if (v == kNone) {
                if (!name.empty()) props_.setProperty(name, PropertyText());
                return;
            }
            const PropertyText val = value_.from(t_.substr(pos_, v - pos_), true);
            if (!name.empty()) props_.setProperty(name, val);
            pos_ = v + 1;
            skipSpace();
            if (atEnd() || t_[pos_] != C('_')) return;
        }
    }

    enum Rule { kElement, kAttrName, kValue };

    // First candidate ("_" or the double quote) that the rule's following characters accept.
    // A rejected candidate's white-space run holds no other candidate, so the scan resumes after
    // it: each character is looked at a bounded number of times.
    static std::size_t endRule(View t, std::size_t start, Rule rule) {
        const C mark = rule == kValue ? C('"') : C('_');
        const std::size_t n = t.size();
        std::size_t i = start;
        for (;;) {
            i = t.find(mark, i);
            if (i == kNone) return kNone;
            std::size_t j = i + 1;
            while (j < n && isSpace(t[j])) ++j;
            if (j == n) return i;
            C c = t[j];
            if (rule == kAttrName) {
                if (c == C('=')) return i;
            } else if (c == C('>') || (c == C('_') && j > i + 1)) {
                return i;
            }
            i = j > i + 1 ? j : i + 1;
        }
    }

private:
    bool atEnd() const { return pos_ >= n_; }
    void skipSpace() {
        while (pos_ < n_ && isSpace(t_[pos_])) ++pos_;
    }

    DbKey* newKey(View rawName) {
        if constexpr (std::is_same_v<C, wchar_t>) {
            return createDbKey(rawName);
        } else {
            widen(rawName, keyName_);
            return createDbKey(keyName_);
        }
    }

    // From just after an attribute name: past "=" and the opening quote to the closing quote;
    // pos_ at the value's first character. kNone when the value cannot be read.
    std::size_t value(std::size_t from) {
        pos_ = from;
        if (atEnd()) return kNone;
        skipSpace();
        if (atEnd() || t_[pos_] != C('=')) return kNone;
        ++pos_;
        if (atEnd()) return kNone;
        skipSpace();
        if (atEnd() || t_[pos_] != C('"')) return kNone;
        ++pos_;
        if (atEnd()) return kNone;
        return endOf(kValue, pos_);
    }

    std::size_t find(C c, std::size_t from, std::size_t& failFrom) {
        if (from >= failFrom) return kNone;
        std::size_t r = t_.find(c, from);
        if (r == kNone) failFrom = from;
        return r;
    }

    std::size_t findUsOrGt(std::size_t from) {
        if (from >= failUsGt_) return kNone;
        for (std::size_t i = from; i < n_; ++i)
            if (t_[i] == C('_') || t_[i] == C('>')) return i;
        failUsGt_ = from;
        return kNone;
    }

    std::size_t endOf(Rule rule, std::size_t from) {
        std::size_t& failFrom = failRule_[rule];
        if (from >= failFrom) return kNone;
        std::size_t r = endRule(t_, from, rule);
        if (r == kNone) failFrom = from;
        return r;
    }

    // The closing tag: past "/" and then past the next ">" (or to the end). A tag that repeats the
    // element's own name is passed whole first, since a name may hold ">".
    DbKey* closing(DbKey* key, View name, int depth) {
        ++pos_;
        if (atEnd()) return key;
        const View rest = t_.substr(pos_);
        if (rest.size() > name.size() + 1 && rest[0] == C('_') &&
            rest.substr(1, name.size()) == name && rest[name.size() + 1] == C('_'))
            pos_ += name.size() + 2;
        std::size_t gt = find(C('>'), pos_, failGt_);
        pos_ = gt == kNone ? n_ : gt + 1;
        if (depth == 1 && gt != kNone) rootClosed_ = true;
        return key;
    }

    View t_;
    std::size_t n_;
    std::size_t pos_;
    bool stopped_ = false;  // the nesting cap was reached: every level returns what it has
    bool rootClosed_ = false;
    std::size_t failLt_ = kNone, failUs_ = kNone, failGt_ = kNone, failUsGt_ = kNone;
    std::size_t failRule_[3] = {kNone, kNone, kNone};
    std::wstring keyName_;      // scratch, reused for every key's name
    TextScratch name_, value_;  // the same for each property's name and value
    KeyProperties props_;       // the properties of one start tag
};

std::ptrdiff_t toIndex(std::size_t i) { return i == kNone ? -1 : std::ptrdiff_t(i); }

}  // namespace

// ---- writing ----

void KeyConverter::appendKeyXML(std::wstring& out, const DbKey* key, int depth) const {
    if (key) appendTree<Units::kWide>(out, key, depth);
}

std::wstring KeyConverter::writeKeyXML(const DbKey* key, int depth) const {
    std::wstring out;
    appendKeyXML(out, key, depth);
    return out;
}

namespace {

constexpr std::wstring_view kPasswordProperty = L"Password";

bool holdsPassword(const DbKey* key) {
    if (key->hasProperty(kPasswordProperty)) return true;
    for (const DbKey* c : key->children())
        if (holdsPassword(c)) return true;
    return false;
}

void maskPasswords(DbKey* key) {
    if (key->hasProperty(kPasswordProperty))
        (void)key->setStringProperty(kPasswordProperty, L"********");
    for (DbKey* c : key->children()) maskPasswords(c);
}

}  // namespace

DbKey* KeyConverter::maskedCopy(const DbKey* key) {
    if (!key || !holdsPassword(key)) return nullptr;
    DbKey* copy = key->clone();
    maskPasswords(copy);
    return copy;
}

std::wstring KeyConverter::convertDbKeyToXML(const DbKey* key) const {
    if (maskPasswords_)
        if (DbKeyPtr masked{maskedCopy(key)}) return writeKeyXML(masked.get(), 0);
    return writeKeyXML(key, 0);
}

void KeyConverter::appendKeyUtf16le(std::string& out, const DbKey* key, int depth) const {
    if (key) appendTree<Units::kUtf16le>(out, key, depth);
}

std::string KeyConverter::convertDbKeyToUtf16le(const DbKey* key) const {
    DbKeyPtr masked{maskPasswords_ ? maskedCopy(key) : nullptr};
    std::string out;
    appendKeyUtf16le(out, masked ? masked.get() : key, 0);
    return out;
}

std::wstring KeyConverter::formatAttribute(std::wstring_view name, std::wstring_view value) {
    std::wstring out;
    Append a{out};
    a.put(L'_');
    a.put(name);
    a.put(L"_=\"");
    a.value(value);
    a.put(L'"');
    return out;
}

// ---- kept texts ----

namespace {
std::atomic<std::uint32_t> gTextCacheIds{0};
}

KeyTextCache::KeyTextCache(int depth) : depth_(depth), id_(++gTextCacheIds) {
    if (id_ == 0) id_ = ++gTextCacheIds;
}

namespace {

// Appends text in UTF-16LE bytes, one put at a time: for the little written between kept texts.
struct AppendUtf16le {
    std::string& out;

    template <class Write>
    void emit(std::size_t units, Write&& write) {
        plat::appendFilled(out, units * 2, [&](char* into, std::size_t) {
            Fill<Units::kUtf16le> f{reinterpret_cast<unsigned char*>(into)};
            write(f);
            return units * 2;
        });
    }
    void tabs(int k) {
        emit(std::size_t(k), [&](auto& f) { f.tabs(k); });
    }
    template <class T>
    void put(const T& s) {
        Measure<Units::kUtf16le> m;
        m.put(s);
        emit(m.n, [&](auto& f) { f.put(s); });
    }
    template <class T>
    void value(const T& s) {
        Measure<Units::kUtf16le> m;
        m.value(s);
        emit(m.n, [&](auto& f) { f.value(s); });
    }
};

}  // namespace

std::string KeyTextCache::write(const DbKey* root) {
    std::string out;
    std::size_t size = 0;
    for (const plat::FilePiece& p : pieces(root, true)) size += p.bytes.size();
    out.reserve(size);
    for (const plat::FilePiece& p : pieces_) out.append(p.bytes);
    return out;
}

const std::vector<plat::FilePiece>& KeyTextCache::pieces(const DbKey* root, bool whole) {
    std::vector<Part> parts;
    std::string between;
    texts_.clear();
    if (root) {
        // Convert the keys that changed; of the others only the size is needed to lay them out.
        std::unordered_map<const DbKey*, Kept> now;
        now.reserve(kept_.size());
        struct Level {
            const DbKey* key;
            int depth;
        };
        std::vector<Level> work;
        if (depth_ > 0) work.push_back({root, 0});
        while (!work.empty()) {
            Level l = work.back();
            work.pop_back();
            for (const DbKey* c : l.key->children()) {
                if (l.depth + 1 < depth_) {
                    work.push_back({c, l.depth + 1});
                    continue;
                }
                auto old = kept_.find(c);
                const bool stands = c->unchangedSince(id_) && old != kept_.end();
                if (stands && !whole) {
                    now[c] = {old->second.size, false};
                    continue;
                }
                std::string& text = texts_[c];
                appendTree<Units::kUtf16le>(text, c, depth_);
                if (!stands) c->markUnchanged(id_);
                now[c] = {text.size(), !stands};
            }
        }
        kept_ = std::move(now);
        // The layout: the keys' texts and what is written between them.
        AppendUtf16le sink{between};
        std::size_t from = 0;
        auto closeBetween = [&] {
            if (between.size() > from) parts.push_back({nullptr, from, between.size() - from});
            from = between.size();
        };
        auto kept = [&](AppendUtf16le&, const DbKey* key, int depth) {
            if (depth != depth_) return false;
            closeBetween();
            parts.push_back({key, 0, kept_.at(key).size});
            return true;
        };
        writeTree(sink, root, 0, kept);
        closeBetween();
    } else {
        kept_.clear();
    }
    // Where each part was in the previous layout: a key's text by its key, the text between keys
    // by the key before it (the first by its place). A part the file holds stays where it is
    // (unchanged) or is copied from its old offset (moved), as long as the old offsets of the
    // moved parts keep their order; any other is written.
    std::vector<std::size_t> oldAt(parts_.size() + 1, 0);
    std::unordered_map<const DbKey*, std::size_t> oldPart;
    oldPart.reserve(kept_.size());
    for (std::size_t j = 0; j < parts_.size(); ++j) {
        oldAt[j + 1] = oldAt[j] + parts_[j].size;
        if (parts_[j].key) oldPart.emplace(parts_[j].key, j);
    }
    pieces_.clear();
    pieces_.reserve(parts.size());
    std::size_t offset = 0, movedEnd = 0;
    const DbKey* before = nullptr;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Part& p = parts[i];
        std::size_t j = kNone;
        if (p.key) {
            auto k = oldPart.find(p.key);
            if (k != oldPart.end() && !kept_.at(p.key).changed) j = k->second;
            before = p.key;
        } else {
            std::size_t k = 0;
            if (before) {
                auto b = oldPart.find(before);
                k = b == oldPart.end() ? kNone : b->second + 1;
            }
            if (k < parts_.size() && !parts_[k].key && parts_[k].size == p.size &&
                std::string_view(between).substr(p.from, p.size) ==
                    std::string_view(between_).substr(parts_[k].from, p.size))
                j = k;
        }
        plat::FilePiece piece;
        if (j != kNone && oldAt[j] == offset) {
            piece.unchanged = true;
        } else if (j != kNone && oldAt[j] >= movedEnd && !whole && i + 1 < parts.size()) {
            piece.movedFrom = oldAt[j];
            movedEnd = oldAt[j] + p.size;
        }
        pieces_.push_back(piece);
        offset += p.size;
    }
    parts_ = std::move(parts);
    between_ = std::move(between);
    for (std::size_t i = 0; i < parts_.size(); ++i) {
        const Part& p = parts_[i];
        plat::FilePiece& piece = pieces_[i];
        if (piece.movedFrom != plat::FilePiece::kNotMoved) {
            piece.leftOut = p.size;
            continue;
        }
        if (!p.key) {
            piece.bytes = std::string_view(between_).substr(p.from, p.size);
            continue;
        }
        auto text = texts_.find(p.key);
        if (text == texts_.end() && piece.unchanged) {
            piece.leftOut = p.size;
            continue;
        }
        // A key that stayed but moved out of the file's order: its mark still stands, so this is
        // its text.
        if (text == texts_.end()) {
            text = texts_.try_emplace(p.key).first;
            appendTree<Units::kUtf16le>(text->second, p.key, depth_);
        }
        piece.bytes = text->second;
    }
    return pieces_;
}

// ---- reading ----

DbKey* KeyConverter::convertXMLToDbKey(std::wstring_view text, bool* tooDeep) const {
    Reader<wchar_t> r(text, 0);
    DbKey* key = r.element(1);
    if (tooDeep) *tooDeep = r.stopped();
    return key;
}

DbKey* KeyConverter::convertUtf16leToDbKey(std::string_view bytes, bool* tooDeep,
                                           bool* whole) const {
    Reader<char16_t> r(ByteUnits(bytes.data(), bytes.size() / 2), 0);
    DbKey* key = r.element(1);
    if (tooDeep) *tooDeep = r.stopped();
    if (whole) *whole = key && r.rootClosed();
    return key;
}

DbKey* KeyConverter::parseKeyXML(std::wstring_view text, std::size_t& pos) const {
    Reader<wchar_t> r(text, pos);
    DbKey* key = r.element(1);
    pos = r.pos();
    return key;
}

void KeyConverter::parseAttribute(DbKey* key, std::wstring_view text, std::size_t& pos) const {
    if (!key || pos >= text.size()) return;
    Reader<wchar_t> r(text, pos);
    r.attributes(key);
    pos = r.pos();
}

std::ptrdiff_t KeyConverter::findElementNameEnd(std::wstring_view text, std::size_t start) {
    using R = Reader<wchar_t>;
    return start > text.size() ? -1 : toIndex(R::endRule(text, start, R::kElement));
}

std::ptrdiff_t KeyConverter::findAttributeNameEnd(std::wstring_view text, std::size_t start) {
    using R = Reader<wchar_t>;
    return start > text.size() ? -1 : toIndex(R::endRule(text, start, R::kAttrName));
}

std::ptrdiff_t KeyConverter::findAttributeValueEnd(std::wstring_view text, std::size_t start) {
    using R = Reader<wchar_t>;
    return start > text.size() ? -1 : toIndex(R::endRule(text, start, R::kValue));
}

// ---- files ----

std::uint32_t KeyConverter::saveDbKeyToXMLFile(const DbKey* key, const std::wstring& fileName,
                                               const std::wstring& folder) const {
    if (!key) return DbKey::kUnknownError;
    // Never a cut or empty file in place of the one there (a full disk, a killed writer).
    if (plat::writeFileReplacing(folderFilePath(folder, fileName), convertDbKeyToUtf16le(key)) != 0)
        return DbKey::kUnknownError;
    return 0;
}

DbKey* KeyConverter::loadDbKeyFromXMLFile(const std::wstring& fileName, const std::wstring& folder,
                                          bool* whole) const {
    if (whole) *whole = false;
    std::string bytes;
    if (plat::readFile(folderFilePath(folder, fileName), bytes) != 0 || bytes.empty())
        return nullptr;
    return convertUtf16leToDbKey(bytes, nullptr, whole);
}
