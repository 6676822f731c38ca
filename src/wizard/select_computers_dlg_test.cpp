// The Select Computers dialog over a domain of the builder with two domains (and one without
// computers): the tree of domains and computers with their check images, clicks and keys,
// domains filled on demand, and what OK gives back.
#include "wizard/select_computers_dlg.h"

#include <gtest/gtest.h>

#include <fstream>

#include "frame/resource_loaders.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "wizard/page_fixture_testing.h"

namespace {

using namespace plat::ui;
using Dlg = CSelectComputersDlg;
using Tree = CNodesTreeCtrl;
using Lines = std::vector<std::wstring>;

// The tree's key notification.
struct KeyNotice {
    NMHDR hdr;
    int wVKey;
};

// The dialog, with the tree's key notifications it saw.
class RecordingDlg : public Dlg {
public:
    std::vector<int> keys;

protected:
    bool OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) override {
        if (msg == WM_NOTIFY && reinterpret_cast<const NMHDR*>(l)->code == TVN_KEYDOWN)
            keys.push_back(reinterpret_cast<const KeyNotice*>(l)->wVKey);
        return Dlg::OnMessage(msg, w, l, result);
    }
};

class SelectComputersTest : public wizardtest::PageTest {
protected:
    // CORP (MASTER, NODE1, NODE2; MASTER left out of the domain's list of computers), SALES
    // (SALES1) and EMPTY (no computers).
    void MakeDomain() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"NODE1");
        sim_.node(L"NODE2");
        sim_.node(L"SALES1").domain(L"SALES");
        writeDomain(L"EMPTY", "");
        writeDomain(L"CORP", "NODE1, NODE2");
    }
    void writeDomain(const std::wstring& name, const std::string& computers) {
        const std::string n = plat::toUtf8(name);
        std::ofstream(sim_.root() / "domains" / (n + ".conf"))
            << "name = " << n << "\ndns_name = " << plat::toUtf8(plat::toLowerAscii(name))
            << ".example.test\nforest = corp.example.test\ncontrollers =\ncomputers = " << computers
            << "\nsite = Default-First-Site-Name\nbrowse = 1\n";
    }
    void TearDown() override {
        if (tmpl_) Close(IDCANCEL);
        PageTest::TearDown();
    }

    void Open() {
        tmpl_ = LoadDialogTemplate(Dlg::kTemplate);
        ASSERT_NE(tmpl_, nullptr);
        dlg.InitModalIndirect(tmpl_);
        h.start([this] { return int(dlg.DoModal()); });
        h.waitIdle();
        tree = h.find(Dlg::kTree);
        ASSERT_NE(tree, nullptr);
    }
    // Ends the dialog with its OK (3834) or Cancel (4224) button: the modal result.
    int Close(int answer) {
        h.click(answer == IDOK ? Dlg::kOk : Dlg::kCancel);
        int result = h.join();
        FreeDialogTemplate(tmpl_);
        tmpl_ = nullptr;
        return result;
    }
    int State(const std::vector<std::wstring>& path) {
        HTREEITEM item = h.treeItem(tree, path);
        int image = -1, selected = -1;
        treeGetItemImage(tree, item, image, selected);
        EXPECT_EQ(image, selected);
        return image;
    }
    HTREEITEM Item(const std::vector<std::wstring>& path) { return h.treeItem(tree, path); }
    void Key(int vk) {
        h.onGui([&] { setFocus(tree); });
        h.key(vk);
    }

    RecordingDlg dlg;
    HWND tree = nullptr;
    const DialogTemplate* tmpl_ = nullptr;
};

TEST_F(SelectComputersTest, TheDomainsWithTheLocalOneFilled) {
    Open();
    // The local computer is offered even though its domain's list leaves it out.
    EXPECT_EQ(treeLines(tree),
              (Lines{L"CORP", L"  NODE1", L"  NODE2", L"  MASTER", L"EMPTY", L"SALES"}));
    EXPECT_TRUE(treeIsExpanded(tree, Item({L"CORP"})));
    for (const wchar_t* domain : {L"CORP", L"EMPTY", L"SALES"}) {
        EXPECT_EQ(State({domain}), Tree::kDomain);
        EXPECT_EQ(treeGetItemData(tree, Item({domain})), Tree::kDomainItem);
    }
    EXPECT_EQ(State({L"CORP", L"NODE1"}), Tree::kUnchecked);
    EXPECT_EQ(treeGetItemData(tree, Item({L"CORP", L"MASTER"})), Tree::kComputerItem);
    EXPECT_EQ(imageListCount(treeGetImageList(tree, TVSIL_NORMAL)), 5);
    EXPECT_EQ(h.text(Dlg::kOk), L"&OK");
    EXPECT_EQ(h.text(Dlg::kCancel), L"&Cancel");
    EXPECT_EQ(h.text(Dlg::kPrompt), FormatResourceMessage(0xC00A007A));
    EXPECT_TRUE(repo_.isMultipleHostsSelect());
    EXPECT_EQ(Close(IDOK), IDOK);
    EXPECT_EQ(dlg.GetSelectedComputers(), L"");
}

TEST_F(SelectComputersTest, ClicksOnTheIconToggleAndOnTheTextSelect) {
    Open();
    h.toggleTreeItem(tree, {L"CORP", L"NODE1"});
    EXPECT_EQ(State({L"CORP", L"NODE1"}), Tree::kChecked);
    EXPECT_EQ(treeGetSelection(tree), Item({L"CORP", L"NODE1"}));
    h.selectTreeItem(tree, {L"CORP", L"NODE2"});
    EXPECT_EQ(State({L"CORP", L"NODE2"}), Tree::kUnchecked);
    EXPECT_EQ(treeGetSelection(tree), Item({L"CORP", L"NODE2"}));
    h.toggleTreeItem(tree, {L"CORP", L"NODE1"});
    EXPECT_EQ(State({L"CORP", L"NODE1"}), Tree::kUnchecked);
    h.toggleTreeItem(tree, {L"CORP", L"NODE1"});
    // A fixed check box keeps its state; a domain keeps its picture.
    h.onGui([&] { dlg.Tree().SetItemStatus(Item({L"CORP", L"NODE2"}), Tree::kFixedChecked); });
    h.toggleTreeItem(tree, {L"CORP", L"NODE2"});
    EXPECT_EQ(State({L"CORP", L"NODE2"}), Tree::kFixedChecked);
    EXPECT_EQ(treeGetSelection(tree), Item({L"CORP", L"NODE2"}));
    h.toggleTreeItem(tree, {L"CORP"});
    EXPECT_EQ(State({L"CORP"}), Tree::kDomain);
    EXPECT_EQ(Close(IDOK), IDOK);
    EXPECT_EQ(dlg.GetSelectedComputers(), L"NODE1,NODE2");
}

TEST_F(SelectComputersTest, KeysOfTheTree) {
    Open();
    h.selectTreeItem(tree, {L"CORP", L"NODE2"});
    Key(VK_SPACE);
    EXPECT_EQ(State({L"CORP", L"NODE2"}), Tree::kChecked);
    h.selectTreeItem(tree, {L"CORP"});
    Key(VK_SPACE);  // a domain: nothing changes, its computers neither
    EXPECT_EQ(State({L"CORP"}), Tree::kDomain);
    EXPECT_EQ(State({L"CORP", L"NODE1"}), Tree::kUnchecked);
    EXPECT_EQ(State({L"CORP", L"NODE2"}), Tree::kChecked);
    EXPECT_EQ(dlg.keys, (std::vector<int>{VK_SPACE, VK_SPACE}));  // Space goes on to the tree

    // The keys that would ask for a context menu never reach the tree.
    Key(VK_APPS);
    EXPECT_EQ(dlg.keys.size(), 2u);
    auto consumed = [&](UINT message, int vk) {
        bool answer = false;
        h.onGui([&] {
            MSG m;
            m.hwnd = tree;
            m.message = message;
            m.wParam = WPARAM(vk);
            answer = preTranslateMessage(m);
        });
        return answer;
    };
    EXPECT_FALSE(consumed(WM_SYSKEYDOWN, VK_F10));
    queueKey(h.guiThread(), WM_KEYDOWN, VK_SHIFT);
    h.waitIdle();
    EXPECT_TRUE(consumed(WM_SYSKEYDOWN, VK_F10));
    queueKey(h.guiThread(), WM_KEYUP, VK_SHIFT);
    h.waitIdle();
    EXPECT_TRUE(consumed(WM_KEYDOWN, VK_APPS));
    EXPECT_FALSE(consumed(WM_KEYDOWN, VK_SPACE));
    // Nor does a menu command; a control's command goes on.
    LRESULT menu = -1;
    h.onGui([&] { menu = sendMessage(tree, WM_COMMAND, 77, 0); });
    EXPECT_EQ(menu, 77);
}

// A domain is asked for its computers when first selected; once it has some it is not asked
// again, while one that gave none is asked at every selection.
TEST_F(SelectComputersTest, DomainsAreFilledOnDemand) {
    Open();
    h.selectTreeItem(tree, {L"SALES"});
    EXPECT_EQ(treeLines(tree), (Lines{L"CORP", L"  NODE1", L"  NODE2", L"  MASTER", L"EMPTY",
                                      L"SALES", L"  SALES1"}));
    EXPECT_TRUE(treeIsExpanded(tree, Item({L"SALES"})));
    h.selectTreeItem(tree, {L"EMPTY"});
    EXPECT_FALSE(treeItemHasChildren(tree, Item({L"EMPTY"})));

    sim_.node(L"SALES2").domain(L"SALES");
    sim_.node(L"EMPTY1").domain(L"EMPTY");
    h.selectTreeItem(tree, {L"SALES"});
    h.selectTreeItem(tree, {L"EMPTY"});
    EXPECT_EQ(treeLines(tree), (Lines{L"CORP", L"  NODE1", L"  NODE2", L"  MASTER", L"EMPTY",
                                      L"  EMPTY1", L"SALES", L"  SALES1"}));
}

TEST_F(SelectComputersTest, AComputerCheckedInTwoDomainsIsReturnedTwice) {
    Open();
    h.onGui([&] { dlg.Tree().AddNode(L"SALES", L"NODE1"); });
    h.toggleTreeItem(tree, {L"CORP", L"NODE1"});
    h.toggleTreeItem(tree, {L"SALES", L"NODE1"});
    EXPECT_EQ(Close(IDOK), IDOK);
    EXPECT_EQ(dlg.GetSelectedComputers(), L"NODE1,NODE1");
}

TEST_F(SelectComputersTest, CancelKeepsNothing) {
    Open();
    h.toggleTreeItem(tree, {L"CORP", L"NODE1"});
    EXPECT_EQ(Close(IDCANCEL), IDCANCEL);
    EXPECT_EQ(dlg.GetSelectedComputers(), L"");
}

TEST_F(SelectComputersTest, TheTreePaintsInOneBlockTransfer) {
    Open();
    h.onGui([&] {
        invalidateRect(tree, nullptr, true);
        updateWindow(tree);
    });
    std::vector<DrawOp> ops = windowDisplayList(tree);
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].kind, DrawOp::Kind::Blit);
    EXPECT_EQ(ops[0].rop, SRCCOPY);
}

// The Add Computer dialog that no page reaches: a computer discovery knows is added under its
// domain; one whose discovery failed shows the failure.
TEST_F(SelectComputersTest, AddComputerAddsWhatDiscoveryKnows) {
    repo_.addKey(L"Discovery\\WORKGROUP\\NODE1")->setIntProperty(L"Cached", 1);
    repo_.addKey(L"Discovery\\WORKGROUP\\GHOST")
        ->setIntProperty(L"DiscoveryErrorID", int(0xC008000E));
    Open();
    auto add = [&](const wchar_t* domain, const wchar_t* computer, int button) {
        invokeOnThread(h.guiThread(), [&] { dlg.Tree().AddComputer(); });
        h.waitUntil([&] { return h.window() != dlg.GetSafeHwnd(); });
        HWND add = h.window();
        EXPECT_EQ(h.text(CAddComputerDlg::kTitle), FormatResourceMessage(0xC00A0056));
        h.setText(h.find(CAddComputerDlg::kDomainEdit, add), domain);
        h.setText(h.find(CAddComputerDlg::kComputerEdit, add), computer);
        h.click(h.find(button, add));
        h.waitUntil([&] { return h.window() == dlg.GetSafeHwnd(); });
    };
    add(L"WORKGROUP", L"NODE2", IDCANCEL);
    h.expectBox(FormatResourceMessage(0xC008000E), IDOK);
    add(L"WORKGROUP", L"GHOST", IDOK);
    add(L"WORKGROUP", L"NODE1", IDOK);
    EXPECT_EQ(treeLines(tree), (Lines{L"CORP", L"  NODE1", L"  NODE2", L"  MASTER", L"EMPTY",
                                      L"SALES", L"WORKGROUP", L"  NODE1"}));
}

}  // namespace
