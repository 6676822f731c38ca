#include "foundation/messages.h"

#include <atomic>
#include <mutex>

#include "foundation/system.h"
#include "platform/errors.h"
#include "platform/format.h"

namespace {

// Written once at start-up; read by every thread afterwards.
std::atomic<plat::HMODULE> g_library{nullptr};
std::mutex g_loadMutex;

// Language 0x400: the neutral language with the default sub-language.
constexpr std::uint32_t kLanguageDefault = 0x400;

}  // namespace

std::uint32_t loadMessageLibrary(const std::wstring& fileName, const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(g_loadMutex);
    if (g_library.load()) return 0;
    plat::HMODULE module = nullptr;
    std::uint32_t rc = plat::loadLibrary(folderFilePath(folder, fileName), module);
    if (rc != 0) return rc;
    g_library.store(module);
    return 0;
}

plat::HMODULE messageLibraryHandle() { return g_library.load(); }

namespace {

// The system's text of a Win32 number with its inserts filled; an insert the caller gave no
// argument for is left out (with the blank it leaves at the start), never shown as "%1".
bool formatSystemText(std::wstring& out, std::uint32_t id, const plat::MessageArgs& args) {
    out.clear();
    const std::wstring text = plat::systemErrorText(id);
    if (text.empty()) return false;
    plat::MessageArgs filled = args;
    constexpr std::size_t kMostInserts = 99;
    while (filled.size() < kMostInserts) filled.emplace_back(std::wstring());
    out = plat::formatMessageText(text, filled);
    const std::size_t start = out.find_first_not_of(L' ');
    out.erase(0, start == std::wstring::npos ? out.size() : start);
    return true;
}

}  // namespace

void getMessageTextV(std::wstring& out, std::uint32_t id, const plat::MessageArgs& args) {
    out.clear();
    plat::HMODULE module = g_library.load();
    if (!module) return;
    if (plat::formatMessage(plat::kFormatFromModule, module, id, kLanguageDefault, args, out) == 0)
        return;
    formatSystemText(out, id, args);
}

void getMessageLineV(std::wstring& out, std::uint32_t id, const plat::MessageArgs& args) {
    out.clear();
    if (g_library.load()) return getMessageTextV(out, id, args);
    // Without the library the system's texts still serve (0 and the Win32 numbers).
    if (formatSystemText(out, id, args)) return;
    // Never a blank line for want of the library: the id and what the text would have named.
    out = fmt::format(L"Message 0x{:08X} (its text is not loaded)", id);
    const wchar_t* separator = L": ";
    for (const plat::MessageArg& arg : args) {
        out += separator;
        out += arg.isText() ? arg.text() : std::to_wstring(arg.value());
        separator = L", ";
    }
    out += L'.';
}

std::wstring FormatErrorMessage(std::uint32_t code) {
    std::wstring text;
    getMessageLineV(text, code, {});
    return text.empty() ? plat::errorText(code) : text;
}

void getSystemErrorText(std::wstring& out, std::uint32_t code) {
    out.clear();
    if (plat::formatMessage(plat::kFormatFromSystem | plat::kFormatIgnoreInserts, nullptr, code,
                            kLanguageDefault, {}, out) != 0)
        out.clear();
}
