#include "engine/zr_node.h"

#include <algorithm>
#include <cwchar>
#include <new>

#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/power.h"
#include "platform/security.h"
#include "platform/system.h"
#include "platform/text.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_records.h"

std::atomic<int> zrNode::s_rollbackInProgress{0};

namespace {

// Longest full computer name the system hands out (a buffer of 256 characters with its NUL).
constexpr std::size_t kMaxComputerName = 255;

std::wstring localFullName() {
    std::wstring name = plat::computerFqn();
    if (name.size() > kMaxComputerName) name.clear();
    return name;
}

std::wstring shortName(const std::wstring& fullName) {
    return fullName.substr(0, fullName.find(L'.'));
}

}  // namespace

zrNode::zrNode() : DbKey(L"Node") {
    std::wstring full = localFullName();
    std::size_t dot = full.find(L'.');
    m_nodeName = full.substr(0, dot);
    if (dot != std::wstring::npos) m_domainName = full.substr(dot + 1);
    setName(m_nodeName);
    s_rollbackInProgress = 0;
    init();
}

zrNode::zrNode(const std::wstring& nodeName, const std::wstring& domainName)
    : DbKey(nodeName), m_nodeName(nodeName), m_domainName(domainName) {
    init();
}

zrNode::zrNode(const DbKey& nodeKey) : DbKey(nodeKey), m_nodeName(nodeKey.getName()) {
    for (DbKey* child : children()) {
        int type = 0;
        if (child->getIntProperty(L"KeyType", type) == 0 && type == 2) {
            m_solutionKey = child;
            break;
        }
    }
    init();
}

void zrNode::init() {
    setIntProperty(L"KeyType", kNodeKeyType);
    m_comm.SetNodeName(m_nodeName);
    (void)plat::CreateEvent(L"", true, false, m_stopEvent);
}

zrNode::~zrNode() {
    // The copy and slave-start threads use the node: they end (their pauses cut short) first.
    stopThreads();
    // Neither the installer engine's thread nor the listener thread may deliver to a node that
    // is going: the engine lets go of its callbacks first.
    m_installEngine.reset();
    m_comm.StopListening();
    m_comm.disconnect();
}

int zrNode::IsLocalNode() {
    TRACE_SCOPE(L"zrNode::IsLocalNode");
    std::wstring full = localFullName();
    MIREL_LOG(kDbgInfo, L"Found local node as '%s'.\n", full);
    std::wstring local = shortName(full);
    MIREL_LOG(kDbgInfo, L"Comparing '%s' with local node name '%s'.\n", m_nodeName, local);
    if (plat::iequals(m_nodeName, local)) {
        MIREL_LOG(kDbgInfo, L"Node '%s' is a local node\n", m_nodeName);
        return 1;
    }
    MIREL_LOG(kDbgInfo, L"Node '%s' is not a local node\n", m_nodeName);
    return 0;
}

void zrNode::GetRemotePath(std::wstring& remotePath, const std::wstring& localPath) {
    TRACE_SCOPE(L"zrNode::GetRemotePath");
    if (IsLocalNode() || localPath.rfind(L"\\\\", 0) == 0) {
        remotePath = localPath;
        return;
    }
    const bool drive = localPath.size() >= 2 && localPath[1] == L':' &&
                       ((localPath[0] >= L'A' && localPath[0] <= L'Z') ||
                        (localPath[0] >= L'a' && localPath[0] <= L'z'));
    if (!drive) {
        remotePath.clear();
        return;
    }
    remotePath = L"\\\\" + m_nodeName + L"\\" + localPath[0] + L"$" + localPath.substr(2);
}

void zrNode::getMirelDirectory(std::wstring& folder) {
    TRACE_SCOPE(L"zrNode::getMirelDirectory");
    MIREL_LOG(kDbgInfo, L"The hostname is '%s'", m_nodeName);
    folder.clear();
    if (!MirelDb) {
        MIREL_LOG(kDbgError, L"The repository is not created.");
        return;
    }
    std::vector<DbKey*> solutions = MirelDb->getHostSolutions(m_nodeName);
    UserInputView ui = MirelDb->getUserInput();
    int type = 0;
    std::wstring id;
    if (!solutions.empty() && solutions.front()) {
        SolutionView solution = asSolution(solutions.front());
        type = solution.getType();
        id = solution.getSolutionID();
        MIREL_LOG(kDbgInfo, L"The solution id is is '%s'", id);
        folder = m_discoveryInfo.GetInstalledSolutionInfo(id, L"").CachePath;
    }
    const int mode = ui ? ui.getInstallMode() : 0;
    if (mode == 1 || mode == 3) {
        // The cache the plan's records name: the one this release's record has, or the release's
        // own folder below the install folder.
        const std::wstring cache =
            id.empty() ? std::wstring() : MirelDb->getCachePath(m_domainName, m_nodeName, id);
        folder = !cache.empty()
                     ? cache
                     : records::cacheFolder(ui.getInstallPath(m_nodeName), MirelDb->getGuid(), type,
                                            MirelDb->getVersion());
    } else if (mode == 9) {
        std::vector<SolutionInfo> installed = m_discoveryInfo.GetMirelInstalledSolutions(L"");
        if (!installed.empty()) folder = installed.front().CachePath;
    } else if (folder.empty() && !id.empty() && mode == 5 &&
               leftWithoutRecord(solutions.front(), m_discoveryInfo)) {
        // No record to name it (an uninstall of what a failed or killed run left): the plan's
        // folder.
        // With nothing of the solution on the node the folder stays unknown and the run fails.
        folder = MirelDb->getCachePath(m_domainName, m_nodeName, id);
    }
    MIREL_LOG(kDbgInfo, L"The destination directory is '%s'", folder);
}

void zrNode::getInstallXmlPath(std::wstring& path) {
    std::wstring folder;
    getModuleDirectory(folder);
    path = folder + L"\\" + m_nodeName + L"-install.xml";
}

void zrNode::getDiscoveryTasksPath(std::wstring& path) {
    std::wstring folder;
    getModuleDirectory(folder);
    path = folder + L"\\" + m_nodeName + L"-discovery-tasks.xml";
}

int zrNode::setSolution(const DbKey* solution) {
    TRACE_SCOPE(L"zrNode::setSolution");
    for (DbKey* child : getKeysByIntProperty(L"KeyType", 0, 2)) child->destroy();
    m_solutionKey = solution ? addChild(solution->clone()) : nullptr;
    return 0;
}

namespace {

// The record of an installer or copy event as the node reports it, outside any component.
DetailedProgressEvent detailedOf(const std::wstring& node, const std::wstring& domain,
                                 const ProgressEvent& e) {
    DetailedProgressEvent d;
    d.node = node;
    d.domain = domain;
    d.totalComponents = 0;
    d.componentID = 0;
    d.currentOperation = 0;
    d.event = e.getEvent();
    d.stage = e.getStage();
    d.sDetails = e.getSDetails();
    d.iDetails = e.getIDetails();
    return d;
}

}  // namespace

int zrNode::OnProgress(ProgressEvent* event) {
    TRACE_SCOPE(L"zrNode::OnProgress");
    if (!event) return 0;
    if (event->getEvent() == kEventComponent) {
        NotifyMaster(m_currentComponent, m_componentTitle, m_currentOperation, kEventComponent,
                     event->getStage(), event->getSDetails(), event->getIDetails());
    } else if (event->getEvent() == kEventCopy && event->getStage() == ProgressEvent::PROGRESS) {
        const std::wstring text = detailedOf(m_nodeName, m_domainName, *event).toXML();
        MIREL_LOG(kDbgInfo, L"Message sent to master. %s", text);
        for (IMsgListener* l : m_listeners)
            if (l) l->OnMessage(messageSize(text), text.c_str(), 0);
    }
    return 0;
}

int zrNode::OnComplete(ProgressEvent* event) {
    TRACE_SCOPE(L"zrNode::OnComplete");
    if (!event) return 0;
    const std::wstring text = detailedOf(m_nodeName, m_domainName, *event).toXML();
    MIREL_LOG(kDbgInfo, L"Message for master. %s", text);
    if (event->getEvent() == kEventComponent) {
        MIREL_LOG(kDbgInfo, L"Completed MSI successfully: %s", text);
        // Stored before the event is set: the waiting operation reads it after its wait.
        {
            std::lock_guard<std::mutex> lock(m_componentEventMutex);
            m_lastComponentEvent = *event;
        }
        // Our own event: setting it fails only for a handle never made.
        if (m_installEvent) (void)plat::SetEvent(m_installEvent);
    } else if (event->getEvent() == kEventCopy) {
        m_copyResult = event->getStage();
        m_copyError = event->getStage() == ProgressEvent::COMPLETE ? 0 : event->getIDetails();
        // Our own event: setting it fails only for a handle never made.
        if (m_copyEvent) (void)plat::SetEvent(m_copyEvent);
    }
    for (InstallCallback* cb : m_callbacks)
        if (cb) cb->OnComplete(event);
    for (IMsgListener* l : m_listeners)
        if (l) l->OnMessage(messageSize(text), text.c_str(), 0);
    return 0;
}

int zrNode::AddCallback(InstallCallback* callback) {
    if (callback) m_callbacks.push_back(callback);
    return 0;
}

int zrNode::RemoveCallback(InstallCallback* callback) {
    auto it = std::find(m_callbacks.begin(), m_callbacks.end(), callback);
    if (it != m_callbacks.end()) m_callbacks.erase(it);
    return 0;
}

int zrNode::RegisterMsgListener(IMsgListener* listener) {
    if (listener) m_listeners.insert(m_listeners.begin(), listener);
    return 0;
}

int zrNode::UnregisterMsgListener(IMsgListener*) { return 0; }

int zrNode::OnMessage(int size, const wchar_t* text, int flags) {
    TRACE_SCOPE(L"zrNode::OnMessage");
    // A private copy for the listeners, no longer than the size says (UTF-16 bytes).
    std::wstring copy;
    try {
        if (text) copy.assign(text, size > 0 ? wcsnlen(text, std::size_t(size) / 2) : wcslen(text));
    } catch (const std::bad_alloc&) {
        return plat::kErrNotEnoughMemory;
    }
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        if (!m_listeners[i]) {
            MIREL_LOG(kDbgError, L"Listener is NULL at %d", int(i));
            continue;
        }
        m_listeners[i]->OnMessage(size, copy.c_str(), flags);
    }
    DetailedProgressEvent event;
    event.fromXML(copy);
    if (isWarningDetail(event.iDetails) &&
        (event.stage == ProgressEvent::INFORMATION ||
         (event.event == kEventOperation && event.stage == ProgressEvent::COMPLETE)))
        m_operationWarning = event.iDetails;
    // Its failure before it changed the node: a refusal, or a failure before any package went
    // through (the node half takes its pre-action back then, and a failed package rolls back).
    const bool operation = event.event == kEventOperation;
    const bool failure = event.stage == ProgressEvent::FATALERROR;
    if (operation && failure)
        m_failedUntouched = !m_nodeChanged.load();
    else if (!(operation && event.stage == ProgressEvent::START) && event.event != kEventPreTasks &&
             !(event.event == kEventRegistry && failure) &&
             !(event.event == kEventComponent && failure))
        m_nodeChanged = true;
    if (event.event == kEventOperation) {
        m_operationStage = event.stage;
        // The last whole-operation result counts: a failure after a success is a failure.
        if (event.stage == ProgressEvent::COMPLETE)
            m_operationSucceeded = 1;
        else if (event.stage == ProgressEvent::FATALERROR ||
                 event.stage == ProgressEvent::PROGRESSERROR)
            m_operationSucceeded = 0;
    }
    return 0;
}

int zrNode::RebootSystem() {
    TRACE_SCOPE(L"zrNode::RebootSystem");
    auto fail = [](const wchar_t* what, std::uint32_t rc) {
        MIREL_LOG_IN(L"zrNode::RebootSystem", kDbgError, L"%s failed with error code. %0x", what,
                     rc);
        MIREL_LOG_IN(L"zrNode::RebootSystem", kDbgError, L"Reason. %s", FormatResourceMessage(rc));
        return int(rc);
    };
    plat::ProcessToken token;
    if (std::uint32_t rc =
            plat::OpenProcessToken(plat::TOKEN_ADJUST_PRIVILEGES | plat::TOKEN_QUERY, &token))
        return fail(L"OpenProcessToken", rc);
    plat::Luid luid;
    if (std::uint32_t rc = plat::LookupPrivilegeValue(nullptr, L"SeShutdownPrivilege", &luid))
        return fail(L"LookupPrivilegeValue", rc);
    if (std::uint32_t rc = plat::AdjustTokenPrivilege(token, luid, true))
        return fail(L"AdjustTokenPrivileges", rc);
    if (std::uint32_t rc = plat::ExitWindowsEx(plat::EWX_REBOOT | plat::EWX_FORCE, 0))
        return fail(L"ExitWindowsEx", rc);
    return 0;
}

std::uint32_t zrNode::getLocalServerName(std::wstring& name) {
    plat::ServerInfo101 info;
    std::uint32_t rc = plat::NetServerGetInfo(nullptr, 101, info);
    if (rc == 0) name = info.name;
    return rc;
}
