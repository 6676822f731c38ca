// The post-action section: the completion of an install (pre-action repeated with the status
// complete, patched parent strings, dependent-solution marks, update-service registrations,
// deselected options) and the removals of an uninstall run (records, options, restored parent
// strings, the maintenance pack first).
#include <algorithm>
#include <memory>
#include <optional>

#include "analysis/plan_testing.h"
#include "foundation/keyconverter.h"

using namespace plan_testing;

namespace {

const std::wstring kVod = L"zelt.soln.vod.server";
const std::wstring kHa = L"zelt.soln.zizod.server";
const std::wstring kMail = L"zelt.soln.mail.server";
const std::wstring kG = L"{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";
const std::wstring kHaCode = L"{72A47B71-80B8-4F20-BE5C-4B5196E64150}";
const std::wstring kMailCode = L"{C7656D80-4036-4105-9377-3AD5735F17E0}";
const std::wstring kMirel = CAnalysisInstall::kProductLocation;
const std::wstring kUninstall = CAnalysisInstall::kUninstallLocation;
const std::wstring kHaSetup = L"\"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kG +
                              L"\\{5.1.00012}\\Setup.exe\" INSTALL_MODE=5 SOLUTION=2 RELEASE=" + kG;
const std::wstring kPatchedSetup =
    L"\"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\AddOns\\{5.1.0.0}\\Patch\\Setup.exe\" "
    L"INSTALL_MODE=5 SOLUTION=2 RELEASE=" +
    kG;

std::wstring text(const DbKey* key) { return key ? KeyConverter().convertDbKeyToXML(key) : L""; }

void replaceAll(std::wstring& s, const std::wstring& what, const std::wstring& with) {
    for (std::size_t at = s.find(what); at != std::wstring::npos; at = s.find(what, at))
        s.replace(at, what.size(), with), at += with.size();
}

class PlanPostActionTest : public PlanTest {
protected:
    void choose(int installMode, const std::wstring& node, const std::vector<std::wstring>& ids) {
        mode(installMode);
        solutions(node, ids);
        for (const std::wstring& id : ids) asSolution(solution(id)).setSelected(true);
        folder(node, L"C:\\Program Files\\Calvory\\");
        discover(node);
    }
    // The node's discovered uninstall entry of a product code.
    DbKey* arp(const std::wstring& node, const std::wstring& code) {
        return nodeKey(kDomain, node)->getKey(L"Uninstall\\" + code);
    }
    // The plan of the node, kept by the writer.
    const DbKey* plan(const std::wstring& node) {
        writer_ = std::make_unique<PlanWriter>();
        EXPECT_EQ(writer_->GenerateInstallXML(kDomain, node), 0);
        return writer_->GetPlanRoot();
    }
    // The mail add-on patches its parent, the HA solution.
    void patchingParent() {
        DbKey* parent = solution(kMail)->addKey(L"UpgradableProducts\\HA");
        parent->setStringProperty(L"ProductID", kHa);
        parent->setStringProperty(L"Version", L"5.1.00012");
        parent->setIntProperty(L"IsParent", 1);
        parent->setIntProperty(L"RequirePatch", 1);
        parent->setIntProperty(L"Type", 1);
    }

    std::unique_ptr<PlanWriter> writer_;
};

TEST_F(PlanPostActionTest, CompletionRepeatsThePreActionWithTheStatusComplete) {
    choose(1, L"FRESH1", {kVod});
    options(L"FRESH1", kVod, {L"zelt.soln.opt.mpl"});
    const DbKey* root = plan(L"FRESH1");
    const DbKey* pre = root->getKey(L"preAction\\RegEntries");
    const DbKey* post = root->getKey(L"PostAction\\RegEntries");
    ASSERT_TRUE(pre && post);
    // The pre-action's entries come first, the same but for the status, and the title of a
    // settled option record (the pre-action's mark is its status alone).
    for (const DbKey* entry : pre->children()) {
        std::wstring expected = text(entry);
        replaceAll(expected, L"_InstallStatus_=\"InProgress\"", L"_InstallStatus_=\"Complete\"");
        replaceAll(expected, L"<_zelt.soln.opt.mpl_\r\n",
                   L"<_zelt.soln.opt.mpl_\r\n\t\t\t\t\t_DisplayTitle_=\"Multi-path I/O\"\r\n");
        EXPECT_EQ(text(post->getKey(entry->getName())), expected) << plat::toUtf8(entry->getName());
    }
    EXPECT_EQ(
        prop(post->getKey(L"Entry1\\Mirel\\" + kG + L"\\Solutions\\" + kVod), L"InstallStatus"),
        L"Complete");
    std::vector<std::wstring> names = childNames(post);
    names.resize(2);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"Entry1", L"Entry2"}));
    // A fresh installation registers with the update service.
    const DbKey* frl = root->getKey(L"PostAction\\FRLOperations\\" + kVod + L"5.1.00012");
    EXPECT_EQ(prop(frl, L"CurrentOperation"), L"1");
    EXPECT_EQ(prop(frl, L"Guid"), L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}");
    EXPECT_FALSE(root->getKey(L"MP_PRE"));
}

TEST_F(PlanPostActionTest, PatchedParentStrings) {
    patchingParent();
    struct Case {
        const char* what;
        std::wstring uninstall;  // the parent's string on the node
        std::optional<std::wstring> previous;
    } cases[] = {
        {"the add-on's patch changes the string", kHaSetup, L"old1," + kHaSetup + L","},
        {"already patched", kPatchedSetup, std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        choose(1, L"CLUS1", {kMail});
        arp(L"CLUS1", kHaCode)->setStringProperty(L"UninstallString", k.uninstall);
        arp(L"CLUS1", kHaCode)->setStringProperty(L"PreviousUninstallStrings", L"old1,");
        const DbKey* entry3 = plan(L"CLUS1")->getKey(L"PostAction\\RegEntries\\Entry3");
        ASSERT_TRUE(entry3);
        EXPECT_EQ(prop(entry3, L"Location"), kUninstall);
        EXPECT_EQ(prop(entry3, L"Operation"), L"3");
        const DbKey* parent = entry3->getKey(kHaCode);
        EXPECT_EQ(prop(parent, L"UninstallString"), kPatchedSetup);
        EXPECT_EQ(prop(parent, L"PreviousUninstallStrings"), k.previous);
        // The node has no modify path for it: none before, none after, nothing kept.
        EXPECT_EQ(prop(parent, L"ModifyPath"), L"");
        EXPECT_FALSE(prop(parent, L"PreviousModifyStrings"));
    }
    // The add-on is recorded as depending on its parent, in the parent's own record.
    EXPECT_TRUE(writer_->GetPlanRoot()->getKey(L"PostAction\\RegEntries\\Entry1\\Mirel\\" + kG +
                                               L"\\Solutions\\" + kHa + L"\\DependentSolutions\\" +
                                               kMail));
}

TEST_F(PlanPostActionTest, AddRemoveRunListsOnlyDeselectedInstalledOptions) {
    struct Case {
        const char* what;
        std::vector<std::wstring> chosen;
        std::vector<std::wstring> removed;  // empty: no ADD_REMOVE_SOL_OPT entry
    } cases[] = {
        {"multi-path I/O deselected", {L"zelt.soln.opt.nrp"}, {L"zelt.soln.opt.mpl"}},
        {"options only added", {L"zelt.soln.opt.mpl", L"zelt.soln.opt.nrp"}, {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        for (const wchar_t* o : {L"zelt.soln.opt.mpl", L"zelt.soln.opt.nrp"})
            asSolutionOption(repo_.getSolutionOption(o, kHa)).setSelected(false);
        choose(2, L"CLUS1", {kHa});
        options(L"CLUS1", kHa, k.chosen);
        const DbKey* post = plan(L"CLUS1")->getKey(L"PostAction");
        const DbKey* entry = post->getKey(L"RegEntries\\ADD_REMOVE_SOL_OPT");
        EXPECT_EQ(childNames(entry), k.removed);
        if (entry) {
            EXPECT_EQ(prop(entry, L"Location"), kMirel + L"\\" + kG + L"\\SolutionOptions");
            EXPECT_EQ(prop(entry, L"Operation"), L"2");
        }
        // No patch, dependent-solution or update-service work in an add/remove run.
        EXPECT_FALSE(post->getKey(L"RegEntries\\Entry3"));
        EXPECT_FALSE(post->getKey(L"FRLOperations"));
    }
}

TEST_F(PlanPostActionTest, UninstallRemovesPerLocationAndRestoresTheParent) {
    struct Case {
        const char* what;
        std::wstring previousUninstall;
        std::wstring previousModify;
        std::optional<std::wstring> restored;
        std::optional<std::wstring> left;
        std::optional<std::wstring> modifyPath;
    } cases[] = {
        {"two items", L"first,second,", L"m1,", L"first", L"second,", L"m1"},
        {"a single item without its comma", L"first", L"m1,", std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        choose(5, L"CLUS1", {kHa, kMail});
        arp(L"CLUS1", kHaCode)->setStringProperty(L"PreviousUninstallStrings", k.previousUninstall);
        arp(L"CLUS1", kHaCode)->setStringProperty(L"PreviousModifyStrings", k.previousModify);
        const DbKey* root = plan(L"CLUS1");
        const DbKey* r = root->getKey(L"PostAction\\RegEntries");
        // Each solution's record goes from the location of its own type (an add-on's also from
        // the plain one, where an older plan wrote it).
        const std::wstring release = kMirel + L"\\" + kG;
        EXPECT_EQ(prop(r->getKey(L"Entry1"), L"Location"), release + L"\\Solutions");
        EXPECT_EQ(childNames(r->getKey(L"Entry1")), (std::vector<std::wstring>{kHa, kMail}));
        EXPECT_EQ(prop(r->getKey(L"Entry1_2"), L"Location"), release + L"\\AddOns\\Solutions");
        EXPECT_EQ(childNames(r->getKey(L"Entry1_2")), std::vector<std::wstring>{kMail});
        EXPECT_EQ(childNames(r->getKey(L"Entry2")),
                  (std::vector<std::wstring>{kHaCode, kMailCode}));
        EXPECT_EQ(prop(r->getKey(L"Entry2"), L"Operation"), L"2");
        EXPECT_EQ(childNames(r->getKey(L"Entry3")),
                  std::vector<std::wstring>{L"zelt.soln.opt.mpl"});
        // The parent's list goes from its record and from the old place below AddOns.
        const DbKey* dependent = r->getKey(L"DependentSolutionsEntry0");
        EXPECT_EQ(prop(dependent, L"Location"),
                  release + L"\\Solutions\\" + kHa + L"\\DependentSolutions");
        EXPECT_EQ(childNames(dependent), std::vector<std::wstring>{kMail});
        const DbKey* old = r->getKey(L"DependentSolutionsEntry0_2");
        EXPECT_EQ(prop(old, L"Location"),
                  release + L"\\AddOns\\Solutions\\" + kHa + L"\\DependentSolutions");
        EXPECT_EQ(childNames(old), std::vector<std::wstring>{kMail});

        const DbKey* restore = r->getKey(L"ParentUninstallRestore\\" + kHaCode);
        EXPECT_EQ(prop(restore, L"UninstallString"), k.restored);
        EXPECT_EQ(prop(restore, L"PreviousUninstallStrings"), k.left);
        EXPECT_EQ(prop(restore, L"ModifyPath"), k.modifyPath);
        if (restore) {
            EXPECT_EQ(prop(r->getKey(L"ParentUninstallRestore"), L"Location"), kUninstall);
            EXPECT_EQ(prop(r->getKey(L"ParentUninstallRestore"), L"Operation"), L"3");
        }
    }
}

TEST_F(PlanPostActionTest, UninstallLeavesTheParentsListBeforeAnyRecordGoes) {
    // The node half writes the entries in order: a kill after the add-on's record went and before
    // its parent's list lost it left a list naming no record, which every later run of the parent
    // kept.
    const std::vector<std::wstring> cases[] = {{kMail}, {kHa, kMail}};
    for (const std::vector<std::wstring>& ids : cases) {
        SCOPED_TRACE(plat::toUtf8(ids.front()));
        choose(5, L"CLUS1", ids);
        const std::vector<std::wstring> names =
            childNames(plan(L"CLUS1")->getKey(L"PostAction\\RegEntries"));
        auto at = [&](const wchar_t* name) {
            return std::find(names.begin(), names.end(), name) - names.begin();
        };
        ASSERT_LT(at(L"Entry1"), std::ssize(names));
        for (const wchar_t* parentSide : {L"DependentSolutionsEntry0", L"ParentRecordEntry0"}) {
            EXPECT_LT(at(parentSide), at(L"Entry1")) << plat::toUtf8(parentSide);
            EXPECT_LT(at(parentSide), at(L"Entry1_2")) << plat::toUtf8(parentSide);
        }
    }
}

TEST_F(PlanPostActionTest, UninstallWithNothingToRemoveWritesNoEmptyEntry) {
    // No solution selected: only the clean-up record, whose entry holds its own key.
    choose(5, L"CLUS1", {kHa});
    asSolution(solution(kHa)).setSelected(false);
    const DbKey* r = plan(L"CLUS1")->getKey(L"PostAction\\RegEntries");
    EXPECT_EQ(childNames(r), std::vector<std::wstring>{L"CleanupOperations"});
    EXPECT_EQ(prop(r->getKey(L"CleanupOperations\\CleanupOperations"), L"InstallMode"), L"5");
}

TEST_F(PlanPostActionTest, UninstallCleansOnlyACacheTheRecordNames) {
    // The clean-up record names the cache the solution ran from; a record without one (emptied,
    // or a path with no version) gets none: an entry with no version would leave the node's
    // records unreadable to every later run.
    const std::wstring cache = L"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" + kG;
    struct Case {
        const char* what;
        std::optional<std::wstring> cachePath;  // nullopt: as the sample has it; empty: removed
        std::optional<std::wstring> version;    // the clean-up record's, nullopt: no record
    } cases[] = {
        {"the record's cache", std::nullopt, L"5.1.00012"},
        {"no cache path", std::wstring(), std::nullopt},
        {"a path without a version", cache, std::nullopt},
        {"an empty version", cache + L"\\{}", std::nullopt},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        choose(5, L"CLUS1", {kHa});
        DbKey* record = nodeKey(kDomain, L"CLUS1")
                            ->getKey(L"Software\\Calvory\\Mirel\\" + kG + L"\\Solutions\\" + kHa);
        ASSERT_TRUE(record);
        if (k.cachePath) {
            if (k.cachePath->empty())
                (void)record->removeProperty(L"CachePath");
            else
                record->setStringProperty(L"CachePath", *k.cachePath);
        }
        const DbKey* cleanup =
            plan(L"CLUS1")->getKey(L"PostAction\\RegEntries\\CleanupOperations\\CleanupOperations");
        ASSERT_TRUE(cleanup);
        EXPECT_EQ(prop(cleanup, L"InstallMode"), L"5");
        const DbKey* entry = cleanup->getKey(kHa);
        EXPECT_EQ(prop(entry, L"Version"), k.version);
        if (entry) {
            EXPECT_EQ(prop(entry, L"Location"), cache);
        }
    }
}

TEST_F(PlanPostActionTest, EveryPackOfARemovedSolutionIsRemovedFirst) {
    choose(5, L"CLUS2", {kHa});
    // CLUS2 holds HA's pack zelt.soln.zizod.server.mp1; more packs beside it, one in a folder of
    // its own.
    DbKey* packs = nodeKey(kDomain, L"CLUS2")
                       ->getKey(L"Software\\Calvory\\Mirel\\" + kG + L"\\MaintenancePacks");
    auto pack = [&](const wchar_t* folder, const wchar_t* id, const wchar_t* setup) {
        DbKey* p = packs->addKey(std::wstring(folder) + L"\\Solutions\\" + id);
        p->setStringProperty(L"UninstallString", setup);
        p->setStringProperty(L"Guid", std::wstring(L"{") + id + L"}");
    };
    pack(L"MP1", L"zelt.soln.zizod.server.mp2", L"\"C:\\MP2\\Setup.exe\" INSTALL_MODE=5");
    pack(L"MP2", L"hotfix.ha", L"\"C:\\HF\\Setup.exe\" INSTALL_MODE=5 solution=2");
    pack(L"MP2", L"hotfix.none", L"\"C:\\HF2\\Setup.exe\" INSTALL_MODE=5");
    // Kept: the pack of a solution that is not removed, and one whose setup names a solution
    // that stays (the volume manager, recorded here beside HA).
    pack(L"MP2", L"zelt.soln.mail.server.mp1", L"\"C:\\MAIL\\Setup.exe\" INSTALL_MODE=5");
    pack(L"MP2", L"hotfix.vod", L"\"C:\\VOD\\Setup.exe\" INSTALL_MODE=5 SOLUTION=1");
    nodeKey(kDomain, L"CLUS2")
        ->addKey(L"Software\\Calvory\\Mirel\\" + kG + L"\\Solutions\\" + kVod)
        ->setStringProperty(L"Guid", L"{V}");

    const DbKey* root = plan(L"CLUS2");
    const DbKey* pre = root->getKey(L"MP_PRE");
    ASSERT_TRUE(pre);
    // The first pack is MP_PRE itself, as a node half that knows one pack reads it; the others
    // follow as its keys, in order.
    EXPECT_EQ(prop(pre, L"InstallMode"), L"5");
    EXPECT_EQ(prop(pre, L"CommandLine"), L"\"C:\\Program Files\\Calvory\\Calvory Shared\\Mirel\\" +
                                             kG +
                                             L"\\MaintenancePacks\\{5.1.00012.100}\\Setup.exe\" "
                                             L"INSTALL_MODE=5 SOLUTION=2 RELEASE=" +
                                             kG + L" VALIDATION=0");
    EXPECT_EQ(childNames(pre), (std::vector<std::wstring>{L"zelt.soln.zizod.server.mp2",
                                                          L"hotfix.ha", L"hotfix.none"}));
    EXPECT_EQ(prop(pre->getKey(L"hotfix.ha"), L"CommandLine"),
              L"\"C:\\HF\\Setup.exe\" INSTALL_MODE=5 solution=2 VALIDATION=0");
    EXPECT_EQ(prop(pre->getKey(L"hotfix.ha"), L"InstallMode"), L"5");
    const std::vector<std::wstring> sections = childNames(root);
    EXPECT_LT(std::find(sections.begin(), sections.end(), L"MP_PRE"),
              std::find(sections.begin(), sections.end(), L"PostAction"));

    // Their records and uninstall entries go, whatever their own setups leave.
    const DbKey* regEntries = root->getKey(L"PostAction\\RegEntries");
    ASSERT_TRUE(regEntries);
    const std::wstring folder = kMirel + L"\\" + kG + L"\\MaintenancePacks\\";
    std::vector<std::wstring> records, entries;
    for (const DbKey* e : regEntries->children()) {
        const std::wstring location = prop(e, L"Location").value_or(L"");
        if (location.rfind(folder, 0) == 0)
            for (const std::wstring& n : childNames(e))
                records.push_back(location.substr(folder.size()) + L"\\" + n);
        if (location == kUninstall)
            for (const std::wstring& n : childNames(e)) entries.push_back(n);
    }
    EXPECT_EQ(records, (std::vector<std::wstring>{L"MP1\\Solutions\\zelt.soln.zizod.server.mp1",
                                                  L"MP1\\Solutions\\zelt.soln.zizod.server.mp2",
                                                  L"MP2\\Solutions\\hotfix.ha",
                                                  L"MP2\\Solutions\\hotfix.none"}));
    for (const wchar_t* code : {L"{3E1B7C52-9A64-4D0F-B8E3-5C27D9A10F6B}",
                                L"{zelt.soln.zizod.server.mp2}", L"{hotfix.ha}", L"{hotfix.none}"})
        EXPECT_NE(std::find(entries.begin(), entries.end(), code), entries.end()) << code;
    for (const wchar_t* code : {L"{zelt.soln.mail.server.mp1}", L"{hotfix.vod}"})
        EXPECT_EQ(std::find(entries.begin(), entries.end(), code), entries.end()) << code;
}

TEST_F(PlanPostActionTest, PacksOfAReplacedSolutionGoWithItsRecord) {
    // The HA install retires the volume manager recorded on the node: its packs go as its
    // uninstall removes them, those of solutions that stay (the run's own included) are kept.
    choose(1, L"FRESH1", {kHa});
    DbKey* mirel = nodeKey(kDomain, L"FRESH1")->addKey(L"Software\\Calvory\\Mirel\\" + kG);
    DbKey* vod = mirel->addKey(L"Solutions\\" + kVod);
    vod->setStringProperty(L"Guid", L"{DBC40297-D89E-45E9-9EDA-A46F7DB00009}");
    vod->setStringProperty(L"Version", L"5.1.00012");
    vod->setStringProperty(L"InstallStatus", L"Complete");
    auto pack = [&](const wchar_t* id, const wchar_t* setup) {
        DbKey* p = mirel->addKey(std::wstring(L"MaintenancePacks\\MP2\\Solutions\\") + id);
        p->setStringProperty(L"UninstallString", setup);
        p->setStringProperty(L"Guid", std::wstring(L"{") + id + L"}");
    };
    pack(L"zelt.soln.vod.server.mp2", L"\"C:\\VOD\\Setup.exe\" INSTALL_MODE=5 SOLUTION=1");
    pack(L"hotfix.vod", L"\"C:\\HF\\Setup.exe\" INSTALL_MODE=5 SOLUTION=1");
    pack(L"hotfix.ha", L"\"C:\\HA\\Setup.exe\" INSTALL_MODE=5 SOLUTION=2");
    pack(L"zelt.soln.mail.server.mp1", L"\"C:\\MAIL\\Setup.exe\" INSTALL_MODE=5");

    const DbKey* root = plan(L"FRESH1");
    const DbKey* pre = root->getKey(L"MP_PRE");
    ASSERT_TRUE(pre);
    EXPECT_EQ(prop(pre, L"InstallMode"), L"5");
    EXPECT_EQ(prop(pre, L"CommandLine"),
              L"\"C:\\VOD\\Setup.exe\" INSTALL_MODE=5 SOLUTION=1 VALIDATION=0");
    EXPECT_EQ(childNames(pre), std::vector<std::wstring>{L"hotfix.vod"});

    const DbKey* regEntries = root->getKey(L"PostAction\\RegEntries");
    ASSERT_TRUE(regEntries);
    std::vector<std::wstring> records, entries;
    for (const DbKey* e : regEntries->children()) {
        const std::wstring location = prop(e, L"Location").value_or(L"");
        if (prop(e, L"Operation") != L"2") continue;  // removals only
        if (location == kMirel + L"\\" + kG + L"\\MaintenancePacks\\MP2\\Solutions")
            for (const std::wstring& n : childNames(e)) records.push_back(n);
        if (location == kUninstall)
            for (const std::wstring& n : childNames(e)) entries.push_back(n);
    }
    EXPECT_EQ(records, (std::vector<std::wstring>{L"zelt.soln.vod.server.mp2", L"hotfix.vod"}));
    for (const wchar_t* code : {L"{zelt.soln.vod.server.mp2}", L"{hotfix.vod}"})
        EXPECT_NE(std::find(entries.begin(), entries.end(), code), entries.end()) << code;
    for (const wchar_t* code : {L"{hotfix.ha}", L"{zelt.soln.mail.server.mp1}"})
        EXPECT_EQ(std::find(entries.begin(), entries.end(), code), entries.end()) << code;

    // Without the volume manager's record nothing is retired, and no pack goes.
    vod->destroy();
    EXPECT_FALSE(plan(L"FRESH1")->getKey(L"MP_PRE"));
}

}  // namespace
