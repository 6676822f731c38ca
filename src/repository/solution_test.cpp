// Solution and SolutionOption accessors: selection cascades, lists, and texts from the message
// table.
#include "repository/solution.h"

#include <gtest/gtest.h>

#include <set>

#include "repository/component.h"
#include "repository/prodinfo_testing.h"
#include "repository/solution_option.h"

using namespace prodinfo_testing;

namespace {

using Names = std::vector<std::wstring>;

// P is a combination parent of X; Q is a plain parent of Y. Solution S lists R and Q and has the
// options One (X) and Two (Y); solution T includes S.
const wchar_t* const kTree =
    LR"(<_R_>)"
    LR"(<_Components_><_P_ _IsComboOption_="1"></_P_><_X_ _OptionOf_="P"></_X_>)"
    LR"(<_Q_><_Part_></_Part_></_Q_><_Y_ _OptionOf_="Q"></_Y_><_R_></_R_></_Components_>)"
    LR"(<_InstallSequence_ _P_="1" _X_="2" _Q_="3" _Y_="4" _R_="5"></_InstallSequence_>)"
    LR"(<_Solutions_>)"
    LR"(<_S_ _SolutionID_="zelt.soln.s" _DisplayTitle_="Solution S">)"
    LR"(<_Components_ _1_="R" _2_="Missing" _3_="Q"></_Components_>)"
    LR"(<_SolutionOptions_>)"
    LR"(<_One_ _OptionID_="opt.one" _DisplayTitle_="Option One"><_Components_ _1_="X"></_Components_>)"
    LR"(<_Include_ _1_="OPT.TWO" _2_="opt.none" _3_=""></_Include_></_One_>)"
    LR"(<_Two_ _OptionID_="opt.two" _DisplayTitle_="Option Two"><_Components_ _1_="Y" _2_="Q\Part"></_Components_></_Two_>)"
    LR"(</_SolutionOptions_></_S_>)"
    LR"(<_T_ _SolutionID_="zelt.soln.t"><_Include_ _1_="zelt.soln.s" _2_="zelt.soln.gone"></_Include_>)"
    LR"(<_Exclude_ _1_="zelt.soln.x"></_Exclude_></_T_>)"
    LR"(</_Solutions_></_R_>)";

// Each test gets kTree loaded afresh, and the helpers wrap keys of that loaded tree. A view made
// later, or a look at Components, therefore sees what an earlier view wrote, which the selection
// tests below rely on.
class SolutionTest : public RepositoryTest {
protected:
    void SetUp() override {
        // The base fixture is set up first, before load() is called on it.
        RepositoryTest::SetUp();
        load(kTree);
    }
    SolutionView solution(const wchar_t* name) {
        return asSolution(key(std::wstring(L"Solutions\\") + name));
    }
    SolutionOptionView option(const wchar_t* name) {
        return asSolutionOption(key(std::wstring(L"Solutions\\S\\SolutionOptions\\") + name));
    }
    // Collects the names of the selected keys directly below Components, so Part below Q is not
    // looked at. Being a set, the result says nothing about install order; the tests that care
    // about order compare the lists from getComponents instead.
    std::set<std::wstring> selectedComponents() {
        std::set<std::wstring> out;
        for (DbKey* c : key(L"Components")->children())
            if (asComponent(c).isSelected()) out.insert(c->getName());
        return out;
    }
};

// A solution entry built from text, under a Solutions key of its own (no repository needed).
std::unique_ptr<DbKey> entry(std::wstring_view body) { return parseTree(body); }

}  // namespace

// Option One lists just X. P is added because X names it in OptionOf and P has IsComboOption 1.
// Option Two lists Y, whose parent Q has no such flag, so Q is not added. Solution S lists R,
// Missing and Q in that order, but Q has place 3 and R place 5 in InstallSequence, so Q comes
// first.
TEST_F(SolutionTest, OptionComponentsPutTheComboParentFirst) {
    EXPECT_EQ(namesOf(option(L"One").getComponents()), (Names{L"P", L"X"}));
    // "Q\Part" names a key below a component, not a component.
    EXPECT_EQ(namesOf(option(L"Two").getComponents()), Names{L"Y"});
    // A solution's own components come in install order; names without a key are left out.
    EXPECT_EQ(namesOf(solution(L"S").getComponents()), (Names{L"Q", L"R"}));
}

// Selecting an option also selects the parent of its component, whichever kind it is. Deselecting
// treats the kinds differently: a combination parent leaves with its option, while a plain parent
// keeps the state it had.
TEST_F(SolutionTest, SelectingAnOptionCascades) {
    using Set = std::set<std::wstring>;
    // The whole set of selected components is compared before and after, so a component that is
    // selected or dropped by mistake fails the row just as a missing one does.
    struct Case {
        const char* label;
        const wchar_t* option;
        Set before;
        bool select;
        Set after;
    } cases[] = {
        {"combination parent with its option", L"One", {}, true, {L"P", L"X"}},
        {"combination parent leaves with it", L"One", {L"P", L"X"}, false, {}},
        {"plain parent comes along", L"Two", {}, true, {L"Q", L"Y"}},
        {"selected plain parent stays", L"Two", {L"Q", L"Y"}, false, {L"Q"}},
        {"unselected plain parent stays out", L"Two", {L"Y"}, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // The tree is loaded once for the whole test, so each row must set every component,
        // selected or not. Otherwise P and X from the first row would still be selected in the
        // third, which starts from nothing.
        for (DbKey* comp : key(L"Components")->children())
            asComponent(comp).setSelected(c.before.count(comp->getName()) > 0);
        // The view is made again in each row, because the rows switch between options One and Two.
        SolutionOptionView opt = option(c.option);
        EXPECT_EQ(opt.setSelected(c.select), 0);
        EXPECT_EQ(opt.isSelected(), c.select);
        EXPECT_EQ(selectedComponents(), c.after);
    }
}

// Deselecting every option of a selected solution (as an unattended run does before it selects
// the options of its command line) keeps the solution's own components, a combination parent
// among them; a parent it does not list still leaves with the option.
TEST_F(RepositoryTest, DeselectingAnOptionKeepsTheSelectedSolutionsOwnParent) {
    // P and Q are both combination parents, and the difference lies in the solution: S lists P
    // among its own components and does not list Q. X brings P along, Y brings Q.
    load(
        LR"(<_R_><_Components_><_P_ _IsComboOption_="1"></_P_><_X_ _OptionOf_="P"></_X_>)"
        LR"(<_Q_ _IsComboOption_="1"></_Q_><_Y_ _OptionOf_="Q"></_Y_></_Components_>)"
        LR"(<_Solutions_><_S_ _SolutionID_="s"><_Components_ _1_="P"></_Components_>)"
        LR"(<_SolutionOptions_><_One_ _OptionID_="one"><_Components_ _1_="X"></_Components_>)"
        LR"(</_One_><_Two_ _OptionID_="two"><_Components_ _1_="Y"></_Components_></_Two_>)"
        LR"(</_SolutionOptions_></_S_></_Solutions_></_R_>)");
    SolutionView s = asSolution(key(L"Solutions\\S"));
    // The solution has to be selected before the options are touched, since P is kept for the sake
    // of a selected solution. This step already selects P, before option One asks for it.
    ASSERT_EQ(s.setSelected(true), 0);
    for (const wchar_t* name : {L"One", L"Two"}) {
        SolutionOptionView opt =
            asSolutionOption(key(L"Solutions\\S\\SolutionOptions\\" + std::wstring(name)));
        // Each option is selected and then deselected, so the parent really is brought in first
        // and the second call has something to take out.
        ASSERT_EQ(opt.setSelected(true), 0);
        ASSERT_EQ(opt.setSelected(false), 0);
    }
    auto selected = [&](const wchar_t* c) {
        return asComponent(key(L"Components\\" + std::wstring(c))).isSelected();
    };
    // P outlives option One because S lists it. Q was selected by option Two alone and goes when
    // that option does.
    EXPECT_TRUE(selected(L"P"));
    EXPECT_FALSE(selected(L"X"));
    EXPECT_FALSE(selected(L"Q"));
    EXPECT_FALSE(selected(L"Y"));
}

// Only the solution's own components follow its selection. P, X and Y belong to options or their
// parents and stay out, and the listed name Missing, which has no key, does not make the call
// fail.
TEST_F(SolutionTest, SelectingASolutionSelectsItsComponents) {
    SolutionView s = solution(L"S");
    EXPECT_EQ(s.setSelected(true), 0);
    // The stored text is checked as well as the accessor, since other code may read the property
    // directly.
    EXPECT_EQ(keyacc::readText(*s.get(), L"Selected"), L"1");
    EXPECT_EQ(selectedComponents(), (std::set<std::wstring>{L"Q", L"R"}));
    // Deselecting takes Q and R out again, so the set is empty; no option was selected that could
    // have kept one of them.
    s.setSelected(false);
    EXPECT_FALSE(s.isSelected());
    EXPECT_TRUE(selectedComponents().empty());
}

// The first argument picks the list, 1 for Include and 0 for Exclude. The second picks the form, 0
// for the IDs as written and 1 for the display titles of the entries found.
TEST_F(SolutionTest, IncludeAndExcludeLists) {
    SolutionView t = solution(L"T");
    EXPECT_EQ(t.getIncludeExclude(1, 0), (Names{L"zelt.soln.s", L"zelt.soln.gone"}));
    // A title needs an entry to read it from. The ID zelt.soln.gone matches no solution and drops
    // out, leaving one title for two IDs. The excluded zelt.soln.x has no solution either, so its
    // title list is empty.
    EXPECT_EQ(t.getIncludeExclude(1, 1), Names{L"Solution S"});
    EXPECT_EQ(t.getIncludeExclude(0, 0), Names{L"zelt.soln.x"});
    EXPECT_TRUE(t.getIncludeExclude(0, 1).empty());

    SolutionOptionView one = option(L"One");
    // The third Include value is empty and is left out even when the IDs are asked for.
    EXPECT_EQ(one.getIncludeExcludeList(1, 0), (Names{L"OPT.TWO", L"opt.none"}));
    // OPT.TWO finds the option whose ID is opt.two, so the match ignores case. The ID opt.none
    // finds nothing and gives no title.
    EXPECT_EQ(one.getIncludeExcludeList(1, 1), Names{L"Option Two"});
    // An option outside a solution has no options to name.
    std::unique_ptr<DbKey> detached(one.get()->clone());
    EXPECT_TRUE(asSolutionOption(detached.get()).getIncludeExcludeList(1, 1).empty());
    // The IDs come from the option's own Include list, so the clone still gives both without a
    // solution around it.
    EXPECT_EQ(asSolutionOption(detached.get()).getIncludeExcludeList(1, 0).size(), 2u);
}

// One entry carries options, products and checks together, and no repository is loaded, so these
// accessors have to work from the entry alone.
TEST(SolutionLists, OptionFilterProductsAndChecks) {
    auto s = entry(
        LR"(<_S_><_SolutionOptions_><_O1_ _Selected_="1"></_O1_><_O2_ _Selected_="0"></_O2_><_O3_></_O3_>)"
        LR"(<_O4_ _Selected_="2"></_O4_></_SolutionOptions_>)"
        LR"(<_MustExistProducts_><_A_ _Mode_="1" _IsParent_="1" _ProductID_="pa"></_A_>)"
        LR"(<_B_ _Mode_="4" _IsParent_="2" _ProductID_="pb"></_B_><_C_ _IsParent_="1" _ProductID_="pc"></_C_>)"
        LR"(</_MustExistProducts_>)"
        LR"(<_SystemChecks_><_C1_ _Mode_="1" _Name_="OS"></_C1_><_C2_ _Mode_="1"></_C2_>)"
        LR"(<_C3_ _Mode_="5" _Name_="OS"></_C3_><_C4_ _Name_="OS"></_C4_></_SystemChecks_></_S_>)");
    SolutionView v = asSolution(s.get());
    // Filter 2 takes options whose Selected is 1. Filter 4 takes those that have the property with
    // another value, so O4 with 2 counts as unselected, and O3, which lacks the property, is in
    // neither list. Filters 3 and 7 give all four.
    EXPECT_EQ(namesOf(v.getSolutionOptions(2)), Names{L"O1"});
    EXPECT_EQ(namesOf(v.getSolutionOptions(4)), (Names{L"O2", L"O4"}));
    EXPECT_EQ(v.getSolutionOptions(3).size(), 4u);
    EXPECT_EQ(v.getSolutionOptions(7).size(), 4u);

    // With 3 the entries of MustExistProducts are read. A mode of 10 takes all three, C included
    // although it has no Mode, while a mode of 1 leaves only A. For the list numbers 5 and 1 this
    // entry has nothing to give.
    EXPECT_EQ(namesOf(v.getProducts(3, 10)), (Names{L"A", L"B", L"C"}));
    EXPECT_EQ(namesOf(v.getProducts(3, 1)), Names{L"A"});
    EXPECT_TRUE(v.getProducts(5, 10).empty());
    EXPECT_TRUE(v.getProducts(1, 10).empty());
    // IsParent must be exactly 1: B has 2 and is left out. Mode plays no part, so C counts without
    // one.
    EXPECT_EQ(v.getParentProductIDs(), (Names{L"pa", L"pc"}));

    // A solution matches the check name exactly, an empty name only unnamed entries; an option's
    // empty name takes every entry of the mode.
    EXPECT_EQ(namesOf(v.getSystemChecksForMode(1, L"OS")), Names{L"C1"});
    EXPECT_EQ(namesOf(v.getSystemChecksForMode(1, L"")), Names{L"C2"});
    EXPECT_TRUE(v.getSystemChecksForMode(1, L"os").empty());
    // The option view is laid over the same key as the solution view, so both read identical
    // SystemChecks and any difference in the results comes from the accessors.
    SolutionOptionView o = asSolutionOption(s.get());
    EXPECT_EQ(namesOf(o.getSystemChecksForMode(1, L"")), (Names{L"C1", L"C2"}));
    EXPECT_EQ(namesOf(o.getSystemChecksForMode(1, L"OS")), Names{L"C1"});
    // Without a mode every check is returned, among them C4, which has no Mode.
    EXPECT_EQ(o.getSystemChecks().size(), 4u);
}

TEST(SolutionFlags, DefaultsAndTests) {
    // Each row writes one value under all four property names, so its columns show how each
    // accessor reads that same value. A selected solution has 1 or 3; RemoteInstallable and an
    // option's Selected need exactly 1; Available and DefaultSelected accept anything but 0. For 3
    // that gives true, false, false, true, true.
    struct Case {
        const wchar_t* value;
        bool solutionSelected, remoteInstallable, optionSelected, optionAvailable, defaultSelected;
    } cases[] = {
        {nullptr, false, true, false, true, true}, {L"1", true, true, true, true, true},
        {L"3", true, false, false, true, true},    {L"2", false, false, false, true, true},
        {L"0", false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : L"(missing)");
        DbKey k(L"K");
        // With a null value nothing is written, so the row tests the defaults: not selected, but
        // installable remotely, available and selected by default.
        for (const wchar_t* p :
             {L"Selected", L"RemoteInstallable", L"Available", L"DefaultSelected"})
            if (c.value) k.setStringProperty(p, c.value);
        EXPECT_EQ(asSolution(&k).isSelected(), c.solutionSelected);
        EXPECT_EQ(asSolution(&k).isRemoteInstallable(), c.remoteInstallable);
        EXPECT_EQ(asSolutionOption(&k).isSelected(), c.optionSelected);
        EXPECT_EQ(asSolutionOption(&k).isAvailable(), c.optionAvailable);
        EXPECT_EQ(asSolutionOption(&k).isDefaultSelected(), c.defaultSelected);
    }
    DbKey bare(L"K");
    // A missing command line ID reads as -1, which keeps it apart from an ID of 0, whereas a
    // missing type reads as 0.
    EXPECT_EQ(asSolution(&bare).getCmdLnID(), -1);
    EXPECT_EQ(asSolution(&bare).getType(), 0);
}

// Texts of the message table (loaded from the staged language module).
class SolutionTextTest : public RepositoryTest {};

TEST_F(SolutionTextTest, MessagesComeFromTheTable) {
    const std::wstring reboot =
        L"You must reboot your local computer to complete the operation. "
        L"Do you want to reboot your local computer now?";
    const std::wstring exitApps = L"Exit all running applications";
    const std::wstring configure =
        L"After the reboot completes, run the Rulo Configuration Wizard to configure your cluster.";
    // X is selected, Y is not. 0xC00A005F takes the product name as its insert.
    load(
        LR"(<_R_><_Components_><_X_ _Selected_="1"></_X_><_Y_></_Y_></_Components_>)"
        LR"(<_Solutions_><_S_ _WarningMsgIDOnReboot_="1073807549">)"
        LR"(<_PreReqMsgs_><_A_ _Mode_="1" _MsgID_="1073807646"></_A_><_B_ _Mode_="5" _MsgID_="1073807646"></_B_>)"
        LR"(<_C_ _Mode_="1" _MsgID_="0"></_C_><_D_ _Mode_="1"></_D_></_PreReqMsgs_>)"
        LR"(<_WarningMsgs_>)"
        LR"(<_W1_ _Mode_="1" _MsgID_="3221880927" _Param1_="Mail"><_SelectedComponents_ _1_="Gone" _2_="X">)"
        LR"(</_SelectedComponents_></_W1_>)"
        LR"(<_W2_ _Mode_="1" _MsgID_="1073807646"><_SelectedComponents_ _1_="Y"></_SelectedComponents_></_W2_>)"
        LR"(<_W3_ _Mode_="1" _MsgID_="1073807646"><_SelectedComponents_ _1_="X"></_SelectedComponents_></_W3_>)"
        LR"(<_W4_ _Mode_="1" _MsgID_="1073807646"></_W4_></_WarningMsgs_>)"
        LR"(<_PostInstallInstructions_><_P1_ _Mode_="1" _MsgID_="1073807646"></_P1_>)"
        LR"(<_P2_ _Mode_="1" _MsgID_="-1073675946"></_P2_><_P3_ _Mode_="4" _MsgID_="see readme.txt"></_P3_>)"
        LR"(</_PostInstallInstructions_>)"
        LR"(<_HowTo_><_H1_ _Mode_="1" _MsgID_="http://a.example"></_H1_><_H2_ _Mode_="1" _MsgID_="http://b.example">)"
        LR"(</_H2_><_H3_ _Mode_="1"></_H3_></_HowTo_></_S_></_Solutions_></_R_>)");
    SolutionView s = asSolution(key(L"Solutions\\S"));
    EXPECT_EQ(s.getRebootWarning(), reboot);
    // Only A contributes: B has another mode, C has the ID 0, which stands for no message, and D
    // has no ID. Each text is followed by a blank line, the last one too.
    EXPECT_EQ(s.getPreReqMsgs(1), exitApps + L"\n\n");
    // W1 appears although its list also names Gone, which is no component here; X being selected
    // is enough. Its Param1 fills the insert. The second text stands once in the result, though
    // W2, W3 and W4 all carry its ID.
    EXPECT_EQ(
        s.getWarningMsgs(1),
        L"Product Mail is not supported with your current configuration\n\n" + exitApps + L"\n\n");
    // P1 and P2 both have mode 1, and the result is the text of the later one alone. P2 writes its
    // ID as a negative number, which is 0xC0010156 in 32 bits.
    EXPECT_EQ(s.getPostInstallInstructions(1), configure + L"\n\n");
    // A MsgID that is no number is itself the text and comes back as written, with no blank line
    // after it.
    EXPECT_EQ(s.getPostInstallInstructions(4), L"see readme.txt");
    EXPECT_EQ(s.getPostInstallInstructions(5), L"");
    // The later of the two entries with a MsgID wins, and H3, which has none, does not blank the
    // result.
    EXPECT_EQ(s.getHowTo(1), L"http://b.example");
    EXPECT_EQ(s.getKnownIssues(1), L"");

    // This key is in no repository and has no lists, and the accessors answer with empty text.
    DbKey bare(L"S");
    EXPECT_EQ(asSolution(&bare).getRebootWarning(), L"");
    EXPECT_EQ(asSolution(&bare).getWarningMsgs(1), L"");
}

TEST_F(SolutionTextTest, OptionTitleAndDescription) {
    // Title and description get the same ID in nearly every row, so a row where the two results
    // differ shows the rule on the top bit. Whenever an ID is missing, zero, unreadable or without
    // a text in the table, both fall back to DisplayTitle.
    struct Case {
        const wchar_t* titleId;
        const wchar_t* descriptionId;
        const wchar_t* title;
        const wchar_t* description;
    } cases[] = {
        {nullptr, nullptr, L"Plain", L"Plain"},
        {L"0", L"0", L"Plain", L"Plain"},
        {L"1073807513", L"1073807513", L"Reboot", L"Reboot"},  // 0x40010099
        {L"1073807361", L"1073807361", L"Plain", L"Plain"},    // no text for 0x40010001
        {L"not a number", L"", L"Plain", L"Plain"},
        // An id with the top bit set is no title id, but any id is a description id.
        {L"3221291350", L"3221291350", L"Plain",
         L"After the reboot completes, run the Rulo Configuration Wizard to configure your "
         L"cluster."},
        {L"-1073675946", L"-1073675946", L"Plain",
         L"After the reboot completes, run the Rulo Configuration Wizard to configure your "
         L"cluster."},
    };
    for (const auto& c : cases) {
        DbKey k(L"O");
        k.setStringProperty(L"DisplayTitle", L"Plain");
        if (c.titleId) k.setStringProperty(L"DisplayTitleMsgID", c.titleId);
        if (c.descriptionId) k.setStringProperty(L"DescriptionMsgID", c.descriptionId);
        EXPECT_EQ(asSolutionOption(&k).getDisplayTitle(), c.title)
            << (c.titleId ? c.titleId : L"-");
        EXPECT_EQ(asSolutionOption(&k).getDescription(), c.description)
            << (c.descriptionId ? c.descriptionId : L"-");
    }
    // With neither an ID nor a DisplayTitle there is nothing to fall back to, and the title is
    // empty.
    DbKey bare(L"O");
    EXPECT_EQ(asSolutionOption(&bare).getDisplayTitle(), L"");
}

TEST_F(SolutionTextTest, UninstallComponentsAndCustomOptions) {
    load(
        LR"(<_R_><_Components_><_A_></_A_><_B_></_B_></_Components_>)"
        LR"(<_Solutions_><_S_><_UnInstallComponents_><_B_ _Mode_="5"></_B_><_Gone_ _Mode_="5"></_Gone_>)"
        LR"(<_A_ _Mode_="1"></_A_></_UnInstallComponents_>)"
        LR"(<_CustomOptions_ _Name_="ClusterSettings"><_Port_ _Key_="HBPORT"></_Port_></_CustomOptions_>)"
        LR"(</_S_></_Solutions_></_R_>)");
    SolutionView s = asSolution(key(L"Solutions\\S"));
    // The entries below UnInstallComponents only name components. Gone has the right mode but no
    // key below Components, so it is left out.
    EXPECT_EQ(namesOf(s.getUnInstallComponents(5)), Names{L"B"});
    EXPECT_EQ(namesOf(s.getUnInstallComponents(1)), Names{L"A"});
    // The name is a property of the CustomOptions key itself, while the options are the keys below
    // it.
    EXPECT_EQ(s.getCustomOptionsName(), L"ClusterSettings");
    EXPECT_EQ(namesOf(s.getCustomOptions()), Names{L"Port"});
}

// A plan's keys get these classes back by KeyType; clones keep them.
TEST(SolutionClasses, RebuiltByKeyTypeAndCloned) {
    // KeyType 2 is a solution, 3 an option and 1 a component. M has 9, so it must not come back as
    // a Solution.
    auto plan = parseTree(
        LR"(<_Plan_><_S_ _KeyType_="2" _SolutionID_="s"><_SolutionOptions_>)"
        LR"(<_O_ _KeyType_="3" _OptionID_="o"></_O_></_SolutionOptions_></_S_>)"
        LR"(<_C_ _KeyType_="1" _Version_="5.1"></_C_><_M_ _KeyType_="9"></_M_></_Plan_>)");
    std::unique_ptr<DbKey> rebuilt(rebuildTypedKey(*plan));
    // The pointer belongs to the rebuilt tree, which has to stay alive for as long as s is used.
    auto* s = dynamic_cast<Solution*>(rebuilt->getKey(L"S"));
    ASSERT_NE(s, nullptr);
    EXPECT_NE(dynamic_cast<SolutionOption*>(rebuilt->getKey(L"S\\SolutionOptions\\O")), nullptr);
    EXPECT_NE(dynamic_cast<Component*>(rebuilt->getKey(L"C")), nullptr);
    EXPECT_EQ(asComponent(rebuilt->getKey(L"C")).getVersion(), L"5.1");
    EXPECT_EQ(dynamic_cast<Solution*>(rebuilt->getKey(L"M")), nullptr);

    // The clone takes the sub-keys along with their classes, and it has no parent even though S
    // sits below Plan, so the caller owns it.
    std::unique_ptr<DbKey> copy(s->clone());
    EXPECT_NE(dynamic_cast<Solution*>(copy.get()), nullptr);
    EXPECT_NE(dynamic_cast<SolutionOption*>(copy->getKey(L"SolutionOptions\\O")), nullptr);
    EXPECT_EQ(copy->getParent(), nullptr);

    // Built from a key of another type, a class reads its own.
    Solution fromMessage(*rebuilt->getKey(L"M"));
    // The source key had KeyType 9. Reading 2 shows that the class wrote its own number over the
    // copied one, and the default of 0 would give away a missing property.
    EXPECT_EQ(keyacc::readInt(fromMessage, L"KeyType", 0), 2);
}
