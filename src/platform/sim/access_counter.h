// A process-wide count of look-ups of simulated nodes. Every call that reaches a node of the
// domain (its registry, management facts, server information, drives, services) finds the node's
// folder first, so a test can show that an operation answered from memory touched no node.
#pragma once

#include <cstdint>

namespace plat {

// Node look-ups since the process started.
std::uint64_t simNodeAccesses();
// Counts one look-up (called where a node's folder is found).
void noteSimNodeAccess();

}  // namespace plat
