// The installation complete page (template 13055), after the finish summary: every computer of
// the run with the operation's result on it, and the reboot of ticked remote computers through
// the engine. A worker thread then probes each rebooting computer's remote registry every 30
// seconds (nine passes at most) and tells the page (message 0x47A) whether it is down or back;
// the page keeps Next and Back disabled and Cancel hidden until the thread's last message.
// The local computer is never rebooted from here; when its name cannot be found the page offers
// no reboot at all, since every computer would then count as remote.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "frame/inst_dialog.h"
#include "platform/events.h"
#include "platform/ui/types.h"

class CInstSkinnedMainDlg;

// One per list row, keyed by the row's computer text.
struct NodeRebootEntry {
    int installSucceeded = 0;  // OverAllInstallStatus was 1
    int rebootable = 0;        // a remote row not yet sent a reboot
};

class CMirelInstallationComplete : public CInstChildDialog {
public:
    static constexpr std::uint32_t kTemplate = 13055;
    enum : int {
        kHeading = 4423,
        kStatusLine = 4427,
        kNodeList = 4426,
        kReboot = 4424,
        kNoteIcon = 4497,
        kNote = 4496,
    };
    static constexpr std::uint32_t kStateBitmap = 13069, kWarningIcon = 3641;
    // State images of the rows.
    enum : int { kUnticked = 1, kTicked = 2, kGreyed = 3, kGreyedTicked = 4 };
    // The reboot-status message and its codes (lParam; wParam the row, or 0).
    static constexpr plat::ui::UINT kRebootStatus = 0x47A;
    enum : std::uint32_t {
        kSent = 0x40010038,  // the row's computer was sent the reboot
        kProbeOnline = 11,
        kProbeOffline = 12,
        kTimedOut = 13,
        kProbeRestarted = 14,  // the probe reached the node, which started again since the request
    };
    static constexpr std::uint32_t kPauseMs = 30000;
    static constexpr int kMaxPauses = 8;

    explicit CMirelInstallationComplete(CInstMainDlg* mainDialog = nullptr,
                                        CInstValueList* valueList = nullptr);
    ~CMirelInstallationComplete() override;

    // Skipped in modes 2, 4 and 8, without a selected solution that requires a reboot, and when
    // no remote computer took part.
    bool Pass() override;
    int ValidateData(int code) override;

    // Whether a host of UserInput differs from the local computer: 0, or 0xC003000B with the
    // flag set when there is no UserInput.
    int IsRemoteInstalling(const std::wstring& localComputer, int& remote);

    // The reboot phase.
    void OnInstallCompleteReboot();
    void startRebooting();
    int MarkRowRebooting(const std::wstring& name);
    int StartRebootStatusThread();
    static int RebootStatusThreadProc(CMirelInstallationComplete* page);
    int OnRebootStatus(plat::ui::WPARAM row, plat::ui::LPARAM code);
    void DisplayingTimeoutMessages();
    void EnableButtons();

    // Whether a reboot-status thread was started and not yet joined.
    bool RebootStatusThreadActive() const { return m_RebootThread.joinable(); }
    bool SelectionAllowed() const { return m_bSelectionAllowed; }
    const std::map<std::wstring, NodeRebootEntry>& NodeMap() const { return m_NodeMap; }

protected:
    bool OnInitDialog() override;
    void DoDataExchange(CDataExchange* dx) override;
    bool OnCommand(int id, int code) override;
    plat::ui::HBRUSH OnCtlColor(plat::ui::HDC dc, plat::ui::HWND control,
                                plat::ui::UINT kind) override;
    bool OnMessage(plat::ui::UINT msg, plat::ui::WPARAM w, plat::ui::LPARAM l,
                   plat::ui::LRESULT& result) override;
    void OnDestroy() override;
    void OnShowWindow(bool show);

    void DisplayNodes();
    void DisplayInstallStatus();
    int AnySuccessRemoteSystemInstall();
    void OnClickNodeList(int row);
    void ToggleRebootCheck(int row);
    // Called on the reboot-status thread after each probe pass that is followed by a pause
    // (pass counts from 1).
    virtual void OnProbePassDone(int pass) { (void)pass; }
    // Called on the reboot-status thread before it asks a computer when it last started.
    virtual void OnLastStartQuery(const std::wstring& node) { (void)node; }
    // Ends a running reboot-status thread at its pause and joins it.
    void StopRebootStatusThread();

    CInstSkinnedMainDlg* Frame() const;
    void SetRowState(int row, int image);
    int RowState(int row) const;
    bool InRebootState(const std::wstring& status) const;

    plat::ui::HBRUSH m_WhiteBrush = nullptr;
    int m_nInstallMode = 1;
    std::wstring m_LocalComputerName;
    bool m_bSelectionAllowed = true;
    plat::ui::HIMAGELIST m_StateImages = nullptr;
    int m_nLocalRow = -1;
    int m_nNoRemoteRebootPending = 1;
    int m_nRemoteInstalling = 0;
    std::map<std::wstring, NodeRebootEntry> m_NodeMap;
    // The computers the Reboot button sends a reboot, in list order; the reboot-status thread
    // sends the requests.
    std::vector<std::wstring> m_ToReboot;
    // Each computer sent a reboot: when it last started before the request ("" unknown); the
    // reboot-status thread's own.
    std::map<std::wstring, std::wstring> m_BootBefore;
    plat::ui::HWND m_stcHeading = nullptr, m_stcStatus = nullptr, m_lstNodes = nullptr,
                   m_btnReboot = nullptr, m_icoNote = nullptr, m_stcNote = nullptr;
    plat::ui::HICON m_WarningIcon = nullptr;
    std::wstring m_SubTitle;
    // The reboot states as the list shows them (loaded once; the thread compares with them).
    std::wstring m_txtStarting, m_txtStarted, m_txtRebooting;

private:
    std::thread m_RebootThread;
    plat::EventHandle m_StopThread;  // manual reset: set when the page goes away
};
