// The page test fixture: the installer's skinned wizard window (CInstSkinnedMainDlg) running a
// page table on a GUI thread of the window-model harness, over a copy of the sample domain
// (MASTER is this process) and a program folder made from the staged media: the settings files,
// the frame's module, the product description and the discovery task list. The repository
// (MirelDb) is loaded from that product description with UserInput in install mode 1; the
// language module is the staged enu one, whose page templates the pages load.
//
//   class MyPageTest : public wizardtest::PageTest {};
//   TEST_F(MyPageTest, Next) {
//       MyPage page;
//       DlgSequenceEntry table[] = {{BeginPosition, &page, EndPosition, 0, nullptr}, {}};
//       Run(table);                      // the wizard shows the first page
//       h.setText(4409, L"NODE1");       // h: the harness, driving the GUI thread
//       Next();                          // the frame's Next button
//       End();                           // before the pages go away
//   }
//
// A test that wants a domain of its own overrides MakeDomain (the builder sim_ is empty then).
// Header only; tests include it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "foundation/dbkey.h"
#include "foundation/messages.h"
#include "frame/frame_dialog.h"
#include "frame/inst_sequence.h"
#include "frame/inst_skinned_main_dlg.h"
#include "frame/resource_loaders.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/text.h"
#include "platform/ui/harness_testing.h"
#include "platform/ui/window.h"
#include "repository/repository.h"

namespace wizardtest {

namespace fs = std::filesystem;

inline fs::path mediaPath() { return fs::path(MIREL_TEST_MEDIA_DIR); }
inline std::wstring mediaDir() { return plat::fromUtf8(MIREL_TEST_MEDIA_DIR); }

// Sets the product key's InstallerLanguage on the current node: a string, a number, or removed.
inline void InstallerLanguage(const wchar_t* text, bool asNumber = false) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyEx(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel",
                                   plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0u);
    if (!text) {
        // Gone or never there: either way the node is without it.
        (void)plat::RegDeleteValue(key, L"InstallerLanguage");
    } else if (asNumber) {
        std::uint32_t v = std::uint32_t(std::wcstoul(text, nullptr, 10));
        EXPECT_EQ(plat::RegSetValueEx(key, L"InstallerLanguage", plat::REG_DWORD, &v, 4), 0u);
    } else {
        std::string data = plat::regStringData(text);
        EXPECT_EQ(plat::RegSetValueEx(key, L"InstallerLanguage", plat::REG_SZ, data.data(),
                                      std::uint32_t(data.size())),
                  0u);
    }
    plat::RegCloseKey(key);
}

class PageTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(loadMessageLibrary(L"lexicon.dll", mediaDir() + L"/enu"), 0u);
    }

    void SetUp() override {
        MakeDomain();
        // The installer folder, which "RELEASE=Installer" names as the release folder too, as on
        // the sample media: a run's program reaches no host folder beside its own.
        programDir_ = sim_.root() / "Installer";
        fs::create_directories(programDir_);
        for (const char* file : {"settings.xml", "settings_ja.xml", "IfLexicon.so",
                                 "productInformation.xml", "discovery.xml"})
            fs::copy_file(mediaPath() / file, programDir_ / file,
                          fs::copy_options::overwrite_existing);
        if (const char* old = ::getenv("MIREL_PROGRAM_DIR")) oldProgramDir_ = old;
        ::setenv("MIREL_PROGRAM_DIR", programDir_.c_str(), 1);
        SetLanguageResourceName(mediaDir() + L"/enu/lexicon.so");
        savedDb_ = MirelDb;
        MirelDb = &repo_;
        ASSERT_EQ(repo_.initFromProdInfoXML(nullptr, programFolder().c_str(), nullptr), 0);
        ui().setInstallMode(1);
    }

    void TearDown() override {
        if (seq_) End();
        FreeLanguageResources();
        MirelDb = savedDb_;
        if (oldProgramDir_)
            ::setenv("MIREL_PROGRAM_DIR", oldProgramDir_->c_str(), 1);
        else
            ::unsetenv("MIREL_PROGRAM_DIR");
    }

    // A copy of the sample domain of the source tree.
    virtual void MakeDomain() {
        const fs::path root = sim_.root();
        fs::remove_all(root / "nodes");
        fs::remove_all(root / "domains");
        fs::copy(fs::path(MIREL_TEST_SOURCE_ROOT) / "sim", root,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }

    // A copy of the media's packages where "RELEASE=Installer" points (the program's folder), so
    // that the package check accepts the chosen computers. A copy, not a link: the check opens
    // each package without sharing, and other tests read the build's packages meanwhile.
    void StageReleasePackages() {
        if (fs::is_symlink(programDir_ / "Packages")) fs::remove(programDir_ / "Packages");
        fs::copy(mediaPath() / "Packages", programDir_ / "Packages",
                 fs::copy_options::recursive | fs::copy_options::skip_existing);
    }

    // Puts top-level lines at the head of a node's node.conf (a fault switch on a node of the
    // sample domain, whose files the builder does not know).
    void nodeConf(const std::wstring& node, const std::string& lines) {
        const fs::path file = sim_.root() / "nodes" / plat::toUtf8(node) / "node.conf";
        std::stringstream old;
        old << std::ifstream(file).rdbuf();
        std::ofstream(file, std::ios::trunc) << lines << "\n" << old.str();
    }

    // Runs the skinned wizard with the table (and a settings file of the program folder) on the
    // harness's GUI thread and waits until the first page is up.
    void Run(DlgSequenceEntry* table, const std::wstring& settingsFile = L"settings.xml") {
        dlg_ = std::make_unique<CInstSkinnedMainDlg>(nullptr, nullptr,
                                                     programFolder() + L"\\" + settingsFile, 0);
        ASSERT_EQ(dlg_->InitFailed(), 0);
        tmpl_ = CInstSkinnedMainDlg::GetDialogTemplate();
        ASSERT_NE(tmpl_, nullptr);
        dlg_->InitModalIndirect(tmpl_);
        // As the entry makes it: the sequence that keeps the wizard's result.
        seq_ = std::make_unique<CMsiInstDlgSequence>(table, options_, dlg_.get());
        dlg_->SetSequence(seq_.get());
        h.start([this] { return int(seq_->Run()); });
        h.waitIdle();
    }
    // Ends a wizard still running (as its Cancel would, without the question) and the GUI thread:
    // the run's result. Call it before the pages of the table go away.
    int End() {
        if (!seq_) return -1;
        if (!h.finished()) h.onGui([this] { dlg_->EndDialog(2); });
        int result = h.join();
        if (tmpl_) FreeFrameDialogTemplate(tmpl_);
        tmpl_ = nullptr;
        seq_.reset();
        dlg_.reset();
        return result;
    }

    // The wizard window and its own controls (a page may hold a control of the same id).
    plat::ui::HWND Main() const { return dlg_ ? dlg_->GetSafeHwnd() : nullptr; }
    plat::ui::HWND Frame(int id) const { return plat::ui::getDlgItem(Main(), id); }
    void Next() { h.click(Frame(CInstSkinnedMainDlg::kNext)); }
    void Back() { h.click(Frame(CInstSkinnedMainDlg::kBack)); }
    CInstSkinnedMainDlg& Dialog() { return *dlg_; }
    CMsiInstDlgSequence& Sequence() { return *seq_; }

    UserInputView ui() { return repo_.getUserInput(); }
    std::wstring programFolder() const { return plat::fromUtf8(programDir_.string()); }
    // Discovery\<domain>\<node> of the repository, null when missing.
    DbKey* discoveryKey(const std::wstring& domain, const std::wstring& node) const {
        return repo_.getKey(L"Discovery\\" + domain + L"\\" + node);
    }

    plat::SimDomainBuilder sim_;
    MirelRepository repo_{L"Mirel"};
    fs::path programDir_;
    // The wizard outlives the harness, whose end stops the GUI thread.
    std::unique_ptr<CInstSkinnedMainDlg> dlg_;
    std::unique_ptr<CMsiInstDlgSequence> seq_;
    CmdLineParamEntry options_[2] = {{L"/TS:", L""}, {}};
    plat::ui::TestHarness h;

private:
    const plat::ui::DialogTemplate* tmpl_ = nullptr;
    MirelRepository* savedDb_ = nullptr;
    std::optional<std::string> oldProgramDir_;
};

}  // namespace wizardtest
