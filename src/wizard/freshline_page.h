// CDlgFreshline: the update-service page of the maintenance sequence (template 16160), shown only
// in install mode 8. Automatic update On or Off and the mode Express or Interactive are read from
// and stored, on leaving the page, as properties of the first selected solution in the update
// service's product registration; a check box runs the update program FrlAll when the page is
// left.
#pragma once

#include <cstdint>
#include <string>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"

class CDlgFreshline : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 16160;
    static constexpr int kAutoCaption = 4521, kModeCaption = 4517, kHeader = 4523, kOn = 4520,
                         kOff = 4519, kExpress = 4515, kInteractive = 4516, kCheckNow = 4518;
    // Update modes: Express ("SILENT") and Interactive ("NOISY").
    static constexpr int kExpressMode = 3, kInteractiveMode = 0;

    explicit CDlgFreshline(CInstMainDlg* mainDialog = nullptr, CInstValueList* valueList = nullptr);

    // Stores both settings (whatever the button); with the check box set asks before it starts
    // the update program: Yes moves on (0), No stays (1).
    int ValidateData(int code) override;
    void MiscButton() override;
    int PreProcessButton(int code) override;
    // Skipped unless UserInput's install mode is 8.
    bool Pass() override;
    int SetInstallerHandle(plat::MSIHANDLE handle) override;
    int OnBroadcast(std::intptr_t value) override;
    int SetParamTable(CCmdLineParams* params) override;
    int OnParamsProcessed(CCmdLineParams* params) override;

    // The settings of the first selected solution; without one nothing is read or written and
    // the readers answer off and 0.
    void EnableAutoFreshline(bool on);
    bool AutoFreshlineIsEnabled();
    void SetUpdateMode(int mode);
    int GetUpdateMode();
    // The update service's registration object, one COM use around each call: its result.
    std::int32_t SetFreshlineProductProperty(const std::wstring& name, const std::wstring& value,
                                             const std::wstring& productGuid);
    std::int32_t GetFreshlineProductProperty(const std::wstring& name, std::wstring& value,
                                             const std::wstring& productGuid);
    // Starts the update program of the local computer's program-files folder, not waiting.
    void LaunchFrlAll();

protected:
    bool OnInitDialog() override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool shown);

private:
    void ChooseAuto(bool on);
    void ChooseMode(bool express);
    // The Guid of the first selected solution, empty without one.
    std::wstring ProductGuid() const;

    plat::ui::HWND m_stcAuto = nullptr, m_stcMode = nullptr, m_stcHeader = nullptr,
                   m_radOn = nullptr, m_radOff = nullptr, m_radExpress = nullptr,
                   m_radInteractive = nullptr, m_chkCheckNow = nullptr;
    std::wstring m_Title, m_SubTitle;
};
