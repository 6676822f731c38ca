// The node half's end: the tasks after the components (registry operations, the plug-ins' last
// messages, update-service registrations, the reboot the plan asks for) and the maintenance packs
// run before or after the components.
#include "engine/process_launcher.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "platform/update_service.h"
#include "repository/repository.h"

namespace {

// Returned when PostAction cannot be read, which differs from a section that is there but asks for
// no reboot.
constexpr int kBadList = 11;
constexpr int kPlanError = 87;
constexpr int kFrlNone = 4;  // an entry without CurrentOperation neither registers nor withdraws
constexpr int kFrlRegister = 1;
constexpr int kFrlWithdraw = 2;

// The result of the read is dropped, so a caller cannot tell a property that is missing from one
// that is empty. Use it where both mean the same.
std::wstring textOf(const DbKey* key, const wchar_t* name) {
    std::wstring v;
    (void)key->getStringProperty(name, v);
    return v;
}

}  // namespace

// A failed step does not stop the ones after it. Each failure sends its own INFORMATION event and
// sets detail, and the closing event carries the last one set: if the registry step and the
// update-service step both fail, detail ends as kWarnUpdateService. The return value comes from
// the reboot step alone.
int zrNode::PerformPostOperationTasks() {
    TRACE_SCOPE(L"zrNode::PerformPostOperationTasks");
    MIREL_LOG(kDbgInfo, L"Performing PerformPostOperationTasks");
    int detail = kCompletedOk;
    NotifyMaster(0, L"", kOpNone, kEventPostTasks, ProgressEvent::START, L"", 0);

    // No key is passed because the post section is looked up in MirelDb; the key argument serves
    // component sections.
    if (PerformRegistryOperations(kSectionPost, nullptr) != 0) {
        detail = kWarnRegistry;
        NotifyMaster(0, L"", kOpNone, kEventRegistry, ProgressEvent::INFORMATION,
                     L"Reigstry updation has failed", kWarnRegistry);
    }

    MIREL_LOG(kDbgInfo, L"Calling m_pluginController.PostPhaseHostController");
    // Only kPluginFailed counts as a failure here; other codes from the controller pass without a
    // warning.
    int rc = m_pluginController.PostPhaseHostController(nullptr);
    if (rc == PluginController::kPluginFailed) {
        detail = kWarnPlugins;
        MIREL_LOG(kDbgError,
                  L"m_pluginController.PostPhaseHostController failed with error code %0x", rc);
        NotifyMaster(0, L"", kOpNone, kEventPostTasks, ProgressEvent::INFORMATION,
                     L"PostPhaseHostController failed.", kWarnPlugins);
    }
    MIREL_LOG(kDbgInfo, L"Calling m_pluginController.FinishController");
    // Runs even when the post phase failed, so the hosts still get their last message.
    rc = m_pluginController.FinishController(nullptr);
    if (rc == PluginController::kPluginFailed) {
        detail = kWarnPlugins;
        MIREL_LOG(kDbgError, L"m_pluginController.FinishController failed with error code %0x.",
                  rc);
        NotifyMaster(0, L"", kOpNone, kEventPostTasks, ProgressEvent::INFORMATION,
                     L"FinishController failed", kWarnPlugins);
    }

    MIREL_LOG(kDbgInfo, L"Calling peformFRLOperations");
    // A missing plan or PostAction gives a null section, which counts as nothing to register. The
    // same gap is still reported below, where the reboot step returns kBadList for it.
    if (int frl = performFRLOperations(MirelDb ? MirelDb->getKey(L"PostAction") : nullptr)) {
        detail = kWarnUpdateService;
        MIREL_LOG(kDbgError, L"FRL Registration was not sucessful with error code %0x.", frl);
        NotifyMaster(0, L"", kOpNone, kEventUpdateService, ProgressEvent::INFORMATION,
                     L"Freshline registration has failed", kWarnUpdateService);
    }

    MIREL_LOG(kDbgInfo, L"Rebooting");
    // Comes last because a restart can end the process, and the steps above would then be lost.
    int result = PerformRebootOperations();
    if (result != 0) {
        detail = kWarnReboot;
        NotifyMaster(0, L"", kOpNone, kEventPostTasks, ProgressEvent::INFORMATION,
                     L"PerformRebootOperations has failed", kWarnReboot);
    }
    if (result == PluginController::kPluginSuccess) result = 0;
    // When the plan asks for a reboot and the process is still running, this is the second
    // COMPLETE event, since PerformRebootOperations sent one before the restart. This one carries
    // the warning code.
    NotifyMaster(0, L"", kOpNone, kEventOperation, ProgressEvent::COMPLETE, L"Operation completed",
                 detail);
    return result;
}

int zrNode::PerformRebootOperations() {
    TRACE_SCOPE(L"zrNode::PerformRebootOperations");
    DbKey* post = MirelDb ? MirelDb->getKey(L"PostAction") : nullptr;
    if (!post) {
        MIREL_LOG(kDbgError,
                  L"PerformPostOperationTasks failed since PostAction section could not be read.");
        return kBadList;
    }
    const std::wstring reboot = textOf(post, L"Reboot");
    if (reboot.empty()) return 0;
    // The comparison is exact, so "yes" or "Yes" leaves the node running.
    if (reboot != L"YES") {
        MIREL_LOG(kDbgInfo, L"Reboot key says NO.");
        return 0;
    }
    MIREL_LOG(kDbgInfo, L"Reboot key says YES.");
    // The restart may end this process before anything else is sent.
    NotifyMaster(0, L"", kOpNone, kEventOperation, ProgressEvent::COMPLETE, L"Operation completed",
                 0);
    return RebootSystem();
}

// Serves both ends of a run: the pre tasks pass preAction and the post tasks PostAction. A missing
// section or a missing FRLOperations key is no error and gives 0.
int zrNode::performFRLOperations(DbKey* section) {
    TRACE_SCOPE(L"zrNode::performFRLOperations");
    if (!section) return 0;
    DbKey* operations = section->getKey(L"FRLOperations");
    if (!operations) {
        MIREL_LOG(kDbgInfo, L"No FRL operations needed\n");
        return 0;
    }
    int result = 0;
    for (DbKey* entry : operations->getChildren()) {
        // Reset for each entry, so an entry without a code does not inherit the operation of the
        // one before it.
        int operation = kFrlNone;
        (void)entry->getIntProperty(L"CurrentOperation", operation);
        const std::wstring title = textOf(entry, L"DisplayTitle");
        MIREL_LOG(kDbgInfo, L"Need to register with FRL for solution %s\n", title);
        // The title is given twice, as the product name and as the descriptive name.
        const int rc = RegisterWithFRL(operation, title, textOf(entry, L"Version"), title,
                                       textOf(entry, L"Guid"), L"");
        // Every entry is tried; the first failure is the one to report.
        if (rc != 0 && result == 0) result = rc;
    }
    return result;
}

// Sets up COM, makes the registration object, does the one operation and takes both down again.
// Results are HRESULT style: a negative value is a failure, zero or more a success. An operation
// that is neither register nor withdraw still creates the object but returns 0.
int zrNode::RegisterWithFRL(int operation, const std::wstring& productName,
                            const std::wstring& version, const std::wstring& descriptiveName,
                            const std::wstring& productId, const std::wstring&) {
    TRACE_SCOPE(L"zrNode::RegisterWithFRL");
    // COM answers a repeated initialization on a thread with a positive code, which also needs its
    // CoUninitialize. Hence only negative values leave early, and they leave without one.
    const std::int32_t init = plat::CoInitializeEx(plat::COINIT_APARTMENTTHREADED);
    if (init < 0) return init;
    MIREL_LOG(kDbgInfo, L"CoInitializeEx succeeds\n");
    std::unique_ptr<plat::ProductRegistration> registration;
    if (std::int32_t rc = plat::ProductRegistration::create(registration); rc < 0) {
        plat::CoUninitialize();
        return rc;
    }
    MIREL_LOG(kDbgInfo, L"CoCreateInstance succeeds\n");
    std::int32_t result = 0;
    if (operation == kFrlRegister) {
        MIREL_LOG(kDbgInfo, L"Operation is FreshInstall or Upgrade\n");
        result = registration->RegisterProduct(productName, version, L"English", L"", productId);
        MIREL_LOG(kDbgInfo, L"RegisterProduct returns with error code. %0x", result);
        // The descriptive name is set only on a product that was registered, and from then on its
        // result is the one returned. A product can therefore be registered while the call reports
        // a failure.
        if (result >= 0) {
            MIREL_LOG(kDbgInfo, L"RegisterProduct succeeds\n");
            result =
                registration->SetProductProperty(productId, L"DescriptiveName", descriptiveName);
        }
    } else if (operation == kFrlWithdraw) {
        result = registration->UnregisterProduct(productId);
    }
    // The object must go before COM is shut down; left to the end of the scope, it would be
    // released after CoUninitialize.
    registration.reset();
    plat::CoUninitialize();
    return result;
}

// The phase picks the section, MP_PRE or MP_POST. An unknown phase is reported to the master as a
// fatal error, while a missing section ends quietly with 0.
int zrNode::PerformOperationOnMP(int phase) {
    TRACE_SCOPE(L"zrNode::PerformOperationOnMP");
    const wchar_t* name = nullptr;
    if (phase == kPhaseMpPre) {
        MIREL_LOG(kDbgInfo, L"Reading PreAction section");
        name = L"MP_PRE";
    } else if (phase == kPhaseMpPost) {
        MIREL_LOG(kDbgInfo, L"Reading PostAction section");
        name = L"MP_POST";
    } else {
        MIREL_LOG(kDbgError, L"Operation not supported");
        NotifyMaster(1, L"MP operation failed.", 1, kEventMaintenancePack,
                     ProgressEvent::FATALERROR, FormatResourceMessage(std::uint32_t(kNotSupported)),
                     kNotSupported);
        return kNotSupported;
    }
    DbKey* section = MirelDb ? MirelDb->getKey(name) : nullptr;
    if (!section) return 0;  // nothing to do, nothing to report
    // The section's own pack, then each pack below it in order (a plan that removes several);
    // the first that fails ends the operation.
    if (int rc = RunMaintenancePack(*section)) return rc;
    for (const DbKey* pack : section->getChildren())
        if (int rc = RunMaintenancePack(*pack)) return rc;
    return 0;
}

// Builds a command line for Mirel.exe from the pack's Setup.exe line, runs it and sends one
// closing event for the pack. Each pack gets its own handler, so no command or mode carries over
// to the next.
int zrNode::RunMaintenancePack(const DbKey& pack) {
    MirelHandler handler;
    // The node listens to the handler, so messages from the pack's run arrive at this object.
    handler.RegisterMsgListener(this);
    // Stands when the pack has no InstallMode; the same value goes to the handler and into the
    // closing event.
    int mode = 1;
    int result = 0;
    // The lambda lets a bad command line leave early and still reach the report below.
    [&] {
        const std::wstring commandLine = textOf(&pack, L"CommandLine");
        (void)pack.getIntProperty(L"InstallMode", mode);
        // The search is case-sensitive and takes the first match. Without one, the pack fails with
        // kPlanError and nothing is started.
        const std::size_t at = commandLine.find(L"Setup.exe");
        if (at == std::wstring::npos) {
            MIREL_LOG(kDbgError, L"Executable location could not be extracted ");
            result = kPlanError;
            return;
        }
        std::wstring folder = commandLine.substr(0, at);
        if (!folder.empty()) folder.pop_back();  // the separator before "Setup.exe"
        std::wstring program = folder + L"\\Mirel.exe";
        // Nine is the length of "Setup.exe". For "C:\M\Setup.exe" /x with the path in quotes, the
        // folder is "C:\M with its opening quote, and the arguments start with the closing quote.
        std::wstring arguments = commandLine.substr(at + 9);
        // A quoted program path is taken out of its quotes, else the runner could not start:
        // the opening quote stays before the path and the closing one before the arguments.
        if (!program.empty() && program.front() == L'"') {
            // In that example the program becomes C:\M\Mirel.exe and the arguments become /x, to
            // which the two switches below are added.
            program.erase(0, 1);
            if (!arguments.empty() && arguments.front() == L'"') arguments.erase(0, 1);
        }
        arguments += L" PIPE_OUTPUT=1 /s";
        handler.SetInstallMode(mode);
        handler.SetCommand(program, arguments);
        result = handler.PerformOperation();
        if (result != 0) {
            MIREL_LOG(kDbgError,
                      L"Error has occured while launching process. fileName: '%s' directory: "
                      L"'%s' reason:'%0x'",
                      std::wstring(L"Setup.exe"), folder, result);
            MIREL_LOG(kDbgError, L"Reason: '%s'", FormatResourceMessage(std::uint32_t(result)));
        }
    }();
    if (result != 0)
        NotifyMaster(1, L"MP operation failed.", mode, kEventMaintenancePack,
                     ProgressEvent::FATALERROR, FormatResourceMessage(std::uint32_t(result)),
                     result);
    else
        NotifyMaster(1, L"MP operation successful.", mode, kEventMaintenancePack,
                     ProgressEvent::COMPLETE, FormatResourceMessage(0), 0);
    return result;
}
