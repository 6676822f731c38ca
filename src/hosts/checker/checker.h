// checkhost: the configuration-checker host that loads the check plug-ins and runs their checks on
// nodes of the network, as the outside checker program does:
//
//   checkhost --nodes N1,N2 [--primary N1] [--groups System,Cluster] [--ids 10,21] [--out file]
//             [--solution S1,S2] [--options O1,O2] [--clusters C1,C2 [--primary-cluster C1]]
//
// It builds the repository from the installer folder's product description and Checks.xml, records
// the nodes in UserInput (install mode 9, each with its domain, the primary host marked), adds an
// engine node object per node under Hosts, discovers each node afresh under WORKGROUP (where a
// look-up under the node's domain finds the facts while no key of that domain exists, and no
// check makes one), copies the chosen check groups into Results\Hosts\<node>, loads each group's
// plug-in (RptDllName) from the installer folder and runs the requested checks on every node.
// Rows go to the caller; Results is written as key-tree XML. A requested CheckID that no check
// answered makes the run bad input, naming the ids. With --solution the named solutions are
// selected and the disk space check (CheckID 16) asks for the room they take; the run is then an
// installation (install mode 1) of them on every node, into the default install folder and from
// the installer folder as media (recorded as the product's SourcePath when none is), so the
// analysis check judges it; they and the --options ids are also recorded as the property names of
// UserInput\Solutions and UserInput\Solutions\SolutionOptions, the selection the cluster service
// check reads. With --clusters each named cluster of the simulated cluster
// server software is described under Clusters (one ClusterDR each, the --primary-cluster one, by
// default the first, marked primary). Each node's environment variable items take the node's
// discovered values; a node whose discovery failed has none recorded, and the checks that read
// them give the internal error for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/library.h"
#include "probes/common/check_interfaces.h"

class DbKey;
class MirelRepository;

struct CheckerOptions {
    std::vector<std::wstring> nodes;      // each named once (case ignored), in the order given
    std::wstring primary;                 // empty: the first node
    std::vector<std::wstring> groups;     // each named once (case ignored); empty: every group
                                          // of Checks.xml whose IsSelected is 1
    std::vector<std::int32_t> ids;        // empty: every CheckID of the chosen groups
    std::wstring out;                     // empty: results.xml in the installer folder
    std::vector<std::wstring> solutions;  // solution ids of the product description to size for
    std::vector<std::wstring> options;    // solution option ids recorded as selected
    std::vector<std::wstring> clusters;   // each named once (case ignored), in the order given
    std::wstring primaryCluster;          // empty: the first cluster
};

// Exit codes of the program: every check passed, some failed, bad input, and rows that could not
// be written to standard output (full, closed or gone; the reason on standard error).
enum : int {
    kCheckerAllPassed = 0,
    kCheckerSomeFailed = 1,
    kCheckerBadInput = 2,
    kCheckerOutputFailed = 3
};

// One check's outcome on one node.
struct CheckRow {
    std::wstring node;
    std::int32_t checkId = 0;
    std::wstring title;
    bool passed = false;
    // The check's summary or, when it has none, the report it wrote for the node (line breaks
    // folded into blanks).
    std::wstring text;
};

// Reads the arguments after the program name. 0, or kCheckerBadInput with the reason (an option
// whose value is missing, or is the next option, needs a value).
int parseCheckerArguments(const std::vector<std::wstring>& args, CheckerOptions& options,
                          std::wstring& error);

// One run of the checker over its own repository, which becomes the process's (MirelDb) for the
// run. The plug-ins it loads stay loaded to the end of the process: keys they made carry their
// code, and so does their module state.
class CheckerRun {
public:
    explicit CheckerRun(const CheckerOptions& options);
    ~CheckerRun();
    CheckerRun(const CheckerRun&) = delete;
    CheckerRun& operator=(const CheckerRun&) = delete;

    // Runs the checks: rows by group, then node, then check in the plug-in's order.
    // kCheckerAllPassed, kCheckerSomeFailed, or kCheckerBadInput with the reason in error() (an
    // unknown node or group, a missing file or plug-in, results that cannot be written, a
    // requested CheckID that no check answered; the rows of the checks that ran stay).
    int run();

    const std::vector<CheckRow>& rows() const { return rows_; }
    // Notes on the way: a node whose discovery failed, and why each row that could not tell
    // could not (the cause its check kept).
    const std::vector<std::wstring>& notes() const { return notes_; }
    const std::wstring& error() const { return error_; }
    MirelRepository* repository() const { return repository_.get(); }

private:
    struct Node {
        std::wstring name;
        std::wstring domain;
    };
    struct Plugin {
        std::wstring name;
        plat::HMODULE module = nullptr;
        GetCheckManagerFn* entry = nullptr;
    };

    int bad(std::wstring reason);
    int resolveNodes();
    int buildRepository();
    int chooseGroups();
    int chooseSolutions();
    int describeClusters();
    void prepareNode(const Node& node);
    int loadPlugin(const std::wstring& name, Plugin*& out);
    int runGroup(DbKey* group, bool& failed);
    CheckRow runCheck(ICheck& check, const Node& node);
    std::wstring reportOf(std::int32_t checkId, const std::wstring& node, bool passed) const;
    // Why a check could not tell on the node, as it kept it (Cause of the node's option); empty
    // when it kept none.
    std::wstring causeOf(std::int32_t checkId, const std::wstring& node) const;
    int writeResults();

    CheckerOptions options_;
    std::vector<CheckRow> rows_;
    std::vector<std::wstring> notes_;
    std::wstring error_;
    std::vector<Node> nodes_;
    std::wstring primary_;
    std::unique_ptr<MirelRepository> repository_;
    std::vector<DbKey*> groups_;
    std::vector<std::int32_t> ids_;
    std::vector<Plugin> plugins_;
};

// The rows as a table, one line each under a heading line: every control character, NEL and the
// line and paragraph separators of a text fold into blanks, and a character that would reorder
// what a terminal shows after it, or a code unit that is no character, shows as U+FFFD.
std::wstring formatCheckRows(const std::vector<CheckRow>& rows);

// The program: arguments as the process got them (UTF-8), output on standard output, reasons on
// standard error. The exit code.
int CheckHostMain(int argc, char** argv);
