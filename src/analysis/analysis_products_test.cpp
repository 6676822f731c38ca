// What a node has installed, as the analysis tests it, over small discovered trees.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "analysis/analysis.h"
#include "analysis/analysis_checks_testing.h"
#include "platform/sim/builder.h"
#include "platform/text.h"
#include "repository/prodinfo_testing.h"

namespace {

using Texts = std::vector<std::wstring>;

// Software of the discovered node N1: the component vm (with service pack and hot fix) and
// plain; this installer's solution S at 1.0 (complete) and, under a later release, S at 2.0 and
// T at 1.0 (both in progress), with the option opt.a.
constexpr const wchar_t* kSoftware =
    L"<_Software_>"
    L"<_vm_ _Version_=\"5.1a\" _DisplayName_=\"Volumes\"><_SERVICEPACK_ _Version_=\"SP2\">"
    L"</_SERVICEPACK_><_HOTFIX_ _Version_=\"HF7\"></_HOTFIX_></_vm_>"
    L"<_plain_ _Version_=\"3.0\"></_plain_>"
    L"<_Calvory_><_Mirel_>"
    L"<_REL1_><_Solutions_><_S_ _Version_=\"1.0\" _DisplayTitle_=\"Server One\" "
    L"_InstallStatus_=\"Complete\"></_S_></_Solutions_>"
    L"<_SolutionOptions_><_opt.a_ _DisplayTitle_=\"Option A\"></_opt.a_></_SolutionOptions_>"
    L"</_REL1_>"
    L"<_REL2_><_Solutions_><_S_ _Version_=\"2.0\" _InstallStatus_=\"InProgress\"></_S_>"
    L"<_T_ _Version_=\"1.0\" _InstallStatus_=\"InProgress\"></_T_></_Solutions_></_REL2_>"
    L"</_Mirel_></_Calvory_></_Software_>";

// Product entries by name, as a solution's lists hold them.
constexpr const wchar_t* kProducts =
    L"<_P_>"
    L"<_none_ _ProductID_=\"zelt.comp.none\" _DisplayTitle_=\"None\"></_none_>"
    L"<_none2_ _ProductID_=\"zelt.comp.none2\" _DisplayTitle_=\"None2\"></_none2_>"
    L"<_none3_ _ProductID_=\"zelt.comp.none3\" _DisplayTitle_=\"None3\"></_none3_>"
    L"<_plain5_ _ProductID_=\"plain\" _Mode_=\"5\" _DisplayTitle_=\"Plain\"></_plain5_>"
    L"<_none5_ _ProductID_=\"zelt.comp.none\" _Mode_=\"5\"></_none5_>"
    L"<_vm_ _ProductID_=\"vm\" _Version_=\"5.1a\" _LegacyOptions_=\"1\" "
    L"_DisplayTitle_=\"VM\"></_vm_>"
    L"<_vm99_ _ProductID_=\"vm\" _Version_=\"9.9\" _DisplayTitle_=\"VM 9.9\"></_vm99_>"
    L"<_S_ _ProductID_=\"S\" _Version_=\"1.0\" _DisplayTitle_=\"S title\"></_S_>"
    L"<_S10_ _ProductID_=\"S\" _Mode_=\"10\"></_S10_>"
    L"<_opt_ _ProductID_=\"opt.a\" _DisplayTitle_=\"Opt title\" _CheckCondition_=\"1\"></_opt_>"
    L"</_P_>";

// A node N1 of the builder's domain, with its discovered facts written by hand under WORKGROUP;
// info_ is bound to them.
class InstalledProducts : public checks_testing::NodeFacts {
protected:
    // The base set-up comes first, because the tests write their facts through it. A tree that
    // does not parse is a fatal failure here, and the test body is then not run with a null
    // products_.
    void SetUp() override {
        NodeFacts::SetUp();
        products_ = prodinfo_testing::parseTree(kProducts);
        ASSERT_TRUE(products_);
    }

    // Finds keys in the repository tree, so a test must call load before it; product entries come
    // from products_ through list instead.
    DbKey* key(std::wstring_view path) const { return repo_.getKey(path); }

    // Keeps the order of the names, which matters because the list tests stop at the first hit.
    // The pointers lead into the tree that products_ owns and must not outlive the fixture.
    std::vector<DbKey*> list(std::initializer_list<const wchar_t*> names) const {
        std::vector<DbKey*> keys;
        for (const wchar_t* n : names) keys.push_back(products_->getKey(n));
        return keys;
    }
    // The node service of N1 in that state (4 running, 1 stopped).
    void nodeService(int state) {
        // The stream is a temporary, closed at the end of the statement, so the new state is on
        // disk before the analysis asks for it. Each call replaces the whole file.
        std::ofstream(sim_.node(L"N1").dir() / "state" / "services.conf")
            << "[service]\nname = daRuzozuvod\nstart_type = 3\nstate = " << state << "\n";
    }

    // Owns the entries of kProducts for as long as a test runs.
    std::unique_ptr<DbKey> products_;
};

}  // namespace

// Covers the three results: 1 for not installed at this version, 2 for in progress with the
// service running, 4 for recorded otherwise. S 2.0 is tried with the service both running and
// stopped; its record is the same, so only the service turns 2 into 4.
TEST_F(InstalledProducts, SolutionInstalledAtThisVersion) {
    nodeWith(kSoftware);
    // The key names differ from the solution ids on purpose: S1, S2 and S3 are all the id S at
    // three versions, so a match must come from _SolutionID_ and _Version_ and not from the key.
    load(
        L"<_R_><_Solutions_><_S1_ _SolutionID_=\"S\" _Version_=\"1.0\"></_S1_>"
        L"<_S2_ _SolutionID_=\"S\" _Version_=\"2.0\"></_S2_>"
        L"<_S3_ _SolutionID_=\"S\" _Version_=\"3.0\"></_S3_>"
        L"<_Lower_ _SolutionID_=\"s\" _Version_=\"1.0\"></_Lower_>"
        L"<_T_ _SolutionID_=\"T\" _Version_=\"1.0\"></_T_></_Solutions_></_R_>");
    // The key under Solutions, the state written for N1's service, the node asked about that
    // service, and the expected result.
    struct Case {
        const wchar_t* solution;
        int serviceState;
        const wchar_t* node;
        int expected;
    } cases[] = {
        {L"S3", 4, L"N1", 1},     // installed at other versions only
        {L"Lower", 4, L"N1", 1},  // "s": ids compare exactly
        {L"S1", 4, L"N1", 4},
        // In progress is read from the record that matched, not from S 1.0 recorded first.
        {L"S2", 4, L"N1", 2},
        {L"S2", 1, L"N1", 4},
        {L"T", 4, L"N1", 2},
        {L"T", 4, L"N9", 4},  // the node service cannot be asked: not running
    };
    CAnalysis analysis;
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.solution) + " " + std::to_string(c.serviceState));
        // Written anew for each case, since the state of the case before would otherwise remain;
        // the S2 rows differ in nothing else.
        nodeService(c.serviceState);
        EXPECT_EQ(analysis.IsSolutionInstalled(
                      c.node, key(std::wstring(L"Solutions\\") + c.solution), &info_),
                  c.expected);
    }
    // Without a solution the result is the same as for one that is not installed.
    EXPECT_EQ(analysis.IsSolutionInstalled(L"N1", nullptr, &info_), 1);
}

// Each case gives one list, and the text and flag expected from its first installed entry. An
// entry without _Mode_ reads as mode 1, so in the first list none is not installed, plain5 is of
// mode 5, and vm is the first hit; S after it is installed too but adds no second text.
TEST_F(InstalledProducts, AnyProductDescribesTheFirstFoundOfItsMode) {
    nodeWith(kSoftware);
    // described is the whole expected content of the list, empty when nothing is found; legacy is
    // the flag left on a fresh object.
    struct Case {
        const char* label;
        std::vector<DbKey*> products;
        int mode, ignoreVersions;
        bool found;
        Texts described;
        bool legacy;
    } cases[] = {
        {"other modes skipped, first found described with its legacy flag",
         list({L"none", L"plain5", L"vm", L"S"}),
         1,
         0,
         true,
         {L"Volumes 5.1a SP SP2 HF HF7"},
         true},
        {"the mode's own entry",
         list({L"none", L"plain5", L"vm", L"S"}),
         5,
         0,
         true,
         {L"Plain 3.0"},
         false},
        {"a solution by its installed title", list({L"S"}), 1, 0, true, {L"Server One"}, false},
        {"an option by the entry's title", list({L"opt"}), 1, 0, true, {L"Opt title"}, false},
        {"mode 10 reads as install", list({L"S10"}), 1, 0, true, {L"Server One"}, false},
        {"mode 10 not for repair", list({L"S10"}), 4, 0, false, {}, false},
        {"another version", list({L"vm99"}), 1, 0, false, {}, false},
        {"versions ignored", list({L"vm99"}), 1, 1, true, {L"Volumes 5.1a SP SP2 HF HF7"}, false},
        {"nothing installed", list({L"none", L"none2"}), 1, 0, false, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // A new object for each case, because the legacy flag outlasts a call: the true left by vm
        // in the first case would otherwise show in a later case that finds nothing.
        CAnalysis analysis;
        Texts found;
        EXPECT_EQ(
            analysis.IsAnyProdInListFound(c.ignoreVersions, c.products, &info_, found, c.mode),
            c.found);
        EXPECT_EQ(found, c.described);
        // vm sets the flag and vm99 does not, although both describe the same installed component:
        // the flag belongs to the list entry.
        EXPECT_EQ(analysis.HasLegacyOptions(), c.legacy);
    }

    // Nothing found leaves the list and the flag as they were.
    CAnalysis analysis;
    // The same object and list serve two calls, the first with a hit and the second without, so
    // that anything the second one cleared would show.
    Texts found;
    ASSERT_TRUE(analysis.IsAnyProdInListFound(0, list({L"vm"}), &info_, found, 1));
    EXPECT_FALSE(analysis.IsAnyProdInListFound(0, list({L"none"}), &info_, found, 1));
    // Still the one text that the first call added.
    EXPECT_EQ(found.size(), 1u);
    EXPECT_TRUE(analysis.HasLegacyOptions());
}

// Each text a list entry gives must equal the installed one (ASCII case aside); a text it leaves
// empty is not compared. Solution records carry no maintenance pack or hot fix.
TEST_F(InstalledProducts, ListEntriesMatchEachGivenTextExactly) {
    // S is recorded at 1.0 and 2.0, vm at 5.1a with SP2 and HF7, and plain at 3.0 with neither
    // pack nor hot fix. The rows vary one text at a time around these values, with shorter and
    // longer forms to rule out matches on a part.
    nodeWith(kSoftware);
    struct Case {
        // The four texts as they are written into the entry; an empty one is still written, as an
        // empty attribute.
        const wchar_t *id, *version, *mp, *hf;
        bool found;
    } cases[] = {
        {L"S", L"1.0", L"", L"", true},
        {L"S", L"", L"", L"", true},
        {L"S", L"1", L"", L"", false},
        {L"S", L"1.0.1", L"", L"", false},
        {L"S", L".0", L"", L"", false},
        {L"S", L"1.0", L"MP9", L"", false},
        {L"vm", L"5.1a", L"", L"", true},
        {L"vm", L"5.1A", L"sp2", L"hf7", true},
        {L"vm", L"5.1", L"", L"", false},
        {L"vm", L"5", L"", L"", false},
        {L"vm", L"5.1ab", L"", L"", false},
        {L"vm", L"", L"SP2", L"", true},
        {L"vm", L"", L"SP", L"", false},
        {L"vm", L"", L"SP22", L"", false},
        {L"vm", L"", L"", L"HF", false},
        {L"plain", L"3.0", L"", L"HF7", false},  // no hot fix installed
        {L"opt.a", L"", L"", L"", true},
    };
    for (const auto& c : cases) {
        // Each row becomes a tree of its own with a single entry. It has no _Mode_, so it is of
        // mode 1, the mode that both calls below ask for.
        const std::wstring entry = std::wstring(L"<_E_ _ProductID_=\"") + c.id +
                                   L"\" _Version_=\"" + c.version + L"\" _MP_=\"" + c.mp +
                                   L"\" _HF_=\"" + c.hf + L"\" _DisplayTitle_=\"E\"></_E_>";
        SCOPED_TRACE(plat::toUtf8(entry));
        auto product = prodinfo_testing::parseTree(entry);
        // The entry is passed on as a raw pointer, so a failed parse must stop the test here.
        ASSERT_TRUE(product);
        CAnalysis analysis;
        Texts found, missing;
        // For a list of one entry, any and all mean the same, so both methods must give the row's
        // result. A difference would show that they no longer match entries in the same way.
        EXPECT_EQ(analysis.IsAnyProdInListFound(0, {product.get()}, &info_, found, 1), c.found);
        EXPECT_EQ(analysis.areAllProdInListFound(0, {product.get()}, &info_, missing, 1), c.found);
    }
}

// Checks the result together with the titles reported missing, since the two are independent: in
// the case of the sufficient entry the result is true although None and None2 are missing. None3
// comes after that entry and must not be reported.
TEST_F(InstalledProducts, AllProductsFound) {
    nodeWith(kSoftware);
    // missing is the exact list expected, in list order, so an entry reported twice or out of turn
    // fails as well.
    struct Case {
        const char* label;
        std::vector<DbKey*> products;
        int ignoreVersions;
        bool found;
        Texts missing;
    } cases[] = {
        // Found 1 and skipped 1 of two products.
        {"another mode beside an installed one", list({L"plain5", L"vm"}), 0, false, {}},
        {"all of another mode", list({L"plain5", L"none5"}), 0, true, {}},
        {"all of the mode installed", list({L"vm", L"S"}), 0, true, {}},
        {"one missing", list({L"none", L"vm"}), 0, false, {L"None"}},
        // An installed entry with CheckCondition 1 is enough; the walk ends there.
        {"enough with earlier ones missing",
         list({L"none", L"none2", L"opt", L"none3"}),
         0,
         true,
         {L"None", L"None2"}},
        {"another version", list({L"vm99"}), 0, false, {L"VM 9.9"}},
        {"versions ignored", list({L"vm99"}), 1, true, {}},
        {"an empty list", {}, 0, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both the object and the list are new for each case, because the method appends to
        // missing and does not clear it.
        CAnalysis analysis;
        Texts missing;
        // All cases ask for mode 1, so plain5 and none5, which are of mode 5, are neither found
        // nor missing.
        EXPECT_EQ(analysis.areAllProdInListFound(c.ignoreVersions, c.products, &info_, missing, 1),
                  c.found);
        EXPECT_EQ(missing, c.missing);
    }
}

// Follows six components through the rules. C1 has two include entries and counts twice; C3 has
// one of type 0 and one of type 2 and counts once, its exclude entry adding nothing; C4 has no
// prerequisites. C5 belongs to the selected option O1 and C6 to O2, which is not selected, so C6
// is left out. An entry without _TYPE_ counts, as C5 shows.
TEST_F(InstalledProducts, ReinstallableComponentsOncePerIncludeEntry) {
    // The solution lists C3 before C1 while the install sequence puts C1 first, so the expected
    // order shows which of the two is followed.
    load(
        L"<_R_><_Components_>"
        L"<_C1_><_PreRequisitesSw_><_Include_><_a_ _TYPE_=\"1\"></_a_><_b_></_b_></_Include_>"
        L"</_PreRequisitesSw_></_C1_>"
        L"<_C2_ _ReInstallable_=\"0\"><_PreRequisitesSw_><_Include_><_a_></_a_></_Include_>"
        L"</_PreRequisitesSw_></_C2_>"
        L"<_C3_><_PreRequisitesSw_><_Include_><_a_ _TYPE_=\"0\"></_a_><_b_ _TYPE_=\"2\"></_b_>"
        L"</_Include_><_Exclude_><_x_></_x_></_Exclude_></_PreRequisitesSw_></_C3_>"
        L"<_C4_></_C4_>"
        L"<_C5_><_PreRequisitesSw_><_Include_><_a_></_a_></_Include_></_PreRequisitesSw_></_C5_>"
        L"<_C6_><_PreRequisitesSw_><_Include_><_a_></_a_></_Include_></_PreRequisitesSw_></_C6_>"
        L"</_Components_>"
        L"<_InstallSequence_ _C1_=\"1\" _C2_=\"2\" _C3_=\"3\" _C4_=\"4\" _C5_=\"5\" _C6_=\"6\">"
        L"</_InstallSequence_>"
        L"<_Solutions_><_SOL_ _SolutionID_=\"sol\">"
        L"<_Components_ _A_=\"C3\" _B_=\"C1\" _C_=\"C2\" _D_=\"C4\"></_Components_>"
        L"<_SolutionOptions_><_O1_ _Selected_=\"1\"><_Components_ _A_=\"C5\"></_Components_>"
        L"</_O1_><_O2_ _Selected_=\"0\"><_Components_ _A_=\"C6\"></_Components_></_O2_>"
        L"</_SolutionOptions_></_SOL_></_Solutions_></_R_>");
    // C4 is there before the call and would not be added by it, so finding it first in the result
    // shows that the method appends and keeps what the caller had.
    std::vector<DbKey*> components{key(L"Components\\C4")};
    CAnalysis analysis;
    analysis.GetReinstallableComponents(key(L"Solutions\\SOL"), components);
    // The solution's in install order, then the selected option's; C2 is not re-installable and
    // C3's entry of Type 0 does not count.
    EXPECT_EQ(prodinfo_testing::namesOf(components), (Texts{L"C4", L"C1", L"C1", L"C3", L"C5"}));
}

// The tests nothing in the system calls, one row each over its own small tree.
TEST_F(InstalledProducts, UncalledTests) {
    // Builds the facts of N1 for one row: the present OS level, the solutions, and where needed
    // options and components. Each call replaces the facts of the row before, which the row
    // without the multi-path option depends on, as it follows one that has it.
    auto tree = [this](int nodeOs, std::wstring solutions, std::wstring options = {},
                       std::wstring components = {}) {
        nodeWith(L"<_OS_ _Value_=\"" + std::to_wstring(nodeOs) + L"\"></_OS_><_Software_>" +
                 components + L"<_Calvory_><_Mirel_><_REL_><_Solutions_>" + solutions +
                 L"</_Solutions_><_SolutionOptions_>" + options +
                 L"</_SolutionOptions_></_REL_></_Mirel_></_Calvory_></_Software_>");
    };
    // The level given here is the one recorded with the solution at its installation, and not the
    // node's present level that tree takes. The upgrade tests compare these two.
    auto solution = [](const wchar_t* id, const wchar_t* version, int os) {
        return std::wstring(L"<_") + id + L"_ _Version_=\"" + version + L"\"><_OS_ _Value_=\"" +
               std::to_wstring(os) + L"\"></_OS_></_" + id + L"_>";
    };
    // The multi-path option, which IsMplOnUpgradedOS requires beside the two OS levels.
    const std::wstring mpl = L"<_zelt.soln.opt.mpl_></_zelt.soln.opt.mpl_>";
    // The component that IsOSUpgradedSinceInstall looks for when no solution is recorded.
    const std::wstring vm = L"<_zelt.comp.vm_ _Version_=\"5.0\"></_zelt.comp.vm_>";
    // One object can serve all rows, as the methods they call are const and leave nothing behind
    // for the next row.
    CAnalysis analysis;
    // Setting up and running are separate functions, so that a row's facts are written just before
    // it runs and not while the table is built. They capture the local helpers by reference and
    // are called only inside this test.
    struct Row {
        const char* test;
        std::function<void()> setUp;
        std::function<int()> run;
        int expected;
    } rows[] = {
        // The version compared with is the object's own, which stays empty.
        {"server of the same version", [&] { tree(10, solution(L"zelt.soln.vod.server", L"", 9)); },
         [&] { return analysis.IsServerOfSameVersionInstalled(L"zelt.soln.dm.gui", &info_); }, 1},
        {"server of another version",
         [&] { tree(10, solution(L"zelt.soln.zizod.server", L"5.1", 9)); },
         [&] { return analysis.IsServerOfSameVersionInstalled(L"zelt.soln.zizod.gui", &info_); },
         0},
        {"same version asked for a server",
         [&] { tree(10, solution(L"zelt.soln.vod.server", L"", 9)); },
         [&] { return analysis.IsServerOfSameVersionInstalled(L"zelt.soln.vod.server", &info_); },
         0},
        {"multi-path on an upgraded OS",
         [&] { tree(10, solution(L"zelt.soln.vod.server", L"5.0", 5), mpl); },
         [&] { return analysis.IsMplOnUpgradedOS(L"zelt.soln.vod.server", &info_); }, 1},
        {"no multi-path option", [&] { tree(10, solution(L"zelt.soln.vod.server", L"5.0", 5)); },
         [&] { return analysis.IsMplOnUpgradedOS(L"zelt.soln.vod.server", &info_); }, 0},
        {"installed on 2003 already",
         [&] { tree(10, solution(L"zelt.soln.vod.server", L"5.0", 10), mpl); },
         [&] { return analysis.IsMplOnUpgradedOS(L"zelt.soln.vod.server", &info_); }, 0},
        {"OS upgraded from 2000 to XP", [&] { tree(8, solution(L"zelt.soln.dm.gui", L"5.0", 4)); },
         [&] { return int(analysis.IsOSUpgradedSinceInstall(&info_)); }, 1},
        {"OS unchanged", [&] { tree(10, solution(L"zelt.soln.vod.server", L"5.0", 10)); },
         [&] { return int(analysis.IsOSUpgradedSinceInstall(&info_)); }, 0},
        // Only the first of the server and console solutions installed is asked.
        {"first installed decides",
         [&] {
             // The console is recorded first and at level 4, which alone would give 1. The server
             // at level 10 is asked before it because the method goes by its own order of ids, not
             // by that of the records, and so the result is 0.
             tree(10, solution(L"zelt.soln.zizod.gui", L"5.0", 4) +
                          solution(L"zelt.soln.vod.server", L"5.0", 10));
         },
         [&] { return int(analysis.IsOSUpgradedSinceInstall(&info_)); }, 0},
        {"volume component alone on 2003", [&] { tree(11, L"", L"", vm); },
         [&] { return int(analysis.IsOSUpgradedSinceInstall(&info_)); }, 1},
        {"volume component alone on XP", [&] { tree(8, L"", L"", vm); },
         [&] { return int(analysis.IsOSUpgradedSinceInstall(&info_)); }, 0},
    };
    // The set-up must come directly before the run, since all rows share info_. A failed row is
    // named in the message and the rest still run.
    for (const auto& r : rows) {
        r.setUp();
        EXPECT_EQ(r.run(), r.expected) << r.test;
    }
}
