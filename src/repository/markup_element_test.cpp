// Markup elements: child naming, headings and the text they are written as.
#include "repository/markup_element.h"

#include <gtest/gtest.h>

#include "foundation/keyconverter.h"

namespace {

int counter(const DbKey& k) {
    // Starts at -1 so that a counter that was never stored cannot pass for 0.
    int n = -1;
    k.getIntProperty(L"SubKeyCounter", n);
    return n;
}

std::wstring prop(const DbKey* k, const wchar_t* name) {
    // Stays in place for a null key or an absent property, which keeps both apart from an empty
    // value.
    std::wstring v = L"<missing>";
    if (k) k->getStringProperty(name, v);
    return v;
}

}  // namespace

TEST(MarkupElement, ChildrenAreNumberedInOrder) {
    MarkupElement table(L"TABLE");
    EXPECT_EQ(table.getName(), L"TABLE");
    EXPECT_EQ(table.nextChildName(), L"Key1");
    MarkupElement* tr = table.addElement(L"TR");
    DbKey* text = table.addText(L"after");
    ASSERT_TRUE(tr && text);
    EXPECT_EQ(tr->getName(), L"Key1");
    EXPECT_EQ(text->getName(), L"Key2");
    EXPECT_EQ(prop(text, L"VAL"), L"after");
    // addText makes a plain DbKey, so there is neither a TAG nor a SubKeyCounter beside VAL.
    EXPECT_EQ(text->properties().size(), 1u);
    EXPECT_EQ(counter(table), 2);
    EXPECT_EQ(KeyConverter().convertDbKeyToMarkup(&table),
              L"<TABLE>\r\n\t<TR>\r\n\t</TR>\r\nafter\r\n</TABLE>");

    // A child numbers its own children from Key1.
    EXPECT_EQ(tr->nextChildName(), L"Key1");
    EXPECT_EQ(tr->addText(L"x")->getName(), L"Key1");

    // A name taken by a key added by other means is passed over, never merged into.
    (void)table.addChild(createDbKey(L"Key3"));
    DbKey* next = table.addText(L"later");
    ASSERT_TRUE(next);
    // The counter stood at 2, so Key3 is tried first, found taken and counted, and Key4 is used.
    EXPECT_EQ(next->getName(), L"Key4");
    // Key1 and Key2 from above, the foreign Key3 and the new Key4.
    EXPECT_EQ(table.childCount(), 4u);
}

TEST(MarkupElement, Headings) {
    struct Case {
        int level, alignment;
        const wchar_t* tag;  // null: no heading
        const wchar_t* align;
    } cases[] = {
        {3, 3, L"H3", L"center"}, {1, 1, L"H1", L"left"},   {6, 2, L"H6", L"right"},
        {4, 0, L"H4", L""},       {7, 1, nullptr, nullptr}, {0, 3, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        // Level and alignment read as two digits: H6 with alignment 2 shows up as 62 in a failure.
        SCOPED_TRACE(c.level * 10 + c.alignment);
        MarkupElement body(L"BODY");
        MarkupElement* h = body.addHeading(c.level, c.alignment);
        if (!c.tag) {
            EXPECT_EQ(h, nullptr);
            // A refused level must not use up a number, or the next child would skip one.
            EXPECT_EQ(counter(body), 0);
            EXPECT_EQ(body.childCount(), 0u);
            continue;
        }
        ASSERT_TRUE(h);
        EXPECT_EQ(prop(h, L"TAG"), c.tag);
        EXPECT_EQ(prop(h, L"ALIGN"), c.align);
        EXPECT_EQ(counter(body), 1);
    }
}

TEST(MarkupElement, SetTextOnlyWithoutTag) {
    MarkupElement p(L"P");
    EXPECT_EQ(p.setText(L"x"), static_cast<int>(0xC0060003u));
    EXPECT_FALSE(p.hasProperty(L"VAL"));
    // An empty TAG counts as no tag, so the same key now accepts text.
    p.setStringProperty(L"TAG", L"");
    EXPECT_EQ(p.setText(L"x"), 0);
    EXPECT_EQ(prop(&p, L"VAL"), L"x");
}
