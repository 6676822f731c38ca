#include "frame/resource_loaders.h"

#include <charconv>

#include "frame/frame_log.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/resource.h"
#include "platform/system.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"

namespace {

constexpr std::uint32_t kInstallFailure = 1603;

struct LanguageCode {
    const wchar_t* code;
    std::uint16_t id;
};
constexpr LanguageCode kCodes[] = {
    {L"EN", 1033}, {L"DE", 1031}, {L"ES", 1034}, {L"FR", 1036},
    {L"IT", 1040}, {L"JP", 1041}, {L"KO", 1042}, {L"ZH", 2052},
};

int primaryOf(std::uint16_t id) { return id & 0x3FF; }
int subOf(std::uint16_t id) { return id >> 10; }

const wchar_t* codeOf(std::uint16_t id) {
    switch (primaryOf(id)) {
        case 7:
            return L"DE";
        case 10:
            return L"ES";
        case 12:
            return L"FR";
        case 16:
            return L"IT";
        case 17:
            return L"JP";
        case 18:
            return L"KO";
        case 4:
            return subOf(id) == 2 ? L"ZH" : L"EN";  // only Chinese (PRC)
        default:
            return L"EN";
    }
}

std::uint16_t userLocaleLanguage() {
    std::wstring hex;
    if (plat::getLocaleInfo(plat::kLocaleUserDefault, plat::kLocaleILanguage, hex) != 0) return 0;
    std::string s = plat::toUtf8(hex);
    std::uint16_t id = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), id, 16);
    return ec == std::errc() && end == s.data() + s.size() ? id : 0;
}

// A resource library kept by a process-wide handle.
struct Library {
    plat::HMODULE handle = nullptr;
    bool loadedHere = false;
};
Library g_language, g_frame;
std::wstring g_languageName;
bool g_languageNameSet = false;

// The folder the libraries are looked for in when the library search does not find them: the
// folder of the running program, with its trailing backslash.
std::wstring applicationFolder() {
    std::wstring folder = plat::programFolder();
    if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
    return folder;
}

// Shows why the library did not load and ends the process: nothing can run without it.
[[noreturn]] void cannotLoad(const std::wstring& tried, std::uint32_t error) {
    // The system's text names the file as its insert ("%1 is not a valid ... application").
    const std::wstring reason =
        plat::withoutLineEnd(plat::formatMessageText(plat::systemErrorText(error), {tried}));
    plat::ui::messageBox(nullptr, plat::wsprintf(L"Unable to load %s.\nError: %s", tried, reason),
                         L"Error", plat::ui::MB_OK);
    WriteFrameLog(plat::wsprintf(L"Unable to load %s (error %u); the setup ends with result %u.",
                                 tried, error, kInstallFailure));
    plat::ExitProcess(1);
}

// A file directly in the root of a drive ("\x.dll", "C:\x.dll"): the file name, else empty.
std::wstring driveRootFile(const std::wstring& name) {
    std::size_t at = 0;
    if (name.size() >= 2 && name[1] == L':') at = 2;
    if (name.size() <= at + 1 || name[at] != L'\\' || name[at + 1] == L'\\') return {};
    std::wstring file = name.substr(at + 1);
    return file.find_first_of(L"\\/") == std::wstring::npos ? file : std::wstring();
}

plat::HMODULE load(Library& lib, const std::wstring& name, const std::wstring& retryPattern) {
    if (lib.handle) return lib.handle;
    // Loading a library runs its start-up code, and the root of a drive is open to whoever can
    // write there: a library named there is only looked for by the retry below.
    const std::wstring rootFile = driveRootFile(name);
    if (plat::HMODULE loaded = rootFile.empty() ? plat::getModuleHandle(name) : nullptr) {
        lib.handle = loaded;
        return loaded;
    }
    // Only the data of the library is used; its code never runs.
    plat::HMODULE m = nullptr;
    std::uint32_t error = rootFile.empty() ? plat::loadLibrary(name, m) : plat::kErrModNotFound;
    std::wstring tried = name;
    // A full path names its one place: the application folder put before it names none.
    const bool fullPath = rootFile.empty() && name.size() > 2 &&
                          ((name[1] == L':' && name[2] == L'\\') || name.starts_with(L"\\\\"));
    if (error != 0 && !fullPath) {
        tried =
            plat::wsprintf(retryPattern, applicationFolder(), rootFile.empty() ? name : rootFile);
        error = plat::loadLibrary(tried, m);
    }
    if (error != 0) cannotLoad(tried, error);
    lib.handle = m;
    lib.loadedHere = true;
    return m;
}

void release(Library& lib) {
    if (lib.loadedHere && lib.handle) plat::freeLibrary(lib.handle);
    lib.handle = nullptr;
    lib.loadedHere = false;
}

int loadString(plat::HMODULE module, std::uint32_t id, std::wstring& text) {
    text.clear();
    // A string the module lacks reads as empty: length 0 says so.
    (void)plat::loadStringText(module, id, text);
    return int(text.size());
}

std::wstring defaultLanguageName() {
    std::wstring code;
    GetLanguageCode(code, kLanguageConfigured);
    return plat::wsprintf(L"Lexicon_%s.dll", code);
}

}  // namespace

void GetLanguageCode(std::wstring& code, int source) {
    std::uint16_t id = source == kLanguageConfigured      ? GetConfiguredLanguageId()
                       : source == kLanguageUserInterface ? GetUILanguageId()
                                                          : std::uint16_t(1033);
    code = codeOf(id);
}

std::uint16_t GetConfiguredLanguageId() {
    plat::HKEY key = nullptr;
    std::wstring text;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\CALVORY\\Harbor Keep",
                           plat::KEY_READ, &key) == 0) {
        // Room for four characters and the terminator, as the value is read.
        char data[10] = {};
        std::uint32_t type = 0, size = sizeof data;
        if (plat::RegQueryValueEx(key, L"Language", &type, data, &size) == 0 &&
            (type == plat::REG_SZ || type == plat::REG_EXPAND_SZ))
            text = plat::fromUtf16le(std::string_view(data, size));
        plat::RegCloseKey(key);
    }
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    for (const auto& c : kCodes)
        if (plat::iequals(text, c.code)) return c.id;
    return userLocaleLanguage();
}

std::uint16_t GetUILanguageId() {
    std::uint16_t id = plat::userDefaultUiLanguage();
    return id ? id : plat::userDefaultLangId();
}

bool IsSupportedLanguage(int source) {
    std::uint16_t id = source == 0   ? plat::userDefaultLangId()
                       : source == 1 ? GetUILanguageId()
                                     : std::uint16_t(1033);
    switch (primaryOf(id)) {
        case 7:
        case 9:
        case 10:
        case 12:
        case 16:
        case 17:
        case 18:
            return true;
        case 4:
            return subOf(id) == 2;
        default:
            return false;
    }
}

void SetLanguageResourceName(const std::wstring& name) {
    g_language.handle = nullptr;  // the earlier library stays loaded
    g_language.loadedHere = false;
    g_languageNameSet = !name.empty();
    g_languageName = name.empty() ? defaultLanguageName() : name;
}

plat::HMODULE LoadLanguageResources(const std::wstring& name) {
    std::wstring n = name;
    if (n.empty()) n = g_languageNameSet ? g_languageName : defaultLanguageName();
    return load(g_language, n, L"%sBin\\%s");
}

int LoadResourceString(std::uint32_t id, std::wstring& text) {
    return loadString(LoadLanguageResources(), id, text);
}

const plat::ui::DialogTemplate* LoadDialogTemplate(std::uint32_t id) {
    return plat::findDialogTemplate(LoadLanguageResources(), id);
}

void FreeDialogTemplate(const plat::ui::DialogTemplate*) {}  // templates live with their library

void FreeLanguageResources() { release(g_language); }

plat::HMODULE LoadFrameResources(const std::wstring& name) {
    std::wstring n =
        (name.empty() || name == L"Lexicon.dll") ? std::wstring(L"IfLexicon.dll") : name;
    return load(g_frame, n, L"%s%s");
}

int LoadFrameString(std::uint32_t id, std::wstring& text) {
    return loadString(LoadFrameResources(), id, text);
}

const plat::ui::DialogTemplate* LoadFrameDialogTemplate(std::uint32_t id) {
    return plat::findDialogTemplate(LoadFrameResources(), id);
}

void FreeFrameDialogTemplate(const plat::ui::DialogTemplate*) {}

void FreeFrameResources() { release(g_frame); }
