// Fixture of the install-plan tests: a repository loaded from the staged sample media, a copy of
// the sample domain with the media's task list, nodes discovered under WORKGROUP as the computer
// selection page records them, and the user's choices in one line each:
//
//   mode(1);
//   solutions(L"FRESH1", {L"zelt.soln.vod.server"});
//   options(L"FRESH1", L"zelt.soln.vod.server", {L"zelt.soln.opt.mpl"});
//   folder(L"FRESH1", L"C:\\Program Files\\Calvory\\");
//   discover(L"FRESH1");
//   PlanWriter writer;
//   ASSERT_EQ(writer.GenerateInstallXML(kDomain, L"FRESH1"), 0);
//   DbKeyPtr plan = readPlan(L"FRESH1");
#pragma once

#include <string>
#include <vector>

#include "analysis/analysis_install.h"
#include "discovery/discovery_testing.h"
#include "repository/solution.h"
#include "repository/solution_option.h"

namespace plan_testing {

using discovery_testing::prop;

// The names of a key's children in order; empty for no key.
inline std::vector<std::wstring> childNames(const DbKey* key) {
    std::vector<std::wstring> names;
    if (key)
        for (const DbKey* c : key->children()) names.push_back(c->getName());
    return names;
}

// The domain every chosen computer is recorded under.
inline constexpr const wchar_t* kDomain = L"WORKGROUP";

// The writer, with what the section writers set before a test's call made reachable: the node
// binding without a plan, an empty plan root and the upgrade flag.
class PlanWriter : public CAnalysisInstall {
public:
    PlanWriter() : CAnalysisInstall(L"INSTALLXML") {}
    using CAnalysisInstall::BindNode;
    using CAnalysisInstall::NewPlanRoot;
    void setUpgrade(bool on) { upgrade_ = on; }
};

class PlanTest : public discovery_testing::DiscoveryTest {
protected:
    void SetUp() override {
        DiscoveryTest::SetUp();
        useSampleDomain();
        ASSERT_EQ(repo_.initFromProdInfoXML(nullptr, mediaDir().c_str(), nullptr), 0);
    }

    static std::wstring mediaDir() { return plat::fromUtf8(MIREL_TEST_MEDIA_DIR); }

    // --- the user's choices ---
    UserInputView ui() { return repo_.getUserInput(); }
    void mode(int installMode) { ui().setInstallMode(installMode); }
    void host(const std::wstring& name) { ui().addHost(name, kDomain, false); }
    // Records the host (under WORKGROUP) and its solutions.
    void solutions(const std::wstring& name, const std::vector<std::wstring>& ids) {
        host(name);
        repo_.setHostSolutions(name, ids);
    }
    // Records the options for the host and selects them in the product, as the options page does.
    void options(const std::wstring& name, const std::wstring& solutionId,
                 const std::vector<std::wstring>& ids) {
        repo_.setHostSolutionOptions(name, solutionId, ids);
        for (const std::wstring& id : ids)
            if (DbKey* o = repo_.getSolutionOption(id, solutionId))
                asSolutionOption(o).setSelected(true);
    }
    void folder(const std::wstring& name, const std::wstring& path) {
        ui().setInstallPath(name, path);
    }

    // Discovers a node of the sample domain under WORKGROUP.
    void discover(const std::wstring& node) {
        DiscoveryInfo info;
        ASSERT_EQ(disc_.Discover(kDomain, node, &info, kPhaseAll, false), 0) << plat::toUtf8(node);
    }

    // The plan file the writer saved for the host, read back; null when there is none.
    DbKeyPtr readPlan(const std::wstring& hostName) const {
        return DbKeyPtr(
            KeyConverter().loadDbKeyFromXMLFile(hostName + L"-install.xml", programFolder()));
    }

    DbKey* component(const std::wstring& name) const { return repo_.getComponent(name); }
    DbKey* solution(const std::wstring& id) const { return repo_.getSolution(id); }
};

}  // namespace plan_testing
