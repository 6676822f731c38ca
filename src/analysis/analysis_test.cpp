// Operating-system names of the analysis.
#include "analysis/analysis.h"

#include <gtest/gtest.h>

#include "foundation/messages.h"
#include "platform/text.h"

namespace {

class OsNames : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(
            loadMessageLibrary(L"lexicon.dll", plat::fromUtf8(MIREL_TEST_MEDIA_DIR) + L"/enu"), 0u);
    }
};

}  // namespace

TEST_F(OsNames, IndexOfDiscoveredLevel) {
    const std::pair<int, int> cases[] = {{3, 4},   {9, 10}, {22, 23}, {2, -1},
                                         {23, -1}, {0, -1}, {-4, -1}};
    for (auto [level, index] : cases)
        EXPECT_EQ(CAnalysis::GetCheckMessageIndex(level), index) << level;
}

TEST_F(OsNames, Names) {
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
    for (const auto& c : cases)
        EXPECT_EQ(analysis.FormatCheckMessage(c.index, c.servicePack, c.serverCore), c.name)
            << c.index;

    // A discovered level goes through the index: level 9 is "Windows 2003 Server".
    EXPECT_EQ(CAnalysis::FormatCheckMessage(CAnalysis::GetCheckMessageIndex(9), -1, 0),
              L"Windows 2003 Server");
}
