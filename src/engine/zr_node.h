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
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "engine/engine_interfaces.h"
#include "engine/file_communication.h"
#include "engine/install_engine.h"
#include "engine/plugin_controller.h"
#include "engine/service_control.h"
#include "foundation/dbkey.h"
#include "foundation/progress_event.h"
#include "ncim/ncim_records.h"
#include "platform/events.h"
#include "platform/regtypes.h"
#include "repository/discovery_info.h"

// A registry key as it was: its values (name, type, data) and its sub-keys.
struct RegistryTreeCopy {
    std::wstring name;
    std::vector<std::tuple<std::wstring, std::uint32_t, std::string>> values;
    std::vector<RegistryTreeCopy> keys;
};

// What to copy from one folder: its files (full source paths) and its sub-folders, in the order
// the folder lists them.
struct FolderTree {
    std::wstring name;  // the folder's own name; empty for the root
    std::vector<std::wstring> files;
    std::vector<std::unique_ptr<FolderTree>> subfolders;
};

// Creates every missing folder of a drive path ("C:\a\b") or a network path ("\\N\C$\a"):
// 0, 87 for any other path, or the error of the first creation that failed. existed is set false
// when a folder was created and left as the caller set it otherwise.
int CreateDirectoryRecursive(const std::wstring& path, bool& existed);

// A node's log folder for a run (node-local): the node's common application data, then
// Calvory\Mirel\log and the last component of the master's log folder.
std::wstring nodeLogFolder(const std::wstring& commonAppData, const std::wstring& masterLogPath);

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
    // The warning (0x8002xxxx) of the last operation: the final report's detail when it is one,
    // else the last warning the node reported on its way; 0 for none.
    int GetWarning() const { return m_operationWarning.load(); }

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

    // ---- master side: connect, copy, register and start the node half

    // Result codes of the master side besides the system's.
    enum : std::uint32_t {
        kNoInstallerService = 0x641,      // the node's Windows Installer service is unusable
        kAlreadyRunning = 0x420,          // the node service still runs from an earlier run
        kServiceMissing = 0x424,          // the node service does not exist
        kTimeSlice = 0xC0020009,          // "Operation could not be completed in given time slice."
        kConnectionBroken = 0xC0070005,   // the node half ended without its final result
        kNoSolution = 0xC0030001,         // no solution recorded for the node
        kWmiInstallerCheck = 0x80400221,  // discovery's test of the installer provider failed
    };
    // The node service program and its service.
    static constexpr const wchar_t* kServiceName = L"daRuzozuvod";
    static constexpr const wchar_t* kServiceProgram = L"daRuzozuvod.exe";
    static constexpr const wchar_t* kCopyMarker = L"MirelCopyFiles.log";
    static constexpr const wchar_t* kCommFile = L"MirelCOMM.log";
    // The service manager's description text of the node service.
    static constexpr std::uint32_t kServiceDescriptionId = 0x40020006;
    // Pauses of the slave-start thread (simulated ms): after the node half ended, between status
    // reads of the service, and after a started service's stop is seen.
    static constexpr std::uint32_t kFinalPauseMs = 20000;
    static constexpr std::uint32_t kStatusPollMs = 60000;
    static constexpr std::uint32_t kStoppedPauseMs = 500;
    // The real time a node half that ended without its result is given for it to come through.
    static constexpr std::uint32_t kFinalFloorRealMs = 2000;
    static constexpr int kMaxStatusFailures = 5;
    // How long a silent run waits for one node's slave-start thread (simulated ms).
    static constexpr std::uint32_t kSlaveWaitLimitMs = 24u * 60 * 60 * 1000;

    // Makes sure the node's facts are in the repository (discovering it again when they are not)
    // and sets up the master's end of the node's channel. 0, discovery's code or the channel's.
    int Connect();
    // The node's log folder, named after the master's, and the product values in the node's
    // registry. 0, 11 for an unusable master log folder, 0xC003000B, or a system error. What the
    // values and their keys were is kept until the node half starts: a run whose node half never
    // starts (or that fails here) puts them back, so the node is left as it was.
    int CreateLogDirectory();
    // Puts back the product values CreateLogDirectory wrote (each its old value or gone) and
    // removes the keys it made that are empty again; once only. 0 or the first failure.
    int PutBackProductValues();
    // KEY_ALL_ACCESS.
    plat::REGSAM GetRegAccessCode() const;

    // Copies the installer folder, the packages and the plan to the node on a thread of its own
    // and waits for it: 0, the copy's failing stage (2) or E_FAIL.
    int copyFiles();
    // The packages of the node's solutions and the product description into the package folder:
    // 0 or an error (reported by a Stage 2 copy completion).
    int copyPkgFolder();
    // <install folder>\Calvory Shared\Mirel\<Guid>[\<type folder>], no trailing backslash.
    void getPkgDirectory(std::wstring& folder, int solutionType);
    // The plan beside the program as install.xml in the remote folder: 0 or the copy's error.
    int copyInstallXML(const std::wstring& remoteFolder);
    // The copy marker with the installer's version: 0 or the system's error.
    int createMirelCopyLogFile(const std::wstring& remoteFolder);
    // A whole tree, and one tree level's own files, into the remote folder: 0 or the error.
    int copyFilesRecursive(const std::wstring& remoteFolder, const FolderTree& tree);
    int copyJustFiles(const std::wstring& remoteFolder, const FolderTree& tree);
    // Lists a master folder into tree, counting its files into the copy's total: 0, or the error
    // of a folder that could not be listed.
    int buildFolderTree(const std::wstring& folder, FolderTree& tree);
    // A node-local folder created through its remote path: 3 when it has none, else as
    // CreateDirectoryRecursive.
    int createDirOnNode(const std::wstring& localFolder, bool& existed);
    // Whether folder\name exists and opens exclusively for writing, or reading.
    bool CanWriteFile(const std::wstring& folder, const std::wstring& name);
    bool CanReadFile(const std::wstring& folder, const std::wstring& name);
    // folder\name opened for reading as CanReadFile does: present, absent (2 or 3), or
    // unreadable (any other failure).
    NodeAnswer FindReadableFile(const std::wstring& folder, const std::wstring& name,
                                std::uint32_t* error = nullptr);

    // Installs the node service in the node's service database, or points a stopped one at this
    // run's program: 0, 0x641, 0x420 or the service manager's error.
    int RegisterService();
    // Removes the node service: 0 or the service manager's error.
    int UnRegisterService();
    // Opens the master's end of the channel and starts the slave-start thread; with wait set,
    // waits for that thread. 0, 87 (a local run asked for another node), 0xC0020009 or the
    // channel's error.
    int PerformOperation(int local, int wait);
    // The node half of the last PerformOperation was started (its service started, or its
    // process on the local computer); safe from any thread.
    bool nodeHalfStarted() const { return m_nodeHalfStarted.load(); }
    // Starts the node service and, with wait set, follows it until it stops: 0, the service's
    // exit code, or the service manager's error.
    int StartSlaveProcess(int wait);
    // Runs the node service program here with "-c -f" and, with wait set, waits for its end: its
    // exit code or the start's error.
    int executeSlaveProcess(int wait);
    // Ends the master side's work for this node: the pauses of its threads are cut short, the
    // threads and the channel's reader are joined, and the listener goes from the node's list.
    // Called by an engine that goes away before its nodes.
    void DetachListener(IMsgListener* listener);

    // ---- node half: the run of the plan's components (the plan is MirelDb's root)

    // Operation codes of the plan and the run.
    enum : int {
        kOpNone = 0,
        kOpInstall = 1,
        kOpAddRemove = 2,
        kOpUpgrade = 3,
        kOpRepair = 4,
        kOpUninstall = 5,
        kOpNoPackage = 7,
        kOpConfigCheck = 9,
        kOpOutsideComponents = 10,
    };
    // Package types of the plan.
    enum : int { kPackageProgram = 2, kPackagePatch = 3 };
    // Instructions of the master in the node's registry.
    enum : int { kInstructionCancel = 1, kInstructionPause = 2, kInstructionResume = 3 };
    // Registry-operation sections: a component's key, the plan's PostAction, else its preAction.
    enum : int { kSectionPre = 2, kSectionComponent = 5, kSectionPost = 9 };
    // Pauses of a held run: ten seconds each, thirty at most.
    static constexpr std::uint32_t kPauseMs = 10000;
    static constexpr int kMaxPauses = 30;
    // How long a package operation may take before its wait gives up (simulated ms).
    static constexpr std::uint32_t kCompletionLimitMs = 4 * 60 * 60 * 1000;

    // Walks the plan's components in sequence order: plug-in messages, package, uninstall entry,
    // registry operations; rolls back on a cancel. 0, or the code that ended the run.
    int PerformSlaveOperations();
    // Writes a progress record to the master through the channel; a component progress figure
    // that does not rise is dropped. Always 0.
    int NotifyMaster(int componentID, const std::wstring& component, int currentOperation,
                     int event, int stage, const std::wstring& details, int detailCode);
    // Reads the master's instruction, holding the run while it says pause (at most 30 pauses of
    // 10 s). 0 or the registry error; instruction holds the last value read.
    int canProceed(int* instruction);
    // One read of the instruction: 0 (also when there is none) or the registry error.
    int checkInstruction(int* instruction);

    // The package operations: 0, or 87, the engine's start error, the completion's error code,
    // 1460 when the completion did not come in time, or the program's exit code.
    int performOperationOnMSI(int operation, const std::wstring& packageName,
                              const std::wstring& folder, const std::wstring& commandLine,
                              const std::wstring& productCode, const std::wstring& reinstall);
    int performOperationOnMSP(int operation, const std::wstring& packageName,
                              const std::wstring& folder, const std::wstring& commandLine,
                              const std::wstring& productCode, const std::wstring& reinstall);
    int performOperationOnEXE(int operation, const std::wstring& packageName,
                              const std::wstring& folder, const std::wstring& commandLine,
                              const std::wstring& productCode, const std::wstring& reinstall);
    // Hides the package's own uninstall entry (Uninstall\<ARPEntry>) with SystemComponent = 1;
    // viewFlag 1 asks for the 64-bit view. 0 or the registry error.
    int PerformMSIPostOperationTask(int operation, const std::wstring& packageName,
                                    const std::wstring& folder, const std::wstring& arpEntry,
                                    int viewFlag);
    // A file or folder exists at the path.
    bool FileExists(const std::wstring& path);
    // The same with three answers: absent only when nothing is at the path (2 or 3, or no path);
    // unreadable when the node cannot be reached, refuses, or fails otherwise. error gets the
    // code when given.
    NodeAnswer FindFile(const std::wstring& path, std::uint32_t* error = nullptr);

    // The plan's registry operations of a section (the key for kSectionComponent): 0, 11 for a
    // missing or malformed list (an entry whose location names no root key, or an add or modify
    // whose parent key is not there, ends it), or the error of a failed add or modify.
    int PerformRegistryOperations(int section, DbKey* key);
    // After a run that failed before its post-operation tasks: puts back what the pre-action's
    // registry entries changed, newest first. A key an add entry replaced or created gets its old
    // tree back, or goes; below a modify entry each value the plan wrote gets its old value back,
    // or goes, and a key the plan made goes once nothing else is in it, so that what a component's
    // package recorded meanwhile stays. Then the registry entries of each component whose package
    // went through are applied again, in order, so the records say what the packages left. So the
    // solution and option records are as before the run but for what its packages did (no later
    // run takes a failed run's "InProgress" record for an installed solution) and no uninstall
    // entry claims a product the node does not have. Once done it has nothing left to do. 0, or
    // the last error.
    int UndoPreActionRegistry();
    // "ROOT\key path": the root key (null for a name that matches none, compared exactly) and
    // the path. Always 0.
    static int ParseLocationString(const std::wstring& location, plat::HKEY& root,
                                   std::wstring& keyPath);

    // ---- node half: the tasks around the run (in the node service program)

    // Event kinds of the tasks' reports.
    enum : int {
        kEventPreTasks = 2,
        kEventPostTasks = 9,
        kEventRegistry = 13,
        kEventMaintenancePack = 15,
        kEventUpdateService = 16,
        kEventDiscovery = 17,
    };
    // Maintenance-pack phases: before the components (MP_PRE) and after them (MP_POST).
    enum : int { kPhaseMpPre = 2, kPhaseMpPost = 9 };
    // Results of the tasks (message ids).
    static constexpr int kBadRepository = int(0xC003000Bu);
    static constexpr int kNotSupported = 0x4002000C;
    static constexpr int kCompletedOk = 0x40020005;
    static constexpr int kWarnRegistry = int(0x80020001u);
    static constexpr int kWarnPlugins = int(0x80020002u);
    static constexpr int kWarnReboot = int(0x80020004u);
    static constexpr int kWarnUpdateService = int(0x80020015u);

    // The node half's end of the channel: "MirelCOMM.log" in the program's folder, written to;
    // then the first record (Event 11, Stage 0, "START"). 0 or the channel's error.
    int ConnectToServer();
    // The plan's pre-action registry operations, the plug-in lists of the components, the plug-in
    // hosts with their init, discovery and pre-phase messages, and the withdrawal of earlier
    // update-service registrations. Leaves the hosts running. 0, or the code that ended the tasks
    // (reported with Event 2 or 13 and Event 11, Stage 2).
    int PerformPreOperationTasks();
    // Runs DoDiscovery of each library the plan's DiscoveryAction names (bare file names in the
    // program's folder). The last called library's result, or kBadRepository without the section.
    int PerformDiscoveryTasks();
    // The plug-in controller's log: "Plug-in Message : <text>".
    static void LogPluginMessage(const wchar_t* text);
    // The post-action registry operations, the plug-ins' post phase and FINISH, the update-service
    // registrations and the reboot the plan asks for; each failure is reported as a warning and
    // the tasks end with Event 11, Stage 1. The reboot step's result.
    int PerformPostOperationTasks();
    // A reboot when the plan's PostAction says Reboot "YES": 0, 11 without PostAction, or the
    // restart's error.
    int PerformRebootOperations();
    // Registers or withdraws each entry of the section's FRLOperations with the update service.
    // Every entry is tried; 0, or the first failing entry's result.
    int performFRLOperations(DbKey* section);
    // One registration (operation 1) or withdrawal (2) with the update service; any other
    // operation changes nothing. 0 or the service's failing result.
    int RegisterWithFRL(int operation, const std::wstring& productName, const std::wstring& version,
                        const std::wstring& descriptiveName, const std::wstring& productId,
                        const std::wstring& unused);
    // Runs the maintenance pack of the phase (kPhaseMpPre: MP_PRE, kPhaseMpPost: MP_POST) through
    // the silent runner beside its Setup.exe, relaying the runner's finished-component and
    // finished-operation messages to the node's listeners, and reports the outcome (Event 15);
    // then each further pack the section holds as a key of its own (CommandLine, InstallMode), in
    // order, until one fails. 0 (also without the section), kNotSupported for another phase, 87
    // when a command line names no "Setup.exe", or the runner's error or exit code.
    int PerformOperationOnMP(int phase);
    // One pack of a maintenance-pack section: its run and its report.
    int RunMaintenancePack(const DbKey& pack);

    PluginController& pluginController() { return m_pluginController; }
    // The limit of a package operation's wait (simulated ms).
    void SetCompletionLimit(std::uint32_t ms) { m_completionLimitMs = ms; }

    // The node half's process-wide rollback flag; the local constructor clears it.
    static std::atomic<int> s_rollbackInProgress;

private:
    struct CopyThreadParams {
        zrNode* node;
        std::wstring folder;  // node-local installer folder
    };
    struct SlaveThreadParams {
        zrNode* node;
        int wait;
        int local;
    };
    int CopyFilesThread(CopyThreadParams* params);
    void StartSlave(SlaveThreadParams params);
    // Advances the copy's progress by one file.
    void copyProgress();
    // The copy's file-copy completion (Event 0).
    void copyCompleted(int stage, const std::wstring& details, int detailCode);
    // Pauses unless the node is being stopped: false when it is.
    bool pause(std::uint32_t ms);
    // Waits until the node's whole-operation result has come through the channel, at most
    // kFinalPauseMs; false when the node is being let go.
    bool awaitFinalStage();
    // Joins the copy and slave-start threads (their pauses cut short).
    void stopThreads();

    void init();
    // The engine of the run and the "INSTALL" event, made before any operation starts.
    void prepareInstallEngine();
    // Waits for the completion of the operation the engine started: 0 or its error.
    int waitForCompletion(const std::wstring& packageName);
    int performPackageOperation(int packageType, int operation, const std::wstring& packageName,
                                const std::wstring& folder, const std::wstring& commandLine,
                                const std::wstring& productCode, const std::wstring& reinstall);
    // Settles, once a run, the keys below the location ("HKEY_LOCAL_MACHINE\...") that a killed
    // run left staged or moved aside.
    void settleHalfWritten(const std::wstring& location);
    // One registry entry's key below the location.
    int applyRegistryKey(int operation, std::uint32_t flags, plat::HKEY root,
                         const std::wstring& keyPath, const DbKey* child);

    std::wstring m_nodeName;
    std::wstring m_domainName;
    int m_selected = 0;
    PluginController m_pluginController;
    std::vector<int> m_pluginActions;           // node half: one action per plug-in
    std::vector<std::wstring> m_pluginNames;    // node half: the plug-ins, in step with the actions
    std::vector<InstallCallback*> m_callbacks;  // not owned
    std::vector<IMsgListener*> m_listeners;     // not owned; newest first
    DiscoveryInfo m_discoveryInfo;
    ProgressEvent m_lastComponentEvent;  // node half: the last package completion
    // m_lastComponentEvent: a completion that comes after its wait gave up may race the next
    // operation's reset.
    std::mutex m_componentEventMutex;
    DbKey* m_solutionKey = nullptr;  // a child of this key
    ServiceControl m_serviceControl;
    int m_copyResult = int(kFail);  // stage of the last file-copy completion
    int m_copyError = 0;            // the error a failed file copy completed with
    // What one key of a pre-action entry was before the entry changed it.
    struct PreActionChange {
        plat::HKEY root = nullptr;
        std::wstring parentPath;
        int operation = 0;
        DbKeyPtr planned;                        // the entry's key tree
        std::optional<RegistryTreeCopy> before;  // empty: the key was not there
    };
    // The keys the pre-action's entries changed, oldest first.
    std::vector<PreActionChange> m_preActionChanges;
    // The IntendedAction keys (in the plan) of the components whose package operation went
    // through in this run, in order.
    std::vector<DbKey*> m_completedActions;
    // Set while those entries are applied again: a key they write below may have been one the
    // put-back removed (the pre-action made it), and is made again.
    bool m_reapplying = false;
    // The registry locations whose half-written keys this run has settled (upper case).
    std::set<std::wstring> m_settledLocations;
    int m_totalComponents = 0;
    int m_currentComponent = 0;
    unsigned m_totalFiles = 0;
    unsigned m_copiedFiles = 0;
    std::wstring m_componentTitle;
    // Why the last package operation failed when the engine blamed a file; the run's failure
    // report carries it.
    std::wstring m_packageFailure;
    int m_currentOperation = 0;
    unsigned m_lastProgress = 0;
    FileCommunication m_comm;
    std::atomic<int> m_operationSucceeded{0};
    std::atomic<int> m_operationStage{ProgressEvent::STAGE_MAX};
    std::atomic<int> m_operationWarning{0};
    plat::EventHandle m_installEvent;                // node half: "INSTALL"
    plat::EventHandle m_copyEvent;                   // "COPYFILES" of the running copy
    std::unique_ptr<InstallEngine> m_installEngine;  // node half: the engine of the run
    std::uint32_t m_completionLimitMs = kCompletionLimitMs;

    std::thread m_copyThread;
    std::unique_ptr<CopyThreadParams> m_copyThreadParams;  // while the copy thread runs
    std::thread m_slaveThread;
    plat::EventHandle m_stopEvent;  // manual reset: set when the node's threads are to end
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_nodeHalfStarted{false};
    // Set once a start of the node half was asked and may have taken; cleared when it surely
    // did not.
    std::atomic<bool> m_nodeHalfMayRun{false};
    // Whether the node half has said anything after its start that may have changed the node,
    // and whether its failure came before that.
    std::atomic<bool> m_nodeChanged{false};
    std::atomic<bool> m_failedUntouched{false};

    // What CreateLogDirectory changed on the node, for PutBackProductValues.
    struct SavedValue {
        std::wstring name;
        bool existed = false;
        std::uint32_t type = 0;
        std::string data;
    };
    std::vector<SavedValue> m_savedValues;
    bool m_madeCalvoryKey = false, m_madeMirelKey = false;
    plat::REGSAM m_savedValuesSam = 0;
    std::mutex m_savedValuesMutex;
};
