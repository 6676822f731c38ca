/*
 * Keeps a key's names and values in one heap block: a header, entries sorted by exact name, then a
 * text area the entries refer to by offset. An insertion finds its position, makes room, which may
 * replace the block, and only then appends text and shifts entries. Replaced or erased text stays
 * behind as counted garbage until a rebuild or a copy packs the live text. Past 16 properties a
 * separately allocated hash table of entry positions serves the case-blind lookup, and it is
 * renewed when positions shift.
 */
#include "foundation/key_properties.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <ostream>

#include "platform/text.h"

namespace {

// Below this many properties a scan finds a name as fast as the index would.
constexpr std::size_t kIndexThreshold = 16;

// Has to equal KeyProperties::kWide, which is private and so out of reach of these free functions.
// A length of 0x80000003 means 3 wide characters, 12 bytes where wchar_t has four; plain 3 means 3
// bytes.
constexpr std::uint32_t kWideBit = 0x80000000u;
std::size_t lengthOf(std::uint32_t len) { return len & ~kWideBit; }
bool isWide(std::uint32_t len) { return (len & kWideBit) != 0; }
std::size_t bytesOf(std::uint32_t len) {
    return lengthOf(len) * (isWide(len) ? sizeof(wchar_t) : 1);
}

// How a text is stored: narrow when every character fits one byte. A loop without early exit,
// which the compiler vectorises.
struct Form {
    bool wide;
    std::size_t bytes;
};
// One character above 0xFF makes the whole text wide: U+00E9 alone takes 1 byte, but next to
// U+0100 both take sizeof(wchar_t).
Form formOf(std::wstring_view s) {
    std::uint32_t high = 0;
    for (wchar_t c : s) high |= static_cast<std::uint32_t>(c) > 0xFF;
    return high ? Form{true, s.size() * sizeof(wchar_t)} : Form{false, s.size()};
}
Form formOf(std::basic_string_view<unsigned char> s) { return {false, s.size()}; }
Form formOf(const PropertyText& t) {
    return t.visit([](auto v) { return formOf(v); });
}

PropertyText textOf(std::wstring_view s) { return {s.data(), s.size(), true}; }

// Both sides are widened to wchar_t first, so a narrow and a wide copy of one text compare equal.
// When one is a prefix of the other, the shorter comes first: "n1" before "n10".
template <class A, class B>
int compareUnits(const A* a, std::size_t an, const B* b, std::size_t bn) {
    const std::size_t n = std::min(an, bn);
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = wchar_t(a[i]), y = wchar_t(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return an < bn ? -1 : (an > bn ? 1 : 0);
}

template <class A, class B>
bool equalFolded(const A* a, const B* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (plat::foldAscii(wchar_t(a[i])) != plat::foldAscii(wchar_t(b[i]))) return false;
    return true;
}

// Hashes folded characters rather than stored bytes, so names that equalsIgnoringCase takes as
// equal start at the same slot in either width.
template <class C>
std::uint64_t foldHash(const C* s, std::size_t n) {
    std::uint64_t h = 1469598103934665603ull;
    for (std::size_t i = 0; i < n; ++i) {
        h ^= static_cast<std::uint32_t>(plat::foldAscii(wchar_t(s[i])));
        h *= 1099511628211ull;
    }
    return h;
}

std::uint64_t foldHash(const PropertyText& t) {
    return t.visit([](auto v) { return foldHash(v.data(), v.size()); });
}

}  // namespace

// ---- PropertyText ----

std::wstring PropertyText::str() const {
    std::wstring out;
    appendTo(out);
    return out;
}

void PropertyText::appendTo(std::wstring& out) const {
    if (wide_) {
        out.append(wideData(), size_);
        return;
    }
    const std::size_t at = out.size();
    out.resize(at + size_);
    const unsigned char* p = narrowData();
    for (std::size_t i = 0; i < size_; ++i) out[at + i] = wchar_t(p[i]);
}

int PropertyText::compare(std::wstring_view other) const {
    return visit(
        [&](auto v) { return compareUnits(v.data(), v.size(), other.data(), other.size()); });
}

int PropertyText::compare(const PropertyText& other) const {
    // The nested visits pick one of four comparisons by the two widths, without converting either
    // text.
    return visit([&](auto a) {
        return other.visit(
            [&](auto b) { return compareUnits(a.data(), a.size(), b.data(), b.size()); });
    });
}

bool PropertyText::equalsIgnoringCase(std::wstring_view other) const {
    if (other.size() != size_) return false;
    return visit([&](auto v) { return equalFolded(v.data(), other.data(), size_); });
}

bool PropertyText::equalsIgnoringCase(const PropertyText& other) const {
    if (other.size_ != size_) return false;
    return visit([&](auto a) {
        return other.visit([&](auto b) { return equalFolded(a.data(), b.data(), size_); });
    });
}

std::wostream& operator<<(std::wostream& out, const PropertyText& text) {
    return out << text.str();
}

std::ostream& operator<<(std::ostream& out, const PropertyText& text) {
    return out << plat::toUtf8(text.str());
}

// ---- the block ----

KeyProperties::Block* KeyProperties::Block::make(std::size_t capacity, std::size_t room) {
    void* p = ::operator new(sizeof(Block) + capacity * sizeof(Entry) + room);
    Block* b = new (p) Block;
    b->capacity = std::uint32_t(capacity);
    b->room = std::uint32_t(room);
    return b;
}

void KeyProperties::Block::free(Block* b) {
    if (!b) return;
    delete[] b->index;
    b->~Block();
    ::operator delete(b);
}

KeyProperties::KeyProperties(const KeyProperties& other) { *this = other; }

KeyProperties& KeyProperties::operator=(const KeyProperties& other) {
    if (this == &other) return *this;
    clear();
    if (!other.b_ || other.b_->count == 0) return *this;
    // An exact copy: the live text packed, no room to grow. Text without dead bytes is packed
    // already and is copied as it stands (offsets count from the text area).
    if (other.b_->garbage == 0) {
        b_ = Block::make(other.b_->count, other.b_->used);
        std::memcpy(b_->entries(), other.b_->entries(), other.b_->count * sizeof(Entry));
        std::memcpy(b_->text(), other.b_->text(), other.b_->used);
        b_->count = other.b_->count;
        b_->used = other.b_->used;
        if (b_->count > kIndexThreshold) buildIndex();
        return *this;
    }
    std::size_t live = 0;
    for (std::size_t i = 0; i < other.size(); ++i) {
        const Entry& e = other.entry(i);
        // The 6 is worst-case padding: up to 3 bytes before the name and 3 before the value when
        // they are wide.
        live += bytesOf(e.nameLen) + bytesOf(e.valueLen) + 6;
    }
    b_ = Block::make(other.b_->count, live);
    auto* to = b_->text();
    const auto* from = other.b_->text();
    for (std::size_t i = 0; i < other.size(); ++i) {
        Entry e = other.entry(i);
        auto move = [&](std::uint32_t& off, std::uint32_t len) {
            std::uint32_t at = b_->used;
            // Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8. This padding is not added
            // to garbage, so a copy of this copy takes the memcpy path above.
            if (isWide(len)) at = (at + 3) & ~3u;
            std::memcpy(to + at, from + off, bytesOf(len));
            off = at;
            b_->used = at + std::uint32_t(bytesOf(len));
        };
        move(e.nameOff, e.nameLen);
        move(e.valueOff, e.valueLen);
        b_->entries()[i] = e;
    }
    b_->count = other.b_->count;
    if (b_->count > kIndexThreshold) buildIndex();
    return *this;
}

KeyProperties& KeyProperties::operator=(KeyProperties&& other) noexcept {
    if (this != &other) {
        clear();
        b_ = std::exchange(other.b_, nullptr);
    }
    return *this;
}

KeyProperties::~KeyProperties() { clear(); }

void KeyProperties::clear() {
    Block::free(b_);
    b_ = nullptr;
}

void KeyProperties::reset() {
    if (!b_) return;
    delete[] b_->index;
    b_->index = nullptr;
    b_->slots = 0;
    b_->count = b_->used = b_->garbage = 0;
}

// Packs the live texts into a new block in entry order. The caller passes a capacity of at least
// count and room for the live text plus 6 bytes an entry; nothing is checked here. If the
// allocation throws, b_ still holds the old block.
void KeyProperties::rebuild(std::size_t capacity, std::size_t room) {
    Block* old = b_;
    b_ = Block::make(capacity, room);
    if (!old) return;
    auto* to = b_->text();
    const auto* from = old->text();
    for (std::size_t i = 0; i < old->count; ++i) {
        Entry e = old->entries()[i];
        auto move = [&](std::uint32_t& off, std::uint32_t len) {
            std::uint32_t at = b_->used;
            if (isWide(len)) {
                b_->garbage += ((at + 3) & ~3u) - at;
                at = (at + 3) & ~3u;
            }
            std::memcpy(to + at, from + off, bytesOf(len));
            off = at;
            b_->used = at + std::uint32_t(bytesOf(len));
        };
        move(e.nameOff, e.nameLen);
        move(e.valueOff, e.valueLen);
        b_->entries()[i] = e;
    }
    b_->count = old->count;
    Block::free(old);
    if (b_->count > kIndexThreshold) buildIndex();
}

// bytes has to include the new text's padding, as 6 * count covers kept entries only. A block full
// of garbage is packed at its old size: with room 104, used 100, garbage 60, 2 entries and 10
// bytes wanted, need is 40 + 12 + 10 = 62, so room stays 104.
void KeyProperties::reserve(std::size_t entries, std::size_t bytes) {
    if (b_ && b_->count + entries <= b_->capacity && b_->used + bytes <= b_->room) return;
    const std::size_t count = b_ ? b_->count : 0;
    std::size_t capacity = b_ ? b_->capacity : 0;
    if (count + entries > capacity)
        capacity = std::max({capacity + capacity / 2, std::size_t(4), count + entries});
    // Packed again, the kept texts take their own bytes and at most 3 of padding each.
    const std::size_t need = (b_ ? b_->used - b_->garbage : 0) + 6 * count + bytes;
    std::size_t room = b_ ? b_->room : 0;
    if (need > room) room = std::max(room + room / 2, need);
    rebuild(capacity, room);
}

void KeyProperties::append(const PropertyText& text, std::uint32_t& off, std::uint32_t& len) {
    const Form f = formOf(text);
    std::uint32_t at = b_->used;
    if (f.wide) {
        // Padding counts as garbage, since no entry refers to it: with 5 bytes used, a wide text
        // starts at 8 and garbage grows by 3.
        b_->garbage += ((at + 3) & ~3u) - at;
        at = (at + 3) & ~3u;
    }
    unsigned char* const p = b_->text() + at;
    text.visit([&](auto v) {
        if (v.empty()) return;  // an empty view may hold no pointer at all
        if constexpr (sizeof(v[0]) == 1) {
            std::memcpy(p, v.data(), v.size());
        } else if (f.wide) {
            std::memcpy(p, v.data(), f.bytes);
        } else {
            // A wide view whose characters all fit one byte: each is cut to its low byte without
            // loss.
            for (std::size_t i = 0; i < v.size(); ++i) p[i] = static_cast<unsigned char>(v[i]);
        }
    });
    b_->used = at + std::uint32_t(f.bytes);
    off = at;
    len = std::uint32_t(text.size()) | (f.wide ? kWide : 0);
}

// ---- the case-blind index ----

void KeyProperties::buildIndex() {
    delete[] b_->index;
    // Cleared before the allocation below, so if that throws the store has no index and lookups
    // fall back to scanning.
    b_->index = nullptr;
    b_->slots = 0;
    if (b_->count <= kIndexThreshold) return;
    // At least twice as many slots as entries, so a free slot remains to end each probe: 17
    // entries need 34 and get 64.
    std::uint32_t slots = 32;
    while (slots < b_->count * 2) slots *= 2;
    b_->index = new std::uint32_t[slots]();
    b_->slots = slots;
    for (std::size_t i = 0; i < b_->count; ++i) indexAdd(i);
}

void KeyProperties::indexAdd(std::size_t i) {
    // The caller has already counted entry i. With 64 slots, the 33rd entry makes 66 > 64 and the
    // table is built anew with 128, entry i included.
    if (std::size_t(b_->count) * 2 > b_->slots) return buildIndex();
    const std::uint32_t mask = b_->slots - 1;
    for (std::uint64_t s = foldHash(name(i)) & mask;; s = (s + 1) & mask) {
        if (b_->index[s] == 0) {
            b_->index[s] = std::uint32_t(i + 1);
            return;
        }
    }
}

std::size_t KeyProperties::findIgnoringCase(std::wstring_view n) const {
    return findIgnoringCase(textOf(n));
}

// Entries are sorted with case, "B" before "a", so a binary search cannot serve here: the index
// does, or a scan when there is none.
std::size_t KeyProperties::findIgnoringCase(const PropertyText& n) const {
    if (!b_) return npos;
    if (b_->index) {
        const std::uint32_t mask = b_->slots - 1;
        for (std::uint64_t s = foldHash(n) & mask;; s = (s + 1) & mask) {
            const std::uint32_t v = b_->index[s];
            // A free slot proves the name absent, because names are never taken out of the table
            // singly; erase builds it again.
            if (v == 0) return npos;
            if (name(v - 1).equalsIgnoringCase(n)) return v - 1;
        }
    }
    for (std::size_t i = 0; i < b_->count; ++i)
        if (name(i).equalsIgnoringCase(n)) return i;
    return npos;
}

// ---- by exact name ----

std::size_t KeyProperties::lowerBound(const PropertyText& n) const {
    std::size_t lo = 0, hi = size();
    // Names usually arrive in order (a text is written sorted): try the end first.
    if (hi > 0 && name(hi - 1).compare(n) < 0) return hi;
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (name(mid).compare(n) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

std::size_t KeyProperties::find(std::wstring_view n) const {
    const std::size_t i = lowerBound(textOf(n));
    return i < size() && name(i).compare(n) == 0 ? i : npos;
}

// ---- changes ----

void KeyProperties::setProperty(std::wstring_view n, std::wstring_view v) {
    setProperty(textOf(n), textOf(v));
}

void KeyProperties::setProperty(const PropertyText& n, const PropertyText& v) {
    const std::size_t i = findIgnoringCase(n);
    if (i != npos)
        setValue(i, v);
    else
        insert(n, v);
}

void KeyProperties::insert(std::wstring_view n, std::wstring_view v) {
    insert(textOf(n), textOf(v));
}

void KeyProperties::insert(const PropertyText& n, const PropertyText& v) {
    const std::size_t at = lowerBound(n);
    // Gives an empty store its first block; the 6 covers the padding of two wide texts. n and v
    // must not be views into this store, as the old block may be freed here.
    reserve(1, formOf(n).bytes + formOf(v).bytes + 6);
    Entry e{};
    append(n, e.nameOff, e.nameLen);
    append(v, e.valueOff, e.valueLen);
    Entry* entries = b_->entries();
    std::memmove(entries + at + 1, entries + at, (b_->count - at) * sizeof(Entry));
    entries[at] = e;
    ++b_->count;
    // An entry added at the end shifts no position, so filling one slot is enough; anywhere else
    // the later positions in the table go stale and it is rebuilt.
    if (b_->index && at + 1 == b_->count)
        indexAdd(at);
    else if (b_->index || b_->count > kIndexThreshold)
        buildIndex();
}

void KeyProperties::setValue(std::size_t i, std::wstring_view v) { setValue(i, textOf(v)); }

void KeyProperties::setValue(std::size_t i, const PropertyText& v) {
    const Form f = formOf(v);
    Entry& e = b_->entries()[i];
    const std::size_t old = bytesOf(e.valueLen);
    // A wide value is written here only at a multiple of 4, so append adds no padding. "hello"
    // replaced by "hi" keeps its offset and leaves 3 bytes of garbage.
    if (f.bytes <= old && (!f.wide || e.valueOff % 4 == 0)) {
        // In the old value's place: the old text is garbage, the new one is appended there.
        const std::uint32_t used = b_->used;
        b_->used = e.valueOff;
        append(v, e.valueOff, e.valueLen);
        // Put back, or the next append would overwrite the texts stored behind this value.
        b_->used = used;
        b_->garbage += std::uint32_t(old - f.bytes);
        return;
    }
    reserve(0, f.bytes + 3);
    Entry& moved = b_->entries()[i];  // the block may have moved
    // Counted after reserve: a rebuild copies the old value too, so counting it earlier would make
    // the new room too small.
    b_->garbage += std::uint32_t(bytesOf(moved.valueLen));
    append(v, moved.valueOff, moved.valueLen);
}

void KeyProperties::erase(std::size_t i) {
    Entry* entries = b_->entries();
    b_->garbage += std::uint32_t(bytesOf(entries[i].nameLen) + bytesOf(entries[i].valueLen));
    std::memmove(entries + i, entries + i + 1, (b_->count - i - 1) * sizeof(Entry));
    --b_->count;
    if (b_->count == 0) return clear();
    // Packing waits until garbage exceeds both 4096 bytes and half the used text: at used 10000,
    // 5000 stays and 5001 packs. rebuild renews the index itself.
    if (b_->garbage > 4096 && b_->garbage > b_->used / 2)
        rebuild(b_->capacity, b_->used - b_->garbage + 6 * b_->count);
    else if (b_->index)
        buildIndex();
}

void KeyProperties::shrinkToFit() {
    if (!b_) return;
    const std::size_t live = b_->used - b_->garbage;
    // Slack of 6 bytes an entry plus 8 is accepted, so a block whose room includes padding is not
    // copied again on each call.
    if (b_->capacity == b_->count && b_->room <= live + 6 * std::size_t(b_->count) + 8) return;
    // The copy is complete before the old block is given up, so a failed allocation changes
    // nothing. After reset the copy is empty and the block is released.
    KeyProperties exact(*this);
    *this = std::move(exact);
}

bool operator==(const KeyProperties& a, const KeyProperties& b) {
    if (a.size() != b.size()) return false;
    // Both are in name order, so equal stores match pair by pair, whatever their garbage or
    // capacity.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!(a.name(i) == b.name(i)) || !(a.value(i) == b.value(i))) return false;
    return true;
}
