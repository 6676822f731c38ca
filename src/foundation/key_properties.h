// The properties of one key: names and values in one block of memory, sorted by name (code units,
// case-sensitive), each text kept one byte a character when every character fits (Latin-1), four
// otherwise. A key of many properties costs one allocation and a few bytes a property instead of
// a map node and two strings each.
//
// Names and values are read through PropertyText views, which a change of the properties ends (as
// a string_view into a string). The store does not fold case: DbKey keeps names unique ignoring
// ASCII case and finds them through findIgnoringCase.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

// A stored name or value.
class PropertyText {
public:
    PropertyText() = default;
    PropertyText(const void* data, std::size_t size, bool wide)
        : data_(data), size_(size), wide_(wide) {}

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    wchar_t operator[](std::size_t i) const {
        return wide_ ? wideData()[i] : wchar_t(narrowData()[i]);
    }
    std::wstring str() const;
    operator std::wstring() const { return str(); }
    void appendTo(std::wstring& out) const;

    // Code-unit order, as std::wstring compares.
    int compare(std::wstring_view other) const;
    int compare(const PropertyText& other) const;
    bool equalsIgnoringCase(std::wstring_view other) const;
    bool equalsIgnoringCase(const PropertyText& other) const;
    friend bool operator==(const PropertyText& a, std::wstring_view b) { return a.compare(b) == 0; }
    friend bool operator==(const PropertyText& a, const PropertyText& b) {
        return a.compare(b) == 0;
    }
    friend bool operator==(const PropertyText& a, const wchar_t* b) {
        return a.compare(std::wstring_view(b)) == 0;
    }

    // The characters, for writers that take each width on its own path: fn(std::wstring_view) or
    // fn(std::basic_string_view<unsigned char>) (Latin-1).
    template <class Fn>
    decltype(auto) visit(Fn&& fn) const {
        if (wide_) return fn(std::wstring_view(wideData(), size_));
        return fn(std::basic_string_view<unsigned char>(narrowData(), size_));
    }

private:
    const wchar_t* wideData() const { return static_cast<const wchar_t*>(data_); }
    const unsigned char* narrowData() const { return static_cast<const unsigned char*>(data_); }

    const void* data_ = nullptr;
    std::size_t size_ = 0;
    bool wide_ = false;
};

// Joined with strings as a std::wstring would be.
inline std::wstring operator+(const PropertyText& a, std::wstring_view b) {
    std::wstring s = a.str();
    s.append(b);
    return s;
}
inline std::wstring operator+(std::wstring a, const PropertyText& b) {
    b.appendTo(a);
    return a;
}

std::wostream& operator<<(std::wostream& out, const PropertyText& text);
std::ostream& operator<<(std::ostream& out, const PropertyText& text);  // UTF-8

class KeyProperties {
public:
    static constexpr std::size_t npos = std::size_t(-1);

    struct Property {
        PropertyText first;   // name
        PropertyText second;  // value
    };

    class const_iterator {
    public:
        using value_type = Property;
        using reference = Property;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::bidirectional_iterator_tag;
        struct Arrow {
            Property p;
            const Property* operator->() const { return &p; }
        };

        const_iterator() = default;
        const_iterator(const KeyProperties* m, std::size_t i) : m_(m), i_(i) {}
        Property operator*() const { return {m_->name(i_), m_->value(i_)}; }
        Arrow operator->() const { return {**this}; }
        const_iterator& operator++() {
            ++i_;
            return *this;
        }
        const_iterator operator++(int) { return {m_, i_++}; }
        const_iterator& operator--() {
            --i_;
            return *this;
        }
        const_iterator operator--(int) { return {m_, i_--}; }
        bool operator==(const const_iterator& o) const { return i_ == o.i_ && m_ == o.m_; }
        std::size_t index() const { return i_; }

    private:
        const KeyProperties* m_ = nullptr;
        std::size_t i_ = 0;
    };
    using iterator = const_iterator;
    using value_type = Property;
    using size_type = std::size_t;

    KeyProperties() = default;
    // Stores each pair in turn as setProperty does.
    template <class It>
    KeyProperties(It first, It last) {
        for (; first != last; ++first) setProperty(first->first, first->second);
    }
    KeyProperties(std::initializer_list<std::pair<std::wstring_view, std::wstring_view>> list)
        : KeyProperties(list.begin(), list.end()) {}
    KeyProperties(const KeyProperties& other);
    KeyProperties(KeyProperties&& other) noexcept : b_(std::exchange(other.b_, nullptr)) {}
    KeyProperties& operator=(const KeyProperties& other);
    KeyProperties& operator=(KeyProperties&& other) noexcept;
    ~KeyProperties();

    std::size_t size() const { return b_ ? b_->count : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    PropertyText name(std::size_t i) const {
        const Entry& e = b_->entries()[i];
        return {b_->text() + e.nameOff, e.nameLen & ~kWide, (e.nameLen & kWide) != 0};
    }
    PropertyText value(std::size_t i) const {
        const Entry& e = b_->entries()[i];
        return {b_->text() + e.valueOff, e.valueLen & ~kWide, (e.valueLen & kWide) != 0};
    }

    // By the exact name (as std::map finds), or npos.
    std::size_t find(std::wstring_view name) const;
    std::size_t count(std::wstring_view name) const { return find(name) == npos ? 0 : 1; }
    // The property whose name equals name ignoring ASCII case, or npos.
    std::size_t findIgnoringCase(std::wstring_view name) const;

    // Replaces the value of the namesake ignoring case (its stored name stays), or inserts.
    void setProperty(std::wstring_view name, std::wstring_view value);
    // The same from texts of either width, as a reader holds them.
    void setProperty(const PropertyText& name, const PropertyText& value);
    void setValue(std::size_t i, std::wstring_view value);
    // Inserts in name order; name must have no namesake ignoring case.
    void insert(std::wstring_view name, std::wstring_view value);
    void erase(std::size_t i);
    void clear();
    // Removes every property but keeps the storage, for a scratch set filled again and again.
    void reset();
    // Gives back the room kept for growth (after a key's properties were read in bulk).
    void shrinkToFit();

    friend bool operator==(const KeyProperties& a, const KeyProperties& b);

private:
    // The length bit of a text kept four bytes a character.
    static constexpr std::uint32_t kWide = 0x80000000u;

    struct Entry {
        std::uint32_t nameOff, nameLen, valueOff, valueLen;  // lengths carry kWide
    };

    // Header, then capacity entries, then room bytes of text. Wide texts start at a multiple of 4.
    struct Block {
        std::uint32_t count = 0, capacity = 0;
        std::uint32_t used = 0, room = 0;  // text bytes
        std::uint32_t garbage = 0;         // text bytes no entry uses any more
        std::uint32_t slots = 0;           // size of index (a power of two), 0 without one
        std::uint32_t* index = nullptr;    // entry index + 1 per slot, 0 for a free slot

        Entry* entries() { return reinterpret_cast<Entry*>(this + 1); }
        unsigned char* text() { return reinterpret_cast<unsigned char*>(entries() + capacity); }

        static Block* make(std::size_t capacity, std::size_t room);
        static void free(Block* b);
    };

    const Entry& entry(std::size_t i) const { return b_->entries()[i]; }
    // Room for one more entry and bytes more text; may move the block (views end).
    void reserve(std::size_t entries, std::size_t bytes);
    void rebuild(std::size_t entries, std::size_t bytes);
    // Stores text at the end of the text area: its offset and its length with the width bit.
    void append(const PropertyText& text, std::uint32_t& off, std::uint32_t& len);
    void buildIndex();
    void indexAdd(std::size_t i);
    std::size_t findIgnoringCase(const PropertyText& name) const;
    std::size_t lowerBound(const PropertyText& name) const;
    void insert(const PropertyText& name, const PropertyText& value);
    void setValue(std::size_t i, const PropertyText& value);

    Block* b_ = nullptr;
};
