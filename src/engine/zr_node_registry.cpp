// The plan's registry operations: before the components (preAction), after each component's
// package (its IntendedAction) and after all components (PostAction).
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/registry_access.h"
#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "repository/repository.h"
#include "repository/solution_records.h"

namespace {

enum : int { kAdd = 1, kDelete = 2, kModify = 3, kFirstBadOperation = 4 };
constexpr int kBadList = 11;
// The names an added tree is written under before it replaces the old one, and the old one is
// moved to until the new one is in place.
constexpr const wchar_t* kNewSuffix = records::kStagedSuffix;
constexpr const wchar_t* kOldSuffix = records::kAsideSuffix;

// Closes a key handle when it goes.
struct KeyHandle {
    plat::HKEY key = nullptr;
    ~KeyHandle() {
        if (key) plat::RegCloseKey(key);
    }
};

// What a killed replacement left of the key below parent: the aside tree goes back in place when
// the key itself is gone (it is then the only copy of the old one), else it goes; the staged tree
// goes. 0, or the error of a step that failed: a staged tree left would mix into the next one.
std::uint32_t settleReplacement(plat::HKEY parent, const std::wstring& name) {
    const std::wstring staged = name + kNewSuffix, aside = name + kOldSuffix;
    KeyHandle probe;
    std::uint32_t rc = 0;
    if (plat::RegOpenKeyEx(parent, aside.c_str(), plat::KEY_READ, &probe.key) == 0) {
        KeyHandle current;
        if (plat::RegOpenKeyEx(parent, name.c_str(), plat::KEY_READ, &current.key) == 0)
            rc = plat::SHDeleteKey(parent, aside.c_str());
        else
            rc = plat::RegRenameKey(parent, aside.c_str(), name.c_str());
    }
    const std::uint32_t gone = plat::SHDeleteKey(parent, staged.c_str());
    if (rc == 0 && gone != plat::kErrFileNotFound) rc = gone;
    return rc;
}

// The same for every key below parent that a killed replacement left staged or aside.
void settleReplacementsBelow(plat::HKEY parent) {
    std::uint32_t maxKey = 0;
    if (plat::RegQueryInfoKey(parent, nullptr, &maxKey, nullptr, nullptr, nullptr) != 0) return;
    std::vector<wchar_t> keyName(maxKey + 1);
    std::vector<std::wstring> names;
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = std::uint32_t(keyName.size());
        if (plat::RegEnumKeyEx(parent, i, keyName.data(), &chars) != 0) break;
        const std::wstring_view child(keyName.data(), chars);
        for (std::wstring_view suffix :
             {std::wstring_view(kNewSuffix), std::wstring_view(kOldSuffix)})
            if (child.size() > suffix.size() &&
                plat::iequals(child.substr(child.size() - suffix.size()), suffix)) {
                const std::wstring name(child.substr(0, child.size() - suffix.size()));
                bool seen = false;
                for (const std::wstring& n : names) seen = seen || plat::iequals(n, name);
                if (!seen) names.push_back(name);
            }
    }
    for (const std::wstring& name : names)
        if (std::uint32_t rc = settleReplacement(parent, name))
            MIREL_LOG(kDbgError, L"What a killed run left of the key '%s' stays (%x).", name, rc);
}

// The key's values and sub-keys as they are now, each value with its own type and data.
bool copyTree(plat::HKEY key, const std::wstring& name, RegistryTreeCopy& out) {
    out.name = name;
    std::uint32_t maxName = 0, maxData = 0, maxKey = 0;
    if (plat::RegQueryInfoKey(key, nullptr, &maxKey, nullptr, &maxName, &maxData) != 0)
        return false;
    std::vector<wchar_t> valueName(maxName + 1);
    std::string data(maxData, '\0');
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = std::uint32_t(valueName.size()), type = 0,
                      size = std::uint32_t(data.size());
        const std::uint32_t rc =
            plat::RegEnumValue(key, i, valueName.data(), &chars, &type, data.data(), &size);
        if (rc == plat::kErrNoMoreItems) break;
        if (rc != 0) return false;
        out.values.emplace_back(std::wstring(valueName.data(), chars), type, data.substr(0, size));
    }
    std::vector<wchar_t> keyName(maxKey + 1);
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = std::uint32_t(keyName.size());
        const std::uint32_t rc = plat::RegEnumKeyEx(key, i, keyName.data(), &chars);
        if (rc == plat::kErrNoMoreItems) break;
        if (rc != 0) return false;
        const std::wstring childName(keyName.data(), chars);
        KeyHandle child;
        if (plat::RegOpenKeyEx(key, childName.c_str(), plat::KEY_READ, &child.key) != 0)
            return false;
        out.keys.emplace_back();
        if (!copyTree(child.key, childName, out.keys.back())) return false;
    }
    return true;
}

// Writes the copy back below parent, over whatever is there (the caller removed it first).
std::uint32_t writeTree(plat::HKEY parent, const RegistryTreeCopy& copy) {
    KeyHandle key;
    if (std::uint32_t rc = plat::RegCreateKeyEx(parent, copy.name.c_str(), plat::KEY_ALL_ACCESS,
                                                nullptr, &key.key, nullptr))
        return rc;
    std::uint32_t result = 0;
    for (const auto& [name, type, data] : copy.values)
        if (std::uint32_t rc = plat::RegSetValueEx(key.key, name.c_str(), type, data.data(),
                                                   std::uint32_t(data.size())))
            result = rc;
    for (const auto& child : copy.keys)
        if (std::uint32_t rc = writeTree(key.key, child)) result = rc;
    return result;
}

const RegistryTreeCopy* subCopy(const RegistryTreeCopy* copy, const std::wstring& name) {
    if (!copy) return nullptr;
    for (const auto& k : copy->keys)
        if (plat::iequals(k.name, name)) return &k;
    return nullptr;
}

// Whether the key holds a sub-key, or a value the planned key did not write.
bool holdsMoreThan(plat::HKEY key, const DbKey& planned) {
    std::uint32_t keys = 0, maxName = 0;
    if (plat::RegQueryInfoKey(key, &keys, nullptr, nullptr, &maxName, nullptr) != 0 || keys > 0)
        return true;
    std::vector<wchar_t> name(maxName + 1);
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = std::uint32_t(name.size());
        const std::uint32_t rc =
            plat::RegEnumValue(key, i, name.data(), &chars, nullptr, nullptr, nullptr);
        if (rc == plat::kErrNoMoreItems) return false;
        if (rc != 0 || !planned.hasProperty(std::wstring_view(name.data(), chars))) return true;
    }
}

// Below parent: a key that was there gets back the old value of each value the planned key wrote
// (or loses the value when it had none); a key that was not there goes, unless something else
// has been put in it since (a component's package recorded there), which keeps it as it is.
// Deepest keys first.
std::uint32_t undoModify(plat::HKEY parent, const DbKey& planned, const RegistryTreeCopy* before) {
    KeyHandle key;
    if (plat::RegOpenKeyEx(parent, planned.getName().c_str(), plat::KEY_ALL_ACCESS, &key.key) != 0)
        return 0;  // gone already: nothing of the plan's is left there
    std::uint32_t result = 0;
    for (const DbKey* child : planned.getChildren())
        if (std::uint32_t rc = undoModify(key.key, *child, subCopy(before, child->getName())))
            result = rc;
    if (!before) {
        if (holdsMoreThan(key.key, planned)) return result;
        plat::RegCloseKey(key.key);
        key.key = nullptr;
        const std::uint32_t rc = plat::SHDeleteKey(parent, planned.getName().c_str());
        return rc != 0 && rc != plat::kErrFileNotFound ? rc : result;
    }
    for (const auto& [name, value] : planned.properties()) {
        const std::wstring valueName = name.str();
        const std::tuple<std::wstring, std::uint32_t, std::string>* old = nullptr;
        for (const auto& v : before->values)
            if (plat::iequals(std::get<0>(v), valueName)) old = &v;
        const std::uint32_t rc =
            old ? plat::RegSetValueEx(key.key, valueName.c_str(), std::get<1>(*old),
                                      std::get<2>(*old).data(),
                                      std::uint32_t(std::get<2>(*old).size()))
                : plat::RegDeleteValue(key.key, valueName.c_str());
        if (rc != 0 && rc != plat::kErrFileNotFound) result = rc;
    }
    return result;
}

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
    std::uint32_t opened = reg.Reg_OpenKey(&parent.key, root, keyPath, access);
    if (opened != 0 && m_reapplying)
        opened = plat::RegCreateKeyEx(root, keyPath.c_str(), access, nullptr, &parent.key, nullptr);
    if (opened != 0) {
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
    if (std::uint32_t rc = settleReplacement(p, name)) {
        MIREL_LOG(kDbgError, L"What a killed run left of the key '%s' stays (%x).", name, rc);
        return int(rc);
    }
    DbKeyPtr copy(child->clone());
    copy->setName(staged);
    if (std::uint32_t rc = reg.Reg_WriteKeyTree(p, copy.get(), access)) {
        (void)plat::SHDeleteKey(p, staged.c_str());  // one left goes before the next write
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
        (void)plat::SHDeleteKey(p, staged.c_str());  // one left goes before the next write
        MIREL_LOG(kDbgError, L"Replacing the key '%s' failed with %x.", name, rc);
        return int(rc);
    }
    if (hadOld)
        if (std::uint32_t gone = plat::SHDeleteKey(p, aside.c_str()))
            MIREL_LOG(kDbgError, L"The old key '%s' could not be removed (%x).", aside, gone);
    return 0;
}

void zrNode::settleHalfWritten(const std::wstring& location) {
    if (!m_settledLocations.insert(plat::toUpperAscii(location)).second) return;
    plat::HKEY root = nullptr;
    std::wstring keyPath;
    ParseLocationString(location, root, keyPath);
    KeyHandle below;
    if (root && plat::RegOpenKeyEx(root, keyPath.c_str(), plat::KEY_ALL_ACCESS, &below.key) == 0)
        settleReplacementsBelow(below.key);
}

int zrNode::PerformRegistryOperations(int section, DbKey* key) {
    TRACE_SCOPE(L"zrNode::PerformRegistryOperations");
    // What a killed run left half-written is settled before this run writes: below the uninstall
    // entries, which a run writes only when it installs or has lost them, and below every
    // location this run writes to (as it comes). So the next run of any kind, not only one that
    // writes the same key, leaves no staged or aside copy behind.
    if (section == kSectionPre) {
        std::wstring uninstall;
        if (getProductRegistryPath(L"", uninstall, 1, 0, 1) == 0)
            settleHalfWritten(L"HKEY_LOCAL_MACHINE\\" + uninstall);
    }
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
            settleHalfWritten(location);
            // What the pre-action changes is put back should the run fail: the key as it was
            // is kept first.
            if (section == kSectionPre) {
                PreActionChange change;
                change.root = root;
                change.parentPath = keyPath;
                change.operation = operation;
                change.planned.reset(child->clone());
                KeyHandle probe;
                const std::wstring full = keyPath + L"\\" + child->getName();
                if (plat::RegOpenKeyEx(root, full.c_str(), plat::KEY_READ, &probe.key) == 0) {
                    change.before.emplace();
                    if (!copyTree(probe.key, child->getName(), *change.before)) {
                        MIREL_LOG(kDbgError,
                                  L"The key '%s' cannot be read; it is not changed, as it could "
                                  L"not be put back.",
                                  full);
                        return kBadList;
                    }
                }
                m_preActionChanges.push_back(std::move(change));
            }
            // A failed write is the list's result; a later failure replaces it. A parent that is
            // not there ends the list, as a malformed entry does.
            if (int rc = applyRegistryKey(operation, std::uint32_t(flags), root, keyPath, child)) {
                if (rc == kBadList) return kBadList;
                result = rc;
            }
        }
    }
    return result;
}

int zrNode::UndoPreActionRegistry() {
    TRACE_SCOPE(L"zrNode::UndoPreActionRegistry");
    int result = 0;
    for (auto it = m_preActionChanges.rbegin(); it != m_preActionChanges.rend(); ++it) {
        const std::wstring name = it->planned->getName();
        const std::wstring full = it->parentPath + L"\\" + name;
        KeyHandle parent;
        if (plat::RegOpenKeyEx(it->root, it->parentPath.c_str(), plat::KEY_ALL_ACCESS,
                               &parent.key) != 0) {
            if (it->before) {
                MIREL_LOG(kDbgError, L"The key '%s' cannot be put back: its parent is gone.", full);
                result = int(plat::kErrFileNotFound);
            }
            continue;
        }
        std::uint32_t rc = 0;
        if (it->operation == kModify) {
            rc = undoModify(parent.key, *it->planned, it->before ? &*it->before : nullptr);
        } else {
            // An add or a delete replaced the whole key: the old tree comes back, or none.
            rc = plat::SHDeleteKey(parent.key, name.c_str());
            if (rc == plat::kErrFileNotFound) rc = 0;
            if (rc == 0 && it->before) rc = writeTree(parent.key, *it->before);
        }
        if (rc == 0) {
            MIREL_LOG(kDbgInfo, L"The run failed: the key '%s' is as it was before.", full);
            continue;
        }
        MIREL_LOG(kDbgError, L"The key '%s' the failed run changed could not be put back (%x).",
                  full, rc);
        result = int(rc);
    }
    m_preActionChanges.clear();
    // What the packages that went through left stays recorded.
    m_reapplying = true;
    for (DbKey* action : m_completedActions)
        if (int rc = PerformRegistryOperations(kSectionComponent, action)) {
            MIREL_LOG(kDbgError, L"A component's registry entries could not be applied again (%x).",
                      rc);
            result = rc;
        }
    m_reapplying = false;
    m_completedActions.clear();
    return result;
}
