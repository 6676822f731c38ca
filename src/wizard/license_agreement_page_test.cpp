// The agreement page between two plain pages of the skinned wizard: its choices, the file it
// shows by the installer's language, and printing on Misc.
#include "wizard/license_agreement_page.h"

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/registry.h"
#include "platform/ui/controls.h"
#include "wizard/gui_util.h"
#include "wizard/page_fixture_testing.h"

using namespace plat::ui;
using M = CInstSkinnedMainDlg;

namespace {

// A page with nothing of its own, before and after the agreement.
class PlainPage : public CInstChildDialog {
public:
    PlainPage() : CInstChildDialog(13037, nullptr, nullptr) {}

protected:
    // As the installer's pages do, it makes Next usable when it shows.
    bool OnMessage(UINT msg, WPARAM w, LPARAM l, LRESULT& result) override {
        // Leaves Next enabled on the way to the agreement, so the agreement page must disable it
        // by itself for the test to pass.
        if (msg == WM_SHOWWINDOW && w && m_pMainDlg) m_pMainDlg->EnableButton(M::kNext, true);
        return CInstChildDialog::OnMessage(msg, w, l, result);
    }
};

using wizardtest::InstallerLanguage;

class AgreementTest : public wizardtest::PageTest {
protected:
    void Show() {
        // The run starts on the first plain page, so one Next is needed to reach the agreement.
        Run(table);
        Next();
        ASSERT_TRUE(isWindowVisible(page->GetSafeHwnd()));
    }
    HWND Item(int id) { return getDlgItem(page->GetSafeHwnd(), id); }
    HWND View() { return page->Browser().GetSafeHwnd(); }

    PlainPage first, last;
    // Must stay declared before the table, whose initialiser takes the raw pointer: members are
    // initialised in declaration order.
    std::unique_ptr<CDlgLicenseAgreement> page = std::make_unique<CDlgLicenseAgreement>();
    // A row holds its own position, the page, the position for Next and the one for Back. Next
    // thus leads from BeginPosition to 100 and then 200, Back returns the same way, and the row
    // with a null page ends the table.
    DlgSequenceEntry table[4] = {{BeginPosition, &first, 100, 0, nullptr},
                                 {100, page.get(), 200, BeginPosition, nullptr},
                                 {200, &last, EndPosition, 100, nullptr},
                                 {0, nullptr, 0, 0, nullptr}};
};

}  // namespace

TEST_F(AgreementTest, DeclinedAtFirstTheChoiceGovernsNextAndSurvivesBackAndNext) {
    Show();
    EXPECT_EQ(h.text(CDlgLicenseAgreement::kHeader), L"License Agreement");
    EXPECT_EQ(buttonCheck(Item(page->kDecline)), BST_CHECKED);
    EXPECT_EQ(buttonCheck(Item(page->kAccept)), BST_UNCHECKED);
    EXPECT_FALSE(isWindowEnabled(Frame(M::kNext)));
    EXPECT_EQ(focusOf(h.guiThread()), Item(page->kDecline));
    EXPECT_TRUE(isWindowVisible(Frame(M::kMisc)));
    EXPECT_EQ(windowText(Frame(M::kMisc)), L"&Print");
    EXPECT_EQ(tooltipTextFor(Frame(M::kMisc)), L"&Print");
    EXPECT_TRUE(isWindowVisible(View()));

    // Declined: Next keeps the page, Back leaves it.
    EXPECT_EQ(page->ValidateData(1), 1);
    // Only code 1 is held back, so 12 gives 0 although decline is still checked.
    EXPECT_EQ(page->ValidateData(12), 0);
    Back();
    EXPECT_TRUE(isWindowVisible(first.GetSafeHwnd()));
    // The browser and Misc are hidden by the page's own OnShowWindow, so both are checked after
    // leaving.
    EXPECT_FALSE(isWindowVisible(View()));
    EXPECT_FALSE(isWindowVisible(Frame(M::kMisc)));
    Next();

    h.click(Item(page->kAccept));
    EXPECT_TRUE(isWindowEnabled(Frame(M::kNext)));
    EXPECT_EQ(buttonCheck(Item(page->kDecline)), BST_UNCHECKED);
    Next();
    EXPECT_TRUE(isWindowVisible(last.GetSafeHwnd()));
    Back();
    // The page was hidden and shown again without a new OnInitDialog, which would have checked
    // decline.
    EXPECT_EQ(buttonCheck(Item(page->kAccept)), BST_CHECKED);
    EXPECT_TRUE(isWindowEnabled(Frame(M::kNext)));

    h.click(Item(page->kDecline));
    EXPECT_FALSE(isWindowEnabled(Frame(M::kNext)));
    // The button state and ValidateData are separate guards, so both are checked after the choice
    // is taken back.
    EXPECT_EQ(page->ValidateData(1), 1);
}

TEST_F(AgreementTest, MiscPrintsWithAnEmptyHeaderAndAOneBlankFooter) {
    Show();
    // The expectation is set before the click, because the click itself brings up the print
    // dialog.
    h.expectDialog(CommonDialogRequest::Kind::Print, {});
    h.click(Frame(M::kMisc));
    auto seen = h.dialogsSeen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].header, L"");
    EXPECT_EQ(seen[0].footer, L" ");
    // Ties the print job to the document on view, not just to some file.
    EXPECT_EQ(seen[0].initialPath, webUrl(View()));
}

// 1041 shows the Japanese agreement; every other language, or none, the English one.
TEST_F(AgreementTest, TheInstallersLanguageChoosesTheFile) {
    // The language has to be set before the page is shown, since OnInitDialog picks the file when
    // the dialog is created.
    InstallerLanguage(L"1041");
    Show();
    const std::wstring folder = plat::programFolder();
    EXPECT_EQ(webUrl(View()), folder + L"\\jpn\\LICENSE.HTM");
    End();
    // A new page object runs OnInitDialog afresh for the second language. The wizard is ended
    // first because its table points at the old page, which this assignment destroys, and the
    // table row must then get the new pointer.
    page = std::make_unique<CDlgLicenseAgreement>();
    table[1].page = page.get();
    InstallerLanguage(L"1033");
    Show();
    EXPECT_EQ(webUrl(View()), folder + L"\\enu\\LICENSE.HTM");
}

TEST(GuiLanguage, ReadsTheInstallerLanguageAsALeadingDecimalNumber) {
    plat::SimDomainBuilder sim;
    sim.node(L"MASTER").local();
    struct Case {
        const wchar_t* value;
        bool asNumber;
        // Text without leading digits reads as 0, while a missing value or one stored as a number
        // gives 1033. "1041 jpn" stops at the blank and gives 1041.
        int id;
    } cases[] = {
        {L"1041", false, 1041}, {L"1033", false, 1033}, {L"1041 jpn", false, 1041},
        {L"jpn", false, 0},     {L"1041", true, 1033},  {nullptr, false, 1033},
    };
    for (const Case& c : cases) {
        // A null value is named "none" here, as it cannot be converted to text.
        SCOPED_TRACE(testing::Message() << (c.value ? plat::toUtf8(c.value) : "none"));
        InstallerLanguage(c.value, c.asNumber);
        // No case expects -1, so a call that left the variable untouched would fail.
        int id = -1;
        CGUIUtil().MirelGetClientGUILangId(id);
        EXPECT_EQ(id, c.id);
    }
}
