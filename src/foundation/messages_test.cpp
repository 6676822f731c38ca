#include "foundation/messages.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/sim/context.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

const std::wstring kMedia = plat::fromUtf8(MIREL_TEST_MEDIA_DIR);
const std::wstring kLexicon = L"enu\\lexicon.dll";

// The library handle lives for the process, so what holds before any load is checked in a child
// process of its own (run afresh, whatever ran before in this one).
std::string checksBeforeLoad() {
    std::string failed;
    auto check = [&](bool ok, const char* what) {
        if (!ok) failed += std::string(what) + "\n";
    };
    check(messageLibraryHandle() == nullptr, "handle is null before a load");
    // Texts are empty before a load (keys, the plan and the registry take them, and fall back
    // to plain texts of their own); lines a person reads name the id and its inserts instead.
    check(FormatResourceMessage(0xC0060003, L"P1", 7).empty(), "no text before a load");
    std::wstring out = L"stale";
    getMessageText(out, 2);
    check(out.empty(), "no system text through the library before a load");
    check(FormatMessageLine(0xC0060003, L"P1", 7) ==
              L"Message 0xC0060003 (its text is not loaded): P1, 7.",
          "before a load a line names the id and its inserts");
    check(FormatMessageLine(2) == plat::systemErrorText(2),
          "the system's texts serve lines before a load");
    check(FormatMessageLine(193) == L"is not a valid Win32 application.\r\n",
          "a system text's insert without its argument is left out before a load");
    check(FormatErrorMessage(0xC0060003) == L"Message 0xC0060003 (its text is not loaded).",
          "a box's text before a load names the id");
    check(loadMessageLibrary(L"enu\\nosuch.dll", kMedia) == 126, "a missing library gives 126");
    check(messageLibraryHandle() == nullptr, "a failed load leaves the handle null");
    // An empty folder is the program's folder.
    setenv(plat::kEnvProgramDir, MIREL_TEST_MEDIA_DIR, 1);
    check(loadMessageLibrary(kLexicon, L"") == 0, "loads from the program's folder");
    plat::HMODULE first = messageLibraryHandle();
    check(first != nullptr, "handle kept after a load");
    check(loadMessageLibrary(L"other.dll", L"/nowhere") == 0, "a second load returns 0");
    check(messageLibraryHandle() == first, "a second load keeps the first library");
    check(FormatResourceMessage(0xC0060003) == L"Bad Parameter value.", "text after the load");
    check(FormatMessageLine(0xC0060003) == L"Bad Parameter value.", "the line is the text");
    return failed;
}

class Messages : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(loadMessageLibrary(kLexicon, kMedia), 0u); }
};

}  // namespace

TEST(MessagesBeforeLoad, EmptyTextsAndFallBackLinesUntilLoadedThenLoadedOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::string failed = checksBeforeLoad();
            std::fputs(failed.c_str(), stderr);
            std::exit(failed.empty() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(Messages, TextsWithInserts) {
    struct Case {
        std::uint32_t id;
        std::wstring got;
        const wchar_t* expected;
    } cases[] = {
        {0xC0060003, FormatResourceMessage(0xC0060003), L"Bad Parameter value."},
        {0xC006000E, FormatResourceMessage(0xC006000E, L"P1", std::wstring(L"E")),
         L"Could not retrieve the GUID for package P1. \r\nE"},
        {0xC00A003E, FormatResourceMessage(0xC00A003E, 2, 1u),
         L"This computer has 2 NIC(s) with 1 NIC has DHCP disabled."},
        {0x4009002B, FormatResourceMessage(0x4009002B, L"C:\\a<b"),
         L"The path (C:\\a<b) is invalid. The cause can be one or more of the following errors:"
         L"\r\n\r\n\t1. The path is too long\r\n\t2. The path includes invalid "
         L"character(s)\r\n\t3. "
         L"There is a missing '\\' after the drive letter\r\n\t4. The drive letter is not in the "
         L"range (a, z) and (A, Z)"},
        {0xC0DEFACE, FormatResourceMessage(0xC0DEFACE, L"x"), L""},  // unknown to both tables
        // A Win32 number the library lacks: the system's text, inserts filled, line end kept.
        {2, FormatResourceMessage(2), L"The system cannot find the file specified.\r\n"},
        {193, FormatResourceMessage(193, L"tool.exe"),
         L"tool.exe is not a valid Win32 application.\r\n"},
        // Without its argument the insert is left out, never shown raw.
        {193, FormatResourceMessage(193), L"is not a valid Win32 application.\r\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.expected) << std::hex << c.id;

    std::wstring out = L"stale";
    getMessageText(out, 0xC0DEFACE);
    EXPECT_EQ(out, L"");
    getMessageText(out, 0xC00A001D, 8);
    EXPECT_EQ(out, L"The computer has 8 processor(s).");
}

// What a box shows for a code: never empty; a code no table knows is named.
TEST_F(Messages, ErrorTextsNameACodeNoTableKnows) {
    EXPECT_EQ(FormatErrorMessage(0xC0060003), L"Bad Parameter value.");
    EXPECT_EQ(FormatErrorMessage(1300),
              L"Not all privileges or groups referenced are assigned to the caller.\r\n");
    EXPECT_EQ(FormatErrorMessage(0xC0DEFACE), L"Unknown error (code 3235838670, 0xC0DEFACE).");
    EXPECT_EQ(FormatErrorMessage(4242), L"Unknown error (code 4242, 0x00001092).");
}

TEST_F(Messages, SystemErrorTextKeepsInsertsAndLineEnd) {
    struct Case {
        std::uint32_t code;
        const wchar_t* text;
    } cases[] = {
        {5, L"Access is denied.\r\n"},
        {193, L"%1 is not a valid Win32 application.\r\n"},
        {0xC0060003, L""},  // the library's own ids are not system texts
        {0xFFFFFFFF, L""},
    };
    for (const auto& c : cases) {
        std::wstring out = L"stale";
        getSystemErrorText(out, c.code);
        EXPECT_EQ(out, c.text) << c.code;
    }
}

// The packed module holds every text of the project's tables as it is written there.
TEST_F(Messages, ModuleHoldsTheSharedTexts) {
    fs::path shared = fs::path(MIREL_TEST_SOURCE_ROOT) / "src" / "lexicon" / "enu";
    struct Table {
        const char* file;
        bool (*find)(plat::HMODULE, std::uint32_t, std::wstring&);
    } tables[] = {{"messages.tsv", plat::findMessageText}, {"strings.tsv", plat::loadStringText}};
    for (const auto& t : tables) {
        std::ifstream in(shared / t.file, std::ios::binary);
        ASSERT_TRUE(in) << "missing text table " << (shared / t.file);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        std::vector<std::string> errors;
        auto entries = plat::parseTextTable(bytes.str(), &errors);
        EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_FALSE(entries.empty());
        for (const auto& e : entries) {
            std::wstring text;
            EXPECT_TRUE(t.find(messageLibraryHandle(), e.id, text))
                << t.file << " " << std::hex << e.id;
            EXPECT_EQ(text, e.text) << t.file << " " << std::hex << e.id;
        }
    }
}
