// A program built only for the tests of the master side: a node half that does nothing but
// report. Started by a node's service database (no arguments) or with "-c -f", it connects its
// end of the channel beside itself (the START record), waits, sends its final whole-operation
// record and ends. What it does comes from testnode.conf in its folder, "key = value" lines, a
// key prefixed "<NODE>." for one node only:
//   final = 1 | 2 | none     the final stage (none: ends without a final record)
//   code = N                  the final record's detail and the run's code
//   work_ms = N               simulated milliseconds between START and the final record
//   hold = 1                  after START, waits for a test to end it (ten real minutes at most)
#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/zr_node.h"
#include "foundation/utils.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/service_runtime.h"
#include "platform/system.h"
#include "platform/text.h"

namespace {

std::map<std::string, std::string> readConf() {
    std::map<std::string, std::string> conf;
    std::wstring folder;
    getModuleDirectory(folder);
    std::string text;
    if (plat::readFile(folder + L"\\testnode.conf", text) != 0) return conf;
    const std::string node = plat::toUtf8(plat::computerName()) + ".";
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t end = text.find('\n', pos);
        std::string line = text.substr(pos, end == std::string::npos ? end : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        auto trim = [](std::string s) {
            while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
            while (!s.empty() && s.front() == ' ') s.erase(0, 1);
            return s;
        };
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key.rfind(node, 0) == 0)
            conf[key.substr(node.size())] = value;  // the node's own value wins
        else if (key.find('.') == std::string::npos && !conf.count(key))
            conf[key] = value;
    }
    return conf;
}

}  // namespace

int main() {
    plat::ServiceRuntime runtime;
    const bool service = runtime.connect([] {}) == 0;
    // The tests read the state the manager holds.
    if (service) (void)runtime.report(plat::SERVICE_RUNNING);

    auto conf = readConf();
    const std::string final = conf.count("final") ? conf["final"] : "1";
    const int code = std::atoi(conf["code"].c_str());
    zrNode node;
    if (node.ConnectToServer() != 0) {
        // The tests read the state the manager holds.
        if (service) (void)runtime.report(plat::SERVICE_STOPPED, 1066, 2);
        return 2;
    }
    // Held for a test to end, however slowly the test gets there (a loaded machine, a sanitizer):
    // the bound is real time, not simulated, and only keeps a test that died from leaving the
    // process behind for ever.
    if (conf["hold"] == "1")
        plat::sleepMs(std::uint32_t(std::min(600'000.0 / plat::timeScale(), 4.0e9)));
    plat::sleepMs(std::uint32_t(std::atol(conf["work_ms"].c_str())));
    if (final != "none")
        node.NotifyMaster(0, L"FINISH", 1, zrNode::kEventOperation, std::atoi(final.c_str()), L"",
                          code);
    if (service) {
        // The tests read the state the manager holds.
        (void)runtime.report(plat::SERVICE_STOPPED, code ? 1066 : 0, std::uint32_t(code));
        return 0;
    }
    return code ? 1 : 0;
}
