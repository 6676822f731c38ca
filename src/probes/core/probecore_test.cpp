// probecore.so loaded as the checker host loads it, working on a repository of the test's own: its
// export, its CheckID table, its own log, and the analysis checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "analysis/plan_testing.h"
#include "foundation/logger.h"
#include "foundation/registry_access.h"
#include "platform/files.h"
#include "platform/library.h"
#include "probes/common/check_interfaces.h"
#include "probes/common/plugin_testing.h"
#include "repository/component.h"
#include "repository/prodinfo_testing.h"

namespace {

namespace fs = std::filesystem;
using plan_testing::kDomain;

constexpr plat::REGSAM kAllAccess = 0xF003F;
constexpr const wchar_t* kProductKey = L"SOFTWARE\\Calvory\\Mirel";
constexpr const wchar_t* kVod = L"zelt.soln.vod.server";
constexpr const wchar_t* kMedia = L"C:\\Media";

// The staged plug-in, loaded once for the binary as a host keeps it while its repository lives.
GetCheckManagerFn* plugin() { return probe_testing::pluginEntry("probecore.so"); }

// The text of a UTF-16LE file of the node, empty when it cannot be read.
std::wstring fileText(const std::wstring& path) {
    std::string bytes;
    return plat::readFile(path, bytes) == 0 ? plat::fromUtf16le(bytes) : std::wstring();
}

bool contains(const std::wstring& text, const wchar_t* part) {
    return text.find(part) != std::wstring::npos;
}

class ProbeCore : public plan_testing::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        ASSERT_NE(plugin(), nullptr);
        // The plug-in finds its message library beside the host program.
        fs::create_directory_symlink(fs::path(MIREL_TEST_MEDIA_DIR) / "enu", programDir_ / "enu");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "Checks.xml", programDir_ / "Checks.xml");
        ASSERT_EQ(repo_.loadChecks(), 0);
        // The sample leaves the upgrade check out of a run.
        group(L"System")->getKey(L"ChecksOptions\\Upgrade")->setIntProperty(L"IsSelected", 1);
    }
    void TearDown() override {
        if (list_) list_->Release();
        if (manager_) manager_->Release();
        PlanTest::TearDown();
    }

    void setProductValue(const wchar_t* name, const wchar_t* value) {
        ASSERT_EQ(RegistryAccess().Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, 1, kProductKey, name,
                                                 value, kAllAccess),
                  0u);
    }
    DbKey* group(const wchar_t* name) { return repo_.getKey(std::wstring(L"Checks\\") + name); }
    ICheckManager& manager(const wchar_t* groupName = L"System") {
        if (manager_) manager_->Release();
        manager_ = plugin()(group(groupName), &repo_);
        EXPECT_NE(manager_, nullptr);
        return *manager_;
    }

    // The one check of that CheckID in the System group; the fixture releases it.
    ICheck* check(std::int32_t id) {
        if (list_) list_->Release();
        list_ = nullptr;
        std::vector<std::int32_t> ids = {id};
        EXPECT_EQ(manager().CreateChecks(&list_, &ids), kCheckOk);
        ICheck* c = nullptr;
        EXPECT_EQ(list_->GetAt(0, &c), kCheckOk);
        return c;
    }

    // The media's packages where SourcePath finds them, and the node chosen for a fresh install of
    // the volume manager, discovered and analysed by the check in the mode given.
    void chooseForInstall(int installMode, const std::wstring& node) {
        setProductValue(L"SourcePath", kMedia);
        ASSERT_NO_FATAL_FAILURE(prodinfo_testing::stagePackageFiles(repo_, kMedia));
        mode(installMode);
        discover(node);
        solutions(node, {kVod});
        asSolution(solution(kVod)).setSelected(true);
        folder(node, L"C:\\Program Files\\Calvory\\Mirel");
        (void)repo_.addKey(L"Hosts\\" + node);
    }
    std::wstring analysisValue(const std::wstring& node, const wchar_t* name) const {
        std::wstring v = L"-";
        if (const DbKey* key = repo_.getKey(L"Hosts\\" + node + L"\\Analysis"))
            (void)key->getStringProperty(name, v);
        return v;
    }

    ICheckManager* manager_ = nullptr;
    ICheckList* list_ = nullptr;
};

}  // namespace

TEST_F(ProbeCore, CreatesItsOwnIdsOnlyAndTheManagerReadsTheGroup) {
    // Every option of the group selected; the ids of the other plug-ins never make a check.
    for (DbKey* option : group(L"System")->getKey(L"ChecksOptions")->children())
        option->setIntProperty(L"IsSelected", 1);
    DbKey* extra = group(L"System")->addKey(L"ChecksOptions\\MailOnly");
    extra->setIntProperty(L"CheckID", 22);
    extra->setIntProperty(L"IsSelected", 1);
    std::vector<std::int32_t> ids = {22, 34, 44, 21};
    ICheckList* list = nullptr;
    ASSERT_EQ(manager().CreateChecks(&list, &ids), kCheckOk);
    std::vector<std::wstring> created;
    int count = 0;
    ASSERT_EQ(list->GetCount(&count), kCheckOk);
    for (int i = 0; i < count; ++i) {
        ICheck* check = nullptr;
        wchar_t id[8] = {};
        ASSERT_EQ(list->GetAt(i, &check), kCheckOk);
        ASSERT_EQ(check->GetProperty(L"CheckID", id, 8), kCheckOk);
        created.push_back(id);
    }
    list->Release();
    EXPECT_EQ(created, (std::vector<std::wstring>{L"21", L"34"}));

    wchar_t text[128];
    ASSERT_EQ(manager_->GetTechnotesURL(text, 128), kCheckOk);
    EXPECT_EQ(std::wstring(text), L"http://support.calvory.example/mirel/technotes/system");
    ASSERT_EQ(manager_->GetProperty(L"rptdllname", text, 128), kCheckOk);
    EXPECT_EQ(std::wstring(text), L"probecore.dll");
}

TEST_F(ProbeCore, LogsIntoItsOwnFileInLogPath) {
    ASSERT_EQ(plat::createDirectories(L"C:\\Logs\\Run"), 0u);
    setProductValue(L"LogPath", L"C:\\Logs\\Run");
    // The host's log is another file; what the plug-in logs goes to its own.
    ASSERT_EQ(moduleLogger().init(L"host.log", 13, L"C:\\Logs\\Run", 5), 0u);
    chooseForInstall(1, L"FRESH1");
    wchar_t status[16];
    EXPECT_EQ(check(21)->GetCheckSummary(status, 16, L"FRESH1", L"CORP"), kCheckOk);
    moduleLogger().close();
    // The plug-in's analysis wrote into the host's repository.
    EXPECT_EQ(analysisValue(L"FRESH1", L"Results"), L"Yes");

    const std::wstring own = fileText(L"C:\\Logs\\Run\\ZrValidate_probecore.log");
    EXPECT_TRUE(contains(own, L"Node: FRESH1")) << plat::toUtf8(own);
    EXPECT_TRUE(contains(own, L"CAnalysisCheck::GetCheckSummary start")) << plat::toUtf8(own);
    EXPECT_TRUE(contains(own, L"Analysis result for node FRESH1: Accepted")) << plat::toUtf8(own);
    const std::wstring host = fileText(L"C:\\Logs\\Run\\host.log");
    EXPECT_TRUE(contains(host, L"Logging starting"));
    EXPECT_FALSE(contains(host, L"CAnalysisCheck")) << plat::toUtf8(host);
    EXPECT_FALSE(contains(host, L"Analysis result for node")) << plat::toUtf8(host);
}

TEST_F(ProbeCore, WithoutLogPathLogsWhereLogPathSays) {
    ASSERT_EQ(plat::createDirectories(L"C:\\Trace"), 0u);
    setProductValue(L"LOG_PATH", L"C:\\Trace");
    (void)manager();
    EXPECT_TRUE(contains(fileText(L"C:\\Trace\\ZrValidate_probecore.log"), L"Logging starting"));
}

TEST_F(ProbeCore, UpgradeCheckPassesOnAnyNode) {
    std::vector<std::int32_t> ids = {34};
    ICheckList* list = nullptr;
    ASSERT_EQ(manager().CreateChecks(&list, &ids), kCheckOk);
    ICheck* upgrade = nullptr;
    ASSERT_EQ(list->GetAt(0, &upgrade), kCheckOk);
    for (const wchar_t* node : {L"FRESH1", L"DESK1", L"NOSUCHNODE"}) {
        wchar_t status[16] = L"-";
        EXPECT_EQ(upgrade->GetCheckSummary(status, 16, node, L"CORP"), kCheckOk);
        EXPECT_EQ(std::wstring(status), L"Passed");
        wchar_t summary[16] = L"-";
        int length = 16;
        EXPECT_EQ(upgrade->GetSummary(summary, node, L"CORP", &length), kCheckOk);
        EXPECT_EQ(std::wstring(summary), L"");
    }
    list->Release();
}

TEST_F(ProbeCore, AnalysisCheckPassesOnlyWhenTheAnalysisAccepts) {
    struct Case {
        const char* label;
        int mode;
        const wchar_t* node;
        bool keepUserInput;
        CheckResult rc;
        const wchar_t* results;
        const wchar_t* details;  // a part of it
        const wchar_t* summary;  // its start
    } cases[] = {
        {"a clean supported server", 1, L"FRESH1", true, kCheckOk, L"Yes", L"", L""},
        {"a workstation no solution supports", 1, L"DESK1", true, kCheckFail, L"OS error  ",
         L"Operating system not supported.", L""},
        // The analysis is not run: it would reject the node for a question nobody asked. Nothing
        // judged is no pass.
        {"a configuration check is not judged", 9, L"FRESH1", true, kCheckFail, L"-", L"-",
         L"Not judged: the installation analysis judges a computer for an installation"},
        // A rejection the analysis gives no reason for says so.
        {"no user input", 1, L"FRESH1", false, kCheckFail, L"-", L"-",
         L"There was an internal error."},
    };
    // The sample's workstation keeps the domain's administrators out; let them in to discover it.
    fs::remove(sim_.root() / "nodes" / "DESK1" / "security.conf");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (!repo_.getKey(L"UserInput")) (void)repo_.addKey(L"UserInput");
        chooseForInstall(c.mode, c.node);
        if (!c.keepUserInput) repo_.getKey(L"UserInput")->destroy();
        ICheck* analysis = check(21);
        wchar_t status[16] = L"-";
        EXPECT_EQ(analysis->GetCheckSummary(status, 16, c.node, L"CORP"), c.rc);
        EXPECT_EQ(std::wstring(status), L"Failed");
        wchar_t summary[512] = L"-";
        int length = 512;
        EXPECT_EQ(analysis->GetSummary(summary, c.node, L"CORP", &length), kCheckOk);
        EXPECT_TRUE(std::wstring(summary).starts_with(c.summary)) << plat::toUtf8(summary);
        if (!*c.summary) {
            EXPECT_EQ(std::wstring(summary), L"");
        }
        // What the analysis left in the host's repository: nothing without user input.
        EXPECT_EQ(analysisValue(c.node, L"Results"), c.results);
        EXPECT_TRUE(contains(analysisValue(c.node, L"Details"), c.details));
        repo_.getKey(L"Hosts")->destroy();
    }
}
