#include "foundation/keyconverter.h"

#include <string>
#include <vector>

#include "foundation/system.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

constexpr std::wstring_view kQuoteEntity = L"&quot;";
constexpr std::wstring_view kAmpEntity = L"&amp;";
constexpr std::size_t kNone = std::wstring_view::npos;

// The two entities the reader decodes. Only an "&" that would start one of them is written as
// "&amp;", so every other text is written as it always was.
bool startsEntity(std::wstring_view s, std::size_t amp) {
    std::wstring_view rest = s.substr(amp);
    return rest.starts_with(kQuoteEntity) || rest.starts_with(kAmpEntity);
}

bool isSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

// ---- writing ----

// Measures the text first so the output is allocated once.
struct Measure {
    std::size_t n = 0;
    void tabs(int k) { n += std::size_t(k); }
    void put(std::wstring_view s) { n += s.size(); }
    void put(wchar_t) { ++n; }
    void value(std::wstring_view s) {
        n += s.size();
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == L'"')
                n += kQuoteEntity.size() - 1;
            else if (s[i] == L'&' && startsEntity(s, i))
                n += kAmpEntity.size() - 1;
        }
    }
};

struct Append {
    std::wstring& out;
    void tabs(int k) { out.append(std::size_t(k), L'\t'); }
    void put(std::wstring_view s) { out.append(s); }
    void put(wchar_t c) { out.push_back(c); }
    void value(std::wstring_view s) {
        std::size_t from = 0;
        for (std::size_t q = s.find_first_of(L"\"&"); q != kNone;
             q = s.find_first_of(L"\"&", q + 1)) {
            if (s[q] == L'&' && !startsEntity(s, q)) continue;
            out.append(s.substr(from, q - from));
            out.append(s[q] == L'"' ? kQuoteEntity : kAmpEntity);
            from = q + 1;
        }
        out.append(s.substr(from));
    }
};

template <class Sink>
void openTag(Sink& s, const DbKey* k, int depth) {
    s.tabs(depth);
    s.put(L"<_");
    s.put(k->getName());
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
    s.put(k->getName());
    s.put(L"_>");
}

// Walks the tree with an explicit stack: a tree built in code may be deeper than the stack allows.
template <class Sink>
void writeTree(Sink& s, const DbKey* root, int depth) {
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
            openTag(s, c, d);
            stack.push_back({c, d, 0});  // f is not used after this
            continue;
        }
        closeTag(s, f.key, f.depth);
        stack.pop_back();
        if (!stack.empty()) s.put(L"\r\n");
    }
}

// ---- reading ----

// One forward pass over the text. Every search that fails records where it started: a later
// search of the same kind from that point or beyond would fail too, so it is answered at once and
// hostile text cannot make the reader rescan the rest of the text again and again.
class Reader {
public:
    Reader(std::wstring_view text, std::size_t pos) : t_(text), n_(text.size()), pos_(pos) {}

    std::size_t pos() const { return pos_; }
    bool stopped() const { return stopped_; }

    // Reads one element at depth (1 for the outermost one).
    DbKey* element(int depth) {
        std::size_t lt = find(L'<', pos_, failLt_);
        if (lt == kNone) return nullptr;
        std::size_t us = find(L'_', lt, failUs_);
        if (us == kNone) return nullptr;
        pos_ = us + 1;
        if (atEnd()) return nullptr;
        std::size_t e = endOf(kElement, pos_);
        if (e == kNone) return nullptr;
        DbKey* key = createDbKey(t_.substr(pos_, e - pos_));
        if (!key) return nullptr;
        pos_ = e + 1;
        if (atEnd()) return key;
        std::size_t q = findUsOrGt(pos_);
        if (q == kNone) return key;
        pos_ = q;
        if (t_[pos_] == L'_') attributes(key);
        if (atEnd() || t_[pos_] != L'>') return key;
        ++pos_;
        skipSpace();
        if (atEnd()) return key;
        if (t_[pos_] == L'<' && (++pos_, atEnd())) return key;
        if (t_[pos_] == L'/') return closing(key);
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
            if (t_[pos_] == L'<' && (++pos_, atEnd())) return key;
            if (t_[pos_] == L'/') return closing(key);
        }
    }

    // Attributes of one start tag, pos_ at the "_" that opens the first name.
    void attributes(DbKey* key) {
        for (;;) {
            ++pos_;
            if (atEnd()) return;
            std::size_t e = endOf(kAttrName, pos_);
            if (e == kNone) return;
            std::wstring_view name = t_.substr(pos_, e - pos_);
            (void)key->addProperty(name);
            pos_ = e + 1;
            if (atEnd()) return;
            skipSpace();
            if (atEnd() || t_[pos_] != L'=') return;
            ++pos_;
            if (atEnd()) return;
            skipSpace();
            if (atEnd() || t_[pos_] != L'"') return;
            ++pos_;
            if (atEnd()) return;
            std::size_t v = endOf(kValue, pos_);
            if (v == kNone) return;
            std::wstring_view raw = t_.substr(pos_, v - pos_);
            if (raw.find(L'&') == kNone) {
                (void)key->setStringProperty(name, raw);
            } else {
                (void)key->setStringProperty(name, decodeEntities(raw));
            }
            pos_ = v + 1;
            skipSpace();
            if (atEnd() || t_[pos_] != L'_') return;
        }
    }

    enum Rule { kElement, kAttrName, kValue };

    // First candidate ("_" or the double quote) that the rule's following characters accept.
    // A rejected candidate's white-space run holds no other candidate, so the scan resumes after
    // it: each character is looked at a bounded number of times.
    static std::size_t endRule(std::wstring_view t, std::size_t start, Rule rule) {
        const wchar_t mark = rule == kValue ? L'"' : L'_';
        const std::size_t n = t.size();
        std::size_t i = start;
        for (;;) {
            i = t.find(mark, i);
            if (i == kNone) return kNone;
            std::size_t j = i + 1;
            while (j < n && isSpace(t[j])) ++j;
            if (j == n) return i;
            wchar_t c = t[j];
            if (rule == kAttrName) {
                if (c == L'=') return i;
            } else if (c == L'>' || (c == L'_' && j > i + 1)) {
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

    std::size_t find(wchar_t c, std::size_t from, std::size_t& failFrom) {
        if (from >= failFrom) return kNone;
        std::size_t r = t_.find(c, from);
        if (r == kNone) failFrom = from;
        return r;
    }

    std::size_t findUsOrGt(std::size_t from) {
        if (from >= failUsGt_) return kNone;
        for (std::size_t i = from; i < n_; ++i)
            if (t_[i] == L'_' || t_[i] == L'>') return i;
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
    DbKey* closing(DbKey* key) {
        ++pos_;
        if (atEnd()) return key;
        const std::wstring& name = key->getName();
        const std::wstring_view rest = t_.substr(pos_);
        if (rest.size() > name.size() + 1 && rest[0] == L'_' &&
            rest.substr(1, name.size()) == name && rest[name.size() + 1] == L'_')
            pos_ += name.size() + 2;
        std::size_t gt = find(L'>', pos_, failGt_);
        pos_ = gt == kNone ? n_ : gt + 1;
        return key;
    }

    // One pass from left to right, so "&amp;quot;" gives "&quot;" and nothing is decoded twice.
    static std::wstring decodeEntities(std::wstring_view raw) {
        std::wstring out;
        out.reserve(raw.size());
        std::size_t from = 0;
        for (std::size_t a = raw.find(L'&'); a != kNone; a = raw.find(L'&', a + 1)) {
            std::wstring_view rest = raw.substr(a);
            wchar_t c = 0;
            std::size_t len = 0;
            if (rest.starts_with(kQuoteEntity)) {
                c = L'"';
                len = kQuoteEntity.size();
            } else if (rest.starts_with(kAmpEntity)) {
                c = L'&';
                len = kAmpEntity.size();
            } else {
                continue;
            }
            out.append(raw.substr(from, a - from));
            out.push_back(c);
            from = a + len;
            a = from - 1;
        }
        out.append(raw.substr(from));
        return out;
    }

    std::wstring_view t_;
    std::size_t n_;
    std::size_t pos_;
    bool stopped_ = false;  // the nesting cap was reached: every level returns what it has
    std::size_t failLt_ = kNone, failUs_ = kNone, failGt_ = kNone, failUsGt_ = kNone;
    std::size_t failRule_[3] = {kNone, kNone, kNone};
};

std::ptrdiff_t toIndex(std::size_t i) { return i == kNone ? -1 : std::ptrdiff_t(i); }

}  // namespace

// ---- writing ----

void KeyConverter::appendKeyXML(std::wstring& out, const DbKey* key, int depth) const {
    if (!key) return;
    Measure m;
    writeTree(m, key, depth);
    out.reserve(out.size() + m.n);
    Append a{out};
    writeTree(a, key, depth);
}

std::wstring KeyConverter::writeKeyXML(const DbKey* key, int depth) const {
    std::wstring out;
    appendKeyXML(out, key, depth);
    return out;
}

std::wstring KeyConverter::convertDbKeyToXML(const DbKey* key) const { return writeKeyXML(key, 0); }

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

// ---- reading ----

DbKey* KeyConverter::convertXMLToDbKey(std::wstring_view text, bool* tooDeep) const {
    Reader r(text, 0);
    DbKey* key = r.element(1);
    if (tooDeep) *tooDeep = r.stopped();
    return key;
}

DbKey* KeyConverter::parseKeyXML(std::wstring_view text, std::size_t& pos) const {
    Reader r(text, pos);
    DbKey* key = r.element(1);
    pos = r.pos();
    return key;
}

void KeyConverter::parseAttribute(DbKey* key, std::wstring_view text, std::size_t& pos) const {
    if (!key || pos >= text.size()) return;
    Reader r(text, pos);
    r.attributes(key);
    pos = r.pos();
}

std::ptrdiff_t KeyConverter::findElementNameEnd(std::wstring_view text, std::size_t start) {
    return start > text.size() ? -1 : toIndex(Reader::endRule(text, start, Reader::kElement));
}

std::ptrdiff_t KeyConverter::findAttributeNameEnd(std::wstring_view text, std::size_t start) {
    return start > text.size() ? -1 : toIndex(Reader::endRule(text, start, Reader::kAttrName));
}

std::ptrdiff_t KeyConverter::findAttributeValueEnd(std::wstring_view text, std::size_t start) {
    return start > text.size() ? -1 : toIndex(Reader::endRule(text, start, Reader::kValue));
}

// ---- files ----

std::uint32_t KeyConverter::saveDbKeyToXMLFile(const DbKey* key, const std::wstring& fileName,
                                               const std::wstring& folder) const {
    if (!key) return DbKey::kUnknownError;
    std::string bytes = plat::toUtf16le(convertDbKeyToXML(key));
    if (plat::writeFile(folderFilePath(folder, fileName), bytes) != 0) return DbKey::kUnknownError;
    return 0;
}

DbKey* KeyConverter::loadDbKeyFromXMLFile(const std::wstring& fileName,
                                          const std::wstring& folder) const {
    std::string bytes;
    if (plat::readFile(folderFilePath(folder, fileName), bytes) != 0 || bytes.empty())
        return nullptr;
    KeyConverter reader;
    return reader.convertXMLToDbKey(plat::fromUtf16le(bytes));
}
