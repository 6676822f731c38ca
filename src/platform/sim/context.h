// Process context over the simulated domain: which domain folder (MIREL_SIM_ROOT), which node this
// process runs as (MIREL_SIM_NODE, default the domain's local node) and the program folder
// (MIREL_PROGRAM_DIR, default the folder of the running executable).
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace plat {

// Raised when a program needs the simulated domain and there is none; its text names the
// variable and the command that makes one.
struct SimError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

bool haveSim();
// The domain folder; throws SimError when MIREL_SIM_ROOT is unset or not a domain folder.
std::filesystem::path simRoot();
// The node named local_node in sim.conf.
std::wstring localNodeName();
// The node this process runs as, in the spelling of its folder.
std::wstring currentNode();
// The folder of a node (names compare ignoring ASCII case), or nullopt for an unknown node and
// for a name holding a path separator or a control character.
std::optional<std::filesystem::path> findNodeDir(std::wstring_view node);
// The folder of the current node; throws SimError when it does not exist.
std::filesystem::path currentNodeDir();

// Empty when the domain's files every process reads before anything else can be read whole (every
// domain file and the domains folder, the current node's node.conf when it is there); else why
// not, naming the file. A program's first step refuses to run on such a domain (requireSystem).
std::string simFilesUnreadable();
// Ends the process as a program refused to run: one line on standard error, the program's name
// and why (naming the file of the domain that could not be read), exit code 1. For what the
// domain cannot be without, found after the program's first step (a domain file damaged while it
// runs): no answer made of what nobody read.
[[noreturn]] void refuseRun(const std::string& why);

// Host folder of the running program (MIREL_PROGRAM_DIR when set).
std::filesystem::path programDirHost();
// Host path of the running executable.
std::filesystem::path programFileHost();

// Environment variables of the context, for a child process that runs as another node.
inline constexpr const char* kEnvSimRoot = "MIREL_SIM_ROOT";
inline constexpr const char* kEnvSimNode = "MIREL_SIM_NODE";
inline constexpr const char* kEnvProgramDir = "MIREL_PROGRAM_DIR";
// Further host folders (colon-separated) where a stand-in named by a program file's marker is
// found, after the program folder: tests name the build's own tool folder there.
inline constexpr const char* kEnvStandInDirs = "MIREL_STANDIN_DIRS";
inline constexpr const char* kEnvTimeScale = "MIREL_SIM_TIMESCALE";

}  // namespace plat
