// What a node holds of the solutions, read from its files after a run: the installer engine's
// products (version, features, patches, folder), the uninstall entries, and this installer's
// records of the media's release (solution records with their product code and cache folder, the
// dependents' lists, the option records). Whole (below) reads everything below the installer's
// key and the uninstall entries, the product store, the update-service registrations, the reboot
// requests and the journal of package operations, for comparing a node before and after a run.
// Header only.
#pragma once

#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "e2e/silent_run_testing.h"
#include "platform/sim/state.h"

namespace nodestate {

// The media's release key.
inline constexpr const char* kRelease = "{FBE92DDB-C796-4AC7-B2A1-BE2C0F9D2855}";

struct Record {
    std::string guid;
    std::string cachePath;
    std::string installLocation;
    std::string folder;  // "" or the type folder ("AddOns")
    std::string status;  // InstallStatus: "Complete", "InProgress" (a run that did not end)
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
    std::set<std::string> optionsInProgress;   // those a run marked and did not settle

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
                << " " << r.status << " cache=" << r.cachePath << " location=" << r.installLocation
                << "\n";
        for (const auto& d : dependents) out << "dependent " << d << "\n";
        for (const auto& o : options)
            out << "option " << o << (optionsInProgress.count(o) ? " InProgress" : "") << "\n";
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
    std::string option;            // the option whose record the lines below belong to
    std::set<std::string> valued;  // option records with a value
    for (std::string line; std::getline(hive, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line.front() == '[') {
            record = nullptr;
            option.clear();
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
            if (parts.size() == 2 && parts[0] == "SolutionOptions") {
                s.options.insert(parts[1]);
                option = parts[1];
            }
            if (parts.size() == 2 && parts[0] == "Solutions") {
                record = &s.records[parts[1]];
                record->folder = folder;
            }
            if (parts.size() == 4 && parts[0] == "Solutions" && parts[2] == "DependentSolutions")
                s.dependents.insert(parts[1] + "/" + parts[3]);
            continue;
        }
        if (!option.empty() && line.starts_with("\"")) valued.insert(option);
        if (!option.empty() && line == "\"InstallStatus\"=sz:InProgress")
            s.optionsInProgress.insert(option);
        if (!record) continue;
        const std::size_t eq = line.find("=sz:");
        if (eq == std::string::npos) continue;
        const std::string name = line.substr(0, eq);
        if (name == "\"InstallStatus\"") record->status = hiveText(line.substr(eq + 4));
        if (name == "\"Guid\"") record->guid = hiveText(line.substr(eq + 4));
        if (name == "\"CachePath\"") record->cachePath = hiveText(line.substr(eq + 4));
        if (name == "\"InstallLocation\"") record->installLocation = hiveText(line.substr(eq + 4));
    }
    // An option record with no value is a mark whose write a kill cut short: in progress.
    for (const std::string& o : s.options)
        if (!valued.count(o)) s.optionsInProgress.insert(o);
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

// ---- the whole of a node as far as this installer reaches it, for generated sequences

namespace nodestate {

inline std::string folded(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// Keys below the installer's key and the uninstall entries (paths and value names folded to lower
// case, each relative to its root, "" for the root itself; values as text: strings as they are,
// DWORDs in decimal, other data in hex), the product store (code folded -> its entries), the
// update-service registrations (ids folded), the reboot requests and the package operations the
// node's journal holds, oldest first.
struct Whole {
    using Values = std::map<std::string, std::string>;
    std::map<std::string, Values> mirel;      // below HKLM\SOFTWARE\Calvory\Mirel
    std::map<std::string, Values> uninstall;  // below HKLM\...\CurrentVersion\Uninstall
    std::map<std::string, Values> products;
    std::set<std::string> registrations;
    std::size_t rebootRequests = 0;
    struct Operation {
        std::string kind, code, package, result;
    };
    std::vector<Operation> operations;

    // A value of a key of the installer's key, "" when either is missing.
    std::string value(const std::string& key, const std::string& name) const {
        auto k = mirel.find(folded(key));
        if (k == mirel.end()) return "";
        auto v = k->second.find(folded(name));
        return v == k->second.end() ? "" : v->second;
    }
    // The direct sub-key names (folded) of a key of the installer's key.
    std::set<std::string> children(const std::string& key) const {
        const std::string prefix = key.empty() ? "" : folded(key) + "\\";
        std::set<std::string> out;
        for (auto it = mirel.lower_bound(prefix);
             it != mirel.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
            if (it->first.size() == prefix.size()) continue;
            const std::string rest = it->first.substr(prefix.size());
            out.insert(rest.substr(0, rest.find('\\')));
        }
        return out;
    }
    bool hasKey(const std::string& key) const { return mirel.count(folded(key)) > 0; }
};

inline void readKeyTree(plat::HKEY key, const std::string& path,
                        std::map<std::string, Whole::Values>& out) {
    Whole::Values& values = out[path];
    for (std::uint32_t i = 0;; ++i) {
        wchar_t name[512];
        std::uint32_t chars = 512, type = 0, size = 0;
        if (plat::RegEnumValue(key, i, name, &chars, &type, nullptr, &size) != 0) break;
        std::string data(size, '\0');
        // A value listed but not read is no empty value of the node's state.
        EXPECT_EQ(plat::RegQueryValueEx(key, name, &type, data.data(), &size), 0u) << name;
        data.resize(size);
        std::string text;
        if (type == plat::REG_SZ || type == plat::REG_EXPAND_SZ) {
            text = plat::toUtf8(plat::regDataText(data));
        } else if (type == plat::REG_DWORD && data.size() == 4) {
            std::uint32_t n = 0;
            std::memcpy(&n, data.data(), 4);
            text = std::to_string(n);
        } else {
            static const char* hex = "0123456789abcdef";
            for (unsigned char c : data) text += std::string{hex[c >> 4], hex[c & 15]};
        }
        values[folded(plat::toUtf8(name))] = text;
    }
    for (std::uint32_t i = 0;; ++i) {
        wchar_t name[512];
        std::uint32_t chars = 512;
        if (plat::RegEnumKeyEx(key, i, name, &chars) != 0) break;
        plat::HKEY sub = nullptr;
        if (plat::RegOpenKeyEx(key, name, plat::KEY_READ, &sub) != 0) continue;
        const std::string n = folded(plat::toUtf8(name));
        readKeyTree(sub, path.empty() ? n : path + "\\" + n, out);
        plat::RegCloseKey(sub);
    }
}

inline Whole readWhole(silentrun::SilentRunTest& t, const std::string& node) {
    Whole w;
    // The product store first: its first reader puts back a change a killed process left in its
    // journal, uninstall entry and record together, so the entries read below agree with it.
    for (const auto& p : plat::pkgstore::products(t.nodeDir(node))) {
        Whole::Values& v = w.products[folded(p.value("code"))];
        for (const auto& [k, value] : p.entries) v[folded(k)] = value;
    }
    plat::HKEY root = nullptr;
    if (plat::regOpenNodeRoot(plat::fromUtf8(node), plat::HKEY_LOCAL_MACHINE, &root) == 0) {
        for (auto [path, into] :
             {std::pair{L"SOFTWARE\\Calvory\\Mirel", &w.mirel},
              std::pair{L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
                        &w.uninstall}}) {
            plat::HKEY key = nullptr;
            if (plat::RegOpenKeyEx(root, path, plat::KEY_READ, &key) != 0) continue;
            readKeyTree(key, "", *into);
            plat::RegCloseKey(key);
        }
        plat::RegCloseKey(root);
    }
    for (const auto& r : plat::updateRegistrations(t.nodeDir(node)))
        w.registrations.insert(folded(plat::toUtf8(r.id)));
    w.rebootRequests = plat::powerRequests(t.nodeDir(node)).size();
    for (const auto& o : plat::pkgstore::operations(t.nodeDir(node)))
        w.operations.push_back(
            {o.value("kind"), folded(o.value("code")), o.value("package"), o.value("result")});
    return w;
}

// Whether a Windows path names an existing folder (or, file set, an existing file) on the node's
// drives, its parts matched ignoring ASCII case.
inline bool existsOnNode(silentrun::SilentRunTest& t, const std::string& node,
                         const std::string& windowsPath, bool file = false) {
    if (windowsPath.size() < 2 || windowsPath[1] != ':') return false;
    namespace fs = std::filesystem;
    fs::path at = t.nodeDir(node) / "drives" / std::string(1, char(std::toupper(windowsPath[0])));
    std::error_code ec;
    if (!fs::is_directory(at, ec)) return false;
    for (const std::string& part : splitPath(windowsPath.substr(2))) {
        if (part.empty() || part == ".") continue;
        bool found = false;
        for (const auto& e : fs::directory_iterator(at, ec))
            if (folded(e.path().filename().string()) == folded(part)) {
                at = e.path();
                found = true;
                break;
            }
        if (!found) return false;
    }
    return file ? fs::is_regular_file(at, ec) : fs::is_directory(at, ec);
}

}  // namespace nodestate
