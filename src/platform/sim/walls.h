// The walls of a process over the simulated domain: the variables that decide its domain
// (MIREL_SIM_ROOT), its node (MIREL_SIM_NODE), its program folder (MIREL_PROGRAM_DIR), where
// stand-ins are found (MIREL_STANDIN_DIRS) and the clock's scale (MIREL_SIM_TIMESCALE), and the
// descriptors the platform names to a child. The node's code changes none of them: the platform's
// setEnvironmentVariable refuses them, and a process that began in a domain gives each child the
// values it began with, whatever SpawnOptions.environment says.
#pragma once

#include <string_view>

namespace plat {

// True for a wall's name, compared ignoring ASCII case as the environment calls compare.
[[nodiscard]] bool isWallVariable(std::string_view name);

// True when MIREL_SIM_ROOT named a folder as this process began (read once, before main): a
// process of a node. A process of the host (a test, a tool, a shell's child) may name a domain
// and a node for the programs it starts.
[[nodiscard]] bool startedInDomain();

}  // namespace plat
