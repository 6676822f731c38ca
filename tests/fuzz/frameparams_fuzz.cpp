// The wizard frame's command line and the parameter file "/PARAMS:" names, in both kinds: the XML
// file and the length-prefixed scrambled one. The input's first byte says how the file is made,
// the rest up to the first line break is the command line and what follows the file:
//   bit 0 clear: the bytes as they stand (an XML file when they start with its first line, else
//                read as the scrambled kind with its length prefix as given);
//   bit 0 set:   the bytes are the text of a scrambled file (UTF-8 here), which the target writes
//                as the wizard does: UTF-16LE, scrambled, after its true length;
//   bit 1 set:   the command line names no parameter file.
// The table read is written again as both kinds of file, and each reads back to the same values
// (the readers drop the blanks around a value; the XML file gives an option without a value as
// empty); a table a writer cannot hold is refused, never written in part. A password read from
// the scrambled file never reaches the frame log in clear.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "frame/cmd_line_params.h"
#include "frame/frame_log.h"
#include "fuzz_check.h"
#include "fuzz_domain.h"
#include "platform/files.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kFile = L"C:\\Media\\params.bin";
constexpr const wchar_t* kXmlOut = L"C:\\Media\\out.xml";
constexpr const wchar_t* kScrambledOut = L"C:\\Media\\out.bin";

// The frame's own rows and the pages' kind of rows: some replace their value, some append.
std::vector<CmdLineParamEntry> table() {
    const wchar_t* names[] = {L"/XML:",  L"/CPF:", L"/NOINSTALL:", L"/HKID:", L"/PARAMS:",
                              L"/PASS:", L"/DIR:", L"/LIST:",      L"/TS:",   L"/NODES:"};
    std::vector<CmdLineParamEntry> t(std::size(names) + 1);
    for (std::size_t i = 0; i < std::size(names); ++i) t[i].name = names[i];
    t[7].append = t[9].append = 1;
    return t;  // the last row's empty name ends the table
}

bool notWritten(const std::wstring& name) {
    return name == L"/XML:" || name == L"/CPF:" || name == L"/NOINSTALL:" || name == L"/PARAMS:";
}

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// What a reader gives back of a value written: the scrambled reader drops the blanks before it (a
// rest that is empty is the no-value marker), the XML reader those around it, line ends too, and
// gives an option without a value as empty.
std::wstring readBackAs(const std::wstring& value, bool xml) {
    if (value.empty()) return value;  // not written
    auto blank = [&](wchar_t c) { return isBlank(c) || (xml && (c == L'\r' || c == L'\n')); };
    if (value == kNoValueMarker) return xml ? std::wstring() : value;
    std::size_t b = 0, e = value.size();
    while (b < e && blank(value[b])) ++b;
    while (xml && e > b && blank(value[e - 1])) --e;
    if (!xml && b == e) return kNoValueMarker;
    return value.substr(b, e - b);
}

std::string scrambledFile(std::string_view text) {
    const std::string body = plat::toUtf16le(plat::fromUtf8(text));
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = char((body.size() >> (8 * i)) & 0xFF);
    return out + CParamScrambler().Scramble(body);
}

std::string frameLog() {
    std::string log;
    (void)plat::readFile(FrameLogPath(), log);
    return log;
}

// The table read back from a file the writer made: every written row has its value again.
void readsBack(const std::vector<CmdLineParamEntry>& written, const wchar_t* file, bool xml) {
    std::vector<CmdLineParamEntry> t = table();
    CCmdLineParams back(t.data(), L" ");
    FUZZ_CHECK(back.Parse(std::wstring(L"/PARAMS:") + file) == -1);
    for (std::size_t i = 0; !written[i].name.empty(); ++i) {
        const std::wstring& name = written[i].name;
        if (notWritten(name)) continue;
        // Only the scrambled file carries the password.
        const std::wstring expected =
            xml && name == L"/PASS:" ? std::wstring() : readBackAs(written[i].value, xml);
        std::wstring value;
        FUZZ_CHECK(back.GetValue(name, value) == 1);
        if (value == expected) continue;
        std::fprintf(stderr, "%s read back from the %s file as written:\n",
                     plat::toUtf8(name).c_str(), xml ? "XML" : "scrambled");
        const std::wstring* shown[] = {&written[i].value, &expected, &value};
        for (const std::wstring* v : shown) {
            for (wchar_t c : *v) std::fprintf(stderr, " %04X", unsigned(c));
            std::fprintf(stderr, "\n");
        }
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static FuzzDomain domain("Media", "params.bin");
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    const std::string_view body = nl == std::string_view::npos ? "" : rest.substr(nl + 1);

    const std::string fileBytes = (mode & 1) ? scrambledFile(body) : std::string(body);
    FUZZ_CHECK(plat::writeFileAtomic(domain.file, fileBytes));
    std::wstring commandLine = plat::fromUtf8(line);
    if (!(mode & 2)) commandLine += std::wstring(L" /PARAMS:") + kFile;

    (void)plat::deleteFile(FrameLogPath());
    std::vector<CmdLineParamEntry> t = table();
    CCmdLineParams params(t.data(), L" ");
    const int rc = params.Parse(commandLine);
    FUZZ_CHECK(rc == (commandLine.find_first_not_of(L" \t") == std::wstring::npos ? 0 : -1));
    std::wstring value;
    for (const wchar_t* option : {L"/PARAMS:", L"/DIR:", L"/PASS:", L"-s"})
        if (params.FindOption(option, value) == 1) FUZZ_CHECK(!value.empty());

    // A line of the scrambled file that sets the password is never logged as it stands.
    if (mode & 1) {
        std::wstring text = plat::fromUtf8(body);
        text.resize(std::min(text.size(), text.find(L'\0')));
        std::vector<std::wstring> lines;
        for (std::size_t from = 0; from < text.size();) {
            const std::size_t end = std::min(text.size(), text.find(L"\r\n", from));
            lines.push_back(text.substr(from, end - from));
            from = end + 2;
        }
        const std::string log = frameLog();
        for (const std::wstring& secret : lines) {
            const std::size_t slash = secret.find(L'/');
            const std::size_t colon = secret.find(L':', slash);
            if (slash == std::wstring::npos || colon == std::wstring::npos ||
                plat::toUpperAscii(secret.substr(slash, colon - slash + 1)) != L"/PASS:" ||
                secret.find_first_not_of(L" \t", colon + 1) == std::wstring::npos)
                continue;
            bool elsewhere = false;  // the same text as part of a line that is logged
            for (const std::wstring& other : lines)
                elsewhere = elsewhere || (other != secret && other.find(secret) != other.npos);
            if (!elsewhere)
                FUZZ_CHECK(log.find(":  " + plat::toUtf8(secret) + "\r\n") == std::string::npos);
        }
    }

    // Both kinds written again read back the same; a table a writer cannot hold writes no file.
    for (const bool xml : {true, false}) {
        const wchar_t* out = xml ? kXmlOut : kScrambledOut;
        (void)plat::deleteFile(out);
        const int written =
            xml ? params.CreateXmlParamFile(out) : params.CreateScrambledParamFile(out);
        std::uint32_t attrs = 0;
        FUZZ_CHECK((written == 0) == (plat::getAttributes(out, attrs) == 0));
        if (written == 0) readsBack(t, out, xml);
    }
    return 0;
}
