/*
 * Starts a plug-in's module and answers the host from one group's key. startCheckManager sets the
 * module's repository and log before it constructs the manager, because the constructor already
 * traces and may log. CreateChecks matches the group's options against the plug-in's table and
 * hands the resulting list to the host, while the text getters all go through stringProperty. The
 * manager only borrows the group key, so the key must outlive it.
 */
#include "probes/common/check_manager.h"

#include <algorithm>
#include <exception>
#include <new>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "probes/common/check.h"
#include "probes/common/check_list.h"
#include "repository/repository.h"

namespace {

constexpr const wchar_t* kProductKey = L"SOFTWARE\\CALVORY\\MIREL";
constexpr plat::REGSAM kAllAccess = 0xF003F;
constexpr std::size_t kLogPathChars = 2048;
constexpr int kProductNumber = 13;
constexpr std::uint32_t kLogLevel = 5;

// Null for an id the table lacks; if an id stood in two rows, the first would win.
const CheckClass* findClass(std::span<const CheckClass> table, std::int32_t id) {
    for (const CheckClass& row : table)
        if (row.checkId == id) return &row;
    return nullptr;
}

}  // namespace

// A message library that fails to load is only logged; the manager is still made and usable.
CCheckManager::CCheckManager(DbKey* group) : m_group(group) {
    TRACE_SCOPE(L"CCheckManager::CCheckManager\n");
    // Relative to the host program's folder; the first handle is kept for the process.
    if (std::uint32_t rc = loadMessageLibrary(L"enu\\lexicon.dll", L""); rc != 0)
        MIREL_LOG(kDbgError, L"Could not load the message library enu\\lexicon.dll (%u)", rc);
}

CheckResult CCheckManager::CreateChecks(ICheckList** list, const std::vector<std::int32_t>* ids) {
    TRACE_SCOPE(L"CCheckManager::CreateChecks\n");
    auto* checks = new CCheckList();
    // A null group or a missing ChecksOptions key gives an empty list, not an error.
    const DbKey* options = m_group ? m_group->getKey(L"ChecksOptions") : nullptr;
    if (options && ids && !ids->empty()) {
        const std::span<const CheckClass> table = checkPluginTable();
        for (DbKey* option : options->children()) {
            // Set to 0 anew for each option, so no value carries over from the option before.
            int selected = 0, id = 0;
            (void)option->getIntProperty(L"IsSelected", selected);
            (void)option->getIntProperty(L"CheckID", id);
            // The options drive the loop, not the ids: for ids {5, 9} and selected options 9, 5, 9
            // the list holds three checks in the order 9, 5, 9. Repeating an id in the request
            // adds nothing.
            if (selected == 0 || std::find(ids->begin(), ids->end(), id) == ids->end()) continue;
            const CheckClass* cls = findClass(table, id);
            if (!cls) continue;
            // Caught per option, so one check that throws while being made is logged and left out
            // and the rest still follow.
            try {
                if (ICheck* check = cls->create(option)) checks->Add(check);
            } catch (const std::exception&) {
                MIREL_LOG(kDbgError, L"The check of CheckID %d could not be made", id);
            }
        }
    }
    MIREL_LOG(kDbgInfo, L"Created checks for the group");
    // With no place to hand the list to, nobody else could release it.
    if (list)
        *list = checks;
    else
        checks->Release();
    return kCheckOk;
}

CheckResult CCheckManager::stringProperty(const wchar_t* name, wchar_t* buffer,
                                          int capacity) const {
    // A null group or name, a failed read and a value copyCheckText refuses all end in kCheckFail,
    // so the caller cannot tell them apart.
    std::wstring value;
    if (!m_group || !name || m_group->getStringProperty(name, value) != 0) return kCheckFail;
    return copyCheckText(buffer, capacity, value) ? kCheckOk : kCheckFail;
}

CheckResult CCheckManager::GetTechnotesURL(wchar_t* buffer, int capacity) {
    return stringProperty(L"TechnotesURL", buffer, capacity);
}

CheckResult CCheckManager::GetDisplayTitle(wchar_t* buffer, int capacity) {
    return stringProperty(L"DisplayTitle", buffer, capacity);
}

CheckResult CCheckManager::GetChkIcon(wchar_t* buffer, int capacity) {
    return stringProperty(L"ChkIcon", buffer, capacity);
}

CheckResult CCheckManager::GetSCLURL(wchar_t* buffer, int capacity) {
    return stringProperty(L"SCLURL", buffer, capacity);
}

CheckResult CCheckManager::GetHCLURL(wchar_t* buffer, int capacity) {
    return stringProperty(L"HCLURL", buffer, capacity);
}

CheckResult CCheckManager::GetProperty(const wchar_t* name, wchar_t* buffer, int capacity) {
    return stringProperty(name, buffer, capacity);
}

// The private destructor leaves this as the way to destroy a manager, which must therefore come
// from new.
void CCheckManager::Release() { delete this; }

ICheckManager* startCheckManager(DbKey* group, MirelRepository* repository,
                                 const wchar_t* logFileName) {
    // The module's repository code works on the host's object from here on.
    MirelDb = repository;

    // Zeroed because the result of the read is ignored: a buffer left untouched then counts as no
    // LogPath.
    wchar_t logPath[kLogPathChars] = {};
    (void)RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, kProductKey, L"LogPath",
                                              logPath, kAllAccess);
    // No LogPath: the logger takes LOG_PATH.
    (void)moduleLogger().init(logFileName, kProductNumber, logPath[0] ? logPath : nullptr,
                              kLogLevel);

    TRACE_SCOPE(L"GetCheckManager\n");
    try {
        return new CCheckManager(group);
    } catch (const std::bad_alloc&) {
        MIREL_LOG(kDbgError, L"The check manager could not be made");
        return nullptr;
    }
}
