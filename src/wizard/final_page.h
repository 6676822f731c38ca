// The final page, last page of every sequence (template 13078): it thanks the user, says whether
// Finish also reboots the local computer, shows the post-install instructions and opens log
// files in the text viewer (Misc, "View log files"). Finish refuses to end the wizard while a
// viewer is open, asks before rebooting the local computer when that is due, or, when the
// operation failed on the local computer, offers to go back to the report instead of ending.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/inst_dialog.h"
#include "platform/process.h"
#include "platform/ui/types.h"

class CInstSkinnedMainDlg;

class CDlgFinalAndLocalReboot : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13078;
    enum : int {
        kThankYou = 4492,
        kFinishText = 4493,
        kRebootNote = 4495,
        kInstructions = 4494,
        kNews = 4491,
    };
    static constexpr const wchar_t* kViewer = L"notepad.exe";
    static constexpr const wchar_t* kTraceLog = L"MirelTrace.log";
    static constexpr const wchar_t* kLogFilter = L"Log Files (*.log)|*.log|All Files (*.*)|*.*||";

    explicit CDlgFinalAndLocalReboot(CInstMainDlg* owner = nullptr);
    ~CDlgFinalAndLocalReboot() override;

    int ValidateData(int code) override;
    // View log files: the open-file dialog, then a viewer on the chosen file.
    void MiscButton() override;
    int PreProcessButton(int) override { return 0; }
    // Refreshes the titles and the install mode; passed in install mode 8.
    bool Pass() override;

    // False while a viewer started here still runs; ended viewers are let go.
    bool CanExitProgram();
    // Whether the computer is one of UserInput's hosts: 0, or 0xC003000B / 0x400100A8 with the
    // flag set (the caller then counts the computer as installing).
    int isLocalComputerInstalling(const std::wstring& computer, bool& installing);
    void SetBoldFont(plat::ui::HWND control);

    // The viewers still kept (tests end one as a user closing its window would).
    std::vector<plat::Process>& Viewers() { return m_Viewers; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool show);
    // Whether Finish reboots the local computer: a selected solution requires it and the run is
    // a maintenance run or includes the local computer.
    bool RebootDue() const;
    CInstSkinnedMainDlg* Frame() const;

    plat::ui::HWND m_stcThankYou = nullptr, m_stcFinish = nullptr, m_stcRebootNote = nullptr,
                   m_stcInstructions = nullptr, m_chkNews = nullptr;
    std::wstring m_Title;
    std::wstring m_SubTitle;
    std::wstring m_ComputerName;
    std::int32_t m_nInstallMode = 1;
    bool m_bLocalInstalling = false;
    // Viewers started by Misc; no fixed limit.
    std::vector<plat::Process> m_Viewers;

private:
    plat::ui::HFONT m_BoldFont = nullptr;
};
