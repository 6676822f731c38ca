// Install plans for 1, 10 and 100 discovered nodes, one writer per node, as the unattended run
// and the wizard's summary page write them. The discovered nodes of a run are N copies of the
// sample domain's discovered FRESH1 (a fresh installation of the volume manager with two options)
// and CLUS2 (an uninstall of the HA solution with its maintenance pack); the product description is
// the staged media's.
//
//   BM_FreshPlans/N      N fresh-installation plans, each saved as <host>-install.xml
//   BM_UninstallPlans/N  N uninstall plans
//
// items/s is plans per second; the time per node should not grow with N.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis_install.h"
#include "discovery/discovery.h"
#include "foundation/messages.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "repository/user_input.h"

namespace {

namespace fs = std::filesystem;

constexpr const wchar_t* kDomain = L"WORKGROUP";

std::wstring nodeName(const wchar_t* prefix, int i) {
    wchar_t buf[32];
    std::swprintf(buf, 32, L"%ls%03d", prefix, i);
    return buf;
}

// The sample domain, the program folder with the media's task list, and the repository MirelDb
// points at; made by main for the whole run.
class Bench {
public:
    Bench() {
        const fs::path root = sim_.root();
        fs::copy(fs::path(MIREL_SOURCE_ROOT) / "sim", root,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        program_ = root / "program";
        fs::create_directories(program_);
        fs::copy_file(fs::path(MIREL_MEDIA_DIR) / "discovery.xml", program_ / "discovery.xml");
        ::setenv(plat::kEnvProgramDir, program_.c_str(), 1);
        const std::wstring media = plat::fromUtf8(MIREL_MEDIA_DIR);
        ok_ = loadMessageLibrary(L"lexicon.dll", media + L"/enu") == 0;
        repo_ = std::make_unique<MirelRepository>(L"Mirel");
        MirelDb = repo_.get();
        ok_ = ok_ && repo_->initFromProdInfoXML(nullptr, media.c_str(), nullptr) == 0;
        ok_ = ok_ && discoverSamples();
    }
    ~Bench() {
        MirelDb = nullptr;
        ::unsetenv(plat::kEnvProgramDir);
    }
    bool ok() const { return ok_; }

    // The run's choices for the first n copies of a node (the hosts the plans are written for).
    void fresh(int n) {
        copyNodes(L"FRESH1", L"FRESH", n);
        chooseRun(1, L"FRESH", n, L"zelt.soln.vod.server");
        for (int i = 0; i < n; ++i)
            repo_->setHostSolutionOptions(nodeName(L"FRESH", i), L"zelt.soln.vod.server",
                                          {L"zelt.soln.opt.mpl", L"zelt.soln.opt.blinkcopy"});
        for (const wchar_t* o : {L"zelt.soln.opt.mpl", L"zelt.soln.opt.blinkcopy"})
            asSolutionOption(repo_->getSolutionOption(o, L"zelt.soln.vod.server"))
                .setSelected(true);
    }
    void uninstall(int n) {
        copyNodes(L"CLUS2", L"UNINST", n);
        chooseRun(5, L"UNINST", n, L"zelt.soln.zizod.server");
    }

private:
    // Discovers the sample nodes once.
    static bool discoverSamples() {
        for (const wchar_t* sample : {L"FRESH1", L"CLUS2"}) {
            DiscoveryInfo info;
            if (Discovery().Discover(kDomain, sample, &info, kPhaseAll, false) != 0) return false;
        }
        return true;
    }
    // The discovered nodes of a run: n copies of the sample node's key, and no others.
    static void copyNodes(const wchar_t* sample, const wchar_t* prefix, int n) {
        auto lock = lockDiscoveryTree();
        DbKey* node = discoveredNodeKey(kDomain, sample);
        DbKey* domain = node ? node->getParent() : nullptr;
        if (!domain) return;
        std::vector<DbKey*> copies;
        for (DbKey* c : domain->children())
            if (c != discoveredNodeKey(kDomain, L"FRESH1") &&
                c != discoveredNodeKey(kDomain, L"CLUS2"))
                copies.push_back(c);
        for (DbKey* c : copies) c->destroy();
        for (int i = 0; i < n; ++i) {
            DbKey* copy = node->clone();
            copy->assignName(nodeName(prefix, i));
            (void)domain->addChild(copy);
        }
    }
    void chooseRun(int mode, const wchar_t* prefix, int n, const std::wstring& solutionId) {
        if (DbKey* old = repo_->getKey(L"UserInput")) old->destroy();
        (void)repo_->addChild(new UserInput(std::wstring_view(L"UserInput")));
        UserInputView ui = repo_->getUserInput();
        ui.setInstallMode(mode);
        for (int i = 0; i < n; ++i) {
            const std::wstring host = nodeName(prefix, i);
            ui.addHost(host, kDomain, i == 0);
            repo_->setHostSolutions(host, {solutionId});
            ui.setInstallPath(host, L"C:\\Program Files\\Calvory\\");
        }
        asSolution(repo_->getSolution(solutionId)).setSelected(true);
    }

    plat::SimDomainBuilder sim_;
    fs::path program_;
    std::unique_ptr<MirelRepository> repo_;
    bool ok_ = false;
};

Bench* gBench = nullptr;

void writePlans(benchmark::State& state, const wchar_t* prefix) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) {
            CAnalysisInstall writer(L"INSTALLXML");
            if (writer.GenerateInstallXML(kDomain, nodeName(prefix, i)) != 0)
                return state.SkipWithError("no plan");
        }
    }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n);
    // Seconds per plan (shown with an SI prefix: 2.5m is 2.5 ms).
    state.counters["per_node"] = benchmark::Counter(
        double(state.iterations()) * n, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FreshPlans(benchmark::State& state) {
    if (!gBench->ok()) return state.SkipWithError("no sample domain or media");
    gBench->fresh(int(state.range(0)));
    writePlans(state, L"FRESH");
}

void BM_UninstallPlans(benchmark::State& state) {
    if (!gBench->ok()) return state.SkipWithError("no sample domain or media");
    gBench->uninstall(int(state.range(0)));
    writePlans(state, L"UNINST");
}

BENCHMARK(BM_FreshPlans)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UninstallPlans)->Arg(1)->Arg(10)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The staged media is read in place, as the tests' processes read it
    // (tests/support/test_main.cpp).
    plat::openHostFolderForTests(MIREL_MEDIA_DIR);
    auto bench = std::make_unique<Bench>();  // removes its domain when the run ends
    gBench = bench.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
