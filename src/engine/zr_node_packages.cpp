// The node half's package operations: Windows Installer packages and patches through the
// installer engine, program packages as processes, and the Add/Remove Programs step after them.
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "foundation/utils.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/installer.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
// A successful install settles for two seconds before the next step.
constexpr std::uint32_t kSettleMs = 2000;

// Turns "{ABC}" into "ABC" and leaves a code without braces as it is. The empty() tests come first
// because front() and back() need at least one character, as with a code made of braces alone.
std::wstring withoutBraces(std::wstring code) {
    while (!code.empty() && code.front() == L'{') code.erase(0, 1);
    while (!code.empty() && code.back() == L'}') code.pop_back();
    return code;
}

// The search goes on behind the inserted text, so a replacement that contains the searched text is
// not replaced again: "a" to "aa" turns "aba" into "aabaa" and stops. The searched text must not
// be empty, since an empty one is found at every position and the loop would not end.
void replaceAll(std::wstring& text, std::wstring_view what, std::wstring_view with) {
    for (std::size_t at = 0; (at = text.find(what, at)) != std::wstring::npos; at += with.size())
        text.replace(at, what.size(), with);
}

}  // namespace

// Makes the engine and the event on first use and keeps them for later operations. It has to run
// before the engine is given a package or the event is reset, as both are empty until then. The
// node registers itself as callback once, together with the engine, so repeated calls do not add
// it again.
void zrNode::prepareInstallEngine() {
    if (!m_installEngine) {
        m_installEngine.reset(CreateInstallEngine());
        m_installEngine->AddCallback(this);
    }
    // Made once, before any operation can complete; the completion callback only sets it.
    if (!m_installEvent) (void)plat::CreateEvent(L"INSTALL", true, false, m_installEvent);
}

// Joins two sources: the event tells that the operation has ended, m_lastComponentEvent tells how.
// Call it only after a start that returned 0, otherwise the wait can run to its limit. If the wait
// succeeds but the stage is not COMPLETE, the event's details are the result: details of 1618
// return 1618, details of 0 return kErrInstallFailure.
int zrNode::waitForCompletion(const std::wstring& packageName) {
    MIREL_LOG(kDbgInfo, L"Installation of MSI '%s' on '%s' is started.\n", packageName, m_nodeName);
    MIREL_LOG(kDbgInfo, L"Please wait.\n");
    const std::uint32_t wait = plat::WaitForEvent(m_installEvent, m_completionLimitMs);
    int result = 0;
    // The wait's own timeout code is changed into kErrTimeout for the caller; other wait errors
    // are passed on unchanged.
    if (wait == plat::kErrWaitTimeout) {
        MIREL_LOG(kDbgError, L"Error has occured while waiting for object. %d\n",
                  int(plat::kErrTimeout));
        result = int(plat::kErrTimeout);
    } else if (wait != 0) {
        MIREL_LOG(kDbgError, L"Error has occured while waiting for object. %d\n", int(wait));
        result = int(wait);
    } else {
        MIREL_LOG(kDbgInfo, L"Operation is completed.\n");
    }
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(m_installEvent);
    MIREL_LOG(kDbgInfo, L"The operation on '%s' is completed on '%s'.\n", packageName, m_nodeName);
    ProgressEvent completion;
    {
        // The event is copied under its mutex, so the lock is not held during the logging and the
        // decisions below.
        std::lock_guard<std::mutex> lock(m_componentEventMutex);
        completion = m_lastComponentEvent;
    }
    // Both conditions are needed: a COMPLETE that arrives just after the limit does not turn a
    // timeout into a success.
    if (result == 0 && completion.getStage() == ProgressEvent::COMPLETE) {
        MIREL_LOG(kDbgInfo, L"Component '%s' is successfully completed on '%s'.\n", packageName,
                  m_nodeName);
        return 0;
    }
    if (result == 0) {
        result = completion.getIDetails();
        // A failed completion without a code is still a failure.
        if (result == 0) result = int(plat::kErrInstallFailure);
    }
    MIREL_LOG(kDbgError, L"The operation on '%s' failed with '%d'.\n", packageName, result);
    // This only writes the message. No package is undone here; the caller learns of the failure
    // through the returned code.
    moduleLogger().log(kSevCritical, L"zrNode::waitForCompletion", __FILE__, __LINE__,
                       kLogDefaultFlags, 100,
                       L"Rolling back the whole installation on '%s' as component '%s' has "
                       L"failed.\n",
                       m_nodeName, packageName);
    return result;
}

// Hands the package to the engine, clears the previous outcome, starts the operation and waits for
// its completion. Modes that start nothing return before the wait, because no completion would
// ever end it. The result is 0 for success or nothing to do, otherwise the code of the start or of
// the completion.
int zrNode::performOperationOnMSI(int operation, const std::wstring& packageName,
                                  const std::wstring& folder, const std::wstring& commandLine,
                                  const std::wstring& productCode, const std::wstring& reinstall) {
    TRACE_SCOPE(L"zrNode::performOperationOnMSI");
    MIREL_LOG(kDbgInfo, L"MSI path is '%s'.\n", folder);
    MIREL_LOG(kDbgInfo, L"MSI file is '%s'.\n", packageName);
    MIREL_LOG(kDbgInfo, L"MSI cmd  is '%s'.\n", commandLine);
    MIREL_LOG(kDbgInfo, L"MSI GUID is '%s'.\n", productCode);
    prepareInstallEngine();
    m_installEngine->SetPackageFolder(folder.c_str());
    m_installEngine->SetPackageFile(packageName.c_str());
    m_installEngine->SetCommandLine(commandLine.c_str(), 0);
    // Nothing of an earlier operation may count for this one.
    {
        std::lock_guard<std::mutex> lock(m_componentEventMutex);
        // The clearing has to come before the start. Done later, it could wipe out a completion
        // that had already arrived, and the wait would then run into its limit.
        m_lastComponentEvent = ProgressEvent();
    }
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(m_installEvent);

    // Holds only the code of starting the operation; how the operation ended comes from
    // waitForCompletion().
    int started = 0;
    bool settle = false;
    switch (operation) {
        case kOpInstall:
        case kOpAddRemove:
        case kOpUpgrade:
            // Only the three install modes insist on a package name; repair and uninstall can work
            // from the product code or without one.
            if (packageName.empty()) return int(plat::kErrInvalidParameter);
            MIREL_LOG(kDbgInfo, L"Performing FRESH_INSTALL.");
            started = m_installEngine->Install();
            settle = true;
            break;
        case kOpRepair:
            MIREL_LOG(kDbgInfo, L"REPAIRING THE INSTALLATION.");
            // Without a product code the engine gets a null pointer, not an empty string. With
            // one, the braces are removed first: "{ABC}" is passed as "ABC".
            if (productCode.empty()) {
                started = m_installEngine->Repair(nullptr, reinstall.c_str());
            } else {
                MIREL_LOG(kDbgInfo, L"GUID IS %s.", productCode);
                started =
                    m_installEngine->Repair(withoutBraces(productCode).c_str(), reinstall.c_str());
            }
            break;
        case kOpUninstall: {
            MIREL_LOG(kDbgInfo, L"Performing UNINSTALL.");
            if (productCode.empty()) {
                MIREL_LOG(kDbgInfo, L"GUID OF LENGTH 0 IS SUPPLIED. INVOKING CACHED MSI.");
                started = m_installEngine->UninstallCached();
                // Leaves the switch for the common start check and wait; the installed check below
                // needs a product code and is skipped.
                break;
            }
            // The query gets the product code as supplied, while UninstallProduct below gets it
            // without braces.
            std::uint16_t installed = 0;
            // A product whose state cannot be learnt may well be there: skipping it would report
            // a removal that did not happen.
            if (const int rc =
                    m_installEngine->IsProductInstalled(productCode.c_str(), &installed)) {
                MIREL_LOG(kDbgError,
                          L"IsPackageInstalled failed to detect the package status (%0x). The "
                          L"uninstallation of the package fails.",
                          rc);
                // The engine's text is kept next to the returned code and replaces any earlier
                // one, even when it is empty; only the log line depends on there being text.
                m_packageFailure = m_installEngine->LastErrorText();
                if (!m_packageFailure.empty()) MIREL_LOG(kDbgError, L"%s", m_packageFailure);
                return rc;
            }
            // Removing a product that is not there counts as success, so an uninstall can be
            // repeated. Nothing was started, hence the return without a wait.
            if (!installed) {
                MIREL_LOG(kDbgInfo, L"Package is not installed. Returning Success");
                return 0;
            }
            started = m_installEngine->UninstallProduct(withoutBraces(productCode).c_str());
            break;
        }
        case kOpNone:
        case kOpNoPackage:
        case kOpConfigCheck:  // a configuration check changes no package
            MIREL_LOG(kDbgInfo,
                      L"INSTALL_MODE_NONE or INSTALL_MODE_NO_MSI_OP is passed. Do nothing");
            return 0;
        default:
            MIREL_LOG(kDbgError, L"Incorrect installation mode.\n");
            return int(plat::kErrInvalidParameter);
    }
    // An operation that did not start sends no completion to wait for, so its code goes back at
    // once.
    if (started != 0) {
        MIREL_LOG(kDbgError, L"Problem has occured while starting the operation.\n");
        MIREL_LOG(kDbgError, L"ERROR: %0x.\n", started);
        m_packageFailure = m_installEngine->LastErrorText();
        if (!m_packageFailure.empty()) MIREL_LOG(kDbgError, L"%s", m_packageFailure);
        return started;
    }
    const int result = waitForCompletion(packageName);
    // Only the install modes pause, and only after success; repair, uninstall and failures return
    // directly.
    if (result == 0 && settle) plat::sleepMs(kSettleMs);
    return result;
}

// Follows the same course as performOperationOnMSI, with a patch in place of a package. Repair
// applies the patch again just as an install does, uninstall leaves the patch alone and returns 0,
// and there is no settling pause. The product code is only logged, and the last parameter is not
// used.
int zrNode::performOperationOnMSP(int operation, const std::wstring& packageName,
                                  const std::wstring& folder, const std::wstring& commandLine,
                                  const std::wstring& productCode, const std::wstring&) {
    TRACE_SCOPE(L"zrNode::performOperationOnMSP");
    MIREL_LOG(kDbgInfo, L"MSI path is '%s'.\n", folder);
    MIREL_LOG(kDbgInfo, L"MSI file is '%s'.\n", packageName);
    MIREL_LOG(kDbgInfo, L"MSI cmd  is '%s'.\n", commandLine);
    MIREL_LOG(kDbgInfo, L"MSI GUID is '%s'.\n", productCode);
    prepareInstallEngine();
    m_installEngine->SetPackageFolder(folder.c_str());
    m_installEngine->SetPackageFile(packageName.c_str());
    m_installEngine->SetCommandLine(commandLine.c_str(), 0);
    {
        std::lock_guard<std::mutex> lock(m_componentEventMutex);
        // Cleared before the start for the same reason as for a package: a completion of this
        // patch must not be lost, nor an older one counted.
        m_lastComponentEvent = ProgressEvent();
    }
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(m_installEvent);

    int started = 0;
    switch (operation) {
        case kOpInstall:
        case kOpAddRemove:
        case kOpUpgrade:
        case kOpRepair:
            // Here the check covers repair too, since every mode that reaches ApplyPatch() needs
            // the patch file.
            if (packageName.empty()) return int(plat::kErrInvalidParameter);
            MIREL_LOG(kDbgInfo, L"Performing FRESH_INSTALL.");
            started = m_installEngine->ApplyPatch();
            break;
        case kOpNone:
        case kOpUninstall:
        case kOpNoPackage:
        case kOpConfigCheck:
            MIREL_LOG(kDbgInfo,
                      L"INSTALL_MODE_NONE or INSTALL_MODE_NO_MSI_OP is passed. Do nothing");
            return 0;
        default:
            MIREL_LOG(kDbgError, L"Incorrect installation mode.\n");
            return int(plat::kErrInvalidParameter);
    }
    if (started != 0) {
        MIREL_LOG(kDbgError, L"Problem has occured while starting the operation.\n");
        MIREL_LOG(kDbgError, L"ERROR: %0x.\n", started);
        m_packageFailure = m_installEngine->LastErrorText();
        if (!m_packageFailure.empty()) MIREL_LOG(kDbgError, L"%s", m_packageFailure);
        return started;
    }
    return waitForCompletion(packageName);
}

// Runs the package's command line as a process, without the install engine or its event. Only the
// operation and the command line matter; the unnamed parameters keep the signature in line with
// the other two methods.
int zrNode::performOperationOnEXE(int operation, const std::wstring&, const std::wstring&,
                                  const std::wstring& commandLine, const std::wstring&,
                                  const std::wstring&) {
    TRACE_SCOPE(L"zrNode::performOperationOnEXE");
    plat::REGSAM access = plat::KEY_ALL_ACCESS;
    // The call may have changed access before it failed, so the default is put back and the read
    // still takes place.
    if (getRegistryAccessCode(isWow64(), access) != 0) access = plat::KEY_ALL_ACCESS;
    std::wstring keyPath;
    getProductRegistryPath(nullptr, keyPath, 1, 0, 0);
    // Zeroed, so that it is a valid empty string if the read puts nothing in it; %LOGDIR% is then
    // replaced by nothing.
    wchar_t logPath[kProductPathChars] = {};
    (void)RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, keyPath, L"LogPath",
                                              logPath, access);
    MIREL_LOG(kDbgInfo, L"Set the log file for the complete MSI operations: %s",
              std::wstring(logPath));
    std::wstring command = commandLine;
    // Single quotes stand for double ones in the supplied command. With a LogPath of C:\Logs,
    // setup.exe /log '%LOGDIR%\a.log' becomes setup.exe /log "C:\Logs\a.log".
    replaceAll(command, L"%LOGDIR%", logPath);
    replaceAll(command, L"'", L"\"");
    MIREL_LOG(kDbgInfo, L"Command line for EXE package is %s\n", command);
    // Checked after the command is built, so the log shows it even when nothing is run. Any other
    // mode, uninstall included, runs the same command; what the program does depends on its
    // command line alone.
    if (operation == kOpNone || operation == kOpNoPackage || operation == kOpConfigCheck) {
        MIREL_LOG(kDbgInfo, L"INSTALL_MODE_NONE or INSTALL_MODE_NO_MSI_OP is passed. Do nothing");
        return 0;
    }
    // The program's wait is bounded like an engine operation's: 258 when it ran out.
    const std::uint32_t rc = runProcessAndWait(command, true, false, m_completionLimitMs);
    MIREL_LOG(kDbgInfo, L"Win32ExecuteProgram returns with error code. %0x", rc);
    return int(rc);
}

// Hides the product from Add/Remove Programs by setting SystemComponent to 1 in its uninstall key.
// The key and its other values stay, so the product can still be uninstalled. Only install,
// add/remove, upgrade and repair get that far; other modes return 0 without touching the registry.
int zrNode::PerformMSIPostOperationTask(int operation, const std::wstring&, const std::wstring&,
                                        const std::wstring& arpEntry, int viewFlag) {
    TRACE_SCOPE(L"zrNode::PerformMSIPostOperationTask");
    MIREL_LOG(kDbgInfo, L"Performing PerformMSIPostOperationTask");
    plat::REGSAM access = plat::KEY_ALL_ACCESS;
    // A value of 1 selects the 64-bit registry view; with any other, the view is the default one
    // of the running process.
    if (viewFlag == 1) {
        access |= plat::KEY_WOW64_64KEY;
        MIREL_LOG(kDbgInfo, L"Access code is wow 64");
    }
    switch (operation) {
        case kOpInstall:
        case kOpAddRemove:
        case kOpUpgrade:
        case kOpRepair:
            break;
        case kOpUninstall:
            MIREL_LOG(kDbgInfo, L" There is nothing much to do for post - uninstallation tasks.");
            return 0;
        default:
            return 0;
    }
    // With an empty entry the path below would end at the Uninstall key itself, and the value
    // would be set there instead of on one product.
    if (arpEntry.empty()) {
        MIREL_LOG(kDbgInfo, L"Uninstall key is empty. Nothing to be done.");
        return 0;
    }
    const std::wstring path = std::wstring(kUninstallKey) + L"\\" + arpEntry;
    plat::HKEY key = nullptr;
    // Opening does not create the key, so an entry the package never wrote is returned as an
    // error. There is no handle to close on this path.
    if (std::uint32_t rc =
            plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), access, &key)) {
        MIREL_LOG(kDbgError, L"Could not open the uninstall registry key. %s", path);
        MIREL_LOG(kDbgError, L"Reason. %s.", FormatResourceMessage(rc));
        return int(rc);
    }
    // The number 1 as a four-byte REG_DWORD, lowest byte first.
    const unsigned char one[4] = {1, 0, 0, 0};
    if (std::uint32_t rc = plat::RegSetValueEx(key, L"SystemComponent", plat::REG_DWORD, one, 4)) {
        // The handle is closed here as well as on the success path, so neither way out leaks it.
        plat::RegCloseKey(key);
        MIREL_LOG(kDbgError, L"Could not set the displaystring to null. %d", int(rc));
        MIREL_LOG(kDbgError, L"Reason. %s.", FormatResourceMessage(rc));
        return int(rc);
    }
    MIREL_LOG(kDbgInfo, L"Successfully removed the entry from ARP. ");
    plat::RegCloseKey(key);
    return 0;
}

// An unreadable path also gives false. A caller that must tell "not there" from "could not look"
// has to use FindFile().
bool zrNode::FileExists(const std::wstring& path) { return FindFile(path) == NodeAnswer::Present; }

// Sorts the attribute query's code into three answers: 0 is Present, file or path not found is
// Absent, and anything else is Unreadable. Access denied, code 5, is therefore Unreadable and not
// taken as proof that the file is missing.
NodeAnswer zrNode::FindFile(const std::wstring& path, std::uint32_t* error) {
    std::uint32_t attrs = 0;
    const std::uint32_t rc =
        path.empty() ? plat::kErrPathNotFound : plat::getAttributes(path, attrs);
    // The pointer is optional. When given, it is written in every case, with 0 for a file that is
    // present and kErrPathNotFound for an empty path, which is never queried.
    if (error) *error = rc;
    if (rc == 0) return NodeAnswer::Present;
    return rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound ? NodeAnswer::Absent
                                                                        : NodeAnswer::Unreadable;
}
