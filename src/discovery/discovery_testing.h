// Helpers of the discovery tests: a simulated domain with a local MASTER, a repository that MirelDb
// points at, a program folder of their own (for discovery.xml and the result file) and nodes that
// carry everything discovery reads.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "discovery/discovery.h"
#include "discovery/discovery_sim_testing.h"
#include "foundation/dbkey.h"
#include "foundation/keyconverter.h"
#include "foundation/messages.h"
#include "platform/sim/builder.h"
#include "platform/sim/context.h"
#include "platform/text.h"
#include "repository/discovery_info.h"
#include "repository/discovery_layout.h"
#include "repository/repository.h"

namespace discovery_testing {

namespace fs = std::filesystem;

using discovery_sim::kOneComponentTaskList;

// The property of a key as text, or nullopt when the key or the property is missing.
inline std::optional<std::wstring> prop(const DbKey* key, std::wstring_view name) {
    std::wstring v;
    if (!key || key->getStringProperty(name, v) != 0) return std::nullopt;
    return v;
}

class DiscoveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_EQ(
            loadMessageLibrary(L"lexicon.dll", plat::fromUtf8(MIREL_TEST_MEDIA_DIR) + L"/enu"), 0u);
    }

    void SetUp() override {
        saved_ = MirelDb;
        MirelDb = &repo_;
        programDir_ = sim_.root() / "program";
        fs::create_directories(programDir_);
        const char* old = ::getenv(plat::kEnvProgramDir);
        if (old) oldProgramDir_ = old;
        ::setenv(plat::kEnvProgramDir, programDir_.c_str(), 1);
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local().x64();
        // Its controller tells what the account running discovery is.
        sim_.node(L"DC1").controller();
        taskList(kOneComponentTaskList);
    }

    void TearDown() override {
        MirelDb = saved_;
        if (oldProgramDir_)
            ::setenv(plat::kEnvProgramDir, oldProgramDir_->c_str(), 1);
        else
            ::unsetenv(plat::kEnvProgramDir);
    }

public:
    // Writes discovery.xml into the program folder as the media stages it (UTF-16LE).
    void taskList(std::wstring_view text) {
        ASSERT_EQ(discovery_sim::writeTaskList(programDir_, text), 0u);
    }
    void removeTaskList() { fs::remove(programDir_ / "discovery.xml"); }
    // Replaces the builder's nodes and domains by the sample domain of the source tree, and the
    // task list by the media's.
    void useSampleDomain() {
        const fs::path root = sim_.root();
        fs::remove_all(root / "nodes");
        fs::remove_all(root / "domains");
        fs::copy(fs::path(MIREL_TEST_SOURCE_ROOT) / "sim", root,
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "discovery.xml",
                      programDir_ / "discovery.xml", fs::copy_options::overwrite_existing);
    }

protected:
    // A server with the registry values every discovery reads (folders, language, driver
    // signing, product name) and the connection name of its one adapter.
    plat::NodeBuilder& healthy(std::wstring_view name) {
        return discovery_sim::makeDiscoverable(sim_.node(name));
    }

    DbKey* nodeKey(std::wstring_view domain, std::wstring_view node) const {
        return repo_.getKey(std::wstring(dlayout::kDiscovery) + L"\\" + std::wstring(domain) +
                            L"\\" + std::wstring(node));
    }
    void setInstallMode(int mode) {
        DbKey* ui = repo_.addKey(L"UserInput");
        ui->setIntProperty(L"InstallMode", mode);
    }
    std::wstring programFolder() const { return plat::fromUtf8(programDir_.string()); }

    plat::SimDomainBuilder sim_;
    MirelRepository repo_{L"Mirel"};
    fs::path programDir_;
    Discovery disc_;

private:
    MirelRepository* saved_ = nullptr;
    std::optional<std::string> oldProgramDir_;
};

}  // namespace discovery_testing
