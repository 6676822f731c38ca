// CDlgMirelNodeSelection: the wizard page on which the user picks the computers of the run
// (template 13041). Each computer added is validated at once on the GUI thread: discovered into
// the repository under "WORKGROUP", entered as a host of UserInput with its install folder and
// listed with its operating system. Next marks exactly the listed computers' node objects as the
// selected ones.
#pragma once

#include <cstdint>
#include <string>
#include <thread>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"

class CDlgMirelNodeSelection : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13041;
    // Controls of the template.
    static constexpr int kDetailsList = 4454, kChange = 4452, kSeparator = 4466,
                         kDescriptionLabel = 4453, kSelectedLabel = 4390, kFolderEdit = 4410,
                         kComputerEdit = 4409, kComputerLabel = 4343, kFolderLabel = 4344,
                         kNodeList = 4338, kDefault = 4392, kBrowse = 4340, kAdd = 4339,
                         kRemove = 4387, kStatus = 4461, kInstruction = 4478;
    // The computer-validated notice (wParam a message id, lParam 8 for a discovery failure) and
    // the domain enumeration's notice.
    static constexpr plat::ui::UINT kNodeValidated = plat::ui::WM_USER + 123;
    static constexpr plat::ui::UINT kDomainsDiscovered = plat::ui::WM_USER + 120;
    static constexpr const wchar_t* kWorkgroup = L"WORKGROUP";

    explicit CDlgMirelNodeSelection(CInstMainDlg* mainDialog = nullptr,
                                    CInstValueList* valueList = nullptr);
    ~CDlgMirelNodeSelection() override;

    int ValidateData(int code) override;
    bool Pass() override;
    int SetInstallerHandle(plat::MSIHANDLE handle) override;
    int OnBroadcast(std::intptr_t value) override;
    int SetParamTable(CCmdLineParams* params) override;

    // 0xC00100CC for an empty folder, a UNC path or one that does not start with a letter.
    int isValidPath(std::wstring folder);
    // The computer as a host of UserInput and its node object under Hosts, selected: 0, or
    // 0xC003000B without UserInput.
    int AddingHostNameToRepository(std::wstring domain, std::wstring computer);
    // The computer discovered (registry facts), entered as a host of UserInput with its native
    // program-files folder + "\Calvory\" as install folder, and its node object selected: 0, the
    // discovery's status (nothing entered), or 0xC003000B without UserInput.
    int AddLocalNode(std::wstring domain, std::wstring computer);
    // The Select Computers dialog; its checked computers go into the computer edit.
    void OnBrowse();

    // 0 validated and listed, 0x400100A0 already listed, else the validation's error id.
    int AddNode(const std::wstring& domain, const std::wstring& computer);
    int ValidateSelectedNode(const std::wstring& domain, const std::wstring& computer);
    // The native program-files folder + "\Calvory\"; empty when the computer cannot be discovered.
    std::wstring GetDefaultInstallDir(const std::wstring& domain, const std::wstring& computer);
    // The details list and the folder edit for the computer (an empty name clears them).
    void DisplayDetailedNodeInfo(const std::wstring& computer, const std::wstring& domain);
    void ClearDetailsList();
    // Rebuilds a non-empty list from the hosts of UserInput.
    void Refresh();
    plat::ui::LRESULT OnNodeValidated(plat::ui::WPARAM w, plat::ui::LPARAM l);
    void SelectNodeObject(const std::wstring& domain, const std::wstring& computer);

    void SetBackAndNextButtons();
    void EnableNodeButtons();
    void DisableNodeButtons();
    void HideInstallPathControls();

    // The domain enumeration thread (no handler of the page listens to its notices).
    void GetAllDomainNames();
    // The threaded form of the validation: reports with kNodeValidated.
    static void ValidateSelectedNodeThreadProc(CDlgMirelNodeSelection* page);

    bool IsAddingNode() const { return m_isAddingNode; }
    int InstallMode() const { return m_InstallMode; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnDestroy() override;

    void OnShowWindow(bool shown);
    void OnAddNode();
    void OnMirelNodeSelectoinRemoveNode();
    void OnNodeListClick();
    void OnKeydownMirelNodeList(int key);
    void OnDestReset();
    void OnInstallDirectoryChange();
    // The folder the computer's run takes for the one asked (the repository's rule: a computer
    // that has this release of the solution keeps its recorded folder); a box says so when the
    // asked one is not taken, and ignored tells it.
    std::wstring KeptOrAsked(const std::wstring& computer, const std::wstring& asked,
                             bool* ignored = nullptr);

    // A message box of the page with the product's title as caption.
    int ShowMessage(const std::wstring& text, plat::ui::UINT type);
    // Selects and focuses the row, makes it visible and focuses the list.
    void SelectRow(int row);
    int SelectedRow() const;

    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    plat::ui::HWND m_lstDetails = nullptr, m_btnChange = nullptr, m_stcSeparator = nullptr,
                   m_stcDescription = nullptr, m_stcSelected = nullptr, m_edtFolder = nullptr,
                   m_edtComputer = nullptr, m_stcComputer = nullptr, m_stcFolder = nullptr,
                   m_lstNodes = nullptr, m_btnDefault = nullptr, m_btnBrowse = nullptr,
                   m_btnAdd = nullptr, m_btnRemove = nullptr, m_stcStatus = nullptr,
                   m_stcInstruction = nullptr;
    std::wstring m_LocalDomain, m_LocalComputer, m_ValidatedDomain, m_ValidatedComputer;
    bool m_isAddingNode = false;
    bool m_RefreshOnShow = true;
    int m_InstallMode = 1;

private:
    std::thread m_DomainThread;
};
