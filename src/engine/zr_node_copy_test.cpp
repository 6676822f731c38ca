/*
 * Runs the node's file copy against a simulated domain and checks three things: the files that
 * land on the node, the events the listener records and the code that comes back. The fixture adds
 * host N1, registers the listener and connects, so a test body only prepares files and calls
 * copy(). Paths on the node are mapped to folders of the host, where the tests read, change or
 * hold files open directly. The last test drives CreateDirectoryRecursive alone, over its own
 * simulation.
 */
#include <gtest/gtest.h>

#include "engine/engine_run_testing.h"
#include "foundation/logger.h"
#include "platform/errors.h"
#include "platform/files.h"

using namespace enginerun;
using enginetest::RecordingListener;

namespace {

// Binary mode keeps the bytes as stored, which the UTF-16LE comparisons rely on. A file that
// cannot be opened reads as an empty string, so comparing it with expected text fails as well.
std::string readHost(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class NodeCopy : public EngineRunTest {
protected:
    // A failed ASSERT here makes gtest skip the test body, so the tests may use node_ without
    // checking it.
    void SetUp() override {
        EngineRunTest::SetUp();
        node_ = addHost(L"N1");
        node_->RegisterMsgListener(&listener_);
        ASSERT_EQ(node_->Connect(), 0);
    }
    // The mode goes to both ui() and the node, so the two agree by the time copyFiles() runs.
    int copy(int mode) {
        ui().setInstallMode(mode);
        node_->SetCurrentOperation(mode);
        return node_->copyFiles();
    }
    // The file-copy events of the node: their stages and figures.
    std::vector<std::pair<int, int>> copyEvents() {
        std::vector<std::pair<int, int>> out;
        // The listener is not cleared between copies, so after several runs the list holds them
        // all; such tests look at back() only.
        for (auto& e : listener_.events())
            if (e.event == 0) out.emplace_back(e.stage, e.iDetails);
        return out;
    }
    fs::path nodeFolder() { return hostPath(L"N1", installerFolder(*node_)); }
    fs::path packageFolder() {
        std::wstring folder;
        node_->getPkgDirectory(folder, 1);
        return hostPath(L"N1", folder);
    }

    zrNode* node_ = nullptr;
    RecordingListener listener_;
};

}  // namespace

TEST_F(NodeCopy, ProgressInTenthsOverTwentyFiveFilesThenTheCompletion) {
    // The program folder holds 25 files: the product description, the task list, the plan and
    // 22 more, some in a sub-folder.
    for (int i = 0; i < 12; ++i) std::ofstream(programDir_ / ("f" + std::to_string(i))) << i;
    fs::create_directories(programDir_ / "sub" / "deeper");
    // g0 to g4 go into sub and g5 to g9 into sub/deeper. With the 12 files above that makes the
    // 22.
    for (int i = 0; i < 10; ++i)
        std::ofstream(programDir_ / "sub" / (i < 5 ? "" : "deeper") / ("g" + std::to_string(i)))
            << i;
    ASSERT_EQ(copy(3), 0);
    // {4, 1} is expected twice, here and as the first turn of the loop: 1 + 10 + 1 gives twelve
    // events, and the exact comparison fails on a missing or an extra one.
    std::vector<std::pair<int, int>> want = {{4, 1}};
    for (int t = 1; t <= 10; ++t) want.push_back({4, t});
    want.push_back({1, 100});
    EXPECT_EQ(copyEvents(), want);
    EXPECT_EQ(readHost(nodeFolder() / "sub" / "deeper" / "g7"), "7");
    EXPECT_EQ(readHost(nodeFolder() / "install.xml"), "plan of N1");
    // The marker holds the installer's version as UTF-16LE, nothing more.
    EXPECT_EQ(readHost(nodeFolder() / "MirelCopyFiles.log"), plat::toUtf16le(repo_.getVersion()));
    // An upgrade installs from the new media: its packages go too.
    EXPECT_TRUE(fs::exists(packageFolder() / "Packages"));
}

TEST_F(NodeCopy, ASecondRunWithTheMarkerCopiesOnlyPackagesAndPlan) {
    ASSERT_EQ(copy(1), 0);
    const fs::path runtime = packageFolder() / "Packages" / "x64" / "Runtime" / "mrlrt_x64.exe";
    ASSERT_TRUE(fs::exists(runtime));
    EXPECT_TRUE(fs::exists(packageFolder() / "productInformation.xml"));
    // A copied program still runs.
    EXPECT_NE(fs::status(runtime).permissions() & fs::perms::owner_exec, fs::perms::none);

    // Three changes tell the parts of the copy apart: discovery.xml belongs to the whole-folder
    // copy, N1-install.xml is the plan and the removed program belongs to the packages.
    std::ofstream(programDir_ / "discovery.xml") << "changed";
    std::ofstream(programDir_ / "N1-install.xml") << "second plan";
    fs::remove(runtime);
    ASSERT_EQ(copy(1), 0);
    EXPECT_NE(readHost(nodeFolder() / "discovery.xml"), "changed");
    EXPECT_TRUE(fs::exists(runtime));
    EXPECT_EQ(readHost(nodeFolder() / "install.xml"), "second plan");

    // The marker held open elsewhere counts as missing: the whole folder again, and the marker
    // that cannot be written ends the copy.
    std::wstring marker;
    node_->GetRemotePath(marker, installerFolder(*node_) + L"\\MirelCopyFiles.log");
    plat::File held;
    // The handle has to stay open through the copy below, as it is what causes the sharing
    // violation.
    ASSERT_EQ(held.open(marker, plat::kAccessRead, plat::kShareRead | plat::kShareWrite,
                        plat::Disposition::OpenExisting),
              0u);
    EXPECT_EQ(copy(1), int(plat::kErrSharingViolation));
    // The folder was copied before the marker failed, so the new content is there although the run
    // returned an error.
    EXPECT_EQ(readHost(nodeFolder() / "discovery.xml"), "changed");
    EXPECT_EQ(copyEvents().back(), std::make_pair(2, int(plat::kErrSharingViolation)));
}

TEST_F(NodeCopy, ConfigurationCheckCopiesNoPackagesAndNeedsNoSolution) {
    // The node has the solution installed; its cache is where the check's files go.
    sim_.node(L"N1").regString(
        L"HKLM\\SOFTWARE\\Calvory\\Mirel\\" + repo_.getGuid() + L"\\Solutions\\" + kSolution,
        L"CachePath", L"C:\\Cache\\Mirel");
    DiscoveryInfo info;
    ASSERT_EQ(disc_.Discover(L"", L"N1", &info, kPhaseRegistry, true), 0);
    // The solutions are emptied only after discovery has read the node, so the cache path is known
    // while the host has no solution left.
    repo_.setHostSolutions(L"N1", {});
    ASSERT_EQ(copy(9), 0);
    EXPECT_TRUE(fs::exists(sim_.node(L"N1").driveDir(L'C') / "Cache" / "Mirel" / "install.xml"));
    // A run that copies packages needs a solution.
    EXPECT_EQ(copy(1), int(zrNode::kNoSolution));
    EXPECT_EQ(copyEvents().back().second, int(zrNode::kNoSolution));
}

TEST_F(NodeCopy, ACopyOverAFileHeldOpenOnTheNodeFailsWithTheLongText) {
    const fs::path logDir = programDir_ / "logs";
    fs::create_directories(logDir);
    ASSERT_EQ(moduleLogger().init(L"copy.log", 13, plat::fromUtf8(logDir.string()).c_str(), 5), 0u);
    std::ofstream(programDir_ / "daRuzozuvod") << "program";
    fs::create_directories(nodeFolder());
    std::ofstream(nodeFolder() / "daRuzozuvod") << "running";
    plat::File held;
    // Only reading is shared, so the copy cannot open its target for writing.
    ASSERT_EQ(held.open(plat::fromUtf8((nodeFolder() / "daRuzozuvod").string()), plat::kAccessRead,
                        plat::kShareRead, plat::Disposition::OpenExisting),
              0u);
    EXPECT_EQ(copy(1), int(plat::kErrSharingViolation));
    moduleLogger().close();
    EXPECT_EQ(copyEvents().back(), std::make_pair(2, int(plat::kErrSharingViolation)));
    const std::wstring log = plat::fromUtf16le(readHost(logDir / "copy.log"));
    EXPECT_NE(log.find(L"please check whether the zrinstaller service is in start mode causing "
                       L"this file to lock"),
              std::wstring::npos);
}

TEST(CreateDirectoryRecursive, PathFormsAndWhatExisted) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1");
    sim.node(L"GONE").offline();
    sim.node(L"MASTER").file(L"C:\\file.txt", "x");
    // The rows run in order over one simulation and build on each other: C:\a\b\c is created
    // first, then found again with a trailing backslash, and c:\A\B finds its parent in another
    // letter case.
    struct Case {
        const wchar_t* path;
        int rc;
        bool existed;
    } cases[] = {
        {L"relative\\path", 87, true},   {L"", 87, true},
        {L"\\\\N1", 87, true},           {L"C:", 0, true},
        {L"\\\\N1\\C$", 0, true},        {L"C:\\a\\b\\c", 0, false},
        {L"C:\\a\\b\\c\\", 0, true},     {L"c:\\A\\B", 0, true},
        {L"\\\\N1\\C$\\x\\y", 0, false}, {L"\\\\GONE\\C$\\x", 53, true},
        {L"C:\\file.txt\\sub", 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.path));
        // Starting from true, only the rows that expect false prove that the function writes the
        // flag; the failing rows all expect true.
        bool existed = true;
        EXPECT_EQ(CreateDirectoryRecursive(c.path, existed), c.rc);
        EXPECT_EQ(existed, c.existed);
    }
    EXPECT_TRUE(fs::is_directory(sim.node(L"N1").driveDir(L'C') / "x" / "y"));
}
