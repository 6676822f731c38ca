// The install folder page in a table of its own after a plain page, over the sample domain with
// MASTER as the local computer and a selected solution that installs locally only: the
// validation thread and its outcomes, the folder typed, browsed or defaulted, and Next's node
// selection.
#include "wizard/folder_selection_page.h"

#include <gtest/gtest.h>

#include "engine/zr_node.h"
#include "platform/paths.h"
#include "platform/ui/controls.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/xbrowse_for_folder.h"

using namespace plat::ui;
using M = CInstSkinnedMainDlg;

namespace {

constexpr const wchar_t* kSolution = L"zelt.soln.vod.server";
constexpr const wchar_t* kDefaultFolder = L"C:\\Program Files\\Calvory\\";

class PlainPage : public CInstChildDialog {
public:
    PlainPage() : CInstChildDialog(13037, nullptr, nullptr) {}

protected:
    // As the installer's pages do, it makes Next usable when it shows.
    bool OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) override {
        if (msg == WM_SHOWWINDOW && w && m_pMainDlg) m_pMainDlg->EnableButton(M::kNext, true);
        return CInstChildDialog::OnMessage(msg, w, l, result);
    }
};

class FolderTest : public wizardtest::PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        DbKey* s = repo_.getSolution(kSolution);
        s->setIntProperty(L"Selected", 1);
        s->setIntProperty(L"RemoteInstallable", 0);
    }
    // Runs the wizard on the plain page, then moves to the folder page inside one call of the GUI
    // thread, so the validation's notice cannot have been handled yet when it looks.
    void Show() {
        Run(table);
        h.onGui([&] {
            sendMessage(Main(), WM_COMMAND, WPARAM(M::kNext), LPARAM(Frame(M::kNext)));
            validatingAtFirst =
                page.IsAddingNode() && !isWindowEnabled(Frame(M::kNext)) &&
                !isWindowEnabled(Frame(M::kBack)) && !isWindowEnabled(Item(page.kDefault)) &&
                !isWindowEnabled(Item(page.kBrowse)) && !isWindowEnabled(Item(page.kFolderEdit));
        });
        ASSERT_TRUE(h.waitUntil([&] { return !page.IsAddingNode(); }, std::chrono::seconds(60)));
        h.waitIdle();
    }
    HWND Item(int id) { return getDlgItem(page.GetSafeHwnd(), id); }
    std::wstring Stored() { return ui().getInstallPath(L"MASTER"); }
    // A change of the edit as the user's typing makes it (the edit has the focus).
    void TypeOver(const std::wstring& text) {
        h.onGui([&] {
            setFocus(Item(page.kFolderEdit));
            setWindowText(Item(page.kFolderEdit), text);
        });
    }

    PlainPage first;
    CDlgFolderSelection page;
    DlgSequenceEntry table[3] = {{BeginPosition, &first, 100, 0, nullptr},
                                 {100, &page, EndPosition, BeginPosition, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
    bool validatingAtFirst = false;
};

}  // namespace

// The install tables pass the page: a remote-installable selected solution, none with a
// selectable folder, or another install mode.
TEST_F(FolderTest, PassedUnlessALocalInstallWithASelectableFolder) {
    EXPECT_FALSE(page.Pass());
    repo_.getSolution(kSolution)->setIntProperty(L"RemoteInstallable", 1);
    EXPECT_TRUE(page.Pass());
    repo_.getSolution(kSolution)->setIntProperty(L"RemoteInstallable", 0);
    repo_.getSolution(kSolution)->setIntProperty(L"InstallPathSelectable", 0);
    EXPECT_TRUE(page.Pass());
    repo_.getSolution(kSolution)->setIntProperty(L"InstallPathSelectable", 1);
    for (int mode : {2, 4, 5}) {
        ui().setInstallMode(mode);
        EXPECT_TRUE(page.Pass()) << mode;
    }
}

TEST_F(FolderTest, ValidatesTheLocalComputerBeforeNextAndBack) {
    Show();
    EXPECT_TRUE(validatingAtFirst);
    EXPECT_TRUE(isWindowEnabled(Frame(M::kNext)));
    EXPECT_TRUE(isWindowEnabled(Frame(M::kBack)));
    EXPECT_TRUE(isWindowEnabled(Item(page.kBrowse)));
    EXPECT_EQ(Stored(), kDefaultFolder);
    EXPECT_NE(discoveryKey(L"WORKGROUP", L"MASTER"), nullptr);
    EXPECT_EQ(getWindowText(Item(page.kFolderEdit)), kDefaultFolder);
    const auto rows = h.rows(page.kDetailsList);
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[0][0], L"Computer:");
    EXPECT_EQ(rows[1][0], L"MASTER");
    EXPECT_EQ(rows[3][0], L"OS:");
    EXPECT_EQ(rows[rows.size() - 2][0], L"Install Path:");
    EXPECT_EQ(rows.back()[0], kDefaultFolder);
}

// The notices other than success show their message and give Next and Back back.
TEST_F(FolderTest, TheValidationsFailuresAreShown) {
    Show();
    struct Case {
        WPARAM w;
        LPARAM l;
        const wchar_t* text;
    } cases[] = {
        {0xC0080011, 8, L"Cannot perform discovery"},
        {0, 2, L"An error occurred while validating"},
        {0, 14, L"no computer information found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.text));
        h.onGui([&] {
            page.AddNode(L"CORP", L"MASTER");
            EXPECT_FALSE(isWindowEnabled(Frame(M::kNext)));
        });
        ASSERT_TRUE(h.waitUntil([&] { return !page.IsAddingNode(); }, std::chrono::seconds(60)));
        h.expectBox(c.text, IDOK);
        h.onGui([&] {
            page.AddNode(L"CORP", L"MASTER");
            // The real notice is handled after this one.
            sendMessage(page.GetSafeHwnd(), page.kNodeValidated, c.w, c.l);
            EXPECT_TRUE(isWindowEnabled(Frame(M::kNext)));
            EXPECT_TRUE(isWindowEnabled(Frame(M::kBack)));
        });
        h.waitUntil([&] { return !page.IsAddingNode(); }, std::chrono::seconds(60));
    }
    EXPECT_EQ(h.boxesSeen().size(), 3u);
}

TEST_F(FolderTest, WithoutUserInputTheThreadSaysSo) {
    DbKey* input = repo_.getKey(L"UserInput");
    ASSERT_EQ(repo_.removeChild(input), 0u);
    delete input;
    ASSERT_FALSE(ui());
    h.expectBox(L"no computer information found", IDOK);
    Show();
    EXPECT_TRUE(validatingAtFirst);
    EXPECT_TRUE(isWindowEnabled(Frame(M::kNext)));
    EXPECT_EQ(h.boxesSeen().size(), 1u);
}

// Every change typed is stored with one trailing "\"; an empty folder or one with a quote, a
// control character or a line end is refused and the stored folder kept.
TEST_F(FolderTest, TypedFoldersAreStoredAsTheyAreTyped) {
    Show();
    const std::wstring typed = L"C:\\x\\\\";
    for (std::size_t n = 1; n <= typed.size(); ++n) {
        TypeOver(typed.substr(0, n));
        std::wstring expected = typed.substr(0, n);
        while (!expected.empty() && expected.back() == L'\\') expected.pop_back();
        EXPECT_EQ(Stored(), expected + L"\\") << n;
    }
    EXPECT_EQ(Stored(), L"C:\\x\\");
    TypeOver(L"\\\\");
    EXPECT_EQ(Stored(), L"\\");
    TypeOver(L"C:\\x");
    for (const wchar_t* bad :
         {L"", L"C:\\x\" /q", L"C:\\a\tb", L"C:\\Mi\u0085rel", L"C:\\a\u2028b"}) {
        h.expectBox(L"Please enter a valid install directory.", IDOK);
        TypeOver(bad);
        EXPECT_EQ(Stored(), L"C:\\x\\");
    }
    // A change the page makes itself (no focus on the edit) is not stored.
    h.onGui([&] {
        setFocus(Frame(M::kNext));
        setWindowText(Item(page.kFolderEdit), L"D:\\elsewhere");
    });
    EXPECT_EQ(Stored(), L"C:\\x\\");
    // Enter in the edit (Next with the focus there) applies the folder and stays.
    TypeOver(L"C:\\entered");
    int stays = 0;
    h.onGui([&] { stays = page.ValidateData(1); });
    EXPECT_EQ(stays, 1);
    EXPECT_EQ(Stored(), L"C:\\entered\\");
}

TEST_F(FolderTest, BrowseStartsInTheStoredFolderAndDefaultGoesBack) {
    Show();
    TypeOver(L"C:\\Program Files");
    h.expectDialog(CommonDialogRequest::Kind::Folder, {true, L"C:\\Program Files\\Brennick"});
    h.click(Item(page.kBrowse));
    ASSERT_EQ(h.dialogsSeen().size(), 1u);
    EXPECT_EQ(h.dialogsSeen()[0].initialPath, L"C:\\Program Files\\");
    EXPECT_EQ(Stored(), L"C:\\Program Files\\Brennick\\");
    EXPECT_EQ(h.rows(page.kDetailsList).back()[0], L"C:\\Program Files\\Brennick\\");
    // A folder that is not there cannot be chosen (OK stays disabled): the browser is cancelled.
    h.expectDialog(CommonDialogRequest::Kind::Folder, {});
    h.click(Item(page.kBrowse));
    ASSERT_EQ(h.dialogsSeen().size(), 2u);
    EXPECT_FALSE(h.dialogsSeen()[1].canChoose(L"C:\\No\\Such"));
    EXPECT_EQ(Stored(), L"C:\\Program Files\\Brennick\\");

    h.click(Item(page.kDefault));
    EXPECT_EQ(Stored(), kDefaultFolder);
    EXPECT_EQ(getWindowText(Item(page.kFolderEdit)), kDefaultFolder);
    EXPECT_NE(discoveryKey(L"WORKGROUP", L"MASTER"), nullptr);
}

// MASTER has this release of the solution in D:\Suite: the page shows that folder, and neither a
// folder typed nor Default moves it; a box says why.
TEST_F(FolderTest, AComputerWithTheSolutionKeepsItsRecordedFolder) {
    const std::wstring record =
        L"SOFTWARE\\Calvory\\Mirel\\" + repo_.getGuid() + L"\\Solutions\\" + kSolution;
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, record.c_str(), plat::KEY_ALL_ACCESS,
                                   nullptr, &key, nullptr),
              0u);
    const std::string cache =
        plat::regStringData(L"D:\\Suite\\Calvory Shared\\Mirel\\" + repo_.getGuid() + L"\\{5.1}");
    EXPECT_EQ(plat::RegSetValueEx(key, L"CachePath", plat::REG_SZ, cache.data(),
                                  std::uint32_t(cache.size())),
              0u);
    const std::string guid = plat::regStringData(L"{5A1E0C2D-0000-4000-8000-000000000001}");
    EXPECT_EQ(
        plat::RegSetValueEx(key, L"Guid", plat::REG_SZ, guid.data(), std::uint32_t(guid.size())),
        0u);
    plat::RegCloseKey(key);
    Show();
    EXPECT_EQ(Stored(), L"D:\\Suite\\");
    EXPECT_EQ(getWindowText(Item(page.kFolderEdit)), L"D:\\Suite\\");
    const std::wstring note = FormatResourceMessage(0x400101E5, L"MASTER", L"D:\\Suite");
    h.expectBox(note, IDOK);
    TypeOver(L"D:\\Suite\\x");
    EXPECT_EQ(getWindowText(Item(page.kFolderEdit)), L"D:\\Suite\\");
    h.expectBox(note, IDOK);
    h.click(Item(page.kDefault));
    EXPECT_EQ(getWindowText(Item(page.kFolderEdit)), L"D:\\Suite\\");
    TypeOver(L"d:\\suite");
    EXPECT_EQ(Stored(), L"D:\\Suite\\");
    EXPECT_EQ(h.boxesSeen().size(), 2u);
}

TEST_F(FolderTest, NextSelectsTheLocalComputerAlone) {
    auto* other = new zrNode(L"NODE1", L"WORKGROUP");
    other->SetSelected(1);
    ASSERT_NE(repo_.addKeyAt(L"Hosts", other), nullptr);
    Show();
    Next();
    auto* node1 = dynamic_cast<zrNode*>(repo_.getKey(L"Hosts\\NODE1"));
    auto* master = dynamic_cast<zrNode*>(repo_.getKey(L"Hosts\\MASTER"));
    ASSERT_NE(node1, nullptr);
    ASSERT_NE(master, nullptr);
    EXPECT_EQ(node1->IsSelected(), 0);
    EXPECT_EQ(master->IsSelected(), 1);
}

TEST(FolderBrowser, RefusesSmallBuffersAndCutsLongPaths) {
    plat::SimDomainBuilder sim;
    // 259 characters, in two folders (a name has at most 255).
    const std::wstring deep = L"C:\\" + std::wstring(127, L'd') + L"\\" + std::wstring(128, L'e');
    sim.node(L"MASTER").local().file(deep + L"\\f.txt", "");
    TestHarness h;
    wchar_t small[259];
    EXPECT_FALSE(XBrowseForFolder(nullptr, L"C:\\", small, 259));
    EXPECT_TRUE(h.dialogsSeen().empty());
    h.expectDialog(CommonDialogRequest::Kind::Folder, {true, deep});
    h.expectDialog(CommonDialogRequest::Kind::Folder, {});
    wchar_t buffer[260];
    EXPECT_TRUE(XBrowseForFolder(nullptr, nullptr, buffer, 260));
    EXPECT_EQ(std::wstring(buffer), deep);
    EXPECT_EQ(h.dialogsSeen()[0].initialPath, plat::currentFolder());
    EXPECT_FALSE(XBrowseForFolder(nullptr, L"C:\\", buffer, 260));
    EXPECT_EQ(buffer[0], L'\0');
}

// OK is enabled only for an existing folder that is not a shortcut; a script pressing OK for one
// that is meets the disabled button, and nothing is chosen.
TEST(FolderBrowser, OkOnlyForAnExistingFolderThatIsNoShortcut) {
    plat::SimDomainBuilder sim;
    auto& master = sim.node(L"MASTER").local();
    master.file(L"C:\\Data\\notes.txt", "").file(L"C:\\Data\\Tools.lnk", "L");
    std::filesystem::create_directory_symlink(master.driveDir(L'C') / "Data",
                                              master.driveDir(L'C') / "DataLink");
    TestHarness h;
    h.expectDialog(CommonDialogRequest::Kind::Folder, {});
    wchar_t buffer[260];
    EXPECT_FALSE(XBrowseForFolder(nullptr, L"C:\\Data", buffer, 260));
    ASSERT_EQ(h.dialogsSeen().size(), 1u);
    const auto canChoose = h.dialogsSeen()[0].canChoose;
    ASSERT_TRUE(canChoose);
    const struct {
        const wchar_t* item;
        bool ok;
    } cases[] = {
        {L"C:\\Data", true},
        {L"c:\\DATA\\", true},
        {L"C:\\", true},
        {L"C:\\Data\\Tools.lnk", false},
        {L"C:\\DataLink", false},
        {L"C:\\Missing", false},
        {L"C:\\Data\\notes.txt", false},
        {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(canChoose(c.item), c.ok) << plat::toUtf8(c.item);

    std::vector<std::string> failures;
    h.setFailureHandler([&](const std::string& what) { failures.push_back(what); });
    h.expectDialog(CommonDialogRequest::Kind::Folder, {true, L"C:\\DataLink"});
    EXPECT_FALSE(XBrowseForFolder(nullptr, L"C:\\Data", buffer, 260));
    EXPECT_EQ(buffer[0], L'\0');
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "OK is disabled for \"C:\\DataLink\"");
}
