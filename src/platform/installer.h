// The installer-engine library: installs, repairs and removes packages and applies patches on the
// node this process runs as, reporting progress and one completion on a thread of its own; reads
// a package's product code; and records the product of a program that installs itself. Every
// installer operation of a node, of any process, shares that node's product store, and one runs
// at a time: another gets 1618. A product record and its uninstall entry appear together or not
// at all, also when the process that installs is killed half-way.
//
// Fault switches of the node (docs/sim.md): package_fail (every package operation ends with that
// code and changes nothing), package_fail.<package file name> (that package only),
// package_slow_ms (an operation takes that many simulated milliseconds).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

// Result codes of the installer engine.
enum : std::uint32_t {
    kErrInstallFailure = 1603,
    kErrUnknownProduct = 1605,
    kErrInstallAlreadyRunning = 1618,
    kErrInstallPackageOpenFailed = 1619,
    kErrInstallPackageInvalid = 1620,
    kErrPatchTargetNotFound = 1642,
    kErrSuccessRebootRequired = 3010,
};

// One report of an operation: event 5; stage 4 for progress (detail a figure that rises up to
// 100, text the step and the package), stage 1 for a successful completion (detail 0), stage 2
// for a failed one (detail the error code).
struct InstallReport {
    int event = 5;
    int stage = 4;
    std::uint32_t detail = 0;
    std::wstring text;
};

// Receives the reports of an engine's operations, on the operation's thread.
class InstallReportSink {
public:
    virtual ~InstallReportSink() = default;
    virtual void installProgress(const InstallReport& report) = 0;
    virtual void installComplete(const InstallReport& report) = 0;
};

// One engine object. The setters name the package of the next operation; an operation returns 0
// once it runs, or the code that kept it from starting, and then reports progress and exactly one
// completion to the sink. Codes are taken with or without their braces.
class InstallerEngine {
public:
    explicit InstallerEngine(std::shared_ptr<InstallReportSink> sink);
    // An operation still running goes on and reports to the sink.
    ~InstallerEngine();
    InstallerEngine(const InstallerEngine&) = delete;
    InstallerEngine& operator=(const InstallerEngine&) = delete;

    void setPackageFolder(std::wstring_view folder);
    void setPackageFile(std::wstring_view file);
    // The properties of the operation (INSTALLDIR=..., ADDLOCAL=...).
    void setCommandLine(std::wstring_view commandLine);

    // Installs folder\file, or installs it again over its product. 1619 for a package that cannot
    // be read, 1620 for a bad one, 1618.
    std::uint32_t install();
    // Removes an installed product: 1605 when it is not installed, 1618.
    std::uint32_t uninstallProduct(std::wstring_view code);
    // Removes the product of the package folder\file: as install and uninstallProduct.
    std::uint32_t uninstallCached();
    // Writes the product's uninstall entry again from its record; code empty or null: the product
    // of folder\file. 1605, 1618, 1619.
    std::uint32_t repair(const wchar_t* code, std::wstring_view reinstall);
    // Records the patch folder\file on the product it names (patch_for): 1642 when that product
    // is not installed, 1619, 1620, 1618.
    std::uint32_t applyPatch();
    // 0 with installed set, or 1603 when the node's records cannot be read (or the code of the
    // node's product_state_unreadable switch).
    std::uint32_t isProductInstalled(std::wstring_view code, bool& installed);

    // Waits up to timeoutMs (simulated) until no operation of this object runs: 0, or 258.
    std::uint32_t waitIdle(std::uint32_t timeoutMs);

    struct State;

private:
    std::shared_ptr<State> state_;
};

// Why the last call of this thread to the engine (an operation that did not start, a state
// query) or to the program-product functions below failed, when a file of the node was to blame
// (a damaged product store): a line naming the file. Empty after a call that succeeded or failed
// for another reason.
std::wstring installerLastError();

// 0 when the product store and the record of operations of the node this process runs as can be
// read whole (a change an installer left half-way is undone first), else 1603 with
// installerLastError naming the node's file and the fault. A run asks before it changes anything: a
// store that lost its records would otherwise read as a node without products.
std::uint32_t checkProductStore();

// The product code of a package file (a path as this node sees it): 0 with the code; 2 when the
// file cannot be read; 1620 when it names no product code, or one that is not a braced GUID (code
// empty).
std::uint32_t packageProductCode(std::wstring_view packagePath, std::wstring& code);

// The product a program records for itself when it installs without a package of the engine.
struct ProgramProduct {
    std::wstring code;  // product code, also the name of its uninstall entry
    std::wstring name;
    std::wstring version;
    std::wstring vendor;
    std::wstring installLocation;
    std::wstring programPath;  // the program, in Windows form: its uninstall command
};

// Records the program's product and its uninstall entry (over an older record of the same code),
// taking package_slow_ms on the way. programFile is the program's file name, which the node's
// package_fail switches name. 0, 1618, the fault's code, 1620 for a bad code, 1603.
std::uint32_t installProgramProduct(const ProgramProduct& product, std::wstring_view programFile);
// Removes the product of that code and its entry: 0, 1605, 1618, the fault's code, 1603.
std::uint32_t removeProgramProduct(std::wstring_view code, std::wstring_view programFile);

// An installer session as a program the engine runs in it sees it: a handle to the session's
// properties. The engine hands one to such a program; a test opens one with its properties.
using MSIHANDLE = std::uint32_t;
// A new session holding the properties (name, value); never 0.
MSIHANDLE openInstallerSession(
    const std::vector<std::pair<std::wstring, std::wstring>>& properties);
// 0, or 6 for a handle that names no open session.
std::uint32_t closeInstallerSession(MSIHANDLE session);
// A property's value (empty when the session does not set it, names compared with case): 0, or 6
// for a handle that names no open session.
std::uint32_t getInstallerProperty(MSIHANDLE session, std::wstring_view name, std::wstring& value);

}  // namespace plat
