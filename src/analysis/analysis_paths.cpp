// The install-folder test and the smaller tests of installed components, prerequisites and drives.
#include <algorithm>

#include "analysis/analysis.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"

namespace {

// Longest install path, and longest folder name, the installer accepts.
constexpr std::size_t kMaxPathChars = 205;

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// ASCII letters alone count, whatever the locale.
bool isDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

constexpr const wchar_t* kCluster = L"zelt.comp.rulo";

// Appends the display names of the installed components of the list; the cluster component
// counts when its version text passes the release test.
bool findComponents(const DiscoveryInfo* reader, std::initializer_list<const wchar_t*> volumeIds,
                    bool (*clusterRelease)(const std::wstring&), const wchar_t* logName,
                    std::vector<std::wstring>& found) {
    // This is logged but does not end the search: with a reader present, the components are still
    // looked up one by one.
    if (!reader || !reader->GetVendorSoftwareKey())
        MIREL_LOG(kDbgInfo, L"CAnalysis: %s: DiscoveryInfo GetInstalledSolutions failed", logName);
    if (reader) {
        for (const wchar_t* id : volumeIds) {
            const ComponentInfo c = reader->GetInstalledComponentInfo(id, L"", L"", L"", 0);
            // The lookup returns a record by value, so a matching ID is what shows that the
            // component was found.
            if (c.ID == id) found.push_back(c.DisplayName);
        }
        const ComponentInfo c = reader->GetInstalledComponentInfo(kCluster, L"", L"", L"", 0);
        if (c.ID == kCluster && clusterRelease(c.Version)) found.push_back(c.DisplayName);
    }
    // The answer covers the whole list, including names the caller had put there. Pass an empty
    // list to learn about this search alone.
    return !found.empty();
}

}  // namespace

bool CAnalysis::StartsWith(const std::wstring& text, const std::wstring& prefix) {
    // An empty text matches nothing, not even an empty prefix.
    return !text.empty() && text.size() >= prefix.size() &&
           text.compare(0, prefix.size(), prefix) == 0;
}

bool CAnalysis::IsValidPathComponent(const std::wstring& name) {
    if (name.empty() || name.size() > kMaxPathChars) return false;
    return name.find_first_of(L"\\/:*?\"<>|") == std::wstring::npos;
}

bool CAnalysis::IsValidPath(const std::wstring& path) {
    TRACE_SCOPE(L"CAnalysis::IsValidPath");
    if (path.empty() || path.size() > kMaxPathChars) return false;
    // The two leading backslashes are cut off before splitting, so what follows them can be tested
    // for a drive.
    const bool unc = StartsWith(path, L"\\\\");
    const WindowsPathParts parts =
        splitWindowsPath(unc ? std::wstring_view(path).substr(2) : std::wstring_view(path));
    if (unc) {
        if (!parts.drive.empty()) return false;
    } else if (parts.folder.empty() || parts.folder[0] != L'\\') {
        // A path that is not UNC must be rooted with a backslash: "C:Program Files" fails here,
        // while "\Program Files\App" passes without a drive.
        return false;
    }
    if (!parts.drive.empty() && !isDriveLetter(parts.drive[0])) return false;
    if (parts.drive.empty() && StartsWith(parts.folder, L"\\\\")) return true;

    std::wstring_view scan = parts.folder;
    // Without this the leading separator would end an empty first name and every rooted path would
    // be refused.
    if (!scan.empty() && isSeparator(scan[0])) scan.remove_prefix(1);
    std::wstring name;
    // A name is checked when the separator after it is reached, so text after the last separator
    // is not examined: "C:\a*b\c" fails and "C:\a\b*c" passes. Two separators in a row give an
    // empty name, which is refused.
    for (wchar_t c : scan) {
        if (!isSeparator(c)) {
            name.push_back(c);
            continue;
        }
        if (!IsValidPathComponent(name)) return false;
        name.clear();
    }
    return true;
}

bool CAnalysis::IsPreVerCompInstalled(const DiscoveryInfo* reader,
                                      std::vector<std::wstring>& found) {
    TRACE_SCOPE(L"CAnalysis::IsPreVerCompInstalled");
    // Versions are compared as text, character by character: "3.5" sorts before "4", and so does
    // "10.0" because '1' comes before '4'.
    return findComponents(
        reader, {L"zelt.comp.vm_27", L"zelt.comp.vm_30", L"zelt.comp.vm_31", L"zelt.comp.vm_40"},
        [](const std::wstring& v) { return v < L"4"; }, L"IsPreVerCompInstalled", found);
}

bool CAnalysis::IsCurrentVerCompInstalled(const DiscoveryInfo* reader,
                                          std::vector<std::wstring>& found) {
    TRACE_SCOPE(L"CAnalysis::IsCurrentVerCompInstalled");
    // This release test is the exact opposite of the one in IsPreVerCompInstalled, so an installed
    // cluster component counts in one of the two and never in both.
    return findComponents(
        reader, {L"zelt.comp.vm.41"}, [](const std::wstring& v) { return v >= L"4"; },
        L"IsCurrentVerCompInstalled", found);
}

bool CAnalysis::IsAnyPrerequiteInstalled(const std::vector<std::wstring>& solutionIds,
                                         const std::wstring& domain, const std::wstring& host) {
    TRACE_SCOPE(L"CAnalysis::IsAnyPrerequiteInstalled");
    if (!MirelDb) return false;
    bool any = false;
    // The loop does not stop at the first success, so the log has a line for each solution. An
    // empty list gives false.
    for (const std::wstring& id : solutionIds) {
        if (MirelDb->arePreRequisiteSolnsInstalled(id, domain, host, true)) {
            MIREL_LOG(kDbgInfo,
                      L"CAnalysis: Prerequisite solutions for the solution %s are installed, so "
                      L"the node can be selected",
                      id);
            any = true;
        } else {
            MIREL_LOG(kDbgInfo,
                      L"CAnalysis: Prerequisite solutions for the solution %s are not installed "
                      L"or the solution is not langpack",
                      id);
        }
    }
    return any;
}

bool CAnalysis::IsDriveInList(const std::wstring& drive, const std::vector<DriveDetails>& drives) {
    // The match is exact, case included: "d:" is not found in a list holding "D:".
    return std::any_of(drives.begin(), drives.end(),
                       [&](const DriveDetails& d) { return d.Drive == drive; });
}
