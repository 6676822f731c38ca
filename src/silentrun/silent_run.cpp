/*
 * Carries out one unattended run on one node and turns its outcome into a status and a line of
 * text. startSequence owns the objects that must last for the whole run and calls runSteps, which
 * goes from the parameters through discovery, reservation, analysis and plan to the engine, and
 * returns at the first step that fails. Whatever the outcome, startSequence then drops the engine,
 * releases the node, dumps the repository and prints the text. The target and its log folder are
 * also kept in a global under a mutex, so that interruptedRun can name them from another thread
 * while the steps are still going on.
 */
#include "silentrun/silent_run.h"

#include <memory>
#include <mutex>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/analysis_install.h"
#include "discovery/discovery.h"
#include "engine/listeners.h"
#include "engine/node_half_state.h"
#include "engine/node_reservation.h"
#include "engine/run_start.h"
#include "engine/service_control.h"
#include "engine/silent_params.h"
#include "engine/zr_engine.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/system.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/services.h"
#include "platform/system.h"
#include "platform/text.h"
#include "repository/discovery_info.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace {

// Discovery, the repository helpers and the analysis are all given this one domain; no parameter
// changes it.
constexpr const wchar_t* kDomain = L"WORKGROUP";
constexpr const wchar_t* kHosts = L"Hosts";
// E_FAIL of Windows, returned where a step fails without a status of its own.
constexpr int kFail = static_cast<int>(0x80004005u);
constexpr std::uint32_t kServicePollMs = 2000;
constexpr int kMaxServiceFailures = 11;
// The user's install modes that keep or remove the options a node has.
constexpr int kModeRepair = 4;
constexpr int kModeUninstall = 5;

void trimTrailing(std::wstring& text, wchar_t c) {
    while (!text.empty() && text.back() == c) text.pop_back();
}

// The run's listener: raw message texts for a parent, or console lines.
struct RunListener {
    // One of the two is set once PIPE_OUTPUT has been read. Before that both are empty and get()
    // gives null.
    std::unique_ptr<CPipeListener> pipe;
    std::unique_ptr<CSilentInstallationListener> console;
    IMsgListener* get() const {
        // The cast gives both arms of the conditional a common pointer type; without it the two
        // unrelated class pointers do not compile.
        return pipe ? static_cast<IMsgListener*>(pipe.get()) : console.get();
    }
};

// What an interruption of the run reports; read from the interrupt's thread.
struct RunProgress {
    std::mutex mutex;
    std::wstring node;     // the run's target; empty: the local computer
    std::wstring nodeLog;  // the node's log folder as this computer reaches it
};
// At file scope because interruptedRun has no access to the locals of startSequence. Take the
// mutex for each read or write of its texts.
RunProgress g_progress;

void progressNode(const std::wstring& node) {
    std::lock_guard<std::mutex> lock(g_progress.mutex);
    g_progress.node = node;
}

// A system text as part of a line: without its line end and its closing full stop.
std::wstring lineWithoutStop(std::wstring text) {
    // The line end goes first, since otherwise the full stop is not the last character: "Access is
    // denied." with a line end becomes "Access is denied", ready to have more text put after it.
    text = plat::withoutLineEnd(std::move(text));
    if (!text.empty() && text.back() == L'.') text.pop_back();
    return text;
}

// The node's reservation, held until the run ends (or its process does).
NodeReservation g_reservation;

// Reserves the node for this run (see node_reservation.h). 0 or the run's status.
int reserveNode(zrNode& node, const DiscoveryInfo& info, std::wstring& holder) {
    // The lock file lies in the node's own common data folder, and GetRemotePath turns that into a
    // path this computer can open.
    std::wstring lockFile;
    node.GetRemotePath(lockFile, NodeReservation::lockPath(info.GetCommonAppDataFolder()));
    // Names this run by its computer and log folder. Without a repository the folder part stays
    // empty.
    const std::wstring self =
        plat::computerName() + L", log folder " + (MirelDb ? MirelDb->getLogPath() : L"");
    const std::uint32_t rc =
        g_reservation.acquire(lockFile, node.GetNodeName(), node.IsLocalNode() != 0, self, holder);
    // A sharing violation means that another run has the lock open, so it becomes the status whose
    // text names the holder. Other errors are returned as they are.
    if (rc == plat::kErrSharingViolation) {
        // The holder is an insert of the final text and must not be empty there.
        if (holder.empty()) holder = L"another run";
        MIREL_LOG(kDbgError, L"The node is busy with another run: %s", holder);
        return kRunNodeBusy;
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Could not reserve the node: %d", int(rc));
        // A lock that is no file the runs can use (a folder, a link to nothing, one they may not
        // read) refuses every run until someone acts: the line names it as the node has it.
        if (!g_reservation.failedLock().empty()) {
            // Puts the name of the failed lock in place of the file name, keeping the folder as
            // the node sees it: with C:\Data\run.lock and a failed a.lock the result is
            // C:\Data\a.lock. Without a backslash find_last_of gives npos, which plus 1 wraps to
            // 0, leaving the name alone.
            std::wstring local = NodeReservation::lockPath(info.GetCommonAppDataFolder());
            local = local.substr(0, local.find_last_of(L'\\') + 1) + g_reservation.failedLock();
            printLine(
                fmt::format(L"The lock {} on {} could not be opened: {}. Remove it from {}, "
                            L"or make it a file the runs may read and write, and start "
                            L"this run again.",
                            plat::shownText(local), node.GetNodeName(),
                            lineWithoutStop(FormatErrorMessage(rc)), node.GetNodeName()));
        }
    }
    return int(rc);
}

// What startSequence keeps between its steps.
struct RunState {
    // These outlive runSteps because startSequence needs the node, option and holder as inserts
    // for the final text. The key pointers are borrowed from the repository and are not deleted
    // here.
    std::wstring node;
    std::wstring installFolder;
    std::wstring optionText;  // the option being handled: the insert of 0xC0030005
    std::wstring busyHolder;  // the run that holds the node: an insert of kRunNodeBusy
    int installMode = 0;
    DbKey* firstSolution = nullptr;
    std::vector<DbKey*> options;
};

// Steps 1 to 25 of the run: its status (the end writes the dump and the final text).
int runSteps(const CommandLineParams& params, RunState& run, CAnalysis& analysis,
             DiscoveryInfo& info, RunListener& listener, std::unique_ptr<zrEngine>& engine) {
    Discovery discovery;
    // The local computer is the target unless NODE names another one below.
    run.node = discovery.GetLocalNodeName();
    const std::wstring domain = kDomain;

    UserInputView userInput = MirelDb->getUserInput();
    if (userInput) run.installMode = userInput.getInstallMode();
    const std::vector<DbKey*> selected = MirelDb->getSolutions(2);
    if (!selected.empty()) run.firstSolution = selected.front();
    run.options = MirelDb->getSolutionOptions(2, 3);

    // An unreadable folder does not end the run: the empty text lets setInstallationDirectory
    // choose the folder.
    if (params.getStringValue(L"INSTALLDIR", run.installFolder) != 0) {
        run.installFolder.clear();
        MIREL_LOG(kDbgError, L"Failed to read the InstallDir parameter. Setting default");
    }

    std::wstring target;
    if (params.getStringValue(L"NODE", target) == 0 && !target.empty()) {
        // Compared before run.node is overwritten, while it still holds the local name. Naming the
        // local computer in NODE therefore does not count as a remote install.
        const bool remote = !plat::iequals(target, run.node);
        run.node = target;
        if (remote && run.firstSolution && !asSolution(run.firstSolution).isRemoteInstallable()) {
            MIREL_LOG(kDbgInfo,
                      L"The solution doesn't support remote install, no need to display node "
                      L"selection page.\n");
            return kRunNoRemoteInstall;
        }
    }
    // A reference into run, so the steps below and the final text use the same name.
    const std::wstring& node = run.node;
    progressNode(node);

    std::vector<std::wstring> ids;
    for (DbKey* s : selected)
        if (s) ids.push_back(asSolution(s).getSolutionID());
    (void)MirelDb->setHostSolutions(node, ids);

    // A missing PIPE_OUTPUT counts as 0 and selects console lines.
    std::int32_t pipeOutput = 0;
    if (params.getIntValue(L"PIPE_OUTPUT", pipeOutput) != 0) {
        pipeOutput = 0;
        MIREL_LOG(kDbgError, L"Could not fetch infomation of CMDPARAM_PIP_OUTPUT parameter.");
    }
    if (pipeOutput != 0) {
        MIREL_LOG(kDbgError, L"Will write on pipe handle");
        listener.pipe = std::make_unique<CPipeListener>();
        (void)listener.pipe->Init();
    } else {
        MIREL_LOG(kDbgError, L"Will write on stdout ");
        listener.console = std::make_unique<CSilentInstallationListener>();
    }

    engine = std::make_unique<zrEngine>();
    engine->SetSilentMode(1);

    // Checked before the steps that need a solution: the operation summary further down uses this
    // pointer without testing it again.
    if (!run.firstSolution) {
        MIREL_LOG(kDbgError, L"Please select a solution to install");
        return kRunBadSolution;
    }

    // Cleared first, so that after the loop below only the options named in OPTIONS are selected.
    for (DbKey* option : run.options)
        if (option) asSolutionOption(option).setSelected(false);

    // A failed read and an absent parameter are treated alike: the run goes on with no options.
    std::vector<std::wstring> optionTexts;
    if (getOptions(params, optionTexts) != 0)
        MIREL_LOG(kDbgError,
                  L"Either no options are selecte or there is problem occured while getting "
                  L"options.");
    if (optionTexts.empty()) MIREL_LOG(kDbgError, L"No options are selected");
    // A repair keeps the options the node has and an uninstall removes them: options asked for
    // would change no package, only the node's records of them.
    if (!optionTexts.empty() &&
        (run.installMode == kModeRepair || run.installMode == kModeUninstall)) {
        printLine(run.installMode == kModeRepair
                      ? L"Warning: OPTIONS is ignored: a repair keeps the options the node has."
                      : L"Warning: OPTIONS is ignored: an uninstall removes the options the node "
                        L"has.");
        MIREL_LOG(kDbgError, L"OPTIONS is ignored in install mode %d", run.installMode);
        optionTexts.clear();
    }
    for (std::size_t i = 0; i < optionTexts.size(); ++i) {
        // Stored before the lookup, so that a return with kRunBadOption leaves the offending text
        // for the final message.
        run.optionText = optionTexts[i];
        DbKey* option = MirelDb->getSolutionOptionByCmdLnID(run.optionText, L"");
        if (!option) {
            MIREL_LOG(kDbgError, L"Option at '%d' is invalid.", static_cast<int>(i));
            ShowUsage();
            return kRunBadOption;
        }
        SolutionOptionView view = asSolutionOption(option);
        // An option that exists but is not available ends the run with the same status and usage
        // text as an unknown one.
        if (!view.isAvailable()) {
            std::wstring cmdLnId;
            option->getStringProperty(L"CmdLnID", cmdLnId);
            MIREL_LOG(kDbgError, L"Option '%s' is not available.", cmdLnId);
            ShowUsage();
            return kRunBadOption;
        }
        view.setSelected(true);
    }

    MIREL_LOG(kDbgError, L"Local node name: %s, domain: %s.", node, domain);

    int rc = 0;
    // An exception becomes a status here, so that control still returns to startSequence, which
    // releases the node and writes the dump.
    try {
        rc = discovery.Discover(domain, node, &info, kPhaseAll, true);
    } catch (...) {
        MIREL_LOG(kDbgError, L"Get an exception from the 2nd level discovery.");
        return kRunDiscoveryThrew;
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"Discover function of discovery returned error. '%0x'", rc);
        MIREL_LOG(kDbgError, L"Reason: '%s'", FormatResourceMessage(std::uint32_t(rc)));
        return rc;
    }

    // The second call runs only when the first gave 0. It is needed for a node that was already in
    // the repository, since AddNodeToRepository leaves such a node's selection alone.
    if ((rc = AddNodeToRepository(node, domain)) != 0 ||
        (rc = selectNode(node, domain, true)) != 0) {
        MIREL_LOG(kDbgError, L"Could not add object of type zrNode. ");
        return rc;
    }
    // Before the analysis: what another run is changing on the node would mislead it.
    zrNode* reserved = nullptr;
    (void)getNodeFromRepository(node, domain, reserved);
    // getNodeFromRepository returns 0 even when it finds nothing, so the pointer is the thing to
    // test.
    if (!reserved) return kFail;
    if ((rc = reserveNode(*reserved, info, run.busyHolder)) != 0) return rc;
    // Comes after the reservation because the folder depends on what is installed on the node,
    // which another run could still be changing.
    if ((rc = setInstallationDirectory(node, domain, run.installFolder)) != 0) {
        MIREL_LOG(kDbgError, L"Could not set installation directory '%s'", run.installFolder);
        return rc;
    }

    MIREL_LOG(kDbgError, L"Doing Analysis.");
    try {
        // Here 0 means that the node was rejected, the opposite of the calls around it, where 0 is
        // success.
        if (analysis.DoAnalysis(domain, node, 0) == 0) {
            std::wstring details = analysis.GetDetailInfoEx(domain, node);
            // Without the message library the key holds the empty text: the lines that name the
            // reasons' messages and inserts say it on the console instead.
            if (details.empty()) details = analysis.DetailLine();
            MIREL_LOG(kDbgError, L"DoAnalysis returned information. '%s'", details);
            printLine(details);
            // The conflict's text says to uninstall an earlier release, which this media cannot:
            // its upgrade replaces it.
            for (const UpgradeFirst& way : analysis.UpgradeFirstProducts())
                printLine(
                    fmt::format(L"{} cannot be uninstalled with this media: upgrade it on "
                                L"{} first (INSTALL_MODE=3 SOLUTION={}), then run this "
                                L"again.",
                                way.product, node, way.solution));
            return kRunRejected;
        }
    } catch (...) {
        MIREL_LOG(kDbgError, L"Get an exception from Analysist.");
        return kRunRejected;
    }

    MIREL_LOG(kDbgError, L"Generating Install.xml");
    try {
        CAnalysisInstall writer(L"INSTALLXML");
        // A nonzero plan code goes only to the log. The caller gets kRunPlanFailed, with the
        // reasons the writer can name printed before it.
        if (int plan = writer.GenerateInstallXML(domain, node)) {
            MIREL_LOG(kDbgError, L"GenerateInstallXML() failed with hResult=%d.", plan);
            if (!writer.UnreadableRecords().empty()) printLine(writer.UnreadableRecords());
            if (!writer.IncompleteParent().empty())
                printLine(L"\"" + writer.IncompleteParent() + L"\" on " + node +
                          L" lacks packages a failed run removed: run its repair first.");
            return kRunPlanFailed;
        }
    } catch (...) {
        MIREL_LOG(kDbgError, L"GenerateInstallXML() get an exception.");
        return kRunPlanFailed;
    }

    MIREL_LOG(kDbgError, L"Registering Msg listener.");
    // From here the engine uses the listener through a plain pointer, while startSequence keeps
    // the ownership.
    if ((rc = engine->RegisterMsgListener(listener.get())) != 0) {
        MIREL_LOG(kDbgError, L"Could not register callback function.");
        return rc;
    }
    MIREL_LOG(kDbgError, L"Initializing Engine.");
    if ((rc = engine->Initialize()) != 0) {
        MIREL_LOG(kDbgError, L"Engine could not initialized.");
        return rc;
    }
    printOperationSummary(asSolution(run.firstSolution).getDisplayTitle(), run.installMode, node);
    {
        // From here the engine may start the node half: an interruption names its log.
        std::wstring remoteLog;
        reserved->GetRemotePath(
            remoteLog, nodeLogFolder(info.GetCommonAppDataFolder(), MirelDb->getLogPath()));
        // The path is worked out before the lock is taken, so an interruption waits only for the
        // assignment. It is set before performOperation, so it is in place when the engine starts
        // its work on the node.
        std::lock_guard<std::mutex> lock(g_progress.mutex);
        g_progress.nodeLog = remoteLog;
    }
    MIREL_LOG(kDbgError, L"Performing operation.");
    // A result of 0 does not yet mean that the installation succeeded: that is read from the
    // node's status next.
    if ((rc = engine->performOperation()) != 0) {
        MIREL_LOG(kDbgError, L"Engine failed to perform operation.");
        return rc;
    }

    MIREL_LOG(kDbgError, L"Waiting for the process to complete.");
    zrNode* nodeObject = nullptr;
    (void)getNodeFromRepository(node, domain, nodeObject);
    // Only status 1 counts as success. A node that is no longer found is reported as a failed
    // installation too.
    if (!nodeObject || nodeObject->GetStatus() != 1) return kRunInstallFailed;

    // A step after the packages failed (the node's warning): the run ends with it, not with
    // success.
    const int warning = nodeObject->GetWarning();
    if (warning != 0)
        MIREL_LOG(kDbgError, L"The node reported a warning. '%0x'", warning);
    else
        printLine(plat::withoutLineEnd(FormatMessageLine(0)));
    // A missing or unreadable REBOOT means no restart. A node that ended with a warning is still
    // restarted when asked.
    std::int32_t reboot = 0;
    if (params.getIntValue(L"REBOOT", reboot) != 0) reboot = 0;
    if (reboot != 0) {
        printLine(L"Rebooting the node...");
        if ((rc = engine->RebootNode(node)) != 0) {
            MIREL_LOG(kDbgError,
                      L"Failed to reboot the node. please reboot the node manually. '%0x'", rc);
            MIREL_LOG(kDbgError, L"Reason. '%s'", FormatResourceMessage(std::uint32_t(rc)));
            // The reboot error takes the place of a warning from the node, which is then only in
            // the log.
            return rc;
        }
    }
    return warning;
}

}  // namespace

// Returns the status of the run and, if finalText is not null, also hands back the line it printed
// last.
int startSequence(const CommandLineParams& params, std::wstring* finalText) {
    TRACE_SCOPE(L"startSequence");
    RunState run;
    CAnalysis analysis;
    DiscoveryInfo info;
    // The listener outlives the engine, which hands it the nodes' messages until it goes.
    RunListener listener;
    std::unique_ptr<zrEngine> engine;
    // Stays as it is when there is no repository, in which case no step runs.
    int status = kRunBadRepository;
    if (MirelDb) status = runSteps(params, run, analysis, info, listener, engine);
    // The order matters: the engine is gone before the reservation is given up, so another run
    // cannot take the node while this engine still exists.
    engine.reset();
    g_reservation.release();

    if (MirelDb) {
        // Dumped after failed runs as well. A dump that cannot be written gives a warning and
        // leaves the status alone.
        std::uint32_t dumpError = 0;
        std::wstring dumpFile;
        MirelDb->dumpRepository(&dumpError, &dumpFile);
        if (dumpError) printLine(unwrittenFileWarning(L"the repository dump", dumpFile, dumpError));
    }
    MIREL_LOG(kDbgError, L"Getting message for ID %d.", status);
    // Statuses such as 0xC0030005 are negative as int; the message functions take the same bits
    // unsigned.
    const std::uint32_t id = static_cast<std::uint32_t>(status);
    std::wstring text;
    // These three statuses have texts with inserts. A new status whose text takes inserts needs a
    // branch here as well.
    if (status == kRunBadOption)
        text = FormatMessageLine(id, run.optionText);
    else if (status == kRunPlanFailed)
        text = FormatMessageLine(id, run.node);
    else if (status == kRunNodeBusy)
        text = FormatMessageLine(id, run.node, run.busyHolder);
    else
        text = FormatMessageLine(id);
    // A status the library has no text for still gets a line that names it.
    if (text.empty()) text = FormatErrorMessage(id);
    text = plat::withoutLineEnd(text);
    printLine(text);
    if (finalText) *finalText = text;
    return status;
}

std::wstring unwrittenFileWarning(std::wstring_view what, std::wstring_view file,
                                  std::uint32_t error) {
    // The full stop of the system text is kept and ends the sentence, unlike in lineWithoutStop.
    return fmt::format(L"Warning: {} {} could not be written: {}", what, file,
                       plat::withoutLineEnd(FormatErrorMessage(error)));
}

// A node that is already there is kept and counts as success, so calling this twice does not
// replace its key.
int AddNodeToRepository(const std::wstring& node, const std::wstring& domain) {
    TRACE_SCOPE(L"AddNodeToRepository");
    zrNode* existing = nullptr;
    if (getNodeFromRepository(node, domain, existing) != 0) {
        MIREL_LOG(kDbgError, L"Failed to get node '%s' from repository.", node);
        return kRunBadRepository;
    }
    if (existing) {
        MIREL_LOG(kDbgError, L"node '%s' is already present in repository", node);
        return 0;
    }
    auto* object = new zrNode(node, domain);
    object->SetSelected(1);
    // Once added, the object belongs to the repository's tree. It is deleted here only when it
    // could not be added.
    if (!MirelDb || !MirelDb->addKeyAt(kHosts, object)) {
        delete object;
        MIREL_LOG(kDbgError, L"Failed to add node '%s' in repository.", node);
        return kFail;
    }
    MIREL_LOG(kDbgError, L"Added node '%s', domain: '%s' to repository", node, domain);
    return 0;
}

// Absence is not an error: the result is 0 with out set to null, so each caller has to test out.
// The domain serves only for the log line.
int getNodeFromRepository(const std::wstring& node, const std::wstring& domain, zrNode*& out) {
    TRACE_SCOPE(L"getNodeFromRepository");
    out = nullptr;
    DbKey* key = MirelDb ? MirelDb->getKey(std::wstring(kHosts) + L"\\" + node) : nullptr;
    // A plain DbKey under that name also gives null, because only a real zrNode has the calls the
    // run needs.
    out = dynamic_cast<zrNode*>(key);
    if (!out)
        MIREL_LOG(kDbgError, L"node '%s', domain: '%s' is not added to repository", node, domain);
    return 0;
}

// Unlike the lookup it uses, this reports a missing node as an error, kFail.
int selectNode(const std::wstring& node, const std::wstring& domain, bool select) {
    TRACE_SCOPE(L"selectNode");
    zrNode* object = nullptr;
    if (int rc = getNodeFromRepository(node, domain, object)) {
        MIREL_LOG(kDbgError, L"Could not get node '%s' from repository", node);
        return rc;
    }
    if (!object) {
        MIREL_LOG(kDbgError, L"Node '%s' is still not created or added.", node);
        return kFail;
    }
    object->SetSelected(select ? 1 : 0);
    return 0;
}

// Settles the folder in three stages: clean the text that was asked for, let the repository keep
// or replace it, and fall back to the default if nothing is left. The folder is passed by value
// because it is edited on the way.
int setInstallationDirectory(const std::wstring& node, const std::wstring& domain,
                             std::wstring folder) {
    TRACE_SCOPE(L"setInstallationDirectory");
    UserInputView userInput = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    trimTrailing(folder, L'\\');
    trimTrailing(folder, L'"');
    while (!folder.empty() && folder.front() == L'"') folder.erase(0, 1);

    zrNode* object = nullptr;
    if (getNodeFromRepository(node, domain, object) != 0) {
        MIREL_LOG(kDbgError, L"Failed to get node '%s' from repository.", node);
        return kRunBadRepository;
    }
    if (!object) {
        MIREL_LOG(kDbgError, L"node '%s' is not added to repository.", node);
        return kFail;
    }
    // A node that already has this release of the solution keeps its folder (the repository's
    // rule, which the wizard follows too).
    const MirelRepository::InstallFolderChoice choice =
        MirelDb->chooseInstallFolder(domain, node, folder);
    if (choice.askedIgnored) {
        // Trimmed in a copy, so that the full stop of the warning follows the folder name directly
        // while choice.folder stays unchanged.
        std::wstring kept = choice.folder;
        trimTrailing(kept, L'\\');
        const wchar_t* why = choice.left ? L"an installation of the solution that did not "
                                           L"complete left its packages on the node in "
                                         : L"the node has this release of the solution in ";
        printLine(L"Warning: INSTALLDIR is ignored: " + std::wstring(why) + kept + L".");
        MIREL_LOG(kDbgError, L"INSTALLDIR '%s' is ignored: the solution is in '%s'.", folder, kept);
    }
    folder = choice.folder;
    if (folder.empty()) {
        MIREL_LOG(kDbgError, L"Installation directory is not provided.");
        if (int rc = GetDefaultInstallDir(domain, node, folder)) {
            MIREL_LOG(kDbgError, L"Could not compute default directory for node '%s'.", node);
            return rc;
        }
    }
    trimTrailing(folder, L'\\');
    folder += L'\\';
    MIREL_LOG(kDbgError, L"Setting installation directory as '%s'.", folder);
    if (!userInput) {
        MIREL_LOG(kDbgError, L"Could not set installation path for node '%s'.", node);
        return kRunBadRepository;
    }
    if (int rc = userInput.setInstallPath(node, folder)) {
        MIREL_LOG(kDbgError, L"Could not set installation path for node '%s'.", node);
        return rc;
    }
    return 0;
}

// The folder is emptied first, so after an error it does not hold an old path.
int GetDefaultInstallDir(const std::wstring& domain, const std::wstring& node,
                         std::wstring& folder) {
    TRACE_SCOPE(L"GetDefaultInstallDir");
    MIREL_LOG(kDbgError, L"Input parameter domain [%s], node [%s].", domain, node);
    folder.clear();
    DiscoveryInfo reader;
    if (int rc = reader.CacheNodeInfo(domain, node)) {
        MIREL_LOG(kDbgError, L"CacheNodeInfo() failed with '%0x'.", rc);
        MIREL_LOG(kDbgError, L"Rediscovering the node.");
        // Used only when the node's information cannot be read from the cache. It runs the
        // registry phase alone and fills the same reader, so the line after the block works in
        // both cases.
        if (int disc = Discovery().Discover(domain, node, &reader, kPhaseRegistry, false)) {
            MIREL_LOG(kDbgError, L"Discover(...) failed. hResult=[%0x]", disc);
            return disc;
        }
    }
    // 1 selects the discovered ProgramFilesDir(x86).
    folder = reader.GetProgramFilesFolder(1) + L"\\Calvory\\";
    MIREL_LOG(kDbgError, L"The default instal dir is '%s'.", folder);
    return 0;
}

// Looks at the node's service every 2 seconds until it no longer runs, with no overall time limit.
// The last look is also followed by a pause, so the return comes 2 seconds after the stop is seen.
int WaitForProcessToComplete(const std::wstring& machine) {
    TRACE_SCOPE(L"WaitForProcessToComplete");
    int failures = 0;
    bool running = true;  // a failed look keeps the last answer
    std::uint32_t rc = 0;
    while (running) {
        bool installed = false, enabled = false, now = false;
        rc = GetServiceInformation(machine.c_str(), zrNode::kServiceName, &installed, &enabled,
                                   &now);
        if (rc != 0) {
            MIREL_LOG(kDbgError, L"Could not get status of the service.");
            // Failures are added up over the whole wait and not reset by a good look. If every
            // look fails, the eleventh returns its error after ten pauses, about 20 seconds plus
            // the queries.
            if (++failures >= kMaxServiceFailures) return static_cast<int>(rc);
        } else {
            running = now;
        }
        plat::sleepMs(kServicePollMs);
    }
    // This is 0 whenever it is reached: the loop ends only after a look that succeeded.
    return static_cast<int>(rc);
}

// Records the target from the parameters alone, so that an interruption before runSteps has set it
// can already name the node. An empty name means the local computer.
void noteRunTarget(const CommandLineParams& params) {
    std::wstring node;
    if (params.getStringValue(L"NODE", node) != 0) node.clear();
    progressNode(node);
}

// Fills text and returns the status for a run that is being stopped. With atOnce it neither waits
// nor queries the node, and reports what is known without asking.
int interruptedRun(std::wstring& text, bool atOnce) {
    // Asked before the lock: the query may take its whole limit, and a second interruption
    // meanwhile reads the same progress. No node half starts after this, so what is said of
    // them stays true.
    closeNodeHalfStarts(atOnce ? 0 : kNodeHalfQueryLimitMs);
    const NodeHalfState state = atOnce ? startedNodeHalvesUnasked() : startedNodeHalves();
    std::lock_guard<std::mutex> lock(g_progress.mutex);
    // No target recorded means the local computer, shown in capitals.
    const std::wstring node =
        g_progress.node.empty() ? plat::toUpperAscii(plat::computerName()) : g_progress.node;
    // Said only as the node is now: a half never started or ended does not go on, and one whose
    // state cannot be read may.
    int status = kRunInterrupted;
    switch (state) {
        case NodeHalfState::NeverStarted:
            status = kRunInterrupted;
            break;
        case NodeHalfState::Runs:
            status = kRunInterruptedNodeGoesOn;
            break;
        case NodeHalfState::Ended:
            status = kRunInterruptedNodeEnded;
            break;
        case NodeHalfState::CannotTell:
            status = kRunInterruptedNodeUnknown;
            break;
    }
    // The plain interruption text takes only the node; the other three also take the folder where
    // the node's log can be read.
    text = plat::withoutLineEnd(
        status == kRunInterrupted
            ? FormatMessageLine(std::uint32_t(status), node)
            : FormatMessageLine(std::uint32_t(status), node, g_progress.nodeLog));
    return status;
}
