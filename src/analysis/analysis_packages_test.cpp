// The package check over the sample media, with packages staged in the installer computer's media
// folder.
#include <gtest/gtest.h>

#include <map>

#include "analysis/analysis.h"
#include "analysis/plan_testing.h"
#include "foundation/registry_access.h"
#include "platform/files.h"
#include "repository/component.h"

namespace {

constexpr const wchar_t* kVod = L"zelt.soln.vod.server";
constexpr const wchar_t* kZizod = L"zelt.soln.zizod.server";
constexpr const wchar_t* kMedia = L"C:\\Media";
using plan_testing::kDomain;
// The product codes the staged packages name.
constexpr const wchar_t* kRt = L"{00000000-0000-4000-8000-0000000000A1}";
constexpr const wchar_t* kVm = L"{00000000-0000-4000-8000-0000000000A2}";
constexpr const wchar_t* kFix = L"{00000000-0000-4000-8000-0000000000A3}";
constexpr const wchar_t* kCon = L"{00000000-0000-4000-8000-0000000000A4}";
constexpr const wchar_t* kRulo = L"{00000000-0000-4000-8000-0000000000A5}";

// FRESH1 (x64, Windows Server 2008 R2) with both servers chosen; the media folder of the
// installer computer holds the x64 and common packages only. The replication package exists but
// names no product code.
class PackageCheck : public plan_testing::PlanTest {
protected:
    void SetUp() override {
        PlanTest::SetUp();
        discover(L"FRESH1");
        solutions(L"FRESH1", {kVod, kZizod});
        ASSERT_EQ(
            RegistryAccess().Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, 1, L"SOFTWARE\\Calvory\\Mirel",
                                           L"SourcePath", kMedia, 0xF003F),
            0u);
        stage(L"x64\\Runtime\\mrlrt_x64.exe", kRt);
        stage(L"x64\\VolumeManager\\vmbase_x64.msi", kVm);
        stage(L"x64\\Hotfixes\\vmbase_x64_hf1.msp", kFix);
        stage(L"Common\\Console\\mirelconsole.msi", kCon);
        stage(L"x64\\Cluster\\rulo_x64.msi", kRulo);
        stage(L"x64\\Replication\\nrp_x64.msi", L"");
        for (DbKey* c : repo_.getComponents(3)) mediaGuid_[c->getName()] = asComponent(c).getGuid();
    }

    static std::wstring packagePath(const std::wstring& relative) {
        return std::wstring(kMedia) + L"\\Packages\\" + relative;
    }
    static void stage(const std::wstring& relative, const std::wstring& code) {
        const std::wstring path = packagePath(relative);
        ASSERT_EQ(plat::createDirectories(path.substr(0, path.rfind(L'\\'))), 0u);
        ASSERT_EQ(
            plat::writeFile(path, code.empty() ? std::string("product_name = Replication\n")
                                               : "product_code = " + plat::toUtf8(code) + "\n"),
            0u);
    }

    std::wstring guid(const wchar_t* component) {
        return asComponent(this->component(component)).getGuid();
    }
    // The Guid the media description gave the component (untouched by the check).
    std::wstring mediaGuid(const wchar_t* component) { return mediaGuid_.at(component); }

    std::map<std::wstring, std::wstring> mediaGuid_;
};

}  // namespace

TEST_F(PackageCheck, ProductCodesOfEverySupportedComponent) {
    CAnalysis analysis;
    analysis.SetNode(kDomain, L"FRESH1");
    std::wstring package = L"old";
    ASSERT_EQ(analysis.CheckPackages(L"FRESH1", package), 0);
    EXPECT_TRUE(package.empty());
    struct Case {
        const wchar_t* component;
        const wchar_t* code;  // null: the media's Guid stays
    } cases[] = {
        {L"zelt.comp.runtime.x64", kRt},
        {L"zelt.comp.vm.x64", kVm},
        {L"zelt.comp.vmfix.x64", kFix},
        {L"zelt.comp.console", kCon},
        {L"zelt.comp.rulo.x64", kRulo},  // only the second solution has it
        {L"zelt.comp.mpl.x64", kVm},     // options the user did not select
        {L"zelt.comp.snap.x64", kVm},
        {L"zelt.comp.wac.x64", kRulo},
        {L"zelt.comp.nrp.x64", nullptr},  // the package names no product code
        // Not for this node: their packages are not even staged.
        {L"zelt.comp.runtime.x86", nullptr},
        {L"zelt.comp.vm.ia64", nullptr},
        {L"zelt.comp.rulo.x86", nullptr},
    };
    for (const Case& c : cases)
        EXPECT_EQ(guid(c.component), c.code ? std::wstring(c.code) : mediaGuid(c.component))
            << plat::toUtf8(c.component);
}

TEST_F(PackageCheck, AMissingPackageStopsTheCheckWithItsPath) {
    ASSERT_EQ(plat::deleteFile(packagePath(L"x64\\Cluster\\rulo_x64.msi")), 0u);
    CAnalysis analysis;
    analysis.SetNode(kDomain, L"FRESH1");
    std::wstring package;
    EXPECT_EQ(analysis.CheckPackages(L"FRESH1", package), int(0xC009007E));
    EXPECT_EQ(package, packagePath(L"x64\\Cluster\\rulo_x64.msi"));
    // What came before keeps its code; what comes after was not visited.
    EXPECT_EQ(guid(L"zelt.comp.console"), kCon);
    EXPECT_EQ(guid(L"zelt.comp.nrp.x64"), mediaGuid(L"zelt.comp.nrp.x64"));
    EXPECT_EQ(guid(L"zelt.comp.wac.x64"), mediaGuid(L"zelt.comp.wac.x64"));

    // The folder as the run records it, with its final "\": the path has single separators.
    ASSERT_EQ(
        RegistryAccess().Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, 1, L"SOFTWARE\\Calvory\\Mirel",
                                       L"SourcePath", std::wstring(kMedia) + L"\\", 0xF003F),
        0u);
    EXPECT_EQ(analysis.CheckPackages(L"FRESH1", package), int(0xC009007E));
    EXPECT_EQ(package, packagePath(L"x64\\Cluster\\rulo_x64.msi"));
}

TEST_F(PackageCheck, SolutionsOfTheObjectsNodeFactsOfTheNamedOne) {
    // The solutions are those of the object's node; the platform facts those of the node named
    // in the call: an x64 node's solutions checked with the facts of an unknown node (every
    // list admits it) need the IA64 and x86 packages too.
    CAnalysis analysis;
    analysis.SetNode(kDomain, L"FRESH1");
    std::wstring package;
    EXPECT_EQ(analysis.CheckPackages(L"NOSUCH", package), int(0xC009007E));
    EXPECT_EQ(package, packagePath(L"IA64\\Runtime\\mrlrt_ia64.exe"));

    // No solution for the object's node: the package text stays.
    CAnalysis other;
    other.SetNode(kDomain, L"LEGACY1");
    package = L"kept";
    EXPECT_EQ(other.CheckPackages(L"FRESH1", package), int(0xC0030001));
    EXPECT_EQ(package, L"kept");

    // Without user input nothing is checked.
    repo_.getKey(L"UserInput")->destroy();
    EXPECT_EQ(other.CheckPackages(L"FRESH1", package), 0);
    EXPECT_TRUE(package.empty());
}
