// The installation progress page's event display: 100,000 engine events for 64, 256 or 1,024
// computers, handled as the page's GUI thread handles message 0x8002, one at a time (the text
// parsed, the row found, status and percentage worked out, report entries added), with the list
// repainted after every 1,000 events. The product description is the staged media's; the report
// holds the hosts.
//
//   BM_EventDisplay/N   N rows; per_event is the time of one event (CPU), which should not grow
//                       with the rows (the limit: flat, at most 1.3 times the 64-row figure,
//                       printed at the end).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cwchar>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "foundation/messages.h"
#include "foundation/progress_event.h"
#include "frame/frame_dialog.h"
#include "frame/resource_loaders.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/sim/host.h"
#include "platform/text.h"
#include "platform/ui/window.h"
#include "repository/report.h"
#include "repository/repository.h"
#include "repository/user_input.h"
#include "wizard/installation_progress_page.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEvents = 100000;

std::wstring nodeName(int i) {
    wchar_t buf[32];
    std::swprintf(buf, 32, L"NODE%03d", i);
    return buf;
}

// One node's run: the events in the order a run sends them, the same at every row count (copy
// progress, ten components each with its progress and completion, post-installation tasks, then
// the whole operation's completion). A run of fewer rows goes through its nodes' runs again.
constexpr int kSteps = 92;

DetailedProgressEvent eventFor(int node, int step) {
    DetailedProgressEvent e;
    e.node = nodeName(node);
    e.domain = L"CORP";
    e.component = L"Volume Manager";
    e.totalComponents = 10;
    e.currentOperation = 1;
    step %= kSteps;
    if (step < 10) {
        e.event = 0, e.stage = 4, e.iDetails = step * 10;
    } else if (step == 10) {
        e.event = 0, e.stage = 1;
    } else if (step < 71) {
        const int k = step - 11;
        e.event = 5;
        e.componentID = 1 + k / 6;
        e.stage = k % 6 == 5 ? 1 : 4;
        e.iDetails = e.stage == 1 ? 0x40010028 : (k % 6) * 20;
    } else if (step < kSteps - 1) {
        e.event = 7, e.stage = step % 2 ? 0 : 1;
    } else {
        e.event = 11, e.stage = 1, e.iDetails = 0x40060045;
    }
    return e;
}

class Bench {
public:
    Bench() {
        const fs::path root = sim_.root();
        fs::copy(fs::path(MIREL_SOURCE_ROOT) / "sim", root,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        program_ = root / "program";
        fs::create_directories(program_);
        ::setenv(plat::kEnvProgramDir, program_.c_str(), 1);
        const std::wstring media = plat::fromUtf8(MIREL_MEDIA_DIR);
        ok_ = loadMessageLibrary(L"lexicon.dll", media + L"/enu") == 0;
        SetLanguageResourceName(media + L"/enu/lexicon.so");
        repo_ = std::make_unique<MirelRepository>(L"Mirel");
        MirelDb = repo_.get();
        ok_ = ok_ && repo_->initFromProdInfoXML(nullptr, media.c_str(), nullptr) == 0;
        UserInputView ui = repo_->getUserInput();
        ui.setInstallMode(1);
        repo_->setStringProperty(L"StartTime", L"12/14/2026 20:00:00");
    }
    // The hosts and the events of a run over that many computers.
    void prepare(int rows) {
        if (rows == rows_) return;
        UserInputView ui = repo_->getUserInput();
        for (int i = 0; i < rows_; ++i) ui.removeHost(nodeName(i));
        for (int i = 0; i < rows; ++i) ui.addHost(nodeName(i), L"CORP", false);
        texts_.clear();
        for (int i = 0; i < kEvents; ++i) texts_.push_back(eventFor(i % rows, i / rows).toXML());
        rows_ = rows;
    }
    ~Bench() {
        FreeLanguageResources();
        MirelDb = nullptr;
        ::unsetenv(plat::kEnvProgramDir);
    }
    bool ok() const { return ok_; }

    // A fresh report of the hosts (each run fills its own).
    void freshReport() {
        if (DbKey* old = repo_->getKey(L"Report")) old->destroy();
        auto* report = new MirelReport;
        (void)repo_->addChild(report);
        report->generatePreOpReport();
        report->setHostStatusInfo();
    }
    const std::vector<std::wstring>& texts() const { return texts_; }

private:
    plat::SimDomainBuilder sim_;
    fs::path program_;
    std::unique_ptr<MirelRepository> repo_;
    std::vector<std::wstring> texts_;
    int rows_ = 0;
    bool ok_ = false;
};

Bench* g_bench = nullptr;

class Host : public CDialog {};

void BM_EventDisplay(benchmark::State& state) {
    if (!g_bench || !g_bench->ok()) {
        state.SkipWithError("no media or domain");
        return;
    }
    const int rows = int(state.range(0));
    g_bench->prepare(rows);
    for (auto _ : state) {
        state.PauseTiming();
        g_bench->freshReport();
        plat::ui::DialogTemplate t;
        plat::ui::parseDialogTemplate("dialog 0 0 400 300\nstyle popup visible\n", t);
        Host host;
        host.CreateIndirect(&t);
        CMirelInstallationProgress page;
        page.SetParent(&host);
        page.Create();
        page.DisplayNodes();
        const plat::ui::HWND list = page.NodeList().GetSafeHwnd();
        state.ResumeTiming();
        int n = 0;
        for (const std::wstring& text : g_bench->texts()) {
            // As the listener hands it over: a copy the page frees.
            auto* copy = new wchar_t[text.size() + 1];
            std::wmemcpy(copy, text.c_str(), text.size() + 1);
            page.OnNotification(reinterpret_cast<plat::ui::WPARAM>(copy), 0);
            if (++n % 1000 == 0) plat::ui::updateWindow(list);
        }
        state.PauseTiming();
        page.DestroyPage();
        host.DestroyWindow();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kEvents);
    state.counters["per_event"] =
        benchmark::Counter(double(state.iterations()) * kEvents,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EventDisplay)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Arg(64)
    ->Arg(256)
    ->Arg(1024);

// Console output, then each row count's cost per event beside the 64-row one (the limit: 1.3).
class FlatReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto c = r.counters.find("per_event");
            if (c != r.counters.end() && r.run_type == Run::RT_Iteration)
                perEvent_.emplace_back(r.run_name.args, c->second.value);
        }
    }
    void print() const {
        if (perEvent_.empty()) return;
        const double base = perEvent_.front().second;
        for (const auto& [rows, t] : perEvent_)
            std::printf("%5s rows: %6.2f us an event, %.2fx the first (limit 1.30x)\n",
                        rows.c_str(), t * 1e6, t / base);
    }

private:
    std::vector<std::pair<std::string, double>> perEvent_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The staged media is read in place, as the tests' processes read it
    // (tests/support/test_main.cpp).
    plat::openHostFolderForTests(MIREL_MEDIA_DIR);
    Bench bench;
    g_bench = &bench;
    FlatReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.print();
    g_bench = nullptr;
    benchmark::Shutdown();
    return 0;
}
