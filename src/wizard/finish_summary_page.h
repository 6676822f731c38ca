// CMirelFinishSummary: the finish summary page (template 13062), after the progress page. When its
// window is made it writes the report the progress page completed (the repository's Report) as
// "mirelReport.htm" in the running program's folder and shows that file in the frame's browser;
// Misc prints it. Back and Cancel are off: the operation is over.
//
// LoadPageString: a string of the language library, for pages that want one by id.
#pragma once

#include <cstdint>
#include <string>

#include "frame/inst_dialog.h"
#include "frame/zr_web_browser.h"
#include "platform/ui/types.h"

// The string of that id (at most 1,023 characters, as a page's buffer holds); its length.
int LoadPageString(std::uint32_t id, std::wstring& text);

class CMirelFinishSummary : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13062;
    enum : int { kHeading = 4439, kReportBox = 4458 };

    explicit CMirelFinishSummary(CInstMainDlg* mainDialog = nullptr,
                                 CInstValueList* valueList = nullptr);
    ~CMirelFinishSummary() override;

    int ValidateData(int) override { return 0; }
    // Prints the shown report.
    void MiscButton() override;
    bool Pass() override;

    // Writes the repository's Report to the program's folder and shows it; nothing without one.
    void LoadReportRTF();

    CZrWebBrowser& Browser() { return m_Browser; }
    int InstallMode() const { return m_InstallMode; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool shown);

private:
    plat::ui::HWND m_stcHeading = nullptr, m_edtReport = nullptr;
    std::wstring m_ReportText;
    CZrWebBrowser m_Browser;
    int m_InstallMode = 1;
};
