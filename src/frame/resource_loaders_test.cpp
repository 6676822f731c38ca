/*
 * Checks the language choice, the library loaders and the frame log against a simulated machine.
 * Registry values, locale and interface language come from a SimDomainBuilder made for the test,
 * while the libraries are files copied to a temporary folder that MIREL_PROGRAM_DIR names as the
 * program folder. The loaders keep their handles in process-wide state, so the fixture releases
 * them before each test. The fatal path ends the process, so it runs in a child whose exit code
 * and log are examined.
 */
#include "frame/resource_loaders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "frame/frame_log.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// One row: the settings of the simulated machine and the codes they must give.
struct LanguageCase {
    std::optional<std::wstring> registry;  // the "Language" value, none when unset
    std::uint32_t locale;
    std::uint16_t uiLanguage;
    const wchar_t* configured;  // GetLanguageCode with source 0
    const wchar_t* ui;          // with source 1
};

// Each row follows the registry text first, then the locale. For 0x0404 the primary language is 4
// and the sublanguage 1, which gives EN; 0x0804 has sublanguage 2 and gives ZH.
TEST(LanguageCode, TheTableOfCodesRegistryTextsAndLocales) {
    LanguageCase cases[] = {
        {L"jp", 1033, 1033, L"JP", L"EN"},  // lower case still names Japanese
        {L"De", 1033, 1041, L"DE", L"JP"},
        {L"ZH", 1033, 2052, L"ZH", L"ZH"},
        {L"pt", 0x0407, 1033, L"DE", L"EN"},        // no such code: the user's locale
        {L"FRANCAIS", 0x040C, 1033, L"FR", L"EN"},  // longer than four characters: unread
        {std::nullopt, 0x0407, 1033, L"DE", L"EN"},
        {std::nullopt, 0x0404, 0x0404, L"EN", L"EN"},  // Chinese (Taiwan): English
        {std::nullopt, 0x0804, 1033, L"ZH", L"EN"},
        {std::nullopt, 0x0C0A, 0, L"ES", L"ES"},  // no interface language: the user's default
        {std::nullopt, 0x0412, 1033, L"KO", L"EN"},
        {std::nullopt, 0x0410, 1033, L"IT", L"EN"},
        {std::nullopt, 0x0816, 1033, L"EN", L"EN"},  // Portuguese is not shipped
    };
    for (const auto& c : cases) {
        // Built anew for each row, so a registry value set for one does not reach a row that has
        // none.
        plat::SimDomainBuilder sim;
        auto& node = sim.node(L"MASTER").local();
        if (c.registry)
            node.regString(L"HKLM\\SOFTWARE\\CALVORY\\Harbor Keep", L"Language", *c.registry);
        sim.userLocale(c.locale).uiLanguage(c.uiLanguage);
        std::wstring code;
        GetLanguageCode(code, kLanguageConfigured);
        EXPECT_EQ(code, c.configured) << c.registry.value_or(L"(none)") << " " << c.locale;
        GetLanguageCode(code, kLanguageUserInterface);
        EXPECT_EQ(code, c.ui) << c.uiLanguage;
        // 2 is neither source constant, so the id is 1033, whose primary language 9 falls to the
        // default EN.
        GetLanguageCode(code, 2);
        EXPECT_EQ(code, L"EN");
    }
}

// Source 0 reads the user's locale here, not the registry value that GetLanguageCode consults.
// 0x0809 passes because English is accepted with any sublanguage, while Chinese needs sublanguage
// 2.
TEST(LanguageCode, SupportedLanguages) {
    struct Case {
        std::uint32_t locale;
        bool supported;
    } cases[] = {{0x0409, true}, {0x0809, true},  {0x0407, true},  {0x0411, true},
                 {0x0804, true}, {0x0404, false}, {0x0816, false}, {0x0419, false}};
    for (const auto& c : cases) {
        plat::SimDomainBuilder sim;
        sim.node(L"MASTER").local();
        sim.userLocale(c.locale).uiLanguage(0x0419);
        EXPECT_EQ(IsSupportedLanguage(0), c.supported) << c.locale;
        EXPECT_FALSE(IsSupportedLanguage(1));  // Russian interface
        EXPECT_TRUE(IsSupportedLanguage(7));   // 1033
    }
}

// A program folder holding copies of the resource modules under other names.
class LoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Nothing loaded by an earlier test of the same process counts.
        FreeFrameResources();
        // A kept handle would be returned before any name is looked up, hiding this test's files.
        FreeLanguageResources();
        sim.node(L"MASTER").local();
        std::string tmpl = (fs::temp_directory_path() / "mirel-frame-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl must be writable and holds the real path
        // afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        fs::path media(MIREL_TEST_MEDIA_DIR);
        fs::create_directories(dir / "Bin");
        // The English library under a German name: the test can tell which name was chosen, though
        // the texts stay English.
        fs::copy_file(media / "enu" / "lexicon.so", dir / "Lexicon_DE.so");
        // Absent from the program folder itself, so only the retry in Bin can find it.
        fs::copy_file(media / "enu" / "lexicon.so", dir / "Bin" / "OnlyInBin.so");
        fs::copy_file(media / "IfLexicon.so", dir / "IfLexicon.so");
        if (const char* old = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir = old;
        ::setenv("MIREL_PROGRAM_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        if (oldProgramDir)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
        // With an error code remove_all does not throw, so a failed clean-up does not fail the
        // test.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    plat::SimDomainBuilder sim;
    fs::path dir;
    // Empty when the variable was not set, so that TearDown unsets it instead of leaving an empty
    // value.
    std::optional<std::string> oldProgramDir;
};

TEST_F(LoaderTest, TheDefaultNameTheBinRetryAndANewName) {
    sim.userLocale(0x0407);  // German: Lexicon_DE.dll
    // An empty name also drops any kept handle; the default name is then worked out from locale
    // 0x0407, primary language 7, code DE.
    SetLanguageResourceName(L"");
    plat::HMODULE german = LoadLanguageResources();
    ASSERT_NE(german, nullptr);
    EXPECT_EQ(plat::getModuleHandle(L"Lexicon_DE.dll"), german);
    EXPECT_EQ(LoadLanguageResources(), german);
    std::wstring text;
    // The result is the length in characters, with the ampersand counted.
    EXPECT_EQ(LoadResourceString(92, text), 5);
    EXPECT_EQ(text, L"&Next");
    EXPECT_EQ(LoadResourceString(424242, text), 0);
    EXPECT_EQ(LoadDialogTemplate(424242), nullptr);

    // A name not on the library search path is found in the Bin folder of the program's folder;
    // the earlier library stays loaded.
    SetLanguageResourceName(L"OnlyInBin.dll");
    // Loading by the bare name fails first; the retry then puts the program folder and Bin before
    // it.
    plat::HMODULE bin = LoadLanguageResources();
    ASSERT_NE(bin, nullptr);
    EXPECT_NE(bin, german);
    EXPECT_EQ(plat::moduleFile(bin), dir / "Bin" / "OnlyInBin.so");
    EXPECT_EQ(plat::getModuleHandle(L"Lexicon_DE.dll"), german);
    // Frees just the library whose handle is kept now; the German one was let go by the renaming
    // above.
    FreeLanguageResources();
    EXPECT_EQ(plat::getModuleHandle(L"OnlyInBin.dll"), nullptr);
}

TEST_F(LoaderTest, TheFrameLibraryIsLoadedOnce) {
    plat::HMODULE frame = LoadFrameResources();
    ASSERT_NE(frame, nullptr);
    // The handle kept from the first call is returned before the name is used.
    EXPECT_EQ(LoadFrameResources(L"Lexicon.dll"), frame);
    EXPECT_EQ(plat::moduleFile(frame), dir / "IfLexicon.so");
    const plat::ui::DialogTemplate* main = LoadFrameDialogTemplate(16000);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->cx, 332);
    // Does nothing, as templates belong to their library; main must not be used once
    // FreeFrameResources has run.
    FreeFrameDialogTemplate(main);
    std::wstring title;
    EXPECT_EQ(LoadFrameString(22221, title), 5);
    EXPECT_EQ(title, L"Setup");
    FreeFrameResources();
    EXPECT_EQ(plat::getModuleHandle(L"IfLexicon.dll"), nullptr);
}

// Run by the child process of the next test. The load ends the process from within, so the failure
// is reached only if the call returns.
TEST(LoaderChild, AMissingLibraryEndsTheProcess) {
    LoadFrameResources(L"NoSuchLibrary.dll");
    ADD_FAILURE() << "the process went on";
}

TEST_F(LoaderTest, AMissingLibraryEndsTheProcessWithExitCode1AndLogs1603) {
    plat::Process child;
    plat::SpawnOptions opts;
    opts.nullStdio = true;
    ASSERT_EQ(
        child.start({plat::programFileHost().wstring(), L"--gtest_filter=LoaderChild.*"}, opts),
        0u);
    ASSERT_EQ(child.wait(36000000), 0u);  // ten hours of the scaled clock
    // A gtest run with a failed test commonly ends with 1 too, so the log checks below are what
    // show the loader's own exit.
    EXPECT_EQ(child.exitCode(), 1u);
    std::string log;
    ASSERT_EQ(plat::readFile(FrameLogPath(), log), 0u);
    EXPECT_NE(log.find("Unable to load "), std::string::npos) << log;
    // The logged name is that of the last attempt, with the program folder before it, so only the
    // file name is searched for.
    EXPECT_NE(log.find("NoSuchLibrary.dll"), std::string::npos) << log;
    EXPECT_NE(log.find("1603"), std::string::npos) << log;
}

TEST(FrameLog, OneTimeStampedLinePerMessage) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    std::tm t{};
    t.tm_year = 2024 - 1900;
    // Months count from 0, so 11 is the 12 that opens the logged date.
    t.tm_mon = 11;
    t.tm_mday = 4;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    plat::setFixedLocalTime(t);
    EXPECT_EQ(FrameLogPath(), L"C:\\WINDOWS\\hkinst.log");
    EXPECT_EQ(OpenFrameLog(), 0);
    WriteFrameLog(L"Processing XML param file: C:\\p.xml");
    WriteFrameLog(L"caf\u00e9");
    // Lifted before the ASSERT below, which leaves the test on failure and would otherwise keep
    // the fixed time for later tests.
    plat::setFixedLocalTime(std::nullopt);
    std::string log;
    ASSERT_EQ(plat::readFile(FrameLogPath(), log), 0u);
    // Lines end in CR LF and the text is UTF-8: U+00E9 becomes the bytes C3 A9.
    EXPECT_EQ(log,
              "12-04-2024,09:05:03 :  Processing XML param file: C:\\p.xml\r\n"
              "12-04-2024,09:05:03 :  caf\xC3\xA9\r\n");
}

}  // namespace
