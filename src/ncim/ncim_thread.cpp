#include "ncim/ncim_thread.h"

#include <system_error>
#include <thread>

#include "ncim/ncim_object.h"
#include "ncim/ncim_utils.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

constexpr std::int32_t kEInvalidArg = std::int32_t(0x80070057);

std::int32_t hresultFromWin32(std::uint32_t code) {
    return code == 0 ? 0 : std::int32_t(0x80070000u | (code & 0xFFFF));
}

}  // namespace

NCIMThread::NCIMThread() {
    // Unnamed events find no other to clash with: they are made.
    (void)plat::CreateEvent(L"", true, false, interruptEvent_);
    (void)plat::CreateEvent(L"", true, false, settled_);
}

bool NCIMThread::Start() {
    AddRef();
    // A run that starts again is not settled by the end of the last one; an interrupt stays.
    // Our own event: setting it fails only for a handle never made.
    (void)plat::ResetEvent(settled_);
    if (interrupted_.load()) (void)plat::SetEvent(settled_);
    running_.store(true);
    try {
        std::thread(&NCIMThread::RunWrapper, this).detach();
    } catch (const std::system_error&) {
        running_.store(false);
        Release();
        return false;
    }
    return true;
}

void NCIMThread::RunWrapper(NCIMThread* self) {
    try {
        self->Run();
    } catch (const InterruptedException&) {
        // An interrupted run simply ends.
    } catch (...) {
        // A worker's failure must not take the process down.
    }
    self->running_.store(false);
    (void)plat::SetEvent(self->settled_);  // our own event: it fails only for a handle never made
    self->Release();
}

void NCIMThread::Join(std::uint32_t milliseconds) {
    if (!running_.load()) return;
    // The wait runs out on the platform clock, with the real floor of a wait for a peer.
    // The flags below tell a settled run from a wait that ran out.
    (void)plat::WaitForEvent(settled_, milliseconds == 0 ? plat::kInfinite : milliseconds);
    if (interrupted_.load() || running_.load()) throw InterruptedException();
}

std::uint32_t NCIMThread::Sleep(std::uint32_t milliseconds) {
    if (plat::PauseOnEvent(interruptEvent_, milliseconds) == plat::kWaitObject0)
        throw InterruptedException();
    return plat::kErrWaitTimeout;
}

void NCIMThread::Interrupt() {
    interrupted_.store(true);
    // Our own events: setting them fails only for a handle never made.
    (void)plat::SetEvent(interruptEvent_);
    (void)plat::SetEvent(settled_);
}

long NCIMThread::Release() {
    long left = --refs_;
    if (left == 0) delete this;
    return left;
}

void NCIMShortcutThread::Run() {
    ncimcom::CoInitializeEx();
    if (url_.find_first_of(std::wstring_view(L"\r\n\0", 3)) != std::wstring::npos) {
        result_ = kEInvalidArg;
    } else {
        std::string body = "[InternetShortcut]\r\nURL=" + plat::toUtf8(url_) + "\r\n";
        result_ = hresultFromWin32(plat::writeFile(path_, body));
    }
    ncimcom::CoUninitialize();
}

int NCIMCreateInternetShortcut(std::wstring_view folderIn, std::wstring_view name,
                               std::wstring_view url) {
    // The name is a file name, never a path that could leave the folder.
    if (!NCIMIsValidFileName(name) || name == L"." || name == L"..") return kEInvalidArg;
    std::wstring folder(folderIn);
    if (folder.empty()) {
        folder = NCIMGetDesktopFolder();
        if (folder.empty()) return int(plat::kErrFileNotFound);
    }
    std::wstring path = folder;
    if (path.back() != L'\\') path += L'\\';
    path += name;
    if (!NCIMEndsWith(name, L".url") && !NCIMEndsWith(name, L".URL")) path += L".url";

    auto* worker = new NCIMShortcutThread(path, std::wstring(url));
    if (!worker->Start()) {
        worker->Release();
        return hresultFromWin32(plat::kErrNotEnoughMemory);
    }
    try {
        worker->Join(0);
    } catch (...) {
        worker->Release();
        throw;
    }
    int result = worker->Result();
    worker->Release();
    return result;
}

namespace NCIM {

int Exec(const std::vector<std::wstring>& args, std::wstring& output) {
    if (args.empty() || args.front().empty())
        throw CNCIMException(L"[NCIM::Exec] Exec failed (command name not given)");
    plat::Process child;
    plat::SpawnOptions options;
    options.captureStdout = true;
    if (child.start(args, options) != 0)
        throw CNCIMException(L"[NCIM::Exec] Exec failed (spawnvp failed)");
    // wait() keeps draining the pipe, so a chatty child never blocks on it, and reads what is
    // left once the child has ended.
    if (child.wait(plat::kInfinite) != 0)
        throw CNCIMException(L"[NCIM::Exec] Exec failed unexpectedly");
    output += plat::fromUtf8(child.output());
    return int(child.exitCode());
}

}  // namespace NCIM
