// The computer selection page in the skinned wizard over the sample domain: adding computers
// (each discovered at once), removing them, their install folders, the details list, Next and
// Back, and when the page is passed.
#include "wizard/node_selection_page.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "engine/zr_node.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "repository/discovery_info.h"
#include "wizard/page_fixture_testing.h"

namespace {

using namespace plat::ui;
using Page = CDlgMirelNodeSelection;
using Rows = std::vector<std::vector<std::wstring>>;

const wchar_t* const kVod = L"zelt.soln.vod.server";
const wchar_t* const kPf = L"C:\\Program Files\\";

// A page after the computer selection, so that Next leaves it without ending the wizard.
class LaterPage : public CInstChildDialog {
public:
    LaterPage() : CInstChildDialog(Page::kTemplate, nullptr, nullptr) {}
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
    // The wizard in the install mode with the page first and a later page after it.
    void Open(int mode = 1) {
        ui().setInstallMode(mode);
        Run(table);
        ASSERT_NE(page.GetSafeHwnd(), nullptr);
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
    LaterPage later;
    DlgSequenceEntry table[3] = {{BeginPosition, &page, 200, 0, nullptr},
                                 {200, &later, EndPosition, BeginPosition, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

// Names typed with blanks and an empty item are validated one after the other and listed sorted,
// each a primary host of UserInput under WORKGROUP with the selected solution's folder.
TEST_F(NodeSelectionTest, AddingNamesValidatesEachAndListsThemSorted) {
    Open();
    Add(L" NODE2 , NODE1,,FRESH1 ");
    EXPECT_EQ(Hosts(), (std::vector<std::wstring>{L"NODE2", L"NODE1", L"FRESH1"}));
    EXPECT_EQ(Listed(), (Rows{{L"FRESH1", L"Windows Server 2008 R2 R2"},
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
        if (!c.discovered) EXPECT_EQ(discoveryKey(L"WORKGROUP", c.name), nullptr);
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

}  // namespace
