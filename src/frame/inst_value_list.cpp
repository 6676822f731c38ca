/*
 * Keeps items in a vector searched from the front; Add and Remove both ask Find first.
 */
#include "frame/inst_value_list.h"

#include <algorithm>

int CInstValueList::Add(const std::wstring& name, int value, int second) {
    if (Find(name) != 0) return -1;
    if (name.size() > kMaxName) return -3;
    items_.push_back({name, value, second});
    return 0;
}

int CInstValueList::Remove(const std::wstring& name) {
    if (Find(name) == 0) return -2;
    auto it =
        std::find_if(items_.begin(), items_.end(), [&](const Item& i) { return i.name == name; });
    // The iterator points at an item here, since a non-zero Find proves the name is present.
    items_.erase(it);
    return 0;
}

int CInstValueList::Find(const std::wstring& name) const {
    for (const Item& i : items_)
        if (i.name == name) return i.value;
    return 0;
}
