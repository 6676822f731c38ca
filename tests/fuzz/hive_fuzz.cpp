// The registry hive text (a node's registry/HKLM.reg) as the registry store reads it. The bytes are
// the file of one node. A hive that reads is walked through the registry calls; a change to it is
// written back, and that file, read on another node, gives the same tree. A hive that does not
// read gives 1009 to every call and is never overwritten by a change.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

struct Domain {
    SimDomainBuilder sim;
    fs::path hive1, hive2;
    Domain() {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local().x64();
        hive1 = sim.node(L"NODE1").x64().dir() / "registry" / "HKLM.reg";
        hive2 = sim.node(L"NODE2").x64().dir() / "registry" / "HKLM.reg";
        fs::create_directories(hive1.parent_path());
        fs::create_directories(hive2.parent_path());
    }
};

struct Key {
    HKEY h = nullptr;
    ~Key() {
        if (h) RegCloseKey(h);
    }
};

constexpr int kMaxKeys = 512;
constexpr int kMaxDepth = 48;

// The tree below key as text: key names in enumeration order, values in creation order with
// their types and data. False when a call fails (the first failing code in rc).
bool walk(HKEY key, const std::wstring& path, int depth, int& budget, std::string& out,
          std::uint32_t& rc) {
    if (--budget < 0 || depth > kMaxDepth) return true;
    std::uint32_t subKeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    if ((rc = RegQueryInfoKey(key, &subKeys, &maxSub, &values, &maxName, &maxData))) return false;
    out += "[" + toUtf8(path) + "]\n";
    for (std::uint32_t i = 0; i < values; ++i) {
        std::vector<wchar_t> name(maxName + 1);
        std::string data(maxData, '\0');
        std::uint32_t nameChars = maxName + 1, type = 0, size = maxData;
        if ((rc = RegEnumValue(key, i, name.data(), &nameChars, &type, data.data(), &size)))
            return false;
        FUZZ_CHECK(nameChars <= maxName && size <= maxData);
        // The value reads the same by its name.
        const std::wstring valueName(name.data(), nameChars);
        std::uint32_t type2 = 0, size2 = 0;
        FUZZ_CHECK(RegQueryValueEx(key, valueName.c_str(), &type2, nullptr, &size2) == 0);
        FUZZ_CHECK(type2 == type && size2 == size);
        out += "\"" + toUtf8(valueName) + "\" " + std::to_string(type) + " " +
               std::to_string(size) + ":" + data.substr(0, size) + "\n";
    }
    for (std::uint32_t i = 0; i < subKeys; ++i) {
        std::vector<wchar_t> name(maxSub + 1);
        std::uint32_t nameChars = maxSub + 1;
        if ((rc = RegEnumKeyEx(key, i, name.data(), &nameChars))) return false;
        FUZZ_CHECK(nameChars <= maxSub);
        const std::wstring subName(name.data(), nameChars);
        FUZZ_CHECK(!subName.empty() && subName.find(L'\\') == std::wstring::npos);
        Key sub;
        if ((rc = RegOpenKeyEx(key, subName.c_str(), KEY_READ, &sub.h))) return false;
        if (!walk(sub.h, path + L"\\" + subName, depth + 1, budget, out, rc)) return false;
    }
    return true;
}

// The tree of a node's HKLM; false with the code when it does not read.
bool tree(const wchar_t* node, std::string& out, std::uint32_t& rc, bool& complete) {
    Key root;
    if ((rc = regOpenNodeRoot(node, HKEY_LOCAL_MACHINE, &root.h))) return false;
    int budget = kMaxKeys;
    out.clear();
    const bool ok = walk(root.h, L"HKLM", 0, budget, out, rc);
    complete = budget >= 0;
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Domain domain;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    FUZZ_CHECK(writeFileAtomic(domain.hive1, bytes));

    std::string first;
    std::uint32_t rc = 0;
    bool complete = true;
    if (!tree(L"NODE1", first, rc, complete)) {
        // A damaged hive is reported, never read as a smaller registry nor written over.
        if (rc != kErrBadDb) std::fprintf(stderr, "the hive read gave %u\n", rc);
        FUZZ_CHECK(rc == kErrBadDb);
        Key root, made;
        if (regOpenNodeRoot(L"NODE1", HKEY_LOCAL_MACHINE, &root.h) == 0)
            FUZZ_CHECK(RegCreateKeyEx(root.h, L"SOFTWARE\\FuzzMark", KEY_ALL_ACCESS, nullptr,
                                      &made.h, nullptr) != 0);
        FUZZ_CHECK(readFileBytes(domain.hive1).value_or("") == bytes);
        return 0;
    }
    if (!complete) return 0;

    // A change makes the store write the tree it read; that file reads back to the same tree.
    {
        Key root, made;
        FUZZ_CHECK(regOpenNodeRoot(L"NODE1", HKEY_LOCAL_MACHINE, &root.h) == 0);
        FUZZ_CHECK(RegCreateKeyEx(root.h, L"SOFTWARE\\FuzzMark", KEY_ALL_ACCESS, nullptr, &made.h,
                                  nullptr) == 0);
        const std::string mark = regStringData(L"written");
        FUZZ_CHECK(
            RegSetValueEx(made.h, L"Mark", REG_SZ, mark.data(), std::uint32_t(mark.size())) == 0);
    }
    std::string changed, copy;
    FUZZ_CHECK(tree(L"NODE1", changed, rc, complete));
    if (!complete) return 0;
    auto written = readFileBytes(domain.hive1);
    FUZZ_CHECK(written);
    FUZZ_CHECK(writeFileAtomic(domain.hive2, *written));
    if (!tree(L"NODE2", copy, rc, complete)) {
        std::fprintf(stderr, "the written hive does not read back (%u):\n%s\n", rc,
                     written->c_str());
        std::abort();
    }
    if (changed != copy) {
        std::fprintf(stderr, "--- tree read:\n%s\n--- tree of the written hive:\n%s\n",
                     changed.c_str(), copy.c_str());
        std::abort();
    }
    return 0;
}
