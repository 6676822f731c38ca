/*
 * Converts the owner record of a file lock between its fields, one line of tab-separated text and
 * a UTF-16LE file. On the writing side Fill gathers the fields from the platform, Format joins
 * them and WriteToFile stores the result. On the reading side ReadFromFile takes the bytes and
 * hands the decoded text to Parse. Both sides rely on the same field order, so Format and Parse
 * must change together. A record counts as valid once node is filled.
 */
#include "ncim/ncim_records.h"

#include <ctime>
#include <vector>

#include "foundation/strings.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/format.h"
#include "platform/security.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

constexpr std::size_t kNameChars = 127;   // the record's name buffers hold 128 with the NUL
constexpr std::size_t kReadBytes = 1024;  // what a reader takes of an owner file

std::wstring limited(std::wstring text) {
    if (text.size() > kNameChars) text.resize(kNameChars);
    return text;
}

// A tab inside a field would split it on reading.
std::wstring field(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out)
        if (c == L'\t') c = L' ';
    return out;
}

}  // namespace

std::wstring NCIMLocalTimeText(std::int64_t t) {
    static const wchar_t* const days[] = {L"Sun", L"Mon", L"Tue", L"Wed", L"Thu", L"Fri", L"Sat"};
    static const wchar_t* const months[] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                            L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
    std::tm tm{};
    // The range checks keep both table lookups in bounds and the year at four digits, which holds
    // the text at 24 characters. tm_year counts from 1900, so 109 prints as 2009.
    if (!plat::localTime(t, tm) || tm.tm_wday < 0 || tm.tm_wday > 6 || tm.tm_mon < 0 ||
        tm.tm_mon > 11 || tm.tm_year + 1900 > 9999 || tm.tm_year + 1900 < 0)
        return {};
    return plat::wsprintf(L"%s %s %02d %02d:%02d:%02d %04d", days[tm.tm_wday], months[tm.tm_mon],
                          tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_year + 1900);
}

void LOCK_INFO::Clear() { *this = LOCK_INFO(); }

void LOCK_INFO::Fill() {
    Clear();
    node = plat::computerFqn();
    std::wstring user = plat::currentUser();
    // The part after the last backslash is the logon name: CORP\Administrator has it at 4, so the
    // name starts at 5. A name without one is used whole.
    std::size_t slash = user.rfind(L'\\');
    std::wstring logon = slash == std::wstring::npos ? user : user.substr(slash + 1);
    std::wstring dns = plat::dnsDomainName();
    userName = limited(!logon.empty() && !dns.empty() ? logon + L"@" + dns : logon);
    userDesc = limited(plat::currentUserDisplayName());
    dateTime = std::int32_t(plat::wallTime());
    // A process of the domain has no top-level windows until the window layer gives it some, so
    // taskName stays empty.
}

std::wstring LOCK_INFO::Format() const {
    std::wstring out = L"1\t";
    out += NCIMLocalTimeText(dateTime);
    out += L'\t';
    out += std::to_wstring(dateTime);
    // This order must match targets in Parse, which assigns fields by position alone.
    for (const std::wstring* f : {&node, &userName, &userDesc, &taskName}) {
        out += L'\t';
        out += field(*f);
    }
    return out;
}

void LOCK_INFO::Parse(std::wstring_view text) {
    Clear();
    if (text.substr(0, 2) != L"1\t") return;
    text.remove_prefix(2);
    std::wstring* targets[] = {&node, &userName, &userDesc, &taskName};
    // Field 0, the local time text, is skipped because field 1 carries the same moment as a
    // number. Fields 2 to 5 go to targets 0 to 3.
    for (int index = 0;; ++index) {
        std::size_t tab = text.find(L'\t');
        std::wstring_view value = text.substr(0, tab);
        if (index == 1) {
            dateTime = wideToInt(value);
        } else if (index >= 2 && index <= 5) {
            *targets[index - 2] = std::wstring(value);
        }
        // Without a further tab the fields not reached stay as Clear left them. Going on would add
        // 1 to npos, wrap to 0 and copy the same text into the next field.
        if (tab == std::wstring_view::npos || index >= 5) return;
        text.remove_prefix(tab + 1);
    }
}

std::uint32_t LOCK_INFO::ReadFromFile(std::wstring_view path) {
    Clear();  // a file that cannot be read leaves no stale holder behind
    plat::File file;
    if (std::uint32_t rc =
            file.open(path, plat::kAccessRead, plat::kShareRead, plat::Disposition::OpenExisting))
        return rc;
    std::string bytes(kReadBytes, '\0');
    std::size_t total = 0;
    // A read may deliver less than asked for, so reading goes on until the buffer is full or
    // nothing more comes.
    while (total < kReadBytes) {
        std::size_t got = 0;
        if (file.read(bytes.data() + total, kReadBytes - total, got) != 0 || got == 0) break;
        total += got;
    }
    file.close();
    bytes.resize(total);
    Parse(plat::fromUtf16le(bytes));
    return 0;
}

std::uint32_t LOCK_INFO::WriteToFile(std::wstring_view path) const {
    plat::File file;
    if (std::uint32_t rc =
            file.open(path, plat::kAccessWrite, plat::kShareNone, plat::Disposition::CreateAlways))
        return rc;
    std::string bytes = plat::toUtf16le(Format());
    return file.write(bytes.data(), bytes.size());
}

std::wstring LOCK_INFO::ToString() const {
    if (!IsValid()) return L"(null LOCK_INFO)";
    return plat::wsprintf(L"dateTime=%d (%s) node='%s' userName='%s' userDesc='%s' taskName='%s'",
                          dateTime, NCIMLocalTimeText(dateTime), node, userName, userDesc,
                          taskName);
}
