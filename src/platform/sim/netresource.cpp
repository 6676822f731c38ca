/*
 * Lets a caller browse the simulated network level by level, in the WNet style of open, enumerate
 * and close. Opening builds the whole list for one level: no container gives the network itself,
 * the network gives its domains and workgroups, one of those gives its running computers, and a
 * computer gives nothing. Enumerating then hands that list out in portions that fit the caller's
 * limits, so changes to the domain after the open do not show. A mutex guards the set of open
 * handles, by which later calls tell a live handle from a closed or unknown one.
 */
#include "platform/netresource.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/directory.h"
#include "platform/errors.h"
#include "platform/sim/conf.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace plat {

// What one handle stands for: pos is the next entry to hand out, and the list is used up when pos
// equals its size.
struct NetEnumObject {
    std::vector<NetResource> entries;
    std::size_t pos = 0;
};

namespace {

std::mutex& handlesMutex() {
    static std::mutex m;
    return m;
}
// Callers must hold handlesMutex(). A handle is looked up here by its pointer value alone and is
// not followed until it is found.
std::set<NetEnumObject*>& liveHandles() {
    static std::set<NetEnumObject*> s;
    return s;
}

// Bytes one entry takes in the caller's buffer: the fixed record and each text with its NUL.
std::uint32_t entrySize(const NetResource& r) {
    // Lengths are in UTF-16 units, whatever the host's wchar_t is, and an empty text takes no
    // room, not even for its NUL. For example \\NODE1 is 7 units and a NUL, so it adds 16 bytes to
    // the fixed 32.
    auto chars = [](const std::wstring& t) {
        return t.empty() ? 0u : std::uint32_t(utf16Length(t) + 1);
    };
    return 32 +
           2 * (chars(r.localName) + chars(r.remoteName) + chars(r.comment) + chars(r.provider));
}

NetResource entry(std::uint32_t displayType, std::wstring remoteName, std::uint32_t usage) {
    NetResource r;
    r.scope = RESOURCE_GLOBALNET;
    r.type = RESOURCETYPE_ANY;
    r.displayType = displayType;
    r.usage = usage;
    r.remoteName = std::move(remoteName);
    r.provider = kNetworkProviderName;
    return r;
}

// "1", "on", "yes" switch the fault on with the no-network error; a number above 1 is the code.
std::optional<std::uint32_t> faultCode(std::string_view value) {
    if (!confSwitchOn(value)) return std::nullopt;
    auto v = parseConfNumber32(value);
    return v && *v > 1 ? *v : std::uint32_t(kErrNoNetwork);
}

// The announced domains, then the workgroups that have a running member.
std::vector<std::wstring> networkNames() {
    std::vector<std::wstring> names;
    // Names are compared in upper case and the first one stays, so a workgroup that shares a
    // domain's name appears once, at the domain's place.
    auto add = [&names](std::wstring n) {
        n = toUpperAscii(n);
        if (std::none_of(names.begin(), names.end(), [&](const std::wstring& x) { return x == n; }))
            names.push_back(std::move(n));
    };
    for (const auto& d : allDomains())
        if (d.browse) add(d.name);
    std::vector<std::wstring> groups;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(simRoot() / "nodes", ec)) {
        auto info = e.is_directory(ec) ? nodeInfoAt(e.path()) : nullptr;
        if (info && info->workgroup && info->online && !info->domain.empty())
            groups.push_back(toUpperAscii(info->domain));
    }
    // A directory listing has no fixed order, so the workgroups are sorted to give the same result
    // on each run.
    std::sort(groups.begin(), groups.end());
    for (auto& g : groups) add(std::move(g));
    return names;
}

// The running computers of a domain or workgroup, as "\\NAME"; nullopt when the network does not
// know the name or does not announce it.
std::optional<std::vector<std::wstring>> membersOf(std::wstring_view name) {
    auto d = findDomainOrWorkgroup(name);
    if (!d || !d->browse) return std::nullopt;
    std::vector<std::wstring> out;
    // The check below is stricter than membership, so the listed computers will do.
    for (const auto& c : d->listed) {
        auto info = nodeInfo(c);
        if (!info || !info->online) continue;
        // The node's own node.conf has the last word: a listed computer that has since moved
        // elsewhere, or switched between domain and workgroup, is dropped.
        bool member = d->workgroup ? (info->workgroup && iequals(info->domain, d->name))
                                   : (!info->workgroup && iequals(info->domain, d->name));
        if (member) out.push_back(L"\\\\" + toUpperAscii(info->name));
    }
    return out;
}

}  // namespace

// On success the caller owns the handle and must give it to WNetCloseEnum; on failure *out is
// null, provided out itself is not. Neither type nor usage narrows the list.
std::uint32_t WNetOpenEnum(std::uint32_t scope, std::uint32_t type, std::uint32_t usage,
                           const NetResource* container, HNETENUM* out) {
    if (!out) return kErrInvalidParameter;
    *out = nullptr;
    if (scope != RESOURCE_GLOBALNET) return kErrInvalidParameter;
    if (!haveSim()) return kErrNoNetwork;
    auto self = currentNodeInfo();
    if (!self) return kErrNoNetwork;
    if (auto code = faultCode(self->fault("network_enum"))) return *code;

    auto e = std::make_unique<NetEnumObject>();
    if (!container) {
        e->entries.push_back(
            entry(RESOURCEDISPLAYTYPE_NETWORK, kNetworkProviderName, RESOURCEUSAGE_CONTAINER));
    } else if (container->displayType == RESOURCEDISPLAYTYPE_NETWORK) {
        for (auto& n : networkNames())
            e->entries.push_back(
                entry(RESOURCEDISPLAYTYPE_DOMAIN, std::move(n), RESOURCEUSAGE_CONTAINER));
    } else if (container->remoteName.starts_with(L"\\\\")) {
        // A computer: its shares are all administrative, which the provider does not list.
        std::wstring node = resolveNodeName(container->remoteName);
        // A running computer yields a valid handle with no entries, so the first WNetEnumResource
        // on it returns kErrNoMoreItems.
        if (node.empty() || !isNodeOnline(node)) return kErrBadNetPath;
    } else {
        auto members = membersOf(container->remoteName);
        if (!members) return kErrNoBrowserServersFound;
        for (auto& m : *members)
            e->entries.push_back(
                entry(RESOURCEDISPLAYTYPE_SERVER, std::move(m), RESOURCEUSAGE_CONTAINER));
    }
    (void)type;
    (void)usage;
    std::lock_guard guard(handlesMutex());
    *out = e.release();
    liveHandles().insert(*out);
    return kOk;
}

// On entry *count is the most entries wanted, on return the number appended to out. Texts already
// in out stay.
std::uint32_t WNetEnumResource(HNETENUM handle, std::uint32_t* count, std::vector<NetResource>& out,
                               std::uint32_t* bufferSize) {
    if (!count || !bufferSize) return kErrInvalidParameter;
    {
        // The lock covers just the lookup, so calls on one handle must not overlap each other or
        // its closing.
        std::lock_guard guard(handlesMutex());
        if (!handle || !liveHandles().count(handle)) return kErrInvalidHandle;
    }
    std::uint32_t limit = *count;
    if (limit == 0) return kErrInvalidParameter;
    *count = 0;
    if (handle->pos >= handle->entries.size()) return kErrNoMoreItems;
    std::uint32_t used = 0;
    while (handle->pos < handle->entries.size() && *count < limit) {
        const NetResource& r = handle->entries[handle->pos];
        std::uint32_t size = entrySize(r);
        // An entry that does not fit waits for the next call. With 100 bytes and entries of 40,
        // two go out and the call still succeeds.
        if (used + size > *bufferSize) break;
        used += size;
        out.push_back(r);
        ++handle->pos;
        ++*count;
    }
    // The limit is at least 1 and an entry is left, so a count of 0 means the buffer was too small
    // for it. The needed size is reported and pos has not moved, so a retry gets the same entry.
    if (*count == 0) {
        *bufferSize = entrySize(handle->entries[handle->pos]);
        return kErrMoreData;
    }
    return kOk;
}

std::uint32_t WNetCloseEnum(HNETENUM handle) {
    {
        std::lock_guard guard(handlesMutex());
        // Erasing under the lock lets one caller win: a second close of the handle finds nothing
        // and never reaches the delete.
        if (!handle || !liveHandles().erase(handle)) return kErrInvalidHandle;
    }
    delete handle;
    return kOk;
}

}  // namespace plat
