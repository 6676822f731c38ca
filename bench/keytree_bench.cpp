// Reading and writing key-tree text at the size of the largest files the system handles (about
// 5 MB of UTF-16LE: a product description, an install plan, a repository dump). Throughput is
// reported in bytes of UTF-16LE text.
//
//   keytree_bench [--file=PATH] [benchmark flags]
//
// With --file the named key-tree file (UTF-16LE or UTF-8) is used instead of the generated text,
// so other readers can be measured on the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/text.h"

namespace {

std::wstring gText;      // the text every benchmark reads
std::string gBytes;      // the same as UTF-16LE bytes
std::wstring gFlatText;  // one key with many same-level children

// A repository-like tree: nodes with discovered facts, a component list, and one wide key.
std::wstring generatedText() {
    DbKey root(L"Mirel");
    root.setStringProperty(L"Guid", L"{6D2B7A40-1C3E-4F5A-9B8C-0123456789AB}");
    root.setIntProperty(L"KeyType", 6);
    DbKey* discovery = root.addKey(L"Discovery\\WORKGROUP");
    for (int n = 0; n < 150; ++n) {
        DbKey* node = discovery->addKey(L"NODE" + std::to_wstring(n));
        node->setStringProperty(L"FullName", L"node" + std::to_wstring(n) + L".corp.example");
        node->setIntProperty(L"Cached", 1);
        for (int s = 0; s < 60; ++s) {
            DbKey* sw = node->addKey(L"Software\\Product_" + std::to_wstring(s));
            sw->setStringProperty(L"DisplayName", L"Sample product number " + std::to_wstring(s));
            sw->setStringProperty(L"Version", L"5.1." + std::to_wstring(s) + L".0");
            sw->setStringProperty(L"InstallLocation",
                                  L"C:\\Program Files\\Sample\\P" + std::to_wstring(s));
            sw->setIntProperty(L"Size", s * 1024);
        }
        DbKey* disks = node->addKey(L"Disks");
        for (wchar_t d = L'C'; d <= L'H'; ++d) {
            DbKey* disk = disks->addKey(std::wstring(1, d));
            disk->setStringProperty(L"FileSystem", L"NTFS");
            disk->setStringProperty(L"FreeSpace", L"123456789012");
        }
    }
    DbKey* comps = root.addKey(L"Components");
    for (int c = 0; c < 4000; ++c) {
        DbKey* comp = comps->addKey(L"Comp" + std::to_wstring(c));
        comp->setIntProperty(L"KeyType", 1);
        comp->setStringProperty(L"Title", L"Component \"" + std::to_wstring(c) + L"\"");
        comp->setStringProperty(L"Package", L"pkg\\comp" + std::to_wstring(c) + L".msi");
    }
    return KeyConverter().convertDbKeyToXML(&root);
}

std::wstring flatText(int children) {
    DbKey root(L"Items");
    for (int i = 0; i < children; ++i)
        root.addKey(L"Item" + std::to_wstring(i))->setIntProperty(L"Index", i);
    return KeyConverter().convertDbKeyToXML(&root);
}

void BM_Read(benchmark::State& state) {
    KeyConverter conv;
    for (auto _ : state) {
        DbKey* k = conv.convertXMLToDbKey(gText);
        benchmark::DoNotOptimize(k);
        state.PauseTiming();
        if (k) k->destroy();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(gBytes.size()));
}

// Decoding the file's bytes and reading them, as a file load does.
void BM_LoadBytes(benchmark::State& state) {
    KeyConverter conv;
    for (auto _ : state) {
        DbKey* k = conv.convertXMLToDbKey(plat::fromUtf16le(gBytes));
        benchmark::DoNotOptimize(k);
        state.PauseTiming();
        if (k) k->destroy();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(gBytes.size()));
}

void BM_Write(benchmark::State& state) {
    KeyConverter conv;
    DbKey* tree = conv.convertXMLToDbKey(gText);
    if (!tree) {
        state.SkipWithError("the text holds no element");
        return;
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = plat::toUtf16le(conv.convertDbKeyToXML(tree));
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    tree->destroy();
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Many same-level children: every one is checked against its siblings for a merge.
void BM_ReadWideKey(benchmark::State& state) {
    KeyConverter conv;
    for (auto _ : state) {
        DbKey* k = conv.convertXMLToDbKey(gFlatText);
        benchmark::DoNotOptimize(k);
        state.PauseTiming();
        if (k) k->destroy();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(gFlatText.size() * 2));
}

BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWideKey)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    std::vector<char*> args;
    const char* file = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], "--file=", 7) == 0)
            file = argv[i] + 7;
        else
            args.push_back(argv[i]);
    }
    if (file) {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "keytree_bench: cannot read '%s'\n", file);
            return 1;
        }
        std::string raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        gText = plat::decodeTextFile(raw);
    } else {
        gText = generatedText();
    }
    gBytes = plat::toUtf16le(gText);
    gFlatText = flatText(50000);
    std::fprintf(stderr, "keytree_bench: %zu bytes of UTF-16LE text%s%s\n", gBytes.size(),
                 file ? " from " : " generated", file ? file : "");

    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 64;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
