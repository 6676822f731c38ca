// A function of the simulated backend called from above the platform.
namespace plat::sim {
int nodeCount();
}

int hostSimulatedNodes() { return plat::sim::nodeCount(); }
