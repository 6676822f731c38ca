/*
 * Checks the usage texts, the functions that turn words into repository choices, and the
 * conversion to a byte buffer. The fixture loads a sample repository into MirelDb before each of
 * its tests, which then change that shared state and read it back through fresh lookups. Printed
 * text is captured and compared with golden files or literals. Several tests build on the state
 * that their earlier steps left, so their lines cannot be reordered freely. The last two tests
 * need no repository.
 */
#include "engine/silent_params.h"

#include <gtest/gtest.h>

#include <cstring>

#include "engine/run_start.h"
#include "engine/run_start_testing.h"
#include "foundation/keyconverter.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

using namespace run_start_testing;

namespace {

// Compares with a golden file of testdata/; MIREL_UPDATE_GOLDEN=1 rewrites it instead.
void expectGolden(const std::string& actual, const char* name) {
    const auto file = testData(name);
    if (std::getenv("MIREL_UPDATE_GOLDEN")) {
        // Binary mode keeps the line feeds as they were printed. Nothing is compared on this path,
        // so a run that rewrites the files says nothing about whether the text is right.
        std::ofstream(file, std::ios::binary) << actual;
        return;
    }
    EXPECT_EQ(actual, readFile(file)) << "golden file " << file;
}

class SilentParamsTest : public RunStartTest {
protected:
    void SetUp() override {
        RunStartTest::SetUp();
        loadSample();
    }
    // Looks the option up again on each call, so it sees what the repository holds now. It is
    // meant for ids that exist, as the lookup result is not checked.
    static bool selected(const wchar_t* optionId) {
        return asSolutionOption(MirelDb->getSolutionOption(optionId, L"")).isSelected();
    }
    static int installMode() { return MirelDb->getUserInput().getInstallMode(); }
};

// A solution whose options have short names of six and seven characters, one option that is not
// available and one without a short name.
constexpr std::wstring_view kOptionsSolution =
    LR"(<_MirelRepository_>
<_Solutions_>
<_zelt.soln.agents_ _CmdLnID_="4" _DisplayTitle_="Agents" _SolutionID_="zelt.soln.agents" _Selected_="1">
<_SolutionOptions_>
<_zelt.soln.opt.oracle.agent_ _OptionID_="zelt.soln.opt.oracle.agent" _DisplayTitle_="Database agent"></_zelt.soln.opt.oracle.agent_>
<_zelt.soln.opt.mpl_ _OptionID_="zelt.soln.opt.mpl" _DisplayTitle_="Multi-path" _Available_="0"></_zelt.soln.opt.mpl_>
<_zelt.soln.opt.local_ _OptionID_="zelt.soln.opt.local" _DisplayTitle_="No short name"></_zelt.soln.opt.local_>
<_zelt.soln.opt.zrcache_ _OptionID_="zelt.soln.opt.zrcache" _DisplayTitle_="Cache"></_zelt.soln.opt.zrcache_>
</_SolutionOptions_>
</_zelt.soln.agents_>
</_Solutions_>
<_UserInput_></_UserInput_>
</_MirelRepository_>)";

}  // namespace

TEST_F(SilentParamsTest, UsageTexts) {
    expectGolden(consoleOf([] { ShowGeneralUsage(); }), "general_usage.txt");

    // A solution without options: no options placeholder and no options section.
    ASSERT_EQ(asSolution(MirelDb->getSolution(L"zelt.soln.dm.gui")).setSelected(true), 0);
    // Starts at -1 so that the 0 expected below must come from ShowUsage.
    int rc = -1;
    expectGolden(consoleOf([&] { rc = ShowUsage(); }), "usage_no_options.txt");
    EXPECT_EQ(rc, 0);

    // From here on a hand-made repository replaces the sample, and pointers into the old one must
    // not be used any more.
    delete MirelDb;
    MirelDb = new MirelRepository(std::wstring_view(L"MirelRepository"));
    std::unique_ptr<DbKey> tree(KeyConverter().convertXMLToDbKey(kOptionsSolution));
    ASSERT_TRUE(tree);
    // The children are cloned so that MirelDb does not share nodes with tree, which is destroyed
    // at the end of the test.
    for (DbKey* child : tree->children()) (void)MirelDb->addChild(child->clone());
    // Two of the four options are listed: ORACLE with two tabs, having six characters, and ZRCACHE
    // with one, having seven. The multi-path option is unavailable and the local one has no short
    // name.
    expectGolden(consoleOf([&] { rc = ShowUsage(); }), "usage_options.txt");
    EXPECT_EQ(rc, 0);

    // Nothing selected: three line feeds only.
    asSolution(MirelDb->getSolution(L"zelt.soln.agents")).setSelected(false);
    // Two of the line feeds are passed by ShowUsage and printLine adds the third.
    EXPECT_EQ(consoleOf([&] { rc = ShowUsage(); }), "\n\n\n");
    EXPECT_EQ(rc, kRunBadSolution);
}

// Mode 4 stands for the modes that are worded as a modification.
TEST_F(SilentParamsTest, OperationSummary) {
    EXPECT_EQ(consoleOf([] {
                  printOperationSummary(L"Mirel Volume Manager", 1, L"NODE1");
                  printOperationSummary(L"Mirel Volume Manager", 5, L"NODE1");
                  printOperationSummary(L"Mirel Volume Manager", 4, L"NODE1");
              }),
              "The solution \"Mirel Volume Manager\" will be installed on node \"NODE1\"\n"
              "The solution \"Mirel Volume Manager\" will be un-installed on node \"NODE1\"\n"
              "The solution \"Mirel Volume Manager\" will be modified on node \"NODE1\"\n");
}

TEST_F(SilentParamsTest, OptionsFromTheCommandLine) {
    struct Case {
        const wchar_t* line;
        int rc;
        std::vector<std::wstring> options;
    } cases[] = {
        {L"OPTIONS=\"MPL,NRP\"", 0, {L"MPL", L"NRP"}},
        {L"OPTIONS=\" MPL ,  BLINKCOPY \" NODE=N1", 0, {L"MPL", L"BLINKCOPY"}},
        {L"OPTIONS=MPL,,NRP", 0, {L"MPL", L"NRP"}},
        {L"OPTIONS=\"\"", kCmdGetFailed, {}},
        {L"OPTIONS=\"   \"", kCmdGetFailed, {}},
        {L"NODE=N1", kCmdGetFailed, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.line));
        CommandLineParams params;
        params.defineParameters();
        parse(params, c.line);
        // The old item must be gone in the failing cases too, which shows that getOptions empties
        // the list before it reads the parameter.
        std::vector<std::wstring> options{L"stale"};
        EXPECT_EQ(getOptions(params, options), c.rc);
        EXPECT_EQ(options, c.options);
    }
}

// The first case has a blank inside the folder name, which must not count as a blank folder.
TEST_F(SilentParamsTest, InstallDirectory) {
    struct Case {
        const wchar_t* line;
        int rc;
    } cases[] = {
        {L"INSTALLDIR=\"C:\\Program Files\\Calvory Mirel\"", 0},
        {L"INSTALLDIR=\"  \"", kCmdGetFailed},  // blank: the default folder applies
        {L"NODE=N1", kCmdGetFailed},
    };
    for (const auto& c : cases) {
        CommandLineParams params;
        params.defineParameters();
        parse(params, c.line);
        EXPECT_EQ(isInstallDirectoryProvided(params), c.rc) << plat::toUtf8(c.line);
    }
}

// The cases share one repository and run in order: UPGRADE stores 3, and the two refused words
// after it must leave that 3 in place. Moving a row means adjusting the expected modes.
TEST_F(SilentParamsTest, ModeWords) {
    struct Case {
        const wchar_t* word;
        int rc;
        int mode;  // stored afterwards (the previous one stays on a refusal)
    } cases[] = {
        {L"INSTALL", 0, 1},           {L"UNINSTALL", 0, 5}, {L"REPAIR", 0, 4},
        {L"ADD_REMOVE", 0, 2},        {L"UPGRADE", 0, 3},   {L"install", kRunBadInstallMode, 3},
        {L"", kRunBadInstallMode, 3},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(selectMode(c.word), c.rc) << plat::toUtf8(c.word);
        EXPECT_EQ(installMode(), c.mode) << plat::toUtf8(c.word);
    }
    EXPECT_TRUE(IsInstallModeValid(1));
    EXPECT_TRUE(IsInstallModeValid(5));
    // REPAIR stores 4 through selectMode, yet this check does not accept it.
    EXPECT_FALSE(IsInstallModeValid(4));

    // Removes the UserInput section while the repository itself stays, so the second half of the
    // check is what refuses. The word and the ids used below are known ones, so the error does not
    // come from a failed lookup. This has to be the last step, as the section is gone afterwards.
    MirelDb->getKey(L"UserInput")->destroy();
    EXPECT_EQ(selectMode(L"INSTALL"), kRunBadRepository);
    EXPECT_EQ(selectSolutions({L"VODServer"}), kRunBadRepository);
    EXPECT_EQ(selectOption(L"zelt.soln.opt.mpl", 1), kRunBadRepository);
}

TEST_F(SilentParamsTest, SolutionWords) {
    // Filter 2 gives the solutions that are selected at the time of the call.
    auto selectedIds = [] {
        std::vector<std::wstring> ids;
        for (DbKey* k : MirelDb->getSolutions(2)) ids.push_back(k->getName());
        return ids;
    };
    // A bad word, or a solution this media does not carry, selects nothing at all.
    EXPECT_EQ(selectSolutions({L"VODServer", L"vodserver"}), kRunBadSolution);
    // The accepted word stands first in both lists. If words were selected while still being
    // checked, it would stay selected and the next line would fail.
    EXPECT_EQ(selectSolutions({L"VODServer", L"RuloServer"}), kRunBadSolution);
    EXPECT_TRUE(selectedIds().empty());

    EXPECT_EQ(selectSolutions({L"ZIZODServer", L"VODClient"}), 0);
    EXPECT_EQ(selectedIds(),
              (std::vector<std::wstring>{L"zelt.soln.zizod.server", L"zelt.soln.dm.gui"}));
    // Their components are selected with them.
    EXPECT_FALSE(MirelDb->getComponents(2).empty());
}

TEST_F(SilentParamsTest, OptionSelection) {
    DbKey* mpl = MirelDb->getSolutionOption(L"zelt.soln.opt.mpl", L"");
    // Stops the test on a missing option, because the pointer is used further down to change its
    // availability.
    ASSERT_NE(mpl, nullptr);
    int available = -1;
    EXPECT_EQ(isFeatureAvailable(L"zelt.soln.opt.mpl", available), 0);
    EXPECT_EQ(available, 1);

    EXPECT_EQ(selectOption(L"zelt.soln.opt.mpl", 1), 0);
    EXPECT_TRUE(selected(L"zelt.soln.opt.mpl"));
    EXPECT_EQ(selectOption(L"zelt.soln.opt.mpl", 0), 0);
    EXPECT_FALSE(selected(L"zelt.soln.opt.mpl"));
    // Selected once more so that unselectOption has a selection to remove; the lines above removed
    // it through selectOption with 0.
    EXPECT_EQ(selectOption(L"zelt.soln.opt.mpl", 1), 0);
    EXPECT_EQ(unselectOption(L"zelt.soln.opt.mpl"), 0);
    EXPECT_FALSE(selected(L"zelt.soln.opt.mpl"));

    // The option is unselected at this point, so the refused selection below must leave it that
    // way.
    asSolutionOption(mpl).setAvailable(false);
    EXPECT_EQ(selectOption(L"zelt.soln.opt.mpl", 1), kRunFeatureUnavailable);
    EXPECT_FALSE(selected(L"zelt.soln.opt.mpl"));
    EXPECT_EQ(isFeatureAvailable(L"zelt.soln.opt.mpl", available), 0);
    EXPECT_EQ(available, 0);

    // Set to -1 again to show that the output is written as 0 even when the option does not exist.
    available = -1;
    EXPECT_EQ(isFeatureAvailable(L"zelt.soln.opt.none", available), kRunBadRepository);
    EXPECT_EQ(available, 0);
    EXPECT_EQ(selectOption(L"zelt.soln.opt.none", 1), kRunBadRepository);
    EXPECT_EQ(unselectOption(L"zelt.soln.opt.none"), kRunBadRepository);
}

// The room is one byte per character of the input, so text outside ASCII can be cut although it is
// short.
TEST(CStringToCharBuffer, Utf8CutAtCharacterBoundary) {
    struct Case {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"", ""},
        {L"C:\\Calvory", "C:\\Calvory"},
        {L"\u00e4b", "\xc3\xa4"},                   // 3 bytes needed, 2 fit: the b is cut
        {L"a\u20ac", "a"},                          // the euro sign's 3 bytes do not fit
        {L"\u00e4\u00e4xyz", "\xc3\xa4\xc3\xa4x"},  // 5 characters, 5 bytes of room
    };
    for (const auto& c : cases) {
        auto buffer = CStringToCharBuffer(c.text);
        ASSERT_TRUE(buffer);
        // Building the string stops at the first zero byte, so this compares the text up to its
        // end. The loop below covers the rest, including index text.size(), since the buffer is
        // one byte longer than the text has characters.
        EXPECT_EQ(std::string(buffer.get()), c.bytes);
        // The rest of the buffer, up to its last byte, stays zero.
        for (std::size_t i = c.bytes.size(); i <= c.text.size(); ++i) EXPECT_EQ(buffer[i], 0);
    }
}

TEST(OptionShortNames, FilledOnceInTableOrder) {
    EXPECT_EQ(initOptionShortNames(), 0);
    // The second call must not add the rows again, or the table would hold 28 of them instead of
    // 14.
    EXPECT_EQ(initOptionShortNames(), 0);
    const auto& rows = optionShortNames();
    ASSERT_EQ(rows.size(), 14u);
    EXPECT_EQ(rows.front().shortName, L"NRP");
    EXPECT_EQ(rows.back().optionId, L"zelt.soln.opt.oracle.agent");
}
