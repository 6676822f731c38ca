/*
 * Implements the reference counting and listener notification shared by the API's objects, its
 * exceptions and its initialisation pair. Notifications run on the calling thread with the
 * object's list lock held. NCIMInitialize first consults the cached system check, then raises the
 * thread's COM count, and asks for call security only on the thread's first initialisation. The
 * system check and the security counters are process-wide, each under its own mutex, while the COM
 * count belongs to one thread.
 */
#include "ncim/ncim_object.h"

#include <algorithm>

#include "platform/format.h"
#include "platform/system.h"
#include "platform/text.h"

// The source is kept as a plain pointer without a reference, so it must outlive every use made of
// it through the event.
NCIMAsynchEvent::NCIMAsynchEvent(int kind_, NCIMObject* source_, std::uint32_t callId_,
                                 std::uint32_t total_, std::uint32_t done_, std::uint32_t result_,
                                 std::wstring text_)
    : kind(kind_),
      source(source_),
      callId(callId_),
      total(total_),
      done(done_),
      result(result_),
      text(std::move(text_)) {}

// The count is kept in a local because the member is gone after the delete. The private destructor
// makes this the way an event ends, so events must come from new.
long NCIMAsynchEvent::Release() {
    long left = --refCount_;
    if (left == 0) delete this;
    return left;
}

void NCIMObject::AddListener(NCIMListener* listener) {
    NCIMLock guard(lock_);
    listeners_.push_back(listener);
}

void NCIMObject::RemoveListener(NCIMListener* listener) {
    NCIMLock guard(lock_);
    auto it = std::find(listeners_.begin(), listeners_.end(), listener);
    if (it != listeners_.end()) listeners_.erase(it);
}

void NCIMObject::RemoveAllListeners() {
    NCIMLock guard(lock_);
    listeners_.clear();
}

// The walk goes over a copy, so a listener that changes the list from its callback (the lock is
// re-entrant) cannot break the iteration.
void NCIMObject::NotifyProgress(NCIMAsynchEvent* event) {
    // Other threads' list changes wait until the walk ends. A listener removed by an earlier
    // callback is still called in this walk, so it must stay alive until then.
    NCIMLock guard(lock_);
    const std::vector<NCIMListener*> listeners = listeners_;
    for (NCIMListener* l : listeners)
        if (l) l->OnProgress(event);
}

void NCIMObject::NotifyComplete(NCIMAsynchEvent* event) {
    NCIMLock guard(lock_);
    const std::vector<NCIMListener*> listeners = listeners_;
    for (NCIMListener* l : listeners)
        if (l) l->OnComplete(event);
}

long NCIMObject::Release() {
    long left = --refCount_;
    if (left == 0) delete this;
    return left;
}

std::size_t NCIMObject::ListenerCount() {
    NCIMLock guard(lock_);
    return listeners_.size();
}

// narrow_ is built from message_, which relies on message_ being declared first.
CNCIMException::CNCIMException(const wchar_t* message)
    : message_(message ? message : L""), narrow_(plat::toUtf8(message_)) {}

CNCIMException::CNCIMException(const std::wstring& message)
    : message_(message), narrow_(plat::toUtf8(message_)) {}

CNCIMWMIException::CNCIMWMIException(const wchar_t* text, std::int32_t hr)
    : CNCIMWMIException(std::wstring(text ? text : L""), hr) {}

// The cast prints the bit pattern: -2147467259 becomes 0x80004005.
CNCIMWMIException::CNCIMWMIException(const std::wstring& text, std::int32_t hr)
    : CNCIMException(text + plat::wsprintf(L" (0x%08x)", std::uint32_t(hr))), hr_(hr) {}

namespace {

constexpr int kSOk = 0;
constexpr int kSFalse = 1;

std::mutex g_osMutex;
bool g_osChecked = false;
bool g_osSupported = false;
std::atomic<bool> g_apiInitialisedCom{false};

std::mutex g_securityMutex;
int g_securitySetups = 0;
int g_securityCalls = 0;

thread_local int t_comCount = 0;

// Major version 4 is refused and 5 accepted. The first answer is kept until resetOsCheck.
bool osSupported() {
    std::lock_guard<std::mutex> lock(g_osMutex);
    if (!g_osChecked) {
        // Every simulated node runs the NT line; the version decides.
        g_osSupported = plat::osVersion().major > 4;
        g_osChecked = true;
    }
    return g_osSupported;
}

// Call security is a process-wide setting: the first thread sets it up, later threads find it
// in place (a second set-up would fail although nothing is wrong).
int initializeSecurity() {
    std::lock_guard<std::mutex> lock(g_securityMutex);
    ++g_securityCalls;
    // Stays at 1 however many threads ask, while g_securityCalls counts each request.
    if (g_securitySetups == 0) ++g_securitySetups;
    return kSOk;
}

}  // namespace

namespace ncimcom {

// The old count decides: a thread's first call returns 0 and leaves 1, its second returns 1 and
// leaves 2.
int CoInitializeEx() { return t_comCount++ == 0 ? kSOk : kSFalse; }

void CoUninitialize() {
    if (t_comCount > 0) --t_comCount;
}

int threadInitCount() { return t_comCount; }

int securitySetups() {
    std::lock_guard<std::mutex> lock(g_securityMutex);
    return g_securitySetups;
}

int securityRequests() {
    std::lock_guard<std::mutex> lock(g_securityMutex);
    return g_securityCalls;
}

void resetOsCheck() {
    std::lock_guard<std::mutex> lock(g_osMutex);
    g_osChecked = false;
}

}  // namespace ncimcom

int NCIMInitialize() {
    // Checked before COM is touched, so a refusal leaves nothing to undo.
    if (!osSupported()) return int(NCIM_E_OS_NOT_SUPPORTED);
    int hr = ncimcom::CoInitializeEx();
    if (hr < 0) return hr;
    if (hr == kSOk) {
        g_apiInitialisedCom.store(true);
        hr = initializeSecurity();
        if (hr < 0) return hr;
    }
    return 0;
}

int NCIMUninitialize() {
    // The flag spans all threads but the count is the caller's own; at zero CoUninitialize leaves
    // it alone.
    if (g_apiInitialisedCom.load()) ncimcom::CoUninitialize();
    return 0;
}
