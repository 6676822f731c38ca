// What Setup says when Ctrl+C or a request to terminate ends it before the wizard's result.
#pragma once

#include <string>

// The line for the state of the node halves the wizard started (the installer library's
// MirelNodeHalvesState: 0 never started, 1 runs, 2 ended, 3 cannot tell; anything else is taken
// as 3). "goes on" only while a node half runs, "may go on" when that cannot be told.
std::string setupInterruptText(bool ctrlC, int nodeHalves);
