// A plug-in for the host's tests. It reads the file named by MIREL_TESTPLUGIN_CONF at startup:
//   record = <file>           every call it gets is appended there, one line each
//   fill = 0 12 2 1           slots filled at startup
//   fill_on_init = 15         slots its INIT handler fills
//   throw = 2                 slots that throw after sending their replies
//   reply.<slot> = update:text; log!; ...
//                             callbacks a slot calls in order (update, error, warn, data, log,
//                             cmdparams); "kind!" passes a null text
//   startup_reply = log:text  a callback called from within the startup
//   startup_throw = 1         the startup throws after filling its slots
//   pid = <file>              the host's process id is written there at startup
//   hang.<slot> = 1           the slot never returns (the host has to be killed)
//   exit.<slot> = <code>      the slot ends the host at once, after its replies
// "{plugin}" in MIREL_TESTPLUGIN_CONF and in the record and pid file names stands for the name of
// the library the plug-in was loaded as, so copies of it under other names keep apart.
// Record lines: "startup", and "call <slot> <type> <level> <details>" with CR, LF and tab written
// as \r, \n and \t.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "manager/plugin_abi.h"

namespace {

struct Config {
    std::string record;
    std::vector<int> fill, fillOnInit, throwing;
    std::map<int, std::string> replies;
    std::string startupReply;
    bool startupThrow = false;
    std::string pidFile;
    std::vector<int> hanging;
    std::map<int, int> exits;
};

Config g_config;
PluginCallbackTable* g_callbacks = nullptr;
PluginHandlerTable* g_handlers = nullptr;

std::string trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t\r\n"), e = s.find_last_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

std::vector<int> numbers(const std::string& s) {
    std::vector<int> out;
    std::istringstream in(s);
    for (int v; in >> v;) out.push_back(v);
    return out;
}

bool has(const std::vector<int>& list, int v) {
    for (int x : list)
        if (x == v) return true;
    return false;
}

// The stem of the library file this code was loaded from.
std::string pluginName() {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&pluginName), &info) || !info.dli_fname) return {};
    std::string path = info.dli_fname;
    std::size_t slash = path.find_last_of('/');
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    return file.substr(0, file.find('.'));
}

std::string named(std::string text) {
    const std::string mark = "{plugin}";
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;)
        text.replace(at, mark.size(), pluginName());
    return text;
}

void loadConfig() {
    g_config = Config();
    const char* file = std::getenv("MIREL_TESTPLUGIN_CONF");
    if (!file) return;
    std::ifstream in(named(file));
    for (std::string line; std::getline(in, line);) {
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "record")
            g_config.record = named(value);
        else if (key == "pid")
            g_config.pidFile = named(value);
        else if (key.rfind("hang.", 0) == 0)
            g_config.hanging.push_back(std::atoi(key.c_str() + 5));
        else if (key.rfind("exit.", 0) == 0)
            g_config.exits[std::atoi(key.c_str() + 5)] = std::atoi(value.c_str());
        else if (key == "fill")
            g_config.fill = numbers(value);
        else if (key == "fill_on_init")
            g_config.fillOnInit = numbers(value);
        else if (key == "throw")
            g_config.throwing = numbers(value);
        else if (key == "startup_reply")
            g_config.startupReply = value;
        else if (key == "startup_throw")
            g_config.startupThrow = value == "1";
        else if (key.rfind("reply.", 0) == 0)
            g_config.replies[std::atoi(key.c_str() + 6)] = value;
    }
}

void appendUtf8(std::string& out, wchar_t c) {
    auto u = static_cast<std::uint32_t>(c);
    if (u < 0x80) {
        out += char(u);
    } else if (u < 0x800) {
        out += char(0xC0 | (u >> 6));
        out += char(0x80 | (u & 0x3F));
    } else if (u < 0x10000) {
        out += char(0xE0 | (u >> 12));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    } else {
        out += char(0xF0 | (u >> 18));
        out += char(0x80 | ((u >> 12) & 0x3F));
        out += char(0x80 | ((u >> 6) & 0x3F));
        out += char(0x80 | (u & 0x3F));
    }
}

void record(const std::string& line) {
    if (g_config.record.empty()) return;
    std::ofstream(g_config.record, std::ios::app) << line << '\n';
}

// Calls the callbacks of one "kind:text; kind!" list.
void sendReplies(const std::string& spec) {
    std::istringstream in(spec);
    for (std::string item; std::getline(in, item, ';');) {
        item = trim(item);
        if (item.empty()) continue;
        std::size_t colon = item.find(':');
        bool null = colon == std::string::npos && item.back() == '!';
        std::string kind = null ? item.substr(0, item.size() - 1) : item.substr(0, colon);
        std::wstring text;
        if (!null && colon != std::string::npos)
            for (char c : item.substr(colon + 1)) text += wchar_t(static_cast<unsigned char>(c));
        const wchar_t* arg = null ? nullptr : text.c_str();
        MirelReplyFn fn = kind == "update"      ? g_callbacks->SendUpdate
                          : kind == "error"     ? g_callbacks->SendError
                          : kind == "warn"      ? g_callbacks->SendWarn
                          : kind == "data"      ? g_callbacks->SendData
                          : kind == "log"       ? g_callbacks->SendLog
                          : kind == "cmdparams" ? g_callbacks->SendCmdParams
                                                : nullptr;
        if (fn) fn(arg);
    }
}

void fillSlot(int slot);

int handle(int slot, int msgType, int msgLevel, const wchar_t* details) {
    std::string line = "call " + std::to_string(slot) + " " + std::to_string(msgType) + " " +
                       std::to_string(msgLevel) + " ";
    for (const wchar_t* p = details; p && *p; ++p) {
        if (*p == L'\r')
            line += "\\r";
        else if (*p == L'\n')
            line += "\\n";
        else if (*p == L'\t')
            line += "\\t";
        else
            appendUtf8(line, *p);
    }
    record(line);
    auto it = g_config.replies.find(slot);
    if (it != g_config.replies.end()) sendReplies(it->second);
    if (slot == MIREL_SLOT_INIT)
        for (int s : g_config.fillOnInit) fillSlot(s);
    if (auto e = g_config.exits.find(slot); e != g_config.exits.end()) _exit(e->second);
    if (has(g_config.hanging, slot))
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
    if (has(g_config.throwing, slot)) throw std::runtime_error("test plug-in failure");
    return 0;
}

template <int Slot>
int slotHandler(int msgType, int msgLevel, const wchar_t* details) {
    return handle(Slot, msgType, msgLevel, details);
}

template <int... Slots>
MirelHandlerFn pick(int slot, std::integer_sequence<int, Slots...>) {
    MirelHandlerFn all[] = {&slotHandler<Slots>...};
    return slot >= 0 && slot < int(sizeof all / sizeof all[0]) ? all[slot] : nullptr;
}

void fillSlot(int slot) {
    if (slot >= 0 && slot < MIREL_HANDLER_SLOTS)
        g_handlers->slots[slot] =
            pick(slot, std::make_integer_sequence<int, MIREL_HANDLER_SLOTS>());
}

int startup(PluginCallbackTable* callbacks, PluginHandlerTable* handlers) {
    loadConfig();
    g_callbacks = callbacks;
    g_handlers = handlers;
    record("startup");
    if (!g_config.pidFile.empty()) std::ofstream(g_config.pidFile) << getpid() << '\n';
    for (int s : g_config.fill) fillSlot(s);
    if (!g_config.startupReply.empty()) sendReplies(g_config.startupReply);
    if (g_config.startupThrow) throw std::runtime_error("test plug-in startup failure");
    return 0;
}

}  // namespace

#ifndef MIREL_TESTPLUGIN_NO_STARTUP
extern "C" int MirelStartup(PluginCallbackTable* callbacks, PluginHandlerTable* handlers) {
    return startup(callbacks, handlers);
}
#else
extern "C" MIREL_PLUGIN_EXPORT int NotTheStartup(PluginCallbackTable* callbacks,
                                                 PluginHandlerTable* handlers) {
    return startup(callbacks, handlers);
}
#endif
