// MarkupElement: a key of the tree the HTML report is written from. TAG names the element, its
// other properties are attributes (values stored as given) and its children are its content in
// order: further elements, or text keys holding VAL. Children added here are named Key1, Key2, ...
// from the SubKeyCounter property, so they keep their order and never share a name.
#pragma once

#include <string>
#include <string_view>

#include "foundation/dbkey.h"

class MarkupElement : public DbKey {
public:
    static constexpr int kAlignLeft = 1;
    static constexpr int kAlignRight = 2;
    static constexpr int kAlignCenter = 3;

    // A key named tag, with TAG = tag and SubKeyCounter 0.
    explicit MarkupElement(std::wstring_view tag);

    // A new last child element with that TAG; null (nothing added) when it cannot be created.
    MarkupElement* addElement(std::wstring_view tag);
    // A new last child holding only VAL = text; null when it cannot be created.
    DbKey* addText(std::wstring_view text);
    // H1..H6 for level 1..6 with ALIGN left, right, center for 1, 2, 3 and empty otherwise; null
    // and nothing added for any other level.
    MarkupElement* addHeading(int level, int alignment);
    // VAL = text on an element without TAG (0); 0xC0060003 and no change otherwise.
    int setText(std::wstring_view text);
    // "Key" and SubKeyCounter + 1; the counter is not changed.
    std::wstring nextChildName() const;
    // Raises SubKeyCounter by one. Returns 0.
    int countChild();

private:
    // Attaches child under the next free name and counts it; null for null.
    DbKey* attach(DbKey* child);
};
