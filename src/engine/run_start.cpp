/*
 * Fills the process-wide repository MirelDb with the product description and the choices of the
 * command line. initRepository works through its steps in a fixed order, and a failing step's
 * status ends the run's start and selects the text to print. defineCustomParameters belongs before
 * parsing: it adds the solutions' own parameters to the list, and setCmdParametersToRepository
 * later writes their values back under CustomRepository. Whichever of the two entry points comes
 * first creates MirelDb, and the other one uses it as it is.
 */
#include "engine/run_start.h"

#include <atomic>
#include <cstdio>

#include "engine/silent_params.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "foundation/system.h"
#include "foundation/utils.h"
#include "platform/interrupt.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "repository/repository.h"
#include "repository/solution.h"

namespace {

constexpr const wchar_t* kProdInfoFile = L"productInformation.xml";
constexpr const wchar_t* kInitName = L"initRepository";
constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

plat::REGSAM registryAccess() {
    plat::REGSAM access = plat::KEY_ALL_ACCESS;
    if (std::uint32_t rc = getRegistryAccessCode(isWow64(), access)) {
        MIREL_LOG_IN(L"registryAccess", kDbgError,
                     L"Failed to get registry access code, default to 32 bit registry. Error "
                     L"code '%0x'",
                     rc);
        // Whatever the failed call left in access is replaced, so the caller gets a usable mask in
        // either case.
        access = plat::KEY_ALL_ACCESS;
    }
    return access;
}

// Creates the process repository and loads the product description from folder (empty: the
// program's folder). 0 or the load's status; the repository stays either way.
int createRepository(const std::wstring& folder) {
    // An existing repository is not deleted here, so both callers check MirelDb for null first.
    // The pointer is set before the load and is therefore usable even when the load fails.
    MirelDb = new MirelRepository(std::wstring_view(L"MirelRepository"));
    return MirelDb->initFromProdInfoXML(kProdInfoFile, folder.c_str(), nullptr);
}

// A release names one folder beside the program's folder, never a path elsewhere.
bool isFolderName(const std::wstring& name) {
    if (name.empty() || name == L"." || name == L"..") return false;
    // Besides control characters this refuses separators, the drive colon and wildcards. "Release
    // 2" passes, as a space is 0x20, while "a\tb" fails on its tab.
    for (wchar_t c : name)
        if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos)
            return false;
    return true;
}

// Creates the product key when it is not there. The key is closed whether or not the value could
// be set, and the result is that of the set, not of the close.
std::uint32_t writeSourcePath(const std::wstring& keyPath, plat::REGSAM access,
                              const std::wstring& folder) {
    plat::HKEY key = nullptr;
    std::uint32_t rc = plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, keyPath.c_str(), access,
                                            nullptr, &key, nullptr);
    if (rc != 0) return rc;
    const std::string data = plat::regStringData(folder);
    rc = plat::RegSetValueEx(key, L"SourcePath", plat::REG_SZ, data.data(),
                             static_cast<std::uint32_t>(data.size()));
    plat::RegCloseKey(key);
    return rc;
}

// Steps of initRepository up to its console text; quiet is set when no text is to be printed.
int initSteps(const CommandLineParams& params, bool& quiet) {
    std::wstring keyPath;
    if (std::uint32_t rc = getProductRegistryPath(nullptr, keyPath, 1, 0, 0)) {
        MIREL_LOG_IN(kInitName, kDbgError, L"Failed to get registry location,  '%0x'", rc);
        return static_cast<int>(rc);
    }
    const plat::REGSAM access = registryAccess();

    std::wstring release;
    // RELEASE is optional. A package folder that cannot be determined is only logged and the start
    // goes on without SourcePath, but a refused write ends it here, before a repository has been
    // created.
    if (params.getStringValue(L"RELEASE", release) == 0 && !release.empty()) {
        std::wstring pkgFolder;
        if (GetPkgDirectory(release, 1, pkgFolder) != 0) {
            MIREL_LOG_IN(kInitName, kDbgError,
                         L"Could not find PkgDirectory. Defaulting to localDirectory.");
        } else if (std::uint32_t rc = writeSourcePath(keyPath, access, pkgFolder)) {
            // The status of the product key's entries; the log keeps the write's own error.
            MIREL_LOG_IN(kInitName, kDbgError, L"Could not write SourcePath '%s', error %d",
                         pkgFolder, rc);
            return kRunNoSourcePath;
        }
    }

    std::int32_t validation = 1;
    // A value that is absent or cannot be read counts as 1, so only an explicit 0 turns validation
    // off.
    if (params.getIntValue(L"VALIDATION", validation) != 0) validation = 1;

    MIREL_LOG_IN(kInitName, kDbgError, L"Loading '%s' from '%s'", kProdInfoFile, L"");
    int loaded = 0;
    // A repository loaded earlier by defineCustomParameters is kept; loaded then stays 0.
    if (!MirelDb) loaded = createRepository(L"");
    // Comes before the check of the load, which is possible because createRepository sets MirelDb
    // in any case. For other values nothing is written and the property stays as it was.
    if (validation == 0) MirelDb->setValidation(false);
    if (loaded != 0) {
        MIREL_LOG_IN(
            kInitName, kDbgError,
            L"Could not initialized from productInformation.xml. The file may be corrupt.");
        // Keeps initRepository from printing a text for this status.
        quiet = true;
        return kRunNoProductDescription;
    }

    std::wstring missing;
    // The custom parameters' required flags count here too. The usage text goes out first and the
    // status text follows from initRepository.
    if (params.checkRequired(missing) == kCmdInadequateParameters) {
        MIREL_LOG_IN(kInitName, kDbgError, L"Inadequate parameter '%s'", missing);
        ShowGeneralUsage();
        return kCmdInadequateParameters;
    }

    wchar_t logPath[kProductPathChars] = {};
    // Reads from the same key and with the same access mask that SourcePath was written with.
    if (RegistryAccess().Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, keyPath, L"LogPath", logPath,
                                            access) != 0) {
        MIREL_LOG_IN(kInitName, kDbgError, L"Log file path could not be taken from registry");
        return kRunNoLogPath;
    }
    MirelDb->setLogPath(logPath);
    if (int rc = setCmdParametersToRepository(params)) {
        MIREL_LOG_IN(kInitName, kDbgError,
                     L"Some input parameters are incorrect. Or failed to get any inputs");
        return rc;
    }
    return 0;
}

}  // namespace

// initSteps returns from many places, so the printing is gathered here; a non-zero status doubles
// as the id of its message.
int initRepository(const CommandLineParams& params) {
    TRACE_SCOPE(L"initRepository");
    bool quiet = false;
    const int status = initSteps(params, quiet);
    if (status != 0 && !quiet) printLine(FormatMessageLine(static_cast<std::uint32_t>(status)));
    return status;
}

int setCmdParametersToRepository(const CommandLineParams& params) {
    TRACE_SCOPE(L"setCmdParametersToRepository");
    // A missing repository and a missing user input both end in the one check below.
    UserInputView userInput = MirelDb ? MirelDb->getUserInput() : UserInputView(nullptr);
    if (!userInput) {
        MIREL_LOG(kDbgError, L"MirelDb->getKey(K_UINPUT) falied, return without doing anyting.");
        return kRunBadRepository;
    }

    int result = 0;
    std::int32_t mode = 0;
    params.getIntValue(L"INSTALL_MODE", mode);
    // A missing INSTALL_MODE leaves mode at 0 and fails here like 10 does. Modes 1 to 9 pass, and
    // nothing has been stored yet when one is refused.
    if (mode <= 0 || mode >= 10) {
        MIREL_LOG(kDbgError, L"Invalid installation mode is selected.");
        return kRunBadInstallMode;
    }
    if (int rc = userInput.setInstallMode(mode)) {
        MIREL_LOG(kDbgError, L"setInstallMode() failed, %d", rc);
        // A failed store does not stop the rest; the error is kept for the end, where a later
        // failure of setReboot would replace it.
        result = rc;
    } else {
        MIREL_LOG(kDbgError, L"Set install mode [%d] to Repository", mode);
    }
    // A configuration check needs no solution.
    if (mode == 9) return result;

    std::int32_t number = 0;
    params.getIntValue(L"SOLUTION", number);
    bool found = false;
    const std::vector<DbKey*> solutions = MirelDb->getSolutions(3);
    // The loop does not stop at the first match, so solutions sharing a number are all selected.
    // Earlier selections are not cleared, so a second call adds to them.
    for (std::size_t i = 0; i < solutions.size(); ++i) {
        DbKey* key = solutions[i];
        if (!key) {
            MIREL_LOG(kDbgError, L"solution at '%d' is NULL", static_cast<int>(i));
            return kRunBadRepository;
        }
        SolutionView solution = asSolution(key);
        if (solution.getCmdLnID() != number) continue;
        if (int rc = solution.setSelected(true)) {
            MIREL_LOG(kDbgError, L"addSolution failed for %s. hResult=%d", solution.getSolutionID(),
                      rc);
            return rc;
        }
        MIREL_LOG(kDbgError, L"Added solution [%s] to repository", solution.getSolutionID());
        found = true;
    }
    // The mode is already stored at this point, but the reboot flag and the custom parameters are
    // not.
    if (!found) {
        MIREL_LOG(kDbgError, L"solution id '%d' is not found", number);
        return kRunBadRepository;
    }

    std::int32_t reboot = 0;
    params.getIntValue(L"REBOOT", reboot);
    // Only 1 asks for a reboot: REBOOT=2 is stored as false, although the log shows the 2.
    if (int rc = userInput.setReboot(reboot == 1)) {
        MIREL_LOG(kDbgError, L"setRebootInformation() failed, hResult=%d", rc);
        result = rc;
    } else {
        MIREL_LOG(kDbgError, L"Set reboot inforamtion [%d] to Repository.", reboot);
    }

    for (const CommandLineParam& param : params.params()) {
        // Only parameters with a location are written; addCustomParameters sets one on its rows.
        // The location may be a path such as Site\East.
        if (param.location.empty()) continue;
        DbKey* target = MirelDb->addKey(L"CustomRepository\\" + param.location);
        if (!target) continue;
        // A text parameter without a value writes nothing, but its key has been added by then.
        if (param.isInteger()) {
            target->setIntProperty(param.name, std::get<std::int16_t>(param.value));
        } else if (const auto& text = std::get<std::optional<std::wstring>>(param.value)) {
            target->setStringProperty(param.name, *text);
        }
    }
    return result;
}

int GetPkgDirectory(const std::wstring& release, int /*solutionType*/, std::wstring& folder) {
    TRACE_SCOPE(L"GetPkgDirectory");
    // Checked before anything else because the name becomes part of a path. folder is assigned
    // only at the very end, so a failed call leaves the caller's value alone.
    if (!isFolderName(release)) {
        MIREL_LOG(kDbgError, L"Release '%s' is not a folder name", release);
        return 87;
    }
    const plat::REGSAM access = registryAccess();
    plat::HKEY key = nullptr;
    std::uint32_t rc =
        plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, kCurrentVersionKey, access, &key);
    std::wstring reason;
    if (rc != 0) {
        getSystemErrorText(reason, rc);
        MIREL_LOG(kDbgError, L"RegOpenKeyEx failed . '%s'", kCurrentVersionKey);
        MIREL_LOG(kDbgError, L"Reason. '%s'.", reason);
        return static_cast<int>(rc);
    }
    const wchar_t* valueName = isWow64() ? L"CommonFilesDir (x86)" : L"CommonFilesDir";
    std::uint32_t size = 0;
    // Only the presence of the value is checked: no buffer is passed and the folder built below
    // does not use it.
    rc = plat::RegQueryValueEx(key, valueName, nullptr, nullptr, &size);
    plat::RegCloseKey(key);
    if (rc != 0) {
        getSystemErrorText(reason, rc);
        MIREL_LOG(kDbgError, L"RegQueryValueEx failed  to get '%s'", valueName);
        MIREL_LOG(kDbgError, L"Reason. %s.", reason);
        return static_cast<int>(rc);
    }

    // The release sits beside the program's folder. A program run from a host folder cuts at its
    // "/", so the release is that folder's sibling there too.
    std::wstring program = getModuleFolder();
    const std::size_t cut = program.find_last_of(L"\\/");
    folder =
        (cut == std::wstring::npos ? std::wstring() : program.substr(0, cut + 1)) + release + L"\\";
    return 0;
}

// Fails only when a repository has to be loaded first and cannot be; no rows are added then. A
// null solution is skipped here, whereas setCmdParametersToRepository treats it as an error.
int defineCustomParameters(CommandLineParams& params) {
    if (!MirelDb)
        if (int rc = createRepository(getModuleFolder())) return rc;
    for (DbKey* key : MirelDb->getSolutions(3)) {
        if (!key) continue;
        SolutionView solution = asSolution(key);
        addCustomParameters(solution.getCustomOptions(), solution.getCustomOptionsName(), params);
    }
    return 0;
}

int addCustomParameters(const std::vector<DbKey*>& keys, const std::wstring& location,
                        CommandLineParams& params) {
    for (const DbKey* key : keys) {
        if (!key) continue;
        CommandLineParam param;
        param.name = keyacc::readText(*key, L"Key");
        // A row without a name could never be given on the command line.
        if (param.name.empty()) continue;
        // The comparison is exact; a row with a different or missing TYPE is taken as text.
        if (keyacc::readText(*key, L"TYPE") == L"Integer") {
            const int value = keyacc::readInt(*key, L"Value", 0);
            // Keeps the low 16 bits: 15001 stays as it is, 40000 becomes -25536 and 65536 becomes
            // 0.
            param.value = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
        } else {
            param.value = std::optional<std::wstring>(keyacc::readText(*key, L"Value"));
        }
        param.required = keyacc::readInt(*key, L"IsVital", 0);
        // The path below CustomRepository where the value is stored later.
        param.location = location;
        params.addParameter(std::move(param));
    }
    return 0;
}

namespace {
std::atomic<int> g_printLineHandle{1};
}  // namespace

// Any number other than 2 selects standard output.
void setPrintLineHandle(int handle) { g_printLineHandle = handle == 2 ? 2 : 1; }

void printLine(const std::wstring& text) {
    // Text and line feed go out in a single write, whose result is ignored.
    std::string bytes = plat::toUtf8(text);
    bytes += '\n';
    (void)plat::writeConsole(g_printLineHandle.load(), bytes);
}
