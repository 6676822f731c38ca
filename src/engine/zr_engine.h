// zrEngine: the master side of an installation. It holds the nodes the user selected, walks them
// one after the other (connect, copy the installer, packages and plan, register the node service,
// create the log folder, start the node half), turns its own failures into progress messages and
// fans every message, its own and the nodes', out to the listeners its caller registered. It
// also reboots a node on request.
//
// Threads: performOperation runs on the caller's thread; messages from nodes arrive on each
// node's channel thread and copy thread, so OnMessage fans out from several threads at once. The
// node and listener lists change only before performOperation starts.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "engine/engine_interfaces.h"

class zrNode;

class zrEngine : public InstallCallback,
                 public CallbackSource,
                 public MessageSource,
                 public IMsgListener {
public:
    enum : std::uint32_t {
        kFail = 0x80004005,
        kBadRepository = 0xC003000B,    // "INTERNAL ERROR. Repository is in incorrect state."
        kOperationFailed = 0xC00100B8,  // "Operation failed."
    };
    enum : int { kNoUserInput = 8, kNoHosts = 87 };

    zrEngine() = default;
    // Lets go of the nodes it ran: their threads end and no node calls this engine afterwards.
    // Deletes neither nodes nor listeners.
    virtual ~zrEngine();
    zrEngine(const zrEngine&) = delete;
    zrEngine& operator=(const zrEngine&) = delete;

    // Puts the node first.
    void AddNode(zrNode* node);
    void SetSilentMode(int silent) { m_silent = silent; }
    int GetSilentMode() const { return m_silent; }
    int GetReserved() const { return 0; }

    // Adds every selected node of the repository's Hosts (each first, so the walk meets them in
    // the reverse of their order there): 0, 8 without UserInput, 87 without Hosts or for an entry
    // that is no node. A second call adds them again.
    int Initialize();
    // Runs the install mode on every node: the status of the last step that ran (0 when the last
    // node succeeded or there was none), 8 without UserInput, E_FAIL for a mode it does not run.
    int performOperation();
    // Sends one progress message of the engine's own to the listeners. 0.
    int NotifyGUI(const std::wstring& node, const std::wstring& domain, int totalComponents,
                  int componentID, const std::wstring& component, int currentOperation, int event,
                  int stage, const std::wstring& sDetails, int iDetails);
    // Restarts the local computer or a remote node (forced): 0 or the system's error.
    int RebootNode(const std::wstring& nodeName);

    // IMsgListener: every listener, first to last; a null one is logged and skipped. 0.
    int OnMessage(int size, const wchar_t* text, int flags) override;
    int GetStatus() override { return 1; }
    // MessageSource: a non-null listener goes first; Unregister changes nothing.
    int RegisterMsgListener(IMsgListener* listener) override;
    int UnregisterMsgListener(IMsgListener* listener) override;
    // CallbackSource.
    int AddCallback(InstallCallback* callback) override;
    int RemoveCallback(InstallCallback* callback) override;
    // InstallCallback: nothing to do.
    int OnComplete(ProgressEvent*) override { return 0; }
    int OnProgress(ProgressEvent*) override { return 0; }

    const std::deque<zrNode*>& nodes() const { return m_nodes; }

private:
    std::deque<zrNode*> m_nodes;                // not owned: children of Hosts
    std::vector<InstallCallback*> m_callbacks;  // not owned
    std::vector<IMsgListener*> m_listeners;     // not owned; newest first
    std::vector<zrNode*> m_started;             // nodes the walk registered with
    int m_silent = 0;
};
