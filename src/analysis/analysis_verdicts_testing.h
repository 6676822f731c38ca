// Fixture of the verdict tests: the node N1 of the check fixture, with drive C: (10 GB free) as
// its system drive, its key below Hosts, and a small product description:
//
//   S "Server" 1.0 and T "Tools" 1.0, both re-installable and selected; S installs the component
//   c (package Pkg\c.msi below the media folder C:\Media of the installer computer).
//
// A test adds product lists, checks and options with merge(), records the user's choices with
// choose() and gives N1 its installed software with software(). The user input records N1 under
// WORKGROUP with the install folder C:\App.
#pragma once

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/analysis.h"
#include "analysis/analysis_checks_testing.h"
#include "foundation/messages.h"
#include "foundation/registry_access.h"
#include "platform/files.h"

namespace verdicts_testing {

inline std::wstring text(std::uint32_t id) { return FormatResourceMessage(id); }

// The paragraph of a failed service entry whose MsgID is kServiceMsgId.
constexpr const wchar_t* kServiceMsgId = L"1074331765";  // 0x40090075
inline std::wstring serviceParagraph() { return text(0x40090075); }

// A service entry of a SystemChecks key: the service Gone, which no node has, in the mode;
// type 0 error, 1 warning. Each entry needs a name of its own (keys of one name merge).
inline std::wstring missingServiceEntry(std::wstring_view name, int mode, int type) {
    return L"<_" + std::wstring(name) + L"_ _Name_=\"Service\" _Mode_=\"" + std::to_wstring(mode) +
           L"\" _Value_=\"1\" _Type_=\"" + std::to_wstring(type) +
           L"\" _Param1_=\"Gone\" _Param2_=\"NOTINSTALLED\" _MsgID_=\"" + kServiceMsgId +
           L"\"></_" + std::wstring(name) + L"_>";
}

// This installer's record of S 1.0 on the node.
constexpr const wchar_t* kServerInstalled =
    L"<_Calvory_><_Mirel_><_REL_><_Solutions_><_S_ _Version_=\"1.0\" "
    L"_InstallStatus_=\"Complete\"></_S_></_Solutions_></_REL_></_Mirel_></_Calvory_>";

class Verdicts : public checks_testing::NodeFacts {
protected:
    void SetUp() override {
        NodeFacts::SetUp();
        ASSERT_TRUE(repo_.addKey(L"Hosts\\N1"));
        load(
            L"<_R_><_Solutions_>"
            L"<_S_ _SolutionID_=\"S\" _Version_=\"1.0\" _DisplayTitle_=\"Server\" "
            L"_ReInstallable_=\"1\" _Selected_=\"1\"><_Components_ _Comp01_=\"c\">"
            L"</_Components_></_S_>"
            L"<_T_ _SolutionID_=\"T\" _Version_=\"1.0\" _DisplayTitle_=\"Tools\" "
            L"_ReInstallable_=\"1\" _Selected_=\"1\"></_T_></_Solutions_>"
            L"<_Components_><_c_ _SourcePath_=\"Pkg\" _PackageName_=\"c.msi\"></_c_>"
            L"</_Components_><_InstallSequence_ _c_=\"10\"></_InstallSequence_></_R_>");
        ASSERT_EQ(
            RegistryAccess().Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, 1, L"SOFTWARE\\Calvory\\Mirel",
                                           L"SourcePath", L"C:\\Media", 0xF003F),
            0u);
        software(L"");
    }

    // N1's discovered software (children of its Software key) beside its drive.
    void software(std::wstring_view children) { facts({{L"C:", 10737418240ull}}, children); }
    // N1's discovered drives (the first the system drive) and software.
    void facts(const std::vector<std::pair<std::wstring, std::uint64_t>>& drives,
               std::wstring_view software) {
        std::wstring disks;
        for (const auto& [id, free] : drives)
            disks += L"<_" + id + L"_ _DiskSpaceAvail_=\"" + std::to_wstring(free) + L"\"></_" +
                     id + L"_>";
        nodeWith(L"_OSDrive_=\"" + drives.front().first + L"\"",
                 L"<_Disks_>" + disks + L"</_Disks_><_Software_>" + std::wstring(software) +
                     L"</_Software_>");
    }
    // Keys merged into the repository: the text's root stands for the repository root.
    void merge(std::wstring_view text) { load(text); }
    // Keys merged into the solution's key.
    void solutionWith(std::wstring_view id, std::wstring_view children) {
        merge(L"<_R_><_Solutions_><_" + std::wstring(id) + L"_>" + std::wstring(children) + L"</_" +
              std::wstring(id) + L"_></_Solutions_></_R_>");
    }
    // The install mode, N1's solutions and its install folder.
    void choose(int mode, const std::vector<std::wstring>& ids,
                const std::wstring& folder = L"C:\\App") {
        chose(L"N1", ids);
        repo_.getUserInput().setInstallMode(mode);
        repo_.getUserInput().setInstallPath(L"N1", folder);
    }
    // N1's service database: each line "name start_type state".
    void services(std::string_view conf) {
        std::ofstream(sim_.node(L"N1").dir() / "state" / "services.conf") << conf;
    }
    void installerServiceDisabled() {
        services("[service]\nname = msiserver\nstart_type = 4\nstate = 1\n");
    }
    // The package of c in the media folder, with a product code or missing.
    static void package(bool present) {
        const std::wstring path = L"C:\\Media\\Pkg\\c.msi";
        if (present) {
            ASSERT_EQ(plat::createDirectories(L"C:\\Media\\Pkg"), 0u);
            ASSERT_EQ(plat::writeFile(path, "product_code = {C}\n"), 0u);
        } else {
            (void)plat::deleteFile(path);
        }
    }

    // A value of N1's Analysis key; "-" when the key or the value is missing.
    std::wstring value(const wchar_t* name) const {
        const DbKey* key = repo_.getKey(L"Hosts\\N1\\Analysis");
        std::wstring v = L"-";
        if (key) (void)key->getStringProperty(name, v);
        return v;
    }
    void setValue(const wchar_t* name, const std::wstring& v) {
        repo_.addKey(L"Hosts\\N1\\Analysis")->setStringProperty(name, v);
    }
};

}  // namespace verdicts_testing
