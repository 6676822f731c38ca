// zrNode: the engine's object for one target computer. It is at once the node's repository key
// (KeyType 4, named after the node), the receiver of the installer engine's callbacks, a source of
// callbacks and messages, and the listener on the node's communication channel: every message
// that arrives is handed to the node's listeners (newest first) and the node follows the
// whole-operation result.
//
// On the master the engine makes one per selected node; on a node the node service program makes
// one for the local computer (default constructor).
//
// Threads: OnMessage runs on the channel's listener thread while the engine's threads call the
// rest. The listener and callback lists are only changed before the run starts. The stage and the
// success flag are atomics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine_interfaces.h"
#include "engine/file_communication.h"
#include "engine/service_control.h"
#include "foundation/dbkey.h"
#include "foundation/progress_event.h"
#include "platform/events.h"
#include "repository/discovery_info.h"

class zrNode : public InstallCallback,
               public CallbackSource,
               public IMsgListener,
               public DbKey,
               public MessageSource {
public:
    // Event numbers and stages the node works with (ProgressEvent holds the stages).
    enum : int { kEventCopy = 0, kEventComponent = 5, kEventOperation = 11 };
    static constexpr int kNodeKeyType = 4;
    static constexpr std::uint32_t kFail = 0x80004005;

    // The local computer: its full DNS name split at the first "." into node and domain.
    zrNode();
    // A named node.
    zrNode(const std::wstring& nodeName, const std::wstring& domainName);
    // A copy of a node key: named after it, no domain, its first solution child (KeyType 2) as the
    // solution key.
    explicit zrNode(const DbKey& nodeKey);
    // Stops the channel's listener thread and waits for it, then closes the channel.
    ~zrNode() override;
    zrNode(const zrNode&) = delete;
    zrNode& operator=(const zrNode&) = delete;

    DbKey* clone() const override { return new zrNode(static_cast<const DbKey&>(*this)); }

    std::wstring GetNodeName() const { return m_nodeName; }
    std::wstring GetDomainName() const { return m_domainName; }
    void SetSelected(int selected) { m_selected = selected; }
    int IsSelected() const { return m_selected; }

    // 1 when this node is the computer that runs the code (names compared ignoring case).
    int IsLocalNode();
    // The path under which the master reaches a node-local path: unchanged on the local node and
    // for a network path; a drive path goes to the drive's administrative share; any other path
    // gives an empty text (unreachable).
    void GetRemotePath(std::wstring& remotePath, const std::wstring& localPath);
    // The installer folder on the node for this run (a node-local path; may be empty).
    void getMirelDirectory(std::wstring& folder);
    // <program folder>\<node>-install.xml: the node's plan as the summary page wrote it.
    void getInstallXmlPath(std::wstring& path);
    // <program folder>\<node>-discovery-tasks.xml.
    void getDiscoveryTasksPath(std::wstring& path);
    // Replaces the node's solution children by a copy of the solution key. 0.
    int setSolution(const DbKey* solution);
    DbKey* getSolutionKey() const { return m_solutionKey; }

    // InstallCallback.
    int OnComplete(ProgressEvent* event) override;
    int OnProgress(ProgressEvent* event) override;
    // CallbackSource: null is ignored; Remove takes out the first equal entry.
    int AddCallback(InstallCallback* callback) override;
    int RemoveCallback(InstallCallback* callback) override;
    // MessageSource: a non-null listener goes first; Unregister changes nothing.
    int RegisterMsgListener(IMsgListener* listener) override;
    int UnregisterMsgListener(IMsgListener* listener) override;
    // IMsgListener: passes a private copy of the message to every listener, newest first, then
    // follows Event 11. 0, or 8 when the copy cannot be made (no listener is called).
    int OnMessage(int size, const wchar_t* text, int flags) override;
    // 1 while the last whole-operation event said successfully completed.
    int GetStatus() override { return m_operationSucceeded.load(); }
    int GetOperationStage() const { return m_operationStage.load(); }

    // Restarts the computer that runs the code (forced). 0 or the system's error.
    int RebootSystem();
    // The name of the computer that runs the code as its network server reports it: the call's
    // status; name is set only on success.
    static std::uint32_t getLocalServerName(std::wstring& name);

    // The node's channel and discovered facts.
    FileCommunication& communication() { return m_comm; }
    DiscoveryInfo& discoveryInfo() { return m_discoveryInfo; }
    int GetCurrentOperation() const { return m_currentOperation; }
    void SetCurrentOperation(int operation) { m_currentOperation = operation; }

    // The node half's process-wide rollback flag; the local constructor clears it.
    static std::atomic<int> s_rollbackInProgress;

private:
    void init();

    std::wstring m_nodeName;
    std::wstring m_domainName;
    int m_selected = 0;
    std::vector<int> m_pluginActions;           // node half: one action per plug-in
    std::vector<std::wstring> m_pluginNames;    // node half: the plug-ins, in step with the actions
    std::vector<InstallCallback*> m_callbacks;  // not owned
    std::vector<IMsgListener*> m_listeners;     // not owned; newest first
    DiscoveryInfo m_discoveryInfo;
    ProgressEvent m_lastComponentEvent;  // node half: the last package completion
    DbKey* m_solutionKey = nullptr;      // a child of this key
    ServiceControl m_serviceControl;
    int m_copyResult = int(kFail);  // stage of the last file-copy completion
    int m_totalComponents = 0;
    int m_currentComponent = 0;
    unsigned m_totalFiles = 0;
    unsigned m_copiedFiles = 0;
    std::wstring m_componentTitle;
    int m_currentOperation = 0;
    unsigned m_lastProgress = 0;
    FileCommunication m_comm;
    std::atomic<int> m_operationSucceeded{0};
    std::atomic<int> m_operationStage{ProgressEvent::STAGE_MAX};
    plat::EventHandle m_installEvent;  // node half: "INSTALL"
    plat::EventHandle m_copyEvent;     // "COPYFILES" of the running copy
};
