// The product codes of the packages the node's solutions install, stored for the install plan and
// the uninstall steps.
#include "analysis/analysis.h"
#include "foundation/logger.h"
#include "foundation/registry_access.h"
#include "foundation/utils.h"
#include "platform/installer.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

constexpr int kNoSolution = int(0xC0030001);
constexpr int kPackageUnreadable = int(0xC009007E);
constexpr int kAllOptions = 3;

// The solution's components, then those of each of its options, in that order; a component
// listed twice comes twice.
std::vector<DbKey*> componentsOf(DbKey* solution) {
    std::vector<DbKey*> out = asSolution(solution).getComponents();
    for (DbKey* option : asSolution(solution).getSolutionOptions(kAllOptions)) {
        if (!option) continue;
        for (DbKey* c : asSolutionOption(option).getComponents())
            if (c) out.push_back(c);
    }
    return out;
}

}  // namespace

int CAnalysis::CheckPackages(std::wstring node, std::wstring& package) {
    TRACE_SCOPE(L"CAnalysis::CheckPackages");
    const bool haveUserInput = MirelDb && bool(MirelDb->getUserInput());

    // The media folder; an unreadable value leaves it empty, and the packages are then missing.
    std::wstring registryPath;
    (void)getProductRegistryPath(L"", registryPath, 1, 0, 0);
    plat::REGSAM access = 0xF003F;
    if (std::uint32_t rc = getRegistryAccessCode(isWow64(), access); rc != 0) {
        MIREL_LOG(kDbgError,
                  L"Failed to get registry access code, default to 32 bit registry. Error code "
                  L"'%0x'",
                  rc);
        access = 0xF003F;
    }
    wchar_t media[kProductPathChars] = {};
    (void)RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, registryPath, L"SourcePath",
                                              media, access);

    // The recorded folder ends with "\" (GetPkgDirectory): the package paths get one separator.
    std::wstring mediaFolder(media);
    while (!mediaFolder.empty() && mediaFolder.back() == L'\\') mediaFolder.pop_back();

    DiscoveryInfo reader;
    // Analysis runs on discovered nodes: one whose discovery failed was refused before.
    (void)reader.CacheNodeInfo(L"WORKGROUP", node);
    if (!haveUserInput) {
        package.clear();
        return 0;
    }
    const std::vector<DbKey*> solutions = MirelDb->getHostSolutions(m_strNodeName);
    if (solutions.empty()) {
        MIREL_LOG(kDbgError, L"Please select a solution to install");
        return kNoSolution;
    }
    const OSDetails os = reader.GetOSDetails(1);

    for (DbKey* solution : solutions) {
        if (!solution) continue;
        for (DbKey* key : componentsOf(solution)) {
            ComponentView component = asComponent(key);
            if (!component.isSupported(os.OSType, os.Architecture, 0)) {
                MIREL_LOG(kDbgError, L"component '%s' is not supported.", key->getName());
                continue;
            }
            package = mediaFolder + L"\\" + component.getSourcePath() + L"\\" +
                      component.getPackageName();
            MIREL_LOG(kDbgError, L"Extracting GUID from package '%s'", package);
            std::wstring code;
            if (std::uint32_t rc = plat::packageProductCode(package, code); rc != 0) {
                MIREL_LOG(kDbgError, L"Failed to get package guid. '%0x'", rc);
                MIREL_LOG(kDbgError, L"Failed file. '%s'", package);
            }
            if (!code.empty()) {
                MIREL_LOG(kDbgError, L"Extracted GUID from package '%s' is '%s'", package, code);
                component.setGuid(code);
                continue;
            }
            MIREL_LOG(kDbgError, L"Function returned success but, package GUID is NULL.");
            if (fileExists(L"", package)) continue;
            MIREL_LOG(kDbgError, L"File '%s' does not exist ", package);
            return kPackageUnreadable;
        }
    }
    package.clear();
    return 0;
}
