/*
 * Gives the repository root typed access to its named values, stores a module's file version among
 * them and prepares the log folder of a run. The getters and setters keep no copy: each call goes
 * through keyacc to the key itself, so a change made to the key elsewhere is seen at the next
 * read. The log set-up is a free function that works on the registry and file system and does not
 * touch MirelDb. Results are int codes with 0 for success, and a failing step ends its function at
 * once without undoing earlier steps.
 */
#include "repository/repository.h"

#include <cstdio>
#include <ctime>
#include <string_view>

#include "foundation/logger.h"
#include "foundation/registry_access.h"
#include "foundation/system.h"
#include "foundation/utils.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/library.h"
#include "platform/system.h"
#include "platform/text.h"

MirelRepository* MirelDb = nullptr;

// The version information every module that links the repository carries: the language and code
// page of its string table and the file version, found in the module file by _setMirelVersion.
extern "C" __attribute__((used)) const char mirelVersionInfo[] = MIREL_VERSION_INFO_MARKER
    "040904e4"
    "\x01" MIREL_VERSION "\x01";

const wchar_t* mirelBuildVersion() { return MIREL_VERSION_W; }

bool MirelRepository::is64() const {
    bool on = keyacc::readFlag(*this, L"64BitOS", keyacc::FlagTest::EqualsOne, 0);
    if (on) MIREL_LOG(kDbgError, L"Is running under 64-bit OS \n");
    return on;
}

std::wstring MirelRepository::getVersion() const { return keyacc::readText(*this, L"Version"); }
std::wstring MirelRepository::getGuid() const { return keyacc::readText(*this, L"Guid"); }
int MirelRepository::getReleaseMode() const { return keyacc::readInt(*this, L"ReleaseMode", 0); }
int MirelRepository::setReleaseMode(int mode) {
    return keyacc::writeInt(*this, L"ReleaseMode", mode);
}
int MirelRepository::getReleaseArch() const { return keyacc::readInt(*this, L"ReleaseArch", 0); }
int MirelRepository::setReleaseArch(int arch) {
    return keyacc::writeInt(*this, L"ReleaseArch", arch);
}
int MirelRepository::getMirelCacheSpaceRequired() const {
    return keyacc::readInt(*this, L"MirelCacheSpaceRequired", 0);
}
int MirelRepository::setLogPath(const std::wstring& path) {
    return keyacc::writeText(*this, L"LogPath", path);
}
int MirelRepository::setValidation(bool on) { return keyacc::writeFlag(*this, L"VALIDATION", on); }
// The fallback 1 passes the equals-one test, so validation is on until a value other than 1 is
// stored; isMultipleHostsSelect falls back to 0 and is off until set.
bool MirelRepository::getValidation() const {
    return keyacc::readFlag(*this, L"VALIDATION", keyacc::FlagTest::EqualsOne, 1);
}
int MirelRepository::setMultipleHostsSelect(bool on) {
    return keyacc::writeFlag(*this, L"MultipleHostsSelect", on);
}
bool MirelRepository::isMultipleHostsSelect() const {
    return keyacc::readFlag(*this, L"MultipleHostsSelect", keyacc::FlagTest::EqualsOne, 0);
}

UserInputView MirelRepository::getUserInput() const { return UserInputView(getKey(L"UserInput")); }

namespace {

constexpr int kErrModNotFound = 126;
constexpr int kErrVersionQuery = 10000;
constexpr int kMaxLogFolderSuffix = 999;

}  // namespace

// Version is written only on the two success paths, so after a failure the root keeps whatever
// Version it had.
int MirelRepository::_setMirelVersion(const wchar_t* moduleName) {
    TRACE_SCOPE(L"MirelRepository::_setMirelVersion");
    // The running program is a module of this build and carries its version.
    if (!moduleName) {
        keyacc::writeText(*this, L"Version", mirelBuildVersion());
        return 0;
    }
    std::wstring name(moduleName);
    // A name with either kind of slash is used as given; a bare name such as "a.dll" becomes the
    // module folder + "\a.dll".
    bool qualified =
        name.find(L'\\') != std::wstring::npos || name.find(L'/') != std::wstring::npos;
    std::wstring path = qualified ? name : getModuleFolder() + L"\\" + name;
    std::wstring version;
    bool otherLanguage = false;
    std::uint32_t rc = plat::moduleVersion(path, version, otherLanguage);
    if (rc == 0) {
        keyacc::writeText(*this, L"Version", version);
        return 0;
    }
    if (rc == std::uint32_t(kErrModNotFound)) {
        MIREL_LOG(kDbgError, L"GetFileVersionInfoSize failed for file %s with return value as %d",
                  path, kErrModNotFound);
        return kErrModNotFound;
    }
    // Tested after the not-found case, so a missing file reports 126 whatever this flag holds.
    if (otherLanguage) {
        MIREL_LOG(kDbgError, L"VerQueryValue failed");
        return kErrVersionQuery;
    }
    int error = int(rc);
    MIREL_LOG(kDbgError, L"GetFileVersionInfoSize failed for file %s with return value as %d", path,
              error);
    return error;
}

namespace {

// Creates the folder; one that exists already is used as it is.
std::uint32_t makeFolder(const std::wstring& folder) {
    std::uint32_t rc = plat::createDirectory(folder);
    // 183 is the system's code for a folder that already exists.
    return rc == 183 ? 0 : rc;
}

}  // namespace

std::wstring runTimeFolderText(const std::tm& t) {
    // Dots part the time because Windows allows no colon in a folder name: 14:07:09 becomes
    // 14.07.09.
    return plat::formatTime(t, L"%1$02d_%2$02d_%3$d %4$02d.%5$02d.%6$02d");
}

std::wstring runTimeText(const std::tm& t, const std::wstring& installerLanguage) {
    return plat::iequals(installerLanguage, L"1041")
               ? plat::formatTime(t, L"%3$d/%1$02d/%2$02d %4$02d:%5$02d:%6$02d")
               : plat::formatTime(t, L"%1$02d/%2$02d/%3$d %4$02d:%5$02d:%6$02d");
}

int setupLogFolder(const std::wstring& fileName, std::wstring& startTime, std::wstring* folderOut) {
    const std::tm now = plat::localNow();

    std::wstring productKey;
    // The product key is resolved before any folder is made, so a failure here leaves nothing on
    // disk.
    if (std::uint32_t rc = getProductRegistryPath(nullptr, productKey, 1, 0, 0); rc != 0)
        return static_cast<int>(rc);
    plat::REGSAM sam = 0;
    getRegistryAccessCode(isWow64(), sam);

    std::wstring folder = plat::commonAppDataFolder();
    if (folder.empty()) return 3;
    // These parents are shared by all runs, so makeFolder accepts existing ones; the run's own
    // folder below must be new and calls createDirectory directly.
    for (const wchar_t* part : {L"\\Calvory", L"\\Mirel", L"\\log"}) {
        folder += part;
        if (std::uint32_t rc = makeFolder(folder); rc != 0) return static_cast<int>(rc);
    }

    startTime = runTimeFolderText(now);
    folder += L"\\" + startTime;

    RegistryAccess registry;
    wchar_t language[260] = {};
    // The folder name is already built, so replacing startTime here changes only what the caller
    // receives. A failed read is no error: startTime then keeps the folder form.
    if (registry.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, productKey, L"InstallerLanguage",
                                    language, sam) == 0) {
        startTime = runTimeText(now, language);
    }

    // Each run its own folder: a run started in the same second takes the next free suffix.
    std::uint32_t made = 183;
    const std::wstring stamped = folder;
    // Each pass tries the current name and, if taken, prepares the next: the plain stamp at n = 2,
    // "_2" at n = 3, up to "_999" at n = 1000. If that is taken too, made stays 183 and is
    // returned. The suffix is not added to startTime.
    for (int n = 2; made == 183 && n <= kMaxLogFolderSuffix + 1; ++n) {
        made = plat::createDirectory(folder);
        if (made == 183) folder = stamped + L"_" + std::to_wstring(n);
    }
    if (made != 0) return static_cast<int>(made);
    // Set before the logger starts, so the caller learns the folder even when a later step fails.
    if (folderOut) *folderOut = folder;
    if (std::uint32_t rc = moduleLogger().init(fileName, 13, folder.c_str(), 5); rc != 0)
        return static_cast<int>(rc);
    // LogPath is written last, so it never names a folder whose logger failed to start; if this
    // write fails, the folder and the running logger remain.
    return static_cast<int>(registry.Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, plat::REG_SZ,
                                                   productKey, L"LogPath", folder, sam));
}
