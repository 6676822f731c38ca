// Shared set-up of the validation and summary page tests: the chosen computers as the earlier
// pages leave them (UserInput hosts with the solution and install folder, node objects under
// Hosts), the media's packages where the package check looks for them, and a page to come from
// and go to. Header only; tests include it.
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/discovery.h"
#include "engine/zr_node.h"
#include "foundation/registry_access.h"
#include "platform/files.h"
#include "platform/text.h"
#include "repository/component.h"
#include "repository/discovery_info.h"
#include "repository/prodinfo_testing.h"
#include "repository/solution.h"
#include "repository/solution_option.h"
#include "wizard/gui_util.h"
#include "wizard/page_fixture_testing.h"

namespace wizardtest {

inline constexpr const wchar_t* kVod = L"zelt.soln.vod.server";
inline constexpr const wchar_t* kMedia = L"C:\\Media";

// A page of no interest before or after the page under test.
class OtherPage : public CInstChildDialog {
public:
    explicit OtherPage(std::uint32_t templateId) : CInstChildDialog(templateId, nullptr, nullptr) {}
};

class ChosenNodesTest : public PageTest {
protected:
    void SetUp() override {
        PageTest::SetUp();
        if (DbKey* s = repo_.getKey(std::wstring(L"Solutions\\") + kVod))
            s->setIntProperty(L"Selected", 1);
        // As the installer entry records it.
        repo_.setStringProperty(L"StartTime", L"12/14/2026 09:30:00");
        StageMedia();
    }

    // The packages of the media as the package check finds them: the media folder of the
    // installer's registry key on the local computer, each package naming its product code.
    void StageMedia() {
        ASSERT_EQ(
            RegistryAccess().Reg_WriteItem(plat::HKEY_LOCAL_MACHINE, 1, L"SOFTWARE\\Calvory\\Mirel",
                                           L"SourcePath", kMedia, 0xF003F),
            0u);
        ASSERT_NO_FATAL_FAILURE(prodinfo_testing::stagePackageFiles(repo_, kMedia));
    }

    // A computer the user chose, as the selection and options pages leave it.
    void Choose(const std::wstring& name, const std::wstring& domain = L"CORP") {
        ui().addHost(name, domain, false);
        repo_.setHostSolutions(name, {kVod});
        ui().setInstallPath(name, L"C:\\Program Files\\Calvory\\Mirel");
        if (!repo_.getKey(L"Hosts\\" + name)) {
            auto* node = new zrNode(name, domain);
            node->SetSelected(1);
            ASSERT_TRUE(repo_.addKeyAt(L"Hosts", node));
        }
    }
    // Mode 2 shows the page only when an option is added: one the node does not have.
    void AddAnOption(const std::wstring& node) {
        DiscoveryInfo info;
        ASSERT_EQ(Discovery().Discover(L"WORKGROUP", node, &info, kPhaseAll, false), 0);
        const std::wstring mpl = L"zelt.soln.opt.mpl";
        repo_.setHostSolutionOptions(node, kVod, {mpl});
        if (DbKey* o = repo_.getSolutionOption(mpl, kVod)) asSolutionOption(o).setSelected(true);
        ASSERT_TRUE(CGUIUtil().IsAnyOptionChanged());
    }
    std::vector<std::wstring> Hosts() {
        std::vector<std::wstring> out;
        if (DbKey* hosts = repo_.getKey(L"UserInput\\Hosts"))
            for (DbKey* k : hosts->children()) out.push_back(k->getName());
        return out;
    }
    zrNode* NodeObject(const std::wstring& name) {
        return dynamic_cast<zrNode*>(repo_.getKey(L"Hosts\\" + name));
    }

    // Adds keys to a node's hive file of the sample domain, before its end line.
    void AddToHive(const std::wstring& node, const std::string& lines) {
        const auto path = sim_.root() / "nodes" / plat::toUtf8(node) / "registry" / "HKLM.reg";
        std::stringstream in;
        in << std::ifstream(path).rdbuf();
        std::string text = in.str();
        const std::size_t end = text.rfind("; end of registry hive");
        ASSERT_NE(end, std::string::npos);
        text.insert(end, lines + "\n");
        std::ofstream(path, std::ios::trunc) << text;
    }
    // Helmview 2.0 installed: the install check warns about it.
    void InstallHelmview(const std::wstring& node) {
        AddToHive(node,
                  "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Calvory\\Helmview]\n"
                  "\"Version\"=sz:2.0.00104\n"
                  "\"InstallDir\"=sz:C:\\\\Program Files\\\\Calvory\\\\Helmview\n"
                  "\"ProductCode\"=sz:{81F2C6A9-4D3E-4B70-9C15-E62A7B8D0F34}\n");
    }
    // A copy of FRESH1 under another name and address.
    void CopyFresh(const std::string& name, int address) {
        namespace fs = std::filesystem;
        const fs::path nodes = sim_.root() / "nodes";
        fs::copy(nodes / "FRESH1", nodes / name, fs::copy_options::recursive);
        for (const char* file : {"node.conf", "facts.conf", "registry/HKLM.reg"}) {
            const fs::path path = nodes / name / file;
            std::stringstream in;
            in << std::ifstream(path).rdbuf();
            std::string text = in.str();
            for (std::size_t at; (at = text.find("FRESH1")) != std::string::npos;)
                text.replace(at, 6, name);
            const std::string address5 = "address = 127.0.1.5";
            if (std::size_t at = text.find(address5); at != std::string::npos)
                text.replace(at, address5.size(), "address = 127.0.1." + std::to_string(address));
            std::ofstream(path, std::ios::trunc) << text;
        }
    }
};

}  // namespace wizardtest
