// The plan files of every run kind, byte for byte as the writer saves them (UTF-16LE), against
// testdata/plan_*.xml. On a mismatch the test prints a diff in UTF-8. To rewrite the files on
// purpose after a change of the format, run the test with MIREL_UPDATE_GOLDEN=1.
//
// Every file also loads back as the node loads its plan, with its sections where the node looks
// for them, and keeps the rules the node holds the plan to: each registry entry has a registry
// root in Location, Operation 1, 2 or 3 and at least one key to act on, and the components are
// numbered 1..N.
#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "analysis/plan_testing.h"
#include "platform/clock.h"
#include "platform/text.h"

using namespace plan_testing;

namespace {

namespace fs = std::filesystem;

const std::wstring kVod = L"zelt.soln.vod.server";
const std::wstring kHa = L"zelt.soln.zizod.server";
const std::wstring kMail = L"zelt.soln.mail.server";

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> utf8Lines(const std::string& utf16le) {
    std::string text = plat::toUtf8(plat::fromUtf16le(utf16le));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// The lines between the common head and the common tail, with two lines of context.
std::string diff(const std::string& expected, const std::string& actual) {
    const std::vector<std::string> a = utf8Lines(expected), b = utf8Lines(actual);
    std::size_t head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
    std::size_t tail = 0;
    while (tail < a.size() - head && tail < b.size() - head &&
           a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    std::ostringstream out;
    const std::size_t from = head < 2 ? 0 : head - 2;
    out << "@@ line " << head + 1 << " @@\n";
    for (std::size_t i = from; i < head; ++i) out << "  " << a[i] << "\n";
    for (std::size_t i = head; i < a.size() - tail; ++i) out << "- " << a[i] << "\n";
    for (std::size_t i = head; i < b.size() - tail; ++i) out << "+ " << b[i] << "\n";
    for (std::size_t i = a.size() - tail; i < std::min(a.size(), a.size() - tail + 2); ++i)
        out << "  " << a[i] << "\n";
    if (head == a.size() && head == b.size()) out << "(same lines: the bytes differ in encoding)\n";
    return out.str();
}

bool validRoot(const std::wstring& location) {
    for (const wchar_t* root : {L"HKEY_LOCAL_MACHINE\\", L"HKEY_CURRENT_USER\\", L"HKEY_USERS\\",
                                L"HKEY_CLASSES_ROOT\\", L"HKEY_CURRENT_CONFIG\\"})
        if (location.rfind(root, 0) == 0) return true;
    return false;
}

// Every entry of every RegEntries list below key, with the path it was found at.
void checkRegEntries(const DbKey* key, const std::string& where) {
    for (const DbKey* child : key->children()) {
        const std::string path = where + "\\" + plat::toUtf8(child->getName());
        if (plat::iequals(child->getName(), L"RegEntries")) {
            for (const DbKey* entry : child->children()) {
                const std::string at = path + "\\" + plat::toUtf8(entry->getName());
                EXPECT_TRUE(validRoot(prop(entry, L"Location").value_or(L""))) << at;
                const std::wstring op = prop(entry, L"Operation").value_or(L"");
                EXPECT_TRUE(op == L"1" || op == L"2" || op == L"3") << at << " Operation " << op;
                EXPECT_GT(entry->childCount(), 0u) << at << " names no key";
            }
        }
        checkRegEntries(child, path);
    }
}

class PlanGoldenTest : public PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        std::tm fixed{};
        fixed.tm_year = 2010 - 1900;
        fixed.tm_mon = 8;
        fixed.tm_mday = 21;
        fixed.tm_hour = 14;
        fixed.tm_min = 2;
        fixed.tm_sec = 55;
        plat::setFixedLocalTime(fixed);
        const std::tm now = plat::localNow();
        char folder[64];
        std::strftime(folder, sizeof folder, "%m_%d_%Y %H.%M.%S", &now);
        repo_.setLogPath(L"C:\\ProgramData\\Calvory\\Mirel\\log\\" + plat::fromUtf8(folder));
    }
    void TearDown() override {
        plat::setFixedLocalTime(std::nullopt);
        PlanTest::TearDown();
    }

    // The chosen solutions of the host, selected as the wizard selects them, with its folder.
    void choose(int installMode, const std::wstring& node, const std::vector<std::wstring>& ids) {
        mode(installMode);
        solutions(node, ids);
        for (const std::wstring& id : ids) asSolution(solution(id)).setSelected(true);
        folder(node, L"C:\\Program Files\\Calvory\\");
        discover(node);
    }

    // Writes the node's plan and compares the file with the golden one (or rewrites that).
    void expectGolden(const std::wstring& node, const char* name) {
        PlanWriter writer;
        ASSERT_EQ(writer.GenerateInstallXML(kDomain, node), 0);
        const std::string actual = readBytes(programDir_ / (plat::toUtf8(node) + "-install.xml"));
        ASSERT_FALSE(actual.empty());
        const fs::path golden = fs::path(MIREL_TEST_SOURCE_DIR) / "testdata" / name;
        if (std::getenv("MIREL_UPDATE_GOLDEN")) {
            std::ofstream(golden, std::ios::binary) << actual;
        } else {
            const std::string expected = readBytes(golden);
            EXPECT_TRUE(expected == actual)
                << "plan of " << plat::toUtf8(node) << " differs from " << golden.string()
                << " (MIREL_UPDATE_GOLDEN=1 rewrites it):\n"
                << diff(expected, actual);
        }
        expectLoadsAsThePlan(node, name);
    }

    // The node half's view: the plan read into a repository of its own.
    void expectLoadsAsThePlan(const std::wstring& node, const char* name) {
        SCOPED_TRACE(name);
        MirelRepository plan{L"Mirel"};
        ASSERT_EQ(
            plan.initFromInstallXML((node + L"-install.xml").c_str(), programFolder().c_str()), 0);
        for (const wchar_t* section : {L"GlobalSettings", L"DiscoveryInfo", L"preAction",
                                       L"onAction\\Components", L"PostAction"})
            EXPECT_TRUE(plan.getKey(section)) << plat::toUtf8(section);
        checkRegEntries(&plan, "");
        const DbKey* components = plan.getKey(L"onAction\\Components");
        ASSERT_TRUE(components);
        std::set<int> numbers;
        for (const DbKey* c : components->children())
            numbers.insert(std::stoi(prop(c, L"SequenceNumber").value_or(L"0")));
        std::set<int> expected;
        for (int n = 1; n <= static_cast<int>(components->childCount()); ++n) expected.insert(n);
        EXPECT_EQ(numbers, expected);
    }
};

TEST_F(PlanGoldenTest, FreshInstallationWithTwoOptions) {
    choose(1, L"FRESH1", {kVod});
    options(L"FRESH1", kVod, {L"zelt.soln.opt.mpl", L"zelt.soln.opt.blinkcopy"});
    expectGolden(L"FRESH1", "plan_fresh_FRESH1.xml");
}

TEST_F(PlanGoldenTest, UpgradeOfTheEarlierRelease) {
    choose(1, L"LEGACY1", {kVod});
    expectGolden(L"LEGACY1", "plan_upgrade_LEGACY1.xml");
}

TEST_F(PlanGoldenTest, AddOnOverItsInstalledParent) {
    choose(1, L"CLUS1", {kMail});
    expectGolden(L"CLUS1", "plan_addon_CLUS1.xml");
}

TEST_F(PlanGoldenTest, Repair) {
    choose(4, L"CLUS1", {kHa});
    expectGolden(L"CLUS1", "plan_repair_CLUS1.xml");
}

TEST_F(PlanGoldenTest, AddAndRemoveOptions) {
    choose(2, L"CLUS1", {kHa});
    // Network replication added; multi-path I/O, installed on the node, not chosen again.
    options(L"CLUS1", kHa, {L"zelt.soln.opt.nrp"});
    expectGolden(L"CLUS1", "plan_addremove_CLUS1.xml");
}

TEST_F(PlanGoldenTest, UninstallWithAMaintenancePack) {
    choose(5, L"CLUS2", {kHa});
    expectGolden(L"CLUS2", "plan_uninstall_CLUS2.xml");
}

}  // namespace
