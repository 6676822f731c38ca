// The management API's common ground: the object base that node and domain objects share (listener
// list and the notifications of asynchronous calls), the event record those calls report with,
// the exceptions every operation throws on misuse and failure, the API's own result codes and the
// library's initialisation pair.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

// Result codes of the API. The last three are outcomes, not failures (top bit clear); callers
// compare them explicitly.
inline constexpr std::uint32_t NCIM_E_OS_NOT_SUPPORTED = 0x80400102;
inline constexpr std::uint32_t NCIM_E_INVALID_RECORD = 0x80400103;
inline constexpr std::uint32_t NCIM_E_DOMAIN_NOT_FOUND = 0x80400211;
inline constexpr std::uint32_t NCIM_E_CLUSDB_UNREACHABLE = 0x80400213;
inline constexpr std::uint32_t NCIM_E_CLUSDB_LOCKED = 0x80400215;
inline constexpr std::uint32_t NCIM_E_CLUSDB_SYNTAX = 0x80400216;
inline constexpr std::uint32_t NCIM_E_CLUSDB_ACCESS = 0x80400219;
inline constexpr std::uint32_t NCIM_E_HOSTS_SYNTAX = 0x8040021E;
inline constexpr std::uint32_t NCIM_E_TRANSPORT_SYNTAX = 0x8040021F;
inline constexpr std::uint32_t NCIM_S_NOT_FOUND = 0x00401300;
inline constexpr std::uint32_t NCIM_S_ALREADY_EXISTS = 0x00401301;
inline constexpr std::uint32_t NCIM_S_CANCELLED = 0x00401303;

class NCIMObject;

// The record of one progress or completion report of an asynchronous call. Built with one
// reference; Release deletes it at zero.
class NCIMAsynchEvent {
public:
    enum : int { kProgress = 0, kComplete = 1 };

    NCIMAsynchEvent(int kind, NCIMObject* source, std::uint32_t callId, std::uint32_t total,
                    std::uint32_t done, std::uint32_t result, std::wstring text);

    long AddRef() { return ++refCount_; }
    long Release();

    int kind;
    NCIMObject* source;
    std::uint32_t callId;
    std::uint32_t total;
    std::uint32_t done;
    std::uint32_t result;  // completion only; 0 for progress
    std::wstring text;

private:
    ~NCIMAsynchEvent() = default;
    std::atomic<long> refCount_{1};
};

// Implemented by clients of the asynchronous operations.
class NCIMListener {
public:
    virtual ~NCIMListener() = default;
    virtual void OnProgress(NCIMAsynchEvent* event) = 0;
    virtual void OnComplete(NCIMAsynchEvent* event) = 0;
};

// Scoped guard of an object's list lock (re-entrant, like the critical section it stands for).
class NCIMLock {
public:
    explicit NCIMLock(std::recursive_mutex& m) : m_(m) { m_.lock(); }
    ~NCIMLock() { m_.unlock(); }
    NCIMLock(const NCIMLock&) = delete;
    NCIMLock& operator=(const NCIMLock&) = delete;

private:
    std::recursive_mutex& m_;
};

// Base of the node and domain objects. Reference-counted (a new object holds one reference);
// the listener list holds pointers it does not own, duplicates allowed.
class NCIMObject {
public:
    NCIMObject() = default;
    virtual ~NCIMObject() = default;
    NCIMObject(const NCIMObject&) = delete;
    NCIMObject& operator=(const NCIMObject&) = delete;

    virtual int CancelAsynchCall() { return 0; }
    // Appends the listener; no check for duplicates or null.
    virtual void AddListener(NCIMListener* listener);
    // Removes the first entry equal to the listener; nothing when it is not listed.
    virtual void RemoveListener(NCIMListener* listener);
    virtual void RemoveAllListeners();
    // Call every listener in list order on the notifying thread, under the list lock.
    virtual void NotifyProgress(NCIMAsynchEvent* event);
    virtual void NotifyComplete(NCIMAsynchEvent* event);

    long AddRef() { return ++refCount_; }
    long Release();

    std::size_t ListenerCount();
    const char* TypeTag() const { return typeTag_; }

protected:
    char typeTag_[4] = {0, 0, 0, 0};  // "NODE", "DOMA"; set by the derived constructor
    std::recursive_mutex lock_;

private:
    std::vector<NCIMListener*> listeners_;
    std::atomic<long> refCount_{1};
};

// Thrown by value, caught by reference. The message follows "[Class::Operation] reason".
class CNCIMException : public std::exception {
public:
    explicit CNCIMException(const wchar_t* message);
    explicit CNCIMException(const std::wstring& message);
    CNCIMException(const CNCIMException&) = default;
    CNCIMException& operator=(const CNCIMException&) = default;
    ~CNCIMException() override = default;

    virtual const char* GetTypeName() const { return "NCIMException"; }
    const std::wstring& GetMessage() const { return message_; }
    // The message as UTF-8.
    const char* what() const noexcept override { return narrow_.c_str(); }

protected:
    std::wstring message_;
    std::string narrow_;
};

// A failure of the management facts, with its HRESULT: the message is the text, " (0x", the code
// as eight lower-case hexadecimal digits, and ")".
class CNCIMWMIException : public CNCIMException {
public:
    CNCIMWMIException(const wchar_t* text, std::int32_t hr);
    CNCIMWMIException(const std::wstring& text, std::int32_t hr);

    const char* GetTypeName() const override { return "WMIException"; }
    std::int32_t GetHResult() const { return hr_; }

private:
    std::int32_t hr_;
};

// Call once on a thread before using the API: 0, 0x80400102 when the node's operating system is
// older than Windows 2000 (checked once per process), or a negative COM result.
int NCIMInitialize();
// Undoes the thread's initialisation when the API initialised COM. Always 0.
int NCIMUninitialize();

namespace ncimcom {

// The per-thread COM state behind the pair above: 0 (S_OK) when this call initialised the
// thread, 1 (S_FALSE) when it already was; every call needs a matching uninitialise.
int CoInitializeEx();
void CoUninitialize();
// How many initialisations the current thread holds.
int threadInitCount();
// How many times process-wide call security was set up (once per process).
int securitySetups();
// How many times an initialisation asked for call security (each first initialisation of a
// thread).
int securityRequests();
// Forgets the cached operating-system check (tests change the node between calls).
void resetOsCheck();

}  // namespace ncimcom
