// Check definitions: the check groups of Checks.xml below the root's Checks key, which the check
// plug-ins search by CheckID and extend with sub-options.
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "platform/text.h"
#include "repository/check.h"
#include "repository/repository.h"

namespace {

constexpr const wchar_t* kChecksKey = L"Checks";
constexpr const wchar_t* kChecksFile = L"Checks.xml";

// The key whose children are the check groups: the given one, else the root's Checks.
const DbKey* checksKey(const MirelRepository& repo, const DbKey* checks) {
    return checks ? checks : repo.getKey(kChecksKey);
}

}  // namespace

int MirelRepository::loadChecks() {
    TRACE_SCOPE(L"MirelRepository::loadChecks");
    if (DbKey* old = getKey(kChecksKey)) old->destroy();

    DbKey* tree = KeyConverter().loadDbKeyFromXMLFile(kChecksFile, L"");
    if (!tree) {
        MIREL_LOG(kDbgError, L"%s could not be read; there are no check definitions.", kChecksFile);
        return 0;
    }
    if (!plat::iequals(tree->getName(), kChecksKey)) {
        // Attached, it would merge into (and overwrite) a root key of the same name.
        MIREL_LOG(kDbgError, L"The root of %s is '%s', not '%s'; the file is ignored.", kChecksFile,
                  tree->getName(), kChecksKey);
        tree->destroy();
        return 0;
    }
    (void)addChild(tree);
    MIREL_LOG(kDbgInfo, L"Loaded %d check groups from %s.", static_cast<int>(tree->childCount()),
              kChecksFile);
    return 0;
}

std::vector<DbKey*> MirelRepository::getChecks(int filter, const DbKey* checks) const {
    const DbKey* groups = checksKey(*this, checks);
    if (!groups) return {};
    if (filter == 3) return groups->getChildren();
    if (filter == 2) return groups->getKeysByIntProperty(L"IsSelected", DbKey::kEqual, 1);
    return {};
}

DbKey* MirelRepository::getCheckOption(int checkId, const DbKey* checks) const {
    for (DbKey* group : getChecks(3, checks))
        for (DbKey* option : asCheck(group).getCheckOptionsByType(6)) {
            int id = 0;
            if (option->getIntProperty(L"CheckID", id) == 0 && id == checkId) return option;
        }
    return nullptr;
}

int MirelRepository::addCheckSubOption(const DbKey* subOption, int checkId, const DbKey* checks) {
    if (!subOption) return kErrBadParameter;
    for (DbKey* group : getChecks(3, checks))
        for (DbKey* option : asCheck(group).getCheckOptionsByID(checkId))
            (void)asCheckOption(option).addSubOption(subOption);
    return 0;
}
