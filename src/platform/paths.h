// Paths. The logic keeps Windows-form paths ("X:\rest" on the current node, "\\NODE\X$\rest" on
// another node's drive) and hands them to the platform's calls, which find the file behind them.
#pragma once

#include <cstdint>
#include <string>

namespace plat {

// The running program's folder and file in the form the logic uses ("X:\..." on a drive of the
// current node, "\\NODE\X$\..." on another node's drive).
std::wstring programFolder();
std::wstring programFile();
// The process's current folder in the same form.
std::wstring currentFolder();

// The process's working folder in the same form ("D:\" at a drive's root, "D:\Setup" below it).
// 0, or the system's error when it cannot be read.
std::uint32_t GetCurrentDirectory(std::wstring& out);

}  // namespace plat
