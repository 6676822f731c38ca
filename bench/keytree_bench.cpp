// Reading and writing key-tree text at the size of the largest files the system handles (about
// 5 MB of UTF-16LE: a product description, an install plan, a repository dump) and of a large
// repository (about 29 MB: 12,000 keys of 3 children, 6 properties per key). Throughput is
// reported in bytes of UTF-16LE text.
//
//   keytree_bench [--file=PATH] [benchmark flags]
//
// With --file the named key-tree file (UTF-16LE or UTF-8) is used instead of the generated text,
// so other readers can be measured on the same bytes.
//
// When built with pugixml, the large repository is parsed as UTF-16LE and the parsed document
// saved as UTF-16LE by it in the same run (the same document as XML, the 96,000 quotes of its
// values as &quot;, 3 % more bytes; its writer appends to a string that holds the whole output
// already reserved, as ours does), and the ratios of our throughput to its are printed at the
// end (medians when --benchmark_repetitions is given). The wide-text path (a file decoded into
// wide text and read; a tree written as wide text and encoded) is printed beside the bytes path
// on the same text. Repetitions run interleaved (random order) unless
// --benchmark_enable_random_interleaving=false is given, so a load that comes and goes falls on
// both sides of a ratio.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if MIREL_BENCH_PUGIXML
#include <pugixml.hpp>
#endif

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "platform/text.h"

namespace {

std::wstring gText;      // the text every benchmark reads
std::string gBytes;      // the same as UTF-16LE bytes
std::wstring gFlatText;  // one key with many same-level children
std::string gRepoBytes;  // the large repository as UTF-16LE bytes
std::string gPugiBytes;  // the same document as XML (quotes in values as &quot;), for pugixml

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

// 12,000 keys of 3 children each, 6 properties per key (about 29 MB of UTF-16LE). The key tree
// writes the quotes of a value as they stand (the reader takes the value to its closing quote),
// which is no XML: with xml, the quotes are entities in the values, so the text is the same
// document in a form pugixml reads.
std::wstring repositoryText(bool xml = false) {
    DbKey root(L"Mirel");
    root.setStringProperty(L"Guid", L"{6D2B7A40-1C3E-4F5A-9B8C-0123456789AB}");
    root.setIntProperty(L"KeyType", 6);
    DbKey* top = root.addKey(L"Discovery");
    auto fill = [xml](DbKey* k, int i) {
        const std::wstring n = std::to_wstring(i);
        k->setStringProperty(L"DisplayName", L"Sample product of the suite, number " + n);
        k->setStringProperty(L"Version", L"5.1." + n + L".0");
        k->setStringProperty(L"InstallLocation", L"C:\\Program Files\\Sample\\P" + n);
        k->setStringProperty(
            L"Publisher", xml ? L"Sample &quot;Software&quot; Ltd." : L"Sample \"Software\" Ltd.");
        k->setIntProperty(L"KeyType", 4);
        k->setIntProperty(L"Size", i * 1024);
    };
    for (int i = 0; i < 12000; ++i) {
        DbKey* k = top->addKey(L"Key" + std::to_wstring(i));
        fill(k, i);
        for (int c = 0; c < 3; ++c) fill(k->addKey(L"Child" + std::to_wstring(c)), i * 3 + c);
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
        // The const form: gcc with the sanitizers miscompiles the library's read-write form
        // ("+m,r"), and the pointer destroyed after it was another (a crash or a leaked tree).
        benchmark::DoNotOptimize(std::as_const(k));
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
        benchmark::DoNotOptimize(std::as_const(k));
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

// The same text and tree through the bytes path, for the wide path's ratio.
// UTF-16LE bytes to a tree, as a file load does; the tree's destruction is not timed.
void parseBytes(benchmark::State& state, const std::string& bytes) {
    KeyConverter conv;
    for (auto _ : state) {
        DbKey* k = conv.convertUtf16leToDbKey(bytes);
        benchmark::DoNotOptimize(std::as_const(k));
        state.PauseTiming();
        if (k) k->destroy();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes.size()));
}

void BM_LoadBytesDirect(benchmark::State& state) { parseBytes(state, gBytes); }

void BM_WriteBytes(benchmark::State& state) {
    KeyConverter conv;
    DbKeyPtr tree(conv.convertXMLToDbKey(gText));
    if (!tree) return state.SkipWithError("the text holds no element");
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = conv.convertDbKeyToUtf16le(tree.get());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

// Many same-level children: every one is checked against its siblings for a merge.
void BM_ReadWideKey(benchmark::State& state) {
    KeyConverter conv;
    for (auto _ : state) {
        DbKey* k = conv.convertXMLToDbKey(gFlatText);
        benchmark::DoNotOptimize(std::as_const(k));
        state.PauseTiming();
        if (k) k->destroy();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(gFlatText.size() * 2));
}

// The large repository: bytes to tree (decoding included) and tree to bytes, as a file load and
// save do.
void BM_RepoParse(benchmark::State& state) { parseBytes(state, gRepoBytes); }

void BM_RepoSave(benchmark::State& state) {
    KeyConverter conv;
    DbKeyPtr tree(conv.convertUtf16leToDbKey(gRepoBytes));
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string out = conv.convertDbKeyToUtf16le(tree.get());
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}

#if MIREL_BENCH_PUGIXML
void BM_PugiParse(benchmark::State& state) {
    for (auto _ : state) {
        auto doc = std::make_unique<pugi::xml_document>();
        pugi::xml_parse_result r = doc->load_buffer(gPugiBytes.data(), gPugiBytes.size(),
                                                    pugi::parse_default, pugi::encoding_utf16_le);
        if (!r) return state.SkipWithError(r.description());
        benchmark::DoNotOptimize(doc.get());
        state.PauseTiming();
        doc.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(gPugiBytes.size()));
}

struct StringWriter : pugi::xml_writer {
    explicit StringWriter(std::size_t room) { out.reserve(room); }
    std::string out;
    void write(const void* data, std::size_t size) override {
        out.append(static_cast<const char*>(data), size);
    }
};

void BM_PugiSave(benchmark::State& state) {
    pugi::xml_document doc;
    if (!doc.load_buffer(gPugiBytes.data(), gPugiBytes.size(), pugi::parse_default,
                         pugi::encoding_utf16_le))
        return state.SkipWithError("pugixml cannot parse the text");
    // The output's size, reserved in every iteration as our writer allocates its text once.
    StringWriter first(0);
    doc.save(first, "\t", pugi::format_default, pugi::encoding_utf16_le);
    std::size_t bytes = first.out.size();
    for (auto _ : state) {
        StringWriter w(bytes);
        doc.save(w, "\t", pugi::format_default, pugi::encoding_utf16_le);
        bytes = w.out.size();
        benchmark::DoNotOptimize(w.out.data());
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes));
}
#endif

// Console output plus the throughput of each benchmark (the median when repeated), for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto c = r.counters.find("bytes_per_second");
            if (c == r.counters.end()) continue;
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (median || r.run_type == Run::RT_Iteration) {
                Rate& rate = rate_[r.run_name.function_name];
                (median ? rate.median : rate.last) = c->second.value;
            }
        }
    }
    void printRatio(const char* what, const char* ours, const char* theirs,
                    const char* peer = "pugixml") const {
        auto a = rate_.find(ours), b = rate_.find(theirs);
        if (a == rate_.end() || b == rate_.end()) return;
        const double x = a->second.get(), y = b->second.get();
        if (y <= 0) return;
        std::printf("%-22s %8.1f MB/s, %s %8.1f MB/s: %.2fx\n", what, x / 1e6, peer, y / 1e6,
                    x / y);
    }

private:
    struct Rate {
        double median = 0, last = 0;
        double get() const { return median > 0 ? median : last; }
    };
    std::map<std::string, Rate> rate_;
};

BENCHMARK(BM_RepoParse)->Unit(benchmark::kMillisecond);
#if MIREL_BENCH_PUGIXML
BENCHMARK(BM_PugiParse)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_RepoSave)->Unit(benchmark::kMillisecond);
#if MIREL_BENCH_PUGIXML
BENCHMARK(BM_PugiSave)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_Read)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadBytesDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBytes)->Unit(benchmark::kMillisecond);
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
    gRepoBytes = plat::toUtf16le(repositoryText());
#if MIREL_BENCH_PUGIXML
    gPugiBytes = plat::toUtf16le(repositoryText(true));
#endif
    std::fprintf(stderr, "keytree_bench: %zu bytes of UTF-16LE text%s%s; repository %zu bytes\n",
                 gBytes.size(), file ? " from " : " generated", file ? file : "",
                 gRepoBytes.size());

    bool interleaving = false;
    for (char* a : args)
        if (std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0) interleaving = true;
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleaving) args.push_back(interleave);
    int n = int(args.size());
    benchmark::Initialize(&n, args.data());
    if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 64;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("bytes -> tree", "BM_RepoParse", "BM_PugiParse");
    reporter.printRatio("tree -> bytes", "BM_RepoSave", "BM_PugiSave");
    reporter.printRatio("wide load (decode+read)", "BM_LoadBytes", "BM_LoadBytesDirect",
                        "bytes path");
    reporter.printRatio("wide write (write+encode)", "BM_Write", "BM_WriteBytes", "bytes path");
    benchmark::Shutdown();
    return 0;
}
