// The check manager of one check group and the plug-in's start-up. Each plug-in supplies its
// CheckID table (checkPluginTable) and calls startCheckManager from its GetCheckManager export
// with its own log file name; everything else is shared.
#pragma once

#include <cstdint>
#include <span>

#include "probes/common/check_interfaces.h"

class DbKey;
class MirelRepository;

// One row of a plug-in's CheckID table: the id and the class a selected option of it creates.
struct CheckClass {
    std::int32_t checkId;
    ICheck* (*create)(DbKey* option);
};

template <class C>
ICheck* createCheck(DbKey* option) {
    return new C(option);
}

// The plug-in's table, defined once in each plug-in. Ids of the other plug-ins are not in it.
std::span<const CheckClass> checkPluginTable();

class CCheckManager final : public ICheckManager {
public:
    // The group's key stays the host's. Loads the message library (once per module).
    explicit CCheckManager(DbKey* group);
    CCheckManager(const CCheckManager&) = delete;
    CCheckManager& operator=(const CCheckManager&) = delete;

    CheckResult CreateChecks(ICheckList** list, const std::vector<std::int32_t>* ids) override;
    CheckResult GetTechnotesURL(wchar_t* buffer, int capacity) override;
    CheckResult GetDisplayTitle(wchar_t* buffer, int capacity) override;
    CheckResult GetChkIcon(wchar_t* buffer, int capacity) override;
    CheckResult GetSCLURL(wchar_t* buffer, int capacity) override;
    CheckResult GetHCLURL(wchar_t* buffer, int capacity) override;
    CheckResult GetProperty(const wchar_t* name, wchar_t* buffer, int capacity) override;
    void Release() override;

private:
    ~CCheckManager() = default;
    CheckResult stringProperty(const wchar_t* name, wchar_t* buffer, int capacity) const;

    DbKey* m_group;
};

// The body of every plug-in's GetCheckManager: makes the repository the module's own, starts the
// module's log (logFileName, product 13, level 5) in the folder LogPath of the product key names,
// or where LOG_PATH says when that is missing, and makes the group's manager. Null when it cannot
// be allocated.
ICheckManager* startCheckManager(DbKey* group, MirelRepository* repository,
                                 const wchar_t* logFileName);
