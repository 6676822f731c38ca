// The install check over small fixtures: its verdicts, the short result and the detail texts.
#include <gtest/gtest.h>

#include "analysis/analysis_verdicts_testing.h"
#include "platform/text.h"
#include "repository/discovery_layout.h"

namespace {

using verdicts_testing::text;

constexpr const wchar_t* kMsi =
    L"MSI Service error\r\n\tMSI service is disabled. The service has to be enabled to "
    L"install/uninstall/repair Brennick products.\r\n";

// What one install check left: its result and the node's Results and Details.
struct Verdict {
    int result;
    std::wstring results, details;
};

class InstallCheck : public verdicts_testing::Verdicts {
protected:
    Verdict check() {
        CAnalysis analysis;
        analysis.SetNode(L"WORKGROUP", L"N1");
        const int result = analysis.CanBeInstalled(L"WORKGROUP", L"N1");
        return {result, value(L"Results"), value(L"Details")};
    }
    static void expect(const Verdict& actual, const Verdict& expected) {
        EXPECT_EQ(actual.result, expected.result);
        EXPECT_EQ(actual.results, expected.results);
        EXPECT_EQ(actual.details, expected.details);
    }
};

}  // namespace

TEST_F(InstallCheck, PathAndInstallerService) {
    const std::wstring bad = L"C:\\a*b\\c";
    const std::wstring path = CAnalysis::FormatPathMessage(bad);
    ASSERT_NE(path.find(L"The path (C:\\a*b\\c) is invalid."), std::wstring::npos);
    struct Case {
        const char* label;
        std::vector<std::wstring> solutions;
        std::wstring folder;
        bool msiDisabled;
        Verdict expected;
    } cases[] = {
        {"path and service",
         {L"S"},
         bad,
         true,
         {0, L"Multiple errors", L"Server\r\n\r\n\t" + path + L"\r\n\r\n\t" + kMsi}},
        {"path alone", {L"S"}, bad, false, {0, L"Path error", L"Server\r\n\r\n\t" + path}},
        // The service is asked for each solution; the records follow one another unseparated.
        {"service, two solutions",
         {L"S", L"T"},
         L"C:\\App",
         true,
         {0, L"Multiple errors",
          L"Server\r\n\r\n\t" + std::wstring(kMsi) + L"Tools\r\n\r\n\t" + kMsi}},
        {"nothing wrong", {L"S", L"T"}, L"C:\\App", false, {3, L"Yes", L""}},
        // Without a solution only the drives are looked at.
        {"no solution", {}, L"C:\\App", true, {3, L"Yes", L""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        choose(1, c.solutions, c.folder);
        if (c.msiDisabled)
            installerServiceDisabled();
        else
            services("");
        expect(check(), c.expected);
    }
}

// Each solution carries the product lists of one case; N1 has the conflicting Volkit 3.0, the
// warning Helmview 2.0 and S 1.0, and lacks Base.
TEST_F(InstallCheck, ProductLists) {
    software(
        L"<_vk_ _Version_=\"3.0\" _DisplayName_=\"Volkit\"></_vk_>"
        L"<_hv_ _Version_=\"2.0\" _DisplayName_=\"Helmview\"></_hv_>" +
        std::wstring(verdicts_testing::kServerInstalled));
    const std::wstring conflict =
        L"<_CannotCoExistProducts_><_VK_ _ProductID_=\"vk\" "
        L"_Version_=\"3.0\" _DisplayTitle_=\"Calvory Volkit\"></_VK_>"
        L"</_CannotCoExistProducts_>";
    const std::wstring required =
        L"<_MustExistProducts_><_B_ _ProductID_=\"base\" "
        L"_DisplayTitle_=\"Base 1.0\"></_B_></_MustExistProducts_>";
    const std::wstring warning =
        L"<_WarningProducts_><_HV_ _ProductID_=\"hv\" _Version_=\"2.0\" "
        L"_DisplayTitle_=\"Helmview 2.x\"></_HV_></_WarningProducts_>";
    const auto solution = [](const wchar_t* id, const wchar_t* attributes,
                             const std::wstring& lists) {
        return std::wstring(L"<_") + id + L"_ _SolutionID_=\"" + id +
               L"\" _DisplayTitle_=\"Server\" _Version_=\"1.0\" " + attributes + L">" + lists +
               L"</_" + id + L"_>";
    };
    merge(L"<_R_><_Solutions_>" + solution(L"C1", L"_ReInstallable_=\"1\"", conflict) +
          solution(L"C2", L"_ReInstallable_=\"1\"", conflict + required) +
          solution(L"W", L"_ReInstallable_=\"1\"", warning) +
          // S again, now not re-installable over its installed release.
          solution(L"S", L"_ReInstallable_=\"0\"", L"") + L"</_Solutions_></_R_>");

    const std::wstring conflictText =
        L"To install the intended product, you must first uninstall the following conflicting "
        L"product(s):\r\n\t\r\n\tVolkit 3.0\r\n";
    struct Case {
        const wchar_t* solution;
        Verdict expected;
    } cases[] = {
        // The conflict adds nothing to the short result: Results is what it was (empty).
        {L"C1", {0, L"", L"Server\r\n\r\n\t" + conflictText}},
        // Each paragraph lists only what its own test found.
        {L"C2",
         {0, L"Multiple errors",
          L"Server\r\n\r\n\t" + conflictText +
              L"\r\n\r\n\tThe following prerequisite product(s) not found or selected to be "
              L"installed:\r\n\t\r\n\tBase 1.0\r\n"}},
        {L"W",
         {6, L"Yes",
          L"Server\r\n\r\n\tThe following installed products might not be compatible: "
          L"\r\n\t\tHelmview 2.x"}},
        {L"S", {0, L"", L"Server\r\n\r\n\tThe product has been installed already."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.solution));
        choose(1, {c.solution});
        expect(check(), c.expected);
    }
}

TEST_F(InstallCheck, DiskSpaceAndDrive) {
    constexpr std::uint64_t kMb = 1048576;
    // 30 MB of components: 30 on the destination, 10 on the system drive.
    merge(
        L"<_R_><_Components_><_c_ _Selected_=\"1\" _DiskSpaceRequired_=\"30\"></_c_>"
        L"</_Components_></_R_>");
    facts({{L"C:", kMb}, {L"D:", kMb}}, L"");
    choose(1, {L"S"}, L"D:\\App");
    // Both drives short: the system drive's text first.
    expect(check(),
           {0, L"Disk space error  ",
            L"Brennick Product Installer needs some space for msi caching and installer files. "
            L"This computer's system drive (C:) does not have enough space for these files."
            L"\r\n\r\n\tDisk space required: 10 MB\r\n\tDisk space available: 1 MB\r\n\r\n"
            L"Disk space on destination drive (D:) is not sufficient.\r\n\r\n\tDisk space "
            L"required: 30 MB\r\n\tDisk space available: 1 MB\r\n\r\n"});
    choose(1, {L"S"}, L"E:\\App");
    expect(check(), {0, L"Drive error", L"The specified drive doesn't exist\r\n\tE:\r\n"});
}

TEST_F(InstallCheck, DiscoveryFailures) {
    choose(1, {L"S"});
    DbKey* node = repo_.getKey(std::wstring(dlayout::kDiscovery) + L"\\WORKGROUP\\N1");
    ASSERT_TRUE(node);
    node->setIntProperty(dlayout::kCached, 0);
    expect(check(), {0, text(0x40090011), text(0x40090011)});
    node->setIntProperty(dlayout::kCached, 1);
    // The message id of a failed discovery leaves the short result as it was.
    node->setIntProperty(dlayout::kDiscoveryErrorId, int(0xC0040002));
    expect(check(), {0, L"", L""});
    repo_.getKey(dlayout::kDiscovery)->destroy();
    expect(check(), {0, text(0x40090012), text(0x40090012)});
}

// An upgrade of S 0.9, which had the option opt.old; the new release calls it opt.new and names
// the old id as its legacy id. The option is not selected.
TEST_F(InstallCheck, UpgradeKeepsTheLegacyOptionOnlyWhenTheOldProductDeclaresIt) {
    software(
        L"<_Calvory_><_Mirel_><_REL_><_Solutions_><_S_ _Version_=\"0.9\"></_S_></_Solutions_>"
        L"<_SolutionOptions_><_opt.old_></_opt.old_></_SolutionOptions_></_REL_></_Mirel_>"
        L"</_Calvory_>");
    solutionWith(L"S",
                 L"<_SolutionOptions_><_O_ _OptionID_=\"opt.new\" _LegacyOptionID_=\"OPT.OLD\" "
                 L"_DisplayTitle_=\"New Option\" _Selected_=\"0\"></_O_></_SolutionOptions_>");
    choose(1, {L"S"});
    for (int legacy : {1, 0}) {
        SCOPED_TRACE(legacy);
        solutionWith(L"S",
                     L"<_UpgradableProducts_><_Old_ _ProductID_=\"S\" _Version_=\"0.9\" "
                     L"_LegacyOptions_=\"" +
                         std::to_wstring(legacy) + L"\"></_Old_></_UpgradableProducts_>");
        setValue(L"INSTALLMODE", L"");
        if (legacy)
            expect(check(), {0, L"Option error",
                             L"Server\r\n\r\n\t" +
                                 CAnalysis::FormatOptionMessage({L"New Option"}, nullptr)});
        else
            expect(check(), {3, L"Yes", L""});
        EXPECT_EQ(value(L"INSTALLMODE"), L"UPGRADE");
    }
}
