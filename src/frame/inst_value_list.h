// CInstValueList: the named values a page sequence keeps for its pages, in insertion order.
#pragma once

#include <string>
#include <vector>

#include "frame/frame_dialog.h"

class CInstValueList : public CObject {
public:
    static constexpr std::size_t kMaxName = 24;

    // 0; -1 when Find gives a non-zero value for the name; -3 for a name of more than 24
    // characters.
    int Add(const std::wstring& name, int value, int second);
    // 0; -2 when Find gives 0 for the name. Takes out the first item of that name.
    int Remove(const std::wstring& name);
    // The value of the first item of that name (compared with case), or 0: an item whose value is
    // 0 counts as absent for Add and Remove.
    int Find(const std::wstring& name) const;
    std::size_t size() const { return items_.size(); }

private:
    struct Item {
        std::wstring name;
        int value;
        int second;
    };
    std::vector<Item> items_;
};
