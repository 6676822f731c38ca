// The engine's fan-out in the wizard (no wait): one engine run over 1, 4, 16 and 64 nodes of a
// builder domain, each node taking the staged installer folder, the sample packages and a fixture
// plan (the runtime program and the volume manager with its plug-in), each package slowed by the
// node's package_slow_ms. Timed from performOperation to the last node's final Event 11, on the
// real clock (the domain's clock runs at scale 1).
//
//   BM_FanOut/N   N nodes; counters (means over the nodes, milliseconds):
//                 walk      performOperation itself (the master's sequential part for all nodes)
//                 copy      the copy of one node (its Event 0 start to its completion)
//                 start     from the copy's completion to the node half's START record
//                 half      from START to the node's final Event 11, split into
//                 first     START to the first component's completion (the pre-operation tasks
//                           and the runtime program, which reports only its end)
//                 second    to the second component's completion (the volume manager package
//                           with its plug-in's messages around it)
//                 post      from there to the final Event 11 (the post-operation tasks)
//
//   BM_PlainCopy  the limit of a node's copy: the staged media folder copied plainly.
//
// The goal: 16 nodes in at most 1.5 times the time of one node; the ratio of every node count to
// one node is printed at the end beside it. A run in which any node's final event is not a
// success fails (it would have finished early), as does one in which a node never ends.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/discovery_sim_testing.h"
#include "engine/zr_engine.h"
#include "engine/zr_node.h"
#include "foundation/messages.h"
#include "platform/clock.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const wchar_t* kSolution = L"zelt.soln.vod.server";
constexpr const wchar_t* kProductKey = L"HKLM\\SOFTWARE\\Calvory\\Mirel";
// Each package of a node takes this long (simulated ms at scale 1).
constexpr int kSlowMs = 3000;

std::wstring nodeName(int i) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"N%02d", i);
    return buf;
}

// Every message with the moment it arrived.
class TimedListener : public IMsgListener {
public:
    struct Arrival {
        DetailedProgressEvent event;
        Clock::time_point at;
    };
    int OnMessage(int, const wchar_t* text, int) override {
        Arrival a;
        a.event.fromXML(text);
        a.at = Clock::now();
        std::lock_guard<std::mutex> lock(mutex_);
        if (a.event.event == 11 && (a.event.stage == 1 || a.event.stage == 2)) {
            finals_[a.event.node] = a.at;
            if (a.event.stage != 1) failed_.push_back(a.event.node);
        }
        arrivals_.push_back(std::move(a));
        return 0;
    }
    int GetStatus() override { return 0; }
    std::size_t finals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return finals_.size();
    }
    // The nodes whose final event was a failure.
    std::vector<std::wstring> failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        return failed_;
    }
    std::vector<Arrival> arrivals() {
        std::lock_guard<std::mutex> lock(mutex_);
        return arrivals_;
    }

private:
    std::mutex mutex_;
    std::vector<Arrival> arrivals_;
    std::map<std::wstring, Clock::time_point> finals_;
    std::vector<std::wstring> failed_;
};

// One run's domain, repository and program folder.
class Run {
public:
    explicit Run(int nodes) {
        sim_.domain(L"CORP");
        discovery_sim::makeDiscoverable(sim_.node(L"MASTER").local().x64());
        // Discovery asks the domain's controller what the account running it is.
        sim_.node(L"DC1").controller();
        program_ = sim_.root() / "program";
        fs::create_directories(program_);
        for (const auto& e : fs::directory_iterator(MIREL_MEDIA_DIR))
            fs::create_symlink(e.path(), program_ / e.path().filename());
        ::setenv(plat::kEnvProgramDir, program_.c_str(), 1);
        const std::wstring media = plat::fromUtf8(MIREL_MEDIA_DIR);
        (void)loadMessageLibrary(L"lexicon.dll", media + L"/enu");
        repo_ = std::make_unique<MirelRepository>(L"Mirel");
        MirelDb = repo_.get();
        ok_ = repo_->initFromProdInfoXML(nullptr, media.c_str(), nullptr) == 0;
        repo_->setLogPath(L"C:\\ProgramData\\Calvory\\Mirel\\log\\20240102_030405");
        repo_->getUserInput().setInstallMode(1);
        sim_.node(L"MASTER")
            .regString(kProductKey, L"SourcePath", media)
            .regString(kProductKey, L"InstallerLanguage", L"1033");
        for (int i = 0; i < nodes; ++i) addNode(nodeName(i));
    }
    ~Run() {
        MirelDb = nullptr;
        ::unsetenv(plat::kEnvProgramDir);
    }
    bool ok() const { return ok_; }

private:
    void addNode(const std::wstring& name) {
        discovery_sim::makeDiscoverable(sim_.node(name).x64());
        sim_.node(name).fault("package_slow_ms", std::to_string(kSlowMs));
        UserInputView ui = repo_->getUserInput();
        ui.addHost(name, L"CORP", false);
        repo_->setHostSolutions(name, {kSolution});
        ui.setInstallPath(name, L"C:\\Program Files\\Calvory");
        auto* node = new zrNode(name, L"CORP");
        node->SetSelected(1);
        auto* added = static_cast<zrNode*>(repo_->addKey(L"Hosts")->addChild(node));
        std::wstring folder;
        added->getPkgDirectory(folder, 1);
        std::ifstream in(fs::path(MIREL_SOURCE_ROOT) / "tests" / "e2e" / "testdata" / "plan.xml");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string dir = plat::toUtf8(folder);
        for (std::size_t at = 0; (at = text.find("@DIR@", at)) != std::string::npos;
             at += dir.size())
            text.replace(at, 5, dir);
        std::ofstream(program_ / (plat::toUtf8(name) + "-install.xml"), std::ios::binary)
            << plat::toUtf16le(plat::fromUtf8(text));
    }

    plat::SimDomainBuilder sim_;
    fs::path program_;
    std::unique_ptr<MirelRepository> repo_;
    bool ok_ = false;
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_FanOut(benchmark::State& state) {
    const int nodes = int(state.range(0));
    double walk = 0, copy = 0, start = 0, half = 0, first = 0, second = 0, post = 0;
    for (auto _ : state) {
        Run run(nodes);
        if (!run.ok()) {
            state.SkipWithError("the media or the domain could not be set up");
            return;
        }
        TimedListener listener;
        zrEngine engine;
        engine.RegisterMsgListener(&listener);
        if (const int code = engine.Initialize(); code != 0) {
            state.SkipWithError(("the engine did not initialise: " + std::to_string(code)).c_str());
            return;
        }
        const Clock::time_point begin = Clock::now();
        // A walk that fails starts no node: no final event would come.
        if (const int code = engine.performOperation(); code != 0) {
            state.SkipWithError(("the engine's walk failed: " + std::to_string(code)).c_str());
            return;
        }
        const Clock::time_point walked = Clock::now();
        // A node that never ends fails the run instead of holding the benchmark forever.
        const Clock::time_point limit = walked + std::chrono::seconds(120 + 30 * nodes);
        while (listener.finals() < std::size_t(nodes) && Clock::now() < limit) plat::sleepMs(5);
        const Clock::time_point end = Clock::now();
        if (listener.finals() < std::size_t(nodes)) {
            state.SkipWithError(("only " + std::to_string(listener.finals()) + " of " +
                                 std::to_string(nodes) + " nodes ended")
                                    .c_str());
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(end - begin).count());
        // A node that failed finished early: the run does not count.
        if (auto failed = listener.failed(); !failed.empty()) {
            state.SkipWithError(
                ("a node did not end with success: " + plat::toUtf8(failed.front())).c_str());
            return;
        }
        walk = ms(walked - begin);

        // Where each node's time went, from its messages.
        std::map<std::wstring, std::map<std::string, Clock::time_point>> marks;
        for (const auto& a : listener.arrivals()) {
            auto& m = marks[a.event.node];
            const auto& e = a.event;
            if (e.event == 0 && e.stage == 0 && !m.count("copy")) m["copy"] = a.at;
            if (e.event == 0 && e.stage == 1) m["copied"] = a.at;
            if (e.event == 11 && e.stage == 0) m["started"] = a.at;
            if (e.event == 5 && e.stage == 1 && !m.count("first")) m["first"] = a.at;
            if (e.event == 5 && e.stage == 1) m["installed"] = a.at;
            if (e.event == 11 && (e.stage == 1 || e.stage == 2)) m["done"] = a.at;
        }
        copy = start = half = first = second = post = 0;
        for (auto& [node, m] : marks) {
            copy += ms(m["copied"] - m["copy"]);
            start += ms(m["started"] - m["copied"]);
            half += ms(m["done"] - m["started"]);
            first += ms(m["first"] - m["started"]);
            second += ms(m["installed"] - m["first"]);
            post += ms(m["done"] - m["installed"]);
        }
        for (double* v : {&copy, &start, &half, &first, &second, &post}) *v /= nodes;
    }
    state.counters["walk"] = walk;
    state.counters["copy"] = copy;
    state.counters["start"] = start;
    state.counters["half"] = half;
    state.counters["first"] = first;
    state.counters["second"] = second;
    state.counters["post"] = post;
}
BENCHMARK(BM_FanOut)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Iterations(1)->UseManualTime()->Unit(
    benchmark::kMillisecond);

// The limit of a node's copy: a plain recursive copy of the staged media folder (every file a
// node's copy takes, and more) to a folder of a builder domain on the same disk, without the
// simulated platform. Compare its time per megabyte with a node's copy counter.
void BM_PlainCopy(benchmark::State& state) {
    double bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plat::SimDomainBuilder sim;
        const fs::path target = sim.root() / "copy";
        state.ResumeTiming();
        fs::copy(MIREL_MEDIA_DIR, target, fs::copy_options::recursive);
        state.PauseTiming();
        bytes = 0;
        for (const auto& e : fs::recursive_directory_iterator(target))
            if (e.is_regular_file()) bytes += double(e.file_size());
        state.ResumeTiming();
    }
    state.counters["MB"] = bytes / 1e6;
}
BENCHMARK(BM_PlainCopy)->Iterations(5)->Unit(benchmark::kMillisecond);

// The console report, and at its end each fan-out's time against one node's beside the goal.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<benchmark::BenchmarkReporter::Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            const std::string name = r.benchmark_name();
            if (name.rfind("BM_FanOut/", 0) != 0 || r.error_occurred) continue;
            const int nodes = std::atoi(name.c_str() + 10);
            if (nodes > 0) fanOut_[nodes] = r.GetAdjustedRealTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        auto one = fanOut_.find(1);
        if (one == fanOut_.end() || one->second <= 0) return;
        std::printf("\nFan-out against one node (goal: 16 nodes at most 1.5x):\n");
        for (const auto& [nodes, time] : fanOut_)
            std::printf(
                "  %2d nodes  %10.0f ms  %5.2fx%s\n", nodes, time, time / one->second,
                nodes == 16 ? (time / one->second <= 1.5 ? "  goal met" : "  goal NOT met") : "");
    }

private:
    std::map<int, double> fanOut_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The master reads the build's staged media in place, as the tests' processes do
    // (tests/support/test_main.cpp); the node programs it starts get nothing of it.
    plat::openHostFolderForTests(MIREL_MEDIA_DIR);
    plat::openHostFolderForTests(MIREL_SOURCE_ROOT);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
