// The cluster API library "zoverer_ir.dll" as its callers reach it: by name through
// plat::loadLibrary and plat::getProcAddress. The stand-in built from this folder works on the
// simulated cluster files (docs/sim.md). This header fixes the records the functions hand out and
// the functions' shapes; a caller takes their types with decltype and never links the library.
//
// Texts are UTF-8. Every record a function hands out is released by its Free function; an
// attribute belongs to the cluster handle and goes with RuloClusterClose.
#pragma once

#include <cstdint>

#if defined(RULO_API_BUILD)
#define RULO_API extern "C" __attribute__((visibility("default")))
#else
#define RULO_API extern "C"
#endif

struct RuloCluster;    // an open cluster
struct RuloAttribute;  // an attribute value read from an object
typedef RuloCluster* RuloHandle;

// Object kinds.
enum : std::int32_t {
    RULO_OBJ_GROUP = 2,
    RULO_OBJ_RESOURCE = 3,
};

// Control-information kinds.
enum : std::int32_t {
    RULO_CNTL_TYPE_IN_GROUP = 16,  // resource type and group name: that type's resources of a group
    RULO_CNTL_SYSTEM = 17,         // system name: only that system's state entry
    RULO_CNTL_TYPE = 18,           // resource type: every resource of that type
    RULO_CNTL_ONLINE = 48,         // no entries: an online request
};

// States in the state information.
enum : std::int32_t {
    RULO_STATE_UNKNOWN = 0,
    RULO_STATE_OFFLINE = 1,
    RULO_STATE_ONLINE = 2,
    RULO_STATE_FAULTED = 4,
};

// Error codes of the stand-in (a code named in the cluster's [faults] table is passed as it is).
enum : std::uint32_t {
    RULO_OK = 0,
    RULO_E_NOT_FOUND = 2,          // no such cluster, object or attribute
    RULO_E_ACCESS = 5,             // a cluster or log file cannot be written
    RULO_E_INVALID_HANDLE = 6,     // a null or closed handle
    RULO_E_INVALID_DATA = 13,      // a cluster file that breaks its format
    RULO_E_NOT_READY = 21,         // a call before RuloApiInit
    RULO_E_INVALID_PARAMETER = 87  // a wrong kind, count, text or system
};

struct RuloNameList {
    std::int32_t count;
    char** names;
};

struct RuloStateEntry {
    char* system;
    std::int32_t state;
};

struct RuloStateInfo {
    std::int32_t count;
    RuloStateEntry* entries;
};

struct RuloCntlInfo {
    std::int32_t kind;
    std::int32_t count;
    char** texts;
};

// The last error, valid until RuloFreeError or the next failing call.
struct RuloErrorInfo {
    std::uint32_t code;
    const char* function;  // the call that failed
    const char* text;      // what went wrong, for a person
};

RULO_API std::int32_t RuloApiInit(std::int32_t version, std::int32_t flags);
RULO_API std::int32_t RuloApiExit(std::int32_t flags);
// The cluster of the current node; null with a last error when the node is in no cluster.
RULO_API RuloHandle RuloClusterOpenLocal(std::int32_t timeout, std::int32_t flags);
// Releases the handle and its attributes even when it reports a failure.
RULO_API std::int32_t RuloClusterClose(RuloHandle cluster, std::int32_t flags);

RULO_API const RuloErrorInfo* RuloApiGetLastError();
RULO_API void RuloFreeError();

// Appends "<time> <severity> <id> <text>" to the engine log of the current node.
RULO_API std::int32_t RuloLogAddMsg(RuloHandle cluster, char severity, const char* text,
                                    std::int32_t flags, std::int32_t messageId,
                                    std::int32_t category);

RULO_API std::int32_t RuloFillCntlInfo(std::int32_t kind, const char* const* texts,
                                       std::int32_t count, RuloCntlInfo** out);
RULO_API void RuloFreeCntlInfo(RuloCntlInfo* info);

// Names of the objects of a kind in file order; control information of kind 16 or 18 narrows
// resources, null takes every object of the kind.
RULO_API std::int32_t RuloObjGetNames(RuloHandle cluster, std::int32_t objectKind,
                                      std::int32_t flags, RuloNameList** out,
                                      const RuloCntlInfo* info);
RULO_API void RuloFreeObjNames(RuloNameList* names);

RULO_API std::int32_t RuloObjGetAttribute(RuloHandle cluster, std::int32_t objectKind,
                                          const char* object, const char* attribute, void* reserved,
                                          RuloAttribute** out, std::int32_t flags);
RULO_API std::int32_t RuloAttrGetStr(RuloAttribute* attribute, std::int32_t index,
                                     std::int32_t flags, char** out, void* reserved);
RULO_API void RuloFreeStr(char* text);

// One entry per member system in the order of the cluster's systems; control information of
// kind 17 keeps that system's entry only (none for a system outside the cluster).
RULO_API std::int32_t RuloObjGetState(RuloHandle cluster, std::int32_t objectKind,
                                      const char* object, std::int32_t flags, RuloStateInfo** out,
                                      const RuloCntlInfo* info);
RULO_API void RuloFreeStateInfo(RuloStateInfo* info);

// Brings the group and its resources online on the system (control information of kind 48).
RULO_API std::int32_t RuloGrpOnline(RuloHandle cluster, const char* group, const char* system,
                                    std::int32_t flags, const RuloCntlInfo* info);
