// The node object's path and file tests that the stale-configuration check asks of a node: the
// path under which this computer reaches a path of the node, whether it exists, and whether a
// file there opens for writing. The engine's node object offers the same three; these stand in
// for them until the analysis holds one.
#pragma once

#include <string>

namespace node_files {

// Unchanged on the local node and for a path starting with two backslashes; "\\node\C$\rest"
// for "C:\rest"; empty without a drive letter.
std::wstring remotePath(const std::wstring& node, const std::wstring& path);
// Whether a file or folder exists at the path.
bool exists(const std::wstring& path);
// Whether folder\fileName exists and opens exclusively for writing (closed at once).
bool canWrite(const std::wstring& folder, const std::wstring& fileName);

}  // namespace node_files
