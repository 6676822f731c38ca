// The system checks of a solution or option: which kinds exist is fixed here, which of them run,
// with which parameters and in which install modes, is data of the product description.
#include <algorithm>

#include "analysis/analysis.h"
#include "engine/zr_node.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/strings.h"
#include "foundation/utils.h"
#include "platform/files.h"
#include "repository/discovery_info.h"
#include "repository/message_key.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

// Whether folder\fileName exists and opens exclusively for writing (closed at once).
bool canWrite(const std::wstring& folder, const std::wstring& fileName) {
    // The open asks for write access with no sharing, so it fails when the file is missing,
    // read-only or held open by another process. OpenExisting keeps the probe from creating the
    // file it looks for, and the local File object closes the handle on return.
    plat::File file;
    return file.open(folder + L"\\" + fileName, plat::kAccessWrite, plat::kShareNone,
                     plat::Disposition::OpenExisting) == 0;
}

// An entry with this mode runs whatever mode DoSystemCheck is called with; an entry with another
// mode needs an exact match.
constexpr int kEveryMode = 10;
// KeyType of an option. Its OS message is preceded by the option's own title; a product without a
// KeyType is read as 2 and gets no title.
constexpr int kOptionKeyType = 3;

// Release architectures of the repository and node architectures of the OS record.
constexpr int kRelease64 = 1, kRelease32 = 0;
// The one node architecture the check compares with. Every other value counts as not x86, so a
// node with an unknown architecture fails a 32-bit release and passes a 64-bit one.
constexpr int kArchX86 = 1;
constexpr int kDriverSigningWarn = 1;

// Message ids of the captions and reasons.
enum : std::uint32_t {
    // The kReason texts are appended to the paragraph filed in the record. The kCaption texts head
    // the record and in most checks are also the text added to the short result of an error.
    kCaptionDriverSigning = 0x40090001,
    kCaptionOs = 0x40090004,
    kCaptionConfig = 0x4009004D,
    kReasonCluster = 0x4009004E,
    kCaptionRunOnce = 0x4009005D,
    kCaptionArchitecture = 0x40090078,
    kCaptionDriverWarning = 0x4009008A,
    kReasonDriverWarning = 0x4009008B,
    kReasonStaleConfig = 0x40090096,
    kReasonRemoteConsole = 0x4009009C,
    kReasonLocale = 0x4009009E,
    kCaptionError = 0x4009009F,
    kCaptionWarning = 0x8001012B,
    kDetailService = 0xC0090082,
};

std::wstring text(std::uint32_t id) { return FormatMessageLine(id); }

// Service states as ServiceIsRunning reports them, named by the entry's Param2.
int failingServiceState(const std::wstring& name) {
    // The numbers must stay equal to what ServiceIsRunning returns, since the caller compares the
    // two directly. An unknown name gives 0, and because the caller handles state 0 before
    // comparing, such an entry never fails on a state that was read.
    if (name == L"NOTINSTALLED") return 1;
    if (name == L"INSTALLED") return 2;
    if (name == L"NOTRUNNING") return 4;
    if (name == L"RUNNING") return 3;
    return 0;
}

// Returns the default whenever the read reports an error, so a missing property and an unreadable
// one look the same to the caller.
int intOr(const DbKey& key, const wchar_t* name, int missing) {
    int v = missing;
    return key.getIntProperty(name, v) == 0 ? v : missing;
}

// Where a failure goes: the solution's record, the caller's counts and the short result.
struct Recorder {
    // All members are references or bind to the caller's objects, so a Recorder must not outlive
    // the call that builds it. It is filled by position, and errors and warnings have the same
    // type: swapping them would still compile and would count failures on the wrong side.
    SolutionResult& record;
    const std::wstring& title;
    std::wstring& reason;
    std::vector<bool>& errors;
    std::vector<bool>& warnings;
    std::wstring& detail;

    // caption null: the record's caption stays as it is.
    void error(const std::wstring* caption, const std::wstring& detailText) {
        // The count grows only when the text was new, so the same reason filed twice for one
        // solution counts as one error.
        if (fileError(caption, detailText)) errors.push_back(false);
    }
    // Unlike most errors, most warnings pass no detail text and so leave the short result
    // unchanged. The title is set before the duplicate test, so the record is titled even when the
    // reason was already there.
    void warning(const std::wstring* caption, const std::wstring& detailText = {}) {
        record.title = title;
        if (!record.addWarning(reason)) return;
        warnings.push_back(false);
        if (caption) record.warningCaption = *caption;
        detail += detailText;
    }
    // The reason text as a warning captioned "Warning", or as an error captioned "Error" that
    // adds the reason itself to the short result.
    void byType(bool warn, std::uint32_t reasonId) {
        // The local variable hides the function of the same name for the rest of this method,
        // which is why the captions below are fetched with ::text.
        const std::wstring text = ::text(reasonId);
        reason += text;
        if (warn) {
            MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: Warnning occurs\n");
            const std::wstring caption = ::text(kCaptionWarning);
            warning(&caption);
        } else {
            const std::wstring caption = ::text(kCaptionError);
            error(&caption, text);
        }
    }
    // The texts of an error without counting one; false when the record held the reason
    // already, so nothing was added.
    bool fileError(const std::wstring* caption, const std::wstring& detailText) {
        // Split from error() so that a caller can file the text among the errors and count it
        // elsewhere, as the RuloConfig check does. The caption is replaced by each new failure
        // while the detail is appended to: after two errors the record shows the second caption
        // and the short result holds both.
        record.title = title;
        if (!record.addError(reason)) return false;
        if (caption) record.errorCaption = *caption;
        detail += detailText;
        return true;
    }
};

}  // namespace

// Returns 1 as soon as one platform entry matches, and 0 for an empty list. Version and server
// core must be equal, while service pack and OS level are lower bounds. An entry asking for 5.2,
// level 10 and service pack 1 accepts a 5.2 node of index 10 with service pack 1 or 2, and refuses
// it with service pack 0.
int CAnalysis::IsOSCompatible(std::vector<DbKey*> platforms, int major, int minor, int osLevel,
                              int servicePack, int serverCore) {
    TRACE_SCOPE(L"CAnalysis::IsOSCompatibleEx");
    MIREL_LOG(kDbgInfo, L"CAnalysis::IsOSCompatibleEx: Input majorVer=%d minorVer=%d\n", major,
              minor);
    // The entries' OSLevel is compared with this index, not with the raw osLevel. Type 9 has index
    // 10, for example, so it satisfies an OSLevel of 10.
    const int index = GetCheckMessageIndex(osLevel);
    for (const DbKey* entry : platforms) {
        if (!entry) continue;
        const int entryMajor = intOr(*entry, L"MajorVersion", 0);
        const int entryMinor = intOr(*entry, L"MinorVersion", 0);
        MIREL_LOG(kDbgInfo, L"CAnalysis::IsOSCompatibleEx: Platform majorVer=%d minorVer=%d\n",
                  entryMajor, entryMinor);
        // The defaults differ in strictness. A missing ServicePack becomes -1, which a node
        // without a service pack also meets; a missing OSLevel becomes 23, which shuts out every
        // lower index; a missing ServerCore asks for a node that is not server core.
        if (entryMajor == major && entryMinor == minor &&
            intOr(*entry, L"ServicePack", -1) <= servicePack &&
            intOr(*entry, L"OSLevel", 23) <= index && intOr(*entry, L"ServerCore", 0) == serverCore)
            return 1;
    }
    return 0;
}

// Runs the entries in order and goes on after a failure, so one call can file several. Nothing is
// returned: each new failure adds one element to errors or warnings, its text to the record at
// index, and for errors its detail to m_strDetailInfo, which this method appends to and does not
// reset. The reason is taken by value, so the caller's string stays as it was.
void CAnalysis::DoSystemCheck(std::wstring node, DbKey* product, const std::vector<DbKey*>& entries,
                              const DiscoveryInfo* reader, int index, std::wstring reason,
                              std::vector<bool>& errors, std::vector<bool>& warnings, int mode,
                              std::wstring displayTitle) {
    TRACE_SCOPE(L"CAnalysis::DoSystemCheck");
    MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck for product %s \n", displayTitle);
    // Leaving here, before ResultAt is reached, keeps the records untouched when there is nothing
    // to check.
    if (!product || entries.empty()) return;
    const OSDetails os = reader ? reader->GetOSDetails(1) : OSDetails();
    // A negative index is raised to 0 before the cast, which would otherwise turn it into a huge
    // position. The reason is shared by reference: the checks append to it and the Recorder files
    // it, so a check that has appended text and then decides to pass must clear it.
    Recorder rec{ResultAt(std::size_t(std::max(index, 0))),
                 displayTitle,
                 reason,
                 errors,
                 warnings,
                 m_strDetailInfo};

    for (DbKey* key : entries) {
        if (!key) continue;
        const MessageView entry = asMessage(key);
        const int entryMode = entry.getMode();
        // An entry runs when its mode equals the call's or is 10, and its Value is not 0. A
        // skipped entry leaves no trace in the record.
        if ((entryMode != mode && entryMode != kEveryMode) || entry.getValue() == 0) continue;
        const std::wstring name = entry.getName();
        const std::wstring param1 = entry.getParam1();
        // Type 0 makes a failure an error, 1 or more a warning. Only the Service, RemoteConsole
        // and SystemLocale checks use it; the others fix the weight themselves.
        const bool warnType = entry.getType() >= 1;

        if (name == L"OSArch") {
            // Without a repository the release counts as 32-bit. A release value other than 0 and
            // 1 matches neither condition, so the check passes on every node.
            const int release = MirelDb ? MirelDb->getReleaseArch() : 0;
            const bool wrong64 = release == kRelease64 && os.Architecture == kArchX86;
            const bool wrong32 = release == kRelease32 && os.Architecture != kArchX86;
            if (!wrong64 && !wrong32) continue;
            MIREL_LOG(kDbgInfo,
                      L"CAnalysis::DoSystemCheck: The processor architecture does not "
                      L"match \n");
            MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: The processor architecture is %d \n",
                      os.Architecture);
            MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: The Application is released for  %d \n",
                      release);
            reason += FormatArchitectureMessage(wrong64 ? 1 : 0);
            const std::wstring caption = text(kCaptionArchitecture);
            rec.error(&caption, caption);
        } else if (name == L"RunOnce") {
            // A result of 0 means that the named program is still pending, which is the failure.
            // Without a name or a reader nothing can be looked up and the entry passes.
            if (param1.empty() || !reader || reader->CheckRunOnceEntry(param1) != 0) continue;
            MIREL_LOG(kDbgInfo,
                      L"CAnalysis::DoSystemCheck: the VM RunOnce program has not been run\n");
            reason += FormatRunOnceMessage(1, param1);
            const std::wstring caption = text(kCaptionRunOnce);
            rec.error(&caption, caption);
        } else if (name == L"OS") {
            // A product without SupportedPlatforms puts no limit on the OS. With a list that has
            // no matching entry, the check fails.
            const DbKey* platforms = product->getKey(L"SupportedPlatforms");
            if (!platforms ||
                IsOSCompatible(platforms->getChildren(), os.MajorVersion, os.MinorVersion,
                               os.OSType, os.ServicePackMajorVersion, os.ServerCore) != 0)
                continue;
            MIREL_LOG(kDbgInfo,
                      L"CAnalysis::DoSystemCheck: the node does not have proper OS for "
                      L"the installation\n");
            // The entry's own text wins; otherwise the message is built from the product and the
            // node's OS facts.
            const std::wstring msg = entry.getMsgText();
            if (msg.empty()) {
                reason += FormatOSMessageForKey(product, os.OSType, os.ServicePackMajorVersion,
                                                os.ServerCore);
            } else {
                if (intOr(*product, L"KeyType", 2) == kOptionKeyType) {
                    std::wstring title;
                    (void)product->getStringProperty(L"DisplayTitle", title);
                    reason += title + L"\r\n\t";
                }
                reason += msg;
            }
            const std::wstring caption = text(kCaptionOs);
            rec.error(&caption, caption);
        } else if (name == L"DriverSigning") {
            const int minSetting = wideToInt(param1);
            const int minIndex = wideToInt(entry.getParam2());
            const int allowWarning = wideToInt(entry.getParam3());
            const int setting = reader ? reader->GetDriverSigningSetting() : 0;
            // Both bounds must be reached for the check to apply: the edition index and the policy
            // setting. With Param1=2 a node set to 1 passes; with Param2=11 a node of index 10
            // passes whatever its setting.
            if (GetCheckMessageIndex(os.OSType) < minIndex || setting < minSetting) continue;
            // Only setting 1 can be softened to a warning, and only if Param3 allows it. A node
            // set to 2 gets the error even with Param3=1.
            if (setting == kDriverSigningWarn && allowWarning >= 1) {
                MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: Warnning occurs\n");
                reason += text(kReasonDriverWarning);
                const std::wstring caption = text(kCaptionDriverWarning);
                rec.warning(&caption);
            } else {
                MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: driver signing change required\n");
                reason += FormatDriverSigningMessage();
                const std::wstring caption = text(kCaptionDriverSigning);
                rec.error(&caption, caption);
            }
        } else if (name == L"Service") {
            if (param1.empty()) continue;
            MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: do service check for service %s \n",
                      param1);
            const int state = ServiceIsRunning(node, param1);
            // A state that could not be read is no pass: the entry was not examined. It weighs
            // as much as the entry would have when it failed.
            if (state == 0) {
                reason += FormatServiceUnreadMessage(param1);
                if (warnType) {
                    const std::wstring caption = text(kCaptionWarning);
                    rec.warning(&caption);
                } else {
                    const std::wstring caption = text(kCaptionError);
                    rec.error(&caption, caption);
                }
                continue;
            }
            // The entry names the state that is a failure, not the one wanted: Param2=RUNNING
            // fails when the service runs. A service in another state passes.
            if (state != failingServiceState(entry.getParam2())) continue;
            std::wstring msgId;
            if (key->getStringProperty(L"MsgID", msgId) == 0 && wideToInt(msgId) != 0)
                reason += FormatMessageLine(std::uint32_t(wideToInt(msgId)), param1);
            else  // an entry without its own text still names the service it found wanting
                reason += text(kDetailService) + L"\r\n\t" + param1;
            // A Port narrows the failure to the case where the port is in use on the node. The
            // test comes after the text has been appended, so the reason has to be cleared, or
            // this text would run into the next failure's paragraph. Without a Port the state
            // alone decides.
            int port = 0;
            if (key->getIntProperty(L"Port", port) == 0 && !IsPortInUseOnNode(node, port)) {
                reason.clear();
                continue;
            }
            // The null caption keeps whatever caption an earlier check set. Here the warning
            // passes a detail text too, so both weights show up in the short result.
            if (warnType)
                rec.warning(nullptr, text(kDetailService));
            else
                rec.error(nullptr, text(kDetailService));
        } else if (name == L"Cluster") {
            if (!reader || reader->GetClusterDetails().Nodes.empty()) continue;
            MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: the node is still a cluster node\n");
            reason += text(kReasonCluster);
            const std::wstring caption = text(kCaptionConfig);
            rec.error(&caption, caption);
        } else if (name == L"RuloConfig") {
            // This check looks at the node set on the analysis, not at the node argument, so both
            // should name the same computer.
            if (!IsRuloConfigStale(product, param1)) continue;
            MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: Rulo is in stale mode\n");
            // Counted as a warning (the node stays accepted), filed with the errors.
            reason += text(kReasonStaleConfig);
            const std::wstring caption = text(kCaptionConfig);
            if (rec.fileError(&caption, caption)) warnings.push_back(false);
        } else if (name == L"RemoteConsole") {
            // Fails only if all of this holds: the node is this computer, the session is not a
            // console login, and the OS version equals Param1.Param2 exactly. Session state is
            // that of the running process, which is why other nodes are skipped.
            if (!IsLocalNode(node) || IsConsoleLogin() || os.MajorVersion != wideToInt(param1) ||
                os.MinorVersion != wideToInt(entry.getParam2()))
                continue;
            MIREL_LOG(kDbgInfo,
                      L"CAnalysis::DoSystemCheck: Remote desktop without console "
                      L"switch detected\n");
            rec.byType(warnType, kReasonRemoteConsole);
        } else if (name == L"SystemLocale") {
            std::vector<int> ids;
            (void)splitIntList(param1, ids, L',');
            // The language is that of the computer running the analysis, whichever node is
            // checked. With the list "1033, 1041" language 1041 passes and 1036 fails.
            const int language = getSystemLanguageId();
            if (std::find(ids.begin(), ids.end(), language) != ids.end()) continue;
            MIREL_LOG(kDbgInfo, L"CAnalysis::DoSystemCheck: not support locale detected\n");
            rec.byType(warnType, kReasonLocale);
        }
    }
}

// True when the product is installed on the node and its marker file exists and can be opened
// exclusively for writing. It relies on m_strNodeName and m_strDomainName, so the node must be set
// beforehand. Every missing precondition gives false, meaning no warning.
bool CAnalysis::IsRuloConfigStale(DbKey* product, const std::wstring& marker) {
    // The check needs the node object and the installed solution; without either it finds
    // nothing.
    if (!MirelDb || !MirelDb->getKey(L"Hosts\\" + m_strNodeName)) return false;
    DiscoveryInfo installed;
    // Analysis runs on discovered nodes: one whose discovery failed was refused before.
    (void)installed.CacheNodeInfo(m_strDomainName, m_strNodeName);
    std::wstring id;
    (void)product->getStringProperty(L"SolutionID", id);
    // The returned ID is compared with the one asked for to tell an installed solution from a
    // blank result. An empty id is refused separately, since it would equal the empty ID of such a
    // result.
    const SolutionInfo solution = installed.GetInstalledSolutionInfo(id, L"");
    if (id.empty() || solution.ID != id) return false;
    std::wstring base = solution.InstallLocation;
    while (!base.empty() && base.back() == L'\\') base.pop_back();
    // The node object knows the path under which this computer reaches the node's file.
    zrNode node(m_strNodeName, m_strDomainName);
    std::wstring path;
    node.GetRemotePath(path, base + L"\\rulo server\\conf\\config" + marker);
    // FileExists is asked about the folder, canWrite about the marker file in it. A marker that
    // another process holds open fails the second test, so the configuration counts as in use and
    // not as stale.
    return node.FileExists(path) && canWrite(path, marker);
}
