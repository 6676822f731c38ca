// Install and cache folders of a solution on a node, prerequisites and installed state, over
// hand-written product descriptions and discovered nodes.
#include <gtest/gtest.h>

#include "repository/prodinfo_testing.h"

using namespace prodinfo_testing;

namespace {

// Two solutions: S.sel with a selectable folder (Type 4), S.child (Type 1) whose folder follows
// its parents P.one and P.two (P.other is required but no parent).
constexpr const wchar_t* kSolutions =
    LR"(<_Solutions_>
    <_S.sel_ _SolutionID_="S.sel" _InstallPathSelectable_="1" _Type_="4"></_S.sel_>
    <_S.child_ _SolutionID_="S.child" _Type_="1">
        <_MustExistProducts_>
            <_P1_ _ProductID_="P.one" _IsParent_="1"></_P1_>
            <_P2_ _ProductID_="P.two" _IsParent_="1"></_P2_>
            <_P3_ _ProductID_="P.other" _IsParent_="0"></_P3_>
        </_MustExistProducts_>
    </_S.child_>
</_Solutions_>)";

// A discovered node N1 under that domain whose installer recorded the given solutions below
// Software\Calvory\Mirel\G\Solutions (null: no Solutions key), then inRelease inside G.
std::wstring discoveredNode(const wchar_t* solutions, const wchar_t* more = L"",
                            const std::wstring& domain = L"WORKGROUP",
                            const wchar_t* inRelease = L"") {
    // The domain goes into both the opening and the closing tag from the same argument, so the
    // text stays well formed for whatever domain a test passes.
    std::wstring text = L"<_Discovery_><_" + domain +
                        L"_><_N1_ _Cached_=\"1\"><_Software_><_Calvory_>"
                        L"<_Mirel_><_G_>";
    // Null and L"" are different nodes: null leaves the Solutions key out, L"" writes an empty
    // one. The literal is wrapped in std::wstring because two wchar_t pointers cannot be added.
    if (solutions) text += std::wstring(L"<_Solutions_>") + solutions + L"</_Solutions_>";
    text += inRelease;
    // What more holds comes after G is closed, so it becomes a sibling of G below Mirel;
    // nodeWithComponents puts its Components key there. What inRelease holds stays inside G, next
    // to Solutions.
    text += std::wstring(L"</_G_>") + more + L"</_Mirel_></_Calvory_></_Software_></_N1_></_" +
            domain + L"_></_Discovery_>";
    return text;
}

// Builds one repository tree per case and leaves the clearing to the caller: build adds to what
// the tree already holds, so a test that builds twice destroys the root's children in between.
// Later tests count on this adding, as they load more solutions and components on top of the same
// tree.
class FoldersTest : public RepositoryTest {
protected:
    // The product description, a UserInput of that mode with host N1 (install folder D:\Apps\),
    // and the given Discovery element.
    void build(int mode, const std::wstring& discovery, bool userInput = true) {
        // G is also the name of the key discoveredNode writes below Mirel, so the two must agree
        // for the records to be found. Guid and Version also make up the expected cache folders,
        // as in Mirel\G\{5.1}.
        repo_.setStringProperty(L"Guid", L"G");
        repo_.setStringProperty(L"Version", L"5.1");
        std::wstring ui;
        // Without a UserInput the tree has neither a mode nor a host folder, and the mode argument
        // goes unused. N2 is listed without an install path on purpose: it serves the row of a
        // host with no folder.
        if (userInput)
            ui = L"<_UserInput_ _InstallMode_=\"" + std::to_wstring(mode) +
                 L"\"><_Hosts_><_N1_ _Domain_=\"\" _InstallPath_=\"D:\\Apps\\\"></_N1_>"
                 L"<_N2_ _Domain_=\"\"></_N2_></_Hosts_></_UserInput_>";
        // The parts need one element around them to form a single document. Its children end up
        // directly below the repository root, which is why the tests reach them by paths such as
        // Solutions\S.child.
        load(L"<_R_>" + std::wstring(kSolutions) + ui + discovery + L"</_R_>");
    }
};

TEST_F(FoldersTest, InstallAndCacheFolders) {
    const std::wstring parents = discoveredNode(
        LR"(<_P.one_ _InstallLocation_="E:\One"></_P.one_><_P.two_ _InstallLocation_="F:\Two"></_P.two_>)");
    const std::wstring firstParent =
        discoveredNode(LR"(<_P.one_ _InstallLocation_="E:\One"></_P.one_>)");
    // The cache is called {4.0} while the repository's Version is 5.1, so the expected
    // G:\Cache\{4.0} can come from the record alone and not from a path composed anew.
    const std::wstring installed = discoveredNode(
        LR"(<_S.child_ _Guid_="{C}" _InstallLocation_="G:\Old" _CachePath_="G:\Cache\{4.0}">)"
        LR"(</_S.child_>)");
    // The write of a record a kill cut short before its Guid (values go in name order).
    const std::wstring cutShort = discoveredNode(
        LR"(<_S.child_ _CachePath_="G:\Cache\{4.0}" _DisplayTitle_="Child"></_S.child_>)");
    // S.sel (Type 4) recorded below its type's folder of the release key, as the plan writes it.
    const std::wstring typed = discoveredNode(
        nullptr, L"", L"WORKGROUP",
        LR"(<_MaintenancePacks_><_Solutions_><_S.sel_ _InstallLocation_="H:\Apps" )"
        LR"(_CachePath_="H:\Cache\{5.1}"></_S.sel_></_Solutions_></_MaintenancePacks_>)");
    struct Case {
        const char* label;
        int mode;
        std::wstring discovery;
        const wchar_t* host;
        const wchar_t* solution;
        const wchar_t* installPath;
        const wchar_t* cachePath;
        // Kept last with a default so that a row can leave it out; the row without a UserInput is
        // the one that sets it to false.
        bool userInput = true;
    } cases[] = {
        {"fresh, chosen folder", 1, parents, L"N1", L"S.sel", L"D:\\Apps\\",
         L"D:\\Apps\\Calvory Shared\\Mirel\\G\\MaintenancePacks\\{5.1}"},
        {"fresh, last installed parent decides", 1, parents, L"N1", L"S.child", L"F:\\Two",
         L"D:\\Apps\\Calvory Shared\\Mirel\\G\\{5.1}"},
        {"fresh, one parent installed", 1, firstParent, L"N1", L"S.child", L"E:\\One",
         L"D:\\Apps\\Calvory Shared\\Mirel\\G\\{5.1}"},
        {"fresh, no parent installed", 1, discoveredNode(nullptr), L"N1", L"S.child", L"D:\\Apps\\",
         L"D:\\Apps\\Calvory Shared\\Mirel\\G\\{5.1}"},
        {"fresh, host without a folder", 1, parents, L"N2", L"S.sel", L"", L""},
        {"fresh, unknown solution", 1, parents, L"N1", L"S.none", L"", L""},
        // An upgrade over this release's record keeps its folder and the cache it names; without
        // one it takes the folders of a fresh install.
        {"upgrade of an installed solution", 3, installed, L"N1", L"S.child", L"G:\\Old",
         L"G:\\Cache\\{4.0}"},
        {"change of an installed solution", 2, installed, L"N1", L"S.child", L"G:\\Old",
         L"G:\\Cache\\{4.0}"},
        {"repair of a solution kept below its type's folder", 4, typed, L"N1", L"S.sel",
         L"H:\\Apps", L"H:\\Cache\\{5.1}"},
        {"upgrade, solution not on the node (as a fresh install)", 3, parents, L"N1", L"S.child",
         L"F:\\Two", L"D:\\Apps\\Calvory Shared\\Mirel\\G\\{5.1}"},
        {"fresh, over a record cut short before its Guid", 1, cutShort, L"N1", L"S.child",
         L"D:\\Apps\\", L"D:\\Apps\\Calvory Shared\\Mirel\\G\\{5.1}"},
        {"repair, solution not on the node", 4, parents, L"N1", L"S.child", L"D:\\Apps\\", L""},
        {"repair, node never discovered", 4, L"", L"N1", L"S.child", L"D:\\Apps\\", L""},
        {"no UserInput", 1, parents, L"N1", L"S.sel", L"", L"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // What the row before left must go first, since build adds to the tree. Otherwise the
        // S.child record with G:\Old would still be there in the row of an upgrade without a
        // record, which expects F:\Two.
        for (DbKey* child : repo_.getChildren()) child->destroy();
        build(c.mode, c.discovery, c.userInput);
        EXPECT_EQ(repo_.getInstallPath(L"WORKGROUP", c.host, c.solution), c.installPath);
        EXPECT_EQ(repo_.getCachePath(L"WORKGROUP", c.host, c.solution), c.cachePath);
    }
    // The folder a repair or change takes the packages from is the one the record's cache lies
    // in, not the host's chosen one.
    for (DbKey* child : repo_.getChildren()) child->destroy();
    // Mode 4 with a record whose cache lies outside the host's folder, so the two possible
    // answers, G:\Apps and D:\Apps, can be told apart.
    build(4, discoveredNode(LR"(<_S.child_ _CachePath_="G:\Apps\Calvory Shared\Mirel\G\{5.1}">)"
                            LR"(</_S.child_>)"));
    // The folder is the recorded cache path with its tail \Calvory Shared\Mirel\G\{5.1} cut off,
    // which leaves G:\Apps without a closing backslash.
    EXPECT_EQ(repo_.getCacheInstallFolder(L"WORKGROUP", L"N1", L"S.child"), L"G:\\Apps");
    EXPECT_EQ(repo_.getCacheInstallFolder(L"WORKGROUP", L"N1", L"S.sel"), L"D:\\Apps");
    for (DbKey* child : repo_.getChildren()) child->destroy();
    // The same record again, with only the mode changed to 1: a fresh install passes over the
    // recorded cache and takes the host's folder, so the mode decides here.
    build(1, discoveredNode(LR"(<_S.child_ _CachePath_="G:\Apps\Calvory Shared\Mirel\G\{5.1}">)"
                            LR"(</_S.child_>)"));
    EXPECT_EQ(repo_.getCacheInstallFolder(L"WORKGROUP", L"N1", L"S.child"), L"D:\\Apps");
}

// The folder a run takes for the one asked: a node that has this release of a selected solution
// keeps the folder its record's cache lies in; the same folder in another spelling is no other.
TEST_F(FoldersTest, ANodeWithTheSolutionKeepsItsRecordedFolder) {
    // The Guid is what makes this record count as whole. The folder kept is the part of the cache
    // path before Calvory Shared, G:\Apps\.
    const std::wstring recorded = discoveredNode(
        LR"(<_S.child_ _CachePath_="G:\Apps\Calvory Shared\Mirel\G\{5.1}" _Guid_="{C}">)"
        LR"(</_S.child_>)");
    // Differs from the record above in the missing Guid alone, so its row shows that the cache
    // path by itself does not hold the node to G:\Apps\.
    const std::wstring cutShort = discoveredNode(
        LR"(<_S.child_ _CachePath_="G:\Apps\Calvory Shared\Mirel\G\{5.1}">)"
        LR"(</_S.child_>)");
    // An install location alone is not enough: the kept folder is worked out from the cache path,
    // so this node gets the folder asked for.
    const std::wstring noCache =
        discoveredNode(LR"(<_S.child_ _InstallLocation_="G:\Apps\"></_S.child_>)");
    // This record lies below the folder of S.sel's type and belongs to a solution the loop does
    // not select, so it must not draw S.child to H:\.
    const std::wstring otherSolution = discoveredNode(
        nullptr, L"", L"WORKGROUP",
        LR"(<_MaintenancePacks_><_Solutions_><_S.sel_ _CachePath_="H:\Calvory Shared\Mirel\G\)"
        LR"({5.1}"></_S.sel_></_Solutions_></_MaintenancePacks_>)");
    struct Case {
        const char* label;
        std::wstring discovery;
        int mode;
        const wchar_t* asked;
        const wchar_t* folder;
        bool askedIgnored;
    } cases[] = {
        {"another folder asked", recorded, 1, L"D:\\Other\\", L"G:\\Apps\\", true},
        {"the same folder, other case, no \\", recorded, 1, L"g:\\apps", L"G:\\Apps\\", false},
        {"nothing asked", recorded, 1, L"", L"G:\\Apps\\", false},
        {"an upgrade over the same release", recorded, 3, L"D:\\Other", L"G:\\Apps\\", true},
        {"no record", discoveredNode(nullptr), 1, L"D:\\Other\\\\", L"D:\\Other\\", false},
        {"no record, nothing asked", discoveredNode(nullptr), 1, L"", L"", false},
        {"a record that names no cache", noCache, 1, L"D:\\Other", L"D:\\Other\\", false},
        {"a record cut short before its Guid", cutShort, 1, L"D:\\Other", L"D:\\Other\\", false},
        {"a record of a solution not selected", otherSolution, 1, L"D:\\Other", L"D:\\Other\\",
         false},
        {"node never discovered", L"", 1, L"D:\\Other", L"D:\\Other\\", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (DbKey* child : repo_.getChildren()) child->destroy();
        build(c.mode, c.discovery);
        // Has to come after build, which creates the key. The choice looks at the records of
        // selected solutions, and S.child is the one selected here.
        repo_.getKey(L"Solutions\\S.child")->setIntProperty(L"Selected", 1);
        const MirelRepository::InstallFolderChoice choice =
            repo_.chooseInstallFolder(L"WORKGROUP", L"N1", c.asked);
        EXPECT_EQ(choice.folder, c.folder);
        EXPECT_EQ(choice.askedIgnored, c.askedIgnored);
    }
}

// Without a record of the release, a node keeps the folder of what an unfinished install left of
// a selected solution: the folder the cache of its own packages lies in, as each package's
// uninstall entry names its source. A shared package (the runtime may have come with another
// solution's cache), a record whose package is gone and a package of another solution say
// nothing.
TEST_F(FoldersTest, ANodeKeepsTheFolderOfWhatAFailedInstallLeft) {
    // Writes what discoveredNode has no place for: an Uninstall key next to Software, below the
    // node itself. Solutions go inside G and components beside it, as there, and null again means
    // no Solutions key.
    auto node = [](const wchar_t* solution, const wchar_t* components, const wchar_t* uninstall) {
        std::wstring text =
            L"<_Discovery_><_WORKGROUP_><_N1_ _Cached_=\"1\"><_Software_>"
            L"<_Calvory_><_Mirel_><_G_>";
        if (solution) text += std::wstring(L"<_Solutions_>") + solution + L"</_Solutions_>";
        text += std::wstring(L"</_G_><_Components_>") + components +
                L"</_Components_></_Mirel_></_Calvory_></_Software_><_Uninstall_>" + uninstall +
                L"</_Uninstall_></_N1_></_WORKGROUP_></_Discovery_>";
        return text;
    };
    // The component records: its package and the shared runtime, each linking the solution.
    const wchar_t* linked =
        LR"(<_C.pkg_ _Guid_="{11111111-2222-3333-4444-555555555555}" _PackageType_="1"><_S.child_></_S.child_></_C.pkg_>)"
        LR"(<_C.rt_ _Guid_="{66666666-7777-8888-9999-AAAAAAAAAAAA}" _PackageType_="1"><_S.child_></_S.child_></_C.rt_>)";
    const wchar_t* entries =
        LR"(<_{11111111-2222-3333-4444-555555555555}_ _InstallSource_="E:\Left\Calvory Shared\Mirel\G\Packages\x64\Pkg"></_{11111111-2222-3333-4444-555555555555}_>)"
        LR"(<_{66666666-7777-8888-9999-AAAAAAAAAAAA}_ _InstallSource_="F:\Rt\Calvory Shared\Mirel\G\Packages\x64\Rt"></_{66666666-7777-8888-9999-AAAAAAAAAAAA}_>)";
    // C.pkg keeps its component record but has no uninstall entry here, so the record alone yields
    // no folder and the runtime's F:\Rt is passed over too.
    const wchar_t* runtimeOnly =
        LR"(<_{66666666-7777-8888-9999-AAAAAAAAAAAA}_ _InstallSource_="F:\Rt\Calvory Shared\Mirel\G\Packages\x64\Rt"></_{66666666-7777-8888-9999-AAAAAAAAAAAA}_>)";
    // The rows set an order: a whole record of the release first, then what a failed install left,
    // then the folder asked for. An S.child record without a Guid, or with no values, does not
    // take the first place and lets the leftovers decide.
    struct Case {
        const char* label;
        std::wstring discovery;
        const wchar_t* asked;
        const wchar_t* folder;
        // left tells where the folder came from: true when it was worked out from leftover
        // packages, false when it came from the release's record or from the request. askedIgnored
        // can be true in both of the first two cases.
        bool askedIgnored, left;
    } cases[] = {
        {"another folder asked", node(nullptr, linked, entries), L"D:\\Other\\", L"E:\\Left\\",
         true, true},
        {"nothing asked", node(nullptr, linked, entries), L"", L"E:\\Left\\", false, true},
        {"the same folder in another spelling", node(nullptr, linked, entries), L"e:\\left",
         L"E:\\Left\\", false, true},
        {"the record of the release comes first",
         node(LR"(<_S.child_ _CachePath_="G:\Apps\Calvory Shared\Mirel\G\{5.1}" _Guid_="{C}">)"
              LR"(</_S.child_>)",
              linked, entries),
         L"D:\\Other", L"G:\\Apps\\", true, false},
        {"a record cut short before its Guid stands for leftovers",
         node(LR"(<_S.child_ _CachePath_="G:\Apps\Calvory Shared\Mirel\G\{5.1}"></_S.child_>)",
              linked, entries),
         L"D:\\Other", L"E:\\Left\\", true, true},
        {"a record whose values are gone stands for leftovers",
         node(LR"(<_S.child_><_Components_></_Components_></_S.child_>)", linked, entries),
         L"D:\\Other", L"E:\\Left\\", true, true},
        {"only the shared runtime left", node(nullptr, linked, runtimeOnly), L"D:\\Other",
         L"D:\\Other\\", false, false},
        {"the package linked to another solution",
         node(
             nullptr,
             LR"(<_C.pkg_ _Guid_="{11111111-2222-3333-4444-555555555555}" _PackageType_="1"><_S.sel_></_S.sel_></_C.pkg_>)",
             entries),
         L"D:\\Other", L"D:\\Other\\", false, false},
        // The plain volume manager's install over HA's leftovers ran the shared package from
        // its own cache: that says nothing of where HA's failed install put its cache.
        {"the package also linked to a solution recorded whole",
         node(LR"(<_S.sel_ _CachePath_="H:\Apps\Calvory Shared\Mirel\G\{5.1}" _Guid_="{S}">)"
              LR"(</_S.sel_>)",
              LR"(<_C.pkg_ _Guid_="{11111111-2222-3333-4444-555555555555}" _PackageType_="1">)"
              LR"(<_S.child_></_S.child_><_S.sel_></_S.sel_></_C.pkg_>)",
              entries),
         L"D:\\Other", L"D:\\Other\\", false, false},
        {"the package also linked to a solution whose record is emptied",
         node(LR"(<_S.sel_><_Components_></_Components_></_S.sel_>)",
              LR"(<_C.pkg_ _Guid_="{11111111-2222-3333-4444-555555555555}" _PackageType_="1">)"
              LR"(<_S.child_></_S.child_><_S.sel_></_S.sel_></_C.pkg_>)",
              entries),
         L"D:\\Other", L"E:\\Left\\", true, true},
        // HA's packages after the plain volume manager's run over them and its uninstall: the
        // shared package's entry names the gone solution's cache, HA's own package HA's.
        {"a package of the solution alone before one another solution has",
         node(
             nullptr,
             LR"(<_C.pkg_ _Guid_="{11111111-2222-3333-4444-555555555555}" _PackageType_="1"><_S.child_></_S.child_></_C.pkg_>)"
             LR"(<_C.own_ _Guid_="{BBBBBBBB-2222-3333-4444-555555555555}" _PackageType_="1"><_S.child_></_S.child_></_C.own_>)",
             LR"(<_{11111111-2222-3333-4444-555555555555}_ _InstallSource_="F:\Gone\Calvory Shared\Mirel\G\Packages\x64\Pkg"></_{11111111-2222-3333-4444-555555555555}_>)"
             LR"(<_{BBBBBBBB-2222-3333-4444-555555555555}_ _InstallSource_="E:\Left\Calvory Shared\Mirel\G\Packages\x64\Own"></_{BBBBBBBB-2222-3333-4444-555555555555}_>)"),
         L"D:\\Other", L"E:\\Left\\", true, true},
        {"an entry that names no source",
         node(
             nullptr, linked,
             LR"(<_{11111111-2222-3333-4444-555555555555}_></_{11111111-2222-3333-4444-555555555555}_>)"),
         L"D:\\Other", L"D:\\Other\\", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (DbKey* child : repo_.getChildren()) child->destroy();
        build(1, c.discovery);
        // Adds the product side to the tree that build made: the packages with the same Guids as
        // on the node, and their sequence. ComponentType 1 marks C.rt as the shared one. C.pkg
        // comes before C.own, yet in the row with both the folder is that of C.own, E:\Left\, and
        // not F:\Gone\, since S.sel has C.pkg too.
        load(
            LR"(<_R_><_Components_><_C.pkg_ _Guid_="{11111111-2222-3333-4444-555555555555}"></_C.pkg_>)"
            LR"(<_C.rt_ _Guid_="{66666666-7777-8888-9999-AAAAAAAAAAAA}" _ComponentType_="1"></_C.rt_>)"
            LR"(<_C.own_ _Guid_="{BBBBBBBB-2222-3333-4444-555555555555}"></_C.own_></_Components_>)"
            LR"(<_InstallSequence_ _C.rt_="10" _C.pkg_="20" _C.own_="30"></_InstallSequence_></_R_>)");
        DbKey* solution = repo_.getKey(L"Solutions\\S.child");
        solution->setIntProperty(L"Selected", 1);
        // The solution's own list names its packages, and C.rt stands first, so taking simply the
        // first package listed would give the runtime's folder.
        DbKey* listed = solution->addKey(L"Components");
        listed->setStringProperty(L"Comp01", L"C.rt");
        listed->setStringProperty(L"Comp02", L"C.pkg");
        listed->setStringProperty(L"Comp03", L"C.own");
        // C.pkg is a package the other solution has too.
        repo_.getKey(L"Solutions\\S.sel")
            ->addKey(L"Components")
            ->setStringProperty(L"Comp01", L"C.pkg");
        // S.sel is never selected in this test. It matters through its component list and its
        // record on the node: a whole record, with cache path and Guid, makes C.pkg say nothing
        // about S.child, while an emptied one does not.
        const MirelRepository::InstallFolderChoice choice =
            repo_.chooseInstallFolder(L"WORKGROUP", L"N1", c.asked);
        EXPECT_EQ(choice.folder, c.folder);
        EXPECT_EQ(choice.askedIgnored, c.askedIgnored);
        // Checked apart from the folder, because a release record and leftovers can both override
        // the request and give the same askedIgnored.
        EXPECT_EQ(choice.left, c.left);
    }
}

// These paths are relative and need no node, so the discovery is empty; the Guid and Version that
// build sets are enough.
TEST_F(FoldersTest, SharedCacheFoldersByType) {
    build(1, L"");
    struct Case {
        int type;
        const wchar_t* versioned;
    } cases[] = {
        {1, L"Calvory Shared\\Mirel\\G\\{5.1}\\"},
        {2, L"Calvory Shared\\Mirel\\G\\\\{5.1}\\"},
        {3, L"Calvory Shared\\Mirel\\G\\RollupPatches\\{5.1}\\"},
        {4, L"Calvory Shared\\Mirel\\G\\MaintenancePacks\\{5.1}\\"},
        {5, L"Calvory Shared\\Mirel\\G\\HotFixes\\{5.1}\\"},
        {6, L"Calvory Shared\\Mirel\\G\\AddOns\\{5.1}\\"},
    };
    // There is no trace label in this loop, so the type is streamed into the failure message to
    // tell the rows apart.
    for (const auto& c : cases)
        EXPECT_EQ(repo_.getVersionCacheSubFolder(c.type), c.versioned) << c.type;
    // The same path without the version part, still with its closing backslash, so a version
    // folder can be appended directly.
    EXPECT_EQ(repo_.getCacheSubFolder(4), L"Calvory Shared\\Mirel\\G\\MaintenancePacks\\");
    EXPECT_EQ(repo_.getCacheSubFolder(1), L"Calvory Shared\\Mirel\\G\\");
}

TEST_F(FoldersTest, InstallerKeyOfANode) {
    build(3, discoveredNode(L""));
    // The key exists although its Solutions key is empty: finding the installer key does not
    // depend on any recorded solution.
    EXPECT_NE(repo_.getMirelKey(L"WORKGROUP", L"N1"), nullptr);
    // Domain and node match without regard to case, and both spellings must lead to the very same
    // key, so the pointers are compared.
    EXPECT_EQ(repo_.getMirelKey(L"workgroup", L"n1"), repo_.getMirelKey(L"WORKGROUP", L"N1"));
    // This look-up takes the domain as given. An empty domain finds nothing here, whereas
    // isSolutionInstalled reads it as WORKGROUP; code calling getMirelKey directly must settle the
    // domain first.
    EXPECT_EQ(repo_.getMirelKey(L"", L"N1"), nullptr);
    EXPECT_EQ(repo_.getMirelKey(L"OTHER", L"N1"), nullptr);
    // A name holding "\" is one name, never a path into the tree.
    EXPECT_EQ(repo_.getMirelKey(L"WORKGROUP\\N1\\Software", L"Calvory"), nullptr);
    EXPECT_EQ(repo_.getCachePath(L"WORKGROUP", L"N1", L"G\\Solutions"), L"");
}

// Prerequisites: R.sol requires Req.one and Req.two, X.sol forbids Bad.one; component C.user
// requires C.req and forbids C.bad.
class PrereqTest : public FoldersTest {
protected:
    // Hides the base class's build and takes its arguments in the other order, so the call below
    // needs the FoldersTest:: prefix. The second load joins the first, which keeps S.sel and
    // S.child available. Solutions list their prerequisites as values, components as child keys
    // with a ProductID.
    void build(const std::wstring& discovery, int mode = 1) {
        FoldersTest::build(mode, discovery);
        load(
            LR"(<_R_><_Solutions_>
            <_R.sol_ _SolutionID_="R.sol"><_PreRequisitesSw_>
                <_Include_ _b_="Req.two" _a_="req.ONE" _c_=""></_Include_></_PreRequisitesSw_></_R.sol_>
            <_X.sol_ _SolutionID_="X.sol"><_PreRequisitesSw_>
                <_Exclude_ _a_="Bad.one"></_Exclude_></_PreRequisitesSw_></_X.sol_>
            <_E.sol_ _SolutionID_="E.sol"><_PreRequisitesSw_></_PreRequisitesSw_></_E.sol_>
        </_Solutions_>
        <_Components_>
            <_C.user_><_PreRequisitesSw_>
                <_Include_><_E1_ _ProductID_="C.req" _Guid_="{1}" _TYPE_="1"></_E1_></_Include_>
                <_Exclude_><_E1_ _ProductID_="C.bad" _Guid_="{2}" _TYPE_="1"></_E1_></_Exclude_>
            </_PreRequisitesSw_></_C.user_>
            <_C.req_ _Selected_="0"></_C.req_>
            <_C.bad_ _Selected_="0"></_C.bad_>
            <_C.free_></_C.free_>
        </_Components_></_R_>)");
    }
    // A node whose installer recorded these components (each with one child) below
    // Software\Calvory\Mirel\Components, and these solutions.
    static std::wstring nodeWithComponents(const std::wstring& names,
                                           const std::wstring& domain = L"WORKGROUP",
                                           const wchar_t* solutions = L"") {
        // A component named in names gets a child key that links a solution, and the child is what
        // makes it count as installed. C.empty is always written without one, for the opposite
        // case.
        std::wstring more = L"<_Components_>";
        // names is searched as plain text, so one string can hold both components, and an empty
        // string holds neither.
        for (const auto& n : {L"C.req", L"C.bad"})
            if (names.find(n) != std::wstring::npos)
                more += std::wstring(L"<_") + n + L"_><_S.sel_></_S.sel_></_" + n + L"_>";
        more += L"<_C.empty_></_C.empty_></_Components_>";
        // The pointer from c_str() stays valid for the call, since more lives until this function
        // returns.
        return discoveredNode(solutions, more.c_str(), domain);
    }
    // Changes the repository's own component, not the node's record. It must run after build,
    // whose load sets Selected to 0 for C.req and C.bad.
    void select(const wchar_t* component, bool on) {
        key(std::wstring(L"Components\\") + component)->setIntProperty(L"Selected", on ? 1 : 0);
    }
};

TEST_F(PrereqTest, SolutionLists) {
    build(L"");
    using Names = std::vector<std::wstring>;
    // The text writes b before a, but the list comes out as a, then b, and the empty value c is
    // dropped. The spelling of the values is kept, so req.ONE is not normalised.
    EXPECT_EQ(repo_.getPreRequisiteSolns(L"R.sol", true), (Names{L"req.ONE", L"Req.two"}));
    EXPECT_EQ(repo_.getPreRequisiteSolns(L"r.SOL", true), (Names{L"req.ONE", L"Req.two"}));
    // R.sol has no Exclude list, which gives an empty list, just as an empty prerequisites key and
    // an unknown solution do below.
    EXPECT_EQ(repo_.getPreRequisiteSolns(L"R.sol", false), Names{});
    EXPECT_EQ(repo_.getPreRequisiteSolns(L"X.sol", false), Names{L"Bad.one"});
    EXPECT_EQ(repo_.getPreRequisiteSolns(L"E.sol", true), Names{});
    EXPECT_EQ(repo_.getPreRequisiteSolns(L"S.none", true), Names{});
    // The names returned are those of the child keys, so E1 and not the ProductID C.req.
    EXPECT_EQ(repo_.getPreRequisiteCompNames(L"C.user", true), Names{L"E1"});
    EXPECT_EQ(repo_.getPreRequisiteComps(L"C.user", false).size(), 1u);
    EXPECT_TRUE(repo_.getPreRequisiteComps(L"C.free", true).empty());
}

// With include true every listed solution must be on the node, with include false none may be. An
// empty requirement passes even on a node never discovered, but a real one fails there, because
// nothing shows that it is met.
TEST_F(PrereqTest, SolutionsOnANode) {
    struct Case {
        const char* label;
        std::wstring discovery;
        const wchar_t* solution;
        bool include;
        bool expected;
    } cases[] = {
        {"nothing required, node never discovered", L"", L"S.sel", true, true},
        {"empty Include list", L"", L"E.sol", true, true},
        {"required solutions installed in another case",
         discoveredNode(L"<_REQ.one_></_REQ.one_><_req.TWO_></_req.TWO_>"), L"R.sol", true, true},
        {"one required solution missing", discoveredNode(L"<_Req.one_></_Req.one_>"), L"R.sol",
         true, false},
        {"no Solutions key below the installer key", discoveredNode(nullptr), L"R.sol", true,
         false},
        {"node never discovered", L"", L"R.sol", true, false},
        {"excluded solution installed", discoveredNode(L"<_bad.ONE_></_bad.ONE_>"), L"X.sol", false,
         false},
        {"excluded solution absent", discoveredNode(L"<_Other_></_Other_>"), L"X.sol", false, true},
        {"excluded solution, nothing recorded", discoveredNode(nullptr), L"X.sol", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (DbKey* child : repo_.getChildren()) child->destroy();
        build(c.discovery);
        // The mode stays at 1 throughout, so the rows differ in the node's records, the solution
        // asked about and the direction of the check.
        EXPECT_EQ(repo_.arePreRequisiteSolnsInstalled(c.solution, L"WORKGROUP", L"N1", c.include),
                  c.expected);
    }
}

// Unlike solutions, a component also counts when it is selected for this run. That works both
// ways: selecting C.req meets the requirement, selecting C.bad breaks the exclusion. It does not
// make up for a missing discovery, as the last row shows.
TEST_F(PrereqTest, ComponentsOnANode) {
    struct Case {
        const char* label;
        std::wstring discovery;
        const wchar_t* selected;  // component selected in the repository, or null
        bool include;
        bool expected;
    } cases[] = {
        {"required component installed", nodeWithComponents(L"C.req"), nullptr, true, true},
        {"required component neither installed nor selected", nodeWithComponents(L""), nullptr,
         true, false},
        {"required component satisfied by selection", nodeWithComponents(L""), L"C.req", true,
         true},
        {"excluded component absent", nodeWithComponents(L"C.req"), L"C.req", false, true},
        {"excluded component installed", nodeWithComponents(L"C.bad"), nullptr, false, false},
        {"excluded component broken by selection", nodeWithComponents(L""), L"C.bad", false, false},
        {"node never discovered", L"", L"C.req", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        for (DbKey* child : repo_.getChildren()) child->destroy();
        build(c.discovery);
        // Selecting before build would be undone, as the tree is cleared and loaded again for
        // every row.
        if (c.selected) select(c.selected, true);
        // The domain is left empty here, so these rows also pass through the fallback to
        // WORKGROUP, where nodeWithComponents puts the node.
        EXPECT_EQ(repo_.arePreRequisiteCompsInstalled(L"C.user", L"", L"N1", c.include),
                  c.expected);
    }
    // Without prerequisites every node passes, discovered or not.
    EXPECT_TRUE(repo_.arePreRequisiteCompsInstalled(L"C.free", L"", L"N9", true));
    // A failed discovery fails a component with prerequisites.
    for (DbKey* child : repo_.getChildren()) child->destroy();
    // C.req is recorded on this node, and the first row above passes with just that, so the error
    // set next is the sole reason for the false result.
    build(nodeWithComponents(L"C.req"));
    key(L"Discovery\\WORKGROUP\\N1")
        ->setIntProperty(L"DiscoveryErrorID", static_cast<int>(0xC008000Eu));
    // The error code has its top bit set and is negative once cast to int. A check for values
    // above zero would miss it; it has to be a check for anything but zero.
    EXPECT_FALSE(repo_.arePreRequisiteCompsInstalled(L"C.user", L"", L"N1", true));
}

TEST_F(PrereqTest, InstalledState) {
    build(nodeWithComponents(L"C.req"));
    // The bare key is enough: S.sel gets no values and no Guid, and still counts as installed.
    // chooseInstallFolder is stricter and wants a Guid before it follows a record.
    key(L"Discovery\\WORKGROUP\\N1\\Software\\Calvory\\Mirel\\G")->addKey(L"Solutions\\S.sel");
    EXPECT_TRUE(repo_.isSolutionInstalled(L"s.SEL", L"WORKGROUP", L"N1"));
    EXPECT_FALSE(repo_.isSolutionInstalled(L"S.child", L"WORKGROUP", L"N1"));
    EXPECT_TRUE(repo_.isSolutionInstalled(L"S.sel", L"", L"N1"));  // no domain: WORKGROUP
    EXPECT_TRUE(repo_.isComponentInstalled(L"C.req", L"WORKGROUP", L"N1"));
    // C.empty has a key on the node but no solution linked below it, so it does not count as
    // installed. C.bad on the next line has no key at all.
    EXPECT_FALSE(repo_.isComponentInstalled(L"C.empty", L"WORKGROUP", L"N1"));
    EXPECT_FALSE(repo_.isComponentInstalled(L"C.bad", L"WORKGROUP", L"N1"));
    // N2 is a host of the UserInput but was never discovered; being listed there does not make
    // anything installed on it.
    EXPECT_FALSE(repo_.isComponentInstalled(L"C.req", L"WORKGROUP", L"N2"));
}

// Every look-up of a node's installed software finds the node as the discovery reader does: the
// key of the domain asked for, or WORKGROUP when the tree has no key of that domain.
TEST_F(PrereqTest, EveryLookUpFindsTheNodeByTheReadersRule) {
    // The fallback goes one way. Asked for CORP, a tree with WORKGROUP alone gives the WORKGROUP
    // node, but a tree with CORP alone finds nothing for WORKGROUP or OTHER.
    struct Case {
        const wchar_t* discoveredUnder;
        const wchar_t* askedFor;
        bool found;
    } cases[] = {
        {L"WORKGROUP", L"CORP", true}, {L"CORP", L"CORP", true},   {L"CORP", L"corp", true},
        {L"WORKGROUP", L"", true},     {L"CORP", L"OTHER", false}, {L"CORP", L"WORKGROUP", false},
    };
    for (const auto& c : cases) {
        // The test names are wide strings and the trace message is narrow, hence the conversion to
        // UTF-8.
        SCOPED_TRACE(plat::toUtf8(std::wstring(c.discoveredUnder) + L" asked as " + c.askedFor));
        for (DbKey* child : repo_.getChildren()) child->destroy();
        // Mode 4 makes the paths depend on the record, so a node that is not found shows in the
        // result. In a fresh install the record of S.child would not decide the folders and the
        // rows could not be told apart.
        build(nodeWithComponents(
                  L"C.req", c.discoveredUnder,
                  LR"(<_S.child_ _InstallLocation_="G:\Old" _CachePath_="G:\C"></_S.child_>)"
                  L"<_Req.one_></_Req.one_><_Req.two_></_Req.two_>"),
              4);
        const std::wstring d = c.askedFor;
        EXPECT_EQ(repo_.getInstallPath(d, L"N1", L"S.child"), c.found ? L"G:\\Old" : L"D:\\Apps\\");
        EXPECT_EQ(repo_.getCachePath(d, L"N1", L"S.child"), c.found ? L"G:\\C" : L"");
        // The node holds all that R.sol and C.user require, so these two checks turn false solely
        // because the node was not found.
        EXPECT_EQ(repo_.arePreRequisiteSolnsInstalled(L"R.sol", d, L"N1", true), c.found);
        EXPECT_EQ(repo_.arePreRequisiteCompsInstalled(L"C.user", d, L"N1", true), c.found);
        EXPECT_EQ(repo_.isSolutionInstalled(L"S.child", d, L"N1"), c.found);
        EXPECT_EQ(repo_.isComponentInstalled(L"C.req", d, L"N1"), c.found);
    }
}

}  // namespace
