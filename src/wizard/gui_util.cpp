/*
 * Answers the wizard's questions about the machine and the user's choices by asking discovery, the
 * registry, the loaded installer library and the process repository afresh on each call. Output
 * arguments get a value on every path, so a caller's old text or number does not survive a
 * failure. HasChangeToRun builds on IsAnyOptionChanged and adds a comparison with the solutions
 * recorded on the node; GetCurrentLanguagePath builds on the language id read from the registry.
 * Code that uses MirelDb directly tests it first and has an answer for its absence.
 */
#include "wizard/gui_util.h"

#include <algorithm>
#include <vector>

#include "analysis/analysis.h"
#include "discovery/discovery.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/ui/gdi.h"
#include "platform/ui/window.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

constexpr int kStatusInProgress = 1;  // SolutionInfo::InstallStatus of a record in progress

// The text before the first ".", or the whole text.
std::wstring firstLabel(const std::wstring& name) { return name.substr(0, name.find(L'.')); }

}  // namespace

// firstLabel cuts both names: "corp.example.com" gives "corp", a name without a dot stays whole,
// and one that starts with a dot gives an empty string. The two lookups are independent, so a
// missing domain still lets the computer's name be found. Callers must test the strings, since the
// result is the same either way.
int CGUIUtil::GetLocalSystemName(std::wstring& domain, std::wstring& computer) {
    TRACE_SCOPE(L"GetLocalSystemName");
    domain.clear();
    computer.clear();
    Discovery discovery;
    const std::wstring fullDomain = discovery.GetLocalDomainName();
    if (fullDomain.empty()) {
        MIREL_LOG(kDbgInfo, L"Got a Empty local domain name.\n");
    } else {
        MIREL_LOG(kDbgInfo, L"local domain Path Name is %s.\n", fullDomain);
        domain = firstLabel(fullDomain);
        MIREL_LOG(kDbgInfo, L"Local domain name is %s.\n", domain);
    }
    const std::wstring fullNode = discovery.GetLocalNodeName();
    if (fullNode.empty()) {
        MIREL_LOG(kDbgInfo, L"Got a Empty local system name.\n");
        return 0;
    }
    MIREL_LOG(kDbgInfo, L"Local node path name is %s.\n", fullNode);
    computer = firstLabel(fullNode);
    MIREL_LOG(kDbgInfo, L"Local system name is %s.\n", computer);
    if (computer.empty())
        MIREL_LOG(kDbgInfo, L"Got an Empty local system name.\n");
    else
        MIREL_LOG(kDbgInfo, L"Local node name is %s.\n", computer);
    return 0;
}

int CGUIUtil::GetInstallMode(int& mode) {
    TRACE_SCOPE(L"GetInstallMode");
    // A null MirelDb gives a view on nullptr, which tests false just like a repository without
    // UserInput, so the one check below covers both.
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        mode = 1;
        MIREL_LOG(kDbgInfo,
                  L"(MirelDb->getKey(K_UINPUT))=NULL, set install type to server install.\n");
        return 0;
    }
    mode = ui.getInstallMode();
    return 0;
}

int CGUIUtil::GetDisplayTitles(std::wstring& title, std::wstring& subTitle) {
    TRACE_SCOPE(L"GetDisplayTitles");
    title.clear();
    subTitle.clear();
    if (!MirelDb) return 10;
    // A failed title ends the call before the sub-title is asked for, so both strings are then
    // empty.
    if (int rc = MirelDb->getSolutionTitle(title); rc != 0) {
        MIREL_LOG(kDbgInfo, L"getDialogDisplayTitle() failed, set title to empty.\n");
        title.clear();
        return rc;
    }
    // A failure here keeps the title: the caller can get a non-zero status together with a usable
    // title.
    int rc = MirelDb->getSolutionSubTitle(subTitle);
    if (rc != 0) {
        MIREL_LOG(kDbgInfo, L"getDialogDisplaySubTitle() failed, set sub-Title to empty.\n");
        subTitle.clear();
    }
    MIREL_LOG(kDbgInfo, L"Dialog Title=[%s], Sub title=[%s]\n", title, subTitle);
    return rc;
}

// setCursor hands back the cursor it replaces, and the destructor sets that one again. Nested
// objects unwind correctly: the inner one restores the wait cursor, the outer one the cursor from
// before.
CWaitCursor::CWaitCursor()
    : m_previous(plat::ui::setCursor(plat::ui::loadStockCursor(plat::ui::IDC_WAIT))) {}

CWaitCursor::~CWaitCursor() { plat::ui::setCursor(m_previous); }

int CGUIUtil::MirelGetClientGUILangId(int& languageId) {
    TRACE_SCOPE(L"MirelGetClientGUILangId");
    languageId = 1033;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                           plat::KEY_ALL_ACCESS, &key) != 0)
        return 0;
    char data[511] = {};
    std::uint32_t type = 0, size = sizeof data;
    if (plat::RegQueryValueEx(key, L"InstallerLanguage", &type, data, &size) == 0 &&
        type == plat::REG_SZ) {
        const std::wstring text = plat::regDataText(std::string_view(data, size));
        // Only leading digits count: "1041" grows through 1, 10, 104 and 1041, "1041x" stops at
        // the same number, and text without a leading digit replaces the default with 0.
        int id = 0;
        for (wchar_t c : text) {
            if (c < L'0' || c > L'9') break;
            id = id * 10 + (c - L'0');
            // Tested after each digit, so id is at most 16777215 before a multiplication and
            // 167772159 after it, which a 32-bit int holds.
            if (id > 0xFFFFFF) break;  // no language id is that long
        }
        languageId = id;
    }
    plat::RegCloseKey(key);
    return 0;
}

int CGUIUtil::GetCurrentLanguagePath(std::wstring& folder) {
    TRACE_SCOPE(L"GetCurrentLanguagePath");
    folder.clear();
    plat::HMODULE self = plat::getModuleHandle(L"conductor.dll");
    if (!self) {
        MIREL_LOG(kDbgInfo, L"GetModuleHandle() failed.\n");
        return 15;
    }
    const std::wstring file = plat::moduleFileName(self);
    if (file.empty()) {
        MIREL_LOG(kDbgInfo, L"GetModuleFileName() failed with ed=[%d].\n", 0);
        return 15;
    }
    // The + 1 keeps the backslash: "C:\Media\conductor.dll" gives "C:\Media\", to which "enu" or
    // "jpn" is appended directly.
    const std::wstring libraryFolder = file.substr(0, file.find_last_of(L'\\') + 1);
    int language = 1033;
    MirelGetClientGUILangId(language);
    MIREL_LOG(kDbgInfo, L"The selected locale is: %d.\n", language);
    // An id other than these two leaves the folder empty while the call still returns 0, so
    // callers must check the folder too.
    if (language == 1033) folder = libraryFolder + L"enu";
    if (language == 1041) folder = libraryFolder + L"jpn";
    MIREL_LOG(kDbgInfo, L"Current Language path is: [%s].\n", folder);
    return 0;
}

bool CGUIUtil::IsAnyOptionChanged() {
    TRACE_SCOPE(L"IsAnyOptionChanged");
    std::vector<std::wstring> added, removed;
    CAnalysis analysis;
    if (!analysis.GetAddRemoveCollection(added, removed)) {
        MIREL_LOG(kDbgInfo, L"GetAddRemoveCollection () failed, set default value to TRUE. \n");
        return true;
    }
    // Both lists are padded with empty names after the real ones: the first tells.
    if (!added.empty() && !added.front().empty()) return true;
    if (!removed.empty() && !removed.front().empty()) return true;
    MIREL_LOG(kDbgInfo, L"There is no any option change. \n");
    return false;
}

bool CGUIUtil::HasChangeToRun() {
    TRACE_SCOPE(L"HasChangeToRun");
    if (IsAnyOptionChanged()) return true;
    // A change runs on one node: the first of the first domain.
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    std::vector<std::wstring> domains, hosts;
    // The order matters: front() may be called only once the list is known to have an entry. Past
    // this test MirelDb is also known to be set, which the loop below relies on.
    if (!ui || ui.getDomains(domains) != 0 || domains.empty() ||
        ui.getHostsInDomain(domains.front(), hosts) != 0 || hosts.empty())
        return false;
    DiscoveryInfo reader;
    if (reader.CacheNodeInfo(domains.front(), hosts.front()) != 0) return false;
    const std::vector<SolutionInfo> recorded = reader.GetMirelInstalledSolutions(L"");
    for (DbKey* solution : MirelDb->getHostSolutions(hosts.front())) {
        if (!solution) continue;
        const auto s = asSolution(solution);
        // ID and version must both match. A record of the same solution in another version does
        // not count, nor does a matching one whose status is still 1; either way the change has
        // something to run.
        const bool whole = std::any_of(recorded.begin(), recorded.end(), [&](const auto& r) {
            return r.ID == s.getSolutionID() && r.Version == s.getVersion() &&
                   r.InstallStatus != kStatusInProgress;
        });
        if (!whole) {
            MIREL_LOG(kDbgInfo, L"%s is not recorded whole on %s: the change runs.\n",
                      s.getSolutionID(), hosts.front());
            return true;
        }
    }
    return false;
}

bool CGUIUtil::UseDiscoveredInstallPath() { return false; }

std::wstring InstallFolderFor(const std::wstring& domain, const std::wstring& computer,
                              const std::wstring& asked, std::wstring& note) {
    constexpr std::uint32_t kFolderKept = 0x400101E5;
    constexpr std::uint32_t kLeftFolderKept = 0x400101E6;
    note.clear();
    if (!MirelDb) return asked;
    const MirelRepository::InstallFolderChoice choice =
        MirelDb->chooseInstallFolder(domain, computer, asked);
    if (choice.askedIgnored) {
        // Only the copy for the message loses its trailing backslashes, "C:\Mirel\" becoming
        // "C:\Mirel"; the folder returned keeps its own.
        std::wstring kept = choice.folder;
        while (!kept.empty() && kept.back() == L'\\') kept.pop_back();
        note = FormatResourceMessage(choice.left ? kLeftFolderKept : kFolderKept, computer, kept);
    }
    return choice.folder;
}
