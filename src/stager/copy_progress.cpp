#include <cstdio>
#include <cwchar>
#include <vector>

#include "foundation/utils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/resource.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialog.h"
#include "platform/ui/web/web.h"
#include "platform/ui/window.h"
#include "stager/stager.h"

namespace stager {

using namespace plat::ui;

namespace {

constexpr int kComboLanguage = 1002;
constexpr int kStaticStatus = 1003;
constexpr int kProgressBar = 1004;

// Makes a folder unless it is there; 0 or the error (shown once here).
std::uint32_t makeFolder(CStagerApp& app, const std::wstring& path) {
    std::uint32_t attrs = 0;
    if (plat::getAttributes(path, attrs) == 0) return 0;
    std::uint32_t rc = plat::createDirectory(path);
    if (rc == 0 || rc == plat::kErrAlreadyExists) return 0;
    app.ShowSystemError(rc);
    return rc;
}

}  // namespace

// ---- the language dialog -----------------------------------------------------------------------

INT_PTR CLanguageDlg::DoModal() {
    const DialogTemplate* t = ownDialog(101);
    if (!t) return -1;
    return dialogBoxIndirect(
        *t, nullptr, [this](HWND d, UINT m, WPARAM w, LPARAM l) { return OnMessage(d, m, w, l); });
}

INT_PTR CLanguageDlg::OnMessage(HWND dialog, UINT msg, WPARAM w, LPARAM) {
    if (msg == WM_INITDIALOG) return OnInitDialog(dialog) ? 1 : 0;
    if (msg != WM_COMMAND || hiWord(w) != BN_CLICKED) return 0;
    if (loWord(w) == IDOK) {
        m_language = comboGetCurSel(getDlgItem(dialog, kComboLanguage));
        endDialog(dialog, IDOK);
        return 1;
    }
    if (loWord(w) == IDCANCEL) {
        endDialog(dialog, IDCANCEL);
        return 1;
    }
    return 0;
}

bool CLanguageDlg::OnInitDialog(HWND dialog) {
    HWND combo = getDlgItem(dialog, kComboLanguage);
    comboAddString(combo, L"English");
    comboAddString(combo, L"Japanese");
    comboSetCurSel(combo, 0);
    m_language = 0;
    return true;
}

// ---- the copy step -----------------------------------------------------------------------------

bool CStagerApp::HasEnoughDiskSpace(std::uint64_t bytes) {
    if (m_installerDestination.empty()) return false;
    std::wstring root = std::wstring(1, m_installerDestination[0]) + L":\\";
    std::uint64_t total = 0, free = 0;
    if (plat::driveSpace(root, total, free) != 0) return false;
    return free >= bytes;
}

std::uint32_t CStagerApp::StageMediaFolders(const std::wstring& commandLine) {
    m_installerDestination = m_tempFolder + L"\\Mirel";
    HostCleanUp::deleteFilesRecursive(m_installerDestination);
    if (std::uint32_t rc = makeFolder(*this, m_installerDestination)) return rc;
    m_installerDestination = m_tempFolder + L"\\Mirel\\Installer";
    if (std::uint32_t rc = makeFolder(*this, m_installerDestination)) return rc;
    m_licenseDestination = m_tempFolder + L"\\Mirel\\license";
    if (std::uint32_t rc = makeFolder(*this, m_licenseDestination)) return rc;

    if (!HasEnoughDiskSpace(kSpaceNeeded)) {
        std::wstring format = ownString(1);
        std::vector<wchar_t> text(format.size() + 64);
        std::swprintf(text.data(), text.size(), format.c_str(), int(kSpaceNeeded),
                      m_installerDestination[0]);
        messageBox(nullptr, text.data(), ownString(2), MB_ICONWARNING);
        return 1;
    }

    // Without a language module there is no dialog to show: the loader's error is the result.
    std::uint32_t loadError = plat::kErrModNotFound;
    plat::HMODULE lexicon = LoadLexicon(m_japanese, &loadError);
    if (!lexicon) return loadError ? loadError : plat::kErrModNotFound;

    CopyJob job{m_installerSource, m_installerDestination, nullptr, m_licenseSource,
                m_licenseDestination};
    CCopyProgressDlg dialog(*this, job, lexicon, commandLine);
    return std::uint32_t(dialog.DoModal());
}

// ---- the progress dialog -----------------------------------------------------------------------

CCopyProgressDlg::CCopyProgressDlg(CStagerApp& app, CopyJob& job, plat::HMODULE lexicon,
                                   std::wstring commandLine)
    : app_(app), job_(job), lexicon_(lexicon), commandLine_(std::move(commandLine)) {}

CCopyProgressDlg::~CCopyProgressDlg() {
    if (worker_.joinable()) worker_.join();
}

INT_PTR CCopyProgressDlg::DoModal() {
    const DialogTemplate* t = ownDialog(102);
    if (!t) return plat::kErrResourceNameNotFound;
    INT_PTR result = dialogBoxIndirect(
        *t, nullptr, [this](HWND d, UINT m, WPARAM w, LPARAM l) { return OnMessage(d, m, w, l); });
    // The worker's last act was the send that ended the dialog.
    if (worker_.joinable()) worker_.join();
    return result;
}

INT_PTR CCopyProgressDlg::OnMessage(HWND dialog, UINT msg, WPARAM w, LPARAM) {
    switch (msg) {
        case WM_INITDIALOG:
            return OnInitDialog(dialog) ? 1 : 0;
        case kCopyProgressMessage:
            OnCopyProgress(int(w));
            return 1;
        case kCopyDoneMessage:
            OnCopyDone(std::uint32_t(w));
            return 1;
        case WM_COMMAND:
            // Neither Enter nor Escape ends the copy.
            if (loWord(w) == IDOK) OnOK();
            if (loWord(w) == IDCANCEL) OnCancel();
            return 1;
        case WM_CLOSE:
            return 1;
    }
    return 0;
}

bool CCopyProgressDlg::OnInitDialog(HWND dialog) {
    dialog_ = dialog;
    HICON icon = nullptr;
    if (plat::loadIconResource(lexicon_, 128, icon) == 0) setIcon(dialog, true, icon);
    setWindowText(dialog, app_.GetLexiconMessage(kMsgProductName, lexicon_));
    setDlgItemText(dialog, kStaticStatus, app_.GetLexiconMessage(kMsgStartedCopying, lexicon_));
    progressSetRange(getDlgItem(dialog, kProgressBar), 0, 100);
    job_.dialog = dialog;
    worker_ = std::thread([this] { CopyThreadProc(); });
    return true;
}

void CCopyProgressDlg::OnCopyProgress(int percent) {
    if (percent < 90) progressSetPos(getDlgItem(dialog_, kProgressBar), percent);
    if (app_.m_onProgress) app_.m_onProgress(dialog_);
}

void CCopyProgressDlg::CopyThreadProc() {
    sendMessage(job_.dialog, kCopyProgressMessage, 1, 0);
    std::uint32_t rc = CopyFolder(job_.installerSource, job_.installerDestination, nullptr);
    if (rc == 0) rc = CopyFolder(job_.installerSource, job_.installerDestination, job_.dialog);
    if (rc == 0) rc = CopyFolder(job_.licenseSource, job_.licenseDestination, job_.dialog);
    // A failed copy ends the copy step with its error: no setup host from a partial copy.
    sendMessage(job_.dialog, kCopyDoneMessage, rc, 0);
}

std::uint32_t CCopyProgressDlg::CopyFolder(const std::wstring& source,
                                           const std::wstring& destination, HWND window) {
    std::vector<plat::DirEntry> entries;
    // A folder that is not there has nothing to copy; one that cannot be read fails the copy.
    if (std::uint32_t rc = plat::listDirectory(source, entries)) {
        if (rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound) return 0;
        app_.ShowSystemError(rc);
        return rc;
    }
    for (const auto& e : entries) {
        const std::wstring to = destination + L"\\" + e.name;
        const std::wstring from = source + L"\\" + e.name;
        // None there yet, or one left read-only: the copy below answers.
        (void)plat::setAttributes(to, plat::kAttrNormal);
        std::uint32_t attrs = 0;
        if (plat::getAttributes(from, attrs) != 0) attrs = plat::kInvalidAttributes;
        if (attrs != plat::kInvalidAttributes && (attrs & plat::kAttrDirectory)) {
            std::uint32_t rc = plat::createDirectory(to);
            if (rc != 0 && rc != plat::kErrAlreadyExists) {
                app_.ShowSystemError(rc);
                return rc;
            }
            if (std::uint32_t sub = CopyFolder(from, to, window)) return sub;
        } else if (window) {
            if (std::uint32_t rc = plat::copyFile(from, to, false)) return rc;
            std::uint32_t copied = ++app_.m_copiedFiles;
            std::uint32_t count = app_.m_fileCount;
            if (count != 0)
                sendMessage(window, kCopyProgressMessage,
                            WPARAM(std::uint64_t(copied) * 100 / count), 0);
            // A copy left read-only is cleared before the next copy over it, above.
            (void)plat::setAttributes(to, plat::kAttrArchive);
        } else {
            ++app_.m_fileCount;
        }
    }
    return 0;
}

void CCopyProgressDlg::OnCopyDone(std::uint32_t copyError) {
    setDlgItemText(dialog_, kStaticStatus, app_.GetLexiconMessage(kMsgLoadingInstall, lexicon_));
    progressSetPos(getDlgItem(dialog_, kProgressBar), 90);
    if (app_.m_onProgress) app_.m_onProgress(dialog_);
    if (copyError != 0) {
        endDialog(dialog_, INT_PTR(copyError));
        return;
    }
    std::unique_ptr<plat::Process> host = LaunchInstallerHost(commandLine_);
    if (!host) {
        endDialog(dialog_, 1);
        return;
    }
    app_.m_setupStarted = true;
    progressSetPos(getDlgItem(dialog_, kProgressBar), 95);
    if (app_.m_onProgress) app_.m_onProgress(dialog_);
    app_.m_setupReady = host->waitForInputIdle(kInputIdleWait) == 0;
    // A host that ended at once (no install mode, a library it could not load) is no start.
    app_.m_setupExitCode = host->exitCode();
    // In web mode the host's front end has registered with this process's by now.
    for (const auto& child : web::childFrontEnds())
        if (child.pid == host->pid()) {
            app_.m_setupAddress = plat::fromUtf8(child.address);
            app_.m_setupLaunchFile = plat::fromUtf8(child.launchFile);
        }
    // Dropping the handle leaves the setup host running.
    endDialog(dialog_, 0);
}

std::unique_ptr<plat::Process> CCopyProgressDlg::LaunchInstallerHost(
    const std::wstring& commandLine) {
    // commandLine is the text the stager searched; what it splits into is the stager's arguments
    // and LAUNCH_MODE=2 (CStagerApp::m_hostArguments), passed as they are.
    std::vector<std::wstring> argv{app_.m_tempFolder + L"\\Mirel\\Installer" + L"\\Setup.exe"};
    argv.insert(argv.end(), app_.m_hostArguments.begin(), app_.m_hostArguments.end());
    auto process = std::make_unique<plat::Process>();
    if (!StartProcess(argv, *process)) return nullptr;
    return process;
}

bool CCopyProgressDlg::StartProcess(const std::vector<std::wstring>& argv, plat::Process& process) {
    plat::SpawnOptions options;
    options.workingFolder = app_.m_installerDestination;
    // No standard handles: in web mode the host's front end address comes back through the
    // registration of child front ends, which needs this process's front end up first.
    options.nullStdio = true;
    web::processStartAddress();
    return process.start(argv, options) == 0;
}

}  // namespace stager
