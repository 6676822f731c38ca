/*
 * Takes the selected nodes through connect, copy, service registration, log folder and start, and
 * passes progress messages on to the listeners. Initialize or AddNode fills the node list before
 * performOperation, which reads the install mode afresh and handles the nodes front to back. A
 * node that fails a step is skipped and the walk goes on. The engine's own messages, built in
 * NotifyGUI, and those of the nodes, which have the engine as their listener, meet in OnMessage.
 * The destructor detaches from the nodes the walk registered with, so these must still exist then.
 * RebootNode stands apart and uses none of this state.
 */
#include "engine/zr_engine.h"

#include <algorithm>

#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/power.h"
#include "platform/security.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace {

// Event codes of a progress record: a failed connect or service registration is reported under 0,
// a failed log folder or start under 11.
constexpr int kEventCopy = 0;
constexpr int kEventOperation = 11;
// Every message of the engine's own carries operation 1, whatever the install mode.
constexpr int kEngineOperation = 1;
// Major reason software, minor reason installation.
constexpr std::uint32_t kRebootReason = 0x00030002;

// Statuses travel as int, so a code such as 0xC00100B8 is negative here; the cast gives the
// message lookup its unsigned value back.
std::wstring reasonOf(int rc) { return FormatResourceMessage(std::uint32_t(rc)); }

}  // namespace

zrEngine::~zrEngine() {
    // Goes through m_started, not m_nodes: a node the walk never reached was not given this engine
    // as a listener.
    for (zrNode* node : m_started) node->DetachListener(this);
}

void zrEngine::AddNode(zrNode* node) { m_nodes.push_front(node); }

int zrEngine::Initialize() {
    TRACE_SCOPE(L"zrEngine::Initialize");
    // Only the presence of UserInput is checked here. The mode in it is read by performOperation,
    // so it may still change between the two calls.
    if (!MirelDb || !MirelDb->getKey(L"UserInput")) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=null, can not detect install mode.\n");
        return kNoUserInput;
    }
    DbKey* hosts = MirelDb->getKey(L"Hosts");
    if (!hosts) {
        MIREL_LOG(kDbgError,
                  L"Could not get HOSTS section from repository. This is a configuration issue");
        return kNoHosts;
    }
    const std::vector<DbKey*>& children = hosts->children();
    MIREL_LOG(kDbgInfo, L"User has selected '%d' nodes.", int(children.size()));
    // AddNode puts each node at the front, so the children A, B (not selected) and C give the list
    // C, A.
    for (std::size_t i = 0; i < children.size(); ++i) {
        // Only a node object is a host; anything else there counts as a missing node.
        zrNode* node = dynamic_cast<zrNode*>(children[i]);
        if (!node) {
            MIREL_LOG(kDbgError, L"Node at '%d' is NULL. This is a configuration issue", int(i));
            // Nodes added before the bad entry stay in the list; entries behind it are not looked
            // at.
            return kNoHosts;
        }
        if (node->IsSelected()) {
            MIREL_LOG(kDbgInfo, L"Node '%s' is selected and added to engine.", node->GetNodeName());
            AddNode(node);
        } else {
            MIREL_LOG(kDbgInfo, L"Node '%s' is not selected", node->GetNodeName());
        }
    }
    return 0;
}

int zrEngine::performOperation() {
    TRACE_SCOPE(L"zrEngine::performOperation");
    UserInputView ui = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!ui) {
        MIREL_LOG(kDbgError, L"getKey(K_UINPUT)=null, can not detect install mode.");
        return kNoUserInput;
    }
    const int mode = ui.getInstallMode();
    // Modes outside this range and the configuration check, such as 0 and 6 to 8, return kFail
    // before a node is touched or a message is sent.
    if (mode >= zrNode::kOpInstall && mode <= zrNode::kOpUninstall) {
        MIREL_LOG(kDbgInfo, L"Performing...");
    } else if (mode == zrNode::kOpConfigCheck) {
        MIREL_LOG(kDbgInfo, L"Performing configuration checker...");
    } else {
        MIREL_LOG(kDbgError, L"Operation not supported");
        return int(kFail);
    }

    int result = 0;
    const std::size_t count = m_nodes.size();
    for (std::size_t i = 0; i < count; ++i) {
        zrNode* node = m_nodes[i];
        if (!node) {
            MIREL_LOG(kDbgError, L"Node pointer at position %d is NULL.", int(i));
            MIREL_LOG(kDbgError, L"Skipping this node.");
            // There is no node to name, so the names are empty. The result keeps the status of the
            // node before.
            NotifyGUI(L"", L"", 0, 0, L"", kEngineOperation, kEventOperation,
                      ProgressEvent::FATALERROR, L"", int(kBadRepository));
            continue;
        }
        const std::wstring name = node->GetNodeName();
        const std::wstring domain = node->GetDomainName();
        // It only logs; sending a progress message and moving on to the next node are left to the
        // step that failed.
        auto skip = [&](const wchar_t* what, int rc) {
            MIREL_LOG_IN(L"zrEngine::performOperation", kDbgError, what, name, rc);
            MIREL_LOG_IN(L"zrEngine::performOperation", kDbgError, L"Reason: %s\n", reasonOf(rc));
            MIREL_LOG_IN(L"zrEngine::performOperation", kDbgError, L"Skipping node '%s'.\n", name);
        };
        // The engine listens before Connect, so what the node reports from its first step on
        // reaches the engine's listeners.
        node->RegisterMsgListener(this);
        // A second Initialize can put the same node in the walk twice. It is recorded once, so the
        // destructor detaches it once.
        if (std::find(m_started.begin(), m_started.end(), node) == m_started.end())
            m_started.push_back(node);

        MIREL_LOG(kDbgInfo, L"Connecting to node '%s'", name);
        if ((result = node->Connect()) != 0) {
            skip(L"Failed to connect to node '%s'. Result: %0x\n", result);
            NotifyGUI(name, domain, 0, 0, L"", kEngineOperation, kEventCopy,
                      ProgressEvent::FATALERROR, L"", result);
            continue;
        }

        MIREL_LOG(kDbgInfo, L"Copying files to node '%s' ", name);
        NotifyGUI(name, domain, 0, 0, L"", kEngineOperation, kEventCopy, ProgressEvent::START, L"",
                  0);
        node->SetCurrentOperation(mode);
        // No message is sent from here: the copy's failure already arrives through the node's
        // OnComplete and this engine's OnMessage, and another would report it twice.
        if ((result = node->copyFiles()) != 0) {
            skip(L"Failed to copy files to node '%s'. Result: %0x\n", result);
            continue;
        }

        // In silent mode the local node is run without a service, which the first argument of
        // PerformOperation (1) tells it. Remote nodes, and the local one outside silent mode, go
        // through RegisterService.
        const bool localSilent = m_silent && node->IsLocalNode();
        if (!localSilent) {
            if ((result = node->RegisterService()) != 0) {
                skip(L"Failed to register of slave on node '%s' has failed. Result: %0x\n", result);
                NotifyGUI(name, domain, 0, 0, L"", kEngineOperation, kEventCopy,
                          ProgressEvent::FATALERROR, L"", result);
                MIREL_LOG(kDbgError, L"Continue to next node.\n");
                continue;
            }
        }

        if ((result = node->CreateLogDirectory()) != 0) {
            skip(L"Failed to CreateLogDirectory on '%s'. Result: %0x\n", result);
            // Its final status: without it the node would never count as finished.
            NotifyGUI(name, domain, 0, 0, L"", kEngineOperation, kEventOperation,
                      ProgressEvent::FATALERROR, L"", result);
            continue;
        }

        // Listeners get the general kOperationFailed, while the log and the return value keep the
        // actual status.
        if ((result = node->PerformOperation(localSilent ? 1 : 0, m_silent)) != 0) {
            skip(L"Failed to perform operation on '%s'. Result: %0x\n", result);
            NotifyGUI(name, domain, 0, 0, L"", kEngineOperation, kEventOperation,
                      ProgressEvent::FATALERROR, L"", int(kOperationFailed));
        }
    }
    // Each step overwrites the result: when the first node fails its copy and the last one
    // succeeds, this is 0. The outcome of a single node comes only through the messages.
    return result;
}

int zrEngine::NotifyGUI(const std::wstring& node, const std::wstring& domain, int totalComponents,
                        int componentID, const std::wstring& component, int currentOperation,
                        int event, int stage, const std::wstring& sDetails, int iDetails) {
    TRACE_SCOPE(L"zrEngine::NotifyGUI");
    DetailedProgressEvent e;
    e.node = node;
    e.domain = domain;
    e.totalComponents = totalComponents;
    e.componentID = componentID;
    e.component = component;
    e.currentOperation = currentOperation;
    e.event = event;
    e.stage = stage;
    e.sDetails = sDetails;
    e.iDetails = iDetails;
    // The text lives until this function returns, so a listener that keeps a message must copy it.
    // Delivery is on the caller's thread and is over before NotifyGUI returns.
    const std::wstring text = e.toXML();
    OnMessage(messageSize(text), text.c_str(), 0);
    MIREL_LOG(kDbgInfo, L"Message sent to master. %s", text);
    return 0;
}

int zrEngine::OnMessage(int size, const wchar_t* text, int flags) {
    TRACE_SCOPE(L"zrEngine::OnMessage");
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        if (!m_listeners[i]) {
            MIREL_LOG(kDbgError, L"Listener is NULL at %d", int(i));
            continue;
        }
        // The listener's return value is ignored, so an error from one does not keep the message
        // from the rest.
        m_listeners[i]->OnMessage(size, text, flags);
    }
    return 0;
}

int zrEngine::RegisterMsgListener(IMsgListener* listener) {
    // A listener registered twice gets each message twice.
    if (listener) m_listeners.insert(m_listeners.begin(), listener);
    return 0;
}

int zrEngine::UnregisterMsgListener(IMsgListener*) { return 0; }

int zrEngine::AddCallback(InstallCallback* callback) {
    m_callbacks.push_back(callback);
    return 0;
}

int zrEngine::RemoveCallback(InstallCallback* callback) {
    // Removes the first match only, so a callback added twice needs two calls. An unknown one
    // still gives 0.
    auto it = std::find(m_callbacks.begin(), m_callbacks.end(), callback);
    if (it != m_callbacks.end()) m_callbacks.erase(it);
    return 0;
}

int zrEngine::RebootNode(const std::wstring& nodeName) {
    TRACE_SCOPE(L"zrEngine::RebootNode");
    std::wstring localName;
    // The comparison ignores case. When the local name cannot be read, the request takes the
    // remote route.
    const bool local =
        zrNode::getLocalServerName(localName) == 0 && plat::iequals(localName, nodeName);
    if (local) MIREL_LOG(kDbgInfo, L"Rebooting local node...");
    auto fail = [](const wchar_t* what, std::uint32_t rc) {
        MIREL_LOG_IN(L"zrEngine::RebootNode", kDbgError, what, rc);
        MIREL_LOG_IN(L"zrEngine::RebootNode", kDbgError, L"Reason: '%s'",
                     FormatResourceMessage(rc));
        return int(rc);
    };
    // The restart calls need a privilege that is enabled in the process token, so the token is
    // opened, the privilege looked up and enabled first. A failure on the way returns before a
    // restart is requested.
    plat::ProcessToken token;
    if (std::uint32_t rc =
            plat::OpenProcessToken(plat::TOKEN_ADJUST_PRIVILEGES | plat::TOKEN_QUERY, &token))
        return fail(L"OpenProcessToken failed with error code '%0x'", rc);
    plat::Luid luid;
    if (std::uint32_t rc = plat::LookupPrivilegeValue(
            local ? nullptr : nodeName.c_str(),
            local ? L"SeShutdownPrivilege" : L"SeRemoteShutdownPrivilege", &luid))
        return fail(L"LookupPrivilegeValue failed with error code '%0x'", rc);
    if (std::uint32_t rc = plat::AdjustTokenPrivilege(token, luid, true))
        return fail(L"AdjustTokenPrivileges failed with error code '%0x'", rc);
    // The remote call gets no message text, no delay and two true flags: applications are closed
    // by force, and the computer starts again instead of staying off.
    if (local) {
        if (std::uint32_t rc =
                plat::ExitWindowsEx(plat::EWX_REBOOT | plat::EWX_FORCE, kRebootReason))
            return fail(L"ExitWindowsEx failed with error code '%0x'", rc);
    } else if (std::uint32_t rc =
                   plat::InitiateSystemShutdown(nodeName.c_str(), nullptr, 0, true, true)) {
        return fail(L"InitiateSystemShutdown failed with error code '%0x'", rc);
    }
    return 0;
}
