// What the node halves this process started are doing now: the one rule the silent runner's
// interrupt status and the wizard's Ctrl+C text both follow. A node half is noted here as its
// start is asked for (the node service on its computer, or the service program as a process on
// this one), and withdrawn when the start failed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class NodeHalfState {
    NeverStarted,  // this process started no node half
    Runs,          // a node half runs (or starts, or stops) now
    Ended,         // every node half started has ended
    CannotTell,    // a node half's state could not be read (node unreachable, no answer in time)
};

// How long a query waits for the node's answer, in simulated milliseconds (with the platform's
// real-time floor): an unreachable node must not hold an interrupted program.
inline constexpr std::uint32_t kNodeHalfQueryLimitMs = 5000;

// Notes that this process asks the node half of node to start (local: as a process of this
// computer): false once an interruption has closed the starts, and the caller starts nothing.
// After a true the caller asks for the start and then says it was asked (noteNodeHalfAsked);
// noteNodeHalfNotStarted withdraws the note when the start failed.
bool noteNodeHalfStarting(const std::wstring& node, bool local);
void noteNodeHalfAsked(const std::wstring& node);
void noteNodeHalfNotStarted(const std::wstring& node);
// An interruption's first step, before it reads what the halves do: no half starts from now on,
// and one whose start is being asked is waited for (at most limitMs, simulated, with the real-time
// floor), so "never started" or "ended" stays true once said.
void closeNodeHalfStarts(std::uint32_t limitMs = kNodeHalfQueryLimitMs);

// The state of one node half as its service (or, on this computer, its process) shows it now,
// asked on a thread of its own: CannotTell when the service manager cannot be reached or read, or
// has not answered within limitMs. Never NeverStarted.
NodeHalfState queryNodeHalf(const std::wstring& node, bool local,
                            std::uint32_t limitMs = kNodeHalfQueryLimitMs);

// Of every node half this process started: Runs when one runs, else CannotTell when one cannot be
// told, else Ended; NeverStarted when none was started. The nodes are asked at once, so the whole
// takes at most about limitMs. Safe from any thread, an interrupt's included.
NodeHalfState startedNodeHalves(std::uint32_t limitMs = kNodeHalfQueryLimitMs);
// The same without asking any node (an interruption that cannot wait): NeverStarted, or
// CannotTell once a node half was started.
NodeHalfState startedNodeHalvesUnasked();
// The nodes whose halves this process started, in the order they were noted.
std::vector<std::wstring> startedNodeHalfNames();
