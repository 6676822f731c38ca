#include "wizard/maintenance_type_page.h"

#include <gtest/gtest.h>

#include <fstream>

#include "engine/zr_node.h"
#include "foundation/messages.h"
#include "platform/sim/access_counter.h"
#include "platform/ui/controls.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/product_links.h"

namespace {

using namespace plat::ui;
namespace fs = std::filesystem;
using Page = CDlgMirelMaintenanceType;

constexpr const wchar_t* kHA = L"zelt.soln.zizod.server";  // installed on CLUS1, with options
constexpr const wchar_t* kConsole = L"zelt.soln.dm.gui";   // no options
constexpr const wchar_t* kNode = L"CLUS1";

// A page after the choice page, so Next leaves it and Back comes back.
class PlainPage : public CInstChildDialog {
public:
    PlainPage() : CInstChildDialog(13078, nullptr, nullptr) {}
};

// Maintenance on CLUS1 of the sample domain, a member of CORP with the HA solution installed,
// as the local computer.
class MaintenanceTest : public wizardtest::PageTest {
protected:
    void MakeDomain() override {
        PageTest::MakeDomain();
        std::ofstream(sim_.root() / "sim.conf")
            << "local_node = CLUS1\nuser = CORP\\Administrator\n";
    }
    void SetUp() override {
        PageTest::SetUp();
        ui().setInstallMode(2);
    }
    void TearDown() override {
        End();
        PageTest::TearDown();
    }
    void Select(const wchar_t* solution) {
        DbKey* key = repo_.getKey(std::wstring(L"Solutions\\") + solution);
        ASSERT_NE(key, nullptr);
        key->setIntProperty(L"Selected", 1);
    }
    void RunPage() { Run(table_); }
    void Click(int id) { h.click(getDlgItem(page_.GetSafeHwnd(), id)); }
    HWND Item(int id) { return getDlgItem(page_.GetSafeHwnd(), id); }
    int Checked(int id) { return buttonCheck(Item(id)); }
    int Mode() { return ui().getInstallMode(); }
    bool OnPage() { return Sequence().Current() && Sequence().Current()->page == &page_; }
    // The fourth step label tells the step-text sets apart: 2 "Checks", 3 "Repair", 7 "". (The
    // wizard window labels the steps by its frame style after the first page started.)
    std::wstring StepLabel4() { return windowText(Frame(CInstSkinnedMainDlg::LabelId(4))); }
    DbKey* HostsKey() { return repo_.getKey(std::wstring(L"Hosts\\") + kNode); }
    std::vector<std::wstring> UserInputHosts(const std::wstring& domain) {
        std::vector<std::wstring> hosts;
        ui().getHostsInDomain(domain, hosts);
        return hosts;
    }

    Page page_;
    PlainPage after_;
    DlgSequenceEntry table_[3] = {{BeginPosition, &page_, 100, 0, nullptr},
                                  {100, &after_, EndPosition, BeginPosition, nullptr},
                                  {}};
};

TEST_F(MaintenanceTest, WithoutOptionsOnlyRepairIsOffered) {
    Select(kConsole);
    RunPage();
    EXPECT_FALSE(isWindowEnabled(Item(Page::kAddRemove)));
    EXPECT_FALSE(isWindowEnabled(Item(Page::kAddRemoveText)));
    EXPECT_FALSE(isWindowVisible(Item(Page::kLocalOnlyNote)));
    EXPECT_EQ(Checked(Page::kRepair), BST_CHECKED);
    EXPECT_EQ(Checked(Page::kAddRemove), BST_UNCHECKED);
    EXPECT_TRUE(isWindowEnabled(Item(Page::kUpdateService)));
    EXPECT_EQ(windowText(Item(Page::kRepair)), L"&Repair");
    EXPECT_EQ(windowText(Item(Page::kAddRemove)), L"&Add or Remove");
    EXPECT_EQ(windowText(Item(Page::kRepairText)), FormatResourceMessage(0x400100DF));
    EXPECT_FALSE(isWindowVisible(Frame(CInstSkinnedMainDlg::kBack)));
    EXPECT_FALSE(isWindowVisible(Frame(CInstSkinnedMainDlg::kMisc)));
    EXPECT_EQ(Dialog().LinkButton(2).GetURL(), kCompatibilityListURL);
    EXPECT_EQ(Dialog().SkinButtonObject(CInstSkinnedMainDlg::kNext)->GetURL(), L"&Next");

    Next();
    EXPECT_FALSE(OnPage());
    EXPECT_EQ(Mode(), 4);
    EXPECT_EQ(StepLabel4(), L"Repair");
}

TEST_F(MaintenanceTest, UpdateServiceSetsNothingUpUntilRepairAfterBack) {
    Select(kHA);
    // An earlier run's node object of the local computer, not selected.
    auto* earlier = new zrNode(kNode, L"WORKGROUP");
    earlier->SetSelected(0);
    ASSERT_NE(repo_.addKeyAt(L"Hosts", earlier), nullptr);
    RunPage();
    EXPECT_EQ(Checked(Page::kAddRemove), BST_CHECKED);
    EXPECT_TRUE(isWindowVisible(Item(Page::kLocalOnlyNote)));

    Click(Page::kUpdateService);
    EXPECT_EQ(Mode(), 8);  // stored at once
    EXPECT_EQ(Checked(Page::kUpdateService), BST_CHECKED);
    EXPECT_EQ(Checked(Page::kAddRemove), BST_UNCHECKED);
    EXPECT_EQ(Checked(Page::kRepair), BST_UNCHECKED);
    EXPECT_EQ(StepLabel4(), L"");

    Next();
    EXPECT_FALSE(OnPage());
    EXPECT_EQ(Mode(), 8);
    EXPECT_TRUE(page_.IsFirstTime());
    EXPECT_EQ(discoveryKey(L"WORKGROUP", kNode), nullptr);
    EXPECT_TRUE(UserInputHosts(L"WORKGROUP").empty());
    EXPECT_EQ(earlier->IsSelected(), 0);

    Back();
    ASSERT_TRUE(OnPage());
    Click(Page::kRepair);
    EXPECT_EQ(Mode(), 4);
    EXPECT_EQ(StepLabel4(), L"Repair");
    Next();
    EXPECT_FALSE(OnPage());
    EXPECT_EQ(Mode(), 4);
    EXPECT_FALSE(page_.IsFirstTime());
    // A member of CORP, recorded under WORKGROUP all the same.
    EXPECT_NE(discoveryKey(L"WORKGROUP", kNode), nullptr);
    EXPECT_EQ(discoveryKey(L"CORP", kNode), nullptr);
    EXPECT_EQ(UserInputHosts(L"WORKGROUP"), std::vector<std::wstring>{kNode});
    EXPECT_TRUE(UserInputHosts(L"CORP").empty());
    EXPECT_EQ(repo_.getKey(L"UserInput\\Hosts\\CLUS1\\PrimaryHost"), nullptr);
    std::wstring path;
    EXPECT_EQ(repo_.getKey(L"UserInput\\Hosts\\CLUS1")->getStringProperty(L"InstallPath", path),
              0u);
    EXPECT_FALSE(path.empty());
    // The earlier node object is reused and only marked selected.
    EXPECT_EQ(HostsKey(), earlier);
    EXPECT_EQ(earlier->IsSelected(), 1);
    EXPECT_EQ(repo_.getKey(L"Hosts")->getChildren().size(), 1u);
}

TEST_F(MaintenanceTest, AddOrRemoveRecordsOptionsAndRediscoversOnEveryNext) {
    Select(kHA);
    auto option = [&](const wchar_t* id) {
        return asSolutionOption(repo_.getSolutionOption(id, kHA));
    };
    auto intOf = [&](const wchar_t* id, const wchar_t* name) {
        int v = -1;
        repo_.getSolutionOption(id, kHA)->getIntProperty(name, v);
        return v;
    };
    // Not installed on CLUS1: whatever InstallStatus it had stays.
    option(L"zelt.soln.opt.nrp").setInstallStatus(7);
    RunPage();
    ASSERT_EQ(Checked(Page::kAddRemove), BST_CHECKED);

    std::uint64_t before = plat::simNodeAccesses();
    Next();
    EXPECT_FALSE(OnPage());
    EXPECT_EQ(Mode(), 2);
    const std::uint64_t first = plat::simNodeAccesses() - before;
    EXPECT_GT(first, 0u);
    EXPECT_NE(HostsKey(), nullptr);

    EXPECT_EQ(intOf(L"zelt.soln.opt.mpl", L"InstallStatus"), 1);  // installed on CLUS1
    EXPECT_EQ(intOf(L"zelt.soln.opt.nrp", L"InstallStatus"), 7);
    EXPECT_EQ(intOf(L"zelt.soln.opt.blinkcopy", L"InstallStatus"), -1);
    for (DbKey* o :
         asSolution(repo_.getKey(std::wstring(L"Solutions\\") + kHA)).getSolutionOptions(3)) {
        int available = 0;
        EXPECT_EQ(o->getIntProperty(L"Available", available), 0u) << plat::toUtf8(o->getName());
        EXPECT_EQ(available, 1);
    }
    // The same option of a solution that is not selected is left alone.
    EXPECT_FALSE(repo_.getSolutionOption(L"zelt.soln.opt.mpl", L"zelt.soln.vod.server")
                     ->hasProperty(L"Available"));

    // Every later Next with Add or Remove reads the node again; Repair, set up, does not.
    Back();
    before = plat::simNodeAccesses();
    Next();
    EXPECT_GT(plat::simNodeAccesses() - before, 0u);
    Back();
    Click(Page::kRepair);
    before = plat::simNodeAccesses();
    Next();
    EXPECT_EQ(plat::simNodeAccesses() - before, 0u);
    EXPECT_EQ(Mode(), 4);
}

TEST_F(MaintenanceTest, AFailingDiscoveryShowsItsMessageAndStays) {
    // The current user (CORP\Administrator) is no administrator of CLUS1.
    std::ofstream(sim_.root() / "nodes" / "CLUS1" / "security.conf")
        << "[user]\nname = Administrator\n\n[group]\nname = Administrators\nsid = S-1-5-32-544\n"
           "members = Administrator\n";
    Select(kHA);
    RunPage();
    Click(Page::kRepair);
    h.expectBox(FormatResourceMessage(0xC0080010), IDOK);
    Next();
    ASSERT_EQ(h.boxesSeen().size(), 1u);
    EXPECT_EQ(h.boxesSeen()[0].caption, FormatResourceMessage(0x4001009A));
    EXPECT_EQ(h.boxesSeen()[0].owner, page_.GetSafeHwnd());
    EXPECT_TRUE(OnPage());
    EXPECT_TRUE(page_.IsFirstTime());
    EXPECT_EQ(HostsKey(), nullptr);
}

}  // namespace
