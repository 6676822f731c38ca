#include "platform/library.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <bit>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {

struct ModuleObject {
    void* dl = nullptr;
    fs::path file;
    int refs = 0;
    std::once_flag dataOnce;
    std::unique_ptr<ModuleData> data;
};

namespace {

std::mutex g_mutex;
// Loaded modules by their dlopen handle: the same library loaded twice is one module.
std::map<void*, ModuleObject*>& modules() {
    static auto* m = new std::map<void*, ModuleObject*>;
    return *m;
}

bool endsWithI(std::wstring_view s, std::wstring_view suffix) {
    return s.size() >= suffix.size() && iequals(s.substr(s.size() - suffix.size()), suffix);
}

// Resolves each component that does not exist as spelled, ignoring case.
bool resolveCaseInsensitive(const fs::path& path, fs::path& out) {
    std::error_code ec;
    if (fs::exists(path, ec)) {
        out = path;
        return true;
    }
    fs::path cur = path.has_root_path() ? path.root_path() : fs::path(".");
    for (const auto& part : path.relative_path()) {
        if (part.empty()) continue;
        if (part == "." || part == "..") {
            cur /= part;
            continue;
        }
        fs::path next;
        if (!findEntryIgnoringCase(cur, part.string(), next)) return false;
        cur = next;
    }
    out = cur;
    return true;
}

// The program headers of an ELF file of one class hold within the file, and so does every
// segment they declare: the dynamic loader maps them, and a page past the end of a cut file would
// end the process with a signal when touched.
template <typename Ehdr, typename Phdr>
bool segmentsWithin(std::ifstream& in, std::uint64_t size) {
    Ehdr eh{};
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(&eh), sizeof eh)) return false;
    if (eh.e_phnum == 0 || eh.e_phentsize != sizeof(Phdr)) return false;
    const std::uint64_t tableEnd =
        std::uint64_t(eh.e_phoff) + std::uint64_t(eh.e_phnum) * sizeof(Phdr);
    if (eh.e_phoff < sizeof eh || tableEnd > size) return false;
    in.seekg(std::streamoff(eh.e_phoff));
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Phdr ph{};
        if (!in.read(reinterpret_cast<char*>(&ph), sizeof ph)) return false;
        if (ph.p_type != PT_LOAD && ph.p_type != PT_DYNAMIC) continue;
        const std::uint64_t offset = ph.p_offset, length = ph.p_filesz;
        if (offset > size || length > size - offset) return false;
    }
    return true;
}

// True when the file is a library this loader can take: an ELF file of this machine's byte order
// that holds every segment it declares.
bool looksLoadable(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    unsigned char ident[EI_NIDENT] = {};
    if (!in.read(reinterpret_cast<char*>(ident), sizeof ident)) return false;
    if (std::memcmp(ident, ELFMAG, SELFMAG) != 0) return false;
    if (ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB))
        return false;
    std::error_code ec;
    const std::uint64_t size = fs::file_size(file, ec);
    if (ec) return false;
    if (ident[EI_CLASS] == ELFCLASS64) return segmentsWithin<Elf64_Ehdr, Elf64_Phdr>(in, size);
    if (ident[EI_CLASS] == ELFCLASS32) return segmentsWithin<Elf32_Ehdr, Elf32_Phdr>(in, size);
    return false;
}

std::uint32_t dlopenError(const char* text) {
    std::string_view t = text ? text : "";
    if (t.find("undefined symbol") != std::string_view::npos) return kErrProcNotFound;
    if (t.find("cannot open shared object file") != std::string_view::npos) return kErrModNotFound;
    return kErrBadExeFormat;
}

}  // namespace

std::wstring builtModuleName(std::wstring_view fileName) {
    if (endsWithI(fileName, L".dll"))
        return std::wstring(fileName.substr(0, fileName.size() - 4)) + L".so";
    if (endsWithI(fileName, L".exe")) return std::wstring(fileName.substr(0, fileName.size() - 4));
    std::wstring name(fileName);
    std::size_t dot = name.rfind(L'.');
    if (dot == std::wstring::npos) return name + L".so";
    // A final "." asks for the name without an extension.
    if (dot + 1 == name.size()) name.pop_back();
    return name;
}

std::uint32_t resolveModulePath(std::wstring_view path, fs::path& host) {
    host.clear();
    if (path.empty()) return kErrModNotFound;
    // A bare name is looked for in the program's folder first, as Windows searches the
    // application's folder before the working folder.
    if (path.find_first_of(L"\\/:") == std::wstring_view::npos) {
        fs::path found;
        std::error_code ec;
        if (resolveCaseInsensitive(programDirHost() / toUtf8(builtModuleName(path)), found) &&
            fs::is_regular_file(found, ec)) {
            host = fs::absolute(found, ec).lexically_normal();
            return 0;
        }
    }
    MappedPath mapped;
    std::uint32_t rc = mapPath(path, mapped);
    if (rc == kErrFileNotFound || rc == kErrPathNotFound) return kErrModNotFound;
    if (rc != 0) return rc;
    std::wstring name = fromUtf8(mapped.host.filename().string());
    if (name.empty()) return kErrModNotFound;
    fs::path wanted = mapped.host.parent_path() / toUtf8(builtModuleName(name));
    fs::path found;
    std::error_code ec;
    if (!resolveCaseInsensitive(wanted, found) || !fs::is_regular_file(found, ec))
        return kErrModNotFound;
    // A link on a node's drive (or a folder link on the way) to a host library is never loaded.
    if (mapped.drive && leavesDomain(found)) return kErrCantResolveFilename;
    host = fs::absolute(found, ec).lexically_normal();
    return 0;
}

std::uint32_t moduleVersion(std::wstring_view path, std::wstring& version, bool& otherLanguage) {
    version.clear();
    otherLanguage = false;
    fs::path file;
    if (resolveModulePath(path, file) != 0) return kErrModNotFound;
    std::ifstream in(file, std::ios::binary);
    if (!in) return kErrAccessDenied;
    static const std::string_view marker(MIREL_VERSION_INFO_MARKER);
    constexpr std::size_t kChunk = 1 << 20;
    constexpr std::size_t kMaxVersion = 39;
    // A record cut by the chunk end is read again whole from the kept tail: marker, language and
    // the longest version with their separators.
    const std::size_t kTail = marker.size() + 8 + 1 + kMaxVersion + 1;
    std::string buf;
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
                otherLanguage = true;
                continue;
            }
            version = fromUtf8(std::string_view(buf).substr(langEnd + 1, verEnd - langEnd - 1));
            otherLanguage = false;
            return kOk;
        }
    }
    return kErrResourceTypeNotFound;
}

std::uint32_t loadLibrary(std::wstring_view path, HMODULE& module) {
    module = nullptr;
    fs::path file;
    std::uint32_t rc = resolveModulePath(path, file);
    if (rc != 0) return rc;
    if (!looksLoadable(file)) return kErrBadExeFormat;
    std::lock_guard<std::mutex> lock(g_mutex);
    void* dl = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl) return dlopenError(dlerror());
    auto& table = modules();
    auto it = table.find(dl);
    if (it != table.end()) {
        // dlopen counted a reference of its own; the module keeps one per load.
        ++it->second->refs;
        module = it->second;
        return 0;
    }
    auto* m = new ModuleObject;
    m->dl = dl;
    m->file = file;
    m->refs = 1;
    table.emplace(dl, m);
    module = m;
    return 0;
}

HMODULE getModuleHandle(std::wstring_view name) {
    if (name.empty()) return nullptr;
    bool bare = name.find_first_of(L"\\/:") == std::wstring_view::npos;
    fs::path file;
    if (!bare && resolveModulePath(name, file) != 0) return nullptr;
    std::wstring built = builtModuleName(name);
    std::lock_guard<std::mutex> lock(g_mutex);
    for (const auto& [dl, m] : modules()) {
        if (bare ? iequals(fromUtf8(m->file.filename().string()), built) : m->file == file)
            return m;
    }
    return nullptr;
}

namespace {
// A function of the platform's own file, to find that file by.
void getProcAddressOf() {}
}  // namespace

std::uint32_t getProcAddress(HMODULE module, std::string_view name, void*& proc) {
    proc = nullptr;
    if (!module) return kErrInvalidHandle;
    std::string symbol(name);
    dlerror();
    void* found = dlsym(module->dl, symbol.c_str());
    // dlsym also finds what the module's dependencies define (the C library's open through any
    // module's handle); the real call finds the module's own exports only.
    Dl_info info{};
    link_map* owner = nullptr;
    link_map* own = nullptr;
    if (!found || dladdr1(found, &info, reinterpret_cast<void**>(&owner), RTLD_DL_LINKMAP) == 0 ||
        dlinfo(module->dl, RTLD_DI_LINKMAP, &own) != 0 || owner != own)
        return kErrProcNotFound;
    // The platform is the system, not a module: its functions are called through its interface,
    // never found by name (which would reach its backend's own).
    Dl_info self{};
    link_map* platform = nullptr;
    if (dladdr1(reinterpret_cast<void*>(&getProcAddressOf), &self,
                reinterpret_cast<void**>(&platform), RTLD_DL_LINKMAP) != 0 &&
        platform == own)
        return kErrProcNotFound;
    proc = found;
    return kOk;
}

bool freeLibrary(HMODULE module) {
    if (!module) return false;
    std::unique_ptr<ModuleObject> gone;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = modules().find(module->dl);
        if (it == modules().end() || it->second != module) return false;
        dlclose(module->dl);
        if (--module->refs > 0) return true;
        modules().erase(it);
        gone.reset(module);
    }
    return true;
}

fs::path moduleFile(HMODULE module) { return module ? module->file : fs::path(); }

std::wstring moduleFileName(HMODULE module) {
    if (module) return toWindowsPath(module->file);
    // The program's file in the program's folder (MIREL_PROGRAM_DIR when set, as for every other
    // question about the program's folder).
    std::wstring folder = programFolder(), file = programFile();
    while (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
    return folder + L"\\" + file.substr(file.find_last_of(L"\\/") + 1);
}

ModuleData* moduleData(HMODULE module, const std::function<std::unique_ptr<ModuleData>()>& make) {
    if (!module) return nullptr;
    std::call_once(module->dataOnce, [&] { module->data = make(); });
    return module->data.get();
}

}  // namespace plat
