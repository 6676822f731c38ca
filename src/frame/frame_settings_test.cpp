/*
 * Checks the settings reader at three levels. The first tests feed literal texts to the free
 * parsing functions; the fixture then loads a small document and a language library and reads
 * typed values through CFrameSettings. The last test walks a vocabulary of elements and values
 * through both sample settings files, and checks that the controls' rectangles lie inside the
 * window that ParentDlg describes.
 */
#include "frame/frame_settings.h"

#include <gtest/gtest.h>

#include "frame/resource_loaders.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

using plat::ui::RECT;
using plat::ui::SIZE;

namespace {

// Each table pairs an input with the value expected from its leading part, and the streamed text
// names the row that failed. The rows cover trailing text, empty input, input with no number at
// all, signs and a second decimal point.
TEST(SettingValues, LengthsIntegersAndColours) {
    struct Length {
        const wchar_t* text;
        double value;
    } lengths[] = {{L"12.5", 12.5}, {L"12abc", 12},    {L" 7", 7},      {L"", 0},
                   {L"abc", 0},     {L"-3.25", -3.25}, {L"1.2.3", 1.2}, {L"inf", 0}};
    for (const auto& c : lengths)
        EXPECT_DOUBLE_EQ(ParseSettingLength(c.text), c.value) << plat::toUtf8(c.text);

    struct Integer {
        const wchar_t* text;
        int value;
    } integers[] = {{L"1", 1}, {L"0", 0}, {L"12px", 12}, {L"", 0}, {L"x1", 0}, {L"-4", -4}};
    for (const auto& c : integers)
        EXPECT_EQ(ParseSettingInteger(c.text), c.value) << plat::toUtf8(c.text);

    // The digits read as 0x00BBGGRR, so "0000ff" is pure red. "12g4" stops at the g and keeps
    // 0x12.
    struct Colour {
        const wchar_t* text;
        plat::ui::COLORREF value;
    } colours[] = {{L"FF0000", plat::ui::rgb(0, 0, 255)},  // blue in the high byte
                   {L"0xFF0000", plat::ui::rgb(0, 0, 255)},
                   {L"0000ff", plat::ui::rgb(255, 0, 0)},
                   {L"", 0},
                   {L"0x", 0},
                   {L"12g4", 0x12}};
    for (const auto& c : colours)
        EXPECT_EQ(ParseSettingColor(c.text), c.value) << plat::toUtf8(c.text);

    // 6 x 13 base units: x * 6 / 4 and y * 13 / 8, halves away from zero.
    EXPECT_EQ(SettingUnitsToPixels(1, 6, 4), 2);
    // -1 * 6 / 4 is -1.5, which goes to -2; rounding halves upwards would give -1.
    EXPECT_EQ(SettingUnitsToPixels(-1, 6, 4), -2);
    EXPECT_EQ(SettingUnitsToPixels(12.5, 6, 4), 19);
    // 4 * 13 / 8 is 6.5, a half again, so it goes up to 7.
    EXPECT_EQ(SettingUnitsToPixels(4, 13, 8), 7);
}

TEST(SettingValues, TextPairsAndLinkFallbacks) {
    EXPECT_EQ(SettingTextPairFor(0).text, L"text");
    EXPECT_EQ(SettingTextPairFor(0).resId, L"ResId");
    EXPECT_EQ(SettingTextPairFor(2).text, L"text2");
    EXPECT_EQ(SettingTextPairFor(2).resId, L"ResId2");
    EXPECT_EQ(SettingLinkFallback(L"m_HyperLink3"), 1668u);
    EXPECT_EQ(SettingLinkFallback(L"m_logo2"), 1669u);
    // An element outside the table answers 0, which Link takes as having no string to load.
    EXPECT_EQ(SettingLinkFallback(L"m_Banner1"), 0u);
}

// Provides a loaded document with the awkward cases the test needs: elements at different depths,
// values that are empty or carry trailing text, and two elements of the same name.
class SettingsFileTest : public ::testing::Test {
protected:
    // A gtest ASSERT cannot be used in a constructor, so the load is checked with EXPECT; after a
    // failed load the test body still runs and fails on its own reads.
    SettingsFileTest() {
        sim.node(L"MASTER").local();
        // Must be named before the test reads a text that falls back to a resource id, because
        // those strings come from this library.
        SetLanguageResourceName(plat::fromUtf8(MIREL_TEST_MEDIA_DIR "/enu/lexicon.so"));
        // Named elements at different depths read as a flat file would.
        EXPECT_EQ(doc.LoadXml(L"<Skin>"
                              L"<x name='ChildDlg'><xpos>12.5</xpos><ypos>4</ypos>"
                              L"<cxpos>12abc</cxpos><cypos></cypos></x>"
                              L"<group><deeper><y name='m_stcProgress_1'><text></text>"
                              L"<ResId>1663</ResId><text2>Two</text2><ResId2>92</ResId2>"
                              L"</y></deeper></group>"
                              L"<z name='m_HyperLink1'><url></url><linkcolor>0xFF0000</linkcolor>"
                              L"<bold>1</bold></z>"
                              L"<z name='m_HyperLink1'><url>ignored: the first counts</url></z>"
                              L"<fontheight>9</fontheight>"
                              L"</Skin>",
                              1),
                  1);
    }
    plat::SimDomainBuilder sim;
    // Declared before settings, which keeps a reference to it; the constructor body loads the
    // document after both exist, and settings sees the loaded content.
    CZrXmlParser doc;
    CFrameSettings settings{doc};
};

TEST_F(SettingsFileTest, ValuesOfNamedElements) {
    // xpos 12.5 gives 19 and ypos 4 gives 7. "12abc" counts as 12, so the width is 12 * 6 / 4 =
    // 18, and the empty cypos gives height 0, so bottom equals top.
    EXPECT_EQ(settings.Place(L"ChildDlg", SIZE{6, 13}), (RECT{19, 7, 19 + 18, 7}));
    // The text child is empty, so ResId 1663 supplies the string.
    EXPECT_EQ(settings.PairText(L"m_stcProgress_1", SettingTextPairFor(0)), L"Setup Progress");
    // text2 has content, so ResId2 is not consulted.
    EXPECT_EQ(settings.PairText(L"m_stcProgress_1", SettingTextPairFor(2)), L"Two");
    // Neither text3 nor ResId3 exists: the id reads as 0 and the result stays empty without a
    // lookup.
    EXPECT_EQ(settings.PairText(L"m_stcProgress_1", SettingTextPairFor(3)), L"");
    EXPECT_EQ(settings.Color(L"m_HyperLink1", L"linkcolor"), plat::ui::rgb(0, 0, 255));
    EXPECT_TRUE(settings.Flag(L"m_HyperLink1", L"bold"));
    EXPECT_FALSE(settings.Flag(L"m_HyperLink1", L"underline"));
    // The first of the two elements has an empty url, so the answer is the fallback string 1664,
    // not the url of the second element.
    EXPECT_EQ(settings.Link(L"m_HyperLink1"), L"https://www.calvory.example/support");
    // Without an element of that name the value is looked for below the root.
    EXPECT_EQ(settings.Integer(L"m_Banner1", L"fontheight"), 9);
    EXPECT_EQ(settings.Text(L"m_Banner1", L"text"), L"");
    EXPECT_EQ(settings.Link(L"m_Banner1"), L"");
}

// The sample settings files of the media name every element and value the wizard reads, and
// every control's rectangle lies inside the window.
TEST(SampleSettings, EveryElementOfTheVocabularyFitsTheWindow) {
    // These lists are building blocks: join concatenates them with an element's own values, so a
    // name added here is demanded of every element that uses the block.
    const std::vector<std::wstring> place = {L"xpos", L"ypos", L"cxpos", L"cypos"};
    const std::vector<std::wstring> style = {L"url",        L"linkcolor",      L"visitedcolor",
                                             L"hovercolor", L"showhovercolor", L"underline",
                                             L"fontheight", L"fontname",       L"fontitalic",
                                             L"bold",       L"showlinkcursor"};
    auto join = [](std::initializer_list<std::vector<std::wstring>> parts) {
        std::vector<std::wstring> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    std::vector<std::pair<std::wstring, std::vector<std::wstring>>> vocabulary = {
        {L"ParentDlg", {L"cxpos", L"cypos"}},
        {L"ChildDlg", place},
        {L"m_ChildPanelSkin", {L"cxpos", L"cypos", L"filename"}},
        {L"m_Banner1", join({place, {L"text"}, style})},
        {L"m_Banner2", join({place, {L"text"}, style})},
        {L"m_logo2", join({place, {L"show", L"filename", L"url", L"showlinkcursor"}})},
        {L"m_Next", join({place, {L"text", L"text2", L"text3", L"url2", L"url3"}, style})},
        {L"m_Progress_Status", join({place, {L"show", L"text", L"ResId"}, style})},
        {L"m_Prog_Frame_1", join({place, {L"filename", L"filename_complete", L"show", L"color"}})},
    };
    // These three share one shape: a rectangle, a show flag and a picture file.
    for (const wchar_t* e : {L"m_TopPanelSkin", L"m_LeftPanelSkin", L"m_Header_Picture_2"})
        vocabulary.push_back({e, join({place, {L"show", L"filename"}})});
    for (const wchar_t* e : {L"m_Back", L"m_Cancel", L"m_Misc"})
        vocabulary.push_back({e, join({place, {L"text"}, style})});
    for (int k = 1; k <= 3; ++k)
        vocabulary.push_back({L"m_HyperLink" + std::to_wstring(k),
                              join({place, {L"show", L"text", L"ResId"}, style})});
    // Drops the first entry of style, so "url" must stay at the front of that list.
    const std::vector<std::wstring> styleWithoutLink(style.begin() + 1, style.end());
    for (int k = 1; k <= 10; ++k) {
        // Steps 1 to 8 must have a url as part of their style; 9 and 10 use the list without it.
        vocabulary.push_back(
            {L"m_stcProgress_" + std::to_wstring(k),
             join({place, {L"show", L"text", L"ResId"}, k <= 8 ? style : styleWithoutLink})});
        // For k = 1 this is a second entry for m_Prog_Frame_1, whose earlier entry also asks for
        // show and color; both are checked.
        vocabulary.push_back({L"m_Prog_Frame_" + std::to_wstring(k),
                              join({place, {L"filename", L"filename_complete"}})});
    }

    for (const char* file : {"settings.xml", "settings_ja.xml"}) {
        // Adds the file name to the failure messages of this round, since both files go through
        // the same checks.
        SCOPED_TRACE(file);
        CZrXmlParser doc;
        // A fatal assertion leaves the whole test, so if the first file does not load the second
        // is not examined.
        ASSERT_EQ(doc.Load(plat::fromUtf8(std::string(MIREL_TEST_MEDIA_DIR "/") + file)), 1);
        CFrameSettings settings(doc);
        const SIZE units{6, 13};
        // The window starts at 0,0 with the size of ParentDlg: 451 * 6 / 4 = 676.5 gives 677 and
        // 282 * 13 / 8 = 458.25 gives 458. Control rectangles use the same units and rounding, so
        // the edges can be compared directly.
        const RECT window{0, 0, SettingUnitsToPixels(settings.Length(L"ParentDlg", L"cxpos"), 6, 4),
                          SettingUnitsToPixels(settings.Length(L"ParentDlg", L"cypos"), 13, 8)};
        for (const auto& [element, values] : vocabulary) {
            ZrXmlNode node = doc.FindByAttribute(L"name", element);
            // The value checks below start from this node, so a missing element ends the test
            // here.
            ASSERT_TRUE(node) << plat::toUtf8(element);
            for (const auto& v : values)
                EXPECT_TRUE(doc.FindNode(v, node))
                    << plat::toUtf8(element) << " " << plat::toUtf8(v);
            // ParentDlg is the window itself, so there is no enclosing rectangle to test it
            // against.
            if (element == L"ParentDlg") continue;
            RECT r = settings.Place(element, units);
            EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= window.right &&
                        r.bottom <= window.bottom)
                << plat::toUtf8(element);
        }
        // Progress steps 9 and 10 take no link.
        EXPECT_FALSE(doc.FindNode(L"url", doc.FindByAttribute(L"name", L"m_stcProgress_9")));
        // Pins the sizes in dialog units, so a changed window size shows up even when the controls
        // still fit.
        EXPECT_EQ(settings.Integer(L"ParentDlg", L"cxpos"), 451);
        EXPECT_EQ(settings.Integer(L"ParentDlg", L"cypos"), 282);
    }
}

}  // namespace
