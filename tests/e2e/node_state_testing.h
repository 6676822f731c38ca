// What a node holds of the solutions, read from its files after a run: the installer engine's
// products (version, features, patches, folder), the uninstall entries, and this installer's
// records of the media's release (solution records with their product code and cache folder, the
// dependents' lists, the option records). Header only.
#pragma once

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "e2e/silent_run_testing.h"

namespace nodestate {

// The media's release key.
inline constexpr const char* kRelease = "{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";

struct Record {
    std::string guid;
    std::string cachePath;
    std::string installLocation;
    std::string folder;  // "" or the type folder ("AddOns")
    bool operator==(const Record&) const = default;
};

struct NodeState {
    // Product code -> "<version> | <features> | <patches> | <install location>".
    std::map<std::string, std::string> products;
    std::map<std::string, std::string> named;  // product name -> code (one per architecture)
    std::set<std::string> entries;             // uninstall entries (product codes)
    std::map<std::string, Record> records;     // solution id -> its record of the release
    std::set<std::string> dependents;          // "<parent>/<dependent>", wherever listed
    std::set<std::string> options;             // option ids recorded for the release

    bool has(const std::string& code) const { return products.count(code) > 0; }
    // The code of the product of that name, "" when it is absent.
    std::string codeOf(const std::string& name) const {
        auto it = named.find(name);
        return it == named.end() ? "" : it->second;
    }
    // The features of the product, "" when it is absent.
    std::string features(const std::string& code) const {
        auto it = products.find(code);
        if (it == products.end()) return "";
        const std::string& v = it->second;
        const std::size_t a = v.find(" | ") + 3;
        return v.substr(a, v.find(" | ", a) - a);
    }
    std::string describe() const {
        std::ostringstream out;
        for (const auto& [code, v] : products) out << "product " << code << " " << v << "\n";
        for (const auto& e : entries) out << "entry " << e << "\n";
        for (const auto& [id, r] : records)
            out << "record " << r.folder << (r.folder.empty() ? "" : "\\") << id << " " << r.guid
                << " cache=" << r.cachePath << " location=" << r.installLocation << "\n";
        for (const auto& d : dependents) out << "dependent " << d << "\n";
        for (const auto& o : options) out << "option " << o << "\n";
        return out.str();
    }
    bool operator==(const NodeState&) const = default;
};

inline std::vector<std::string> splitPath(const std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(path);
    while (std::getline(in, part, '\\')) parts.push_back(part);
    return parts;
}

// A value of the hive's text form, its doubled backslashes undone.
inline std::string hiveText(const std::string& raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
        out += raw[i];
    }
    return out;
}

inline NodeState read(silentrun::SilentRunTest& t, const std::string& node) {
    NodeState s;
    for (const auto& p : plat::pkgstore::products(t.nodeDir(node))) {
        s.named[p.value("name")] = p.value("code");
        s.products[p.value("code")] = p.value("version") + " | " + p.value("features") + " | " +
                                      p.value("patches") + " | " + p.value("install_location");
    }
    const std::string mirel = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\";
    const std::string uninstall =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    std::istringstream hive(t.hive(node));
    Record* record = nullptr;
    for (std::string line; std::getline(hive, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            record = nullptr;
            const std::string key = line.substr(1, line.size() - 2);
            if (key.rfind(uninstall, 0) == 0 &&
                key.find('\\', uninstall.size()) == std::string::npos)
                s.entries.insert(key.substr(uninstall.size()));
            if (key.rfind(mirel + kRelease + "\\", 0) != 0) continue;
            auto parts = splitPath(key.substr(mirel.size() + std::string(kRelease).size() + 1));
            std::string folder;
            if (!parts.empty() && parts[0] != "Solutions" && parts[0] != "SolutionOptions") {
                folder = parts[0];
                parts.erase(parts.begin());
            }
            if (parts.size() == 2 && parts[0] == "SolutionOptions") s.options.insert(parts[1]);
            if (parts.size() == 2 && parts[0] == "Solutions") {
                record = &s.records[parts[1]];
                record->folder = folder;
            }
            if (parts.size() == 4 && parts[0] == "Solutions" && parts[2] == "DependentSolutions")
                s.dependents.insert(parts[1] + "/" + parts[3]);
            continue;
        }
        if (!record) continue;
        const std::size_t eq = line.find("=sz:");
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        if (name == "\"Guid\"") record->guid = hiveText(line.substr(eq + 4));
        if (name == "\"CachePath\"") record->cachePath = hiveText(line.substr(eq + 4));
        if (name == "\"InstallLocation\"") record->installLocation = hiveText(line.substr(eq + 4));
    }
    // A key named by a parent holding only its dependents' list (an older plan's place) is no
    // record.
    std::erase_if(s.records, [](const auto& r) { return r.second.guid.empty(); });
    return s;
}

// The maintenance packs recorded on the node, each as "<folder>/<pack id>" (folder: the key below
// MaintenancePacks of any release).
inline std::set<std::string> packs(silentrun::SilentRunTest& t, const std::string& node) {
    const std::string mirel = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Mirel\\";
    std::set<std::string> out;
    std::istringstream hive(t.hive(node));
    for (std::string line; std::getline(hive, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(mirel, 0) != 0 || line.back() != ']') continue;
        const auto parts = splitPath(line.substr(mirel.size(), line.size() - mirel.size() - 1));
        if (parts.size() == 5 && parts[1] == "MaintenancePacks" && parts[3] == "Solutions")
            out.insert(parts[2] + "/" + parts[4]);
    }
    return out;
}

}  // namespace nodestate
