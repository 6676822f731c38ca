// What a read of a node finds: the thing, its absence, or nothing at all because the node, its
// registry, its facts or its service manager could not be read. A caller never takes the last for
// the second. Every layer that reads a node (the management API, the discovered facts, the
// checks) answers with it.
#pragma once

enum class [[nodiscard]] NodeAnswer{Present, Absent, Unreadable};
