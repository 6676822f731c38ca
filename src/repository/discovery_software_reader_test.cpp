// Installed software as the discovery reader answers it: this installer's records of solutions,
// options, maintenance packs and components, discovered components and uninstall entries.
#include <gtest/gtest.h>

#include "repository/discovery_reader_testing.h"

using namespace discovery_testing;

namespace {

using Names = std::vector<std::wstring>;

// Element and attribute names are written between underscores, and the reader reports them
// without: `_S1_` comes back as the ID `S1`. Each test builds one node through a helper below or
// `nodeWith`, then queries `info_`.
class InstalledSoftwareTest : public DiscoveryTest {
protected:
    // Child elements of Software\Calvory\Mirel of the bound node.
    void mirel(std::wstring_view children, std::wstring_view mirelAttributes = {}) {
        // The attributes land on the Mirel element itself, beside its children, because the
        // earlier layout keeps version, folder and language there rather than on each solution.
        nodeWith(L"<_Software_><_Calvory_><_Mirel_ " + std::wstring(mirelAttributes) + L">" +
                 std::wstring(children) + L"</_Mirel_></_Calvory_></_Software_>");
    }
    // Child elements of Software of the bound node.
    void software(std::wstring_view children) {
        // The children sit directly under Software, so a test that wants Calvory present has to
        // add it itself.
        nodeWith(L"<_Software_>" + std::wstring(children) + L"</_Software_>");
    }
};

// Order and duplicates are kept, so comparing the result with a literal list checks the traversal
// order as well as the set of IDs.
Names idsOf(const std::vector<SolutionInfo>& list) {
    Names ids;
    for (const auto& s : list) ids.push_back(s.ID);
    return ids;
}

}  // namespace

TEST_F(InstalledSoftwareTest, SolutionsInTraversalOrder) {
    // P holds two solutions of its own plus a nested folder Q with a third, and E has an empty
    // Solutions element. That separates a walk of the whole tree from a look at one named folder.
    mirel(
        L"<_P_><_Solutions_>"
        L"<_S1_ _Version_=\"2.0\" _DisplayTitle_=\"Server\" _InstallLocation_=\"C:\\P\" "
        L"_TYPE_=\"4\" _Show_=\"1\" _InstallSequence_=\"7\" _CachePath_=\"C:\\Cache\" "
        L"_UninstallString_=\"u.exe\" _InstalledLanguage_=\"1033\" _GUID_=\"{G1}\">"
        L"<_OS_ _MajorVersion_=\"5\" _MinorVersion_=\"2x\" _Value_=\"9\" "
        L"_ServicePackMajorVersion_=\"sp\" _R2_=\"R2\"></_OS_>"
        L"<_DependentSolutions_><_D1_></_D1_><_D2_></_D2_></_DependentSolutions_></_S1_>"
        L"<_S2_></_S2_></_Solutions_>"
        L"<_Q_><_Solutions_><_S3_></_S3_></_Solutions_></_Q_></_P_>"
        L"<_E_><_Solutions_></_Solutions_></_E_>");
    std::vector<SolutionInfo> all = info_.GetMirelInstalledSolutions(L"");
    // An empty folder name walks everything: P's own solutions come first, then those of the
    // nested Q, and the empty E adds nothing.
    EXPECT_EQ(idsOf(all), (Names{L"S1", L"S2", L"S3"}));
    // A named folder is matched ignoring case and yields just its own Solutions element, so S3
    // under Q is left out.
    EXPECT_EQ(idsOf(info_.GetMirelInstalledSolutions(L"p")), (Names{L"S1", L"S2"}));
    EXPECT_TRUE(info_.GetMirelInstalledSolutions(L"NOSUCH").empty());
    // The name is one folder directly below Mirel, not a path: `P\Q` exists in the tree and still
    // yields nothing.
    EXPECT_TRUE(info_.GetMirelInstalledSolutions(L"P\\Q").empty());

    const SolutionInfo& s1 = all[0];
    EXPECT_EQ(s1.Version, L"2.0");
    EXPECT_EQ(s1.DisplayTitle, L"Server");
    EXPECT_EQ(s1.InstallLocation, L"C:\\P");
    EXPECT_EQ(s1.CachePath, L"C:\\Cache");
    EXPECT_EQ(s1.UninstallString, L"u.exe");
    EXPECT_EQ(s1.InstalledLanguage, L"1033");
    EXPECT_EQ(s1.GUID, L"{G1}");
    EXPECT_EQ(s1.Type, 4);
    EXPECT_EQ(s1.Show, 1);
    EXPECT_EQ(s1.InstallSequence, 7);
    EXPECT_EQ(s1.DependentSolutions, (Names{L"D1", L"D2"}));
    // The recorded OS: numbers as the run-time reads text, R2 not read, the edition name.
    EXPECT_EQ(s1.OS.MajorVersion, 5);
    // Leading digits count and the rest is dropped, so "2x" gives 2, while "sp" below has no
    // digits and gives 0.
    EXPECT_EQ(s1.OS.MinorVersion, 2);
    EXPECT_EQ(s1.OS.ServicePackMajorVersion, 0);
    EXPECT_EQ(s1.OS.OSType, 9);
    // The trailing space belongs to the composed name, so comparisons must include it.
    EXPECT_EQ(s1.OS.Name, L"Windows 2003 Server ");
    // A record without values keeps its defaults.
    EXPECT_EQ(all[1].InstallStatus, 3);
    // S2 has no OS element. The type then stays at 23 and the name stays empty, so 23 here means
    // that nothing was recorded.
    EXPECT_EQ(all[1].OS.OSType, 23);
    EXPECT_EQ(all[1].OS.Name, L"");

    // Empty ID and version act as wildcards, so the first record in traversal order, S1, supplies
    // the folder.
    EXPECT_EQ(info_.GetInstallFolder(L"", L""), L"C:\\P");
    EXPECT_EQ(info_.GetInstallFolder(L"s1", L"2.0"), L"C:\\P");
    // The ID matches but the version differs (2.0 is stored), and the answer is an empty string
    // rather than the folder of S1.
    EXPECT_EQ(info_.GetInstallFolder(L"S1", L"1.0"), L"");
    EXPECT_EQ(info_.GetInstalledSolutionInfo(L"s3", L"").ID, L"S3");
    // A miss is reported as a record with an empty ID, so callers have to test the ID before using
    // the other fields.
    EXPECT_EQ(info_.GetInstalledSolutionInfo(L"S9", L"").ID, L"");
}

TEST_F(InstalledSoftwareTest, InstallStatusWords) {
    mirel(
        L"<_P_><_Solutions_>"
        L"<_A_ _InstallStatus_=\"complete\"></_A_><_B_ _InstallStatus_=\"INPROGRESS\"></_B_>"
        L"<_C_ _InstallStatus_=\"Failed\"></_C_><_D_ _InstallStatus_=\"\"></_D_><_E_></_E_>"
        L"</_Solutions_></_P_>");
    std::vector<int> statuses;
    for (const auto& s : info_.GetMirelInstalledSolutions(L"")) statuses.push_back(s.InstallStatus);
    // The words are compared ignoring case: complete gives 0 and in progress gives 1. "Failed", an
    // empty value and a missing attribute all end up at 3 and can't be told apart afterwards.
    EXPECT_EQ(statuses, (std::vector<int>{0, 1, 3, 3, 3}));
}

TEST_F(InstalledSoftwareTest, SolutionMatchModes) {
    // S is recorded twice, as 1.0 in P and as 2.0 under the lower-case name in R, so the order of
    // records matters. V's version contains "5.1", while W's "5" is itself contained in "5.1";
    // together they test containment in both directions.
    mirel(
        L"<_P_><_Solutions_><_S_ _Version_=\"1.0\"></_S_></_Solutions_></_P_>"
        L"<_R_><_Solutions_><_s_ _Version_=\"2.0\"></_s_>"
        L"<_V_ _Version_=\"5.1.20000\"></_V_><_W_ _Version_=\"5\"></_W_></_Solutions_></_R_>");
    // An empty version, service pack or hotfix in a row places no condition on the record. Mode 0
    // wants equal text and goes on to later records; mode 1 accepts either text containing the
    // other.
    struct Case {
        const wchar_t *id, *version, *servicePack, *hotfix;
        int mode, expected;
    } cases[] = {
        {L"S", L"", L"", L"", 0, 1},
        {L"s", L"2.0", L"", L"", 0, 1},  // a later record of the same id matches
        {L"S", L"3.0", L"", L"", 0, 0},
        {L"S", L"2.0", L"1", L"", 0, 0},  // no record carries a service pack
        {L"S", L"", L"", L"7", 1, 1},     // an empty stored text is in every text
        {L"V", L"5.1", L"", L"", 1, 1},
        {L"W", L"5.1", L"", L"", 1, 1},
        {L"V", L"5.1", L"", L"", 0, 0},
        {L"W", L"5.1", L"", L"", 0, 0},
        {L"S", L"2.0", L"", L"", 1, 0},  // mode 1 stops at the first record that disagrees
        {L"V", L"9", L"1", L"1", 2, 1},  // other modes compare nothing
        {L"X", L"", L"", L"", 0, 0},
    };
    for (const auto& c : cases) {
        // One expectation serves the whole table, so the trace is what identifies the failing row.
        SCOPED_TRACE(::testing::Message()
                     << c.mode << " " << plat::toUtf8(c.id) << " " << plat::toUtf8(c.version));
        EXPECT_EQ(info_.IsSolutionInstalled(c.id, c.version, c.servicePack, c.hotfix, c.mode),
                  c.expected);
    }
}

TEST_F(InstalledSoftwareTest, ComponentsFoundByDiscovery) {
    // Service pack and hotfix are child elements with a version of their own, not attributes. `vm`
    // has both and `plain` has neither, which is what the rows on missing packs depend on.
    software(
        L"<_vm_ _Version_=\"5.1a\" _GUID_=\"{AB}\" _DisplayName_=\"Volumes\" _Show_=\"0\" "
        L"_InstallLocation_=\"C:\\VM\">"
        L"<_SERVICEPACK_ _Version_=\"SP2\" _DisplayName_=\"Pack\"></_SERVICEPACK_>"
        L"<_HOTFIX_ _Version_=\"HF7\"></_HOTFIX_></_vm_>"
        L"<_plain_ _Version_=\"3.0\"></_plain_><_Calvory_></_Calvory_>");
    // In mode 2 the texts are not compared, but a requested service pack still needs its child
    // element: `vm` passes with "x" and "y" because both children exist, and `plain` fails with
    // "SP1".
    struct Case {
        const char* label;
        const wchar_t *id, *version, *servicePack, *hotfix;
        int mode, expected;
    } cases[] = {
        {"id only, case ignored", L"VM", L"", L"", L"", 0, 1},
        {"version ignoring case", L"vm", L"5.1A", L"", L"", 0, 1},
        {"version differs", L"vm", L"5.1", L"", L"", 0, 0},
        {"version contained", L"vm", L"5.1", L"", L"", 1, 1},
        {"service pack found", L"vm", L"5.1a", L"sp2", L"", 0, 1},
        {"service pack differs", L"vm", L"", L"SP3", L"", 0, 0},
        {"hot fix found", L"vm", L"", L"", L"HF7", 0, 1},
        {"service pack requested but none found", L"plain", L"3.0", L"SP1", L"", 0, 0},
        {"service pack key still needed in other modes", L"plain", L"", L"SP1", L"", 2, 0},
        {"other modes compare nothing", L"vm", L"9", L"x", L"y", 2, 1},
        {"unknown id", L"db", L"", L"", L"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(info_.ComponentExists(c.id, c.version, c.servicePack, c.hotfix, c.mode),
                  c.expected);
        // Both calls get the same arguments and must agree: whenever `ComponentExists` answers 0,
        // the returned record has an empty ID.
        EXPECT_EQ(info_.GetInstalledComponentInfo(c.id, c.version, c.servicePack, c.hotfix, c.mode)
                      .ID.empty(),
                  c.expected == 0);
    }

    std::vector<ComponentInfo> all = info_.GetInstalledComponents();
    // The assertion stops the test on a wrong size, since the lines below index into the vector.
    ASSERT_EQ(all.size(), 3u);  // every child, also those that are no components
    EXPECT_EQ(all[2].ID, L"Calvory");
    // `plain` has no Show attribute, so 1 is the default; the 0 expected for `vm` further down is
    // read from its record.
    EXPECT_EQ(all[1].Show, 1);
    const ComponentInfo& vm = all[0];
    EXPECT_EQ(vm.ID, L"vm");
    EXPECT_EQ(vm.GUID, L"{AB}");
    EXPECT_EQ(vm.DisplayName, L"Volumes");
    EXPECT_EQ(vm.InstallLocation, L"C:\\VM");
    EXPECT_EQ(vm.Show, 0);
    EXPECT_EQ(vm.ServicePack.Version, L"SP2");
    EXPECT_EQ(vm.ServicePack.DisplayName, L"Pack");
    EXPECT_EQ(vm.Hotfix.Version, L"HF7");

    // The overload with one argument looks up by GUID instead of ID.
    EXPECT_EQ(info_.ComponentExists(L"{AB}"), 1);
    EXPECT_EQ(info_.ComponentExists(L"{ab}"), 0);  // GUIDs compare with case
    // `plain` has no GUID, yet an empty request does not match it.
    EXPECT_EQ(info_.ComponentExists(L""), 0);
}

TEST_F(InstalledSoftwareTest, ComponentsOfThisInstaller) {
    // A component record lists the solutions that use it as child elements, and the solution lists
    // the component in turn. `bare` has no such children, so it isn't reported as installed even
    // though its record exists.
    const wchar_t* records =
        L"<_Components_><_agent_ "
        L"_Guid_=\"{C1000000-0000-0000-0000-000000000001}\"><_S1_></_S1_></_agent_>"
        L"<_bare_></_bare_><_prog_ _Guid_=\"{B0000000-0000-0000-0000-00000000000B}\" "
        L"_PackageType_=\"2\"><_S1_></_S1_></_prog_>"
        L"</_Components_>"
        L"<_P_><_Components_><_tool_ "
        L"_Guid_=\"{D0000000-0000-0000-0000-00000000000D}\"><_S2_></_S2_></_tool_></_Components_>"
        L"<_Solutions_><_S1_><_Components_><_agent_></_agent_></_Components_></_S1_>"
        L"<_S2_><_Components_><_tool_></_tool_></_Components_></_S2_></_Solutions_></_P_>"
        // An add-on solution's records (type 6) are below its type's folder; a record there
        // that names no solution leaves the plain one in charge.
        L"<_AddOns_><_Components_><_addon_ "
        L"_Guid_=\"{A0000000-0000-0000-0000-00000000000A}\"><_S6_></_S6_></_addon_>"
        L"<_agent_ "
        L"_Guid_=\"{C1000000-0000-0000-0000-000000000001}\"></_agent_></_Components_></_AddOns_>";
    // Uninstall is a sibling of Software, which `mirel` can't add, so the node is spelled out
    // here. The agent's entry is in lower case while its record uses upper case, and the tool's
    // GUID has no entry at all.
    nodeWith(
        std::wstring(L"<_Software_><_Calvory_><_Mirel_>") + records +
        L"</_Mirel_></_Calvory_></_Software_>"
        L"<_Uninstall_><_{c1000000-0000-0000-0000-000000000001}_>"
        L"</_{c1000000-0000-0000-0000-000000000001}_>"
        L"<_{A0000000-0000-0000-0000-00000000000A}_></_{A0000000-0000-0000-0000-00000000000A}_>"
        L"<_{B0000000-0000-0000-0000-00000000000B}_></_{B0000000-0000-0000-0000-00000000000B}_>"
        L"</_Uninstall_>");
    // `found` and `installed` are separate answers: a record can be found while the component
    // counts as not installed. For the tool, the record below P is returned, but its GUID has no
    // uninstall entry, so the second answer is false.
    struct Case {
        const char* label;
        const wchar_t *component, *solution, *guid;
        const wchar_t* found;  // path below Mirel, or null
        bool installed;
        int type = 1;  // the solution type asked for
    } cases[] = {
        {"record without a solution", L"AGENT", L"", L"", L"Components\\agent", true},
        {"record listed by the solution", L"agent", L"P", L"{C1000000-0000-0000-0000-000000000001}",
         L"Components\\agent", true},
        {"GUID must match", L"agent", L"P", L"{C2000000-0000-0000-0000-000000000002}",
         L"Components\\agent", false},
        // An installer package whose product code has no uninstall entry is gone.
        {"record below the solution, its package gone", L"tool", L"P", L"", L"P\\Components\\tool",
         false},
        // A program's product has its uninstall entry too.
        {"a program package, its product there", L"prog", L"", L"", L"Components\\prog", true},
        {"needs its uninstall entry", L"tool", L"P", L"{D0000000-0000-0000-0000-00000000000D}",
         L"P\\Components\\tool", false},
        {"record without children", L"bare", L"", L"", nullptr, false},
        {"record without children, with a solution", L"bare", L"P", L"", nullptr, false},
        {"solution does not list it", L"agent", L"NOSUCH", L"", nullptr, false},
        {"add-on record below its type's folder", L"addon", L"", L"", L"AddOns\\Components\\addon",
         true, 6},
        {"add-on record not asked for by its type", L"addon", L"", L"", nullptr, false, 1},
        {"type folder without a solution: the plain record", L"agent", L"", L"",
         L"Components\\agent", true, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Pointers are compared, so the reader must return the very key in the tree, not an equal
        // copy. The path starts at the node the reader is bound to.
        DbKey* expected =
            c.found ? key(std::wstring(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory\\Mirel\\") +
                          c.found)
                    : nullptr;
        EXPECT_EQ(info_.GetInstalledComponent(c.component, c.solution, c.type), expected);
        // The GUID comes last here, after the type. An empty one sets no condition, while a
        // different one makes the answer false even though the record is found.
        EXPECT_EQ(info_.IsMirelComponentInstalled(c.component, c.solution, c.type, c.guid),
                  c.installed);
    }
    EXPECT_EQ(info_.GetVendorSoftwareKey(), key(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory"));
    // The GUID is matched against the entry names ignoring case, unlike the GUID lookup of
    // discovered components. A GUID without an entry gives null.
    EXPECT_EQ(info_.GetDiscoveryKey(L"{C1000000-0000-0000-0000-000000000001}"),
              key(L"Discovery\\WORKGROUP\\N1\\Uninstall\\{c1000000-0000-0000-0000-000000000001}"));
    EXPECT_EQ(info_.GetDiscoveryKey(L"{C9000000-0000-0000-0000-000000000009}"), nullptr);
}

TEST_F(InstalledSoftwareTest, MaintenancePacksAndOptions) {
    // Packs lie one level deeper than solutions: release, MaintenancePacks, folder, Solutions,
    // pack. X has no Solutions element and must be passed over without ending the walk, and A has
    // options but no packs.
    mirel(
        L"<_A_><_SolutionOptions_><_O1_ _DisplayTitle_=\"Console\"></_O1_></_SolutionOptions_>"
        L"</_A_>"
        L"<_B_><_MaintenancePacks_><_X_></_X_><_Y_><_Solutions_>"
        L"<_MP1_ _DisplayTitle_=\"Pack 1\" _Version_=\"1.1\" _InstallStatus_=\"Complete\" "
        L"_CachePath_=\"ignored\"><_OS_ _Value_=\"16\"></_OS_></_MP1_></_Solutions_></_Y_>"
        L"<_Z_><_Solutions_><_MP2_></_MP2_></_Solutions_></_Z_></_MaintenancePacks_>"
        L"<_SolutionOptions_><_O2_></_O2_></_SolutionOptions_></_B_>"
        L"<_C_><_MaintenancePacks_><_W_><_Solutions_><_MP3_></_MP3_></_Solutions_></_W_>"
        L"</_MaintenancePacks_></_C_>");
    // Every pack of every folder and release.
    std::vector<SolutionInfo> packs = info_.GetMirelInstalledMPs(L"");
    ASSERT_EQ(idsOf(packs), (Names{L"MP1", L"MP2", L"MP3"}));
    EXPECT_EQ(packs[0].DisplayTitle, L"Pack 1");
    EXPECT_EQ(packs[0].Version, L"1.1");
    EXPECT_EQ(packs[0].InstallStatus, 0);
    // The record does have a CachePath attribute, but it is not read for packs, so the field stays
    // empty.
    EXPECT_EQ(packs[0].CachePath, L"");
    // The record gives no version numbers, so the value 16 alone is enough to produce this name.
    EXPECT_EQ(packs[0].OS.Name, L"Windows 2008 Server Enterprise Edition ");
    EXPECT_EQ(idsOf(info_.GetMirelInstalledMPs(L"C")), Names{L"MP3"});
    EXPECT_TRUE(info_.GetMirelInstalledMPs(L"A").empty());

    std::vector<SolutionOptionInfo> options = info_.GetMirelInstalledSolutionOptions(L"");
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[0].ID, L"O1");
    EXPECT_EQ(options[0].DisplayTitle, L"Console");
    EXPECT_EQ(options[1].ID, L"O2");
    EXPECT_EQ(info_.GetMirelInstalledSolutionOptions(L"b").size(), 1u);
    // The second argument doesn't affect the answer: O2 is found although nothing in the tree is
    // called "unused".
    EXPECT_EQ(info_.IsSolutionOptionInstalled(L"o2", L"unused"), 1);
    EXPECT_EQ(info_.IsSolutionOptionInstalled(L"O3", L""), 0);
    // Any installed kind answers: here an option.
    EXPECT_EQ(info_.IsInstalled(L"O1", L"", L"", L"", 0), 1);
    // Maintenance packs are not among those kinds: MP1 is in the tree, and the answer is still 0.
    EXPECT_EQ(info_.IsInstalled(L"MP1", L"", L"", L"", 0), 0);
}

TEST_F(InstalledSoftwareTest, EarlierGenerationLayout) {
    // In this layout Solutions is directly below Mirel, and the children of a solution are what
    // gets listed. The second argument puts the shared values on the Mirel element.
    mirel(
        L"<_Solutions_><_srv_ _DisplayTitle_=\"Server\"><_a_></_a_><_b_></_b_></_srv_>"
        L"<_cli_><_x_></_x_></_cli_></_Solutions_>",
        L"_Version_=\"4.0\" _InstallLocation_=\"C:\\Old\" _InstalledLanguage_=\"1041\"");
    std::vector<SolutionInfo> old = info_.GetMirel40Solutions();
    // Each ID joins the solution and its child with a dot, so `srv` with children `a` and `b`
    // gives two entries and no entry for `srv` itself.
    EXPECT_EQ(idsOf(old), (Names{L"srv.a", L"srv.b", L"cli.x"}));
    ASSERT_EQ(old.size(), 3u);
    // The title comes from the parent solution, so `srv.b` shows "Server", while `cli` has none
    // and leaves it empty. Version, folder and language come from Mirel.
    EXPECT_EQ(old[1].DisplayTitle, L"Server");
    EXPECT_EQ(old[2].DisplayTitle, L"");
    EXPECT_EQ(old[2].Version, L"4.0");
    EXPECT_EQ(old[2].InstallLocation, L"C:\\Old");
    EXPECT_EQ(old[2].InstalledLanguage, L"1041");
}

TEST_F(InstalledSoftwareTest, UninstallEntries) {
    nodeWith(
        L"<_Uninstall_><_{1}_ _DisplayName_=\"Volume Agent\" _DisplayVersion_=\"5.1.2600\">"
        L"</_{1}_><_{2}_ _DisplayName_=\"Other\"></_{2}_></_Uninstall_>");
    // The name must match in full, ignoring case. The version must match from the start of the
    // stored one: "5.1" fits "5.1.2600", but "6" does not, although that digit occurs in it. A
    // longer request fails, and so does a version asked of an entry that stores none.
    struct Case {
        const wchar_t *name, *version;
        bool present;
    } cases[] = {
        {L"volume AGENT", L"", true},
        {L"Volume Agent", L"5.1", true},
        {L"Volume Agent", L"5.1.2600", true},
        {L"Volume Agent", L"5.1.2600.1", false},
        {L"Volume Agent", L"6", false},
        {L"Other", L"1", false},
        {L"Volume", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.name) + " " + plat::toUtf8(c.version));
        EXPECT_EQ(info_.IsUninstallEntryPresent(c.name, c.version), c.present);
    }
}

// Without a node key, or on a node that has none of the software keys, every answer is empty.
TEST_F(InstalledSoftwareTest, EmptyAnswers) {
    // This reader has no node at all, while `info_` is bound to an empty one. Both go through the
    // same checks, so callers needn't tell the two cases apart.
    DiscoveryInfo unbound;
    nodeWith(L"");
    for (const DiscoveryInfo* r : {&unbound, &info_}) {
        EXPECT_TRUE(r->GetMirelInstalledSolutions(L"").empty());
        EXPECT_TRUE(r->GetMirelInstalledSolutionOptions(L"").empty());
        EXPECT_TRUE(r->GetMirelInstalledMPs(L"").empty());
        EXPECT_TRUE(r->GetMirel40Solutions().empty());
        EXPECT_TRUE(r->GetInstalledComponents().empty());
        EXPECT_EQ(r->GetInstallFolder(L"", L""), L"");
        // Absence takes the form of the return type: 0 for the numeric answers, null for keys,
        // false for the yes-or-no queries.
        EXPECT_EQ(r->IsInstalled(L"S", L"", L"", L"", 0), 0);
        EXPECT_EQ(r->ComponentExists(L"{G}"), 0);
        EXPECT_EQ(r->GetInstalledComponent(L"c", L"", 0), nullptr);
        EXPECT_FALSE(r->IsMirelComponentInstalled(L"c", L"", 0, L""));
        EXPECT_EQ(r->GetVendorSoftwareKey(), nullptr);
        EXPECT_EQ(r->GetDiscoveryKey(L"{G}"), nullptr);
        EXPECT_FALSE(r->IsUninstallEntryPresent(L"x", L""));
    }
}
