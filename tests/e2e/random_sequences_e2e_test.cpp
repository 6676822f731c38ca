// Generated sequences of silent runs over the whole space: every solution of the media (1, 2, 3,
// 6, 7) on the ten sample nodes, modes 1 to 5, option texts good and bad (none, one, pairs, all,
// unknown, repeated, wrong case, empty items), an install folder on D: or one up to the longest
// the runner takes (on C: or D:, with blanks and characters beyond ASCII), REBOOT=1, a node
// offline for one step, a package that fails for one step, a node half that cannot start for one
// step, identical repeats, the node's data disturbed (a component record without its code or with
// one of another form, the product store cut to its head and end lines, a solution record
// emptied, other programs' uninstall entries with values of every type and length), and
// disturbances: held where its node half writes to the node (a point of a
// package's change in the product store, the record of operations, a solution, option, component
// or dependents' record, an uninstall entry, its n-th change of the registry, or a random moment
// of its run), the run's node half or master is killed there, the master gets Ctrl+C once or twice,
// the node goes offline until the node half ended, or a second run starts against the node. Most
// steps are drawn from what the node holds, so sequences go deep. The test keeps a model of each
// node (its solutions, options and maintenance packs) and after every step checks the node against
// the model and against invariants that hold whatever the run did; a failed or disturbed run leaves
// the node as it was, or in part, which the next run of the same operation completes, and the first
// run that succeeds on a solution left in part leaves the node as its records say. A run over data
// no reader can take is refused and changes nothing; what a run wrote, or another program keeps,
// the node's next discovery reads (a long folder or a foreign entry is followed by a run there).
//
// The normal suite runs two seeds and the sequences that once failed. By hand:
//   MIREL_RANDOM_SEEDS=a-b      that range of seeds, MIREL_RANDOM_STEPS steps each (default 30)
//   MIREL_RANDOM_REPLAY='...'   one sequence, as a report writes it ("NODE1/2/1 -> NODE1/2/5")
//   MIREL_RANDOM_KEEP_GOING=1   go on after a violation, reporting each new one
//   MIREL_RANDOM_SHRINK=1       shorten a failing seed's sequence to the steps that break it
//   MIREL_RANDOM_TOTALS=<file>  append the totals and reports to the file
//   MIREL_RANDOM_SHOW=1         print each sequence with the node after each step, clean too
//   MIREL_RANDOM_NO_READ_BACK=1 draw neither long install folders nor other programs' entries
// scripts/random-sequences runs a range on several processes and adds up the totals. A failing
// seed prints its sequence, the broken invariants and the node; its shortest sequence joins the
// list below.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <tuple>

#include "e2e/node_state_testing.h"
#include "platform/sim/conf.h"
#include "support/built_files_testing.h"
#include "support/test_part.h"

using namespace silentrun;
using nodestate::folded;
using nodestate::Whole;

namespace {

// ---- the media as the sequences see it

constexpr const char* kRelease = "{fbe92ddb-c796-4ac7-b2a1-be2c0f9d2855}";
constexpr const char* kEarlierRelease = "{a81c64f0-3e29-4b75-9d0c-6e4f2b17a895}";
// The earlier release's solution (the volume manager 5.0 on LEGACY1), as the model names it.
constexpr const char* kEarlier = "50";

// Product codes by architecture: x86, x64.
struct Code {
    const char* x86;
    const char* x64;
    std::string of(bool x64Node) const { return folded(x64Node ? x64 : x86); }
};
const Code kRuntime{"{BC45557D-18F4-498F-A6B0-E7BABB009AC4}",
                    "{8786D94C-8631-461C-A730-34C99A040B14}"};
const Code kVolumeManager{"{F26E4FFD-7403-46CB-975E-09354B23C115}",
                          "{0FAD8FC4-A8BE-4A2F-8547-199DF40B3E94}"};
const Code kReplication{"{96BF206E-7BBC-4269-AEE7-0696E1D3C23F}",
                        "{490E14E9-16C6-4251-BFCB-DCD54807DC20}"};
const Code kRulo{"{9BFB362D-1121-4A2B-95EC-1F12686C8744}",
                 "{0B5FFD13-DA2D-4C91-904B-D88833D56DF4}"};
const Code kMailAgent{"{B9440F27-9020-4BF2-BFFE-5ADD25EEF7BF}",
                      "{7B61C718-270F-4B93-8CDE-205D37D736A1}"};
const Code kDbAgent{"{79D36AAB-B433-446C-A949-5AEFAFC3222B}",
                    "{455D7B63-4B54-42EF-BFCB-ED5D5E2A69DC}"};
const Code kConsole{"{800E8D24-40A9-400F-AD94-E49794C60FC7}",
                    "{800E8D24-40A9-400F-AD94-E49794C60FC7}"};
const std::string kHotfix = folded("{538F3B7E-1D33-47C6-9527-521C18E7D6C4}");
const std::string kEarlierVolumeManager = folded("{D4A81E37-2B9C-4F65-8E03-1C7B9A5D2F48}");
const std::string kEarlierEntry = folded("{57A0E3C1-94B2-4D6F-8E17-2C5D9B0A6F43}");

// The product code a component record stands for when it names none (or an empty one): the
// component's own; "" for a component without a package of its own.
std::string ownCode(const std::string& component) {
    if (component == "zelt.comp.console") return folded(kConsole.x64);
    const std::pair<const char*, const Code*> kinds[] = {
        {"zelt.comp.runtime.", &kRuntime},     {"zelt.comp.vm.", &kVolumeManager},
        {"zelt.comp.nrp.", &kReplication},     {"zelt.comp.rulo.", &kRulo},
        {"zelt.comp.mailagent.", &kMailAgent}, {"zelt.comp.dbagent.", &kDbAgent}};
    for (const auto& [prefix, code] : kinds)
        if (component.rfind(prefix, 0) == 0) {
            const std::string arch = component.substr(std::strlen(prefix));
            if (arch == "x64" || arch == "x86") return code->of(arch == "x64");
        }
    return "";
}

struct Solution {
    std::string word;  // SOLUTION=
    std::string id;
    std::string guid;              // its uninstall entry
    std::string folder;            // its type folder ("" or "addons")
    std::set<std::string> offers;  // option words
    std::string parent;            // the solution an add-on needs ("" for none)
};
const std::vector<Solution> kSolutions = {
    {"1",
     "zelt.soln.vod.server",
     folded("{DBC40297-D89E-45E9-9EDA-A46F7DB00009}"),
     "",
     {"MPL", "BLINKCOPY", "NRP"},
     ""},
    {"2",
     "zelt.soln.zizod.server",
     folded("{72A47B71-80B8-4F20-BE5C-4B5196E64150}"),
     "",
     {"MPL", "BLINKCOPY", "NRP", "WAC"},
     ""},
    {"3", "zelt.soln.dm.gui", folded("{96FE5544-AF40-4754-9FF2-0DED172B0623}"), "", {}, ""},
    {"6",
     "zelt.soln.mail.server",
     folded("{C7656D80-4036-4105-9377-3AD5735F17E0}"),
     "addons",
     {},
     "2"},
    {"7",
     "zelt.soln.db.server",
     folded("{FBF36D8B-2F3C-4A6C-8FDC-A27E5DCB9EB2}"),
     "addons",
     {},
     "2"},
};
const Solution* solution(const std::string& word) {
    for (const Solution& s : kSolutions)
        if (s.word == word) return &s;
    return nullptr;
}
const Solution* solutionById(const std::string& id) {
    for (const Solution& s : kSolutions)
        if (s.id == id) return &s;
    return nullptr;
}

const char* const kOptionWords[] = {"MPL", "BLINKCOPY", "NRP", "WAC"};
std::string optionId(const std::string& word) { return "zelt.soln.opt." + folded(word); }

// The ten sample nodes the installer can be pointed at.
const char* const kNodes[] = {"NODE1", "NODE2", "FRESH1", "STOR1", "LEGACY1",
                              "CLUS1", "CLUS2", "CLUS3",  "CLUS4", "DESK1"};

// What the sample's node.conf says about a node, as far as the model needs it.
struct NodeFacts {
    bool x64 = false;
    bool driveD = false;
    bool hotfix = false;  // the volume manager's hotfix applies (x64 Windows Server 2008 and later)
    bool refused = false;  // the current user does not administer it
    // The sample ships the runtime's uninstall entry without its product (a baseline exception).
    bool runtimeEntryOnly = false;
};
NodeFacts factsOf(SilentRunTest& t, const std::string& node) {
    NodeFacts f;
    auto conf = plat::Conf::load(t.nodeDir(node) / "node.conf");
    if (!conf) return f;
    if (const auto* os = conf->section("os")) {
        f.x64 = folded(os->value("architecture")) == "x64";
        f.hotfix = f.x64 && std::atoi(os->value("major", "5").c_str()) >= 6;
    }
    for (const auto* d : conf->sections("drive"))
        if (folded(d->value("letter")) == "d") f.driveD = true;
    f.refused = node == "DESK1";
    f.runtimeEntryOnly = node.rfind("CLUS", 0) == 0;
    return f;
}

// The packages of a solution on a node, by file name (for a failure injected into one of them).
std::vector<std::string> packagesOf(const Solution& s, const NodeFacts& f, bool replication) {
    const std::string a = f.x64 ? "x64" : "x86";
    if (s.word == "6") return {"mailagent_" + a + ".msi"};
    if (s.word == "7") return {"dbagent_" + a + ".msi"};
    std::vector<std::string> out = {"mrlrt_" + a + ".exe", "mirelconsole.msi"};
    if (s.word == "3") return out;
    out.push_back("vmbase_" + a + ".msi");
    if (f.hotfix) out.push_back("vmbase_x64_hf1.msp");
    if (replication) out.push_back("nrp_" + a + ".msi");
    if (s.word == "2") out.push_back("rulo_" + a + ".msi");
    return out;
}

// ---- what a node holds, as records

std::vector<std::string> parts(const std::string& path) {
    std::vector<std::string> out;
    std::size_t at = 0;
    while (true) {
        const std::size_t next = path.find('\\', at);
        out.push_back(path.substr(at, next - at));
        if (next == std::string::npos) return out;
        at = next + 1;
    }
}

struct Record {
    std::string release, folder, id, key;
    const Whole::Values* values = nullptr;
    std::string get(const std::string& name) const {
        auto it = values->find(name);
        return it == values->end() ? "" : it->second;
    }
};

// The records a node holds, read from the installer's keys.
struct View {
    std::map<std::string, Record> records;  // "<release>\<id>"
    std::set<std::string> options;          // "<release>\<option id>"
    std::set<std::string> optionsInDoubt;   // those a killed run left in progress
    std::set<std::string> dependents;       // "<release>\<parent id>\<dependent id>"
    std::map<std::string, Record> packs;    // pack id (packs of the media's release)
    // Component records: "<type folder>\<component>" -> its Guid and the solutions it names.
    std::map<std::string, std::pair<std::string, std::set<std::string>>> components;
    std::map<std::string, bool> entries;  // code -> visible

    const Record* record(const std::string& release, const std::string& id) const {
        auto it = records.find(release + "\\" + id);
        return it == records.end() ? nullptr : &it->second;
    }
};

View viewOf(const Whole& w) {
    View v;
    for (const auto& [path, values] : w.mirel) {
        const std::vector<std::string> p = parts(path);
        if (p.empty() || p[0].empty()) continue;
        if (p[0][0] == '{') {
            // <release>\[<folder>\]Solutions\<id>[\DependentSolutions\<dependent>]
            std::size_t at = 1;
            std::string folder;
            if (p.size() > 2 && p[1] != "solutions" && p[1] != "solutionoptions" &&
                p[1] != "maintenancepacks") {
                folder = p[1];
                at = 2;
            }
            if (p.size() == at + 2 && p[at] == "solutions" && values.count("guid"))
                v.records[p[0] + "\\" + p[at + 1]] = {p[0], folder, p[at + 1], path, &values};
            if (p.size() == at + 2 && p[at] == "solutionoptions") {
                v.options.insert(p[0] + "\\" + p[at + 1]);
                // (A key with no value: a mark whose write a kill cut short.)
                if (auto st = values.find("installstatus");
                    values.empty() ||
                    (st != values.end() && plat::iequals(st->second, std::string("InProgress"))))
                    v.optionsInDoubt.insert(p[0] + "\\" + p[at + 1]);
            }
            if (p.size() == at + 4 && p[at] == "solutions" && p[at + 2] == "dependentsolutions")
                v.dependents.insert(p[0] + "\\" + p[at + 1] + "\\" + p[at + 3]);
            if (p.size() == 5 && p[1] == "maintenancepacks" && p[3] == "solutions" &&
                p[0] == kRelease)
                v.packs[p[4]] = {p[0], p[1] + "\\" + p[2], p[4], path, &values};
            continue;
        }
        // [<folder>\]Components\<component>[\<solution id>]
        std::size_t at = p[0] == "components" ? 0 : (p.size() > 1 && p[1] == "components" ? 1 : 9);
        if (at > 1 || p.size() < at + 2) continue;
        const std::string name = (at ? p[0] : "") + "\\" + p[at + 1];
        auto& c = v.components[name];
        if (p.size() == at + 2) {
            auto guid = values.find("guid");
            c.first = guid == values.end() || guid->second.empty() ? ownCode(p[at + 1])
                                                                   : folded(guid->second);
        }
        if (p.size() == at + 3) c.second.insert(p[at + 2]);
    }
    for (const auto& [path, values] : w.uninstall) {
        if (path.empty() || path.find('\\') != std::string::npos) continue;
        auto it = values.find("systemcomponent");
        v.entries[path] = it == values.end() || it->second != "1";
    }
    return v;
}

std::string describe(const Whole& w) {
    const View v = viewOf(w);
    std::ostringstream out;
    for (const auto& [key, r] : v.records)
        out << "  record " << key << (r.folder.empty() ? "" : " (in " + r.folder + ")")
            << " status=" << r.get("installstatus") << " mode=" << r.get("installmode")
            << " location=" << r.get("installlocation") << " cache=" << r.get("cachepath") << "\n";
    for (const auto& o : v.options) out << "  option " << o << "\n";
    for (const auto& d : v.dependents) out << "  dependent " << d << "\n";
    for (const auto& [id, r] : v.packs) out << "  pack " << id << "\n";
    for (const auto& [code, p] : w.products) {
        auto get = [&](const char* k) {
            auto it = p.find(k);
            return it == p.end() ? std::string() : it->second;
        };
        out << "  product " << code << " " << get("name") << " " << get("version")
            << " features=" << get("features") << " patches=" << get("patches") << "\n";
    }
    for (const auto& [code, visible] : v.entries)
        out << "  entry " << code << (visible ? "" : " (hidden)") << "\n";
    for (const auto& [name, c] : v.components)
        if (!c.second.empty()) {
            out << "  component " << name << " " << c.first << " ->";
            for (const auto& s : c.second) out << " " << s;
            out << "\n";
        }
    return out.str();
}

// The node as a set of lines, for comparing it before and after a run. Timestamps, log folders,
// the journal and the component records' per-run command lines are left out; a repeat also
// leaves out the records' status and the reboot requests.
enum class Compare { kUnchanged, kRepeat };
std::set<std::string> fingerprint(const Whole& w, Compare how) {
    std::set<std::string> out;
    for (const auto& [path, values] : w.mirel) {
        const std::vector<std::string> p = parts(path);
        const bool component =
            !p.empty() && p[0][0] != '{' &&
            ((p[0] == "components" && p.size() == 2) || (p.size() == 3 && p[1] == "components"));
        // A run's record of what it cleaned up, which nothing reads back: each run writes its
        // own.
        if (how == Compare::kRepeat && p[0] == "cleanupoperations") continue;
        out.insert("key " + path);
        for (const auto& [name, value] : values) {
            if (path.empty() && (name == "logpath" || name == "logfile")) continue;
            if (component &&
                (name == "commandline" || name == "sequencenumber" || name == "rollbackcommand"))
                continue;
            if (how == Compare::kRepeat && name == "installstatus") continue;
            out.insert("value " + path + " " + name + "=" + value);
        }
    }
    for (const auto& [path, values] : w.uninstall) {
        out.insert("entry " + path);
        for (const auto& [name, value] : values)
            if (name != "installdate") out.insert("entry " + path + " " + name + "=" + value);
    }
    for (const auto& [code, values] : w.products)
        for (const char* k :
             {"name", "version", "vendor", "features", "patches", "install_location"}) {
            auto it = values.find(k);
            out.insert("product " + code + " " + k + "=" + (it == values.end() ? "" : it->second));
        }
    for (const auto& r : w.registrations) out.insert("registration " + r);
    if (how == Compare::kUnchanged)
        out.insert("reboot requests " + std::to_string(w.rebootRequests));
    return out;
}

std::string difference(const std::set<std::string>& before, const std::set<std::string>& after) {
    std::ostringstream out;
    int n = 0;
    for (const auto& l : before)
        if (!after.count(l) && ++n <= 40) out << "    - " << l << "\n";
    for (const auto& l : after)
        if (!before.count(l) && ++n <= 40) out << "    + " << l << "\n";
    if (n > 40) out << "    (" << n - 40 << " more)\n";
    return out.str();
}

// ---- a step

// What a step may do to its run at a hold of the node half (Step::upset).
constexpr const char* kKill = "node half killed";
constexpr const char* kKillMaster = "Mirel killed";
constexpr const char* kInterruptTwice = "Ctrl+C twice";
constexpr const char* kInterrupt = "Ctrl+C";
constexpr const char* kOffline = "offline";
constexpr const char* kBeside = "beside";
constexpr const char* kBesideKilled = "beside after Mirel killed";
// (Each before those that begin as it does: parse() takes the first that matches.)
const char* const kUpsets[] = {kKill,    kKillMaster,   kInterruptTwice, kInterrupt,
                               kOffline, kBesideKilled, kBeside};
// The share of the drawn steps likely to run that are disturbed.
constexpr int kUpsetPercent = 60;

struct Step {
    std::string node, solution;
    int mode = 1;
    std::optional<std::string> options;
    std::string installDir;
    bool reboot = false;
    std::string failPackage;  // package_fail.<file> = 1603 for this step
    bool offline = false;     // the node is offline for this step
    bool noNodeHalf = false;  // the staged node half is no program for this step
    bool ready = false;       // not a run: LEGACY1 readied for an upgrade, as a user does it
    // The node's data disturbed before the run (Sequence::applyData): a component record's code
    // removed or of another form, the product store cut to its head and end lines, a solution
    // record emptied, another program's uninstall entry.
    std::string data;
    // What is done to the run once its node half holds at the hold (docs/sim.md:
    // "package_hold.<file>=<point>", "registry_hold=<key text>#<n>", "operations_hold#<n>"): the
    // node half or the master killed, Ctrl+C once or twice, the node offline until the node half
    // ended, or a second run (beside) against the node. A hold the run never reaches disturbs
    // nothing.
    std::string upset;   // one of kUpsets, "" for none
    std::string hold;    // where
    std::string beside;  // the second run's step

    // NODE/SOLUTION/MODE[/OPTIONS] [INSTALLDIR=...] [REBOOT=1] {package_fail.<file>=1603}
    // {online=0} {node half=text} {<upset> [<step>] at <hold>}; parse() reads it back.
    std::string text() const {
        if (ready) return node + " readied";
        std::string out = node + "/" + solution + "/" + std::to_string(mode);
        if (options) out += "/" + (options->empty() ? std::string("\"\"") : *options);
        if (!installDir.empty()) out += " INSTALLDIR=\"" + installDir + "\"";
        if (reboot) out += " REBOOT=1";
        if (!failPackage.empty()) out += " {package_fail." + failPackage + "=1603}";
        if (offline) out += " {online=0}";
        if (noNodeHalf) out += " {node half=text}";
        if (!data.empty()) out += " {data " + data + "}";
        if (!upset.empty())
            out += " {" + upset + (beside.empty() ? "" : " " + beside) + " at " + hold + "}";
        return out;
    }
    static std::optional<Step> parse(std::string text) {
        Step s;
        auto take = [&](const std::string& head,
                        const std::string& tail) -> std::optional<std::string> {
            const std::size_t at = text.find(head);
            if (at == std::string::npos) return std::nullopt;
            const std::size_t end = text.find(tail, at + head.size());
            if (end == std::string::npos) return std::nullopt;
            std::string v = text.substr(at + head.size(), end - at - head.size());
            text.erase(at, end + tail.size() - at);
            return v;
        };
        if (auto d = take(" INSTALLDIR=\"", "\"")) s.installDir = *d;
        if (auto f = take(" {package_fail.", "=1603}")) s.failPackage = *f;
        s.offline = take(" {online=0", "}").has_value();
        s.noNodeHalf = take(" {node half=text", "}").has_value();
        if (auto d = take(" {data ", "}")) s.data = *d;
        for (const char* upset : kUpsets)
            if (auto u = take(" {" + std::string(upset) + " ", "}")) {
                const std::size_t at = u->rfind(" at ");
                if (at == std::string::npos && u->rfind("at ", 0) != 0) return std::nullopt;
                s.upset = upset;
                s.hold = at == std::string::npos ? u->substr(3) : u->substr(at + 4);
                s.beside = at == std::string::npos ? "" : u->substr(0, at);
                break;
            }
        s.reboot = take(" REBOOT=1", "").has_value();
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.size() > 8 && text.substr(text.size() - 8) == " readied") {
            s.node = text.substr(0, text.size() - 8);
            s.ready = true;
            return s;
        }
        const auto p = [&] {
            std::vector<std::string> out;
            std::size_t at = 0;
            for (int i = 0; i < 3; ++i) {
                const std::size_t next = text.find('/', at);
                out.push_back(text.substr(at, next - at));
                if (next == std::string::npos) return out;
                at = next + 1;
            }
            out.push_back(text.substr(at));
            return out;
        }();
        if (p.size() < 3 || !::solution(p[1])) return std::nullopt;
        s.node = p[0];
        s.solution = p[1];
        s.mode = std::atoi(p[2].c_str());
        if (p.size() == 4) s.options = p[3] == "\"\"" ? std::string() : p[3];
        return s;
    }
    std::vector<std::string> args() const {
        std::vector<std::string> a = {"INSTALL_MODE=" + std::to_string(mode),
                                      "SOLUTION=" + solution, "NODE=" + node, "RELEASE=Installer"};
        if (options) a.push_back("OPTIONS=" + *options);
        if (!installDir.empty()) a.push_back("INSTALLDIR=" + installDir);
        if (reboot) a.push_back("REBOOT=1");
        return a;
    }
    // The option words the text names (empty items skipped, case folded).
    std::set<std::string> optionWords() const {
        std::set<std::string> out;
        if (!options) return out;
        std::string item;
        std::istringstream in(*options);
        while (std::getline(in, item, ','))
            if (!item.empty()) out.insert(plat::toUpperAscii(item));
        return out;
    }
    // Whether the solution offers every option the text names.
    bool optionsValid() const {
        const Solution* s = ::solution(solution);
        for (const std::string& w : optionWords())
            if (!s->offers.count(w)) return false;
        return true;
    }
};

// The install folder of what a run that did not complete left of the solution without its
// record: the folder of this release's cache that a package of its own came from, as the
// package's uninstall entry names its source (the shared runtime, and a package that a solution
// recorded whole also links, may have come with another solution's cache, and a package another
// solution of the media has speaks only when none of the solution's alone does); "" when the node
// has its record or no such package.
std::string leftFolder(const Whole& w, const Solution& s) {
    const View v = viewOf(w);
    if (v.record(kRelease, s.id)) return "";
    const std::string cache = "\\calvory shared\\mirel\\" + std::string(kRelease);
    auto recordedOther = [&](const std::set<std::string>& linked) {
        for (const std::string& id : linked)
            if (id != s.id && v.record(kRelease, id)) return true;
        return false;
    };
    // The volume manager, replication and console packages come with solutions 1 and 2 (and 3).
    auto shared = [](const std::string& code) {
        for (const Code* c : {&kVolumeManager, &kReplication, &kConsole})
            if (code == c->of(true) || code == c->of(false)) return true;
        return false;
    };
    for (const bool sharedPass : {false, true})
        for (const auto& [name, c] : v.components) {
            if (name.find("zelt.comp.runtime.") != std::string::npos || !c.second.count(s.id) ||
                recordedOther(c.second) || shared(c.first) != sharedPass)
                continue;
            auto entry = w.uninstall.find(c.first);
            if (entry == w.uninstall.end()) continue;
            auto source = entry->second.find("installsource");
            if (source == entry->second.end()) continue;
            const std::string folder = folded(source->second);
            if (const std::size_t at = folder.find(cache); at != std::string::npos)
                return folder.substr(0, at);
        }
    return "";
}

// Whether the node holds nothing of the solution: no record of it, no uninstall entry of it in any
// form, no component record linking it, no record of an option of it that no other recorded
// solution offers. An uninstall then has nothing to remove and says so.
bool holdsNothingOf(const View& v, const Solution& s) {
    if (v.record(kRelease, s.id)) return false;
    for (const auto& [code, visible] : v.entries)
        if (code.rfind(s.guid, 0) == 0) return false;
    for (const auto& [name, c] : v.components)
        if (c.second.count(s.id)) return false;
    for (const char* word : kOptionWords) {
        if (!s.offers.count(word) ||
            !v.options.count(std::string(kRelease) + "\\" + optionId(word)))
            continue;
        bool other = false;
        for (const auto& [key, r] : v.records)
            if (const Solution* o = solutionById(r.id); o && o != &s && r.release == kRelease)
                other = other || o->offers.count(word);
        if (!other) return false;
    }
    return true;
}

// ---- the model of a node

struct Model {
    std::set<std::string> solutions;  // words, kEarlier for the earlier release's
    std::set<std::string> options;    // option words of the media's release
    std::set<std::string> packs;      // pack ids
    bool runtimeStays = false;        // the runtime was there once: it stays by design
    // A store cut to its head and end lines beside no entry of the engine's is whole
    // (docs/sim.md): the runtime's product went with it and its entry, a program's, stands alone,
    // as on the sample's cluster members.
    bool runtimeEntryOnly = false;
    // Solutions a failed run left in part, with the operation whose next run completes them.
    std::map<std::string, Step> pending;
    // Earlier failed operations of them a later failed run took the place of: what each left in
    // part may still be so.
    std::multimap<std::string, Step> underneath;
    // Those of them the node still holds as the failed run left them: once another run changed
    // the node, the analysis may refuse the same operation for what that run brought (an option
    // of another solution that must now be selected), and the run is no longer bound to it.
    std::set<std::string> untouched;
    // A run of the volume manager solution over the earlier release was cut short: the earlier
    // release's record may be there or not until a run settles it.
    bool earlierInFlux = false;
};

Model modelOf(const Whole& w) {
    const View v = viewOf(w);
    Model m;
    for (const auto& [key, r] : v.records) {
        if (r.release == kEarlierRelease && r.id == "zelt.soln.vod.server")
            m.solutions.insert(kEarlier);
        if (const Solution* s = solutionById(r.id); s && r.release == kRelease)
            m.solutions.insert(s->word);
    }
    for (const auto& o : v.options)
        for (const char* word : kOptionWords)
            if (o == std::string(kRelease) + "\\" + optionId(word)) m.options.insert(word);
    for (const auto& [id, r] : v.packs) m.packs.insert(id);
    return m;
}

bool offeredByAny(const Model& m, const std::string& option) {
    for (const std::string& word : m.solutions)
        if (const Solution* s = solution(word); s && s->offers.count(option)) return true;
    return false;
}

// The media's products the model asks for: code -> "<features>|<patches>".
std::map<std::string, std::string> expectedProducts(const Model& m, const NodeFacts& f) {
    std::map<std::string, std::string> out;
    auto has = [&](const char* w) { return m.solutions.count(w) > 0; };
    if (has("1") || has("2")) {
        std::string features;  // in name order, as featuresOf() gives them
        if (m.options.count("BLINKCOPY")) features = "Blinkcopy";
        if (m.options.count("MPL"))
            features += std::string(features.empty() ? "" : ",") + "MultiPath";
        out[kVolumeManager.of(f.x64)] = features + "|" + (f.hotfix ? kHotfix : "");
    }
    if (has("1") || has("2") || has("3")) out[kConsole.of(f.x64)] = "|";
    if (has("2"))
        out[kRulo.of(f.x64)] = std::string(m.options.count("WAC") ? "WideAreaCluster" : "") + "|";
    if ((has("1") || has("2")) && m.options.count("NRP")) out[kReplication.of(f.x64)] = "|";
    if (has("6")) out[kMailAgent.of(f.x64)] = "|";
    if (has("7")) out[kDbAgent.of(f.x64)] = "|";
    if (has(kEarlier)) out[kEarlierVolumeManager] = "*";  // its features are the earlier release's
    return out;
}

// A product's features and patches as the model gives them: "<features>|<patches>".
std::string featuresOf(const Whole::Values& p) {
    auto sorted = [&](const char* k) {
        auto it = p.find(k);
        std::set<std::string> items;
        std::string item;
        std::istringstream in(it == p.end() ? std::string() : it->second);
        while (std::getline(in, item, ','))
            if (!item.empty()) items.insert(item);
        std::string out;
        for (const auto& i : items) out += (out.empty() ? "" : ",") + i;
        return out;
    };
    return sorted("features") + "|" + folded(sorted("patches"));
}

// Every product code this installer's media or the earlier release installs.
std::set<std::string> makersCodes() {
    std::set<std::string> out = {kEarlierVolumeManager};
    for (const Code* c :
         {&kRuntime, &kVolumeManager, &kReplication, &kRulo, &kMailAgent, &kDbAgent, &kConsole}) {
        out.insert(folded(c->x86));
        out.insert(folded(c->x64));
    }
    return out;
}

// ---- totals over a run of seeds

struct Totals {
    int seeds = 0, steps = 0, failures = 0, violations = 0;
    std::map<std::string, int> successes;  // "mode <m> solution <s>"
    std::map<std::string, int> failed;     // by the status of the last line
    std::map<std::string, int> disturbed;  // "<upset> at <point>", or that the hold was not reached
    std::string text() const {
        std::ostringstream out;
        out << "seeds " << seeds << ", steps " << steps << ", failed runs " << failures
            << ", violations " << violations << "\n";
        for (const auto& [k, n] : successes) out << "  successes " << k << ": " << n << "\n";
        for (const auto& [k, n] : failed) out << "  failed " << k << ": " << n << "\n";
        for (const auto& [k, n] : disturbed) out << "  disturbed " << k << ": " << n << "\n";
        return out.str();
    }
};

// ---- one sequence

class Sequence {
public:
    Sequence(SilentRunTest& t, unsigned seed, Totals& totals)
        : t_(t), seed_(seed), random_(seed), totals_(totals) {}

    // Draws and runs length steps, after readying LEGACY1 in half the sequences; false with the
    // report of the first violation (of every new one, going on).
    bool run(int length, std::string& report) {
        if (!start(report)) return false;
        std::vector<Step> steps;
        if (pick(2) == 0) steps.push_back(readyStep());
        // Each sequence works mostly on three nodes, so their states go deep.
        std::vector<std::string> focus(std::begin(kNodes), std::end(kNodes));
        std::shuffle(focus.begin(), focus.end(), random_);
        focus.resize(3);
        bool clean = true;
        const int total = length + static_cast<int>(steps.size());
        for (int i = 0; i < total; ++i) {
            if (i == static_cast<int>(steps.size())) steps.push_back(draw(focus));
            if (!perform(steps, i, report)) {
                clean = false;
                if (!keepGoing_) break;
            }
        }
        ++totals_.seeds;
        if (clean && show_) std::printf("%s\n", sequence().c_str());
        return clean;
    }

    // Runs the given steps; false with the report of the first violation.
    bool replay(const std::vector<Step>& steps, std::string& report) {
        replaying_ = true;
        if (!start(report)) return false;
        bool clean = true;
        for (std::size_t i = 0; i < steps.size() && (clean || keepGoing_); ++i)
            clean = perform(steps, i, report) && clean;
        return clean;
    }

    // The steps run so far, and where the first violation was (-1: none) and what it was.
    const std::vector<Step>& ran() const { return ran_; }
    int violatedAt() const { return violatedAt_; }
    const std::string& firstViolation() const { return firstViolation_; }
    const std::string& violatedNode() const { return firstNode_; }

    static Step readyStep() {
        Step s;
        s.node = "LEGACY1";
        s.ready = true;
        return s;
    }

    std::string sequence() const {
        return (replaying_ ? std::string("sequence") : "seed " + std::to_string(seed_)) + ":" +
               log_;
    }

private:
    // Reads the fresh sample into the models; false when the sample breaks an invariant beyond
    // its baseline exceptions.
    bool start(std::string& report) {
        for (const char* node : kNodes) {
            facts_[node] = factsOf(t_, node);
            state_[node] = nodestate::readWhole(t_, node);
            model_[node] = modelOf(state_[node]);
            model_[node].runtimeStays =
                state_[node].products.count(kRuntime.of(facts_[node].x64)) > 0;
            // What the fresh sample already breaks is the baseline: the records of CLUS1-4 and
            // STOR1 name cache folders that are not there (LEGACY1's earlier-release record as
            // well), each an exception while the record names the folder the sample ships and no
            // run of its solution has succeeded.
            for (const auto& [key, r] : viewOf(state_[node]).records)
                if (!nodestate::existsOnNode(t_, node, r.get("cachepath")))
                    baselineCache_[node][key] = r.get("cachepath");
        }
        for (const char* node : kNodes) {
            violationNode_ = node;
            checkInvariants(node);
            if (!violations_.empty()) {
                ++totals_.seeds;
                violatedAt_ = 0;
                firstViolation_ = violations_.front();
                firstNode_ = node;
                return fail("the fresh sample", report);
            }
        }
        return true;
    }

    // Runs step i of the steps; false when it broke an invariant not reported before.
    bool perform(const std::vector<Step>& steps, std::size_t i, std::string& report) {
        const Step& step = steps[i];
        ran_.push_back(step);
        if (step.ready) {
            t_.registryValue(L"LEGACY1",
                             L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                             L"vmrunonce", 0, nullptr);
            const std::string warn(1, '\x01');
            t_.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Driver Signing", L"Policy",
                             plat::REG_BINARY, &warn);
            log_ += "\n  " + step.text() + " (no vmrunonce, driver signing warns)";
            state_["LEGACY1"] = nodestate::readWhole(t_, "LEGACY1");
            return true;
        }
        // An identical repeat of a successful run, without faults, leaves the node as it was.
        bool repeat = false;
        for (std::size_t j = i; j-- > 0;)
            if (!steps[j].ready) {
                repeat = lastOk_ && steps[j].node == step.node && steps[j].args() == step.args() &&
                         steps[j].data.empty() && step.data.empty() && !steps[j].offline &&
                         !step.offline && step.failPackage.empty() && !step.noNodeHalf &&
                         steps[j].upset.empty() && step.upset.empty();
                break;
            }
        if (runStep(step, repeat)) return true;
        // Going on, a state already reported is not reported again.
        std::erase_if(violations_, [&](const std::string& v) {
            return !reported_.insert(v.substr(0, v.find('\n'))).second;
        });
        if (violations_.empty()) return true;
        for (const auto& v : violations_)
            std::printf("VIOLATION seed %u step %zu %s: %s\n", seed_, i + 1, step.text().c_str(),
                        v.substr(0, v.find('\n')).c_str());
        if (violatedAt_ < 0) {
            violatedAt_ = static_cast<int>(i) + 1;
            firstViolation_ = violations_.front();
            firstNode_ = violationNode_;
        }
        std::string one;
        fail("step " + std::to_string(i + 1), one);
        report += one;
        // Going on from what the nodes hold, to find what else breaks; what runs left in part
        // stays known, or its partial state would count as a new violation.
        for (const char* node : kNodes) {
            Model was = std::move(model_[node]);
            Model& now = model_[node] = modelOf(state_[node]);
            now.runtimeStays = was.runtimeStays;
            now.runtimeEntryOnly = was.runtimeEntryOnly;
            // (A solution left in part is there or not as the model had it.)
            for (const auto& [word, op] : was.pending)
                if (was.solutions.count(word))
                    now.solutions.insert(word);
                else
                    now.solutions.erase(word);
            now.pending = std::move(was.pending);
            now.underneath = std::move(was.underneath);
            now.untouched = std::move(was.untouched);
            now.earlierInFlux = was.earlierInFlux;
        }
        violations_.clear();
        return false;
    }

private:
    std::size_t pick(std::size_t n) { return static_cast<std::size_t>(random_() % n); }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }

    bool fail(const std::string& where, std::string& report) {
        ++totals_.violations;
        std::ostringstream out;
        out << sequence() << "\n-- violated at " << where << ":\n";
        for (const auto& v : violations_) out << "  * " << v << "\n";
        out << "-- " << violationNode_ << " now holds:\n" << describe(state_[violationNode_]);
        out << "-- output of the last run:\n" << lastOutput_;
        report = out.str();
        return false;
    }

    // An OPTIONS text of one of the kinds the generator mixes, for the solution.
    std::optional<std::string> drawOptions(const Solution& s) {
        // Solutions without options get an OPTIONS text now and then, to see it refused.
        if (chance(s.offers.empty() ? 85 : 45)) return std::nullopt;
        std::vector<std::string> offered(s.offers.begin(), s.offers.end());
        auto any = [&] {
            return offered.empty() || chance(15) ? std::string(kOptionWords[pick(4)])
                                                 : offered[pick(offered.size())];
        };
        switch (pick(9)) {
            case 0:
            case 1:
                return any();
            case 2: {
                std::string a = any(), b = any();
                return a == b ? a : a + "," + b;
            }
            case 3: {
                std::string all;
                for (const auto& w :
                     offered.empty() ? std::vector<std::string>{"MPL", "WAC"} : offered)
                    all += (all.empty() ? "" : ",") + w;
                return all;
            }
            case 4:
                return chance(50) ? "XYZ" : any() + ",XYZ";
            case 5: {
                const std::string w = any();
                return w + "," + w;
            }
            case 6: {
                std::string w = any();
                for (std::size_t i = chance(50) ? 0 : 1; i < w.size(); ++i)
                    w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
                return w;
            }
            case 7: {
                const std::string w = any();
                const char* forms[] = {",", ",,", ""};
                return pick(2) ? "," + w : w + forms[pick(3)] + (chance(50) ? any() : "");
            }
            default:
                return std::string();
        }
    }

    // An operation on the node, without faults: after a failed or disturbed run often one on
    // the solution it left in part (the same operation or another mode), else mostly from what
    // the node holds, else anything.
    Step plain(const std::string& node) {
        Step s;
        s.node = node;
        const Model& m = model_[s.node];
        if (!m.pending.empty() && chance(45)) {
            auto it = m.pending.begin();
            std::advance(it, static_cast<long>(pick(m.pending.size())));
            if (chance(50)) return it->second;
            s.solution = it->first;
            const int modes[] = {1, 2, 3, 4, 5};
            s.mode = modes[pick(std::size(modes))];
            s.options = drawOptions(*solution(s.solution));
            return s;
        }
        std::vector<std::string> held;
        for (const auto& w : m.solutions)
            if (solution(w)) held.push_back(w);
        if (!held.empty() && chance(65)) {
            // From what the node holds: a maintenance run, a repeat install, or an add-on.
            s.solution = held[pick(held.size())];
            const int modes[] = {2, 2, 2, 4, 4, 5, 5, 1, 3};
            s.mode = modes[pick(std::size(modes))];
            if (s.solution == "2" && chance(25)) {
                s.solution = chance(50) ? "6" : "7";
                s.mode = m.solutions.count(s.solution) ? s.mode : 1;
            }
        } else {
            s.solution = kSolutions[pick(kSolutions.size())].word;
            s.mode = 1 + static_cast<int>(pick(5));
            if (chance(held.empty() ? 70 : 40)) s.mode = chance(70) ? 1 : 3;
        }
        s.options = drawOptions(*solution(s.solution));
        return s;
    }

    Step draw(const std::vector<std::string>& focus) {
        // What a step wrote that the next run reads back whole: that node's next discovery.
        if (followUp_) {
            const std::string node = *followUp_;
            followUp_.reset();
            return plain(node);
        }
        if (!ran_.empty() && !ran_.back().ready && !ran_.back().offline && chance(10)) {
            Step s = ran_.back();  // an identical repeat
            s.failPackage.clear();
            s.data.clear();
            s.noNodeHalf = false;
            s.upset.clear();
            s.hold.clear();
            s.beside.clear();
            return s;
        }
        std::string node = chance(85) ? focus[pick(focus.size())] : kNodes[pick(std::size(kNodes))];
        for (const auto& n : focus)
            if (!model_[n].pending.empty() && chance(50)) node = n;
        Step s = plain(node);
        if (chance(8)) {
            s.installDir = chance(70) ? "D:\\Apps" : "D:\\Mirel Apps\\";
        } else if (chance(5) && readBack_) {
            s.installDir = longFolder();
            followUp_ = s.node;
        }
        s.reboot = s.reboot || chance(6);
        if (chance(4)) {
            s.offline = true;
        } else if (chance(3)) {
            s.noNodeHalf = true;
        } else if (chance(12)) {
            drawData(s);
        } else if (chance(10)) {
            const auto packages =
                packagesOf(*solution(s.solution), facts_[s.node],
                           model_[s.node].options.count("NRP") || s.optionWords().count("NRP"));
            s.failPackage = packages[pick(packages.size())];
        } else if (chance(likelyToRun(s) ? kUpsetPercent : 5)) {
            upset(s);
        }
        return s;
    }

    // Whether nothing known before the run keeps it from its node half (so a disturbance drawn
    // for it mostly happens).
    bool likelyToRun(const Step& s) {
        const Model& m = model_[s.node];
        const Solution& sol = *solution(s.solution);
        auto known = [&](const std::string& w) {
            return m.solutions.count(w) || m.pending.count(w);
        };
        if (facts_[s.node].refused || (s.mode <= 3 && !s.optionsValid())) return false;
        if (s.mode == 1 || s.mode == 3) return sol.parent.empty() || known(sol.parent);
        return known(sol.word);
    }

    // A disturbance for the step: the node half killed most often, at a hold drawn over the
    // points where it writes to the node (each product store point of each package, the record
    // of operations, the solution, option, component and dependents' records, the uninstall
    // entries, its n-th change of the registry, its lock before it takes it) or at a random
    // moment of its run.
    void upset(Step& s) {
        const int kind = static_cast<int>(pick(100));
        s.upset = kind < 45   ? kKill
                  : kind < 57 ? kKillMaster
                  : kind < 67 ? kInterrupt
                  : kind < 75 ? kInterruptTwice
                  : kind < 85 ? kOffline
                  : kind < 93 ? kBeside
                              : kBesideKilled;
        const Solution& sol = *solution(s.solution);
        // The n-th match, up to about as many as a run of the mode makes (an install or upgrade,
        // a change or repair, an uninstall), the early ones drawn more often (smaller runs make
        // fewer).
        auto n = [&](int install, int change, int uninstall) {
            const auto most = static_cast<std::size_t>(s.mode == 1 || s.mode == 3 ? install
                                                       : s.mode == 5              ? uninstall
                                                                                  : change);
            const std::size_t a = pick(most), b = pick(most);
            return "#" + std::to_string(1 + std::min(a, b));
        };
        // (A second run needs the node half held while it tries: never at a moment.)
        const bool beside = s.upset == kBeside || s.upset == kBesideKilled;
        switch (pick(beside ? 9 : 10)) {
            case 0: {
                const auto packages =
                    packagesOf(sol, facts_[s.node],
                               model_[s.node].options.count("NRP") || s.optionWords().count("NRP"));
                const char* points[] = {"journal", "entry", "record", "noted"};
                s.hold = "package_hold." + packages[pick(packages.size())] + "=" + points[pick(4)];
                break;
            }
            case 1:
                // An uninstall's writes after its packages as often as those before.
                s.hold =
                    "operations_hold" +
                    (s.mode == 5 && chance(50) ? "#" + std::to_string(1 + pick(8)) : n(4, 2, 3));
                break;
            case 2:
                s.hold = "registry_hold=\\Solutions\\" + sol.id + n(45, 45, 19);
                break;
            case 3:
                s.hold = "registry_hold=\\SolutionOptions\\" + n(4, 2, 4);
                break;
            case 4:
                s.hold = "registry_hold=\\Components\\" + n(130, 30, 9);
                break;
            case 5:
                s.hold = "registry_hold=\\DependentSolutions" + n(2, 2, 2);
                break;
            case 6:
                s.hold = "registry_hold=\\Uninstall\\" + n(40, 3, 1);
                break;
            case 7:
                s.hold = "registry_hold=*" + n(215, 60, 36);
                break;
            case 8:
                // Started, and not yet holding the node: its master killed there leaves the node
                // to the half all the same.
                s.hold = "file_hold=nodehalf.lock";
                break;
            default: {
                // Milliseconds of real time after the node half started, wherever it is then
                // (copying, in a plug-in host, between writes); the early ones more often.
                const std::size_t a = pick(1500), b = pick(1500);
                s.hold = "moment#" + std::to_string(std::min(a, b));
                break;
            }
        }
        if (beside) {
            // Another run against the node, drawn as any step is, without faults of its own.
            Step other = plain(s.node);
            s.beside = other.text();
        }
    }

    // An INSTALLDIR of up to the longest folder the runner and the folder page accept (204
    // characters), on C: or D:, of names with spaces and characters beyond ASCII.
    std::string longFolder() {
        const char* const names[] = {
            "Apps", "Mirel Apps", "Program Files", "Données partagées", "日本語 フォルダ", "Ärger",
            "d",    "x y"};
        const std::size_t want = 4 + pick(201);
        std::vector<std::string> chars = {chance(50) ? "C" : "D", ":", "\\"};
        while (chars.size() < want) {
            if (chars.back() != "\\" && chance(40)) chars.push_back("\\");
            const std::string name = names[pick(std::size(names))];
            for (std::size_t i = 0; i < name.size();) {
                std::size_t n = 1;
                while (i + n < name.size() &&
                       (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80)
                    ++n;
                chars.push_back(name.substr(i, n));
                i += n;
            }
        }
        chars.resize(want);
        // (A name ends in neither a blank nor a dot, and the folder not in a separator.)
        for (std::size_t i = 3; i < chars.size(); ++i)
            if ((chars[i] == " " || chars[i] == ".") &&
                (i + 1 == chars.size() || chars[i + 1] == "\\"))
                chars[i] = "d";
        if (chars.back() == "\\") chars.back() = "d";
        std::string out;
        for (const auto& c : chars) out += c;
        return out;
    }

    // The registry path below the installer's key of a component record the view names
    // "<type folder>\<component>".
    static std::string componentKey(const std::string& name) {
        const std::size_t cut = name.find('\\');
        const std::string folder = name.substr(0, cut);
        return (folder.empty() ? "" : folder + "\\") + "Components\\" + name.substr(cut + 1);
    }
    static std::wstring mirelKey(const std::string& path) {
        return L"HKLM\\SOFTWARE\\Calvory\\Mirel\\" + plat::fromUtf8(path);
    }
    static constexpr const wchar_t* kUninstallKey =
        L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    // A product code no product has.
    static constexpr const char* kNoProduct = "{0F0F0F0F-0000-4000-8000-000000000001}";

    // A disturbance of the node's data before the step's run, drawn from what the node holds: a
    // component record's code removed (as the sample's LEGACY1 keeps 5.0's) or of another form
    // (a DWORD, a text that is no code, another product's code), the product store cut to its
    // head and end lines (the engine's marks on the entries kept, or a text "1" or a DWORD 2), a
    // solution record emptied (its sub-keys kept), another program's uninstall entry with a
    // value of any type and length.
    void drawData(Step& s) {
        const Whole& w = state_[s.node];
        const View v = viewOf(w);
        const Model& m = model_[s.node];
        std::vector<std::vector<std::string>> kinds;
        std::vector<std::string> owned, coded;
        for (const auto& [name, c] : v.components) {
            const std::string key = componentKey(name);
            const std::string code = w.value(key, "guid");
            if (code.empty()) continue;
            const std::string component = name.substr(name.find('\\') + 1);
            if (folded(code) == ownCode(component)) owned.push_back("guid removed " + key);
            // (Another product's code: 5.0's, which LEGACY1 may have, or one no product has.)
            if (!c.second.empty())
                for (const char* form : {"guid dword ", "guid text ", "guid other ", "guid none "})
                    if (s.node != "LEGACY1" || std::strcmp(form, "guid other ") != 0)
                        coded.push_back(form + key);
        }
        kinds.push_back(owned);
        kinds.push_back(coded);
        if (!w.products.empty())
            kinds.push_back({"store cut", "store cut marks text", "store cut marks dword2"});
        std::vector<std::string> emptied;
        for (const char* word : {"1", "2", "3"})
            if (m.pending.empty() && m.solutions.count(word) && !m.solutions.count("6") &&
                !m.solutions.count("7") && v.record(kRelease, solution(word)->id))
                emptied.push_back("record emptied " + std::string(word));
        kinds.push_back(emptied);
        // A maintenance pack of an installed solution, its setup in the solution's install
        // folder, as the pack's own setup leaves it (its strings the longest the node holds).
        std::vector<std::string> packs;
        for (const char* word : {"1", "2", "3"})
            for (const char* n : {"1", "2"})
                if (m.pending.empty() && m.solutions.count(word) &&
                    !m.packs.count(solution(word)->id + ".mp" + n) &&
                    v.record(kRelease, solution(word)->id))
                    packs.push_back("pack " + std::string(word) + " " + n);
        kinds.push_back(packs);
        std::erase_if(kinds, [](const auto& k) { return k.empty(); });
        if ((kinds.empty() || chance(30)) && readBack_) {
            const char* types[] = {"sz",    "expand_sz", "multi_sz", "binary",
                                   "dword", "qword",     "none"};
            const char* names[] = {"Comments",      "Contact",  "HelpLink", "Readme",
                                   "EstimatedSize", "NoModify", "Blob"};
            const std::size_t lengths[] = {0, 1, 4, 8, 30, 259, 260, 261, 300, 1023, 1024, 5000};
            const std::string type = types[pick(std::size(types))];
            std::size_t length = lengths[pick(std::size(lengths))];
            if ((type == "dword" || type == "qword") && chance(70))
                length = type == "dword" ? 4 : 8;
            s.data = "foreign " + std::string(chance(50) ? "ForeignProgram" : "KB") +
                     std::to_string(1 + pick(3)) + " " + names[pick(std::size(names))] + " " +
                     type + " " + std::to_string(length);
            followUp_ = s.node;
            return;
        }
        if (kinds.empty()) return;
        const auto& kind = kinds[pick(kinds.size())];
        s.data = kind[pick(kind.size())];
    }

    // What a data disturbance asks of the run, and how the node gets its data back after a
    // disturbance for one run.
    struct DataUndo {
        bool refuses = false;           // the run must be refused, changing nothing
        bool mayRefuse = false;         // the run may be refused (changing nothing)
        std::function<void()> restore;  // set for a disturbance of one run
    };

    DataUndo applyData(const Step& step) {
        DataUndo out;
        std::istringstream in(step.data);
        std::vector<std::string> a;
        for (std::string word; in >> word;) a.push_back(word);
        const std::wstring node = plat::fromUtf8(step.node);
        const Whole w = nodestate::readWhole(t_, step.node);
        auto text = [](const std::string& t) { return plat::regStringData(plat::fromUtf8(t)); };
        if (a.size() == 3 && a[0] == "guid") {
            const std::wstring key = mirelKey(a[2]);
            const std::string was = w.value(a[2], "guid");
            if (a[1] == "removed") {
                t_.registryValue(node, key, L"Guid", 0, nullptr);
                return out;
            }
            const std::string one("\x01\0\0\0", 4);
            const std::string other = text(a[1] == "none" ? std::string(kNoProduct)
                                                          : std::string("{D4A81E37-2B9C-4F65-"
                                                                        "8E03-1C7B9A5D2F48}"));
            const std::string notACode = text("not a code");
            const std::string* data = a[1] == "dword" ? &one : a[1] == "text" ? &notACode : &other;
            t_.registryValue(node, key, L"Guid", a[1] == "dword" ? plat::REG_DWORD : plat::REG_SZ,
                             data);
            const std::string put = nodestate::readWhole(t_, step.node).value(a[2], "guid");
            // A code of no form the readers take is unreadable: every run is refused naming it.
            out.refuses = a[1] == "dword" || a[1] == "text";
            // Another product's code: the record counts as none, so a run that needs the
            // component there (an add-on's parent's) may be refused.
            out.mayRefuse = true;
            out.restore = [this, node, key, was, put, path = a[2], name = step.node, text] {
                const Whole now = nodestate::readWhole(t_, name);
                if (now.hasKey(path) && now.value(path, "guid") == put) {
                    const std::string data = text(was);
                    t_.registryValue(node, key, L"Guid", plat::REG_SZ, &data);
                }
            };
            return out;
        }
        if (a.size() >= 2 && a[0] == "store") {
            const fs::path file = t_.nodeDir(step.node) / "state" / "products.conf";
            const std::string whole = readFile(file);
            std::vector<std::string> lines;
            std::istringstream lin(whole);
            for (std::string l; std::getline(lin, l);) lines.push_back(l);
            const std::string cut =
                lines.empty() ? whole : lines.front() + "\n" + lines.back() + "\n";
            std::ofstream(file, std::ios::binary | std::ios::trunc) << cut;
            // The entries the engine marks as its own, and the mark put in place of DWORD 1.
            std::vector<std::string> marked;
            for (const auto& [path, values] : w.uninstall) {
                auto mark = values.find("windowsinstaller");
                if (path.find('\\') != std::string::npos || mark == values.end()) continue;
                out.refuses = out.refuses || mark->second != "0";
                if (mark->second == "1") marked.push_back(path);
            }
            // Whole without such an entry: a run that writes the store goes on without the
            // runtime's product.
            const bool runtimeCut =
                !out.refuses && w.products.count(kRuntime.of(facts_[step.node].x64)) > 0;
            const std::string two("\x02\0\0\0", 4), textOne = text("1");
            const std::string* mark = a.size() == 4 ? a[3] == "text" ? &textOne : &two : nullptr;
            for (const auto& code : marked)
                if (mark)
                    t_.registryValue(node, kUninstallKey + plat::fromUtf8(code),
                                     L"WindowsInstaller",
                                     a[3] == "text" ? plat::REG_SZ : plat::REG_DWORD, mark);
            out.restore = [this, file, whole, cut, marked, node, mark, runtimeCut,
                           name = step.node] {
                if (readFile(file) == cut)
                    std::ofstream(file, std::ios::binary | std::ios::trunc) << whole;
                else if (runtimeCut)
                    model_[name].runtimeEntryOnly = true;
                const std::string one("\x01\0\0\0", 4);
                if (mark)
                    for (const auto& code : marked)
                        t_.registryValue(node, kUninstallKey + plat::fromUtf8(code),
                                         L"WindowsInstaller", plat::REG_DWORD, &one);
            };
            return out;
        }
        if (a.size() == 3 && a[0] == "record" && a[1] == "emptied") {
            const View v = viewOf(w);
            const Record* r = v.record(kRelease, solution(a[2])->id);
            if (!r) return out;
            for (const auto& [name, value] : *r->values)
                t_.registryValue(node, mirelKey(r->key), plat::fromUtf8(name), 0, nullptr);
            // What an install left without its record: the install completes it.
            Model& m = model_[step.node];
            Step install;
            install.node = step.node;
            install.solution = a[2];
            m.pending[a[2]] = install;
            m.untouched.insert(a[2]);
            return out;
        }
        if (a.size() == 3 && a[0] == "pack") {
            const View v = viewOf(w);
            const Solution& sol = *solution(a[1]);
            const Record* r = v.record(kRelease, sol.id);
            if (!r) return out;
            const std::string id = sol.id + ".mp" + a[2];
            std::string folder = r->get("installlocation");
            while (!folder.empty() && folder.back() == '\\') folder.pop_back();
            if (folder.size() < 2 || folder[1] != ':') return out;
            const std::string dir = folder + "\\Packs\\" + id;
            const std::string setup = "\"" + dir + "\\Setup.exe\" INSTALL_MODE=5 SOLUTION=" + a[1] +
                                      " RELEASE=" + nodestate::kRelease;
            const std::string code = "{PACK-" + id + "}";
            const std::wstring record =
                mirelKey(std::string(nodestate::kRelease) + "\\MaintenancePacks\\MP" + a[2] +
                         "\\Solutions\\" + id);
            const std::wstring entry = kUninstallKey + plat::fromUtf8(code);
            for (const auto& [key, name, value] :
                 {std::tuple{record, L"DisplayTitle", "Pack " + id},
                  {record, L"Guid", code},
                  {record, L"UninstallString", setup},
                  {entry, L"DisplayName", "Pack " + id},
                  {entry, L"UninstallString", setup}}) {
                const std::string data = text(value);
                t_.registryValue(node, key, name, plat::REG_SZ, &data);
            }
            fs::path at =
                t_.nodeDir(step.node) / "drives" / std::string(1, char(std::toupper(dir[0])));
            for (const std::string& part : parts(dir.substr(3))) at /= part;
            fs::create_directories(at);
            testing_support::placeBuilt(
                fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testrunner", at / "Mirel");
            model_[step.node].packs.insert(id);
            return out;
        }
        if (a.size() == 5 && a[0] == "foreign") {
            const std::wstring key = kUninstallKey + plat::fromUtf8(a[1]);
            const std::string title = text("Foreign program " + a[1]);
            t_.registryValue(node, key, L"DisplayName", plat::REG_SZ, &title);
            const std::size_t n = std::stoul(a[4]);
            std::string data;
            std::uint32_t type = plat::REG_BINARY;
            if (a[3] == "sz" || a[3] == "expand_sz" || a[3] == "multi_sz") {
                std::wstring chars;
                for (std::size_t i = 0; i < n; ++i)
                    chars += a[3] == "multi_sz" && i % 40 == 39 ? L'\0' : L"xé日 "[i % 4];
                data = plat::regStringData(chars);
                if (a[3] == "multi_sz") data += std::string(2, '\0');
                type = a[3] == "sz"          ? plat::REG_SZ
                       : a[3] == "expand_sz" ? plat::REG_EXPAND_SZ
                                             : plat::REG_MULTI_SZ;
            } else {
                for (std::size_t i = 0; i < n; ++i) data += static_cast<char>(i * 37);
                type = a[3] == "dword"   ? plat::REG_DWORD
                       : a[3] == "qword" ? 11u
                       : a[3] == "none"  ? plat::REG_NONE
                                         : plat::REG_BINARY;
            }
            t_.registryValue(node, key, plat::fromUtf8(a[2]), type, &data);
        }
        return out;
    }

    void setSwitch(const std::string& node, const std::string& key,
                   const std::optional<std::string>& value) {
        const fs::path file = t_.nodeDir(node) / "node.conf";
        auto conf = plat::Conf::load(file);
        ASSERT_TRUE(conf) << file;
        if (value)
            conf->top().set(key, *value);
        else
            conf->top().erase(key);
        ASSERT_TRUE(conf->save(file));
    }

    struct Ran {
        Outcome out;
        Whole before, after;
        std::vector<Whole::Operation> operations;  // the package operations of this run
        bool copiedBefore = false;  // the node held the installer folder the run uses, whole
        bool upset = false;         // the run reached its hold and was disturbed there
        bool alone = false;         // its node half went on without its master
        // Set when the node half went on without its master (killed, interrupted, or unable to
        // reach the node): whether it ended its run well.
        std::optional<bool> nodeHalfOk;
        std::optional<Outcome> beside;  // the second run, when there was one
        bool dataRefuses = false;       // the step's data leaves the node unreadable for the run
        bool dataMayRefuse = false;     // or may keep the run from it
        std::set<std::string> besideBefore, besideAfter;  // the node around it
    };

    // The node half's entry in the node's service database.
    struct Service {
        std::string state, pid, exit, serviceExit;
    };
    Service nodeHalf(const std::string& node) {
        Service out;
        if (auto db = plat::Conf::load(t_.nodeDir(node) / "state" / "services.conf"))
            for (const auto* s : db->sections("service"))
                if (plat::iequals(s->value("name"), std::string("daRuzozuvod")))
                    out = {s->value("state"), s->value("pid"), s->value("win32_exit_code"),
                           s->value("service_exit_code")};
        return out;
    }

    // Waits for the node half that goes on alone to end: whether it ended its run well (stopped
    // with 0); nullopt when it did not end within five minutes or died without saying how.
    std::optional<bool> nodeHalfEnds(const std::string& node) {
        Service s;
        const bool ended = waitReal(
            [&] {
                s = nodeHalf(node);
                return s.state == "1" || s.pid.empty() || ::kill(std::stoi(s.pid), 0) != 0;
            },
            300);
        if (!ended || s.state != "1") return std::nullopt;
        return s.exit == "0" && (s.serviceExit.empty() || s.serviceExit == "0");
    }

    // The node's fault switches a hold names.
    static std::vector<std::pair<std::string, std::string>> holdSwitches(const std::string& hold) {
        const std::size_t count = hold.rfind('#');
        const std::string n = count == std::string::npos ? "1" : hold.substr(count + 1);
        if (hold.rfind("moment#", 0) == 0) return {};
        if (hold.rfind("registry_hold=", 0) == 0)
            return {{"fault.registry_hold", hold.substr(14, count - 14)},
                    {"fault.registry_hold_count", n}};
        if (hold.rfind("operations_hold", 0) == 0)
            return {{"fault.operations_hold", "1"}, {"fault.operations_hold_count", n}};
        if (hold.rfind("file_hold=", 0) == 0)
            return {{"fault.file_hold", hold.substr(10)}, {"fault.file_hold_count", "1"}};
        const std::size_t eq = hold.find('=');
        return {{"fault." + hold.substr(0, eq), hold.substr(eq + 1)}};
    }

    // What the totals call a hold's point.
    static std::string pointOf(const std::string& hold) {
        if (hold.rfind("package_hold.", 0) == 0)
            return "the store's " + hold.substr(hold.find('=') + 1);
        if (hold.rfind("operations_hold", 0) == 0) return "the record of operations";
        const std::pair<const char*, const char*> keys[] = {
            {"\\SolutionOptions\\", "an option record"},
            {"\\DependentSolutions", "a dependents' record"},
            {"\\Solutions\\", "the solution record"},
            {"\\Components\\", "a component record"},
            {"\\Uninstall\\", "an uninstall entry"}};
        if (hold.rfind("moment#", 0) == 0) return "a random moment";
        if (hold.rfind("file_hold=", 0) == 0) return "the node half's lock, not yet taken";
        for (const auto& [text, name] : keys)
            if (hold.find(text) != std::string::npos) return name;
        return "a random registry change";
    }

    // The node half's process while it runs (started, not yet stopped), "" when none.
    std::string runningNodeHalf(const std::string& node) {
        const Service s = nodeHalf(node);
        return (s.state == "2" || s.state == "4") && s.pid != "0" ? s.pid : std::string();
    }

    // Runs the step with its disturbance: the run starts with the hold's switches set; once its
    // node half holds there (or has run for the moment's milliseconds), the upset is done, the
    // hold let go and the node half left to end.
    void disturb(const Step& step, Ran& r) {
        const fs::path mark = t_.domain_ / ".package_hold" / step.node;
        std::error_code ec;
        fs::remove(mark, ec);
        const bool moment = step.hold.rfind("moment#", 0) == 0;
        const std::string earlier = nodeHalf(step.node).pid;
        const auto switches = holdSwitches(step.hold);
        for (const auto& [key, value] : switches) setSwitch(step.node, key, value);
        Spawned run(t_.installer() / "Mirel", step.args(),
                    {"MIREL_SIM_ROOT=" + t_.domain_.string()}, t_.installer(), t_.work_);
        std::string pid;
        if (moment) {
            waitReal(
                [&] {
                    pid = runningNodeHalf(step.node);
                    if (pid == earlier) pid.clear();
                    return !pid.empty() || run.ended();
                },
                300);
            if (!pid.empty()) {
                // The moment itself is real time: the disturbance, not a wait on a state.
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::stoi(step.hold.substr(7))));
                if (runningNodeHalf(step.node) != pid) pid.clear();
            }
        } else {
            waitReal([&] { return fs::exists(mark) || run.ended(); }, 300);
            for (const auto& [key, value] : switches) setSwitch(step.node, key, std::nullopt);
            if (auto held = plat::Conf::load(mark)) pid = held->top().value("pid");
        }
        if (pid.empty()) {
            ++totals_.disturbed[step.upset + ": the hold was not reached"];
            r.out = run.wait();
            return;
        }
        r.upset = true;
        std::string point = step.upset + " at " + pointOf(step.hold);
        if (pid != nodeHalf(step.node).pid) {
            // Held by another process of the node (a plug-in host, a package's program).
            std::error_code none;
            point += " (held by " +
                     fs::read_symlink("/proc/" + pid + "/exe", none).filename().string() + ")";
        }
        ++totals_.disturbed[point];
        auto release = [&] { fs::remove(mark, ec); };
        if (step.upset == kKill) {
            // The node half, and the process of its that holds (a package's program) if another.
            const std::string half = nodeHalf(step.node).pid;
            if (!half.empty()) ::kill(std::stoi(half), SIGKILL);
            ::kill(std::stoi(pid), SIGKILL);
            release();
            r.out = run.wait();
        } else if (step.upset == kBeside || step.upset == kBesideKilled) {
            // A second run while the node half holds; its master gone first, or still there.
            if (step.upset == kBesideKilled) {
                run.signal(SIGKILL);
                r.out = run.wait();
            }
            const auto other = Step::parse(step.beside);
            r.besideBefore = fingerprint(nodestate::readWhole(t_, step.node), Compare::kUnchanged);
            r.beside = t_.mirel(other->args());
            r.besideAfter = fingerprint(nodestate::readWhole(t_, step.node), Compare::kUnchanged);
            const std::string status = r.beside->lastLine();
            ++totals_.disturbed["the run beside ended with " +
                                (status.rfind("Mirel: status ", 0) == 0 ? status.substr(14, 10)
                                                                        : "no status")];
            release();
            if (step.upset == kBeside) {
                r.out = run.wait();
            } else {
                r.alone = true;
                r.nodeHalfOk = nodeHalfEnds(step.node);
            }
        } else {
            // The master goes (killed, interrupted, or its node out of reach) while the node
            // half holds; then the node half goes on alone to its end.
            if (step.upset == kOffline) setSwitch(step.node, "online", "0");
            if (step.upset == kKillMaster) run.signal(SIGKILL);
            if (step.upset == kInterrupt || step.upset == kInterruptTwice) run.signal(SIGINT);
            if (step.upset == kInterruptTwice) run.signal(SIGINT);
            r.out = run.wait();
            release();
            r.alone = true;
            r.nodeHalfOk = nodeHalfEnds(step.node);
            if (step.upset == kOffline) setSwitch(step.node, "online", "1");
        }
    }

    // Whether the node holds a whole copy (its copy marker) of the release's installer folder for
    // a solution or for an add-on: a run then copies nothing, so a broken node half on the media
    // does not reach the node.
    bool holdsCopy(const std::string& node, bool addOn) {
        std::error_code ec;
        for (fs::recursive_directory_iterator it(t_.nodeDir(node) / "drives", ec), end;
             !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.filename() == "MirelCopyFiles.log" &&
                (p.parent_path().parent_path().filename() == "AddOns") == addOn)
                return true;
        }
        return false;
    }

    Ran execute(const Step& step) {
        Ran r;
        DataUndo data;
        if (!step.data.empty()) {
            data = applyData(step);
            r.dataRefuses = data.refuses;
            r.dataMayRefuse = data.mayRefuse;
            // A lasting disturbance is where the run starts from; one for this run alone is put
            // back after it, and the node compared with the node before it.
            if (!data.restore) state_[step.node] = nodestate::readWhole(t_, step.node);
        }
        r.before = state_[step.node];
        if (step.noNodeHalf)
            r.copiedBefore = holdsCopy(step.node, !solution(step.solution)->parent.empty());
        if (step.offline) setSwitch(step.node, "online", "0");
        if (!step.failPackage.empty())
            setSwitch(step.node, "fault.package_fail." + step.failPackage, "1603");
        // The node half the run copies is a few bytes of text, as one rewritten while copied.
        const fs::path nodeHalf = t_.installer() / "daRuzozuvod";
        const fs::path kept = t_.installer() / "daRuzozuvod.kept";
        if (step.noNodeHalf) {
            fs::rename(nodeHalf, kept);
            std::ofstream(nodeHalf) << "not a program\n";
        }
        if (step.upset.empty())
            r.out = t_.mirel(step.args());
        else
            disturb(step, r);
        if (step.noNodeHalf) {
            fs::remove(nodeHalf);
            fs::rename(kept, nodeHalf);
        }
        if (step.offline) setSwitch(step.node, "online", "1");
        if (!step.failPackage.empty())
            setSwitch(step.node, "fault.package_fail." + step.failPackage, std::nullopt);
        if (data.restore) data.restore();
        r.after = nodestate::readWhole(t_, step.node);
        const std::size_t known = r.before.operations.size();
        if (r.after.operations.size() >= known)
            r.operations.assign(r.after.operations.begin() + static_cast<long>(known),
                                r.after.operations.end());
        state_[step.node] = r.after;
        lastOutput_ = r.out.out + r.out.err;
        if (r.beside) lastOutput_ += "-- the run beside:\n" + r.beside->out + r.beside->err;
        ++totals_.steps;
        log_ +=
            "\n  " + step.text() + " -> exit " + std::to_string(r.out.exit) +
            (step.upset.empty() || r.upset ? "" : " (not held)") +
            (r.nodeHalfOk ? *r.nodeHalfOk ? ", the node half ended well" : ", the node half failed"
                          : "");
        if (show_) log_ += "\n" + describe(r.after);
        return r;
    }

    // The runner's own promises: the last line gives the status and its text, the exit code is 0
    // exactly when the status is, no message reaches the user with an unfilled insert.
    void checkRun(const Outcome& out) {
        if (out.exit == -1) {
            violations_.push_back("the run did not end in time");
            return;
        }
        const std::string last = out.lastLine();
        const std::string head = "Mirel: status 0x";
        if (last.rfind(head, 0) != 0 || last.size() < head.size() + 8) {
            violations_.push_back("the last line gives no status: " + last);
            return;
        }
        const std::string hex = last.substr(head.size(), 8);
        const unsigned long status = std::strtoul(hex.c_str(), nullptr, 16);
        if ((out.exit == 0) != (status == 0))
            violations_.push_back("exit code " + std::to_string(out.exit) + " with status 0x" +
                                  hex);
        std::string text = last.substr(head.size() + 8);
        while (!text.empty() && text.front() == ' ') text.erase(text.begin());
        if (status != 0 && text.empty())
            violations_.push_back("a failure's status has no text: " + last);
        for (const std::string* s : {&out.out, &out.err})
            for (std::size_t at = s->find('%'); at != std::string::npos; at = s->find('%', at + 1))
                if (at + 1 < s->size() && std::isdigit(static_cast<unsigned char>((*s)[at + 1]))) {
                    violations_.push_back("a raw insert reaches the user: " + s->substr(at, 20));
                    break;
                }
    }

    // The HA solution takes the plain volume manager's place in every run of it but its
    // uninstall: an install, upgrade, change or repair retires the plain solution's record, the
    // repair over an HA install cut short beside it too (docs/media.md).
    static bool takesPlainsPlace(const Step& step) {
        return step.solution == "2" && step.mode != 5;
    }

    // Whether two steps run the same operation (faults aside).
    static bool sameOperation(const Step& a, const Step& b) {
        return a.node == b.node && a.solution == b.solution && a.mode == b.mode &&
               a.options == b.options && a.installDir == b.installDir;
    }

    bool runStep(const Step& step, bool repeat) {
        violationNode_ = step.node;
        Model& model = model_[step.node];
        const Solution& sol = *solution(step.solution);
        const Ran r = execute(step);
        // A killed master says nothing more; the others end with their status.
        if (!(r.upset && (step.upset == kKillMaster || step.upset == kBesideKilled)))
            checkRun(r.out);
        // Without its master, the node half's own ending says what the run did.
        const bool ok = r.alone ? r.nodeHalfOk.value_or(false) : r.out.exit == 0;
        if (r.alone && !r.nodeHalfOk)
            violations_.push_back("the node half did not end after " + step.upset);
        // (At a random moment the node half may have been through already, so the master too.)
        if (r.alone && r.out.exit == 0 && step.hold.rfind("moment#", 0) != 0)
            violations_.push_back("the master reported success after " + step.upset);
        if (r.beside) {
            checkRun(*r.beside);
            if (r.beside->exit == 0)
                violations_.push_back("a second run against the node succeeded beside the run: " +
                                      step.beside);
            if (r.besideBefore != r.besideAfter)
                violations_.push_back("a second run refused beside the run changed the node:\n" +
                                      difference(r.besideBefore, r.besideAfter));
            // One that gets as far as the node is told that the node is busy (the node's lock
            // is held while the node half works, whoever started it).
            const Step other = *Step::parse(step.beside);
            if ((other.mode >= 4 || other.optionsValid()) && !facts_[step.node].refused &&
                !r.beside->lastLine().starts_with("Mirel: status 0xC00101F1"))
                violations_.push_back(
                    "a second run beside the run was not told the node is busy: " +
                    r.beside->lastLine());
        }
        if (!ok) {
            ++totals_.failures;
            const std::string last = r.out.lastLine();
            std::string why =
                last.rfind("Mirel: status ", 0) == 0 ? last.substr(14) : "(no status)";
            // A rejection with the first reason the analysis gives.
            for (const std::string& line : r.out.lines())
                if (why.starts_with("0xC0030012") && line.size() > 1 && line[0] == '\t' &&
                    line.find_first_not_of(" \t") != std::string::npos) {
                    why += " (" + line.substr(line.find_first_not_of('\t')) + ")";
                    break;
                }
            ++totals_.failed[why];
        }
        auto pending = model.pending.find(sol.word);
        const bool completing = pending != model.pending.end() && model.untouched.count(sol.word) &&
                                sameOperation(pending->second, step) && step.failPackage.empty() &&
                                !step.offline && !step.noNodeHalf && !r.upset && !r.dataRefuses &&
                                !r.dataMayRefuse;
        auto known = [&](const std::string& word) {
            return model.solutions.count(word) || model.pending.count(word);
        };

        // Runs that cannot succeed, and the one that must.
        std::vector<std::string> mustFail;
        if (step.offline) mustFail.push_back("the node was offline");
        if (step.noNodeHalf && !r.copiedBefore) mustFail.push_back("the node half could not start");
        if (facts_[step.node].refused) mustFail.push_back("the node refuses the current user");
        if (r.dataRefuses) mustFail.push_back("the node's data is unreadable (" + step.data + ")");
        // What the last runs wrote, and what other programs keep, the node's discovery reads.
        if (r.out.lastLine().starts_with("Mirel: status 0xC0080011") && !step.offline &&
            step.upset != kOffline && !step.noNodeHalf && !facts_[step.node].refused &&
            !r.dataRefuses)
            violations_.push_back("the node's discovery failed: " + r.out.lastLine());
        if (step.mode <= 3 && !step.optionsValid())
            mustFail.push_back("OPTIONS names an option the solution does not offer");
        if (step.mode != 1 && step.mode != 3 && !known(sol.word))
            mustFail.push_back("the solution is not on the node");
        if ((step.mode == 1 || step.mode == 3) && !sol.parent.empty() && !known(sol.parent))
            mustFail.push_back("the add-on's parent is not on the node");
        if ((step.mode == 1 || step.mode == 3) && folded(step.installDir).starts_with("d:") &&
            !facts_[step.node].driveD && !viewOf(r.before).record(kRelease, sol.id) &&
            leftFolder(r.before, sol).empty())
            mustFail.push_back("INSTALLDIR names a drive the node does not have");
        bool hit = false;  // the package the step made fail did fail
        for (const auto& o : r.operations)
            if (o.result != "0" && !(o.kind == "uninstall" && o.result == "1605")) {
                mustFail.push_back("package " + o.package + " (" + o.kind + ") ended with " +
                                   o.result);
                hit = hit || o.package == step.failPackage;
            }
        if (ok)
            for (const auto& why : mustFail)
                violations_.push_back("a run reported success although " + why);
        // A killed uninstall may have removed everything before it died: the uninstall that
        // follows finds nothing of the solution and says so, which settles it.
        const bool nothingLeft = !ok && step.mode == 5 &&
                                 r.out.says("The product to be uninstalled does not exist") &&
                                 holdsNothingOf(viewOf(r.after), sol);
        if (!ok && completing && !nothingLeft)
            violations_.push_back("the run does not complete what the failed " +
                                  pending->second.text() + " left");
        if (nothingLeft) {
            model.pending.erase(sol.word);
            model.underneath.erase(sol.word);
            model.untouched.erase(sol.word);
            model.solutions.erase(sol.word);
        }
        // A repair and an uninstall ignore OPTIONS, and say so.
        if ((step.mode == 4 || step.mode == 5) && !step.optionWords().empty() &&
            !r.out.says("Warning: OPTIONS is ignored"))
            violations_.push_back("OPTIONS with mode " + std::to_string(step.mode) +
                                  " and no warning that it is ignored");
        if (!ok && (step.optionsValid() || step.mode >= 4) &&
            r.out.lastLine().starts_with("Mirel: status 0xC0030005"))
            violations_.push_back(
                "OPTIONS names only options the solution offers, and is refused: " +
                r.out.lastLine());
        if (!ok && step.mode <= 3 && !step.optionsValid() && !step.offline &&
            !facts_[step.node].refused && !r.out.lastLine().starts_with("Mirel: status 0xC0030005"))
            violations_.push_back("a bad OPTIONS text ends with another status: " +
                                  r.out.lastLine());

        if (ok) {
            ++totals_.successes["mode " + std::to_string(step.mode) + " solution " + sol.word +
                                (completing ? " (completing a failed run)" : "") +
                                (r.alone ? " (the node half alone)" : "")];
            // A successful run of a solution brings its cache: the baseline exception ends.
            baselineCache_[step.node].erase(std::string(kRelease) + "\\" + sol.id);
            const Model before = model;
            promise(step, model);
            settle(step, model, viewOf(r.after));
            // (A run that completes what a failed one left may have brought the runtime.)
            model.runtimeStays =
                model.runtimeStays || r.after.products.count(kRuntime.of(facts_[step.node].x64));
            checkPromise(step, before, r);
            // It settles the options of its solution that a killed run left in doubt.
            if (step.mode != 5)
                for (const char* word : kOptionWords)
                    if (sol.offers.count(word) &&
                        viewOf(r.after).optionsInDoubt.count(std::string(kRelease) + "\\" +
                                                             optionId(word)))
                        violations_.push_back("option " + std::string(word) +
                                              " stays in progress after a successful run");
            // REBOOT=1 restarts the node once a run succeeded; without it nothing restarts it.
            // (The master asks for it: not when it went before the end.)
            const std::size_t restarts = r.after.rebootRequests - r.before.rebootRequests;
            if (!r.alone && restarts != (step.reboot ? 1u : 0u))
                violations_.push_back("REBOOT=" + std::string(step.reboot ? "1" : "0") + " and " +
                                      std::to_string(restarts) + " restarts requested");
            if (repeat &&
                fingerprint(r.after, Compare::kRepeat) != fingerprint(r.before, Compare::kRepeat))
                violations_.push_back(
                    "an identical repeat of a successful run changed the node:\n" +
                    difference(fingerprint(r.before, Compare::kRepeat),
                               fingerprint(r.after, Compare::kRepeat)));
        } else {
            const auto b = fingerprint(r.before, Compare::kUnchanged);
            const auto a = fingerprint(r.after, Compare::kUnchanged);
            if (a != b) {
                if (!hit && !r.upset) {
                    violations_.push_back("a failed run changed the node:\n" + difference(b, a));
                } else {
                    // A partial state, which the next run of the same operation completes.
                    Step op = step;
                    op.failPackage.clear();
                    op.reboot = false;
                    op.upset.clear();
                    op.hold.clear();
                    op.beside.clear();
                    auto leave = [&](const std::string& word) {
                        if (auto was = model.pending.find(word); was != model.pending.end())
                            model.underneath.emplace(word, was->second);
                        model.pending[word] = op;
                    };
                    leave(sol.word);
                    // An uninstall takes the add-ons along: they are left in part with it; so
                    // may any run of their parent cut short (those that lack packages join it).
                    if (step.mode == 5 || r.upset)
                        for (const Solution& d : kSolutions)
                            if (d.parent == sol.word && model.solutions.count(d.word))
                                leave(d.word);
                    // The HA solution takes the plain one's place: cut short, it may have begun.
                    if (r.upset && takesPlainsPlace(step) && model.solutions.count("1")) leave("1");
                    // And the volume manager solution that of the earlier release.
                    if (r.upset && sol.word == "1" && model.solutions.count(kEarlier))
                        model.earlierInFlux = true;
                    model.runtimeStays = model.runtimeStays ||
                                         r.after.products.count(kRuntime.of(facts_[step.node].x64));
                    // Its option records follow what its packages left; a later install keeps
                    // them as it keeps those of an installed solution.
                    model.options.clear();
                    const View kept = viewOf(r.after);
                    for (const char* o : kOptionWords)
                        if (kept.options.count(std::string(kRelease) + "\\" + optionId(o)))
                            model.options.insert(o);
                    model.untouched.clear();
                    for (const auto& [word, left] : model.pending)
                        if (sameOperation(left, op)) model.untouched.insert(word);
                }
            }
        }
        if (ok) model.untouched.clear();
        lastOk_ = ok;
        checkInvariants(step.node);
        // The other nodes are as they were.
        for (const char* node : kNodes)
            if (node != step.node) {
                const Whole now = nodestate::readWhole(t_, node);
                if (fingerprint(now, Compare::kUnchanged) !=
                    fingerprint(state_[node], Compare::kUnchanged)) {
                    violations_.push_back(std::string("a run on ") + step.node + " changed " +
                                          node + ":\n" +
                                          difference(fingerprint(state_[node], Compare::kUnchanged),
                                                     fingerprint(now, Compare::kUnchanged)));
                    violationNode_ = node;
                }
            }
        return violations_.empty();
    }

    // What a successful run of the step promises, applied to the model.
    static void promise(const Step& step, Model& m) {
        const Solution& s = *solution(step.solution);
        const std::set<std::string> named = step.optionWords();
        switch (step.mode) {
            case 1:
            case 3:
                m.solutions.insert(s.word);
                // The volume manager takes the place of the earlier release's.
                if (s.word == "1") m.solutions.erase(kEarlier);
                // Options not named stay.
                for (const auto& w : named) m.options.insert(w);
                break;
            case 2:
                for (const auto& w : s.offers) m.options.erase(w);
                for (const auto& w : named) m.options.insert(w);
                break;
            case 5: {
                std::set<std::string> gone = {s.word};
                for (const Solution& d : kSolutions)
                    if (d.parent == s.word) gone.insert(d.word);
                for (const auto& g : gone) m.solutions.erase(g);
                for (auto it = m.packs.begin(); it != m.packs.end();) {
                    bool of = false;
                    for (const auto& g : gone) of = of || it->rfind(solution(g)->id + ".", 0) == 0;
                    it = of ? m.packs.erase(it) : std::next(it);
                }
                // Only the options of the solutions it removes go: those a killed run of
                // another solution left stay for the run that completes it.
                for (auto it = m.options.begin(); it != m.options.end();) {
                    bool of = false;
                    for (const auto& g : gone) of = of || solution(g)->offers.count(*it);
                    it = !of || offeredByAny(m, *it) ? std::next(it) : m.options.erase(it);
                }
                break;
            }
            default:
                break;
        }
        // The plain volume manager's packs go with its record.
        if (takesPlainsPlace(step) && m.solutions.erase("1"))
            std::erase_if(m.packs, [](const std::string& id) {
                return id.rfind(solution("1")->id + ".", 0) == 0;
            });
        if (m.solutions.count("1") || m.solutions.count("2") || m.solutions.count("3"))
            m.runtimeStays = true;
    }

    // A successful run that deals with a solution a failed run left in part settles it: the same
    // operation gives what it promises; another one brings the node to what its records say.
    void settle(const Step& step, Model& m, const View& after) {
        for (auto it = m.pending.begin(); it != m.pending.end();) {
            const std::string& word = it->first;
            const Solution& s = *solution(word);
            const bool removes =
                step.mode == 5 && (step.solution == word || s.parent == step.solution);
            const bool dealt = removes || step.solution == word ||
                               step.solution == it->second.solution ||
                               (takesPlainsPlace(step) && word == "1");
            if (!dealt) {
                ++it;
                continue;
            }
            // (A change or repair promises nothing of whether the solution is there: after an
            // install cut short, its record says.)
            if ((!sameOperation(it->second, step) || step.mode == 2 || step.mode == 4) &&
                !removes) {
                if (after.record(kRelease, s.id))
                    m.solutions.insert(word);
                else
                    m.solutions.erase(word);
                if (word == "1" && m.earlierInFlux) {
                    if (after.record(kEarlierRelease, "zelt.soln.vod.server"))
                        m.solutions.insert(kEarlier);
                    else
                        m.solutions.erase(kEarlier);
                }
                if (step.mode == 4) {
                    m.options.clear();
                    for (const char* o : kOptionWords)
                        if (after.options.count(std::string(kRelease) + "\\" + optionId(o)))
                            m.options.insert(o);
                }
            }
            // An uninstall retires the earlier release's record only once the cut-short run
            // had removed its package: the node's records say which.
            if (word == "1" && m.earlierInFlux && removes) {
                if (after.record(kEarlierRelease, "zelt.soln.vod.server"))
                    m.solutions.insert(kEarlier);
                else
                    m.solutions.erase(kEarlier);
            }
            if (word == "1") m.earlierInFlux = false;
            m.underneath.erase(word);
            it = m.pending.erase(it);
        }
    }

    // After a successful run: the records of the solutions the run did not touch are as they
    // were, and a run over a solution the node has keeps the install folder its record's cache
    // lies in (an INSTALLDIR naming another is ignored, with a warning) and leaves no second
    // cache behind.
    void checkPromise(const Step& step, const Model& before, const Ran& r) {
        const Model& m = model_[step.node];
        const View was = viewOf(r.before), now = viewOf(r.after);
        for (const auto& word : before.solutions) {
            if (word == step.solution || !m.solutions.count(word) || word == kEarlier ||
                before.pending.count(word))
                continue;
            const Solution* s = solution(word);
            const Record* a = was.record(kRelease, s->id);
            const Record* b = now.record(kRelease, s->id);
            if (!a || !b) continue;  // the model check names it
            if (*a->values != *b->values)
                violations_.push_back("the record of solution " + word +
                                      ", which the run did not touch, changed");
        }
        const Solution& s = *solution(step.solution);
        const Record* a = was.record(kRelease, s.id);
        const Record* b = now.record(kRelease, s.id);
        // An install or upgrade of a solution the node does not have puts the cache in the folder
        // of what a run that did not complete left of it, else in the folder INSTALLDIR names
        // (over one it has, the record's own folders agree: see the invariants). One that names
        // another folder than the leftovers' is ignored, and the run says so.
        std::string named = folded(step.installDir);
        while (!named.empty() && named.back() == '\\') named.pop_back();
        if (!a && b && (step.mode == 1 || step.mode == 3)) {
            const std::string left = leftFolder(r.before, s);
            const std::string folder = left.empty() ? named : left;
            if (!folder.empty() &&
                folded(b->get("cachepath")).rfind(folder + "\\calvory shared\\mirel\\", 0) != 0)
                violations_.push_back(
                    (left.empty() ? "INSTALLDIR=" + step.installDir
                                  : "a failed run left the solution's packages in " + left) +
                    ", and the record names the cache " + b->get("cachepath"));
            if (!left.empty() && !named.empty() && named != left &&
                !r.out.says("Warning: INSTALLDIR is ignored: an installation of the solution "
                            "that did not complete left its packages on the node in"))
                violations_.push_back("INSTALLDIR=" + step.installDir + " beside what a failed " +
                                      "run left in " + left +
                                      ", and no warning that it is ignored");
        }
        if (!a || !b || before.pending.count(s.word)) return;
        // The install folder is the part before the shared cache's own folders.
        auto installFolder = [](const std::string& cache) {
            return folded(cache.substr(0, folded(cache).find("\\calvory shared\\mirel\\")));
        };
        // Over a solution it has, a run keeps its folder: INSTALLDIR naming another is ignored,
        // and the run says so.
        if (!named.empty() && named != installFolder(a->get("cachepath")) &&
            !r.out.says("Warning: INSTALLDIR is ignored"))
            violations_.push_back("INSTALLDIR=" + step.installDir + " over solution " + s.word +
                                  " in " + a->get("cachepath") +
                                  ", and no warning that it is ignored");
        if (a->get("cachepath") == b->get("cachepath")) return;
        if (installFolder(a->get("cachepath")) != installFolder(b->get("cachepath")))
            violations_.push_back("the run moved the recorded cache folder of solution " + s.word +
                                  " from " + a->get("cachepath") + " to " + b->get("cachepath"));
        if (nodestate::existsOnNode(t_, step.node, a->get("cachepath")))
            violations_.push_back("the run left the cache folder " + a->get("cachepath") +
                                  " behind, its record now names " + b->get("cachepath"));
    }

    // The invariants of a node, after every step: against the model, and on the node alone.
    // A solution a failed run left in part is held to what its partial state allows: its own
    // records and products may be anywhere between before and after the run.
    void checkInvariants(const std::string& node) {
        const Whole& w = state_[node];
        const View v = viewOf(w);
        const NodeFacts& f = facts_[node];
        const Model& m = model_[node];
        const bool runtimeEntryOnly = f.runtimeEntryOnly || m.runtimeEntryOnly;
        auto violation = [&](const std::string& what) { violations_.push_back(what); };
        auto pendingWord = [&](const std::string& id) {
            const Solution* s = solutionById(id);
            return s && m.pending.count(s->word);
        };
        auto list = [](const std::set<std::string>& s) {
            std::string out;
            for (const auto& x : s) out += (out.empty() ? "" : ",") + x;
            return "{" + out + "}";
        };

        // The model: solutions, options, packs.
        std::set<std::string> recorded, modelled;
        for (const auto& [key, r] : v.records) {
            if (r.release == kEarlierRelease && r.id == "zelt.soln.vod.server")
                recorded.insert(kEarlier);
            else if (const Solution* s = solutionById(r.id); s && r.release == kRelease)
                recorded.insert(s->word);
            else
                violation("a record of no solution the media knows: " + key);
        }
        for (const auto& word : m.solutions) modelled.insert(word);
        for (const auto& [word, op] : m.pending) {
            recorded.erase(word);
            modelled.erase(word);
        }
        if (m.earlierInFlux) {
            recorded.erase(kEarlier);
            modelled.erase(kEarlier);
        }
        if (recorded != modelled)
            violation("the node records solutions " + list(recorded) + ", the model " +
                      list(modelled));
        std::set<std::string> options;
        for (const auto& o : v.options) {
            const std::string release = o.substr(0, o.find('\\'));
            const std::string id = o.substr(o.find('\\') + 1);
            std::string word;
            for (const char* x : kOptionWords)
                if (optionId(x) == id) word = x;
            if (release == kRelease && !word.empty()) {
                options.insert(word);
                // Or by a solution a failed run left in part, with the options it left.
                bool offered = false;
                for (const auto& [pending, op] : m.pending)
                    offered = offered || solution(pending)->offers.count(word);
                for (const auto& [key, r] : v.records)
                    if (const Solution* s = solutionById(r.id); s && r.release == kRelease)
                        offered = offered || s->offers.count(word);
                if (!offered)
                    violation("option record " + o + " that no installed solution offers");
            } else if (release != kEarlierRelease || !m.solutions.count(kEarlier)) {
                violation("an option record that no installed solution offers: " + o);
            }
        }
        if (m.pending.empty() && options != m.options)
            violation("the node records options " + list(options) + ", the model " +
                      list(m.options));
        std::set<std::string> packs;
        for (const auto& [id, r] : v.packs) packs.insert(id);
        if (m.pending.empty() && packs != m.packs)
            violation("the node holds packs " + list(packs) + ", the model " + list(m.packs));

        // Products: what the model asks for; with a failed run pending, each product that its
        // operation adds or removes may be there or not.
        const auto expected = expectedProducts(m, f);
        std::set<std::string> either;
        std::vector<const Step*> left;
        for (const auto& [word, op] : m.pending) left.push_back(&op);
        for (const auto& [word, op] : m.underneath) left.push_back(&op);
        for (const Step* op : left) {
            Model done = m;
            promise(*op, done);
            // Only the solutions still left in part may be either way: one a later run settled
            // (an add-on's own run after its parent's failed uninstall) has its products.
            for (const Solution& s : kSolutions)
                if (!m.pending.count(s.word)) {
                    if (m.solutions.count(s.word))
                        done.solutions.insert(s.word);
                    else
                        done.solutions.erase(s.word);
                }
            const auto after = expectedProducts(done, f);
            for (const auto* side : {&expected, &after})
                for (const auto& [code, what] : *side)
                    if (expected.count(code) != after.count(code)) either.insert(code);
        }
        // An option whose record a killed run left in progress may have its feature or package
        // or not (docs/media.md), until a run of its solution settles it.
        for (const char* word : kOptionWords)
            if (v.optionsInDoubt.count(std::string(kRelease) + "\\" + optionId(word))) {
                Model other = m;
                if (!other.options.erase(word)) other.options.insert(word);
                const auto after = expectedProducts(other, f);
                for (const auto* side : {&expected, &after})
                    for (const auto& [code, what] : *side)
                        if (expected.count(code) != after.count(code)) either.insert(code);
            }
        const std::string runtime = kRuntime.of(f.x64);
        for (const std::string& code : makersCodes()) {
            auto p = w.products.find(code);
            if (code == runtime) {
                const bool needed =
                    m.solutions.count("1") || m.solutions.count("2") || m.solutions.count("3");
                if (needed && p == w.products.end() && !runtimeEntryOnly)
                    violation("the runtime is missing");
                if (!needed && !m.runtimeStays && p != w.products.end())
                    violation("the runtime is installed, though no solution ever was");
                continue;
            }
            if (!expected.count(code)) {
                if (p != w.products.end() && !either.count(code))
                    violation("product " + code + " (" + p->second.at("name") +
                              ") that no installed solution uses");
                continue;
            }
            if (p == w.products.end()) {
                if (!either.count(code))
                    violation("product " + code + " of an installed solution is missing");
                continue;
            }
            const std::string has = featuresOf(p->second);
            if (m.pending.empty() && expected.at(code) != "*" && has != expected.at(code))
                violation("product " + code + " (" + p->second.at("name") +
                          ") holds features|patches " + has + ", the model " + expected.at(code));
            if (code != kEarlierVolumeManager && p->second.count("version") &&
                p->second.at("version") != "5.1.00012")
                violation("product " + code + " in version " + p->second.at("version"));
        }

        // The node alone. Option records and installed features agree both ways.
        {
            auto feature = [&](const std::string& code, const std::string& name) {
                auto p = w.products.find(code);
                if (p == w.products.end()) return false;
                const std::string fs =
                    "," + featuresOf(p->second).substr(0, featuresOf(p->second).find('|')) + ",";
                return fs.find("," + name + ",") != std::string::npos;
            };
            const std::map<std::string, bool> installed = {
                {"MPL", feature(kVolumeManager.of(f.x64), "MultiPath")},
                {"BLINKCOPY", feature(kVolumeManager.of(f.x64), "Blinkcopy")},
                {"NRP", w.products.count(kReplication.of(f.x64)) > 0},
                {"WAC", feature(kRulo.of(f.x64), "WideAreaCluster")}};
            for (const auto& [word, has] : installed) {
                // A failed run leaves the options of its solution in part.
                bool partial = false;
                for (const auto& [pending, op] : m.pending)
                    partial = partial || solution(pending)->offers.count(word);
                if (partial) continue;
                if (options.count(word) && !has)
                    violation("option " + word + " is recorded without its feature");
                if (!options.count(word) && has)
                    violation("option " + word + " is installed without its record");
            }
        }
        // Products and their uninstall entries go together (the sample's cluster nodes, and a
        // node whose whole store was cut, have the runtime's entry without its product).
        for (const std::string& code : makersCodes()) {
            const bool product = w.products.count(code) > 0;
            const bool entry = v.entries.count(code) > 0;
            if (product && !entry) violation("product " + code + " without its uninstall entry");
            if (!product && entry && !(code == runtime && runtimeEntryOnly))
                violation("uninstall entry " + code + " without its product");
        }
        for (const auto& [key, r] : v.records) {
            if (r.release != kRelease) {
                // The earlier release's record: its entry and its product.
                if (!v.entries.count(kEarlierEntry) || !v.entries.at(kEarlierEntry))
                    violation("the earlier release's record without its visible entry");
                continue;
            }
            const Solution* s = solutionById(r.id);
            if (!s || m.pending.count(s->word)) continue;
            if (r.get("installstatus") != "Complete")
                violation("record " + key + " is " + r.get("installstatus") +
                          " after its run ended");
            if (r.folder != s->folder)
                violation("record " + key + " in folder '" + r.folder + "', its type's is '" +
                          s->folder + "'");
            const std::string cache = r.get("cachepath");
            auto base = baselineCache_[node].find(key);
            const bool baseline = base != baselineCache_[node].end() && base->second == cache;
            if (!baseline) {
                if (cache.empty() || !nodestate::existsOnNode(t_, node, cache))
                    violation("record " + key +
                              " names a cache folder that is not there: " + cache);
                std::string setup = r.get("uninstallstring");
                if (!setup.empty() && setup.front() == '"')
                    setup = setup.substr(1, setup.find('"', 1) - 1);
                else
                    setup = setup.substr(0, setup.find(' '));
                const std::string folder = setup.substr(0, setup.rfind('\\'));
                if (setup.empty() || !nodestate::existsOnNode(t_, node, folder))
                    violation("record " + key +
                              " names an uninstall program in a folder that "
                              "is not there: " +
                              r.get("uninstallstring"));
            }
            if (!baseline && s->parent.empty()) {
                // The cache lies in the install folder the record names (an add-on's record names
                // its parent's folder).
                std::string location = folded(r.get("installlocation"));
                while (!location.empty() && location.back() == '\\') location.pop_back();
                if (folded(cache).rfind(location + "\\calvory shared\\mirel\\", 0) != 0)
                    violation("record " + key + " names the install folder " +
                              r.get("installlocation") + " and the cache " + cache);
            }
            if (folded(r.get("guid")) != s->guid)
                violation("record " + key + " names product code " + r.get("guid"));
            auto e = v.entries.find(s->guid);
            if (e == v.entries.end() || !e->second)
                violation("record " + key + " without its visible uninstall entry");
            if (!s->parent.empty()) {
                const Solution* p = solution(s->parent);
                if (!v.record(kRelease, p->id))
                    violation("add-on record " + key + " without its parent's record");
                else if (!v.dependents.count(std::string(kRelease) + "\\" + p->id + "\\" + s->id))
                    violation("add-on " + s->id + " is not in its parent's dependents' list");
            }
        }
        for (const Solution& s : kSolutions) {
            auto e = v.entries.find(s.guid);
            if (e != v.entries.end() && e->second && !v.record(kRelease, s.id) &&
                !m.pending.count(s.word))
                violation("a visible uninstall entry of solution " + s.word + " without a record");
        }
        if (v.entries.count(kEarlierEntry) && v.entries.at(kEarlierEntry) &&
            !v.record(kEarlierRelease, "zelt.soln.vod.server"))
            violation("the earlier release's visible entry without its record");
        for (const auto& d : v.dependents) {
            const auto p = parts(d);
            if ((!v.record(p[0], p[1]) || !v.record(p[0], p[2])) && !pendingWord(p[1]) &&
                !pendingWord(p[2]))
                violation("a dependents' list names a solution that is not installed: " + d);
        }
        for (const auto& [id, r] : v.packs) {
            bool of = false;
            for (const auto& [key, rec] : v.records)
                of = of || (rec.release == kRelease && id.rfind(rec.id + ".", 0) == 0 &&
                            !pendingWord(rec.id));
            if (!of && m.pending.empty())
                violation("maintenance pack " + id + " of no installed solution");
            auto e = v.entries.find(folded(r.get("guid")));
            if (e == v.entries.end() || !e->second)
                violation("maintenance pack " + id + " without its visible uninstall entry");
        }
        for (const auto& [code, visible] : v.entries) {
            bool pack = false;
            for (const auto& [id, r] : v.packs) pack = pack || folded(r.get("guid")) == code;
            // The sample's pack, and those the sequences place ({PACK-<id>}).
            if (!pack && visible &&
                (code == folded("{3E1B7C52-9A64-4D0F-B8E3-5C27D9A10F6B}") ||
                 code.rfind(folded("{PACK-"), 0) == 0))
                violation("a maintenance pack's visible entry without its record: " + code);
        }
        // A key a killed run left staged or moved aside goes with the next run that settles
        // what that run left.
        if (m.pending.empty()) {
            auto halfWritten = [](const std::string& path) {
                const std::string last = path.substr(path.rfind('\\') + 1);
                for (const char* suffix : {".mirel-new", ".mirel-old"})
                    if (last.size() > std::strlen(suffix) &&
                        last.compare(last.size() - std::strlen(suffix), std::string::npos,
                                     suffix) == 0)
                        return true;
                return false;
            };
            for (const auto& [path, values] : w.mirel)
                if (halfWritten(path)) violation("a record a killed write left: " + path);
            for (const auto& [path, values] : w.uninstall)
                if (halfWritten(path)) violation("an uninstall entry a killed write left: " + path);
        }
        // Component links name installed solutions, and a linked component's product is there.
        // (A record without a code stands for this release's package: the earlier release's, which
        // name none on LEGACY1, link 5.0's solution, whose products are its own.)
        for (const auto& [name, c] : v.components) {
            bool pendingLink = false, current = false;
            for (const auto& id : c.second) {
                bool installed = false;
                for (const auto& [key, r] : v.records) {
                    installed = installed || r.id == id;
                    current = current || (r.id == id && r.release == kRelease);
                }
                pendingLink = pendingLink || pendingWord(id);
                if (!installed && !pendingWord(id))
                    violation("component record " + name + " links solution " + id +
                              ", which is not installed");
            }
            if (current && !c.first.empty() && makersCodes().count(c.first) &&
                !w.products.count(c.first) && !(c.first == runtime && runtimeEntryOnly) &&
                !pendingLink && !either.count(c.first))
                violation("component record " + name + " links an installed solution to " +
                          c.first + ", which is not installed");
        }
    }

    SilentRunTest& t_;
    unsigned seed_;
    std::mt19937 random_;
    Totals& totals_;
    std::string log_;
    std::string lastOutput_;
    std::vector<std::string> violations_;
    std::set<std::string> reported_;
    std::string violationNode_;
    bool lastOk_ = false;
    std::vector<Step> ran_;
    int violatedAt_ = -1;
    std::string firstViolation_, firstNode_;
    const bool keepGoing_ = std::getenv("MIREL_RANDOM_KEEP_GOING") != nullptr;
    const bool show_ = std::getenv("MIREL_RANDOM_SHOW") != nullptr;
    bool replaying_ = false;
    std::optional<std::string> followUp_;  // the node whose discovery the next step makes
    // Long folders and other programs' entries drawn (MIREL_RANDOM_NO_READ_BACK=1: not).
    const bool readBack_ = std::getenv("MIREL_RANDOM_NO_READ_BACK") == nullptr;
    std::map<std::string, NodeFacts> facts_;
    std::map<std::string, Whole> state_;
    std::map<std::string, Model> model_;
    std::map<std::string, std::map<std::string, std::string>> baselineCache_;
};

// The shortest sequence found that breaks the same invariant at its last step: the steps on the
// node that broke it (and LEGACY1's readying), then each step left out that is not needed.
std::vector<Step> shrink(SilentRunTest& t, std::vector<Step> steps, const std::string& node,
                         const std::string& violation) {
    const std::string kind = violation.substr(0, 40);
    auto breaks = [&](const std::vector<Step>& candidate) {
        t.fresh();
        Totals scratch;
        Sequence s(t, 0, scratch);
        std::string report;
        return !s.replay(candidate, report) &&
               s.violatedAt() == static_cast<int>(candidate.size()) &&
               s.firstViolation().substr(0, 40) == kind;
    };
    std::vector<Step> mine;
    for (const Step& s : steps)
        if (s.node == node) mine.push_back(s);
    if (mine.size() < steps.size() && breaks(mine)) steps = mine;
    for (std::size_t i = 0; i + 1 < steps.size();) {
        std::vector<Step> fewer = steps;
        fewer.erase(fewer.begin() + static_cast<long>(i));
        if (breaks(fewer))
            steps = fewer;
        else
            ++i;
    }
    return steps;
}

std::string joined(const std::vector<Step>& steps) {
    std::string out;
    for (const Step& s : steps) out += (out.empty() ? "" : " -> ") + s.text();
    return out;
}

// Runs the seeds, each on a fresh copy of the sample domain; false with the reports of the
// failing ones (and, asked, the shortest reproduction of each).
bool runSeeds(SilentRunTest& t, const std::vector<std::pair<unsigned, int>>& runs, Totals& totals,
              std::string& reports) {
    bool all = true;
    for (const auto& [seed, length] : runs) {
        t.fresh();
        Sequence s(t, seed, totals);
        std::string report;
        if (s.run(length, report)) continue;
        all = false;
        std::printf("%s\n", report.c_str());
        reports += report + "\n";
        if (std::getenv("MIREL_RANDOM_SHRINK") && s.violatedAt() > 0) {
            std::vector<Step> steps(s.ran().begin(), s.ran().begin() + s.violatedAt());
            const std::string line =
                "shortest reproduction of seed " + std::to_string(seed) + ": " +
                joined(shrink(t, steps, s.violatedNode(), s.firstViolation())) +
                "\n  breaks: " + s.firstViolation().substr(0, s.firstViolation().find('\n')) + "\n";
            std::printf("%s", line.c_str());
            reports += line;
        }
    }
    return all;
}

// Steps as the reports write them, separated by " -> " or ";"; nullopt naming a text that is no
// step.
std::optional<std::vector<Step>> parseSteps(const std::string& text, std::string& bad) {
    std::vector<Step> steps;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t next = std::min(text.find(" -> ", at), text.find(';', at));
        const std::string one = text.substr(at, next - at);
        if (!one.empty()) {
            auto step = Step::parse(one);
            if (!step) {
                bad = one;
                return std::nullopt;
            }
            steps.push_back(*step);
        }
        if (next == std::string::npos) break;
        at = next + (text.compare(next, 4, " -> ") == 0 ? 4 : 1);
    }
    return steps;
}

// Runs the sequences, each on a fresh copy of the sample domain; false with the reports of the
// ones that break an invariant.
bool replaySequences(SilentRunTest& t, const std::vector<std::string>& texts, Totals& totals,
                     std::string& reports) {
    bool all = true;
    for (const std::string& text : texts) {
        std::string bad;
        const auto steps = parseSteps(text, bad);
        if (!steps) {
            reports += "not a step: " + bad + "\n";
            all = false;
            continue;
        }
        t.fresh();
        Sequence s(t, 0, totals);
        std::string report;
        if (!s.replay(*steps, report)) {
            all = false;
            reports += report + "\n";
        }
        std::printf("%s\n", s.sequence().c_str());
        ++totals.seeds;
    }
    return all;
}

void writeTotals(const Totals& totals, const std::string& reports) {
    std::printf("random sequences: %s", totals.text().c_str());
    if (const char* file = std::getenv("MIREL_RANDOM_TOTALS")) {
        std::ofstream out(file, std::ios::app);
        out << totals.text() << reports;
    }
}

}  // namespace

// Three seeds of 20 steps that disturb 17 runs between them, every kind of disturbance but the
// second run after a killed master: the node half killed at the solution and component records,
// an uninstall entry, the record of operations, the store's last point (its change whole and
// noted) and before it takes its lock, the master killed at the solution and component records
// and at a random moment, Ctrl+C once and twice (also before the node half takes its lock), the
// node offline, a second run beside (a random moment depends on the machine's speed: it may come
// after the node half is through). MIREL_RANDOM_SEEDS=a-b runs that range instead,
// MIREL_RANDOM_STEPS steps each; MIREL_RANDOM_REPLAY a given sequence.
TEST_F(SilentRunTest, GeneratedSequencesKeepEveryNodeAsItsRunsReport) {
    std::vector<std::pair<unsigned, int>> runs = {{11, 20}, {13, 20}, {22, 20}};
    Totals totals;
    std::string reports;
    bool clean = true;
    if (const char* replay = std::getenv("MIREL_RANDOM_REPLAY")) {
        clean = replaySequences(*this, {replay}, totals, reports);
    } else {
        if (const char* range = std::getenv("MIREL_RANDOM_SEEDS")) {
            const std::string r = range;
            const unsigned a = unsigned(std::strtoul(r.c_str(), nullptr, 10));
            const unsigned b =
                r.find('-') == std::string::npos
                    ? a
                    : unsigned(std::strtoul(r.c_str() + r.find('-') + 1, nullptr, 10));
            const char* n = std::getenv("MIREL_RANDOM_STEPS");
            runs.clear();
            for (unsigned seed = a; seed <= b; ++seed)
                runs.push_back({seed, n ? std::atoi(n) : 30});
        }
        clean = runSeeds(*this, testpart::share(runs), totals, reports);
    }
    writeTotals(totals, reports);
    EXPECT_TRUE(clean) << reports;
}

// Every sequence the generator once found breaking an invariant, as shrinking left it (the
// shortest that still broke it), so that it stays mended whatever the generator draws later.
TEST_F(SilentRunTest, GeneratedSequencesThatOnceFailedStayWhole) {
    if (std::getenv("MIREL_RANDOM_SEEDS") || std::getenv("MIREL_RANDOM_REPLAY")) GTEST_SKIP();
    const std::vector<std::string> sequences = {
        // (The issue's own reproductions are solution_records_e2e_test's.)
        // STOR1 recorded Blinkcopy without the feature.
        "STOR1/1/2/BLINKCOPY,NRP",
        // The earlier release's option record outlived the upgrade.
        "LEGACY1 readied -> LEGACY1/1/1/MPL",
        // An upgrade after a repair left the repair's cache behind.
        "CLUS1/2/4 -> CLUS1/2/3",
        // What a failed change installed stayed without records through the uninstall.
        "NODE1/2/1 -> NODE1/2/2/BLINKCOPY,NRP,WAC {package_fail.rulo_x64.msi=1603} -> NODE1/2/5",
        // INSTALLDIR over an installed solution: record and cache in two folders.
        "NODE1/1/1 -> NODE1/1/1 INSTALLDIR=\"D:\\Apps\"",
        // A failed install left Blinkcopy unrecorded; the next install with other options kept
        // it so, and a change to none too.
        "NODE1/2/1/BLINKCOPY {package_fail.rulo_x64.msi=1603} -> NODE1/2/1/MPL -> NODE1/2/2",
        // The upgrade of the earlier release kept its install folder and put the cache in another.
        "LEGACY1 readied -> LEGACY1/1/3/MPL",
        // After the earlier release's upgrade a change dropped MPL; the uninstall then left MPL's
        // component record linking the solution.
        "LEGACY1 readied -> LEGACY1/1/1/MPL -> LEGACY1/1/2 -> LEGACY1/1/5",
        // (The model's own fault: it bound the failed upgrade's repeat to succeed after another
        // solution brought an option the analysis then requires.)
        "NODE2/2/3/\"\" {package_fail.vmbase_x86.msi=1603} -> NODE2/1/1/NRP -> NODE2/2/3/\"\"",
        // A change after a failed uninstall did not put back the console the uninstall removed.
        "STOR1/1/5 {package_fail.vmbase_x64.msi=1603} -> STOR1/1/2/MPL",
        // HA after a failed install of the plain solution left its links on the packages.
        "FRESH1/1/3/NRP,BLINKCOPY REBOOT=1 {package_fail.nrp_x64.msi=1603} -> FRESH1/2/1",
        // HA's change after its failed uninstall did not put back the add-on's package the
        // uninstall had removed.
        "NODE1/2/1 -> NODE1/6/1 -> NODE1/2/5 {package_fail.rulo_x64.msi=1603} -> NODE1/2/2/WAC",
        // (The model's own fault: a failed run over a failed run forgot what the first left.)
        "NODE1/2/1/WAC -> NODE1/2/5 {package_fail.vmbase_x64.msi=1603} -> "
        "NODE1/2/2/MPL {package_fail.mirelconsole.msi=1603} -> NODE1/2/2/MPL",
        // An uninstall after one killed once it had removed the replication package left that
        // package's component record linking the solution; so did the uninstall after the
        // earlier release's upgrade for the multi-path record of 5.0's product (both components
        // were selected but not run, their packages gone, and counted as removing their links).
        "STOR1/1/2/NRP -> STOR1/1/5 {node half killed at operations_hold#2} -> STOR1/1/5",
        "LEGACY1 readied -> LEGACY1/1/3/MPL -> LEGACY1/3/1 -> LEGACY1/1/5",
        // An add-on's install killed once its record was complete, before its parent listed it:
        // a change of the add-on left it out of the parent's list of dependents.
        "CLUS3/6/1 {node half killed at registry_hold=\\DependentSolutions#1} -> CLUS3/6/2 -> "
        "CLUS3/6/5",
        // The earlier release's component records link the same solution id: its uninstall took
        // them for what a failed install of this release left, and reported success for 5.0,
        // which stayed.
        "LEGACY1/1/5",
        // An upgrade of 5.0 killed once it had removed 5.0's package: the uninstall that followed
        // left 5.0's record complete, standing for a product gone.
        "LEGACY1 readied -> LEGACY1/1/1/MPL INSTALLDIR=\"D:\\Apps\" {node half killed at "
        "operations_hold#3} -> LEGACY1/1/5",
        // An uninstall of what a killed install left (its record in progress, an option record,
        // a half-written uninstall entry), killed once the record had gone: the next uninstall
        // said "The product to be uninstalled does not exist" and the option record and the
        // half-written entry stayed for good; an uninstall that succeeded left that entry too.
        "NODE2/1/1/,MPL {node half killed at registry_hold=\\Uninstall\\#10} -> "
        "NODE2/1/5 {node half killed at registry_hold=*#29} -> NODE2/1/5",
        // (The model's own fault: an uninstall killed once everything of the add-on had gone is
        // rightly followed by "does not exist".)
        "CLUS3/6/3 -> CLUS3/6/5 {node half killed at registry_hold=\\DependentSolutions#1} -> "
        "CLUS3/6/5",
        // An install killed while it wrote its uninstall entry again: the change that followed
        // reported success and left the half-written copy as an entry of its own.
        "NODE1/2/1 {node half killed at registry_hold=\\Uninstall\\#35} -> NODE1/2/2",
        // An add-on's install killed before its parent listed it: the parent's uninstall
        // reported success and left the add-on's record in progress and its product.
        "FRESH1/2/1 -> FRESH1/6/3 {node half killed at package_hold.mailagent_x64.msi=noted} -> "
        "FRESH1/2/5",
        // A change that installed a replication package recorded it without its product code:
        // killed once it had removed the package, the record still counted as installed and the
        // next change failed to uninstall a product that was not there.
        "CLUS1/2/2/nrp -> CLUS1/2/2 {node half killed at operations_hold#1} -> CLUS1/2/2",
        // (The model's own fault: the console's uninstall dropped the options a killed upgrade of
        // the volume manager solution had left in progress, which its install then completes.)
        "NODE1/1/3/BLINKCOPY,MPL,NRP REBOOT=1 {node half killed at registry_hold=\\Components\\#3} "
        "-> NODE1/3/1 -> NODE1/3/5 -> NODE1/1/1",
        // An add-on's install killed before its parent listed it, its cache not yet whole: the
        // parent's change took it along, failed to open its package and moved its record's cache.
        "FRESH1/6/1 -> CLUS1/7/1 {node half killed at registry_hold=\\Uninstall\\#9} -> CLUS1/2/2",
        // The add-on's upgrade killed before its package: the change that installed the package
        // recorded it without its product code, and the uninstall reported success and left it.
        "CLUS1/7/3 {node half killed at registry_hold=*#56} -> CLUS1/7/2 -> CLUS1/7/5",
        // An install over the earlier release killed at the removal of 5.0's volume manager: the
        // repair or change that completed it recorded 5.0's install folder beside this release's
        // cache in the run's folder.
        "LEGACY1 readied -> LEGACY1/1/1/MPL {node half killed at "
        "package_hold.vmbase_x64.msi=entry} "
        "-> LEGACY1/1/4",
        "LEGACY1 readied -> LEGACY1/1/1/MPL {node half killed at "
        "package_hold.vmbase_x64.msi=entry} "
        "-> LEGACY1/1/2",
        // An add-on's run killed before its parent listed it: the add-on's own next run, of each
        // kind, completes or removes it.
        "FRESH1/2/1 -> FRESH1/6/3 {node half killed at package_hold.mailagent_x64.msi=noted} -> "
        "FRESH1/6/1",
        "FRESH1/2/1 -> FRESH1/6/3 {node half killed at package_hold.mailagent_x64.msi=noted} -> "
        "FRESH1/6/5",
        "FRESH1/2/1 -> FRESH1/6/1 {node half killed at package_hold.mailagent_x64.msi=record} -> "
        "FRESH1/6/2",
        "FRESH1/2/1 -> FRESH1/6/1 {node half killed at package_hold.mailagent_x64.msi=noted} -> "
        "FRESH1/6/4",
        // The earlier release's component records name no code: an upgrade killed before it
        // rewrote them left the runtime's record standing for this release's runtime, which the
        // change took as there and never installed.
        "LEGACY1 readied -> LEGACY1/1/3/MPL {node half killed at registry_hold=\\Components\\#1} "
        "-> LEGACY1/1/2/MPL",
        // An uninstall killed after its packages, before the option records went (seed 708): the
        // next install or upgrade recorded Blinkcopy complete without the feature.
        "STOR1/1/5 REBOOT=1 {node half killed at operations_hold#2} -> STOR1/1/1 REBOOT=1",
        "NODE1/1/1/BLINKCOPY -> NODE1/1/5 {node half killed at operations_hold#2} -> NODE1/1/1",
        "NODE1/1/1/BLINKCOPY -> NODE1/1/5 {node half killed at operations_hold#2} -> NODE1/1/3",
        // The replication record naming a code no product has (seed 8): the change that dropped
        // the option reported success and left its package, owned by no record.
        "NODE1/1/1/NRP -> NODE1/1/2 {data guid none Components\\zelt.comp.nrp.x64}",
        // The add-on's agent record naming a code no product has (seed 126): HA's upgrade took
        // the add-on along for a package the node had and rewrote the add-on's record.
        "CLUS2/6/1 REBOOT=1 {Mirel killed at registry_hold=\\Components\\#43} -> "
        "CLUS2/2/3/NRP {data guid none addons\\Components\\zelt.comp.mailagent.x64}",
        // HA's record emptied (seed 12): its multi-path option record, offered by no solution
        // recorded whole, made the plain volume manager's uninstall take it for what a failed
        // install left; it reported every package removed and removed none.
        "CLUS1/2/4 {data record emptied 2} -> CLUS1/1/5",
        // A repeated install that found the runtime there wrote its record's code empty (seed 44).
        "NODE2/3/1 -> NODE2/3/1",
        // The node half refused for its product store: the master's values for it stayed,
        // naming the add-on's installer folder (seeds 3, 5, 8, 12).
        "NODE1/2/1 -> NODE1/6/1 {data store cut}",
        "CLUS1/7/1 {data store cut marks text}",
        // Its first package could not be opened: the values stayed too (seed 519).
        "CLUS2/2/4/XYZ INSTALLDIR=\"D:\\Apps\" {package_fail.rulo_x64.msi=1603} -> CLUS2/6/3 -> "
        "CLUS2/6/5 INSTALLDIR=\"D:\\Mirel Apps\\\" {node half killed at "
        "registry_hold=\\Components\\#2} -> CLUS2/2/2 {node half=text}",
        // An uninstall of an emptied record wrote a clean-up record with an empty version, which
        // failed every later discovery of the node (seeds 229, 233, 291).
        "STOR1/1/2 {data record emptied 1} -> STOR1/1/5/MPL -> "
        "STOR1/3/1 {package_fail.mirelconsole.msi=1603}",
        // (The model's own fault, seed 87: a store cut beside no entry of the engine's is whole;
        // it took the runtime's product, and the runs rightly take the runtime as there by its
        // entry, a program's, as on the sample's cluster members.)
        "NODE1/2/1/mpl INSTALLDIR=\"D:\\Apps\" -> NODE1/2/5 {Ctrl+C at registry_hold=*#8} -> "
        "NODE1/1/3/\"\" {data store cut}",
        // An install killed before its record's version (seed 124): HA's uninstall took the
        // options of that record for HA's leftovers, reported its packages removed and removed
        // none; and an uninstall of what a failed install left (no record at all) wrote a
        // clean-up entry of no version, which failed every later discovery of the node.
        "FRESH1/1/3/NRP,NRP {node half killed at "
        "registry_hold=\\Solutions\\zelt.soln.vod.server#7} "
        "-> FRESH1/2/5 {package_fail.nrp_x64.msi=1603}",
        "FRESH1/1/1/NRP,BLINKCOPY {package_fail.nrp_x64.msi=1603} -> FRESH1/1/5 -> FRESH1/3/1",
        // HA retired the volume manager's record and left its maintenance pack (seed 286).
        "NODE2/1/3 -> NODE2/1/4/,NRP {data pack 1 2} -> NODE2/2/1",
        // The add-on's install killed before its record's version and status (seed 629): HA's
        // uninstall did not count that record as its add-on's and left it beside no parent.
        "NODE2/2/1/MPL,MPL -> NODE2/7/1 {node half killed at registry_hold=*#10} -> "
        "NODE2/2/5 REBOOT=1 {node half killed at operations_hold#8}",
        // The cluster server's record naming a code no product has (seeds 930, 969): the
        // add-on's agent was left out as lacking it, and the add-on recorded complete without it.
        "CLUS3/7/3 INSTALLDIR=\"D:\\Apps\" {data guid other Components\\zelt.comp.rulo.x64}",
        "CLUS3/7/1 {data guid none Components\\zelt.comp.rulo.x64}",
        // The plain volume manager installed over HA's emptied record (seed 208): its run of the
        // shared package named its own cache, and HA's install took that folder for its
        // leftovers', while its cluster server's package came from HA's.
        "CLUS2/2/3/mpl INSTALLDIR=\"D:\\Apps\" REBOOT=1 -> CLUS2/2/2 {data pack 2 2} -> "
        "CLUS2/1/1/\"\" INSTALLDIR=\"D:\\Mirel Apps\\\" {data record emptied 2} -> CLUS2/2/1",
        // (The model's own fault, seed 527: HA's repair or change over its install cut short
        // beside the plain volume manager retires the plain solution's record, as its install
        // does; cut short in turn, it may have begun to.)
        "STOR1/1/4 {offline at registry_hold=\\Solutions\\zelt.soln.vod.server#6} -> FRESH1/7/1 -> "
        "FRESH1/1/1 {node half killed at file_hold=nodehalf.lock} -> FRESH1/1/1 -> "
        "FRESH1/2/1/blinkcopy {node half killed at moment#201} -> "
        "NODE1/3/2 INSTALLDIR=\"D:\\Apps\" {online=0} -> "
        "FRESH1/7/1 {node half killed at operations_hold#1} -> FRESH1/1/2 -> "
        "FRESH1/2/4/mpl {Ctrl+C at registry_hold=*#4}",
        "FRESH1/1/1 -> FRESH1/2/1 {node half killed at package_hold.rulo_x64.msi=noted} -> "
        "FRESH1/1/2 -> FRESH1/2/2/WAC",
        "FRESH1/1/1 -> FRESH1/2/1 {node half killed at package_hold.rulo_x64.msi=noted} -> "
        "FRESH1/1/2 -> "
        "FRESH1/2/4 {node half killed at registry_hold=\\Solutions\\zelt.soln.vod.server#1} -> "
        "FRESH1/2/4",
        // The add-on's uninstall killed once its record went, before its parent's list lost it
        // (seed 695): HA's install then reported success keeping a list naming no record.
        "CLUS4/6/3 {Mirel killed at registry_hold=\\Uninstall\\#4} -> CLUS4/6/5 {node half "
        "killed at registry_hold=\\Solutions\\zelt.soln.mail.server#15} -> CLUS4/2/1/WAC, {node "
        "half killed at moment#517} -> CLUS4/2/1 {node half killed at "
        "registry_hold=\\DependentSolutions#1}",
        // (The model's own fault, seed 1025 with the long folders drawn: a folder on C: is
        // there on a node without D:.)
        "FRESH1/3/1 INSTALLDIR=\"C:\\Mirel Apps\\\u00c4rger\"",
        // (Seed 1133) HA's upgrade completing a killed add-on wrote components' GUIDs twice.
        "CLUS4/7/1 -> CLUS4/7/5 {node half killed at registry_hold=\\Components\\#1} -> "
        "CLUS4/2/3/WAC,WAC REBOOT=1 -> CLUS4/2/3/WAC,WAC REBOOT=1",
        // HA's leftovers after the plain volume manager's run over them and its uninstall (seed
        // 1251): the shared package's entry named the gone solution's cache, not HA's.
        "CLUS2/2/1/MPL,MPL -> CLUS2/2/2 REBOOT=1 {data record emptied 2} -> "
        "CLUS2/1/1 {package_fail.mrlrt_x64.exe=1603} -> "
        "CLUS2/1/5/NRP,,NRP {node half killed at registry_hold=\\Components\\#6} -> "
        "CLUS2/2/1 {node half killed at package_hold.mrlrt_x64.exe=entry}",
        // The add-on's install killed once its record held only its cache (seed 1008): the next
        // install took that cut write for the release's record and kept its folder.
        "CLUS2/7/1 {node half killed at registry_hold=\\Solutions\\zelt.soln.db.server#2} -> "
        "CLUS2/7/1 INSTALLDIR=\"D:\\Mirel Apps\\\"",
    };
    Totals totals;
    std::string reports;
    const bool clean = replaySequences(*this, testpart::share(sequences), totals, reports);
    writeTotals(totals, reports);
    EXPECT_TRUE(clean) << reports;
}
