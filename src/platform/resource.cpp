/*
 * Turns the data blob exported by a language module into messages, strings, dialog templates,
 * bitmaps and icons, and formats message texts with their inserts. A lookup goes through
 * resources(), which has readResources split the blob into sections and fill the id maps;
 * moduleData keeps the result with the module, so later lookups share it. Sections are views of
 * the module's own bytes and end with the module. Dialogs and text tables are parsed up front,
 * pictures only on request. checkResourceFile runs the same parsers on a single file without a
 * module.
 */
#include "platform/resource.h"

#include <algorithm>
#include <charconv>
#include <unordered_map>

#include "platform/errors.h"
#include "platform/format.h"
#include "platform/text.h"

namespace plat {
namespace {

// ---- text tables -------------------------------------------------------------------------------

bool parseId(std::string_view s, std::uint32_t& id) {
    // A bare "0x" keeps its prefix, is read as decimal and fails at the "x". from_chars also
    // refuses what exceeds 32 bits, so "0x100000000" is no id.
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    if (s.empty()) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id, base);
    return ec == std::errc() && end == s.data() + s.size();
}

// "\r" counts only as part of the four characters "\r\n"; alone it keeps its backslash, so "C:\x"
// and "\r and" come out as written.
std::string unescape(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '\\' && i + 1 < s.size()) {
            char n = s[i + 1];
            if (n == 'r' && s.substr(i + 2, 2) == "\\n") {
                out += "\r\n";
                i += 3;
                continue;
            }
            if (n == 'n' || n == 't') {
                out += n == 'n' ? '\n' : '\t';
                ++i;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// ---- module data -------------------------------------------------------------------------------

struct ResourceData : ModuleData {
    // Views into the module's bytes, in blob order; nothing here owns them.
    std::vector<ResourceSection> sections;
    std::unordered_map<std::uint32_t, std::wstring> messages;
    std::unordered_map<std::uint32_t, std::wstring> strings;
    std::unordered_map<std::uint32_t, ui::DialogTemplate> dialogs;
};

// The id of a section "<folder>/<id>.<ext>", or false.
bool sectionId(std::string_view name, std::string_view folder, std::string_view ext,
               std::uint32_t& id) {
    if (!name.starts_with(folder) || !name.ends_with(ext)) return false;
    // The two ends cannot overlap, because the folder ends in "/" and the extension has none, so
    // the length does not wrap below zero. "dialogs/16000.dlg" leaves "16000".
    std::string_view digits = name.substr(folder.size(), name.size() - folder.size() - ext.size());
    if (digits.empty()) return false;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    return ec == std::errc() && end == digits.data() + digits.size();
}

using Accessor = const unsigned char* (*)(std::size_t*);

// Gives an object even when the module has no accessor, returns no bytes or holds a malformed
// blob. It is then empty: lookups by id find nothing, and loadPicture knows the case by the empty
// section list.
std::unique_ptr<ModuleData> readResources(HMODULE module) {
    auto data = std::make_unique<ResourceData>();
    Accessor get = nullptr;
    if (getProcAddress(module, kResourceAccessor, get) != 0 || !get) return data;
    std::size_t size = 0;
    const unsigned char* bytes = get(&size);
    if (!bytes) return data;
    std::string_view blob(reinterpret_cast<const char*>(bytes), size);
    if (!parseResourceBlob(blob, data->sections)) {
        data->sections.clear();
        return data;
    }
    for (const auto& s : data->sections) {
        std::uint32_t id = 0;
        // Parsed here so that findDialogTemplate can hand out a pointer into the map. A template
        // that fails to parse is left out silently, though its section stays readable.
        if (sectionId(s.name, "dialogs/", ".dlg", id)) {
            ui::DialogTemplate t;
            if (ui::parseDialogTemplate(s.bytes, t)) {
                t.resourceId = id;
                data->dialogs.emplace(id, std::move(t));
            }
            continue;
        }
        auto* table = s.name == kMessageTableSection  ? &data->messages
                      : s.name == kStringTableSection ? &data->strings
                                                      : nullptr;
        if (!table) continue;
        for (auto& e : parseTextTable(s.bytes)) table->emplace(e.id, std::move(e.text));
    }
    return data;
}

// Null for a null module, which the callers test for. The cast relies on moduleData returning the
// object that readResources made for this module.
const ResourceData* resources(HMODULE module) {
    if (!module) return nullptr;
    return static_cast<const ResourceData*>(
        moduleData(module, [module] { return readResources(module); }));
}

const std::wstring* lookup(const std::unordered_map<std::uint32_t, std::wstring>& table,
                           std::uint32_t id) {
    auto it = table.find(id);
    return it == table.end() ? nullptr : &it->second;
}

// ---- message formatting ------------------------------------------------------------------------

struct InsertFormat {
    std::wstring prefix = L"%";  // with the flags, width and precision
    // None stands for 32 bits and Long for 64. The size is kept out of prefix because renderInsert
    // expresses it by casting the value before it calls fmt.
    enum { None, Char, Short, Long } size = None;
    wchar_t conv = L's';
};

// A width or precision beyond what a message holds (64K characters) is no format either: a few
// bytes of text would otherwise ask for gigabytes.
constexpr std::size_t kMaxInsertWidth = 65535;

// Parses the printf format between the "!" of an insert; false when it is none this formatter
// takes (floating point included: the original has no floating-point inserts).
bool parseInsertFormat(std::wstring_view spec, InsertFormat& f) {
    // Takes flags, width, precision, size and one conversion letter, in that order: "-6s" gives
    // prefix "%-6" and conv "s", "08I64x" gives "%08", Long and "x". A "*" width is refused. f may
    // already be changed when the result is false, so the caller has to reset it.
    std::size_t i = 0;
    f.prefix = L"%";
    while (i < spec.size() && std::wstring_view(L"-+ #0").find(spec[i]) != std::wstring_view::npos)
        f.prefix += spec[i++];
    // A missing number counts as 0 and passes. n sticks at 65536 instead of overflowing, so a
    // longer run of digits is still refused, while 65535 is accepted.
    auto number = [&] {
        std::size_t n = 0;
        while (i < spec.size() && spec[i] >= L'0' && spec[i] <= L'9') {
            n = std::min(n * 10 + std::size_t(spec[i] - L'0'), kMaxInsertWidth + 1);
            f.prefix += spec[i++];
        }
        return n <= kMaxInsertWidth;
    };
    if (!number()) return false;
    if (i < spec.size() && spec[i] == L'.') {
        f.prefix += spec[i++];
        if (!number()) return false;
    }
    std::wstring_view rest = spec.substr(i);
    // Longer names stand before their own beginnings: with "l" first, "lld" would leave "ld" and
    // fail below. "l" means 32 bits, as long does on Windows; a plain "I" is pointer-sized, here
    // 64 bits.
    static constexpr std::pair<std::wstring_view, int> kSizes[] = {
        {L"I64", InsertFormat::Long}, {L"I32", InsertFormat::None}, {L"hh", InsertFormat::Char},
        {L"ll", InsertFormat::Long},  {L"h", InsertFormat::Short},  {L"l", InsertFormat::None},
        {L"w", InsertFormat::None},   {L"I", InsertFormat::Long},   {L"z", InsertFormat::Long},
        {L"j", InsertFormat::Long},   {L"t", InsertFormat::Long},
    };
    for (const auto& [text, size] : kSizes) {
        if (rest.starts_with(text) && rest.size() > text.size()) {
            f.size = static_cast<decltype(f.size)>(size);
            rest.remove_prefix(text.size());
            break;
        }
    }
    if (rest.size() != 1 ||
        std::wstring_view(L"diuoxXcCsSp").find(rest[0]) == std::wstring_view::npos)
        return false;
    f.conv = rest[0];
    return true;
}

std::wstring decimal(std::int64_t v) {
    std::string s = std::to_string(v);
    return std::wstring(s.begin(), s.end());
}

// Writes an insert by the type its argument really has, so a text is not read as a number nor a
// number as a pointer to text. A 32-bit -1 gives 4294967295 with "u" and ffffffff with "x".
std::wstring renderInsert(const MessageArg& arg, const InsertFormat& f) {
    wchar_t conv = f.conv;
    try {
        if (arg.isText()) {
            if (conv == L's' || conv == L'S') return fmt::sprintf(f.prefix + L"s", arg.text());
            return arg.text();  // a number format given a text: the text as it is
        }
        std::int64_t v = arg.value();
        // Either side can ask for 64 bits. MessageArg widened a signed argument with its sign, so
        // an int of -1 under "I64d" stays -1.
        bool wide = arg.is64() || f.size == InsertFormat::Long;
        switch (conv) {
            case L'c':
            case L'C':
                return fmt::sprintf(f.prefix + L"c", static_cast<wchar_t>(v));
            case L'p':
                return fmt::sprintf(L"%016X", static_cast<std::uint64_t>(v));
            case L's':
            case L'S':
                // A number under "s" becomes a signed decimal but keeps flags and width: 42 with
                // "5s" gives three spaces and "42".
                conv = L'd';
                [[fallthrough]];
            case L'd':
            case L'i': {
                std::wstring fmtText = f.prefix + conv;
                // Char and Short are tested before wide, so they cut even a 64-bit argument: 200
                // with "hhd" gives -56.
                if (f.size == InsertFormat::Char)
                    return fmt::sprintf(fmtText, static_cast<int>(static_cast<signed char>(v)));
                if (f.size == InsertFormat::Short)
                    return fmt::sprintf(fmtText, static_cast<int>(static_cast<short>(v)));
                if (wide) return fmt::sprintf(fmtText, v);
                return fmt::sprintf(fmtText, static_cast<std::int32_t>(v));
            }
            default: {  // u o x X
                std::wstring fmtText = f.prefix + conv;
                if (f.size == InsertFormat::Char)
                    return fmt::sprintf(fmtText,
                                        static_cast<unsigned>(static_cast<unsigned char>(v)));
                if (f.size == InsertFormat::Short)
                    return fmt::sprintf(fmtText,
                                        static_cast<unsigned>(static_cast<unsigned short>(v)));
                if (wide) return fmt::sprintf(fmtText, static_cast<std::uint64_t>(v));
                return fmt::sprintf(fmtText, static_cast<std::uint32_t>(v));
            }
        }
    } catch (const fmt::format_error&) {
        return arg.isText() ? arg.text() : decimal(arg.value());
    }
}

}  // namespace

std::vector<TextTableEntry> parseTextTable(std::string_view bytes,
                                           std::vector<std::string>* errors) {
    std::vector<TextTableEntry> out;
    std::unordered_map<std::uint32_t, std::size_t> seen;  // id -> line
    // The byte order mark would otherwise become part of the first id.
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    auto fail = [&](std::size_t line, const std::string& why) {
        if (errors) errors->push_back("line " + std::to_string(line) + ": " + why);
    };
    std::size_t lineNo = 0;
    while (!bytes.empty()) {
        // Counted before the blank-line test, so the numbers in errors match the file's lines.
        ++lineNo;
        std::size_t nl = bytes.find('\n');
        std::string_view line = bytes.substr(0, nl);
        bytes.remove_prefix(nl == std::string_view::npos ? bytes.size() : nl + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.empty()) continue;
        std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            fail(lineNo, "no tab between id and text");
            continue;
        }
        std::uint32_t id = 0;
        if (!parseId(line.substr(0, tab), id)) {
            fail(lineNo, "bad id '" + std::string(line.substr(0, tab)) + "'");
            continue;
        }
        // Duplicates are found by value, so "12" and "0xC" clash; the first line stays.
        auto [it, fresh] = seen.emplace(id, lineNo);
        if (!fresh) {
            fail(lineNo, "id " + std::string(line.substr(0, tab)) + " already given on line " +
                             std::to_string(it->second));
            continue;
        }
        // Unescaping before the conversion works because a backslash byte cannot occur inside a
        // multi-byte UTF-8 character.
        out.push_back({id, fromUtf8(unescape(line.substr(tab + 1)))});
    }
    return out;
}

// blob serves as the cursor: u32 and take check what remains, then cut off what they read. The
// sections are views of the caller's bytes, which have to outlive them. A result of false comes
// with an empty list, even if earlier sections were good.
bool parseResourceBlob(std::string_view blob, std::vector<ResourceSection>& sections) {
    sections.clear();
    auto u32 = [&](std::uint32_t& v) {
        if (blob.size() < 4) return false;
        const auto* b = reinterpret_cast<const unsigned char*>(blob.data());
        v = std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 |
            std::uint32_t(b[3]) << 24;
        blob.remove_prefix(4);
        return true;
    };
    auto take = [&](std::uint32_t n, std::string_view& out) {
        if (blob.size() < n) return false;
        out = blob.substr(0, n);
        blob.remove_prefix(n);
        return true;
    };
    if (!blob.starts_with(kResourceMagic)) return false;
    blob.remove_prefix(kResourceMagic.size());
    std::uint32_t count = 0;
    if (!u32(count)) return false;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t n = 0;
        ResourceSection s;
        // The operands follow the order of the format, and n is used twice: for the length of the
        // name, then for that of the data.
        if (!u32(n) || !take(n, s.name) || !u32(n) || !take(n, s.bytes)) {
            sections.clear();
            return false;
        }
        sections.push_back(s);
    }
    if (!blob.empty()) sections.clear();  // bytes after the last section: not a blob either
    return blob.empty();
}

// Copies plain runs and handles one "%" at a time. An argument's text is appended without being
// scanned, so a "%1" inside it stays as it is.
std::wstring formatMessageText(std::wstring_view text, const MessageArgs& args,
                               bool ignoreInserts) {
    std::wstring out;
    out.reserve(text.size() + 16 * args.size());
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t pct = text.find(L'%', i);
        if (pct == std::wstring_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, pct - i));
        if (pct + 1 >= text.size()) {  // a lone "%" at the end stays
            out += L'%';
            break;
        }
        wchar_t c = text[pct + 1];
        i = pct + 2;
        switch (c) {
            case L'0':
                return out;
            case L'n':
                out += L"\r\n";
                continue;
            case L'r':
                out += L'\r';
                continue;
            case L't':
                out += L'\t';
                continue;
            default:
                break;
        }
        if (c < L'1' || c > L'9') {
            out += c;  // "%%", "% ", "%.", "%!" and any other character: the character itself
            continue;
        }
        // At most two digits are read: "%10" is the tenth insert, "%100" the tenth followed by
        // "0".
        std::size_t number = std::size_t(c - L'0');
        if (i < text.size() && text[i] >= L'0' && text[i] <= L'9')
            number = number * 10 + (text[i++] - L'0');
        InsertFormat f;
        // i moves past the format only if it parses. In "%1!%s is" it does not, so i stays at the
        // "!", which is then copied as text, and "%s" becomes "s". The reset of f is needed
        // because a failed parse can leave pieces in it.
        if (i < text.size() && text[i] == L'!') {
            std::size_t close = text.find(L'!', i + 1);
            if (close != std::wstring_view::npos &&
                parseInsertFormat(text.substr(i + 1, close - i - 1), f))
                i = close + 1;
            else if (close == std::wstring_view::npos && parseInsertFormat(text.substr(i + 1), f))
                i = text.size();  // some tables end a text with "%3!s", its closing "!" lost
            else
                f = InsertFormat{L"%", InsertFormat::None,
                                 L's'};  // not a format: keep the text after
        }
        if (ignoreInserts || number > args.size()) {
            out.append(text.substr(pct, i - pct));
            continue;
        }
        out += renderInsert(args[number - 1], f);
    }
    return out;
}

std::uint32_t formatMessage(std::uint32_t flags, HMODULE module, std::uint32_t id,
                            std::uint32_t /*language*/, const MessageArgs& args,
                            std::wstring& out) {
    out.clear();
    const std::wstring* text = nullptr;
    if ((flags & kFormatFromModule) && module) {
        if (const ResourceData* data = resources(module)) text = lookup(data->messages, id);
    }
    // Declared outside the block because text may point to it until formatMessageText has run.
    std::wstring system;
    if (!text && (flags & kFormatFromSystem)) {
        system = systemErrorText(id);
        // An empty system text means there is none, whereas an empty entry in the module's table
        // counts as found.
        if (!system.empty()) text = &system;
    }
    if (!text) return kErrMessageNotFound;
    out = formatMessageText(*text, args, (flags & kFormatIgnoreInserts) != 0);
    return 0;
}

bool findMessageText(HMODULE module, std::uint32_t id, std::wstring& text) {
    const ResourceData* data = resources(module);
    const std::wstring* t = data ? lookup(data->messages, id) : nullptr;
    if (!t) return false;
    text = *t;
    return true;
}

bool loadStringText(HMODULE module, std::uint32_t id, std::wstring& text) {
    const ResourceData* data = resources(module);
    const std::wstring* t = data ? lookup(data->strings, id) : nullptr;
    if (!t) return false;
    text = *t;
    return true;
}

bool resourceSection(HMODULE module, std::string_view name, std::string_view& bytes) {
    const ResourceData* data = resources(module);
    if (!data) return false;
    for (const auto& s : data->sections) {
        if (s.name == name) {
            bytes = s.bytes;
            return true;
        }
    }
    return false;
}

// ---- templates, bitmaps and icons --------------------------------------------------------------

std::string dialogSectionName(std::uint32_t id) { return "dialogs/" + std::to_string(id) + ".dlg"; }
std::string bitmapSectionName(std::uint32_t id) { return "bitmaps/" + std::to_string(id) + ".bmp"; }
std::string iconSectionName(std::uint32_t id) { return "icons/" + std::to_string(id) + ".bmp"; }

// The pointer leads into the module's data, so it ends with the module. Null also covers a
// template whose text did not parse.
const ui::DialogTemplate* findDialogTemplate(HMODULE module, std::uint32_t id) {
    const ResourceData* data = resources(module);
    if (!data) return nullptr;
    auto it = data->dialogs.find(id);
    return it == data->dialogs.end() ? nullptr : &it->second;
}

namespace {
// Tells two failures apart: no usable data, which includes a blob without sections, and data that
// lacks this picture. Otherwise the result is readBmp's own code. The picture is decoded anew on
// each call.
std::uint32_t loadPicture(HMODULE module, const std::string& section, ui::Picture& out) {
    const ResourceData* data = resources(module);
    if (!data || data->sections.empty()) return kErrResourceDataNotFound;
    std::string_view bytes;
    if (!resourceSection(module, section, bytes)) return kErrResourceNameNotFound;
    return ui::readBmp(bytes, out);
}
}  // namespace

// out is null unless the result is 0. A success makes a new bitmap, which the caller releases with
// ui::deleteObject.
std::uint32_t loadBitmapResource(HMODULE module, std::uint32_t id, ui::HBITMAP& out) {
    out = nullptr;
    ui::Picture p;
    std::uint32_t rc = loadPicture(module, bitmapSectionName(id), p);
    if (rc) return rc;
    out = ui::createBitmap(std::move(p));
    return kOk;
}

std::uint32_t loadIconResource(HMODULE module, std::uint32_t id, ui::HICON& out) {
    out = nullptr;
    ui::Picture p;
    std::uint32_t rc = loadPicture(module, iconSectionName(id), p);
    if (rc) return rc;
    out = ui::createIcon(std::move(p), L"icon " + std::to_wstring(id));
    return kOk;
}

// Picks the parser from the name and keeps only the errors. A wrong dialog or picture name is
// reported alone, without a look at the bytes; a name that fits no branch gives an empty list.
std::vector<std::string> checkResourceFile(std::string_view name, std::string_view bytes) {
    std::vector<std::string> errors;
    std::uint32_t id = 0;
    if (name.ends_with(".tsv")) {
        parseTextTable(bytes, &errors);
    } else if (name.starts_with("dialogs/")) {
        std::string error;
        ui::DialogTemplate t;
        if (!sectionId(name, "dialogs/", ".dlg", id))
            errors.push_back("a dialog template is named dialogs/<id>.dlg");
        else if (!ui::parseDialogTemplate(bytes, t, &error))
            errors.push_back(error);
    } else if (name.starts_with("bitmaps/") || name.starts_with("icons/")) {
        ui::Picture p;
        if (!sectionId(name, name.starts_with("icons/") ? "icons/" : "bitmaps/", ".bmp", id))
            errors.push_back("a picture is named bitmaps/<id>.bmp or icons/<id>.bmp");
        else if (ui::readBmp(bytes, p) != 0)
            errors.push_back("not a BMP file this reader takes (1 to 32 bits, uncompressed)");
    }
    return errors;
}

}  // namespace plat
