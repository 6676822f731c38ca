// Disk space of the node's drives for the selected solutions.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/analysis_checks_testing.h"
#include "platform/text.h"

namespace {

constexpr std::uint64_t kMb = 1048576;

// 40 MB of cache for the installer, 50 for the chosen solution S and 10 MB of selected
// components (the unselected one does not count): 100 MB on the destination, 3 on the system
// drive.
class DiskSpace : public checks_testing::NodeFacts {
protected:
    void SetUp() override {
        NodeFacts::SetUp();
        repo_.setIntProperty(L"MirelCacheSpaceRequired", 40);
        load(
            L"<_R_><_Solutions_><_S_ _SolutionID_=\"S\" _CacheSpaceRequired_=\"50\"></_S_>"
            L"<_T_ _SolutionID_=\"T\" _CacheSpaceRequired_=\"7000\"></_T_></_Solutions_>"
            L"<_Components_><_a_ _Selected_=\"1\" _DiskSpaceRequired_=\"4\"></_a_>"
            L"<_b_ _Selected_=\"1\" _DiskSpaceRequired_=\"6\"></_b_>"
            L"<_c_ _DiskSpaceRequired_=\"9000\"></_c_></_Components_></_R_>");
        chose(L"N1", {L"S"});
    }
    // The node with its system drive and drives (id and free bytes).
    void drives(const wchar_t* system, std::vector<std::pair<const wchar_t*, std::uint64_t>> list) {
        std::wstring disks = L"<_Disks_>";
        for (const auto& [id, free] : list)
            disks += std::wstring(L"<_") + id + L"_ _DiskSpaceAvail_=\"" + std::to_wstring(free) +
                     L"\"></_" + id + L"_>";
        nodeWith(std::wstring(L"_OSDrive_=\"") + system + L"\"", disks + L"</_Disks_>");
    }
    void folder(const std::wstring& path) { repo_.getUserInput().setInstallPath(L"N1", path); }
};

TEST_F(DiskSpace, DrivesAtTheBoundaries) {
    struct Case {
        const wchar_t* system;
        const wchar_t* folder;
        std::uint64_t freeC, freeD;
        int expected;
    } cases[] = {
        {L"D:", L"d:\\App", 0, 100 * kMb, 1},            // one drive, need equal to free
        {L"D:", L"d:\\App", 0, 100 * kMb - 1, 2},        // 99 MB
        {L"D:", L"C:\\App", 100 * kMb, 3 * kMb, 1},      // two drives, both just enough
        {L"D:", L"C:\\App", 100 * kMb, 4 * kMb - 1, 1},  // 3 MB and 1048575 bytes: 3 MB
        {L"D:", L"C:\\App", 100 * kMb, 3 * kMb - 1, 3},  // the system drive short
        {L"D:", L"C:\\App", 100 * kMb - 1, 900 * kMb, 4},
        {L"D:", L"C:\\App", 99 * kMb, 2 * kMb, 5},
        {L"D:", L"E:\\App", 900 * kMb, 900 * kMb, 7},  // no such drive
        {L"D:", L"\\\\server\\share\\App", 900 * kMb, 900 * kMb, 7},
    };
    for (const Case& c : cases) {
        drives(c.system, {{L"C:", c.freeC}, {L"D:", c.freeD}});
        folder(c.folder);
        CAnalysis analysis;
        std::wstring systemDrive, destinationDrive;
        std::uint64_t systemFree = 1, destinationFree = 1;
        std::int64_t systemNeed = -1, totalNeed = -1;
        EXPECT_EQ(analysis.DiskSpaceEnoughForSelectedSoultions(
                      &info_, L"N1", systemDrive, destinationDrive, systemFree, destinationFree,
                      systemNeed, totalNeed),
                  c.expected)
            << plat::toUtf8(c.folder) << " C " << c.freeC << " D " << c.freeD;
        EXPECT_EQ(systemDrive, c.system);
        EXPECT_EQ(destinationDrive, std::wstring(c.folder).substr(0, 2));
        EXPECT_EQ(systemFree, c.freeD);
        if (c.expected == 7) {
            // Nothing computed, and the destination's figure is left as passed.
            EXPECT_EQ(destinationFree, 1u);
            EXPECT_EQ(totalNeed, -1);
        } else {
            EXPECT_EQ(totalNeed, 100);
            EXPECT_EQ(systemNeed, 3);
        }
    }
}

TEST_F(DiskSpace, SimpleFormTakesTheFirstSolutionsCacheFigure) {
    CAnalysis analysis;
    analysis.SetNode(L"WORKGROUP", L"N1");
    std::int64_t total = -1, system = -1;
    // No cache figure: components alone.
    EXPECT_EQ(analysis.IsDiskSpaceSufficent(0, 10 * kMb, 0, total, system), 1);
    EXPECT_EQ(total, 10);
    EXPECT_EQ(system, 3);
    repo_.setIntProperty(L"MirelBaseCacheSpaceRequired", 90);
    repo_.setIntProperty(L"MirelLangPackCacheSpaceRequired", 1);
    EXPECT_EQ(analysis.IsDiskSpaceSufficent(0, 100 * kMb, 0, total, system), 1);
    EXPECT_EQ(total, 100);
    EXPECT_EQ(system, 93);
    EXPECT_EQ(analysis.IsDiskSpaceSufficent(0, 100 * kMb - 1, 0, total, system), 2);
}

}  // namespace
