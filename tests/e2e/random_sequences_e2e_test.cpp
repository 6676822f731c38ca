// Random sequences of runs from a fresh sample domain: each step a random mode, solution and
// options on a random node of every kind (plain servers, cluster members, the node of the earlier
// release), the node's state checked after every step against what a user relies on. A short
// fixed list of seeds runs here; MIREL_RANDOM_SEED and MIREL_RANDOM_STEPS run one longer sequence.
// A failure prints the sequence that led to it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "e2e/node_state_testing.h"

using namespace silentrun;
using nodestate::NodeState;

namespace {

// Products by name: their codes differ by architecture.
constexpr const char* kVolumeManager = "Mirel Volume Manager";
constexpr const char* kConsole = "Mirel Administration Console";
constexpr const char* kReplication = "Mirel Network Replication";
constexpr const char* kRulo = "Rulo Cluster Server";
constexpr const char* kMailAgent = "Rulo Agent for Mail Servers";

struct Solution {
    const char* word;  // SOLUTION=
    const char* id;
    std::vector<std::string> products;  // what the solution installs (names), options aside
};
const Solution kSolutions[] = {
    {"1", "zelt.soln.vod.server", {kVolumeManager, kConsole}},
    {"2", "zelt.soln.zizod.server", {kVolumeManager, kRulo, kConsole}},
    {"6", "zelt.soln.mail.server", {kMailAgent}},
};
const char* const kNodes[] = {"NODE1", "NODE2", "FRESH1", "CLUS1",
                              "CLUS2", "CLUS3", "CLUS4",  "LEGACY1"};
const char* const kOptions[] = {"MPL", "BLINKCOPY", "NRP"};

struct Step {
    std::string node;
    int mode = 1;
    const Solution* solution = nullptr;
    std::string options;
    std::string text() const {
        return node + " INSTALL_MODE=" + std::to_string(mode) + " SOLUTION=" + solution->word +
               (options.empty() ? "" : " OPTIONS=" + options);
    }
};

// What the node's records must agree with, whatever the run did.
void expectConsistent(const NodeState& s, const std::set<std::string>& productsSeen,
                      const std::set<std::string>& recordCodesSeen, bool optionsSettled) {
    for (const auto& [code, v] : s.products) EXPECT_TRUE(s.entries.count(code)) << code;
    for (const std::string& code : productsSeen)
        EXPECT_TRUE(!s.entries.count(code) || s.has(code)) << "entry without product " << code;
    std::set<std::string> recordCodes;
    for (const auto& [id, r] : s.records) {
        EXPECT_TRUE(s.entries.count(r.guid)) << "record without entry " << id;
        recordCodes.insert(r.guid);
    }
    for (const std::string& code : recordCodesSeen)
        EXPECT_TRUE(!s.entries.count(code) || recordCodes.count(code)) << "entry " << code;
    for (const std::string& d : s.dependents) {
        const std::string parent = d.substr(0, d.find('/'));
        EXPECT_TRUE(s.records.count(parent)) << "dependents' list of no record: " << d;
        EXPECT_TRUE(s.records.count(d.substr(d.find('/') + 1))) << "dependent gone: " << d;
    }
    if (!optionsSettled) return;
    // The option records say what the node has.
    const std::string features = "," + s.features(s.codeOf(kVolumeManager)) + ",";
    std::set<std::string> expected;
    if (features.find(",MultiPath,") != std::string::npos) expected.insert("zelt.soln.opt.mpl");
    if (features.find(",Blinkcopy,") != std::string::npos)
        expected.insert("zelt.soln.opt.blinkcopy");
    if (!s.codeOf(kReplication).empty()) expected.insert("zelt.soln.opt.nrp");
    EXPECT_EQ(s.options, expected);
}

// Whether a record of another solution that stays needs the product.
bool neededByAnother(const NodeState& s, const Solution& gone, const std::string& code) {
    for (const Solution& other : kSolutions)
        if (&other != &gone && s.records.count(other.id) &&
            std::find(other.products.begin(), other.products.end(), code) != other.products.end())
            return true;
    return false;
}

void runSequence(SilentRunTest& t, unsigned seed, int length) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    // LEGACY1 as a user readies it for an upgrade.
    t.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
                    L"vmrunonce", 0, nullptr);
    const std::string warn(1, '\x01');
    t.registryValue(L"LEGACY1", L"HKLM\\SOFTWARE\\Microsoft\\Driver Signing", L"Policy",
                    plat::REG_BINARY, &warn);

    std::map<std::string, NodeState> states;
    std::map<std::string, std::set<std::string>> productsSeen, recordCodesSeen;
    std::set<std::string> settled;  // nodes a run has succeeded on
    for (const char* node : kNodes) {
        states[node] = nodestate::read(t, node);
        for (const auto& [code, v] : states[node].products) productsSeen[node].insert(code);
        for (const auto& [id, r] : states[node].records) recordCodesSeen[node].insert(r.guid);
    }
    std::string sequence = "seed " + std::to_string(seed) + ":";
    for (int i = 0; i < length; ++i) {
        Step step;
        step.node = kNodes[pick(std::size(kNodes))];
        step.mode = 1 + static_cast<int>(pick(5));
        step.solution = &kSolutions[pick(std::size(kSolutions))];
        if (pick(2) == 0)
            for (const char* o : kOptions)
                if (pick(2) == 0)
                    step.options += (step.options.empty() ? "" : ",") + std::string(o);
        sequence += "\n  " + step.text();
        SCOPED_TRACE(sequence);

        std::vector<std::string> args = {"INSTALL_MODE=" + std::to_string(step.mode),
                                         std::string("SOLUTION=") + step.solution->word,
                                         "NODE=" + step.node, "RELEASE=Installer"};
        if (!step.options.empty()) args.push_back("OPTIONS=" + step.options);
        const Outcome run = t.mirel(args);
        ASSERT_NE(run.exit, -1) << "the run did not end\n" << run.out;
        expectNoRawInserts(run);
        const NodeState before = states[step.node];
        const NodeState s = nodestate::read(t, step.node);
        states[step.node] = s;
        for (const auto& [code, v] : s.products) productsSeen[step.node].insert(code);
        for (const auto& [id, r] : s.records) recordCodesSeen[step.node].insert(r.guid);
        if (run.exit == 0) settled.insert(step.node);
        sequence += " -> exit " + std::to_string(run.exit);
        const std::string what = run.out + "\n" + s.describe();

        expectConsistent(s, productsSeen[step.node], recordCodesSeen[step.node],
                         settled.count(step.node) > 0);
        const Solution& sol = *step.solution;
        if (run.exit != 0) {
            // A refused run changes nothing.
            if (run.says("Computer is rejected.")) {
                EXPECT_EQ(s, before) << what;
            }
        } else if (step.mode == 5) {
            // Nothing of the solution, or of what depended on it, is left.
            EXPECT_EQ(s.records.count(sol.id), 0u) << what;
            for (const std::string& d : before.dependents)
                if (d.rfind(std::string(sol.id) + "/", 0) == 0) {
                    EXPECT_EQ(s.records.count(d.substr(d.find('/') + 1)), 0u) << d << what;
                }
            for (const std::string& code : sol.products)
                EXPECT_TRUE(neededByAnother(s, sol, code) || s.codeOf(code).empty())
                    << code << what;
        } else {
            // The solution is there as a user finds it: its record with its cache, its entry,
            // its products.
            auto record = s.records.find(sol.id);
            ASSERT_NE(record, s.records.end()) << what;
            EXPECT_FALSE(record->second.cachePath.empty()) << what;
            EXPECT_TRUE(s.entries.count(record->second.guid)) << what;
            for (const std::string& name : sol.products)
                EXPECT_FALSE(s.codeOf(name).empty()) << name << what;
        }
        if (::testing::Test::HasFailure()) return;
    }
    std::printf("%s\n", sequence.c_str());
}

}  // namespace

TEST_F(SilentRunTest, RandomSequencesKeepEveryNodeWhole) {
    // Seed 2 took an option record from a node whose other solution kept the package, at its
    // 22nd step.
    std::vector<std::pair<unsigned, int>> runs = {{7, 9}, {2027, 9}, {2, 22}};
    if (const char* s = std::getenv("MIREL_RANDOM_SEED")) {
        const char* n = std::getenv("MIREL_RANDOM_STEPS");
        runs = {{unsigned(std::strtoul(s, nullptr, 10)), n ? std::atoi(n) : 25}};
    }
    for (const auto& [seed, length] : runs) {
        fresh();
        runSequence(*this, seed, length);
        if (HasFailure()) return;
    }
}
