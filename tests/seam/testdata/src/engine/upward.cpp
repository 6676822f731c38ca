// A lower layer that reaches up: the engine includes the analysis.
#include "analysis/analysis.h"
#include "engine/zr_node.h"
#include "platform/files.h"
