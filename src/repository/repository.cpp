#include "repository/repository.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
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
extern "C" __attribute__((used)) const char mirelVersionInfo[] =
    "\x01MirelVersionInfo\x01"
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
constexpr int kErrResourceTypeNotFound = 1813;
constexpr int kErrVersionQuery = 10000;

enum class VersionRead { Found, NoInfo, OtherTable };

// Looks for the version information in a module file, reading it in bounded chunks.
VersionRead readVersionInfo(const std::filesystem::path& file, std::wstring& version, int& error) {
    static const std::string_view marker("\x01MirelVersionInfo\x01");
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        error = 5;
        return VersionRead::NoInfo;
    }
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kMaxVersion = 39;
    // A record cut by the chunk end is read again whole from the kept tail: marker, language and
    // the longest version with their separators.
    const std::size_t kTail = marker.size() + 8 + 1 + kMaxVersion + 1;
    std::string buf;
    bool otherTable = false;
    while (in) {
        std::size_t keep = buf.size() > kTail ? kTail : buf.size();
        buf.erase(0, buf.size() - keep);
        std::size_t old = buf.size();
        buf.resize(old + kChunk);
        in.read(buf.data() + old, kChunk);
        buf.resize(old + static_cast<std::size_t>(in.gcount()));
        for (std::size_t pos = buf.find(marker); pos != std::string::npos;
             pos = buf.find(marker, pos + 1)) {
            std::size_t lang = pos + marker.size();
            std::size_t langEnd = buf.find('\x01', lang);
            if (langEnd == std::string::npos || langEnd - lang != 8) continue;
            std::size_t verEnd = buf.find('\x01', langEnd + 1);
            if (verEnd == std::string::npos || verEnd - langEnd - 1 > kMaxVersion) continue;
            if (buf.compare(lang, 8, "040904e4") != 0) {
                otherTable = true;
                continue;
            }
            version =
                plat::fromUtf8(std::string_view(buf).substr(langEnd + 1, verEnd - langEnd - 1));
            return VersionRead::Found;
        }
    }
    error = kErrResourceTypeNotFound;
    return otherTable ? VersionRead::OtherTable : VersionRead::NoInfo;
}

}  // namespace

int MirelRepository::_setMirelVersion(const wchar_t* moduleName) {
    TRACE_SCOPE(L"MirelRepository::_setMirelVersion");
    // The running program is a module of this build and carries its version.
    if (!moduleName) {
        keyacc::writeText(*this, L"Version", mirelBuildVersion());
        return 0;
    }
    std::wstring name(moduleName);
    bool qualified =
        name.find(L'\\') != std::wstring::npos || name.find(L'/') != std::wstring::npos;
    std::wstring path = qualified ? name : getModuleFolder() + L"\\" + name;
    std::filesystem::path file;
    if (std::uint32_t rc = plat::resolveModulePath(path, file); rc != 0) {
        MIREL_LOG(kDbgError, L"GetFileVersionInfoSize failed for file %s with return value as %d",
                  path, kErrModNotFound);
        return kErrModNotFound;
    }
    std::wstring version;
    int error = 0;
    switch (readVersionInfo(file, version, error)) {
        case VersionRead::Found:
            keyacc::writeText(*this, L"Version", version);
            return 0;
        case VersionRead::OtherTable:
            MIREL_LOG(kDbgError, L"VerQueryValue failed");
            return kErrVersionQuery;
        case VersionRead::NoInfo:
            break;
    }
    MIREL_LOG(kDbgError, L"GetFileVersionInfoSize failed for file %s with return value as %d", path,
              error);
    return error;
}

namespace {

std::wstring formatTime(const std::tm& t, const char* format) {
    char buf[64];
    std::size_t n = std::strftime(buf, sizeof buf, format, &t);
    return plat::fromUtf8(std::string_view(buf, n));
}

// Creates the folder; one that exists already is used as it is.
std::uint32_t makeFolder(const std::wstring& folder) {
    std::uint32_t rc = plat::createDirectory(folder);
    return rc == 183 ? 0 : rc;
}

}  // namespace

int setupLogFolder(const std::wstring& fileName, std::wstring& startTime) {
    const std::tm now = plat::localNow();

    std::wstring productKey;
    if (std::uint32_t rc = getProductRegistryPath(nullptr, productKey, 1, 0, 0); rc != 0)
        return static_cast<int>(rc);
    plat::REGSAM sam = 0;
    getRegistryAccessCode(isWow64(), sam);

    std::wstring folder = plat::commonAppDataFolder();
    if (folder.empty()) return 3;
    for (const wchar_t* part : {L"\\Calvory", L"\\Mirel", L"\\log"}) {
        folder += part;
        if (std::uint32_t rc = makeFolder(folder); rc != 0) return static_cast<int>(rc);
    }

    startTime = formatTime(now, "%m_%d_%Y %H.%M.%S");
    folder += L"\\" + startTime;

    RegistryAccess registry;
    wchar_t language[260] = {};
    if (registry.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, productKey, L"InstallerLanguage",
                                    language, sam) == 0) {
        startTime = plat::iequals(language, L"1041") ? formatTime(now, "%Y/%m/%d %H:%M:%S")
                                                     : formatTime(now, "%m/%d/%Y %H:%M:%S");
    }

    if (std::uint32_t rc = makeFolder(folder); rc != 0) return static_cast<int>(rc);
    if (std::uint32_t rc = moduleLogger().init(fileName, 13, folder.c_str(), 5); rc != 0)
        return static_cast<int>(rc);
    return static_cast<int>(registry.Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, plat::REG_SZ,
                                                   productKey, L"LogPath", folder, sam));
}
