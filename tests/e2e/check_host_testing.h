// One run of the check host as the e2e suites read it: its exit code, its output and the table's
// rows by "NODE ID"; and the whole-file reads and writes the suites arrange nodes with. Header
// only.
#pragma once

#include <cstdint>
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

}  // namespace checkhost_testing
