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
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/registry.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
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

// No insert of a message text reaches the user unfilled ("%1", "%2!s!", "%0").
inline void expectNoRawInserts(const Outcome& run) {
    for (const std::string* text : {&run.out, &run.err})
        for (std::size_t at = text->find('%'); at != std::string::npos;
             at = text->find('%', at + 1))
            EXPECT_FALSE(at + 1 < text->size() &&
                         std::isdigit(static_cast<unsigned char>((*text)[at + 1])))
                << "a raw insert at " << at << ":\n"
                << *text;
}

inline std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A program started as a process of its own with the arguments and extra environment
// (NAME=value, replacing an inherited entry of that name) in the folder, its output collected in
// files of dir; a test may signal it before waiting for it. Killed if still running when dropped.
class Spawned {
public:
    Spawned(const fs::path& program, const std::vector<std::string>& args,
            const std::vector<std::string>& env, const fs::path& cwd, const fs::path& dir) {
        static std::atomic<int> counter{0};
        stem_ = (dir / ("run" + std::to_string(++counter))).string();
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
        posix_spawn_file_actions_addopen(&fa, 1, (stem_ + ".out").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&fa, 2, (stem_ + ".err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addchdir_np(&fa, cwd.c_str());
        if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) {
            pid_ = -1;
            outcome_.err = "cannot start " + program.string();
        }
        posix_spawn_file_actions_destroy(&fa);
    }
    Spawned(const Spawned&) = delete;
    Spawned& operator=(const Spawned&) = delete;
    ~Spawned() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }
    // What the program has written to standard output so far.
    std::string outputSoFar() const { return readFile(stem_ + ".out"); }
    // What it has written to standard error so far.
    std::string errorSoFar() const { return readFile(stem_ + ".err"); }
    void signal(int signo) {
        if (pid_ > 0 && !done_) ::kill(pid_, signo);
    }
    // True once the program has ended (reaped).
    bool ended() {
        if (done_ || pid_ <= 0) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
        done_ = true;
        outcome_.exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    }
    // Waits at most realSeconds of real time for the end, then kills it (exit -1).
    Outcome wait(int realSeconds = 120) {
        if (pid_ <= 0) return outcome_;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(realSeconds);
        while (!ended()) {
            if (std::chrono::steady_clock::now() > limit) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
                done_ = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        outcome_.out = readFile(stem_ + ".out");
        outcome_.err = readFile(stem_ + ".err");
        return outcome_;
    }

private:
    std::string stem_;
    pid_t pid_ = -1;
    bool done_ = false;
    Outcome outcome_;
};

// Polls about every 20 ms of real time until cond holds or realSeconds have passed.
template <typename F>
bool waitReal(F cond, int realSeconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(realSeconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts the program (as Spawned does) and waits for it at most realSeconds (then kills it).
inline Outcome runProgram(const fs::path& program, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const fs::path& cwd,
                          const fs::path& dir, int realSeconds) {
    return Spawned(program, args, env, cwd, dir).wait(realSeconds);
}

// A copy of the sample domain with the staged media on MASTER.
// Its helpers are public so that the rows of a table (plain functions) can use them.
class SilentRunTest : public ::testing::Test {
public:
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
        // This process reaches the domain too, to change a node while a run goes on.
        if (const char* root = std::getenv("MIREL_SIM_ROOT")) savedRoot_ = root;
        ::setenv("MIREL_SIM_ROOT", domain_.c_str(), 1);
        ::unsetenv("MIREL_SIM_NODE");
    }

    void TearDown() override {
        // A run that was cut short may leave node services behind.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(domain_ / "nodes", ec))
            testsvc::killServices(e.path());
        fs::remove_all(work_, ec);
        if (savedRoot_)
            ::setenv("MIREL_SIM_ROOT", savedRoot_->c_str(), 1);
        else
            ::unsetenv("MIREL_SIM_ROOT");
    }
    // A new copy of the sample domain, for the next row of a table.
    void fresh() {
        TearDown();
        SetUp();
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

    // The node half's process id in the node's service database, "" when it has none.
    std::string nodeHalfPid(const std::string& node) {
        if (auto db = plat::Conf::load(nodeDir(node) / "state" / "services.conf"))
            for (const auto* s : db->sections("service"))
                if (plat::iequals(s->value("name"), std::string("daRuzozuvod")))
                    return s->value("pid");
        return "";
    }

    // A run whose node half was killed: the runner's outcome and what the hold's mark said
    // (point, code, pid), none when the run ended before its change reached the point.
    struct Killed {
        Outcome run;
        std::optional<plat::Conf> held;
    };
    // Runs the runner with args (NODE= among them) and kills its node half (SIGKILL) where the
    // change of the package's product holds at the point (fault.package_hold.<package> of the
    // node, docs/sim.md): journal, entry, record or noted. whileHeld looks at the node there. The
    // switch and its mark go again; the product store's journal stays for its next reader.
    Killed killNodeHalfAt(const std::string& node, const std::vector<std::string>& args,
                          const std::string& package, const std::string& point,
                          const std::function<void(const plat::Conf&)>& whileHeld = {}) {
        return killNodeHalfWhere(node, args, {{"fault.package_hold." + package, point}}, whileHeld);
    }
    // The same where the node's hold switches say (fault.registry_hold and its count, ...).
    // nodeHalf false: the process held is another of the node's (a package's own program), and it
    // is that one that is killed.
    Killed killNodeHalfWhere(const std::string& node, const std::vector<std::string>& args,
                             const std::vector<std::pair<std::string, std::string>>& holds,
                             const std::function<void(const plat::Conf&)>& whileHeld = {},
                             bool nodeHalf = true) {
        for (const auto& [fault, value] : holds) nodeConf(node, fault, value);
        const fs::path mark = domain_ / ".package_hold" / node;
        Killed out;
        Spawned run(installer() / "Mirel", args, {"MIREL_SIM_ROOT=" + domain_.string()},
                    installer(), work_);
        EXPECT_TRUE(waitReal([&] { return fs::exists(mark) || run.ended(); })) << run.outputSoFar();
        out.held = plat::Conf::load(mark);
        if (out.held) {
            // The process held there is the node half, the node service the run started.
            const std::string pid = out.held->top().value("pid");
            EXPECT_EQ(pid == nodeHalfPid(node), nodeHalf) << pid;
            if (whileHeld) whileHeld(*out.held);
            EXPECT_EQ(::kill(std::stoi(pid), SIGKILL), 0);
        }
        out.run = run.wait(120);
        std::error_code ec;
        fs::remove(mark, ec);
        const fs::path file = nodeDir(node) / "node.conf";
        if (auto conf = plat::Conf::load(file)) {
            for (const auto& [fault, value] : holds) conf->top().erase(fault);
            EXPECT_TRUE(conf->save(file));
        }
        return out;
    }

    // The runner started on a thread of its own, for a test that acts while it runs.
    std::future<Outcome> mirelAsync(std::vector<std::string> args, int realSeconds = 120) {
        return std::async(std::launch::async,
                          [this, args, realSeconds] { return mirel(args, realSeconds); });
    }

    // The repository dump of the last run, or null.
    std::unique_ptr<DbKey> dump() {
        const std::string bytes = readFile(installer() / "repositoryDump.xml");
        if (bytes.empty()) return nullptr;
        return std::unique_ptr<DbKey>(KeyConverter().convertXMLToDbKey(plat::fromUtf16le(bytes)));
    }
    // A text property of the dump's key at the path, "<none>" when either is missing.
    std::wstring dumped(const std::wstring& path, const std::wstring& property) {
        auto root = dump();
        DbKey* key = root ? root->getKey(path) : nullptr;
        std::wstring value = L"<none>";
        if (key) key->getStringProperty(property, value);
        return value;
    }

    // A top entry of the node's node.conf (a fault switch, online).
    void nodeConf(const std::string& node, const std::string& key, const std::string& value) {
        const fs::path file = nodeDir(node) / "node.conf";
        auto conf = plat::Conf::load(file);
        ASSERT_TRUE(conf);
        conf->top().set(key, value);
        ASSERT_TRUE(conf->save(file));
    }
    // Sets (data given) or deletes a value of the node's registry through the registry store.
    void registryValue(const std::wstring& node, const std::wstring& keyPath,
                       const std::wstring& name, std::uint32_t type, const std::string* data) {
        plat::HKEY root = nullptr, nodeRoot = nullptr, key = nullptr;
        std::wstring rest;
        ASSERT_TRUE(plat::regSplitRootPath(keyPath, root, rest));
        ASSERT_EQ(plat::regOpenNodeRoot(node, root, &nodeRoot), 0u);
        ASSERT_EQ(plat::RegCreateKeyEx(nodeRoot, rest.c_str(), plat::KEY_ALL_ACCESS, nullptr, &key,
                                       nullptr),
                  0u);
        const std::uint32_t rc = data
                                     ? plat::RegSetValueEx(key, name.c_str(), type, data->data(),
                                                           static_cast<std::uint32_t>(data->size()))
                                     : plat::RegDeleteValue(key, name.c_str());
        plat::RegCloseKey(key);
        plat::RegCloseKey(nodeRoot);
        EXPECT_EQ(rc, 0u);
    }

    // The package gate (fault.package_meet = 2): the node's first installer-engine package waits
    // until the test lets it go.
    void gatePackages(const std::string& node) { nodeConf(node, "fault.package_meet", "2"); }
    bool atGate(const std::string& node) const {
        return fs::exists(domain_ / ".package_meet" / node);
    }
    void openGate() { std::ofstream(domain_ / ".package_meet" / "TEST").put('\n'); }

    // Every product of the solution on the node is either recorded with its uninstall entry or
    // absent with it.
    void expectWholeOrAbsent(const std::string& node, const std::vector<std::string>& codes) {
        const std::set<std::string> now = products(node);
        for (const auto& code : codes)
            EXPECT_EQ(now.count(code) > 0, hasUninstallEntry(node, code)) << node << " " << code;
    }

    fs::path work_;
    fs::path domain_;
    std::optional<std::string> savedRoot_;
};

}  // namespace silentrun
