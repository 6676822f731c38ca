// CDlgMirelValidationSummary: the validation page (template 13042). When shown with a fresh list
// it validates every chosen computer on a worker thread: a new discovery under "WORKGROUP" and
// the node analysis, each node's outcome reported to the page with message 0x47C and written
// into its row (status, install type, comments). The details box shows the selected computer's
// detail text; "Validate Again" runs over the selected rows. Leaving the page asks about rejected
// and warned computers, refuses Next when none passed and takes the rejected ones out of the
// user's input.
//
// Threads. The worker reads the rows through the list's window (the model's readers) and never
// waits for the GUI thread: every notification is sent without waiting, and code 7 and 9 carry a
// copy of the node's outcome in the page's notice queue, which the handler takes. The worker and
// the GUI thread never work on the same node's repository keys at once (a per-node gate). Ending
// the page window during a run asks the worker to stop between nodes and steps and waits for it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"

class CDlgMirelValidationSummary : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13042;
    static constexpr plat::ui::UINT kValidateMessage = 0x47C;
    enum : int {
        kHeader = 4477,
        kStatusLine = 4395,
        kComputerList = 4402,
        kValidateAgain = 4431,
        kDetailsLabel = 4438,
        kDetails = 4436,
    };
    // lParam of 0x47C.
    enum : int { kNothingSelected = 4, kRunOver = 6, kAnalysisFailed = 7, kNodeDone = 9 };
    enum : int { kColComputer = 0, kColStatus = 1, kColInstallType = 2, kColComments = 3 };

    explicit CDlgMirelValidationSummary(CInstMainDlg* mainDialog = nullptr,
                                        CInstValueList* valueList = nullptr);
    // Stops a run still going and waits for its worker.
    ~CDlgMirelValidationSummary() override;

    int ValidateData(int code) override;
    bool Pass() override;
    int SetInstallerHandle(plat::MSIHANDLE) override { return 0; }
    int OnBroadcast(std::intptr_t) override { return 0; }
    int SetParamTable(CCmdLineParams*) override { return 0; }

    // A run over all rows (validate-all set) or the selected ones.
    void StartValidation();
    void ValidatingAllDomainAndNodes();
    static std::uint32_t ValidateAllNodesThreadProc(CDlgMirelValidationSummary* page);
    plat::ui::LRESULT OnValidateNodeMessage(plat::ui::WPARAM w, plat::ui::LPARAM l);
    // The node's discovery error, else its analysis details; empty while the worker is on it.
    void GetNodeValidationDetails(std::wstring node, std::wstring& details);

    void DisplayNodes();
    void RefreshComputerList();
    void AppendDetails(const std::wstring& text);
    // The selected solutions' warning messages in one box (no step of the page calls it).
    int DisplayVMRequiredWarningMessages();

    bool IsValidating() const { return m_bValidating.load(); }
    // Asks a running worker to stop and waits until it has ended.
    void StopValidation();
    const std::vector<std::wstring>& RemovedNodes() const { return m_RemovedNodes; }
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
    void OnClickSummaryListCtrl();
    void OnKeydownComputerList(int key);
    void OnValidationAgain();

private:
    // One node's outcome as the worker hands it to the page (codes 7 and 9).
    struct Notice {
        std::wstring node;
        int result = 0;
        std::wstring comments;
    };
    // Worker: validates one node and reports it.
    void ValidateNode(const std::wstring& node);
    void Notify(int code);
    // Keeps the node's repository keys to one thread: blocks until no other thread holds them,
    // or (tryOnly) gives false at once.
    bool AcquireNode(const std::wstring& node, bool tryOnly);
    void ReleaseNode(const std::wstring& node);
    int ShowMessage(const std::wstring& text, plat::ui::UINT type = plat::ui::MB_OK);
    std::wstring StatusText(int result) const;
    std::wstring InstallTypeText(const std::wstring& node);
    void ClearDetails();
    // Whether some row's status reads the text (ignoring case).
    bool AnyRowReads(const std::wstring& status, bool logEach) const;
    void JoinWorker();

    plat::ui::HWND m_stcHeader = nullptr, m_stcStatus = nullptr, m_lstComputers = nullptr,
                   m_btnValidateAgain = nullptr, m_stcDetails = nullptr, m_edtDetails = nullptr;
    std::wstring m_Details;
    std::vector<std::wstring> m_RemovedNodes;
    bool m_bRelist = true;
    bool m_bHasOptions = false;
    int m_InstallMode = 1;
    plat::ui::HBRUSH m_StatusBrush = nullptr;

    // Run state: the flag is written by the worker and read by the GUI thread; the validate-all
    // flag and the texts are set before a worker starts.
    std::atomic<bool> m_bValidating{false};
    std::atomic<bool> m_bCancel{false};
    bool m_bValidateAll = true;
    std::wstring m_DiscoveryErrorText;
    std::thread m_Worker;
    plat::ui::HWND m_WorkerWnd = nullptr;  // the page's window as the worker was started

    std::mutex m_NoticeLock;
    std::deque<Notice> m_Notices;

    std::mutex m_NodeLock;
    std::condition_variable m_NodeFree;
    std::vector<std::wstring> m_NodesInUse;
};
