// The analysis object's state, its operating-system names and its reason texts.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include "foundation/messages.h"
#include "platform/text.h"
#include "repository/prodinfo_testing.h"

namespace {

using prodinfo_testing::RepositoryTest;
using Texts = std::vector<std::wstring>;

// A repository with one solution S (two supported platforms, two upgradable products) and an
// option O of it that carries its own platform list.
class ReasonTexts : public RepositoryTest {
protected:
    // Runs before each TEST_F of this fixture. The base SetUp has to come first, because load and
    // key are inherited from it and the document goes into the repository it prepares.
    void SetUp() override {
        RepositoryTest::SetUp();
        // The _OSLevel_ values are indexes into the operating-system name table, not discovered
        // levels: 10 prints as "Windows 2003 Server" and 15 as "Windows Server 2008". The expected
        // strings below depend on these numbers and on the element order. U2 has no _Mode_, so the
        // upgrade row can show that a product without one is listed too.
        load(
            L"<_R_><_Solutions_><_S_ _SolutionID_=\"zelt.soln.s\" _KeyType_=\"2\">"
            L"<_SupportedPlatforms_><_P1_ _OSLevel_=\"10\" _ServicePack_=\"1\"></_P1_>"
            L"<_P2_ _OSLevel_=\"15\" _ServerCore_=\"1\"></_P2_></_SupportedPlatforms_>"
            L"<_UpgradableProducts_><_U1_ _DisplayTitle_=\"Old One\" _Mode_=\"4\"></_U1_>"
            L"<_U2_ _DisplayTitle_=\"Old Two\"></_U2_></_UpgradableProducts_>"
            L"<_SolutionOptions_><_O_ _KeyType_=\"3\" _DisplayTitle_=\"Multi-path\">"
            L"<_SupportedPlatforms_><_P_ _OSLevel_=\"20\"></_P_></_SupportedPlatforms_>"
            L"</_O_></_SolutionOptions_></_S_></_Solutions_></_R_>");
    }
    // Key paths leave out the root element and the underscores around element names, so
    // _R_/_Solutions_/_S_ is reached as Solutions\S.
    DbKey* solution() const { return key(L"Solutions\\S"); }
    DbKey* option() const { return key(L"Solutions\\S\\SolutionOptions\\O"); }
};

}  // namespace

// A plain TEST, because the record table needs no repository document. It pins down what the
// verdict code relies on: records appear on demand and start out empty.
TEST(AnalysisObject, FreshObjectAndRecords) {
    CAnalysis analysis;
    EXPECT_EQ(analysis.GetDetailInfo(L"CORP", L"N1"), L"");
    EXPECT_TRUE(analysis.Results().empty());
    EXPECT_FALSE(analysis.HasLegacyOptions());

    // Records grow past the old fixed table; earlier ones stay empty and keep their place.
    SolutionResult& first = analysis.ResultAt(0);
    first.title = L"Solution A";
    first.errors.push_back(L"reason");
    // Asking for index 60 creates every record up to it, so the size becomes 60 + 1 = 61 although
    // just two records were requested.
    SolutionResult& far = analysis.ResultAt(60);
    EXPECT_EQ(analysis.Results().size(), 61u);
    // The reference taken before the growth must still point at record 0. A container that moves
    // its elements when it grows would break this, along with any code that holds a
    // SolutionResult& across another ResultAt call.
    EXPECT_EQ(&analysis.ResultAt(0), &first);
    EXPECT_EQ(first.title, L"Solution A");
    // A record with no problem keeps an empty title, so the detail texts skip it.
    EXPECT_EQ(analysis.Results()[30].title, L"");
    // Record 30 came into being only as filler between 0 and 60, so it must hold no errors.
    EXPECT_TRUE(analysis.Results()[30].errors.empty());
    EXPECT_TRUE(far.warnings.empty());
    // An id that cannot be resolved gives an empty name instead of failing, and
    // WriteRejectionDetails appends that result directly to its text.
    EXPECT_EQ(analysis.GetDisplayNameFromTable(L"zelt.soln.s"), L"");
}

TEST_F(ReasonTexts, IndexOfDiscoveredLevel) {
    // An accepted level maps to level + 1. Both edges are covered: 3 gives 4 and 22 gives 23,
    // while their neighbours 2 and 23 give -1, as do zero and negative levels.
    const std::pair<int, int> cases[] = {{3, 4},   {9, 10}, {22, 23}, {2, -1},
                                         {23, -1}, {0, -1}, {-4, -1}};
    for (auto [level, index] : cases)
        EXPECT_EQ(CAnalysis::GetCheckMessageIndex(level), index) << level;
}

// Known indexes run from 1 to 23 here, and 0, -1 and 24 fall back to the unknown name. A service
// pack of -1 means no suffix, whereas 0 is a real value and prints "with Service Pack 0". The
// suffix is added even to the unknown name, as index 24 shows.
TEST_F(ReasonTexts, OperatingSystemNames) {
    struct Case {
        int index, servicePack, serverCore;
        const wchar_t* name;
    } cases[] = {
        {1, -1, 0, L"Windows 2000, all flavors"},
        {10, 1, 0, L"Windows 2003 Server with Service Pack 1"},
        {15, -1, 1, L"Windows Server 2008 Server Core Edition "},
        // The server-core text ends in a blank and the service-pack text starts with one.
        {15, 2, 1, L"Windows Server 2008 Server Core Edition  with Service Pack 2"},
        {19, 0, 0, L"Windows 7 with Service Pack 0"},
        {23, -1, 0, L"Windows 2008 R2 Data Center Edition"},
        {-1, -1, 0, L"Unknown Operating System"},
        {0, -1, 0, L"Unknown Operating System"},
        {24, 3, 0, L"Unknown Operating System with Service Pack 3"},
    };
    CAnalysis analysis;
    // The index is streamed into the failure message because the loop shares one source line for
    // all cases. Without it a failure would not tell which index was used.
    for (const auto& c : cases)
        EXPECT_EQ(analysis.FormatCheckMessage(c.index, c.servicePack, c.serverCore), c.name)
            << c.index;

    // A discovered level goes through the index: level 9 is "Windows 2003 Server".
    EXPECT_EQ(CAnalysis::FormatCheckMessage(CAnalysis::GetCheckMessageIndex(9), -1, 0),
              L"Windows 2003 Server");
}

TEST_F(ReasonTexts, TextsTheChecksShow) {
    // An item given twice is listed once, where it occurs last.
    EXPECT_EQ(CAnalysis::FormatProductList({L"A", L"B", L"A"}), L"\r\n\t\r\n\tB\r\n\tA\r\n");
    // An empty list still yields the opening blank line and the closing line break, so callers
    // that must not show an empty list have to test for that themselves.
    EXPECT_EQ(CAnalysis::FormatProductList({}), L"\r\n\t\r\n");
    // Each platform is preceded by a tab and nothing separates it from the one before, so both
    // names end up on one line. The trailing blank belongs to the server-core name.
    EXPECT_EQ(CAnalysis::FormatPlatformListForKey(solution()),
              L"\tWindows 2003 Server with Service Pack 1"
              L"\tWindows Server 2008 Server Core Edition ");

    // Available space comes in bytes and required space in megabytes. The byte count is one short
    // of 4 MB and must print as 3, so the division rounds down and never overstates the free
    // space. The first argument, 0, selects the system-drive wording.
    EXPECT_EQ(CAnalysis::FormatDiskSpaceMessage(0, 3 * 1048576 + 1048575, 120, L"C:"),
              L"Brennick Product Installer needs some space for msi caching and installer files. "
              L"This computer's system drive (C:) does not have enough space for these files."
              L"\r\n\r\n\tDisk space required: 120 MB\r\n\tDisk space available: 3 MB\r\n\r\n");
    // Here 1 selects the destination-drive wording. The byte count is larger than 32 bits can
    // hold, so this also fails if the parameter is narrowed: 5368709120 / 1048576 = 5120.
    EXPECT_EQ(CAnalysis::FormatDiskSpaceMessage(1, 5368709120ull, 6000, L"D:"),
              L"Disk space on destination drive (D:) is not sufficient."
              L"\r\n\r\n\tDisk space required: 6000 MB\r\n\tDisk space available: 5120 MB\r\n\r\n");

    // With 1 the text names the program passed in. With 2, as in the next check, it uses a plural
    // wording with two fixed names, and the argument does not appear.
    EXPECT_EQ(CAnalysis::FormatRunOnceMessage(1, L"vmrunonce"),
              L"RunOnce error\r\n\r\n\tThe RunOnce program for vmrunonce has not been "
              L"executed yet, please login the computer then the program will be executed "
              L"automatically.");
    EXPECT_EQ(CAnalysis::FormatRunOnceMessage(2, L"vmrunonce"),
              L"RunOnce error\r\n\r\n\tThe RunOnce programs for DARiderAr1 and Mirel have not "
              L"been executed yet, please login the computer then the programs will be executed "
              L"automatically.");

    EXPECT_EQ(CAnalysis::FormatNodeServiceMessage(),
              L"daRuzozuvod error\r\n\tCALVORY' daRuzozuvod service is running on the "
              L"computer.\r\n");
    EXPECT_EQ(CAnalysis::FormatMSIServiceMessage(),
              L"MSI Service error\r\n\tMSI service is disabled. The service has to be enabled to "
              L"install/uninstall/repair Brennick products.\r\n");
    // The expected wording is read from the same message resource the builder uses, so only the
    // framing around it is tested. The assertion that it is not empty keeps the comparison from
    // passing when the resource is absent and both sides lack the text.
    const std::wstring signing = FormatResourceMessage(0x40090003);
    ASSERT_FALSE(signing.empty());
    EXPECT_EQ(CAnalysis::FormatDriverSigningMessage(),
              L"Driver signing error  \r\n\t" + signing + L"\r\n\r\n");
}

TEST_F(ReasonTexts, OperatingSystemReasons) {
    // The installed system is index 11 with service pack 2 in each case below, so this closing
    // part is the same for the solution and for the option.
    const std::wstring tail =
        L"\r\n\tOperating system installed: \r\n\tWindows 2003 Enterprise Edition with Service "
        L"Pack 2\r\n\r\n";
    // The platform list brings its own leading tab, which is why the expected text has only a line
    // break between the requirements heading and the first name.
    EXPECT_EQ(CAnalysis::FormatOSMessageForKey(solution(), 11, 2, 0),
              L"OS error  \r\n\tOperating system not supported.\r\n\r\n\tOperating system "
              L"requirements: \r\n\tWindows 2003 Server with Service Pack 1\tWindows Server 2008 "
              L"Server Core Edition " +
                  tail);
    // By id the same text; an option is named first and lists its own platforms.
    EXPECT_EQ(CAnalysis::FormatOSMessage(L"zelt.soln.s", 11, 2, 0),
              CAnalysis::FormatOSMessageForKey(solution(), 11, 2, 0));
    // Only level 20, the option's own entry, may appear. The platforms of the enclosing solution S
    // are not merged in.
    EXPECT_EQ(CAnalysis::FormatOSMessageForKey(option(), 11, 2, 0),
              L"Multi-path\r\n\tOS error  \r\n\tOperating system not supported.\r\n\r\n\t"
              L"Operating system requirements: \r\n\tWindows Server 2008 R2" +
                  tail);
}

// The builders no check calls yet, one row each.
TEST_F(ReasonTexts, RemainingBuilders) {
    // The path is an insert of the message, so the lookup needs it as an argument. The find proves
    // that the insert was filled in; otherwise the path row could compare two equally unfilled
    // texts.
    const std::wstring path = FormatResourceMessage(0x4009002B, std::wstring(L"C:\\a*b"));
    ASSERT_NE(path.find(L"The path (C:\\a*b) is invalid."), std::wstring::npos);
    const std::wstring options = FormatResourceMessage(0x4009003F);
    const std::wstring architecture = FormatResourceMessage(0x40090079);
    const std::wstring cluster = FormatResourceMessage(0x40090055);
    const std::wstring nrp = FormatResourceMessage(0x40090065);
    const std::wstring missing = FormatResourceMessage(0x40090033);
    const std::wstring console = FormatResourceMessage(0x40090043);
    // An empty resource text would let the rows below match on framing alone, so the test stops
    // here if one cannot be loaded.
    for (const auto* t : {&options, &architecture, &cluster, &nrp, &missing, &console})
        ASSERT_FALSE(t->empty());

    // Both columns are computed while the table is built. Empty items are dropped by the option,
    // uninstall and newer-version builders but kept by the text list, so the two kinds are not
    // interchangeable. Cluster warning 3 is the texts of 1 and 2 together, in that order.
    // Architecture 1 means a 32 bit computer with 64 bit products, and 0 the reverse.
    struct Row {
        const char* builder;
        std::wstring actual, expected;
    } rows[] = {
        {"path", CAnalysis::FormatPathMessage(L"C:\\a*b"), path + L"\r\n\r\n"},
        {"drive", CAnalysis::FormatDriveMessage(L"Q:"),
         L"The specified drive doesn't exist\r\n\tQ:\r\n"},
        {"option", CAnalysis::FormatOptionMessage({L"Opt A", L"", L"Opt B"}, nullptr),
         L"Option error\r\n\r\n" + options + L"\r\n\r\n\tOpt A\r\n\tOpt B\r\n"},
        {"architecture 1", CAnalysis::FormatArchitectureMessage(1),
         L"OS architecture error\r\n\r\n\t" + architecture +
             L"\r\n\r\n\tThe architecture of the computer: 32 bit.\r\n\tThe Brennick products "
             L"built for: 64 bit.\r\n"},
        {"architecture 0", CAnalysis::FormatArchitectureMessage(0),
         L"OS architecture error\r\n\r\n\t" + architecture +
             L"\r\n\r\n\tThe architecture of the computer: 64 bit.\r\n\tThe Brennick products "
             L"built for: 32 bit.\r\n"},
        {"platforms by id", CAnalysis::FormatPlatformList(L"zelt.soln.s"),
         CAnalysis::FormatPlatformListForKey(solution())},
        {"platforms of an unknown id", CAnalysis::FormatPlatformList(L"zelt.soln.none"), L""},
        {"NICs", CAnalysis::FormatNICMessage(1),
         L"Not enough NICs.\r\n\tNICs required: 2\r\n\tNICs available: 1\r\n\r\n"},
        {"cluster exists", CAnalysis::FormatClusterExistsMessage(),
         L"MSCS exists\r\n\tCannot install ZIZ OD onto a MSCS computer\r\n"},
        {"cluster missing", CAnalysis::FormatClusterMissingMessage(),
         L"MSCS error\r\n\t" + missing + L"\r\n"},
        {"console", CAnalysis::FormatConsoleWarningMessage(),
         console + L"\r\n\t" + console + L"\r\n"},
        {"cluster warning 1", CAnalysis::FormatClusterWarningMessage(1),
         L"Warning\r\n\r\n\t" + cluster + L"\r\n"},
        {"cluster warning 2", CAnalysis::FormatClusterWarningMessage(2),
         L"Warning\r\n\r\n\t" + nrp + L"\r\n"},
        {"cluster warning 3", CAnalysis::FormatClusterWarningMessage(3),
         L"Warning\r\n\r\n\t" + cluster + L"\r\n\r\n\t" + nrp + L"\r\n"},
        {"uninstall missing", CAnalysis::FormatUninstallMissingMessage({L"", L"X"}),
         L"The product to be uninstalled does not exist\r\n\tX\r\n"},
        {"previous version", CAnalysis::FormatPreviousVersionMessage({L"X"}),
         L"Earlier versions of the software detected. Please remove them first and then "
         L"install the current version\r\n\tX\r\n"},
        {"newer version", CAnalysis::FormatNewerVersionMessage({L"X", L""}),
         L"A current or newer version of the product has already been installed\r\n\tX\r\n"},
        // Every upgradable product, whatever its mode; empty items stay.
        {"upgrade from", CAnalysis::FormatUpgradeFromMessage(L"zelt.soln.s", {L"Mine", L""}),
         L"\r\n\r\n\tMine\r\n\t\r\n\r\n\tYou must upgrade to the intended product from the "
         L"following:\r\n\r\n\tOld One\r\n\r\n\tOr\r\n\r\n\tOld Two\r\n"},
        {"text line", CAnalysis::FormatTextLine(L"T"), L"\r\n\tT"},
        {"text list", CAnalysis::FormatTextList({L"A", L""}), L"\r\n\t\r\n\tA\r\n\t\r\n"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every differing row, each
    // by its builder label.
    for (const auto& r : rows) EXPECT_EQ(r.actual, r.expected) << r.builder;
}
