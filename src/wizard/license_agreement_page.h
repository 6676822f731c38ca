// CDlgLicenseAgreement: the wizard page that shows the end-user agreement of the media (template
// 16014), the language's LICENSE.HTM in an embedded browser over the page, with accept and decline
// choices: Next is possible only while the agreement is accepted; Misc prints it. The page writes
// nothing to the repository.
#pragma once

#include <cstdint>
#include <string>

#include "frame/inst_dialog.h"
#include "frame/zr_web_browser.h"
#include "platform/ui/types.h"

class CDlgLicenseAgreement : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 16014;
    static constexpr int kHeader = 4476, kSubHeader = 4477, kAccept = 3877, kDecline = 3878,
                         kBrowserFrame = 3894;

    explicit CDlgLicenseAgreement(CInstMainDlg* mainDialog = nullptr,
                                  CInstValueList* valueList = nullptr);

    // Next (1) stays (1) while the agreement is declined; every other case moves on (0).
    int ValidateData(int code) override;
    // Prints the agreement with an empty header and a one-blank footer.
    void MiscButton() override;
    int PreProcessButton(int code) override;
    bool Pass() override;
    int SetInstallerHandle(plat::MSIHANDLE handle) override;
    int OnBroadcast(std::intptr_t value) override;
    int SetParamTable(CCmdLineParams* params) override;
    int OnParamsProcessed(CCmdLineParams* params) override;

    // The agreement of the installer's language (jpn for 1041, else enu) beside the program,
    // shown in the browser over the frame control.
    void LoadLicenseRTF();
    // The folder of the running program's file, without a final "\".
    void GetProcessDirectory(std::wstring& folder);

    CZrWebBrowser& Browser() { return m_Browser; }

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool shown);

private:
    void Choose(bool accept);

    plat::ui::HWND m_stcHeader = nullptr, m_stcSubHeader = nullptr, m_radAccept = nullptr,
                   m_radDecline = nullptr;
    CZrWebBrowser m_Browser;
};
