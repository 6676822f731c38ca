// Helpers the installer's parts share: the product's registry path, list splitting, running a
// program, session and 64-bit tests, the node-side log folder, name checks, file and folder
// helpers, and the access list of the folders and keys the system creates.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/regtypes.h"

// Characters a registry key path of the product may take (a 260-character buffer with its NUL).
inline constexpr std::size_t kProductPathChars = 260;
// Longest command line runProcessAndWait runs (a 1024-character buffer with its NUL).
inline constexpr std::size_t kMaxCommandLine = 1023;

// The product's key below HKEY_LOCAL_MACHINE. kind 0: SOFTWARE[\Wow6432Node]\Calvory\Mirel, then
// "\" and subPath when it is given and not empty; kind 1: the uninstall key
// SOFTWARE[\Wow6432Node]\Microsoft\Windows\CurrentVersion\Uninstall. Wow6432Node is added when
// is64BitNode is 1 and isLocal is not 1 (a 32-bit installer reaching a 64-bit node's registry).
// 0; 122 when the path would not fit in 260 characters (path untouched).
std::uint32_t getProductRegistryPath(const wchar_t* subPath, std::wstring& path, int isLocal,
                                     int is64BitNode, int kind);
// The installer language a run gives a node, from the master's own InstallerLanguage: that value,
// or "1033" (English, the language the installer runs in without one) when it is empty. An empty
// value on the node would leave the wizard there without a language module.
[[nodiscard]] std::wstring nodeInstallerLanguage(std::wstring masterValue);
// KEY_ALL_ACCESS whatever the argument. Always 0.
std::uint32_t getRegistryAccessCode(bool isWow64, plat::REGSAM& access);
// Whether this is a 32-bit process on a 64-bit system.
bool isWow64();

// Appends the items of text between separators, each trimmed of blanks, tabs and line ends; empty
// items are dropped; one double quote at the start and one at the end of the text and of every
// remainder after a separator are removed. 0, or 12 for an empty text.
int splitList(const std::wstring& text, std::vector<std::wstring>& list, wchar_t separator);
// splitList, then the decimal value of each item (0 when it does not start with a number).
int splitIntList(const std::wstring& text, std::vector<int>& list, wchar_t separator);
// A path without any "." goes whole to folder (fileName untouched); otherwise folder is the text
// before the last "\" and fileName the text after it. Always 0.
int splitPath(const std::wstring& path, std::wstring& folder, std::wstring& fileName);
// The text after the last "\", or the whole path. Always 0.
int getFileName(const std::wstring& path, std::wstring& fileName);
// Folder of the running program, without a final "\".
void getModuleDirectory(std::wstring& folder);
// The local computer's name (its full DNS name cut before the first "."). Always 0.
int getLocalHostName(std::wstring& name);
std::uint16_t getSystemLanguageId();
// A copy with the letters a-z upper-cased.
std::wstring stringToUpper(const std::wstring& text);
// False when the name holds CR, LF, a character from 0x80 up, one of ~!@#$^*()=+[]{}\|;:'",<>/?
// or a blank, and for "." and ".." (node names become path parts); true otherwise, also for an
// empty name. The whole name is checked.
bool isValidNameChars(const std::wstring& name);
// Types 3 to 6 replace folder with "RollupPatches", "MaintenancePacks", "HotFixes", "AddOns" and
// a "\"; type 1 leaves it; any other type appends "\". Always 0.
int getSolutionTypeFolder(std::wstring& folder, int type);

// Runs a command line (no shell) in a new process group with this process's environment and
// folder. With wait, waits for the end; returns the exit code (259 when the child still runs),
// the start error (2, 3, 5, 193, 87 for an empty line) when it cannot be started, and 206 for a
// command line longer than 1023 characters, which is refused rather than cut. A finite
// timeoutMs (simulated time) bounds the wait: a child still running then is ended and 258 returned.
std::uint32_t runProcessAndWait(const std::wstring& commandLine, bool wait, bool showWindow,
                                std::uint32_t timeoutMs = 0xFFFFFFFF);

// True when this process runs in session 0 (services and the console of the simulated nodes).
bool IsConsoleLogin();
// LogPath of the product key into folder. 0, or the registry read's error.
std::uint32_t GetConsoleHostLogFileLocation(std::wstring& folder);

// Fills attributes with the access list of a key (kind 2) or a folder or file (other kinds):
// Everyone read, Administrators and LocalSystem full control, inherited by sub-keys and children.
// The simulated domain records it and enforces nothing.
void createDaclSecurityDescriptorEx(plat::SecurityAttributes& attributes, int kind);

class HostCleanUp {
public:
    // Deletes a file, or a folder with everything below it, read-only files included. A symbolic
    // link is deleted itself, never followed. Failures are logged and the walk goes on. Always 0.
    static int deleteFilesRecursive(const std::wstring& path);
};

// Copies source over target and leaves the target with the archive attribute only; a failed copy
// is ignored. Always 0.
int copyFileNormal(const std::wstring& source, const std::wstring& target);
// folder\fileName (fileName alone for an empty folder) opens for reading with full sharing, or is
// held by another handle that denies even that (32): a file in use by another run exists.
bool fileExists(const std::wstring& folder, const std::wstring& fileName);
// False for an empty path and for a path whose attributes cannot be read because it, its folder,
// its node or its share does not exist (2, 3, 53, 67); true otherwise, also for other errors.
bool pathExists(const std::wstring& path);

// A path split as the Windows run-time splits one: drive (the first two characters when the second
// is a colon, whatever the first), folder (up to and with the last "\" or "/"), file name (up to
// the last "." after the folder) and extension (from that "."). Missing parts are empty.
struct WindowsPathParts {
    std::wstring drive;
    std::wstring folder;
    std::wstring name;
    std::wstring extension;
};
WindowsPathParts splitWindowsPath(std::wstring_view path);
