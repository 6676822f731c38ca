/*
 * Records host choices in a repository and reads them back, first as ids and then as keys of the
 * product description. The fixture supplies two solutions that share an option id and an empty
 * UserInput, and the tests go through the repository's setters before calling its getters. One
 * test removes UserInput to see that each query then fails with 9 or an empty list and changes
 * nothing. The last covers the Clusters and CustomRepository keys, which do not depend on
 * UserInput.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/keyconverter.h"
#include "repository/repository.h"

namespace {

using Ids = std::vector<std::wstring>;

// Two solutions that both offer an option "opt.1".
constexpr const wchar_t* kSolutions =
    LR"(<_Solutions_>
	<_SA_ _SolutionID_="soln.a">
		<_SolutionOptions_>
			<_oa1_ _OptionID_="opt.1"></_oa1_>
			<_oa2_ _OptionID_="opt.2"></_oa2_>
		</_SolutionOptions_>
	</_SA_>
	<_SB_ _SolutionID_="soln.b">
		<_SolutionOptions_>
			<_ob1_ _OptionID_="OPT.1"></_ob1_>
		</_SolutionOptions_>
	</_SB_>
</_Solutions_>)";

// Each test gets a fresh repository, so choices recorded in one are not seen by another.
class HostsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The markup's names lose their outer underscores when read: _Solutions_ becomes the key
        // Solutions, where getSolution() looks.
        ASSERT_TRUE(repo_.addChild(KeyConverter().convertXMLToDbKey(kSolutions)));
        (void)repo_.addChild(new UserInput(std::wstring_view(L"UserInput")));
    }
    DbKey* key(const wchar_t* path) const { return repo_.getKey(path); }
    // Where each key sits, "SA\oa1" style; "<null>" for a null entry.
    static std::vector<std::wstring> places(const std::vector<DbKey*>& keys) {
        std::vector<std::wstring> out;
        for (const DbKey* k : keys) {
            if (!k) {
                out.push_back(L"<null>");
                continue;
            }
            // An option sits two levels below its solution, under SolutionOptions, so oa1 gives
            // "SA\oa1". A solution's parent is Solutions, so it gives just "SA". The prefix is
            // what tells apart options with equal ids.
            const DbKey* list = k->getParent();
            const DbKey* owner = list ? list->getParent() : nullptr;
            out.push_back(owner && list->getName() == L"SolutionOptions"
                              ? owner->getName() + L"\\" + k->getName()
                              : k->getName());
        }
        return out;
    }

    MirelRepository repo_{L"Mirel"};
};

}  // namespace

// Setting a choice twice keeps the last one, while reading appends to the caller's list.
TEST_F(HostsTest, ChoicesReplaceWhatWasRecorded) {
    ASSERT_EQ(repo_.setHostsDomain({L"N1", L"N2"}, L"DOM"), 0);
    Ids hosts;
    EXPECT_EQ(repo_.getHosts(hosts), 0);
    EXPECT_EQ(hosts, (Ids{L"N1", L"N2"}));

    EXPECT_EQ(repo_.setHostSolutions(L"N1", {L"soln.a", L"soln.b"}), 0);
    EXPECT_EQ(repo_.setHostSolutions(L"N1", {L"soln.b"}), 0);
    // The entry put in beforehand shows that the getter appends and does not clear.
    Ids ids{L"before"};
    EXPECT_EQ(repo_.getHostSolutionIds(L"N1", ids), 0);
    EXPECT_EQ(ids, (Ids{L"before", L"soln.b"}));

    // An empty choice leaves an empty Solutions key; a host without one is an error.
    EXPECT_EQ(repo_.setHostSolutions(L"N2", {}), 0);
    EXPECT_TRUE(key(L"UserInput\\Hosts\\N2\\Solutions"));
    ids.clear();
    EXPECT_EQ(repo_.getHostSolutionIds(L"N2", ids), 0);
    EXPECT_TRUE(ids.empty());
    ids = {L"kept"};
    // N3 was never recorded. The error differs from the 9 given without UserInput, and the list
    // stays untouched.
    EXPECT_EQ(repo_.getHostSolutionIds(L"N3", ids), kErrMissingRepositoryKey);
    EXPECT_EQ(ids, Ids{L"kept"});

    // Options of a host and solution that have no key yet create the path; a second call replaces.
    EXPECT_EQ(repo_.setHostSolutionOptions(L"N3", L"soln.a", {L"opt.1", L"opt.2"}), 0);
    EXPECT_TRUE(key(L"UserInput\\Hosts\\N3\\Solutions\\soln.a\\SolutionOptions\\opt.2"));
    EXPECT_EQ(repo_.setHostSolutionOptions(L"N3", L"soln.a", {L"opt.2"}), 0);
    ids = {L"x"};
    EXPECT_EQ(repo_.getHostSolutionOptionIds(L"N3", L"soln.a", ids), 0);
    EXPECT_EQ(ids, (Ids{L"x", L"opt.2"}));
    // Options were recorded for soln.a alone, so the same host has no key for soln.b.
    EXPECT_EQ(repo_.getHostSolutionOptionIds(L"N3", L"soln.b", ids), kErrMissingRepositoryKey);
}

TEST_F(HostsTest, RecordedIdsTurnBackIntoKeys) {
    ASSERT_EQ(repo_.setHostSolutions(L"N1", {L"soln.a", L"soln.gone", L"soln.b"}), 0);
    // The unknown id keeps its place as a null entry, so results can be matched to ids by
    // position.
    EXPECT_EQ(places(repo_.getHostSolutions(L"N1")), (Ids{L"SA", L"<null>", L"SB"}));
    EXPECT_TRUE(repo_.getHostSolutions(L"nobody").empty());

    // Recorded in another order than the product description has them, to show that the host's
    // order is the one returned.
    ASSERT_EQ(repo_.setHostSolutionOptions(L"N1", L"soln.a", {L"opt.2", L"opt.gone", L"opt.1"}), 0);
    ASSERT_EQ(repo_.setHostSolutionOptions(L"N1", L"soln.b", {L"opt.1"}), 0);
    EXPECT_EQ(places(repo_.getHostSolutionOptions(L"N1", L"soln.a")),
              (Ids{L"SA\\oa2", L"<null>", L"SA\\oa1"}));
    // The recorded "opt.1" finds ob1, whose id is written "OPT.1": option ids ignore case.
    EXPECT_EQ(places(repo_.getHostSolutionOptions(L"N1", L"soln.b")), (Ids{L"SB\\ob1"}));
    // Over all solutions of the host, each option comes from the solution it was chosen for, even
    // where an earlier solution has an option of the same id.
    EXPECT_EQ(places(repo_.getHostSolutionOptions(L"N1", L"")),
              (Ids{L"SA\\oa2", L"<null>", L"SA\\oa1", L"SB\\ob1"}));
    // A recorded solution that the product description lacks has no options to give.
    EXPECT_TRUE(repo_.getHostSolutionOptions(L"N1", L"soln.gone").empty());
}

TEST_F(HostsTest, WithoutUserInputNothingIsRecorded) {
    key(L"UserInput")->destroy();
    // Taken after UserInput is destroyed, so the comparison at the end covers only what the failed
    // calls might have added.
    const std::wstring before = KeyConverter().convertDbKeyToXML(&repo_);
    Ids ids;
    EXPECT_EQ(repo_.setHostsDomain({L"N1"}, L"DOM"), 9);
    EXPECT_EQ(repo_.setHostSolutions(L"N1", {L"soln.a"}), 9);
    EXPECT_EQ(repo_.setHostSolutionOptions(L"N1", L"soln.a", {L"opt.1"}), 9);
    EXPECT_EQ(repo_.getHosts(ids), 9);
    EXPECT_EQ(repo_.getHostSolutionIds(L"N1", ids), 9);
    EXPECT_EQ(repo_.getHostSolutionOptionIds(L"N1", L"soln.a", ids), 9);
    // One check serves the three failed reads above, since each would have appended to the same
    // list.
    EXPECT_TRUE(ids.empty());
    EXPECT_TRUE(repo_.getHostSolutions(L"N1").empty());
    EXPECT_TRUE(repo_.getHostSolutionOptions(L"N1", L"").empty());
    EXPECT_EQ(KeyConverter().convertDbKeyToXML(&repo_), before);
}

TEST_F(HostsTest, ClustersAndCustomKeys) {
    EXPECT_TRUE(repo_.getClusters().empty());
    auto* first = new DbKey(L"CL1");
    first->setStringProperty(L"A", L"1");
    // Differs from CL1 in case only and carries another property, so a merge can be told from a
    // replacement: afterwards the one key must have both A and B.
    auto* same = new DbKey(L"cl1");
    same->setStringProperty(L"B", L"2");
    EXPECT_EQ(repo_.addCluster(first), 0);
    EXPECT_EQ(repo_.addCluster(new DbKey(L"CL2")), 0);
    EXPECT_EQ(repo_.addCluster(same), 0);  // merges into CL1
    EXPECT_EQ(repo_.addCluster(nullptr), 9);
    const auto clusters = repo_.getClusters();
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_TRUE(clusters[0]->hasProperty(L"A") && clusters[0]->hasProperty(L"B"));

    EXPECT_EQ(repo_.getCustomRepositoryKey(L"Settings"), nullptr);
    EXPECT_EQ(repo_.addCustomRepositoryKey(nullptr), 9);
    EXPECT_EQ(repo_.addCustomRepositoryPath(L""), 9);
    // The literal is a, two separators, b. The part between the separators is empty, so no key can
    // be made.
    EXPECT_EQ(repo_.addCustomRepositoryPath(L"a\\\\b"), 9);
    EXPECT_EQ(repo_.addCustomRepositoryPath(L"Settings\\Engine"), 0);
    EXPECT_EQ(repo_.addCustomRepositoryKey(new DbKey(L"Paths")), 0);
    // Comparing pointers shows that the lookup, in other letter case, reaches the very key made by
    // addCustomRepositoryPath().
    EXPECT_EQ(repo_.getCustomRepositoryKey(L"settings\\ENGINE"),
              key(L"CustomRepository\\Settings\\Engine"));
    EXPECT_TRUE(repo_.getCustomRepositoryKey(L"Paths"));
    EXPECT_EQ(repo_.getCustomRepositoryKey(L"Settings\\Other"), nullptr);
    EXPECT_EQ(repo_.getCustomRepositoryKey(L""), nullptr);
}
