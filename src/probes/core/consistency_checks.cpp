#include "probes/core/consistency_checks.h"

#include <vector>

#include "discovery/discovery.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "ncim/node_services.h"
#include "platform/format.h"
#include "platform/regtypes.h"
#include "platform/services.h"
#include "repository/check_option.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/user_input.h"

namespace {

enum : std::uint32_t {
    kMsgStatus = 0xC00A00AE,
    kMsgPassed = 0xC00A0014,
    kMsgFailed = 0x4001012F,
    kMsgReason = 0xC00A00AC,
    kMsgEnvs = 0xC00A00AF,
    kMsgService = 0xC00A0074,
    kMsgServices = 0xC00A00CE,
    kMsgDrives = 0xC00A00B4,
    kMsgInternalError = 0xC00A004A,
};

// Text first, then the status, as every level is written.
void writeLevel(DbKey* key, int status, bool failedText, const std::wstring& reason,
                bool singleBreak = false) {
    auto opt = asCheckOption(key);
    std::wstring text = opt.getDisplayTitle() + L"\r\n\r\n" + FormatResourceMessage(kMsgStatus);
    if (!failedText) {
        text += FormatResourceMessage(kMsgPassed);
    } else {
        text += FormatResourceMessage(kMsgFailed);
        text += singleBreak ? L"\r\n" : L"\r\n\r\n";
        text += FormatResourceMessage(kMsgReason) + reason;
    }
    opt.setErrorMsg(text);
    opt.setStatus(status);
}

// What every run of the three checks starts from.
struct Context {
    DbKey* option = nullptr;         // the node's option; null: nothing to write
    std::wstring primary;            // the primary host's name, empty when none is marked
    bool isPrimary = false;          // the node is the primary host
    DbKey* primaryOption = nullptr;  // the primary host's option of this CheckID
};

// False when there is no UserInput (the check fails, nothing written).
bool readContext(const std::wstring& node, int checkId, Context& c) {
    if (!MirelDb) return false;
    const DbKey* ui = MirelDb->getKey(L"UserInput");
    if (!ui) return false;
    (void)userinput::getPrimaryHost(*ui, c.primary);
    c.isPrimary = compareStrings(c.primary, node, true);
    if (!node.empty() && node.find(L'\\') == std::wstring::npos)
        if (DbKey* host = MirelDb->getKey(L"Results\\Hosts\\" + node))
            c.option = MirelDb->getCheckOption(checkId, host);
    if (!c.isPrimary && !c.primary.empty() && c.primary.find(L'\\') == std::wstring::npos)
        if (DbKey* host = MirelDb->getKey(L"Results\\Hosts\\" + c.primary))
            c.primaryOption = MirelDb->getCheckOption(checkId, host);
    return true;
}

// Whether the node's facts were read: the host records its environment values from them.
bool discovered(const std::wstring& node, const std::wstring& domain) {
    DiscoveryInfo info;
    return info.CacheNodeInfo(domain, node) == 0;
}

// The domain the user recorded for a host, empty when none.
std::wstring hostDomain(const std::wstring& host) {
    std::wstring domain;
    if (const DbKey* key = MirelDb->getKey(L"UserInput\\Hosts\\" + host))
        (void)key->getStringProperty(L"Domain", domain);
    return domain;
}

// The primary host's selected item of the same title (case ignored), or null.
DbKey* primaryItem(DbKey* primaryOption, DbKey* item) {
    const std::wstring title = asCheckOption(item).getDisplayTitle();
    for (DbKey* p : asCheckOption(primaryOption).getSubOptions(2))
        if (compareStrings(asCheckOption(p).getDisplayTitle(), title, true)) return p;
    return nullptr;
}

// Item status from the comparison: 1 same value, 2 other value, 4 not selected on the primary.
int compareStatus(DbKey* primaryOpt, DbKey* item) {
    DbKey* p = primaryItem(primaryOpt, item);
    if (!p) return kStatusNotSelected;
    return compareStrings(asCheckOption(p).getValue(), asCheckOption(item).getValue(), true)
               ? kStatusPassed
               : kStatusFailed;
}

// What the three checks cannot judge (no primary option, no service manager, no drive list)
// fails the option as an internal error, with why. The reason, for the summary.
std::wstring cannotJudge(DbKey* option, const std::wstring& cause) {
    std::wstring reason = CCheck::internalError(option, cause);
    writeLevel(option, kStatusFailed, true, reason);
    return reason;
}

std::wstring noPrimaryOption(DbKey* option, const std::wstring& primary) {
    return cannotJudge(
        option, L"The primary host " + primary + L" has no result of this check to compare with.");
}

}  // namespace

CheckResult CEnvsCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                        const wchar_t* domain) {
    TRACE_SCOPE(L"CEnvsCheck::GetCheckSummary");
    beginRun(status, capacity, node);
    Context c;
    if (!readContext(lastNode(), checkId(), c)) return kCheckFail;
    if (!c.option) return kCheckOk;
    // The values compared come from the discovered facts of the node and of the primary host:
    // without them nothing was examined.
    if (!c.isPrimary && !c.primaryOption) {
        setSummary(noPrimaryOption(c.option, c.primary));
        return kCheckFail;
    }
    const bool mine = discovered(lastNode(), domain ? domain : L"");
    if (!mine || (!c.isPrimary && !discovered(c.primary, hostDomain(c.primary)))) {
        setSummary(cannotJudge(
            c.option, L"The environment of " +
                          (mine ? L"the primary host " + c.primary : std::wstring(L"the node")) +
                          L" was not read: its discovery failed."));
        return kCheckFail;
    }
    const std::wstring reason = FormatResourceMessage(kMsgEnvs, lastNode(), c.primary);
    int optStatus = kStatusPassed;
    for (DbKey* item : asCheckOption(c.option).getSubOptions(2)) {
        const int st = c.isPrimary ? kStatusPassed : compareStatus(c.primaryOption, item);
        if (st != kStatusPassed) optStatus = kStatusFailed;
        writeLevel(item, st, st != kStatusPassed, reason);
    }
    if (optStatus == kStatusFailed) setSummary(reason);
    writeLevel(c.option, optStatus, optStatus == kStatusFailed, reason, true);
    return optStatus == kStatusPassed ? kCheckOk : kCheckFail;
}

CheckResult CServicesCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t*) {
    TRACE_SCOPE(L"CServicesCheck::GetCheckSummary");
    beginRun(status, capacity, node);
    Context c;
    if (!readContext(lastNode(), checkId(), c)) return kCheckFail;
    if (!c.option) return kCheckOk;
    if (!c.isPrimary && !c.primaryOption) {
        setSummary(noPrimaryOption(c.option, c.primary));
        return kCheckFail;
    }
    NCIMServices services;
    if (std::uint32_t err = services.Open(lastNode())) {
        setSummary(cannotJudge(
            c.option,
            plat::wsprintf(L"The node's service manager could not be opened (%u).", err)));
        return kCheckFail;
    }
    // The primary host's states are read from its own service manager, by the service name this
    // node's item holds, so the order in which the nodes run does not matter even though each
    // run replaces an item's service name with the state it read.
    NCIMServices primary;
    if (!c.isPrimary) {
        if (std::uint32_t err = primary.Open(c.primary)) {
            setSummary(cannotJudge(
                c.option, plat::wsprintf(L"The service manager of the primary host %s could not "
                                         L"be opened (%u).",
                                         c.primary, err)));
            return kCheckFail;
        }
    }
    const std::wstring internal = FormatResourceMessage(kMsgInternalError);
    int optStatus = kStatusPassed;
    std::wstring unread;  // why the first service that could not be read was not
    for (DbKey* item : asCheckOption(c.option).getSubOptions(2)) {
        auto s = asCheckOption(item);
        const std::wstring service = s.getValue();
        std::uint32_t state = 0, error = 0;
        const NodeAnswer mine = services.ReadServiceState(service.c_str(), state, &error);
        // A service this node does not have leaves no trace; one it could not read is no state.
        if (mine == NodeAnswer::Absent) continue;
        std::wstring reason =
            FormatResourceMessage(kMsgService, s.getDisplayTitle(), lastNode(), c.primary);
        int st = kStatusPassed;
        if (mine == NodeAnswer::Unreadable) {
            st = kStatusFailed;
            reason = internal;
            if (unread.empty())
                unread = plat::wsprintf(L"The service %s of the node could not be read (%u).",
                                        service, error);
        } else {
            item->setIntProperty(L"Value", int(state));
            if (!c.isPrimary) {
                if (!primaryItem(c.primaryOption, item)) {
                    st = kStatusNotSelected;
                } else {
                    std::uint32_t theirs = 0;
                    const NodeAnswer other =
                        primary.ReadServiceState(service.c_str(), theirs, &error);
                    if (other == NodeAnswer::Unreadable) {
                        st = kStatusFailed;
                        reason = internal;
                        if (unread.empty())
                            unread = plat::wsprintf(
                                L"The service %s of the primary host %s could not be read (%u).",
                                service, c.primary, error);
                    } else {
                        // A service the primary host does not have is not in its state.
                        st = other == NodeAnswer::Present && theirs == state ? kStatusPassed
                                                                             : kStatusFailed;
                    }
                }
            }
        }
        if (st == kStatusFailed) optStatus = kStatusFailed;
        writeLevel(item, st, st == kStatusFailed, reason);
        setSummary(L"");
    }
    if (!unread.empty()) {
        setSummary(cannotJudge(c.option, unread));
        return kCheckFail;
    }
    const std::wstring reason = FormatResourceMessage(kMsgServices, lastNode(), c.primary);
    writeLevel(c.option, optStatus, optStatus == kStatusFailed, reason);
    return optStatus == kStatusPassed ? kCheckOk : kCheckFail;
}

CheckResult CDriveLettersInUseCheck::GetCheckSummary(wchar_t* status, int capacity,
                                                     const wchar_t* node, const wchar_t*) {
    TRACE_SCOPE(L"CDriveLettersInUseCheck::GetCheckSummary");
    MIREL_LOG(kDbgInfo, L"CDriveLettersInUseCheck::GetCheckSummary start\n");
    beginRun(status, capacity, node, false);
    Context c;
    if (!readContext(lastNode(), checkId(), c) || !c.option) return kCheckFail;
    const std::wstring reason = FormatResourceMessage(kMsgDrives);
    int optStatus = kStatusPassed;
    if (!c.isPrimary) {
        std::vector<std::wstring> drives;
        Discovery discovery;
        int rc = 0;
        // The management API throws when the node goes away between its connection and the
        // disk read: no drive was read.
        try {
            rc = discovery.GetDriveLetters(lastNode(), drives);
        } catch (const std::exception& e) {
            MIREL_LOG(kDbgError, L"ERROR:Call failed as NCIMNode is not connected: %s",
                      toWideString(e.what()));
            rc = int(kDiscWmiDown);
        }
        if (rc != 0) {
            setSummary(cannotJudge(
                c.option, plat::wsprintf(L"The drives of the node could not be read (0x%08X).",
                                         std::uint32_t(rc))));
            return kCheckFail;
        }
        for (DbKey* item : asCheckOption(c.option).getSubOptions(3)) {
            const std::wstring title = asCheckOption(item).getDisplayTitle();
            bool inUse = false;
            for (const auto& d : drives) inUse = inUse || compareStrings(d, title, true);
            if (inUse) optStatus = kStatusFailed;
            writeLevel(item, inUse ? kStatusFailed : kStatusPassed, inUse, reason);
        }
    }
    if (optStatus == kStatusFailed) setSummary(reason);
    writeLevel(c.option, optStatus, optStatus == kStatusFailed, reason);
    return optStatus == kStatusPassed ? kCheckOk : kCheckFail;
}
