// The media stager: picks the installer's language, records the media and the local copy in the
// product's key, copies the media's installer and licence folders to the user's temporary folder
// behind a progress dialog and starts the setup host from the copy.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/library.h"
#include "platform/process.h"
#include "platform/regtypes.h"
#include "platform/ui/dialog.h"
#include "platform/ui/types.h"

namespace stager {

using plat::ui::HWND;

// Messages from the copy worker to the progress dialog, both sent.
inline constexpr plat::ui::UINT kCopyDoneMessage = plat::ui::WM_USER + 10;
inline constexpr plat::ui::UINT kCopyProgressMessage = plat::ui::WM_USER + 11;
// Bytes the copy needs on the destination drive.
inline constexpr std::uint64_t kSpaceNeeded = 0x1100000;
// How long the setup host gets to become ready for input.
inline constexpr std::uint32_t kInputIdleWait = 300000;

inline constexpr std::uint32_t kMsgNeedsWindows2000 = 0x4006004B;
inline constexpr std::uint32_t kMsgNotAdministrator = 0xC00100AF;
inline constexpr std::uint32_t kMsgProductName = 0x400100DC;
inline constexpr std::uint32_t kMsgStartedCopying = 0x400100B1;
inline constexpr std::uint32_t kMsgLoadingInstall = 0x40010095;

class CStagerApp;

// What the dialog hands its worker.
struct CopyJob {
    std::wstring installerSource;
    std::wstring installerDestination;
    HWND dialog = nullptr;
    std::wstring licenseSource;
    std::wstring licenseDestination;
};

// Dialog 101: English or Japanese.
class CLanguageDlg {
public:
    // IDOK, IDCANCEL or -1 when the dialog cannot be made.
    plat::ui::INT_PTR DoModal();
    int m_language = -1;  // the combo box's selection index

    plat::ui::INT_PTR OnMessage(HWND dialog, plat::ui::UINT msg, plat::ui::WPARAM w,
                                plat::ui::LPARAM l);
    bool OnInitDialog(HWND dialog);
};

// Dialog 102: the copy on a worker thread, then the start of the setup host.
class CCopyProgressDlg {
public:
    CCopyProgressDlg(CStagerApp& app, CopyJob& job, plat::HMODULE lexicon,
                     std::wstring commandLine);
    ~CCopyProgressDlg();

    plat::ui::INT_PTR DoModal();

    // The recursive walk: with a null window it only counts files (and makes the folders).
    std::uint32_t CopyFolder(const std::wstring& source, const std::wstring& destination,
                             HWND window);
    void CopyThreadProc();
    // The started setup host, or null when it was not created. The program is started with an
    // argument list: the host's path and the arguments the command line stands for.
    std::unique_ptr<plat::Process> LaunchInstallerHost(const std::wstring& commandLine);
    bool StartProcess(const std::vector<std::wstring>& argv, plat::Process& process);

    plat::ui::INT_PTR OnMessage(HWND dialog, plat::ui::UINT msg, plat::ui::WPARAM w,
                                plat::ui::LPARAM l);
    bool OnInitDialog(HWND dialog);
    void OnCopyProgress(int percent);
    // The copy's error (0 when it went through): start the setup host and end the dialog.
    void OnCopyDone(std::uint32_t copyError);
    void OnOK() {}
    void OnCancel() {}

private:
    CStagerApp& app_;
    CopyJob& job_;
    plat::HMODULE lexicon_;
    std::wstring commandLine_;
    HWND dialog_ = nullptr;
    std::thread worker_;
};

class CStagerApp {
public:
    // The stager's arguments; side by side, as typed, they are the text searched.
    explicit CStagerApp(std::vector<std::wstring> arguments);

    // The whole run; always FALSE (no message loop follows).
    bool InitInstance();

    // Asked once per application object.
    bool IsWindows2000OrLater();
    bool IsAdministrator();
    // A message of the module, else the system's text for the last error; empty with no module.
    std::wstring GetLexiconMessage(std::uint32_t id, plat::HMODULE module);
    void ShowSystemError(std::uint32_t code);
    // <media>\Installer\jpn|enu\lexicon.dll, else the English one; null when neither loads
    // (with the loader's error in *error when given).
    plat::HMODULE LoadLexicon(bool japanese, std::uint32_t* error = nullptr);
    std::uint32_t CreateRegistryKey(const wchar_t* machine, plat::HKEY root,
                                    const std::wstring& subKey);
    std::uint32_t WriteRegistryString(const wchar_t* machine, plat::HKEY root,
                                      const std::wstring& subKey, const wchar_t* name,
                                      const std::wstring& text);
    // Not called by the stager.
    static int ReadEnvironmentVariable(const wchar_t* name, std::wstring& value);

    // The copy step: 0, a Win32 error, 1, or the progress dialog's result.
    std::uint32_t StageMediaFolders(const std::wstring& commandLine);
    bool HasEnoughDiskSpace(std::uint64_t bytes);

    std::wstring m_installerDestination;
    std::wstring m_installerSource;
    std::wstring m_mediaFolder;
    std::wstring m_licenseDestination;
    std::wstring m_licenseSource;
    std::wstring m_tempFolder;
    std::atomic<std::uint32_t> m_fileCount{0};
    std::atomic<std::uint32_t> m_copiedFiles{0};
    bool m_japanese = false;

    // How the run ended: true once the setup host was started; the copy step's result; the host's
    // exit code when it had ended by the time the stager stopped waiting for it (still running:
    // 259), and whether it became ready for input.
    bool m_setupStarted = false;
    std::uint32_t m_result = 1;
    std::uint32_t m_setupExitCode = 259;
    bool m_setupReady = false;
    // The setup host's front end address and launch file, when it registered them.
    std::wstring m_setupAddress;
    std::wstring m_setupLaunchFile;
    // The setup host ended without becoming ready for input, or with a failure.
    bool SetupFailed() const {
        return m_setupExitCode != 259 && (!m_setupReady || m_setupExitCode != 0);
    }
    // The program's exit code: 0 when the setup host was started and did not fail so, else 1.
    int ExitCode() const { return m_setupStarted && m_result == 0 && !SetupFailed() ? 0 : 1; }
    // Called on the dialog's thread after each change the copy makes to the progress bar (tests).
    std::function<void(HWND dialog)> m_onProgress;

    // The setup host's arguments: the stager's, and "LAUNCH_MODE=2" when it runs silently.
    std::vector<std::wstring> m_hostArguments;

private:
    std::wstring commandLine_;
    int windows2000_ = -1;
    int administrator_ = -1;
};

// The program's own resources: dialog 101, dialog 102 and the string table.
const plat::ui::DialogTemplate* ownDialog(std::uint32_t id);
std::wstring ownString(std::uint32_t id);

}  // namespace stager
