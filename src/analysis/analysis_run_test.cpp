// The analysis run of one node and its Analysis key.
#include <gtest/gtest.h>

#include "analysis/analysis_verdicts_testing.h"
#include "platform/text.h"

namespace {

using verdicts_testing::text;

// S installed on N1; a missing service warns S's repair and its uninstall, so the two checks
// leave traces of their own.
class AnalysisRun : public verdicts_testing::Verdicts {
protected:
    void SetUp() override {
        Verdicts::SetUp();
        software(verdicts_testing::kServerInstalled);
        solutionWith(L"S", L"<_SystemChecks_>" +
                               verdicts_testing::missingServiceEntry(L"RepairWarn", 4, 1) +
                               verdicts_testing::missingServiceEntry(L"UninstallWarn", 5, 1) +
                               L"</_SystemChecks_>");
    }
};

}  // namespace

TEST_F(AnalysisRun, ModeTable) {
    // The message of the package, once: the code is that message itself.
    const std::wstring packageText = L"Could not check the package C:\\Media\\Pkg\\c.msi.";
    const std::wstring yes = text(0x40090013);
    const std::wstring warned = L"Server\r\n\r\n\t" + verdicts_testing::serviceParagraph();
    struct Case {
        int mode;
        bool package;
        int result;
        std::wstring results, details;
    } cases[] = {
        // The install check accepts, the repair check warns (its detail names the title only):
        // both are followed by the package check.
        {1, true, 3, yes, L""},
        {3, true, 3, yes, L""},
        {4, true, 6, yes, L"Server"},
        {1, false, 0, packageText, packageText},
        {3, false, 0, packageText, packageText},
        {4, false, 0, packageText, packageText},
        // Add/remove and uninstall never check the packages.
        {2, false, 3, yes, L""},
        {5, false, 6, yes, warned},
        // No check: the run's emptied values stay.
        {0, true, 0, L"", L""},
        {9, true, 0, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + (c.package ? " package" : " no package"));
        choose(c.mode, {L"S"});
        package(c.package);
        setValue(L"Results", L"old");
        setValue(L"Details", L"old");
        setValue(L"INSTALLMODE", L"UPGRADE");
        CAnalysis analysis;
        EXPECT_EQ(analysis.DoAnalysis(L"WORKGROUP", L"N1", 0), c.result);
        EXPECT_EQ(value(L"Results"), c.results);
        EXPECT_EQ(value(L"Details"), c.details);
        // Prepared by the run, the key keeps an earlier upgrade mark.
        EXPECT_EQ(value(L"INSTALLMODE"), L"UPGRADE");
        if (c.result == 0 && c.mode != 0 && c.mode != 9) {
            EXPECT_EQ(analysis.GetDetailInfo(L"", L""), packageText);
        }
    }
}

TEST_F(AnalysisRun, KeyMadeByTheFirstWrite) {
    choose(5, {L"S"});
    const DbKey* hosts = repo_.getKey(L"Hosts");
    ASSERT_TRUE(hosts);

    // Key ready: the run leaves the key to the check's write, which empties all three values of
    // an earlier analysis first.
    setValue(L"INSTALLMODE", L"UPGRADE");
    setValue(L"Details", L"old");
    {
        CAnalysis analysis;
        EXPECT_EQ(analysis.DoAnalysis(L"WORKGROUP", L"N1", 1), 6);
        EXPECT_EQ(value(L"Results"), text(0x40090013));
        EXPECT_EQ(value(L"INSTALLMODE"), L"");
    }
    // A node name in other case finds the key.
    {
        CAnalysis analysis;
        setValue(L"INSTALLMODE", L"UPGRADE");
        EXPECT_TRUE(analysis.IsUpgrade(L"", L"n1"));
        EXPECT_EQ(analysis.GetDetailInfoEx(L"", L"n1"), value(L"Details"));
        setValue(L"INSTALLMODE", L"upgrade");
        EXPECT_FALSE(analysis.IsUpgrade(L"", L"N1"));
    }
    // A fresh key written as accepted, with nothing to say.
    repo_.getKey(L"Hosts\\N1\\Analysis")->destroy();
    {
        CAnalysis analysis;
        analysis.SetNode(L"WORKGROUP", L"N1");
        EXPECT_FALSE(analysis.IsUpgrade(L"", L"N1"));
        EXPECT_EQ(analysis.GetDetailInfoEx(L"", L"N1"), L"");
        analysis.UpdateRepository(1, L"ignored", L"");
        EXPECT_EQ(value(L"Results"), text(0x40090013));
        EXPECT_EQ(value(L"Details"), L"");
        EXPECT_EQ(value(L"INSTALLMODE"), L"");
    }
    // Without the node's key nothing is made and the short result names the internal error: the
    // run that prepares the key rejects, the writes of a check only log.
    repo_.getKey(L"Hosts\\N1")->destroy();
    const std::wstring tagError = text(0x40090012);
    for (int keyReady : {0, 1}) {
        CAnalysis analysis;
        EXPECT_EQ(analysis.DoAnalysis(L"WORKGROUP", L"N1", keyReady), keyReady ? 6 : 0) << keyReady;
        EXPECT_EQ(analysis.GetDetailInfo(L"", L""), tagError);
        analysis.SetUpgradeFlag(L"", L"N1");
        EXPECT_EQ(hosts->childCount(), 0u);
        EXPECT_FALSE(analysis.IsUpgrade(L"", L"N1"));
    }
    // No user input: rejected before anything is looked at.
    repo_.getKey(L"UserInput")->destroy();
    CAnalysis analysis;
    EXPECT_EQ(analysis.DoAnalysis(L"WORKGROUP", L"N1", 0), 0);
    EXPECT_EQ(analysis.GetDetailInfo(L"", L""), L"");
}

// Nothing fills the display-name table, so each listed record starts with an empty name.
TEST_F(AnalysisRun, RejectionDetailsListRecordsWithErrors) {
    const std::wstring multiple = text(0x4009002E);
    struct Case {
        std::vector<std::vector<std::wstring>> errors;  // per record; titled "T<index>"
        std::wstring details;
        bool multipleErrors;
    } cases[] = {
        {{}, L"", false},
        {{{L"a", L"", L"b"}}, L"\r\n\r\na\r\nb\r\n", false},
        {{{}, {L"a"}}, L"\r\n\r\na\r\n", false},
        {{{L"a"}, {L"b"}}, L"\r\n\r\na\r\n\r\n\r\n\r\n\r\nb\r\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(plat::toUtf8(c.details));
        CAnalysis analysis;
        analysis.SetNode(L"WORKGROUP", L"N1");
        for (std::size_t i = 0; i < c.errors.size(); ++i) {
            SolutionResult& record = analysis.ResultAt(i);
            record.title = L"T" + std::to_wstring(i);
            record.errors = c.errors[i];
        }
        // A record without a title is never listed.
        analysis.ResultAt(c.errors.size()).errors.push_back(L"untitled");
        setValue(L"Results", L"old");
        analysis.WriteRejectionDetails();
        EXPECT_EQ(value(L"Details"), c.details);
        EXPECT_EQ(value(L"Results"), c.multipleErrors ? multiple : L"");
    }
}
