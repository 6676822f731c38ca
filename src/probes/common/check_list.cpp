/*
 * Keeps the checks in the order they were added and lends them out by index; Release deletes the
 * list, whose destructor releases each non-null check.
 */
#include "probes/common/check_list.h"

CCheckList::~CCheckList() {
    for (ICheck* check : m_checks)
        if (check) check->Release();
}

CheckResult CCheckList::GetCount(int* count) {
    if (!count) return kCheckInvalidArg;
    *count = int(m_checks.size());
    return kCheckOk;
}

CheckResult CCheckList::GetAt(int index, ICheck** check) {
    if (!check || index < 0 || std::size_t(index) >= m_checks.size()) return kCheckInvalidArg;
    *check = m_checks[std::size_t(index)];
    return kCheckOk;
}

void CCheckList::Release() { delete this; }
