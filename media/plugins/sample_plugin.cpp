// The sample media's plug-ins (vmplug, nrpplug, ruloplug, dbplug, mailplug): one source, built once
// per name and staged as <name>\<name>.dll beside the installer. Each answers every request of the
// engine as the protocol asks: the install and uninstall checks with DATA "1" (go ahead with the
// package), the parameters request with empty command parameters, every other request with nothing
// but its log line; the host adds DONE. Each call is appended as "<PRE|POST> <ACTION>" to
// <name>.log in the node's log folder (LogPath of the product key; the plug-in's own folder when
// there is none) and sent as a LOG reply.
//
// Node fault switch: plugin_error.<name> = <ACTION>[,<ACTION>...] (INIT, DISCOVERY, INSTALL,
// INSTALL_CHECK, FINISH, ...) makes the plug-in answer those actions with ERROR.
#include <dlfcn.h>

#include <string>
#include <utility>

#include "manager/plugin_abi.h"
#include "platform/files.h"
#include "platform/registry.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/text.h"

namespace {

PluginCallbackTable* g_callbacks = nullptr;

// The handler slots this plug-in fills, with the names of their actions.
constexpr std::pair<int, const char*> kActions[] = {
    {MIREL_SLOT_INIT, "INIT"},
    {MIREL_SLOT_FINISH, "FINISH"},
    {MIREL_SLOT_INSTALL, "INSTALL"},
    {MIREL_SLOT_UNINSTALL, "UNINSTALL"},
    {MIREL_SLOT_UPGRADE, "UPGRADE"},
    {MIREL_SLOT_ADDFEATURE, "ADDFEATURE"},
    {MIREL_SLOT_REMOVEFEATURE, "REMOVEFEATURE"},
    {MIREL_SLOT_REPAIR, "REPAIR"},
    {MIREL_SLOT_DISCOVERY, "DISCOVERY"},
    {MIREL_SLOT_FAILURE, "FAILURE"},
    {MIREL_SLOT_INSTALL_PARAMS, "INSTALL_PARAMS"},
    {MIREL_SLOT_INSTALL_CHECK, "INSTALL_CHECK"},
    {MIREL_SLOT_UNINSTALL_CHECK, "UNINSTALL_CHECK"},
};

// The library's own file (host path) as the host loaded it.
std::string selfPath() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&selfPath), &info) || !info.dli_fname) return {};
    return info.dli_fname;
}

std::string pluginName() {
    std::string path = selfPath();
    std::size_t slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.find('.'));
}

std::wstring logFile(const std::string& name) {
    std::wstring folder;
    plat::HKEY key = nullptr;
    if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, L"SOFTWARE\\Calvory\\Mirel", plat::KEY_READ,
                           &key) == 0) {
        std::string data(1024, '\0');
        std::uint32_t type = 0, size = std::uint32_t(data.size());
        if (plat::RegQueryValueEx(key, L"LogPath", &type, data.data(), &size) == 0 &&
            type == plat::REG_SZ) {
            data.resize(size);
            folder = plat::regDataText(data);
        }
        plat::RegCloseKey(key);
    }
    if (folder.empty()) {
        std::string self = selfPath();
        folder = plat::fromUtf8(self.substr(0, self.find_last_of('/')));
        return folder + L"/" + plat::fromUtf8(name) + L".log";
    }
    (void)plat::createDirectories(folder);
    return folder + L"\\" + plat::fromUtf8(name) + L".log";
}

// Whether the node's switch asks this plug-in to fail the action.
bool failing(const std::string& name, const char* action) {
    auto node = plat::currentNodeInfo();
    if (!node) return false;
    for (const std::wstring& item : plat::splitConfList(node->fault("plugin_error." + name)))
        if (plat::iequals(item, plat::fromUtf8(action))) return true;
    return false;
}

void handle(const char* action, int msgType) {
    const std::string name = pluginName();
    const std::string line = std::string(msgType == 1   ? "POST "
                                         : msgType == 2 ? "ONEVENT "
                                                        : "PRE ") +
                             action;
    (void)plat::appendFile(logFile(name), line + "\r\n");
    const std::wstring text = plat::fromUtf8(name + ": " + line);
    g_callbacks->SendLog(text.c_str());
    const std::string what = action;
    if (failing(name, action)) {
        const std::wstring error =
            plat::fromUtf8(name + " fails " + what + " as the node's fault switch asks.");
        g_callbacks->SendError(error.c_str());
        return;
    }
    if (what == "INSTALL_CHECK" || what == "UNINSTALL_CHECK")
        g_callbacks->SendData(L"1");
    else if (what == "INSTALL_PARAMS")
        g_callbacks->SendCmdParams(L"");
}

template <std::size_t I>
int slotHandler(int msgType, int, const wchar_t*) {
    handle(kActions[I].second, msgType);
    return 0;
}

template <std::size_t... I>
void fill(PluginHandlerTable* handlers, std::index_sequence<I...>) {
    ((handlers->slots[kActions[I].first] = &slotHandler<I>), ...);
}

}  // namespace

extern "C" int MirelStartup(PluginCallbackTable* callbacks, PluginHandlerTable* handlers) {
    g_callbacks = callbacks;
    fill(handlers, std::make_index_sequence<sizeof kActions / sizeof kActions[0]>());
    return 0;
}
