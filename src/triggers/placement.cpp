// Where the enqueue and replication groups belong: the enqueue server goes where its replication
// server runs (to take over the replicated lock table); the replication server goes where the
// enqueue server does not run and that did not just fail.
#include "triggers/trigger_internal.h"

namespace triggers {

using namespace detail;

namespace {

// The state entries of an object; null after a failed call (nothing logged yet).
StateInfo GetState(std::int32_t objectKind, const std::string& name, const RuloCntlInfo* info) {
    RuloStateInfo* state = nullptr;
    // The filter in info is only lent: the caller keeps ownership and must hold it until this call
    // returns. The resource lookups pass null, the group lookup passes a filter for one system.
    if (g_api.ObjGetState(g_hCluster, objectKind, name.c_str(), 0, &state, info) != 0) {
        // No StateInfo owns the list yet, so a list left behind by a failed call has to be
        // released by hand before null goes back.
        if (state) g_api.FreeStateInfo(state);
        return nullptr;
    }
    // A call that succeeds but delivers no list also ends as a null StateInfo, and the callers
    // treat that like a failed call.
    return StateInfo(state);
}

// Steps 2.1 to 2.4 on one resource of the agent type: whether it is the enqueue resource's
// replication partner. nullopt after a failed API call.
enum class Partner { No, Yes };
// The three answers steer the caller's loop: No moves on to the next resource, Yes ends the search
// with this one, and nullopt abandons the whole search. The checks run from role to SAPSID to
// resource name and stop at the first mismatch, so the last message logged tells which one refused
// the resource.
std::optional<Partner> CheckPartner(const std::string& res, const std::string& enqResource,
                                    int kind) {
    Log('N', 50306, "Got Resource [{}] of type ZERUR04. Checking for [{}].", res, "InstType");
    auto type = ReadAttribute(res, "InstType", 50307, 50308, AttrTexts::Placement);
    if (!type) return std::nullopt;
    // The role must belong to the same kind as the enqueue server: for the kind whose role is
    // AENQREP, a resource with JENQREP is refused. A null role means nothing can match, and it has
    // to be tested before the comparison uses it.
    const char* partner = RoleOfKind(g_params->enqrep, kind);
    if (!partner || !SameIgnoringCase(*type, partner)) {
        Log('N', 50330, "Resource [{}] is of type ZERUR04 but NOT [A/J]ENQREP.", res);
        return Partner::No;
    }
    Log('N', 50309, "Resource's [{}] InstType is [{}].", res, *type);
    auto repSid = ReadAttribute(res, "SAPSID", 50310, 50311, AttrTexts::Placement);
    if (!repSid) return std::nullopt;
    Log('I', 50312, "Got SAPSID = [{}] for Resource [{}].", *repSid, res);
    // The enqueue server's SAPSID is read anew for each candidate that passed the role check, so a
    // failed read here also ends the search.
    auto enqSid = ReadAttribute(enqResource, "SAPSID", 50313, 50314, AttrTexts::Placement);
    if (!enqSid) return std::nullopt;
    Log('I', 50315, "Got SAPSID = [{}] for Resource [{}].", *enqSid, enqResource);
    if (!SameIgnoringCase(*repSid, *enqSid)) {
        Log('N', 50329, "SAPSID for ENQREP [{}] does NOT match with ENQUEUE [{}].", *repSid,
            *enqSid);
        return Partner::No;
    }
    Log('I', 50316, "SAPSID for the ENQUEUE [{}] and ENQREP [{}] matched.", *enqSid, *repSid);
    auto enqName = ReadAttribute(res, "EnqSrvResName", 50317, 50318, AttrTexts::Placement);
    if (!enqName) return std::nullopt;
    Log('I', 50319, "Got [{}] = [{}] for Resource [{}].", "EnqSrvResName", *enqName, res);
    // An equal SAPSID is not enough, as the replication server must also name this very enqueue
    // resource. With enqResource "enq", a candidate of the same SAPSID that names "enq2" is
    // refused, while "ENQ" is accepted because case is ignored.
    if (!SameIgnoringCase(*enqName, enqResource)) {
        Log('N', 50328,
            "EnqSrvResName attribute value[{}] for ENQREP Resource [{}] does \t\t\t\t\t\t\t\t\tNOT "
            "match with ENQUEUE Server Resource Name.",
            *enqName, res);
        return Partner::No;
    }
    Log('I', 50320,
        "EnqSrvResName attribute [{}] of ENQREP Server Resource [{}]  \t\t\t\t\t\t\t\t\tmatched "
        "with ENQUEUE Server Resource Name [{}]",
        *enqName, res, enqResource);
    return Partner::Yes;
}

// Steps 2.4 and 2.5: brings the group online where the partner runs. Sets result, found and
// triedSystem.
void OnlineWherePartnerRuns(const std::string& partner, const std::string& group, int& result,
                            bool& found, std::string& triedSystem) {
    // If the state cannot be read, the three outputs keep what the caller set before the search:
    // kTriggerNotDone, false and an empty system name.
    StateInfo state = GetState(RULO_OBJ_RESOURCE, partner, nullptr);
    if (!state) {
        ApiFailed(50321, "RuloObjGetState API failed with error for the Resource [{}].", partner);
        return;
    }
    // The first system with the partner online ends the walk, whether or not the group can then be
    // brought online there. With offline, faulted, online on three systems, the first two are
    // logged and skipped and the third is tried.
    for (int i = 0; i < state->count; ++i) {
        const std::string sys = state->entries[i].system;
        // Only the exact online state counts, so a faulted partner is passed over just like an
        // offline one.
        if (state->entries[i].state != RULO_STATE_ONLINE) {
            Log('N', 50327, "system [{}] is not right one to online the ENQUEUE Server Group.",
                sys);
            found = false;
            result = kTriggerNotDone;
            continue;
        }
        Log('I', 50322, "Found the right node to failover the ENQUEUE Server Service Group.");
        // Both outputs are set before the online attempt, so they also hold when it fails. A
        // caller must therefore read found as "a running partner was seen" and take success from
        // result alone.
        found = true;
        triedSystem = sys;
        CntlInfo info = FillCntl(RULO_CNTL_ONLINE, {});
        if (!info) {
            ApiFailed(50323, "RuloFillCntlInfo API failed with error.");
            result = kTriggerNotDone;
            return;
        }
        Log('I', 50324, "Failing Over the ENQUEUE Server Service Group[{}] onto the Node [{}].",
            group, sys);
        if (g_api.GrpOnline(g_hCluster, group.c_str(), sys.c_str(), 0, info.get()) != 0) {
            ApiFailed(50325, "RuloGrpOnline API failed with error.");
            // A rejected online request gives kTriggerFailed, whereas a control block that could
            // not be built gives kTriggerNotDone, so the caller can tell an attempt that failed
            // from one never made.
            result = kTriggerFailed;
            return;
        }
        Log('N', 50326, "The Group [{}] is failed over to the node [{}] successfully.", group, sys);
        result = kTriggerOnlined;
        return;
    }
    // Reached only when no entry was online, which includes an empty list. The found flag is then
    // still false and triedSystem still empty.
    Log('N', 50327,
        "The corresponding Replication Server is Offline on all the nodes in the cluster.");
    result = kTriggerNotDone;
}

}  // namespace

// Lists the resources of the agent type, lets CheckPartner pick the replication server of
// enqResource and hands that one to OnlineWherePartnerRuns. The requested system is only logged
// here and does not influence the choice. On return, found and triedSystem tell whether a running
// partner was seen and on which system the group was tried, while the return value tells how the
// attempt ended.
int OnlineEnqueueOnCorrespondingEnqrepNode(const std::string& enqResource, const std::string& group,
                                           const std::string& system, bool& found, int kind,
                                           std::string& triedSystem) {
    // These start values are the answer for every early exit below, so an API failure needs no
    // assignment of its own before it returns.
    int result = kTriggerNotDone;
    found = false;
    triedSystem.clear();
    Log('I', 50301,
        "OnlineEnqueueOnCorrespondingEnqrepNode called with enq_res_name [{}], \t\t\t\tgroup_name "
        "[{}], sys_name [{}].",
        enqResource, group, system);
    // The lambda lets each early return leave the search but still reach the closing message with
    // the return code.
    [&] {
        CntlInfo info = FillCntl(RULO_CNTL_TYPE, {g_params->agentType});
        if (!info) {
            ApiFailed(50302, "RuloFillCntlInfo API failed with error for the local cluster.");
            return;
        }
        RuloNameList* raw = nullptr;
        std::int32_t rc = g_api.ObjGetNames(g_hCluster, RULO_OBJ_RESOURCE, 0, &raw, info.get());
        // Ownership is taken before rc is looked at, so a list delivered along with an error is
        // released too.
        NameList names(raw);
        info.reset();
        if (rc != 0) {
            ApiFailed(50303, "RuloObjGetNames API failed with error for the local cluster.");
            return;
        }
        // A successful call may deliver no list at all; it then counts as zero resources and takes
        // the same exit as an empty one.
        const int count = names ? names->count : 0;
        if (count == 0) {
            Log('E', 50305, "No objects of type ZERUR04 found in the cluster.");
            return;
        }
        Log('I', 50304, "[{}] Objects of type ZERUR04 found in the cluster.", count);
        for (int i = 0; i < count; ++i) {
            const std::string res = names->names[i];
            auto partner = CheckPartner(res, enqResource, kind);
            // An unreadable attribute stops the search instead of skipping the resource, since
            // that resource might have been the partner.
            if (!partner) return;
            if (*partner == Partner::No) {
                result = kTriggerNotDone;
                continue;
            }
            // Only the first partner is looked at.
            OnlineWherePartnerRuns(res, group, result, found, triedSystem);
            return;
        }
        // Reached only when every resource of the type was checked and refused.
        Log('N', 50330, "No Corresponding Replication Server found for the Enqueue Server.");
        result = kTriggerNotDone;
    }();
    // This branch follows found, not result: the first message also appears when the partner was
    // seen running but the online request failed, and then carries that return code.
    if (found)
        Log('N', 50330,
            "Corresponding Replication Server found for the Enqueue Server. Exiting with Return "
            "code [{}]",
            result);
    else
        Log('N', 50337,
            "No Corresponding Replication Server found Online for the Enqueue Server.Exiting with "
            "Return code [{}]",
            result);
    return result;
}

// Works in three stages: confirm that the enqueue resource named by repResource is its
// counterpart, choose a target from the states of that resource, then check that the group is
// offline on the target and request it online. Unreadable data or a mismatch gives
// kTriggerNotDone; having no target, or a group that is not offline there, gives kTriggerFailed.
int OnlineEnqrepOnAppropriateClusNode(const std::string& repResource, const std::string& group,
                                      const std::string& system,
                                      const std::optional<std::string>& faultedSystem, int kind) {
    Log('I', 50401,
        "OnlineEnqrepOnAppropriateClusNode called with rep_res_name [{}], \t\t\t\t\tgroup_name "
        "[{}], sys_name [{}], fault_system [{}].",
        repResource, group, system, faultedSystem.value_or(""));
    auto enq = ReadAttribute(repResource, "EnqSrvResName", 50402, 50403, AttrTexts::Placement);
    if (!enq) return kTriggerNotDone;
    Log('I', 50404, "Got [{}] = [{}] for Resource [{}].", "EnqSrvResName", *enq, repResource);

    auto type = ReadAttribute(*enq, "Type", 50405, 50406, AttrTexts::Placement);
    if (!type) return kTriggerNotDone;
    // The name in EnqSrvResName could denote any resource, so its type is checked before its
    // InstType and SAPSID are read and compared.
    if (!SameIgnoringCase(*type, g_params->agentType)) {
        Log('E', 50432, "Got [{}] = [{}] for Resource [{}].", "Type", *type, *enq);
        return kTriggerNotDone;
    }
    Log('I', 50407, "Got [{}] = [{}] for Resource [{}].", "Type", *type, *enq);

    auto instType = ReadAttribute(*enq, "InstType", 50409, 50410, AttrTexts::Placement);
    if (!instType) return kTriggerNotDone;
    // The counterpart must be an enqueue server of the same kind: a JENQUEUE resource is refused
    // where the kind's role is AENQUEUE. A null role refuses as well.
    const char* partner = RoleOfKind(g_params->enqueue, kind);
    if (!partner || !SameIgnoringCase(*instType, partner)) {
        Log('E', 50431, "Got [{}] = [{}] for Resource [{}].", "InstType", *instType, *enq);
        return kTriggerNotDone;
    }
    Log('I', 50411, "Got [{}] = [{}] for Resource [{}].", "InstType", *instType, *enq);

    auto repSid = ReadAttribute(repResource, "SAPSID", 50412, 50413, AttrTexts::Placement);
    if (!repSid) return kTriggerNotDone;
    Log('I', 50414, "Got SAPSID = [{}] for Resource [{}].", *repSid, repResource);
    auto enqSid = ReadAttribute(*enq, "SAPSID", 50415, 50416, AttrTexts::Placement);
    if (!enqSid) return kTriggerNotDone;
    Log('I', 50417, "Got SAPSID = [{}] for Resource [{}].", *enqSid, *enq);
    if (!SameIgnoringCase(*repSid, *enqSid)) {
        Log('E', 50430, "SAPSID for the ENQREP [{}] and ENQUEUE [{}] didn't matched.", *repSid,
            *enqSid);
        return kTriggerNotDone;
    }
    Log('I', 50418, "SAPSID for the ENQREP [{}] and ENQUEUE [{}] matched.", *repSid, *enqSid);

    Log('N', 50419, "Checking the state of the [A/J]ENQUEUE Resource [{}].", *enq);
    // Stays empty until a system qualifies, and empty is what the check after the walk takes as
    // "none found".
    std::string target;
    {
        StateInfo state = GetState(RULO_OBJ_RESOURCE, *enq, nullptr);
        if (!state) {
            ApiFailed(50420, "RuloObjGetState API failed with error for the Resource [{}].", *enq);
            return kTriggerNotDone;
        }
        // The requested system wins at once if the enqueue server is not online there. Among the
        // other systems each qualifying one overwrites the one before, so the last stands.
        // Example: CLUS1 is requested and runs the enqueue server, CLUS2 and CLUS3 are free and
        // none is faulted; target becomes CLUS2, then CLUS3.
        for (int i = 0; i < state->count; ++i) {
            const std::string sys = state->entries[i].system;
            const bool enqOnline = state->entries[i].state == RULO_STATE_ONLINE;
            if (SameIgnoringCase(sys, system)) {
                if (!enqOnline) {
                    Log('I', 50422,
                        "Found the right node to failover the ENQREP Server Service Group.");
                    target = sys;
                    // Leaving the walk here keeps later systems from overwriting the requested
                    // one, which itself replaces any target found earlier.
                    break;
                }
                Log('N', 50421,
                    "system [{}] is not right one to online the [A/J]ENQREP Server "
                    "Group.\t\t\t\t\t\t\t\t\t\t The Enqueue Server is Online on this node.",
                    sys);
            } else if (faultedSystem && SameIgnoringCase(sys, *faultedSystem)) {
                Log('N', 50423,
                    "system [{}] is not right one to online the [A/J]ENQREP Server "
                    "Group.\t\t\t\t\t\t\t\t\t The Replication Server is Faulted on this node.",
                    sys);
            } else if (enqOnline) {
                Log('N', 50424,
                    "system [{}] is not right one to online the [A/J]ENQREP Server "
                    "Group.\t\t\t\t\t\t\t\t\t\t The Enqueue Server is Online on this node.",
                    sys);
            } else {
                target = sys;
            }
        }
    }
    if (target.empty()) {
        Log('C', 50429, "No right target system found for ENQREP Server Group to failover.");
        return kTriggerFailed;
    }

    Log('I', 50425, "Target system [{}].", target);
    // Declared outside the block so that the states outlive the system filter, which is released
    // at the block's end.
    StateInfo groupState;
    {
        // The filter limits the group's states to the target, because the loop below accepts any
        // offline entry and does not compare system names.
        CntlInfo info = FillCntl(RULO_CNTL_SYSTEM, {target.c_str()});
        if (!info) {
            ApiFailed(50302, "RuloFillCntlInfo API failed with error for the local cluster.");
            return kTriggerNotDone;
        }
        groupState = GetState(RULO_OBJ_GROUP, group, info.get());
        if (!groupState) {
            ApiFailed(50924, "RuloObjGetState API failed with error.");
            return kTriggerNotDone;
        }
    }
    // An empty list names no system.
    Log('I', 50900, "Number of systems [{}] and the system name [{}].", groupState->count,
        groupState->count > 0 ? groupState->entries[0].system : "");
    // Only an exact offline state clears the way; online, faulted or any other value is logged and
    // refused. An empty list leaves the flag false, so a group whose state is unknown is not
    // brought online.
    bool offline = false;
    for (int i = 0; i < groupState->count && !offline; ++i) {
        if (groupState->entries[i].state == RULO_STATE_OFFLINE) {
            Log('I', 50901,
                "The Group [{}] is Offline on the target node [{}]. Going to failover the group "
                "...",
                group, target);
            offline = true;
        } else {
            Log('E', 50922, " The Group [{}] is NOT Offline on the target node [{}].", group,
                std::string(groupState->entries[i].system));
        }
    }
    if (!offline) {
        Log('E', 50923, " The Group [{}] is NOT Offline on the target node [{}].", group, target);
        return kTriggerFailed;
    }

    CntlInfo info = FillCntl(RULO_CNTL_ONLINE, {});
    if (!info) {
        ApiFailed(50425, "RuloFillCntlInfo API failed with error.");
        return kTriggerNotDone;
    }
    Log('I', 50426, "Failing Over the [A/J]ENQREP Server Service Group[{}] onto the Node [{}].",
        group, target);
    // A rejected request gives kTriggerNotDone here, unlike in OnlineWherePartnerRuns, where it
    // gives kTriggerFailed.
    if (g_api.GrpOnline(g_hCluster, group.c_str(), target.c_str(), 0, info.get()) != 0) {
        ApiFailed(50427, "RuloGrpOnline API failed with error.");
        return kTriggerNotDone;
    }
    Log('I', 50428, "The Group [{}] is failed over to the node [{}] successfully.", group, target);
    return kTriggerOnlined;
}

}  // namespace triggers
