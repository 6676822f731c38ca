/*
 * Decides where one service group goes online and turns the decision into an exit code.
 * TriggerMain checks the arguments, loads the cluster library, opens the local cluster and hands
 * over to Decide, which looks for an enqueue resource first and for a replication resource only if
 * that gives none. Both searches run through FindResource, fed by a table of texts and roles. The
 * helpers read g_params, g_api and g_hCluster directly, so these must be set in that order before
 * a search, and they are torn down in reverse around the library's release.
 */
#include <cstring>
#include <exception>
#include <vector>

#include "platform/library.h"
#include "platform/system.h"
#include "platform/text.h"
#include "triggers/trigger_internal.h"

namespace triggers {

// Type and marker equal the constants in expandTemplate, so for this agent the log texts come out
// unchanged.
const TriggerParams kNwTrigger = {
    "nwtrigger", "ZERUR04", {"ENQUEUE", "AENQUEUE", "JENQUEUE"}, {"ENQREP", "AENQREP", "JENQREP"},
    "[A/J]",
};

// The null roles make FindResource skip the A and J comparisons, so an "AENQUEUE" resource counts
// as unrecognised here. The empty marker turns "[A/J]ENQREP" into "ENQREP" in the log.
const TriggerParams kWasTrigger = {
    "wastrigger", "RADOveVO", {"ENQUEUE", nullptr, nullptr}, {"ENQREP", nullptr, nullptr}, "",
};

// Points at a real table from the start, since expandTemplate and the role getters dereference it
// without a null check.
const TriggerParams* g_params = &kNwTrigger;
RuloApi g_api;
// Null also means "not open": LogText drops its line while this is null.
RuloHandle g_hCluster = nullptr;
ClusterApiError g_clusterApiError;

namespace {

plat::HMODULE g_library = nullptr;

// The function type is deduced from the RuloApi member passed in. A non-zero result of
// getProcAddress is a failure, and error then names the export that was not found.
template <typename Fn>
bool find(const char* name, Fn*& fn, std::string& error) {
    if (plat::getProcAddress(g_library, name, fn) == 0) return true;
    error = std::string("zoverer_ir.dll does not export ") + name;
    return false;
}

}  // namespace

// All or nothing: the functions are looked up into a local table, and g_api is replaced only after
// all 17 were found, so a failed load leaves no half-filled table behind.
bool LoadClusterApi(std::string& error) {
    std::uint32_t rc = plat::loadLibrary(L"zoverer_ir.dll", g_library);
    if (rc != 0) {
        error = "cannot load zoverer_ir.dll (error " + std::to_string(rc) + ")";
        return false;
    }
    RuloApi api;
    // The && chain stops at the first missing export, so error keeps that name and is not
    // overwritten by later lookups.
    bool ok = find("RuloApiInit", api.ApiInit, error) && find("RuloApiExit", api.ApiExit, error) &&
              find("RuloClusterOpenLocal", api.ClusterOpenLocal, error) &&
              find("RuloClusterClose", api.ClusterClose, error) &&
              find("RuloApiGetLastError", api.ApiGetLastError, error) &&
              find("RuloFreeError", api.FreeError, error) &&
              find("RuloLogAddMsg", api.LogAddMsg, error) &&
              find("RuloFillCntlInfo", api.FillCntlInfo, error) &&
              find("RuloFreeCntlInfo", api.FreeCntlInfo, error) &&
              find("RuloObjGetNames", api.ObjGetNames, error) &&
              find("RuloFreeObjNames", api.FreeObjNames, error) &&
              find("RuloObjGetAttribute", api.ObjGetAttribute, error) &&
              find("RuloAttrGetStr", api.AttrGetStr, error) &&
              find("RuloFreeStr", api.FreeStr, error) &&
              find("RuloObjGetState", api.ObjGetState, error) &&
              find("RuloFreeStateInfo", api.FreeStateInfo, error) &&
              find("RuloGrpOnline", api.GrpOnline, error);
    if (!ok) {
        UnloadClusterApi();
        return false;
    }
    g_api = api;
    return true;
}

// The table is emptied along with the handle because its pointers lead into the library just
// released. With no library loaded the call only clears the table, so it also serves the failed
// load.
void UnloadClusterApi() {
    if (g_library) plat::freeLibrary(g_library);
    g_library = nullptr;
    g_api = RuloApi{};
}

namespace detail {

// Makes one pass from left to right and does not rescan what it has written. For kWasTrigger, "No
// [A/J]ENQREP Resource of type ZERUR04" becomes "No ENQREP Resource of type RADOveVO". It works on
// the template before fmt fills it, so a group whose name contains "ZERUR04" keeps its name in the
// log.
std::string expandTemplate(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    constexpr std::string_view kType = "ZERUR04";
    constexpr std::string_view kMarker = "[A/J]";
    std::string_view type = g_params->agentType;
    std::string_view marker = g_params->ajMarker;
    for (std::size_t i = 0; i < text.size();) {
        // Near the end substr returns fewer characters than asked for; the shorter piece is
        // unequal to the constant and is copied one character at a time.
        if (text.substr(i, kType.size()) == kType) {
            out += type;
            i += kType.size();
        } else if (text.substr(i, kMarker.size()) == kMarker) {
            out += marker;
            i += kMarker.size();
        } else {
            out += text[i++];
        }
    }
    return out;
}

// The check for an open cluster sits in LogText, not here, so a direct caller must have g_hCluster
// and g_api set.
void logLine(char severity, int id, const std::string& text) {
    g_api.LogAddMsg(g_hCluster, severity, text.c_str(), 0, id, 0);
}

// Must run before FreeApiError, because it reads the API's own error. The record is reset first so
// that nothing of an earlier failure stays in it; the code is 0 when the API reports no last
// error.
void RecordApiError() {
    const RuloErrorInfo* e = g_api.ApiGetLastError();
    g_clusterApiError = ClusterApiError{};
    g_clusterApiError.kind = 33;
    g_clusterApiError.code = e ? std::int32_t(e->code) : 0;
}

void FreeApiError() { g_api.FreeError(); }

// Logs nothing itself: on null the caller reports through ApiFailed with its own message id, and
// the API's last error is still there to be recorded.
CntlInfo FillCntl(std::int32_t kind, std::initializer_list<const char*> texts) {
    RuloCntlInfo* info = nullptr;
    // An empty list is passed as a null array with count 0, as OnlineOnRequestedSystem does.
    std::int32_t rc = g_api.FillCntlInfo(kind, texts.size() ? texts.begin() : nullptr,
                                         std::int32_t(texts.size()), &info);
    if (rc != 0) {
        // A failed call may still have set the pointer; it is released here because no CntlInfo
        // owns it yet.
        if (info) g_api.FreeCntlInfo(info);
        return nullptr;
    }
    return CntlInfo(info);
}

// Works in two steps, the attribute and then its text, and each step has its own message id so the
// log shows which one failed. Failures are already logged and recorded on return, so callers only
// need to stop on nullopt.
std::optional<std::string> ReadAttribute(const std::string& resource, const char* attribute,
                                         int getAttributeFailId, int getStrFailId,
                                         AttrTexts texts) {
    RuloAttribute* attr = nullptr;
    if (g_api.ObjGetAttribute(g_hCluster, RULO_OBJ_RESOURCE, resource.c_str(), attribute, nullptr,
                              &attr, 0) != 0) {
        // The branches are written out because ApiFailed checks its text at compile time; a text
        // picked at run time would not pass as fmt::format_string.
        if (texts == AttrTexts::Search)
            ApiFailed(getAttributeFailId,
                      "RuloObjGetAttribute API failed with error for the Resource [{}].", resource);
        else
            ApiFailed(getAttributeFailId,
                      "RuloObjGetAttribute API failed with error for the resource [{}].", resource);
        return std::nullopt;
    }
    char* text = nullptr;
    if (g_api.AttrGetStr(attr, 0, 0, &text, nullptr) != 0) {
        if (text) g_api.FreeStr(text);
        if (texts == AttrTexts::Search)
            ApiFailed(getStrFailId, "RuloObjGetStr API failed with error for the Resource [{}].",
                      resource);
        else
            ApiFailed(getStrFailId, "RuloObjGetStr API failed with error for the attribute [{}].",
                      attribute);
        return std::nullopt;
    }
    // A null text from a successful call becomes an empty value, which differs from the nullopt of
    // a failure. The copy has to be made before the API's string is released.
    std::string value = text ? text : "";
    g_api.FreeStr(text);
    return value;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) { return plat::iequals(a, b); }

// Null has two causes: a kind outside the three, or a variant the agent lacks. For example, kEnqA
// with kWasTrigger.enqueue gives null, so callers must test the result before comparing with it.
const char* RoleOfKind(const RoleValues& roles, int kind) {
    switch (kind) {
        case kEnqPlain:
            return roles.plain;
        case kEnqA:
            return roles.a;
        case kEnqJ:
            return roles.j;
        default:
            return nullptr;
    }
}

}  // namespace detail

using namespace detail;

namespace {

// The texts in which the two searches differ (x11 to x16).
struct SearchTexts {
    int base;  // 50100 or 50200
    // A function rather than a reference, so that the roles are read through g_params at the time
    // of the search, after TriggerMain has chosen the agent.
    const RoleValues& (*roles)();
    std::string_view both, aFound, jFound, plainFound, none, found;
};

const RoleValues& enqueueRoles() { return g_params->enqueue; }
const RoleValues& enqrepRoles() { return g_params->enqrep; }

// These texts are formatted at run time, so the compiler does not match them to their inserts.
// FindResource passes three to "both" (A, J, group), only the group to "none" and two to the
// others; a placeholder without an insert makes fmt throw.
const SearchTexts kEnqueueSearch = {
    50100,
    enqueueRoles,
    "Both AENQUEUE [{}] and JENQUEUE[{}] of type ZERUR04 found in the group [{}].",
    "AENQUEUE Resource [{}] of type ZERUR04 found in the group [{}].",
    "JENQUEUE Resource [{}] of type ZERUR04 found in the group [{}].",
    "ENQUEUE Resource [{}] of type ZERUR04 found in the group [{}].",
    "No [A/J]ENQUEUE Resource of type ZERUR04 found in the group [{}].",
    "Found Rulo Resource [{}] for Enqueue Server in the group [{}].",
};

// The base is 100 higher, so the same step logs 50112 in the enqueue search and 50212 here.
const SearchTexts kEnqrepSearch = {
    50200,
    enqrepRoles,
    "Both AENQREP [{}] and JENQREP[{}] of type ZERUR04 found in the group [{}].",
    "AENQREP Resource [{}] of type ZERUR04 found in the group [{}].",
    "JENQREP Resource [{}] of type ZERUR04 found in the group [{}].",
    "ENQREP Resource [{}] of type ZERUR04 found in the group [{}].",
    "No [A/J]ENQREP Resource of type ZERUR04 found in the group [{}].",
    "Found Rulo Resource [{}] for Enqrep Server in the group [{}].",
};

// Lists the group's resources of the agent's type, sorts them by InstType and picks one. found
// becomes true only together with a kind other than kEnqNone; otherwise resource keeps what the
// caller had in it. An API failure and an empty result both return kEnqNone, and only the log
// tells them apart.
int FindResource(const SearchTexts& t, const std::string& group, std::string& resource,
                 bool& found) {
    const int x = t.base;
    const RoleValues& roles = t.roles();
    found = false;
    Log('I', x + 1, "Getting the resources of type ZERUR04 from the Service Group [{}].", group);
    CntlInfo info = FillCntl(RULO_CNTL_TYPE_IN_GROUP, {g_params->agentType, group.c_str()});
    if (!info) {
        ApiFailed(x + 2, "RuloFillCntlInfo API failed with error for the group [{}].", group);
        return kEnqNone;
    }
    RuloNameList* rawNames = nullptr;
    std::int32_t rc = g_api.ObjGetNames(g_hCluster, RULO_OBJ_RESOURCE, 0, &rawNames, info.get());
    // Ownership is taken before rc is looked at, so a list handed out by a failed call is released
    // as well.
    NameList names(rawNames);
    info.reset();
    if (rc != 0) {
        ApiFailed(x + 3, "RuloObjGetNames API failed with error for the group [{}].", group);
        return kEnqNone;
    }
    // A null list counts as empty; both end the search with a warning, not an error.
    const int count = names ? names->count : 0;
    if (count == 0) {
        Log('W', x + 5, "Objects of type ZERUR04 NOT found in the group [{}].", group);
        return kEnqNone;
    }
    Log('I', x + 4, "[{}] Objects of type ZERUR04 found in group [{}].", count, group);

    std::string plain, a, j;
    // There is no early exit: each later resource with the same role replaces the earlier one, so
    // of p1 and p2, both "ENQUEUE", p2 is kept.
    for (int i = 0; i < count; ++i) {
        std::string name = names->names[i];
        Log('I', x + 6, "Got Resource[{}] of type ZERUR04 from group [{}].", name, group);
        auto type = ReadAttribute(name, "InstType", x + 7, x + 8, AttrTexts::Search);
        // One unreadable InstType ends the whole search, even if a matching resource was already
        // seen. ReadAttribute has logged the reason.
        if (!type) return kEnqNone;
        Log('N', x + 9, "Resource's [{}] InstType is [{}].", name, *type);
        // Roles compare case-sensitively here: "enqueue" is no enqueue server.
        if (*type == roles.plain)
            plain = name;
        else if (roles.a && *type == roles.a)
            a = name;
        else if (roles.j && *type == roles.j)
            j = name;
        else
            Log('N', x + 10, "Resource's [{}] InstType is [{}].", name, *type);
    }

    int kind = kEnqNone;
    // J wins over A, and either wins over plain, whatever their order in the list. With both
    // variants present the log names both, but only the J resource is returned.
    if (!a.empty() && !j.empty()) {
        LogText('N', x + 11, t.both, a, j, group);
        kind = kEnqJ;
        resource = j;
    } else if (!a.empty()) {
        LogText('N', x + 12, t.aFound, a, group);
        kind = kEnqA;
        resource = a;
    } else if (!j.empty()) {
        LogText('N', x + 13, t.jFound, j, group);
        kind = kEnqJ;
        resource = j;
    } else if (!plain.empty()) {
        LogText('N', x + 14, t.plainFound, plain, group);
        kind = kEnqPlain;
        resource = plain;
    } else {
        LogText('N', x + 15, t.none, group);
        return kEnqNone;
    }
    found = true;
    // The chosen name is a copy in resource, so the list can be released before the last line is
    // logged.
    names.reset();
    LogText('I', x + 16, t.found, resource, group);
    return kind;
}

}  // namespace

int FindEnqueueResource(const std::string& group, std::string& resource, bool& found) {
    return FindResource(kEnqueueSearch, group, resource, found);
}

int FindEnqrepResource(const std::string& group, std::string& resource, bool& found) {
    return FindResource(kEnqrepSearch, group, resource, found);
}

namespace {

// The engine's own choice when no replication server decides: the enqueue group online on the
// system the engine asked for.
int OnlineOnRequestedSystem(const std::string& group, const std::string& system) {
    // Both failures return kTriggerNotDone, not kTriggerFailed, so the engine goes on with its own
    // online as usual.
    CntlInfo info = FillCntl(RULO_CNTL_ONLINE, {});
    if (!info) {
        ApiFailed(50010, "Failed to fill the control information.");
        return kTriggerNotDone;
    }
    Log('N', 50011, "Onlining the Service Group [{}] on the node [{}].", group, system);
    if (g_api.GrpOnline(g_hCluster, group.c_str(), system.c_str(), 0, info.get()) != 0) {
        ApiFailed(50012, "Failed to Online the group [{}] on system [{}].", group, system);
        return kTriggerNotDone;
    }
    Log('N', 50013, "Succesfully Onlined the group [{}] on system [{}].", group, system);
    return kTriggerOnlined;
}

// The replication search runs whenever the enqueue search sets found to false, which includes an
// enqueue search cut short by an API error.
int Decide(const std::string& system, const std::string& group, const std::string& reason,
           const std::optional<std::string>& faulted) {
    Log('I', 50001, "Cluster is opened with RuloClusterOpenLocal Successfully for operation.");
    // Both programs name themselves nwtrigger here.
    Log('N', 50004, "nwtrigger trigger is called with whyonlining[{}] for the group[{}].", reason,
        group);
    Log('N', 50005,
        "Checking for the Resource of type ZERUR04 with \t\t\t\t InstType = [A/J]ENQUEUE in the "
        "group [{}].",
        group);
    std::string resource;
    bool found = false;
    int kind = FindEnqueueResource(group, resource, found);
    if (found) {
        bool repFound = false;
        std::string tried;
        int rc =
            OnlineEnqueueOnCorrespondingEnqrepNode(resource, group, system, repFound, kind, tried);
        Log('I', 50009, "OnlineEnqueueOnCorrespondingEnqrepNode returned with exit code [{}].", rc);
        // repFound decides here, not rc: if the placement routine stopped before finding a
        // replication server, its code is only logged, and the group goes online on the system the
        // engine asked for.
        if (!repFound) {
            Log('C', 50009,
                "Corresponding Enqueue Replication Server either NOT Configured or NOT Online.");
            return OnlineOnRequestedSystem(group, system);
        }
        // A failed online request on the replication server's system is no failover.
        if (rc == kTriggerOnlined)
            Log('N', 50014,
                "Corresponding Enqueue Replication Server found Online and Enqueue Server is "
                "Failed over Successfully.");
        else
            Log('E', 50012, "Failed to Online the group [{}] on system [{}].", group, tried);
        return rc;
    }
    Log('N', 50015,
        "Checking for the Resource of type ZERUR04 with \t\t\t\t\t\tInstType = [A/J]ENQREP in the "
        "group [{}].",
        group);
    // resource and found are reused; FindResource sets found back to false before it does anything
    // else.
    kind = FindEnqrepResource(group, resource, found);
    if (found) return OnlineEnqrepOnAppropriateClusNode(resource, group, system, faulted, kind);
    Log('N', 50016,
        "No Resource existed of type ZERUR04 with \t\t\t\t\t\t InstType = [A/J]ENQREP in the group "
        "[{}]. Exiting the trigger ... ",
        group);
    return kTriggerNotDone;
}

// Fills the error record of a call that failed before the cluster was open and releases the
// API's error; nothing can be logged yet.
void FailedBeforeOpen() {
    // The order matters: the code is copied out before the API's error is released.
    RecordApiError();
    FreeApiError();
}

}  // namespace

// Each early return happens before the cluster is opened and gives kTriggerNotDone, so a refusal
// by the trigger leaves the engine to carry on.
int TriggerMain(const TriggerParams& params, int argc, char** argv, std::FILE* err) {
    g_params = &params;
    // argc counts the program name, so the three required arguments make it 4; a fifth entry is
    // the optional faulted system.
    if (argc < 4) {
        std::fprintf(err, "usage: %s <system> <service group> <whyonlining> [<faulted system>]\n",
                     params.program);
        return kTriggerNotDone;
    }
    const std::string system = argv[1];
    const std::string group = argv[2];
    const std::string reason = argv[3];
    std::optional<std::string> faulted;
    if (argc > 4) faulted = argv[4];
    // A group an administrator brings online by hand is left alone.
    if (reason == "MANUAL") return kTriggerNotDone;

    // An empty string means the system is available; otherwise the text is the reason, printed
    // under the program's name.
    if (std::string why = plat::systemUnavailable(); !why.empty()) {
        std::fprintf(err, "%s: %s\n", params.program, why.c_str());
        return kTriggerNotDone;
    }
    std::string why;
    if (!LoadClusterApi(why)) {
        std::fprintf(err, "%s: %s\n", params.program, why.c_str());
        return kTriggerNotDone;
    }
    int exitCode = kTriggerNotDone;
    // The handle is still null if either call fails, so no log line can be written; the failure
    // shows only in g_clusterApiError.
    if (g_api.ApiInit(0, 0) != 0) {
        FailedBeforeOpen();
    } else if (!(g_hCluster = g_api.ClusterOpenLocal(-1, 0))) {
        FailedBeforeOpen();
    } else {
        exitCode = Decide(system, group, reason, faulted);
        // Logged before the close because LogText needs the handle. The exit code is already
        // fixed: a failing close or exit call only fills the error record.
        Log('N', 50017, "Closing the Cluster with RuloClusterClose");
        if (g_api.ClusterClose(g_hCluster, 0) != 0) FailedBeforeOpen();
        g_hCluster = nullptr;
        if (g_api.ApiExit(0) != 0) FailedBeforeOpen();
    }
    // Comes last, since closing the cluster and ending the API go through pointers into the
    // library.
    UnloadClusterApi();
    return exitCode;
}

}  // namespace triggers
