// The embedded browser over a page of the skinned wizard window, driven through the window-model
// harness: the hole in the page's region, the temporary file, printing and saving through the
// provider.
#include "frame/zr_web_browser.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "frame/inst_dialog.h"
#include "frame/inst_sequence.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/sim/host.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/gdi.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;
namespace fs = std::filesystem;

namespace {

// A page that puts two browsers over its edit (control 100), as the agreement page does over its
// frame: the first in region mode, the second as the page's own child.
class BrowserPage : public CInstChildDialog {
public:
    BrowserPage() : CInstChildDialog(5001, nullptr, nullptr) {}
    std::unique_ptr<CZrWebBrowser> first = std::make_unique<CZrWebBrowser>();
    std::unique_ptr<CZrWebBrowser> second = std::make_unique<CZrWebBrowser>();
    int created[2] = {0, 0};

protected:
    bool OnInitDialog() override {
        CInstChildDialog::OnInitDialog();
        created[0] = first->Create(100, this, L"", 1);
        created[1] = second->Create(0, 0, 50, 40, this, L"C:\\Docs\\start.htm", 0);
        return true;
    }
};

class BrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim.node(L"MASTER")
            .local()
            .file(L"C:\\Docs\\start.htm", "<p>start</p>")
            .file(L"C:\\Saved\\other.txt", "");
        if (const char* old = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir = old;
        ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
        SetLanguageResourceName(plat::fromUtf8(MIREL_FRAME_TEST_PAGES));
        dlg = std::make_unique<CInstSkinnedMainDlg>(
            nullptr, nullptr, plat::fromUtf8(MIREL_TEST_MEDIA_DIR "/settings.xml"), 0);
        ASSERT_EQ(dlg->InitFailed(), 0);
        seq = std::make_unique<CInstDlgSequence>(table, dlg.get());
        dlg->SetSequence(seq.get());
        tmpl = CInstSkinnedMainDlg::GetDialogTemplate();
        dlg->InitModalIndirect(tmpl);
        h.start([this] { return int(seq->Run()); });
        h.waitIdle();
    }
    void TearDown() override {
        h.onGui([this] {
            page.first.reset();
            page.second.reset();
            dlg->EndDialog(2);
        });
        h.join();
        FreeFrameDialogTemplate(tmpl);
        FreeLanguageResources();
        if (oldProgramDir)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
    }
    // Whether a point of the page (client coordinates) lies in its window region.
    bool InPageRegion(int x, int y) {
        HRGN r = createRectRgn(0, 0, 0, 0);
        bool in = getWindowRgn(page.GetSafeHwnd(), r) != ERROR_REGION && ptInRegion(r, x, y);
        deleteObject(r);
        return in;
    }
    std::string HostFile(const std::wstring& path) {
        std::string bytes;
        EXPECT_EQ(plat::readFile(path, bytes), 0u) << plat::toUtf8(path);
        return bytes;
    }

    plat::SimDomainBuilder sim;
    std::optional<std::string> oldProgramDir;
    BrowserPage page;
    DlgSequenceEntry table[2] = {{BeginPosition, &page, EndPosition, 0, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
    std::unique_ptr<CInstSkinnedMainDlg> dlg;
    std::unique_ptr<CInstDlgSequence> seq;
    const DialogTemplate* tmpl = nullptr;
    TestHarness h;
};

}  // namespace

TEST_F(BrowserTest, InRegionModeItLiesOverThePageThroughAHoleInItsRegion) {
    ASSERT_EQ(page.created[0], 1);
    ASSERT_EQ(page.created[1], 1);
    HWND view = page.first->GetSafeHwnd();
    HWND edit = getDlgItem(page.GetSafeHwnd(), 100);
    RECT control, placed;
    getRelativeRect(edit, control);
    getRelativeRect(view, placed);
    const RECT area = dlg->PageArea();
    EXPECT_EQ(getParent(view), dlg->GetSafeHwnd());
    EXPECT_EQ(getDlgCtrlID(view), CZrWebBrowser::kControlId);
    EXPECT_EQ(placed, (RECT{control.left + area.left, control.top + area.top,
                            control.right + area.left, control.bottom + area.top}));
    EXPECT_TRUE(getStyle(view) & WS_TABSTOP);
    EXPECT_EQ(webUrl(view), L"about:blank");
    // Without region mode the browser is the page's own child, at the given place.
    EXPECT_EQ(getParent(page.second->GetSafeHwnd()), page.GetSafeHwnd());
    EXPECT_EQ(webUrl(page.second->GetSafeHwnd()), L"C:\\Docs\\start.htm");

    const int inX = control.left + 1, inY = control.top + 1;
    EXPECT_TRUE(isWindowVisible(view));
    EXPECT_FALSE(InPageRegion(inX, inY));
    EXPECT_TRUE(InPageRegion(control.left - 1, inY));
    h.onGui([&] {
        // Only show and hide: any other command changes nothing.
        EXPECT_EQ(page.first->ShowWindow(3), 0);
        EXPECT_TRUE(isWindowVisible(view));
        EXPECT_NE(page.first->ShowWindow(CZrWebBrowser::kHide), 0);
    });
    EXPECT_FALSE(isWindowVisible(view));
    EXPECT_TRUE(InPageRegion(inX, inY));
    h.onGui([&] { EXPECT_EQ(page.first->ShowWindow(CZrWebBrowser::kShow), 0); });
    EXPECT_TRUE(isWindowVisible(view));
    EXPECT_FALSE(InPageRegion(inX, inY));
}

TEST_F(BrowserTest, WritesTextIntoTheDocumentOrThroughItsOwnUtf8File) {
    const std::wstring text = L"<p>Gr\u00fc\u00dfe \u65e5\u672c</p>";
    h.onGui([&] {
        EXPECT_EQ(page.first->WriteHTML(text, false), 1);
        EXPECT_EQ(webHtml(page.first->GetSafeHwnd()), text);
        EXPECT_EQ(page.first->WriteHTML(text, true), 1);
        EXPECT_EQ(page.second->WriteHTML(L"<p>second</p>", true), 1);
    });
    const std::wstring file1 = page.first->TempFile(), file2 = page.second->TempFile();
    ASSERT_FALSE(file1.empty());
    EXPECT_NE(file1, file2);
    EXPECT_EQ(webUrl(page.first->GetSafeHwnd()), file1);
    EXPECT_EQ(HostFile(file1), "\xEF\xBB\xBF" + plat::toUtf8(text));
    EXPECT_EQ(HostFile(file2), "\xEF\xBB\xBF<p>second</p>");
    // In the user's temporary folder, readable by the user alone.
    EXPECT_EQ(file1.rfind(plat::userTempPath(), 0), 0u);
    EXPECT_EQ(fs::status(plat::hostPath(file1)).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    // A second write rewrites the same file; an empty text leaves it as it was.
    h.onGui([&] {
        EXPECT_EQ(page.first->WriteHTML(L"again", true), 1);
        EXPECT_EQ(page.first->WriteHTML(L"", true), 1);
    });
    EXPECT_EQ(page.first->TempFile(), file1);
    EXPECT_EQ(HostFile(file1),
              "\xEF\xBB\xBF"
              "again");

    // The browser that goes deletes its own file and no other.
    h.onGui([&] { page.first.reset(); });
    std::uint32_t attrs = 0;
    EXPECT_EQ(plat::getAttributes(file1, attrs), 2u);
    EXPECT_EQ(plat::getAttributes(file2, attrs), 0u);

    // A file that cannot be made: nothing is shown from it.
    h.onGui([&] {
        EXPECT_EQ(page.second->WriteUTF8File(L"x", L"C:\\Missing\\Folder\\f.htm"), 0);
        EXPECT_EQ(page.second->WriteUTF8File(L"", L"C:\\Missing\\Folder\\f.htm"), 1);
    });
}

TEST_F(BrowserTest, PrintsAndSavesThroughTheProvider) {
    using Kind = CommonDialogRequest::Kind;
    h.expectDialog(Kind::Print, {});
    h.expectDialog(Kind::Print, {});
    h.expectDialog(Kind::SaveFile, {true, L"C:\\Saved\\agreement.htm"});
    h.expectDialog(Kind::SaveFile, {});
    h.onGui([&] {
        EXPECT_EQ(page.second->Print(0, L"head", L"foot"), 1);
        EXPECT_EQ(page.second->Print(1, L"", L" "), 1);
        EXPECT_EQ(page.second->SaveAs(L"C:\\Saved\\agreement.htm"), 1);
        EXPECT_EQ(page.second->SaveAsDialog(), 1);
    });
    const auto seen = h.dialogsSeen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].header, L" ");
    EXPECT_EQ(seen[0].footer, L" ");
    EXPECT_EQ(seen[0].initialPath, L"C:\\Docs\\start.htm");
    EXPECT_EQ(seen[1].header, L"");
    EXPECT_EQ(seen[1].footer, L" ");
    EXPECT_EQ(seen[2].initialPath, L"C:\\Saved\\agreement.htm");
    EXPECT_EQ(seen[3].initialPath, L"");
    EXPECT_EQ(HostFile(L"C:\\Saved\\agreement.htm"), "<p>start</p>");

    // Without a document (never made) nothing is printed, saved or written.
    CZrWebBrowser none;
    h.onGui([&] {
        EXPECT_EQ(none.Print(0, L"", L""), 0);
        EXPECT_EQ(none.SaveAs(L"C:\\x.htm"), 0);
        EXPECT_EQ(none.SaveAsDialog(), 0);
        EXPECT_EQ(none.WriteHTML(L"<p/>", false), 0);
    });
    EXPECT_EQ(h.dialogsSeen().size(), 4u);
}
