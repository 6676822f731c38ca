// CDlgMirelSolutionOptions: the wizard page on which the user picks the options of the selected
// solutions (the options tree) and matches them with the chosen computers (a list with a check
// image per computer). Leaving it writes the repository's current selection into UserInput for
// every host (SaveConfigurationInfo), also when the page is skipped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"
#include "wizard/hyper_edit.h"
#include "wizard/options_tree_ctrl.h"

class CDlgMirelSolutionOptions : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13052;
    static constexpr int kTree = 4514, kComputerList = 4544, kApply = 3633, kShowSelections = 3635,
                         kReset = 4545, kDescription = 3627, kSpaceRequired = 4413,
                         kDescriptionLabel = 4513, kInstruction = 4414;
    // State images of the computer list (bitmap 13069).
    static constexpr int kUnchecked = 1, kChecked = 2;

    explicit CDlgMirelSolutionOptions(CInstMainDlg* mainDialog = nullptr,
                                      CInstValueList* valueList = nullptr);
    ~CDlgMirelSolutionOptions() override;

    int ValidateData(int code) override;
    bool Pass() override;

    void SaveConfigurationInfo();
    void DisplayRequiredDiskSpace();
    double CaculatedTotalSpaceRequired();
    void GetComputersDiscoveryInfo();
    void LoadComputersList();
    void ReLoadComputerList();
    void CheckAllComputers();
    void ToggleComputerCheck(int item);
    bool IsHostInList(const std::wstring& name, const std::vector<std::wstring>& hosts) const;
    int GetOptInstStatus(const std::wstring& optionId, bool& installed);
    int IsOptAvailable(const std::wstring& optionId, bool& available);

    void OnApply();
    void OnShowSelection();
    void OnReset();
    void OnOptionSelected();
    void OnComputerListClick(int item);

    COptionsTreeCtrl& Tree() { return m_OptionsTree; }
    int InstallMode() const { return m_InstallMode; }
    // Computer name -> status (1 one of UserInput's hosts, 0 one no longer).
    const std::map<std::wstring, int>& ComputerMap() const { return m_ComputerMap; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnShowWindow(bool shown);

private:
    int ShowMessage(std::uint32_t id, plat::ui::UINT type = plat::ui::MB_OK);
    // The list row of exactly that name ignoring case (never a prefix), -1 when none.
    int FindComputer(const std::wstring& name) const;
    // Appends a row unchecked, then checks it when asked: the row, or -1 after the message.
    int AppendComputer(const std::wstring& name, bool check);
    void RefillTree();
    void EnableApplyWhenListed();

    plat::ui::HWND m_treeWnd = nullptr, m_lstComputers = nullptr, m_btnApply = nullptr,
                   m_btnShowSelections = nullptr, m_btnReset = nullptr, m_editWnd = nullptr,
                   m_stcSpace = nullptr, m_stcDescription = nullptr, m_stcInstruction = nullptr;
    COptionsTreeCtrl m_OptionsTree;
    CHyperEdit m_Description;
    int m_InstallMode = 1;
    double m_FirstTotal = 0;
    std::map<std::wstring, int> m_ComputerMap;
    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    plat::ui::HIMAGELIST m_StateImages = nullptr, m_LargeImages = nullptr, m_SmallImages = nullptr;
};
