// One run of the check host as the e2e suites read it: its exit code, its output and the table's
// rows by "NODE ID"; the whole-file reads and writes the suites arrange nodes with; and the user
// the host runs as so a file's mode binds it. Header only.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace checkhost_testing {

struct HostRun {
    std::uint32_t exit = 0xFFFFFFFF;
    std::string out;
    std::vector<std::string> order;           // "NODE ID" as the table lists them
    std::map<std::string, std::string> rows;  // "NODE ID" -> "passed|failed  summary"
};

// Reads the table of run.out (a heading, then a line per row) into its rows and their order.
inline void readTable(HostRun& run) {
    std::istringstream lines(run.out);
    std::string line;
    std::getline(lines, line);  // the heading
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string node, id;
        words >> node >> id;
        std::size_t at = line.find("  passed");
        if (at == std::string::npos) at = line.find("  failed");
        if (at == std::string::npos) continue;
        run.order.push_back(node + " " + id);
        run.rows[node + " " + id] = line.substr(at + 2);
    }
}

// A file of a node's folder whole, and written whole, as the suites arrange a node.
inline std::string fileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeText(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

// The user the host runs as when a suite runs as root, which reads whatever a mode says: one the
// modes bind (nobody).
inline constexpr uid_t kHostUser = 65534;

// A program of that name on PATH, empty when there is none.
inline std::filesystem::path onPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':'))
        if (!dir.empty() && ::access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0)
            return std::filesystem::path(dir) / name;
    return {};
}

// Gives a folder and everything in it (links as themselves) to the host's user; nothing unless
// the suite runs as root.
inline void handOver(const std::filesystem::path& root) {
    if (::geteuid() != 0) return;
    (void)::lchown(root.c_str(), kHostUser, kHostUser);
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::end(it); it.increment(ec))
        (void)::lchown(it->path().c_str(), kHostUser, kHostUser);
}

// The words before a program's own that run it as the host's user: none unless the suite runs as
// root, else setpriv's (its path empty when it is not on PATH, so the start fails).
inline std::vector<std::string> asHostUser() {
    if (::geteuid() != 0) return {};
    const std::string uid = std::to_string(kHostUser);
    return {onPath("setpriv").string(), "--reuid=" + uid, "--regid=" + uid, "--clear-groups"};
}

}  // namespace checkhost_testing
