#include "platform/installer.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/sim/context.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/text.h"
#include "platform/wait_limit.h"

namespace plat {

struct InstallerEngine::State {
    std::shared_ptr<InstallReportSink> sink;
    std::mutex m;
    std::condition_variable cv;
    int running = 0;
    std::wstring folder, file, commandLine;
};

namespace {

constexpr int kSteps = 4;
const wchar_t* const kStepTexts[kSteps] = {L"Opening package", L"Copying files",
                                           L"Writing registry", L"Registering product"};

std::wstring folderOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? std::wstring() : std::wstring(path.substr(0, slash));
}

std::wstring fileOf(std::wstring_view path) {
    std::size_t slash = path.find_last_of(L"\\/");
    return std::wstring(slash == std::wstring_view::npos ? path : path.substr(slash + 1));
}

std::wstring joinPath(const std::wstring& folder, const std::wstring& file) {
    if (folder.empty()) return file;
    return folder.back() == L'\\' ? folder + file : folder + L"\\" + file;
}

// A change of one product: the entry, a step, the record, a step, its line in the record of
// operations (kind, noted as code). step(i) runs the step of that number and says whether to go
// on. 0 or the failure (the change then rolled back by the session's end): a change that cannot
// be noted does not stand unrecorded. A failure is the caller's to note.
std::uint32_t applyChange(pkgstore::Session& s, const std::string& code, const ConfSection* record,
                          std::wstring_view package, const std::function<bool(int)>& step,
                          std::string_view kind, std::wstring_view noted) {
    if (s.start(fromUtf8(code), package) != 0) return kErrInstallFailure;
    if ((record ? s.writeEntry(*record) : s.removeEntry()) != 0) return kErrInstallFailure;
    if (!step(2)) return kErrInstallFailure;
    if ((record ? s.writeRecord(*record) : s.removeRecord()) != 0) return kErrInstallFailure;
    if (!step(3)) return kErrInstallFailure;
    if (s.note(kind, noted, package, 0) != 0) return kErrInstallFailure;
    s.commit();
    return 0;
}

// One operation as it runs on the engine's thread.
struct Operation {
    std::shared_ptr<InstallerEngine::State> state;
    std::shared_ptr<const NodeInfo> node;
    pkgstore::Session session;
    std::wstring package;          // the file name the reports and the fault switches name
    std::string code;              // the product changed
    const char* kind = "install";  // as the node's record of operations names it
    bool remove = false;
    ConfSection record;  // what is written when not removing

    void report(int stage, std::uint32_t detail, std::wstring text) {
        if (!state->sink) return;
        InstallReport r;
        r.event = 5;
        r.stage = stage;
        r.detail = detail;
        r.text = std::move(text);
        if (stage == 4)
            state->sink->installProgress(r);
        else
            state->sink->installComplete(r);
    }
    bool step(int i) {
        sleepMs(pkgstore::slowMs(*node) / kSteps);
        report(4, std::uint32_t((i + 1) * 100 / kSteps),
               std::wstring(kStepTexts[i]) + L": " + package);
        return true;
    }

    void run() {
        std::uint32_t rc = pkgstore::meet(*node) ? 0u : std::uint32_t(kErrInstallFailure);
        step(0);
        step(1);
        if (!rc) rc = pkgstore::packageFault(*node, package);
        if (!rc)
            rc = applyChange(
                session, code, remove ? nullptr : &record, package,
                [this](int i) { return step(i); }, kind, fromUtf8(code));
        else
            for (int i = 2; i < kSteps; ++i) step(i);
        // A failure's line; one the record cannot take leaves the failure as reported.
        if (rc) (void)session.note(kind, fromUtf8(code), package, rc);
        // The lock goes before the completion is told, so the caller's next operation may start.
        session.end();
        report(rc ? 2 : 1, rc, package);
    }
};

// Runs the operation on a thread of its own: 0, or 1603 when none can be started.
std::uint32_t launch(Operation op) {
    auto state = op.state;
    {
        std::lock_guard lk(state->m);
        ++state->running;
    }
    auto body = [](std::unique_ptr<Operation> o) {
        auto st = o->state;
        o->run();
        // Nothing of the operation may outlive the count: the object may go once it drops.
        o.reset();
        {
            std::lock_guard lk(st->m);
            --st->running;
        }
        st->cv.notify_all();
    };
    try {
        std::thread(body, std::make_unique<Operation>(std::move(op))).detach();
    } catch (const std::system_error&) {
        std::lock_guard lk(state->m);
        --state->running;
        return kErrInstallFailure;
    }
    return 0;
}

// A package the engine opens: one that names its product code (a program is run, not opened by
// the engine; any other file is no package of it). 0, 1619 or 1620.
std::uint32_t readEnginePackage(const std::wstring& location, pkgstore::Package& pkg) {
    if (std::uint32_t rc = pkgstore::readPackage(currentNode(), location, pkg)) return rc;
    return pkg.namesCode ? 0u : std::uint32_t(kErrInstallPackageInvalid);
}

thread_local std::wstring t_lastError;

// Keeps why a call failed when a file was to blame; returns rc.
std::uint32_t failedFor(std::uint32_t rc, const std::string& why) {
    if (rc && !why.empty()) t_lastError = fromUtf8(why);
    return rc;
}

// The node this process runs as, and its installer lock: 0 or the code.
std::uint32_t beginOn(Operation& op) {
    t_lastError.clear();
    op.node = currentNodeInfo();
    if (!op.node) return kErrInstallFailure;
    const std::uint32_t rc = op.session.begin(*op.node);
    return failedFor(rc, op.session.error());
}

ConfSection productRecord(const pkgstore::Package& pkg, const std::wstring& location,
                          const std::wstring& options) {
    ConfSection p;
    p.set("code", pkgstore::recordText(pkg.code));
    p.set("name", pkgstore::recordText(pkg.name));
    p.set("version", pkgstore::recordText(pkg.version));
    if (!pkg.vendor.empty()) p.set("vendor", pkgstore::recordText(pkg.vendor));
    std::wstring dir = pkgstore::optionValue(options, L"INSTALLDIR");
    if (dir.empty()) dir = pkgstore::optionValue(options, L"TARGETDIR");
    if (!dir.empty()) p.set("install_location", pkgstore::recordText(dir));
    p.set("install_date", toUtf8(pkgstore::localTimeText("%Y%m%d")));
    p.set("install_source", pkgstore::recordText(folderOf(location)));
    p.set("package", pkgstore::recordText(pkg.file));
    p.set("package_path", pkgstore::recordText(location));
    p.set("all_users", pkgstore::optionValue(options, L"ALLUSERS") == L"1" ? "1" : "0");
    if (!options.empty()) p.set("options", pkgstore::recordText(options));
    return p;
}

}  // namespace

InstallerEngine::InstallerEngine(std::shared_ptr<InstallReportSink> sink)
    : state_(std::make_shared<State>()) {
    state_->sink = std::move(sink);
}

InstallerEngine::~InstallerEngine() = default;

void InstallerEngine::setPackageFolder(std::wstring_view folder) {
    std::lock_guard lk(state_->m);
    state_->folder = folder;
}

void InstallerEngine::setPackageFile(std::wstring_view file) {
    std::lock_guard lk(state_->m);
    state_->file = file;
}

void InstallerEngine::setCommandLine(std::wstring_view commandLine) {
    std::lock_guard lk(state_->m);
    state_->commandLine = commandLine;
}

std::uint32_t InstallerEngine::install() {
    t_lastError.clear();
    Operation op;
    op.state = state_;
    std::wstring location, options;
    {
        std::lock_guard lk(state_->m);
        location = joinPath(state_->folder, state_->file);
        options = state_->commandLine;
    }
    if (std::uint32_t rc = beginOn(op)) return rc;
    pkgstore::Package pkg;
    if (std::uint32_t rc = readEnginePackage(location, pkg)) {
        // The refusal is reported whether or not the record takes its line.
        (void)op.session.note(op.kind, L"", fileOf(location), rc);
        return rc;
    }
    op.package = pkg.file;
    op.code = toUtf8(pkg.code);
    // An install over the installed product is a maintenance install: its patches and features
    // stay.
    const std::optional<ConfSection> installed = op.session.find(pkg.code);
    op.record = pkgstore::installRecord(installed ? &*installed : nullptr,
                                        productRecord(pkg, location, options), options);
    return launch(std::move(op));
}

std::uint32_t InstallerEngine::uninstallProduct(std::wstring_view code) {
    Operation op;
    op.state = state_;
    if (std::uint32_t rc = beginOn(op)) return rc;
    std::optional<ConfSection> found = op.session.find(code);
    if (!found) return kErrUnknownProduct;
    op.package = fromUtf8(found->value("package"));
    if (op.package.empty()) op.package = std::wstring(code);
    op.code = found->value("code");
    op.kind = "uninstall";
    op.remove = true;
    return launch(std::move(op));
}

std::uint32_t InstallerEngine::uninstallCached() {
    t_lastError.clear();
    std::wstring location;
    {
        std::lock_guard lk(state_->m);
        location = joinPath(state_->folder, state_->file);
    }
    pkgstore::Package pkg;
    if (std::uint32_t rc = readEnginePackage(location, pkg)) return rc;
    return uninstallProduct(pkg.code);
}

std::uint32_t InstallerEngine::repair(const wchar_t* code, std::wstring_view) {
    t_lastError.clear();
    Operation op;
    op.state = state_;
    std::wstring which = code ? std::wstring(code) : std::wstring();
    if (which.empty()) {
        std::wstring location;
        {
            std::lock_guard lk(state_->m);
            location = joinPath(state_->folder, state_->file);
        }
        pkgstore::Package pkg;
        if (std::uint32_t rc = readEnginePackage(location, pkg)) return rc;
        which = pkg.code;
    }
    if (std::uint32_t rc = beginOn(op)) return rc;
    std::optional<ConfSection> found = op.session.find(which);
    if (!found) return kErrUnknownProduct;
    op.package = fromUtf8(found->value("package"));
    op.code = found->value("code");
    op.kind = "repair";
    op.record = *found;
    return launch(std::move(op));
}

std::uint32_t InstallerEngine::applyPatch() {
    t_lastError.clear();
    Operation op;
    op.state = state_;
    std::wstring location;
    {
        std::lock_guard lk(state_->m);
        location = joinPath(state_->folder, state_->file);
    }
    if (std::uint32_t rc = beginOn(op)) return rc;
    pkgstore::Package patch;
    if (std::uint32_t rc = readEnginePackage(location, patch)) return rc;
    std::optional<ConfSection> target =
        patch.patchFor.empty() ? std::nullopt : op.session.find(patch.patchFor);
    if (!target) return kErrPatchTargetNotFound;
    // The patches of a product, by code, each once.
    std::string patches = target->value("patches");
    std::string code = pkgstore::recordText(patch.code);
    bool known = false;
    for (const std::wstring& p : splitConfList(patches))
        if (pkgstore::sameCode(p, patch.code)) known = true;
    if (!known) target->set("patches", patches.empty() ? code : patches + ";" + code);
    op.package = patch.file;
    op.code = target->value("code");
    op.kind = "patch";
    op.record = *target;
    return launch(std::move(op));
}

std::uint32_t InstallerEngine::isProductInstalled(std::wstring_view code, bool& installed) {
    t_lastError.clear();
    auto node = currentNodeInfo();
    if (!node) return kErrInstallFailure;
    installed = false;
    if (std::uint32_t rc = pkgstore::productStateFault(*node)) return rc;
    std::vector<ConfSection> products;
    std::string why;
    if (!pkgstore::readProducts(node->dir, products, &why))
        return failedFor(kErrInstallFailure, why);
    for (const ConfSection& p : products)
        if (pkgstore::sameCode(fromUtf8(p.value("code")), code)) installed = true;
    return 0;
}

std::uint32_t InstallerEngine::waitIdle(std::uint32_t timeoutMs) {
    std::unique_lock lk(state_->m);
    auto idle = [&] { return state_->running == 0; };
    if (timeoutMs == 0xFFFFFFFF) {
        state_->cv.wait(lk, idle);
        return 0;
    }
    const WaitLimit limit(timeoutMs);
    while (!idle()) {
        const std::uint32_t left = limit.realLeftMs();
        if (left == 0) return kErrWaitTimeout;
        state_->cv.wait_for(lk, std::chrono::milliseconds(left), idle);
    }
    return 0;
}

std::uint32_t packageProductCode(std::wstring_view packagePath, std::wstring& code) {
    code.clear();
    pkgstore::Package pkg;
    std::uint32_t rc = pkgstore::readPackage(currentNode(), std::wstring(packagePath), pkg, true);
    if (rc == pkgstore::kPackageOpenFailed) return kErrFileNotFound;
    if (rc) return rc;
    if (!pkg.namesCode) return kErrInstallPackageInvalid;
    code = pkg.code;
    return 0;
}

std::wstring installerLastError() { return t_lastError; }

std::uint32_t checkProductStore() {
    t_lastError.clear();
    auto node = currentNodeInfo();
    if (!node) return kErrInstallFailure;
    std::vector<ConfSection> products, operations;
    std::string why;
    return pkgstore::readProducts(node->dir, products, &why) &&
                   pkgstore::readOperations(node->dir, operations, &why)
               ? 0u
               : failedFor(kErrInstallFailure, why);
}

std::uint32_t installProgramProduct(const ProgramProduct& product, std::wstring_view programFile) {
    t_lastError.clear();
    auto node = currentNodeInfo();
    if (!node) return kErrInstallFailure;
    pkgstore::Session s;
    if (std::uint32_t rc = s.begin(*node)) return failedFor(rc, s.error());
    std::uint32_t slow = pkgstore::slowMs(*node);
    auto step = [&](int) {
        sleepMs(slow / kSteps);
        return true;
    };
    step(0);
    step(1);
    if (std::uint32_t rc = pkgstore::packageFault(*node, programFile)) {
        // The fault is reported whether or not the record takes its line.
        (void)s.note("install", product.code, programFile, rc);
        return rc;
    }
    if (product.code.empty() || product.code.find_first_of(L"\\/") != std::wstring::npos)
        return kErrInstallPackageInvalid;
    ConfSection p;
    p.set("code", pkgstore::recordText(product.code));
    p.set("name", pkgstore::recordText(product.name));
    p.set("version", pkgstore::recordText(product.version));
    if (!product.vendor.empty()) p.set("vendor", pkgstore::recordText(product.vendor));
    if (!product.installLocation.empty())
        p.set("install_location", pkgstore::recordText(product.installLocation));
    p.set("install_date", toUtf8(pkgstore::localTimeText("%Y%m%d")));
    p.set("install_source", pkgstore::recordText(folderOf(product.programPath)));
    p.set("package", pkgstore::recordText(programFile));
    p.set("package_path", pkgstore::recordText(product.programPath));
    p.set("kind", "program");
    std::uint32_t rc =
        applyChange(s, p.value("code"), &p, programFile, step, "install", product.code);
    // A failure's line; one the record cannot take leaves the failure as reported.
    if (rc) (void)s.note("install", product.code, programFile, rc);
    return failedFor(rc, s.error());
}

std::uint32_t removeProgramProduct(std::wstring_view code, std::wstring_view programFile) {
    t_lastError.clear();
    auto node = currentNodeInfo();
    if (!node) return kErrInstallFailure;
    pkgstore::Session s;
    if (std::uint32_t rc = s.begin(*node)) return failedFor(rc, s.error());
    std::uint32_t slow = pkgstore::slowMs(*node);
    auto step = [&](int) {
        sleepMs(slow / kSteps);
        return true;
    };
    step(0);
    step(1);
    if (std::uint32_t rc = pkgstore::packageFault(*node, programFile)) {
        // The fault is reported whether or not the record takes its line.
        (void)s.note("uninstall", code, programFile, rc);
        return rc;
    }
    std::optional<ConfSection> found = s.find(code);
    if (!found) return kErrUnknownProduct;
    std::uint32_t rc =
        applyChange(s, found->value("code"), nullptr, programFile, step, "uninstall", code);
    // A failure's line; one the record cannot take leaves the failure as reported.
    if (rc) (void)s.note("uninstall", code, programFile, rc);
    return failedFor(rc, s.error());
}

}  // namespace plat
