/*
 * Reads a check's lists from its key, the options, products and include or exclude names, for the
 * accessors of CheckAccess.
 */
#include "repository/check.h"

#include "repository/product.h"

namespace check {

std::vector<DbKey*> getCheckOptionsByType(const DbKey& c, int type) {
    // Since 6 means no filter, options whose own Type is 6 cannot be picked out alone.
    if (type == 6) return keyacc::entryList(c, L"ChecksOptions");
    return keyacc::entryList(c, L"ChecksOptions", L"Type", type);
}

std::vector<DbKey*> getProducts(const DbKey& c, int kind) {
    const wchar_t* list = productListName(kind);
    return list ? keyacc::entryList(c, list) : std::vector<DbKey*>{};
}

std::vector<std::wstring> getIncludeExclude(const DbKey& c, int which) {
    std::vector<std::wstring> items = keyacc::nameList(c, which == 1 ? L"Include" : L"Exclude");
    std::erase_if(items, [](const std::wstring& s) { return s.empty(); });
    return items;
}

}  // namespace check
