// Paths. The logic keeps Windows-form paths ("X:\rest" on the current node, "\\NODE\X$\rest" on
// another node's drive) and hands them to the platform's calls, which find the file behind them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace plat {

// The running program's folder and file in the form the logic uses ("X:\..." on a drive of the
// current node, "\\NODE\X$\..." on another node's drive).
std::wstring programFolder();
std::wstring programFile();
// The process's current folder in the same form.
std::wstring currentFolder();

// The process's working folder in the same form ("D:\" at a drive's root, "D:\Setup" below it):
// a relative name and a path without a drive ("\Temp\x", the working folder's drive) resolve
// against it. On a node it is the folder the process was started in when that lies on a drive
// (or, for a program run from the build tree, within the program's folder), else the program's
// folder. 0, or the system's error when it cannot be read.
[[nodiscard]] std::uint32_t GetCurrentDirectory(std::wstring& out);

// A path the user handed this program on its own command line (checkhost --out), in the form the
// platform's calls take: on a node, a path that is no drive or share path names a file of the
// computer the user started the program on, resolved against the folder it was started in, and
// only an argument of the process's own command line is taken so (every other such path resolves
// on the node). A drive or share path, and any path without a simulated domain, stay as given.
// 0, or 87 for an empty text or one that is no argument of this process.
[[nodiscard]] std::uint32_t commandLinePath(std::wstring_view argument, std::wstring& path);

}  // namespace plat
