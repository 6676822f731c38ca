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
    // Leaving before the entry is created matters, because an entry made first and then given no
    // child would stay behind and name no key.
    if (child.empty()) return nullptr;
    std::wstring name = base;
    // Tries base, base_2, base_3 and so on until a name is free or an entry has the same target.
    // Two removals under REMOVEMIRELSOLS0 for different release keys therefore end up as
    // REMOVEMIRELSOLS0 and REMOVEMIRELSOLS0_2.
    for (int k = 2;; ++k) {
        DbKey* existing = regEntries.getKey(name);
        if (!existing) break;
        std::wstring there;
        existing->getStringProperty(L"Location", there);
        int was = 0;
        (void)existing->getIntProperty(L"Operation", was);
        if (plat::iequals(there, location) && was == operation) return existing->addKey(child);
        name = base + L"_" + std::to_wstring(k);
    }
    DbKey* entry = regEntries.addKey(name);
    if (!entry) return nullptr;
    setEntry(*entry, location, operation);
    return entry->addKey(child);
}

std::wstring componentFolder(const std::wstring& folder, const std::wstring& suffix) {
    // An empty folder yields the suffix alone, since a "\" in front would turn it into a rooted
    // path.
    if (suffix.empty() || folder.empty() || folder.back() == L'\\') return folder + suffix;
    return folder + L"\\" + suffix;
}

namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// Where the value of the feature list prop (with its "=") ends in line, or npos when line has no
// such word.
std::size_t featureValueEnd(const std::wstring& line, std::wstring_view prop) {
    // The sum on the left avoids the unsigned wrap that line.size() - prop.size() would give for a
    // short line.
    for (std::size_t at = 0; at + prop.size() <= line.size(); ++at) {
        // The name must open a word, so REMOVE= inside NOREMOVE= does not count.
        if (at > 0 && !isBlank(line[at - 1])) continue;
        if (!plat::iequals(std::wstring_view(line).substr(at, prop.size()), prop)) continue;
        std::size_t end = at + prop.size();
        while (end < line.size() && !isBlank(line[end])) ++end;
        return end;
    }
    return std::wstring::npos;
}

}  // namespace

// Given the line "ADDLOCAL=A X=1", the addition " ADDLOCAL=B Y=2" produces "ADDLOCAL=A,B X=1 Y=2".
void appendCommandText(std::wstring& line, std::wstring_view addition) {
    std::size_t at = 0;
    while (at < addition.size()) {
        std::size_t start = at;
        while (start < addition.size() && isBlank(addition[start])) ++start;
        std::size_t end = start;
        while (end < addition.size() && !isBlank(addition[end])) ++end;
        const std::wstring_view blanks = addition.substr(at, start - at);
        const std::wstring_view word = addition.substr(start, end - start);
        at = end;
        bool merged = false;
        for (std::wstring_view prop :
             {std::wstring_view(L"ADDLOCAL="), std::wstring_view(L"REMOVE=")}) {
            if (word.size() <= prop.size() || !plat::iequals(word.substr(0, prop.size()), prop))
                continue;
            if (const std::size_t valueEnd = featureValueEnd(line, prop);
                valueEnd != std::wstring::npos) {
                // Since line itself grows, a list appended by an earlier word can take in a later
                // word of the same addition.
                line.insert(valueEnd, L"," + std::wstring(word.substr(prop.size())));
                merged = true;
            }
        }
        if (!merged) {
            // Blanks are copied as given and none are supplied, so an addition needs its own
            // leading blank to stay apart from the line.
            line += blanks;
            line += word;
        }
    }
}

}  // namespace plan_entries
