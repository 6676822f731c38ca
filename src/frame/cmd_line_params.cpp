/*
 * Fills a caller's option table from a command line and an optional parameter file, and writes the
 * table back out as either kind of file. Parse clears the rows, looks for the silent switch, lets
 * the file named by "/PARAMS:" fill the rows through the XML or the scrambled reader, and then
 * applies the line's own arguments. The readers and the argument loop store through SetValue,
 * which finds its row by name. Both writers check the whole table first, build the bytes in memory
 * and hand them to writeParamFile. The table is not owned here: it must outlive the object and end
 * with an empty name.
 */
#include "frame/cmd_line_params.h"

#include <array>

#include "frame/frame_log.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/process.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

// Parse compares a file's first line with this text exactly, and any other first line sends the
// file to the scrambled reader. CreateXmlParamFile writes the same text as its own first line, so
// the two must change together.
constexpr const wchar_t* kXmlFirstLine = L"<?xml version='1.0'?>";
constexpr const wchar_t* kTempPrefix = L"hkp";

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

std::wstring trimmed(const std::wstring& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool endsWith(const std::wstring& s, std::wstring_view tail) {
    // The size is tested first because the subtraction is unsigned and would wrap for a string
    // shorter than the tail.
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The rows a parameter file never carries: the files' own paths and the no-install switch.
bool notWritten(const std::wstring& name) {
    return plat::iequals(name, L"/XML:") || plat::iequals(name, L"/CPF:") ||
           plat::iequals(name, L"/NOINSTALL:");
}

// A value a parameter file would not give back: a control character other than a tab (a line
// break starts another option in the scrambled file, a NUL ends its text, and XML holds none of
// them as they are), and in the XML file also the code points XML has no place for.
bool fileCannotHold(const std::wstring& value, bool xml) {
    for (wchar_t c : value) {
        if (c < 0x20 && c != L'\t') return true;
        if (xml && ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF || c > 0x10FFFF))
            return true;
    }
    return false;
}

// The first written row whose value the file cannot hold (logged), or null. Such a table is
// refused whole: a file without that row would be taken for the user's choice.
const CmdLineParamEntry* unwritableRow(const CmdLineParamEntry* table, bool xml) {
    for (const CmdLineParamEntry* r = table; r && !r->name.empty(); ++r) {
        if (notWritten(r->name) || !fileCannotHold(r->value, xml)) continue;
        if (xml && plat::iequals(r->name, L"/PASS:")) continue;  // not written there
        // The log gets the row's name and not its value, which may be the password.
        WriteFrameLog(plat::wsprintf(
            L"ERROR: the value of %s holds a character a param file cannot hold; no file written",
            r->name));
        return r;
    }
    return nullptr;
}

// ---- the scrambler's fixed key and substitution table ------------------------------------------
constexpr std::array<std::uint8_t, 16> kKey = {0x6B, 0x1F, 0xD2, 0x47, 0x90, 0x3C, 0xE5, 0x28,
                                               0x71, 0xAE, 0x05, 0xB9, 0x5A, 0xC3, 0x84, 0x1D};

// An odd multiplier and an offset make a bijection of the bytes; the rotate spreads the bits.
constexpr std::uint8_t substitute(int x) {
    // For x = 0 the sum is 89 (0x59). Rotated left by three bits it becomes 0xCA.
    auto y = std::uint8_t((x * 167 + 89) & 0xFF);
    return std::uint8_t((y << 3) | (y >> 5));
}
struct Tables {
    std::array<std::uint8_t, 256> forward{}, inverse{};
    constexpr Tables() {
        // One pass fills both tables. It reaches each inverse entry only because substitute maps
        // no two bytes to the same result; a change that broke this would leave gaps, and
        // Unscramble would return wrong bytes.
        for (int i = 0; i < 256; ++i) {
            forward[i] = substitute(i);
            inverse[forward[i]] = std::uint8_t(i);
        }
    }
};
constexpr Tables kTables;

// Low byte first, whatever the machine's own order: 8193 (0x2001) gives 01 20 00 00.
// ReadScrambledParamFile puts the number together in the same order.
std::string le32(std::uint32_t n) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = char((n >> (8 * i)) & 0xFF);
    return s;
}

// Writes the bytes to the path (folders made), or to a new file in the user's temporary folder
// for an empty path; only the owner may read either. The path written, or empty (logged).
std::wstring writeParamFile(const std::wstring& path, const std::string& bytes) {
    plat::File f;
    std::wstring target = path;
    std::uint32_t rc = 0;
    constexpr std::uint32_t access = plat::kAccessWrite | plat::kAccessPrivate;
    if (target.empty()) {
        std::wstring folder = plat::userTempPath();
        static std::uint32_t counter = 0;
        // The counter moves the starting number by 7919 with each call, so two calls within the
        // same tick do not start at the same name.
        std::uint32_t seed = std::uint32_t(plat::tickMs()) + ++counter * 7919;
        // Set to "file exists" so that the loop runs at least once. CreateNew refuses a name
        // already taken, which moves on to the next number; success or another error ends the
        // search. If no try succeeds, the code is still set and is logged below.
        rc = plat::kErrFileExists;
        for (std::uint32_t i = 0; i < 0xFFFF && rc == plat::kErrFileExists; ++i) {
            target = plat::wsprintf(L"%s%s%04X.tmp", folder, kTempPrefix, (seed + i) & 0xFFFF);
            rc = f.open(target, access, plat::kShareNone, plat::Disposition::CreateNew);
        }
    } else {
        // Either kind of slash ends the folder part: "C:\out\p.xml" gives "C:\out". A bare file
        // name has no folder to make.
        std::size_t slash = target.find_last_of(L"\\/");
        if (slash != std::wstring::npos && slash > 0)
            // A folder not made fails the open below, which answers.
            (void)plat::createDirectories(std::wstring_view(target).substr(0, slash));
        rc = f.open(target, access, plat::kShareNone, plat::Disposition::CreateAlways);
    }
    // The write is tried only after a successful open, so rc keeps the first error for the log
    // line.
    if (rc == 0) rc = f.write(bytes.data(), bytes.size());
    f.close();
    if (rc != 0) {
        WriteFrameLog(
            plat::wsprintf(L"ERROR: Unable to write param file %s (error %u).", target, rc));
        return {};
    }
    WriteFrameLog(L"Wrote param file " + target);
    return target;
}

}  // namespace

// ---- CParamScrambler ---------------------------------------------------------------------------

std::string CParamScrambler::Scramble(std::string_view plain) {
    std::string out(plain.size(), '\0');
    for (std::size_t i = 0; i < plain.size(); ++i) {
        // The key byte and the previous scrambled byte are mixed in before the substitution.
        // Position and previous byte live in the object, so text passed in several pieces gives
        // the same bytes as in one call.
        std::uint8_t b = std::uint8_t(plain[i]) ^ kKey[position_++ % kKey.size()] ^ previous_;
        previous_ = kTables.forward[b];
        out[i] = char(previous_);
    }
    return out;
}

std::string CParamScrambler::Unscramble(std::string_view scrambled) {
    std::string out(scrambled.size(), '\0');
    for (std::size_t i = 0; i < scrambled.size(); ++i) {
        auto c = std::uint8_t(scrambled[i]);
        // Undoes Scramble in reverse order: first the inverse table, then the two XORs. The byte
        // remembered is the scrambled one, as in Scramble. Both directions advance the same state,
        // so each needs an object of its own.
        out[i] = char(kTables.inverse[c] ^ kKey[position_++ % kKey.size()] ^ previous_);
        previous_ = c;
    }
    return out;
}

// ---- CCmdLineParams ----------------------------------------------------------------------------

CCmdLineParams::CCmdLineParams(CmdLineParamEntry* table, const std::wstring& separator)
    : table_(table), separator_(separator) {
    for (CmdLineParamEntry* r = table_; r && !r->name.empty(); ++r)
        if (r->name.size() > kMaxName)
            WriteFrameLog(plat::wsprintf(
                L"ERROR: option name %s is longer than 15 characters and is never matched",
                r->name));
}

CmdLineParamEntry* CCmdLineParams::row(const std::wstring& name) const {
    for (CmdLineParamEntry* r = table_; r && !r->name.empty(); ++r) {
        if (r->name.size() > kMaxName || !plat::iequals(r->name, name)) continue;
        // The caller's own row is rewritten in upper case on a match, even through the const
        // getters, since const here covers the pointer and not the rows. A row "/dir:" that was
        // looked up is therefore written to a file as "/DIR:".
        r->name = plat::toUpperAscii(r->name);
        return r;
    }
    return nullptr;
}

int CCmdLineParams::SetValue(const std::wstring& name, const std::wstring& value, bool append) {
    CmdLineParamEntry* r = row(name);
    if (!r) return -1;
    // Appending needs both the caller's request and the row's flag; otherwise the new value
    // replaces the old. The separator goes only between values: "a" and then "b" with a blank give
    // "a b".
    if (append && r->append) {
        if (!r->value.empty()) r->value += separator_;
        r->value += value;
    } else {
        r->value = value;
    }
    return 1;
}

int CCmdLineParams::GetValue(const std::wstring& name, std::wstring& value) const {
    CmdLineParamEntry* r = row(name);
    if (!r) return -1;
    value = r->value;
    return 1;
}

std::size_t CCmdLineParams::GetValueLength(const std::wstring& name) const {
    CmdLineParamEntry* r = row(name);
    // An unknown name and an empty value both give 0; GetValue tells them apart.
    return r ? r->value.size() : 0;
}

int CCmdLineParams::FindOption(const std::wstring& option, std::wstring& value) const {
    std::size_t at = commandLine_.rfind(option);
    // rfind reports a match for an empty option, so that case is refused separately.
    if (option.empty() || at == std::wstring::npos) return 0;
    std::size_t start = at + option.size(), end;
    // A quote directly after the option is skipped and the value runs to the next quote, or to the
    // end of the line when none follows.
    if (start < commandLine_.size() && commandLine_[start] == L'"') {
        ++start;
        end = commandLine_.find(L'"', start);
    } else {
        end = commandLine_.find(L" /", start);
    }
    if (end == std::wstring::npos) end = commandLine_.size();
    value = commandLine_.substr(start, end - start);
    if (value.empty()) value = kNoValueMarker;
    return 1;
}

int CCmdLineParams::Parse(const std::wstring& commandLine) {
    // The rows are cleared before the line is looked at, so even an empty line wipes values set
    // earlier.
    for (CmdLineParamEntry* r = table_; r && !r->name.empty(); ++r) {
        r->value.clear();
        r->position = -1;
    }
    commandLine_ = trimmed(commandLine);
    if (commandLine_.empty()) return 0;

    // Only the search for the switch uses the upper-case copy. commandLine_ keeps its case for
    // FindOption and for the values.
    std::wstring upper = plat::toUpperAscii(commandLine_);
    if (upper.find(L" -S ") != std::wstring::npos || upper.starts_with(L"-S ") ||
        endsWith(upper, L" -S"))
        interactive_ = 0;

    std::wstring value;
    if (FindOption(L"/HKID:", value)) SetValue(L"/HKID:", value, false);
    if (FindOption(L"/PARAMS:", value)) {
        bool xml = false;
        std::string bytes;
        // The whole file is read just to see its first line; the reader chosen below opens it
        // again by path. After a failure xml stays false, so the scrambled reader runs and logs
        // the error code.
        if (plat::readFile(value, bytes) != 0) {
            plat::outputDebugString(L"Unable to open file");
            WriteFrameLog(
                L"ERROR: Unable to determine param file format, defaulting to encrypted file "
                L"format");
        } else {
            std::string_view first(bytes);
            // The line is cut at the line feed and then loses a carriage return, so both styles of
            // line ending are recognised.
            first = first.substr(0, first.find('\n'));
            if (first.ends_with('\r')) first.remove_suffix(1);
            xml = plat::fromUtf8(first) == kXmlFirstLine;
        }
        if (xml) {
            WriteFrameLog(plat::wsprintf(L"Processing XML param file: %s", value));
            ReadXmlParamFile(value);
            WriteFrameLog(L"Processing XML param file complete");
        } else {
            WriteFrameLog(plat::wsprintf(L"Processing encrypted param file: %s", value));
            ReadScrambledParamFile(value);
            WriteFrameLog(L"Processing encrypted param file complete");
        }
    }
    // The arguments come after the file so that the command line wins: it replaces the file's
    // value in a plain row and follows it in an appending one. With "one" in the file and "two" on
    // the line, an appending row ends as "one two".
    processArguments();
    return -1;
}

void CCmdLineParams::processArguments() {
    // A closing backslash inside quotes ("C:\dir\") would escape the quote: it gets a second one.
    std::wstring copy = L"setup ";
    copy.reserve(copy.size() + commandLine_.size() + 8);
    bool quoted = false;
    for (std::size_t i = 0; i < commandLine_.size(); ++i) {
        wchar_t c = commandLine_[i];
        if (c == L'"') {
            bool escaped = i > 0 && commandLine_[i - 1] == L'\\';
            if (!escaped) {
                if (!quoted) quoted = true;
            } else if (quoted) {
                std::size_t next = i + 1;
                // Only a backslash and quote followed by a blank or the end of the line count as
                // closing. In "C:\dir\" the last quote follows a backslash and ends the line, so a
                // second backslash goes in before it and the value comes out as C:\dir\.
                if (next == commandLine_.size() || commandLine_[next] == L' ') {
                    copy += L'\\';
                    quoted = false;
                }
            }
        }
        copy += c;
    }
    std::vector<std::wstring> args = plat::splitCommandLine(copy);
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        std::size_t colon = arg.find(L':');
        // Words without a colon, such as "-s", name no option. The first colon ends the name, so
        // "/DIR:C:\x" splits into "/DIR:" and "C:\x".
        if (colon == std::wstring::npos || colon == 0) continue;
        std::wstring name = plat::toUpperAscii(std::wstring_view(arg).substr(0, colon + 1));
        std::wstring value = arg.substr(colon + 1);
        // An unquoted value with blanks arrives as several arguments. They are joined with one
        // blank until one starts with a slash or a dash, and moving i here keeps the outer loop
        // from seeing them again.
        while (i + 1 < args.size() && !args[i + 1].starts_with(L'/') &&
               !args[i + 1].starts_with(L'-')) {
            value += L' ';
            value += args[++i];
        }
        if (value.empty()) value = kNoValueMarker;
        // The result is ignored, so options without a row in the table are dropped silently.
        SetValue(name, value, true);
    }
}

void CCmdLineParams::ReadXmlParamFile(const std::wstring& path) {
    CXmlParamFile file;
    if (!file.Load(path)) return;
    std::wstring name, value;
    for (int ok = file.GetFirstParam(name, value); ok; ok = file.GetNextParam(name, value))
        SetValue(name, value, true);
}

void CCmdLineParams::ReadScrambledParamFile(const std::wstring& path) {
    WriteFrameLog(L"Opening param file");
    plat::File f;
    if (std::uint32_t rc =
            f.open(path, plat::kAccessRead, plat::kShareRead, plat::Disposition::OpenExisting)) {
        plat::outputDebugString(L"Unable to open file");
        WriteFrameLog(L"ERROR: Unable to open param file");
        WriteFrameLog(plat::wsprintf(L"Opening file %s returned error code %d.\n- %s\n ", path,
                                     int(rc), plat::systemErrorText(rc)));
        return;
    }
    WriteFrameLog(L"Reading contents");
    unsigned char head[4] = {};
    std::size_t got = 0;
    std::string body;
    bool ok = f.read(head, 4, got) == 0 && got == 4;
    // Each byte is widened before its shift: shifted as a plain int, a top byte of 128 or more
    // would run into the sign bit.
    std::uint32_t n = std::uint32_t(head[0]) | std::uint32_t(head[1]) << 8 |
                      std::uint32_t(head[2]) << 16 | std::uint32_t(head[3]) << 24;
    // The length is checked before the buffer is sized, so a damaged header cannot ask for a huge
    // allocation. Exactly 8192 is still accepted.
    if (ok && n > kMaxScrambledBody) {
        WriteFrameLog(plat::wsprintf(L"ERROR: param file body of %u bytes is longer than %u", n,
                                     std::uint32_t(kMaxScrambledBody)));
        ok = false;
    }
    if (ok) {
        body.resize(n);
        // A read may return fewer bytes than asked for, so reading goes on until n bytes are
        // there, an error occurs or the file ends.
        std::size_t have = 0;
        while (have < n && f.read(body.data() + have, n - have, got) == 0 && got > 0) have += got;
        if (have != n) {
            WriteFrameLog(L"ERROR: param file is shorter than its length says");
            ok = false;
        }
    }
    f.close();
    WriteFrameLog(L"Closing param file");
    if (!ok) return;

    std::wstring text = plat::fromUtf16le(CParamScrambler().Unscramble(body));
    if (std::size_t nul = text.find(L'\0'); nul != std::wstring::npos) text.resize(nul);
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find(L"\r\n", from);
        // The last line needs no line break: end becomes the text's size, and the step of two then
        // ends the loop.
        if (end == std::wstring::npos) end = text.size();
        storeScrambledLine(text.substr(from, end - from));
        from = end + 2;
    }
}

void CCmdLineParams::storeScrambledLine(const std::wstring& line) {
    std::size_t slash = line.find(L'/');
    // The colon is looked for from the slash on, so a colon earlier in the line does not count,
    // and anything before the slash is dropped. The distance between them is the name's length
    // without its colon, 4 for "/DIR:".
    std::size_t colon = slash == std::wstring::npos ? slash : line.find(L':', slash);
    const bool option = colon != std::wstring::npos && colon - slash <= kMaxName;
    const std::wstring name =
        option ? plat::toUpperAscii(std::wstring_view(line).substr(slash, colon - slash + 1))
               : std::wstring();
    // The password stays out of the log whatever the case its option is written in.
    WriteFrameLog(line.find(L"/PASS:") != std::wstring::npos || name == L"/PASS:"
                      ? std::wstring(L"/PASS:*******")
                      : line);
    if (!option) return;
    std::size_t v = colon + 1;
    while (v < line.size() && isBlank(line[v])) ++v;
    std::wstring value = line.substr(v);
    if (value.empty()) value = kNoValueMarker;
    SetValue(name, value, true);
}

int CCmdLineParams::CreateScrambledParamFile(const std::wstring& path) {
    if (unwritableRow(table_, false)) return -1;
    std::wstring text;
    for (CmdLineParamEntry* r = table_; r && !r->name.empty(); ++r) {
        if (notWritten(r->name) || r->value.empty()) continue;
        text += r->name;
        // An option given without a value is written as its bare name, which storeScrambledLine
        // turns back into the marker. Empty rows were never given and are left out above.
        if (r->value != kNoValueMarker) text += r->value;
        text += L"\r\n";
    }
    std::string body = plat::toUtf16le(text);
    // The limit counts bytes of UTF-16, so names, values and line breaks together have room for
    // 4096 code units.
    if (body.size() > kMaxScrambledBody) {
        WriteFrameLog(plat::wsprintf(
            L"ERROR: the parameters take %u bytes, more than a param file holds (%u); no file "
            L"written",
            std::uint32_t(body.size()), std::uint32_t(kMaxScrambledBody)));
        return -1;
    }
    // The length stays readable in front of the body, and scrambling does not change the body's
    // size.
    std::string bytes = le32(std::uint32_t(body.size())) + CParamScrambler().Scramble(body);
    return writeParamFile(path, bytes).empty() ? -1 : 0;
}

int CCmdLineParams::CreateXmlParamFile(const std::wstring& path) {
    if (unwritableRow(table_, true)) return -1;
    std::wstring text = L"<?xml version='1.0'?>\r\n<Parameters>\r\n";
    for (CmdLineParamEntry* r = table_; r && !r->name.empty(); ++r) {
        // The password goes only into the obfuscated file.
        if (notWritten(r->name) || r->value.empty() || plat::iequals(r->name, L"/PASS:")) continue;
        text += L"     <Param>\r\n          <Name>";
        text += CZrXmlParser::EscapeXml(r->name);
        text += L"</Name>\r\n          <Value>";
        if (r->value != kNoValueMarker) text += CZrXmlParser::EscapeXml(r->value);
        text += L"</Value>\r\n     </Param>\r\n";
    }
    text += L"</Parameters>\r\n";
    return writeParamFile(path, plat::toUtf8(text)).empty() ? -1 : 0;
}

// ---- CXmlParamFile -----------------------------------------------------------------------------

int CXmlParamFile::read(const ZrXmlNode& node, std::wstring& name, std::wstring& value) {
    if (!node || GetNodeName(node) != L"Param") return 0;
    // The position moves before Name and Value are looked up. A Param lacking either still answers
    // 0, which ends the loop in ReadXmlParamFile.
    current_ = node;
    ZrXmlNode n = FindNode(L"Name", node), v = FindNode(L"Value", node);
    if (!n || !v) return 0;
    name = GetNodeText(n);
    value = GetNodeText(v);
    return 1;
}

int CXmlParamFile::GetFirstParam(std::wstring& name, std::wstring& value) {
    ZrXmlNode params = FindNode(L"Parameters");
    if (!params) return 0;
    return read(GetFirstChild(params), name, value);
}

int CXmlParamFile::GetNextParam(std::wstring& name, std::wstring& value) {
    // Null until GetFirstParam has met a Param, so calling this one first answers 0.
    if (!current_) return 0;
    return read(GetNextSibling(current_), name, value);
}
