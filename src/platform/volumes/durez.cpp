// The volume-manager library stand-in over a node's state/volumes.conf. A connection names the
// machine; every later call reads that machine's file afresh. Nothing throws across the C
// boundary.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "platform/text.h"
#include "platform/volumes/volume_state.h"
#include "platform/volumes/volumes.h"

// Answers volume-manager queries about one machine from its declared state. InitializeZrVmW hands
// out a pointer to a stored host name, and each query passes that pointer to load, which builds a
// fresh VolumeState on the stack. Configured faults are checked before the records are looked up,
// and results are packed into malloc blocks that the caller releases through ZrVmFree. The
// connection list is the only state shared between calls, and g_mutex guards its growth.
struct ZrVmConnection {
    std::wstring host;
};

namespace {

// The library has no call that closes a connection: the connections live to the end of the
// process.
std::mutex g_mutex;
// A handle is the address of an element here, so the container must not move its elements as it
// grows; a deque keeps them in place on push_back, a vector would not.
std::deque<ZrVmConnection> g_connections;

// Runs the body of an exported function and turns exceptions into result codes. bad_alloc derives
// from std::exception, so its handler must come first or running out of memory would be reported
// as ZRVM_E_UNAVAILABLE instead of 8.
template <typename F>
std::uint32_t guarded(F&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return 8;
    } catch (const std::exception&) {
        return ZRVM_E_UNAVAILABLE;
    }
}

// The connection's state with the fault of that call checked first.
std::uint32_t load(ZrVmHandle handle, zrvm::VolumeState& state) {
    if (!handle) return ZRVM_E_INVALID_HANDLE;
    return zrvm::loadVolumeState(handle->host, state);
}

}  // namespace

ZRVM_API std::uint32_t InitializeZrVmW(const wchar_t* host, std::uint32_t, ZrVmHandle* out) {
    // Cleared before any check, so a failed call leaves a null handle, which load then rejects.
    if (out) *out = nullptr;
    if (!host || !out) return ZRVM_E_BAD_PARAMETER;
    return guarded([&]() -> std::uint32_t {
        zrvm::VolumeState state;
        // The state is loaded only to prove that the machine answers; it is dropped afterwards,
        // and no connection is stored on failure.
        if (std::uint32_t rc = zrvm::loadVolumeState(host, state)) return rc;
        if (std::uint32_t f = state.fault("vm_init")) return f;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_connections.push_back({host});
        *out = &g_connections.back();
        return 0;
    });
}

ZRVM_API std::uint32_t EnumDgW(ZrVmHandle handle, std::uint32_t* count, wchar_t*** names) {
    if (!count || !names) return ZRVM_E_BAD_PARAMETER;
    return guarded([&]() -> std::uint32_t {
        zrvm::VolumeState state;
        if (std::uint32_t rc = load(handle, state)) return rc;
        if (std::uint32_t f = state.fault("vm_enum")) return f;
        std::vector<std::wstring> list;
        for (const auto& g : state.groups) list.push_back(plat::fromUtf8(g.name));
        *names = zrvm::packTexts(list);
        *count = std::uint32_t(list.size());
        return 0;
    });
}

ZRVM_API std::uint32_t GetDiskGrpInfoW(ZrVmHandle handle, const wchar_t* group,
                                       ZrVmDiskGroupInfo* info) {
    if (!group || !info) return ZRVM_E_BAD_PARAMETER;
    return guarded([&]() -> std::uint32_t {
        zrvm::VolumeState state;
        if (std::uint32_t rc = load(handle, state)) return rc;
        const std::string name = plat::toUtf8(group);
        // Checked before the lookup, so a fault can also be set for a group that is not listed:
        // fault.vm_group_info.dg1 = 5 makes a query for dg1 return 5.
        if (std::uint32_t f = state.fault("vm_group_info." + name)) return f;
        const zrvm::GroupRecord* g = state.group(name);
        if (!g) return ZRVM_E_NOT_FOUND;
        ZrVmDiskGroupInfo filled{};
        char* extra[2] = {};
        // The group's name and identifier travel with the volume-name array.
        filled.volumeNames = zrvm::packTexts(g->volumes, {g->name, g->id}, extra);
        filled.name = extra[0];
        filled.id = extra[1];
        filled.volumeCount = std::uint32_t(g->volumes.size());
        // The first block is still a raw pointer here, so it is freed by hand if packing the disks
        // throws; name and id point into it and need no free of their own.
        try {
            filled.diskNames = zrvm::packTexts(g->disks);
        } catch (...) {
            std::free(filled.volumeNames);
            throw;
        }
        filled.diskCount = std::uint32_t(g->disks.size());
        *info = filled;
        return 0;
    });
}

ZRVM_API std::uint32_t GetLdmVolumeInfoA(ZrVmHandle handle, const char* volume,
                                         ZrVmVolumeInfo* info) {
    if (!volume || !info) return ZRVM_E_BAD_PARAMETER;
    return guarded([&]() -> std::uint32_t {
        zrvm::VolumeState state;
        if (std::uint32_t rc = load(handle, state)) return rc;
        const zrvm::VolumeRecord* v = state.volume(volume);
        if (!v) return ZRVM_E_NOT_FOUND;
        // A result its caller counts as a failure leaves the record as it was.
        const std::uint32_t r = v->result;
        // Bits 16 to 27 choose the failure test. 0x81000001 has facility 0x100 but only the top
        // bit set, so it is no failure and the record is filled; 0xC1000001 is one. 0x80070005
        // fails by its top bit, and a plain 5, with facility 0, fails for being nonzero.
        const std::uint32_t facility = (r >> 16) & 0xFFF;
        const bool failed = facility == 0x100 ? (r & 0xC0000000u) == 0xC0000000u
                            : facility != 0   ? (r & 0x80000000u) != 0
                                              : r != 0;
        if (failed) return r;
        ZrVmVolumeInfo filled{};
        filled.state = v->state.value_or(0);
        // These two copies are held by owners because a later copyText may throw. The third can go
        // straight into the record, as nothing after it throws.
        std::unique_ptr<char, decltype(&std::free)> name(zrvm::copyText(v->recordName), &std::free);
        std::unique_ptr<char, decltype(&std::free)> device(zrvm::copyText(v->name), &std::free);
        filled.groupName = zrvm::copyText(v->group);
        filled.name = name.release();
        filled.deviceName = device.release();
        *info = filled;
        return r;
    });
}

ZRVM_API void ZrVmFree(void* pointer) { std::free(pointer); }
