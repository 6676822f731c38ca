// The registry store on a busy server's hive: an Uninstall key with N sub-keys of 10 values each
// (2,000 by default, 20,000 for the largest). Measured: reading the hive again after another
// process changed it, listing every sub-key with RegEnumKeyEx as callers do (index 0, 1, ...),
// reading every value (raw calls and the key-tree copy discovery makes), and writing one value.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/changes.h"
#include "platform/text.h"

namespace {

namespace fs = std::filesystem;

const wchar_t* const kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Sub-key names as installers make them: product codes, update numbers and plain names, in
// mixed case so the case-blind order matters.
std::string subKeyName(int i) {
    char buf[64];
    switch (i % 3) {
        case 0:
            std::snprintf(buf, sizeof buf, "{%08X-1C3E-4F5A-9B8C-%012X}", unsigned(i * 2654435761u),
                          unsigned(i));
            break;
        case 1:
            std::snprintf(buf, sizeof buf, "KB%07d", 900000 + i);
            break;
        default:
            std::snprintf(buf, sizeof buf, "sample Product %d", i);
            break;
    }
    return buf;
}

// The hive text of a node with N uninstall entries (the form the store reads and writes).
std::string hiveText(int entries) {
    std::string out =
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion]\n"
        "\"ProgramFilesDir\"=sz:C:\\\\Program Files\n\n";
    out.reserve(std::size_t(entries) * 520);
    char buf[1024];
    for (int i = 0; i < entries; ++i) {
        out += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
        out += subKeyName(i);
        out += "]\n";
        std::snprintf(buf, sizeof buf,
                      "\"DisplayName\"=sz:Sample product number %d\n"
                      "\"DisplayVersion\"=sz:5.1.%d.0\n"
                      "\"Publisher\"=sz:Sample Software Ltd.\n"
                      "\"InstallLocation\"=sz:C:\\\\Program Files\\\\Sample\\\\P%d\n"
                      "\"InstallDate\"=sz:20240115\n"
                      "\"UninstallString\"=sz:MsiExec.exe /X{%08X-0000-0000-0000-000000000000}\n"
                      "\"EstimatedSize\"=dword:%08x\n"
                      "\"NoModify\"=dword:00000001\n"
                      "\"Version\"=dword:%08x\n"
                      "\"Language\"=dword:00000409\n\n",
                      i, i % 100, i, unsigned(i), unsigned(i * 37), unsigned(0x05010000 + i));
        out += buf;
    }
    out += "; end of registry hive\n";
    return out;
}

// A domain of one node per entry count, made by main for the whole run.
class Hives;
Hives* gHives = nullptr;

class Hives {
public:
    Hives() { sim_.node(L"MASTER").local(); }
    static Hives& get() { return *gHives; }
    // The node holding that many entries (made on first use) and its hive file.
    std::wstring node(int entries) {
        std::wstring name = L"SRV" + std::to_wstring(entries);
        if (!sim_.hasNode(name)) {
            plat::NodeBuilder& n = sim_.node(name);
            fs::path dir = n.dir() / "registry";
            fs::create_directories(dir);
            std::ofstream(dir / "HKLM.reg", std::ios::binary) << hiveText(entries);
        }
        return name;
    }
    fs::path hiveFile(int entries) { return sim_.node(node(entries)).dir() / "registry/HKLM.reg"; }

private:
    plat::SimDomainBuilder sim_;
};

struct Key {
    plat::HKEY h = nullptr;
    ~Key() {
        if (h && h != plat::HKEY_LOCAL_MACHINE) plat::RegCloseKey(h);
    }
};

// The Uninstall key of the node, through the remote registry as discovery reads it.
bool openUninstall(benchmark::State& state, int entries, Key& root, Key& key) {
    std::wstring node = Hives::get().node(entries);
    if (plat::RegConnectRegistry(node.c_str(), plat::HKEY_LOCAL_MACHINE, &root.h) != 0 ||
        plat::RegOpenKeyEx(root.h, kUninstall, plat::KEY_ALL_ACCESS, &key.h) != 0) {
        state.SkipWithError("cannot open the Uninstall key");
        return false;
    }
    return true;
}

// Another process rewrote the hive: it counts the write on the node's change count, as every
// writer does, and a new modification time makes the store read the file again.
void touch(const fs::path& file) {
    plat::FileChange change(file);
    static long tick = 0;
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1700000000 + (++tick);
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ::utimensat(AT_FDCWD, file.c_str(), times, 0);
}

void BM_OpenAfterChange(benchmark::State& state) {
    const int n = int(state.range(0));
    Key root, key;
    if (!openUninstall(state, n, root, key)) return;
    fs::path file = Hives::get().hiveFile(n);
    std::uint32_t count = 0;
    for (auto _ : state) {
        state.PauseTiming();
        touch(file);
        state.ResumeTiming();
        // Timed, not checked: the registry tests check its answer.
        benchmark::DoNotOptimize(
            plat::RegQueryInfoKey(key.h, &count, nullptr, nullptr, nullptr, nullptr));
    }
    if (count != std::uint32_t(n)) state.SkipWithError("wrong sub-key count");
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(fs::file_size(file)));
}

void BM_EnumSubKeys(benchmark::State& state) {
    const int n = int(state.range(0));
    Key root, key;
    if (!openUninstall(state, n, root, key)) return;
    wchar_t name[260];
    int listed = 0;
    for (auto _ : state) {
        listed = 0;
        for (std::uint32_t i = 0;; ++i) {
            std::uint32_t chars = 260;
            if (plat::RegEnumKeyEx(key.h, i, name, &chars) != 0) break;
            ++listed;
        }
    }
    if (listed != n) state.SkipWithError("wrong sub-key count");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n);
}

// Every value of every entry with the raw calls: open, count, enumerate, close.
void BM_ReadAllValues(benchmark::State& state) {
    const int n = int(state.range(0));
    Key root, key;
    if (!openUninstall(state, n, root, key)) return;
    std::vector<std::wstring> names;
    wchar_t name[260];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t chars = 260;
        if (plat::RegEnumKeyEx(key.h, i, name, &chars) != 0) break;
        names.emplace_back(name, chars);
    }
    wchar_t valueName[256];
    unsigned char data[1024];
    std::int64_t read = 0;
    for (auto _ : state) {
        for (const auto& sub : names) {
            Key k;
            if (plat::RegOpenKeyEx(key.h, sub.c_str(), plat::KEY_READ, &k.h) != 0) continue;
            std::uint32_t values = 0;
            if (plat::RegQueryInfoKey(k.h, nullptr, nullptr, &values, nullptr, nullptr) != 0)
                continue;
            for (std::uint32_t v = 0; v < values; ++v) {
                std::uint32_t chars = 256, type = 0, size = sizeof data;
                if (plat::RegEnumValue(k.h, v, valueName, &chars, &type, data, &size) == 0) ++read;
            }
        }
    }
    if (read != std::int64_t(state.iterations()) * n * 10) state.SkipWithError("values missing");
    state.SetItemsProcessed(read);
}

// The copy of the whole Uninstall key that discovery makes of every node.
void BM_CopyToKeyTree(benchmark::State& state) {
    const int n = int(state.range(0));
    Key root, key;
    if (!openUninstall(state, n, root, key)) return;
    std::size_t kids = 0;
    for (auto _ : state) {
        std::unique_ptr<DbKey> tree(
            KeyConverter::convertRegistryToDbKey(key.h, L"Uninstall", plat::KEY_ALL_ACCESS));
        kids = tree ? tree->children().size() : 0;
    }
    if (kids != std::size_t(n)) state.SkipWithError("wrong sub-key count");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * n * 10);
}

void BM_WriteOneValue(benchmark::State& state) {
    const int n = int(state.range(0));
    Key root, key;
    if (!openUninstall(state, n, root, key)) return;
    std::uint32_t x = 0;
    for (auto _ : state) {
        ++x;
        if (plat::RegSetValueEx(key.h, L"LastScan", plat::REG_DWORD, &x, sizeof x) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) *
                            std::int64_t(fs::file_size(Hives::get().hiveFile(n))));
}

BENCHMARK(BM_OpenAfterChange)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnumSubKeys)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAllValues)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyToKeyTree)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOneValue)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    auto hives = std::make_unique<Hives>();  // removes its folder when the run ends
    gHives = hives.get();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
