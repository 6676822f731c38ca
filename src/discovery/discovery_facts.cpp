// Node facts: operating system and processors, cluster membership, pending run-once entries,
// services, the system environment and the hardware model; the operating-system type codes.
#include <memory>
#include <string_view>

#include "discovery/discovery.h"
#include "discovery/discovery_internal.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/logger.h"
#include "foundation/system.h"
#include "foundation/utils.h"
#include "ncim/cluster_db.h"
#include "ncim/ncim_object.h"
#include "ncim/node.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "repository/discovery_layout.h"

using namespace dlayout;
using namespace discdetail;

namespace {

// These are bits, not values, and several can be set at once, so the order of the tests decides.
// Data center is tested before enterprise throughout: version 5.2 with suite mask 0x82 gives 12,
// not 11.
constexpr int kSuiteEnterprise = 0x2;
constexpr int kSuiteDatacenter = 0x80;
constexpr int kSuitePersonal = 0x200;
constexpr int kSuiteBlade = 0x400;
// Server-type bits of the network server information: controller, backup controller, server.
constexpr int kServerTypeBits = 0x8018;

const wchar_t* const kRuloBase = L"SOFTWARE\\Calvory\\Rulo\\Base";
// Used twice by DiscoverServices: opened to list the services, then as the prefix of each
// service's own path when its display name is read.
const wchar_t* const kServicesKey = L"SYSTEM\\CurrentControlSet\\Services";
const wchar_t* const kEnvironmentKey =
    L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The product type holds the facts' product type (1 to 3) or, when the facts could not be read,
// the server-type bits; both readings are honoured, so a server is never taken for a
// workstation because of which of the two the node object had.
bool isServer(int productType) {
    // Values 1 to 3 are compared whole and only larger ones are tested as bits. For example 0x9003
    // & 0x8018 is 0x8000, a server, while 0x1003 & 0x8018 is 0, a workstation.
    if (productType == 2 || productType == 3) return true;
    return productType > 3 && (productType & kServerTypeBits) != 0;
}
// Not the plain opposite of isServer: for a product type of 0 or less both return false. Each rule
// in rowFor therefore decides by its own fall-through what such a node is.
bool isWorkstation(int productType) {
    return productType == 1 || (productType > 3 && (productType & kServerTypeBits) == 0);
}

// The log text is a string literal, so the pointer stays valid after the row is gone. It is null
// for a version without a rule.
struct OSRow {
    int code;
    const wchar_t* log;
};

// The version pair picks a block, and inside it the first matching test wins. Moving a test
// changes the result for nodes that satisfy more than one.
OSRow rowFor(const OSClassInput& os) {
    const int suite = os.suiteMask;
    const int major = os.major, minor = os.minor;
    // A zero version lands here too, so an OSClassInput left at its defaults gets code 1, because
    // product type 0 does not count as a server.
    if (major <= 4) {
        if (isServer(os.productType)) return {2, L"OS found in discovery is NTServer\n"};
        return {1, L"OS found in discovery is NTWorkStation\n"};
    }
    if (major == 5 && minor == 0) {
        // Suite bits come before the product type here: a 5.0 node with the enterprise bit is 5
        // whatever its product type. Without suite bits, a product type that is not a server gives
        // 3.
        if (suite & kSuiteDatacenter) return {6, L"OS found in discovery is W2K Data Center\n"};
        if (suite & kSuiteEnterprise) return {5, L"OS found in discovery is W2K Advance Server\n"};
        if (isServer(os.productType)) return {4, L"OS found in discovery is W2KServer\n"};
        return {3, L"OS found in discovery is W2KProfessional\n"};
    }
    // The product type plays no part for 5.1; the personal bit alone separates 7 from 8.
    // ClassifyLocalOS does look at the type for this version.
    if (major == 5 && minor == 1) {
        if (suite & kSuitePersonal) return {7, L"OS found in discovery is Win XP Home\n"};
        return {8, L"OS found in discovery is Win XP Pro\n"};
    }
    // The product type is not read for 5.2, so each such node gets a code from 9 to 12, with 9
    // when none of the three suite bits is set.
    if (major == 5 && minor == 2) {
        if (suite & kSuiteDatacenter) return {12, L"OS found in discovery is W2K3 Data Center\n"};
        if (suite & kSuiteEnterprise)
            return {11, L"OS found in discovery is W2K3 Enterprise Server\n"};
        if (suite & kSuiteBlade) return {10, L"OS found in discovery is W2K3 Web Server\n"};
        return {9, L"OS found in discovery is W2K3 Server\n"};
    }
    if (major == 6 && minor == 0) {
        // The workstation test must stay ahead of the suite tests, which lead only to server
        // codes. A node with product type 0 is not a workstation and goes on to them, ending at 14
        // when no suite bit matches.
        if (isWorkstation(os.productType)) return {13, L"OS found in discovery is Windows Vista\n"};
        if (suite & kSuiteDatacenter) return {17, L"OS found in discovery is W2K8 Data Center\n"};
        if (suite & kSuiteEnterprise)
            return {16, L"OS found in discovery is W2K8 Enterprise Server\n"};
        if (suite & kSuiteBlade) return {15, L"OS found in discovery is W2K8 Web Server\n"};
        return {14, L"OS found in discovery is W2K8 Server\n"};
    }
    // Same ladder as for 6.0 with codes five higher: 13 to 17 there correspond to 18 to 22 here.
    if (major == 6 && minor == 1) {
        if (isWorkstation(os.productType))
            return {18, L"OS found in discovery is Windows 7 Professional\n"};
        if (suite & kSuiteDatacenter)
            return {22, L"OS found in discovery is Windows 2008 R2 Data Center\n"};
        if (suite & kSuiteEnterprise)
            return {21, L"OS found in discovery is Windows 2008 R2 Enterprise Server\n"};
        if (suite & kSuiteBlade)
            return {20, L"OS found in discovery is Windows 2008 R2 Web Server\n"};
        return {19, L"OS found in discovery is Windows 2008 R2 Server\n"};
    }
    // Reached by versions between or above the blocks, such as 5.3 or 6.2. The null text tells the
    // caller there is nothing to log.
    return {kOSTypeUnknown, nullptr};
}

// Copies an open registry key as a key of that name below parent; the copy, or null.
DbKey* attachRegistryTree(plat::HKEY source, const wchar_t* name, DbKey& parent) {
    // The source handle is only read here; closing it stays with the caller. A null from the
    // conversion or from addChild reaches the caller as the same result, so one test covers both
    // steps.
    DbKey* tree = KeyConverter::convertRegistryToDbKey(source, name, kAll);
    if (!tree) return nullptr;
    return parent.addChild(tree);
}

}  // namespace

// When logText is given it is written in each case, with null for code 23, so the caller must test
// it before printing.
int ClassifyNodeOS(const OSClassInput& os, const wchar_t** logText) {
    OSRow row = rowFor(os);
    if (logText) *logText = row.log;
    return row.code;
}

// Kept apart from rowFor because the product type here is 1, 2 or 3 and never server-type bits,
// and an unmatched version returns the caller's code instead of 23. The two can differ for equal
// facts: a 6.0 server with suite mask 0x80 is 14 here and 17 in rowFor.
int ClassifyLocalOS(const OSClassInput& os, int code) {
    const int suite = os.suiteMask, type = os.productType;
    if (os.major == 6 && os.minor == 1) {
        if (type == 1) return 18;
        if (suite & kSuiteDatacenter) return 22;
        if (suite & kSuiteEnterprise) return 21;
        if (suite & kSuiteBlade) return 20;
        return 19;
    }
    if (os.major == 6 && os.minor == 0) return type == 1 ? 13 : 14;
    if (os.major == 5 && os.minor == 2) {
        if (suite & kSuiteDatacenter) return 12;
        if (suite & kSuiteEnterprise) return 11;
        if (suite & kSuiteBlade) return 10;
        return 9;
    }
    if (os.major == 5 && os.minor == 1) {
        // A 5.1 system that is not a workstation matches no rule, so the caller's code comes back
        // unchanged.
        if (type != 1) return code;
        return (suite & kSuitePersonal) ? 7 : 8;
    }
    if (os.major == 5 && os.minor == 0) {
        if (suite & kSuiteDatacenter) return 6;
        if (suite & kSuiteEnterprise) return 5;
        if (type == 2 || type == 3) return 4;
        return 3;
    }
    // Anything but type 1 counts as a server here, so type 0 gives 2, whereas rowFor gives 1 for
    // it.
    if (os.major <= 4) return type == 1 ? 1 : 2;
    return code;
}

// Works in two stages: both records are read into locals first, then written to the OS key. A
// failed read therefore returns before this call has added or changed anything below nodeKey.
int Discovery::GetOSInfo(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"GetOSInfo");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        // The kDisc codes have the top bit set, so as an int they are negative. Callers must test
        // for non-zero, not for greater than zero.
        return int(kDiscFailed);
    }
    NODE_OS_INFO os;
    NODE_PROCESSOR_INFO cpu;
    try {
        MIREL_LOG(kDbgError, L"Getting the OS info \n");
        // Without the facts the records keep their defaults (the facts phase then fails the
        // node); facts that answer but hold no processor, or no operating system, that can be
        // read are not recorded as a processor without an architecture or a system without a
        // service pack.
        const bool facts = node.ConnectToWMI() == 0;
        if (!facts) {
            os = node.GetOSVersionInfo();
        } else if (int rc = node.ReadOSVersionInfo(os); rc != 0) {
            MIREL_LOG(kDbgError, L"The operating system cannot be read (%0x)\n", std::uint32_t(rc));
            return int(kDiscWmiDown);
        }
        MIREL_LOG(kDbgError, L"Now getting the processor info \n");
        if (!facts) {
            cpu = node.GetProcessorInfo();
        } else if (int rc = node.ReadProcessorInfo(cpu); rc != 0) {
            MIREL_LOG(kDbgError, L"The processor cannot be read (%0x)\n", std::uint32_t(rc));
            return int(kDiscWmiDown);
        }
    } catch (const CNCIMException& e) {
        // The handler for the management exception must come first, since the catch-all below
        // reports kDiscWmiDown instead of kDiscFailed.
        MIREL_LOG(kDbgError, L"Exception occured %s\n", e.GetMessage());
        return int(kDiscFailed);
    } catch (...) {
        MIREL_LOG(kDbgError, L"Exception occured maybe because of WMI problem\n");
        return int(kDiscWmiDown);
    }

    DbKey* key = addChildKey(nodeKey, kOS);
    if (!key) {
        MIREL_LOG(kDbgError, L"Can not add the key OS_KEY\n");
        return int(kDiscFailed);
    }
    key->setStringProperty(kOSName, os.versionText);
    key->setIntProperty(kMajorVersion, os.majorVersion);
    key->setIntProperty(kMinorVersion, os.minorVersion);
    key->setIntProperty(kServicePackMajorVersion, os.servicePackMajor);

    const wchar_t* log = nullptr;
    int code =
        ClassifyNodeOS({os.majorVersion, os.minorVersion, os.suiteMask, os.productType}, &log);
    // The text is passed as an argument to "%s" rather than as the format, and skipped when null,
    // as it is for code 23. The code itself is stored either way.
    if (log) MIREL_LOG(kDbgError, L"%s", log);
    key->setIntProperty(kOSValue, code);

    key->setIntProperty(kProcessorArchitecture, cpu.architecture);
    key->setIntProperty(kNumberOfProcessors, cpu.numberOfProcessors);
    key->setIntProperty(kProcessorAddressWidth, cpu.addressWidth);

    std::wstring product = node.GetRegistryValue(plat::HKEY_LOCAL_MACHINE,
                                                 L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                                 L"ProductName", kRead);
    // The size test keeps size() - 2 from wrapping on an empty or one-character name. Only the
    // last two characters count: "Windows Server 2008 R2" matches, while a name with an edition
    // after R2 takes the other type description instead.
    bool r2 = product.size() > 2 && std::wstring_view(product).substr(product.size() - 2) == L"R2";
    key->setStringProperty(kR2, r2 ? std::wstring(L"R2") : os.otherTypeDescription);
    key->setIntProperty(kOSSKU, os.sku);
    return 0;
}

int Discovery::GetClusterInfo(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"GetClusterInfo");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    // A node without the cluster software has no hosts file; one whose file or registry could
    // not be read is not taken for such a node.
    std::vector<NODE_INFO> hosts;
    std::uint32_t error = 0;
    switch (node.FindTLKHosts(hosts, &error)) {
        case NodeAnswer::Absent:
            return 0;
        case NodeAnswer::Unreadable:
            MIREL_LOG(kDbgError, L"The cluster hosts of the node cannot be read (%0x)\n", error);
            return int(kDiscFailed);
        case NodeAnswer::Present:
            break;
    }

    DbKey* details = addChildKey(nodeKey, kClusterDetails);
    if (!details) {
        MIREL_LOG(kDbgError, L"Can not add the key CLUSTER_DETAILS_KEY\n");
        return int(kDiscFailed);
    }
    for (const NODE_INFO& host : hosts) {
        // A host that cannot be added is logged and passed over; the remaining hosts are still
        // recorded and the result stays 0.
        if (!addChildKey(details, host.name))
            MIREL_LOG(kDbgError, L"Cluster host %s is not a usable key name\n", host.name);
    }
    // The 64-bit mask needs both conditions: a 64-bit repository and the local node. A remote node
    // is read with kAll even from a 64-bit repository.
    plat::REGSAM mask = repositoryIs64() && node.IsLocalNode() ? kAll64 : kAll;
    std::wstring name;
    // Only an unreadable value fails the step; an absent one is accepted. The hosts are already
    // below ClusterDetails at this point and stay there when this returns an error.
    if (node.ReadRegistryText(plat::HKEY_LOCAL_MACHINE, kRuloBase, L"ClusterName", mask, name,
                              &error) == NodeAnswer::Unreadable) {
        MIREL_LOG(kDbgError, L"The cluster name of the node cannot be read (%0x)\n", error);
        return int(kDiscFailed);
    }
    details->setStringProperty(kClusterName, name);
    return 0;
}

int Discovery::DiscoverRunOnceEntries(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"DiscoverRunOnceEntries");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    MIREL_LOG(kDbgError, L"Discovering RunOnce, RunOnceEx and runservicesonce entries .... \n");
    try {
        // Replaced rather than added to, so entries that have run since the last discovery do not
        // linger as pending.
        DbKey* entries = replaceChildKey(nodeKey, kRunEntries);
        if (!entries) {
            MIREL_LOG(kDbgError, L"Can not add the key RUNENTRIES_KEY\n");
            return int(kDiscFailed);
        }
        // One row for each registry key: where it is, what to log, and the name its copy gets
        // below RunEntries.
        struct Source {
            const wchar_t* path;
            const wchar_t* log;
            const wchar_t* name;
        };
        const Source sources[] = {
            {L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", L"Checking RunOnce entry\n",
             kRunOnceEntries},
            {L"Software\\Microsoft\\Windows\\CurrentVersion\\RunServicesOnce",
             L"Checking RunServicesOnce entry\n", kRunServicesOnceEntries},
            {L"Software\\Microsoft\\Windows\\CurrentVersion\\RunOnceEx",
             L"Checking RunOnceEx entry\n", kRunOnceExEntries},
        };
        // The entries are the names of each key's values, whatever their type or length (an
        // entry of expandable text is as pending as any): a key that is not there has none, one
        // that cannot be read fails the step rather than read as a node with nothing pending.
        for (const Source& s : sources) {
            MIREL_LOG(kDbgError, L"%s", s.log);
            std::vector<std::wstring> names;
            std::uint32_t error = 0;
            const NodeAnswer read =
                node.ReadRegistryValueNames(plat::HKEY_LOCAL_MACHINE, s.path, kAll, names, &error);
            // An absent key gets no child below RunEntries, and the loop goes on with the next
            // source.
            if (read == NodeAnswer::Absent) continue;
            if (read == NodeAnswer::Unreadable) {
                MIREL_LOG(kDbgError, L"The key %s of the node cannot be read (%0x)\n", s.path,
                          error);
                return int(kDiscFailed);
            }
            // The key is opened again for the copy, after its value names were listed. If it
            // cannot be opened now, source is null and the step fails instead of keeping names
            // without their copy.
            plat::HKEY key = node.OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, s.path, kAll);
            DbKey* source = key ? attachRegistryTree(key, s.name, *entries) : nullptr;
            // Closed before source is tested, so a failed conversion does not leave the handle
            // open.
            if (key) plat::RegCloseKey(key);
            if (!source) {
                MIREL_LOG(kDbgError, L"Can not convert the key CALVORY\n");
                return int(kDiscFailed);
            }
            // The copy leaves out what is not a text or number; the entry stays, with its text
            // when it has one.
            for (const std::wstring& name : names) {
                // Values the copy already holds must be skipped, or a number would be overwritten
                // with the text read below.
                if (source->hasProperty(name)) continue;
                // Starts empty for each name. The read's result is ignored on purpose: the
                // property's presence marks the entry as pending, even when no text could be had.
                std::wstring value;
                (void)node.ReadRegistryText(plat::HKEY_LOCAL_MACHINE, s.path, name, kAll, value);
                source->setStringProperty(name, value);
            }
        }
    } catch (...) {
        MIREL_LOG(kDbgError,
                  L"Exception occured during discovering runonce and RunServicesOnce entries\n");
        return int(kDiscFailed);
    }
    return 0;
}

int Discovery::DiscoverServices(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"DiscoverServices");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    MIREL_LOG(kDbgError, L"Discovering Services entries .... \n");
    DbKey* services = replaceChildKey(nodeKey, kServices);
    if (!services) {
        MIREL_LOG(kDbgError, L"Can not add the key RUNENTRIES_KEY\n");
        return int(kDiscFailed);
    }
    plat::HKEY key = node.OpenRegistryKey(plat::HKEY_LOCAL_MACHINE, kServicesKey, kAll);
    // A services key that cannot be opened is not an error here: Services stays as the empty key
    // just made.
    if (!key) return 0;
    try {
        wchar_t name[260];
        for (std::uint32_t i = 0;; ++i) {
            // Must be reset on each pass: the call takes the buffer size in and gives the name's
            // length back. After a name of 4 characters, chars would be 4 and a longer next name
            // would not fit.
            std::uint32_t chars = 260;
            if (plat::RegEnumKeyEx(key, i, name, &chars) != 0) break;
            std::wstring service(name, chars);
            std::wstring display = node.GetRegistryValue(
                plat::HKEY_LOCAL_MACHINE, std::wstring(kServicesKey) + L"\\" + service,
                L"DisplayName", kRead);
            // Entries without a display name are left out of the repository, so Services is not a
            // full list of the registry's subkeys.
            if (display.empty()) continue;
            if (DbKey* k = addChildKey(services, service)) {
                k->setStringProperty(kServiceName, service);
                k->setStringProperty(kDisplayName, display);
            }
        }
    } catch (...) {
        // The exception goes no further, so control reaches the close below. Services added before
        // it are kept and the result is still 0.
        MIREL_LOG(kDbgError, L"Exception occured during discovering Service entries\n");
    }
    plat::RegCloseKey(key);
    return 0;
}

int Discovery::DiscoverEnvironment(NCIMNode& node, DbKey* nodeKey) {
    TRACE_SCOPE(L"DiscoverEnvironment");
    if (!nodeKey) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    MIREL_LOG(kDbgError, L"Discovering Env Variable entries .... \n");
    DbKey* envs = replaceChildKey(nodeKey, kEnvs);
    if (!envs) {
        MIREL_LOG(kDbgError, L"Can not add the key DISC_ENV_VARIABLES_KEY\n");
        return int(kDiscFailed);
    }
    // Every value is read, or the step fails: a variable left out (of another type, too long, or
    // a registry that went away) would read as one that is not set.
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::uint32_t error = 0;
    switch (node.ReadRegistryTextValues(plat::HKEY_LOCAL_MACHINE, kEnvironmentKey, kAll, values,
                                        &error)) {
        // The Envs key was replaced before the read, so a node without the environment key ends
        // with an empty Envs rather than the old variables.
        case NodeAnswer::Absent:
            return 0;
        case NodeAnswer::Unreadable:
            MIREL_LOG(kDbgError, L"The system environment cannot be read (%0x)\n", error);
            return int(kDiscFailed);
        case NodeAnswer::Present:
            break;
    }
    // Each variable becomes a child key of its own, named after the variable, with its text in the
    // kEnvValue property.
    for (const auto& [name, value] : values)
        if (DbKey* k = addChildKey(envs, name)) k->setStringProperty(kEnvValue, value);
    return 0;
}

// The finding goes into the MachineType property, not the return value: 0 means only that a key
// was given, whether or not the survey ran or named a Tessaline server.
int Discovery::DoNorvikTessalineDiscovery(DbKey* key) {
    TRACE_SCOPE(L"DoNorvikTessalineDiscovery");
    if (!key) {
        MIREL_LOG(kDbgError, L"sysKey is NULL, therefore returns error \n");
        return int(kDiscFailed);
    }
    std::wstring folder = getModuleFolder();
    // The survey's exit code says nothing the output does not. A survey that hangs is ended after
    // five minutes so discovery goes on without its answer.
    constexpr std::uint32_t kSurveyTimeoutMs = 5 * 60 * 1000;
    // The quotes keep a program folder with spaces in its path as one command name. The call has
    // to wait, because the file read next is the survey's output.
    runProcessAndWait(L"\"" + folder + L"\\devsurvey.exe\"", true, false, kSurveyTimeoutMs);

    int machineType = 0;
    std::string bytes;
    if (plat::readFile(folder + L"\\devsurvey.xml", bytes) == 0) {
        machineType = discdetail::surveyMachineType(bytes);
        if (machineType == 1) MIREL_LOG(kDbgError, L"The system is a Tessaline server\n");
    }
    // Written in both cases, so a 1 from an earlier discovery does not outlive a survey that no
    // longer confirms it. An output file that cannot be read also gives 0.
    key->setIntProperty(kMachineType, machineType);
    return 0;
}

// Scans line by line without parsing the XML: tag and name must stand on the same line.
// "<SystemName>Tessaline</SystemName>" gives 1; the same text broken after the opening tag gives
// 0, as does empty input.
int discdetail::surveyMachineType(std::string_view survey) {
    while (!survey.empty()) {
        const std::size_t end = survey.find('\n');
        // Upper-casing makes both searches ignore the case of ASCII letters, so the literals below
        // must stay in capitals. Without a newline, end is npos and substr takes the whole rest.
        const std::string line = plat::toUpperAscii(survey.substr(0, end));
        // Steps past the newline, or empties the view after a last line without one, which is what
        // ends the loop.
        survey = end == std::string_view::npos ? std::string_view() : survey.substr(end + 1);
        if (line.find("<SYSTEMNAME>") != std::string::npos &&
            line.find("TESSALINE") != std::string::npos)
            return 1;
    }
    return 0;
}
