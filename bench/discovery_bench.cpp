// Node discovery over a simulated domain of N servers (1 to 1,000), each with a busy registry:
// the suite's own tree of an installed release (from the sample domain's LEGACY1) and 150
// uninstall entries of 10 values. The task list is the media's discovery.xml.
//
//   BM_DiscoverAll/N    a fresh repository, every node discovered once (all phases), as the
//                       validation of all nodes does; items/s is nodes per second,
//                       cpu_per_node the CPU seconds a node took, held_mb the resident memory
//                       with the N nodes held, peak_mb the peak resident memory of the benchmark
//                       (the process's peak is reset when it starts)
//   BM_RediscoverOne/N  one node discovered again (refresh) with N nodes already in the tree:
//                       shows what a node costs as the tree grows (the whole tree is written to
//                       discovery_result.xml after every discovery)
// The peak of the whole run is printed at the end.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "discovery/discovery_sim_testing.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"

namespace {

namespace fs = std::filesystem;

constexpr int kUninstallEntries = 150;

std::string readText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The sections of a sample hive that hold the suite's tree and the uninstall entries.
std::string suiteSections(const std::string& hive) {
    std::string out;
    std::size_t pos = 0;
    while ((pos = hive.find("\n[", pos)) != std::string::npos) {
        std::size_t end = hive.find("\n[", pos + 1);
        std::string block = hive.substr(pos + 1, end == std::string::npos ? end : end - pos);
        block.resize(std::min(block.size(), block.find("; end of registry hive")));
        if (block.rfind("[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory", 0) == 0 ||
            block.find("CurrentVersion\\Uninstall\\") != std::string::npos)
            out += block;
        pos = end == std::string::npos ? hive.size() : end;
    }
    return out;
}

std::string uninstallEntries(int count) {
    std::string out;
    char buf[1024];
    for (int i = 0; i < count; ++i) {
        std::snprintf(buf, sizeof buf,
                      "\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\"
                      "Uninstall\\{%08X-1C3E-4F5A-9B8C-%012X}]\n"
                      "\"DisplayName\"=sz:Sample product number %d\n"
                      "\"DisplayVersion\"=sz:5.1.%d.0\n"
                      "\"Publisher\"=sz:Sample Software Ltd.\n"
                      "\"InstallLocation\"=sz:C:\\\\Program Files\\\\Sample\\\\P%d\n"
                      "\"InstallDate\"=sz:20240115\n"
                      "\"UninstallString\"=sz:MsiExec.exe /X{%08X-0000-0000-0000-000000000000}\n"
                      "\"EstimatedSize\"=dword:%08x\n"
                      "\"NoModify\"=dword:00000001\n"
                      "\"Version\"=dword:%08x\n"
                      "\"Language\"=dword:00000409\n",
                      unsigned(i * 2654435761u), unsigned(i), i, i % 100, i, unsigned(i),
                      unsigned(i * 37), unsigned(0x05010000 + i));
        out += buf;
    }
    return out;
}

std::wstring nodeName(int i) {
    wchar_t buf[16];
    std::swprintf(buf, 16, L"SRV%03d", i);
    return buf;
}

// The domain, the program folder with the media's task list, and the repository MirelDb points
// at; made by main for the whole run.
class Bench {
public:
    Bench() {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local().x64();
        // Discovery asks the domain's controller what the account running it is.
        sim_.node(L"DC1").controller();
        const fs::path source = MIREL_SOURCE_ROOT;
        extra_ = suiteSections(readText(source / "sim/nodes/LEGACY1/registry/HKLM.reg")) +
                 uninstallEntries(kUninstallEntries);
        program_ = sim_.root() / "program";
        fs::create_directories(program_);
        ::setenv(plat::kEnvProgramDir, program_.c_str(), 1);
        ok_ = discovery_sim::writeTaskList(
                  program_, plat::fromUtf8(readText(source / "media/discovery.xml"))) == 0;
    }
    // Servers are made as the benchmarks first need them, so a filtered run makes only its own.
    void ensureNodes(int count) {
        for (; made_ < count; ++made_) {
            plat::NodeBuilder& n = discovery_sim::makeDiscoverable(sim_.node(nodeName(made_)));
            n.x64();
            // The sections go before the hive's end line; written as the domain's files are, so
            // the registry of this process sees the change.
            const fs::path file = n.dir() / "registry/HKLM.reg";
            std::string hive = readText(file);
            hive.insert(hive.rfind("; end of registry hive"), extra_ + "\n");
            if (!plat::writeFileAtomic(file, hive)) ok_ = false;
        }
    }
    ~Bench() {
        MirelDb = nullptr;
        ::unsetenv(plat::kEnvProgramDir);
    }
    bool ok() const { return ok_; }
    // A repository with nothing discovered.
    void freshRepository() {
        repo_ = std::make_unique<MirelRepository>(L"Mirel");
        MirelDb = repo_.get();
    }
    std::uintmax_t resultFileSize() const {
        std::error_code ec;
        return fs::file_size(program_ / "discovery_result.xml", ec);
    }

private:
    plat::SimDomainBuilder sim_;
    fs::path program_;
    std::unique_ptr<MirelRepository> repo_;
    std::string extra_;
    int made_ = 0;
    bool ok_ = false;
};

Bench* gBench = nullptr;

// A line of /proc/self/status in MB (VmRSS: now, VmHWM: the peak since the last reset).
double statusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line))
        if (line.rfind(prefix, 0) == 0) return std::stod(line.substr(prefix.size())) * 1024 / 1e6;
    return 0;
}

// Gives freed memory back and starts the peak again from what is resident now.
void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

bool discover(benchmark::State& state, int i, bool refresh) {
    DiscoveryInfo info;
    if (Discovery().Discover(L"CORP", nodeName(i), &info, kPhaseAll, refresh) != 0) {
        state.SkipWithError("discovery failed");
        return false;
    }
    return true;
}

void BM_DiscoverAll(benchmark::State& state) {
    const int n = int(state.range(0));
    if (!gBench->ok()) return state.SkipWithError("no task list");
    gBench->ensureNodes(n);
    gBench->freshRepository();
    resetPeak();
    for (auto _ : state) {
        state.PauseTiming();
        gBench->freshRepository();
        state.ResumeTiming();
        for (int i = 0; i < n; ++i)
            if (!discover(state, i, false)) return;
    }
    state.counters["held_mb"] = statusMb("VmRSS");
    state.counters["peak_mb"] = statusMb("VmHWM");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n);
    // CPU time per node, the figure that must stay flat as the domain grows.
    state.counters["cpu_per_node"] = benchmark::Counter(
        double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["result_file_bytes"] = double(gBench->resultFileSize());
}

void BM_RediscoverOne(benchmark::State& state) {
    const int n = int(state.range(0));
    if (!gBench->ok()) return state.SkipWithError("no task list");
    gBench->ensureNodes(n);
    gBench->freshRepository();
    for (int i = 0; i < n; ++i)
        if (!discover(state, i, false)) return;
    for (auto _ : state)
        if (!discover(state, n / 2, true)) return;
    state.SetItemsProcessed(std::int64_t(state.iterations()));
}

BENCHMARK(BM_DiscoverAll)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RediscoverOne)
    ->Arg(10)
    ->Arg(50)
    ->Arg(200)
    ->Iterations(5)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto bench = std::make_unique<Bench>();  // removes its domain when the run ends
    gBench = bench.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    std::printf("peak resident memory of the run: %.0f MB\n", double(ru.ru_maxrss) * 1024 / 1e6);
    return 0;
}
