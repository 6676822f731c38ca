// The pre-online trigger of an SAP enqueue or enqueue replication service group: the cluster
// engine runs it before bringing such a group online on a system; the trigger decides where the
// group belongs, brings it online there itself when it can, and says so by its exit code.
// One source serves two agent types; TriggerParams holds what tells them apart.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "platform/cluster/zoverer_ir.h"

namespace triggers {

// Exit codes and placement results.
inline constexpr int kTriggerOnlined = 0;   // the trigger brought the group online itself
inline constexpr int kTriggerFailed = 1;    // a placement routine could not place the group
inline constexpr int kTriggerNotDone = 99;  // the engine goes on as usual

// Enqueue kinds.
inline constexpr int kEnqNone = 0;
inline constexpr int kEnqPlain = 1;
inline constexpr int kEnqA = 2;
inline constexpr int kEnqJ = 3;

struct RoleValues {
    const char* plain;
    const char* a;  // null when the agent has no A variant
    const char* j;  // null when the agent has no J variant
};

struct TriggerParams {
    const char* program;    // the name of the program, for its own messages
    const char* agentType;  // the agent resource type
    RoleValues enqueue;
    RoleValues enqrep;
    const char* ajMarker;  // written for "[A/J]" in the log texts
};

extern const TriggerParams kNwTrigger;
extern const TriggerParams kWasTrigger;

// The error record of the last failed cluster API call.
struct ClusterApiError {
    std::int32_t kind = -1;  // -1 empty, 33 after a failed call, 0 cleared
    std::int32_t code = 0;
    void* detail = nullptr;
    std::int32_t value1 = 0;
    std::int32_t value2 = 0;
    std::int64_t value3 = 0;
    std::int32_t value4 = 0;
};

// The cluster API functions, found by name in the library.
struct RuloApi {
    decltype(&RuloApiInit) ApiInit = nullptr;
    decltype(&RuloApiExit) ApiExit = nullptr;
    decltype(&RuloClusterOpenLocal) ClusterOpenLocal = nullptr;
    decltype(&RuloClusterClose) ClusterClose = nullptr;
    decltype(&RuloApiGetLastError) ApiGetLastError = nullptr;
    decltype(&RuloFreeError) FreeError = nullptr;
    decltype(&RuloLogAddMsg) LogAddMsg = nullptr;
    decltype(&RuloFillCntlInfo) FillCntlInfo = nullptr;
    decltype(&RuloFreeCntlInfo) FreeCntlInfo = nullptr;
    decltype(&RuloObjGetNames) ObjGetNames = nullptr;
    decltype(&RuloFreeObjNames) FreeObjNames = nullptr;
    decltype(&RuloObjGetAttribute) ObjGetAttribute = nullptr;
    decltype(&RuloAttrGetStr) AttrGetStr = nullptr;
    decltype(&RuloFreeStr) FreeStr = nullptr;
    decltype(&RuloObjGetState) ObjGetState = nullptr;
    decltype(&RuloFreeStateInfo) FreeStateInfo = nullptr;
    decltype(&RuloGrpOnline) GrpOnline = nullptr;
};

// Module state for the program's life: the agent served, the API, the local cluster and the
// error record.
extern const TriggerParams* g_params;
extern RuloApi g_api;
extern RuloHandle g_hCluster;
extern ClusterApiError g_clusterApiError;

// Loads "zoverer_ir.dll" and finds every function; false with the reason in error.
bool LoadClusterApi(std::string& error);
void UnloadClusterApi();

// The whole run: argv as the engine passes it (program, system, group, reason [, faulted
// system]). Messages that cannot go to the cluster log go to err. Returns the exit code.
int TriggerMain(const TriggerParams& params, int argc, char** argv, std::FILE* err);

// Searches the group for the enqueue (replication) resource; returns the enqueue kind with the
// resource's name and found set.
int FindEnqueueResource(const std::string& group, std::string& resource, bool& found);
int FindEnqrepResource(const std::string& group, std::string& resource, bool& found);

// Brings the enqueue group online where its replication server runs. found tells whether such a
// server was found online; triedSystem is the system an online request was made for (empty when
// none was made).
int OnlineEnqueueOnCorrespondingEnqrepNode(const std::string& enqResource, const std::string& group,
                                           const std::string& system, bool& found, int kind,
                                           std::string& triedSystem);

// Brings the replication group online on a system where the enqueue server does not run and
// that did not just fail.
int OnlineEnqrepOnAppropriateClusNode(const std::string& repResource, const std::string& group,
                                      const std::string& system,
                                      const std::optional<std::string>& faultedSystem, int kind);

}  // namespace triggers
