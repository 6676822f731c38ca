// Option lookups and the questions the wizard, the analysis and the engine ask about the
// selected solutions.
#include <gtest/gtest.h>

#include <algorithm>

#include "repository/prodinfo_testing.h"

using namespace prodinfo_testing;

namespace {

using Names = std::vector<std::wstring>;

// A lists c1 and c2 and has the options One (ONE) and Shared (SHARED); B lists C3, includes A
// twice and an unknown id, and has its own option Shared (lower-case command-line id); the
// language pack C lists c1 too and has no options. Nothing is selected.
const wchar_t* const kTree =
    LR"(<_R_>)"
    LR"(<_Components_><_c1_></_c1_><_c2_></_c2_><_c3_></_c3_></_Components_>)"
    LR"(<_InstallSequence_ _c1_="1" _c2_="2" _c3_="3"></_InstallSequence_>)"
    LR"(<_Solutions_>)"
    LR"(<_A_ _SolutionID_="zelt.soln.a" _Type_="3" _DisplayTitle_="Title A" _DisplaySubTitle_="Sub A")"
    LR"( _Version_="1.0" _RebootRequired_="1" _WarningMsgIDOnReboot_="1073807429")"
    LR"( _RemoteInstallable_="0" _Repairable_="1" _InstallPathSelectable_="0">)"
    LR"(<_Components_ _1_="c1" _2_="c2"></_Components_>)"
    LR"(<_PostInstallInstructions_><_P_ _Mode_="1" _MsgID_="read-a"></_P_></_PostInstallInstructions_>)"
    LR"(<_SolutionOptions_>)"
    LR"(<_One_ _OptionID_="opt.one" _CmdLnID_="ONE"></_One_>)"
    LR"(<_Shared_ _OptionID_="opt.shared" _CmdLnID_="SHARED"></_Shared_>)"
    LR"(</_SolutionOptions_></_A_>)"
    LR"(<_B_ _SolutionID_="zelt.soln.b" _Type_="6" _DisplayTitle_="Title B" _Version_="2.0")"
    LR"( _RebootRequired_="1" _WarningMsgIDOnReboot_="3221618691" _RemoteInstallable_="0")"
    LR"( _InstallPathSelectable_="1" _SupportURL_="http://b.example/help">)"
    LR"(<_Components_ _1_="C3"></_Components_>)"
    LR"(<_Include_ _1_="zelt.soln.a" _2_="zelt.soln.none" _3_="zelt.soln.a"></_Include_>)"
    LR"(<_PostInstallInstructions_><_P_ _Mode_="1" _MsgID_="read-b"></_P_></_PostInstallInstructions_>)"
    LR"(<_SolutionOptions_><_Shared_ _OptionID_="opt.shared" _CmdLnID_="shared"></_Shared_>)"
    LR"(</_SolutionOptions_><_CleanupOperations_ _Op_="1"></_CleanupOperations_></_B_>)"
    LR"(<_zelt.soln.dm.gui.lp_ _SolutionID_="zelt.soln.dm.gui.lp" _Type_="5" _RebootRequired_="0">)"
    LR"(<_Components_ _1_="c1"></_Components_></_zelt.soln.dm.gui.lp_>)"
    LR"(</_Solutions_></_R_>)";

// SetUp loads kTree before each test, after the base fixture's own SetUp has run. Tests then mark
// solutions with select() and compare keys by their path text.
class QueriesTest : public RepositoryTest {
protected:
    void SetUp() override {
        RepositoryTest::SetUp();
        load(kTree);
    }
    // Selected = 1 on the named solutions, 0 on the others.
    void select(const Names& names) {
        // Writes 0 on the solutions not named, so a second call replaces the first selection
        // instead of adding to it; the table test below relies on this between its rows. Names are
        // matched exactly against the key names (A, B), not the SolutionID, and the flag is not
        // passed on to components.
        for (DbKey* s : key(L"Solutions")->children()) {
            bool on = std::find(names.begin(), names.end(), s->getName()) != names.end();
            s->setIntProperty(L"Selected", on ? 1 : 0);
        }
    }
    // Turns a missing key into a text, so a lookup that finds nothing fits the same table as one
    // that finds a key, and a failure prints readable paths.
    std::wstring pathOf(const DbKey* k) const { return k ? k->getPath() : L"<null>"; }
    std::wstring path(const wchar_t* p) const { return pathOf(key(p)); }
};

}  // namespace

// Only B is selected while A comes first in key order, so a search over the selected solutions and
// one over all of them give different keys. With an empty solution id the command-line lookup does
// the first (SHARED gives B's option) and the OptionID lookup the second (opt.shared gives A's).
TEST_F(QueriesTest, OptionLookups) {
    select({L"B"});
    struct Case {
        const char* label;
        DbKey* found;
        std::wstring expected;
    } cases[] = {
        {"command-line id and solution id in another case",
         repo_.getSolutionOptionByCmdLnID(L"one", L"ZELT.SOLN.A"),
         path(L"Solutions\\A\\SolutionOptions\\One")},
        {"an unselected solution named by id is searched",
         repo_.getSolutionOptionByCmdLnID(L"Shared", L"zelt.soln.a"),
         path(L"Solutions\\A\\SolutionOptions\\Shared")},
        {"empty solution id: only the selected solutions, though A comes first",
         repo_.getSolutionOptionByCmdLnID(L"SHARED", L""),
         path(L"Solutions\\B\\SolutionOptions\\Shared")},
        {"empty solution id: an option of an unselected solution is not found",
         repo_.getSolutionOptionByCmdLnID(L"ONE", L""), L"<null>"},
        {"unknown solution id", repo_.getSolutionOptionByCmdLnID(L"ONE", L"zelt.soln.x"),
         L"<null>"},
        {"empty command-line id names nothing",
         repo_.getSolutionOptionByCmdLnID(L"", L"zelt.soln.dm.gui.lp"), L"<null>"},
        {"option id over all solutions: the first in key order",
         repo_.getSolutionOption(L"OPT.SHARED", L""),
         path(L"Solutions\\A\\SolutionOptions\\Shared")},
        {"option id in a named solution", repo_.getSolutionOption(L"opt.shared", L"zelt.soln.b"),
         path(L"Solutions\\B\\SolutionOptions\\Shared")},
        {"the solution id itself must match exactly",
         repo_.getSolutionOption(L"opt.one", L"ZELT.SOLN.A"), L"<null>"},
        {"solution of a component: the first of all", repo_.getSolutionOfComponent(L"C1"),
         path(L"Solutions\\A")},
        {"no solution lists the component", repo_.getSolutionOfComponent(L"c9"), L"<null>"},
        {"cleanup operations", repo_.getCleanupOperations(L"zelt.soln.b"),
         path(L"Solutions\\B\\CleanupOperations")},
        {"solution without cleanup operations", repo_.getCleanupOperations(L"zelt.soln.a"),
         L"<null>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both A and B have an option named Shared, so only the full path tells which of them was
        // found.
        EXPECT_EQ(pathOf(c.found), c.expected);
    }
}

TEST_F(QueriesTest, ListsOverSolutions) {
    select({L"B", L"zelt.soln.dm.gui.lp"});
    // A is left unselected. First argument 2 takes options from the selected solutions only: B
    // gives Shared, the pack has none. With 3, A's One and Shared come before B's Shared, in key
    // order and without merging the equal names; 5 gives an empty list.
    EXPECT_EQ(namesOf(repo_.getSolutionOptions(2, 3)), Names{L"Shared"});
    EXPECT_EQ(namesOf(repo_.getSolutionOptions(3, 3)), (Names{L"One", L"Shared", L"Shared"}));
    EXPECT_TRUE(repo_.getSolutionOptions(5, 3).empty());
    // Unknown ids are skipped, repeats kept.
    EXPECT_EQ(namesOf(repo_.getIncludedSolutions()), (Names{L"A", L"A"}));

    // Only selected solutions give a type; c1 is listed by the unselected A as well.
    EXPECT_EQ(repo_.getComponentSolutionType(L"c3"), 6);
    // A has type 3 and the selected language pack type 5, so 5 shows that A was passed over; the
    // upper-case name shows that case is ignored.
    EXPECT_EQ(repo_.getComponentSolutionType(L"C1"), 5);
    EXPECT_EQ(repo_.getComponentSolutionType(L"c2"), 1);  // only A lists it
    // 1 is the answer both for a component that only an unselected solution lists and for one that
    // no solution lists.
    EXPECT_EQ(repo_.getComponentSolutionType(L"c9"), 1);
}

TEST_F(QueriesTest, AnswersForTheSelectedSolutions) {
    // The message texts expected for the WarningMsgIDOnReboot values of A and B. B's 3221618691 is
    // above 2147483647, so it fits an unsigned 32-bit number but not a signed one.
    const std::wstring statusText = L"Status";
    const std::wstring badParameter = L"Bad Parameter value.";
    const std::wstring defaultURL = L"http://support.calvory.example/mirel";
    struct Case {
        const char* label;
        Names selected;
        bool reboot, remote, repairable, pathSelectable, hasOptions, languagePack;
        int titleRc;
        std::wstring title;
        int subTitleRc;
        std::wstring version, supportURL;
        Names warnings;
        std::wstring instructions;
    } cases[] = {
        // clang-format off
        {"nothing selected", {}, false, false, false, false, false, false, 10, L"", 10, L"",
         defaultURL, {}, L""},
        {"A", {L"A"}, true, false, true, false, true, false, 0, L"Title A", 0, L"1.0", defaultURL,
         {statusText}, L"read-a"},
        // B comes first: its missing subtitle is the answer though the language pack has none
        // either; the language pack is remote-installable by default.
        {"B and the language pack",
         {L"B", L"zelt.soln.dm.gui.lp"},
         true, true, false, true, true, true, 0, L"Title B", 10, L"2.0", L"http://b.example/help",
         {badParameter}, L"read-b"},
        {"all", {L"A", L"B", L"zelt.soln.dm.gui.lp"}, true, true, true, true, true, true, 0,
         L"Title A", 0, L"1.0", defaultURL, {statusText, badParameter}, L"read-aread-b"},
        // clang-format on
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        select(c.selected);
        // One selected solution with the flag is enough for a yes. For B and the language pack,
        // B's RebootRequired of 1 outweighs the pack's 0, and the pack's default for
        // RemoteInstallable outweighs B's 0.
        EXPECT_EQ(repo_.isRebootRequired(), c.reboot);
        EXPECT_EQ(repo_.isRemoteInstallable(), c.remote);
        EXPECT_EQ(repo_.isRepairable(), c.repairable);
        EXPECT_EQ(repo_.isInstallPathSelectable(), c.pathSelectable);
        EXPECT_EQ(repo_.hasSolutionOptions(), c.hasOptions);
        EXPECT_EQ(repo_.isLanguagePackSelected(), c.languagePack);
        // Both start empty in each row, because a title already in the out text would count as an
        // answer, as the end of this test shows.
        std::wstring title, subTitle;
        EXPECT_EQ(repo_.getSolutionTitle(title), c.titleRc);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(repo_.getSolutionSubTitle(subTitle), c.subTitleRc);
        EXPECT_EQ(repo_.getSelectedSolutionVersion(), c.version);
        // Preset to see it replaced, even with nothing selected. The first selected solution
        // decides: in the last row A has no SupportURL, so the default comes back although B has
        // one.
        std::wstring url = L"old";
        EXPECT_EQ(repo_.getSupportURL(url), 0);
        EXPECT_EQ(url, c.supportURL);
        // An entry already in the list must survive: warnings are appended behind it, in key
        // order.
        Names warnings{L"kept"};
        EXPECT_EQ(repo_.getRebootWarnings(warnings), 0);
        Names expected{L"kept"};
        expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(warnings, expected);
        // The texts of the selected solutions are joined in key order with nothing between them,
        // giving read-aread-b for all. kTree has no entry with Mode 2, so that mode gives an empty
        // text.
        EXPECT_EQ(repo_.getPostInstallInstructions(1), c.instructions);
        EXPECT_EQ(repo_.getPostInstallInstructions(2), L"");
        for (const auto& name : {L"A", L"b", L"ZELT.SOLN.DM.GUI.LP"}) {
            bool on = false;
            for (const auto& s : c.selected) on = on || plat::iequals(s, name);
            EXPECT_EQ(repo_.isSolutionSelected(name), on) << plat::toUtf8(name);
        }
    }

    // With nothing selected a title already in the out text stays and counts as an answer.
    select({});
    // The first row made the same call with an empty text and got 10; the text passed in is what
    // turns the result into 0.
    std::wstring title = L"earlier";
    EXPECT_EQ(repo_.getSolutionTitle(title), 0);
    EXPECT_EQ(title, L"earlier");
    std::wstring note = L"untouched";
    EXPECT_EQ(repo_.getPostRebootNote(note), 0);
    EXPECT_EQ(note, L"untouched");
}

// Ids are compared as a whole and ignoring case: a known id without its .lp ending fails, and so
// does one with a character added at the end.
TEST_F(QueriesTest, LanguagePackIds) {
    for (const wchar_t* id : {L"zelt.soln.vod.server.lp", L"ZELT.SOLN.DM.GUI.LP",
                              L"zelt.soln.zizod.server.LP", L"Zelt.Soln.Dmha.Gui.Lp"})
        EXPECT_TRUE(repo_.isLanguagePackSolution(id)) << plat::toUtf8(id);
    for (const wchar_t* id : {L"zelt.soln.vod.server", L"zelt.soln.dm.gui.lp2", L""})
        EXPECT_FALSE(repo_.isLanguagePackSolution(id)) << plat::toUtf8(id);
}
