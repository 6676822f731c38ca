// The plan's registry operations: before the components (preAction), after each component's
// package (its IntendedAction) and after all components (PostAction).
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/registry_access.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "repository/repository.h"

namespace {

enum : int { kAdd = 1, kDelete = 2, kModify = 3, kFirstBadOperation = 4 };
constexpr int kBadList = 11;
// The names an added tree is written under before it replaces the old one, and the old one is
// moved to until the new one is in place.
constexpr const wchar_t* kNewSuffix = L".mirel-new";
constexpr const wchar_t* kOldSuffix = L".mirel-old";

// Closes a key handle when it goes.
struct KeyHandle {
    plat::HKEY key = nullptr;
    ~KeyHandle() {
        if (key) plat::RegCloseKey(key);
    }
};

}  // namespace

int zrNode::ParseLocationString(const std::wstring& location, plat::HKEY& root,
                                std::wstring& keyPath) {
    const std::size_t sep = location.find(L'\\');
    const std::wstring rootName = sep == std::wstring::npos ? location : location.substr(0, sep);
    keyPath = sep == std::wstring::npos ? location : location.substr(sep + 1);
    static const struct {
        const wchar_t* name;
        plat::HKEY key;
    } roots[] = {
        {L"HKEY_LOCAL_MACHINE", plat::HKEY_LOCAL_MACHINE},
        {L"HKEY_CURRENT_USER", plat::HKEY_CURRENT_USER},
        {L"HKEY_USERS", plat::HKEY_USERS},
        {L"HKEY_CLASSES_ROOT", plat::HKEY_CLASSES_ROOT},
        {L"HKEY_CURRENT_CONFIG", plat::HKEY_CURRENT_CONFIG},
    };
    root = nullptr;
    // Without a separator the whole text is no root; otherwise the exact spelling only.
    if (sep != std::wstring::npos)
        for (const auto& r : roots)
            if (rootName == r.name) root = r.key;
    return 0;
}

int zrNode::applyRegistryKey(int operation, std::uint32_t flags, plat::HKEY root,
                             const std::wstring& keyPath, const DbKey* child) {
    const plat::REGSAM access = plat::KEY_ALL_ACCESS;
    RegistryAccess reg;
    const std::wstring name = child->getName();
    if (operation == kDelete) {
        MIREL_LOG(kDbgInfo, L"DELETE KEY NAME=%s", name);
        if (std::uint32_t rc = reg.Reg_DeleteKey(root, keyPath, name, access, flags))
            MIREL_LOG(kDbgError, L"DELETE KEY NAME return error %x", rc);
        return 0;
    }
    MIREL_LOG(kDbgInfo, operation == kAdd ? L"ADD KEY NAME=%s" : L" MODIFY KEY NAME=%s", name);
    KeyHandle parent;
    if (reg.Reg_OpenKey(&parent.key, root, keyPath, access) != 0) {
        // No parent key to write under: what the plan asks for cannot be done, and a run that
        // went on would claim a state the node does not have.
        MIREL_LOG(kDbgError, L"The key '%s' cannot be opened; nothing is written below it.",
                  keyPath);
        return kBadList;
    }
    if (operation == kModify) {
        // Values of the same name are overwritten, the others stay.
        if (std::uint32_t rc = reg.Reg_WriteKeyTree(parent.key, child, access)) {
            MIREL_LOG(kDbgError, L"Writing the key '%s' failed with %x.", name, rc);
            return int(rc);
        }
        return 0;
    }
    // Add replaces the tree so that the old or the new one is there at every moment: the new tree
    // is written under a staged name, the old moved aside, the staged moved into place, and only
    // then the old removed. A failed step puts the old back.
    const std::wstring staged = name + kNewSuffix, aside = name + kOldSuffix;
    plat::HKEY p = parent.key;
    // An aside tree left by a run cut short is the only copy of the old one when the key is gone.
    KeyHandle probe;
    if (plat::RegOpenKeyEx(p, aside.c_str(), plat::KEY_READ, &probe.key) == 0) {
        KeyHandle current;
        if (plat::RegOpenKeyEx(p, name.c_str(), plat::KEY_READ, &current.key) == 0)
            plat::SHDeleteKey(p, aside.c_str());
        else
            plat::RegRenameKey(p, aside.c_str(), name.c_str());
    }
    DbKeyPtr copy(child->clone());
    copy->setName(staged);
    plat::SHDeleteKey(p, staged.c_str());
    if (std::uint32_t rc = reg.Reg_WriteKeyTree(p, copy.get(), access)) {
        plat::SHDeleteKey(p, staged.c_str());
        MIREL_LOG(kDbgError, L"Writing the key '%s' failed with %x.", name, rc);
        return int(rc);
    }
    std::uint32_t rc = plat::RegRenameKey(p, name.c_str(), aside.c_str());
    const bool hadOld = rc == 0;
    if (rc == plat::kErrFileNotFound) rc = 0;
    if (rc == 0) rc = plat::RegRenameKey(p, staged.c_str(), name.c_str());
    if (rc) {
        if (hadOld)
            if (std::uint32_t back = plat::RegRenameKey(p, aside.c_str(), name.c_str()))
                MIREL_LOG(kDbgError, L"The old key '%s' stays as '%s' (%x).", name, aside, back);
        plat::SHDeleteKey(p, staged.c_str());
        MIREL_LOG(kDbgError, L"Replacing the key '%s' failed with %x.", name, rc);
        return int(rc);
    }
    if (hadOld)
        if (std::uint32_t gone = plat::SHDeleteKey(p, aside.c_str()))
            MIREL_LOG(kDbgError, L"The old key '%s' could not be removed (%x).", aside, gone);
    return 0;
}

int zrNode::PerformRegistryOperations(int section, DbKey* key) {
    TRACE_SCOPE(L"zrNode::PerformRegistryOperations");
    DbKey* sectionKey = nullptr;
    if (section == kSectionComponent) {
        sectionKey = key;
    } else if (section == kSectionPost) {
        MIREL_LOG(kDbgInfo, L"Reading PostAction section");
        sectionKey = MirelDb ? MirelDb->getKey(L"PostAction") : nullptr;
    } else {
        MIREL_LOG(kDbgInfo, L"Reading PreAction section");
        sectionKey = MirelDb ? MirelDb->getKey(L"preAction") : nullptr;
    }
    if (!sectionKey) {
        MIREL_LOG(kDbgError, L"PerformRegistryOperations failed since section could not be read.");
        return kBadList;
    }
    DbKey* entries = sectionKey->getKey(L"RegEntries");
    // A component's list is optional: none is nothing to do.
    if (!entries && section == kSectionComponent) {
        MIREL_LOG(kDbgInfo, L"No Registry entries are specified. This is not a error");
        return 0;
    }
    if (!entries) {
        MIREL_LOG(kDbgError,
                  L"PerformPostOperationTasks failed since PostAction\\RegEntries section could "
                  L"not be read.");
        return kBadList;
    }
    const std::vector<DbKey*> list = entries->getChildren();
    if (list.empty()) {
        MIREL_LOG(kDbgInfo, L"No Registry entries are specified. This is not a error");
        return 0;
    }
    MIREL_LOG(kDbgInfo, L"Creating registry entries");
    int result = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const DbKey* entry = list[i];
        std::wstring location;
        if (entry->getStringProperty(L"Location", location) != 0 || location.empty()) {
            MIREL_LOG(kDbgError, L"The location is not specified for the registry at '%d'.",
                      int(i));
            return kBadList;
        }
        int operation = 0;
        (void)entry->getIntProperty(L"Operation", operation);
        if (operation >= kFirstBadOperation) {
            MIREL_LOG(kDbgError,
                      L"The operation is not correctly specified for the registry at '%d'.",
                      int(i));
            return kBadList;
        }
        int flags = 0;
        (void)entry->getIntProperty(L"Flags", flags);
        if (flags == 0) flags = int(RegistryAccess::kDeleteTree);
        const std::vector<DbKey*> children = entry->getChildren();
        if (children.empty()) {
            MIREL_LOG(kDbgError, L"No keys are specified for the operation.");
            return kBadList;
        }
        for (const DbKey* child : children) {
            plat::HKEY root = nullptr;
            std::wstring keyPath;
            ParseLocationString(location, root, keyPath);
            if (operation != kAdd && operation != kDelete && operation != kModify) {
                MIREL_LOG(kDbgError, L"Unspecified registry operation.");
                return kBadList;
            }
            if (!root) {
                MIREL_LOG(kDbgError,
                          L"The location '%s' of the registry at '%d' names no root key.", location,
                          int(i));
                return kBadList;
            }
            // What the pre-action adds anew is withdrawn again should the run fail.
            const std::wstring full = keyPath + L"\\" + child->getName();
            bool isNew = false;
            if (section == kSectionPre && operation == kAdd && root) {
                KeyHandle probe;
                isNew = plat::RegOpenKeyEx(root, full.c_str(), plat::KEY_READ, &probe.key) != 0;
            }
            // A failed write is the list's result; a later failure replaces it. A parent that is
            // not there ends the list, as a malformed entry does.
            if (int rc = applyRegistryKey(operation, std::uint32_t(flags), root, keyPath, child)) {
                if (rc == kBadList) return kBadList;
                result = rc;
            } else if (isNew) {
                m_preActionAdditions.emplace_back(root, full);
            }
        }
    }
    return result;
}

int zrNode::WithdrawPreActionAdditions() {
    TRACE_SCOPE(L"zrNode::WithdrawPreActionAdditions");
    int result = 0;
    for (auto it = m_preActionAdditions.rbegin(); it != m_preActionAdditions.rend(); ++it) {
        const std::uint32_t rc = plat::SHDeleteKey(it->first, it->second.c_str());
        if (rc == 0 || rc == plat::kErrFileNotFound) {
            MIREL_LOG(kDbgInfo, L"The run failed: the key '%s' it added is removed.", it->second);
            continue;
        }
        MIREL_LOG(kDbgError, L"The key '%s' the failed run added could not be removed (%x).",
                  it->second, rc);
        result = int(rc);
    }
    m_preActionAdditions.clear();
    return result;
}
