// What the simulated backend keeps on a node beside its drives: direct access to its hives, the
// requests and commands recorded in its state folder, its service database and the lock on each
// kind of state file. For the backend itself, the domain builder, tools and tests, never for the
// system's own logic.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.h"

namespace plat {

struct NodeInfo;

// A node as the network calls reach it: server null or "" is this node, else "\\NAME", "NAME",
// its full DNS name or its address. 53 for an unknown or offline node, 5 when it refuses the
// current user.
[[nodiscard]] std::uint32_t reachNode(const wchar_t* server, std::shared_ptr<const NodeInfo>& out);

// Direct access to a node's hive whatever its state (offline, refusing, remote registry down): for
// the domain builder and tools. 53 for an unknown node.
[[nodiscard]] std::uint32_t regOpenNodeRoot(std::wstring_view node, HKEY root, HKEY* out);

// Whether a hive file (registry/HKLM.reg, HKU.reg, HKCU.reg) reads whole by the registry's rules:
// false with why, naming the file and the line, or that it is no regular file.
[[nodiscard]] bool checkHiveFile(const std::filesystem::path& file, std::string* why);

// An exclusive lock, across threads and processes, on one kind of a node's state files (a flock
// on stateDir/name, made when missing). Held for a read-change-write of that file.
class NodeStateLock {
public:
    NodeStateLock(const std::filesystem::path& stateDir, const char* name);
    ~NodeStateLock();
    NodeStateLock(const NodeStateLock&) = delete;
    NodeStateLock& operator=(const NodeStateLock&) = delete;

private:
    int fd_ = -1;
};

// ---- what the methods recorded on a node, for tools and tests (nodeDir is the node's folder)

struct RecordedProcess {
    std::uint32_t processId = 0;
    std::wstring commandLine;
    std::wstring currentDirectory;
    std::wstring user;  // who asked for it
    std::wstring time;  // local time, "YYYY-MM-DD hh:mm:ss"
};
std::vector<RecordedProcess> recordedProcesses(const std::filesystem::path& nodeDir);

struct PowerRequest {
    std::wstring action;       // "restart", "shutdown" or "logoff"
    std::wstring requestedBy;  // the node the request came from
    std::wstring user;         // DOMAIN\user who asked
    std::wstring message;
    std::uint32_t timeoutSeconds = 0;
    bool force = false;
    std::wstring time;  // local time, "YYYY-MM-DD hh:mm:ss"
};

// The requests recorded on a node (nodeDir is the node's folder), oldest first.
std::vector<PowerRequest> powerRequests(const std::filesystem::path& nodeDir);

// A product registered with the node's update service (state/updates.conf).
struct UpdateRegistration {
    std::wstring id;
    std::wstring name;
    std::wstring version;
    std::wstring language;
    std::vector<std::pair<std::wstring, std::wstring>> properties;  // name, value; in set order
};

// The registrations recorded on a node (nodeDir is the node's folder), in registration order.
std::vector<UpdateRegistration> updateRegistrations(const std::filesystem::path& nodeDir);

// A run of the update program recorded on a node (state/updates.conf).
struct UpdateProgramRun {
    std::wstring node;
    std::wstring arguments;
    std::wstring time;  // local time, "YYYY-MM-DD hh:mm:ss"
};

// The runs recorded on a node, oldest first.
std::vector<UpdateProgramRun> updateProgramRuns(const std::filesystem::path& nodeDir);

namespace svcdb {

// The database file of a node's folder.
std::filesystem::path databaseFile(const std::filesystem::path& nodeDir);

}  // namespace svcdb

}  // namespace plat
