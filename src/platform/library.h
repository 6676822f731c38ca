// Library loading. The logic names modules the Windows way; the build makes "X.dll" into "X.so"
// and "X.exe" into "X", so a module name maps to the built file ignoring case. A name without an
// extension gets ".so", as the original loader appends its default library extension.
#pragma once

#include <cstdint>
#include <filesystem>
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

// Host file of a module path (Windows form or host path) after the name mapping, resolving each
// missing component ignoring case. A bare name ("zoverer_ir.dll") is looked for in the program's
// folder first, then in the working folder. 0, 126 when there is no such file, or the mapper's
// error (5, 53, 67, 123).
std::uint32_t resolveModulePath(std::wstring_view path, std::filesystem::path& host);

// Loads a module (dlopen with RTLD_NOW | RTLD_LOCAL). Loading a module that is already loaded
// gives the same handle and counts one more reference. 0, 126 (not found, or a library it needs
// is missing), 127 (a symbol it needs is missing), 193 (not a loadable library), or a mapper error.
std::uint32_t loadLibrary(std::wstring_view path, HMODULE& module);

// Address of an exported symbol. 0, 127 when the module does not export it, 6 for a null handle.
std::uint32_t getProcAddress(HMODULE module, std::string_view name, void*& proc);

template <typename Fn>
std::uint32_t getProcAddress(HMODULE module, std::string_view name, Fn*& fn) {
    void* p = nullptr;
    std::uint32_t rc = getProcAddress(module, name, p);
    fn = reinterpret_cast<Fn*>(p);
    return rc;
}

// Drops one reference; the last one unloads the module. False for a null handle.
bool freeLibrary(HMODULE module);

// Host file the module was loaded from.
std::filesystem::path moduleFile(HMODULE module);

// A slot of per-module data (the resource reader's parsed tables): made once on first use,
// freed when the module unloads.
struct ModuleData {
    virtual ~ModuleData() = default;
};
ModuleData* moduleData(HMODULE module, const std::function<std::unique_ptr<ModuleData>()>& make);

}  // namespace plat
