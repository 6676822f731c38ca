// mirel-sim: makes, inspects and changes a simulated domain (docs/sim.md).
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/power.h"
#include "platform/sim/cluster.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/wmi_methods.h"

namespace fs = std::filesystem;
using plat::Conf;

#ifndef MIREL_SOURCE_ROOT
// A build can define this ahead of the file. cmdInit joins it with "sim" to find the sample
// domain; the other commands do not read it.
#define MIREL_SOURCE_ROOT ""
#endif

namespace {

// main prints this for help and for an unknown command, and argument errors append it to their
// message. It is kept by hand beside the dispatch chain in main and the option loop in cmdAddNode,
// so a new command or option has to be entered in both places.
const char* kUsage =
    "usage: mirel-sim <command> [<folder>] ...\n"
    "  init <folder>                       copy the sample domain into a new folder\n"
    "  add-node <folder> <NAME> [--x86|--x64] [--os <name>] [--edition <name>]\n"
    "           [--version <major.minor.build>] [--sp <n>] [--domain <NAME>] [--workgroup <NAME>]\n"
    "           [--drive <L>:<size>:<free>]...\n"
    "           [--offline]\n"
    "  set-offline <folder> <NAME> [on|off]\n"
    "  show <folder> <NAME>                node summary\n"
    "  show-registry <folder> <NAME>       the node's hive files\n"
    "  show-products <folder> <NAME>       installed products of the node\n"
    "  show-cluster <folder> <NAME>        groups, resources and their states in a cluster\n"
    "  stage-media <folder> <NAME> <media> [--drive <L>:]\n"
    "                                      put the build's media root (media-root/) or a staged\n"
    "                                      installer folder (media/) on the node: at C:\\Media, "
    "or\n"
    "                                      at the root of the drive given\n"
    "The folder may be left out when MIREL_SIM_ROOT names the domain.\n";

// Thrown by fail and caught in main, which prints the text after "mirel-sim: " and returns the
// code as the exit status. It does not derive from std::exception, so main needs a catch clause of
// its own for it.
struct Failure {
    std::string text;
    // 1 means the operation failed; calls that reject the command line itself pass 2.
    int code = 1;
};

// Leaves by exception instead of exit, so the locals of the running command are destroyed on the
// way to main. Being noreturn, it lets callers dereference an optional straight after the check
// that calls fail.
[[noreturn]] void fail(std::string text, int code = 1) { throw Failure{std::move(text), code}; }

// Takes the folder argument (or MIREL_SIM_ROOT) when args holds one more than the command's
// fixed arguments need, and makes it the process's domain.
fs::path takeFolder(std::vector<std::string>& args, std::size_t fixedAfter, bool mustExist = true) {
    fs::path folder;
    const char* env = std::getenv("MIREL_SIM_ROOT");
    // The count alone decides whether a folder was given. For "show" fixedAfter is 1: two
    // arguments mean folder and node, one argument means the node with the folder taken from
    // MIREL_SIM_ROOT. The folder is erased from the caller's vector, so afterwards args[0] is the
    // command's first own argument in both cases.
    if (args.size() == fixedAfter + 1) {
        folder = args.front();
        args.erase(args.begin());
    } else if (args.size() == fixedAfter && env && *env) {
        folder = env;
    } else {
        fail("wrong arguments (the folder may be left out only when MIREL_SIM_ROOT is set)\n" +
                 std::string(kUsage),
             2);
    }
    // init passes false, because the folder it is about to fill has no sim.conf yet. For the other
    // callers the environment is set here, since later lookups such as findNodeDir and
    // SimCluster::load are given a name and no root. MIREL_SIM_NODE is dropped so that a node
    // chosen in the calling shell does not carry over into this domain.
    if (mustExist) {
        std::error_code ec;
        if (!fs::is_regular_file(folder / "sim.conf", ec))
            fail(folder.string() + " is not a simulated domain (no sim.conf)");
        ::setenv("MIREL_SIM_ROOT", folder.c_str(), 1);
        ::unsetenv("MIREL_SIM_NODE");
    }
    return folder;
}

// The name becomes a folder under nodes, a conf value, an entry in a comma-separated list and
// unescaped hive text. Allowing no dot, slash, comma, quote or backslash keeps it a single plain
// token in each of these places. The ranges are spelled out so that the answer does not depend on
// the C locale, as isalnum would.
bool validNodeName(const std::string& n) {
    if (n.empty() || n.size() > 15) return false;
    return std::all_of(n.begin(), n.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    });
}

// Finds the folder of an existing node or ends the command. The root serves the message alone; the
// lookup gets just the name, so MIREL_SIM_ROOT must have been set before, which takeFolder does.
fs::path nodeDir(const fs::path& root, const std::string& name) {
    auto dir = plat::findNodeDir(plat::fromUtf8(name));
    if (!dir) fail("no node '" + name + "' in " + root.string());
    return *dir;
}

// For files the command cannot go on without: a failed load ends it with the reason Conf::load
// gave. Where a missing file is acceptable, cmdAddNode calls Conf::load directly and tests the
// result.
Conf loadConf(const fs::path& file) {
    std::string err;
    auto c = Conf::load(file, &err);
    if (!c) fail(err);
    return *c;
}

// Turns a failed save into a Failure, so that a command does not report success for a change that
// was not written.
void saveConf(const Conf& c, const fs::path& file) {
    if (!c.save(file)) fail("cannot write " + file.string());
}

// Uses a larger unit only when the size is a whole multiple of it, so nothing is rounded away:
// 42949672960 gives "40 GB", 1610612736 is no whole number of GB and gives "1536 MB", and 1000
// gives "1000 bytes". Zero falls through to "0 bytes".
std::string human(std::uint64_t bytes) {
    char buf[64];
    if (bytes >= (1ull << 30) && bytes % (1ull << 30) == 0)
        std::snprintf(buf, sizeof buf, "%llu GB", (unsigned long long)(bytes >> 30));
    else if (bytes >= (1ull << 20) && bytes % (1ull << 20) == 0)
        std::snprintf(buf, sizeof buf, "%llu MB", (unsigned long long)(bytes >> 20));
    else
        std::snprintf(buf, sizeof buf, "%llu bytes", (unsigned long long)bytes);
    // The longest text is 20 digits and " bytes", well inside the 64 characters; the return copies
    // it into a string before the buffer goes.
    return buf;
}

int cmdInit(std::vector<std::string> args) {
    // With mustExist false the environment is left alone, which is why the closing message tells
    // the user how to export the new root.
    fs::path folder = takeFolder(args, 0, false);
    if (!args.empty()) fail("init takes one folder\n" + std::string(kUsage), 2);
    fs::path sample = fs::path(MIREL_SOURCE_ROOT) / "sim";
    std::error_code ec;
    if (std::string(MIREL_SOURCE_ROOT).empty() || !fs::is_regular_file(sample / "sim.conf", ec))
        fail("the sample domain is missing (looked for " + sample.string() + "/sim.conf)");
    if (fs::exists(folder, ec) && !fs::is_empty(folder, ec))
        fail(folder.string() + " exists and is not empty; init wants a new or empty folder");
    // Makes missing parents too, and accepts a folder that is already there, which the check above
    // has found to be empty.
    fs::create_directories(folder, ec);
    if (ec) fail("cannot make " + folder.string() + ": " + ec.message());
    // The ".keep" files only hold empty folders in the source tree.
    for (auto it = fs::recursive_directory_iterator(sample, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // The path below the sample is kept below the new folder, so sim/nodes/X lands in
        // <folder>/nodes/X. The iterator visits a directory before its contents, so the target
        // directory is made before the files that go into it.
        fs::path to = folder / fs::relative(it->path(), sample);
        if (it->is_directory())
            fs::create_directories(to, ec);
        else if (it->path().filename() != ".keep")
            fs::copy_file(it->path(), to, ec);
    }
    if (ec) fail("cannot copy the sample domain into " + folder.string() + ": " + ec.message());
    for (const auto& e : fs::directory_iterator(folder / "nodes", ec))
        if (e.is_directory() && !plat::makeNodeFolders(e.path()))
            fail("cannot make the folders of " + e.path().string());
    // The export line carries the absolute path, so it still holds after the user changes the
    // working folder.
    std::printf("simulated domain made in %s\nuse it with: export MIREL_SIM_ROOT=%s\n",
                folder.c_str(), fs::absolute(folder).c_str());
    return 0;
}

// A hive value's text: backslashes and quotes escaped.
std::string hiveText(const std::string& text) {
    // The escape goes in front of the character it protects: a"b becomes a\"b, and C:\X becomes
    // C:\\X. Other characters pass unchanged.
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// The HKLM hive a new server holds: the version keys, program and shared folders the discovery
// reads (both views on a 64-bit node), the common application data folder, the environment.
std::string newNodeHive(const std::string& name, const std::string& arch, const std::string& osName,
                        unsigned major, unsigned minor, unsigned build, const std::string& sp) {
    // True for a 64-bit node, which gets the Wow6432Node keys, the registry's 32-bit view, besides
    // the plain ones.
    const bool wide = arch != "x86";
    // The name goes in without hiveText here and under ComputerName, which relies on cmdAddNode
    // having passed it through validNodeName first.
    std::string h = "; HKEY_LOCAL_MACHINE of " + name + ", made by mirel-sim add-node.\n\n";
    h += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion]\n";
    h += "\"ProductName\"=sz:" + hiveText(osName) + "\n";
    h += "\"CurrentVersion\"=sz:" + std::to_string(major) + "." + std::to_string(minor) + "\n";
    h += "\"CurrentBuildNumber\"=sz:" + std::to_string(build) + "\n";
    // Service pack "0" means none, so the value is left out instead of reading "Service Pack 0".
    if (sp != "0") h += "\"CSDVersion\"=sz:Service Pack " + hiveText(sp) + "\n";
    // Four backslashes in the C++ literal are two in the hive and one in the value, the same
    // escaping hiveText applies to variable text: the value here is C:\WINDOWS.
    h += "\"SystemRoot\"=sz:C:\\\\WINDOWS\n\n";
    h += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n";
    h += "\"ProgramFilesDir\"=sz:C:\\\\Program Files\n";
    h += "\"CommonFilesDir\"=sz:C:\\\\Program Files\\\\Common Files\n\n";
    // The Uninstall key is written with no values, so that it exists on a node with nothing
    // installed.
    h += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall]\n\n";
    h += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell "
         "Folders]\n";
    h += "\"Common AppData\"=sz:C:\\\\ProgramData\n\n";
    if (wide) {
        h += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion]\n";
        h += "\"ProgramFilesDir (x86)\"=sz:C:\\\\Program Files (x86)\n";
        h += "\"CommonFilesDir (x86)\"=sz:C:\\\\Program Files (x86)\\\\Common Files\n\n";
        h += "[HKEY_LOCAL_"
             "MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall]"
             "\n\n";
    }
    h += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\n";
    h += "\"ComputerName\"=sz:" + name + "\n\n";
    h += "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment]\n";
    // Typed expand_sz, so the text keeps %SystemRoot% for the reader to expand, in place of a
    // fixed path.
    h += "\"TEMP\"=expand_sz:%SystemRoot%\\\\TEMP\n";
    h += "\"TMP\"=expand_sz:%SystemRoot%\\\\TEMP\n";
    h += "\"OS\"=sz:Windows_NT\n";
    h += std::string("\"PROCESSOR_ARCHITECTURE\"=sz:") +
         (arch == "x86"    ? "x86"
          : arch == "ia64" ? "IA64"
                           : "AMD64") +
         "\n\n";
    h += "; end of registry hive\n";
    return h;
}

// Works in three stages: reads the options, fills in what was left out from the domain's own
// files, then writes the node's folders, node.conf, hive and, last, its entry in the domain.
// takeFolder does not fit here, because the number of options varies and so the argument count
// cannot show whether a folder was given.
int cmdAddNode(std::vector<std::string> args) {
    // The folder is the first argument unless it is the node name itself (then MIREL_SIM_ROOT).
    fs::path root;
    // The second argument tells the two forms apart: in "add-node dom N1 --x86" it is a name, so
    // the first is the folder; in "add-node N1 --x86" it is an option, so the first is the node.
    if (args.size() >= 2 && args[1][0] != '-') {
        root = args[0];
        args.erase(args.begin());
    } else if (const char* env = std::getenv("MIREL_SIM_ROOT"); env && *env) {
        root = env;
    } else {
        fail("no domain folder: pass one or set MIREL_SIM_ROOT\n" + std::string(kUsage), 2);
    }
    std::error_code ec;
    if (!fs::is_regular_file(root / "sim.conf", ec))
        fail(root.string() + " is not a simulated domain (no sim.conf)");
    ::setenv("MIREL_SIM_ROOT", root.c_str(), 1);
    // Checked after the folder has been removed, so args[0] is the node name from here on.
    if (args.empty()) fail("add-node needs a node name\n" + std::string(kUsage), 2);
    std::string name = args[0];
    if (!validNodeName(name))
        fail("'" + name + "' is not a node name (1 to 15 letters, digits, '-' or '_')", 2);
    // The lookup reads the domain through the environment, so MIREL_SIM_ROOT has to be set above
    // this line. Stopping here keeps an existing node's files from being overwritten further down.
    if (plat::findNodeDir(plat::fromUtf8(name))) fail("node '" + name + "' exists already");

    // Defaults the media supports: an x64 Windows Server 2003 Enterprise Edition with SP2.
    std::string arch = "x64", osName = "Windows Server 2003", version = "5.2.3790", sp = "2";
    std::string edition = "Enterprise Edition";
    std::string domain, workgroup;
    bool online = true;
    // Letter, size and free space, the last two in bytes.
    std::vector<std::tuple<char, std::uint64_t, std::uint64_t>> drives;
    // Starts at 1 because args[0] is the node name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Gives the argument after the option and moves the loop index onto it, so the loop does
        // not read the value as an option of its own. An option at the end of the line has no
        // value and fails.
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size()) fail(a + " needs a value", 2);
            return args[++i];
        };
        if (a == "--x86")
            arch = "x86";
        else if (a == "--x64")
            arch = "x64";
        else if (a == "--os")
            osName = value();
        else if (a == "--edition")
            edition = value();
        else if (a == "--version")
            version = value();
        else if (a == "--sp")
            sp = value();
        else if (a == "--domain")
            domain = value();
        else if (a == "--workgroup")
            workgroup = value();
        else if (a == "--offline")
            online = false;
        else if (a == "--drive") {
            std::string d = value();
            // For "D:40GB:10GB" c1 is 1 and c2 is 6, so the size is the four characters from
            // position 2, "40GB", and the free space is what follows position 6, "10GB". Requiring
            // c1 to be 1 forces a single letter and also rejects an empty value before d[0] is
            // looked at.
            std::size_t c1 = d.find(':'), c2 = d.find(':', c1 == std::string::npos ? 0 : c1 + 1);
            std::uint64_t size = 0, free = 0;
            if (c1 != 1 || c2 == std::string::npos || !std::isalpha((unsigned char)d[0]) ||
                !plat::parseByteSize(d.substr(2, c2 - 2), size) ||
                !plat::parseByteSize(d.substr(c2 + 1), free) || free > size)
                fail("--drive wants <letter>:<size>:<free>, e.g. C:40GB:10GB (got '" + d + "')", 2);
            // The letter is stored in upper case, since it becomes both the conf value and the
            // name of the folder under drives.
            drives.emplace_back(char(std::toupper((unsigned char)d[0])), size, free);
        } else
            fail("unknown option '" + a + "'\n" + std::string(kUsage), 2);
    }
    // Both names become file names and conf values: keep them to the plain NetBIOS form.
    if (!domain.empty() && !validNodeName(domain))
        fail("'" + domain + "' is not a domain name (1 to 15 letters, digits, '-' or '_')", 2);
    if (!workgroup.empty() && !validNodeName(workgroup))
        fail("'" + workgroup + "' is not a workgroup name (1 to 15 letters, digits, '-' or '_')",
             2);
    unsigned major = 0, minor = 0, build = 0;
    // All three numbers must be read: "5.2.3790" gives 5, 2 and 3790, while "5.2" yields two and
    // is refused.
    if (std::sscanf(version.c_str(), "%u.%u.%u", &major, &minor, &build) != 3)
        fail("--version wants <major.minor.build>, e.g. 5.2.3790", 2);
    // With no --drive the node gets a C: of 40 GB with 20 GB free. The vector is therefore not
    // empty when the conf sections and the drive folders are made from it.
    if (drives.empty()) drives.emplace_back('C', 40ull << 30, 20ull << 30);

    // The next free address 127.0.1.N.
    int highest = 0;
    for (const auto& e : fs::directory_iterator(root / "nodes", ec)) {
        auto c = Conf::load(e.path() / "node.conf");
        if (!c) continue;
        std::string addr = c->top().value("address");
        if (addr.rfind("127.0.1.", 0) == 0)
            highest = std::max(highest, std::atoi(addr.c_str() + 8));
    }
    // Reached when neither option was given. With both given, --domain decides, because the code
    // below tests domain first and reads workgroup only when domain is empty.
    if (domain.empty() && workgroup.empty()) {
        // Join the local node's domain.
        Conf sim = loadConf(root / "sim.conf");
        // A local node that is missing, cannot be read or is itself in a workgroup leaves domain
        // empty, and the new node then goes into "WORKGROUP".
        auto local = plat::findNodeDir(plat::fromUtf8(sim.top().value("local_node")));
        if (local) {
            auto lc = Conf::load(*local / "node.conf");
            if (lc && lc->top().value("workgroup") != "1") domain = lc->top().value("domain");
        }
        if (domain.empty()) workgroup = "WORKGROUP";
    }
    std::string dns;
    if (!domain.empty()) {
        // An existing domain's dns_name is used so that its nodes agree on it. Without one the
        // name is built from the domain: "CORP" gives "corp.example.test".
        auto dc = Conf::load(root / "domains" / (domain + ".conf"));
        dns = dc ? dc->top().value("dns_name") : std::string();
        if (dns.empty())
            dns = plat::toUtf8(plat::toLowerAscii(plat::fromUtf8(domain))) + ".example.test";
    }

    Conf c;
    c.top().set("name", name);
    c.top().set("online", online ? "1" : "0");
    c.top().set("address", "127.0.1." + std::to_string(highest + 1));
    if (!domain.empty()) {
        c.top().set("domain", domain);
        c.top().set("dns_domain", dns);
    } else {
        // A workgroup's name is stored under the same "domain" key, and "workgroup" = 1 tells the
        // two apart. cmdShow reads it back the same way.
        c.top().set("domain", workgroup);
        c.top().set("workgroup", "1");
    }
    c.top().set("role", "server");
    // Each section is filled before the next add, so the code does not depend on an earlier
    // reference staying valid while the conf grows.
    auto& os = c.add("os");
    os.set("name", osName);
    os.set("edition", edition);
    os.set("major", std::to_string(major));
    os.set("minor", std::to_string(minor));
    os.set("build", std::to_string(build));
    os.set("service_pack", sp);
    os.set("product_type", "3");
    os.set("language", "1033");
    os.set("architecture", arch);
    os.set("windows_folder", "C:\\WINDOWS");
    // Free memory as a server of the sample has it (the configuration checks read it).
    auto& memory = c.add("memory");
    memory.set("free_physical", "1048576");
    memory.set("free_virtual", "2097152");
    for (auto& [letter, size, free] : drives) {
        auto& d = c.add("drive");
        d.set("letter", std::string(1, letter));
        d.set("type", "fixed");
        d.set("size", std::to_string(size));
        d.set("free", std::to_string(free));
        d.set("file_system", "NTFS");
    }
    fs::path dir = root / "nodes" / name;
    for (auto& [letter, size, free] : drives)
        fs::create_directories(dir / "drives" / std::string(1, letter), ec);
    if (ec || !plat::makeNodeFolders(dir)) fail("cannot make the folders of " + dir.string());
    // Saved after the folders are made, as the node's own folder must exist to take the file.
    saveConf(c, dir / "node.conf");
    if (!plat::writeFileAtomic(dir / "registry" / "HKLM.reg",
                               newNodeHive(name, arch, osName, major, minor, build, sp)))
        fail("cannot write " + (dir / "registry" / "HKLM.reg").string());
    if (domain.empty()) {
        // Outside the domain its administrators do not reach it: the current user administers
        // the workgroup computer with an account of the same name and password.
        const std::string user = loadConf(root / "sim.conf").top().value("user");
        Conf security;
        auto& admin = security.add("user");
        admin.set("name", "Administrator");
        auto& admins = security.add("group");
        // With user "ann" the members read "Administrator, ann"; with no user in sim.conf the
        // built-in account stands alone.
        admins.set("name", "Administrators");
        admins.set("sid", "S-1-5-32-544");
        admins.set("members", user.empty() ? "Administrator" : "Administrator, " + user);
        saveConf(security, dir / "security.conf");
    }

    if (!domain.empty()) {
        // List the computer in its domain.
        fs::path df = root / "domains" / (domain + ".conf");
        // A domain file that exists but cannot be loaded ends the command instead of being
        // replaced by a new one. A domain without a file starts from an empty Conf and gets its
        // name, dns_name and forest below.
        Conf d = fs::exists(df, ec) ? loadConf(df) : Conf();
        if (!d.top().get("name")) {
            d.top().set("name", domain);
            d.top().set("dns_name", dns);
            d.top().set("forest", dns);
        }
        // Appends to the list: "A, B" becomes "A, B, N1", and an empty list becomes just "N1". No
        // separator needs escaping, since validNodeName allows no comma.
        std::string comps = d.top().value("computers");
        d.top().set("computers", comps.empty() ? name : comps + ", " + name);
        saveConf(d, df);
    }
    std::printf("node %s added (%s, %s, address 127.0.1.%d)\n", name.c_str(), osName.c_str(),
                arch.c_str(), highest + 1);
    return 0;
}

int cmdSetOffline(std::vector<std::string> args) {
    // takeFolder has to know the number of own arguments beforehand, so a last word of "on" or
    // "off" is counted first. "set-offline N1 off" then means the node N1 with the folder from the
    // environment, while "set-offline dom N1" means a folder and a node.
    std::size_t fixed = (!args.empty() && (args.back() == "on" || args.back() == "off")) ? 2 : 1;
    fs::path root = takeFolder(args, fixed);
    if (args.empty() || args.size() > 2)
        fail("set-offline needs a node name\n" + std::string(kUsage), 2);
    // Without a last word the node is taken offline.
    bool offline = true;
    if (args.size() == 2) {
        if (args[1] == "on")
            offline = true;
        else if (args[1] == "off")
            offline = false;
        else
            fail("set-offline takes 'on' or 'off', not '" + args[1] + "'", 2);
    }
    fs::path dir = nodeDir(root, args[0]);
    Conf c = loadConf(dir / "node.conf");
    // The command speaks of offline and the conf of online, so the value is turned round: "on"
    // writes online = 0. The conf is loaded whole, this one key is changed and it is written back.
    c.top().set("online", offline ? "0" : "1");
    saveConf(c, dir / "node.conf");
    std::printf("node %s is %s\n", dir.filename().c_str(), offline ? "offline" : "online");
    return 0;
}

int cmdShow(std::vector<std::string> args) {
    fs::path root = takeFolder(args, 1);
    if (args.size() != 1) fail("show needs a node name\n" + std::string(kUsage), 2);
    fs::path dir = nodeDir(root, args[0]);
    std::string err;
    auto bytes = plat::readFileBytes(dir / "node.conf");
    if (!bytes) fail("cannot read " + (dir / "node.conf").string());
    // Goes through parseNodeConf, not the plain Conf, so the summary shows the node's parsed
    // fields and a conf the parser refuses is reported with its reason.
    auto n = plat::parseNodeConf(*bytes, plat::fromUtf8(dir.filename().string()), &err);
    if (!n) fail((dir / "node.conf").string() + ": " + err);
    using plat::toUtf8;
    Conf sim = loadConf(root / "sim.conf");
    // sim.conf may spell the local node in another case than its folder, so the comparison ignores
    // case.
    bool local = plat::iequals(sim.top().value("local_node"), dir.filename().string());
    std::printf("node:          %s%s\n", toUtf8(n->name).c_str(), local ? " (local)" : "");
    std::printf("online:        %s\n", n->online ? "yes" : "no");
    std::printf("address:       %s\n", toUtf8(n->address).c_str());
    if (n->workgroup)
        std::printf("workgroup:     %s\n", toUtf8(n->domain).c_str());
    else
        std::printf("domain:        %s (%s)\n", toUtf8(n->domain).c_str(),
                    toUtf8(n->dnsDomain).c_str());
    std::printf("role:          %s\n", toUtf8(n->role).c_str());
    std::wstring os = n->osName + (n->osEdition.empty() ? L"" : L" " + n->osEdition);
    std::printf("os:            %s %u.%u.%u", toUtf8(os).c_str(), n->osMajor, n->osMinor,
                n->osBuild);
    // Service pack 0 prints nothing. The os line is still open at this point; the newline that
    // ends it begins the architecture text.
    if (n->servicePack) std::printf(" Service Pack %u", n->servicePack);
    std::printf("\narchitecture:  %s\n", n->architecture == 9   ? "x64"
                                         : n->architecture == 6 ? "ia64"
                                                                : "x86");
    std::printf("language:      %u\n", n->language);
    for (const auto& d : n->drives)
        std::printf("drive %c:      %s, %s, %s free%s%s\n", char(d.letter), toUtf8(d.type).c_str(),
                    human(d.size).c_str(), human(d.free).c_str(), d.label.empty() ? "" : ", label ",
                    toUtf8(d.label).c_str());
    for (const auto& u : n->refusedUsers) std::printf("refuses:       %s\n", toUtf8(u).c_str());
    for (const auto& [k, v] : n->faults)
        std::printf("fault:         %s = %s\n", k.c_str(), v.c_str());
    return 0;
}

int cmdShowRegistry(std::vector<std::string> args) {
    fs::path root = takeFolder(args, 1);
    if (args.size() != 1) fail("show-registry needs a node name\n" + std::string(kUsage), 2);
    fs::path dir = nodeDir(root, args[0]) / "registry";
    std::vector<fs::path> files;
    std::error_code ec;
    // Names that begin with a dot are skipped, so they are neither checked nor printed as hives.
    for (const auto& e : fs::directory_iterator(dir, ec))
        if (e.path().filename().string()[0] != '.') files.push_back(e.path());
    if (ec) fail("cannot read " + dir.string() + ": " + ec.message());
    // Directory order is unspecified; sorting makes the output the same from run to run.
    std::sort(files.begin(), files.end());
    // Every hive is read whole first: a damaged one (a directory or a loop in its place, a cut
    // or broken file) is named, never shown as an empty or partial registry.
    for (const auto& f : files) {
        // Checking in a loop of its own, before the first byte is printed, means that a damaged
        // second hive does not leave the first one already on the output.
        std::string why;
        if (!plat::checkHiveFile(f, &why)) fail(why);
    }
    for (const auto& f : files) {
        auto bytes = plat::readFileBytes(f);
        if (!bytes) fail("cannot read " + f.string());
        // The heading appears only when there are several files, so a single hive comes out as its
        // own text.
        if (files.size() > 1) std::printf("==> %s <==\n", f.filename().c_str());
        // Written by length, so a zero byte in the file does not cut the output short.
        std::fwrite(bytes->data(), 1, bytes->size(), stdout);
        // A file without a final newline gets one, so the next heading starts on its own line.
        if (!bytes->empty() && bytes->back() != '\n') std::putchar('\n');
    }
    return 0;
}

int cmdShowProducts(std::vector<std::string> args) {
    fs::path root = takeFolder(args, 1);
    if (args.size() != 1) fail("show-products needs a node name\n" + std::string(kUsage), 2);
    fs::path dir = nodeDir(root, args[0]);
    std::vector<plat::ConfSection> products;
    std::string why;
    // A failed read ends the command with its reason, so it is not mistaken for a node with no
    // products.
    if (!plat::pkgstore::readProducts(dir, products, &why)) fail(why);
    for (const auto& p : products)
        std::printf("%s  %s  %s\n", p.value("code").c_str(), p.value("name").c_str(),
                    p.value("version").c_str());
    // What was asked of the node without running anything on the host.
    for (const auto& r : plat::powerRequests(dir))
        std::printf("%s requested by %s at %s\n", plat::toUtf8(r.action).c_str(),
                    plat::toUtf8(r.requestedBy).c_str(), plat::toUtf8(r.time).c_str());
    for (const auto& p : plat::recordedProcesses(dir))
        std::printf("process %u: %s\n", p.processId, plat::toUtf8(p.commandLine).c_str());
    return 0;
}

int cmdStageMedia(std::vector<std::string> args) {
    // Zero stands for no --drive; it is passed on to stageMedia and picks C:\Media in the closing
    // message.
    wchar_t drive = 0;
    // The option may stand anywhere, so it is taken out before takeFolder counts arguments. From
    // "dom N1 media --drive D:" three arguments remain, of which takeFolder removes the folder and
    // leaves the node and the media.
    for (auto it = args.begin(); it != args.end();) {
        if (*it != "--drive") {
            ++it;
            continue;
        }
        if (it + 1 == args.end()) fail("--drive needs a drive (D:)\n" + std::string(kUsage), 2);
        const std::string& d = *(it + 1);
        if (d.size() < 1 || d.size() > 2 || !std::isalpha(static_cast<unsigned char>(d[0])) ||
            (d.size() == 2 && d[1] != ':'))
            fail("--drive takes a drive letter (D:), not " + d, 2);
        drive = wchar_t(std::toupper(static_cast<unsigned char>(d[0])));
        // Removes the option and its value and goes on at the element after them. The reference d
        // is invalid from here, which is why the letter is taken from it first.
        it = args.erase(it, it + 2);
    }
    fs::path root = takeFolder(args, 2);
    if (args.size() != 2)
        fail("stage-media needs a node and a media folder\n" + std::string(kUsage), 2);
    fs::path dir = nodeDir(root, args[0]);
    std::string why;
    if (!plat::stageMedia(dir, args[1], &why, drive)) fail(why);
    std::string where = drive ? std::string(1, char(drive)) + ":\\" : "C:\\Media";
    std::printf("media of %s staged on %s at %s\n", args[1].c_str(), args[0].c_str(),
                where.c_str());
    return 0;
}

// "CLUS1 online, CLUS2 offline": the object's state on each system of the cluster.
std::string clusterStates(const plat::SimCluster& c, const plat::ConfSection& object) {
    std::string out;
    for (const auto& sys : c.systems()) {
        if (!out.empty()) out += ", ";
        out += sys + " " + plat::clusterStateWord(c.state(object, sys));
    }
    return out;
}

int cmdShowCluster(std::vector<std::string> args) {
    // The returned path is not needed; the call is made for its effects, removing the folder from
    // args and setting the environment before the cluster is loaded by name.
    takeFolder(args, 1);
    if (args.size() != 1) fail("show-cluster needs a cluster name\n" + std::string(kUsage), 2);
    std::string why;
    auto c = plat::SimCluster::load(args[0], &why);
    if (!c) fail(why);
    std::string systems;
    for (const auto& s : c->systems()) systems += (systems.empty() ? "" : ", ") + s;
    std::printf("cluster %s: %s\n", c->name().c_str(), systems.c_str());
    auto resources = c->resources();
    // Shared by the two loops below, so a resource prints alike whether or not its group is known.
    auto showResource = [&](const plat::ConfSection& r) {
        std::printf("  resource %s (%s): %s\n", r.value("name").c_str(), r.value("type").c_str(),
                    clusterStates(*c, r).c_str());
    };
    for (const auto* g : c->groups()) {
        std::printf("group %s: %s\n", g->value("name").c_str(), clusterStates(*c, *g).c_str());
        for (const auto* r : resources)
            if (r->value("group") == g->value("name")) showResource(*r);
    }
    // A resource may name a group the cluster does not define. It would match no group in the loop
    // above, so it is listed here with the name it gives.
    for (const auto* r : resources)
        if (!c->group(r->value("group"))) {
            std::printf("resource of no group %s:\n", r->value("group").c_str());
            showResource(*r);
        }
    for (const auto& q : c->requests())
        std::printf("online %s on %s requested by %s at %s\n", q.group.c_str(), q.system.c_str(),
                    q.requestedBy.c_str(), q.time.c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Help that was asked for goes to stdout with status 0. A call without a command is an error:
    // the same text goes to stderr with status 2. The argc test also comes first so that argv[1]
    // is not read when it is absent.
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string cmd = argv[1];
    // argc is at least 2 here, so the range is valid and simply empty when nothing follows the
    // command. Commands take the vector by value and may remove elements from their own copy.
    std::vector<std::string> args(argv + 2, argv + argc);
    try {
        if (cmd == "init") return cmdInit(args);
        if (cmd == "add-node") return cmdAddNode(args);
        if (cmd == "set-offline") return cmdSetOffline(args);
        if (cmd == "show") return cmdShow(args);
        if (cmd == "show-registry") return cmdShowRegistry(args);
        if (cmd == "show-products") return cmdShowProducts(args);
        if (cmd == "show-cluster") return cmdShowCluster(args);
        if (cmd == "stage-media") return cmdStageMedia(args);
        std::fprintf(stderr, "mirel-sim: unknown command '%s'\n%s", cmd.c_str(), kUsage);
        return 2;
    } catch (const Failure& f) {
        std::fprintf(stderr, "mirel-sim: %s\n", f.text.c_str());
        return f.code;
    } catch (const std::exception& e) {
        // Catches what the standard library throws, such as the filesystem calls made without an
        // error_code, so those failures also end with a message and status 1.
        std::fprintf(stderr, "mirel-sim: %s\n", e.what());
        return 1;
    }
}
