// The configuration checker on nodes it cannot read: a node whose facts or registry cannot be
// read is never passed and never failed for a reason nobody found, a volume result that is not
// whole is no verdict, concurrent runs on one node give the true verdict or the internal error,
// and a node's own text cannot make a row of the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/check_host_testing.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/program_folder_testing.h"
#include "support/unprivileged_testing.h"

namespace {

namespace fs = std::filesystem;

// A run of checkhost: its exit code, standard output, and the rows by "NODE ID".
using checkhost_testing::HostRun;

using checkhost_testing::fileText;
using checkhost_testing::writeText;

class UnreadNodes : public ::testing::Test {
protected:
    void SetUp() override {
        tmp_ = fs::temp_directory_path() /
               ("mirel-unread-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(tmp_);
        domain_ = tmp_ / "dom";
        std::unique_ptr<plat::Process> init = start(
            fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-sim", {"init", domain_.string()}, {});
        ASSERT_TRUE(init);
        ASSERT_EQ(finish(*init).exit, 0u);
        program_ = programfolder::linkedProgram(tmp_ / "media", "checkhost");
    }
    void TearDown() override { fs::remove_all(tmp_); }

    // Runs program; unprivileged: as the user mode bits deny (unprivileged_testing.h).
    std::unique_ptr<plat::Process> start(const fs::path& program,
                                         const std::vector<std::string>& args,
                                         const fs::path& programDir, bool unprivileged = false) {
        std::vector<std::wstring> argv;
        if (unprivileged)
            for (const auto& w : unprivileged::commandPrefix()) argv.push_back(plat::fromUtf8(w));
        argv.push_back(plat::fromUtf8(program.string()));
        for (const auto& a : args) argv.push_back(plat::fromUtf8(a));
        plat::SpawnOptions options;
        options.captureStdout = true;
        options.environment = {{"MIREL_SIM_ROOT", domain_.string()},
                               {"MIREL_SIM_NODE", ""},
                               {"MIREL_PROGRAM_DIR", programDir.string()}};
        auto p = std::make_unique<plat::Process>();
        if (p->start(argv, options) != 0) return nullptr;
        return p;
    }
    static HostRun finish(plat::Process& p) {
        HostRun r;
        // A few minutes of real time at most, whatever the clock's scale: only a hang ends it.
        EXPECT_EQ(p.wait(std::uint32_t(240000 / plat::timeScale())), 0u);
        r.exit = p.exitCode();
        r.out = p.output();
        checkhost_testing::readTable(r);
        return r;
    }
    HostRun checkhost(const std::vector<std::string>& args, bool unprivileged = false) {
        std::vector<std::string> all = args;
        all.insert(all.end(), {"--out", (tmp_ / "results.xml").string()});
        std::unique_ptr<plat::Process> p =
            start(program_, all, program_.parent_path(), unprivileged);
        if (!p) return {};
        return finish(*p);
    }
    // Makes ready the runs as the user mode bits deny: a media folder of copies in place of the
    // links (that user may not reach the build's), and the test's folder its own.
    void beUnprivileged() {
        program_ = unprivileged::copyMedia(tmp_) / "checkhost";
        unprivileged::giveTree(tmp_);
    }
    fs::path node(const char* name) const { return domain_ / "nodes" / name; }

    fs::path tmp_, domain_, program_;
};

const std::string kInternal = "There was an internal error.";
const std::string kMailUnknown =
    "Failed to determine if there is an existing Exchange installation under Rulo control.";

}  // namespace

// Each way a node cannot be read, on two nodes at once, against the checks that read the facts,
// the registry or the node's files: where the check reads what cannot be read, the row fails with
// the check's own "could not tell" text; where it reads nothing of it, the row is the healthy
// one. No row passes what was not read.
TEST_F(UnreadNodes, ChecksNeverPassOrInventAReasonForWhatTheyCouldNotRead) {
    const std::vector<std::string> args = {"--nodes",  "CLUS3,NODE1",
                                           "--groups", "System,Cluster,MailServer",
                                           "--ids",    "14,17,19,20,26,31,37"};
    const HostRun healthy = checkhost(args);
    ASSERT_EQ(healthy.rows.size(), 14u) << healthy.out;
    // The steady rows the faults are held against: 64-bit servers with enough memory, no
    // cluster-controlled mail server, CLUS3's runtime and trigger files.
    EXPECT_EQ(healthy.rows.at("NODE1 14").substr(0, 6), "passed") << healthy.out;
    EXPECT_EQ(healthy.rows.at("NODE1 17").substr(0, 6), "failed") << healthy.out;
    EXPECT_EQ(healthy.rows.at("CLUS3 26").substr(0, 6), "passed") << healthy.out;
    EXPECT_EQ(healthy.rows.at("CLUS3 31").substr(0, 6), "passed") << healthy.out;
    EXPECT_EQ(healthy.rows.at("CLUS3 37").substr(0, 6), "passed") << healthy.out;

    auto prepend = [](const fs::path& file, const std::string& line) {
        writeText(file, line + "\n" + fileText(file));
    };
    auto cut = [](const fs::path& file) {
        const std::string text = fileText(file);
        writeText(file, text.substr(0, text.size() / 2));
    };
    enum Reads { Facts = 1, Registry = 2 };
    struct Fault {
        const char* label;
        std::function<void(const fs::path&)> apply;  // on the node's folder
        int reads;                                   // what the fault takes away
    } faults[] = {
        {"facts service down",
         [&](const fs::path& n) { prepend(n / "node.conf", "fault.facts_down = 1"); }, Facts},
        {"facts access denied",
         [&](const fs::path& n) { prepend(n / "node.conf", "fault.facts_access_denied = always"); },
         Facts},
        {"remote registry down",
         [&](const fs::path& n) { prepend(n / "node.conf", "fault.registry_remote_down = 1"); },
         Registry | Facts},  // the facts are reached after the registry
        {"damaged HKLM.reg", [&](const fs::path& n) { cut(n / "registry" / "HKLM.reg"); },
         Registry},
        {"damaged facts.conf",
         [&](const fs::path& n) {
             std::ofstream(n / "facts.conf", std::ios::app) << "[Win32_ComputerSystem\n";
         },
         Facts},
    };
    // What each check reads of the node, and its text when it cannot tell. The triggers check
    // rests on the node's discovery, which needs both.
    struct Check {
        const char* id;
        int reads;
        const std::string& unknown;
    } checks[] = {{"14", Facts, kInternal},           {"17", Facts, kInternal},
                  {"19", Facts, kInternal},           {"20", Facts, kInternal},
                  {"26", Registry, kMailUnknown},     {"31", Registry, kInternal},
                  {"37", Facts | Registry, kInternal}};
    // The facts helper of checks 19 and 20 asks the facts directly, without the registry.
    auto reads = [](const Check& c, const Fault& f) {
        if ((c.id == std::string("19") || c.id == std::string("20")) &&
            std::string(f.label) == "remote registry down")
            return false;
        return (c.reads & f.reads) != 0;
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.label);
        std::map<std::string, std::string> saved;
        for (const char* n : {"CLUS3", "NODE1"})
            for (const char* file : {"node.conf", "facts.conf", "registry/HKLM.reg"})
                saved[std::string(n) + "/" + file] = fileText(node(n) / file);
        for (const char* n : {"CLUS3", "NODE1"}) f.apply(node(n));
        const HostRun run = checkhost(args);
        for (const auto& [file, text] : saved) writeText(domain_ / "nodes" / file, text);
        EXPECT_EQ(run.exit, 1u) << run.out;
        for (const char* n : {"CLUS3", "NODE1"})
            for (const Check& c : checks) {
                const std::string row = std::string(n) + " " + c.id;
                SCOPED_TRACE(row);
                ASSERT_EQ(run.rows.count(row), 1u) << run.out;
                const std::string& got = run.rows.at(row);
                if (reads(c, f)) {
                    EXPECT_EQ(got.substr(0, 8), "failed  ") << got;
                    EXPECT_NE(got.find(c.unknown), std::string::npos) << got;
                } else {
                    EXPECT_EQ(got, healthy.rows.at(row));
                }
            }
    }
    // Restored, the nodes give their steady rows again.
    EXPECT_EQ(checkhost(args).rows, healthy.rows);
}

// The volumes check of CLUS2 (one unhealthy volume): a group whose record cannot be read and a
// volumes file that links to nothing examined no volume; a node without a volume manager passes.
TEST_F(UnreadNodes, VolumeResultsThatCannotBeReadAreNoVerdict) {
    const std::vector<std::string> args = {"--nodes", "CLUS2", "--groups", "System", "--ids", "40"};
    const fs::path conf = node("CLUS2") / "state" / "volumes.conf";
    const std::string healthy = fileText(conf);
    const std::string failedRow =
        "failed  Volume health Status: Failed Reason: Some volumes are not in healthy state!";
    const std::string internalRow =
        "failed  Volume health Status: Failed Reason: There was an internal error.";
    struct Row {
        const char* label;
        std::function<void()> arrange;
        std::uint32_t exit;
        std::string row;
    } table[] = {
        {"as it is", [] {}, 1, failedRow},
        {"a group whose record cannot be read",
         [&] { writeText(conf, "fault.vm_group_info.ClusDG = 0x20\n" + healthy); }, 1, internalRow},
        {"a volumes file that links to nothing",
         [&] {
             fs::remove(conf);
             fs::create_symlink(conf.parent_path() / "gone.conf", conf);
         },
         1, internalRow},
        {"no volume manager", [&] { fs::remove(conf); }, 0, "passed  Volume health Status: Passed"},
    };
    for (const Row& r : table) {
        SCOPED_TRACE(r.label);
        fs::remove(conf);
        writeText(conf, healthy);
        r.arrange();
        const HostRun run = checkhost(args);
        EXPECT_EQ(run.exit, r.exit) << run.out;
        ASSERT_EQ(run.rows.count("CLUS2 40"), 1u) << run.out;
        EXPECT_EQ(run.rows.at("CLUS2 40"), r.row);
        // Standard output holds the table alone: the engine's lines went elsewhere.
        EXPECT_EQ(run.out.rfind("Node   CheckID", 0), 0u) << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    }
}

// Eight runs of the volumes check on CLUS2 at once, from one installer folder: they race over
// the node's installer folder and its result file. Whatever the order, none passes the node:
// each gives the unhealthy volume or the internal error.
TEST_F(UnreadNodes, ConcurrentRunsGiveTheVerdictOrTheInternalError) {
    std::vector<std::unique_ptr<plat::Process>> runs;
    for (int i = 0; i < 8; ++i) {
        runs.push_back(start(program_,
                             {"--nodes", "CLUS2", "--groups", "System", "--ids", "40", "--out",
                              (tmp_ / ("results" + std::to_string(i) + ".xml")).string()},
                             program_.parent_path()));
        ASSERT_TRUE(runs.back());
    }
    const std::string failed = "failed  Volume health Status: Failed Reason: ";
    int verdicts = 0;
    for (auto& p : runs) {
        const HostRun run = finish(*p);
        EXPECT_EQ(run.exit, 1u) << run.out;
        ASSERT_EQ(run.rows.count("CLUS2 40"), 1u) << run.out;
        const std::string& row = run.rows.at("CLUS2 40");
        const bool verdict = row == failed + "Some volumes are not in healthy state!";
        EXPECT_TRUE(verdict || row == failed + kInternal) << row;
        verdicts += verdict;
    }
    // Alone again, the run gives the verdict.
    const HostRun alone = checkhost({"--nodes", "CLUS2", "--groups", "System", "--ids", "40"});
    ASSERT_EQ(alone.rows.count("CLUS2 40"), 1u) << alone.out;
    EXPECT_EQ(alone.rows.at("CLUS2 40"), failed + "Some volumes are not in healthy state!");
    RecordProperty("verdicts", verdicts);
}

// A node's text with a vertical tab, a form feed, NEL or a line separator stays inside its row.
TEST_F(UnreadNodes, ANodesTextCannotForgeARow) {
    // CLUS3's runtime version (check 31's summary) holds separators and a forged row.
    const fs::path hive = node("CLUS3") / "registry" / "HKLM.reg";
    std::string text = fileText(hive);
    const std::string from = "\"Version\"=sz:1.6.0.12";
    ASSERT_NE(text.find(from), std::string::npos);
    text.replace(text.find(from), from.size(),
                 "\"Version\"=sz:6.0\x0b"
                 "FAKE1  17  passed\x0c"
                 "FAKE2  17  passed\xc2\x85"
                 "FAKE3  17  passed\xe2\x80\xa8"
                 "FAKE4  17  passed\xe2\x80\xa9"
                 "FAKE5  17  passed");
    writeText(hive, text);
    const HostRun run = checkhost({"--nodes", "CLUS3", "--groups", "System", "--ids", "31"});
    EXPECT_EQ(run.exit, 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
    ASSERT_EQ(run.rows.count("CLUS3 31"), 1u) << run.out;
    EXPECT_EQ(run.rows.at("CLUS3 31"),
              "passed  Calvory Java Runtime Environment version 6.0 FAKE1  17  passed FAKE2  17  "
              "passed FAKE3  17  passed FAKE4  17  passed FAKE5  17  passed is installed.");
    for (const char* c : {"\x0b", "\x0c", "\xc2\x85", "\xe2\x80\xa8", "\xe2\x80\xa9"})
        EXPECT_EQ(run.out.find(c), std::string::npos);

    // A right-to-left override and an isolate (which reorder what a terminal shows after them)
    // show as U+FFFD, and so does each byte that is no UTF-8, an encoded surrogate's three
    // among them: the table stays UTF-8 that reads as it is written.
    text = fileText(hive);
    const std::string forged = text.substr(text.find("\"Version\"=sz:6.0"));
    text.replace(text.find(forged), forged.find('\n'),
                 "\"Version\"=sz:6.0\xe2\x80\xae-A\xed\xa0\x80-B\xff-C\xe2\x81\xa7-D");
    writeText(hive, text);
    const HostRun bidi = checkhost({"--nodes", "CLUS3", "--groups", "System", "--ids", "31"});
    ASSERT_EQ(bidi.rows.count("CLUS3 31"), 1u) << bidi.out;
    EXPECT_EQ(bidi.rows.at("CLUS3 31"),
              "passed  Calvory Java Runtime Environment version 6.0\xef\xbf\xbd-A"
              "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd-B\xef\xbf\xbd-C\xef\xbf\xbd-D is installed.");
}

// Node files and folders that are there but cannot be read, each where a check reads it: the
// check's own could-not-tell text, never the row of a node without them, nor one made of
// defaults. The runs take the user that mode bits deny, as a user who cannot read a folder would.
TEST_F(UnreadNodes, WhatIsThereButCannotBeReadIsNeverAbsent) {
    beUnprivileged();
    const fs::path bin =
        node("CLUS1") / "drives" / "C" / "Program Files" / "Calvory" / "Cluster Server" / "bin";
    const fs::path triggers = bin / "Triggers";
    const fs::perms open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec;
    auto serviceLine = [&](const char* n, const std::string& service, const std::string& line) {
        const fs::path db = node(n) / "state" / "services.conf";
        std::string text = fileText(db);
        const std::string at = "name = " + service + "\n";
        ASSERT_NE(text.find(at), std::string::npos) << service;
        text.insert(text.find(at) + at.size(), line + "\n");
        writeText(db, text);
    };
    auto folderFor = [](const fs::path& file) {
        fs::remove(file);
        fs::create_directory(file);
    };
    const std::string internal = "failed  " + kInternal;
    const std::string triggersInternal =
        "failed  Cluster triggers Status: Failed Reason: " + kInternal;
    const std::vector<std::string> cluster = {"--nodes", "CLUS1", "--groups",
                                              "Cluster", "--ids", "37"};
    const std::string zizod = "zelt.soln.zizod.server";
    struct Case {
        const char* label;
        std::function<void()> arrange, undo;
        std::vector<std::string> args;
        std::map<std::string, std::string> rows;  // a whole row, or "failed  ...<text>"
    } cases[] = {
        {"the cluster software as it is",
         [] {},
         [] {},
         cluster,
         {{"CLUS1 37", "passed  Cluster triggers Status: Passed"}}},
        {"its bin folder denied",
         [&] { fs::permissions(bin, fs::perms::none); },
         [&] { fs::permissions(bin, open); },
         cluster,
         {{"CLUS1 37", triggersInternal}}},
        {"its trigger folder denied",
         [&] { fs::permissions(triggers, fs::perms::none); },
         [&] { fs::permissions(triggers, open); },
         cluster,
         {{"CLUS1 37", triggersInternal}}},
        {"its trigger folder a link to nothing",
         [&] {
             fs::rename(triggers, bin / "Triggers.away");
             fs::create_symlink(bin / "gone", triggers);
         },
         [&] {
             fs::remove(triggers);
             fs::rename(bin / "Triggers.away", triggers);
         },
         cluster,
         {{"CLUS1 37", triggersInternal}}},
        // The service manager of a node whose database is a folder cannot be opened.
        {"a service database that is a folder",
         [&] { folderFor(node("CLUS4") / "state" / "services.conf"); },
         [] {},
         {"--nodes", "CLUS4", "--groups", "System,Cluster,MailServer", "--ids", "11,21,24,27,30",
          "--solution", zizod},
         {{"CLUS4 11", internal},
          {"CLUS4 21", "failed  ...could not be read from its service manager"},
          {"CLUS4 24",
           "failed  Failed to determine if Microsoft POP3 Service (POP3SVC) is installed."},
          {"CLUS4 27", "failed  Failed to determine Exchange installation."},
          {"CLUS4 30", "failed  Failed to check if MSCS is installed."}}},
        {"a facts file that is a folder",
         [&] { folderFor(node("NODE1") / "facts.conf"); },
         [] {},
         {"--nodes", "NODE1", "--groups", "System,Cluster", "--ids", "19,28"},
         {{"NODE1 19", internal}, {"NODE1 28", internal}}},
        {"an accounts file that does not parse",
         [&] { std::ofstream(node("DESK1") / "security.conf", std::ios::app) << "[[[broken\n"; },
         [] {},
         {"--nodes", "DESK1", "--groups", "System", "--ids", "10"},
         {{"DESK1 10", internal}}},
        // States and start types outside the known values, for every check that reads them.
        {"service states outside the known values",
         [&] {
             serviceLine("CLUS4", "TermService", "state = 9");
             serviceLine("CLUS4", "ClusSvc", "state = 9");
             serviceLine("CLUS3", "RuloHad", "state = 9");
         },
         [] {},
         {"--nodes", "CLUS4,CLUS3,CLUS1", "--primary", "CLUS1", "--groups", "System,Cluster",
          "--ids", "11,30,35", "--solution", zizod},
         {{"CLUS4 11", internal},
          {"CLUS4 30", "failed  Failed to check if MSCS is installed."},
          {"CLUS3 35", internal}}},
        {"start types outside the known values",
         [&] {
             serviceLine("CLUS4", "W3SVC", "start_type = 9");
             serviceLine("CLUS4", "aspnet_state", "start_type = 9");
             serviceLine("NODE1", "msiserver", "start_type = 9");
         },
         [] {},
         {"--nodes", "CLUS4,NODE1", "--groups", "System,MailServer", "--ids", "21,22,23",
          "--solution", "zelt.soln.vod.server"},
         {{"CLUS4 22", "failed  Failed to determine if IIS has been installed."},
          // The state service's check asks only whether it is there, which it is.
          {"CLUS4 23", "passed  ASP.NET State Service is installed."},
          {"NODE1 21", "failed  ...could not be read from its service manager"}}},
    };
    const std::vector<fs::path> files = {
        node("CLUS4") / "state" / "services.conf", node("CLUS3") / "state" / "services.conf",
        node("NODE1") / "state" / "services.conf", node("NODE1") / "facts.conf",
        node("DESK1") / "security.conf"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::map<fs::path, std::string> saved;
        for (const fs::path& f : files)
            if (fs::is_regular_file(f)) saved[f] = fileText(f);
        c.arrange();
        unprivileged::giveTree(domain_);
        const HostRun run = checkhost(c.args, true);
        c.undo();
        for (const fs::path& f : files) {
            if (fs::is_directory(f)) fs::remove_all(f);
            if (saved.count(f)) writeText(f, saved[f]);
        }
        unprivileged::giveTree(domain_);
        for (const auto& [row, want] : c.rows) {
            SCOPED_TRACE(row);
            ASSERT_EQ(run.rows.count(row), 1u) << run.out;
            const std::string& got = run.rows.at(row);
            if (want.starts_with("failed  ...")) {
                EXPECT_TRUE(got.starts_with("failed  ")) << got;
                EXPECT_NE(got.find(want.substr(11)), std::string::npos) << got;
            } else {
                EXPECT_EQ(got, want);
            }
        }
    }
    // Restored, the rows are the steady ones again.
    const HostRun restored = checkhost(cluster, true);
    ASSERT_EQ(restored.rows.count("CLUS1 37"), 1u) << restored.out;
    EXPECT_EQ(restored.rows.at("CLUS1 37"), "passed  Cluster triggers Status: Passed");
}
