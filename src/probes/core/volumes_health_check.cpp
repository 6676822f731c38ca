#include "probes/core/volumes_health_check.h"

#include <atomic>
#include <memory>
#include <vector>

#include "engine/listeners.h"
#include "engine/zr_engine.h"
#include "engine/zr_node.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/progress_event.h"
#include "foundation/system.h"
#include "platform/files.h"
#include "platform/format.h"
#include "repository/check_option.h"
#include "repository/message_key.h"
#include "repository/repository.h"
#include "repository/user_input.h"
#include "repository/volume_info.h"

namespace {

enum : std::uint32_t {
    kMsgInternalError = 0xC00A004A,
    kMsgVolumeUnhealthy = 0xC00A00B8,
    kMsgSomeUnhealthy = 0xC00A00B2,
    kNoRepositoryKey = 0xC003000B,
    kBadParameter = 0xC0060003,
};
constexpr int kCheckId = 40;
constexpr int kHealthyState = 2;
constexpr const wchar_t* kResultHostFile = L"result-host.xml";

std::wstring discoveryFileName(const std::wstring& node) { return node + L"-vm-discovery.xml"; }

// The host's node object of a selected node, or null.
zrNode* selectedNode(const std::wstring& name) {
    DbKey* key = MirelDb ? MirelDb->getKey(L"Hosts\\" + name) : nullptr;
    auto* node = dynamic_cast<zrNode*>(key);
    if (!node) {
        MIREL_LOG(kDbgError, L"No node object for %s.\n", name);
        return nullptr;
    }
    if (!node->IsSelected()) {
        MIREL_LOG(kDbgError, L"The node object of %s is not selected.\n", name);
        return nullptr;
    }
    return node;
}

// The node's vm-discovery file as the master reaches it; empty when the node's installer folder
// is not known.
std::wstring discoveryFilePath(zrNode& node, const std::wstring& name) {
    std::wstring folder, remote;
    node.getMirelDirectory(folder);
    while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
    if (folder.empty()) return {};
    node.GetRemotePath(remote, folder + L"\\" + discoveryFileName(name));
    return remote;
}

// Notes a discovery the node half reported as failed: its file then tells nothing.
class DiscoveryFailureListener : public IMsgListener {
public:
    int OnMessage(int, const wchar_t* text, int) override {
        DetailedProgressEvent e;
        if (text && e.fromXML(text) == 0 && e.event == zrNode::kEventDiscovery &&
            e.stage == ProgressEvent::FATALERROR)
            m_failed = true;
        return 0;
    }
    int GetStatus() override { return m_failed.load() ? 0 : 1; }

private:
    std::atomic<bool> m_failed{false};
};

// Runs the node's plan through this plug-in's engine: 0, or why not.
int runDiscoveryTask(zrNode& node) {
    zrEngine engine;
    engine.SetSilentMode(1);
    CSilentInstallationListener listener;
    DiscoveryFailureListener discovery;
    MIREL_LOG(kDbgInfo, L"Registering Msg listener.");
    if (engine.RegisterMsgListener(&discovery) != 0 || engine.RegisterMsgListener(&listener) != 0) {
        MIREL_LOG(kDbgError, L"Could not register callback function.");
        return int(zrEngine::kFail);
    }
    MIREL_LOG(kDbgInfo, L"Initializing Engine.");
    engine.AddNode(&node);
    MIREL_LOG(kDbgInfo, L"Performing operation.");
    if (int rc = engine.performOperation()) {
        MIREL_LOG(kDbgError, L"Engine failed to perform operation.");
        return rc;
    }
    // The walk reports a node half that ended without success through its final event only, and
    // a failed discovery through the discovery's own event.
    if (node.GetStatus() != 1 || discovery.GetStatus() != 1) {
        MIREL_LOG(kDbgError, L"The node's run or its discovery failed.");
        return int(zrEngine::kOperationFailed);
    }
    return 0;
}

}  // namespace

int generateDiscoveryTask(std::wstring nodeName, std::wstring domainName) {
    TRACE_SCOPE(L"generateDiscoveryTask");
    // The node's name becomes a file name beside the program: it may name no other folder.
    const std::wstring planFile = nodeName + L"-install.xml";
    if (!isBareFileName(nodeName) || !isBareFileName(planFile)) {
        MIREL_LOG(kDbgError, L"'%s' is no node name.", nodeName);
        return int(kBadParameter);
    }
    DbKeyPtr root(createDbKey(L"InstallXML"));
    DbKey* global = root->addKey(L"GlobalSettings");
    MIREL_LOG(kDbgInfo, L"Install Analysis : Setting global settings");
    global->setStringProperty(L"TargetHost", nodeName);
    global->setStringProperty(L"TargetHostDoamin", domainName);
    global->setStringProperty(L"MirelVersion", MirelDb ? MirelDb->getVersion() : L"");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        MIREL_LOG(kDbgError, L"The repository has no UserInput.");
        return int(kNoRepositoryKey);
    }
    global->setIntProperty(L"InstallMode", ui.getInstallMode());
    global->setStringProperty(L"LogFile", MirelDb->getLogPath());
    if (DbKey* params = MirelDb->getRepositoryInitParams()) {
        RepositoryInitParamsView p(params);
        global->setStringProperty(L"MasterHost", p.getMasterHost());
        global->setIntProperty(L"MasterPort", p.getMasterPort());
        global->setStringProperty(L"MasterDomain", p.getMasterDomain());
        global->setStringProperty(L"MasterIP", p.getMasterIP());
    }
    DbKey* task = root->addKey(L"DiscoveryAction\\VolumeHealthDiscovery");
    task->setIntProperty(L"DiscoveryID", kCheckId);
    const DbKey* host = MirelDb->getKey(L"Results\\Hosts\\" + nodeName);
    if (DbKey* option = host ? MirelDb->getCheckOption(kCheckId, host) : nullptr)
        task->setStringProperty(L"DiscoveryDLL", asCheckOption(option).getDiscoveryDLL());
    (void)KeyConverter().saveDbKeyToXMLFile(root.get(), planFile, L"");
    return 0;
}

bool volumeResultRead(const DbKey& discovered) {
    const DbKey* groups = discovered.getKey(L"DiskGroups");
    if (!groups) return true;
    int count = -1;
    if (groups->getIntProperty(L"Count", count) != 0 ||
        std::size_t(count) != groups->children().size())
        return false;
    for (DbKey* group : groups->children())
        if (asVolumeInfo(group).getName().empty()) return false;
    return true;
}

CheckResult recordVolumeHealth(DbKey* option, DbKey* discovered, int status) {
    if (!option) return kCheckFail;
    const DbKey* groups = discovered ? discovered->getKey(L"DiskGroups") : nullptr;
    if (groups) {
        const std::wstring unhealthy = FormatResourceMessage(kMsgVolumeUnhealthy);
        for (DbKey* group : groups->children()) {
            auto view = asVolumeInfo(group);
            DbKey made(group->getName());
            const std::wstring title = view.getName();
            made.setStringProperty(L"DisplayTitle", title);
            made.setStringProperty(L"Value", title);
            made.setIntProperty(L"IsSelected", 1);
            DbKey* result = asCheckOption(option).addSubOption(&made);
            if (!result) continue;
            int groupStatus = kStatusPassed;
            for (DbKey* volume : view.getVolumeKeys()) {
                int state = 0;
                (void)volume->getIntProperty(L"State", state);
                const int volumeStatus = volume->hasProperty(L"State") && state == kHealthyState
                                             ? kStatusPassed
                                             : kStatusFailed;
                if (volumeStatus == kStatusFailed) groupStatus = kStatusFailed;
                const std::wstring name = volume->getName();
                auto v = asCheckOption(volume);
                v.setStatus(volumeStatus);
                volume->setStringProperty(L"DisplayTitle", name);
                volume->setStringProperty(L"Value", name);
                volume->setIntProperty(L"IsSelected", 1);
                v.setErrorMsg(CCheck::reportText(name, volumeStatus, unhealthy));
                if (DbKey* parent = volume->getParent()) (void)parent->removeChild(volume);
                (void)result->addChild(volume);
            }
            asCheckOption(result).setStatus(groupStatus);
            if (groupStatus == kStatusFailed) status = kStatusFailed;
        }
    }
    auto opt = asCheckOption(option);
    opt.setStatus(status);
    const std::wstring text =
        CCheck::reportText(opt.getDisplayTitle(), status, FormatResourceMessage(kMsgSomeUnhealthy));
    opt.setErrorMsg(text);
    if (status == kStatusPassed) return kCheckOk;
    MIREL_LOG(kDbgError, L"Failed with reason: %s\n", text);
    return kCheckFail;
}

CheckResult CVolumesHealthCheck::GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                                 const wchar_t* domain) {
    TRACE_SCOPE(L"CVolumesHealthCheck::GetCheckSummary");
    beginRun(status, capacity, node, false);
    const std::wstring name = node ? node : L"";
    const std::wstring domainName = domain ? domain : L"";
    DbKey* option = hostOption(node);
    if (!option) {
        MIREL_LOG(kDbgError, L"The node %s has no result key or no option of this check.\n", name);
        return kCheckFail;
    }
    (void)KeyConverter().saveDbKeyToXMLFile(MirelDb->getKey(L"Results\\Hosts\\" + name),
                                            kResultHostFile, L"");
    zrNode* target = selectedNode(name);
    if (!target)
        return writeReport(option, kStatusFailed,
                           internalError(L"The node has no engine object to run its volume "
                                         L"discovery with."));

    // Without the node's facts the engine cannot reach it, and its attempt would discover the
    // node again in the host's repository: the node cannot be checked.
    if (int rc = target->discoveryInfo().CacheNodeInfo(domainName, name); rc != 0)
        return writeReport(option, kStatusFailed, noDiscoveredFacts(rc));
    // Without an installer folder known on the node (none of this installer's solutions is there)
    // there is no volume manager of its own to judge, and nowhere to copy the discovery to.
    const std::wstring old = discoveryFilePath(*target, name);
    if (old.empty()) {
        MIREL_LOG(kDbgInfo, L"No installer folder is known on %s: no volume to check.\n", name);
        return recordVolumeHealth(option, nullptr, kStatusPassed);
    }
    (void)generateDiscoveryTask(name, domainName);
    // A file of an earlier run never decides this one: it goes before the run.
    // Best effort: an old plan left is replaced by the next one.
    (void)plat::deleteFile(old);
    // No volume was examined when the engine or the discovery failed: that is no verdict on them.
    if (int rc = runDiscoveryTask(*target); rc != 0)
        return writeReport(
            option, kStatusFailed,
            internalError(plat::wsprintf(L"The volume discovery on the node failed (0x%08X): no "
                                         L"volume was examined.",
                                         std::uint32_t(rc))));

    return judgeVolumeResult(option, discoveryFilePath(*target, name));
}

CheckResult judgeVolumeResult(DbKey* option, const std::wstring& path) {
    DbKeyPtr discovered;
    const std::size_t slash = path.rfind(L'\\');
    if (slash != std::wstring::npos)
        discovered.reset(
            KeyConverter().loadDbKeyFromXMLFile(path.substr(slash + 1), path.substr(0, slash)));
    // The discovery writes its result whenever it succeeds (without DiskGroups for a machine
    // without a volume manager): a result that is missing, cut, garbled or out of reach was never
    // examined.
    if (!discovered || !volumeResultRead(*discovered)) {
        const std::wstring unknown = CCheck::internalError(
            option, L"The volume result " + path + L" of the node is missing or cannot be read.");
        if (!option) return kCheckFail;
        auto opt = asCheckOption(option);
        opt.setStatus(kStatusFailed);
        opt.setErrorMsg(CCheck::reportText(opt.getDisplayTitle(), kStatusFailed, unknown));
        return kCheckFail;
    }
    return recordVolumeHealth(option, discovered.get(), kStatusPassed);
}
