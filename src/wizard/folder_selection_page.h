// CDlgFolderSelection: the wizard page on which the user chooses the install folder of the local
// computer (template 16158). On its first show a worker thread discovers the local computer,
// enters it as a host of UserInput with its default folder and reports with message 0x47B; the
// page then lists the computer's details. A folder typed, browsed or defaulted is written through
// to UserInput at once; Next makes the local computer's node object the only selected one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"

class CDlgFolderSelection : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 16158;
    static constexpr int kDefault = 4392, kBrowse = 4452, kInstruction = 4478,
                         kDescriptionLabel = 4453, kFolderLabel = 4344, kDetailsList = 4454,
                         kFolderEdit = 4410;
    // The computer-validated notice: (0, 0) done, (code, 8) discovery failed, (0, 2) exception,
    // (0, 14) no UserInput.
    static constexpr plat::ui::UINT kNodeValidated = plat::ui::WM_USER + 123;

    explicit CDlgFolderSelection(CInstMainDlg* mainDialog = nullptr,
                                 CInstValueList* valueList = nullptr);
    ~CDlgFolderSelection() override;

    int ValidateData(int code) override;
    void MiscButton() override;
    int PreProcessButton(int code) override;
    // Shown only for a local install (no remote-installable selected solution) whose folder can
    // be chosen, in install mode 1.
    bool Pass() override;
    int SetInstallerHandle(plat::MSIHANDLE handle) override;
    int OnBroadcast(std::intptr_t value) override;
    int SetParamTable(CCmdLineParams* params) override;
    int OnParamsProcessed(CCmdLineParams* params) override;

    // Starts the validation thread for the computer (Next, Back and the folder controls disabled
    // until it reports). 1.
    int AddNode(const std::wstring& domain, const std::wstring& node);
    static void ValidateSelectedNodeThreadProc(CDlgFolderSelection* page);
    void SetBackAndNextButtons();
    // The native program-files folder + "\Calvory\"; empty when the computer cannot be discovered.
    std::wstring GetDefaultInstallDir(const std::wstring& domain, const std::wstring& node);
    // The folder the node's run takes for the one asked, with one trailing "\" (the repository's
    // rule: a node that has this release of the solution keeps its recorded folder); when the
    // asked one is not taken, a box says so and the edit shows the kept one.
    std::wstring KeptOrAsked(const std::wstring& node, const std::wstring& asked);
    void DisplayDetailedNodeInfo(const std::wstring& node, const std::wstring& domain);
    // Stores the folder with exactly one trailing "\"; refuses (message 0xC00100CC) an empty
    // folder or one holding a double quote or a control character, keeping the stored one.
    void UpdateDestinationDirectoryToRepository(const std::wstring& node,
                                                const std::wstring& domain, std::wstring folder);
    int UpdateInstallDir(const std::wstring& folder);
    void ClearDetailsList();
    plat::ui::LRESULT OnNodeValidated(plat::ui::WPARAM w, plat::ui::LPARAM l);

    bool IsAddingNode() const { return m_isAddingNode; }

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
    void OnInstallDirectoryChange();
    void OnDestReset();
    void OnInstallDirEditChange();

private:
    int ShowMessage(const std::wstring& text);
    void JoinValidation();

    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    plat::ui::HWND m_btnDefault = nullptr, m_btnBrowse = nullptr, m_stcInstruction = nullptr,
                   m_stcDescription = nullptr, m_stcFolder = nullptr, m_lstDetails = nullptr,
                   m_edtFolder = nullptr;
    std::wstring m_DomainName, m_NodeName, m_ValidatedDomain, m_ValidatedNode, m_Title, m_SubTitle;
    // Read by other threads (a test waiting for the validation to end) while the GUI thread sets
    // it.
    std::atomic<bool> m_isAddingNode{false};
    int m_WidestText = 0;
    int m_InstallMode = 1;
    std::thread m_Validation;
};
