// The computer selection page in the skinned wizard over the sample domain: adding computers
// (each discovered at once), removing them, their install folders, the details list, Next and
// Back, and when the page is passed.
#include "wizard/node_selection_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "engine/zr_node.h"
#include "foundation/keyconverter.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "repository/discovery_info.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/select_computers_dlg.h"

namespace {

using namespace plat::ui;
using Page = CDlgMirelNodeSelection;
using Rows = std::vector<std::vector<std::wstring>>;

const wchar_t* const kVod = L"zelt.soln.vod.server";
const wchar_t* const kPf = L"C:\\Program Files\\";

// The pages around the computer selection: the wizard arrives at it with Next (its Pass runs)
// and leaves it without ending.
class OtherPage : public CInstChildDialog {
public:
    OtherPage() : CInstChildDialog(Page::kTemplate, nullptr, nullptr) {}
};

class NodeSelectionTest : public wizardtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        select(kVod);
    }
    // Selects a solution of the product description (by key name).
    DbKey* select(const std::wstring& id) {
        DbKey* s = repo_.getKey(L"Solutions\\" + id);
        EXPECT_NE(s, nullptr) << plat::toUtf8(id);
        if (s) s->setIntProperty(L"Selected", 1);
        return s;
    }
    // The wizard in the install mode, moved on to the page.
    void Open(int mode = 1) {
        ui().setInstallMode(mode);
        Run(table);
        Next();
        ASSERT_NE(page.GetSafeHwnd(), nullptr);
        ASSERT_EQ(Sequence().Current()->page, &page);
    }
    // Types the names and clicks Add.
    void Add(const std::wstring& names) {
        h.setText(Page::kComputerEdit, names);
        h.click(Page::kAdd);
    }
    void OnGui(const std::function<void()>& fn) { h.onGui(fn); }
    HWND Control(int id) { return getDlgItem(page.GetSafeHwnd(), id); }
    Rows Listed() { return listRows(Control(Page::kNodeList)); }
    std::vector<std::wstring> Details() {
        std::vector<std::wstring> out;
        for (auto& row : listRows(Control(Page::kDetailsList))) out.push_back(row.at(0));
        return out;
    }
    int Selected() { return listGetNextItem(Control(Page::kNodeList), -1, LVNI_SELECTED); }
    bool NextEnabled() { return isWindowEnabled(Frame(CInstSkinnedMainDlg::kNext)); }
    // The hosts of UserInput in the order they were entered.
    std::vector<std::wstring> Hosts() {
        std::vector<std::wstring> out;
        if (DbKey* hosts = repo_.getKey(L"UserInput\\Hosts"))
            for (DbKey* k : hosts->children()) out.push_back(k->getName());
        return out;
    }
    std::wstring Message(std::uint32_t id) { return FormatResourceMessage(id); }
    // Rewrites a top-level value of a sample node's node.conf.
    void SetNodeValue(const std::wstring& node, const std::string& key, const std::string& value) {
        auto file = sim_.root() / "nodes" / plat::toUtf8(node) / "node.conf";
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        std::string s =
            std::regex_replace(text.str(), std::regex("\n" + key + " = [^\n]*"),
                               "\n" + key + " = " + value, std::regex_constants::format_first_only);
        std::ofstream(file) << s;
    }

    Page page;
    OtherPage before, later;
    DlgSequenceEntry table[4] = {{BeginPosition, &before, 200, 0, nullptr},
                                 {200, &page, 300, BeginPosition, nullptr},
                                 {300, &later, EndPosition, 200, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

// Names typed with blanks and an empty item are validated one after the other and listed sorted,
// each a primary host of UserInput under WORKGROUP with the selected solution's folder.
TEST_F(NodeSelectionTest, AddingNamesValidatesEachAndListsThemSorted) {
    Open();
    Add(L" NODE2 , NODE1,,FRESH1 ");
    EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"NODE2", L"NODE1", L"FRESH1"}));
    EXPECT_EQ(Listed(), (Rows{{L"FRESH1", L"Windows Server 2008 R2 "},
                              {L"NODE1", L"Windows 2003 "},
                              {L"NODE2", L"Windows 2003 "}}));
    EXPECT_EQ(Selected(), 0);  // the last one added
    for (const wchar_t* node : {L"NODE2", L"NODE1", L"FRESH1"}) {
        DbKey* host = repo_.getKey(std::wstring(L"UserInput\\Hosts\\") + node);
        ASSERT_NE(host, nullptr);
        std::wstring domain;
        host->getStringProperty(L"Domain", domain);
        EXPECT_EQ(domain, L"WORKGROUP");
        int primary = 0;
        host->getIntProperty(L"PrimaryHost", primary);
        EXPECT_EQ(primary, 1);
        EXPECT_EQ(ui().getInstallPath(node), std::wstring(kPf) + L"Calvory\\Mirel\\");
        EXPECT_NE(discoveryKey(L"WORKGROUP", node), nullptr);
    }
    EXPECT_TRUE(NextEnabled());
    EXPECT_TRUE(isWindowEnabled(Frame(CInstSkinnedMainDlg::kBack)));
    EXPECT_FALSE(page.IsAddingNode());
    EXPECT_EQ(h.boxesSeen().size(), 0u);
    // The banners and Next as the page sets them when shown.
    std::wstring subTitle;
    repo_.getSolutionSubTitle(subTitle);
    EXPECT_EQ(windowText(Frame(CInstSkinnedMainDlg::kSkinBanner1)), subTitle);
    EXPECT_EQ(windowText(Frame(CInstSkinnedMainDlg::kSkinBanner2)), L"");
    EXPECT_EQ(tooltipTextFor(Frame(CInstSkinnedMainDlg::kNext)), L"&Next");
}

// Names that cannot be computers, computers already listed and computers that discovery cannot
// read are refused with their message; nothing is entered for them.
TEST_F(NodeSelectionTest, RefusedNamesAndFailedValidations) {
    SetNodeValue(L"FRESH1", "online", "0");
    nodeConf(L"NODE2", "refused_users = *");
    Open();
    Add(L"NODE1");
    struct Case {
        const wchar_t* name;
        std::uint32_t message;
        bool discovered;  // a Discovery key was made (the failure is recorded there)
    };
    const Case cases[] = {
        {L"NO DE3", 0xC0010092, false},     {L"NODE#3", 0xC0010092, false},
        {L"N\u00D6DE3", 0xC0010092, false}, {L"node1", 0x400100A0, true},
        {L"NODE2", 0xC0080010, true},       {L"FRESH1", 0xC008000E, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.name));
        h.expectBox(Message(c.message), IDOK);
        Add(c.name);
        EXPECT_EQ(h.pendingExpectations(), 0u);
        EXPECT_EQ(Listed().size(), 1u);
        EXPECT_EQ(Hosts(), std::vector<std::wstring>{L"NODE1"});
        if (!c.discovered) {
            EXPECT_EQ(discoveryKey(L"WORKGROUP", c.name), nullptr);
        }
        EXPECT_FALSE(page.IsAddingNode());
        EXPECT_TRUE(NextEnabled());
    }
    // Every box of the page is owned by it and carries the product's title.
    for (const BoxRequest& box : h.boxesSeen()) {
        EXPECT_EQ(box.owner, page.GetSafeHwnd());
        EXPECT_EQ(box.caption, Message(0x4001009A));
    }
    h.expectBox(Message(0xC00100CA), IDOK);  // nothing typed
    Add(L"");
}

TEST_F(NodeSelectionTest, EnterInTheComputerEditAddsAndStays) {
    Open();
    h.setText(Page::kComputerEdit, L"NODE1");
    OnGui([&] { setFocus(Control(Page::kComputerEdit)); });
    h.key(VK_RETURN);
    EXPECT_FALSE(h.finished());
    EXPECT_EQ(Sequence().Current()->page, &page);
    EXPECT_EQ(Listed().size(), 1u);
    // With the focus elsewhere Enter is Next.
    OnGui([&] { setFocus(Control(Page::kNodeList)); });
    h.key(VK_RETURN);
    EXPECT_EQ(Sequence().Current()->page, &later);
}

TEST_F(NodeSelectionTest, RemovingRowsMovesTheSelectionAndClearsAtTheEnd) {
    Open();
    Add(L"NODE1,NODE2,FRESH1");
    HWND list = Control(Page::kNodeList);
    h.selectRow(list, 2);  // NODE2, the last row
    h.click(Page::kRemove);
    EXPECT_EQ(Listed().size(), 2u);
    EXPECT_EQ(Selected(), 1);  // the row before it
    EXPECT_EQ(Details().at(1), L"NODE1");
    EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"NODE1", L"FRESH1"}));
    EXPECT_EQ(discoveryKey(L"WORKGROUP", L"NODE2"), nullptr);  // discovered anew when added again
    h.selectRow(list, 0);  // FRESH1: the row after it takes its place
    h.click(Page::kRemove);
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(Details().at(1), L"NODE1");
    EXPECT_TRUE(NextEnabled());
    h.click(Page::kRemove);  // the only row
    EXPECT_TRUE(Listed().empty());
    EXPECT_FALSE(NextEnabled());
    EXPECT_TRUE(Details().empty());
    EXPECT_EQ(listColumnCount(Control(Page::kDetailsList)), 0);
    EXPECT_EQ(h.text(Page::kFolderEdit), L"");
    h.click(Page::kRemove);  // nothing selected: nothing happens
    // Next with no row keeps the page (the button is disabled, the page says so too).
    int answer = 0;
    OnGui([&] { answer = page.ValidateData(1); });
    EXPECT_EQ(answer, 1);
}

// Next selects exactly the listed computers' node objects: existing ones again, missing ones
// made under WORKGROUP, all others deselected (a removed computer's object stays).
TEST_F(NodeSelectionTest, NextSelectsExactlyTheListedNodeObjects) {
    auto* other = new zrNode(L"OTHER", L"CORP");
    other->SetSelected(1);
    ASSERT_NE(repo_.addKeyAt(L"Hosts", other), nullptr);
    auto* node2 = new zrNode(L"NODE2", L"CORP");
    ASSERT_NE(repo_.addKeyAt(L"Hosts", node2), nullptr);
    Open();
    Add(L"NODE1,NODE2,FRESH1");
    Next();
    ASSERT_EQ(Sequence().Current()->page, &later);
    auto nodeOf = [&](const wchar_t* name) {
        return dynamic_cast<zrNode*>(repo_.getKey(std::wstring(L"Hosts\\") + name));
    };
    EXPECT_EQ(other->IsSelected(), 0);
    EXPECT_EQ(node2->IsSelected(), 1);
    ASSERT_NE(nodeOf(L"NODE1"), nullptr);
    EXPECT_EQ(nodeOf(L"NODE1")->IsSelected(), 1);
    EXPECT_EQ(nodeOf(L"NODE1")->GetDomainName(), L"WORKGROUP");
    EXPECT_EQ(repo_.getKey(L"Hosts")->children().size(), 4u);

    Back();
    h.selectRow(Control(Page::kNodeList), 1);  // NODE1
    h.click(Page::kRemove);
    Next();
    EXPECT_EQ(nodeOf(L"NODE1")->IsSelected(), 0);
    EXPECT_EQ(nodeOf(L"FRESH1")->IsSelected(), 1);
    EXPECT_EQ(node2->IsSelected(), 1);
}

TEST_F(NodeSelectionTest, InstallFolderDefaultAndChange) {
    Open();
    h.expectBox(Message(0x400100CD), IDOK);  // no row
    h.click(Page::kDefault);
    h.expectBox(Message(0x400100CD), IDOK);
    h.click(Page::kChange);

    Add(L"NODE1");
    h.setText(Page::kFolderEdit, L"D:\\Apps\\\\");
    h.expectBox(FormatResourceMessage(0x400100CE, std::wstring(kPf) + L"Calvory\\Mirel\\",
                                      L"D:\\Apps\\", L"NODE1"),
                IDNO);
    h.click(Page::kChange);
    EXPECT_EQ(ui().getInstallPath(L"NODE1"), std::wstring(kPf) + L"Calvory\\Mirel\\");
    h.expectBox(L"Are you sure you want to change install directory", IDYES);
    h.click(Page::kChange);
    EXPECT_EQ(ui().getInstallPath(L"NODE1"), L"D:\\Apps\\");
    EXPECT_EQ(h.text(Page::kFolderEdit), L"D:\\Apps\\");
    EXPECT_EQ(Details().back(), L"D:\\Apps\\");

    for (const wchar_t* bad : {L"", L"\\\\SERVER\\Share", L"1:\\Apps", L" C:\\Apps"}) {
        SCOPED_TRACE(plat::toUtf8(bad));
        h.setText(Page::kFolderEdit, bad);
        h.expectBox(Message(0xC00100CC), IDOK);
        h.click(Page::kChange);
        EXPECT_EQ(ui().getInstallPath(L"NODE1"), L"D:\\Apps\\");
    }
    // Enter in the folder edit is Change; the page stays.
    h.setText(Page::kFolderEdit, L"E:\\Suite");
    OnGui([&] { setFocus(Control(Page::kFolderEdit)); });
    h.expectBox(L"Are you sure you want to change install directory", IDYES);
    h.key(VK_RETURN);
    EXPECT_EQ(Sequence().Current()->page, &page);
    EXPECT_EQ(ui().getInstallPath(L"NODE1"), L"E:\\Suite\\");

    h.click(Page::kDefault);
    EXPECT_EQ(ui().getInstallPath(L"NODE1"), std::wstring(kPf) + L"Calvory\\");
    EXPECT_EQ(h.text(Page::kFolderEdit), std::wstring(kPf) + L"Calvory\\");
}

// STOR1 has this release of the solution (the runner put it into the x86 folder): it is shown
// and kept, and neither Default nor another folder moves it; a box says why.
TEST_F(NodeSelectionTest, AComputerWithTheSolutionKeepsItsRecordedFolder) {
    const std::wstring recorded = L"C:\\Program Files (x86)\\Calvory\\";
    const std::wstring note =
        FormatResourceMessage(0x400101E5, L"STOR1", L"C:\\Program Files (x86)\\Calvory");
    Open();
    Add(L"STOR1,NODE1");
    EXPECT_EQ(ui().getInstallPath(L"NODE1"), std::wstring(kPf) + L"Calvory\\Mirel\\");
    h.selectRow(Control(Page::kNodeList), 1);  // NODE1, STOR1
    EXPECT_EQ(ui().getInstallPath(L"STOR1"), recorded);
    EXPECT_EQ(Details().back(), recorded);
    EXPECT_EQ(h.text(Page::kFolderEdit), recorded);

    h.expectBox(note, IDOK);
    h.click(Page::kDefault);
    h.setText(Page::kFolderEdit, L"D:\\Apps");
    h.expectBox(note, IDOK);
    h.click(Page::kChange);
    EXPECT_EQ(h.boxesSeen().size(), 2u);
    EXPECT_EQ(ui().getInstallPath(L"STOR1"), recorded);
    EXPECT_EQ(h.text(Page::kFolderEdit), recorded);
    // The same folder in another spelling is no other: Change asks, as for any folder.
    h.setText(Page::kFolderEdit, L"c:\\program files (x86)\\calvory");
    h.expectBox(L"Are you sure you want to change install directory", IDYES);
    h.click(Page::kChange);
    EXPECT_EQ(ui().getInstallPath(L"STOR1"), recorded);
    EXPECT_EQ(h.pendingExpectations(), 0u);
}

TEST_F(NodeSelectionTest, FolderOfSeveralSolutionsIsTheLastSuffix) {
    DbKey* other = select(L"zelt.soln.dm.gui");
    repo_.getKey(std::wstring(L"Solutions\\") + kVod)
        ->setStringProperty(L"DefaultInstallDirSuffix", L"S1");
    other->setStringProperty(L"DefaultInstallDirSuffix", L"");
    Open();
    Add(L"NODE1");
    EXPECT_EQ(ui().getInstallPath(L"NODE1"), std::wstring(kPf) + L"Calvory\\");
    other->setStringProperty(L"DefaultInstallDirSuffix", L"S2");
    Add(L"NODE2");
    EXPECT_EQ(ui().getInstallPath(L"NODE2"), std::wstring(kPf) + L"S2\\");
}

// Pass: the page is shown for a remote-installable selection except in install mode 2; without
// one the local computer becomes the run's only host and the page is passed.
TEST_F(NodeSelectionTest, PassByRemoteInstallationAndMode) {
    struct Case {
        const char* what;
        int remote;  // RemoteInstallable of the selected solution
        int mode;    // -1: no UserInput
        bool passed;
        bool localEntered;
    };
    const Case cases[] = {
        {"remote, install", 1, 1, false, false},   {"remote, maintenance", 1, 2, true, false},
        {"remote, uninstall", 1, 5, false, false}, {"remote, no UserInput", 1, -1, false, false},
        {"local only", 0, 1, true, true},          {"local only, maintenance", 0, 2, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        repo_.getKey(std::wstring(L"Solutions\\") + kVod)
            ->setIntProperty(L"RemoteInstallable", c.remote);
        std::unique_ptr<DbKey> ui(repo_.getKey(L"UserInput"));
        repo_.removeChild(ui.get());
        std::unique_ptr<DbKey> hosts(repo_.getKey(L"Hosts"));
        if (hosts) repo_.removeChild(hosts.get());
        if (c.mode >= 0) {
            ASSERT_NE(repo_.addChild(new UserInput(L"UserInput")), nullptr);
            this->ui().setInstallMode(c.mode);
        }
        Page fresh;
        EXPECT_EQ(fresh.Pass(), c.passed);
        EXPECT_EQ(Hosts(), c.localEntered ? std::vector<std::wstring>{L"MASTER"}
                                          : std::vector<std::wstring>{});
        if (c.localEntered) {
            std::wstring domain;
            repo_.getKey(L"UserInput\\Hosts\\MASTER")->getStringProperty(L"Domain", domain);
            EXPECT_EQ(domain, L"WORKGROUP");
            auto* node = dynamic_cast<zrNode*>(repo_.getKey(L"Hosts\\MASTER"));
            ASSERT_NE(node, nullptr);
            EXPECT_EQ(node->IsSelected(), 1);
            EXPECT_EQ(node->GetDomainName(), L"WORKGROUP");
        }
        if (!c.passed) {
            EXPECT_EQ(fresh.InstallMode(), c.mode < 0 ? 1 : c.mode);
        }
    }
}

TEST_F(NodeSelectionTest, AComputerWithANodeObjectIsSelectedAgainWhenEnteredAlone) {
    auto* node = new zrNode(L"MASTER", L"CORP");
    ASSERT_NE(repo_.addKeyAt(L"Hosts", node), nullptr);
    EXPECT_EQ(page.AddingHostNameToRepository(L"WORKGROUP", L"MASTER"), 0);
    EXPECT_EQ(node->IsSelected(), 1);
    EXPECT_EQ(repo_.getKey(L"Hosts")->children().size(), 1u);
    EXPECT_EQ(Hosts(), std::vector<std::wstring>{L"MASTER"});
    // Entered again: one object still, the host entry written again with the new domain.
    EXPECT_EQ(page.AddingHostNameToRepository(L"CORP", L"master"), 0);
    EXPECT_EQ(repo_.getKey(L"Hosts")->children().size(), 1u);
    std::wstring domain;
    repo_.getKey(L"UserInput\\Hosts\\MASTER")->getStringProperty(L"Domain", domain);
    EXPECT_EQ(domain, L"CORP");
    std::unique_ptr<DbKey> ui(repo_.getKey(L"UserInput"));
    repo_.removeChild(ui.get());
    EXPECT_EQ(page.AddingHostNameToRepository(L"WORKGROUP", L"NODE1"), int(0xC003000B));
    EXPECT_EQ(repo_.getKey(L"Hosts\\NODE1"), nullptr);
}

TEST_F(NodeSelectionTest, ValidPathLooksOnlyAtTheFirstCharacter) {
    const struct {
        const wchar_t* path;
        bool valid;
    } cases[] = {
        {L"", false},         {L"\\\\SERVER\\Share", false},
        {L"1:\\Apps", false}, {L" C:\\Apps", false},
        {L"\\Apps", false},   {L"C", true},
        {L"d:\\Apps", true},  {L"Q:no\\colon\\check", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(page.isValidPath(c.path), c.valid ? 0 : int(0xC00100CC)) << plat::toUtf8(c.path);
}

// A local node: discovered, entered with the native program-files folder, its node object
// selected (made once, however often it is added).
TEST_F(NodeSelectionTest, AddLocalNodeEntersTheComputerWithItsProgramFilesFolder) {
    // NODE1 was discovered before without a program-files folder: only the separators and the
    // name remain.
    repo_.addKey(L"Discovery\\WORKGROUP\\NODE1")->setIntProperty(L"Cached", 1);
    struct Case {
        const wchar_t* computer;
        const wchar_t* folder;
    };
    for (const Case& c : {Case{L"MASTER", L"C:\\Program Files\\Calvory\\"},
                          Case{L"NODE1", L"\\Calvory\\"}, Case{L"MASTER", nullptr}}) {
        SCOPED_TRACE(plat::toUtf8(c.computer));
        EXPECT_EQ(page.AddLocalNode(L"CORP", c.computer), 0);
        if (c.folder) {
            EXPECT_EQ(ui().getInstallPath(c.computer), c.folder);
        }
        auto* node = dynamic_cast<zrNode*>(repo_.getKey(std::wstring(L"Hosts\\") + c.computer));
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->IsSelected(), 1);
        std::wstring domain, primary;
        DbKey* host = repo_.getKey(std::wstring(L"UserInput\\Hosts\\") + c.computer);
        ASSERT_NE(host, nullptr);
        host->getStringProperty(L"Domain", domain);
        EXPECT_EQ(domain, L"CORP");
        EXPECT_NE(host->getStringProperty(L"PrimaryHost", primary), 0u);
    }
    EXPECT_EQ(repo_.getKey(L"Hosts")->children().size(), 2u);
    EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"MASTER", L"NODE1"}));

    // A computer that cannot be discovered: its status, nothing entered.
    auto xml = [&](const wchar_t* key) {
        return KeyConverter().convertDbKeyToXML(repo_.getKey(key));
    };
    const std::wstring input = xml(L"UserInput"), hosts = xml(L"Hosts");
    EXPECT_NE(page.AddLocalNode(L"CORP", L"GHOST"), 0);
    EXPECT_EQ(xml(L"UserInput"), input);
    EXPECT_EQ(xml(L"Hosts"), hosts);
}

// Without a selected solution that lets the user choose the folder, and in install mode 5, the
// folder row is hidden.
TEST_F(NodeSelectionTest, FolderControlsHiddenWithoutSelectablePathAndInUninstall) {
    struct Case {
        const char* what;
        int selectable;
        int mode;
        bool shown;
    };
    for (const Case& c : {Case{"selectable", 1, 1, true}, Case{"not selectable", 0, 1, false},
                          Case{"uninstall", 1, 5, false}}) {
        SCOPED_TRACE(c.what);
        repo_.getKey(std::wstring(L"Solutions\\") + kVod)
            ->setIntProperty(L"InstallPathSelectable", c.selectable);
        Page fresh;
        OtherPage first;
        DlgSequenceEntry two[] = {{BeginPosition, &first, 200, 0, nullptr},
                                  {200, &fresh, EndPosition, BeginPosition, nullptr},
                                  {0, nullptr, 0, 0, nullptr}};
        ui().setInstallMode(c.mode);
        Run(two);
        Next();
        for (int id : {Page::kFolderLabel, Page::kFolderEdit, Page::kChange, Page::kDefault})
            EXPECT_EQ(isWindowVisible(getDlgItem(fresh.GetSafeHwnd(), id)), c.shown) << id;
        End();
        DbKey* hosts = repo_.getKey(L"UserInput\\Hosts");
        if (hosts)
            for (DbKey* k : hosts->getChildren()) ui().removeHost(k->getName());
        DiscoveryInfo::RemoveNode(L"MASTER", L"WORKGROUP");
    }
}

// Install mode 5 validates the local computer when the page is first shown; when it cannot be
// discovered the list stays empty, without a message, and Next waits for a computer of the user.
TEST_F(NodeSelectionTest, UninstallValidatesTheLocalComputer) {
    Open(5);
    EXPECT_EQ(Listed().size(), 1u);
    EXPECT_EQ(Listed().at(0).at(0), L"MASTER");
    EXPECT_EQ(h.text(Page::kSelectedLabel), Message(0x400100CF));
    EXPECT_NE(h.text(Page::kInstruction).find(Message(0x40010107)), std::wstring::npos);
    EXPECT_EQ(Details().size(), 5u);  // no folder rows in mode 5
    EXPECT_EQ(h.text(Page::kFolderEdit), L"");
    EXPECT_TRUE(NextEnabled());
}

TEST_F(NodeSelectionTest, UninstallWithAnUndiscoverableLocalComputer) {
    // MASTER's administrators leave out the current user, as DESK1's do.
    const auto nodes = sim_.root() / "nodes";
    std::filesystem::copy_file(nodes / "DESK1" / "security.conf",
                               nodes / "MASTER" / "security.conf");
    Open(5);
    EXPECT_TRUE(Listed().empty());
    EXPECT_TRUE(h.boxesSeen().empty());
    EXPECT_FALSE(NextEnabled());
    EXPECT_TRUE(page.IsAddingNode());
    EXPECT_TRUE(Hosts().empty());
}

TEST_F(NodeSelectionTest, DetailsOfTheSelectedComputer) {
    repo_.getKey(std::wstring(L"Solutions\\") + kVod)
        ->setStringProperty(L"DefaultInstallDirSuffix", L"M");
    const std::wstring folder = std::wstring(kPf) + L"M\\";
    Open();
    Add(L"NODE1");
    EXPECT_EQ(Details(),
              (std::vector<std::wstring>{L"Computer:", L"NODE1", L"", L"OS:", L"Windows 2003 ", L"",
                                         L"Install Path:", folder}));
    EXPECT_EQ(h.text(Page::kFolderEdit), folder);

    // CLUS1's solution is listed, its components are not; the column still fits the widest
    // component text.
    Add(L"CLUS1");
    EXPECT_EQ(Details(),
              (std::vector<std::wstring>{L"Computer:", L"CLUS1", L"", L"OS:", L"Windows 2003 ", L"",
                                         L"Installed Product(s):", L"Mirel Volume Manager HA", L"",
                                         L"Install Path:", folder}));
    HWND details = Control(Page::kDetailsList);
    const int component = listGetStringWidth(details, L"Rulo Cluster Server (v 5.1.00012)");
    for (const wchar_t* other : {L"CLUS1", L"Windows 2003 ", L"Mirel Volume Manager HA"})
        EXPECT_LT(listGetStringWidth(details, other), component);
    EXPECT_LT(listGetStringWidth(details, folder), component);
    EXPECT_EQ(listColumnCount(details), 1);
    EXPECT_EQ(listColumnWidth(details, 0), component + 30);

    // A computer without solutions lists its shown components, with their versions when known.
    Add(L"FRESH1");
    DbKey* node = discoveryKey(L"WORKGROUP", L"FRESH1");
    ASSERT_NE(node, nullptr);
    node->addKey(L"Software\\kit")->setStringProperty(L"DisplayName", L"Kit");
    node->getKey(L"Software\\kit")->setStringProperty(L"Version", L"1.2");
    node->addKey(L"Software\\tool")->setStringProperty(L"DisplayName", L"Tool");
    node->addKey(L"Software\\hidden")->setStringProperty(L"DisplayName", L"Hidden");
    node->getKey(L"Software\\hidden")->setIntProperty(L"Show", 0);
    h.selectRow(Control(Page::kNodeList), 1);  // CLUS1, FRESH1, NODE1
    EXPECT_EQ(Details(),
              (std::vector<std::wstring>{L"Computer:", L"FRESH1", L"", L"OS:",
                                         L"Windows Server 2008 R2 ", L"", L"Installed Product(s):",
                                         L"Kit (v 1.2)", L"Tool", L"", L"Install Path:", folder}));
}

TEST_F(NodeSelectionTest, UpAndDownMoveThroughTheList) {
    Open();
    Add(L"NODE1,NODE2,FRESH1");  // FRESH1, NODE1, NODE2; FRESH1 selected
    OnGui([&] { setFocus(Control(Page::kNodeList)); });
    struct Step {
        int key;
        int selected;
        const wchar_t* shown;  // the computer of the details, "" when cleared
    };
    const Step steps[] = {{VK_DOWN, 1, L"NODE1"}, {VK_DOWN, 2, L"NODE2"}, {VK_DOWN, 2, L"NODE2"},
                          {VK_UP, 1, L"NODE1"},   {VK_UP, 0, L"FRESH1"},  {VK_UP, 0, L"FRESH1"}};
    for (const Step& s : steps) {
        h.key(s.key);
        EXPECT_EQ(Selected(), s.selected);
        EXPECT_EQ(Details().at(1), s.shown);
    }
    // With no row selected, Up clears the details and Down selects the first row.
    OnGui([&] { listSetItemState(Control(Page::kNodeList), -1, 0, LVIS_SELECTED | LVIS_FOCUSED); });
    h.key(VK_UP);
    EXPECT_TRUE(Details().empty());
    h.key(VK_DOWN);
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(Details().at(1), L"FRESH1");
}

// Coming back to the page rebuilds a non-empty list from the hosts of UserInput, also hosts
// entered by other pages under another domain; a host that cannot be discovered stops it with
// its message.
TEST_F(NodeSelectionTest, ShowingThePageAgainRebuildsTheList) {
    Open();
    Add(L"NODE1");
    Next();
    ui().addHost(L"NODE2", L"CORP", false);
    Back();
    EXPECT_EQ(Listed(), (Rows{{L"NODE1", L"Windows 2003 "}, {L"NODE2", L"Windows 2003 "}}));
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(Details().at(1), L"NODE1");
    EXPECT_TRUE(NextEnabled());

    Next();
    ui().addHost(L"GHOST", L"CORP", false);
    h.expectBox(Message(0xC008000E), IDOK);
    Back();
    EXPECT_EQ(h.pendingExpectations(), 0u);
    EXPECT_EQ(Listed().size(), 2u);  // the hosts before the failing one
    EXPECT_TRUE(isWindowEnabled(Control(Page::kAdd)));
    EXPECT_FALSE(page.IsAddingNode());
}

TEST_F(NodeSelectionTest, AnEmptyListStaysEmptyWhenShownAgain) {
    Open();
    Back();
    ui().addHost(L"NODE2", L"CORP", false);
    Next();
    EXPECT_TRUE(Listed().empty());
    EXPECT_FALSE(NextEnabled());
}

// Browse: the checked computers of the Select Computers dialog fill the computer edit on OK;
// Cancel and an OK with nothing checked empty it.
TEST_F(NodeSelectionTest, BrowseFillsOrEmptiesTheComputerEdit) {
    Open();
    auto browse = [&](const std::vector<std::wstring>& check, int button) {
        h.click(Page::kBrowse);
        HWND dialog = h.window();
        ASSERT_NE(dialog, page.GetSafeHwnd());
        HWND tree = h.find(CSelectComputersDlg::kTree, dialog);
        for (const std::wstring& name : check) h.toggleTreeItem(tree, {L"CORP", name});
        h.click(h.find(button, dialog));
        EXPECT_EQ(h.window(), Main());
    };
    browse({L"FRESH1", L"NODE1"}, CSelectComputersDlg::kOk);
    EXPECT_EQ(h.text(Page::kComputerEdit), L"NODE1,FRESH1");  // in the tree's order
    browse({L"NODE2"}, CSelectComputersDlg::kCancel);
    EXPECT_EQ(h.text(Page::kComputerEdit), L"");
    h.setText(Page::kComputerEdit, L"NODE2");
    browse({}, CSelectComputersDlg::kOk);
    EXPECT_EQ(h.text(Page::kComputerEdit), L"");
    EXPECT_EQ(getCursor(), loadStockCursor(IDC_ARROW));
}

// The threads no handler of the page starts: the validation reports with the page's notice, the
// domain enumeration with a notice nobody handles.
class ThreadedPage : public Page {
public:
    using Page::m_ValidatedComputer;
    using Page::m_ValidatedDomain;
};

TEST_F(NodeSelectionTest, ValidationThreadReportsToThePage) {
    ThreadedPage threaded;
    OtherPage first;
    DlgSequenceEntry two[] = {{BeginPosition, &first, 200, 0, nullptr},
                              {200, &threaded, EndPosition, BeginPosition, nullptr},
                              {0, nullptr, 0, 0, nullptr}};
    Run(two);
    Next();
    threaded.m_ValidatedDomain = L"WORKGROUP";
    threaded.m_ValidatedComputer = L"GHOST";
    h.expectBox(Message(0xC008000E), IDOK);
    std::thread(Page::ValidateSelectedNodeThreadProc, &threaded).join();
    h.waitUntil([&] { return h.pendingExpectations() == 0; });
    threaded.m_ValidatedComputer = L"NODE1";
    std::thread(Page::ValidateSelectedNodeThreadProc, &threaded).join();
    h.waitIdle();
    EXPECT_NE(discoveryKey(L"WORKGROUP", L"NODE1"), nullptr);
    EXPECT_EQ(h.boxesSeen().size(), 1u);

    h.onGui([&] { threaded.GetAllDomainNames(); });
    End();  // the page joins its thread when it goes
}

}  // namespace
