/*
 * Checks that progress records survive the trip through their XML text, what is left in a record
 * after a failed read, and the text for each stage. The partial-record test uses KeyConverter
 * directly to take one property out of an otherwise valid text, because toXML writes the full set.
 */
#include "foundation/progress_event.h"

#include <gtest/gtest.h>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"

TEST(ProgressEvent, RoundTripsThroughItsText) {
    ProgressEvent def;
    std::wstring text = def.toXML();
    // The text lists Event, IDetails, SDetails, Stage although toXML sets Stage second, so the
    // output does not follow the order of the set calls. 18 is NO_EVENT and 8 is STAGE_MAX.
    EXPECT_EQ(text,
              L"<_ZrEvent_\r\n\t_Event_=\"18\"\r\n\t_IDetails_=\"0\"\r\n\t_SDetails_=\"\"\r\n"
              L"\t_Stage_=\"8\"\r\n>\r\n</_ZrEvent_>");
    ProgressEvent back;
    // Values unlike the defaults, so that the checks below prove fromXML wrote each field, the
    // empty string included.
    back.set(1, 2, L"x", 3);
    EXPECT_EQ(back.fromXML(text), 0u);
    EXPECT_EQ(back.getEvent(), 18);
    EXPECT_EQ(back.getStage(), ProgressEvent::STAGE_MAX);
    EXPECT_EQ(back.getIDetails(), 0);
    EXPECT_EQ(back.getSDetails(), L"");

    ProgressEvent ev;
    // The details hold quotes, a backslash, a line break and an underscore, characters that the
    // text format itself uses. The code becomes -1073348605 as an int, so a negative number makes
    // the trip too.
    ev.set(5, ProgressEvent::FATALERROR, L"Copy failed: \"C:\\x\"\r\n_next", int(0xC0060003));
    ProgressEvent copy(ev);
    ProgressEvent read;
    EXPECT_EQ(read.fromXML(copy.toXML()), 0u);
    EXPECT_EQ(read.getEvent(), 5);
    EXPECT_EQ(read.getStage(), 2);
    EXPECT_EQ(read.getIDetails(), int(0xC0060003));
    EXPECT_EQ(read.getSDetails(), L"Copy failed: \"C:\\x\"\r\n_next");

    DetailedProgressEvent d;
    d.node = L"NODE1";
    d.domain = L"CORP";
    d.component = L"Core Server";
    d.totalComponents = 4;
    d.componentID = 2;
    d.currentOperation = 1;
    d.stage = ProgressEvent::PROGRESS;
    d.event = 5;
    d.iDetails = 7;
    d.sDetails = L"50%";
    DetailedProgressEvent e;
    EXPECT_EQ(e.fromXML(d.toXML()), 0u);
    // Comparing the two texts covers all ten fields at once.
    EXPECT_EQ(e.toXML(), d.toXML());
    EXPECT_EQ(e.component, L"Core Server");
    EXPECT_EQ(e.componentID, 2);
}

// A record missing a property is read up to it and reported; later fields keep their values.
TEST(ProgressEvent, PartialRecordsAreReported) {
    DetailedProgressEvent full;
    full.node = L"N";
    full.domain = L"D";
    full.component = L"C";
    full.sDetails = L"S";
    full.event = 11;
    full.stage = 1;
    full.componentID = 3;
    full.totalComponents = 9;
    full.currentOperation = 2;
    full.iDetails = 4;
    KeyConverter conv;
    DbKey* key = conv.convertXMLToDbKey(full.toXML());
    ASSERT_NE(key, nullptr);
    // ComponentID is seventh in the reading order: six fields before it get read, and it and the
    // three after it do not.
    key->removeProperty(L"ComponentID");
    std::wstring partial = conv.convertDbKeyToXML(key);
    key->destroy();

    DetailedProgressEvent got;
    // Negative markers differ from both the defaults and the values in the text, so an overwritten
    // field would show.
    got.componentID = -1;
    got.totalComponents = -2;
    got.currentOperation = -3;
    got.iDetails = -4;
    EXPECT_EQ(got.fromXML(partial), 0xC0060003u);
    EXPECT_EQ(got.node, L"N");
    EXPECT_EQ(got.sDetails, L"S");
    EXPECT_EQ(got.event, 11);
    EXPECT_EQ(got.stage, 1);
    EXPECT_EQ(got.componentID, -1);
    EXPECT_EQ(got.totalComponents, -2);
    EXPECT_EQ(got.currentOperation, -3);
    EXPECT_EQ(got.iDetails, -4);

    // A simple record read as a detailed one fails at Node and changes nothing.
    DetailedProgressEvent other;
    other.node = L"keep";
    EXPECT_EQ(other.fromXML(ProgressEvent().toXML()), 0xC0060003u);
    EXPECT_EQ(other.node, L"keep");
    EXPECT_EQ(other.event, ProgressEvent::NO_EVENT);

    // Texts without an element leave both records unchanged.
    for (const wchar_t* bad : {L"", L"no element", L"<>"}) {
        ProgressEvent p;
        // Event 3 is not the default 18, so a read that reset the record would be noticed.
        p.setEvent(3);
        EXPECT_EQ(p.fromXML(bad), 0xC0060003u) << bad;
        EXPECT_EQ(p.getEvent(), 3);
        DetailedProgressEvent q;
        EXPECT_EQ(q.fromXML(bad), 0xC0060003u) << bad;
    }
}

TEST(ProgressEvent, StageTexts) {
    struct Case {
        int stage;
        const wchar_t* text;
    } cases[] = {
        {0, L"Started"},
        {1, L"Successfully Completed"},
        {2, L"Completed with fatal error"},
        {3, L"Completed with progress error"},
        {4, L"In Progress"},
        {5, L"Rolling back"},
        {6, L"In Progress"},
        {7, L"In Progress"},
        {8, L"No status is available"},
        {-1, L"No status is available"},
    };
    for (const Case& c : cases) EXPECT_STREQ(progressStageText(c.stage), c.text) << c.stage;
}
