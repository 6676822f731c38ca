// Test support for runs of the silent runner: a copy of the sample domain (sim/) in a temporary
// folder with the build's media staged on MASTER as C:\Media\Installer, the runner started from
// there as a process of its own under a time-out, and readers of a node's state. Header only.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/text.h"
#include "support/testsvc_fixture.h"

extern char** environ;

namespace silentrun {

namespace fs = std::filesystem;

struct Outcome {
    int exit = -1;  // -1 when the run did not end in time (it was killed)
    std::string out, err;

    // The lines of standard output.
    std::vector<std::string> lines() const {
        std::vector<std::string> out_;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) out_.push_back(line);
        return out_;
    }
    bool says(const std::string& text) const { return out.find(text) != std::string::npos; }
    std::string lastLine() const {
        auto all = lines();
        return all.empty() ? std::string() : all.back();
    }
};

inline std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with the arguments and extra environment (NAME=value) in the folder, its
// output collected in files of dir, and waits for it at most realSeconds (then kills it).
inline Outcome runProgram(const fs::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const fs::path& cwd,
                          const fs::path& dir, int realSeconds) {
    static int counter = 0;
    const std::string stem = (dir / ("run" + std::to_string(++counter))).string();
    std::vector<std::string> argStore{program.string()};
    argStore.insert(argStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStore;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(env.begin(), env.end(), [&](const std::string& x) {
            return x.substr(0, x.find('=')) == name;
        });
        if (!replaced && name != "MIREL_SIM_NODE" && name != "MIREL_PROGRAM_DIR")
            envStore.push_back(entry);
    }
    envStore.insert(envStore.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (stem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&fa, 2, (stem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
    pid_t pid = 0;
    Outcome run;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        run.err = "cannot start " + program.string();
        return run;
    }
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(realSeconds);
    int status = 0;
    bool ended = false;
    while (!ended) {
        const pid_t w = ::waitpid(pid, &status, WNOHANG);
        if (w == pid) {
            ended = true;
            break;
        }
        if (std::chrono::steady_clock::now() > limit) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (ended) run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = readFile(stem + ".out");
    run.err = readFile(stem + ".err");
    return run;
}

// A copy of the sample domain with the staged media on MASTER.
class SilentRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "mirel-silent.XXXXXX").string();
        ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
        work_ = tmpl;
        domain_ = work_ / "domain";
        const fs::path sample = fs::path(MIREL_TEST_SOURCE_ROOT) / "sim";
        fs::create_directories(domain_);
        for (auto it = fs::recursive_directory_iterator(sample);
             it != fs::recursive_directory_iterator(); ++it) {
            const fs::path to = domain_ / fs::relative(it->path(), sample);
            if (it->is_directory())
                fs::create_directories(to);
            else if (it->path().filename() != ".keep")
                fs::copy_file(it->path(), to);
        }
        for (const auto& e : fs::directory_iterator(domain_ / "nodes"))
            ASSERT_TRUE(plat::makeNodeFolders(e.path()));
        std::string why;
        ASSERT_TRUE(plat::stageMedia(nodeDir("MASTER"), MIREL_TEST_MEDIA_DIR, &why)) << why;
    }

    void TearDown() override {
        // A run that was cut short may leave node services behind.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(domain_ / "nodes", ec))
            testsvc::killServices(e.path());
        fs::remove_all(work_, ec);
    }

    fs::path nodeDir(const std::string& node) const { return domain_ / "nodes" / node; }
    fs::path installer() const { return plat::stagedMediaDir(nodeDir("MASTER")); }

    // The runner from C:\Media\Installer of MASTER; a minute at most.
    Outcome mirel(const std::vector<std::string>& args, int realSeconds = 120) {
        return runProgram(installer() / "Mirel", args, {"MIREL_SIM_ROOT=" + domain_.string()},
                          installer(), work_, realSeconds);
    }

    // Product codes installed on the node.
    std::set<std::string> products(const std::string& node) {
        std::set<std::string> out;
        for (const auto& p : plat::pkgstore::products(nodeDir(node))) out.insert(p.value("code"));
        return out;
    }
    // The node's HKLM hive as text (backslashes of key paths doubled only in values).
    std::string hive(const std::string& node) {
        return readFile(nodeDir(node) / "registry" / "HKLM.reg");
    }
    bool hasUninstallEntry(const std::string& node, const std::string& code) {
        return hive(node).find("\\Uninstall\\" + code + "]") != std::string::npos;
    }
    // The node service's state in the node's service database ("" when it has none).
    std::string nodeServiceState(const std::string& node) {
        auto db = plat::Conf::load(nodeDir(node) / "state" / "services.conf");
        if (!db) return "";
        for (const auto* s : db->sections("service"))
            if (plat::iequals(s->value("name"), std::string("daRuzozuvod")))
                return s->value("state");
        return "";
    }

    fs::path work_;
    fs::path domain_;
};

}  // namespace silentrun
