// Registry-operation entries and component folders the section writers share.
#include "analysis/analysis_install_entries.h"

#include "foundation/dbkey.h"
#include "platform/text.h"

namespace plan_entries {

void setEntry(DbKey& entry, const std::wstring& location, int operation) {
    entry.setStringProperty(L"Location", location);
    entry.setIntProperty(L"Operation", operation);
}

DbKey* addRegEntry(DbKey& regEntries, const std::wstring& base, const std::wstring& location,
                   int operation, const std::wstring& child) {
    if (child.empty()) return nullptr;
    std::wstring name = base;
    for (int k = 2;; ++k) {
        DbKey* existing = regEntries.getKey(name);
        if (!existing) break;
        std::wstring there;
        existing->getStringProperty(L"Location", there);
        if (plat::iequals(there, location)) return existing->addKey(child);
        name = base + L"_" + std::to_wstring(k);
    }
    DbKey* entry = regEntries.addKey(name);
    if (!entry) return nullptr;
    setEntry(*entry, location, operation);
    return entry->addKey(child);
}

std::wstring componentFolder(const std::wstring& folder, const std::wstring& suffix) {
    if (suffix.empty() || folder.empty() || folder.back() == L'\\') return folder + suffix;
    return folder + L"\\" + suffix;
}

}  // namespace plan_entries
