// The install-folder test, the installed-component tests and the tests that read the media
// description file.
#include <gtest/gtest.h>

#include "analysis/analysis.h"
#include "analysis/analysis_checks_testing.h"
#include "platform/text.h"
#include "repository/discovery_info.h"

namespace {

using checks_testing::NodeFacts;

TEST(InstallPath, PathsAndFolderNames) {
    // Three characters of drive and root plus 202 letters make 205, the longest path accepted; one
    // more letter in the table below must fail.
    const std::wstring long205 = L"C:\\" + std::wstring(202, L'a');
    struct Case {
        std::wstring path;
        bool valid;
    } cases[] = {
        {L"C:\\Program Files\\App", true},
        {L"z:\\x", true},
        {L"\\Program Files\\App", true},  // no drive: the current one
        {L"C:Program Files", false},
        {L"1:\\x", false},
        {L"", false},
        {long205, true},
        {long205 + L"a", false},
        {L"C:\\a*b\\c", false},  // a folder name
        {L"C:\\a\\b*c", true},   // the last part is not examined
        {L"C:\\a\\\\b", false},  // an empty folder name
        {L"C:\\a\\b\\", true},
        {L"\\\\server\\share\\dir", true},
        {L"\\\\C:\\x", false},  // UNC followed by a drive
        {L"\\\\server\\a|b\\dir", false},
    };
    // The failure message shows at most 40 characters, which keeps the two long paths readable.
    for (const Case& c : cases)
        EXPECT_EQ(CAnalysis::IsValidPath(c.path), c.valid) << plat::toUtf8(c.path.substr(0, 40));

    // The limit for a single name is the same 205, tested on both sides.
    EXPECT_TRUE(CAnalysis::IsValidPathComponent(std::wstring(205, L'x')));
    EXPECT_FALSE(CAnalysis::IsValidPathComponent(std::wstring(206, L'x')));
    EXPECT_FALSE(CAnalysis::IsValidPathComponent(L""));
    // Each forbidden character is added to a name that is otherwise valid, so a failure points to
    // that character alone.
    for (wchar_t bad : std::wstring(L"\\/:*?\"<>|"))
        EXPECT_FALSE(CAnalysis::IsValidPathComponent(std::wstring(L"a") + bad)) << char(bad);

    // An empty text fails even with an empty prefix, while a text with content accepts one. The
    // later lines cover a prefix longer than the text and a difference in case.
    EXPECT_FALSE(CAnalysis::StartsWith(L"", L""));
    EXPECT_TRUE(CAnalysis::StartsWith(L"a", L""));
    EXPECT_FALSE(CAnalysis::StartsWith(L"ab", L"abc"));
    EXPECT_FALSE(CAnalysis::StartsWith(L"Abc", L"ab"));
    EXPECT_TRUE(CAnalysis::StartsWith(L"abc", L"ab"));

    const std::vector<DriveDetails> drives = {{L"C:", L"", 0, 0}, {L"D:", L"", 0, 0}};
    EXPECT_TRUE(CAnalysis::IsDriveInList(L"D:", drives));
    // Drive names are compared with their case.
    EXPECT_FALSE(CAnalysis::IsDriveInList(L"d:", drives));
}

// Both volume components are installed in each case, so the version of the cluster component is
// the one thing that moves between the two lists. The "10.0" row pins the comparison as text: it
// sorts before "4" and lands with the earlier ones.
TEST_F(NodeFacts, EarlierAndCurrentComponentsByVersionText) {
    struct Case {
        const wchar_t* clusterVersion;
        bool earlier;
    } cases[] = {{L"3.5", true}, {L"4.0", false}, {L"10.0", true}};
    for (const Case& c : cases) {
        // The node's facts are set again for each case, before the reader is queried.
        nodeWith(L"",
                 std::wstring(L"<_Software_><_Calvory_></_Calvory_>"
                              L"<_zelt.comp.vm_30_ _DisplayName_=\"Volumes 3\"></_zelt.comp.vm_30_>"
                              L"<_zelt.comp.vm.41_ _DisplayName_=\"Volumes 4\"></_zelt.comp.vm.41_>"
                              L"<_zelt.comp.rulo_ _DisplayName_=\"Cluster\" _Version_=\"") +
                     c.clusterVersion + L"\"></_zelt.comp.rulo_></_Software_>");
        CAnalysis analysis;
        // Fresh lists for each case, because the searches append and would otherwise carry names
        // over.
        std::vector<std::wstring> earlier, current;
        EXPECT_TRUE(analysis.IsPreVerCompInstalled(&info_, earlier));
        EXPECT_TRUE(analysis.IsCurrentVerCompInstalled(&info_, current));
        using Texts = std::vector<std::wstring>;
        // Order matters in these comparisons: the volume components are looked up first and the
        // cluster component is added last.
        const Texts expectEarlier =
            c.earlier ? Texts{L"Volumes 3", L"Cluster"} : Texts{L"Volumes 3"};
        const Texts expectCurrent =
            c.earlier ? Texts{L"Volumes 4"} : Texts{L"Volumes 4", L"Cluster"};
        EXPECT_EQ(earlier, expectEarlier) << plat::toUtf8(c.clusterVersion);
        EXPECT_EQ(current, expectCurrent) << plat::toUtf8(c.clusterVersion);
    }
    // Nothing installed: nothing found, and the list keeps what the caller had.
    nodeWith(L"", L"");
    CAnalysis analysis;
    std::vector<std::wstring> found = {L"kept"};
    // True although nothing is installed, because the result tells whether the list has content
    // and the caller's entry is still in it.
    EXPECT_TRUE(analysis.IsPreVerCompInstalled(&info_, found));
    EXPECT_EQ(found, std::vector<std::wstring>{L"kept"});
    // With the list emptied, the result depends on the search alone.
    found.clear();
    EXPECT_FALSE(analysis.IsCurrentVerCompInstalled(&info_, found));
}

// Platform entries: S1 Windows 2003 from edition 10 with service pack 1, S2 the same with service
// pack 2, S3 every 2003 edition, S6 every 6.0 edition (the family index of 6.0 is 0), S4 no
// platform list.
constexpr const wchar_t* kPlatformMedia =
    L"<_ProductInformation_><_Solutions_>"
    L"<_S1_><_SupportedPlatforms_><_P_ _MajorNumber_=\"5\" _MinorNumber_=\"2\" _OSLevel_=\"10\" "
    L"_ServicePack_=\"1\"></_P_></_SupportedPlatforms_></_S1_>"
    L"<_S2_><_SupportedPlatforms_><_P_ _MajorNumber_=\"5\" _MinorNumber_=\"2\" _OSLevel_=\"10\" "
    L"_ServicePack_=\"2\"></_P_></_SupportedPlatforms_></_S2_>"
    L"<_S3_><_SupportedPlatforms_><_Old_ _MajorNumber_=\"5\" _MinorNumber_=\"0\" _OSLevel_=\"5\">"
    L"</_Old_><_P_ _MajorNumber_=\"5\" _MinorNumber_=\"2\" _All_=\"1\"></_P_>"
    L"</_SupportedPlatforms_></_S3_>"
    L"<_S6_><_SupportedPlatforms_><_P_ _MajorNumber_=\"6\" _MinorNumber_=\"0\" _All_=\"1\">"
    L"</_P_></_SupportedPlatforms_></_S6_>"
    L"<_S4_></_S4_>"
    L"</_Solutions_></_ProductInformation_>";

TEST_F(NodeFacts, OperatingSystemFromTheMediaFile) {
    CAnalysis analysis;
    // This has to run before mediaFile below, while there is no file to load.
    EXPECT_EQ(analysis.IsOSCompatible(L"S1", 5, 2, 9, 1), 0) << "no media file";
    mediaFile(kPlatformMedia);
    struct Case {
        const wchar_t* solution;
        int major, minor, level, servicePack;
        int expected;
    } cases[] = {
        {L"S1", 5, 2, 9, 1, 1},                            // level 9 is name index 10
        {L"S1", 5, 2, 9, 0, 0},                            // service pack below the entry's
        {L"S1", 5, 2, 8, 1, 0},                            // edition below
        {L"S1", 5, 2, 30, 1, 0},                           // unknown level: index -1
        {L"S2", 5, 2, 9, 1, 0},  {L"S3", 5, 2, 12, 0, 1},  // every 2003 edition
        {L"S3", 5, 2, 30, 0, 1}, {L"S3", 5, 1, 9, 1, 0},
        {L"S6", 6, 0, 13, 0, 1},  // level -1 admits every 6.0 node
        {L"S6", 6, 0, 30, 0, 1}, {L"S6", 6, 1, 18, 0, 0},
        {L"S4", 5, 2, 9, 1, 0},  // no platform list
        {L"S9", 5, 2, 9, 1, 0},  // not in the file
    };
    // The message repeats the whole row, since many rows differ in a single number.
    for (const Case& c : cases)
        EXPECT_EQ(analysis.IsOSCompatible(c.solution, c.major, c.minor, c.level, c.servicePack),
                  c.expected)
            << plat::toUtf8(c.solution) << " " << c.major << "." << c.minor << " level " << c.level
            << " sp " << c.servicePack;

    // The first two values fall in the range that admits takes as a whole family; 0 for 6.0 is why
    // the S6 rows pass through level -1 instead.
    EXPECT_EQ(CAnalysis::GetOSFamilyIndex(5, 0), 1);
    EXPECT_EQ(CAnalysis::GetOSFamilyIndex(5, 2), 3);
    EXPECT_EQ(CAnalysis::GetOSFamilyIndex(6, 0), 0);

    // The node overload: every chosen solution must match; a node without solutions passes.
    load(
        L"<_R_><_Solutions_><_S1_ _SolutionID_=\"S1\"></_S1_><_S3_ _SolutionID_=\"S3\"></_S3_>"
        L"<_S2_ _SolutionID_=\"S2\"></_S2_><_S9_ _SolutionID_=\"S9\"></_S9_>"
        L"</_Solutions_></_R_>");
    // The overload used so far takes the solution id and needs no node. The one below reads the
    // solutions chosen for the object's node, so the name must be the one given to chose.
    analysis.SetNode(L"WORKGROUP", L"N1");
    EXPECT_EQ(analysis.IsOSCompatible(5, 2, 9, 1), 1) << "no solutions chosen";
    chose(L"N1", {L"S1", L"S3"});
    // S1 passes because index 10 and service pack 1 just meet its minimums, and S3 through its All
    // entry.
    EXPECT_EQ(analysis.IsOSCompatible(5, 2, 9, 1), 1);
    chose(L"N1", {L"S3", L"S2"});
    // S3 passes first, then S2 asks for service pack 2 and the node has 1, so one refusal
    // outweighs the match before it.
    EXPECT_EQ(analysis.IsOSCompatible(5, 2, 9, 1), 0);
    chose(L"N1", {L"S3", L"S9"});
    // The repository knows S9 but the media file does not, and a solution missing from the file
    // counts as a refusal.
    EXPECT_EQ(analysis.IsOSCompatible(5, 2, 9, 1), 0);
}

// Components a (10 MB), b (no figure) and c (20 MB); S lists all three, Bad a missing one.
constexpr const wchar_t* kSpaceMedia =
    L"<_ProductInformation_><_Components_>"
    L"<_a_ _DiskSpaceRequired_=\"10\"></_a_><_b_></_b_><_c_ _DiskSpaceRequired_=\"20\"></_c_>"
    L"</_Components_><_Solutions_>"
    L"<_S_><_Components_ _C1_=\"a\" _C2_=\"b\" _C3_=\"c\"></_Components_></_S_>"
    L"<_zelt.soln.vod.server.lp_><_Components_ _C1_=\"a\"></_Components_>"
    L"</_zelt.soln.vod.server.lp_>"
    L"<_Bad_><_Components_ _C1_=\"a\" _C2_=\"gone\"></_Components_></_Bad_>"
    L"<_NoList_></_NoList_>"
    L"</_Solutions_></_ProductInformation_>";

TEST_F(NodeFacts, OneSolutionsDiskSpaceFromTheMediaFile) {
    // Must equal the divisor in IsDiskSpaceSufficent, as the cases below sit one byte from its
    // rounding edges.
    constexpr std::uint64_t kMb = 1048576;
    mediaFile(kSpaceMedia);
    // Just the base cache figure is set for now; the missing language pack figure is needed by the
    // undetermined cases further down.
    repo_.setIntProperty(L"MirelBaseCacheSpaceRequired", 90);
    CAnalysis analysis;
    std::int64_t destination = -1, system = -1;
    // 90 of cache and 30 of components (b adds nothing), a third of them on the system drive.
    EXPECT_EQ(analysis.IsDiskSpaceSufficent(L"S", 0, 120 * kMb, 0, destination, system), 1);
    EXPECT_EQ(destination, 120);
    // 90 of cache plus 30 / 3 = 10 of components.
    EXPECT_EQ(system, 100);
    // One byte short of 121 MB still holds 120 whole megabytes, which is exactly the need; one
    // byte short of 120 MB holds 119 and fails.
    EXPECT_EQ(analysis.IsDiskSpaceSufficent(L"S", 0, 121 * kMb - 1, 0, destination, system), 1);
    EXPECT_EQ(analysis.IsDiskSpaceSufficent(L"S", 0, 120 * kMb - 1, 0, destination, system), 2);

    // Values the function would not produce here, so that a write on an undetermined path shows
    // up.
    destination = system = -1;
    // Four different ways to reach 6: no cache figure for the language pack, a listed component
    // that the file lacks, a solution without a component list, and a solution that is not in the
    // file.
    for (const wchar_t* undetermined : {L"zelt.soln.vod.server.lp", L"Bad", L"NoList", L"None"})
        EXPECT_EQ(
            analysis.IsDiskSpaceSufficent(undetermined, 0, 1000 * kMb, 0, destination, system), 6)
            << plat::toUtf8(undetermined);
    EXPECT_EQ(destination, -1);
    // The id that was undetermined above now gets an answer, which shows that language packs read
    // their own cache figure and not the base one.
    repo_.setIntProperty(L"MirelLangPackCacheSpaceRequired", 5);
    EXPECT_EQ(analysis.IsDiskSpaceSufficent(L"zelt.soln.vod.server.lp", 0, 15 * kMb, 0, destination,
                                            system),
              1);
    // 5 of cache plus 10 for component a; had the base cache been used, this would be 100.
    EXPECT_EQ(destination, 15);
    // 10 / 3 is cut to 3, and the cache of 5 is added whole.
    EXPECT_EQ(system, 8);

    // Case is ignored, but the ".lp" ending counts: the server solution without it is not a
    // language pack.
    EXPECT_TRUE(CAnalysis::IsLangPackSolution(L"ZELT.SOLN.VOD.SERVER.LP"));
    EXPECT_TRUE(CAnalysis::IsLangPackSolution(L"zelt.soln.rulo.gui.lp"));
    EXPECT_FALSE(CAnalysis::IsLangPackSolution(L"zelt.soln.vod.server"));
}

}  // namespace
