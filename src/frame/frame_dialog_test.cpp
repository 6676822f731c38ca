// Where the class library puts a modal dialog made without a parent.
#include "frame/frame_dialog.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;

namespace {

// No DS_CENTER, at 0, 0: as the Select Computers dialog's template is.
constexpr const char* kPopup =
    "dialog 0 0 120 80\n"
    "style popup border\n"
    "font 8 \"MS Sans Serif\"\n"
    "control defbutton 1 35 60 50 14 \"OK\"\n";

class PopupDialog : public CDialog {
public:
    POINT placeAt{-1, -1};  // where OnInitDialog moves the dialog itself, if anywhere

protected:
    bool OnInitDialog() override {
        CDialog::OnInitDialog();
        // A negative x, the default, leaves the position alone so that route centres the dialog.
        // SWP_NOSIZE makes the zero width and height ignored.
        if (placeAt.x >= 0)
            setWindowPos(m_hWnd, nullptr, placeAt.x, placeAt.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
        return true;
    }
};

// Integer division can lose half a unit, which is why the checks allow a difference of 1.
POINT Centre(const RECT& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

}  // namespace

// DoModal blocks inside the started body, so the checks run between waitIdle and the click that
// ends the dialog.
TEST(FrameDialogModal, AParentlessDialogIsOwnedByTheMainWindowAndPlacedOverIt) {
    const RECT mainRect{200, 150, 840, 630};
    struct Case {
        const char* what;
        bool haveMain;
        POINT placeAt;
    } cases[] = {
        {"centred on the main window", true, {-1, -1}},
        {"centred on the screen without a main window", false, {-1, -1}},
        {"a dialog that places itself stays there", true, {5, 7}},
    };
    for (const Case& c : cases) {
        TestHarness h;
        DialogTemplate tmpl;
        ASSERT_TRUE(parseDialogTemplate(kPopup, tmpl));
        PopupDialog dlg;
        dlg.placeAt = c.placeAt;
        dlg.InitModalIndirect(&tmpl);
        // Written in the started body and read by the checks outside it.
        std::atomic<HWND> main{nullptr};
        h.start([&] {
            if (c.haveMain) {
                CreateParams p;
                p.className = kStaticClass;
                p.style = WS_POPUP | WS_VISIBLE;
                p.rect = mainRect;
                // Made in the same body as the dialog, because DoModal accepts only a main window
                // of its own thread.
                main = createWindow(p);
                SetMainWindow(main);
            }
            int code = int(dlg.DoModal());
            // The main window is a global, so it is reset before the next case.
            SetMainWindow(nullptr);
            if (main) {
                EXPECT_TRUE(isWindowEnabled(main)) << c.what;
            }
            return code;
        });
        ASSERT_TRUE(h.waitIdle()) << c.what;
        HWND shown = dlg.GetSafeHwnd();
        ASSERT_NE(shown, nullptr) << c.what;
        RECT r;
        ASSERT_TRUE(getWindowRect(shown, r));
        // Without a main window both sides are null.
        EXPECT_EQ(getOwner(shown), main.load()) << c.what;
        if (main) {
            EXPECT_FALSE(isWindowEnabled(main)) << c.what;
        }
        if (c.placeAt.x >= 0) {
            EXPECT_EQ(r.left, c.placeAt.x) << c.what;
            EXPECT_EQ(r.top, c.placeAt.y) << c.what;
        } else {
            // For mainRect the centre is (200 + 840) / 2 = 520 and (150 + 630) / 2 = 390.
            const POINT want = Centre(c.haveMain ? mainRect : screenRect());
            EXPECT_NEAR(Centre(r).x, want.x, 1) << c.what;
            EXPECT_NEAR(Centre(r).y, want.y, 1) << c.what;
        }
        // The click passes through route to OnOK, whose EndDialog(IDOK) becomes DoModal's result
        // and then the value join returns.
        h.click(IDOK);
        EXPECT_EQ(h.join(), IDOK) << c.what;
    }
}

namespace {

// A page object outlives its window: its control handles are bound by the data exchange.
class BoundDialog : public CDialog {
public:
    HWND ok = nullptr;

protected:
    void DoDataExchange(CDataExchange* dx) override {
        CDialog::DoDataExchange(dx);
        // Runs from OnInitDialog, and again when OnOK saves; the second time the parent matches
        // and the handle is kept.
        DDX_Control(dx, IDOK, ok);
    }
};

}  // namespace

TEST(FrameDialogModal, AControlHandleIsBoundToEachNewWindowOfTheSameObject) {
    DialogTemplate tmpl;
    ASSERT_TRUE(parseDialogTemplate(kPopup, tmpl));
    BoundDialog dlg;
    dlg.InitModalIndirect(&tmpl);
    // The second run is the one that matters: ok still holds the first window's button, so it is
    // not null and only the parent check in DDX_Control binds it again. The dialog and template
    // are shared by both runs, while the harness is new each time.
    for (int run = 1; run <= 2; ++run) {
        TestHarness h;
        h.start([&] { return int(dlg.DoModal()); });
        ASSERT_TRUE(h.waitIdle()) << "run " << run;
        HWND shown = dlg.GetSafeHwnd();
        ASSERT_NE(shown, nullptr) << "run " << run;
        EXPECT_EQ(dlg.ok, getDlgItem(shown, IDOK)) << "run " << run;
        EXPECT_EQ(getParent(dlg.ok), shown) << "run " << run;
        h.click(IDOK);
        EXPECT_EQ(h.join(), IDOK) << "run " << run;
    }
}
