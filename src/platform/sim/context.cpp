#include "platform/sim/context.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/sim/access_counter.h"
#include "platform/sim/conf.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {
namespace {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

}  // namespace

bool haveSim() {
    const char* root = env(kEnvSimRoot);
    std::error_code ec;
    return root && fs::is_regular_file(fs::path(root) / "sim.conf", ec);
}

fs::path simRoot() {
    const char* root = env(kEnvSimRoot);
    if (!root)
        throw SimError(
            "no simulated domain: set MIREL_SIM_ROOT to a domain folder (make one with "
            "'mirel-sim init <folder>')");
    std::error_code ec;
    if (!fs::is_regular_file(fs::path(root) / "sim.conf", ec))
        throw SimError(std::string("MIREL_SIM_ROOT=") + root +
                       " is not a simulated domain (no sim.conf); make one with "
                       "'mirel-sim init <folder>'");
    return fs::path(root);
}

std::wstring localNodeName() {
    // sim.conf parsed once per change: its stamp (one stat, which also finds it missing) tells
    // whether another process replaced or edited it.
    static std::mutex mu;
    static auto* parsed = new std::pair<std::string, FileStamp>;  // threads may outlive main
    static auto* local = new std::wstring;
    const fs::path file = simRoot() / "sim.conf";
    FileStamp st;
    if (!fileStamp(file, st)) return {};
    {
        std::lock_guard lock(mu);
        if (parsed->first == file.string() && parsed->second == st && stampSettled(st))
            return *local;
    }
    auto conf = Conf::load(file);
    if (!conf) return {};
    std::wstring name = fromUtf8(conf->top().value("local_node"));
    std::lock_guard lock(mu);
    *parsed = {file.string(), st};
    *local = name;
    return name;
}

std::optional<fs::path> findNodeDir(std::wstring_view node) {
    noteSimNodeAccess();
    // A control character would end or bend the host path (a NUL cuts it short, so the name
    // would reach another node's folder or the folder of all nodes): such a name is no node.
    if (node.empty() || node == L"." || node == L".." || std::ranges::any_of(node, [](wchar_t c) {
            return c == L'/' || c == L'\\' || c < 0x20 || c == 0x7F;
        }))
        return std::nullopt;
    fs::path nodes = simRoot() / "nodes";
    std::string want = toUtf8(node);
    std::error_code ec;
    fs::path exact = nodes / want;
    if (fs::is_directory(exact, ec)) return exact;
    for (const auto& e : fs::directory_iterator(nodes, ec)) {
        if (e.is_directory(ec) && iequals(e.path().filename().string(), want)) return e.path();
    }
    return std::nullopt;
}

std::wstring currentNode() {
    const char* n = env(kEnvSimNode);
    std::wstring name = n ? fromUtf8(n) : localNodeName();
    if (auto dir = findNodeDir(name)) return fromUtf8(dir->filename().string());
    return name;
}

fs::path currentNodeDir() {
    std::wstring name = currentNode();
    auto dir = findNodeDir(name);
    if (!dir)
        throw SimError("the simulated domain " + simRoot().string() + " has no node '" +
                       toUtf8(name) + "' (MIREL_SIM_NODE or local_node of sim.conf)");
    return *dir;
}

void refuseRun(const std::string& why) {
    const std::string program = programFileHost().filename().string();
    std::fprintf(stderr, "%s: %s\n", program.empty() ? "mirel" : program.c_str(), why.c_str());
    std::fflush(stdout);
    std::fflush(stderr);
    // No at-exit function: other threads of the program may be at work.
    removeTempFilesInFlight();
    ::_exit(1);
}

fs::path programFileHost() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

fs::path programDirHost() {
    if (const char* d = env(kEnvProgramDir)) return fs::path(d);
    return programFileHost().parent_path();
}

}  // namespace plat
