#include "platform/sim/package_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/registry.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat::pkgstore {
namespace {

constexpr const char* kProducts = "products.conf";
constexpr const char* kJournal = "products.journal";
constexpr const char* kLock = ".installer.lock";
constexpr const char* kOperations = "operations.conf";
// What a refusal of a record of operations that cannot be read adds: the way out. The record is
// never written over, so no operation's line is lost without a word.
constexpr const char* kKeepOperations =
    " (no operation is run on the node while it is so: move the file aside to keep it, and the "
    "next operation starts a new record)";
// The fault switch that holds a change at a point of it (docs/sim.md).
constexpr std::string_view kHold = "package_hold";

// The first and the last line of a store file this layer writes: a file that starts with the head
// line and lacks the end line was cut short. A file without the head line (written by hand, or by
// an earlier build) is read as it stands, record by record; an empty one is refused (readStore).
constexpr std::string_view kStoreHead =
    "# mirel product store: whole when its last line is the end line";
constexpr std::string_view kStoreEnd = "# end of mirel product store";

// A file of the store as its errors name it: a node's by the node and the file's place in its
// folder ("The product store of NODE1 (state/products.conf)"), which is what a user of the node
// knows; any other file by its path.
std::string storeLabel(const fs::path& file) {
    const fs::path state = file.parent_path();
    if (state.filename() == "state" && state.parent_path().parent_path().filename() == "nodes")
        return std::string(file.filename() == kOperations ? "The record of operations of "
                                                          : "The product store of ") +
               state.parent_path().filename().string() + " (state/" + file.filename().string() +
               ")";
    return file.string();
}

bool damaged(const fs::path& file, std::string* why, const std::string& what) {
    if (why) *why = storeLabel(file) + ": " + what;
    return false;
}

// readRegularFile's why, which names the file by its path, naming it as the store's errors do.
void relabel(const fs::path& file, std::string* why) {
    const std::string path = file.string() + ": ";
    if (why && why->starts_with(path)) why->replace(0, path.size() - 2, storeLabel(file));
}

std::string_view lineOf(std::string_view text, std::size_t from) {
    std::string_view line = text.substr(from, text.find('\n', from) - from);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

std::uint64_t fnv1a(std::string_view s, std::uint64_t h) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

// A product code made from the package's file name, for a package file that names none.
std::wstring derivedCode(const std::wstring& fileName) {
    std::string key = toUtf8(toLowerAscii(fileName));
    std::uint64_t a = fnv1a(key, 0xcbf29ce484222325ull), b = fnv1a(key, a ^ 0x9e3779b97f4a7c15ull);
    return wsprintf(L"{%08X-%04X-%04X-%04X-%04X%08X}", unsigned(a >> 32),
                    unsigned((a >> 16) & 0xFFFF), unsigned(a & 0xFFFF), unsigned(b >> 48),
                    unsigned((b >> 32) & 0xFFFF), unsigned(b & 0xFFFFFFFF));
}

std::wstring fileNameOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

// The path as the node itself sees it, in a form this process can open.
std::wstring onNode(const std::wstring& node, const std::wstring& path) {
    if (iequals(node, currentNode())) return path;
    if (path.size() >= 2 && path[1] == L':' &&
        ((path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z'))
        return L"\\\\" + node + L"\\" + path[0] + L"$" + path.substr(2);
    return path;
}

// A package file's bytes for its identity. A package is text, and text holds no NUL (Conf::parse
// refuses a file with one anywhere): a file whose first block holds one (a program) is read no
// further, so a run that looks at a program package does not read its megabytes to learn that.
std::uint32_t readPackageBytes(const std::wstring& path, std::string& bytes) {
    {
        File f;
        if (f.open(path, kAccessRead, kShareRead | kShareWrite, Disposition::OpenExisting) == 0 &&
            f.size() <= kReadFileCeiling) {
            bytes.resize(std::size_t(std::min<std::uint64_t>(f.size(), 64 << 10)));
            std::size_t got = 0;
            if (f.read(bytes.data(), bytes.size(), got) == 0 &&
                std::string_view(bytes.data(), got).find('\0') != std::string_view::npos) {
                bytes.resize(got);
                return kOk;
            }
        }
    }
    return readFile(path, bytes);
}

// A package lies on a drive of the node or behind a share, as the node would find it.
bool nodePathForm(std::wstring_view path) {
    bool drive = path.size() >= 3 && (path[0] | 0x20) >= L'a' && (path[0] | 0x20) <= L'z' &&
                 path[1] == L':' && path[2] == L'\\';
    return drive || path.starts_with(L"\\\\");
}

std::wstring_view bare(std::wstring_view code) {
    while (!code.empty() && code.front() == L'{') code.remove_prefix(1);
    while (!code.empty() && code.back() == L'}') code.remove_suffix(1);
    return code;
}

// {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX} in hexadecimal digits of either case.
bool isBracedGuid(std::wstring_view code) {
    constexpr std::wstring_view form = L"{________-____-____-____-____________}";
    if (code.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        const wchar_t c = code[i];
        const bool hex =
            (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
        if (form[i] == L'_' ? !hex : c != form[i]) return false;
    }
    return true;
}

std::string hexOf(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string bytesOf(std::string_view hex) {
    auto nibble = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
    };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += char(nibble(hex[i]) << 4 | nibble(hex[i + 1]));
    return out;
}

std::wstring entryPath(std::string_view code) {
    return std::wstring(kUninstallKey) + L"\\" + fromUtf8(code);
}

// The node's HKLM, whatever its remote registry does (the node writes its own).
struct Hklm {
    HKEY root = nullptr;
    explicit Hklm(const std::wstring& node) {
        if (regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &root) != 0) root = nullptr;
    }
    ~Hklm() {
        if (root) RegCloseKey(root);
    }
};

// The values of the product's uninstall entry as journal sections, present false when there is
// none: 0, or the registry's error when it cannot be read whole (a roll-back would restore part
// of it).
std::uint32_t saveEntry(const std::wstring& node, std::string_view code, Conf& journal,
                        bool& present) {
    present = false;
    Hklm hklm(node);
    HKEY key = nullptr;
    if (!hklm.root) return 0;
    if (std::uint32_t rc = RegOpenKeyEx(hklm.root, entryPath(code).c_str(), KEY_READ, &key))
        return rc == kErrFileNotFound ? 0 : rc;
    std::uint32_t maxName = 0, maxData = 0;
    if (std::uint32_t rc = RegQueryInfoKey(key, nullptr, nullptr, nullptr, &maxName, &maxData)) {
        RegCloseKey(key);
        return rc;
    }
    std::vector<wchar_t> name(maxName + 2);
    std::string data(maxData + 2, '\0');
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = std::uint32_t(name.size()), size = std::uint32_t(data.size()),
                      type = 0;
        const std::uint32_t rc =
            RegEnumValue(key, i, name.data(), &chars, &type, data.data(), &size);
        if (rc == kErrNoMoreItems) break;
        if (rc != 0) {
            RegCloseKey(key);
            return rc;
        }
        ConfSection& v = journal.add("value");
        v.set("name", hexOf(toUtf8(std::wstring(name.data(), chars))));
        v.set("type", std::to_string(type));
        v.set("data", hexOf(std::string_view(data.data(), size)));
    }
    RegCloseKey(key);
    present = true;
    return 0;
}

std::uint32_t restoreEntry(const std::wstring& node, std::string_view code, const Conf& journal,
                           bool present) {
    Hklm hklm(node);
    if (!hklm.root) return kInstallFailure;
    std::wstring path = entryPath(code);
    std::uint32_t rc = SHDeleteKey(hklm.root, path.c_str());
    if (rc != 0 && rc != kErrFileNotFound) return rc;
    if (!present) return 0;
    HKEY key = nullptr;
    rc = RegCreateKeyEx(hklm.root, path.c_str(), KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != 0) return rc;
    for (const ConfSection* v : journal.sections("value")) {
        std::wstring name = fromUtf8(bytesOf(v->value("name")));
        std::string data = bytesOf(v->value("data"));
        std::uint32_t type = parseConfNumber32(v->value("type")).value_or(REG_SZ);
        if (rc == 0)
            rc = RegSetValueEx(key, name.c_str(), type, data.data(), std::uint32_t(data.size()));
    }
    RegCloseKey(key);
    return rc;
}

void eraseRecords(Conf& c, std::string_view code) {
    auto& all = c.all();
    all.erase(std::remove_if(all.begin() + 1, all.end(),
                             [&](const ConfSection& s) {
                                 return iequals(s.name, "product") &&
                                        sameCode(fromUtf8(s.value("code")), fromUtf8(code));
                             }),
              all.end());
}

// Puts back what the journal of the state folder saved. 0 when there was none or it is undone;
// 1603 with why when the products cannot be read whole (nothing is written then).
std::uint32_t rollBackJournal(const std::wstring& node, const fs::path& state,
                              std::string* why = nullptr) {
    std::error_code ec;
    fs::path file = state / kJournal;
    std::string bytes;
    const FileRead read = readRegularFile(file, bytes, why);
    relabel(file, why);
    if (read == FileRead::Missing) return 0;
    // Not a file that can be read (a folder, a pipe, no right): nothing can go on over it.
    if (read == FileRead::Unreadable) return kInstallFailure;
    auto journal = Conf::parse(bytes);
    if (!journal) {
        // A journal is written whole through a rename: an unreadable one was never ours.
        fs::remove(file, ec);
        return 0;
    }
    std::string code = journal->top().value("code");
    if (!code.empty()) {
        Conf products;
        if (!readStore(state / kProducts, products, why)) return kInstallFailure;
        eraseRecords(products, code);
        if (confSwitchOn(journal->top().value("record"))) {
            if (const ConfSection* before = journal->section("record")) {
                ConfSection& r = products.add("product");
                r.entries = before->entries;
            }
        }
        if (!writeFileAtomic(state / kProducts, storeText(products))) return kInstallFailure;
        if (std::uint32_t rc =
                restoreEntry(node, code, *journal, confSwitchOn(journal->top().value("entry"))))
            return rc;
    }
    fs::remove(file, ec);
    return 0;
}

int openLock(const fs::path& state) {
    std::error_code ec;
    fs::create_directories(state, ec);
    return ::open((state / kLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
}

// The code of the product a change in flight names (the state folder's journal), "" when none.
std::string changingCode(const fs::path& state) {
    std::string bytes;
    if (readRegularFile(state / kJournal, bytes, nullptr) != FileRead::Whole) return {};
    auto journal = Conf::parse(bytes);
    return journal ? journal->top().value("code") : std::string();
}

// An uninstall entry of an installed package (the installer engine marks its own with
// WindowsInstaller 1; any mark but DWORD 0 counts) on the node whose store file this is, other than
// that of a change in flight: "{code} (name)", or "" when there is none or it cannot be told (a
// file outside the domain's nodes, a registry that cannot be read, a change that began meanwhile).
std::string packageEntryOf(const fs::path& storeFile) {
    const fs::path state = storeFile.parent_path();
    if (state.filename() != "state" || !haveSim()) return {};
    const fs::path nodeDir = state.parent_path();
    const std::wstring node = fromUtf8(nodeDir.filename().string());
    std::error_code ec;
    const auto known = findNodeDir(node);
    if (!known || !fs::equivalent(*known, nodeDir, ec)) return {};
    const std::string changing = changingCode(state);
    Hklm hklm(node);
    HKEY uninstall = nullptr;
    if (!hklm.root || RegOpenKeyEx(hklm.root, kUninstallKey, KEY_READ, &uninstall) != 0) return {};
    std::string found;
    wchar_t name[256];
    for (std::uint32_t i = 0, chars = 256;
         found.empty() && RegEnumKeyEx(uninstall, i, name, &chars) == 0; ++i, chars = 256) {
        const std::wstring code(name, chars);
        HKEY entry = nullptr;
        if (sameCode(code, fromUtf8(changing)) ||
            RegOpenKeyEx(uninstall, code.c_str(), KEY_READ, &entry) != 0)
            continue;
        // The engine marks its entries with DWORD 1. Only DWORD 0 or no mark at all is no sign:
        // any other mark (another number, a text "1", a mark too long to read) may be the
        // engine's, and taking it for none would read a store that lost its records as empty.
        std::uint32_t type = 0, mark = 0, size = sizeof mark;
        const std::uint32_t read = RegQueryValueEx(entry, L"WindowsInstaller", &type, &mark, &size);
        const bool none = read == kErrFileNotFound ||
                          (read == 0 && type == REG_DWORD && size == sizeof mark && mark == 0);
        if (!none) {
            std::string display(1024, '\0');
            std::uint32_t bytes = std::uint32_t(display.size());
            if (RegQueryValueEx(entry, L"DisplayName", &type, display.data(), &bytes) != 0 ||
                !(type == REG_SZ || type == REG_EXPAND_SZ))
                bytes = 0;
            display.resize(bytes);
            found = toUtf8(code) + " (" + recordText(regDataText(display)) + ")";
        }
        RegCloseKey(entry);
    }
    RegCloseKey(uninstall);
    return changingCode(state) == changing ? found : std::string();
}

}  // namespace

bool readStore(const fs::path& file, Conf& out, std::string* why) {
    out = Conf();
    std::string bytes;
    switch (readRegularFile(file, bytes, why)) {
        case FileRead::Missing:
            return true;  // no product yet
        case FileRead::Unreadable:
            relabel(file, why);
            return false;
        case FileRead::Whole:
            break;
    }
    // Every store written since the head line came holds it, also with no product left, and a
    // node without products has no file at all: an empty one was cut (emptied by hand, a full
    // disk), and read as no products it would lose every record the node has.
    if (bytes.empty())
        return damaged(file, why,
                       "is empty: the store writes its head and end lines even with no product "
                       "(remove the file when the node has none)");
    std::size_t lineNo = 1;
    for (unsigned char c : bytes) {
        if (c == '\n') {
            ++lineNo;
        } else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F) {
            return damaged(file, why,
                           "line " + std::to_string(lineNo) + ": a control character (" +
                               toUtf8(wsprintf(L"0x%02X", unsigned(c))) + ")");
        }
    }
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!text.empty() && text.back() != '\n')
        return damaged(
            file, why,
            "line " + std::to_string(lineNo) + " has no line break: the file is cut short");
    if (lineOf(text, 0) == kStoreHead) {
        // The last line that is not blank must be the end line.
        std::size_t last = 0, lastNo = 0, no = 0;
        for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
            ++no;
            if (!lineOf(text, at).empty()) last = at, lastNo = no;
        }
        if (lineOf(text, last) != kStoreEnd)
            return damaged(file, why,
                           "line " + std::to_string(lastNo) + ": not the end line '" +
                               std::string(kStoreEnd) + "': the file is cut short");
    }
    std::string err;
    auto conf = Conf::parse(text, &err);
    if (!conf) return damaged(file, why, err);
    // Without the head line, a file of blank lines and comments is an emptied one, as above.
    if (lineOf(text, 0) != kStoreHead && conf->all().size() == 1 && conf->top().entries.empty())
        return damaged(file, why,
                       "holds no record and no head line: the store writes its head and end "
                       "lines even with no product (remove the file when the node has none)");
    std::size_t record = 0;
    for (ConfSection& section : conf->all()) {
        std::erase_if(section.comments, [](const auto& c) {
            return lineOf(c.second, 0) == kStoreHead || lineOf(c.second, 0) == kStoreEnd;
        });
        if (!iequals(section.name, "product")) continue;
        ++record;
        for (const char* key : {"code", "name", "version"})
            if (section.value(key).empty())
                return damaged(file, why,
                               "product record " + std::to_string(record) + " (code '" +
                                   section.value("code") + "') has no " + key +
                                   ": the record is cut short");
    }
    // What the store writes when its last product goes; with an installed package's uninstall
    // entry still on the node it is a store that lost its records, and read as no products it
    // would make an uninstall report every product removed while none was.
    if (record == 0 && lineOf(text, 0) == kStoreHead) {
        const std::string entry = packageEntryOf(file);
        std::string again;
        if (!entry.empty() && readRegularFile(file, again, nullptr) == FileRead::Whole &&
            again == bytes)
            return damaged(file, why,
                           "holds no product, but the node's uninstall entry " + entry +
                               " is an installed package's: the store lost its records (put "
                               "the file back; remove the entries of products that are gone)");
    }
    out = std::move(*conf);
    return true;
}

bool readOperationsFile(const fs::path& file, Conf& out, std::string* why) {
    out = Conf();
    std::string bytes;
    switch (readRegularFile(file, bytes, why)) {
        case FileRead::Missing:
            return true;  // no operation yet
        case FileRead::Unreadable:
            relabel(file, why);
            if (why) *why += kKeepOperations;
            return false;
        case FileRead::Whole:
            break;
    }
    auto refused = [&](const std::string& what) {
        return damaged(file, why, what + kKeepOperations);
    };
    std::size_t lineNo = 1;
    for (unsigned char c : bytes) {
        if (c == '\n')
            ++lineNo;
        else if ((c < 0x20 && c != '\t' && c != '\r') || c == 0x7F)
            return refused("line " + std::to_string(lineNo) + ": a control character (" +
                           toUtf8(wsprintf(L"0x%02X", unsigned(c))) + ")");
    }
    // Every write ends with a line end: a file without one was cut short.
    if (!bytes.empty() && bytes.back() != '\n')
        return refused("line " + std::to_string(lineNo) +
                       " has no line break: the file is cut short");
    std::string err;
    auto conf = Conf::parse(bytes, &err);
    if (!conf) return refused(err);
    std::size_t record = 0;
    for (const ConfSection& section : conf->all()) {
        if (!iequals(section.name, "operation")) continue;
        ++record;
        for (const char* key : {"kind", "result"})
            if (section.value(key).empty())
                return refused("operation " + std::to_string(record) + " has no " + key +
                               ": the record is cut short");
    }
    out = std::move(*conf);
    return true;
}

std::string storeText(const Conf& products) {
    std::string out(kStoreHead);
    out += '\n';
    out += products.text();
    out += kStoreEnd;
    out += '\n';
    return out;
}

std::uint32_t readPackage(const std::wstring& node, const std::wstring& location, Package& out,
                          bool anyPath) {
    if (!anyPath && !nodePathForm(location)) return kPackageOpenFailed;
    std::string bytes;
    if (readPackageBytes(onNode(node, location), bytes) != 0) return kPackageOpenFailed;
    std::wstring file = fileNameOf(location);
    std::size_t dot = file.rfind(L'.');
    out = Package{};
    out.file = file;
    out.code = derivedCode(file);
    out.name = dot == std::wstring::npos ? file : file.substr(0, dot);
    out.version = L"1.0.0";
    // A package is text; a file that is not (a program, say) keeps the name-made identity.
    if (auto c = Conf::parse(bytes)) {
        const ConfSection& top = c->top();
        if (const std::string* v = top.get("product_code"); v && !v->empty()) {
            out.code = fromUtf8(*v);
            out.namesCode = true;
        }
        if (const std::string* v = top.get("product_name"); v && !v->empty())
            out.name = fromUtf8(*v);
        if (const std::string* v = top.get("version"); v && !v->empty()) out.version = fromUtf8(*v);
        if (const std::string* v = top.get("vendor")) out.vendor = fromUtf8(*v);
        if (const std::string* v = top.get("patch_for")) out.patchFor = fromUtf8(*v);
    }
    // A product code is a braced GUID, as the engine's own package reader demands; it also names
    // the product's uninstall key, which a reinstall deletes, so nothing else may pass (a file cut
    // inside its code would otherwise install a product under a key of its own).
    if (!isBracedGuid(out.code)) return kPackageInvalid;
    return 0;
}

std::wstring optionValue(std::wstring_view options, std::wstring_view property) {
    // A property given twice keeps its last value, as a node's installer does.
    std::wstring value;
    std::size_t at = 0;
    while ((at = ifind(options, property, at)) != std::wstring_view::npos) {
        bool startsWord = at == 0 || options[at - 1] == L' ' || options[at - 1] == L'\t';
        std::size_t eq = at + property.size();
        if (startsWord && eq < options.size() && options[eq] == L'=') {
            std::size_t b = eq + 1;
            std::size_t e = 0;
            if (b < options.size() && options[b] == L'"') {
                e = options.find(L'"', b + 1);
                value = options.substr(b + 1, e == options.npos ? options.npos : e - b - 1);
            } else {
                e = options.find_first_of(L" \t", b);
                value = options.substr(b, e == options.npos ? options.npos : e - b);
            }
            if (e == options.npos) break;
            at = e;
            continue;
        }
        at = eq;
    }
    return value;
}

bool sameCode(std::wstring_view a, std::wstring_view b) {
    a = bare(a);
    b = bare(b);
    return !a.empty() && iequals(a, b);
}

std::uint32_t packageFault(const NodeInfo& node, std::wstring_view packageFile) {
    if (!packageFile.empty())
        if (auto v = parseConfNumber32(node.fault("package_fail." + toUtf8(packageFile))); v && *v)
            return *v;
    return parseConfNumber32(node.fault("package_fail")).value_or(0);
}

std::uint32_t slowMs(const NodeInfo& node) {
    return parseConfNumber32(node.fault("package_slow_ms")).value_or(0);
}

std::uint32_t productStateFault(const NodeInfo& node) {
    const std::string fault = node.fault("product_state_unreadable");
    if (!confSwitchOn(fault)) return 0;
    const auto code = parseConfNumber32(fault);
    return code && *code > 1 ? *code : std::uint32_t(kInstallFailure);
}

bool meet(const NodeInfo& node) {
    const std::uint32_t count = parseConfNumber32(node.fault("package_meet")).value_or(0);
    if (!count) return true;
    std::error_code ec;
    const fs::path dir = simRoot() / ".package_meet";
    fs::create_directories(dir, ec);
    std::ofstream(dir / toUtf8(node.name)).put('\n');
    // Real time: the point is that other processes get there meanwhile, whatever the clock scale
    // and however slow the machine (a sanitizer on two cores); the bound only ends a wait that
    // cannot succeed (nodes run one after another), well inside a test's own limit.
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    for (;;) {
        std::size_t arrived = 0;
        for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++arrived;
        if (arrived >= count) return true;
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::wstring localTimeText(const char* form) {
    std::tm t = localNow();
    char buf[32];
    std::strftime(buf, sizeof buf, form, &t);
    return fromUtf8(buf);
}

std::string recordText(std::wstring_view text) {
    std::wstring clean(text);
    for (wchar_t& c : clean)
        if (isControlOrLineEnd(c)) c = L' ';
    return toUtf8(clean);
}

namespace {

// The items of a feature list (ADDLOCAL=A,B), each once, names compared ignoring ASCII case.
void addFeatures(std::vector<std::wstring>& to, std::wstring_view list) {
    for (const std::wstring& f : splitConfList(toUtf8(list)))
        if (std::none_of(to.begin(), to.end(),
                         [&](const std::wstring& g) { return iequals(f, g); }))
            to.push_back(f);
}

void removeFeatures(std::vector<std::wstring>& from, std::wstring_view list) {
    for (const std::wstring& f : splitConfList(toUtf8(list)))
        std::erase_if(from, [&](const std::wstring& g) { return iequals(f, g); });
}

// What an install's options change: ADDLOCAL adds, REMOVE takes away.
void applyFeatureOptions(std::vector<std::wstring>& features, std::wstring_view options) {
    addFeatures(features, optionValue(options, L"ADDLOCAL"));
    removeFeatures(features, optionValue(options, L"REMOVE"));
}

std::string featureText(const std::vector<std::wstring>& features) {
    std::wstring out;
    for (const std::wstring& f : features) out += (out.empty() ? L"" : L",") + f;
    return recordText(out);
}

}  // namespace

std::vector<std::wstring> installedFeatures(const ConfSection& record) {
    std::vector<std::wstring> out;
    if (const std::string* listed = record.get("features")) {
        addFeatures(out, fromUtf8(*listed));
        return out;
    }
    applyFeatureOptions(out, fromUtf8(record.value("options")));
    return out;
}

ConfSection installRecord(const ConfSection* installed, const ConfSection& fresh,
                          std::wstring_view options) {
    std::vector<std::wstring> features;
    ConfSection out = fresh;
    if (installed) {
        features = installedFeatures(*installed);
        out = *installed;
        for (const char* key : {"name", "version", "vendor", "install_source", "package",
                                "package_path", "options", "kind"}) {
            if (const std::string* v = fresh.get(key))
                out.set(key, *v);
            else
                out.erase(key);
        }
        if (!out.get("install_location"))
            if (const std::string* v = fresh.get("install_location"))
                out.set("install_location", *v);
    }
    applyFeatureOptions(features, options);
    out.set("features", featureText(features));
    return out;
}

// ---- sessions

Session::~Session() { end(); }

void Session::end() {
    if (!code_.empty()) rollback();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The whole state moves: an operation's thread takes over the session its caller began.
Session::Session(Session&& other) noexcept
    : fd_(other.fd_),
      node_(std::move(other.node_)),
      dir_(std::move(other.dir_)),
      code_(std::move(other.code_)),
      store_(std::move(other.store_)),
      error_(std::move(other.error_)),
      holds_(std::move(other.holds_)),
      hold_(std::move(other.hold_)),
      notedCode_(std::move(other.notedCode_)) {
    other.fd_ = -1;
    other.code_.clear();
}

fs::path Session::stateDir() const { return dir_ / "state"; }

std::uint32_t Session::begin(const NodeInfo& node, bool wait) {
    if (fd_ >= 0) return kErrInvalidParameter;
    dir_ = node.dir;
    node_ = fromUtf8(node.dir.filename().string());
    int fd = openLock(stateDir());
    if (fd < 0) {
        error_ =
            storeLabel(stateDir() / kLock) + ": cannot be opened (" + std::strerror(errno) + ")";
        return kInstallFailure;
    }
    int rc;
    while ((rc = ::flock(fd, wait ? LOCK_EX : LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0) {
        ::close(fd);
        return errno == EWOULDBLOCK ? kAlreadyRunning : kInstallFailure;
    }
    fd_ = fd;
    error_.clear();
    holds_.clear();
    for (const auto& [key, value] : node.faults)
        if (iequals(std::string_view(key).substr(0, kHold.size()), kHold) &&
            (key.size() == kHold.size() || key[kHold.size()] == '.'))
            holds_.emplace_back(key, value);
    std::uint32_t r = rollBackJournal(node_, stateDir(), &error_);
    if (!r) r = load();
    // The record of operations gets a line for whatever this operation does: one that cannot be
    // read is refused before anything changes, rather than written over or left without it.
    if (Conf ops; !r && !readOperationsFile(stateDir() / kOperations, ops, &error_))
        r = kInstallFailure;
    if (r) {
        ::close(fd_);
        fd_ = -1;
        return r;
    }
    return 0;
}

std::uint32_t Session::load() {
    return readStore(stateDir() / kProducts, store_, &error_) ? 0u : kInstallFailure;
}

std::uint32_t Session::save(const ConfSection* record) {
    // Read again under the lock: a store damaged meanwhile is refused, not written over.
    Conf now;
    if (!readStore(stateDir() / kProducts, now, &error_)) return kInstallFailure;
    eraseRecords(now, code_);  // a reinstall replaces the record
    if (record) now.add("product").entries = record->entries;
    if (!writeFileAtomic(stateDir() / kProducts, storeText(now))) return kInstallFailure;
    store_ = std::move(now);
    return 0;
}

std::optional<ConfSection> Session::find(std::wstring_view code) const {
    for (const ConfSection* s : store_.sections("product"))
        if (sameCode(fromUtf8(s->value("code")), code)) return *s;
    return std::nullopt;
}

std::vector<ConfSection> Session::records() const {
    std::vector<ConfSection> out;
    for (const ConfSection* s : store_.sections("product")) out.push_back(*s);
    return out;
}

std::uint32_t Session::start(std::wstring_view code, std::wstring_view packageFile) {
    if (fd_ < 0 || !code_.empty() || bare(code).empty()) return kErrInvalidParameter;
    // The journal keeps what the node holds now, read under the lock: never what this session
    // read before (or did not carry along), which would restore a record that was not there or
    // drop one that was.
    if (std::uint32_t rc = load()) return rc;
    std::optional<ConfSection> record = find(code);
    // The stored spelling names the entry, so a code given without braces finds it too.
    std::string stored = record ? record->value("code") : toUtf8(code);
    Conf journal;
    journal.top().set("code", stored);
    journal.top().set("record", record ? "1" : "0");
    if (record) journal.add("record").entries = record->entries;
    bool entry = false;
    // Adds sections: top() moves.
    if (std::uint32_t rc = saveEntry(node_, stored, journal, entry)) return rc;
    journal.top().set("entry", entry ? "1" : "0");
    if (!journal.save(stateDir() / kJournal)) return kInstallFailure;
    code_ = stored;
    // The last switch that names the package (or names none) holds the change.
    hold_.clear();
    const std::string named = std::string(kHold) + "." + toUtf8(packageFile);
    for (const auto& [key, value] : holds_)
        if (key.size() == kHold.size() || (!packageFile.empty() && iequals(key, named)))
            hold_ = value;
    holdAt("journal", code_);
    return 0;
}

void Session::holdAt(std::string_view point, std::string_view code) const {
    if (hold_.empty() || !iequals(hold_, point)) return;
    holdForTest(node_, {{"point", std::string(point)}, {"code", std::string(code)}});
}

std::uint32_t Session::writeEntry(const ConfSection& product) {
    if (code_.empty()) return kErrInvalidParameter;
    Hklm hklm(node_);
    if (!hklm.root) return kInstallFailure;
    std::wstring path = entryPath(product.value("code"));
    HKEY key = nullptr;
    // A reinstall leaves no stale values.
    if (std::uint32_t rc = SHDeleteKey(hklm.root, path.c_str()); rc != 0 && rc != kErrFileNotFound)
        return rc;
    std::uint32_t rc =
        RegCreateKeyEx(hklm.root, path.c_str(), KEY_ALL_ACCESS, nullptr, &key, nullptr);
    auto sz = [&](const wchar_t* name, const std::string& value) {
        if (rc != 0 || value.empty()) return;
        std::string data = regStringData(fromUtf8(value));
        rc = RegSetValueEx(key, name, REG_SZ, data.data(), std::uint32_t(data.size()));
    };
    const bool program = iequals(product.value("kind"), "program");
    sz(L"DisplayName", product.value("name"));
    sz(L"DisplayVersion", product.value("version"));
    sz(L"Publisher", product.value("vendor"));
    sz(L"InstallLocation", product.value("install_location"));
    sz(L"InstallDate", product.value("install_date"));
    sz(L"InstallSource", product.value("install_source"));
    sz(L"UninstallString", program ? "\"" + product.value("package_path") + "\" /uninstall"
                                   : "MsiExec.exe /X" + product.value("code"));
    if (rc == 0 && !program) {
        const unsigned char one[4] = {1, 0, 0, 0};
        rc = RegSetValueEx(key, L"WindowsInstaller", REG_DWORD, one, 4);
    }
    if (key) RegCloseKey(key);
    if (rc != 0) return kInstallFailure;
    holdAt("entry", code_);
    return 0;
}

std::uint32_t Session::removeEntry() {
    if (code_.empty()) return kErrInvalidParameter;
    Hklm hklm(node_);
    if (!hklm.root) return kInstallFailure;
    std::uint32_t rc = SHDeleteKey(hklm.root, entryPath(code_).c_str());
    if (rc != 0 && rc != kErrFileNotFound) return kInstallFailure;
    holdAt("entry", code_);
    return 0;
}

std::uint32_t Session::writeRecord(const ConfSection& product) {
    if (code_.empty()) return kErrInvalidParameter;
    if (std::uint32_t rc = save(&product)) return rc;
    holdAt("record", code_);
    return 0;
}

std::uint32_t Session::removeRecord() {
    if (code_.empty()) return kErrInvalidParameter;
    if (std::uint32_t rc = save(nullptr)) return rc;
    holdAt("record", code_);
    return 0;
}

void Session::commit() {
    if (code_.empty()) return;
    std::error_code ec;
    fs::remove(stateDir() / kJournal, ec);
    code_.clear();
    if (!notedCode_.empty()) heldAfterNote(std::exchange(notedCode_, {}));
}

void Session::rollback() {
    if (code_.empty()) return;
    // A failed roll-back keeps the journal: the next operation tries again.
    rollBackJournal(node_, stateDir(), &error_);
    code_.clear();
    notedCode_.clear();
    // A store not read again leaves error() set; the roll-back itself is done.
    (void)load();
}

std::uint32_t Session::note(std::string_view kind, std::wstring_view code,
                            std::wstring_view package, std::uint32_t result) {
    if (fd_ < 0) return kErrInvalidParameter;
    const fs::path file = stateDir() / kOperations;
    // Read again under the lock: a record damaged meanwhile is kept as it is, never written over.
    Conf c;
    if (!readOperationsFile(file, c, &error_)) return kInstallFailure;
    ConfSection& op = c.add("operation");
    op.set("kind", kind);
    op.set("code", recordText(code));
    op.set("package", recordText(package));
    op.set("result", std::to_string(result));
    if (!c.save(file)) {
        error_ = storeLabel(file) + ": could not be written";
        return kInstallFailure;
    }
    // Inside a change the holds wait for its commit: what they show is a change whole and noted.
    if (!code_.empty())
        notedCode_ = op.value("code");
    else
        heldAfterNote(op.value("code"));
    return 0;
}

void Session::heldAfterNote(const std::string& code) const {
    if (auto info = nodeInfoAt(dir_);
        info && info->faultOn("operations_hold") && holdCountReached(*info, "operations_hold"))
        holdForTest(node_, {{"point", "operations"}, {"code", code}});
    // The change is whole and noted; the caller has not acted on it yet.
    holdAt("noted", code);
}

void recover(const fs::path& nodeDir) {
    fs::path state = nodeDir / "state";
    std::error_code ec;
    if (!fs::exists(state / kJournal, ec)) return;
    int fd = openLock(state);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
        rollBackJournal(fromUtf8(nodeDir.filename().string()), state);
    ::close(fd);
}

bool readProducts(const fs::path& nodeDir, std::vector<ConfSection>& out, std::string* why) {
    recover(nodeDir);
    out.clear();
    Conf c;
    if (!readStore(nodeDir / "state" / kProducts, c, why)) return false;
    for (const ConfSection* s : c.sections("product")) out.push_back(*s);
    return true;
}

std::vector<ConfSection> products(const fs::path& nodeDir) {
    std::vector<ConfSection> out;
    // For tests and tools that know the store is whole, as said above: none when damaged.
    (void)readProducts(nodeDir, out);
    return out;
}

bool readOperations(const fs::path& nodeDir, std::vector<ConfSection>& out, std::string* why) {
    out.clear();
    Conf c;
    if (!readOperationsFile(nodeDir / "state" / kOperations, c, why)) return false;
    for (const ConfSection* s : c.sections("operation")) out.push_back(*s);
    return true;
}

std::vector<ConfSection> operations(const fs::path& nodeDir) {
    std::vector<ConfSection> out;
    (void)readOperations(nodeDir, out);  // none when it cannot be read, as documented
    return out;
}

}  // namespace plat::pkgstore
