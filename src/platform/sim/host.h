// The host side of the simulated backend: where the file, module, program or pipe behind a
// Windows-form name lies on this machine. For the backend itself, the domain builder, tools and
// tests; the layers above never see a host path.
//
// The one path mapper: every file access of the backend goes through here.
//   "X:\rest"           -> <sim>/nodes/<current node>/drives/X/rest
//   "\\NODE\X$\rest"    -> <sim>/nodes/<NODE>/drives/X/rest  (53 offline or unknown node,
//                          67 unknown share, 5 refused user)
//   anything else, with a domain: on the node ("\rest" on the working folder's drive, a relative
//                        name below the working folder); a host path only within the program's
//                        folder or handed on the command line (commandLinePath)
//   anything else, without one: a host path ("\" read as "/"; relative to the working folder)
// Components of node paths resolve ignoring ASCII case; new components keep the spelling given;
// ".." never leaves the node's drive (3), nor the program's folder on the host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "platform/library.h"

namespace plat {

struct MappedPath {
    std::filesystem::path host;     // the host file or folder
    std::wstring node;              // node whose drive holds it; empty for a host path
    wchar_t drive = 0;              // drive letter (upper case); 0 for a host path
    std::filesystem::path nodeDir;  // that node's folder, as the mapping found it
};

// 0 or a Win32 number (3, 5, 53, 67, 123).
[[nodiscard]] std::uint32_t mapPath(std::wstring_view path, MappedPath& out);
// Shorthand: the host path, or an empty path when the mapping fails.
std::filesystem::path hostPath(std::wstring_view path);

// For a test binary's own process: paths within the host folder (the build folder) stay host
// paths with a domain active, so a test's fixtures read the build's media in place. Programs the
// test starts do not inherit it, and no shipped file may call it (the seam test refuses it).
void openHostFolderForTests(const std::filesystem::path& folder);

// Windows form of a host path: "X:\..." when it lies on a drive of the current node,
// "\\NODE\X$\..." on another node's drive, otherwise the host path as it is.
std::wstring toWindowsPath(const std::filesystem::path& host);

// The entry of dir named name ignoring ASCII case, the exact spelling first (a dangling link
// counts). False when dir cannot be read or has no such entry.
[[nodiscard]] bool findEntryIgnoringCase(const std::filesystem::path& dir, const std::string& name,
                                         std::filesystem::path& out);

// Host file of a module path (Windows form or host path) after the name mapping, resolving each
// missing component ignoring case. A bare name ("zoverer_ir.dll") is looked for in the program's
// folder first, then in the working folder. 0, 126 when there is no such file, or the mapper's
// error (5, 53, 67, 123).
[[nodiscard]] std::uint32_t resolveModulePath(std::wstring_view path, std::filesystem::path& host);

// Host file the module was loaded from.
std::filesystem::path moduleFile(HMODULE module);

// Host file of the program named by the first argument, by the rules above.
// 0, 2 (not found), 3 (folder missing) or a mapPath error.
[[nodiscard]] std::uint32_t findProgram(std::wstring_view program, std::filesystem::path& out);

// Host socket file of a pipe name. With create, the folder is made (0700) when missing. 0, or
// 123 (not "\\.\pipe\" and a name), 2 (no folder and not create), 5 (the folder is not ours or
// others may enter it), 3 (the current node has no folder), or the error of making the folder.
[[nodiscard]] std::uint32_t pipeSocketPath(std::wstring_view pipeName, bool create,
                                           std::filesystem::path& out);

// The host socket file of an open pipe end (empty when closed).
class NamedPipe;
std::string pipeSocketFile(const NamedPipe& pipe);

}  // namespace plat
