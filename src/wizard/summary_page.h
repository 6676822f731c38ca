// CDlgMirelSummaryInfo: the summary page (template 13053). Every showing writes the install plan
// of each host of the user's input ("<host>-install.xml", domain by domain, host by host) and the
// report of the user's selections ("mirelReport.htm"), both in the running program's folder, and
// shows the report in the frame's browser over the placeholder box. Misc prints the report; Next,
// captioned after the operation, adds the per-host status rows to the report on the way to the
// progress page.
#pragma once

#include <cstdint>
#include <string>

#include "frame/inst_dialog.h"
#include "frame/zr_web_browser.h"
#include "platform/ui/types.h"

class CDlgMirelSummaryInfo : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13053;
    enum : int { kInstruction = 4399, kHeading = 4415, kReportBox = 4457 };
    static constexpr const wchar_t* kReportFile = L"mirelReport.htm";

    explicit CDlgMirelSummaryInfo(CInstMainDlg* mainDialog = nullptr,
                                  CInstValueList* valueList = nullptr);
    ~CDlgMirelSummaryInfo() override;

    int ValidateData(int code) override;
    // Prints the report shown in the browser.
    void MiscButton() override;
    bool Pass() override;

    // The plans of every host; the first failure names its host in a box, disables Next and
    // leaves the hosts after it without a plan.
    void GenerateInstallXml();
    // Writes the report and attaches it to the repository as Report.
    void GenerateReport();
    // The first report, and the browser over the placeholder showing it.
    void LoadReportRTF();

    CZrWebBrowser& Browser() { return m_Browser; }
    // The report's full path in the program's folder.
    static std::wstring ReportPath();

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool shown);

private:
    // Replaces the repository's Report with a new one written to the report file: whether the
    // file was written (a failure is told in a box naming the file).
    bool WriteReport();
    int ShowMessage(const std::wstring& text);

    plat::ui::HWND m_stcInstruction = nullptr, m_stcHeading = nullptr, m_edtReport = nullptr;
    std::wstring m_ReportText;
    CZrWebBrowser m_Browser;
    int m_InstallMode = 1;
    bool m_bFirstShowing = true;
    bool m_bReportWritten = false;
    // Whether the browser shows the report file (not the blank page left by a failed write).
    bool m_bBrowserOnReport = false;
};
