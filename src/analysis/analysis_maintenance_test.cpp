// The repair, add/remove and uninstall checks, the add/remove collection and the names.
#include <gtest/gtest.h>

#include "analysis/analysis_verdicts_testing.h"
#include "platform/text.h"
#include "repository/discovery_layout.h"
#include "repository/prodinfo_testing.h"

namespace {

using Texts = std::vector<std::wstring>;
using verdicts_testing::missingServiceEntry;
using verdicts_testing::serviceParagraph;
using verdicts_testing::text;

constexpr const wchar_t* kMsi =
    L"MSI Service error\r\n\tMSI service is disabled. The service has to be enabled to "
    L"install/uninstall/repair Brennick products.\r\n";

// Option records as a node keeps them, with their titles (one with no value is an in-progress
// mark a kill cut short).
const wchar_t* const kRecordA = L"<_A_ _DisplayTitle_=\"Option A\"></_A_>";
const wchar_t* const kRecordC = L"<_C_ _DisplayTitle_=\"Option C\"></_C_>";
const wchar_t* const kRecordsAC =
    L"<_A_ _DisplayTitle_=\"Option A\"></_A_><_C_ _DisplayTitle_=\"Option C\"></_C_>";

// This installer's records on a node: S and W at 1.0, and the options given.
std::wstring installed(std::wstring_view options) {
    return L"<_Calvory_><_Mirel_><_REL_><_Solutions_><_S_ _Version_=\"1.0\"></_S_>"
           L"<_W_ _Version_=\"1.0\"></_W_></_Solutions_><_SolutionOptions_>" +
           std::wstring(options) + L"</_SolutionOptions_></_REL_></_Mirel_></_Calvory_>";
}

// S has the options A (a missing service fails it when added) and C (when removed); T, not
// installed, fails an uninstall by a missing service; W "Warned" is warned by missing services in
// a repair and an uninstall.
class Maintenance : public verdicts_testing::Verdicts {
protected:
    void SetUp() override {
        Verdicts::SetUp();
        solutionWith(
            L"S",
            L"<_SolutionOptions_><_A_ _OptionID_=\"A\" _DisplayTitle_=\"Option A\">"
            L"<_SystemChecks_>" +
                missingServiceEntry(L"AddA", 1, 0) +
                L"</_SystemChecks_></_A_><_C_ _OptionID_=\"C\" _DisplayTitle_=\"Option C\">"
                L"<_SystemChecks_>" +
                missingServiceEntry(L"RemoveC", 5, 0) +
                L"</_SystemChecks_></_C_></_SolutionOptions_>");
        solutionWith(L"T", L"<_SystemChecks_>" + missingServiceEntry(L"RemoveT", 5, 0) +
                               L"</_SystemChecks_>");
        merge(
            L"<_R_><_Solutions_><_W_ _SolutionID_=\"W\" _Version_=\"1.0\" "
            L"_DisplayTitle_=\"Warned\" _Selected_=\"1\"><_SystemChecks_>" +
            missingServiceEntry(L"RepairW", 4, 1) + missingServiceEntry(L"UninstallW", 5, 1) +
            L"</_SystemChecks_></_W_></_Solutions_></_R_>");
    }
    // Selects the options of S as the options page leaves them.
    void select(bool a, bool c) {
        repo_.getKey(L"Solutions\\S\\SolutionOptions\\A")->setIntProperty(L"Selected", a);
        repo_.getKey(L"Solutions\\S\\SolutionOptions\\C")->setIntProperty(L"Selected", c);
    }
};

}  // namespace

TEST_F(Maintenance, Verdicts) {
    const std::wstring service = serviceParagraph();
    struct Case {
        const char* label;
        int mode;
        Texts solutions;
        bool a, c;  // options of S selected
        const wchar_t* installedOptions;
        bool msiDisabled;
        int result;
        std::wstring results, details;
    } cases[] = {
        // The repair's single-error detail has no title; the uninstall's has.
        {"repair, service",
         4,
         {L"S"},
         false,
         false,
         L"",
         true,
         0,
         L"MSI Service error",
         L"\r\n\t" + std::wstring(kMsi)},
        {"uninstall, service",
         5,
         {L"S"},
         false,
         false,
         L"",
         true,
         0,
         L"MSI Service error",
         L"Server\r\n\t" + std::wstring(kMsi)},
        // Once the first is found installed, T is not asked whether it is: its checks run.
        {"uninstall, first installed",
         5,
         {L"S", L"T"},
         false,
         false,
         L"",
         false,
         0,
         text(0xC0090082),
         L"Tools\r\n\t" + service},
        // T not installed gets only that error; S is asked again and found.
        {"uninstall, first not installed",
         5,
         {L"T", L"S"},
         false,
         false,
         L"",
         false,
         0,
         L"",
         L"Tools\r\n\tThe product to be uninstalled does not exist"},
        // Warnings of the system checks: the repair names the titles only.
        {"repair, warned", 4, {L"W"}, false, false, L"", false, 6, L"Yes", L"Warned"},
        {"uninstall, warned",
         5,
         {L"W"},
         false,
         false,
         L"",
         false,
         6,
         L"Yes",
         L"Warned\r\n\r\n\t" + service},
        // A added and C removed both miss the service Gone: one reason, given and counted once.
        {"add/remove, one reason of two options",
         2,
         {L"S"},
         true,
         false,
         kRecordC,
         false,
         0,
         text(0xC0090082),
         L"Option C\r\n\t" + service},
        // Nothing added: the remove list is still checked.
        {"add/remove, only removed",
         2,
         {L"S"},
         true,
         false,
         kRecordsAC,
         false,
         0,
         text(0xC0090082),
         L"Option C\r\n\t" + service},
        // Only an installed solution can be repaired or changed: T is not.
        {"repair, not installed",
         4,
         {L"T"},
         false,
         false,
         L"",
         false,
         0,
         L"",
         L"\r\n\tThe selected product is not installed"},
        {"add/remove, not installed",
         2,
         {L"T"},
         false,
         false,
         L"",
         false,
         0,
         L"",
         L"Tools\r\n\tThe selected product is not installed"},
        {"add/remove, no change", 2, {L"S"}, true, true, kRecordsAC, false, 3, L"Yes", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        software(installed(c.installedOptions));
        choose(c.mode, c.solutions);
        select(c.a, c.c);
        if (c.msiDisabled)
            installerServiceDisabled();
        else
            services("");
        CAnalysis analysis;
        analysis.SetNode(L"WORKGROUP", L"N1");
        const int result = c.mode == 4   ? analysis.CanBeRepaired(L"WORKGROUP", L"N1")
                           : c.mode == 2 ? analysis.CanBeAddRemoved(L"WORKGROUP", L"N1")
                                         : analysis.CanBeUninstalled(L"WORKGROUP", L"N1");
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(value(L"Results"), c.results);
        EXPECT_EQ(value(L"Details"), c.details);
    }
}

// Without validation no check runs; an uninstall still needs something of its solution on the
// node.
TEST_F(Maintenance, WithoutValidationNothingIsChecked) {
    repo_.setValidation(false);
    software(installed(L""));
    installerServiceDisabled();
    choose(5, {L"W"});
    CAnalysis analysis;
    analysis.SetNode(L"WORKGROUP", L"N1");
    EXPECT_EQ(analysis.CanBeUninstalled(L"WORKGROUP", L"N1"), 3);
    choose(2, {L"T"});
    EXPECT_EQ(analysis.CanBeAddRemoved(L"WORKGROUP", L"N1"), 3);
    EXPECT_FALSE(repo_.getKey(L"Hosts\\N1\\Analysis"));
    // The run has prepared the key: its emptied values stay.
    setValue(L"Results", L"old");
    EXPECT_EQ(analysis.DoAnalysis(L"WORKGROUP", L"N1", 0), 3);
    EXPECT_EQ(value(L"Results"), L"");

    // T has nothing on the node (its failing check is not run).
    choose(5, {L"T"});
    CAnalysis uninstall;
    uninstall.SetNode(L"WORKGROUP", L"N1");
    EXPECT_EQ(uninstall.CanBeUninstalled(L"WORKGROUP", L"N1"), 0);
    EXPECT_EQ(value(L"Details"), L"Tools\r\n\tThe product to be uninstalled does not exist");
}

TEST_F(Maintenance, AddRemoveCollection) {
    // N2, in another domain, is recorded first and has C installed; N1 has A.
    auto n2 = prodinfo_testing::parseTree(L"<_N2_ _Cached_=\"1\"><_Software_>" +
                                          installed(kRecordC) + L"</_Software_></_N2_>");
    ASSERT_TRUE(n2);
    merge(
        L"<_R_><_Solutions_><_S_><_SolutionOptions_><_B_ _OptionID_=\"B\"></_B_>"
        L"<_Lower_ _OptionID_=\"a\"></_Lower_></_SolutionOptions_></_S_></_Solutions_></_R_>");
    auto selectOnly = [&](std::initializer_list<const wchar_t*> keys) {
        for (const wchar_t* k : {L"A", L"B", L"C", L"Lower"})
            repo_.getKey(std::wstring(L"Solutions\\S\\SolutionOptions\\") + k)
                ->setIntProperty(L"Selected", 0);
        for (const wchar_t* k : keys)
            repo_.getKey(std::wstring(L"Solutions\\S\\SolutionOptions\\") + k)
                ->setIntProperty(L"Selected", 1);
    };
    choose(2, {L"S"});
    struct Case {
        const char* label;
        std::initializer_list<const wchar_t*> selected;
        const wchar_t* installedOptions;
        Texts add, remove;
    } cases[] = {
        {"B and A over A", {L"B", L"A"}, kRecordA, {L"B", L""}, {L""}},
        {"A over A and C", {L"A"}, kRecordsAC, {L""}, {L"C", L""}},
        {"ids in other case differ", {L"Lower"}, kRecordA, {L"a"}, {L"A"}},
        {"A over a mark of A a kill cut short: added again", {L"A"}, L"<_A_></_A_>", {L"A"}, {L""}},
        {"nothing either way", {}, L"", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        software(installed(c.installedOptions));
        selectOnly(c.selected);
        CAnalysis analysis;
        Texts add, remove;
        ASSERT_TRUE(analysis.GetAddRemoveCollection(add, remove));
        EXPECT_EQ(add, c.add);
        EXPECT_EQ(remove, c.remove);
    }

    // Hosts in two domains: the first host of the first domain is looked at.
    ASSERT_TRUE(
        repo_.getKey(std::wstring(dlayout::kDiscovery) + L"\\WORKGROUP")->addChild(n2.release()));
    DbKey* ui = repo_.getKey(L"UserInput");
    auto hosts = prodinfo_testing::parseTree(L"<_Hosts_><_N2_ _Domain_=\"CORP\"></_N2_></_Hosts_>");
    ASSERT_TRUE(hosts);
    ui->getKey(L"Hosts")->destroy();
    (void)ui->addChild(hosts.release());
    repo_.getUserInput().addHost(L"N1", L"WORKGROUP", false);
    selectOnly({L"A"});
    {
        CAnalysis analysis;
        Texts add, remove;
        ASSERT_TRUE(analysis.GetAddRemoveCollection(add, remove));
        EXPECT_EQ(add, Texts{L"A"});
        EXPECT_EQ(remove, Texts{L"C"});
    }

    // Nothing computed without hosts: the lists stay as passed.
    ui->getKey(L"Hosts")->destroy();
    CAnalysis analysis;
    Texts add{L"x"}, remove;
    EXPECT_FALSE(analysis.GetAddRemoveCollection(add, remove));
    EXPECT_EQ(add, Texts{L"x"});
}

TEST_F(Maintenance, Names) {
    CAnalysis analysis(true);
    EXPECT_EQ(analysis.GetDetailInfo(L"", L""), L"");
    EXPECT_TRUE(analysis.Results().empty());
    EXPECT_EQ(CAnalysis::AcceptWithoutCheck(L"", L"N1"), 3);

    // Option titles come from a SolutionOptions key of the root, which the product description
    // does not have.
    EXPECT_EQ(analysis.GetOptionDisplayName(L"A"), L"");
    merge(
        L"<_R_><_SolutionOptions_><_A_ _DisplayTitle_=\"Root A\"></_A_><_B_></_B_>"
        L"</_SolutionOptions_></_R_>");
    struct Row {
        std::wstring actual, expected;
    } rows[] = {
        {analysis.GetOptionDisplayName(L"A"), L"Root A"},
        {analysis.GetOptionDisplayName(L"a"), L""},
        {analysis.GetOptionDisplayName(L"B"), L""},
        {analysis.GetOptionDisplayNameInSolution(repo_.getKey(L"Solutions\\S"), L"A"), L""},
        {analysis.GetDisplayName(L"S"), L"Server"},
        {analysis.GetDisplayName(L"none"), L""},
        {CAnalysis::GetShortOptionName(L"zelt.soln.opt.mpl"), L"MPL"},
        {CAnalysis::GetShortOptionName(L"ZELT.SOLN.OPT.MPL"), L""},
        {CAnalysis::GetShortOptionName(L"zelt.soln.opt.flo.nrp"), L"Farlink Option"},
        {CAnalysis::GetShortOptionName(L"zelt.soln.zizod.server"), L"CZIZ OD"},
        {CAnalysis::GetShortOptionName(L"zelt.soln.opt.oracle.agent"),
         L"zelt.soln.opt.oracle.agent"},
        {CAnalysis::GetShortOptionName(L"zelt.soln.opt.wac"), L""},
        {CAnalysis::FormatNotInstalledMessage(),
         L"The selected product is not installed\r\n\tCannot uninstall , no previously installed "
         L"products found\r\n\r\nConfig error\r\n\t" +
             text(0x4009004E)},
    };
    for (const Row& r : rows) EXPECT_EQ(r.actual, r.expected);
}
