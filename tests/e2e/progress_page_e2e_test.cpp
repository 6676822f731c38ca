// The installation progress page over the whole road: the wizard's page on a copy of the sample
// domain runs the real engine, which copies the staged installer folder, the packages and each
// node's plan to FRESH1 and NODE1, starts the node service program there and follows each node to
// its final result; the page shows each node's row, fills the report and records the end. The
// installation complete page after it then reboots NODE1 through the engine and sees it go down
// and come back.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "engine/gui_listener.h"
#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "platform/registry.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "repository/report.h"
#include "support/program_folder_testing.h"
#include "support/testsvc_fixture.h"
#include "wizard/installation_complete_page.h"
#include "wizard/installation_progress_page.h"
#include "wizard/list_ctrl_ex.h"
#include "wizard/page_fixture_testing.h"

using namespace plat::ui;

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kNodes[] = {L"FRESH1", L"NODE1"};

class NextPage : public CInstChildDialog {
public:
    NextPage() : CInstChildDialog(13078, nullptr, nullptr) {}
};

class ProgressPageEndToEnd : public wizardtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        // The master's program folder is the staged installer folder, entry by entry.
        programfolder::linkMedia(programDir_);
        repo_.setLogPath(L"C:\\ProgramData\\Calvory\\Mirel\\log\\run");
        repo_.setStringProperty(L"StartTime", L"12/14/2026 20:00:00");
        ProductValue(L"SourcePath", wizardtest::mediaDir());
        ProductValue(L"InstallerLanguage", L"1033");
        for (const wchar_t* name : kNodes) {
            ui().addHost(name, L"CORP", false);
            repo_.setHostSolutions(name, {L"zelt.soln.vod.server"});
            ui().setInstallPath(name, L"C:\\Program Files\\Calvory");
            auto* node = new zrNode(name, L"CORP");
            node->SetSelected(1);
            ASSERT_NE(repo_.addKey(L"Hosts")->addChild(node), nullptr);
            Plan(*node);
        }
        auto* report = new MirelReport;
        ASSERT_NE(repo_.addChild(report), nullptr);
        ASSERT_EQ(report->generatePreOpReport(), 0);
        ASSERT_EQ(report->setHostStatusInfo(), 0);
    }
    void TearDown() override {
        End();
        for (const wchar_t* name : kNodes)
            testsvc::killServices(sim_.root() / "nodes" / plat::toUtf8(name));
        PageTest::TearDown();
    }

    void ProductValue(const wchar_t* name, const std::wstring& value) {
        plat::HKEY key = nullptr;
        ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                       plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0u);
        const std::string data = plat::toUtf16le(value + L'\0');
        EXPECT_EQ(
            plat::RegSetValueEx(key, name, plat::REG_SZ, data.data(), std::uint32_t(data.size())),
            0u);
        plat::RegCloseKey(key);
    }
    // The fixture plan of the engine's end-to-end runs, beside the program as the summary page
    // writes it, its packages in the node's package folder.
    void Plan(zrNode& node) {
        std::ifstream in(fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / "plan.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::wstring folder;
        node.getPkgDirectory(folder, 1);
        const std::string dir = plat::toUtf8(folder);
        for (std::size_t at = 0; (at = text.find("@DIR@", at)) != std::string::npos;
             at += dir.size())
            text.replace(at, 5, dir);
        std::ofstream(programDir_ / (plat::toUtf8(node.GetNodeName()) + "-install.xml"),
                      std::ios::binary)
            << plat::toUtf16le(plat::fromUtf8(text));
    }

    void RunToTheEnd() {
        Run(table_);
        ASSERT_EQ(Sequence().Current()->page, &page);
        ASSERT_TRUE(h.waitUntil([&] { return page.Finished(); }, std::chrono::minutes(5)));
        h.waitIdle();
    }
    std::wstring Cell(const wchar_t* node, int column) {
        const int row = page.FindNodeIndex(L"CORP", node);
        return listGetItemText(page.NodeList().GetSafeHwnd(), row, column);
    }
    int HostStatus(const wchar_t* node) {
        int value = -1;
        if (DbKey* key = repo_.getKey(std::wstring(L"Hosts\\") + node))
            key->getIntProperty(L"OverAllInstallStatus", value);
        return value;
    }
    std::wstring Report() { return KeyConverter().convertDbKeyToMarkup(repo_.getKey(L"Report")); }

    CMirelInstallationProgress page;
    NextPage next;
    DlgSequenceEntry table_[3] = {{BeginPosition, &page, 900, 0, nullptr},
                                  {900, &next, EndPosition, BeginPosition, nullptr},
                                  {}};
};

TEST_F(ProgressPageEndToEnd, BothNodesInstallAndTheWizardMovesOn) {
    RunToTheEnd();
    EXPECT_EQ(page.CompletedCount(), 2);
    EXPECT_EQ(Sequence().Current()->page, &next);
    for (const wchar_t* node : kNodes) {
        SCOPED_TRACE(plat::toUtf8(node));
        EXPECT_EQ(Cell(node, 2), L"100 %");
        EXPECT_EQ(HostStatus(node), 1);
    }
    const std::wstring report = Report();
    EXPECT_NE(report.find(L"Copy files"), std::wstring::npos);
    EXPECT_NE(report.find(L"Package "), std::wstring::npos);
    std::wstring endTime;
    EXPECT_EQ(repo_.getStringProperty(L"EndTime", endTime), 0u);
    EXPECT_FALSE(endTime.empty());
}

TEST_F(ProgressPageEndToEnd, AFailingPackageOnNode1ShowsItsErrorBar) {
    nodeConf(L"NODE1", "fault.package_fail = 1603");
    RunToTheEnd();
    EXPECT_EQ(page.CompletedCount(), 1);
    EXPECT_EQ(page.FailedCount(), 1);
    EXPECT_EQ(Sequence().Current()->page, &page);
    EXPECT_EQ(Cell(L"FRESH1", 2), L"100 %");
    const ListCellLook look = ListCellLookOf(Cell(L"NODE1", 2));
    EXPECT_TRUE(look.bar && look.error) << plat::toUtf8(Cell(L"NODE1", 2));
    EXPECT_EQ(windowText(page.GetDlgItem(page.kHeading)),
              L"Installation failed on some computers. Click Next to review Install Report.");
    EXPECT_TRUE(isWindowEnabled(Frame(CInstSkinnedMainDlg::kNext)));
    EXPECT_EQ(HostStatus(L"NODE1"), 0);
    EXPECT_EQ(HostStatus(L"FRESH1"), 1);
}

// The progress page, then the complete page: both nodes succeeded and come ticked; NODE1 alone
// is rebooted, the sample domain takes it down for 40 s and it comes back "Online".
class InstallThenReboot : public ProgressPageEndToEnd {
protected:
    CMirelInstallationComplete complete;
    DlgSequenceEntry run_[4] = {{BeginPosition, &page, 950, 0, nullptr},
                                {950, &complete, 975, BeginPosition, nullptr},
                                {975, &next, EndPosition, 950, nullptr},
                                {}};
};

TEST_F(InstallThenReboot, Node1IsRebootedAndComesBackOnline) {
    repo_.getKey(L"Solutions\\zelt.soln.vod.server")->setIntProperty(L"Selected", 1);
    Run(run_);
    ASSERT_TRUE(h.waitUntil([&] { return Sequence().Current()->page == &complete; },
                            std::chrono::minutes(5)));
    h.waitIdle();
    const HWND list = complete.GetDlgItem(CMirelInstallationComplete::kNodeList);
    const std::vector<std::vector<std::wstring>> rows = listRows(list);
    ASSERT_EQ(rows.size(), 2u);
    int node1 = -1, fresh1 = -1;
    for (int row = 0; row < 2; ++row) {
        EXPECT_EQ(rows[row][1], L"Successful");
        EXPECT_EQ(listGetItemState(list, row, LVIS_STATEIMAGEMASK), indexToStateImageMask(2));
        (rows[row][0] == L"NODE1" ? node1 : fresh1) = row;
    }
    ASSERT_GE(node1, 0);
    ASSERT_GE(fresh1, 0);

    h.selectRow(list, fresh1);  // only NODE1 stays ticked
    h.click(complete.GetDlgItem(CMirelInstallationComplete::kReboot));
    ASSERT_TRUE(h.waitUntil(
        [&] {
            return windowText(complete.GetDlgItem(CMirelInstallationComplete::kStatusLine)) ==
                   L"Rebooting remote computers complete.";
        },
        std::chrono::minutes(2)));
    EXPECT_EQ(listGetItemText(list, node1, 2), L"Online");
    EXPECT_EQ(listGetItemText(list, fresh1, 2), L"");
    const auto requests = plat::powerRequests(sim_.root() / "nodes" / "NODE1");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, L"restart");
    EXPECT_EQ(requests[0].requestedBy, L"MASTER");
    EXPECT_TRUE(plat::powerRequests(sim_.root() / "nodes" / "FRESH1").empty());
    EXPECT_TRUE(plat::powerRequests(sim_.root() / "nodes" / "MASTER").empty());

    // A reboot was started: Next goes on without asking.
    Next();
    EXPECT_TRUE(h.boxesSeen().empty());
    EXPECT_EQ(Sequence().Current()->page, &next);
}

}  // namespace
