// Library loading. The logic names modules the Windows way; the build makes "X.dll" into "X.so"
// and "X.exe" into "X", so a module name maps to the built file ignoring case. A name without an
// extension gets ".so", as the original loader appends its default library extension.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace plat {

struct ModuleObject;
using HMODULE = ModuleObject*;

// The built file name of a module name: "X.dll" -> "X.so", "X.exe" -> "X" (extensions compared
// ignoring case), no extension -> "X.so", anything else unchanged.
std::wstring builtModuleName(std::wstring_view fileName);

// Loads a module (dlopen with RTLD_NOW | RTLD_LOCAL). A bare name is looked for in the program's
// folder, then in the working folder; on a node nothing else is searched, so no library of the
// host (its C library by name or file) is loaded. Loading a module that is already loaded
// gives the same handle and counts one more reference. 0, 126 (not found, or a library it needs
// is missing), 127 (a symbol it needs is missing), 193 (not a loadable library, or one cut short:
// it does not hold every segment it declares), 1921 (a file on a node's drive that a link leads
// out of the domain's folder), or a mapper error.
[[nodiscard]] std::uint32_t loadLibrary(std::wstring_view path, HMODULE& module);

// A module already loaded in this process (no reference is counted): a bare name matches a loaded
// module's file name after the name mapping ("IfLexicon.dll" -> "IfLexicon.so", ignoring case), a
// path the module's file. Null when none is loaded.
HMODULE getModuleHandle(std::wstring_view name);

// The file a module was loaded from, in the form the logic uses (GetModuleFileName); for a null
// handle the running program's file, in the program's folder (programFolder).
std::wstring moduleFileName(HMODULE module);

// Address of a symbol the module itself exports (not one of a library it links). 0, 127 when the
// module does not export it or is the platform's own library, 6 for a null handle.
[[nodiscard]] std::uint32_t getProcAddress(HMODULE module, std::string_view name, void*& proc);

template <typename Fn>
[[nodiscard]] std::uint32_t getProcAddress(HMODULE module, std::string_view name, Fn*& fn) {
    void* p = nullptr;
    std::uint32_t rc = getProcAddress(module, name, p);
    fn = reinterpret_cast<Fn*>(p);
    return rc;
}

// Drops one reference; the last one unloads the module. False for a null handle.
// Not [[nodiscard]]: a release fails only for a handle that is not open; no caller mends that.
bool freeLibrary(HMODULE module);

// The version resource every module of ours carries: this marker, the language and code page of
// its string table as eight hex digits, the file version, each followed by \x01.
#define MIREL_VERSION_INFO_MARKER "\x01MirelVersionInfo\x01"
// The file version of a module (path as for loadLibrary) for US English, Windows Latin-1
// ("040904e4"), as the version resource gives it: 0 with the version; 126 when there is no such
// module; 5 when it cannot be read; 1813 when it has no version resource for that language, with
// otherLanguage set when it has one for another language only.
[[nodiscard]] std::uint32_t moduleVersion(std::wstring_view path, std::wstring& version,
                                          bool& otherLanguage);

// A slot of per-module data (the resource reader's parsed tables): made once on first use,
// freed when the module unloads.
struct ModuleData {
    virtual ~ModuleData() = default;
};
ModuleData* moduleData(HMODULE module, const std::function<std::unique_ptr<ModuleData>()>& make);

}  // namespace plat
