/*
 * Checks the resource reader at two levels. The first tests feed the message formatter, the text
 * table parser and the blob parser with data written in the test, including damaged input. The
 * module tests load real language modules from MIREL_TEST_MEDIA_DIR, check one pack against known
 * ids and sizes, and compare the other languages with English. The last test runs the build's file
 * checker on small good and bad samples. Views and templates taken from a module are used only
 * before its freeLibrary call.
 */
#include "platform/resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/errors.h"
#include "platform/text.h"

using namespace plat;

TEST(MessageFormat, InsertsAndEscapes) {
    // MessageArg keeps the width of what it is given, and several cases rest on that: the int -1
    // under "u" gives 4294967295, while the std::int64_t 1 << 40 prints in full as 1099511627776.
    // L'Z' is an integer argument, since wchar_t is an integral type. The case with precision
    // 65535 sits right at the accepted limit; 65536 is refused and its format stays in the text.
    struct Case {
        const wchar_t* text;
        MessageArgs args;
        const wchar_t* expected;
        bool ignoreInserts = false;
    } cases[] = {
        {L"Could not retrieve the GUID for package %1!s!. \r\n%2!s!",
         {L"P1", L"E"},
         L"Could not retrieve the GUID for package P1. \r\nE"},
        {L"Bad Parameter value.%0", {}, L"Bad Parameter value."},
        {L"first%0second %1", {L"x"}, L"first"},
        {L"%2 before %1", {L"a", L"b"}, L"b before a"},
        {L"%1!d! of %2!u!", {-5, -1}, L"-5 of 4294967295"},
        {L"%1!08x!|%1!X!|%1!#o!", {255}, L"000000ff|FF|0377"},
        {L"%1!d!", {std::int64_t(1) << 40}, L"1099511627776"},
        {L"%1!-6s!|%2!5s!", {L"ab", L"cd"}, L"ab    |   cd"},
        {L"%1!.2s!", {L"abcdef"}, L"ab"},
        {L"%1!c!%1!c!", {L'Z'}, L"ZZ"},
        {L"100%% %n%t%r%.%!% end", {}, L"100% \r\n\t\r.! end"},
        {L"%q%", {}, L"q%"},
        {L"%10/%1", {L"1", L"2", L"3", L"4", L"5", L"6", L"7", L"8", L"9", L"ten"}, L"ten/1"},
        // Mismatched insert types never read what is not there.
        {L"%1!s!/%2!d!", {42, L"t"}, L"42/t"},
        // An insert with no argument stays as written.
        {L"%1!s! and %2!s!.", {L"a"}, L"a and %2!s!."},
        {L"%1 is not a valid Win32 application.\r\n",
         {L"x"},
         L"%1 is not a valid Win32 application.\r\n",
         true},
        // Not a format this formatter takes: the insert plainly, the rest as it stands.
        {L"install %1!%s is", {L"X"}, L"install X!s is"},
        {L"%1!5.2f!", {L"3"}, L"3!5.2f!"},
        {L"%1!999999999s!|%2!.65536d!", {L"X", 7}, L"X!999999999s!|7!.65536d!"},
        {L"%1!3.65535s!", {L"X"}, L"  X"},
        // A format at the very end that lost its closing "!" still formats.
        {L"between %1!s! and %2!s", {L"A", L"B"}, L"between A and B"},
        {L"no line end added", {L"unused"}, L"no line end added"},
    };
    // EXPECT lets the loop go on after a failure, and the printed text tells which case it was.
    for (const auto& c : cases)
        EXPECT_EQ(formatMessageText(c.text, c.args, c.ignoreInserts), c.expected) << c.text;
}

TEST(TextTable, EscapesBlanksAndBadLines) {
    // A single backslash in these literals makes a real control character, a double one the two
    // characters a table file holds. The nine lines cover a byte order mark, both line ends, a
    // blank line and a last line without a line end.
    std::string bytes =
        "\xEF\xBB\xBF"
        "0x40010006\tAccepted\r\n"
        "\n"
        "0xC006000E\tpackage %1!s!. \\r\\n%2!s!\n"
        "12\t\\tTab\\nLine\\r and '\\' and C:\\x \n"
        "0xC006000F no tab\n"
        "0xZZ\tbad hex\n"
        "0x100000000\ttoo big\n"
        "12\tagain\n"
        "4294967295\tcaf\xC3\xA9";
    std::vector<std::string> errors;
    auto entries = parseTextTable(bytes, &errors);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].id, 0x40010006u);
    EXPECT_EQ(entries[0].text, L"Accepted");
    EXPECT_EQ(entries[1].text, L"package %1!s!. \r\n%2!s!");
    EXPECT_EQ(entries[2].id, 12u);
    // This "\r" has no "\n" after it, so it keeps its backslash.
    EXPECT_EQ(entries[2].text, L"\tTab\nLine\\r and '\\' and C:\\x ");
    EXPECT_EQ(entries[3].id, 0xFFFFFFFFu);
    EXPECT_EQ(entries[3].text, L"caf\u00e9");
    ASSERT_EQ(errors.size(), 4u);
    EXPECT_EQ(errors[0], "line 5: no tab between id and text");
    EXPECT_EQ(errors[3], "line 8: id 12 already given on line 4");
}

TEST(ResourceBlob, SectionsAndEveryTruncation) {
    std::string blob(kResourceMagic);
    // The length is passed because the literal holds zero bytes, at which a plain conversion from
    // a C string would stop.
    blob += std::string("\x02\0\0\0", 4);
    blob += std::string("\x03\0\0\0", 4) + "one" + std::string("\x02\0\0\0", 4) + "ab";
    // The second section has no data, so a length of 0 has to be accepted. The whole blob is 8 + 4
    // + 13 + 11 = 36 bytes.
    blob += std::string("\x03\0\0\0", 4) + "two" + std::string("\0\0\0\0", 4);
    // These are views into blob, which therefore has to stay unchanged while they are read.
    std::vector<ResourceSection> sections;
    ASSERT_TRUE(parseResourceBlob(blob, sections));
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].name, "one");
    EXPECT_EQ(sections[0].bytes, "ab");
    EXPECT_EQ(sections[1].name, "two");
    EXPECT_TRUE(sections[1].bytes.empty());
    // A cut or padded blob is refused whole, never read past its end.
    for (std::size_t n = 0; n < blob.size(); ++n)
        EXPECT_FALSE(parseResourceBlob(std::string_view(blob).substr(0, n), sections)) << n;
    // The padded string is a temporary, gone after this statement; the sections are empty by then,
    // so no view of it remains.
    EXPECT_FALSE(parseResourceBlob(blob + "x", sections));
    EXPECT_TRUE(sections.empty()) << "no sections of a refused blob";
    std::string other = blob;
    other[0] = 'X';
    EXPECT_FALSE(parseResourceBlob(other, sections));
}

TEST(ResourceModules, TheFramePackHoldsItsTemplatesPicturesAndStrings) {
    HMODULE m = nullptr;
    ASSERT_EQ(loadLibrary(fromUtf8(MIREL_TEST_MEDIA_DIR) + L"/IfLexicon.dll", m), 0u);
    const ui::DialogTemplate* plain = findDialogTemplate(m, 16000);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->cx, 332);
    EXPECT_EQ(plain->cy, 218);
    EXPECT_EQ(plain->fontFace, L"MS Sans Serif");
    EXPECT_EQ(plain->controls.size(), 10u);
    const ui::DialogTemplate* skinned = findDialogTemplate(m, 1088);
    ASSERT_NE(skinned, nullptr);
    EXPECT_EQ(skinned->cx, 427);
    EXPECT_EQ(skinned->cy, 282);
    EXPECT_EQ(findDialogTemplate(m, 16001), nullptr);
    for (std::uint32_t id : {21002u, 1090u, 1091u, 1092u, 1093u, 1094u, 1095u, 1867u, 13022u}) {
        ui::HBITMAP b = nullptr;
        EXPECT_EQ(loadBitmapResource(m, id, b), 0u) << id;
        EXPECT_GT(ui::bitmapSize(b).cx, 0) << id;
        // Loading makes a new bitmap each time, so the test releases it.
        ui::deleteObject(b);
    }
    ui::HBITMAP none = nullptr;
    // The module does have sections, so the error is the one for a missing name, not the one for
    // missing data.
    EXPECT_EQ(loadBitmapResource(m, 1096, none), kErrResourceNameNotFound);
    ui::HICON icon = nullptr;
    EXPECT_EQ(loadIconResource(m, 128, icon), 0u);
    EXPECT_EQ(ui::iconName(icon), L"icon 128");
    std::wstring text;
    EXPECT_TRUE(loadStringText(m, 22221, text));
    EXPECT_TRUE(loadStringText(m, 22222, text));
    // String-table texts come back unformatted, so the "%s" is still there.
    EXPECT_NE(text.find(L"%s"), std::wstring::npos);
    freeLibrary(m);
}

// Every language module carries what the pages take from the English one: its message and string
// ids, each of its dialog templates with the same controls (the pages address them by id and
// kind), each of its pictures.
TEST(ResourceModules, EveryLanguageHasTheIdsOfEnglish) {
    const std::filesystem::path media = MIREL_TEST_MEDIA_DIR;
    auto load = [&](const std::string& lang) {
        HMODULE m = nullptr;
        // EXPECT is used because a fatal ASSERT cannot stand in a function that returns a value;
        // the callers assert that the handle is not null.
        EXPECT_EQ(loadLibrary(fromUtf8((media / lang / "lexicon.dll").string()), m), 0u) << lang;
        return m;
    };
    auto sectionNames = [](HMODULE m) {
        // resource.h finds sections by name but does not list them, so the names are read from the
        // blob itself and copied into strings.
        const unsigned char* (*data)(std::size_t*) = nullptr;
        std::vector<std::string> names;
        EXPECT_EQ(getProcAddress(m, kResourceAccessor, data), 0u);
        if (!data) return names;
        std::size_t size = 0;
        const unsigned char* bytes = data(&size);
        std::vector<ResourceSection> sections;
        EXPECT_TRUE(parseResourceBlob({reinterpret_cast<const char*>(bytes), size}, sections));
        for (const auto& s : sections) names.emplace_back(s.name);
        return names;
    };
    auto tableIds = [](HMODULE m, std::string_view section) {
        std::string_view bytes;
        EXPECT_TRUE(resourceSection(m, section, bytes)) << section;
        std::vector<std::uint32_t> out;
        for (const auto& e : parseTextTable(bytes)) out.push_back(e.id);
        // Sorted, so that the order of lines in a translated table does not matter.
        std::sort(out.begin(), out.end());
        return out;
    };
    auto controls = [](const ui::DialogTemplate& t) {
        // Only id and class are compared; a translation may differ in text, position and size.
        std::vector<std::pair<int, std::wstring>> out;
        for (const auto& c : t.controls) out.emplace_back(c.id, c.className);
        std::sort(out.begin(), out.end());
        return out;
    };
    // The inserts of a message text ("%1", "%2!d!"), sorted.
    auto inserts = [](const std::wstring& text) {
        std::vector<std::wstring> out;
        for (std::size_t i = 0; i + 1 < text.size(); ++i) {
            if (text[i] != L'%') continue;
            std::size_t end = i + 1;
            while (end < text.size() && text[end] >= L'0' && text[end] <= L'9') ++end;
            // "%10" passes as an insert because its first digit is 1. Skipping the second
            // character keeps "%%1" from being read as "%1".
            if (end == i + 1 || text[i + 1] == L'0') {
                ++i;  // "%%", "%n", "%0" ...: no insert
                continue;
            }
            // The format is part of the compared text, so "%1!d!" in one language and "%1!s!" in
            // another do not match.
            if (end < text.size() && text[end] == L'!') {
                std::size_t close = text.find(L'!', end + 1);
                if (close != std::wstring::npos) end = close + 1;
            }
            out.push_back(text.substr(i, end - i));
            i = end - 1;
        }
        std::sort(out.begin(), out.end());
        return out;
    };
    // The id of a "dialogs/<id>.dlg" or "bitmaps/<id>.bmp" section.
    auto idOf = [](const std::string& name) {
        return static_cast<std::uint32_t>(std::stoul(name.substr(name.find('/') + 1)));
    };

    HMODULE english = load("enu");
    ASSERT_NE(english, nullptr);
    const std::vector<std::string> englishSections = sectionNames(english);
    std::vector<std::string> languages;
    // A folder counts as a language when it holds lexicon.so, while load asks for the module under
    // the name lexicon.dll.
    for (const auto& e : std::filesystem::directory_iterator(media))
        if (e.path().filename() != "enu" && std::filesystem::exists(e.path() / "lexicon.so"))
            languages.push_back(e.path().filename().string());
    // Without this the loop below could pass with nothing compared.
    ASSERT_FALSE(languages.empty());
    for (const std::string& lang : languages) {
        SCOPED_TRACE(lang);
        HMODULE m = load(lang);
        ASSERT_NE(m, nullptr);
        for (std::string_view section : {kMessageTableSection, kStringTableSection})
            EXPECT_EQ(tableIds(m, section), tableIds(english, section)) << section;
        // A translated message takes the English one's inserts, in any order.
        std::string_view mine, theirs;
        ASSERT_TRUE(resourceSection(m, kMessageTableSection, mine));
        ASSERT_TRUE(resourceSection(english, kMessageTableSection, theirs));
        std::map<std::uint32_t, std::vector<std::wstring>> englishInserts;
        // Keyed by id, so the order of entries does not matter. An id that English lacks yields an
        // empty list here; the comparison of ids above reports it.
        for (const auto& e : parseTextTable(theirs)) englishInserts[e.id] = inserts(e.text);
        for (const auto& e : parseTextTable(mine))
            EXPECT_EQ(inserts(e.text), englishInserts[e.id]) << std::hex << "0x" << e.id;
        for (const std::string& name : englishSections) {
            if (name.starts_with("dialogs/")) {
                const ui::DialogTemplate* mine = findDialogTemplate(m, idOf(name));
                // Reported without ending the test, and skipped because the comparison below
                // dereferences the pointer.
                if (!mine) {
                    ADD_FAILURE() << name << " is missing";
                    continue;
                }
                EXPECT_EQ(controls(*mine), controls(*findDialogTemplate(english, idOf(name))))
                    << name;
            } else if (name.starts_with("bitmaps/")) {
                ui::HBITMAP b = nullptr;
                EXPECT_EQ(loadBitmapResource(m, idOf(name), b), 0u) << name;
                if (b) ui::deleteObject(b);
            } else if (name.starts_with("icons/")) {
                ui::HICON icon = nullptr;
                EXPECT_EQ(loadIconResource(m, idOf(name), icon), 0u) << name;
            }
        }
        freeLibrary(m);
    }
    // English stays loaded until now because theirs and its templates are read for each language.
    freeLibrary(english);
}

TEST(ResourceModules, TheBuildChecksTemplatesAndPictures) {
    EXPECT_TRUE(checkResourceFile("dialogs/10.dlg", "dialog 0 0 1 1\n").empty());
    // The control line gives four numbers where an id, x, y, width and height need five.
    auto e = checkResourceFile("dialogs/10.dlg", "dialog 0 0 1 1\ncontrol edit 1 0 0 1\n");
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "line 2: control takes an id, x, y, width and height");
    // The template itself is valid; the one error is about the name, which has no number.
    EXPECT_EQ(checkResourceFile("dialogs/ten.dlg", "dialog 0 0 1 1\n").size(), 1u);
    EXPECT_EQ(checkResourceFile("bitmaps/5.bmp", "not a picture").size(), 1u);
    // The repeated id 1 is the one error.
    EXPECT_EQ(checkResourceFile("strings.tsv", "1\tone\n1\tagain\n").size(), 1u);
}
