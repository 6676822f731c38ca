// Everything about a node other than its installed software: values of the node key and its
// OS, Disks, NICS, ClusterDetails, RunEntries, Services and Envs keys.
#include <limits>
#include <string_view>

#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/typed_key.h"

using namespace dlayout;

namespace {

// A 64-bit size written as decimal text: leading blanks and a sign skipped, digits up to the first
// non-digit (0 when none). A negative or overflowing number is not a size: 0 and the largest value.
std::uint64_t sizeFromText(std::wstring_view text) {
    // The scan works on the raw text and keeps what it has read when it stops, so "12 GB" gives 12
    // and the unit is ignored.
    std::size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    // One sign at most is consumed. In "+-5" the scan then meets the minus, finds no digit and
    // returns 0.
    if (i < text.size() && (text[i] == L'-' || text[i] == L'+')) negative = text[i++] == L'-';
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t v = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        std::uint64_t digit = std::uint64_t(text[i] - L'0');
        // The test comes before the multiplication, because unsigned arithmetic would wrap without
        // notice. For 18446744073709551615 the last step has v = 1844674407370955161 and digit 5;
        // the limit is the same number, so it passes. With a last digit of 6 the limit is one
        // lower and the result is held at kMax.
        if (v > (kMax - digit) / 10) return negative ? 0 : kMax;
        v = v * 10 + digit;
    }
    return negative ? 0 : v;
}

// Architecture code from the OS key: a 32-bit address width is x86 whatever the processor.
int architectureOf(const DbKey& os) {
    // The width stays 0 when the property is missing, and 0 is not 32, so the processor value then
    // decides alone.
    int width = 0;
    os.getIntProperty(kProcessorAddressWidth, width);
    if (width == 32) return 1;
    int arch = 0;
    os.getIntProperty(kProcessorArchitecture, arch);
    // The answers use the codes 1 x86, 2 IA64 and 3 x64. Any other processor value, a missing one
    // included, ends as x86, so this function never answers unknown.
    if (arch == 6) return 2;
    if (arch == 9 || arch == 10) return 3;
    return 1;
}

// Shared by GetOSDetails and Is64BitOS, which hold the tree lock around the call, since it takes
// none itself. A null node or a missing OS key gives a default OSDetails, whose architecture is 4
// (unknown) and whose name is empty.
OSDetails osDetails(const DbKey* node, int detailed) {
    OSDetails out;
    if (!node) return out;
    const DbKey* os = node->getKey(kOS);
    if (!os) {
        MIREL_LOG(kDbgError, L"OS Key is not found\n");
        return out;
    }
    // The results of the getters are not checked: a missing property leaves the field at its
    // default.
    os->getIntProperty(kMajorVersion, out.MajorVersion);
    os->getIntProperty(kMinorVersion, out.MinorVersion);
    os->getIntProperty(kServicePackMajorVersion, out.ServicePackMajorVersion);
    os->getStringProperty(kR2, out.R2);
    os->getIntProperty(kOSSKU, out.OSSKU);
    // Exactly 12, 13 and 14 set the flag; 11 and 15 leave the default.
    if (out.OSSKU > 11 && out.OSSKU < 15) out.ServerCore = 1;
    // 23 is the code for an unknown system and remains when the key has no value. An existing OS
    // key without one thus still gets a name, unlike a node without the key.
    int type = 23;
    os->getIntProperty(kOSValue, type);
    // SetOSName receives out with R2 and OSSKU already filled in, so keep those reads ahead of
    // this call.
    DiscoveryInfo::SetOSName(out, type, detailed);
    out.Architecture = architectureOf(*os);
    os->getIntProperty(kNumberOfProcessors, out.NumberOfProcessors);
    return out;
}

// Flattens the keys below RunEntries into one list of property names; the commands stored as
// values are dropped. The caller must hold the tree lock while this runs.
std::vector<std::wstring> runOnceEntries(const DbKey& node) {
    std::vector<std::wstring> out;
    const DbKey* runs = node.getKey(kRunEntries);
    if (!runs) return out;
    for (const DbKey* r : runs->children())
        for (const auto& [name, value] : r->properties()) out.push_back(name);
    MIREL_LOG(kDbgError, L"Found Run Entries Remained\n");
    return out;
}

}  // namespace

// A reader of one text value of the node key.
#define NODE_TEXT_READER(method, valueName)                     \
    std::wstring DiscoveryInfo::method() const {                \
        TRACE_SCOPE(L"DiscoveryInfo::" #method);                \
        auto lock = lockDiscoveryTree();                        \
        const DbKey* node = liveKey(mirelTraceScope_.c_name()); \
        return node ? keyacc::readText(*node, valueName) : L""; \
    }

// Each use expands to a full method that resolves the node under the lock and copies the text out
// before the lock is released. A reader without a live node answers an empty text, the same as for
// a missing value. GetLastError here is the error text stored on the node, not the Windows
// function of that name.
NODE_TEXT_READER(GetCurrentLanguage, kLanguage)
NODE_TEXT_READER(GetCurrentLocale, kLocale)
NODE_TEXT_READER(GetCommonAppDataFolder, kCommonAppDataDir)
NODE_TEXT_READER(GetSystemDrive, kOSDrive)
NODE_TEXT_READER(GetLastError, kDiscoveryErrorMsg)

#undef NODE_TEXT_READER

std::wstring DiscoveryInfo::GetCommonFilesFolder(int x86) const {
    // Both folders are read whichever one is wanted, so the log shows the pair.
    TRACE_SCOPE(L"DiscoveryInfo::GetCommonFilesFolder");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return {};
    std::wstring x86Folder = keyacc::readText(*node, kCommonFilesDirX86);
    std::wstring native = keyacc::readText(*node, kCommonFilesDir);
    MIREL_LOG(kDbgError, L"Common files dir for x86 is %s\n", x86Folder);
    MIREL_LOG(kDbgError, L"Common files dir for 64 is %s\n", native);
    // Only the value 1 selects the x86 folder; 0, 2 and anything else give the native one.
    return x86 == 1 ? x86Folder : native;
}

// Follows the same rule as GetCommonFilesFolder: exactly 1 means x86, and an unbound reader gives
// an empty text.
std::wstring DiscoveryInfo::GetProgramFilesFolder(int x86) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetProgramFilesFolder");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return {};
    std::wstring x86Folder = keyacc::readText(*node, kProgramFilesDirX86);
    std::wstring native = keyacc::readText(*node, kProgramFilesDir);
    MIREL_LOG(kDbgError, L"Program files dir for x86 is %s\n", x86Folder);
    MIREL_LOG(kDbgError, L"Program files dir for 64 is %s\n", native);
    return x86 == 1 ? x86Folder : native;
}

int DiscoveryInfo::GetDriverSigningSetting() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetDriverSigningSetting");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    // A missing setting and a missing node both give 0, so the caller cannot tell them from a
    // stored 0.
    return node ? keyacc::readInt(*node, kDriverSigning, 0) : 0;
}

int DiscoveryInfo::GetMachineType() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetMachineType");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    // Without a node the answer is 0, the same as for a node that has no machine type.
    if (!node) return 0;
    int type = keyacc::readInt(*node, kMachineType, 0);
    MIREL_LOG(kDbgError, L"Machine type of node %s is %d\n", node->getName(), type);
    return type;
}

int DiscoveryInfo::UserIsAdmin() const {
    TRACE_SCOPE(L"DiscoveryInfo::UserIsAdmin");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    // The comparison binds first, then the and, then the choice, so a null node gives 0 without
    // being read. The text must match kTrue exactly: "True" does not count.
    return node && keyacc::readText(*node, kAdminAccount) == kTrue ? 1 : 0;
}

int DiscoveryInfo::IsSelected() const {
    TRACE_SCOPE(L"DiscoveryInfo::IsSelected");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    // Uses the same exact comparison as UserIsAdmin, on the property that SetSelected writes.
    return node && keyacc::readText(*node, kIsSelected) == kTrue ? 1 : 0;
}

void DiscoveryInfo::SetSelected(bool selected) {
    TRACE_SCOPE(L"DiscoveryInfo::SetSelected");
    auto lock = lockDiscoveryTree();
    DbKey* node = liveKey(mirelTraceScope_.c_name());
    // Without a live node the request is dropped, and as nothing is returned the caller does not
    // learn of it.
    if (!node) return;
    node->addProperty(kIsSelected);
    // Writes the very text that IsSelected compares with, so the two must keep using the same
    // constants.
    node->setStringProperty(kIsSelected, selected ? kTrue : kFalse);
}

// The folder is stored as given, without a check of its form or existence. Like SetSelected, it
// does nothing when there is no live node.
void DiscoveryInfo::SetInstallFolder(std::wstring folder) {
    TRACE_SCOPE(L"DiscoveryInfo::SetInstallFolder");
    auto lock = lockDiscoveryTree();
    DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return;
    node->addProperty(kInstallDir);
    node->setStringProperty(kInstallDir, folder);
}

OSDetails DiscoveryInfo::GetOSDetails(int detailed) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetOSDetails");
    auto lock = lockDiscoveryTree();
    // The node needs no check here, because osDetails turns a null one into the default details.
    return osDetails(liveKey(), detailed);
}

int DiscoveryInfo::Is64BitOS() const {
    TRACE_SCOPE(L"DiscoveryInfo::Is64BitOS");
    auto lock = lockDiscoveryTree();
    // The detail level affects the name and not the architecture, which is set afterwards. Codes 2
    // and 3 count as 64-bit; x86 and unknown both give 0.
    int arch = osDetails(liveKey(), 1).Architecture;
    return arch == 2 || arch == 3 ? 1 : 0;
}

std::vector<DriveDetails> DiscoveryInfo::GetDriveDetails() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetDriveDetails");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return {};
    const DbKey* disks = node->getKey(kDisks);
    // A node without the Disks key gives the same empty list as one whose Disks key has no
    // children; the log line is the only difference.
    if (!disks) {
        MIREL_LOG(kDbgError, L"DISKS_KEY is not found\n");
        return {};
    }
    std::vector<DriveDetails> out;
    out.reserve(disks->childCount());
    for (const DbKey* d : disks->children()) {
        DriveDetails drive;
        drive.Drive = d->getName();
        // Sizes are stored as decimal text and read as such, because a value like 85899345920 (80
        // GB) does not fit in an int.
        drive.DiskSpaceTotal = sizeFromText(keyacc::readText(*d, kDiskSpaceTotal));
        drive.DiskSpaceAvail = sizeFromText(keyacc::readText(*d, kDiskSpaceAvail));
        out.push_back(std::move(drive));
    }
    return out;
}

int DiscoveryInfo::GetFreeDiskSpace(std::wstring drive, std::uint64_t& free) const {
    TRACE_SCOPE(L"DiscoveryInfo::GetFreeDiskSpace");
    // Cleared before the first return, so that a caller who ignores the result does not go on with
    // an old number.
    free = 0;
    std::wstring nodeName;
    {
        // The name is copied inside this block, because the node pointer must not be used once the
        // lock is gone.
        auto lock = lockDiscoveryTree();
        const DbKey* node = liveKey(mirelTraceScope_.c_name());
        if (!node) return kFreeSpaceFailed;
        nodeName = node->getName();
    }
    // The share is asked outside the tree lock: it may be slow, and it needs only the name. A
    // name that is not a plain computer name must not choose another server or share.
    std::uint32_t rc = 0;
    std::uint64_t total = 0, avail = 0;
    if (nodeName.empty() || nodeName.find_first_of(L"\\/") != std::wstring::npos) {
        rc = plat::kErrInvalidName;
    } else {
        // Only the first character of the drive text is used: node NODE1 with "C:\" becomes
        // \\NODE1\C$. An empty drive text leaves no letter before the dollar sign, and the query
        // is left to fail.
        std::wstring share = L"\\\\" + nodeName + L"\\";
        if (!drive.empty()) share += drive.front();
        share += L'$';
        rc = plat::driveSpace(share, total, avail);
    }
    if (rc != 0) {
        MIREL_LOG(kDbgError, L"GetDiskFreeSpaceEx failed with error code. %0x", rc);
        MIREL_LOG(kDbgError, L"Sys Key is not found\n");
        return kFreeSpaceFailed;
    }
    // The caller's value is set just once the query has succeeded; on a failure it remains 0.
    free = avail;
    return kFreeSpaceOk;
}

std::vector<NICDetails> DiscoveryInfo::GetNICs() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetNICs");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return {};
    const DbKey* nics = node->getKey(kNics);
    if (!nics) {
        MIREL_LOG(kDbgError, L"NICS_KEY is not found\n");
        return {};
    }
    std::vector<NICDetails> out;
    out.reserve(nics->childCount());
    // The adapter's name is the name of its key, while the rest comes from properties. DHCPEnabled
    // remains -1 when it is missing, which keeps "not known" apart from a stored 0.
    for (const DbKey* a : nics->children()) {
        NICDetails nic;
        a->getStringProperty(kIP, nic.IP);
        a->getStringProperty(kSubnet, nic.Subnet);
        a->getStringProperty(kNetworkName, nic.NetworkName);
        nic.Name = a->getName();
        a->getIntProperty(kDhcpEnabled, nic.DHCPEnabled);
        out.push_back(std::move(nic));
    }
    return out;
}

ClusterInfo DiscoveryInfo::GetClusterDetails() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetClusterDetails");
    auto lock = lockDiscoveryTree();
    ClusterInfo out;
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    // One check covers both an unbound reader and a node outside a cluster. It also means that the
    // home directory below is not looked up unless ClusterDetails exists.
    const DbKey* cluster = node ? node->getKey(kClusterDetails) : nullptr;
    if (!cluster) return out;
    cluster->getStringProperty(L"ID", out.ID);
    // The order matters: both reads fill the same field, and a missing property leaves it alone.
    // With Name "A" and ClusterName "B" the result is B; with Name alone it is A.
    cluster->getStringProperty(L"Name", out.ClusterName);
    cluster->getStringProperty(kClusterName, out.ClusterName);
    for (const DbKey* system : cluster->children()) {
        out.Nodes.push_back(system->getName());
        MIREL_LOG(kDbgError, L"Found node %s configured in cluster \n", system->getName());
    }
    MIREL_LOG(kDbgError, L"Found cluster name %s\n", out.ClusterName);
    // The node cannot be null here, since the cluster key was found through it.
    if (const DbKey* base = node->getKey(kClusterSoftwarePath)) {
        base->getStringProperty(L"HomeDirectory", out.HomeDirectory);
        base->getStringProperty(L"RootNode", out.RootNode);
    }
    return out;
}

// Unlike GetClusterDetails, which gives an empty home for every failure, this tells three cases
// apart: no software key is Absent, a key without a usable home is Unreadable, and a non-empty
// home is Present. It does not depend on the ClusterDetails key.
NodeAnswer DiscoveryInfo::ReadClusterHome(std::wstring& home) const {
    TRACE_SCOPE(L"DiscoveryInfo::ReadClusterHome");
    auto lock = lockDiscoveryTree();
    home.clear();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    if (!node) return NodeAnswer::Unreadable;
    const DbKey* base = node->getKey(kClusterSoftwarePath);
    if (!base) return NodeAnswer::Absent;
    // The getter returns 0 on success. An empty text counts as a failure too, so Present
    // guarantees a non-empty home.
    if (base->getStringProperty(L"HomeDirectory", home) != 0 || home.empty()) {
        home.clear();
        return NodeAnswer::Unreadable;
    }
    return NodeAnswer::Present;
}

std::vector<std::wstring> DiscoveryInfo::GetRunOnceEntries() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetRunOnceEntries");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    // The list holds copies of the names, so it stays valid after the lock is released.
    return node ? runOnceEntries(*node) : std::vector<std::wstring>{};
}

int DiscoveryInfo::CheckRunOnceEntry(std::wstring entry) const {
    TRACE_SCOPE(L"DiscoveryInfo::CheckRunOnceEntry");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    // The result is reversed from a yes or no: 0 means the entry is still pending, and 1 means it
    // was not found, which includes a reader without a node.
    if (!node) return 1;
    // Names are compared without regard to letter case. The command behind an entry is not looked
    // at, so searching for it finds nothing.
    for (const std::wstring& pending : runOnceEntries(*node))
        if (plat::iequals(pending, entry)) return 0;
    return 1;
}

std::vector<ServiceInfo> DiscoveryInfo::GetServices() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetServices");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    const DbKey* services = node ? node->getKey(kServices) : nullptr;
    if (!services) return {};
    std::vector<ServiceInfo> out;
    out.reserve(services->childCount());
    for (const DbKey* v : services->children()) {
        ServiceInfo service;
        // The name comes from the key itself, not from a property, so it is present even when the
        // display name is missing.
        service.Name = v->getName();
        v->getStringProperty(kDisplayName, service.DisplayName);
        out.push_back(std::move(service));
    }
    MIREL_LOG(kDbgError, L"Found Services key\n");
    return out;
}

std::vector<EnvironmentEntry> DiscoveryInfo::GetEnvironmentEntries() const {
    TRACE_SCOPE(L"DiscoveryInfo::GetEnvironmentEntries");
    auto lock = lockDiscoveryTree();
    const DbKey* node = liveKey(mirelTraceScope_.c_name());
    const DbKey* envs = node ? node->getKey(kEnvs) : nullptr;
    if (!envs) return {};
    std::vector<EnvironmentEntry> out;
    out.reserve(envs->childCount());
    // A variable without a value is still listed, with an empty text.
    for (const DbKey* e : envs->children()) {
        EnvironmentEntry entry;
        entry.Name = e->getName();
        e->getStringProperty(kEnvValue, entry.Value);
        out.push_back(std::move(entry));
    }
    return out;
}
