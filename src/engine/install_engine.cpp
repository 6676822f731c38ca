/*
 * Wraps the platform's installer engine in plain int results and C-style text arguments.
 * Operations go straight to engine_, while its reports come back through the relay, which turns
 * each into a ProgressEvent for the registered callbacks. The relay's lock is held during the
 * calls, so taking a callback off from another thread waits until the delivery ends.
 */
#include "engine/install_engine.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "foundation/progress_event.h"
#include "platform/installer.h"

class InstallEngine::Relay : public plat::InstallReportSink {
public:
    void installProgress(const plat::InstallReport& report) override { deliver(report, false); }
    void installComplete(const plat::InstallReport& report) override { deliver(report, true); }

    // Duplicates are kept: a callback added twice is called twice per report, and remove takes off
    // one entry at a time.
    void add(InstallCallback* cb) {
        std::lock_guard lk(m_);
        callbacks_.push_back(cb);
    }
    void remove(InstallCallback* cb) {
        std::lock_guard lk(m_);
        auto it = std::find(callbacks_.begin(), callbacks_.end(), cb);
        if (it != callbacks_.end()) callbacks_.erase(it);
    }
    void clear() {
        std::lock_guard lk(m_);
        callbacks_.clear();
    }

private:
    void deliver(const plat::InstallReport& report, bool complete) {
        // Recursive: a callback may add or remove callbacks of this engine.
        std::lock_guard lk(m_);
        // The loop runs over a copy, since a callback that adds or removes would invalidate
        // iterators into callbacks_. One removed during the loop is skipped by the check below;
        // one added gets the next report.
        const std::vector<InstallCallback*> now = callbacks_;
        for (InstallCallback* cb : now) {
            if (std::find(callbacks_.begin(), callbacks_.end(), cb) == callbacks_.end()) continue;
            ProgressEvent event;
            event.set(report.event, report.stage, report.text, int(report.detail));
            if (complete)
                cb->OnComplete(&event);
            else
                cb->OnProgress(&event);
        }
    }

    std::recursive_mutex m_;
    std::vector<InstallCallback*> callbacks_;
};

// relay_ is declared before engine_ in the class, so it exists when the engine is given it.
InstallEngine::InstallEngine()
    : relay_(std::make_shared<Relay>()), engine_(std::make_unique<plat::InstallerEngine>(relay_)) {}

InstallEngine::~InstallEngine() { relay_->clear(); }

int InstallEngine::Install() { return int(engine_->install()); }

int InstallEngine::UninstallProduct(const wchar_t* productCode) {
    return int(engine_->uninstallProduct(productCode ? productCode : L""));
}

int InstallEngine::SetPackageFolder(const wchar_t* folder) {
    engine_->setPackageFolder(folder ? folder : L"");
    return 0;
}

int InstallEngine::SetPackageFile(const wchar_t* file) {
    engine_->setPackageFile(file ? file : L"");
    return 0;
}

int InstallEngine::SetCommandLine(const wchar_t* commandLine, int) {
    engine_->setCommandLine(commandLine ? commandLine : L"");
    return 0;
}

int InstallEngine::IsProductInstalled(const wchar_t* productCode, std::uint16_t* installed) {
    bool yes = false;
    std::uint32_t rc = engine_->isProductInstalled(productCode ? productCode : L"", yes);
    if (rc == 0 && installed) *installed = yes ? 1 : 0;
    return int(rc);
}

int InstallEngine::UninstallCached() { return int(engine_->uninstallCached()); }

int InstallEngine::Repair(const wchar_t* productCode, const wchar_t* reinstall) {
    // productCode goes on as it is: replaced by an empty text, a null would lose its meaning.
    return int(engine_->repair(productCode, reinstall ? reinstall : L""));
}

int InstallEngine::ApplyPatch() { return int(engine_->applyPatch()); }

std::wstring InstallEngine::LastErrorText() const { return plat::installerLastError(); }

int InstallEngine::AddCallback(InstallCallback* callback) {
    // deliver calls the entries without a null check, so none may get in.
    if (callback) relay_->add(callback);
    return 0;
}

int InstallEngine::RemoveCallback(InstallCallback* callback) {
    relay_->remove(callback);
    return 0;
}

std::uint32_t InstallEngine::WaitIdle(std::uint32_t timeoutMs) {
    return engine_->waitIdle(timeoutMs);
}

InstallEngine* CreateInstallEngine() { return new InstallEngine(); }
