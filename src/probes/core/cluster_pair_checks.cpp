/*
 * Judges a node and writes the verdict, with a readable text, into the node's own check option in
 * the shared MirelDb tree. Three of the checks go through readPair, which finds the option and
 * places the node in the cluster pair. A secondary node is compared with the primary cluster, a
 * primary node or one without a pair passes, and a node of neither is not compared at all. The
 * fourth check ignores the pair and looks for files on the node itself. Where sub-options are
 * judged, one failure among them fails the option.
 */
#include "probes/core/cluster_pair_checks.h"

#include <vector>

#include "engine/zr_node.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "ncim/node.h"
#include "platform/format.h"
#include "repository/check_option.h"
#include "repository/cluster_dr.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"

namespace {

// Ids for FormatResourceMessage. The fixed unsigned type is there because values such as
// 0xC00A00AE have the top bit set and do not fit a signed 32-bit integer.
enum : std::uint32_t {
    kMsgStatus = 0xC00A00AE,
    kMsgPassed = 0xC00A0014,
    kMsgFailed = 0x4001012F,
    kMsgReason = 0xC00A00AC,
    kMsgAttribute = 0xC00A00C8,
    kMsgGroup = 0xC00A0064,
    kMsgResourceType = 0xC00A0066,
    kMsgNoTrigger = 0xC00A0076,
    kMsgTriggers = 0xC00A00B0,
    kMsgInternalError = 0xC00A004A,
    kMsgInNeither = 0xC00A00D1,
};

// Builds the text stored with an option or sub-option. The reason is appended only for
// kStatusFailed; any other status gives the passed text and drops it, so callers may pass a reason
// without testing the status first.
std::wstring levelText(DbKey* key, int status, const std::wstring& reason) {
    std::wstring text =
        asCheckOption(key).getDisplayTitle() + L"\r\n\r\n" + FormatResourceMessage(kMsgStatus);
    if (status != kStatusFailed) return text + FormatResourceMessage(kMsgPassed);
    return text + FormatResourceMessage(kMsgFailed) + L"\r\n\r\n" +
           FormatResourceMessage(kMsgReason) + reason;
}

// Where the node stands in the pair.
enum class Place { NoPair, Primary, Secondary, Neither };

// The keys point into the MirelDb tree and are not freed here. While place is NoPair, primary,
// secondary and both names stay empty, so a check must look at place before it uses them.
struct Pair {
    DbKey* option = nullptr;
    DbKey* primary = nullptr;
    DbKey* secondary = nullptr;
    Place place = Place::NoPair;
    std::wstring primaryName, secondaryName;
};

// False when the node has no result key or no option of the CheckID.
bool readPair(const std::wstring& node, int checkId, Pair& p) {
    // A backslash separates levels in a key path, so a name such as A\B would address a key below
    // another host; it is rejected before the path is built.
    if (!MirelDb || node.empty() || node.find(L'\\') != std::wstring::npos) return false;
    DbKey* host = MirelDb->getKey(L"Results\\Hosts\\" + node);
    // Set before the clusters are counted, so a true result guarantees p.option even when place
    // stays NoPair.
    p.option = host ? MirelDb->getCheckOption(checkId, host) : nullptr;
    if (!p.option) return false;
    const std::vector<DbKey*> clusters = MirelDb->getClusters();
    if (clusters.size() < 2) return true;
    // Only the first two clusters count, and only the first is asked for its role. If clusters[0]
    // is not primary, clusters[1] is taken as the primary without being asked.
    const bool firstPrimary = asClusterDR(clusters[0]).isPrimary();
    p.primary = firstPrimary ? clusters[0] : clusters[1];
    p.secondary = firstPrimary ? clusters[1] : clusters[0];
    p.primaryName = asClusterDR(p.primary).getName();
    p.secondaryName = asClusterDR(p.secondary).getName();
    // The primary is asked first, so a node found in both clusters counts as Primary and is not
    // compared.
    if (asClusterDR(p.primary).getSystem(node))
        p.place = Place::Primary;
    else if (asClusterDR(p.secondary).getSystem(node))
        p.place = Place::Secondary;
    else
        p.place = Place::Neither;
    return true;
}

// Why a node of neither cluster fails, at every level of its option: nothing was compared.
std::wstring inNeither(const std::wstring& node, const Pair& p) {
    return FormatResourceMessage(kMsgInNeither, node, p.primaryName, p.secondaryName);
}

// Both keys there and equal as key-tree texts, case ignored.
bool sameKeys(const DbKey* a, const DbKey* b) {
    // The null tests keep a missing key away from CompareKeys. An item absent from both clusters
    // therefore counts as different, not as equal.
    return a && b && DiscoveryRepositoryOps::CompareKeys(a, b) == 0;
}

DbKey* attributeOf(DbKey* object, const std::wstring& name) {
    return object ? object->getKey(L"Attributes\\" + name) : nullptr;
}

CheckResult writeOption(DbKey* option, int status, const std::wstring& summary) {
    auto opt = asCheckOption(option);
    opt.setStatus(status);
    opt.setErrorMsg(levelText(option, status, summary));
    return status == kStatusPassed ? kCheckOk : kCheckFail;
}

}  // namespace

// Decides on the single SecureClus attribute. The place test comes before the comparison, so the
// attribute is looked up only when both cluster keys are set. The reason goes through summary(),
// from which writeOption gets its text.
CheckResult CClusterCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                           const wchar_t*) {
    TRACE_SCOPE(L"CClusterCheck::GetCheckSummary");
    beginRun(status, capacity, node);
    Pair p;
    if (!readPair(lastNode(), checkId(), p)) return kCheckFail;
    int st = kStatusPassed;
    if (p.place == Place::Neither) {
        st = kStatusFailed;
        setSummary(inNeither(lastNode(), p));
    } else if (p.place == Place::Secondary && !sameKeys(attributeOf(p.primary, L"SecureClus"),
                                                        attributeOf(p.secondary, L"SecureClus"))) {
        st = kStatusFailed;
        setSummary(
            FormatResourceMessage(kMsgAttribute, L"SecureClus", p.primaryName, p.secondaryName));
    }
    return writeOption(p.option, st, summary());
}

// Works from the bottom up: attributes decide their group and groups decide the option. If one of
// three attributes differs, gs becomes failed and then optStatus, while the two equal attributes
// keep their own pass. A primary node also runs the loop, which writes its groups as passed.
CheckResult CSrvcGrpCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                           const wchar_t*) {
    TRACE_SCOPE(L"CSrvcGrpCheck::GetCheckSummary");
    beginRun(status, capacity, node);
    Pair p;
    if (!readPair(lastNode(), checkId(), p)) return kCheckFail;
    int optStatus = kStatusPassed;
    if (p.place == Place::Neither) setSummary(inNeither(lastNode(), p));
    if (p.place != Place::NoPair) {
        for (DbKey* g : asCheckOption(p.option).getSubOptions(2)) {
            const std::wstring title = asCheckOption(g).getDisplayTitle();
            int gs = kStatusPassed;
            if (p.place == Place::Neither) {
                gs = kStatusFailed;
            } else if (p.place == Place::Secondary) {
                DbKey* pg = asClusterDR(p.primary).getGroup(title);
                DbKey* sg = asClusterDR(p.secondary).getGroup(title);
                // A group that either cluster lacks leaves nothing to compare: the group fails and
                // its attribute options are not written.
                if (!pg || !sg) {
                    gs = kStatusFailed;
                } else {
                    for (DbKey* a : asCheckOption(g).getSubOptions(2)) {
                        const std::wstring name = asCheckOption(a).getDisplayTitle();
                        const int as =
                            sameKeys(attributeOf(pg, name), attributeOf(sg, name)) ? 1 : 2;
                        asCheckOption(a).setStatus(as);
                        asCheckOption(a).setErrorMsg(
                            levelText(a, as,
                                      FormatResourceMessage(kMsgAttribute, name, p.primaryName,
                                                            p.secondaryName)));
                        if (as == kStatusFailed) gs = kStatusFailed;
                    }
                }
            }
            asCheckOption(g).setErrorMsg(levelText(
                g, gs,
                p.place == Place::Neither
                    ? summary()
                    : FormatResourceMessage(kMsgGroup, title, p.primaryName, p.secondaryName)));
            asCheckOption(g).setStatus(gs);
            if (gs == kStatusFailed) optStatus = kStatusFailed;
        }
    }
    return writeOption(p.option, optStatus, summary());
}

// Compares each resource type as a whole key, not attribute by attribute. A type that either
// cluster lacks fails through the null test in sameKeys.
CheckResult CRuloResourceTypeCheck::GetCheckSummary(wchar_t* status, int capacity,
                                                    const wchar_t* node, const wchar_t*) {
    TRACE_SCOPE(L"CRuloResourceTypeCheck::GetCheckSummary");
    beginRun(status, capacity, node, false);
    Pair p;
    if (!readPair(lastNode(), checkId(), p)) return kCheckFail;
    int optStatus = kStatusPassed;
    if (p.place == Place::Neither) setSummary(inNeither(lastNode(), p));
    if (p.place != Place::NoPair) {
        // Neither message names the resource type, so one text serves all sub-options and is
        // formatted once, outside the loop.
        const std::wstring reason =
            p.place == Place::Neither
                ? summary()
                : FormatResourceMessage(kMsgResourceType, p.primaryName, p.secondaryName);
        for (DbKey* t : asCheckOption(p.option).getSubOptions(2)) {
            const std::wstring title = asCheckOption(t).getDisplayTitle();
            int ts = kStatusPassed;
            if (p.place == Place::Neither)
                ts = kStatusFailed;
            else if (p.place == Place::Secondary)
                ts = sameKeys(asClusterDR(p.primary).getResourceType(title),
                              asClusterDR(p.secondary).getResourceType(title))
                         ? kStatusPassed
                         : kStatusFailed;
            asCheckOption(t).setErrorMsg(levelText(t, ts, reason));
            asCheckOption(t).setStatus(ts);
            if (ts == kStatusFailed) optStatus = kStatusFailed;
        }
    }
    return writeOption(p.option, optStatus, summary());
}

// Narrows down in steps that each need the one before: option, node object, discovered facts,
// cluster home, trigger folder, files. Once the option is found, a step that cannot be completed
// writes a failure to it, while a confirmed absence of software or folder returns kCheckOk.
CheckResult CTriggersCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                            const wchar_t* domain) {
    TRACE_SCOPE(L"CTriggersCheck::GetCheckSummary");
    const std::wstring name = node ? node : L"";
    NCIMNode ncim(name);
    // A node not reached throws at the first read, which reports it.
    (void)ncim.Connect(name);
    const std::wstring keep = summary();
    beginRun(status, capacity, node);
    setSummary(keep);  // this check leaves the summary as it was
    DbKey* option = hostOption(node);
    if (!option) return kCheckFail;
    // The node object the host recorded; without it the folder cannot be formed.
    DbKey* nodeKey = MirelDb->getKey(L"Hosts\\" + name);
    if (!nodeKey)
        return writeOption(option, kStatusFailed,
                           internalError(L"The node has no node object to reach its files by."));
    DiscoveryInfo info;
    // Without facts the cluster's folder is unknown: no trigger was looked for.
    if (int rc = info.CacheNodeInfo(domain ? domain : L"", name); rc != 0)
        return writeOption(option, kStatusFailed, noDiscoveredFacts(rc));
    // A node without the cluster software, or without a trigger folder, has no trigger to look
    // at: it passes with nothing written. Cluster details or a folder that could not be read
    // are not taken for either.
    std::wstring home;
    const NodeAnswer software = info.ReadClusterHome(home);
    if (software == NodeAnswer::Absent) {
        MIREL_LOG(kDbgInfo, L"No cluster software on %s: no trigger to look at", name);
        return kCheckOk;
    }
    if (software == NodeAnswer::Unreadable)
        return writeOption(option, kStatusFailed,
                           internalError(L"The cluster software's home folder of the node was "
                                         L"not read by its discovery."));
    // The plug-in's own copy of the node object, rebuilt from the host's key.
    zrNode remote(*nodeKey);
    std::wstring folder;
    remote.GetRemotePath(folder, home + L"\\bin\\Triggers");
    // Stays 0 when GetRemotePath leaves folder empty, because FindFile is then not called. The
    // message further down shows (0) in that case and names the path built from home instead.
    std::uint32_t error = 0;
    const NodeAnswer folderAnswer =
        folder.empty() ? NodeAnswer::Unreadable : remote.FindFile(folder, &error);
    if (folderAnswer == NodeAnswer::Absent) {
        MIREL_LOG(kDbgInfo, L"No trigger folder %s on %s", folder, name);
        return kCheckOk;
    }
    const std::vector<DbKey*> files = asCheckOption(option).getSubOptions(2);
    // Statuses are gathered here and written only after the whole loop has succeeded. If the
    // second of three files is Unreadable, the loop stops with two entries and the method returns
    // before any file's option is changed.
    std::vector<int> states;
    states.reserve(files.size());
    bool unread = folderAnswer == NodeAnswer::Unreadable;
    for (std::size_t i = 0; i < files.size() && !unread; ++i) {
        const NodeAnswer a =
            remote.FindReadableFile(folder, asCheckOption(files[i]).getDisplayTitle(), &error);
        unread = a == NodeAnswer::Unreadable;
        states.push_back(a == NodeAnswer::Present ? kStatusPassed : kStatusFailed);
    }
    if (unread)
        return writeOption(option, kStatusFailed,
                           internalError(plat::wsprintf(
                               L"The trigger folder %s of the node could not be read "
                               L"(%u).",
                               folder.empty() ? home + L"\\bin\\Triggers" : folder, error)));
    int optStatus = kStatusPassed;
    const std::wstring missing = FormatResourceMessage(kMsgNoTrigger, name);
    for (std::size_t i = 0; i < files.size(); ++i) {
        DbKey* f = files[i];
        const int st = states[i];
        asCheckOption(f).setStatus(st);
        asCheckOption(f).setErrorMsg(levelText(f, st, missing));
        if (st == kStatusFailed) optStatus = kStatusFailed;
    }
    const std::wstring reason = FormatResourceMessage(kMsgTriggers, name);
    asCheckOption(option).setErrorMsg(levelText(option, optStatus, reason));
    asCheckOption(option).setStatus(optStatus);
    return optStatus == kStatusPassed ? kCheckOk : kCheckFail;
}
