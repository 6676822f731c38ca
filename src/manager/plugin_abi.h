/* The contract between the plug-in host (Manager) and a plug-in library.
 *
 * A plug-in exports MirelStartup. The host calls it once, after loading the library and before
 * it talks to the engine, with its table of reply callbacks and a table of handler slots that it
 * has cleared. The plug-in keeps the callback table pointer and writes its handlers into the
 * slots; it may change the slots later (for example from its INIT handler), because the host
 * reads the slot afresh for every request. Replies sent from within MirelStartup are lost: the
 * engine is not connected yet.
 *
 * Texts are wide strings (wchar_t, NUL-terminated). A callback sends one reply at once, on the
 * calling thread, with the text as its message (a null text sends an empty one) and returns 0.
 * A handler receives the request's message type (0 PRE, 1 POST, 2 ONEVENT), its level
 * (0 GLOBAL, 1 HOST, 2 PKG) and the key-tree XML text of its details, valid during the call.
 * Results of handlers and of MirelStartup are not used.
 */
#ifndef MIREL_PLUGIN_ABI_H
#define MIREL_PLUGIN_ABI_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int (*MirelReplyFn)(const wchar_t* text);
typedef int (*MirelHandlerFn)(int msgType, int msgLevel, const wchar_t* details);

/* The reply callbacks, in this order. */
typedef struct PluginCallbackTable {
    MirelReplyFn SendUpdate;    /* UPDATE (1) */
    MirelReplyFn SendError;     /* ERROR (2): the engine counts the request as failed */
    MirelReplyFn SendWarn;      /* WARN (3) */
    MirelReplyFn SendData;      /* DATA (7): the engine keeps the latest text */
    MirelReplyFn SendLog;       /* LOG (6) */
    MirelReplyFn SendCmdParams; /* CMDPARAMS (5): the engine keeps the latest text */
} PluginCallbackTable;

/* The handler slots and the request each one serves; other slots are never called. */
enum {
    MIREL_SLOT_INIT = 0,
    MIREL_SLOT_FINISH = 1,
    MIREL_SLOT_INSTALL = 2,
    MIREL_SLOT_UNINSTALL = 3,
    MIREL_SLOT_UPGRADE = 4,
    MIREL_SLOT_ADDFEATURE = 5,
    MIREL_SLOT_REMOVEFEATURE = 6,
    MIREL_SLOT_REPAIR = 7,
    MIREL_SLOT_DISCOVERY = 12,
    MIREL_SLOT_FAILURE = 15,
    MIREL_SLOT_INSTALL_PARAMS = 16,
    MIREL_SLOT_INSTALL_CHECK = 17,
    MIREL_SLOT_UNINSTALL_CHECK = 18,
    MIREL_HANDLER_SLOTS = 20
};

typedef struct PluginHandlerTable {
    MirelHandlerFn slots[MIREL_HANDLER_SLOTS]; /* null: the plug-in does nothing there */
} PluginHandlerTable;

/* The export the host looks up by this exact name. */
#define MIREL_STARTUP_SYMBOL "MirelStartup"
typedef int (*MirelStartupFn)(PluginCallbackTable* callbacks, PluginHandlerTable* handlers);

#if defined(__GNUC__)
#define MIREL_PLUGIN_EXPORT __attribute__((visibility("default")))
#else
#define MIREL_PLUGIN_EXPORT
#endif

/* Defined by each plug-in. */
MIREL_PLUGIN_EXPORT int MirelStartup(PluginCallbackTable* callbacks, PluginHandlerTable* handlers);

#ifdef __cplusplus
}
#endif

#endif /* MIREL_PLUGIN_ABI_H */
