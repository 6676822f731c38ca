#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/sim/access_counter.h"
#include "platform/sim/changes.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {

namespace {

constexpr std::uint32_t kHandleMagic = 0x5245474bu;  // "REGK"
constexpr std::size_t kMaxKeyName = 255;
constexpr std::size_t kMaxValueName = 16383;

enum class Root { LocalMachine, Users, CurrentUser };

const char* rootFile(Root r) {
    switch (r) {
        case Root::LocalMachine:
            return "HKLM";
        case Root::Users:
            return "HKU";
        case Root::CurrentUser:
            return "HKCU";
    }
    return "HKLM";
}

const wchar_t* rootLongName(Root r) {
    switch (r) {
        case Root::LocalMachine:
            return L"HKEY_LOCAL_MACHINE";
        case Root::Users:
            return L"HKEY_USERS";
        case Root::CurrentUser:
            return L"HKEY_CURRENT_USER";
    }
    return L"HKEY_LOCAL_MACHINE";
}

struct RegValue {
    std::wstring name;
    std::uint32_t type = REG_NONE;
    std::string data;
};

struct RegNode {
    using Kids = std::map<std::wstring, std::unique_ptr<RegNode>, ILess>;
    std::wstring name;
    Kids kids;  // change only through addKid and eraseKid, which keep the cursor right
    std::vector<RegValue> values;

    RegValue* findValue(std::wstring_view n) {
        for (auto& v : values)
            if (iequals(v.name, n)) return &v;
        return nullptr;
    }
    RegNode* kid(std::wstring_view n) const {
        auto it = kids.find(n);
        return it == kids.end() ? nullptr : it->second.get();
    }
    RegNode* addKid(std::unique_ptr<RegNode> node) {
        cursorIndex_ = kNoCursor;
        RegNode* added = node.get();
        std::wstring key = node->name;
        kids.emplace(std::move(key), std::move(node));
        return added;
    }
    void eraseKid(Kids::iterator it) {
        cursorIndex_ = kNoCursor;
        kids.erase(it);
    }
    // The sub-key at an index of the case-blind order (index < kids.size()). Callers list index
    // 0, 1, 2, ... (or count down), one call each: stepping from where the last call stopped keeps
    // a full listing linear instead of a walk from the first sub-key per call.
    const RegNode& kidAt(std::size_t index) {
        const std::size_t n = kids.size();
        Kids::const_iterator it;
        std::size_t from;
        if (index <= n - 1 - index) {
            it = kids.begin();
            from = 0;
        } else {
            it = std::prev(kids.end());
            from = n - 1;
        }
        auto distance = [](std::size_t a, std::size_t b) { return a > b ? a - b : b - a; };
        if (cursorIndex_ != kNoCursor && distance(cursorIndex_, index) < distance(from, index)) {
            it = cursor_;
            from = cursorIndex_;
        }
        std::advance(it, static_cast<std::ptrdiff_t>(index) - static_cast<std::ptrdiff_t>(from));
        cursor_ = it;
        cursorIndex_ = index;
        return *it->second;
    }

private:
    // Every call runs under its hive's lock, so a lookup may move the cursor.
    static constexpr std::size_t kNoCursor = std::size_t(-1);
    Kids::const_iterator cursor_;
    std::size_t cursorIndex_ = kNoCursor;
};

// What a call works on: a node, a root and a key path (stored spelling where it exists).
struct Target {
    std::wstring node;
    Root root = Root::LocalMachine;
    std::vector<std::wstring> path;
    REGSAM access = KEY_ALL_ACCESS;
    bool remote = false;
    bool predefined = false;
    // Opened through regOpenNodeRoot (builder and tools): no fault switch applies.
    bool direct = false;
};

}  // namespace

struct RegKeyObject {
    std::uint32_t magic = kHandleMagic;
    Target target;
};

namespace {

// ---------------------------------------------------------------------------------------------
// Text form of a hive

// Appends text as UTF-8 with the characters the reader treats specially escaped.
void escapeInto(std::string& out, std::wstring_view text) {
    static const char* hex = "0123456789abcdef";
    std::size_t plain = 0;  // start of the characters not yet written
    for (std::size_t i = 0; i < text.size(); ++i) {
        wchar_t c = text[i];
        const char* esc = nullptr;
        switch (c) {
            case L'\\':
                esc = "\\\\";
                break;
            case L'"':
                esc = "\\\"";
                break;
            case L'\n':
                esc = "\\n";
                break;
            case L'\r':
                esc = "\\r";
                break;
            case L'\t':
                esc = "\\t";
                break;
            case L'\0':
                esc = "\\0";
                break;
            default:
                if (c >= 0x20 && c != 0x7f) continue;
        }
        appendUtf8(out, text.substr(plain, i - plain));
        if (esc) {
            out += esc;
        } else {
            out += "\\x";
            out += hex[(c >> 4) & 0xf];
            out += hex[c & 0xf];
        }
        plain = i + 1;
    }
    appendUtf8(out, text.substr(plain));
}

int hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

// Decodes escaped text up to the end of s, or up to an unescaped quote when stopAtQuote (pos is
// left on the quote). False on a bad escape.
bool unescape(std::wstring_view s, std::size_t& pos, bool stopAtQuote, std::wstring& out) {
    while (pos < s.size()) {
        wchar_t c = s[pos];
        if (stopAtQuote && c == L'"') return true;
        if (c != L'\\') {
            out += c;
            ++pos;
            continue;
        }
        if (pos + 1 >= s.size()) return false;
        wchar_t e = s[pos + 1];
        pos += 2;
        switch (e) {
            case L'\\':
                out += L'\\';
                break;
            case L'"':
                out += L'"';
                break;
            case L'n':
                out += L'\n';
                break;
            case L'r':
                out += L'\r';
                break;
            case L't':
                out += L'\t';
                break;
            case L'0':
                out += L'\0';
                break;
            case L'x': {
                if (pos + 2 > s.size()) return false;
                int hi = hexDigit(s[pos]), lo = hexDigit(s[pos + 1]);
                if (hi < 0 || lo < 0) return false;
                out += wchar_t(hi * 16 + lo);
                pos += 2;
                break;
            }
            default:
                return false;
        }
    }
    return !stopAtQuote;
}

void hexBytesInto(std::string& out, std::string_view data) {
    static const char* hex = "0123456789abcdef";
    out.reserve(out.size() + data.size() * 3);
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (i) out += ',';
        auto b = static_cast<unsigned char>(data[i]);
        out += hex[b >> 4];
        out += hex[b & 0xf];
    }
}

bool parseHexBytes(std::wstring_view s, std::string& out) {
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
    };
    skipBlanks();
    if (i == s.size()) return true;
    for (;;) {
        skipBlanks();
        if (i + 2 > s.size()) return false;
        int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out += char(hi * 16 + lo);
        i += 2;
        skipBlanks();
        if (i == s.size()) return true;
        if (s[i] != L',') return false;
        ++i;
    }
}

bool isStringType(std::uint32_t t) {
    return t == REG_SZ || t == REG_EXPAND_SZ || t == REG_MULTI_SZ;
}

// The text form of a value's data, "type:payload". String data that is not UTF-16 with one
// terminating NUL or that holds a lone surrogate (which UTF-8 text cannot hold), and DWORD data
// that is not 4 bytes, are written as raw bytes.
void valueInto(std::string& out, const RegValue& v) {
    if (isStringType(v.type)) {
        const std::string& d = v.data;
        if (d.size() >= 2 && d.size() % 2 == 0 && d[d.size() - 1] == 0 && d[d.size() - 2] == 0) {
            const std::wstring text = fromUtf16le(std::string_view(d.data(), d.size() - 2));
            if (std::none_of(text.begin(), text.end(), isLoneSurrogate)) {
                out += v.type == REG_SZ          ? "sz:"
                       : v.type == REG_EXPAND_SZ ? "expand_sz:"
                                                 : "multi_sz:";
                escapeInto(out, text);
                return;
            }
        }
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        std::uint32_t x = 0;
        for (int i = 3; i >= 0; --i) x = (x << 8) | static_cast<unsigned char>(v.data[i]);
        char buf[16];
        std::snprintf(buf, sizeof buf, "dword:%08x", x);
        out += buf;
        return;
    } else if (v.type == REG_BINARY) {
        out += "binary:";
        hexBytesInto(out, v.data);
        return;
    }
    out += "hex(" + std::to_string(v.type) + "):";
    hexBytesInto(out, v.data);
}

// path is the key's path in UTF-8; the text is written straight as UTF-8, so a hive of any size
// is built in one buffer.
void keyInto(std::string& out, std::string& path, const RegNode& key) {
    out += '[';
    out += path;
    out += "]\n";
    for (const auto& v : key.values) {
        if (v.name.empty()) {
            out += '@';
        } else {
            out += '"';
            escapeInto(out, v.name);
            out += '"';
        }
        out += '=';
        valueInto(out, v);
        out += '\n';
    }
    out += '\n';
    for (const auto& [name, kid] : key.kids) {
        std::size_t len = path.size();
        path += '\\';
        appendUtf8(path, kid->name);
        keyInto(out, path, *kid);
        path.resize(len);
    }
}

constexpr std::string_view kHeaderPrefix = "; mirel registry hive, generation ";
// Every hive file ends with this line (the store adds ", generation N" as in its header), so a
// file cut short is told from a shorter registry.
constexpr std::string_view kEndLine = "; end of registry hive";

std::string endLine(std::uint64_t generation) {
    return std::string(kEndLine) + ", generation " + std::to_string(generation);
}

// sizeHint: the size of the file as last read or written, which the new text is close to.
std::string serialize(const RegNode& root, Root r, const std::string& header,
                      std::uint64_t generation, std::size_t sizeHint) {
    std::string out;
    out.reserve(std::max<std::size_t>(sizeHint + sizeHint / 8, 4096));
    out = header;
    out += '\n';
    std::string path = toUtf8(rootLongName(r));
    keyInto(out, path, root);
    out += endLine(generation);
    out += '\n';
    return out;
}

struct ParseError {
    std::size_t line = 0;
    std::string what;
};

// Finds the values of the key being read by name: a few by a plain walk, more through a map of
// their folded names, so reading a key with many values stays linear.
class ValueFinder {
public:
    RegValue* find(RegNode& key, std::wstring_view name) {
        if (key.values.size() <= kWalk) return key.findValue(name);
        if (indexed_ != &key) {
            byName_.clear();
            for (std::size_t i = 0; i < key.values.size(); ++i)
                byName_.emplace(toLowerAscii(key.values[i].name), i);
            indexed_ = &key;
        }
        auto it = byName_.find(toLowerAscii(name));
        return it == byName_.end() ? nullptr : &key.values[it->second];
    }
    // Called after a value was appended to key.
    void added(const RegNode& key) {
        if (indexed_ == &key)
            byName_.emplace(toLowerAscii(key.values.back().name), key.values.size() - 1);
    }

private:
    static constexpr std::size_t kWalk = 32;
    const RegNode* indexed_ = nullptr;
    std::unordered_map<std::wstring, std::size_t> byName_;
};

bool parseValueLine(std::wstring_view line, RegNode& key, ValueFinder& values, std::string& err) {
    std::size_t pos = 0;
    std::wstring name;
    if (line[0] == L'@') {
        pos = 1;
    } else {
        pos = 1;
        if (!unescape(line, pos, true, name)) {
            err = "bad escape or unclosed quote in a value name";
            return false;
        }
        // No call can name such a value: its name would end at the NUL.
        if (name.find(L'\0') != std::wstring::npos) {
            err = "a NUL in a value name";
            return false;
        }
        ++pos;  // closing quote
    }
    if (pos >= line.size() || line[pos] != L'=') {
        err = "expected '=' after the value name";
        return false;
    }
    ++pos;
    std::size_t colon = line.find(L':', pos);
    if (colon == std::wstring_view::npos) {
        err = "expected 'type:data' after '='";
        return false;
    }
    std::wstring_view type = line.substr(pos, colon - pos);
    std::wstring_view payload = line.substr(colon + 1);
    RegValue v;
    v.name = std::move(name);
    auto stringValue = [&](std::uint32_t t) {
        v.type = t;
        std::wstring text;
        std::size_t p = 0;
        if (!unescape(payload, p, false, text)) return false;
        v.data = regStringData(text);
        return true;
    };
    bool ok = true;
    if (type == L"sz") {
        ok = stringValue(REG_SZ);
    } else if (type == L"expand_sz") {
        ok = stringValue(REG_EXPAND_SZ);
    } else if (type == L"multi_sz") {
        ok = stringValue(REG_MULTI_SZ);
    } else if (type == L"dword") {
        v.type = REG_DWORD;
        std::uint32_t x = 0;
        ok = !payload.empty() && payload.size() <= 8;
        for (wchar_t c : payload) {
            int d = hexDigit(c);
            if (d < 0) ok = false;
            x = (x << 4) | std::uint32_t(d & 0xf);
        }
        for (int i = 0; i < 4; ++i) v.data += char((x >> (8 * i)) & 0xff);
    } else if (type == L"binary") {
        v.type = REG_BINARY;
        ok = parseHexBytes(payload, v.data);
    } else if (type.size() > 5 && type.substr(0, 4) == L"hex(" && type.back() == L')') {
        std::wstring_view num = type.substr(4, type.size() - 5);
        std::uint32_t t = 0;
        ok = !num.empty() && num.size() <= 9;
        for (wchar_t c : num) {
            if (c < L'0' || c > L'9') ok = false;
            t = t * 10 + std::uint32_t(c - L'0');
        }
        v.type = t;
        ok = ok && parseHexBytes(payload, v.data);
    } else {
        err = "unknown value type '" + toUtf8(type) + "'";
        return false;
    }
    if (!ok) {
        err = "bad data for type '" + toUtf8(type) + "'";
        return false;
    }
    if (RegValue* old = values.find(key, v.name)) {
        old->type = v.type;
        old->data = std::move(v.data);
    } else {
        key.values.push_back(std::move(v));
        values.added(key);
    }
    return true;
}

std::uint64_t parseGeneration(std::string_view header);

bool parseHive(std::string_view bytes, Root r, RegNode& root, ParseError& pe) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // The end line a whole file ends with: the store's names the generation of its header.
    std::string_view first = bytes.substr(0, bytes.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    const std::wstring wantEnd = fromUtf8(
        first.starts_with(kHeaderPrefix) ? endLine(parseGeneration(first)) : std::string(kEndLine));
    std::wstring text = fromUtf8(bytes);
    std::wstring_view rest = text;
    RegNode* cur = nullptr;
    ValueFinder values;
    std::size_t lineNo = 0;
    std::size_t endLineNo = 0;
    const std::wstring shortName = fromUtf8(rootFile(r));
    while (!rest.empty()) {
        ++lineNo;
        std::size_t nl = rest.find(L'\n');
        std::wstring_view line = rest.substr(0, nl);
        rest.remove_prefix(nl == std::wstring_view::npos ? rest.size() : nl + 1);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        while (!line.empty() && (line.front() == L' ' || line.front() == L'\t'))
            line.remove_prefix(1);
        std::wstring_view bare = line;  // a value line keeps its trailing blanks
        while (!bare.empty() && (bare.back() == L' ' || bare.back() == L'\t'))
            bare.remove_suffix(1);
        if (endLineNo != 0) {
            if (!bare.empty()) {
                pe.line = lineNo;
                pe.what = "text after the end line";
                return false;
            }
            continue;
        }
        if (bare == wantEnd) {
            if (nl == std::wstring_view::npos) {
                pe.line = lineNo;
                pe.what = "the end line has no line break: the file is cut short";
                return false;
            }
            endLineNo = lineNo;
            continue;
        }
        if (line.empty() || line.front() == L';' || line.front() == L'#') continue;
        pe.line = lineNo;
        if (line.front() == L'[') {
            while (!line.empty() && (line.back() == L' ' || line.back() == L'\t'))
                line.remove_suffix(1);
            if (line.back() != L']') {
                pe.what = "unclosed key header";
                return false;
            }
            std::wstring_view path = line.substr(1, line.size() - 2);
            std::size_t sep = path.find(L'\\');
            std::wstring_view first = path.substr(0, sep);
            if (!iequals(first, rootLongName(r)) && !iequals(first, shortName)) {
                pe.what = "key header does not start with " + toUtf8(rootLongName(r));
                return false;
            }
            cur = &root;
            while (sep != std::wstring_view::npos) {
                path.remove_prefix(sep + 1);
                sep = path.find(L'\\');
                std::wstring_view part = path.substr(0, sep);
                if (part.empty() || part.size() > kMaxKeyName) {
                    pe.what = "empty or overlong key name in a header";
                    return false;
                }
                if (part.find(L'\0') != std::wstring_view::npos) {
                    pe.what = "a NUL in a key name";  // no call could open that key
                    return false;
                }
                RegNode* next = cur->kid(part);
                if (!next) {
                    auto node = std::make_unique<RegNode>();
                    node->name = std::wstring(part);
                    next = cur->addKid(std::move(node));
                }
                cur = next;
            }
            continue;
        }
        if (line.front() != L'@' && line.front() != L'"') {
            pe.what = "expected a [key] header, a value line or a comment";
            return false;
        }
        if (!cur) {
            pe.what = "value line before the first [key] header";
            return false;
        }
        if (!parseValueLine(line, *cur, values, pe.what)) return false;
    }
    if (endLineNo == 0) {
        pe.line = lineNo + 1;
        pe.what = "no end line '" + toUtf8(wantEnd) + "': the file is cut short";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Hive cache and locking

struct Hive {
    std::mutex mu;
    bool loaded = false;
    bool exists = false;
    FileStamp stamp;
    std::string header;  // first line as written by this layer; empty for a file a person wrote
    std::uint64_t generation = 0;
    RegNode root;
    FileStamp reportedBad;  // the broken version already reported on stderr
    // The file the tree was read from, kept open: while it is open its inode cannot be reused, so
    // a stat of the path equal to the stamp proves the file unchanged without opening it.
    int fd = -1;
    // The node's change count when the tree was last found current (by a call that also found the
    // node and, with remote, that its remote registry answers): while it stands, reads use the
    // tree without looking at the disk.
    ChangeStamp checked;
    bool checkedRemote = false;
    std::uint64_t checkedNames = 0;  // gNamesMoved then

    void forget() { checked = {}; }
};

// Hives holding their file open, oldest first; bounded so a process touching many nodes keeps
// few descriptors and few trees (a busy server's hive takes about 0.4 MB in memory).
constexpr std::size_t kHeldHiveFiles = 32;

struct HeldFiles {
    std::mutex mu;
    std::vector<Hive*> order;
};

HeldFiles& heldFiles() {
    static HeldFiles* f = new HeldFiles;  // never destroyed: threads may outlive main
    return *f;
}

void closeHeld(Hive& h) {
    if (h.fd >= 0) ::close(h.fd);
    h.fd = -1;
}

// A hive that no longer holds its file lets go of its tree too, so a process that reads the
// registries of many nodes keeps a bounded number of trees; the next call reads the file again.
void dropTree(Hive& h) {
    closeHeld(h);
    h.forget();
    h.loaded = false;
    h.root = RegNode{};
}

// Keeps fd as the hive's open file; the caller holds the hive's lock.
void holdFile(Hive& h, int fd) {
    bool had = h.fd >= 0;
    closeHeld(h);
    h.fd = fd;
    HeldFiles& held = heldFiles();
    std::lock_guard lk(held.mu);
    if (had) std::erase(held.order, &h);
    held.order.push_back(&h);
    for (std::size_t i = 0; held.order.size() > kHeldHiveFiles && i + 1 < held.order.size();) {
        Hive* old = held.order[i];
        std::unique_lock other(old->mu, std::try_to_lock);
        if (!other.owns_lock()) {  // busy in another thread: try the next oldest
            ++i;
            continue;
        }
        dropTree(*old);
        held.order.erase(held.order.begin() + std::ptrdiff_t(i));
    }
}

void dropFile(Hive& h) {
    if (h.fd < 0) return;
    closeHeld(h);
    HeldFiles& held = heldFiles();
    std::lock_guard lk(held.mu);
    std::erase(held.order, &h);
}

// A hive as a call names it: the domain folder as MIREL_SIM_ROOT gives it, the node as the
// handle names it, the root.
struct HiveName {
    std::string_view simRoot;
    std::wstring_view node;
    Root root;
    auto operator<=>(const HiveName&) const = default;
};

struct HiveNameKey {
    std::string simRoot;
    std::wstring node;
    Root root;
    HiveName view() const { return {simRoot, node, root}; }
};

struct HiveNameLess {
    using is_transparent = void;
    static HiveName v(const HiveNameKey& k) { return k.view(); }
    static HiveName v(const HiveName& k) { return k; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return v(a) < v(b);
    }
};

struct HiveTable {
    std::mutex mu;
    std::map<std::string, std::unique_ptr<Hive>> hives;  // by file; never erased
    // The hive each name was last found at, for reads that skip finding the node.
    std::map<HiveNameKey, Hive*, HiveNameLess> byName;
};

HiveTable& hiveTable() {
    static HiveTable* t = new HiveTable;  // never destroyed: threads may outlive main
    return *t;
}

Hive& hiveFor(const fs::path& file) {
    HiveTable& t = hiveTable();
    std::lock_guard lk(t.mu);
    auto& slot = t.hives[file.string()];
    if (!slot) slot = std::make_unique<Hive>();
    return *slot;
}

// The last hive found by name on this thread: a run of calls on one key costs no table look-up.
struct LastHive {
    std::string simRoot;
    std::wstring node;
    Root root = Root::LocalMachine;
    Hive* hive = nullptr;
};
thread_local LastHive tLastHive;

Hive* hiveByName(const HiveName& name) {
    LastHive& last = tLastHive;
    if (last.hive && last.root == name.root && last.node == name.node &&
        last.simRoot == name.simRoot)
        return last.hive;
    HiveTable& t = hiveTable();
    std::lock_guard lk(t.mu);
    auto it = t.byName.find(name);
    if (it == t.byName.end()) return nullptr;
    last = {std::string(name.simRoot), std::wstring(name.node), name.root, it->second};
    return it->second;
}

// Grows whenever a name comes to stand for another hive (a node's folder found elsewhere than
// before): the stamps taken before no longer vouch for what a name finds.
std::atomic<std::uint64_t> gNamesMoved{0};

void nameHive(const HiveName& name, Hive& h) {
    HiveTable& t = hiveTable();
    std::lock_guard lk(t.mu);
    auto it = t.byName.find(name);
    if (it == t.byName.end()) {
        t.byName.emplace(HiveNameKey{std::string(name.simRoot), std::wstring(name.node), name.root},
                         &h);
    } else if (it->second != &h) {
        it->second = &h;
        gNamesMoved.fetch_add(1, std::memory_order_acq_rel);
    }
}

struct FileLock {
    int fd = -1;
    bool lock(const fs::path& file, bool exclusive) {
        fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return false;
        while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno != EINTR) return false;
        }
        return true;
    }
    ~FileLock() {
        if (fd >= 0) ::close(fd);
    }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

std::uint64_t parseGeneration(std::string_view header) {
    if (header.substr(0, kHeaderPrefix.size()) != kHeaderPrefix) return 0;
    header.remove_prefix(kHeaderPrefix.size());
    std::uint64_t g = 0;
    for (char c : header) {
        if (c < '0' || c > '9') break;
        g = g * 10 + std::uint64_t(c - '0');
    }
    return g;
}

// Brings the cached tree up to date with the file; the caller holds the hive's lock.
std::uint32_t refresh(Hive& h, const fs::path& file, Root r) {
    if (h.loaded && h.exists && h.fd >= 0) {
        FileStamp now;
        if (fileStamp(file, now) && now == h.stamp) return kOk;
    }
    Fd f;
    // The one open of the domain's files: a pipe, a device or a link out of the domain in the
    // hive's place is no hive, and is never waited on or read without end.
    std::string why;
    const FileRead opened = openRegularFile(file, f.fd, &why);
    if (opened == FileRead::Unreadable) {
        FileStamp seen;
        (void)fileStamp(file, seen);  // only to say it once per change of what stands there
        if (!(h.reportedBad == seen)) {
            h.reportedBad = seen;
            std::fprintf(stderr, "registry hive %s\n", why.c_str());
        }
        return kErrBadDb;
    }
    if (opened == FileRead::Missing) {
        // Only a hive that is not there is an empty root (a link to nothing is no hive).
        if (!h.loaded || h.exists) {
            dropFile(h);
            h.root = RegNode{};
            h.exists = false;
            h.header.clear();
            h.generation = 0;
            h.loaded = true;
        }
        return kOk;
    }
    FileStamp s;
    if (!fileStamp(f.fd, s)) return kErrBadDb;
    if (h.loaded && h.exists && s == h.stamp) {
        // A rewrite may reuse an inode with the same size within one clock tick: the header line
        // carries a generation and a tag that differ on every write.
        if (h.header.empty()) return kOk;
        char buf[128];
        ssize_t n = ::pread(f.fd, buf, sizeof buf, 0);
        if (n > 0) {
            std::string_view head(buf, std::size_t(n));
            head = head.substr(0, head.find('\n'));
            if (head == h.header) {
                holdFile(h, std::exchange(f.fd, -1));
                return kOk;
            }
        }
    }
    std::string bytes;
    if (!readOpenedFile(f.fd, std::uint64_t(s.size), bytes)) return kErrBadDb;
    RegNode root;
    ParseError pe;
    if (!parseHive(bytes, r, root, pe)) {
        h.loaded = false;
        dropFile(h);
        if (!(h.reportedBad == s)) {
            h.reportedBad = s;
            std::fprintf(stderr, "registry hive %s: line %zu: %s\n", file.c_str(), pe.line,
                         pe.what.c_str());
        }
        return kErrBadDb;
    }
    std::string_view first(bytes);
    first = first.substr(0, first.find('\n'));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    bool ours = first.substr(0, kHeaderPrefix.size()) == kHeaderPrefix;
    h.header = ours ? std::string(first) : std::string();
    h.generation = ours ? parseGeneration(first) : 0;
    h.root = std::move(root);
    h.stamp = s;
    h.exists = true;
    h.loaded = true;
    holdFile(h, std::exchange(f.fd, -1));
    return kOk;
}

// Replaces the hive file whole. Only the holder of the hive's exclusive lock writes, so the
// temporary file has one fixed name: what a writer killed mid-write left is overwritten and
// renamed away by the next one. The data reaches the disk before the rename, so a crash leaves
// the old file or the new one, never a cut one under the hive's name.
bool writeHiveFile(const fs::path& file, const fs::path& tmp, std::string_view bytes) {
    Fd f;
    // What stands under the name (a killed writer's file, or a link planted there) goes first:
    // the file is made anew, never written through a link.
    if (::unlink(tmp.c_str()) != 0 && errno != ENOENT) return false;
    f.fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (f.fd < 0) return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < bytes.size();) {
        ssize_t n = ::write(f.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += std::size_t(n);
    }
    ok = ok && ::fdatasync(f.fd) == 0;
    ok = ::close(std::exchange(f.fd, -1)) == 0 && ok;
    ok = ok && ::rename(tmp.c_str(), file.c_str()) == 0;
    if (!ok) ::unlink(tmp.c_str());
    return ok;
}

std::string newHeader(std::uint64_t generation) {
    static std::atomic<std::uint64_t> counter{0};
    static const std::uint64_t seed = std::random_device{}();
    std::uint64_t x = seed ^ (std::uint64_t(::getpid()) << 40) ^
                      std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (++counter * 0x9E3779B97F4A7C15ull);
    // splitmix64 finaliser
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    char buf[96];
    std::snprintf(buf, sizeof buf, "%.*s%llu, tag %016llx", int(kHeaderPrefix.size()),
                  kHeaderPrefix.data(), static_cast<unsigned long long>(generation),
                  static_cast<unsigned long long>(x));
    return buf;
}

// A read of a hive this process found current while the node's change count stood still, and
// that count still stands: answered from the tree with no system call. False when the call has to
// look at the disk.
template <class Op>
bool readUnchanged(const Target& t, Op& op, std::uint32_t& rc) {
    const char* simRoot = std::getenv(kEnvSimRoot);
    if (!simRoot || !*simRoot) return false;
    Hive* h = hiveByName({simRoot, t.node, t.root});
    if (!h) return false;
    std::lock_guard lk(h->mu);
    if (!h->loaded || (t.remote && !h->checkedRemote) ||
        h->checkedNames != gNamesMoved.load(std::memory_order_acquire) ||
        !unchangedSince(h->checked))
        return false;
    noteSimNodeAccess();  // the call reaches the node as one that finds its folder does
    bool modified = false;
    rc = op(h->root, modified);
    return true;
}

// Runs op on the current tree of the target's hive under the hive's lock (shared for reads,
// exclusive for writes). op(RegNode& root, bool& modified) returns a Win32 number; a modified tree
// is written back before the lock is released. holdAfter is set when the node's registry_hold
// switch may ask this write to hold once it is written and the lock is gone.
template <class Op>
std::uint32_t changeHive(const Target& t, bool write, Op&& op,
                         std::shared_ptr<const NodeInfo>& holdAfter) {
    std::uint32_t fastRc = 0;
    if (!write && readUnchanged(t, op, fastRc)) return fastRc;
    // Taken before anything is looked at, so a write that lands while we look makes the next call
    // look again.
    const std::uint64_t names = gNamesMoved.load(std::memory_order_acquire);
    const fs::path simRootDir = simRoot();
    const ChangeStamp stamp = changeStampBeforeCheck(simRootDir, t.node);
    auto dir = findNodeDir(t.node);
    if (!dir) return t.remote ? kErrRpcServerUnavailable : kErrFileNotFound;
    if (t.remote) {
        // A node that went away after the connection no longer answers.
        auto info = nodeInfoAt(*dir);
        if (!info || !info->online || iequals(info->fault("remote_registry"), "down") ||
            info->faultOn("registry_remote_down"))
            return kErrRpcServerUnavailable;
    }
    if (write && !t.direct) {
        // A node whose registry refuses changes (the write-denied fault switch).
        auto info = nodeInfoAt(*dir);
        if (info && info->faultOn("registry_write_denied")) return kErrAccessDenied;
        // Only the node's own processes hold (a test kills the node half there).
        if (info && !t.remote && !info->fault("registry_hold").empty()) holdAfter = info;
    }
    fs::path regDir = *dir / "registry";
    std::string base = rootFile(t.root);
    fs::path file = regDir / (base + ".reg");
    Hive& h = hiveFor(file);
    std::lock_guard lk(h.mu);
    h.forget();
    // The lock file is opened first: only when that fails for want of the folder is the folder
    // looked at, so a call on an existing hive costs no extra stat.
    fs::path lockFile = regDir / ("." + base + ".reg.lock");
    FileLock lock;
    if (!lock.lock(lockFile, write)) {
        if (lock.fd >= 0 || errno != ENOENT) return kErrRegistryIo;
        // Only a registry folder that is not there holds empty roots.
        if (const std::uint32_t code = unreachedCode(regDir, ENOENT);
            code != kErrFileNotFound && code != kErrPathNotFound)
            return kErrRegistryIo;
        std::error_code ec;
        if (!write) {
            RegNode empty;
            bool modified = false;
            return op(empty, modified);
        }
        fs::create_directories(regDir, ec);
        if (ec) return kErrRegistryIo;
        if (!lock.lock(lockFile, write)) return kErrRegistryIo;
    }
    if (std::uint32_t rc = refresh(h, file, t.root)) return rc;
    bool modified = false;
    std::uint32_t rc = op(h.root, modified);
    ChangeStamp current = stamp;
    if (!write || !modified || rc) holdAfter = nullptr;
    if (write && modified) {
        std::string header = newHeader(h.generation + 1);
        std::size_t sizeHint = h.exists && h.stamp.size > 0 ? std::size_t(h.stamp.size) : 0;
        fs::path tmp = regDir / ("." + base + ".reg.tmp");
        FileChange change(simRootDir, t.node);
        if (!writeHiveFile(file, tmp,
                           serialize(h.root, t.root, header, h.generation + 1, sizeHint))) {
            h.loaded = false;  // the tree holds a change the file does not
            dropFile(h);
            holdAfter = nullptr;
            return kErrRegistryIo;
        }
        current = change.end(stamp);
        Fd f;
        if (openRegularFile(file, f.fd) == FileRead::Whole && fileStamp(f.fd, h.stamp)) {
            h.header = std::move(header);
            h.generation += 1;
            h.exists = true;
            holdFile(h, std::exchange(f.fd, -1));
        } else {
            h.loaded = false;
            dropFile(h);
        }
    }
    if (h.loaded && current.domain) {
        h.checked = current;
        h.checkedRemote = t.remote;
        h.checkedNames = names;
        if (const char* env = std::getenv(kEnvSimRoot)) nameHive({env, t.node, t.root}, h);
    }
    return rc;
}

// changeHive, then the hold a test asked for at a change of a key whose path (the target's, below
// it the parts of below) holds the switch's text, ASCII case ignored ("*": any key).
template <class Op>
std::uint32_t withHive(const Target& t, bool write, Op&& op,
                       const std::vector<std::wstring>& below = {}) {
    std::shared_ptr<const NodeInfo> hold;
    const std::uint32_t rc = changeHive(t, write, op, hold);
    if (!hold) return rc;
    std::wstring path = fromUtf8(rootFile(t.root));
    for (const auto* parts : {&t.path, &below})
        for (const auto& part : *parts) path += L"\\" + part;
    const std::wstring text = fromUtf8(hold->fault("registry_hold"));
    if ((text == L"*" || ifind(path, text) != std::wstring::npos) &&
        holdCountReached(*hold, "registry_hold"))
        holdForTest(t.node, {{"point", "registry"}, {"key", toUtf8(path)}});
    return rc;
}

// ---------------------------------------------------------------------------------------------
// Handles and paths

bool isPredefined(HKEY k) {
    return k == HKEY_CLASSES_ROOT || k == HKEY_CURRENT_USER || k == HKEY_LOCAL_MACHINE ||
           k == HKEY_USERS || k == HKEY_CURRENT_CONFIG;
}

void predefinedTarget(HKEY k, const std::wstring& node, Target& t) {
    t = Target{};
    t.node = node;
    t.predefined = true;
    if (k == HKEY_LOCAL_MACHINE) {
        t.root = Root::LocalMachine;
    } else if (k == HKEY_USERS) {
        t.root = Root::Users;
    } else if (k == HKEY_CURRENT_USER) {
        t.root = Root::CurrentUser;
    } else if (k == HKEY_CURRENT_CONFIG) {
        t.root = Root::LocalMachine;
        t.path = {L"SYSTEM", L"CurrentControlSet", L"Hardware Profiles", L"Current"};
    } else {
        t.root = Root::LocalMachine;
        t.path = {L"SOFTWARE", L"Classes"};
    }
}

std::uint32_t resolve(HKEY k, Target& t) {
    if (!k) return kErrInvalidHandle;
    if (isPredefined(k)) {
        predefinedTarget(k, currentNode(), t);
        return kOk;
    }
    if (k->magic != kHandleMagic) return kErrInvalidHandle;
    t = k->target;
    return kOk;
}

REGSAM grantedAccess(REGSAM sam) {
    REGSAM a = sam & ~(KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    if (a & (GENERIC_ALL | MAXIMUM_ALLOWED)) a |= KEY_ALL_ACCESS;
    if (a & GENERIC_READ) a |= KEY_READ;
    if (a & GENERIC_WRITE) a |= KEY_WRITE;
    return a & ~(GENERIC_ALL | MAXIMUM_ALLOWED | GENERIC_READ | GENERIC_WRITE);
}

void splitPath(const wchar_t* sub, std::vector<std::wstring>& out) {
    if (!sub) return;
    std::wstring_view s(sub);
    while (!s.empty()) {
        std::size_t sep = s.find(L'\\');
        std::wstring_view part = s.substr(0, sep);
        if (!part.empty()) out.emplace_back(part);
        if (sep == std::wstring_view::npos) break;
        s.remove_prefix(sep + 1);
    }
}

// No control character, and no lone surrogate, which the hive's UTF-8 text cannot hold.
bool validKeyName(std::wstring_view name) {
    if (name.empty() || name.size() > kMaxKeyName) return false;
    for (wchar_t c : name)
        if (c < 0x20 || c == 0x7f || isLoneSurrogate(c)) return false;
    return true;
}

// The 32-bit view: SOFTWARE\X of HKLM is SOFTWARE\Wow6432Node\X on a 64-bit node that enables
// the redirect.
void redirect32(Target& t, std::vector<std::wstring>& path, REGSAM sam) {
    if (!(sam & KEY_WOW64_32KEY) || t.root != Root::LocalMachine || path.empty() ||
        !iequals(path[0], L"SOFTWARE"))
        return;
    if (path.size() > 1 && iequals(path[1], L"Wow6432Node")) return;
    auto info = nodeInfo(t.node);
    if (!info || !info->x64 || !info->faultOn("wow64_redirect")) return;
    path.insert(path.begin() + 1, L"Wow6432Node");
}

RegNode* walk(RegNode& root, const std::vector<std::wstring>& path, std::size_t count) {
    RegNode* cur = &root;
    for (std::size_t i = 0; i < count && cur; ++i) cur = cur->kid(path[i]);
    return cur;
}

// The key a handle names, or the code for a missing one: a deleted key of an open handle is 1018,
// a missing alias root (HKEY_CLASSES_ROOT without SOFTWARE\Classes) 2.
std::uint32_t handleKey(RegNode& root, const Target& t, RegNode*& out) {
    out = walk(root, t.path, t.path.size());
    if (out) return kOk;
    return t.predefined ? kErrFileNotFound : kErrKeyDeleted;
}

HKEY newHandle(Target t) {
    auto* h = new (std::nothrow) RegKeyObject;
    if (h) h->target = std::move(t);
    return h;
}

template <class F>
std::uint32_t guarded(F&& f) {
    try {
        return f();
    } catch (const SimError&) {
        return kErrFileNotFound;
    } catch (const std::bad_alloc&) {
        return kErrNotEnoughMemory;
    } catch (const fs::filesystem_error&) {
        return kErrRegistryIo;
    }
}

// Runs fn(RegNode& key, bool& modified) on the key an open handle names, under its hive's lock,
// once the handle is found to grant the access asked for.
template <class Fn>
std::uint32_t withKey(HKEY handle, REGSAM need, bool write, Fn&& fn) {
    return guarded([&]() -> std::uint32_t {
        Target t;
        if (std::uint32_t rc = resolve(handle, t)) return rc;
        if (!(t.access & need)) return kErrAccessDenied;
        return withHive(t, write, [&](RegNode& root, bool& modified) -> std::uint32_t {
            RegNode* k = nullptr;
            if (std::uint32_t rc = handleKey(root, t, k)) return rc;
            return fn(*k, modified);
        });
    });
}

// The key rel names below the handle's key, as its parent and its place there (for the calls
// that take it out: delete and rename).
struct Placed {
    RegNode* parent = nullptr;
    RegNode::Kids::iterator it;
};
std::uint32_t placeBelow(RegNode& root, const Target& t, const std::vector<std::wstring>& rel,
                         Placed& out) {
    RegNode* base = nullptr;
    if (std::uint32_t rc = handleKey(root, t, base)) return rc;
    out.parent = walk(*base, rel, rel.size() - 1);
    if (!out.parent) return kErrFileNotFound;
    out.it = out.parent->kids.find(rel.back());
    return out.it == out.parent->kids.end() ? kErrFileNotFound : kOk;
}

// Shared by the delete calls: finds the parent of the key subKey names below the handle's key.
template <class Act>
std::uint32_t deleteBelow(HKEY key, const wchar_t* subKey, Act&& act) {
    return guarded([&] {
        Target t;
        if (std::uint32_t rc = resolve(key, t)) return rc;
        std::vector<std::wstring> rel;
        splitPath(subKey, rel);
        if (rel.empty()) return std::uint32_t(kErrInvalidParameter);
        return withHive(
            t, true,
            [&](RegNode& root, bool& modified) -> std::uint32_t {
                Placed p;
                if (std::uint32_t rc = placeBelow(root, t, rel, p)) return rc;
                if (std::uint32_t rc = act(*p.it->second)) return rc;
                p.parent->eraseKid(p.it);
                modified = true;
                return std::uint32_t(kOk);
            },
            rel);
    });
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Public calls

std::uint32_t RegConnectRegistry(const wchar_t* machine, HKEY root, HKEY* out) {
    if (!out || !isPredefined(root)) return kErrInvalidParameter;
    return guarded([&]() -> std::uint32_t {
        std::wstring_view m = machine ? std::wstring_view(machine) : std::wstring_view();
        if (m.empty()) {
            *out = root;
            return kOk;
        }
        // The same names the path mapper and the other network calls take.
        std::wstring name = resolveNodeName(m);
        if (name.empty()) return kErrBadNetPath;
        if (iequals(name, currentNode())) {
            *out = root;
            return kOk;
        }
        // The remote registry serves the two machine-wide roots only.
        if (root != HKEY_LOCAL_MACHINE && root != HKEY_USERS) return kErrInvalidParameter;
        auto dir = findNodeDir(name);
        if (!dir) return kErrBadNetPath;
        auto info = nodeInfo(name);
        if (!info || !info->online) return kErrBadNetPath;
        if (iequals(info->fault("remote_registry"), "down") ||
            info->faultOn("registry_remote_down"))
            return kErrRpcServerUnavailable;
        if (userRefused(name)) return kErrAccessDenied;
        Target t;
        predefinedTarget(root, fromUtf8(dir->filename().string()), t);
        t.predefined = false;
        t.remote = true;
        t.access = KEY_ALL_ACCESS;
        HKEY h = newHandle(std::move(t));
        if (!h) return kErrNotEnoughMemory;
        *out = h;
        return kOk;
    });
}

std::uint32_t regOpenNodeRoot(std::wstring_view node, HKEY root, HKEY* out) {
    if (!out || !isPredefined(root)) return kErrInvalidParameter;
    return guarded([&]() -> std::uint32_t {
        auto dir = findNodeDir(node);
        if (!dir) return kErrBadNetPath;
        Target t;
        predefinedTarget(root, fromUtf8(dir->filename().string()), t);
        t.predefined = false;
        t.direct = true;
        HKEY h = newHandle(std::move(t));
        if (!h) return kErrNotEnoughMemory;
        *out = h;
        return kOk;
    });
}

std::uint32_t RegOpenKeyEx(HKEY key, const wchar_t* subKey, REGSAM sam, HKEY* out) {
    if (!out) return kErrInvalidParameter;
    return guarded([&]() -> std::uint32_t {
        Target t;
        if (std::uint32_t rc = resolve(key, t)) return rc;
        std::vector<std::wstring> path = t.path;
        splitPath(subKey, path);
        redirect32(t, path, sam);
        std::uint32_t rc = withHive(t, false, [&](RegNode& root, bool&) -> std::uint32_t {
            RegNode* cur = &root;
            for (std::size_t i = 0; i < path.size(); ++i) {
                cur = cur->kid(path[i]);
                if (!cur)
                    return i < t.path.size() && !t.predefined ? kErrKeyDeleted : kErrFileNotFound;
                path[i] = cur->name;
            }
            return kOk;
        });
        if (rc) return rc;
        t.path = std::move(path);
        t.access = grantedAccess(sam);
        t.predefined = false;
        HKEY h = newHandle(std::move(t));
        if (!h) return kErrNotEnoughMemory;
        *out = h;
        return kOk;
    });
}

std::uint32_t RegCreateKeyEx(HKEY key, const wchar_t* subKey, REGSAM sam,
                             const SecurityAttributes* /*security: no access lists here*/,
                             HKEY* out, std::uint32_t* disposition) {
    if (!out) return kErrInvalidParameter;
    return guarded([&]() -> std::uint32_t {
        Target t;
        if (std::uint32_t rc = resolve(key, t)) return rc;
        std::vector<std::wstring> rel;
        splitPath(subKey, rel);
        for (const auto& part : rel)
            if (!validKeyName(part)) return kErrInvalidParameter;
        std::vector<std::wstring> path = t.path;
        path.insert(path.end(), rel.begin(), rel.end());
        redirect32(t, path, sam);
        bool created = false;
        std::uint32_t rc = withHive(
            t, true,
            [&](RegNode& root, bool& modified) -> std::uint32_t {
                RegNode* cur = nullptr;
                // The key of an open handle must still exist; an alias root is made on demand.
                if (!t.predefined)
                    if (std::uint32_t rc = handleKey(root, t, cur)) return rc;
                cur = &root;
                for (std::size_t i = 0; i < path.size(); ++i) {
                    RegNode* next = cur->kid(path[i]);
                    if (!next) {
                        if (!(t.access & KEY_CREATE_SUB_KEY)) return kErrAccessDenied;
                        auto node = std::make_unique<RegNode>();
                        node->name = path[i];
                        next = cur->addKid(std::move(node));
                        created = modified = true;
                    }
                    path[i] = next->name;
                    cur = next;
                }
                return kOk;
            },
            rel);
        if (rc) return rc;
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        t.path = std::move(path);
        t.access = grantedAccess(sam);
        t.predefined = false;
        HKEY h = newHandle(std::move(t));
        if (!h) return kErrNotEnoughMemory;
        *out = h;
        return kOk;
    });
}

std::uint32_t RegCloseKey(HKEY key) {
    if (!key) return kErrInvalidHandle;
    if (isPredefined(key)) return kOk;
    if (key->magic != kHandleMagic) return kErrInvalidHandle;
    key->magic = 0;
    delete key;
    return kOk;
}

std::uint32_t RegQueryValueEx(HKEY key, const wchar_t* name, std::uint32_t* type, void* data,
                              std::uint32_t* size) {
    if (data && !size) return kErrInvalidParameter;
    std::wstring_view vname = name ? std::wstring_view(name) : std::wstring_view();
    return withKey(key, KEY_QUERY_VALUE, false, [&](RegNode& k, bool&) -> std::uint32_t {
        RegValue* v = k.findValue(vname);
        if (!v) return kErrFileNotFound;
        auto need = static_cast<std::uint32_t>(v->data.size());
        if (type) *type = v->type;
        if (data) {
            if (*size < need) {
                *size = need;
                return kErrMoreData;
            }
            if (need) std::memcpy(data, v->data.data(), need);
        }
        if (size) *size = need;
        return kOk;
    });
}

namespace {

// Whether the node refuses to set this text value (the value-denied fault switch,
// "<name>=<text>").
bool valueDenied(const Target& t, std::wstring_view name, std::uint32_t type,
                 const std::string& bytes) {
    if (t.direct || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    auto dir = findNodeDir(t.node);
    auto info = dir ? nodeInfoAt(*dir) : nullptr;
    if (!info) return false;
    const std::wstring rule = fromUtf8(info->fault("registry_value_denied"));
    const std::size_t eq = rule.find(L'=');
    if (eq == std::wstring::npos || !iequals(std::wstring_view(rule).substr(0, eq), name))
        return false;
    std::wstring text = fromUtf16le(bytes);
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text == std::wstring_view(rule).substr(eq + 1);
}

}  // namespace

std::uint32_t RegSetValueEx(HKEY key, const wchar_t* name, std::uint32_t type, const void* data,
                            std::uint32_t size) {
    if (!data && size) return kErrInvalidParameter;
    std::wstring_view vname = name ? std::wstring_view(name) : std::wstring_view();
    return guarded([&]() -> std::uint32_t {
        std::string bytes(static_cast<const char*>(data), size);
        if (Target t; resolve(key, t) == 0 && valueDenied(t, vname, type, bytes))
            return kErrAccessDenied;
        return withKey(key, KEY_SET_VALUE, true, [&](RegNode& k, bool& modified) -> std::uint32_t {
            if (vname.size() > kMaxValueName ||
                std::any_of(vname.begin(), vname.end(), isLoneSurrogate))
                return kErrInvalidParameter;
            if (RegValue* v = k.findValue(vname)) {
                v->type = type;
                v->data = std::move(bytes);
            } else {
                k.values.push_back(RegValue{std::wstring(vname), type, std::move(bytes)});
            }
            modified = true;
            return kOk;
        });
    });
}

std::uint32_t RegDeleteValue(HKEY key, const wchar_t* name) {
    std::wstring_view vname = name ? std::wstring_view(name) : std::wstring_view();
    return withKey(key, KEY_SET_VALUE, true, [&](RegNode& k, bool& modified) -> std::uint32_t {
        auto it = std::find_if(k.values.begin(), k.values.end(),
                               [&](const RegValue& v) { return iequals(v.name, vname); });
        if (it == k.values.end()) return kErrFileNotFound;
        k.values.erase(it);
        modified = true;
        return kOk;
    });
}

std::uint32_t RegEnumKeyEx(HKEY key, std::uint32_t index, wchar_t* name, std::uint32_t* nameChars) {
    if (!name || !nameChars) return kErrInvalidParameter;
    return withKey(key, KEY_ENUMERATE_SUB_KEYS, false, [&](RegNode& k, bool&) -> std::uint32_t {
        if (index >= k.kids.size()) return kErrNoMoreItems;
        const std::wstring& n = k.kidAt(index).name;
        if (n.size() + 1 > *nameChars) return kErrMoreData;
        std::copy(n.begin(), n.end(), name);
        name[n.size()] = L'\0';
        *nameChars = static_cast<std::uint32_t>(n.size());
        return kOk;
    });
}

std::uint32_t RegEnumValue(HKEY key, std::uint32_t index, wchar_t* name, std::uint32_t* nameChars,
                           std::uint32_t* type, void* data, std::uint32_t* size) {
    if (!name || !nameChars || (data && !size)) return kErrInvalidParameter;
    return withKey(key, KEY_QUERY_VALUE, false, [&](RegNode& k, bool&) -> std::uint32_t {
        if (index >= k.values.size()) return kErrNoMoreItems;
        const RegValue& v = k.values[index];
        auto need = static_cast<std::uint32_t>(v.data.size());
        if (v.name.size() + 1 > *nameChars) return kErrMoreData;
        if (type) *type = v.type;
        if (data && *size < need) {
            *size = need;
            return kErrMoreData;
        }
        std::copy(v.name.begin(), v.name.end(), name);
        name[v.name.size()] = L'\0';
        *nameChars = static_cast<std::uint32_t>(v.name.size());
        if (data && need) std::memcpy(data, v.data.data(), need);
        if (size) *size = need;
        return kOk;
    });
}

std::uint32_t RegQueryInfoKey(HKEY key, std::uint32_t* subKeys, std::uint32_t* maxSubKeyLen,
                              std::uint32_t* values, std::uint32_t* maxValueNameLen,
                              std::uint32_t* maxValueLen) {
    return withKey(key, KEY_QUERY_VALUE, false, [&](RegNode& k, bool&) -> std::uint32_t {
        std::size_t maxKey = 0, maxName = 0, maxData = 0;
        for (const auto& [n, kid] : k.kids) maxKey = std::max(maxKey, kid->name.size());
        for (const auto& v : k.values) {
            maxName = std::max(maxName, v.name.size());
            maxData = std::max(maxData, v.data.size());
        }
        if (subKeys) *subKeys = static_cast<std::uint32_t>(k.kids.size());
        if (maxSubKeyLen) *maxSubKeyLen = static_cast<std::uint32_t>(maxKey);
        if (values) *values = static_cast<std::uint32_t>(k.values.size());
        if (maxValueNameLen) *maxValueNameLen = static_cast<std::uint32_t>(maxName);
        if (maxValueLen) *maxValueLen = static_cast<std::uint32_t>(maxData);
        return kOk;
    });
}

std::uint32_t RegDeleteKey(HKEY key, const wchar_t* subKey) {
    return deleteBelow(key, subKey, [](const RegNode& k) -> std::uint32_t {
        return k.kids.empty() ? std::uint32_t(kOk) : std::uint32_t(kErrAccessDenied);
    });
}

std::uint32_t SHDeleteKey(HKEY key, const wchar_t* subKey) {
    return deleteBelow(key, subKey, [](const RegNode&) -> std::uint32_t { return kOk; });
}

std::uint32_t SHDeleteEmptyKey(HKEY key, const wchar_t* subKey) {
    return deleteBelow(key, subKey, [](const RegNode& k) -> std::uint32_t {
        return k.kids.empty() && k.values.empty() ? std::uint32_t(kOk)
                                                  : std::uint32_t(kErrKeyHasChildren);
    });
}

std::uint32_t RegRenameKey(HKEY key, const wchar_t* subKey, const wchar_t* newName) {
    return guarded([&]() -> std::uint32_t {
        Target t;
        if (std::uint32_t rc = resolve(key, t)) return rc;
        std::vector<std::wstring> rel;
        splitPath(subKey, rel);
        const std::wstring to = newName ? newName : L"";
        if (rel.empty() || !validKeyName(to) || to.find(L'\\') != std::wstring::npos)
            return std::uint32_t(kErrInvalidParameter);
        if (!(t.access & KEY_CREATE_SUB_KEY)) return std::uint32_t(kErrAccessDenied);
        // A key the node will not let go of (the rename-denied fault switch).
        if (auto dir = findNodeDir(t.node))
            if (auto info = nodeInfoAt(*dir);
                info && iequals(fromUtf8(info->fault("registry_rename_denied")), rel.back()))
                return std::uint32_t(kErrAccessDenied);
        return withHive(
            t, true,
            [&](RegNode& root, bool& modified) -> std::uint32_t {
                Placed p;
                if (std::uint32_t rc = placeBelow(root, t, rel, p)) return rc;
                RegNode* same = p.parent->kid(to);
                if (same && same != p.it->second.get()) return kErrAlreadyExists;
                std::unique_ptr<RegNode> moved = std::move(p.it->second);
                p.parent->eraseKid(p.it);
                moved->name = to;
                p.parent->addKid(std::move(moved));
                modified = true;
                return kOk;
            },
            rel);
    });
}

std::uint32_t SHDeleteValue(HKEY key, const wchar_t* subKey, const wchar_t* value) {
    HKEY sub = nullptr;
    std::uint32_t rc = RegOpenKeyEx(key, subKey, KEY_SET_VALUE, &sub);
    if (rc) return rc;
    rc = RegDeleteValue(sub, value);
    RegCloseKey(sub);
    return rc;
}

bool regSplitRootPath(std::wstring_view path, HKEY& root, std::wstring& rest) {
    std::size_t sep = path.find(L'\\');
    std::wstring_view first = path.substr(0, sep);
    static const struct {
        const wchar_t* shortName;
        const wchar_t* longName;
        HKEY key;
    } roots[] = {
        {L"HKLM", L"HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
        {L"HKU", L"HKEY_USERS", HKEY_USERS},
        {L"HKCU", L"HKEY_CURRENT_USER", HKEY_CURRENT_USER},
        {L"HKCR", L"HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
        {L"HKCC", L"HKEY_CURRENT_CONFIG", HKEY_CURRENT_CONFIG},
    };
    for (const auto& r : roots) {
        if (iequals(first, r.shortName) || iequals(first, r.longName)) {
            root = r.key;
            rest = sep == std::wstring_view::npos ? std::wstring()
                                                  : std::wstring(path.substr(sep + 1));
            return true;
        }
    }
    return false;
}

std::string regStringData(std::wstring_view text) {
    std::string out;
    out.reserve(text.size() * 2 + 2);
    appendUtf16le(out, text);
    out.append(2, '\0');
    return out;
}

std::wstring regDataText(std::string_view data) {
    std::wstring text = fromUtf16le(data);
    std::size_t nul = text.find(L'\0');
    if (nul != std::wstring::npos) text.resize(nul);
    return text;
}

bool checkHiveFile(const fs::path& file, std::string* why) {
    auto bad = [&](const std::string& what) {
        if (why) *why = file.string() + ": " + what;
        return false;
    };
    Root r = Root::LocalMachine;
    const std::string stem = file.stem().string();
    if (iequals(stem, rootFile(Root::Users)))
        r = Root::Users;
    else if (iequals(stem, rootFile(Root::CurrentUser)))
        r = Root::CurrentUser;
    else if (!iequals(stem, rootFile(Root::LocalMachine)))
        return bad("names no registry root");
    std::string bytes;
    if (readRegularFile(file, bytes, why) != FileRead::Whole) return false;
    RegNode root;
    ParseError pe;
    if (!parseHive(bytes, r, root, pe))
        return bad("line " + std::to_string(pe.line) + ": " + pe.what);
    return true;
}

}  // namespace plat
