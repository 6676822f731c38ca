/*
 * Each of the two checks looks for one component on a node and answers through the summary text
 * and the status buffer. The first connects to the node and reads a version from its registry; the
 * second searches the component list of the node's discovered facts and quotes a required version
 * read when the check was constructed. Both call beginRun before they use lastNode(). A component
 * that is absent still passes, and the passed text is written only on the paths that return
 * kCheckOk.
 */
#include "probes/core/component_checks.h"

#include <exception>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "ncim/node.h"
#include "platform/format.h"
#include "platform/regtypes.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"

namespace {

enum : std::uint32_t {
    kMsgInternalError = 0xC00A004A,
    kMsgJreMissing = 0xC00A004D,
    kMsgJreInstalled = 0xC00A004E,
    kMsgConsoleMissing = 0xC00A004B,
    kMsgConsoleInstalled = 0xC00A004C,
};

constexpr const wchar_t* kJreKey = L"SOFTWARE\\CALVORY\\ZARIzor";
constexpr plat::REGSAM kQueryValue = 1;
constexpr const wchar_t* kConsoleId = L"zelt.comp.hvw";
// The console's discovered facts are looked for under this domain's key first.
constexpr const wchar_t* kConsoleDomain = L"ZORUDIZIROR";

// Used on every way out after a successful Connect, the exception path included, so the connection
// state is tested first.
void disconnect(NCIMNode& node) {
    if (node.IsConnected()) (void)node.Disconnect();
}

}  // namespace

CheckResult CJRECheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                       const wchar_t*) {
    TRACE_SCOPE(L"CJRECheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    NCIMNode target(lastNode());
    if (int rc = target.Connect(lastNode()); rc != 0) {
        setSummary(internalError(plat::wsprintf(L"The node could not be connected (%d).", rc)));
        return kCheckFail;
    }
    std::wstring version;
    // Starting as Unreadable makes a key that could not be examined end in the failure below: only
    // a Present key leads to a read that can change this.
    NodeAnswer read = NodeAnswer::Unreadable;
    std::uint32_t error = 0;
    try {
        const NodeAnswer key =
            target.FindRegistryKey(plat::HKEY_LOCAL_MACHINE, kJreKey, plat::KEY_READ, &error);
        // Only a key the node's registry really lacks passes; one that cannot be read is unknown.
        if (key == NodeAnswer::Absent) {
            disconnect(target);
            MIREL_LOG(kDbgInfo, L"ZARIzor Registry key not found");
            setStatusText(status, capacity, kCheckPassedText);
            // No version to name: the insert stays empty and its blank with it.
            std::wstring text = FormatResourceMessage(kMsgJreMissing, std::wstring());
            // Drops one blank of the first double blank, so "a  b" becomes "a b". Text without a
            // double blank stays as it is.
            if (auto at = text.find(L"  "); at != std::wstring::npos) text.erase(at, 1);
            setSummary(text);
            return kCheckOk;
        }
        if (key == NodeAnswer::Present)
            read = target.ReadRegistryText(plat::HKEY_LOCAL_MACHINE, kJreKey, L"Version",
                                           kQueryValue, version, &error);
    } catch (const std::exception&) {
        // An exception leaves it open whether the key exists, so the result is a failure and not
        // the pass of an absent key.
        disconnect(target);
        setSummary(
            internalError(L"The runtime's registry key of the node could not be read: the "
                          L"node object was not connected."));
        return kCheckFail;
    }
    disconnect(target);
    // A Version value that is present but empty counts as unread too, because the installed
    // message would have no version to show.
    if (read != NodeAnswer::Present || version.empty()) {
        setSummary(internalError(plat::wsprintf(
            L"The runtime's Version of HKLM\\%s could not be read from the node's registry (%u).",
            kJreKey, error)));
        return kCheckFail;
    }
    MIREL_LOG(kDbgInfo, L"ZARIzor version info succussfully retrived from registry\n");
    setStatusText(status, capacity, kCheckPassedText);
    setSummary(FormatResourceMessage(kMsgJreInstalled, version));
    return kCheckOk;
}

CHVWCheck::CHVWCheck(DbKey* option) : CCheck(option) {
    TRACE_SCOPE(L"CHVWCheck::CHVWCheck\n");
    const DbKey* component =
        MirelDb ? MirelDb->getKey(std::wstring(L"Components\\") + kConsoleId) : nullptr;
    // The null test comes first, so getStringProperty is never called on a missing component.
    // Either failure leaves the required version empty and the check can still run, since the
    // version is only inserted into a message.
    if (!component || component->getStringProperty(L"Version", m_requiredVersion) != 0) {
        if (!component) MIREL_LOG(kDbgError, L"ERROR:Could not get HVW Component Key\n");
        m_requiredVersion.clear();
    }
}

CheckResult CHVWCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                       const wchar_t*) {
    TRACE_SCOPE(L"CHVWCheck::GetCheckSummary\n");
    beginRun(status, capacity, node);
    DiscoveryInfo info;
    if (int rc = info.CacheNodeInfo(kConsoleDomain, lastNode()); rc != 0) {
        setSummary(noDiscoveredFacts(rc));
        return kCheckFail;
    }
    const std::vector<ComponentInfo> components = info.GetInstalledComponents();
    // Points into the components vector, which therefore has to stay alive and unchanged until the
    // message is built. With duplicate ids the first entry wins.
    const ComponentInfo* console = nullptr;
    for (const ComponentInfo& c : components)
        if (c.ID == kConsoleId) {  // the id as discovery records it, case and all
            console = &c;
            break;
        }
    if (console) {
        MIREL_LOG(kDbgInfo, L"HVW is installed \n");
        setSummary(
            FormatResourceMessage(kMsgConsoleInstalled, console->Version, m_requiredVersion));
    } else {
        MIREL_LOG(kDbgInfo, L"HVW is not installed\n");
        setSummary(FormatResourceMessage(kMsgConsoleMissing));
    }
    setStatusText(status, capacity, kCheckPassedText);
    return kCheckOk;
}
