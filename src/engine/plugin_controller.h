// The engine's side of the plug-ins: one host process (Manager) per plug-in, each on a named pipe
// of its own, and the messages of the pipe protocol. The node half sets the plug-ins and their
// actions, starts the hosts, runs the phase exchanges and the package messages around each
// component; the controller can also run a package phase of its own through the installer engine.
//
// Request: the key-tree XML of MIREL-PIPE-MAIN with MSG-TYPE, MSG-LEVEL, ACTION and a child
// MSG-DETAILS. Reply: a key with CLIENT-MSG-TYPE and CLIENT-MSG. Each is one pipe message, the
// UTF-16LE text and its NUL (plat::pipemsg names the values).
//
// Every wait is bounded: a host that does not connect, a pipe that breaks and a host that does
// not end an exchange with DONE or CLOSE within the limits below make the exchange fail with
// kPluginFailed, and that plug-in is dropped: its pipe is closed and it is left out of every
// later exchange (its entry in GetPipes becomes null). A package operation's completion is
// awaited only when one started, and at most the completion limit.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_interfaces.h"
#include "platform/events.h"
#include "platform/pipes.h"

class InstallEngine;

// The server end of one plug-in's pipe.
class CNamedPipe {
public:
    // Read's result when the host's end is gone.
    static constexpr int kBroken = -2;

    // Names the pipe "\\.\pipe\<name>"; creates nothing. The destructor closes what is open.
    explicit CNamedPipe(const std::wstring& pluginName);

    // Creates the pipe: 0, or -1.
    int Create();
    // Waits up to timeoutMs (simulated) for the host to connect: 0 (also when it connected
    // before), or -1.
    int Connect(std::uint32_t timeoutMs);
    // Drops the host and closes the pipe. 0.
    int Close();
    // Sends the text and its NUL as one message: the bytes sent, or -1 (null text, or a failed
    // write).
    int Write(const wchar_t* text);
    // The next message, when one waits, read in pieces of up to 1024 bytes: the size of the last
    // piece, with the text up to its first NUL; -1 when nothing waits; kBroken when the host is
    // gone.
    int Read(std::wstring& text);

    const std::wstring& name() const { return m_name; }
    plat::NamedPipe& GetHandle() { return m_handle; }

private:
    std::wstring m_name;
    plat::NamedPipe m_handle;
};

class PluginController : public InstallCallback {
public:
    static constexpr int kPluginSuccess = 0x40090013;
    static constexpr int kPluginFailed = 0x40090014;
    // Default limits, in simulated milliseconds.
    static constexpr std::uint32_t kConnectLimitMs = 10 * 60 * 1000;
    static constexpr std::uint32_t kExchangeLimitMs = 4 * 60 * 60 * 1000;
    static constexpr std::uint32_t kCompletionLimitMs = 4 * 60 * 60 * 1000;

    using LogSink = void (*)(const wchar_t* text);

    PluginController();
    // Closes every pipe; takes the controller off its installer engine's callbacks.
    ~PluginController();
    PluginController(const PluginController&) = delete;
    PluginController& operator=(const PluginController&) = delete;

    // The plug-ins, in order: a pipe for each name, a null entry for an empty one. The pipes of
    // an earlier call are closed. kPluginSuccess.
    int SetPlugins(const std::vector<std::wstring>& names);
    // The actions, in step with the plug-ins. kPluginSuccess.
    int SetPluginActions(const std::vector<int>& actions);
    // Append to the package lists of PackagePhaseController. kPluginSuccess.
    int SetPackageFiles(const std::vector<std::wstring>& files);
    int SetPackageFolders(const std::vector<std::wstring>& folders);
    int SetInstallDirs(const std::vector<std::wstring>& dirs);
    int SetPackageArguments(const std::vector<std::wstring>& arguments);

    // Creates each plug-in's pipe, starts its host ("<program>"  <name> ) and waits for it to
    // connect, one after the other. kPluginSuccess, or kPluginFailed when a host could not be
    // started or did not connect (those plug-ins are dropped; the others are running). A name
    // with a path separator or ".." is never started.
    int LaunchHosts(const std::wstring& programFile);
    // Starts one host without waiting for it: non-zero once started, 0 when it cannot be.
    int StartHostProcess(const std::wstring& prefix, const wchar_t* pluginName);

    // One request and its replies up to DONE or CLOSE: kPluginSuccess, or kPluginFailed when the
    // host replied ERROR, there is no pipe, or the exchange broke or ran out of time.
    int ExchangeMessage(CNamedPipe* pipe, int msgType, int msgLevel, int action,
                        const wchar_t* details);

    // The phase exchanges with every plug-in that has a pipe, stopping at the first failure.
    int InitController(const wchar_t* details);
    int DiscoveryController(const wchar_t* details);
    int PrePhaseHostController(const wchar_t* details);
    int PostPhaseHostController(const wchar_t* details);
    int FinishController(const wchar_t* details);
    int PreFinishController();
    // The package messages and each plug-in's package operation.
    int PackagePhaseController(const wchar_t* details);
    // One package operation through a new installer-engine object, waiting for its completion:
    // kPluginSuccess when it completed successfully or there was nothing to do (an action other
    // than 3 to 8), kPluginFailed otherwise. Action 4 removes the package's product (its code read
    // from the package).
    int PerformPackageOperation(int action, const std::wstring& packageFile,
                                const std::wstring& packageFolder, const std::wstring& commandLine);

    // InstallCallback, on the installer engine's thread. 0.
    int OnComplete(ProgressEvent* event) override;
    int OnProgress(ProgressEvent* event) override;

    void ClearDataReplies();
    // Empties the command parameters, so only the next answer counts.
    void ClearCmdParamReplies() { m_cmdParams.clear(); }
    const std::vector<std::wstring>& GetDataReplies() const { return m_dataReplies; }
    const std::vector<std::wstring>& GetCmdParamReplies() const { return m_cmdParams; }
    // The pipes in step with the plug-ins; a dropped plug-in's entry is null.
    std::vector<CNamedPipe*> GetPipes() const;
    const std::vector<int>& GetPluginActions() const { return m_actions; }
    const std::vector<std::wstring>& GetPluginNames() const { return m_names; }

    void SetLogSink(LogSink sink) { m_logSink = sink; }
    // The limits of the waits, in simulated milliseconds.
    void SetWaitLimits(std::uint32_t connectMs, std::uint32_t exchangeMs,
                       std::uint32_t completionMs);

private:
    void log(const std::wstring& text) const;
    void closePipes();
    // Closes the plug-in's pipe and leaves it out of later exchanges.
    void drop(CNamedPipe* pipe);
    // The phase exchange with every plug-in: the actions of each from actionsOf.
    template <typename ActionsOf>
    int phase(int msgType, const wchar_t* details, ActionsOf actionsOf);

    std::vector<int> m_actions;
    std::vector<std::wstring> m_names;
    std::vector<std::wstring> m_packageFiles;
    std::vector<std::wstring> m_packageFolders;
    std::vector<std::wstring> m_installDirs;
    std::vector<std::wstring> m_packageArguments;
    std::vector<std::wstring> m_cmdParams;
    std::vector<std::wstring> m_dataReplies;
    std::vector<std::unique_ptr<CNamedPipe>> m_pipes;
    // Pipes of dropped plug-ins, closed; kept so a pointer a caller holds stays valid.
    std::vector<std::unique_ptr<CNamedPipe>> m_dropped;
    std::mutex m_eventMutex;  // m_installEvent and m_completedStage, set on the engine's thread
    plat::EventHandle m_installEvent;
    int m_completedStage = 0;
    LogSink m_logSink = nullptr;
    std::unique_ptr<InstallEngine> m_installEngine;
    std::uint32_t m_connectLimitMs = kConnectLimitMs;
    std::uint32_t m_exchangeLimitMs = kExchangeLimitMs;
    std::uint32_t m_completionLimitMs = kCompletionLimitMs;
};
