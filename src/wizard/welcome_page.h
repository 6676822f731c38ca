// The welcome page, first page of the sequences of every install mode but 2 (template 16020): it
// greets the user with the title of what is installed or removed, names the prerequisites, sets
// the main dialog's two links and offers the copyright notice behind Misc. It writes nothing.
// InstallWelcomeStart only relabels Misc "Copy&right" whenever it is shown; the sequences use it.
#pragma once

#include <cstdint>
#include <string>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"

class CInstSkinnedMainDlg;

class InstallWelcome : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 16020;
    enum : int {
        kBackground = 1075,
        kGreeting = 4464,
        kGuide = 4465,
        kPrereqTitle = 4466,
        kExitApps = 4467,
        kOtherPrereqs = 4468,
        kOSPrereqs = 4469,
        kExitAppsIcon = 4480,
        kSpareIcon = 4481,
        kOSIcon = 4482,
    };
    static constexpr std::uint32_t kPrereqIcon = 13074, kBackgroundBitmap = 1095;

    explicit InstallWelcome(CInstMainDlg* owner = nullptr);
    ~InstallWelcome() override;

    // The copyright box.
    void MiscButton() override;

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    virtual void OnShowWindow(bool show);
    CInstSkinnedMainDlg* Frame() const;

    plat::ui::HWND m_stcBackground = nullptr, m_stcGreeting = nullptr, m_stcGuide = nullptr,
                   m_stcPrereqTitle = nullptr, m_stcExitApps = nullptr, m_stcOtherPrereqs = nullptr,
                   m_stcExitAppsIcon = nullptr, m_stcSpareIcon = nullptr, m_stcOSIcon = nullptr,
                   m_stcOSPrereqs = nullptr;
    std::wstring m_Title;
    std::wstring m_SubTitle;

private:
    plat::ui::HBITMAP m_Background = nullptr;
    plat::ui::HICON m_Icon = nullptr;
};

class InstallWelcomeStart : public InstallWelcome {
public:
    static constexpr std::uint32_t kCopyrightString = 4005;
    explicit InstallWelcomeStart(CInstMainDlg* owner = nullptr) : InstallWelcome(owner) {}

protected:
    void OnShowWindow(bool show) override;
};

// Restores the window unless it is maximised and brings it to the foreground.
void BringDialogToForeground(plat::ui::HWND window);
