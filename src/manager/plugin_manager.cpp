/*
 * Runs one plug-in library for an engine at the other end of a named pipe. Load prepares the pipe
 * object, the library and the handler slots, and connects last. Run then polls the pipe and passes
 * each text through HandleRequest into Dispatch, which picks a table row by the current state and
 * the action. Replies of the host and of the plug-in meet in SendClientMessage, which writes to
 * the shared pipe under one mutex. Load has to come before Run, and Unload after it.
 */
#include "manager/plugin_manager.h"

#include <memory>
#include <mutex>

#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "manager/named_pipe.h"
#include "manager/plugin_abi.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/pipes.h"
#include "platform/text.h"

namespace pm = plat::pipemsg;

namespace {

// Made anew by Load; Unload closes it but leaves the object. While it is null, replies are
// discarded and Run reports the engine as gone.
std::unique_ptr<CNamedPipe> g_pipe;
// Set by SendClose and tested by Run after a request. The constructor and Load reset it, so a
// second manager in the same process does not stop after its first request.
bool g_finished = false;
// A plug-in may call back from a thread of its own; replies must not interleave.
std::mutex g_writeMutex;
// The plug-in receives the addresses of this table and the next and may keep them, so both have
// static storage and outlive any manager object.
PluginCallbackTable g_callbacks;
PluginHandlerTable g_handlers;

using KeyPtr = DbKeyPtr;

// A callback must not let anything escape into the plug-in's C frames.
int reply(int type, const wchar_t* text) noexcept {
    try {
        return SendClientMessage(type, text);
    } catch (...) {
        // The plug-in sees the same 0 for a reply lost to an exception as for one that was sent.
        return 0;
    }
}

extern "C" {
// C linkage matches the function pointer types of the plug-in contract. The send wrappers bind the
// reply type, since the plug-in passes nothing but a text.
int sendUpdate(const wchar_t* text) { return reply(pm::MSG_PLUGIN_UPDATE, text); }
int sendError(const wchar_t* text) { return reply(pm::MSG_PLUGIN_ERROR, text); }
int sendWarn(const wchar_t* text) { return reply(pm::MSG_PLUGIN_WARN, text); }
int sendData(const wchar_t* text) { return reply(pm::MSG_PLUGIN_DATA, text); }
int sendLog(const wchar_t* text) { return reply(pm::MSG_PLUGIN_LOG, text); }
int sendCmdParams(const wchar_t* text) { return reply(pm::MSG_PLUGIN_CMDPARAMS, text); }
// Gives the host's own handler the type of a slot, so Dispatch can call either through one
// pointer.
int onInstallMsi(int msgType, int msgLevel, const wchar_t* details) {
    return OnInstallMsi(msgType, msgLevel, details);
}
}

void clearSlots() {
    for (auto& slot : g_handlers.slots) slot = nullptr;
}

int sendLogText(const std::wstring& text) {
    return SendClientMessage(pm::MSG_PLUGIN_LOG, text.c_str());
}

// The state table: in a state, an action calls a slot (or the host's own handler) and moves on.
constexpr int kAnyState = -1;
// The markers may share the value -1 because they stand in different columns. Real states run from
// 2 to 5 and slots from 0 to 19, so no marker is mistaken for one.
constexpr int kSameState = -1;
constexpr int kHostHandler = -1;
// A configuration-check run sends its own action to every host; no plug-in has a handler for it,
// but it is in turn, so it is answered DONE like a request whose slot is empty.
constexpr int kNoHandler = -2;
constexpr int kActionConfigCheck = 17;
struct Row {
    int state, action, slot, next;
};
// The first matching row wins. INSTALL before DISCOVERY finds no row and is refused; FINISH is
// accepted only while serving; FAILURE matches in every state and leaves the state as it is.
constexpr Row kStateTable[] = {
    {CPluginManager::kWaitInit, pm::MSG_ENGINE_INIT, MIREL_SLOT_INIT,
     CPluginManager::kWaitDiscovery},
    {CPluginManager::kWaitDiscovery, pm::MSG_ENGINE_DISCOVERY, MIREL_SLOT_DISCOVERY,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_INSTALL, MIREL_SLOT_INSTALL,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_UNINSTALL, MIREL_SLOT_UNINSTALL,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_UPGRADE, MIREL_SLOT_UPGRADE,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_ADDFEATURE, MIREL_SLOT_ADDFEATURE,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_REMOVEFEATURE, MIREL_SLOT_REMOVEFEATURE,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_REPAIR, MIREL_SLOT_REPAIR, CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_INSTALL_PARAMS, MIREL_SLOT_INSTALL_PARAMS,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_INSTALL_CHECK, MIREL_SLOT_INSTALL_CHECK,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_UNINSTALL_CHECK, MIREL_SLOT_UNINSTALL_CHECK,
     CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_INSTALLMSI, kHostHandler, CPluginManager::kServing},
    {CPluginManager::kServing, kActionConfigCheck, kNoHandler, CPluginManager::kServing},
    {CPluginManager::kServing, pm::MSG_ENGINE_FINISH, MIREL_SLOT_FINISH, CPluginManager::kFinished},
    {kAnyState, pm::MSG_ENGINE_FAILURE, MIREL_SLOT_FAILURE, kSameState},
};

// Null means that the action is out of turn in this state, and Dispatch answers it with an error.
const Row* findRow(int state, int action) {
    for (const Row& row : kStateTable)
        if ((row.state == kAnyState || row.state == state) && row.action == action) return &row;
    return nullptr;
}

// The plug-in name becomes a folder and a file name below the current folder: nothing that
// could reach elsewhere is taken.
bool plainPluginName(std::wstring_view name) {
    // The colon test also stops drive prefixes such as "C:". The ".." test looks anywhere in the
    // name, so "a..b" is refused as well.
    return !name.empty() && name.size() <= CPluginManager::kMaxName &&
           name.find_first_of(L"\\/:") == std::wstring_view::npos &&
           name.find(L"..") == std::wstring_view::npos;
}

}  // namespace

int SendClientMessage(int type, const wchar_t* text) {
    KeyPtr key(createDbKey(pm::kRoot));
    if (!key) return 0;
    key->setIntProperty(pm::kClientMsgType, type);
    key->setStringProperty(pm::kClientMsg, text ? std::wstring_view(text) : std::wstring_view());
    std::wstring xml = KeyConverter().convertDbKeyToXML(key.get());
    // The XML is built before the lock is taken, so threads wait for each other only during the
    // write. The write's result is dropped, so callers cannot tell a lost reply from a delivered
    // one.
    std::lock_guard<std::mutex> lock(g_writeMutex);
    if (g_pipe) g_pipe->Write(xml.c_str());
    return 0;
}

int SendDone(const wchar_t* text) { return SendClientMessage(pm::MSG_PLUGIN_DONE, text); }

int SendClose(const wchar_t* text) {
    SendClientMessage(pm::MSG_PLUGIN_CLOSE, text);
    // The flag does not interrupt anything: Run looks at it once the current request has returned.
    g_finished = true;
    return 0;
}

int OnInstallMsi(int, int, const wchar_t*) {
    return SendClientMessage(pm::MSG_PLUGIN_UPDATE, L"Update - Install MSI");
}

CPluginManager::CPluginManager() { g_finished = false; }

int CPluginManager::Load(std::wstring_view name) {
    // The pipe object comes first, even for a name refused below, because the refusal can only be
    // reported over it and callbacks made during start-up need an object to write to.
    g_pipe = std::make_unique<CNamedPipe>(name);
    g_finished = false;
    // Slots of an earlier plug-in must never be called.
    clearSlots();
    if (!plainPluginName(name)) {
        startError_ = plat::wsprintf(
            L"Manager Error : The plug-in name \"%s\" is refused: it must be a folder name of at "
            L"most %d characters without path separators or \"..\".",
            std::wstring(name), int(kMaxName));
    } else {
        // The name "abc" gives ".\abc\abc.dll". A name of n characters gives a path of 2n + 7, so
        // the limit of 508 yields 1023.
        libraryPath_ = L".\\" + std::wstring(name) + L"\\" + std::wstring(name) + L".dll";
        std::uint32_t rc = plat::loadLibrary(libraryPath_, library_);
        if (rc != 0) {
            startError_ = plat::wsprintf(
                L"Manager Error : The plug-in library %s could not be loaded (error %d).",
                libraryPath_, int(rc));
        } else {
            // The order has to follow the members of PluginCallbackTable: all six have the same
            // type, so a swapped pair would compile and send the wrong reply types.
            g_callbacks = {sendUpdate, sendError, sendWarn, sendData, sendLog, sendCmdParams};
            clearSlots();
            MirelStartupFn startup = nullptr;
            if (plat::getProcAddress(library_, MIREL_STARTUP_SYMBOL, startup) != 0 || !startup) {
                startError_ = plat::wsprintf(
                    L"Manager Error : The plug-in library %s does not export MirelStartup.",
                    libraryPath_);
            } else {
                try {
                    startup(&g_callbacks, &g_handlers);
                } catch (...) {
                    // Whatever it filled in before failing is not trusted.
                    clearSlots();
                    startError_ = plat::wsprintf(
                        L"Manager Error : MirelStartup of the plug-in library %s threw an "
                        L"exception.",
                        libraryPath_);
                }
            }
        }
    }
    // Connecting last means that the plug-in has filled its slots before the engine's first
    // request can be read.
    return g_pipe->Connect() == 0 ? 0 : -1;
}

// Replies leave in a fixed order: those of the handler, then a kept start-up error, then one DONE
// or CLOSE that ends the request.
int CPluginManager::Dispatch(int msgType, int msgLevel, int action, const std::wstring& details) {
    const Row* row = findRow(state_, action);
    if (!row) {
        // The engine waits for DONE or CLOSE: a request out of turn is answered, not dropped,
        // and with ERROR, since no handler ran for it.
        SendClientMessage(pm::MSG_PLUGIN_ERROR,
                          plat::wsprintf(L"Manager : Request ignored - MsgAction %d is not "
                                         L"expected in state %d.",
                                         action, state_)
                              .c_str());
        SendDone(L"Done");
        return 0;
    }
    // The markers are tested before the array is indexed, since -1 and -2 lie outside it.
    MirelHandlerFn handler = row->slot == kHostHandler ? onInstallMsi
                             : row->slot == kNoHandler ? nullptr
                                                       : g_handlers.slots[row->slot];
    if (handler) {
        sendLogText(plat::wsprintf(
            L"Manager : Calling Plugin %s function - MsgType %d, MsgLevel %d, MsgAction %d",
            libraryPath_, msgType, msgLevel, action));
        // An exception from the plug-in is only logged; the request still ends in DONE or CLOSE
        // and the state still advances.
        try {
            handler(msgType, msgLevel, details.c_str());
            sendLogText(L"Manager : Plug-in Call Success.");
        } catch (...) {
            sendLogText(L"Manager Error : The plugin function threw an exception.");
        }
    }
    // A plug-in that failed to start does not stop the sequence: INIT carries the error, and later
    // requests find empty slots and are simply answered.
    if (action == pm::MSG_ENGINE_INIT && !startError_.empty())
        SendClientMessage(pm::MSG_PLUGIN_ERROR, startError_.c_str());
    // The state moves before the closing reply is chosen, so FINISH itself is answered with CLOSE.
    if (row->next != kSameState) state_ = row->next;
    if (state_ == kFinished)
        SendClose(L"Close");
    else
        SendDone(L"Done");
    return 0;
}

int CPluginManager::HandleRequest(std::wstring_view text) {
    const KeyConverter converter;
    KeyPtr request(converter.convertXMLToDbKey(text));
    if (!request) {
        SendClientMessage(pm::MSG_PLUGIN_ERROR,
                          L"Manager Error : The request could not be read: it is no key tree.");
        SendDone(L"Done");
        return 0;
    }
    request->getIntProperty(pm::kMsgType, msgType_);
    request->getIntProperty(pm::kMsgLevel, msgLevel_);
    request->getIntProperty(pm::kAction, action_);
    // Handlers take text, so the subtree becomes XML again. Keeping it in a member lets the
    // pointer given to the handler last for the whole call.
    if (const DbKey* d = request->getKey(pm::kDetails)) details_ = converter.convertDbKeyToXML(d);
    return Dispatch(msgType_, msgLevel_, action_, details_);
}

int CPluginManager::Run() {
    std::wstring text;
    for (;;) {
        text.clear();
        const int read = g_pipe ? g_pipe->Read(text) : CNamedPipe::kGone;
        if (read == CNamedPipe::kGone) return kEngineGone;
        if (read == CNamedPipe::kDropped) {
            // The engine waits for an answer to every request, so one too large to read gets
            // the answer of one that cannot be parsed.
            SendClientMessage(pm::MSG_PLUGIN_ERROR,
                              plat::wsprintf(L"Manager Error : A request above %u bytes was "
                                             L"dropped.",
                                             unsigned(plat::kPipeMaxMessage))
                                  .c_str());
            SendDone(L"Done");
        } else if (!text.empty()) {
            HandleRequest(text);
            if (g_finished) return 0;
        }
        // The pause keeps an idle poll from using a whole processor core.
        plat::sleepMs(1);
    }
}

int CPluginManager::Unload() {
    if (g_pipe) g_pipe->Close();
    if (library_) plat::freeLibrary(library_);
    library_ = nullptr;
    // After the library is freed the slots would point into unloaded code.
    clearSlots();
    return 0;
}

int ManagerMain(int argc, char** argv) {
    if (argc < 2 || !argv[1]) return 0;
    std::wstring name = plat::fromUtf8(argv[1]);
    // This only bounds the length: a name of 509 to 1023 characters is still refused by Load,
    // which keeps the reason for INIT.
    if (name.size() > 1023) name.resize(1023);
    CPluginManager manager;
    // The result can be ignored: if the pipe did not open, the first Read inside Run reports kGone
    // and the program ends.
    manager.Load(name);
    // When the engine went away the program just ends; the system unloads what is left.
    if (manager.Run() == CPluginManager::kEngineGone) return 0;
    manager.Unload();
    return 0;
}
