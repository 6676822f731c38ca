// Layout of the discovered facts in the repository, shared by the discovery writer and the reader
// (DiscoveryInfo):
//
//   Discovery\<domain key>\<node key>\{OS, NICS, Disks, Software, Uninstall, ClusterDetails,
//                                      RunEntries, Services, Envs}
//
// The domain key is WORKGROUP for every discovery except the configuration check with a domain,
// which uses the domain's name. Integer values are decimal text (DbKey::setIntProperty), 64-bit
// disk sizes are string values holding decimal text.
//
// Threads. The validation threads and the GUI can discover at the same time, and a discovery that
// is not answered from the cache destroys the node key and builds it again. So every change to the
// Discovery sub-tree (creating, destroying, filling keys) and every read through DiscoveryInfo
// holds lockDiscoveryTree(). The writer keeps network work outside the lock and takes it around
// the tree changes; a DiscoveryInfo re-resolves its node key by name under the lock before each
// read, so it never touches a key that a refresh has destroyed.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

class DbKey;

namespace dlayout {

// Keys.
inline constexpr const wchar_t* kDiscovery = L"Discovery";
inline constexpr const wchar_t* kDefaultDomain = L"WORKGROUP";
inline constexpr const wchar_t* kOS = L"OS";
inline constexpr const wchar_t* kNics = L"NICS";
inline constexpr const wchar_t* kDisks = L"Disks";
inline constexpr const wchar_t* kSoftware = L"Software";
inline constexpr const wchar_t* kUninstall = L"Uninstall";
inline constexpr const wchar_t* kClusterDetails = L"ClusterDetails";
inline constexpr const wchar_t* kRunEntries = L"RunEntries";
inline constexpr const wchar_t* kServices = L"Services";
inline constexpr const wchar_t* kEnvs = L"Envs";

// Values of a domain key.
inline constexpr const wchar_t* kValidDomainProp = L"ValidDomainProp";

// Values of a node key.
inline constexpr const wchar_t* kCached = L"Cached";
inline constexpr const wchar_t* kDiscoveryErrorId = L"DiscoveryErrorID";
inline constexpr const wchar_t* kDiscoveryErrorMsg = L"DiscoveryErrorMsg";
inline constexpr const wchar_t* kAdminAccount = L"AdminAccount";
inline constexpr const wchar_t* kOSDrive = L"OSDrive";
inline constexpr const wchar_t* kCommonFilesDir = L"CommonFilesDir";
inline constexpr const wchar_t* kProgramFilesDir = L"ProgramFilesDir";
inline constexpr const wchar_t* kCommonFilesDirX86 = L"CommonFilesDir(x86)";
inline constexpr const wchar_t* kProgramFilesDirX86 = L"ProgramFilesDir(x86)";
inline constexpr const wchar_t* kCommonAppDataDir = L"CommonAppDataDirProp";
inline constexpr const wchar_t* kDriverSigning = L"DriverSigning";
inline constexpr const wchar_t* kLanguage = L"Language";
inline constexpr const wchar_t* kLocale = L"Locale";
inline constexpr const wchar_t* kMachineType = L"MachineType";
inline constexpr const wchar_t* kIsSelected = L"IsSelected";
inline constexpr const wchar_t* kInstallDir = L"InstallDir";
inline constexpr const wchar_t* kTrue = L"TRUE";
inline constexpr const wchar_t* kFalse = L"FALSE";

// Values of the OS key.
inline constexpr const wchar_t* kOSName = L"Name";
inline constexpr const wchar_t* kMajorVersion = L"MajorVersion";
inline constexpr const wchar_t* kMinorVersion = L"MinorVersion";
inline constexpr const wchar_t* kServicePackMajorVersion = L"ServicePackMajorVersion";
inline constexpr const wchar_t* kOSValue = L"Value";  // operating-system type code
inline constexpr const wchar_t* kProcessorArchitecture = L"ProcessorArchitecture";
inline constexpr const wchar_t* kNumberOfProcessors = L"NumberOfProcessors";
inline constexpr const wchar_t* kProcessorAddressWidth = L"ProcessorAddressWidth";
inline constexpr const wchar_t* kR2 = L"R2";
inline constexpr const wchar_t* kOSSKU = L"OSSKU";

// Values of a NICS\<MAC address> key.
inline constexpr const wchar_t* kIP = L"IP";
inline constexpr const wchar_t* kSubnet = L"Subnet";
inline constexpr const wchar_t* kNetworkName = L"NetworkName";
inline constexpr const wchar_t* kDhcpEnabled = L"DHCPEnabled";

// Values of a Disks\<device id> key.
inline constexpr const wchar_t* kDiskId = L"DiskId";
inline constexpr const wchar_t* kDiskSpaceTotal = L"DiskSpaceTotal";
inline constexpr const wchar_t* kDiskSpaceAvail = L"DiskSpaceAvail";
inline constexpr const wchar_t* kFileSystemType = L"FileSystemType";

// Below Software: a discovered component Software\<ID> with its last service pack and hot fix,
// the Windows cluster service marker, and the copy of the maker's registry key with this
// installer's own records below Calvory\Mirel.
inline constexpr const wchar_t* kVersion = L"Version";
inline constexpr const wchar_t* kGuid = L"GUID";
inline constexpr const wchar_t* kInstallLocation = L"InstallLocation";
inline constexpr const wchar_t* kDisplayName = L"DisplayName";
inline constexpr const wchar_t* kShow = L"Show";
inline constexpr const wchar_t* kServicePackKey = L"SERVICEPACK";
inline constexpr const wchar_t* kHotfixKey = L"HOTFIX";
inline constexpr const wchar_t* kClusterServiceComponent = L"msft.comp.mscs";
inline constexpr const wchar_t* kVendor = L"Calvory";
inline constexpr const wchar_t* kVendorPath = L"Software\\Calvory";
inline constexpr const wchar_t* kMirelPath = L"Software\\Calvory\\Mirel";
inline constexpr const wchar_t* kClusterSoftwarePath = L"Software\\Calvory\\Rulo\\Base";

// ClusterDetails: its value and one child per system of the cluster.
inline constexpr const wchar_t* kClusterName = L"ClusterName";

// RunEntries children, copies of the run-once registry keys.
inline constexpr const wchar_t* kRunOnceEntries = L"RunOnceEntries";
inline constexpr const wchar_t* kRunServicesOnceEntries = L"RunServicesOnceEntries";
inline constexpr const wchar_t* kRunOnceExEntries = L"RunOnceExEntries";

// Services\<service> and Envs\<variable> values.
inline constexpr const wchar_t* kServiceName = L"Name";
inline constexpr const wchar_t* kEnvValue = L"Value";

// The text form of the whole Discovery key, written to the running program's folder.
inline constexpr const wchar_t* kResultFile = L"discovery_result.xml";

}  // namespace dlayout

// The lock of the repository's Discovery sub-tree (see above). Recursive, so a holder may call
// the DiscoveryInfo readers.
[[nodiscard]] std::unique_lock<std::recursive_mutex> lockDiscoveryTree();

// The repository's Discovery key, or null when there is no repository or no such key. The caller
// holds lockDiscoveryTree().
DbKey* discoveryRootKey();

// The child of that name (ignoring case), or null for a null parent, an empty name or a name
// holding "\": a node or entry name from outside never acts as a path into the tree.
DbKey* childKey(const DbKey* parent, std::wstring_view name);

// A node's key found as the discovery reader finds it: below the key of the given domain
// (WORKGROUP for an empty name), or below WORKGROUP when the tree has no key of that domain.
// Null when not found. The caller holds lockDiscoveryTree().
DbKey* discoveredNodeKey(std::wstring_view domain, std::wstring_view host);
// Its Software\Calvory\Mirel key, or null.
DbKey* discoveredMirelKey(std::wstring_view domain, std::wstring_view host);

// How this installer reads a value of the registry trees discovery copies from a node (the maker's
// key, Software\Calvory, and the uninstall entries), one rule for the copy and every reader of it:
// a value it reads is a text (a string of up to KeyConverter::kMaxRegistryTextChars characters,
// expandable text as stored), one holding a version a text of that form, and one holding a number
// a 32-bit number or a text of decimal digits; a value of another type or form is unreadable,
// never converted. A value nobody reads never fails a node. A component record's code is carried
// as it stands when it is a text or a number, so the one rule for codes (solution_records.h)
// judges it and the run that meets it is refused naming the record.
enum class TreeValueForm { Unread, Text, Version, Number, Code };
// keys: the keys from the tree's own (Calvory, Uninstall) down to the value's.
// Below Calvory: every value of this installer's records (Mirel and everything below it), its
// Version and MirelVersion a version, its TYPE, Show, InstallSequence, PackageType and InstallMode
// a number, the Guid of a record below Components a code; HomeDirectory and RootNode of Rulo\Base
// (the cluster software's home); nothing else.
[[nodiscard]] TreeValueForm vendorValueForm(const std::vector<std::wstring>& keys,
                                            std::wstring_view name);
// Below Uninstall: the values an entry's readers take (DisplayName, DisplayVersion, the uninstall
// and modify commands with their earlier ones, InstallSource), all texts: another program's
// DisplayVersion need not be a version; nothing else.
[[nodiscard]] TreeValueForm uninstallValueForm(const std::vector<std::wstring>& keys,
                                               std::wstring_view name);
// A version as records hold one: groups of decimal digits joined by dots ("5.0.00310").
[[nodiscard]] bool isVersionText(std::wstring_view text);
// A number as records hold one in a text: 1 to 9 decimal digits.
[[nodiscard]] bool isNumberText(std::wstring_view text);

// Writes the key-tree XML text of the whole Discovery key (every domain and node) to
// discovery_result.xml in the running program's folder, replacing an older file; text receives
// what was written (for the log). 0; 2 when there is no Discovery key (nothing written);
// 0xC0060001 when the file cannot be written. Takes the lock itself.
std::uint32_t saveDiscoveryResult(std::wstring& text);
// The same without the text.
std::uint32_t saveDiscoveryResult();
