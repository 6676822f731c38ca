// The configuration checker over every way a node can be read in part: each kind of partial
// unreadability is put on nodes of the sample domain, the checker runs every check of every
// group on them beside a healthy primary node, and each row is held against the healthy run. A
// row whose check reads what is broken fails with that check's own "could not tell" text; every
// other row is the healthy one; restored, the nodes give the healthy rows again.
//
// The suite runs a table that covers every kind and every check, each kind on one of the nine
// node kinds (each node kind several times), several kinds at once on different nodes: a node's
// rows stand on the node and the primary host alone. MIREL_CHECK_MATRIX=full runs every kind on
// all nine at once, with and without a solution to install (scripts/check-matrix).
//
// Kinds that take a file or folder away by its mode need a host that the mode binds: run as root
// (which reads whatever a mode says), the suite runs the host as an unprivileged user and gives it
// the temporary domain.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/check_host_testing.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/unprivileged_testing.h"

namespace {

namespace fs = std::filesystem;

// What a check reads of a node.
enum Source : unsigned {
    kNodeFacts = 1u << 0,      // facts through the node object (memory, processor, disks)
    kDirectFacts = 1u << 1,    // facts through the checks' own connection (processors, free memory)
    kRegistry = 1u << 2,       // the node's registry, read live
    kServices = 1u << 3,       // its service manager
    kRecorded = 1u << 4,       // what its discovery recorded (a failed discovery recorded nothing)
    kShare = 1u << 5,          // its files through its administrative share
    kVolumes = 1u << 6,        // its volume manager, through the volumes check's node half
    kAccounts = 1u << 7,       // its accounts and groups
    kDirectory = 1u << 8,      // its policy and the directory look-ups made from it
    kAddress = 1u << 9,        // its address (the ports)
    kRegFigures = 1u << 10,    // registry figures it reads as they are (speed, a version)
    kClusterFiles = 1u << 11,  // the cluster software's folder (the triggers), through the share
    kFactFigures = 1u << 12,   // facts figures it compares as they are (total and free memory)
    kLive = kNodeFacts | kDirectFacts | kRegistry | kServices | kShare | kVolumes | kAccounts |
            kDirectory | kAddress | kRegFigures | kClusterFiles | kFactFigures,
};

const char* const kInternal = "There was an internal error.";

// Every check the host runs, what it reads of a node (the primary host's reads aside) and the
// texts it gives when it cannot tell. maybe: what it reads only when an earlier read found
// something (the version of a mail server that is installed, the triggers of cluster software
// that is there).
struct Check {
    int id;
    unsigned reads;
    std::vector<std::string> unknown;
    unsigned maybe = 0;
    bool judgesOnlyAnInstall = false;  // without a solution to install it reads nothing
};
const std::vector<Check>& checks() {
    static const std::vector<Check> all = {
        {10, kAccounts, {kInternal}},
        {11, kServices, {kInternal}},
        {12, kRegistry | kRegFigures, {kInternal}},
        {13, kRegistry, {kInternal}},
        {14, kNodeFacts | kFactFigures, {kInternal}},
        {15, kRecorded, {kInternal}},
        {16, kRecorded, {kInternal}},
        {17, kNodeFacts, {kInternal}},
        {18, kAddress, {kInternal}},
        {19, kDirectFacts, {kInternal}},
        {20, kDirectFacts | kFactFigures, {kInternal}},
        // The analysis judges an installation only; its reasons when it cannot read the node.
        {21,
         kRecorded | kServices,
         {kInternal, "could not be read from its service manager"},
         kShare,
         true},
        {29, kRecorded, {kInternal}},
        {31, kRegistry, {kInternal}},
        {32, kRecorded, {kInternal}},
        {33, kDirectory, {kInternal}},
        {40, kRecorded | kVolumes | kServices | kShare, {kInternal}, kRegistry},
        {48, kRecorded, {kInternal}},
        {51, kDirectory, {"Unable to check for availability of your Domain Name Server (DNS)."}},
        {28, kRecorded, {kInternal}},
        {30, kServices, {"Failed to check if MSCS is installed."}},
        {35, kServices, {kInternal}},
        {36, kRecorded, {kInternal}},
        {37, kRecorded, {kInternal}, kShare | kClusterFiles},
        {41, 0, {}},
        {43, 0, {}},
        {50, kNodeFacts, {kInternal}},
        {54, 0, {}},
        {22, kServices, {"Failed to determine if IIS has been installed."}},
        {23, kServices, {"Failed to determine if ASP.NET State Service is installed."}},
        {24, kServices, {"Failed to determine if Microsoft POP3 Service (POP3SVC) is installed."}},
        {25, kDirectory, {"failed to determine if the Exchange Domain Servers group exists"}},
        {26,
         kRegistry,
         {"Failed to determine if there is an existing Exchange installation under Rulo "
          "control."}},
        {27,
         kServices,
         {"Failed to determine Exchange installation.",
          "Failed to determine the version information for existing Exchange Services."},
         kRegistry | kRegFigures},
        {47, 0, {}},
        {44, kRecorded, {kInternal}},
        {46, 0, {}},
        {52, 0, {}},
    };
    return all;
}
const Check* checkOf(int id) {
    for (const Check& c : checks())
        if (c.id == id) return &c;
    return nullptr;
}

// The checks that open the node's facts: the first of them after its discovery is where a node
// that goes away after its discovery is lost (the facts connection takes it away).
bool opensFacts(int id) { return id == 14 || id == 17 || id == 19 || id == 20 || id == 50; }

using checkhost_testing::fileText;
using checkhost_testing::writeText;

void prepend(const fs::path& file, const std::string& line) {
    writeText(file, line + "\n" + fileText(file));
}

// Each line of a text through f.
std::string eachLine(const std::string& text, const std::function<std::string(std::string)>& f) {
    std::istringstream in(text);
    std::string line, out;
    while (std::getline(in, line)) out += f(line) + "\n";
    return out;
}

// Replaces the first line of a file that starts with from by to (the file must hold one).
void replaceLine(const fs::path& file, const std::string& from, const std::string& to) {
    bool done = false;
    writeText(file, eachLine(fileText(file), [&](std::string l) {
                  if (done || !l.starts_with(from)) return l;
                  done = true;
                  return to;
              }));
    ASSERT_TRUE(done) << file << ": " << from;
}

// Adds a line after the name line of a service in a node's service database.
void serviceLine(const fs::path& nodeDir, const std::string& service, const std::string& line) {
    replaceLine(nodeDir / "state" / "services.conf", "name = " + service,
                "name = " + service + "\n" + line);
}

// Adds a key holding one value to a node's HKLM hive (before its end line, which stays as it
// is: a hive the registry wrote ends with its generation).
void addKey(const fs::path& nodeDir, const std::string& key, const std::string& value) {
    const fs::path hive = nodeDir / "registry" / "HKLM.reg";
    bool done = false;
    writeText(hive, eachLine(fileText(hive), [&](std::string l) {
                  if (done || !l.starts_with("; end of registry hive")) return l;
                  done = true;
                  return "[" + key + "]\n" + value + "\n\n" + l;
              }));
    ASSERT_TRUE(done) << hive;
}

// Each line of the sections of a hive whose heading starts with one of the prefixes through f.
std::string inSections(const std::string& hive, const std::vector<std::string>& prefixes,
                       const std::function<std::string(std::string)>& f) {
    bool inside = false;
    return eachLine(hive, [&](std::string l) {
        if (l.starts_with("[")) {
            inside = std::any_of(prefixes.begin(), prefixes.end(),
                                 [&](const std::string& p) { return l.starts_with(p); });
            return l;
        }
        return inside ? f(l) : l;
    });
}

// A value's line of another type its readers do not take: text becomes several texts, a 32-bit
// number bytes.
std::string ofAnotherType(std::string l) {
    for (const char* t : {"\"=sz:", "\"=expand_sz:"})
        if (auto at = l.find(t); at != std::string::npos)
            return l.substr(0, at) + "\"=multi_sz:" + l.substr(at + std::string(t).size());
    if (auto at = l.find("\"=dword:"); at != std::string::npos) {
        const std::string h = l.substr(at + 8, 8);
        return l.substr(0, at) + "\"=binary:" + h.substr(6, 2) + "," + h.substr(4, 2) + "," +
               h.substr(2, 2) + "," + h.substr(0, 2);
    }
    return l;
}

// A text value's line longer than its readers take: by more than the key converter ever carried,
// or by a little (600 characters: more than a value a node's reader takes, fewer than the key
// converter carried).
std::string tooLong(std::string l) {
    if (l.find("\"=sz:") != std::string::npos) l += std::string(1100, 'x');
    return l;
}
std::string aLittleTooLong(std::string l) {
    if (l.find("\"=sz:") != std::string::npos) l += std::string(600, 'x');
    return l;
}

// Sets a value of a node's HKLM hive: its line replaced where the key holds it, else the key
// added with it.
void setValue(const fs::path& nodeDir, const std::string& key, const std::string& name,
              const std::string& value) {
    const fs::path hive = nodeDir / "registry" / "HKLM.reg";
    bool done = false;
    writeText(hive, inSections(fileText(hive), {"[" + key + "]"}, [&](std::string l) {
                  if (!l.starts_with("\"" + name + "\"=")) return l;
                  done = true;
                  return "\"" + name + "\"=" + value;
              }));
    if (!done) addKey(nodeDir, key, "\"" + name + "\"=" + value);
}

// Sets a property in every section of a node's conf file that has it.
void setEvery(const fs::path& file, const std::string& name, const std::string& value) {
    writeText(file, eachLine(fileText(file), [&](std::string l) {
                  return l.starts_with(name + " =") ? name + " = " + value : l;
              }));
}

// Node files and folders the kinds change, relative to the node's folder.
const char* const kTlkFolder = "drives/C/Program Files/Calvory/Cluster Server/comms/tlk";
const char* const kTlkHosts =
    "drives/C/Program Files/Calvory/Cluster Server/comms/tlk/tlkhosts.txt";
const char* const kClusterBin = "drives/C/Program Files/Calvory/Cluster Server/bin";
const char* const kTriggers = "drives/C/Program Files/Calvory/Cluster Server/bin/Triggers";
const std::vector<std::string> kNodeFiles = {"node.conf",          "facts.conf",
                                             "security.conf",      "registry/HKLM.reg",
                                             "registry/HKCU.reg",  "state/services.conf",
                                             "state/volumes.conf", "state/products.conf",
                                             "state/updates.conf", kTlkHosts,
                                             "gone.conf",          "state/gone.conf"};
// Folders, each before the folders below it.
const std::vector<std::string> kNodeFolders = {
    "registry",
    "state",
    "drives/C",
    "drives/C/Program Files/Calvory",
    "drives/C/Program Files/Calvory/Cluster Server",
    "drives/C/Program Files/Calvory/Cluster Server/comms",
    kTlkFolder,
    kClusterBin,
    kTriggers};

// A node file in place of which a folder stands: no reader takes it for an empty file or none.
std::function<void(const fs::path&)> folderFor(const std::string& file) {
    return [file](const fs::path& n) {
        fs::remove(n / file);
        fs::create_directories(n / file);
    };
}

// A node file or folder its mode makes unreadable to the host, made (empty) where the node has
// none, so it is there on every node.
std::function<void(const fs::path&)> denied(const std::string& path, bool folder) {
    return [path, folder](const fs::path& n) {
        const fs::path p = n / path;
        if (folder)
            fs::create_directories(p);
        else if (!fs::exists(fs::symlink_status(p)))
            writeText(p, "");
        fs::permissions(p, fs::perms::none);
    };
}

// The keys of this installer's records and of the uninstall entries a discovery step reads
// whole; the entry the component step reads by its values (the earlier step) stays as it is.
const std::vector<std::string> kRecordKeys = {
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Calvory\\Mirel"};
const std::vector<std::string> kEntryKeys = {
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{",
    "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{"};
const char* const kComponentEntry = "{E04B7C2A-61D9-4F3E-8A05-B7C92D1F6E38}";

// One discovery step's values changed by f, the earlier steps' left readable: every value of
// the keys, and one key more for a node that has none of them.
std::function<void(const fs::path&)> stepValues(const std::vector<std::string>& keys,
                                                const std::string& extraKey,
                                                const std::function<std::string(std::string)>& f) {
    return [keys, extraKey, f](const fs::path& n) {
        const fs::path hive = n / "registry" / "HKLM.reg";
        bool skip = true;
        writeText(hive, eachLine(fileText(hive), [&](std::string l) {
                      if (!l.starts_with("[")) return skip ? l : f(l);
                      skip = l.find(kComponentEntry) != std::string::npos ||
                             std::none_of(keys.begin(), keys.end(),
                                          [&](const std::string& k) { return l.starts_with(k); });
                      return l;
                  }));
        addKey(n, extraKey, f("\"DisplayName\"=sz:Mirel") + "\n" + f("\"Count\"=dword:00000001"));
    };
}

// The cause each check kept for its node on its option of the results the host wrote (why it
// could not tell), by "NODE ID".
std::map<std::string, std::string> keptCauses(const fs::path& results) {
    std::map<std::string, std::string> causes;
    DbKeyPtr tree(
        KeyConverter().loadDbKeyFromXMLFile(plat::fromUtf8(results.filename().string()),
                                            plat::fromUtf8(results.parent_path().string())));
    const DbKey* hosts = tree ? tree->getKey(L"Hosts") : nullptr;
    if (!hosts) return causes;
    std::function<void(const std::string&, const DbKey&)> walk = [&](const std::string& node,
                                                                     const DbKey& key) {
        int id = 0;
        std::wstring cause;
        if (key.getIntProperty(L"CheckID", id) == 0 && key.getStringProperty(L"Cause", cause) == 0)
            causes[node + " " + std::to_string(id)] = plat::toUtf8(cause);
        for (const DbKey* child : key.children()) walk(node, *child);
    };
    for (const DbKey* node : hosts->children()) walk(plat::toUtf8(node->getName()), *node);
    return causes;
}

// A kind of partial unreadability: what it does to a node's folder and what it takes away.
// partial: it takes away only what the node has (a value of another type, a service denied), so
// a check that looks for what is not there still finds it absent.
struct Kind {
    const char* label;
    std::function<void(const fs::path&)> apply;
    unsigned breaks;
    // The node goes away at its facts connection after this many (fault.offline_after_facts):
    // its discovery makes one when it gets that far, each check that reads the facts one more.
    int offlineAfterFacts = -1;
    bool partial = false;
    // It takes away what every node of the domain reads (the primary host's rows too): run alone.
    bool domainWide = false;
    // The node kind the suite's smaller table puts it on, one that has what it takes away (null:
    // one in turn).
    const char* on = nullptr;
};

const std::vector<Kind>& kinds() {
    static const std::vector<Kind> all = {
        {"facts service down",
         [](const fs::path& n) { prepend(n / "node.conf", "fault.facts_down = 1"); },
         kNodeFacts | kDirectFacts | kRecorded},
        {"facts access denied",
         [](const fs::path& n) { prepend(n / "node.conf", "fault.facts_access_denied = always"); },
         kNodeFacts | kDirectFacts | kRecorded},
        // The node object reaches the facts after the registry.
        {"remote registry down",
         [](const fs::path& n) { prepend(n / "node.conf", "fault.registry_remote_down = 1"); },
         kRegistry | kNodeFacts | kRecorded | kVolumes},
        {"cut HKLM hive",
         [](const fs::path& n) {
             const std::string t = fileText(n / "registry" / "HKLM.reg");
             writeText(n / "registry" / "HKLM.reg", t.substr(0, t.size() / 2));
         },
         kRegistry | kRecorded | kVolumes},
        {"HKLM hive that is a folder",
         [](const fs::path& n) {
             fs::remove(n / "registry" / "HKLM.reg");
             fs::create_directory(n / "registry" / "HKLM.reg");
         },
         kRegistry | kRecorded | kVolumes},
        {"damaged facts",
         [](const fs::path& n) { std::ofstream(n / "facts.conf", std::ios::app) << "[Win32_X\n"; },
         kNodeFacts | kDirectFacts | kRecorded},
        {"dangling facts",
         [](const fs::path& n) {
             fs::remove(n / "facts.conf");
             fs::create_symlink(n / "gone.conf", n / "facts.conf");
         },
         kNodeFacts | kDirectFacts | kRecorded},
        // Every value of HKLM of a type its readers do not take.
        {"registry values of another type",
         [](const fs::path& n) {
             const fs::path hive = n / "registry" / "HKLM.reg";
             writeText(hive, eachLine(fileText(hive), ofAnotherType));
         },
         kRegistry | kRecorded | kVolumes, -1, true},
        // Every text value of HKLM longer than its readers take.
        {"registry values too long",
         [](const fs::path& n) {
             const fs::path hive = n / "registry" / "HKLM.reg";
             writeText(hive, eachLine(fileText(hive), tooLong));
         },
         kRegistry | kRecorded | kVolumes, -1, true},
        // Every figure of the facts that is no number.
        {"figures that are no number",
         [](const fs::path& n) {
             static const char* const figures[] = {"TotalPhysicalMemory",
                                                   "FreePhysicalMemory",
                                                   "NumberOfProcessors",
                                                   "Architecture",
                                                   "Size",
                                                   "FreeSpace",
                                                   "DriveType",
                                                   "free_physical"};
             for (const char* file : {"facts.conf", "node.conf"}) {
                 const fs::path f = n / file;
                 writeText(f, eachLine(fileText(f), [](std::string l) {
                               for (const char* name : figures)
                                   if (l.starts_with(std::string(name) + " =")) return l + "x";
                               return l;
                           }));
             }
         },
         kNodeFacts | kDirectFacts | kRecorded},
        {"dangling volumes.conf",
         [](const fs::path& n) {
             fs::remove(n / "state" / "volumes.conf");
             fs::create_symlink(n / "state" / "gone.conf", n / "state" / "volumes.conf");
         },
         kVolumes},
        {"refused user", [](const fs::path& n) { prepend(n / "node.conf", "refused_users = *"); },
         (kLive & ~kAddress) | kRecorded},  // its ports answer anyone
        // Its accounts and groups, asked from another computer (the discovery's account check
        // among them).
        {"accounts unreadable",
         [](const fs::path& n) { prepend(n / "node.conf", "fault.accounts_unreadable = 1722"); },
         kAccounts | kRecorded},
        {"service manager down",
         [](const fs::path& n) { prepend(n / "node.conf", "fault.scm_open = 5"); },
         kServices | kVolumes},
        // Every service of the node there but refused.
        {"services denied",
         [](const fs::path& n) {
             const fs::path db = n / "state" / "services.conf";
             std::string text =
                 fs::exists(db) ? fileText(db) : "[service]\nname = msiserver\nstart_type = 3\n";
             writeText(db, eachLine(text, [](std::string l) {
                           return l.starts_with("name =") ? l + "\ndeny_open = 1" : l;
                       }));
         },
         kServices | kVolumes, -1, true},
        {"cluster hosts file unreadable",
         [](const fs::path& n) {
             const fs::path hosts = n / "drives" / "C" / "Program Files" / "Calvory" /
                                    "Cluster Server" / "comms" / "tlk" / "tlkhosts.txt";
             if (!fs::exists(hosts)) return;
             fs::remove(hosts);
             fs::create_directory(hosts);
         },
         kRecorded, -1, true},
        {"offline midway through discovery",
         [](const fs::path& n) { prepend(n / "node.conf", "fault.offline_after_facts = 0"); },
         kLive | kRecorded, 0},
        {"offline after discovery",
         [](const fs::path& n) { prepend(n / "node.conf", "fault.offline_after_facts = 1"); },
         kLive | kRecorded, 1},
        // Each node file a folder.
        {"facts.conf a folder", folderFor("facts.conf"), kNodeFacts | kDirectFacts | kRecorded},
        {"security.conf a folder", folderFor("security.conf"), kAccounts | kRecorded},
        {"HKCU.reg a folder", folderFor("registry/HKCU.reg"), 0},
        {"services.conf a folder", folderFor("state/services.conf"), kServices | kVolumes},
        {"volumes.conf a folder", folderFor("state/volumes.conf"), kVolumes},
        {"products.conf a folder", folderFor("state/products.conf"), 0},
        {"updates.conf a folder", folderFor("state/updates.conf"), 0},
        // Each node file and folder unreadable to the host by its mode.
        {"facts.conf denied", denied("facts.conf", false), kNodeFacts | kDirectFacts | kRecorded},
        {"security.conf denied", denied("security.conf", false), kAccounts | kRecorded},
        {"HKLM.reg denied", denied("registry/HKLM.reg", false), kRegistry | kRecorded | kVolumes},
        {"HKCU.reg denied", denied("registry/HKCU.reg", false), 0},
        {"services.conf denied", denied("state/services.conf", false), kServices | kVolumes},
        {"volumes.conf denied", denied("state/volumes.conf", false), kVolumes},
        {"products.conf denied", denied("state/products.conf", false), 0},
        {"updates.conf denied", denied("state/updates.conf", false), 0},
        {"registry folder denied", denied("registry", true), kRegistry | kRecorded | kVolumes},
        {"state folder denied", denied("state", true), kServices | kVolumes},
        // What is read through the administrative share: the volumes check's copy of the
        // installer, the triggers, the cluster hosts file of a node with the cluster software.
        {"C: drive denied", denied("drives/C", true), kShare | kClusterFiles | kVolumes | kRecorded,
         -1, true},
        {"cluster hosts folder denied", denied(kTlkFolder, true), kRecorded, -1, true, false,
         "CLUS3"},
        {"cluster bin folder denied", denied(kClusterBin, true), kClusterFiles, -1, false, false,
         "CLUS1"},
        {"trigger folder denied", denied(kTriggers, true), kClusterFiles, -1, false, false,
         "CLUS4"},
        // One discovery step's values unreadable while the steps before it read.
        {"installed solutions of another type",
         stepValues(kRecordKeys, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\Unread",
                    ofAnotherType),
         kRecorded, -1, false, false, "LEGACY1"},
        {"installed solutions too long",
         stepValues(kRecordKeys, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\Unread",
                    aLittleTooLong),
         kRecorded, -1, false, false, "STOR1"},
        {"uninstall entries of another type",
         stepValues(kEntryKeys,
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                    "{0BAD0000-0000-4000-8000-000000000001}",
                    ofAnotherType),
         kRecorded, -1, false, false, "CLUS2"},
        {"uninstall entries too long",
         stepValues(kEntryKeys,
                    "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                    "{0BAD0000-0000-4000-8000-000000000001}",
                    aLittleTooLong),
         kRecorded, -1, false, false, "CLUS1"},
        // The domain's controller away: nobody tells what the account running the host is, so
        // no node's membership is read (its discovery neither), and no directory look-up answers.
        {"domain controller away",
         [](const fs::path& n) {
             replaceLine(n.parent_path() / "DC1" / "node.conf", "online =", "online = 0");
         },
         kAccounts | kRecorded | kDirectory, -1, false, true},
        // Figures the checks read as they are: as text, or beyond what they hold.
        {"figures as text",
         [](const fs::path& n) {
             setValue(n, "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                      "~MHz", "sz:12abc");
             const std::string exchange =
                 "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\Setup";
             setValue(n, exchange, "Services Version", "sz:65abc");
             setValue(n, exchange, "ServicePackBuild", "sz:6249x");
         },
         kRegFigures, -1, false, false, "CLUS4"},
        {"figures out of range",
         [](const fs::path& n) {
             setValue(n, "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                      "~MHz", "sz:99999999999");
             setValue(n, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\Setup",
                      "Services Version", "sz:99999999999999999999");
             const std::string beyond = "9223372036854775808";  // 2^63
             setEvery(n / "facts.conf", "TotalPhysicalMemory", beyond);
             setEvery(n / "facts.conf", "FreePhysicalMemory", beyond);
             setEvery(n / "node.conf", "free_physical", beyond);
         },
         kRegFigures | kFactFigures, -1, false, false, "CLUS3"},
    };
    return all;
}

// The node kinds of the sample domain, and the healthy primary host beside them.
const char* const kControl = "NODE2";
const std::vector<std::string> kNodeKinds = {"NODE1", "FRESH1", "STOR1", "LEGACY1", "CLUS1",
                                             "CLUS2", "CLUS3",  "CLUS4", "DESK1"};

// A run of checkhost: its exit code, its rows in order and by "NODE ID".
using checkhost_testing::HostRun;

class CheckMatrix : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = fs::temp_directory_path() /
               ("mirel-matrix-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp_);
        domain_ = tmp_ / "dom";
        // The domain is made as this process (the sample domain is read from the source tree),
        // then given to the user the host runs as, with copies of the media it runs from.
        HostRun init = runProgram(fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim",
                                  {"init", domain_.string()}, {}, false);
        ASSERT_EQ(init.exit, 0u);
        program_ = unprivileged::copyMedia(tmp_) / "checkhost";
    }
    void TearDown() override { fs::remove_all(tmp_); }

    HostRun runProgram(const fs::path& program, const std::vector<std::string>& args,
                       const fs::path& programDir, bool unprivileged = true) {
        // The host runs as a user mode bits deny, with the temporary domain its own.
        std::vector<std::wstring> argv;
        if (unprivileged) {
            for (const std::string& word : unprivileged::commandPrefix())
                argv.push_back(plat::fromUtf8(word));
            unprivileged::giveTree(tmp_);
        }
        argv.push_back(plat::fromUtf8(program.string()));
        for (const auto& a : args) argv.push_back(plat::fromUtf8(a));
        plat::SpawnOptions options;
        options.captureStdout = true;
        options.environment = {{"MIREL_SIM_ROOT", domain_.string()},
                               {"MIREL_SIM_NODE", ""},
                               {"MIREL_PROGRAM_DIR", programDir.string()}};
        HostRun r;
        plat::Process p;
        if (p.start(argv, options) != 0) return r;
        // A few minutes of real time at most, whatever the clock's scale: only a hang ends it.
        EXPECT_EQ(p.wait(std::uint32_t(600000 / plat::timeScale())), 0u);
        r.exit = p.exitCode();
        r.out = p.output();
        checkhost_testing::readTable(r);
        return r;
    }
    HostRun checkhost(const std::vector<std::string>& nodes, const std::string& solution) {
        std::string list;
        for (const auto& n : nodes) list += (list.empty() ? "" : ",") + n;
        std::vector<std::string> args = {"--nodes",   list,
                                         "--primary", kControl,
                                         "--groups",  "System,Cluster,MailServer,DatabaseServer",
                                         "--out",     (tmp_ / "results.xml").string()};
        if (!solution.empty()) args.insert(args.end(), {"--solution", solution});
        return runProgram(program_, args, program_.parent_path());
    }
    fs::path node(const std::string& name) const { return domain_ / "nodes" / name; }

    // Every node file and folder a kind may change, as it was: a file's text, each one's mode.
    struct Saved {
        std::map<fs::path, std::string> texts;
        std::map<fs::path, fs::perms> modes;
    };
    Saved save(const std::vector<std::string>& nodes) {
        Saved saved;
        for (const auto& n : nodes) {
            for (const std::string& folder : kNodeFolders)
                if (fs::is_directory(node(n) / folder))
                    saved.modes[node(n) / folder] = fs::status(node(n) / folder).permissions();
            for (const std::string& file : kNodeFiles)
                if (fs::is_regular_file(fs::symlink_status(node(n) / file))) {
                    saved.texts[node(n) / file] = fileText(node(n) / file);
                    saved.modes[node(n) / file] = fs::status(node(n) / file).permissions();
                }
        }
        return saved;
    }
    // Puts back what save kept: modes first (a folder shut by its mode is opened before what is
    // in it), then what stands in a file's place, then the texts; a file the node did not have
    // goes.
    void restore(const std::vector<std::string>& nodes, const Saved& saved) {
        for (const auto& n : nodes) {
            for (const std::string& folder : kNodeFolders) {
                const fs::path f = node(n) / folder;
                if (saved.modes.count(f))
                    fs::permissions(f, saved.modes.at(f));
                else if (fs::is_directory(fs::symlink_status(f)))
                    fs::permissions(f, fs::perms::owner_all);
            }
            for (auto it = kNodeFolders.rbegin(); it != kNodeFolders.rend(); ++it)
                if (!saved.modes.count(node(n) / *it)) fs::remove_all(node(n) / *it);
        }
        for (const auto& n : nodes)
            for (const std::string& file : kNodeFiles) {
                const fs::path f = node(n) / file;
                const fs::file_status st = fs::symlink_status(f);
                if (!fs::exists(st)) continue;
                if (!fs::is_regular_file(st) || !saved.texts.count(f)) {
                    if (fs::is_directory(st)) fs::permissions(f, fs::perms::owner_all);
                    fs::remove_all(f);
                }
            }
        for (const auto& [file, text] : saved.texts) {
            if (fs::exists(file))
                fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
            writeText(file, text);
            fs::permissions(file, saved.modes.at(file));
        }
    }

    // Holds one run of a kind on the faulty nodes against the healthy run; the cells it found
    // wrong, one line each.
    std::vector<std::string> judge(const Kind& kind, const std::vector<std::string>& faulty,
                                   const std::string& solution, const HostRun& healthy,
                                   const HostRun& run) {
        std::vector<std::string> wrong;
        auto bad = [&](const std::string& row, const std::string& why) {
            wrong.push_back(std::string(kind.label) + " | " + row + " | " + why +
                            " | got: " + (run.rows.count(row) ? run.rows.at(row) : "(no row)") +
                            " | healthy: " + healthy.rows.at(row));
        };
        if (run.order != healthy.order) wrong.push_back(std::string(kind.label) + " | rows differ");
        // Where a node that goes away at a facts connection is lost: in its discovery (every row
        // from the first, its recorded facts too), or at the check that makes that connection.
        // A discovery that failed before its facts phase (a node that refuses the account) made
        // none, and recorded nothing anyway.
        std::map<std::string, std::size_t> lostAt;
        if (kind.offlineAfterFacts >= 0) {
            std::map<std::string, int> connections;
            for (const std::string& n : faulty) {
                const bool discovered =
                    healthy.rows.at(n + " 15").find(kInternal) == std::string::npos;
                connections[n] = discovered ? 1 : 0;
                if (kind.offlineAfterFacts < connections[n]) lostAt[n] = 0;
            }
            for (std::size_t i = 0; i < healthy.order.size(); ++i) {
                std::istringstream words(healthy.order[i]);
                std::string n;
                int id = 0;
                words >> n >> id;
                if (!connections.count(n) || lostAt.count(n) || !opensFacts(id)) continue;
                if (id == 50 && n == kControl) continue;
                if (kind.offlineAfterFacts < ++connections[n]) lostAt[n] = i;
            }
        }
        for (std::size_t i = 0; i < healthy.order.size(); ++i) {
            const std::string& row = healthy.order[i];
            std::istringstream words(row);
            std::string n;
            int id = 0;
            words >> n >> id;
            const Check* c = checkOf(id);
            if (!c) {
                bad(row, "a check the table does not know");
                continue;
            }
            const bool isFaulty =
                std::find(faulty.begin(), faulty.end(), n) != faulty.end() &&
                (kind.offlineAfterFacts < 0 || (lostAt.count(n) && i >= lostAt.at(n)));
            // Lost after its discovery, the node's recorded facts stand.
            const unsigned breaks =
                kind.offlineAfterFacts >= 0 && lostAt.count(n) && lostAt.at(n) > 0
                    ? kind.breaks & ~unsigned(kRecorded)
                    : kind.breaks;
            const unsigned reads = c->judgesOnlyAnInstall && solution.empty() ? 0 : c->reads;
            const unsigned maybe = c->judgesOnlyAnInstall && solution.empty() ? 0 : c->maybe;
            // Must it fail with its could-not-tell text, or may it also find what it looks for
            // absent (the healthy row)?
            const bool must = isFaulty && !kind.partial && (reads & breaks) != 0;
            const bool may = isFaulty && ((reads | maybe) & breaks) != 0;
            if (!run.rows.count(row)) {
                bad(row, "missing");
                continue;
            }
            const std::string& got = run.rows.at(row);
            const bool same = got == healthy.rows.at(row);
            const bool unknown =
                got.starts_with("failed  ") &&
                std::any_of(c->unknown.begin(), c->unknown.end(),
                            [&](const std::string& t) { return got.find(t) != std::string::npos; });
            if (must && !unknown)
                bad(row, "not its could-not-tell text");
            else if (!must && may && !unknown && !same)
                bad(row, "neither the healthy row nor its could-not-tell text");
            else if (!may && !same)
                bad(row, "not the healthy row");
        }
        return wrong;
    }

    // The rows of a run for the nodes given, in the run's order.
    static HostRun rowsOf(const HostRun& run, const std::vector<std::string>& nodes) {
        HostRun part;
        part.exit = run.exit;
        for (const std::string& row : run.order)
            if (std::find(nodes.begin(), nodes.end(), row.substr(0, row.find(' '))) !=
                nodes.end()) {
                part.order.push_back(row);
                part.rows[row] = run.rows.at(row);
            }
        return part;
    }

    // A kind on its nodes; a run takes several at once, each on nodes of its own.
    struct Cell {
        std::size_t kind;
        std::vector<std::string> nodes;
    };

    // Runs every kind, each on its nodes beside the control node, with the solution given (or
    // none); kinds on different nodes share a run, a kind of the whole domain runs alone. Each
    // node's rows stand on the node and the primary host alone, so one healthy run of every node
    // gives the healthy rows of each; the same run after the kinds shows the restored nodes give
    // them again.
    void runMatrix(const std::string& solution,
                   const std::function<std::vector<std::string>(std::size_t)>& faultyOf,
                   int& cells) {
        std::vector<std::string> all = {kControl};
        all.insert(all.end(), kNodeKinds.begin(), kNodeKinds.end());
        const HostRun everyNode = checkhost(all, solution);
        ASSERT_EQ(everyNode.rows.size(), all.size() * checks().size()) << everyNode.out;
        std::vector<std::vector<Cell>> runs;
        for (std::size_t k = 0; k < kinds().size(); ++k) {
            const Cell cell{k, faultyOf(k)};
            auto fits = [&](const std::vector<Cell>& r) {
                if (kinds()[k].domainWide || kinds()[r.front().kind].domainWide) return false;
                for (const Cell& c : r)
                    for (const std::string& n : c.nodes)
                        if (std::find(cell.nodes.begin(), cell.nodes.end(), n) != cell.nodes.end())
                            return false;
                return true;
            };
            auto at = std::find_if(runs.begin(), runs.end(), fits);
            if (at == runs.end())
                runs.push_back({cell});
            else
                at->push_back(cell);
        }
        std::vector<std::string> wrong;
        for (const std::vector<Cell>& r : runs) {
            std::vector<std::string> nodes = {kControl}, touched;
            bool domainWide = false;
            for (const Cell& c : r) {
                nodes.insert(nodes.end(), c.nodes.begin(), c.nodes.end());
                domainWide = domainWide || kinds()[c.kind].domainWide;
            }
            touched = nodes;
            if (domainWide) touched.push_back("DC1");
            const auto saved = save(touched);
            for (const Cell& c : r)
                for (const auto& n : c.nodes) kinds()[c.kind].apply(node(n));
            const HostRun run = checkhost(nodes, solution);
            restore(touched, saved);
            std::string labels;
            for (const Cell& c : r)
                labels += std::string(labels.empty() ? "" : ", ") + kinds()[c.kind].label;
            // Standard output holds the table alone.
            EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), int(run.order.size()) + 1)
                << labels << "\n"
                << run.out;
            // Each row that could not tell kept why, which the host wrote beside it.
            const std::map<std::string, std::string> causes = keptCauses(tmp_ / "results.xml");
            for (const std::string& row : run.order)
                if (run.rows.at(row).find(kInternal) != std::string::npos && !causes.count(row))
                    wrong.push_back(labels + " | " + row +
                                    " | no cause kept | got: " + run.rows.at(row));
            for (const Cell& c : r) {
                const Kind& kind = kinds()[c.kind];
                std::vector<std::string> mine = {kControl};
                mine.insert(mine.end(), c.nodes.begin(), c.nodes.end());
                std::vector<std::string> faulty = c.nodes;
                if (kind.domainWide) faulty = nodes;
                const std::vector<std::string> found =
                    judge(kind, faulty, solution, rowsOf(everyNode, mine), rowsOf(run, mine));
                wrong.insert(wrong.end(), found.begin(), found.end());
            }
            cells += int(run.order.size());
        }
        EXPECT_EQ(checkhost(all, solution).rows, everyNode.rows);
        std::string report;
        for (const auto& w : wrong) report += w + "\n";
        EXPECT_TRUE(wrong.empty()) << wrong.size() << " cells wrong:\n" << report;
    }

    fs::path tmp_, domain_, program_;
};

bool fullMatrix() {
    const char* v = std::getenv("MIREL_CHECK_MATRIX");
    return v && std::string(v) == "full";
}

}  // namespace

// Every kind of partial unreadability against every check: no row passes or fails for what was
// not read. The suite puts each kind on one node kind (every node kind several times); the whole
// matrix puts each on all nine, with no solution and with the volume manager to install (the
// analysis then judges every node).
TEST_F(CheckMatrix, EveryKindAgainstEveryCheck) {
    int cells = 0;
    const std::size_t n = kNodeKinds.size();
    if (!fullMatrix()) {
        runMatrix(
            "",
            [&](std::size_t k) {
                const char* on = kinds()[k].on;
                return std::vector<std::string>{on ? on : kNodeKinds[k % n]};
            },
            cells);
    } else {
        for (const char* solution : {"", "zelt.soln.vod.server"}) {
            SCOPED_TRACE(solution);
            runMatrix(
                solution, [](std::size_t) { return kNodeKinds; }, cells);
        }
    }
    std::printf("check matrix: %d cells\n", cells);
    RecordProperty("cells", cells);
}

// Single faults and the rows they give: the could-not-tell text where a check reads what is
// broken, the check's own verdict where it reads what is there. One row per case of the faults
// found before: none of them passes or gives a reason that was not established.
TEST_F(CheckMatrix, SingleFaultsGiveTheirOwnRows) {
    const std::string internal = std::string("failed  ") + kInternal;
    const std::string hklm = "registry/HKLM.reg";
    const std::string driverSigning = "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\Driver Signing";
    const std::string runOnce =
        "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
    const std::string legacySolution =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\{A81C64F0-3E29-4B75-9D0C-6E4F2B17A895}\\"
        "Solutions\\zelt.soln.vod.server";
    const std::string cpu =
        "HKEY_LOCAL_MACHINE\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
    const std::string exchange = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Exchange\\Setup";
    const std::string versionUnknown =
        "failed  Failed to determine the version information for existing Exchange Services.";
    struct Case {
        const char* label;
        std::function<void()> arrange;
        std::vector<std::string> args;
        std::map<std::string, std::string> rows;  // "NODE ID" -> the row's result and summary
    } cases[] = {
        {"the primary's environment value of another type",
         [&] { replaceLine(node("CLUS1") / hklm, "\"RULO_HOME\"=", "\"RULO_HOME\"=binary:43,00"); },
         {"--nodes", "NODE1,CLUS2,CLUS3,CLUS1", "--primary", "CLUS1", "--groups", "Cluster",
          "--ids", "36"},
         {{"NODE1 36", internal},
          {"CLUS2 36", internal},
          {"CLUS3 36", internal},
          {"CLUS1 36", internal}}},
        {"a node's environment value of another type",
         [&] {
             replaceLine(node("CLUS2") / hklm,
                         "\"RULO_HOME\"=", "\"RULO_HOME\"=multi_sz:C:\\\\Rulo");
         },
         {"--nodes", "NODE1,CLUS2,CLUS3,CLUS1", "--primary", "CLUS1", "--groups", "Cluster",
          "--ids", "36"},
         {{"NODE1 36",
           "failed  The selected environment variables are inconsistent between computer NODE1 "
           "and computer CLUS1"},
          {"CLUS2 36", internal},
          {"CLUS3 36", "passed  Environment variables Status: Passed"},
          {"CLUS1 36", "passed  Environment variables Status: Passed"}}},
        {"a service stopped where the primary runs it",
         [&] { serviceLine(node("CLUS3"), "RuloHad", "state = 1"); },
         {"--nodes", "CLUS3,CLUS1", "--primary", "CLUS1", "--groups", "Cluster", "--ids", "35"},
         {{"CLUS3 35",
           "failed  Services Status: Failed Reason: The state of 1 or more Windows services are "
           "inconsistent between computer CLUS3 and computer CLUS1"},
          {"CLUS1 35", "passed  Services Status: Passed"}}},
        {"that service denied",
         [&] { serviceLine(node("CLUS3"), "RuloHad", "state = 1\ndeny_open = 1"); },
         {"--nodes", "CLUS3,CLUS1", "--primary", "CLUS1", "--groups", "Cluster", "--ids", "35"},
         {{"CLUS3 35", internal}, {"CLUS1 35", "passed  Services Status: Passed"}}},
        {"the primary's service denied",
         [&] { serviceLine(node("CLUS1"), "RuloHad", "deny_open = 1"); },
         {"--nodes", "CLUS3,CLUS1", "--primary", "CLUS1", "--groups", "Cluster", "--ids", "35"},
         {{"CLUS3 35", internal}, {"CLUS1 35", internal}}},
        {"the cluster service and the terminal service denied",
         [&] {
             serviceLine(node("CLUS4"), "ClusSvc", "deny_open = 1");
             serviceLine(node("CLUS4"), "TermService", "deny_open = 1");
         },
         {"--nodes", "CLUS4", "--groups", "System,Cluster", "--ids", "10,11,30", "--solution",
          "zelt.soln.zizod.server"},
         {{"CLUS4 10", "passed  The account used to log on has administrator privileges."},
          {"CLUS4 11", internal},
          {"CLUS4 30", "failed  Failed to check if MSCS is installed."}}},
        {"the cluster service stopped",
         [] {},
         {"--nodes", "CLUS4", "--groups", "Cluster", "--ids", "30", "--solution",
          "zelt.soln.zizod.server"},
         {{"CLUS4 30",
           "failed  MSCS is installed but not running.Cannot install ZIZ OD onto a MSCS "
           "computer"}}},
        {"a fixed drive of a letter failover needs",
         [&] {
             std::ofstream(node("NODE1") / "facts.conf", std::ios::app)
                 << "\n[Win32_LogicalDisk]\nDeviceID = S:\nDriveType = 3\nMediaType = 12\n"
                    "FileSystem = NTFS\nSize = 10737418240\nFreeSpace = 5368709120\n";
         },
         {"--nodes", "NODE1,CLUS1", "--primary", "CLUS1", "--groups", "Cluster", "--ids", "50"},
         {{"NODE1 50",
           "failed  Drive letters needed for failover are already in use on this computer!"}}},
        {"a drive type that is no number",
         [&] {
             std::ofstream(node("NODE1") / "facts.conf", std::ios::app)
                 << "\n[Win32_LogicalDisk]\nDeviceID = S:\nDriveType = 3x\nMediaType = 12\n";
         },
         {"--nodes", "NODE1,CLUS1", "--primary", "CLUS1", "--groups", "Cluster", "--ids", "50"},
         {{"NODE1 50", internal}}},
        {"a drive without a type",
         [&] {
             std::ofstream(node("NODE1") / "facts.conf", std::ios::app)
                 << "\n[Win32_LogicalDisk]\nDeviceID = S:\nMediaType = 12\n";
         },
         {"--nodes", "NODE1,CLUS1", "--primary", "CLUS1", "--groups", "Cluster", "--ids", "50"},
         {{"NODE1 50", internal}}},
        {"a fixed drive whose media type is no number",
         [&] {
             std::ofstream(node("NODE1") / "facts.conf", std::ios::app)
                 << "\n[Win32_LogicalDisk]\nDeviceID = S:\nDriveType = 3\nMediaType = 12x\n";
         },
         {"--nodes", "NODE1,CLUS1", "--primary", "CLUS1", "--groups", "Cluster", "--ids", "50"},
         {{"NODE1 50", internal}}},
        // The node goes away at its disk read, the first facts the run reads after discovery.
        {"a node lost between its connection and its disk read",
         [&] { prepend(node("CLUS1") / "node.conf", "fault.offline_after_facts = 1"); },
         {"--nodes", "NODE2,CLUS1", "--primary", "NODE2", "--groups", "Cluster", "--ids", "50"},
         {{"CLUS1 50", internal}}},
        {"the service manager down with a solution to install",
         [&] { prepend(node("NODE1") / "node.conf", "fault.scm_open = 5"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "21", "--solution",
          "zelt.soln.vod.server"},
         {{"NODE1 21",
           "failed  Mirel Volume Manager The service msiserver of the computer could not be read "
           "from its service manager, so it was not examined. The service daRuzozuvod of the "
           "computer could not be read from its service manager, so it was not examined. The "
           "service MSIServer of the computer could not be read from its service manager, so it "
           "was not examined."}}},
        {"a service pack build of another type",
         [&] {
             replaceLine(node("CLUS4") / hklm,
                         "\"ServicePackBuild\"=", "\"ServicePackBuild\"=binary:69,18");
         },
         {"--nodes", "CLUS4", "--groups", "MailServer", "--ids", "27"},
         {{"CLUS4 27",
           "failed  Failed to determine the version information for existing Exchange "
           "Services."}}},
        {"the mail server's services denied",
         [&] {
             serviceLine(node("CLUS4"), "W3SVC", "deny_open = 1");
             serviceLine(node("CLUS4"), "aspnet_state", "deny_open = 1");
             serviceLine(node("CLUS4"), "MSExchangeIS", "deny_open = 1");
         },
         {"--nodes", "CLUS4", "--groups", "MailServer", "--ids", "22,23,27"},
         {{"CLUS4 22", "failed  Failed to determine if IIS has been installed."},
          {"CLUS4 23", "failed  Failed to determine if ASP.NET State Service is installed."},
          {"CLUS4 27", "failed  Failed to determine Exchange installation."}}},
        {"a node whose discovery failed, for the database server",
         [&] { prepend(node("CLUS1") / "node.conf", "fault.facts_down = 1"); },
         {"--nodes", "CLUS1", "--groups", "DatabaseServer", "--ids", "44"},
         {{"CLUS1 44", "failed  There was an internal error."}}},
        {"the group membership unread",
         [&] { prepend(node("NODE1") / "node.conf", "fault.accounts_unreadable = 1722"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "10"},
         {{"NODE1 10", internal}}},
        {"the cluster home of another type",
         [&] {
             replaceLine(node("CLUS1") / hklm,
                         "\"HomeDirectory\"=", "\"HomeDirectory\"=binary:43,00");
         },
         {"--nodes", "CLUS1", "--groups", "Cluster", "--ids", "37"},
         {{"CLUS1 37",
           "failed  Cluster triggers Status: Failed Reason: There was an internal error."}}},
        // Values a check's verdict rests on, there but not read as what they are: a verdict of
        // their own where they read, the could-not-tell text where they do not.
        {"a driver signing policy that blocks",
         [&] { addKey(node("NODE1"), driverSigning, "\"Policy\"=binary:02"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "29"},
         {{"NODE1 29",
           "failed  Driver signing policy Status: Failed Reason: The driver signing policy is not "
           "set to ignore or warn."}}},
        {"that policy longer than its byte",
         [&] { addKey(node("NODE1"), driverSigning, "\"Policy\"=binary:02,00,00,00,00"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "29"},
         {{"NODE1 29",
           "failed  Driver signing policy Status: Failed Reason: " + std::string(kInternal)}}},
        {"that policy empty",
         [&] { addKey(node("NODE1"), driverSigning, "\"Policy\"=binary:"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "29"},
         {{"NODE1 29",
           "failed  Driver signing policy Status: Failed Reason: " + std::string(kInternal)}}},
        {"a pending run-once program of expandable text",
         [&] { addKey(node("NODE1"), runOnce, "\"vmrunonce\"=expand_sz:%SystemRoot%\\\\vm.exe"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "21", "--solution",
          "zelt.soln.vod.server"},
         {{"NODE1 21",
           "failed  Mirel Volume Manager RunOnce error The RunOnce program for vmrunonce has not "
           "been executed yet, please login the computer then the program will be executed "
           "automatically."}}},
        {"a pending run-once program of bytes",
         [&] { addKey(node("NODE1"), runOnce, "\"vmrunonce\"=binary:01"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "21", "--solution",
          "zelt.soln.vod.server"},
         {{"NODE1 21",
           "failed  Mirel Volume Manager RunOnce error The RunOnce program for vmrunonce has not "
           "been executed yet, please login the computer then the program will be executed "
           "automatically."}}},
        {"adapters without their DHCP switch",
         [&] {
             const fs::path f = node("NODE1") / "facts.conf";
             writeText(f, eachLine(fileText(f), [](std::string l) {
                           return l.starts_with("DHCPEnabled =") ? std::string() : l;
                       }));
         },
         {"--nodes", "NODE1", "--groups", "Cluster", "--ids", "28"},
         {{"NODE1 28", internal}}},
        {"a service pack that is no number",
         [&] {
             replaceLine(node("NODE1") / "facts.conf",
                         "ServicePackMajorVersion =", "ServicePackMajorVersion = 2x");
         },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "15"},
         {{"NODE1 15",
           "failed  Operating system Status: Failed Reason: " + std::string(kInternal)}}},
        {"a system folder of another type",
         [&] {
             replaceLine(node("NODE1") / hklm,
                         "\"SystemRoot\"=", "\"SystemRoot\"=multi_sz:C:\\\\WINDOWS");
         },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "16", "--solution",
          "zelt.soln.vod.server"},
         {{"NODE1 16", internal}}},
        // The console found by discovery's task list: its version read as text, or not at all.
        {"the earlier console",
         [] {},
         {"--nodes", "LEGACY1", "--groups", "System", "--ids", "32"},
         {{"LEGACY1 32",
           "passed  Calvory Helmview is installed. Installed version: 2.0.00104 .Required "
           "Version: ."}}},
        {"the earlier console's version of another type",
         [&] { replaceLine(node("LEGACY1") / hklm, "\"Version\"=", "\"Version\"=binary:32,00"); },
         {"--nodes", "LEGACY1", "--groups", "System", "--ids", "32"},
         {{"LEGACY1 32", internal}}},
        // Nobody tells what the account's domain is while its controller is away: DESK1's own
        // Administrator is no answer for CORP\\Administrator.
        {"the domain controller away",
         [&] { replaceLine(node("DC1") / "node.conf", "online =", "online = 0"); },
         {"--nodes", "DESK1", "--groups", "System", "--ids", "10"},
         {{"DESK1 10", internal}}},
        // The earlier release's record read whole or not at all: its version of another type or
        // longer than a node's value is no record of another version.
        {"the earlier release's version in bytes",
         [&] { setValue(node("LEGACY1"), legacySolution, "Version", "binary:35,00"); },
         {"--nodes", "LEGACY1", "--ids", "21", "--solution", "zelt.soln.zizod.server"},
         {{"LEGACY1 21", internal}}},
        {"the earlier release's version of several texts",
         [&] { setValue(node("LEGACY1"), legacySolution, "Version", "multi_sz:5.0.00310"); },
         {"--nodes", "LEGACY1", "--ids", "21", "--solution", "zelt.soln.zizod.server"},
         {{"LEGACY1 21", internal}}},
        {"the earlier release's version of 600 characters",
         [&] {
             setValue(node("LEGACY1"), legacySolution, "Version",
                      "sz:5.0.00310" + std::string(588, '0'));
         },
         {"--nodes", "LEGACY1", "--ids", "21", "--solution", "zelt.soln.zizod.server"},
         {{"LEGACY1 21", internal}}},
        // Figures by the one rule: text that is no number, or a number beyond what the check
        // holds, is no reading.
        {"a processor speed that is no number",
         [&] { setValue(node("NODE1"), cpu, "~MHz", "sz:fast"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "12"},
         {{"NODE1 12", internal}}},
        {"a processor speed of leading digits",
         [&] { setValue(node("NODE1"), cpu, "~MHz", "sz:12abc"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "12"},
         {{"NODE1 12", internal}}},
        {"a processor speed beyond 32 bits",
         [&] { setValue(node("NODE1"), cpu, "~MHz", "sz:99999999999"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "12"},
         {{"NODE1 12", internal}}},
        {"a processor speed as text of digits",
         [&] { setValue(node("NODE1"), cpu, "~MHz", "sz:2992"); },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "12"},
         {{"NODE1 12", "passed  The processors for this computer execute at 2992 MHz."}}},
        {"a mail server version that is no number",
         [&] { setValue(node("CLUS4"), exchange, "Services Version", "sz:abc"); },
         {"--nodes", "CLUS4", "--groups", "MailServer", "--ids", "27"},
         {{"CLUS4 27", versionUnknown}}},
        {"a mail server version of leading digits",
         [&] { setValue(node("CLUS4"), exchange, "Services Version", "sz:65abc"); },
         {"--nodes", "CLUS4", "--groups", "MailServer", "--ids", "27"},
         {{"CLUS4 27", versionUnknown}}},
        {"a service pack build that is no number",
         [&] { setValue(node("CLUS4"), exchange, "ServicePackBuild", "sz:abc"); },
         {"--nodes", "CLUS4", "--groups", "MailServer", "--ids", "27"},
         {{"CLUS4 27", versionUnknown}}},
        {"memory of 2^63 bytes",
         [&] {
             setEvery(node("NODE1") / "facts.conf", "TotalPhysicalMemory", "9223372036854775808");
         },
         {"--nodes", "NODE1", "--groups", "System", "--ids", "14"},
         {{"NODE1 14", internal}}},
        // Without the cluster software, or without a trigger folder, no trigger is looked at.
        {"triggers of nodes without them",
         [] {},
         {"--nodes", "NODE1,FRESH1,CLUS2,CLUS1", "--primary", "CLUS1", "--groups", "Cluster",
          "--ids", "37"},
         {{"NODE1 37", "passed"},
          {"FRESH1 37", "passed"},
          {"CLUS2 37", "passed"},
          {"CLUS1 37", "passed  Cluster triggers Status: Passed"}}},
    };
    const std::vector<std::string> touched = {"NODE1", "CLUS1",   "CLUS2", "CLUS3",
                                              "CLUS4", "LEGACY1", "DESK1", "DC1"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const auto saved = save(touched);
        c.arrange();
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--out", (tmp_ / "results.xml").string()});
        const HostRun run = runProgram(program_, args, program_.parent_path());
        restore(touched, saved);
        for (const auto& [row, want] : c.rows) {
            ASSERT_EQ(run.rows.count(row), 1u) << row << "\n" << run.out;
            EXPECT_EQ(run.rows.at(row), want) << row;
        }
    }
}
