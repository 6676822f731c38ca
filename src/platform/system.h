// Identity and system facts of the node this process runs as, read from its node.conf and the
// domain's sim.conf. Without a simulated domain the answers describe the host plainly (host name,
// a workgroup, Windows Server 2003 figures) so programs still run from the build tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The product version, one definition for every program and library.
#define MIREL_VERSION "5.1.0.0"
#define MIREL_VERSION_W L"5.1.0.0"

namespace plat {

inline constexpr std::uint32_t kMirelVersionMajor = 5, kMirelVersionMinor = 1,
                               kMirelVersionBuild = 0, kMirelVersionRevision = 0;

// Processor architecture codes as the system reports them.
enum : std::uint32_t { kArchX86 = 0, kArchIa64 = 6, kArchX64 = 9 };
// Product types of the operating system.
enum : std::uint32_t { kProductWorkstation = 1, kProductDomainController = 2, kProductServer = 3 };

struct OsVersion {
    std::uint32_t major = 5, minor = 2, build = 3790;
    std::uint32_t servicePackMajor = 0, servicePackMinor = 0;
    std::uint32_t productType = kProductServer;
    std::uint32_t suiteMask = 0;
    std::wstring csdVersion;  // "Service Pack 2", empty without one
    std::wstring name;        // e.g. "Windows Server 2003"
    std::wstring edition;     // e.g. "Enterprise Edition"
};

// The computer name (NetBIOS form, as the node spells it).
std::wstring computerName();
// The full DNS name: computer name, ".", DNS domain; the computer name alone in a workgroup.
std::wstring computerFqn();
// DNS domain of the node; empty for a workgroup node.
std::wstring dnsDomainName();
// NetBIOS domain of the node; the workgroup name ("WORKGROUP" when none is set) for a workgroup
// node.
std::wstring netbiosDomainName();
bool inWorkgroup();
// The current user as "DOMAIN\user".
std::wstring currentUser();
// The node's address (127.0.1.N); empty when none is set.
std::wstring nodeAddress();

std::uint16_t systemLanguageId();
// Session of the user's programs on the current node: 0 the console, else a remote-desktop logon.
std::uint32_t currentSessionId();
bool is64BitOs();
// Whether this process is a 32-bit program on a 64-bit system (process_bits = 32 in sim.conf).
bool isWow64Process();
std::uint32_t processorArchitecture();
OsVersion osVersion();

// Folders in Windows form.
std::wstring windowsFolder();        // C:\WINDOWS unless node.conf says otherwise
std::wstring systemFolder();         // <windows>\system32
std::wstring commonAppDataFolder();  // C:\ProgramData
std::wstring tempFolder();           // <windows>\Temp, made when missing
// The current user's temporary folder with a trailing backslash, as the platform's temporary path
// is given: sim.conf user_temp, else "C:\Documents and Settings\<user>\Local Settings\Temp\"
// on this process's node; made when missing.
std::wstring userTempPath();

// The current user's settings (sim.conf): the default locale as an LCID (user_locale, default
// 1033), its language id (the low 16 bits), the user-interface language (ui_language, default
// 1033) and whether high-contrast display is on (high_contrast, default off).
inline constexpr std::uint32_t kLocaleUserDefault = 0x0400;
std::uint32_t userDefaultLcid();
std::uint16_t userDefaultLangId();
std::uint16_t userDefaultUiLanguage();
bool highContrastOn();
// Locale information: kLocaleILanguage gives the locale's language id as four hexadecimal digits
// ("0407"). kLocaleUserDefault and 0 name the user's locale. 0, or 87 for another kind.
inline constexpr std::uint32_t kLocaleILanguage = 0x0001;
[[nodiscard]] std::uint32_t getLocaleInfo(std::uint32_t lcid, std::uint32_t kind,
                                          std::wstring& out);

// Who this process runs as: one text naming the system it belongs to and the node, unchanged from
// call to call until either changes, so an answer about "this computer" can be cached under it.
// Empty when the process runs in no domain.
std::wstring processIdentity();

// The debugger's output: the text as one line on standard error (there is no debugger here).
void outputDebugString(std::wstring_view text);

// Bytes from the kernel's random source (getrandom), unpredictable to other processes: for secrets,
// names no other process picks and identifiers. A kernel that cannot give them (one without
// getrandom) ends the process with a message: nothing is made of a weaker source.
void randomBytes(void* out, std::size_t size);
// A number from the same source.
std::uint64_t randomNumber();

// Empty when this process has a system to run on; otherwise why not, in words that name what to
// set (without a simulated domain: the variable and the command that makes one), or the file of
// the domain that is there but cannot be read whole (simFilesUnreadable).
std::string systemUnavailable();
// For a program's first step: true when it has a system to run on; otherwise false after one line
// on standard error, the program's name and systemUnavailable's text (the program then exits 1).
bool requireSystem(const char* program);

// A variable of the process's environment, the name compared ignoring ASCII case as Windows does;
// empty when unset or when the name is empty or holds "=".
std::wstring environmentVariable(std::wstring_view name);
// Sets a variable of the process's environment (an empty value removes it), for this process and
// the children it starts. Call it before other threads read the environment (at the start of a
// program). 0, 87 for an empty name or one that holds "=", or 5 for a variable that decides the
// domain, the node, the program folder, where stand-ins are found or the clock's scale (those
// stay what the process began with).
[[nodiscard]] std::uint32_t setEnvironmentVariable(std::wstring_view name, std::wstring_view value);

// True when a process of that program runs on this process's node (the current process too).
// The name is the program's file name, with or without ".exe", compared ignoring ASCII case.
bool isProgramRunning(std::wstring_view exeName);

}  // namespace plat
