// The installation progress page (template 13054): one row per selected computer, the engine
// run on a worker thread with a GUI listener bound to the page, and the engine's events (message
// 0x8002) turned into each row's status text and percentage bar, the report's task entries and
// each node's overall result. When every row has completed or failed the page moves the wizard
// on by itself, or, when a node failed, enables Next and Cancel and waits for the user. While the
// operation runs Back, Next and Cancel are disabled and the window menu's Close is greyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/inst_dialog.h"
#include "platform/ui/types.h"
#include "wizard/list_ctrl_ex.h"

class CGUIListener;
class CInstSkinnedMainDlg;
class zrEngine;

class CMirelInstallationProgress : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13054;
    enum : int { kHeading = 4419, kNodeList = 4420, kOverallBar = 4421, kOverallLabel = 4422 };
    static constexpr plat::ui::UINT kEventMessage = 0x8002;
    // Row marks (item data) besides the highest component percentage shown.
    static constexpr int kMarkFailed = -1;

    explicit CMirelInstallationProgress(CInstMainDlg* owner = nullptr);
    // Lets go of the engines it made (their nodes stop reporting) after their workers ended.
    ~CMirelInstallationProgress() override;

    // Keeps the wizard on the page (1) until the operation has finished.
    int ValidateData(int code) override;
    // Skipped in install mode 8, and in mode 2 when no option was added or removed.
    bool Pass() override;

    // One row per host of UserInput, domain by domain.
    void DisplayNodes();
    // Creates the engine with the page's listener and starts its operation on the worker.
    void PerformOperation();
    // The first row whose computer name is the node's, ignoring case; -1 for none.
    int FindNodeIndex(const std::wstring& domain, const std::wstring& node);
    // Applies one event to the page.
    void UpdateStatus(const std::wstring& domain, const std::wstring& node,
                      const std::wstring& component, int event, int stage, int totalComponents,
                      int componentId, int currentOperation, int details);
    // The event's status text and whether it marks the node failed; adds the report entry and
    // records a whole-operation result.
    void FormatStatusMessage(const std::wstring& node, int currentOperation,
                             const std::wstring& component, int event, int stage, int details,
                             std::wstring& status, bool& failed);
    // The report's task title of an event kind (empty for a kind without one).
    std::wstring GetTaskTitle(int event, const std::wstring& component);
    // The percentage of an event other than file-copy and component progress (0: none).
    static int CaculateProgressPercentage(int componentId, int totalComponents, int event,
                                          int stage);
    // Handler of message 0x8002: the event's text, which it frees. 0.
    plat::ui::LRESULT OnNotification(plat::ui::WPARAM wParam, plat::ui::LPARAM lParam);

    // State the tests read.
    zrEngine* Engine() const { return m_pEngine; }
    bool Finished() const { return m_bFinished; }
    int FailedCount() const { return m_nFailedCount; }
    int CompletedCount() const { return m_nCompletedCount; }
    CListCtrlEx& NodeList() { return m_lstNodes; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnDestroy() override;
    void OnShowWindow(bool show);
    CInstSkinnedMainDlg* Frame() const;

private:
    // The end of the operation, on the event that made the counts meet.
    void EndOperation();
    // A way out when no event can come: the text in the heading, Cancel and Close usable.
    void ShowStartFailure(std::uint32_t messageId);
    // A node whose run ended without a successful whole-operation event: failed in the
    // repository and the report (the later pages and the result read it), and the wizard's
    // result no longer success.
    void RecordFailedNode(const std::wstring& node);
    void StoreFailedResult();
    // Stops the listeners' posts, takes their messages still queued off the page's queue (freeing
    // their texts), waits for the workers and deletes the engines.
    void ReleaseEngines();

    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    zrEngine* m_pEngine = nullptr;         // the latest run's, kept for the rest of the run
    std::atomic<bool> m_bFinished{false};  // read by tests on other threads
    plat::ui::HWND m_stcHeading = nullptr, m_stcOverall = nullptr, m_prgOverall = nullptr;
    CListCtrlEx m_lstNodes;
    // The list's rows by computer name (folded case), the first row of a name; made again when
    // the number of rows differs from the one it was made for (rows are only ever appended).
    std::map<std::wstring, int> m_RowOfNode;
    int m_nRowsIndexed = -1;
    int m_nFailedCount = 0;
    int m_nCompletedCount = 0;
    std::recursive_mutex m_EventLock;
    int m_nInstallMode = 1;

    // Rows counted as completed or failed: each is counted once.
    std::set<int> m_CountedRows;
    // Every showing starts a run of its own.
    struct Run {
        std::unique_ptr<zrEngine> engine;
        std::unique_ptr<CGUIListener> listener;
        std::thread worker;
    };
    std::vector<Run> m_Runs;
};

// The worker's start record: the value 1 and the page.
struct ProgressStartRecord {
    int value = 1;
    CMirelInstallationProgress* page = nullptr;
};
// The worker: runs the page's engine.
void threadfunc2(ProgressStartRecord* record);

// The window procedure the page puts on the main dialog while it is shown: on the idle message it
// raises the driver-signing prompt when one is up; every other message goes to the saved one.
plat::ui::LRESULT MainDialogIdleProc(plat::ui::HWND hwnd, plat::ui::UINT msg, plat::ui::WPARAM w,
                                     plat::ui::LPARAM l);
