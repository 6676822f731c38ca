// The unattended run on one node: the choices of the command line, discovery and analysis of the
// node, its install plan, the engine, an optional reboot, the repository dump and the final status
// text. It is the body of the silent runner (src/hosts/Mirel), which first calls initRepository.
//
// A layer of its own (the silentrun library): above both the engine and the analysis, below the
// hosts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/command_line.h"

class zrNode;

// Status codes of the run (message ids of the message table).
inline constexpr int kRunBadOption = static_cast<int>(0xC0030005u);
inline constexpr int kRunDiscoveryThrew = static_cast<int>(0xC0030006u);
inline constexpr int kRunRejected = static_cast<int>(0xC0030012u);
inline constexpr int kRunNoRemoteInstall = static_cast<int>(0xC0030019u);
inline constexpr int kRunInstallFailed = static_cast<int>(0xC001001Au);
inline constexpr int kRunPlanFailed = static_cast<int>(0xC00100BCu);
// Interrupted before the node half was started, while it runs (it goes on; its log folder is
// named), or after it had ended (its log folder is named).
inline constexpr int kRunInterrupted = static_cast<int>(0xC00101F2u);
inline constexpr int kRunInterruptedNodeGoesOn = static_cast<int>(0xC00101F3u);
inline constexpr int kRunInterruptedNodeEnded = static_cast<int>(0xC00101F4u);
// Interrupted after the node half was started, when its state could not be read: it may go on
// (its log folder is named).
inline constexpr int kRunInterruptedNodeUnknown = static_cast<int>(0xC00101F5u);

// The run on NODE (else the local computer) under the domain WORKGROUP. Every way out writes
// repositoryDump.xml in the program's folder and prints the status text. 0 when the node reported
// its whole operation successful (and a reboot asked for was requested), the node's warning
// (0x8002xxxx) when a step after its packages failed, else the failing step's status. Needs
// initRepository to have succeeded. finalText, when given, receives the final text.
int startSequence(const CommandLineParams& params, std::wstring* finalText = nullptr);

// The line that names a file of the run that could not be written (what it is, its path) and
// why: printed before the run's last line, so no loss goes unseen.
std::wstring unwrittenFileWarning(std::wstring_view what, std::wstring_view file,
                                  std::uint32_t error);

// Notes the run's target node (NODE of the command line, else the local computer) for an
// interruption that comes before startSequence reads it.
void noteRunTarget(const CommandLineParams& params);

// The status and final text of this process's run were it ended now, for an interruption, as the
// node is at that moment (the engine's node-half rule, node_half_state.h, asked within its time
// limit): its half not started (kRunInterrupted, naming the node), running
// (kRunInterruptedNodeGoesOn), ended (kRunInterruptedNodeEnded) or in a state that cannot be read
// (kRunInterruptedNodeUnknown); the last three also name its log folder as this computer reaches
// it. atOnce asks nothing (a second interruption): a half that was started is then one whose
// state cannot be told. Safe from any thread.
int interruptedRun(std::wstring& text, bool atOnce = false);

// A selected node object for the node below Hosts, unless one is there. 0; 0xC003000B or E_FAIL.
int AddNodeToRepository(const std::wstring& node, const std::wstring& domain);
// The node object of Hosts\<node> (names ignore case), or null when there is none. Always 0.
int getNodeFromRepository(const std::wstring& node, const std::wstring& domain, zrNode*& out);
// Sets the node object's selected flag. 0; E_FAIL when there is no node object.
int selectNode(const std::wstring& node, const std::wstring& domain, bool select);
// Stores the node's install folder in UserInput with exactly one trailing backslash, without
// quotes; an empty folder takes GetDefaultInstallDir. 0, E_FAIL without the node object, or the
// failing step's status.
int setInstallationDirectory(const std::wstring& node, const std::wstring& domain,
                             std::wstring folder);
// The node's discovered 32-bit program files folder, "\Calvory\" (discovering the node's first
// level when its facts are not cached). 0 or the discovery's status.
int GetDefaultInstallDir(const std::wstring& domain, const std::wstring& node,
                         std::wstring& folder);
// Waits while the node service runs on the machine, two seconds between looks; gives up after the
// 11th failed look with its status. Not used by the run, which follows the node through the
// engine.
int WaitForProcessToComplete(const std::wstring& machine);
