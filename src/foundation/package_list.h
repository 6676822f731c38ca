// The media's package list file packages.xml: for each solution, the package files a kind of
// machine needs, below the media's package folder "pkgs".
//
//   <root>\<solution>\<32|64>\Common\<entry>              src = file below pkgs\<32|64>\Common
//   <root>\<solution>\<32|64>\<w2k|W2K3|Vista|W2K8>\<entry>
//   <root>\<solution>\64\<OS section>\<IA64|x64>\<entry>
#pragma once

#include <string>
#include <vector>

class DbKey;

// "INTERNAL ERROR. Repository is in incorrect state."
inline constexpr int kPkgIncorrectState = static_cast<int>(0xC003000Bu);
// "Asked architecture is not supported. ..."
inline constexpr int kPkgArchNotSupported = static_cast<int>(0xC002000Du);
// "Target OS is not supported."
inline constexpr int kPkgOsNotSupported = static_cast<int>(0x4002000Eu);

// Appends the package files of the solution for a machine of that operating-system type code and
// processor architecture code: the common files, then the operating system's, then the processor's,
// each in file order. A missing OS or processor section is no error. On failure the list is left
// as it was before the call.
int GetPkgs(const std::wstring& solution, int osType, int processorArchitecture,
            std::vector<std::wstring>& files);

// Appends folder + "\" + src of each child of the section; children without src are skipped.
// 0, or 87 for a null section.
int ReadFiles(const DbKey* section, const std::wstring& folder, std::vector<std::wstring>& files);
