// The one path mapper. The logic keeps Windows-form paths; every file access goes through here.
//   "X:\rest"           -> <sim>/nodes/<current node>/drives/X/rest
//   "\\NODE\X$\rest"    -> <sim>/nodes/<NODE>/drives/X/rest  (53 offline or unknown node,
//                          67 unknown share, 5 refused user)
//   anything else        -> a host path ("\" read as "/"; relative to the working folder)
// Components of node paths resolve ignoring ASCII case; new components keep the spelling given;
// ".." never leaves the node's drive (3).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace plat {

struct MappedPath {
    std::filesystem::path host;  // the host file or folder
    std::wstring node;           // node whose drive holds it; empty for a host path
    wchar_t drive = 0;           // drive letter (upper case); 0 for a host path
};

// 0 or a Win32 number (3, 5, 53, 67, 123).
std::uint32_t mapPath(std::wstring_view path, MappedPath& out);
// Shorthand: the host path, or an empty path when the mapping fails.
std::filesystem::path hostPath(std::wstring_view path);

// Windows form of a host path: "X:\..." when it lies on a drive of the current node,
// "\\NODE\X$\..." on another node's drive, otherwise the host path as it is.
std::wstring toWindowsPath(const std::filesystem::path& host);

// The entry of dir named name ignoring ASCII case, the exact spelling first (a dangling link
// counts). False when dir cannot be read or has no such entry.
bool findEntryIgnoringCase(const std::filesystem::path& dir, const std::string& name,
                           std::filesystem::path& out);

// The running program's folder and file in the form the logic uses (see toWindowsPath).
std::wstring programFolder();
std::wstring programFile();

}  // namespace plat
