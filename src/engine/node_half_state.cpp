#include "engine/node_half_state.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "engine/service_control.h"
#include "engine/zr_node.h"
#include "foundation/logger.h"
#include "foundation/system.h"
#include "platform/events.h"
#include "platform/text.h"

namespace {

struct Started {
    std::wstring node;
    bool local = false;
};

std::mutex g_mutex;
std::vector<Started> g_started;
int g_asking = 0;       // starts noted and not yet asked for
bool g_closed = false;  // an interruption: no more starts

// Set while no start is being asked for.
const plat::EventHandle& noneAsking() {
    static const plat::EventHandle event = [] {
        plat::EventHandle e;
        (void)plat::CreateEvent(L"", true, true, e);
        return e;
    }();
    return event;
}

// Asked of the node's service manager with the engine's own wrapper: any state but stopped means
// the half has not ended (a pending start runs, a pending stop has not ended yet).
NodeHalfState askNode(const std::wstring& node, bool local) {
    if (local)
        return isProcessRunning(zrNode::kServiceName) ? NodeHalfState::Runs : NodeHalfState::Ended;
    ServiceControl sc;
    bool installed = false;
    std::uint32_t state = 0;
    if (sc.ConnectToSCM(node.c_str()) != 0 ||
        sc.IsServiceInstalled(zrNode::kServiceName, &installed) != 0)
        return NodeHalfState::CannotTell;
    // A service removed since its start has ended with it.
    if (!installed) return NodeHalfState::Ended;
    if (sc.OpenServiceHandle(zrNode::kServiceName) != 0 ||
        sc.GetServiceStatus(&state, nullptr, nullptr) != 0)
        return NodeHalfState::CannotTell;
    return state == 0 ? NodeHalfState::Ended : NodeHalfState::Runs;
}

// The answers of a round of queries; shared with the threads that may outlive the asker.
struct Round {
    std::mutex mutex;
    std::vector<NodeHalfState> answers;
    std::size_t left = 0;
    plat::EventHandle done;
};

}  // namespace

bool noteNodeHalfStarting(const std::wstring& node, bool local) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_closed) return false;
    // Our own event: setting it fails only for a handle never made.
    if (g_asking++ == 0) (void)plat::ResetEvent(noneAsking());
    for (Started& s : g_started)
        if (plat::iequals(s.node, node)) {
            s.local = local;
            return true;
        }
    g_started.push_back(Started{node, local});
    return true;
}

void noteNodeHalfAsked(const std::wstring&) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Our own event: setting it fails only for a handle never made.
    if (g_asking > 0 && --g_asking == 0) (void)plat::SetEvent(noneAsking());
}

void noteNodeHalfNotStarted(const std::wstring& node) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_started.erase(std::remove_if(g_started.begin(), g_started.end(),
                                   [&](const Started& s) { return plat::iequals(s.node, node); }),
                    g_started.end());
}

void closeNodeHalfStarts(std::uint32_t limitMs) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_closed = true;
    }
    if (plat::WaitForEvent(noneAsking(), limitMs) != 0)
        MIREL_LOG(kDbgError, L"A node half's start was still being asked for.");
}

std::vector<std::wstring> startedNodeHalfNames() {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<std::wstring> names;
    for (const Started& s : g_started) names.push_back(s.node);
    return names;
}

namespace {

std::vector<NodeHalfState> askAll(const std::vector<Started>& nodes, std::uint32_t limitMs) {
    auto round = std::make_shared<Round>();
    round->answers.assign(nodes.size(), NodeHalfState::CannotTell);
    round->left = nodes.size();
    (void)plat::CreateEvent(L"", true, nodes.empty(), round->done);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        try {
            // Detached: a node that never answers must not hold the asker, nor its end.
            std::thread([round, i, node = nodes[i]] {
                const NodeHalfState state = askNode(node.node, node.local);
                std::lock_guard<std::mutex> lock(round->mutex);
                round->answers[i] = state;
                // Our own event: setting it fails only for a handle never made.
                if (--round->left == 0) (void)plat::SetEvent(round->done);
            }).detach();
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(round->mutex);
            // Our own event: setting it fails only for a handle never made.
            if (--round->left == 0) (void)plat::SetEvent(round->done);
        }
    }
    if (plat::WaitForEvent(round->done, limitMs) != 0)
        MIREL_LOG(kDbgError, L"A node did not tell its state in time.");
    std::lock_guard<std::mutex> lock(round->mutex);
    // An answer still missing stays CannotTell, whatever comes later.
    return round->answers;
}

}  // namespace

NodeHalfState queryNodeHalf(const std::wstring& node, bool local, std::uint32_t limitMs) {
    return askAll({Started{node, local}}, limitMs).front();
}

NodeHalfState startedNodeHalves(std::uint32_t limitMs) {
    std::vector<Started> nodes;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        nodes = g_started;
    }
    if (nodes.empty()) return NodeHalfState::NeverStarted;
    const std::vector<NodeHalfState> answers = askAll(nodes, limitMs);
    auto any = [&](NodeHalfState s) {
        return std::find(answers.begin(), answers.end(), s) != answers.end();
    };
    if (any(NodeHalfState::Runs)) return NodeHalfState::Runs;
    if (any(NodeHalfState::CannotTell)) return NodeHalfState::CannotTell;
    return NodeHalfState::Ended;
}

NodeHalfState startedNodeHalvesUnasked() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_started.empty() ? NodeHalfState::NeverStarted : NodeHalfState::CannotTell;
}
