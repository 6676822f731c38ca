// Installer sessions live in the process that holds their handles.
#include <map>
#include <mutex>

#include "platform/errors.h"
#include "platform/installer.h"

namespace plat {
namespace {

// mu guards next and open, and is held through each public call.
struct Sessions {
    std::mutex mu;
    MSIHANDLE next = 1;
    // std::less<> lets find take a wstring_view without building a wstring; L"cmd" does not match
    // L"CMD".
    std::map<MSIHANDLE, std::map<std::wstring, std::wstring, std::less<>>> open;
};
Sessions& sessions() {
    static Sessions s;
    return s;
}

}  // namespace

MSIHANDLE openInstallerSession(
    const std::vector<std::pair<std::wstring, std::wstring>>& properties) {
    Sessions& s = sessions();
    std::lock_guard lock(s.mu);
    MSIHANDLE h = s.next++;
    auto& props = s.open[h];
    // A name listed twice keeps its last value.
    for (const auto& [name, value] : properties) props[name] = value;
    return h;
}

std::uint32_t closeInstallerSession(MSIHANDLE session) {
    Sessions& s = sessions();
    std::lock_guard lock(s.mu);
    // erase returns how many sessions it removed, so closing 1 twice gives 0, then
    // kErrInvalidHandle.
    return s.open.erase(session) ? 0u : std::uint32_t(kErrInvalidHandle);
}

std::uint32_t getInstallerProperty(MSIHANDLE session, std::wstring_view name, std::wstring& value) {
    Sessions& s = sessions();
    std::lock_guard lock(s.mu);
    auto it = s.open.find(session);
    if (it == s.open.end()) return kErrInvalidHandle;
    auto p = it->second.find(name);
    // An unset name still succeeds and empties value; an unknown handle leaves value untouched.
    value = p == it->second.end() ? std::wstring() : p->second;
    return 0;
}

}  // namespace plat
