// The sample settings' page area holds every page of the language module: no button, box, list
// or tree of a page is cut off at the wizard's edge.
#include <gtest/gtest.h>

#include "frame/resource_loaders.h"
#include "platform/text.h"
#include "platform/ui/dialog.h"
#include "platform/ui/gdi.h"
#include "wizard/page_fixture_testing.h"
#include "wizard/welcome_page.h"

namespace {

using namespace plat::ui;

// Picks the controls the fit check measures. Push buttons share their window class with check
// boxes, radio buttons and group boxes, so the type bits of the style decide, and those other
// kinds return false.
bool TakesInput(const ControlTemplate& c) {
    if (c.className == kButtonClass) {
        const std::uint32_t type = c.style & BS_TYPEMASK;
        return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
    }
    return c.className == kEditClass || c.className == kListViewClass ||
           c.className == kTreeViewClass || c.className == kComboBoxClass;
}

class PageLayoutTest : public wizardtest::PageTest {};

TEST_F(PageLayoutTest, EveryPagesControlsFitTheSamplePageArea) {
    InstallWelcomeStart welcome;
    DlgSequenceEntry table[2] = {{BeginPosition, &welcome, EndPosition, 0, nullptr}, {}};
    // The wizard has to be running here, because the page area is read from its live window.
    Run(table);
    const RECT area = Dialog().PageArea();
    ASSERT_GT(area.width(), 0);
    for (std::uint32_t id :
         {13037u, 13041u, 13052u, 13055u, 13065u, 13078u, 16014u, 16020u, 16158u, 16160u}) {
        const DialogTemplate* tmpl = LoadDialogTemplate(id);
        ASSERT_NE(tmpl, nullptr) << id;
        // Dialog units scale with the font, so each page is converted with base units taken from
        // its own template's font, size and weight.
        LOGFONT lf;
        lf.height = pointsToHeight(tmpl->pointSize);
        lf.weight = tmpl->bold ? 700 : 400;
        lf.faceName = tmpl->fontFace;
        const SIZE base = dialogBaseUnits(lf);
        for (const ControlTemplate& c : tmpl->controls) {
            if ((c.style & WS_VISIBLE) == 0 || !TakesInput(c)) continue;
            // The rectangle counts from the page's own corner, so its right and bottom edges
            // compare directly with the area's width and height.
            const RECT r = dialogUnitsToPixels(base, c.x, c.y, c.cx, c.cy);
            EXPECT_LE(r.right, area.width()) << "page " << id << " control " << c.id;
            EXPECT_LE(r.bottom, area.height()) << "page " << id << " control " << c.id;
        }
        FreeDialogTemplate(tmpl);
    }
    // Stops the wizard while the welcome page and the table, both locals of this test, still
    // exist.
    End();
}

}  // namespace
