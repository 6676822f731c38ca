/*
 * Runs package operations with plug-ins looking on: a plug-in lives in a host process of its own
 * and is told over a named pipe what is about to happen and what has happened. SetPlugins comes
 * first, since it lays out the pipes; LaunchHosts then connects the hosts, and the phase methods
 * send XML requests through ExchangeMessage. Plug-ins, actions, files, folders and arguments
 * belong together by index alone, so a lost pipe leaves a null in its slot. The package phase
 * hands its work to an install engine, whose completion callback wakes the waiting caller.
 */
#include "engine/plugin_controller.h"

#include <algorithm>
#include <cstdio>

#include "engine/install_engine.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/messages.h"
#include "foundation/progress_event.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/format.h"
#include "platform/installer.h"
#include "platform/interrupt.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/wait_limit.h"

namespace pm = plat::pipemsg;

namespace {

// The prefix has 9 characters, so 1014 are left for the name: 9 + 1014 = 1023, one short of 1024.
constexpr std::size_t kMaxNameChars = 1023 - 9;  // "\\.\pipe\" and the name in 1024 characters

// For log lines only. An unlisted number still gets a text, so callers can append the result
// without a null check.
const wchar_t* actionName(int action) {
    switch (action) {
        case pm::MSG_ENGINE_INIT:
            return L"MSG_ENGINE_INIT";
        case pm::MSG_ENGINE_DISCOVERY:
            return L"MSG_ENGINE_DISCOVERY";
        case pm::MSG_ENGINE_FAILURE:
            return L"MSG_ENGINE_FAILURE";
        case pm::MSG_ENGINE_INSTALL:
            return L"MSG_ENGINE_INSTALL";
        case pm::MSG_ENGINE_UNINSTALL:
            return L"MSG_ENGINE_UNINSTALL";
        case pm::MSG_ENGINE_UPGRADE:
            return L"MSG_ENGINE_UPGRADE";
        case pm::MSG_ENGINE_ADDFEATURE:
            return L"MSG_ENGINE_ADDFEATURE";
        case pm::MSG_ENGINE_REMOVEFEATURE:
            return L"MSG_ENGINE_REMOVEFEATURE";
        case pm::MSG_ENGINE_REPAIR:
            return L"MSG_ENGINE_REPAIR";
        case pm::MSG_ENGINE_INSTALL_PARAMS:
            return L"MSG_ENGINE_INSTALL_PARAMS";
        case pm::MSG_ENGINE_INSTALLMSI:
            return L"MSG_ENGINE_INSTALLMSI";
        case pm::MSG_ENGINE_FINISH:
            return L"MSG_ENGINE_FINISH";
        case pm::MSG_ENGINE_INSTALL_CHECK:
            return L"MSG_ENGINE_INSTALL_CHECK";
        case pm::MSG_ENGINE_UNINSTALL_CHECK:
            return L"MSG_ENGINE_UNINSTALL_CHECK";
        default:
            return L"MSG_ENGINE_UNKNOWN";
    }
}

const wchar_t* levelName(int level) {
    switch (level) {
        case pm::MSG_LEVEL_GLOBAL:
            return L"MSG_LEVEL_GLOBAL";
        case pm::MSG_LEVEL_HOST:
            return L"MSG_LEVEL_HOST";
        case pm::MSG_LEVEL_PKG:
            return L"MSG_LEVEL_PKG";
        default:
            return L"MSG_LEVEL_UNKNOWN";
    }
}

const wchar_t* typeName(int type) {
    switch (type) {
        case pm::MSG_TYPE_PRE:
            return L"MSG_TYPE_PRE";
        case pm::MSG_TYPE_POST:
            return L"MSG_TYPE_POST";
        case pm::MSG_TYPE_ONEVENT:
            return L"MSG_TYPE_ONEVENT";
        default:
            return L"MSG_TYPE_UNKNOWN";
    }
}

// Names what a host sent back, where actionName names what was sent to it.
const wchar_t* replyName(int type) {
    switch (type) {
        case pm::MSG_PLUGIN_DONE:
            return L"MSG_PLUGIN_DONE";
        case pm::MSG_PLUGIN_UPDATE:
            return L"MSG_PLUGIN_UPDATE";
        case pm::MSG_PLUGIN_ERROR:
            return L"MSG_PLUGIN_ERROR";
        case pm::MSG_PLUGIN_WARN:
            return L"MSG_PLUGIN_WARN";
        case pm::MSG_PLUGIN_CLOSE:
            return L"MSG_PLUGIN_CLOSE";
        case pm::MSG_PLUGIN_CMDPARAMS:
            return L"MSG_PLUGIN_CMDPARAMS";
        case pm::MSG_PLUGIN_LOG:
            return L"MSG_PLUGIN_LOG";
        case pm::MSG_PLUGIN_DATA:
            return L"MSG_PLUGIN_DATA";
        default:
            return L"MSG_UNKNOWN";
    }
}

// A plug-in name becomes a folder and a library name in the host: no path may ride on it.
bool plainPluginName(const std::wstring& name) {
    // ".." is refused anywhere in the name, so "a..b" fails as well as "..".
    return !name.empty() && name.size() <= kMaxNameChars &&
           name.find_first_of(L"\\/") == std::wstring::npos &&
           name.find(L"..") == std::wstring::npos;
}

// The controller's outcome lines go to standard output, as UTF-8.
void print(const std::wstring& text) { (void)plat::writeConsole(1, plat::toUtf8(text)); }

// Takes every brace off both ends: "{ABC}" becomes "ABC". A code without braces, or an empty one,
// comes back as it was.
std::wstring bareCode(std::wstring code) {
    while (!code.empty() && code.front() == L'{') code.erase(0, 1);
    while (!code.empty() && code.back() == L'}') code.pop_back();
    return code;
}

}  // namespace

// ---- CNamedPipe

CNamedPipe::CNamedPipe(const std::wstring& pluginName)
    : m_name(std::wstring(plat::kPipePrefix) + pluginName) {}

// Has to succeed before the host is started, or the host finds no pipe to open.
int CNamedPipe::Create() { return m_handle.create(m_name) == 0 ? 0 : -1; }

// kErrPipeConnected is success too: the host was quick and connected between Create and this call.
int CNamedPipe::Connect(std::uint32_t timeoutMs) {
    std::uint32_t rc = m_handle.accept(timeoutMs);
    return rc == 0 || rc == plat::kErrPipeConnected ? 0 : -1;
}

// Disconnecting needs the handle, so it comes before the close.
int CNamedPipe::Close() {
    m_handle.disconnect();
    m_handle.close();
    return 0;
}

// Returns the bytes of the text in UTF-16 with its terminating null, or -1: "OK" gives (2 + 1) * 2
// = 6. The length is counted in UTF-16 units because wchar_t may be wider than that.
int CNamedPipe::Write(const wchar_t* text) {
    if (!text) return -1;
    std::wstring_view view(text);
    if (m_handle.send(view) != 0) return -1;
    return int((plat::utf16Length(view) + 1) * 2);
}

// Appends one message to text without waiting for it. kBroken means the pipe is of no more use; -1
// means there is no message now and the caller may try again. Any other value is the byte count of
// the last piece only: a message read as 4096 and 100 bytes returns 100.
int CNamedPipe::Read(std::wstring& text) {
    std::size_t waiting = 0;
    if (m_handle.peek(waiting) != 0) return kBroken;
    // Looking first keeps the read below from being tried on an empty pipe.
    if (waiting == 0) return -1;
    std::string bytes, piece;
    int last = -1;
    for (;;) {
        piece.clear();
        std::uint32_t rc = m_handle.read(piece, 0);
        // kErrMoreData delivers a good piece of a longer message, so both codes add to bytes, and
        // only 0 ends the message.
        if (rc == 0 || rc == plat::kErrMoreData) {
            bytes += piece;
            last = int(piece.size());
            if (rc == 0) break;
            continue;
        }
        // A message above the limit was dropped whole; nothing else is half-read.
        if (rc == plat::kErrInvalidData || rc == plat::kErrWaitTimeout) return -1;
        return kBroken;
    }
    // Decoded once all pieces are joined, since a character may be cut between two of them.
    std::wstring whole = plat::fromUtf16le(bytes);
    // The sender's terminating null and what follows it are left out. Without a null, find gives
    // npos and substr takes the whole text.
    text += whole.substr(0, whole.find(L'\0'));
    return last;
}

// ---- PluginController

PluginController::PluginController() : m_cmdParams(1), m_dataReplies(1) {}

// The pipes go first, which lets the hosts end. The engine has this object as its callback, so it
// is taken off before the members are destroyed.
PluginController::~PluginController() {
    closePipes();
    m_names.clear();
    m_actions.clear();
    if (m_installEngine) m_installEngine->RemoveCallback(this);
}

// Does nothing without a sink. The sink gets a pointer into text, often a temporary, so it holds
// only for the length of the call.
void PluginController::log(const std::wstring& text) const {
    if (m_logSink) m_logSink(text.c_str());
}

// Ends the life of the pipes, dropped ones included: pointers handed out by GetPipes are dangling
// afterwards.
void PluginController::closePipes() {
    for (auto& p : m_pipes)
        if (p) p->Close();
    for (auto& p : m_dropped) p->Close();
    m_pipes.clear();
    m_dropped.clear();
}

// Takes a pipe out of use without destroying it: callers up the stack and users of GetPipes may
// still hold the pointer, so the object moves to m_dropped until closePipes. The slot stays as
// null, which keeps the later indexes right. The pipe must not be null, as that would match an
// empty slot; one dropped before matches nothing.
void PluginController::drop(CNamedPipe* pipe) {
    for (auto& p : m_pipes) {
        if (p.get() != pipe) continue;
        p->Close();
        m_dropped.push_back(std::move(p));
        p.reset();
    }
}

// Replaces the earlier plug-ins and closes their pipes. An empty name keeps its place: {"A", "",
// "B"} gives pipes at 0 and 2 and a null at 1, where a package can still be run without a plug-in.
int PluginController::SetPlugins(const std::vector<std::wstring>& names) {
    closePipes();
    m_names.clear();
    for (const std::wstring& name : names) {
        m_names.push_back(name);
        m_pipes.push_back(name.empty() ? nullptr : std::make_unique<CNamedPipe>(name));
    }
    return kPluginSuccess;
}

// Replaces the list, one action per plug-in position. A list that is too short is allowed; see
// ownActions.
int PluginController::SetPluginActions(const std::vector<int>& actions) {
    m_actions = actions;
    return kPluginSuccess;
}

// Adds to the list, as the three setters below do, where plug-ins and actions are replaced. After
// calls with {a} and {b, c}, file c belongs to position 2, so a second round of calls does not
// start again at position 0.
int PluginController::SetPackageFiles(const std::vector<std::wstring>& files) {
    m_packageFiles.insert(m_packageFiles.end(), files.begin(), files.end());
    return kPluginSuccess;
}

int PluginController::SetPackageFolders(const std::vector<std::wstring>& folders) {
    m_packageFolders.insert(m_packageFolders.end(), folders.begin(), folders.end());
    return kPluginSuccess;
}

int PluginController::SetInstallDirs(const std::vector<std::wstring>& dirs) {
    m_installDirs.insert(m_installDirs.end(), dirs.begin(), dirs.end());
    return kPluginSuccess;
}

int PluginController::SetPackageArguments(const std::vector<std::wstring>& arguments) {
    m_packageArguments.insert(m_packageArguments.end(), arguments.begin(), arguments.end());
    return kPluginSuccess;
}

// The first limit counts for one host's connection, the second for one whole exchange, the third
// for one package operation.
void PluginController::SetWaitLimits(std::uint32_t connectMs, std::uint32_t exchangeMs,
                                     std::uint32_t completionMs) {
    m_connectLimitMs = connectMs;
    m_exchangeLimitMs = exchangeMs;
    m_completionLimitMs = completionMs;
}

// Nulls are included, so an index here is the plug-in's index. The controller keeps ownership.
std::vector<CNamedPipe*> PluginController::GetPipes() const {
    std::vector<CNamedPipe*> out;
    out.reserve(m_pipes.size());
    for (const auto& p : m_pipes) out.push_back(p.get());
    return out;
}

// Leaves no entry at all, whereas the list starts with one empty string and a stored data answer
// leaves exactly one entry.
void PluginController::ClearDataReplies() { m_dataReplies.clear(); }

// Takes the hosts one after another and goes on after a failure: the result is then kPluginFailed,
// but the plug-ins that did connect keep their pipes and can be used.
int PluginController::LaunchHosts(const std::wstring& programFile) {
    // The quotes keep a program path with spaces in one piece on the command line.
    const std::wstring prefix = L"\"" + programFile + L"\" ";
    int result = kPluginSuccess;
    for (std::size_t i = 0; i < m_pipes.size() && i < m_names.size(); ++i) {
        CNamedPipe* pipe = m_pipes[i].get();
        if (!pipe) continue;
        const std::wstring& name = m_names[i];
        if (!plainPluginName(name)) {
            log(plat::wsprintf(L"Plug-in name '%s' is refused: no path may be part of it.\n",
                               name));
        } else if (pipe->Create() != 0) {
            log(plat::wsprintf(L"The pipe of plug-in '%s' could not be created.\n", name));
        } else if (!StartHostProcess(prefix, name.c_str())) {
            log(plat::wsprintf(L"The host of plug-in '%s' could not be started.\n", name));
        } else if (pipe->Connect(m_connectLimitMs) != 0) {
            log(plat::wsprintf(L"The host of plug-in '%s' did not connect.\n", name));
        } else {
            // Connected: skips the drop that the refusals above fall through to.
            continue;
        }
        // With its slot null, the plug-in is passed over by the later phases instead of failing
        // them.
        drop(pipe);
        result = kPluginFailed;
    }
    return result;
}

// Returns 1 when the host was started and 0 when not, the reverse of the neighbouring methods. The
// prefix brings its own space, so "C:\h.exe" in quotes and the name A are joined with two spaces
// between them.
int PluginController::StartHostProcess(const std::wstring& prefix, const wchar_t* pluginName) {
    const std::wstring commandLine =
        pluginName ? plat::wsprintf(L"%s %s ", prefix, std::wstring(pluginName))
                   : plat::wsprintf(L"%s ", prefix);
    // The host runs on its own; it ends when its pipe goes.
    plat::Process host;
    return host.start(commandLine) == 0 ? 1 : 0;
}

// Sends one request and reads answers until the host says DONE or CLOSE. Any number of log,
// update, data or error answers may come before that. A broken pipe or a missed limit drops the
// pipe and fails; an error answer fails the exchange but keeps the pipe.
int PluginController::ExchangeMessage(CNamedPipe* pipe, int msgType, int msgLevel, int action,
                                      const wchar_t* details) {
    int result = kPluginSuccess;
    if (!pipe) return kPluginFailed;
    const KeyConverter converter;
    DbKeyPtr request(createDbKey(pm::kRoot));
    request->setIntProperty(pm::kMsgType, msgType);
    request->setIntProperty(pm::kMsgLevel, msgLevel);
    request->setIntProperty(pm::kAction, action);
    if (m_logSink) {
        log(std::wstring(L"Engine Message  - ") + actionName(action) + L"\n");
        log(std::wstring(L"Engine Level  - ") + levelName(msgLevel) + L"\n");
        log(std::wstring(L"Engine Type - ") + typeName(msgType) + L"\n");
    }
    // The details key is sent even when there are no details, or when their text yields no tree;
    // it is then empty.
    DbKey* detailsKey = request->addKey(pm::kDetails);
    if (details)
        if (DbKey* tree = converter.convertXMLToDbKey(details)) (void)detailsKey->addChild(tree);
    const std::wstring text = converter.convertDbKeyToXML(request.get());
    (void)pipe->Write(text.c_str());

    // Set once and not restarted by an answer, so it covers the exchange as a whole. It also ends
    // an exchange whose request did not get through, as the result of the write is not looked at.
    const plat::WaitLimit limit(m_exchangeLimitMs);
    std::wstring reply;
    for (;;) {
        reply.clear();
        const int read = pipe->Read(reply);
        if (read == CNamedPipe::kBroken) {
            log(plat::wsprintf(L"The pipe %s broke during the exchange.\n", pipe->name()));
            drop(pipe);
            return kPluginFailed;
        }
        if (read == -1) {
            // Looked at only when no message is waiting, so answers that are already there are
            // still read after the limit has passed.
            if (limit.expired()) {
                log(plat::wsprintf(L"The host of %s did not end the exchange in time.\n",
                                   pipe->name()));
                // A late answer to this request would otherwise be read as the answer to the next
                // one.
                drop(pipe);
                return kPluginFailed;
            }
            plat::sleepMs(1);
            continue;
        }
        // Set anew for each answer, so one that cannot be parsed is not judged by the type of the
        // answer before it.
        int type = -1;
        std::wstring message;
        if (DbKeyPtr key{converter.convertXMLToDbKey(reply)}) {
            (void)key->getIntProperty(pm::kClientMsgType, type);
            (void)key->getStringProperty(pm::kClientMsg, message);
        }
        if (m_logSink) {
            if (type == pm::MSG_PLUGIN_CMDPARAMS) m_cmdParams.assign(1, message);
            if (type == pm::MSG_PLUGIN_DATA) m_dataReplies.assign(1, message);
            log(std::wstring(replyName(type)) + L" : " + message + L"\n");
        }
        if (type == pm::MSG_PLUGIN_DONE || type == pm::MSG_PLUGIN_CLOSE) break;
        // Does not leave the loop: the rest of the answers must be read, or the next exchange
        // would find them. The failure stays, so ERROR, LOG, DONE returns kPluginFailed.
        if (type == pm::MSG_PLUGIN_ERROR) result = kPluginFailed;
        plat::sleepMs(1);
    }
    if (result == kPluginFailed) {
        // The step that fails names the plug-in, not only its host's words.
        std::wstring plugin = pipe->name();
        // rfind from position 0 matches at the very start only, so "\\.\pipe\Foo" becomes "Foo"
        // and a name without the prefix stays whole.
        if (plugin.rfind(plat::kPipePrefix, 0) == 0)
            plugin.erase(0, std::wstring_view(plat::kPipePrefix).size());
        log(plat::wsprintf(L"Plug-in '%s' answered %s with an error.\n", plugin,
                           std::wstring(actionName(action))));
    }
    return result;
}

// Sends the actions that actionsOf gives for a position to each connected plug-in in turn, at host
// level. The first failed exchange ends the phase, and the plug-ins after it hear nothing. Without
// any pipe the phase succeeds.
template <typename ActionsOf>
int PluginController::phase(int msgType, const wchar_t* details, ActionsOf actionsOf) {
    int result = kPluginSuccess;
    for (std::size_t i = 0; i < m_pipes.size(); ++i) {
        CNamedPipe* pipe = m_pipes[i].get();
        if (!pipe) continue;
        for (int action : actionsOf(i)) {
            result = ExchangeMessage(pipe, msgType, pm::MSG_LEVEL_HOST, action, details);
            if (result == kPluginFailed) return result;
        }
    }
    return result;
}

namespace {

// The plug-in's own action, and REMOVEFEATURE after ADDFEATURE. A plug-in without an action
// in the list gets INSTALL, the action of an operation code without one of its own.
std::vector<int> ownActions(const std::vector<int>& actions, std::size_t i) {
    // With one action in the list, position 0 takes it and position 1 gets INSTALL.
    int action = i < actions.size() ? actions[i] : pm::MSG_ENGINE_INSTALL;
    if (action == pm::MSG_ENGINE_ADDFEATURE) return {action, pm::MSG_ENGINE_REMOVEFEATURE};
    return {action};
}

}  // namespace

int PluginController::InitController(const wchar_t* details) {
    return phase(pm::MSG_TYPE_PRE, details,
                 [](std::size_t) { return std::vector<int>{pm::MSG_ENGINE_INIT}; });
}

int PluginController::DiscoveryController(const wchar_t* details) {
    return phase(pm::MSG_TYPE_PRE, details,
                 [](std::size_t) { return std::vector<int>{pm::MSG_ENGINE_DISCOVERY}; });
}

// Announces the plug-in's own action at host level. PackagePhaseController sends that action again
// at package level, around the package itself.
int PluginController::PrePhaseHostController(const wchar_t* details) {
    return phase(pm::MSG_TYPE_PRE, details,
                 [this](std::size_t i) { return ownActions(m_actions, i); });
}

// The counterpart of PrePhaseHostController: the same actions in the same order, marked POST.
int PluginController::PostPhaseHostController(const wchar_t* details) {
    return phase(pm::MSG_TYPE_POST, details,
                 [this](std::size_t i) { return ownActions(m_actions, i); });
}

int PluginController::FinishController(const wchar_t* details) {
    return phase(pm::MSG_TYPE_POST, details,
                 [](std::size_t) { return std::vector<int>{pm::MSG_ENGINE_FINISH}; });
}

// Sends the same action as FinishController, but marked PRE and with an empty details key.
int PluginController::PreFinishController() {
    return phase(pm::MSG_TYPE_PRE, nullptr,
                 [](std::size_t) { return std::vector<int>{pm::MSG_ENGINE_FINISH}; });
}

// For each position: two checks, the parameters, the action as PRE, the package operation, the
// action as POST. A failed exchange other than a check ends the phase at once; before the
// operation that leaves the position's package untouched. The number of pipe slots sets the number
// of rounds, so a package beyond the last plug-in is not run.
int PluginController::PackagePhaseController(const wchar_t* details) {
    int result = kPluginSuccess;
    // A list may be shorter than the plug-ins; a missing entry reads as an empty string.
    auto at = [](const std::vector<std::wstring>& list, std::size_t i) {
        return i < list.size() ? list[i] : std::wstring();
    };
    for (std::size_t i = 0; i < m_pipes.size(); ++i) {
        CNamedPipe* pipe = m_pipes[i].get();
        const int action = i < m_actions.size() ? m_actions[i] : pm::MSG_ENGINE_INSTALL;
        if (pipe) {
            // The answers to the two checks are not judged here.
            (void)ExchangeMessage(pipe, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG,
                                  pm::MSG_ENGINE_INSTALL_CHECK, details);
            (void)ExchangeMessage(pipe, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG,
                                  pm::MSG_ENGINE_UNINSTALL_CHECK, details);
            // A check may have dropped the pipe. The pointer still refers to a living object, as
            // drop keeps it in m_dropped.
            result = ExchangeMessage(pipe, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG,
                                     pm::MSG_ENGINE_INSTALL_PARAMS, details);
            if (result == kPluginFailed) return result;
            result = ExchangeMessage(pipe, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG, action, nullptr);
            if (result == kPluginFailed) return result;
            if (action == pm::MSG_ENGINE_ADDFEATURE) {
                result = ExchangeMessage(pipe, pm::MSG_TYPE_PRE, pm::MSG_LEVEL_PKG,
                                         pm::MSG_ENGINE_REMOVEFEATURE, details);
                if (result == kPluginFailed) return result;
            }
        }
        // With the directory D:\App, the argument A=1 and the answer B=2 the line reads:
        // INSTALLDIR="D:\App" A=1 B=2, with a space in front.
        std::wstring commandLine = L" INSTALLDIR=\"" + at(m_installDirs, i) + L"\" ";
        if (i < m_packageArguments.size()) commandLine += m_packageArguments[i];
        commandLine += L" ";
        // The list is empty after the first package unless a plug-in has answered since, so
        // front() needs the check.
        if (!m_cmdParams.empty()) commandLine += m_cmdParams.front();
        // The cut takes the end of the line, which is where the plug-in's parameters stand.
        if (commandLine.size() > 1024) commandLine.resize(1024);
        // Its outcome reaches the log and standard output only.
        (void)PerformPackageOperation(action, at(m_packageFiles, i), at(m_packageFolders, i),
                                      commandLine);
        // A command-parameters answer serves one package.
        m_cmdParams.clear();
        if (pipe) {
            result = ExchangeMessage(pipe, pm::MSG_TYPE_POST, pm::MSG_LEVEL_PKG, action, details);
            if (result == kPluginFailed) return result;
            if (action == pm::MSG_ENGINE_ADDFEATURE) {
                result = ExchangeMessage(pipe, pm::MSG_TYPE_POST, pm::MSG_LEVEL_PKG,
                                         pm::MSG_ENGINE_REMOVEFEATURE, details);
                if (result == kPluginFailed) return result;
            }
        }
    }
    return result;
}

// Starts the operation on an engine of its own and waits until OnComplete signals its end or the
// limit passes. The callback and the event must be in place before the start, because a short
// operation may end before the wait begins.
int PluginController::PerformPackageOperation(int action, const std::wstring& packageFile,
                                              const std::wstring& packageFolder,
                                              const std::wstring& commandLine) {
    // The engine of an earlier operation reports nothing more here.
    if (m_installEngine) m_installEngine->RemoveCallback(this);
    m_installEngine.reset(CreateInstallEngine());
    m_installEngine->SetPackageFolder(packageFolder.c_str());
    m_installEngine->SetPackageFile(packageFile.c_str());
    m_installEngine->SetCommandLine(commandLine.c_str(), 0);
    m_installEngine->AddCallback(this);

    // The event exists before the operation can complete.
    plat::EventHandle event;
    // One of that name already made is opened: either way the handle is set.
    (void)plat::CreateEvent(L"MSIEVENT", false, false, event);
    (void)plat::ResetEvent(event);
    {
        // The stage is cleared along with setting the event, so the end of an earlier operation is
        // not taken for this one's.
        std::lock_guard lk(m_eventMutex);
        m_installEvent = event;
        m_completedStage = 0;
    }
    // Every return from here on goes through done. It empties m_installEvent, so a completion that
    // comes after a time-out has no event to signal.
    auto done = [&](int result) {
        std::lock_guard lk(m_eventMutex);
        m_installEvent.reset();
        return result;
    };

    int started;
    switch (action) {
        case pm::MSG_ENGINE_INSTALL:
        case pm::MSG_ENGINE_UPGRADE:
        case pm::MSG_ENGINE_ADDFEATURE:
        case pm::MSG_ENGINE_REMOVEFEATURE:
        case pm::MSG_ENGINE_REPAIR:
            started = m_installEngine->Install();
            break;
        case pm::MSG_ENGINE_UNINSTALL: {
            // The package names the product to remove.
            std::wstring package = packageFolder;
            // C:\pkg and a.msi give C:\pkg\a.msi. An empty folder leaves the file name alone,
            // without a leading separator.
            if (!package.empty() && package.back() != L'\\') package += L'\\';
            package += packageFile;
            std::wstring code;
            // A code that cannot be read leaves its error in started, which is reported below like
            // a failed start.
            started = int(plat::packageProductCode(package, code));
            if (started == 0) started = m_installEngine->UninstallProduct(bareCode(code).c_str());
            break;
        }
        default:
            // Returns before the wait, since nothing was started that could signal the event.
            return done(kPluginSuccess);  // nothing to do for this action
    }
    if (started != 0) {
        log(plat::wsprintf(L"%d : The package operation could not be started.\n", started));
        print(plat::wsprintf(L"Error has occured while starting the operation. %d\n", started));
        return done(kPluginFailed);
    }

    // Waits without holding the mutex: OnComplete needs it to set the event.
    std::uint32_t wait = plat::WaitForEvent(event, m_completionLimitMs);
    int stage;
    {
        std::lock_guard lk(m_eventMutex);
        stage = m_completedStage;
    }
    if (wait == plat::kErrWaitTimeout) {
        print(plat::wsprintf(L"Error has occured while waiting for object. %d\n",
                             int(plat::kErrTimeout)));
        return done(kPluginFailed);
    }
    if (wait != 0) {
        print(plat::wsprintf(L"Error has occured while waiting for object. %d\n", int(wait)));
        return done(kPluginFailed);
    }
    print(L"Operation is completed.\n");
    // The event says only that the operation has ended; the stage tells whether it ended well.
    return done(stage == ProgressEvent::COMPLETE ? kPluginSuccess : kPluginFailed);
}

// Only logs. It touches nothing that the waiting operation shares, so it takes no lock.
int PluginController::OnProgress(ProgressEvent* event) {
    if (event && m_logSink)
        log(plat::wsprintf(L"%d : %s\n", event->getIDetails(), event->getSDetails()));
    return 0;
}

// Logs first and locks afterwards, so the sink is not called with the mutex held. Without an event
// object nothing is signalled, and the operation goes on waiting.
int PluginController::OnComplete(ProgressEvent* event) {
    if (!event) return 0;
    if (m_logSink) {
        log(plat::wsprintf(L"%d : %s\n", event->getIDetails(), event->getSDetails()));
        std::wstring reason;
        getSystemErrorText(reason, std::uint32_t(event->getIDetails()));
        if (!reason.empty()) log(plat::wsprintf(L"%s\n", reason));
    }
    std::lock_guard lk(m_eventMutex);
    // Stored before the event is set, under the same lock, so the woken operation reads the stage
    // of this completion.
    m_completedStage = event->getStage();
    if (m_installEvent) (void)plat::SetEvent(m_installEvent);
    return 0;
}
