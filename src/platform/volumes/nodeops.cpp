// The cluster command library stand-in: it validates the current node's cluster and answers a
// volume's state from the current node's state/volumes.conf.
#include <deque>
#include <exception>
#include <mutex>
#include <string>

#include "platform/sim/cluster.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "platform/volumes/volume_state.h"
#include "platform/volumes/volumes.h"

struct ZrClusterState {
    std::string name;
};

namespace {

// Nothing closes a validated cluster: the handles live to the end of the process.
std::mutex g_mutex;
std::deque<ZrClusterState> g_clusters;

}  // namespace

ZRVM_API std::uint32_t ValidateClusterW(ZrClusterHandle* out) {
    if (!out) return ZRVM_E_BAD_PARAMETER;
    *out = nullptr;
    try {
        if (!plat::haveSim()) return ZRVM_E_UNAVAILABLE;
        std::string name = plat::currentNodeClusterName();
        if (name.empty()) return ZRVM_E_NOT_FOUND;
        std::lock_guard<std::mutex> lock(g_mutex);
        g_clusters.push_back({name});
        *out = &g_clusters.back();
        return 0;
    } catch (const std::exception&) {
        return ZRVM_E_UNAVAILABLE;
    }
}

ZRVM_API std::uint32_t GetDgVolumeStateW(ZrClusterHandle cluster, const wchar_t* group,
                                         std::uint32_t, const wchar_t* volume,
                                         std::int32_t* state) {
    if (!cluster) return ZRVM_E_INVALID_HANDLE;
    if (!group || !volume || !state) return ZRVM_E_BAD_PARAMETER;
    try {
        zrvm::VolumeState s;
        if (std::uint32_t rc = zrvm::loadVolumeState(plat::currentNode(), s)) return rc;
        const zrvm::VolumeRecord* v = s.volume(plat::toUtf8(volume), plat::toUtf8(group));
        if (!v || !v->state) return ZRVM_E_NOT_FOUND;
        *state = *v->state;
        return 0;
    } catch (const std::exception&) {
        return ZRVM_E_UNAVAILABLE;
    }
}
