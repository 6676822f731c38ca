// The installer-engine library as the engine binds it: ordinal 1 makes an InstallEngine, whose
// operations start a package operation on the node and whose callbacks (the node, the plug-in
// controller) receive its progress and its one completion as ProgressEvent records (Event 5,
// Stage 4 with a rising figure, then Stage 1, or another stage with the error code), on the
// library's own thread.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/engine_interfaces.h"

namespace plat {
class InstallerEngine;
}

class InstallEngine : public CallbackSource {
public:
    InstallEngine();
    // Takes every callback off first: a report still on its way goes nowhere.
    virtual ~InstallEngine();
    InstallEngine(const InstallEngine&) = delete;
    InstallEngine& operator=(const InstallEngine&) = delete;

    // 0 once the operation runs (it then reports), else the code that kept it from starting.
    int Install();
    // The product code without braces.
    int UninstallProduct(const wchar_t* productCode);
    int SetPackageFolder(const wchar_t* folder);
    int SetPackageFile(const wchar_t* file);
    int SetCommandLine(const wchar_t* commandLine, int flags);
    // 0 when it could tell, with *installed non-zero for an installed product.
    int IsProductInstalled(const wchar_t* productCode, std::uint16_t* installed);
    int UninstallCached();
    // productCode null: the product of the package set.
    int Repair(const wchar_t* productCode, const wchar_t* reinstall);
    int ApplyPatch();
    // Why the last call of this thread above failed when a file of the node was to blame (a
    // damaged product store), naming it; empty otherwise.
    std::wstring LastErrorText() const;

    // CallbackSource: a callback is called with a lock held, so one that is taken off is never
    // called after RemoveCallback returns.
    int AddCallback(InstallCallback* callback) override;
    int RemoveCallback(InstallCallback* callback) override;

    // Waits up to timeoutMs (simulated) until no operation of this object runs: 0, or 258.
    std::uint32_t WaitIdle(std::uint32_t timeoutMs);

    class Relay;

private:
    std::shared_ptr<Relay> relay_;
    std::unique_ptr<plat::InstallerEngine> engine_;
};

// Ordinal 1 of the library: a new engine object, owned by the caller.
InstallEngine* CreateInstallEngine();
