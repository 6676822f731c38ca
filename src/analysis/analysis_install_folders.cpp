// Install folders on the node, the setup command line of an installed solution, and the text
// operations the section writers share.
#include "analysis/analysis_install.h"
#include "foundation/logger.h"
#include "foundation/utils.h"
#include "platform/format.h"
#include "platform/text.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

constexpr const wchar_t* kProductFolder = L"\\Calvory\\";

// Selector of the node reader's folder values: 1 the "(x86)" value, any other the native one.
int folderSelector(bool is64Bit) { return is64Bit ? 2 : 1; }

}  // namespace

int CAnalysisInstall::GetInstallDir(const std::wstring& domain, const std::wstring& host,
                                    const std::wstring& solutionId, bool is64BitAvailable,
                                    bool commonFolder, std::wstring& folder, bool) const {
    TRACE_SCOPE(L"CAnalysisInstall::GetInstallDir");
    const int selector = folderSelector(is64BitAvailable);
    if (commonFolder) {
        folder = nodeReader_.GetCommonFilesFolder(selector) + kProductFolder;
        return 0;
    }
    const std::wstring chosen = MirelDb->getInstallPath(domain, host, solutionId);
    const std::wstring p32 = nodeReader_.GetProgramFilesFolder(1) + kProductFolder;
    const std::wstring p64 = nodeReader_.GetProgramFilesFolder(2) + kProductFolder;
    // A default folder follows the component's bitness; any other folder is the user's own.
    if (plat::iequals(chosen, p32) || plat::iequals(chosen, p64))
        folder = is64BitAvailable ? p64 : p32;
    else
        folder = chosen;
    return 0;
}

int CAnalysisInstall::GenerateInstallString(std::wstring& out, const std::wstring& solutionId,
                                            int installMode, const std::wstring& release) const {
    TRACE_SCOPE(L"CAnalysisInstall::GenerateInstallString");
    DbKey* solution = MirelDb->getSolution(solutionId);
    if (!solution) {
        MIREL_LOG(kDbgError, L"Failed to retrieve the specified solution %s", solutionId);
        return static_cast<int>(kUnknownSolution);
    }
    auto s = asSolution(solution);
    // The setup of the release's cache on the node: the one this run makes, or the one the
    // solution's record names, so a change or repair keeps pointing at a folder that exists.
    const std::wstring host = nodeReader_.GetNodeName();
    std::wstring cache = MirelDb->getCachePath(GetTargetHostDomain(), host, solutionId);
    if (cache.empty()) {
        std::wstring base =
            MirelDb->getUserInput() ? MirelDb->getUserInput().getInstallPath(host) : std::wstring();
        while (!base.empty() && base.back() == L'\\') base.pop_back();
        cache = base + L"\\" + MirelDb->getVersionCacheSubFolder(s.getType());
        cache.pop_back();  // its final "\"
    }
    // Quoted: the install folder usually holds blanks, and an unquoted path would be split there.
    const std::wstring setup = cache + L"\\Setup.exe";
    out = fmt::format(L"\"{}\" RELEASE={} SOLUTION={} INSTALL_MODE={}", setup,
                      release.empty() ? MirelDb->getGuid() : release, s.getCmdLnID(), installMode);
    return 0;
}

void CAnalysisInstall::GetTypeFolder(std::wstring& folder, const DbKey* solution) {
    if (solution) getSolutionTypeFolder(folder, keyacc::readInt(*solution, L"Type", 0));
}

void CAnalysisInstall::ReplaceSetupFolder(std::wstring& path, const std::wstring& value) {
    static constexpr std::wstring_view kStart = L"Mirel\\";
    static constexpr std::wstring_view kEnd = L"\\Setup.exe";
    const std::size_t start = path.find(kStart);
    if (start == std::wstring::npos) return;
    const std::size_t after = start + kStart.size();
    const std::size_t end = path.find(kEnd, after);
    if (end == std::wstring::npos) return;
    path.replace(after, end - after, value);
}

void CAnalysisInstall::PopListItem(std::wstring& list, std::wstring& item) {
    const std::size_t comma = list.find(L',');
    if (comma == std::wstring::npos) return;
    item = list.substr(0, comma);
    list.erase(0, comma + 1);
}

int CAnalysisInstall::SplitBracedSuffix(const std::wstring& text, std::wstring& inner,
                                        std::wstring& prefix) {
    const std::size_t open = text.rfind(L'{');
    const std::size_t close = text.rfind(L'}');
    if (open == std::wstring::npos || close == std::wstring::npos || close < open) {
        inner.clear();
        prefix.clear();
        return 0;
    }
    inner = text.substr(open + 1, close - open - 1);
    prefix = text.substr(0, open == 0 ? 0 : open - 1);
    return 0;
}

int CAnalysisInstall::GetPackageFolder(int major, int minor, int architecture, bool common,
                                       bool noArchitectureFolder, std::wstring& folder) {
    folder = architecture == 2 || architecture == 3 ? L"pkgs\\64" : L"pkgs\\32";
    if (common) {
        folder += L"\\common";
    } else if (major == 5 && (minor == 0 || minor == 1)) {
        folder += L"\\w2k";
    } else if ((major == 5 && minor == 2) || major == 6) {
        // Server 2003's packages serve version 6 as well.
        folder += L"\\w2k3";
        if (!noArchitectureFolder && architecture == 2) folder += L"\\IA64";
        if (!noArchitectureFolder && architecture == 3) folder += L"\\x64";
    }
    return 0;
}

void CAnalysisInstall::ReplaceBracedText(std::wstring& text, const std::wstring& value) {
    const std::size_t open = text.find(L'{');
    if (open == std::wstring::npos) return;
    const std::size_t close = text.find(L'}', open + 1);
    if (close == std::wstring::npos) return;
    text.replace(open + 1, close - open - 1, value);
}
