// An install plan (install.xml) as the node service reads it: the file beside the program, merged
// into a fresh repository with each key's class rebuilt from its KeyType, then the lookups the
// node's run makes. A plan that reads, written again, reads back to the same tree (the analysis
// writes the plans the node reads).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/keyconverter.h"
#include "fuzz_check.h"
#include "platform/sim/conf.h"
#include "platform/text.h"
#include "repository/repository.h"

namespace fs = std::filesystem;

namespace {

struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() / ("mirel-plan-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Reads the plan file as the node service does; null when it does not read.
std::unique_ptr<MirelRepository> readPlan(const Folder& folder) {
    auto repo = std::make_unique<MirelRepository>(L"MirelRepository");
    MirelDb = repo.get();
    const int rc =
        repo->initFromInstallXML(L"install.xml", plat::fromUtf8(folder.dir.string()).c_str());
    MirelDb = nullptr;
    FUZZ_CHECK(rc == 0 || rc == 9 || rc == MirelRepository::kPlanCut);
    if (rc != 0) return nullptr;
    return repo;
}

// The lookups of the node's run: what each finds is in the tree.
void lookups(MirelRepository& repo) {
    MirelDb = &repo;
    (void)repo.getKey(L"onAction");
    (void)repo.getKey(L"DiscoveryAction");
    for (int filter : {2, 3}) {
        for (DbKey* solution : repo.getSolutions(filter)) {
            FUZZ_CHECK(solution);
            std::wstring id;
            if (solution->getStringProperty(L"SolutionID", id) == DbKey::kOk && !id.empty())
                FUZZ_CHECK(repo.getSolution(id));
        }
        for (DbKey* component : repo.getComponents(filter)) {
            FUZZ_CHECK(component);
            FUZZ_CHECK(repo.getComponent(component->getName()));
        }
    }
    std::vector<std::wstring> hosts;
    if (repo.getHosts(hosts) == 0)
        for (const std::wstring& host : hosts) {
            (void)repo.getHostSolutions(host);
            (void)repo.getHostSolutionOptions(host, L"");
        }
    (void)repo.getClusters();
    MirelDb = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Folder folder;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(plat::writeFileAtomic(folder.dir / "install.xml", bytes));
    auto repo = readPlan(folder);
    if (!repo) return 0;
    lookups(*repo);

    // Written as the analysis writes a plan, the file reads back to the same tree.
    const KeyConverter converter;
    const std::wstring written = converter.convertDbKeyToXML(repo.get());
    FUZZ_CHECK(converter.saveDbKeyToXMLFile(repo.get(), L"install.xml",
                                            plat::fromUtf8(folder.dir.string())) == 0);
    auto again = readPlan(folder);
    FUZZ_CHECK(again);
    fuzzCheckSame(written, converter.convertDbKeyToXML(again.get()), "plan written and read back");
    return 0;
}
