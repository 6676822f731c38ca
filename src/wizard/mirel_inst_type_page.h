// CDlgMirelInstType: a page offering the client component as an install type and showing the
// disk space the selected components and the installer's cache need (template 13037). No page
// table of the installer holds it; a table that does shows it as described here.
#pragma once

#include <cstdint>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"

class CDlgMirelInstType : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13037;
    static constexpr int kChinese = 4451, kFrench = 3629, kClient = 4318, kJapanese = 4317,
                         kDescription = 4316, kHint = 4314, kSpace = 4467;

    explicit CDlgMirelInstType(CInstMainDlg* mainDialog = nullptr,
                               CInstValueList* valueList = nullptr);
    ~CDlgMirelInstType() override;

    int ValidateData(int code) override;
    void MiscButton() override;
    int PreProcessButton(int code) override;
    // Skipped unless a selected solution has options.
    bool Pass() override;
    int SetInstallerHandle(plat::MSIHANDLE handle) override;
    int OnBroadcast(std::intptr_t value) override;
    int SetParamTable(CCmdLineParams* params) override;
    int OnParamsProcessed(CCmdLineParams* params) override;

    // The selected components' DiskSpaceRequired plus the installer's cache (the language-pack
    // cache when the first selected solution is a language pack, else the base cache), in MB.
    double CaculatedTotalSpaceRequired();
    void UpdateSpaceRequiredText();

protected:
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool shown);
    void OnClientInstallType();

private:
    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    plat::ui::HWND m_chkChinese = nullptr, m_chkFrench = nullptr, m_chkClient = nullptr,
                   m_chkJapanese = nullptr, m_stcDescription = nullptr, m_stcHint = nullptr,
                   m_stcSpace = nullptr;
};
