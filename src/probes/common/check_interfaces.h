// The contract between a check plug-in and the configuration-checker host that loads it.
//
// A plug-in exports one function, GetCheckManager, by name. The host calls it once per check group
// with the group's key (a child of the repository's Checks key) and its repository; the plug-in
// works on that repository directly and never frees a key of it. The manager, the lists and the
// checks a plug-in hands out are freed by the host through their Release; a check taken from a
// list stays the list's and lives until the list's Release.
//
// Texts are wide and NUL-terminated. Every buffer the host passes comes with its capacity in wide
// characters (terminator included); a getter whose value does not fit answers kCheckFail and leaves
// the buffer untouched. All calls come from one thread of the host.
#pragma once

#include <cstdint>
#include <vector>

class DbKey;
class MirelRepository;

// Result codes of the interfaces (HRESULT-shaped).
using CheckResult = std::int32_t;
inline constexpr CheckResult kCheckOk = 0;
inline constexpr CheckResult kCheckFail = static_cast<CheckResult>(0x80004005u);  // E_FAIL
inline constexpr CheckResult kCheckInvalidArg =
    static_cast<CheckResult>(0x80070057u);  // E_INVALIDARG
// GetSummary: the buffer is too small; the length now holds the size it needs.
inline constexpr CheckResult kCheckMoreData = 3;

// The status texts a check writes into the host's status buffer.
inline constexpr const wchar_t* kCheckPassedText = L"Passed";
inline constexpr const wchar_t* kCheckFailedText = L"Failed";

class ICheck {
public:
    // 0 and the option's DisplayTitle; kCheckFail when it is missing or does not fit.
    virtual CheckResult GetDisplayTitle(wchar_t* buffer, int capacity) = 0;
    // Runs the check on the node: "Failed" or "Passed" into the status buffer (as the check's own
    // rule says), the summary kept in the object. 0 passed, kCheckFail failed or unable to run.
    virtual CheckResult GetCheckSummary(wchar_t* status, int capacity, const wchar_t* node,
                                        const wchar_t* domain) = 0;
    // The summary for the node, running the check first unless it last ran for the same node (case
    // ignored). length: in, the buffer's capacity; out, on kCheckMoreData, the summary's length
    // + 1. 0 with the summary in the buffer, or kCheckMoreData with the buffer emptied.
    virtual CheckResult GetSummary(wchar_t* buffer, const wchar_t* node, const wchar_t* domain,
                                   int* length) = 0;
    // The option's FailOnError as a flag (false only for 0); true and kCheckFail when it is
    // missing.
    virtual CheckResult GetFailOnError(bool* failOnError) = 0;
    virtual CheckResult GetChkIcon(wchar_t* buffer, int capacity) = 0;
    // A string property of the check's option, its name found ignoring case.
    virtual CheckResult GetProperty(const wchar_t* name, wchar_t* buffer, int capacity) = 0;
    virtual void Release() = 0;

protected:
    ~ICheck() = default;
};

class ICheckList {
public:
    virtual CheckResult GetCount(int* count) = 0;
    // 0 and the check at index (the list keeps it); kCheckInvalidArg outside 0 .. count - 1.
    virtual CheckResult GetAt(int index, ICheck** check) = 0;
    // Releases every check of the list, then the list.
    virtual void Release() = 0;

protected:
    ~ICheckList() = default;
};

class ICheckManager {
public:
    // A new list with one check per selected option of the group whose CheckID is requested and
    // known to the plug-in, in the group's order. Always 0.
    virtual CheckResult CreateChecks(ICheckList** list, const std::vector<std::int32_t>* ids) = 0;
    // The group's string properties of those names.
    virtual CheckResult GetTechnotesURL(wchar_t* buffer, int capacity) = 0;
    virtual CheckResult GetDisplayTitle(wchar_t* buffer, int capacity) = 0;
    virtual CheckResult GetChkIcon(wchar_t* buffer, int capacity) = 0;
    virtual CheckResult GetSCLURL(wchar_t* buffer, int capacity) = 0;
    virtual CheckResult GetHCLURL(wchar_t* buffer, int capacity) = 0;
    virtual CheckResult GetProperty(const wchar_t* name, wchar_t* buffer, int capacity) = 0;
    // Deletes the manager; the group's key stays the host's.
    virtual void Release() = 0;

protected:
    ~ICheckManager() = default;
};

// The plug-in's only export.
inline constexpr const char* kGetCheckManagerSymbol = "GetCheckManager";
using GetCheckManagerFn = ICheckManager*(DbKey* group, MirelRepository* repository);

#if defined(__GNUC__)
#define MIREL_CHECK_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define MIREL_CHECK_EXPORT extern "C"
#endif
