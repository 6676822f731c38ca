// The package files a solution needs on a node, from the product description, and comparison of
// two key trees by their text.
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

int DiscoveryRepositoryOps::GetPkgsEx(const std::wstring& solutionId, int osLevel, int arch,
                                      std::vector<std::wstring>& files) {
    TRACE_SCOPE(L"Discovery::GetPkgsEx");
    DbKey* solution = MirelDb ? MirelDb->getSolution(solutionId) : nullptr;
    if (!solution) {
        MIREL_LOG(kDbgError, L"solution '%s' is not in the product description.", solutionId);
        return kErrMissingRepositoryKey;
    }

    // A component shared by the solution and an option, or by two options, is taken each time.
    std::vector<DbKey*> components = asSolution(solution).getComponents();
    for (DbKey* option : asSolution(solution).getSolutionOptions(3)) {
        std::vector<DbKey*> own = asSolutionOption(option).getComponents();
        components.insert(components.end(), own.begin(), own.end());
    }

    for (DbKey* c : components) {
        if (!c) continue;
        ComponentView component(c);
        if (!component.isSupported(osLevel, arch, 0)) {
            MIREL_LOG(kDbgError, L"component '%s' is not supported.", c->getName());
            continue;
        }
        const std::wstring base = component.getSourcePath() + L"\\";
        files.push_back(base + component.getPackageName());
        for (const std::wstring& file : component.getDependentFiles()) files.push_back(base + file);
    }
    return 0;
}

int DiscoveryRepositoryOps::CompareKeys(const DbKey* a, const DbKey* b) {
    if (!a || !b) return a == b ? 0 : 1;
    KeyConverter converter;
    return plat::iequals(converter.convertDbKeyToXML(a), converter.convertDbKeyToXML(b)) ? 0 : 1;
}
