/*
 * Carries the stager from its arguments up to the copy step. InitInstance settles the language,
 * takes the media folder from the current directory, checks the system and the user, records the
 * paths and languages in the product's key and then hands over to StageMediaFolders. The order
 * matters: the lexicon is looked up below the media folder, so that folder must be known before a
 * refusal can be shown, and the registry is written only once both checks have passed. The
 * remaining methods are the steps InitInstance uses for messages and registry access, and
 * ownDialog and ownString serve the program's built-in resources from one shared, parsed copy.
 */
#include <cwchar>
#include <mutex>
#include <vector>

#include "foundation/registry_access.h"
#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/security.h"
#include "platform/system.h"
#include "platform/ui/boxes.h"
#include "platform/ui/dialog.h"
#include "stager/stager.h"

// The packed own resources (dialogs 101 and 102, strings 1 and 2), made at build.
extern "C" const unsigned char* MirelResourceData(std::size_t* size);

namespace stager {

using namespace plat::ui;

namespace {

struct OwnResources {
    std::vector<plat::ResourceSection> sections;
    DialogTemplate dialogs[2];
    // Stays false when the section is missing or does not parse; ownDialog then answers null
    // instead of handing out an empty template.
    bool haveDialog[2] = {false, false};
    std::vector<plat::TextTableEntry> strings;
};

const OwnResources& own() {
    // Parsed on first use and kept for the life of the process, because ownDialog returns pointers
    // into this object. A blob that cannot be parsed leaves no dialogs and no strings, and it is
    // not tried again.
    static const OwnResources* res = [] {
        auto* r = new OwnResources;
        std::size_t size = 0;
        const unsigned char* bytes = MirelResourceData(&size);
        std::string_view blob(reinterpret_cast<const char*>(bytes), size);
        if (!plat::parseResourceBlob(blob, r->sections)) return r;
        for (const auto& s : r->sections) {
            if (s.name == plat::dialogSectionName(101))
                r->haveDialog[0] = parseDialogTemplate(s.bytes, r->dialogs[0]);
            else if (s.name == plat::dialogSectionName(102))
                r->haveDialog[1] = parseDialogTemplate(s.bytes, r->dialogs[1]);
            else if (s.name == plat::kStringTableSection)
                r->strings = plat::parseTextTable(s.bytes);
        }
        return r;
    }();
    return *res;
}

}  // namespace

const DialogTemplate* ownDialog(std::uint32_t id) {
    const OwnResources& r = own();
    if (id == 101 && r.haveDialog[0]) return &r.dialogs[0];
    if (id == 102 && r.haveDialog[1]) return &r.dialogs[1];
    return nullptr;
}

// An unknown id gives an empty string, the same as a string table that is absent.
std::wstring ownString(std::uint32_t id) {
    for (const auto& e : own().strings)
        if (e.id == id) return e.text;
    return {};
}

namespace {

// The command line searched for LANG= and /s, as a person types it: the arguments side by side
// with their quotes as they are (a joined command line would escape the quotes of LANG="1041" in
// any argument but the first).
std::wstring typedCommandLine(const std::vector<std::wstring>& arguments) {
    std::wstring line;
    for (const std::wstring& a : arguments) {
        if (!line.empty()) line += L' ';
        line += a;
    }
    return line;
}

}  // namespace

// The member order in the class matters: m_hostArguments is initialised before commandLine_, which
// is built from it because the parameter has already been moved from.
CStagerApp::CStagerApp(std::vector<std::wstring> arguments)
    : m_hostArguments(std::move(arguments)), commandLine_(typedCommandLine(m_hostArguments)) {}

bool CStagerApp::IsWindows2000OrLater() {
    if (windows2000_ < 0) {
        // Every system of the platform is of the NT line.
        plat::OsVersion v = plat::osVersion();
        // The field is -1 until asked, then 0 or 1. Only the major number counts: 4.0 gives 0, 5.2
        // gives 1.
        windows2000_ = v.major > 4 ? 1 : 0;
    }
    return windows2000_ == 1;
}

bool CStagerApp::IsAdministrator() {
    if (administrator_ < 0) {
        bool member = false;
        std::uint32_t rc = plat::CheckTokenMembership(plat::administratorsSid(), &member);
        // A membership check that fails counts as "not an administrator", and that answer is kept
        // too.
        administrator_ = rc == 0 && member ? 1 : 0;
    }
    return administrator_ == 1;
}

std::wstring CStagerApp::GetLexiconMessage(std::uint32_t id, plat::HMODULE module) {
    if (!module) return {};
    std::wstring text;
    std::uint32_t rc = plat::formatMessage(plat::kFormatFromModule | plat::kFormatFromSystem,
                                           module, id, plat::kLocaleUserDefault, {}, text);
    if (rc == 0) return text;
    // From here on the message looked for is the one for rc, the error of the failed lookup, and
    // no longer the one for id.
    text.clear();
    // Without the system's text either, the caller names the number itself.
    (void)plat::formatMessage(plat::kFormatFromSystem | plat::kFormatIgnoreInserts, nullptr, rc, 0,
                              {}, text);
    return text;
}

void CStagerApp::ShowSystemError(std::uint32_t code) {
    std::wstring text;
    // No text for the number is handled below: the number is named instead.
    (void)plat::formatMessage(plat::kFormatFromSystem | plat::kFormatIgnoreInserts, nullptr, code,
                              plat::kLocaleUserDefault, {}, text);
    // A number the system has no text for is named, so the box is never empty.
    messageBox(nullptr, text.empty() ? plat::errorText(code) : text, L"", MB_ICONERROR);
}

plat::HMODULE CStagerApp::LoadLexicon(bool japanese, std::uint32_t* error) {
    const std::wstring base = m_mediaFolder + L"\\Installer";
    plat::HMODULE module = nullptr;
    if (plat::loadLibrary(base + (japanese ? L"\\jpn" : L"\\enu") + L"\\lexicon.dll", module) == 0)
        return module;
    std::uint32_t rc = plat::loadLibrary(base + L"\\enu\\lexicon.dll", module);
    if (rc == 0) return module;
    if (error) *error = rc;
    return nullptr;
}

std::uint32_t CStagerApp::CreateRegistryKey(const wchar_t* machine, plat::HKEY root,
                                            const std::wstring& subKey) {
    plat::HKEY hive = nullptr;
    if (std::uint32_t rc = plat::RegConnectRegistry(machine, root, &hive)) return rc;
    plat::REGSAM access = 0;
    getRegistryAccessCode(isWow64(), access);
    plat::HKEY key = nullptr;
    std::uint32_t rc = plat::RegOpenKeyEx(hive, subKey.c_str(), access, &key);
    // Any failure to open leads to an attempt to create, so the code returned is then that of the
    // creation. The key is closed before the hive it was opened from.
    if (rc != 0) rc = plat::RegCreateKeyEx(hive, subKey.c_str(), access, nullptr, &key, nullptr);
    if (rc == 0) plat::RegCloseKey(key);
    plat::RegCloseKey(hive);
    return rc;
}

std::uint32_t CStagerApp::WriteRegistryString(const wchar_t* machine, plat::HKEY root,
                                              const std::wstring& subKey, const wchar_t* name,
                                              const std::wstring& text) {
    plat::HKEY hive = nullptr;
    if (std::uint32_t rc = plat::RegConnectRegistry(machine, root, &hive)) return rc;
    plat::REGSAM access = 0;
    getRegistryAccessCode(isWow64(), access);
    plat::HKEY key = nullptr;
    // Opens or creates the key itself, so a write does not depend on an earlier CreateRegistryKey
    // having succeeded.
    std::uint32_t rc = plat::RegOpenKeyEx(hive, subKey.c_str(), access, &key);
    if (rc != 0) rc = plat::RegCreateKeyEx(hive, subKey.c_str(), access, nullptr, &key, nullptr);
    if (rc == 0) {
        // The length given leaves out the terminating zero.
        std::string data = plat::regStringData(text);
        // The data is UTF-16, so the zero taken off is two bytes: "D:" is stored as 4 bytes, not
        // 6. Whoever reads the value must go by its size.
        rc = plat::RegSetValueEx(key, name, plat::REG_SZ, data.data(),
                                 std::uint32_t(data.size() - 2));
        plat::RegCloseKey(key);
    }
    plat::RegCloseKey(hive);
    return rc;
}

// Returns 0 when found, 1 when the variable is unset or empty; value keeps its old content in the
// second case.
int CStagerApp::ReadEnvironmentVariable(const wchar_t* name, std::wstring& value) {
    std::wstring v = plat::environmentVariable(name);
    if (v.empty()) return 1;
    value = std::move(v);
    return 0;
}

namespace {

// The value of LANG=... in the command line; false when no "=" follows the first "LANG".
bool languageOption(const std::wstring& commandLine, std::wstring& value) {
    std::size_t at = commandLine.find(L"LANG");
    // The length is tested before the character is read, so a text ending in "LANG" is refused.
    // LANGUAGE=1041 is refused as well, since a "U" stands where the "=" must be.
    if (at == std::wstring::npos || at + 4 >= commandLine.size() || commandLine[at + 4] != L'=')
        return false;
    std::size_t start = at + 5;
    if (start < commandLine.size() && commandLine[start] == L'"') {
        // For LANG="1041" at the start of the text, start is 5 and the closing quote is at 10, so
        // 4 characters from 6 on are taken. Without a closing quote the value is empty, but the
        // option still counts as given.
        std::size_t end = commandLine.find(L'"', start + 1);
        value = end == std::wstring::npos ? std::wstring()
                                          : commandLine.substr(start + 1, end - start - 1);
    } else {
        std::size_t end = commandLine.find(L' ', start);
        value =
            commandLine.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
    }
    return true;
}

}  // namespace

// Every way out before the copy step leaves m_result at 1 and m_setupStarted false, so ExitCode
// gives 1.
bool CStagerApp::InitInstance() {
    CLanguageDlg languageDlg;
    std::wstring commandLine = commandLine_;
    std::wstring productKey;
    getProductRegistryPath(nullptr, productKey, 1, 0, 0);
    bool japanese = false;
    bool languageGiven = false;

    m_tempFolder = plat::userTempPath();
    if (m_tempFolder.empty()) return false;

    std::wstring value;
    if (languageOption(commandLine, value)) {
        // Any value other than 1041 means English, and the dialog is still skipped.
        japanese = value == L"1041";
        languageGiven = true;
    }

    // The search is case-sensitive, so "/S" does not make the run silent. A silent run without
    // LANG= is in English.
    if (commandLine.find(L"/s") != std::wstring::npos) {
        commandLine += L" LAUNCH_MODE=2 ";
        // The mode goes to both forms: the text passed to StageMediaFolders and the argument list
        // for the setup host. A change to one must be made to the other.
        m_hostArguments.push_back(L"LAUNCH_MODE=2");
    } else if (!languageGiven) {
        INT_PTR answer = languageDlg.DoModal();
        // A dialog that could not be made (-1) is neither answer, and the run goes on in English.
        if (answer == IDOK) {
            japanese = languageDlg.m_language == 1;
        } else if (answer == IDCANCEL) {
            return false;
        }
    }

    std::wstring current;
    // Without its own folder the stager cannot find the media it copies.
    if (std::uint32_t rc = plat::GetCurrentDirectory(current); rc != 0) {
        ShowSystemError(rc);
        return false;
    }
    std::size_t cut = current.rfind(L'\\');
    // Drops the last part of the current directory: both "D:\" and "D:\setup" give "D:". The
    // result has no trailing backslash, which is why the paths built on it add their own.
    m_mediaFolder = cut == std::wstring::npos ? current : current.substr(0, cut);

    if (!IsWindows2000OrLater()) {
        // When no lexicon loads, the run ends without a box.
        if (plat::HMODULE lexicon = LoadLexicon(japanese))
            messageBox(nullptr, GetLexiconMessage(kMsgNeedsWindows2000, lexicon), L"",
                       MB_ICONERROR);
        return false;
    }
    if (!IsAdministrator()) {
        if (plat::HMODULE lexicon = LoadLexicon(japanese))
            messageBox(nullptr, GetLexiconMessage(kMsgNotAdministrator, lexicon), L"",
                       MB_ICONERROR);
        return false;
    }

    m_installerSource = m_mediaFolder + L"\\Installer";
    m_licenseSource = m_mediaFolder + L"\\license";
    // The temporary folder ends in a backslash: two stand side by side here, as recorded.
    m_installerDestination = m_tempFolder + L"\\Mirel";

    // Registry failures are not looked at: the copy runs anyway.
    CreateRegistryKey(nullptr, plat::HKEY_LOCAL_MACHINE, productKey);
    WriteRegistryString(nullptr, plat::HKEY_LOCAL_MACHINE, productKey, L"SourcePath",
                        m_mediaFolder);
    WriteRegistryString(nullptr, plat::HKEY_LOCAL_MACHINE, productKey, L"DestinationPath",
                        m_installerDestination);
    {
        RegistryAccess reg;
        wchar_t installed[260];
        // Only whether the value can be read matters here. A recorded installed language is kept;
        // 1033 is written just when the read fails, whereas InstallerLanguage is overwritten on
        // each run that gets this far.
        if (reg.Reg_ReadStringItem(plat::HKEY_LOCAL_MACHINE, productKey, L"InstalledLanguage",
                                   installed, plat::KEY_READ) != 0)
            WriteRegistryString(nullptr, plat::HKEY_LOCAL_MACHINE, productKey, L"InstalledLanguage",
                                L"1033");
    }
    WriteRegistryString(nullptr, plat::HKEY_LOCAL_MACHINE, productKey, L"InstallerLanguage",
                        japanese ? L"1041" : L"1033");

    m_japanese = japanese;
    m_result = StageMediaFolders(commandLine);
    // The result is shown as a system error whatever step it came from, so a plain 1 appears as
    // "Incorrect function.", even after the copy step has shown a box of its own, as it does for
    // lack of disk space.
    if (m_result != 0) ShowSystemError(m_result);
    return false;
}

}  // namespace stager
