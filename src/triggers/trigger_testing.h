// Test support: a domain with cluster nodes, small cluster files, a trigger run in this process and
// the engine log it wrote.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/sim/builder.h"
#include "platform/sim/cluster.h"
#include "platform/sim/conf.h"
#include "triggers/trigger.h"

namespace triggers::testing {

// A cluster file written in a few lines. States follow the systems' order; "" leaves one out.
class ClusterText {
public:
    explicit ClusterText(std::vector<std::string> systems) : systems_(std::move(systems)) {}

    ClusterText& group(const std::string& name, const std::vector<std::string>& states = {}) {
        out_ << "[group]\nname = " << name << "\n";
        writeStates(states);
        return *this;
    }
    ClusterText& resource(const std::string& name, const std::string& group,
                          const std::vector<std::pair<std::string, std::string>>& attrs,
                          const std::vector<std::string>& states = {},
                          const std::string& type = "ZERUR04") {
        out_ << "[resource]\nname = " << name << "\ngroup = " << group << "\ntype = " << type
             << "\n";
        for (const auto& [k, v] : attrs) out_ << "attr." << k << " = " << v << "\n";
        writeStates(states);
        return *this;
    }
    ClusterText& fault(const std::string& function, const std::string& code) {
        faults_ += function + " = " + code + "\n";
        return *this;
    }
    std::string text() const {
        std::string systems;
        for (const auto& s : systems_) systems += (systems.empty() ? "" : ", ") + s;
        return "[cluster]\nname = T\nsystems = " + systems + "\n" + out_.str() + "[faults]\n" +
               faults_;
    }

private:
    void writeStates(const std::vector<std::string>& states) {
        for (std::size_t i = 0; i < states.size() && i < systems_.size(); ++i)
            if (!states[i].empty()) out_ << "state." << systems_[i] << " = " << states[i] << "\n";
    }
    std::vector<std::string> systems_;
    std::ostringstream out_;
    std::string faults_;
};

struct LogLine {
    char severity = 0;
    int id = 0;
    std::string text;
};

struct RunResult {
    int exit = -1;
    std::string err;
};

// Nodes CLUS1, CLUS2 and CLUS3 of the cluster T (CLUS1 runs the trigger) and LONE, in no
// cluster; the staged media folder as the program folder, where the cluster API library lies.
class TriggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const wchar_t* n : {L"CLUS1", L"CLUS2", L"CLUS3"})
            sim_.node(n).regString(L"HKLM\\SOFTWARE\\Calvory\\Rulo\\Base", L"ClusterName", L"T");
        sim_.node(L"LONE");
        sim_.currentNode(L"CLUS1");
        if (const char* d = std::getenv("MIREL_PROGRAM_DIR")) oldProgramDir_ = d;
        ::setenv("MIREL_PROGRAM_DIR", MIREL_TEST_MEDIA_DIR, 1);
    }
    void TearDown() override {
        if (oldProgramDir_)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir_->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
    }

    void writeCluster(const ClusterText& c) {
        std::filesystem::create_directories(sim_.root() / "clusters");
        std::ofstream(sim_.root() / "clusters" / "T.conf") << c.text();
    }

    // Runs the trigger as the engine would, with these arguments after the program name.
    RunResult run(const TriggerParams& params, std::vector<std::string> args) {
        args.insert(args.begin(), params.program);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::FILE* err = std::tmpfile();
        RunResult r;
        r.exit = TriggerMain(params, int(args.size()), argv.data(), err);
        std::rewind(err);
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, err)) > 0) r.err.append(buf, n);
        std::fclose(err);
        return r;
    }

    std::filesystem::path logFile(const wchar_t* node = L"CLUS1") {
        return sim_.node(node).dir() / "state" / "cluster-engine.log";
    }

    // The engine log: "<date> <time> <severity> <id> <text>" per line.
    std::vector<LogLine> log() {
        std::vector<LogLine> lines;
        std::ifstream in(logFile());
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream s(line);
            std::string date, time, sev;
            LogLine l;
            s >> date >> time >> sev >> l.id;
            l.severity = sev.empty() ? 0 : sev[0];
            std::getline(s, l.text);
            if (!l.text.empty() && l.text[0] == ' ') l.text.erase(0, 1);
            lines.push_back(l);
        }
        return lines;
    }
    std::vector<int> ids() {
        std::vector<int> out;
        for (const auto& l : log()) out.push_back(l.id);
        return out;
    }
    // The first line of that id (and severity, when given).
    std::optional<LogLine> line(int id, char severity = 0) {
        for (const auto& l : log())
            if (l.id == id && (severity == 0 || l.severity == severity)) return l;
        return std::nullopt;
    }
    bool logged(int id, char severity = 0) { return line(id, severity).has_value(); }

    std::optional<plat::SimCluster> cluster() {
        std::string why;
        auto c = plat::SimCluster::load("T", &why);
        EXPECT_TRUE(c) << why;
        return c;
    }
    std::string groupState(const std::string& group, const std::string& system) {
        auto c = cluster();
        const auto* g = c ? c->group(group) : nullptr;
        return g ? plat::clusterStateWord(c->state(*g, system)) : "no group";
    }
    // The online requests made, as "group@system", in order.
    std::vector<std::string> onlineRequests() {
        std::vector<std::string> out;
        if (auto c = cluster())
            for (const auto& r : c->requests()) out.push_back(r.group + "@" + r.system);
        return out;
    }

    plat::SimDomainBuilder sim_;
    std::optional<std::string> oldProgramDir_;
};

// Opens the API and the local cluster for a test that calls the routines themselves.
class OpenCluster {
public:
    explicit OpenCluster(const TriggerParams& params) {
        g_params = &params;
        std::string why;
        ok_ = LoadClusterApi(why);
        EXPECT_TRUE(ok_) << why;
        if (!ok_) return;
        EXPECT_EQ(g_api.ApiInit(0, 0), 0);
        g_hCluster = g_api.ClusterOpenLocal(-1, 0);
        EXPECT_NE(g_hCluster, nullptr);
    }
    ~OpenCluster() {
        if (!ok_) return;
        if (g_hCluster) g_api.ClusterClose(g_hCluster, 0);
        g_hCluster = nullptr;
        g_api.ApiExit(0);
        UnloadClusterApi();
    }

private:
    bool ok_ = false;
};

}  // namespace triggers::testing
