// The skinned main wizard window laid out from a small settings fixture and from the staged
// sample, driven through the window-model harness.
#include "frame/inst_skinned_main_dlg.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "frame/inst_dialog.h"
#include "frame/inst_sequence.h"
#include "frame/resource_loaders.h"
#include "platform/sim/builder.h"
#include "platform/text.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/harness_testing.h"

using namespace plat::ui;
using Dlg = CInstSkinnedMainDlg;

namespace {

const wchar_t* const kSettingsPath = L"C:\\Setup\\settings.xml";

// Window 300 x 200; the page area with a fraction and trailing letters; step 4 not shown; step 9
// with a link; the first frame with an empty colour.
std::string Fixture() {
    std::string x =
        "<Skin><Window><Dialog name='ParentDlg'><cxpos>300</cxpos><cypos>200</cypos></Dialog>"
        "<Dialog name='ChildDlg'><xpos>12.5</xpos><ypos>40</ypos><cxpos>200abc</cxpos>"
        "<cypos>120</cypos></Dialog></Window>"
        "<Text name='m_Progress_Status'><show>1</show><text></text><ResId>1663</ResId>"
        "<text2></text2><ResId2>1663</ResId2>"
        "<xpos>4</xpos><ypos>2</ypos><cxpos>90</cxpos><cypos>8</cypos></Text>"
        "<Button name='m_Next'><xpos>240</xpos><ypos>180</ypos><cxpos>50</cxpos><cypos>14</cypos>"
        "<text>Go</text><text2>Install</text2><url2>https://www.calvory.example/install</url2></"
        "Button>"
        "<Button name='m_Cancel'><xpos>180</xpos><ypos>180</ypos><cxpos>50</cxpos><cypos>14</cypos>"
        "</Button>"
        "<Button name='m_HyperLink1'><show>1</show><text>Home</text>"
        "<url>https://www.calvory.example/home</url><linkcolor>0x0000FF</linkcolor>"
        "<visitedcolor>0x00FF00</visitedcolor><xpos>4</xpos><ypos>160</ypos><cxpos>60</cxpos>"
        "<cypos>10</cypos></Button>"
        "<Button name='m_HyperLink2'><show>1</show><text>Help</text><xpos>4</xpos><ypos>172</ypos>"
        "<cxpos>60</cxpos><cypos>10</cypos></Button>"
        "<Picture name='m_logo2'><showlinkcursor>1</showlinkcursor><xpos>250</xpos><ypos>2</ypos>"
        "<cxpos>40</cxpos><cypos>16</cypos></Picture><Steps>";
    for (int k = 1; k <= 10; ++k) {
        std::string n = std::to_string(k), y = std::to_string(10 * k + 10);
        x += "<Deeper><Text name='m_stcProgress_" + n + "'><show>" + (k == 4 ? "0" : "1") +
             "</show><text>Step " + n + "</text><text2>Second " + n + "</text2>" +
             "<linkcolor>0x000080</linkcolor><visitedcolor>0x008000</visitedcolor>" +
             (k == 9 ? "<url>https://www.calvory.example/</url>" : "") + "<xpos>20</xpos><ypos>" +
             y + "</ypos><cxpos>70</cxpos><cypos>8</cypos></Text></Deeper>";
        x += "<Frame name='m_Prog_Frame_" + n + "'>" +
             (k == 1 ? "<color></color><show>1</show>" : "") + "<xpos>6</xpos><ypos>" + y +
             "</ypos><cxpos>9</cxpos><cypos>9</cypos></Frame>";
    }
    return x + "</Steps></Skin>";
}

class SkinnedTest : public ::testing::Test {
protected:
    SkinnedTest() {
        sim.node(L"MASTER")
            .local()
            .file(kSettingsPath, Fixture())
            .file(L"C:\\Setup\\bad.xml", "<Skin><open>");
        if (const char* old = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir = old;
        ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
        SetLanguageResourceName(plat::fromUtf8(MIREL_TEST_MEDIA_DIR "/enu/lexicon.so"));
    }
    ~SkinnedTest() override {
        if (oldProgramDir)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
        FreeLanguageResources();
    }
    // Runs the dialog modally on the harness's GUI thread.
    void Run(Dlg& dlg) {
        tmpl = Dlg::GetDialogTemplate();
        ASSERT_NE(tmpl, nullptr);
        dlg.InitModalIndirect(tmpl);
        h.start([&dlg] { return int(dlg.DoModal()); });
        h.waitIdle();
        main = dlg.GetSafeHwnd();
    }
    void End(Dlg& dlg) {
        h.onGui([&] { dlg.EndDialog(2); });
        h.join();
        FreeFrameDialogTemplate(tmpl);
    }
    // Position and size converted each on its own, as the settings are.
    RECT Units(int x, int y, int cx, int cy) {
        RECT r{x, y, cx, cy};
        mapDialogRect(main, r);
        return {r.left, r.top, r.left + r.right, r.top + r.bottom};
    }
    RECT Rect(int id) {
        RECT r;
        getRelativeRect(getDlgItem(main, id), r);
        return r;
    }
    bool Shown(int id) { return isWindowVisible(getDlgItem(main, id)); }
    bool Enabled(int id) { return isWindowEnabled(getDlgItem(main, id)); }
    std::wstring Text(int id) { return windowText(getDlgItem(main, id)); }
    // The done marks shown, as step numbers.
    std::vector<int> DoneShown() {
        std::vector<int> out;
        for (int k = 1; k <= 10; ++k)
            if (Shown(Dlg::DoneMarkId(k))) out.push_back(k);
        return out;
    }

    plat::SimDomainBuilder sim;
    std::optional<std::string> oldProgramDir;
    TestHarness h;
    const DialogTemplate* tmpl = nullptr;
    HWND main = nullptr;
};

TEST_F(SkinnedTest, LaysOutTheWindowFromTheSettings) {
    Dlg dlg(nullptr, nullptr, kSettingsPath, 0);
    ASSERT_EQ(dlg.InitFailed(), 0);
    EXPECT_EQ(dlg.ProgressColor(), rgb(0, 0, 0));  // empty colour
    Run(dlg);

    RECT window, client = Units(0, 0, 300, 200), framed = client;
    getWindowRect(main, window);
    adjustWindowRectEx(framed, getStyle(main), false, getExStyle(main));
    EXPECT_EQ(window.right - window.left, client.right);  // the width is not enlarged
    EXPECT_EQ(window.bottom - window.top, framed.bottom - framed.top);
    EXPECT_GT(framed.bottom - framed.top, client.bottom);

    // "12.5" keeps its half, "200abc" reads as 200.
    RECT unit = Units(0, 0, 4, 8), area = Units(12, 40, 200, 120);
    area.left = SettingUnitsToPixels(12.5, unit.right, 4);
    EXPECT_NE(area.left, Units(12, 0, 0, 0).left);
    area.right = area.left + Units(0, 0, 200, 0).right;
    EXPECT_EQ(dlg.PageArea(), area);

    EXPECT_EQ(Rect(Dlg::kNext), Units(240, 180, 50, 14));
    EXPECT_EQ(Rect(Dlg::kProgressStatus), Units(4, 2, 90, 8));
    EXPECT_EQ(Text(Dlg::kProgressStatus), L"Setup Progress");  // empty text, ResId 1663
    for (int k = 1; k <= 10; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Rect(Dlg::LabelId(k)), Units(20, 10 * k + 10, 70, 8));
        EXPECT_EQ(Rect(Dlg::CurrentMarkId(k)), Units(6, 10 * k + 10, 9, 9));
        EXPECT_EQ(Rect(Dlg::DoneMarkId(k)), Rect(Dlg::CurrentMarkId(k)));
        EXPECT_EQ(Shown(Dlg::LabelId(k)), k != 4);
        EXPECT_EQ(Enabled(Dlg::LabelId(k)), k != 4);
        // A label not shown keeps the static's placeholder.
        EXPECT_EQ(Text(Dlg::LabelId(k)), k == 4 ? L"No Text" : L"Step " + std::to_wstring(k));
        EXPECT_EQ(Shown(Dlg::CurrentMarkId(k)), k == 1);
    }
    EXPECT_EQ(DoneShown(), std::vector<int>{});
    // The buttons' captions come only from the pages: the template's are cleared.
    EXPECT_EQ(Text(Dlg::kNext), L"");
    End(dlg);
}

TEST_F(SkinnedTest, ProgressColumn) {
    struct Case {
        const char* what;
        int step;
        bool active, keep;
        int answer;
        std::vector<int> done;  // done marks shown afterwards
        std::vector<int> current;
    };
    // Each case starts from step 5 active after every step was left (done marks 1 to 4,
    // current mark 5).
    const Case cases[] = {
        {"step 3", 3, true, false, 1, {1, 2}, {3, 5}},
        {"step 10 adds only the done mark of step 9", 10, true, false, 1, {1, 2, 3, 4, 9}, {5, 10}},
        {"step 11 changes nothing", 11, true, false, 0, {1, 2, 3, 4}, {5}},
        {"step 0 changes nothing", 0, true, false, 0, {1, 2, 3, 4}, {5}},
        {"step 2 keeping the marks", 2, true, true, 1, {1, 3, 4}, {2, 5}},
        {"step 5 left", 5, false, false, 1, {1, 2, 3, 4}, {}},
        {"step 1", 1, true, false, 1, {2, 3, 4}, {1, 5}},
    };
    Dlg dlg(nullptr, nullptr, kSettingsPath, 0);
    Run(dlg);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int answer = -1;
        h.onGui([&] {
            for (int k = 1; k <= 10; ++k) dlg.SetProgressStep(k, false, false);
            dlg.SetProgressStep(5, true, false);
            answer = dlg.SetProgressStep(c.step, c.active, c.keep);
        });
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(DoneShown(), c.done);
        std::vector<int> current;
        for (int k = 1; k <= 10; ++k)
            if (Shown(Dlg::CurrentMarkId(k))) current.push_back(k);
        EXPECT_EQ(current, c.current);
    }
    // Relabelled with the second set; the step not shown stays hidden, disabled and unlabelled.
    h.onGui([&] { dlg.SetProgressStepTexts(2); });
    EXPECT_EQ(Text(Dlg::LabelId(10)), L"Second 10");
    EXPECT_FALSE(Shown(Dlg::LabelId(4)));
    EXPECT_FALSE(Enabled(Dlg::LabelId(4)));
    EXPECT_EQ(Text(Dlg::LabelId(4)), L"No Text");
    h.onGui([&] { dlg.SetProgressStepTexts(0); });
    EXPECT_EQ(Text(Dlg::LabelId(10)), L"Step 10");
    End(dlg);
}

// The labels' looks: the step in hand in its visited colour, the others in their link colour.
TEST_F(SkinnedTest, TheStepInHandIsDrawnVisited) {
    Dlg dlg(nullptr, nullptr, kSettingsPath, 0);
    Run(dlg);
    auto colour = [&](int step) {
        HWND label = getDlgItem(main, Dlg::LabelId(step));
        h.onGui([&] {
            invalidateRect(label, nullptr, true);
            updateWindow(label);
        });
        return controlColors(label).text;
    };
    EXPECT_EQ(colour(3), rgb(0x80, 0, 0));
    h.onGui([&] { dlg.SetProgressStep(3, true, false); });
    EXPECT_TRUE(dlg.Label(3).IsVisited());
    EXPECT_EQ(colour(3), rgb(0, 0x80, 0));
    EXPECT_EQ(colour(2), rgb(0x80, 0, 0));
    h.onGui([&] { dlg.SetProgressStep(3, false, false); });
    EXPECT_FALSE(dlg.Label(3).IsVisited());
    EXPECT_EQ(colour(3), rgb(0x80, 0, 0));
    End(dlg);
}

TEST_F(SkinnedTest, LinksComeFromTheSettingsWithTheirFallbacks) {
    std::wstring help, site;
    LoadResourceString(1666, help);
    LoadResourceString(1669, site);
    ASSERT_FALSE(help.empty());
    Dlg dlg(nullptr, nullptr, kSettingsPath, 0);
    // Read at construction, before any window.
    EXPECT_EQ(dlg.LinkButton(0).GetURL(), L"https://www.calvory.example/home");
    EXPECT_EQ(dlg.LinkButton(1).GetURL(), help);  // empty url: string 1666
    EXPECT_EQ(dlg.Logo().GetURL(), site);         // string 1669
    EXPECT_TRUE(dlg.Label(9).GetURL().empty());   // a step 9 link has no effect
    Run(dlg);
    EXPECT_EQ(Text(Dlg::kLink1), L"Home");
    EXPECT_EQ(tooltipTextFor(getDlgItem(main, Dlg::kLink1)), L"https://www.calvory.example/home");

    h.onGui([&] {
        dlg.SetControlLinkFromSettings(Dlg::kNext, 0, 2);
        dlg.SetButtonLink(Dlg::kCancel, L"https://www.calvory.example/cancel");
        dlg.SetButtonLinkById(Dlg::kMisc, 1666);
        dlg.SetButtonLink(Dlg::kLink1, L"ignored");  // not one of the four buttons
    });
    EXPECT_EQ(dlg.SkinButtonObject(Dlg::kNext)->GetURL(), L"https://www.calvory.example/install");
    EXPECT_EQ(tooltipTextFor(getDlgItem(main, Dlg::kCancel)),
              L"https://www.calvory.example/cancel");
    EXPECT_EQ(dlg.SkinButtonObject(Dlg::kMisc)->GetURL(), help);
    EXPECT_EQ(dlg.LinkButton(0).GetURL(), L"https://www.calvory.example/home");

    // A link and the logo open through the shell.
    h.click(getDlgItem(main, Dlg::kLink1));
    EXPECT_TRUE(dlg.LinkButton(0).IsVisited());
    h.click(getDlgItem(main, Dlg::kLogo));
    EXPECT_TRUE(dlg.Logo().IsVisited());
    auto seen = h.documentsSeen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, L"https://www.calvory.example/home");
    EXPECT_EQ(seen[1].target, site);

    // A click reported for Next by another window is a click of that window: link 2 opens,
    // Next does nothing.
    h.onGui([&] {
        sendMessage(main, WM_COMMAND, makeWParam(Dlg::kNext, BN_CLICKED),
                    LPARAM(getDlgItem(main, Dlg::kLink2)));
    });
    seen = h.documentsSeen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].target, help);
    EXPECT_TRUE(dlg.LinkButton(1).IsVisited());
    End(dlg);
}

TEST_F(SkinnedTest, FrameStyleTwoLabelsWithTheSecondSet) {
    Dlg dlg(nullptr, nullptr, kSettingsPath, 2);
    Run(dlg);
    EXPECT_EQ(Text(Dlg::LabelId(1)), L"Second 1");
    EXPECT_EQ(Text(Dlg::kProgressStatus), L"Setup Progress");  // ResId2
    End(dlg);
}

TEST_F(SkinnedTest, ButtonsAndCancel) {
    Dlg dlg(nullptr, nullptr, kSettingsPath, 0);
    Run(dlg);
    h.onGui([&] { dlg.SetControlText(Dlg::kNext, L"&Next"); });
    EXPECT_EQ(Text(Dlg::kNext), L"&Next");
    EXPECT_TRUE(Enabled(Dlg::kNext));
    h.onGui([&] { dlg.SetControlText(Dlg::kNext, L""); });
    EXPECT_FALSE(Enabled(Dlg::kNext));
    h.onGui([&] { dlg.SetControlTextFromSettings(Dlg::kNext, 92, 2); });
    EXPECT_EQ(Text(Dlg::kNext), L"Install");
    EXPECT_TRUE(Enabled(Dlg::kNext));
    h.onGui([&] { dlg.SetControlTextFromSettings(Dlg::kNext, 92, 4); });  // no such variant
    EXPECT_EQ(Text(Dlg::kNext), L"Install");
    h.onGui([&] { dlg.SetControlTextFromSettings(Dlg::kBack, 93, 0); });  // the fallback string
    EXPECT_EQ(Text(Dlg::kBack), L"&Back");
    h.onGui([&] { dlg.SetControlTextById(Dlg::kSkinBanner1, 1663); });
    EXPECT_EQ(Text(Dlg::kSkinBanner1), L"Setup Progress");

    // The plain dialog's ids do nothing here.
    h.onGui([&] { dlg.ShowButton(kButtonNext, false); });
    EXPECT_TRUE(Shown(Dlg::kNext));
    h.onGui([&] { dlg.ShowButton(Dlg::kNext, false); });
    EXPECT_FALSE(Shown(Dlg::kNext));

    // Escape while Cancel is disabled does nothing; with it enabled the question comes.
    h.onGui([&] {
        dlg.SetControlText(Dlg::kCancel, L"Cancel");
        dlg.EnableButton(Dlg::kCancel, false);
    });
    h.key(VK_ESCAPE);
    EXPECT_TRUE(h.boxesSeen().empty());
    EXPECT_FALSE(h.finished());
    h.onGui([&] { dlg.EnableButton(Dlg::kCancel, true); });
    h.expectBox(L"cancel", IDNO);
    h.click(getDlgItem(main, Dlg::kCancel));
    EXPECT_EQ(h.boxesSeen().size(), 1u);
    h.expectBox(L"cancel", IDYES);
    h.key(VK_ESCAPE);
    EXPECT_EQ(h.join(), 2);
    FreeFrameDialogTemplate(tmpl);
}

TEST_F(SkinnedTest, AMissingOrMalformedFileFailsTheInitialisation) {
    for (const wchar_t* path : {L"C:\\Setup\\missing.xml", L"C:\\Setup\\bad.xml"}) {
        Dlg dlg(nullptr, nullptr, path, 0);
        EXPECT_EQ(dlg.InitFailed(), 1);
    }
}

// A page of the wizard appears in the page area.
class OnePage : public CInstChildDialog {
public:
    OnePage() : CInstChildDialog(5001, nullptr, nullptr) {}
};

TEST_F(SkinnedTest, PagesAppearInThePageArea) {
    SetLanguageResourceName(plat::fromUtf8(MIREL_FRAME_TEST_PAGES));
    OnePage page;
    DlgSequenceEntry table[] = {{BeginPosition, &page, EndPosition, 0, nullptr},
                                {0, nullptr, 0, 0, nullptr}};
    Dlg dlg(nullptr, nullptr, kSettingsPath, 0);
    CInstDlgSequence seq(table, &dlg);
    dlg.SetSequence(&seq);
    Run(dlg);
    RECT r;
    getRelativeRect(page.GetSafeHwnd(), r);
    EXPECT_EQ(r, dlg.PageArea());
    EXPECT_TRUE(isWindowVisible(page.GetSafeHwnd()));
    End(dlg);
}

// The keys go on after a page change that left the focus on the hidden page: a page without a
// tab stop gives it to Next; one shown while the focus is on a shown window leaves it there.
class NoStopPage : public CInstChildDialog {
public:
    NoStopPage() : CInstChildDialog(5002, nullptr, nullptr) {}
};

TEST_F(SkinnedTest, APageWithoutTabStopsGivesALostFocusToNext) {
    SetLanguageResourceName(plat::fromUtf8(MIREL_FRAME_TEST_PAGES));
    OnePage first;
    NoStopPage second;
    DlgSequenceEntry table[] = {{BeginPosition, &first, 20, 0, nullptr},
                                {20, &second, EndPosition, BeginPosition, nullptr},
                                {0, nullptr, 0, 0, nullptr}};
    Dlg dlg(nullptr, nullptr, kSettingsPath, 0);
    CInstDlgSequence seq(table, &dlg);
    dlg.SetSequence(&seq);
    Run(dlg);
    HWND edit = getDlgItem(first.GetSafeHwnd(), 100);
    h.onGui([&] { setFocus(edit); });
    // As Enter in the edit does: the sequence moves on, the focus stays where it was.
    h.onGui([&] { seq.ProcessButton(kButtonNext); });
    ASSERT_TRUE(isWindowVisible(second.GetSafeHwnd()));
    EXPECT_FALSE(isWindowVisible(edit));
    EXPECT_EQ(focusOf(h.guiThread()), dlg.NextButton());
    h.onGui([&] { seq.ProcessButton(kButtonBack); });
    EXPECT_EQ(focusOf(h.guiThread()), dlg.NextButton());
    // A focused control that is disabled loses the focus: the next page gives it to Next too.
    h.onGui([&] {
        setFocus(edit);
        enableWindow(edit, false);
    });
    EXPECT_EQ(focusOf(h.guiThread()), nullptr);
    h.onGui([&] { seq.ProcessButton(kButtonNext); });
    EXPECT_EQ(focusOf(h.guiThread()), dlg.NextButton());
    End(dlg);
}

// The staged sample settings lay out every control at its own element's rectangle.
class SampleTest : public SkinnedTest {
protected:
    void Check(const char* file) {
        Dlg dlg(nullptr, nullptr, plat::fromUtf8(std::string(MIREL_TEST_MEDIA_DIR "/") + file), 0);
        ASSERT_EQ(dlg.InitFailed(), 0);
        Run(dlg);
        RECT window, client = Units(0, 0, 451, 282);
        getWindowRect(main, window);
        EXPECT_EQ(window.right - window.left, client.right);
        EXPECT_EQ(dlg.PageArea(), Units(110, 40, 341, 212));
        EXPECT_FALSE(Text(Dlg::kProgressStatus).empty());
        for (int k = 1; k <= 8; ++k) {
            EXPECT_TRUE(Shown(Dlg::LabelId(k))) << k;
            EXPECT_FALSE(Text(Dlg::LabelId(k)).empty()) << k;
        }
        for (int id : {Dlg::kNext, Dlg::kBack, Dlg::kCancel, Dlg::kMisc, Dlg::kLogo, Dlg::kTopPanel,
                       Dlg::kLeftPanel, Dlg::LabelId(1)}) {
            RECT r = Rect(id);
            EXPECT_GT(r.right - r.left, 0) << id;
            EXPECT_GT(r.bottom - r.top, 0) << id;
            EXPECT_LE(r.right, client.right) << id;
            EXPECT_LE(r.bottom, client.bottom) << id;
        }
        End(dlg);
    }
};

TEST_F(SampleTest, English) { Check("settings.xml"); }
TEST_F(SampleTest, Japanese) { Check("settings_ja.xml"); }

}  // namespace
