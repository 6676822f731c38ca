// The maintenance choice page, first page of the sequence of install mode 2 (template 13065): the
// update service, Repair, or Add or Remove for the product installed on the local computer. The
// choice becomes UserInput's install mode at once; the first Next with Repair or Add or Remove
// sets the local computer up as the run's node ("WORKGROUP"), and every Next with Add or Remove
// records which options of the selected solutions are installed there.
#pragma once

#include <cstdint>
#include <string>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"

class CInstSkinnedMainDlg;

class CDlgMirelMaintenanceType : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13065;
    enum : int {
        kAddRemoveText = 4472,
        kRepairText = 4471,
        kLocalOnlyNote = 4475,
        kUpdateText = 4476,
        kAddRemove = 4469,
        kRepair = 4468,
        kUpdateService = 4474,
    };
    // Install modes and progress-step sets of the three choices.
    enum : int { kModeAddRemove = 2, kModeRepair = 4, kModeUpdate = 8 };
    enum : int { kStepsAddRemove = 2, kStepsRepair = 3, kStepsUpdate = 7 };
    static constexpr const wchar_t* kDomain = L"WORKGROUP";

    explicit CDlgMirelMaintenanceType(CInstMainDlg* owner = nullptr);

    int ValidateData(int code) override;
    void MiscButton() override {}
    int PreProcessButton(int) override { return 0; }
    // Refreshes whether the selected solutions have options; never skipped.
    bool Pass() override;

    bool UpdateInstallMode(int mode);
    int InitRepositoryValues();
    int SaveOptionInfoToRepository();
    int CreatZrNodeObject(const std::wstring& domain, const std::wstring& node);
    // The option of that id in the solution of that id (empty: the first over all solutions).
    int SetSolutionOptsInfoToRepository(const std::wstring& optionId, int installed, int available,
                                        const std::wstring& solutionId = {});

    bool IsFirstTime() const { return m_bFirstTime; }
    const std::wstring& NodeName() const { return m_NodeName; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool show);
    // Checks the choice, unchecks the other two and selects its progress-step set.
    void Choose(int id);
    CInstSkinnedMainDlg* Frame() const;

    plat::ui::HWND m_stcAddRemove = nullptr, m_stcRepair = nullptr, m_stcLocalOnly = nullptr,
                   m_stcUpdate = nullptr, m_btnAddRemove = nullptr, m_btnRepair = nullptr,
                   m_btnUpdate = nullptr;
    bool m_bFirstTime = true;
    bool m_bOptionsAvailable = false;
    std::wstring m_DomainName;
    std::wstring m_NodeName;
};
