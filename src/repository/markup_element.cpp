/*
 * Builds a tree of report elements out of plain keys. Both ways of adding a child end in attach,
 * which takes a name from the parent's SubKeyCounter property, adds the child and then raises the
 * counter, so the property holds the last number used up.
 */
#include "repository/markup_element.h"

#include <new>

namespace {

constexpr const wchar_t* kTag = L"TAG";
constexpr const wchar_t* kCounter = L"SubKeyCounter";
constexpr int kErrBadParameter = static_cast<int>(0xC0060003u);

}  // namespace

MarkupElement::MarkupElement(std::wstring_view tag) : DbKey(tag) {
    setIntProperty(kCounter, 0);
    setStringProperty(kTag, tag);
}

std::wstring MarkupElement::nextChildName() const {
    int count = 0;
    getIntProperty(kCounter, count);
    return L"Key" + std::to_wstring(static_cast<long long>(count) + 1);
}

int MarkupElement::countChild() {
    int count = 0;
    getIntProperty(kCounter, count);
    setIntProperty(kCounter, count + 1);
    return 0;
}

DbKey* MarkupElement::attach(DbKey* child) {
    if (!child) return nullptr;
    // A name taken by a child added by other means is passed over rather than merged into.
    std::wstring name = nextChildName();
    // With the counter at 2 and a foreign Key3 present, this raises it to 3 and tries Key4; the
    // countChild after addChild then leaves it at 4.
    while (getKey(name)) {
        countChild();
        name = nextChildName();
    }
    child->assignName(name);
    DbKey* added = addChild(child);
    countChild();
    return added;
}

MarkupElement* MarkupElement::addElement(std::wstring_view tag) {
    auto* child = new (std::nothrow) MarkupElement(tag);
    return static_cast<MarkupElement*>(attach(child));
}

DbKey* MarkupElement::addText(std::wstring_view text) {
    DbKey* child = new (std::nothrow) DbKey();
    if (child) child->setStringProperty(L"VAL", text);
    return attach(child);
}

MarkupElement* MarkupElement::addHeading(int level, int alignment) {
    // Checked before addElement, so a refused level uses up no child number.
    if (level < 1 || level > 6) return nullptr;
    MarkupElement* h = addElement(L"H" + std::to_wstring(level));
    if (!h) return nullptr;
    const wchar_t* align = alignment == kAlignLeft     ? L"left"
                           : alignment == kAlignRight  ? L"right"
                           : alignment == kAlignCenter ? L"center"
                                                       : L"";
    h->setStringProperty(L"ALIGN", align);
    return h;
}

int MarkupElement::setText(std::wstring_view text) {
    std::wstring tag;
    getStringProperty(kTag, tag);
    // An element with a tag takes its text as a child key, so VAL goes only on a key whose TAG is
    // empty.
    if (!tag.empty()) return kErrBadParameter;
    setStringProperty(L"VAL", text);
    return 0;
}
