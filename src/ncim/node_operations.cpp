// The node object's operations: restart, the cluster software's services, files and folders of
// the node, the asynchronous copy and the package methods of the node's management facts.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "ncim/fservice_control.h"
#include "ncim/ncim_utils.h"
#include "ncim/node.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/files.h"
#include "platform/power.h"
#include "platform/security.h"
#include "platform/text.h"
#include "platform/wmi_methods.h"

namespace {

constexpr std::uint32_t NCIM_E_SERVICE_OPEN = 0x8040021C;
constexpr std::uint32_t NCIM_E_SERVICE_CONTROL = 0x8040021D;
constexpr std::uint32_t NCIM_E_NO_RESULT = 0x80400100;
constexpr std::uint32_t NCIM_S_NO_PRODUCT = 0x00401302;
constexpr std::size_t kCopyChunk = 32768;
constexpr std::uint32_t kCancelDelayMs = 250;
// How long a cancelled call's completion waits for the provider to stop; past it the completion
// goes out anyway, so a stuck provider cannot hold the caller.
constexpr std::uint32_t kCancelEndLimitMs = 10 * 60 * 1000;
constexpr std::uint32_t kStepTimeoutMs = 2000;

std::wstring withBackslash(std::wstring path) {
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path;
}

// Name and extension of a path (after the last \ or /).
std::wstring fileNameOf(const std::wstring& path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool missing(std::uint32_t rc) {
    return rc == plat::kErrFileNotFound || rc == plat::kErrPathNotFound;
}

// Sends one event to the node's listeners and drops the creator's reference.
void sendProgress(NCIMObject* node, int callId, std::uint32_t total, std::uint32_t done,
                  std::wstring text) {
    auto* e = new NCIMAsynchEvent(NCIMAsynchEvent::kProgress, node, std::uint32_t(callId), total,
                                  done, 0, std::move(text));
    node->NotifyProgress(e);
    e->Release();
}

}  // namespace

// The sink of one package method: it turns the method's reports into the node's events. The node
// pointer is cleared (under the sink's lock) when the node lets go of the call, so a late report
// never reaches a node that is gone.
class NCIMObjectSink : public plat::MethodSink {
public:
    NCIMObjectSink(NCIMNode* node, NCIMNode::AsynchState* state, int callId)
        : node_(node), state_(state), callId_(callId) {}

    void indicate(const std::vector<std::shared_ptr<const plat::FactObject>>& objects) override {
        std::lock_guard lk(m_);
        if (cancelled_ || !node_) return;
        plat::FactValue v;
        if (objects.size() == 1 && objects[0] &&
            objects[0]->get(L"ReturnValue", v) == plat::kWbemOk && v.type == plat::FactType::Int) {
            result_ = std::uint32_t(v.integer);
        } else {
            result_ = NCIM_E_NO_RESULT;
        }
        haveResult_ = true;
    }

    void setStatus(std::int32_t flags, std::uint32_t status, const std::wstring& text,
                   const plat::FactObject*) override;

    // True for the first cancel only.
    bool Cancel() {
        std::lock_guard lk(m_);
        return !std::exchange(cancelled_, true);
    }
    bool Cancelled() {
        std::lock_guard lk(m_);
        return cancelled_;
    }
    void Detach() {
        std::lock_guard lk(m_);
        node_ = nullptr;
    }
    int CallId() const { return callId_; }

private:
    std::recursive_mutex m_;  // a listener may cancel from within a report
    NCIMNode* node_;
    NCIMNode::AsynchState* state_;  // lives as long as node_ is set
    int callId_;
    std::uint32_t result_ = 0;
    bool haveResult_ = false;
    bool cancelled_ = false;
};

// An asynchronous copy: owned by the copy thread, reached by the node only under the state's lock.
struct AsynchCopyRequest {
    NCIMNode* node;
    NCIMNode::AsynchState* state;
    std::atomic<int> cancel{0};
    int callId;
    std::wstring folder;           // the destination as the node sees it
    std::wstring reachableFolder;  // and as this computer reaches it, fixed when the copy starts
    std::vector<std::wstring> files;
};

struct NCIMNode::AsynchState {
    std::mutex m;
    std::shared_ptr<NCIMObjectSink> call;  // the running package method
    int callId = 0;
    AsynchCopyRequest* copy = nullptr;  // the running copy
    std::thread copyThread;
    std::thread cancelThread;

    // Ends the package method reported by sink, when it is still the running one; false when it
    // was already ended or let go.
    bool EndCall(const NCIMObjectSink* sink) {
        std::lock_guard lk(m);
        if (call.get() != sink) return false;
        call.reset();
        return true;
    }
    // Lets go of the running package method: its later reports reach nobody.
    void DropCall() {
        std::shared_ptr<NCIMObjectSink> dropped;
        {
            std::lock_guard lk(m);
            dropped = std::move(call);
        }
        if (dropped) dropped->Detach();
    }
};

namespace {

// Joins a thread, unless it is the calling one (a listener acting from within a report): that one
// is ending anyway and is let go.
void finish(std::thread& t) {
    if (!t.joinable()) return;
    if (t.get_id() == std::this_thread::get_id())
        t.detach();
    else
        t.join();
}

}  // namespace

void NCIMNode::AsynchStateDeleter::operator()(AsynchState* state) const {
    std::shared_ptr<NCIMObjectSink> call;
    {
        std::lock_guard lk(state->m);
        if (state->copy) state->copy->cancel = 1;
        call = std::move(state->call);
    }
    if (call) {
        call->Cancel();
        call->Detach();
        (void)plat::cancelAsyncCall(call.get());  // a call that ended has nothing to cancel
    }
    finish(state->copyThread);
    finish(state->cancelThread);
    delete state;
}

void NCIMObjectSink::setStatus(std::int32_t flags, std::uint32_t status, const std::wstring& text,
                               const plat::FactObject*) {
    std::lock_guard lk(m_);
    if (cancelled_ || !node_) return;
    if (flags == plat::kWbemStatusProgress) {
        sendProgress(node_, callId_, status >> 16, status & 0xFFFF, text);
    } else if (flags == plat::kWbemStatusComplete) {
        // A method that gave no ReturnValue reports its failing status instead of success.
        std::uint32_t result = haveResult_ ? result_ : ((status & 0x80000000u) ? status : 0);
        auto* e = new NCIMAsynchEvent(NCIMAsynchEvent::kComplete, node_, std::uint32_t(callId_),
                                      100, 100, result, std::wstring());
        state_->EndCall(this);
        node_->NCIMObject::NotifyComplete(e);
        e->Release();
    }
}

struct NCIMNode::Ops {
    static AsynchState& State(NCIMNode& node);
    // The copy's result and the file it names.
    static std::pair<std::uint32_t, std::wstring> CopyWorker(AsynchCopyRequest& r);
    static void CopyThread(AsynchCopyRequest* r);
    static int StartMethod(NCIMNode& node, const wchar_t* member, int callId,
                           const std::wstring& objectPath, const wchar_t* method,
                           const plat::MethodParams* params);
    static std::shared_ptr<plat::FactsConnection> RequireWMI(NCIMNode& node, const wchar_t* text);
    static void RequireNoMethod(NCIMNode& node, const wchar_t* member);
    static void Complete(NCIMNode* node, int callId, std::uint32_t result, std::wstring text) {
        auto* e = new NCIMAsynchEvent(NCIMAsynchEvent::kComplete, node, std::uint32_t(callId), 100,
                                      100, result, std::move(text));
        node->NCIMObject::NotifyComplete(e);  // a copy's end leaves a package method running
        e->Release();
    }
};

NCIMNode::AsynchState& NCIMNode::Ops::State(NCIMNode& node) {
    if (!node.asynch_) node.asynch_.reset(new AsynchState);
    return *node.asynch_;
}

// ---- restart and the cluster software's services

int NCIMNode::InitiateReboot() {
    RequireConnected(L"InitiateReboot");
    const wchar_t* privilege = local_ ? L"SeShutdownPrivilege" : L"SeRemoteShutdownPrivilege";
    std::wstring target = fullName_;
    plat::ProcessToken token;
    plat::Luid luid;
    if (std::uint32_t rc =
            plat::OpenProcessToken(plat::TOKEN_ADJUST_PRIVILEGES | plat::TOKEN_QUERY, &token))
        return int(rc);
    if (std::uint32_t rc =
            plat::LookupPrivilegeValue(local_ ? nullptr : target.c_str(), privilege, &luid))
        return int(rc);
    if (std::uint32_t rc = plat::AdjustTokenPrivilege(token, luid, true)) return int(rc);
    bool local = local_;
    Disconnect();
    std::uint32_t rc = local ? plat::ExitWindowsEx(plat::EWX_REBOOT, 0)
                             : plat::InitiateSystemShutdown(target.c_str(), nullptr, 0, true, true);
    return int(rc);
}

bool NCIMNode::IsRuloRunning() {
    RequireConnected(L"IsRuloRunning");
    FServiceControl sc;
    std::uint32_t state = 0;
    return sc.ConnectToSCM(fullName_.c_str()) == 0 && sc.OpenServiceHandle(L"QEN") == 0 &&
           sc.GetServiceStatus(&state, nullptr, nullptr) == 0 && state == 3;
}

int NCIMNode::StartRuloServices() {
    if (!connected_) throw CNCIMException(L"[NCIMNode::StartRuloServices] node ot connected");
    FServiceControl sc;
    if (sc.ConnectToSCM(fullName_.c_str()) != 0 || sc.OpenServiceHandle(L"QEN") != 0)
        return int(NCIM_E_SERVICE_OPEN);
    std::uint32_t state = 0;
    if (sc.GetServiceStatus(&state, nullptr, nullptr) != 0) return int(NCIM_E_NO_RESULT);
    if (state == 3) return 0;
    if (sc.StartService() != 0) return int(NCIM_E_SERVICE_CONTROL);
    return 0;
}

int NCIMNode::StopRuloServices() {
    RequireConnected(L"StopRuloServices");
    FServiceControl sc;
    bool connected = sc.ConnectToSCM(fullName_.c_str()) == 0;
    for (const wchar_t* name : {L"QEN", L"RuloComm"}) {
        if (!connected || sc.OpenServiceHandle(name) != 0) return int(NCIM_E_SERVICE_OPEN);
        std::uint32_t state = 0;
        if (sc.GetServiceStatus(&state, nullptr, nullptr) != 0) return int(NCIM_E_NO_RESULT);
        if (state == 3 && sc.StopService() != 0) return int(NCIM_E_SERVICE_CONTROL);
        sc.CloseService();
    }
    return 0;
}

// ---- files and folders

int NCIMNode::CreateDirectory(const std::wstring& path) {
    RequireConnected(L"CreateDirectory");
    std::wstring reachable = GetRemotePath(path);
    if (reachable.empty()) return int(NCIM_E_PATH_UNREACHABLE);
    return int(CreateDirectoryTree(reachable));
}

int NCIMNode::WriteTextFile(const std::wstring& path, const std::wstring& text, bool unicode) {
    RequireConnected(L"WriteTextFile");
    std::wstring reachable = GetRemotePath(path);
    if (reachable.empty()) return int(NCIM_E_PATH_UNREACHABLE);
    plat::File file;
    if (std::uint32_t rc = file.open(reachable, plat::kAccessWrite, plat::kShareNone,
                                     plat::Disposition::CreateAlways))
        return int(rc);
    std::wstring lines;
    NCIMToCRLF(text, lines);
    std::string bytes;
    if (unicode) {
        bytes = "\xFF\xFE";
        plat::appendUtf16le(bytes, lines);
    } else {
        bytes = plat::toUtf8(lines);
    }
    // A full disk must not pass for a written file.
    return int(file.write(bytes.data(), bytes.size()));
}

int NCIMNode::CreateFile(const std::wstring& path, const std::wstring& text, bool unicode) {
    RequireConnected(L"CreateFile");
    std::size_t slash = path.find_last_of(L'\\');
    // A folder not made fails the write below, whose answer is the call's.
    if (slash != std::wstring::npos) (void)CreateDirectory(path.substr(0, slash));
    return WriteTextFile(path, text, unicode);
}

int NCIMNode::DeleteFile(const std::wstring& path) {
    RequireConnected(L"DeleteFile");
    std::wstring reachable = GetRemotePath(path);
    if (reachable.empty()) return int(NCIM_E_PATH_UNREACHABLE);
    std::uint32_t rc = plat::deleteFile(reachable);
    return missing(rc) ? 0 : int(rc);
}

int NCIMNode::DeleteDirectory(const std::wstring& path) {
    RequireConnected(L"DeleteDirectory");
    std::wstring reachable = GetRemotePath(path);
    if (reachable.empty()) return int(NCIM_E_PATH_UNREACHABLE);
    std::uint32_t rc = DeleteDirectoryTree(reachable);
    return missing(rc) ? 0 : int(rc);
}

int NCIMNode::CopyFilesTo(const std::wstring& folder, const std::vector<std::wstring>& files) {
    RequireConnected(L"CopyFilesTo");
    if (int rc = CreateDirectory(folder)) return rc;
    for (const auto& file : files) {
        std::wstring reachable = GetRemotePath(withBackslash(folder) + fileNameOf(file));
        if (reachable.empty()) return int(NCIM_E_PATH_UNREACHABLE);
        if (std::uint32_t rc = plat::copyFile(file, reachable, false)) return int(rc);
    }
    return 0;
}

int NCIMNode::CopyFilesFrom(const std::wstring& localFolder,
                            const std::vector<std::wstring>& files) {
    RequireConnected(L"CopyFilesFrom");
    if (std::uint32_t rc = CreateDirectoryTree(localFolder)) return int(rc);
    for (const auto& file : files) {
        std::wstring reachable = GetRemotePath(file);
        if (reachable.empty()) return int(NCIM_E_PATH_UNREACHABLE);
        if (std::uint32_t rc =
                plat::copyFile(reachable, withBackslash(localFolder) + fileNameOf(file), false))
            return int(rc);
    }
    return 0;
}

// ---- the asynchronous copy

int NCIMNode::CopyFilesToAsynch(int callId, const std::wstring& folder,
                                const std::vector<std::wstring>& files) {
    RequireConnected(L"CopyFilesToAsynch");
    AsynchState& s = Ops::State(*this);
    std::thread ended;
    {
        std::lock_guard lk(s.m);
        // The request is owned by the running thread: a second one would leave it unreachable.
        if (s.copy) return int(plat::kErrBusy);
        ended = std::move(s.copyThread);
    }
    finish(ended);
    auto* r = new AsynchCopyRequest{this, &s, {0}, callId, folder, GetRemotePath(folder), files};
    std::lock_guard lk(s.m);
    // Another thread may have started a copy meanwhile; assigning over its running thread would
    // end the process.
    if (s.copy || s.copyThread.joinable()) {
        delete r;
        return int(plat::kErrBusy);
    }
    s.copy = r;
    try {
        s.copyThread = std::thread(&Ops::CopyThread, r);
    } catch (const std::system_error& e) {
        s.copy = nullptr;
        delete r;
        return e.code().value() ? e.code().value() : int(plat::kErrNotEnoughMemory);
    }
    return 0;
}

void NCIMNode::Ops::CopyThread(AsynchCopyRequest* r) {
    ncimcom::CoInitializeEx();
    auto [result, text] = CopyWorker(*r);
    NCIMNode* node = r->node;
    int callId = r->callId;
    {
        // Ended before it is reported, so a listener may start the next copy at once.
        std::lock_guard lk(r->state->m);
        r->state->copy = nullptr;
    }
    delete r;
    Complete(node, callId, result, std::move(text));
    ncimcom::CoUninitialize();
}

std::pair<std::uint32_t, std::wstring> NCIMNode::Ops::CopyWorker(AsynchCopyRequest& r) {
    NCIMNode* node = r.node;
    if (r.reachableFolder.empty()) return {NCIM_E_PATH_UNREACHABLE, L""};
    if (std::uint32_t rc = CreateDirectoryTree(r.reachableFolder)) return {rc, L""};

    std::uint32_t result = 0;
    std::wstring last;
    std::string chunk(kCopyChunk, '\0');
    for (const auto& file : r.files) {
        last = file;
        sendProgress(node, r.callId, 0, 0, file);
        plat::File source;
        if (std::uint32_t rc = source.open(file, plat::kAccessRead, plat::kShareRead,
                                           plat::Disposition::OpenExisting))
            return {rc, file};
        std::uint64_t size = source.size();
        plat::File dest;
        if (std::uint32_t rc =
                dest.open(withBackslash(r.reachableFolder) + fileNameOf(file), plat::kAccessWrite,
                          plat::kShareNone, plat::Disposition::CreateAlways))
            return {rc, file};
        std::uint64_t written = 0;
        while (written < size) {
            std::size_t got = 0;
            std::uint32_t rc = source.read(chunk.data(), chunk.size(), got);
            if (rc == 0 && got == 0) break;  // the file shrank while it was copied
            if (rc == 0) rc = dest.write(chunk.data(), got);
            if (rc != 0) {
                result = rc;
                break;
            }
            written += got;
            if (r.cancel.load()) break;
            sendProgress(node, r.callId, std::uint32_t(size), std::uint32_t(written), L"");
        }
        dest.close();
        if (r.cancel.load()) {
            result = NCIM_S_CANCELLED;  // the part written stays
            break;
        }
        sendProgress(node, r.callId, 0, 1, file);
    }
    return {result, result ? last : std::wstring()};
}

// ---- package methods

std::shared_ptr<plat::FactsConnection> NCIMNode::Ops::RequireWMI(NCIMNode& node,
                                                                 const wchar_t* text) {
    int hr = node.ConnectToWMI();
    if (!node.wmi_) throw CNCIMWMIException(text, hr ? hr : std::int32_t(plat::kWbemFailed));
    return node.wmi_;
}

void NCIMNode::Ops::RequireNoMethod(NCIMNode& node, const wchar_t* member) {
    AsynchState& s = State(node);
    std::lock_guard lk(s.m);
    if (s.call)
        throw CNCIMException(std::wstring(L"[NCIMNode::") + member +
                             L"] already running asynch method");
}

int NCIMNode::Ops::StartMethod(NCIMNode& node, const wchar_t* member, int callId,
                               const std::wstring& objectPath, const wchar_t* method,
                               const plat::MethodParams* params) {
    AsynchState& s = State(node);
    auto sink = std::make_shared<NCIMObjectSink>(&node, &s, callId);
    {
        // Recorded before the method starts, as its completion may come before the start returns.
        std::lock_guard lk(s.m);
        if (s.call)
            throw CNCIMException(std::wstring(L"[NCIMNode::") + member +
                                 L"] already running asynch method");
        s.call = sink;
        s.callId = callId;
    }
    std::uint32_t hr = plat::execMethodAsync(*node.wmi_, objectPath, method,
                                             plat::kWbemFlagSendStatus, params, sink);
    if (hr != 0) s.EndCall(sink.get());
    return int(hr);
}

int NCIMNode::InstallPackageAsynch(int callId, const std::wstring& folder,
                                   const std::wstring& package, const std::wstring& options,
                                   bool allUsers) {
    RequireConnected(L"InstallPackageAsynch");
    auto wmi = Ops::RequireWMI(*this, L"[NCIMNode::InstallPackageAsynch] WMI connection failed");
    Ops::RequireNoMethod(*this, L"InstallPackageAsynch");
    plat::MethodParams in;
    if (std::uint32_t hr = plat::getMethodParams(*wmi, L"Win32_Product", L"install", in))
        return int(hr);
    std::wstring location = withBackslash(folder) + package;
    bool msi = package.size() >= 4 &&
               plat::iequals(std::wstring_view(package).substr(package.size() - 4), L".msi");
    if (!msi) location += L".msi";
    std::uint32_t put = in.put(L"PackageLocation", plat::FactValue::ofText(location));
    if (put == 0) put = in.put(L"Options", plat::FactValue::ofText(options));
    if (put == 0) put = in.put(L"AllUsers", plat::FactValue::ofBool(allUsers));
    if (put != 0) return int(put);
    return Ops::StartMethod(*this, L"InstallPackageAsynch", callId, L"Win32_Product", L"install",
                            &in);
}

int NCIMNode::UpgradePackageAsynch(int callId, const std::wstring& folder,
                                   const std::wstring& patch, const std::wstring& commandLine) {
    (void)folder;
    (void)patch;
    RequireConnected(L"UpgradePackageAsynch");
    auto wmi = Ops::RequireWMI(*this, L"[NCIMNode::UpgradePackageAsynch] WMI connection failed");
    Ops::RequireNoMethod(*this, L"UpgradePackageAsynch");
    plat::MethodParams in;
    if (std::uint32_t hr = plat::getMethodParams(*wmi, L"Win32_Process", L"create", in))
        return int(hr);
    if (std::uint32_t put = in.put(L"CommandLine", plat::FactValue::ofText(commandLine)))
        return int(put);
    int hr =
        Ops::StartMethod(*this, L"UpgradePackageAsynch", callId, L"Win32_Process", L"create", &in);
    // The process gets time to start on the node before the caller goes on.
    plat::sleepMs(10000);
    if (hr == 0) plat::sleepMs(5000);
    return hr;
}

int NCIMNode::UninstallPackageAsynch(int callId, const std::wstring& productCode) {
    RequireConnected(L"UninstallPackageAsynch");
    auto wmi = Ops::RequireWMI(*this, L"[NCIMNode::UninstallPackageAsynch] WMI connection failed");
    Ops::RequireNoMethod(*this, L"UninstallPackageAsynch");
    plat::FactEnum products;
    if (std::uint32_t hr = wmi->instances(L"Win32_Product", products)) return int(hr);
    std::shared_ptr<const plat::FactObject> product;
    std::wstring path;
    while (path.empty() && products.next(kStepTimeoutMs, product) == plat::kWbemOk) {
        auto code = product->value(L"IdentifyingNumber");
        if (code && code->type == plat::FactType::Text && code->text == productCode)
            path = product->path();
    }
    if (path.empty()) return int(NCIM_S_NO_PRODUCT);
    return Ops::StartMethod(*this, L"UninstallPackageAsynch", callId, path, L"uninstall", nullptr);
}

bool NCIMNode::IsPackageInstalled(const std::wstring& productCode) {
    RequireConnected(L"IsPackageInstalled");
    const wchar_t* text =
        L"[NCIMNode::IsPackageInstalled] failed to get Win32_Product object from WMI";
    auto wmi = Ops::RequireWMI(*this, text);
    plat::FactEnum products;
    if (std::uint32_t hr = wmi->instances(L"Win32_Product", products))
        throw CNCIMWMIException(text, std::int32_t(hr));
    std::shared_ptr<const plat::FactObject> product;
    while (products.next(kStepTimeoutMs, product) == plat::kWbemOk) {
        auto code = product->value(L"IdentifyingNumber");
        if (code && code->type == plat::FactType::Text && code->text == productCode) return true;
    }
    return false;
}

int NCIMNode::CancelAsynchCall() {
    if (!asynch_) return 0;
    AsynchState& s = *asynch_;
    std::shared_ptr<NCIMObjectSink> call;
    int callId = 0;
    {
        std::lock_guard lk(s.m);
        if (s.copy) s.copy->cancel = 1;
        call = s.call;
        callId = s.callId;
    }
    // A call already cancelled has its one completion on its way.
    if (!call || call->Cancelled()) return 0;
    std::uint32_t hr = plat::cancelAsyncCall(call.get());
    if (hr & 0x80000000u) return int(hr);
    if (!call->Cancel()) return int(hr);
    std::thread previous;
    {
        std::lock_guard lk(s.m);
        previous = std::move(s.cancelThread);
    }
    finish(previous);
    AsynchState* state = &s;
    // The completion goes only to the connection the call was started on: a call that
    // Disconnect let go in the meantime reports to nobody.
    auto complete = [this, state, call, callId] {
        if (!state->EndCall(call.get())) return;
        auto* e = new NCIMAsynchEvent(NCIMAsynchEvent::kComplete, this, std::uint32_t(callId), 100,
                                      100, NCIM_S_CANCELLED, std::wstring());
        NCIMObject::NotifyComplete(e);
        e->Release();
    };
    try {
        std::thread t([complete, call] {
            plat::sleepMs(kCancelDelayMs);
            // The provider's own end frees the node's installer, so the caller's next call,
            // started on this completion, does not find it still busy.
            (void)plat::waitAsyncCall(call.get(), kCancelEndLimitMs);
            complete();
        });
        std::lock_guard lk(s.m);
        s.cancelThread = std::move(t);
    } catch (const std::system_error&) {
        complete();  // without the thread the completion goes out at once
    }
    return int(hr);
}

void NCIMNode::ReleaseAsynchCall() {
    if (asynch_) asynch_->DropCall();
}

void NCIMNode::NotifyComplete(NCIMAsynchEvent* event) {
    if (asynch_) asynch_->DropCall();
    NCIMObject::NotifyComplete(event);
}
