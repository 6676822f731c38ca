// Node discovery: connect to the node, check the account, read its registry facts and its
// management facts into a key of its own, then swap that key into Discovery\<domain key>\<node>.
#include "discovery/discovery.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "discovery/discovery_internal.h"
#include "foundation/dbkey.h"
#include "foundation/logger.h"
#include "foundation/messages.h"
#include "ncim/ncim_object.h"
#include "ncim/node.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/regtypes.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/user_input.h"

using namespace dlayout;
using namespace discdetail;

namespace discdetail {

DbKey* addChildKey(DbKey* parent, std::wstring_view name) {
    if (!parent || name.empty() || name.find(L'\\') != std::wstring_view::npos) return nullptr;
    if (DbKey* existing = parent->getKey(name)) return existing;
    return parent->addChild(createDbKey(name));
}

DbKey* replaceChildKey(DbKey* parent, std::wstring_view name) {
    if (DbKey* old = childKey(parent, name)) old->destroy();
    return addChildKey(parent, name);
}

DbKey* discoveryRootMade() { return MirelDb ? addChildKey(MirelDb, kDiscovery) : nullptr; }

bool repositoryIs64() { return MirelDb && MirelDb->is64(); }

}  // namespace discdetail

namespace {

const wchar_t* const kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
const wchar_t* const kCurrentVersion32 =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
const wchar_t* const kShellFolders =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const wchar_t* const kDriverSigningKey = L"SOFTWARE\\MICROSOFT\\Driver Signing";
const wchar_t* const kInternational = L"Control Panel\\International";

constexpr int kInstallModeConfigCheck = 9;
constexpr int kComChangedMode = int(0x80010106);  // RPC_E_CHANGED_MODE

// Discoveries run one at a time in the process (the GUI and the validation threads share the
// repository, the result file and the node objects' process-wide caches).
std::mutex& discoverMutex() {
    static std::mutex m;
    return m;
}

int installMode() {
    DbKey* ui = MirelDb ? MirelDb->getKey(L"UserInput") : nullptr;
    return ui ? UserInputView(ui).getInstallMode() : 1;
}

// How a discovery of a node ended after its key was made.
struct Outcome {
    int code = 0;
    bool attach = true;  // bind the caller's reader to the node key
};

Outcome fail(DbKey* nodeKey, std::uint32_t code) {
    Discovery::SetDiscoveryError(nodeKey, code);
    return {int(code), true};
}

// A value the node holds but that could not be read (of another type, too long, a registry that
// went away): the node's discovery fails rather than record it as not there.
Outcome unreadValue(NCIMNode& node, DbKey* nodeKey, const wchar_t* value, std::uint32_t error) {
    MIREL_LOG(kDbgError, L"The value %s of the node cannot be read (%0x)\n", value, error);
    Outcome o = fail(nodeKey, kDiscFailed);
    Discovery::Disconnect(node);
    return o;
}

// Registry phase, steps up to the folders, language and driver signing (one guard).
Outcome readRegistryValues(NCIMNode& node, DbKey* nodeKey, plat::REGSAM mask) {
    using plat::HKEY_CURRENT_USER;
    using plat::HKEY_LOCAL_MACHINE;
    nodeKey->setStringProperty(kAdminAccount, kTrue);
    // The system folder, the common application data and the driver signing policy decide the
    // disk space judged, the node's log and reservation folders and the driver signing verdict:
    // read three ways, a value there but unreadable fails the node.
    std::uint32_t error = 0;
    std::wstring osDrive;
    if (node.ReadOSDrive(osDrive, &error) == NodeAnswer::Unreadable)
        return unreadValue(node, nodeKey, L"SystemRoot", error);
    nodeKey->setStringProperty(kOSDrive, osDrive);

    std::wstring common =
        node.GetRegistryValue(HKEY_LOCAL_MACHINE, kCurrentVersion, L"CommonFilesDir", mask);
    MIREL_LOG(kDbgError, L"Values for common files is %s\n", common);
    std::wstring program =
        node.GetRegistryValue(HKEY_LOCAL_MACHINE, kCurrentVersion, L"ProgramFilesDir", mask);
    MIREL_LOG(kDbgError, L"Values for program files is %s\n", program);
    nodeKey->setStringProperty(kCommonFilesDir, common);
    nodeKey->setStringProperty(kProgramFilesDir, program);
    if (common.empty() || program.empty()) {
        MIREL_LOG(kDbgError, L"Unable to get the Program Files directory \n");
        Outcome o = fail(nodeKey, kDiscFailed);
        MIREL_LOG(kDbgError, L"Error might have occured during discovery using remote registry\n");
        Discovery::Disconnect(node);
        return o;
    }

    std::wstring common32, program32;
    try {
        common32 = node.GetRegistryValue(HKEY_LOCAL_MACHINE, kCurrentVersion32,
                                         L"CommonFilesDir (x86)", mask);
        program32 = node.GetRegistryValue(HKEY_LOCAL_MACHINE, kCurrentVersion32,
                                          L"ProgramFilesDir (x86)", mask);
    } catch (...) {
        MIREL_LOG(kDbgError,
                  L"Error query reg values for common files and program files dir.  This happens "
                  L"when running 64 bit media on 32 bit machine \n");
    }
    nodeKey->setStringProperty(kCommonFilesDirX86, common32.empty() ? common : common32);
    nodeKey->setStringProperty(kProgramFilesDirX86, program32.empty() ? program : program32);

    std::wstring commonAppData;
    if (node.ReadRegistryText(HKEY_LOCAL_MACHINE, kShellFolders, L"Common AppData", mask,
                              commonAppData, &error) == NodeAnswer::Unreadable)
        return unreadValue(node, nodeKey, L"Common AppData", error);
    nodeKey->setStringProperty(kCommonAppDataDir, commonAppData);

    // The policy is a byte (binary, or the low byte of a 32-bit number) of up to four; a key or
    // value that is not there records no policy.
    std::uint32_t type = 0;
    std::vector<unsigned char> policy;
    switch (node.ReadRegistryData(HKEY_LOCAL_MACHINE, kDriverSigningKey, L"Policy", mask, type,
                                  policy, 4, &error)) {
        case NodeAnswer::Absent:
            break;
        case NodeAnswer::Unreadable:
            return unreadValue(node, nodeKey, L"Policy", error);
        case NodeAnswer::Present:
            if ((type != plat::REG_BINARY && type != plat::REG_DWORD) || policy.empty())
                return unreadValue(node, nodeKey, L"Policy", plat::kErrInvalidData);
            nodeKey->setIntProperty(kDriverSigning, policy[0]);
            break;
    }

    nodeKey->setStringProperty(
        kLanguage, node.GetRegistryValue(HKEY_CURRENT_USER, kInternational, L"sLanguage", mask));
    nodeKey->setStringProperty(
        kLocale, node.GetRegistryValue(HKEY_CURRENT_USER, kInternational, L"Locale", mask));
    return {};
}

Outcome osInfo(Discovery& d, NCIMNode& node, DbKey* nodeKey) {
    int rc = d.GetOSInfo(node, nodeKey);
    if (rc == 0) return {};
    Outcome o = fail(nodeKey, std::uint32_t(rc));
    MIREL_LOG(kDbgError, L"Discovery return error with error code %0x during GetOSInfo call \n",
              std::uint32_t(rc));
    Discovery::Disconnect(node);
    return o;
}

// The installed components and solutions, the uninstall entries, the cluster details, the pending
// run-once entries and (in a configuration check) the environment decide the node's discovery;
// their failure fails it.
Outcome softwareStep(NCIMNode& node, DbKey* nodeKey, int rc) {
    if (rc == 0) return {};
    Outcome o = fail(nodeKey, kDiscFailed);
    MIREL_LOG(kDbgError,
              L"Discovery return error with error code %0x during remote registry call \n",
              std::uint32_t(rc));
    Discovery::Disconnect(node);
    return o;
}

Outcome registryPhase(Discovery& d, NCIMNode& node, DbKey* nodeKey, int mode) {
    plat::REGSAM mask = kAll;
    if (MirelDb && MirelDb->is64() && MirelDb->getReleaseArch() == 1) mask = kAll64;
    try {
        Outcome o = readRegistryValues(node, nodeKey, mask);
        if (o.code != 0) return o;
    } catch (...) {
        Outcome o = fail(nodeKey, kDiscFailed);
        MIREL_LOG(kDbgError, L"Exception occured during discovery using remote registry\n");
        Discovery::Disconnect(node);
        return o;
    }

    if (Outcome o = osInfo(d, node, nodeKey); o.code != 0) return o;

    try {
        if (Outcome o = softwareStep(node, nodeKey, d.DiscoverInstalledComponents(node, nodeKey));
            o.code != 0)
            return o;
        if (Outcome o = softwareStep(node, nodeKey, d.DiscoverInstalledSolutions(node, nodeKey));
            o.code != 0)
            return o;
        if (Outcome o = softwareStep(node, nodeKey, d.DiscoverUninstallKey(node, nodeKey));
            o.code != 0)
            return o;
        // The cluster details and the environment decide checks: unread, they fail the node's
        // discovery rather than read as a node without them.
        if (Outcome o = softwareStep(node, nodeKey, d.GetClusterInfo(node, nodeKey)); o.code != 0)
            return o;
        // The pending entries decide whether a product's finishing program has run.
        if (Outcome o = softwareStep(node, nodeKey, d.DiscoverRunOnceEntries(node, nodeKey));
            o.code != 0)
            return o;
        if (mode == kInstallModeConfigCheck) {
            if (Outcome o = softwareStep(node, nodeKey, d.DiscoverServices(node, nodeKey));
                o.code != 0)
                return o;
            if (Outcome o = softwareStep(node, nodeKey, d.DiscoverEnvironment(node, nodeKey));
                o.code != 0)
                return o;
        }
    } catch (...) {
        MIREL_LOG(kDbgError,
                  L"Exception occured during discovery using remote registry.  This is "
                  L"ignoreable\n");
    }
    return {};
}

// Configuration check: the domain must be known, and the node's adapters are recorded. None of
// these failures is recorded on the node key.
Outcome configCheckFacts(Discovery& d, NCIMNode& node, DbKey* nodeKey, const std::wstring& domain,
                         const std::wstring& nodeName) {
    if (d.IsValidDomainEx(domain, nodeName)) {
        auto lock = lockDiscoveryTree();
        addChildKey(discoveryRootMade(), domain);
    } else {
        std::vector<std::wstring> names;
        // The names land in the discovery tree; a domain not among them is refused below.
        (void)d.GetDomainNames(names);
        auto lock = lockDiscoveryTree();
        if (!childKey(discoveryRootMade(), domain)) return {int(kDiscInvalidDomain), false};
    }

    DbKey* nics = addChildKey(nodeKey, kNics);
    if (!nics) {
        MIREL_LOG(kDbgError, L"Can not add the key NICS_KEY\n");
        return {int(kDiscFailed), false};
    }
    std::vector<NODE_NIC_INFO> list;
    if (int rc = node.GetNICs(list); rc != 0) {
        MIREL_LOG(kDbgError,
                  L"Discovery return error with error code %0x during ncimNode.GetNICs call\n",
                  std::uint32_t(rc));
        return {int(kDiscFailed), false};
    }
    MIREL_LOG(kDbgError, L"Getting NICs Info\n");
    for (const NODE_NIC_INFO& nic : list) {
        DbKey* k = addChildKey(nics, nic.macAddress);
        if (!k) {
            MIREL_LOG(kDbgError, L"Can not add the key for NIC card\n");
            return {int(kDiscFailed), false};
        }
        k->setStringProperty(kIP, nic.ipAddress);
        k->setStringProperty(kSubnet, nic.ipSubnet);
        k->setStringProperty(kNetworkName, nic.connectionName);
        k->setIntProperty(kDhcpEnabled, nic.dhcpEnabled ? 1 : 0);
    }
    return {};
}

Outcome wmiFacts(Discovery& d, NCIMNode& node, DbKey* nodeKey, int mode, const std::wstring& domain,
                 const std::wstring& nodeName) {
    if (mode == kInstallModeConfigCheck) {
        if (Outcome o = configCheckFacts(d, node, nodeKey, domain, nodeName); o.code != 0) return o;
    }

    MIREL_LOG(kDbgError, L"Getting Disk Info\n");
    DbKey* disks = addChildKey(nodeKey, kDisks);
    if (!disks) {
        Outcome o = fail(nodeKey, kDiscFailed);
        MIREL_LOG(kDbgError, L"Can not add the DISKS_KEY\n");
        return o;
    }
    std::vector<NODE_DISK_INFO> list;
    if (int rc = node.GetDisks(list); rc != 0) {
        Outcome o = fail(nodeKey, kDiscWmiDown);
        MIREL_LOG(kDbgError,
                  L"Discovery return error with error code %0x during ncimNode.GetDisks call\n",
                  std::uint32_t(rc));
        Discovery::Disconnect(node);
        return o;
    }
    for (const NODE_DISK_INFO& disk : list) {
        if (disk.driveType != 3) continue;  // local fixed disks only
        DbKey* k = addChildKey(disks, disk.deviceId);
        if (!k) {
            Outcome o = fail(nodeKey, kDiscFailed);
            MIREL_LOG(kDbgError, L"Can not add the key for drive %s\n", disk.deviceId);
            return o;
        }
        k->setStringProperty(kDiskId, L"");
        k->setStringProperty(kDiskSpaceTotal, std::to_wstring(disk.size));
        k->setStringProperty(kDiskSpaceAvail, std::to_wstring(disk.freeSpace));
        k->setStringProperty(kFileSystemType, disk.fileSystem);
    }
    return osInfo(d, node, nodeKey);
}

Outcome wmiPhase(Discovery& d, NCIMNode& node, DbKey* nodeKey, int mode, const std::wstring& domain,
                 const std::wstring& nodeName) {
    // COM stays initialised on this thread, as the callers' threads expect.
    int hr = ncimcom::CoInitializeEx();
    if (hr != 0 && hr != 1 && hr != kComChangedMode) {
        MIREL_LOG(kDbgError,
                  L"Discovery return error with error code %0x during Coinitialize call \n",
                  std::uint32_t(hr));
        Discovery::Disconnect(node);
        return {int(kDiscFailed), false};
    }
    if (int rc = node.ConnectToWMI(); rc != 0) {
        Outcome o = fail(nodeKey, kDiscWmiDown);
        MIREL_LOG(kDbgError, L"Can not connect to node %s using WMI\n", nodeName);
        MIREL_LOG(kDbgError, L"Discovery return error with error code %0x\n", std::uint32_t(rc));
        Discovery::Disconnect(node);
        return o;
    }
    MIREL_LOG(kDbgError, L"Successfully connected to node %s thru WMI\n", nodeName);
    try {
        return wmiFacts(d, node, nodeKey, mode, domain, nodeName);
    } catch (...) {
        Outcome o = fail(nodeKey, kDiscFailed);
        MIREL_LOG(kDbgError, L"Exception occured during discovery using WMI\n");
        Discovery::Disconnect(node);
        return o;
    }
}

// Connects, checks the account and reads the phases into the node's new key.
Outcome discoverInto(Discovery& d, DbKey* nodeKey, DiscoveryInfo* info, int mode,
                     const std::wstring& domain, const std::wstring& domainKeyName,
                     const std::wstring& nodeName, int phases) {
    NCIMNode node;
    int rc = node.Connect(nodeName);
    if (rc == 5) {
        Outcome o = fail(nodeKey, kDiscNotAdmin);
        MIREL_LOG(kDbgError, L"Can not connect to node %s because access is denied\n", nodeName);
        return o;
    }
    if (rc != 0) {
        Outcome o = fail(nodeKey, kDiscCannotConnect);
        MIREL_LOG(kDbgError, L"Can not connect to node %s\n", nodeName);
        MIREL_LOG(kDbgError, L"Discovery return error with error code %0x\n", std::uint32_t(rc));
        return o;
    }
    if (info) {
        info->SetNodeName(nodeKey->getName());
        info->SetDomainName(domainKeyName);
    }

    try {
        if (int admin = node.CheckAccountAdmin(); admin != 0) {
            // Only the node's answer that the account is no administrator (or refused) says so;
            // a membership that could not be read is a discovery that failed.
            const bool refused = std::uint32_t(admin) == NCIM_S_NOT_ADMIN || admin == 5;
            Outcome o = fail(nodeKey, refused ? kDiscNotAdmin : kDiscFailed);
            MIREL_LOG(kDbgError, refused ? L"Account is not admin \n"
                                         : L"The account's membership cannot be read \n");
            MIREL_LOG(kDbgError, L"Discovery return error with error code %0x\n",
                      std::uint32_t(admin));
            Discovery::Disconnect(node);
            return o;
        }
    } catch (const CNCIMException& e) {
        Outcome o = fail(nodeKey, kDiscFailed);
        MIREL_LOG(kDbgError, L"Exception occured %s\n", e.GetMessage());
        Discovery::Disconnect(node);
        return o;
    }

    if (phases == kPhaseAll || phases == kPhaseRegistry) {
        if (Outcome o = registryPhase(d, node, nodeKey, mode); o.code != 0) return o;
    }
    if (phases == kPhaseAll || phases == kPhaseWmi) {
        if (Outcome o = wmiPhase(d, node, nodeKey, mode, domain, nodeName); o.code != 0) return o;
    }
    Discovery::Disconnect(node);
    return {};
}

// Puts the node's new key in the place of its old one; the key now in the tree, or null when the
// domain key has gone meanwhile (the new key is then dropped).
DbKey* publish(const std::wstring& domainKeyName, std::unique_ptr<DbKey> staged) {
    auto lock = lockDiscoveryTree();
    DbKey* domainKey = addChildKey(discoveryRootMade(), domainKeyName);
    if (!domainKey) return nullptr;
    if (DbKey* old = childKey(domainKey, staged->getName())) old->destroy();
    return domainKey->addChild(staged.release());
}

}  // namespace

int Discovery::Discover(std::wstring domain, std::wstring node, DiscoveryInfo* info, int phases,
                        bool refresh) {
    TRACE_SCOPE(L"Function Discover \n");
    std::lock_guard serial(discoverMutex());

    const int mode = installMode();
    const bool configCheck = !domain.empty() && mode == kInstallModeConfigCheck;
    std::wstring domainKeyName;
    {
        auto lock = lockDiscoveryTree();
        DbKey* root = discoveryRootMade();
        if (!root) {
            MIREL_LOG(kDbgError, L"Can not add the key DISCOVERY_KEY\n");
            return int(kDiscFailed);
        }
        DbKey* domainKey = addChildKey(
            root, configCheck ? std::wstring_view(domain) : std::wstring_view(kDefaultDomain));
        if (!domainKey) {
            MIREL_LOG(kDbgError, L"Can not add the domain key\n");
            return int(kDiscFailed);
        }
        domainKeyName = domainKey->getName();
    }

    if (node.empty()) node = GetLocalNodeName();

    {
        auto lock = lockDiscoveryTree();
        DbKey* existing = childKey(childKey(discoveryRootMade(), domainKeyName), node);
        if (existing && !refresh) {
            int cached = 0;
            existing->getIntProperty(kCached, cached);
            if (cached == 1) {
                if (info) info->SetNodeKey(existing);
                return 0;
            }
        }
    }

    MIREL_LOG(kDbgError, L"Fetching node info for node %s in domain %s\n", node, domain);
    // The new facts are gathered in a key of their own; readers keep the old ones meanwhile.
    std::unique_ptr<DbKey> staged;
    if (!node.empty() && node.find(L'\\') == std::wstring::npos) staged.reset(createDbKey(node));
    if (!staged) {
        MIREL_LOG(kDbgError, L"Can not add the sys key for node %s\n", node);
        return int(kDiscFailed);
    }
    DbKey* nodeKey = staged.get();
    Outcome outcome = discoverInto(*this, nodeKey, info, mode, domain, domainKeyName, node, phases);
    if (outcome.code == 0) {
        nodeKey->setIntProperty(kDiscoveryErrorId, 0);
        nodeKey->setIntProperty(kCached, 1);
    }

    {
        auto lock = lockDiscoveryTree();
        DbKey* placed = publish(domainKeyName, std::move(staged));
        if (placed && outcome.attach && info) info->SetNodeKey(placed);
    }

    // Written whatever the outcome, so a failed node's error is in the file too. The text is
    // made for the log only when that level is on.
    std::uint32_t saved = 0;
    if (moduleLogger().enabled(kDbgInfo)) {
        std::wstring text;
        saved = saveDiscoveryResult(text);
        MIREL_LOG(kDbgInfo, L"XML Formatted discovery info = %s\n", text);
    } else {
        saved = saveDiscoveryResult();
    }
    if (saved != 0)
        MIREL_LOG(kDbgError, L"Could not write the discovery result of %s (error %0x).", node,
                  saved);
    return outcome.code;
}

int Discovery::SetDiscoveryError(DbKey* nodeKey, std::uint32_t id) {
    if (!nodeKey) return 0;
    std::wstring text;
    getMessageText(text, id, nodeKey->getName());
    nodeKey->setIntProperty(kDiscoveryErrorId, int(id));
    nodeKey->setStringProperty(kDiscoveryErrorMsg, text);
    return 0;
}

int Discovery::Disconnect(NCIMNode& node) {
    if (node.IsConnected()) node.Disconnect();
    return 0;
}
