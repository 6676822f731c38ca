// Fixture of the mail and database plug-in tests: the staged plug-in loaded as the checker host
// loads it, the media's Checks.xml in a repository of the test's own, a domain of the builder,
// and one line for a check's run on a node, its services, and a cluster of the pair.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "discovery/discovery_testing.h"
#include "foundation/messages.h"
#include "platform/library.h"
#include "platform/sim/conf.h"
#include "probes/common/check_interfaces.h"
#include "repository/check_option.h"
#include "repository/cluster_dr.h"

namespace probe_testing {

namespace fs = std::filesystem;

// The staged plug-in's entry, loaded once per binary and never unloaded, as the host keeps it.
inline GetCheckManagerFn* pluginEntry(const std::string& file) {
    static std::map<std::string, GetCheckManagerFn*> entries;
    auto it = entries.find(file);
    if (it != entries.end()) return it->second;
    plat::HMODULE module = nullptr;
    GetCheckManagerFn* fn = nullptr;
    if (plat::loadLibrary(plat::fromUtf8(MIREL_TEST_MEDIA_DIR) + L"/" + plat::fromUtf8(file),
                          module) == 0)
        (void)plat::getProcAddress(module, kGetCheckManagerSymbol, fn);
    return entries[file] = fn;
}

inline std::wstring msg(std::uint32_t id) { return FormatResourceMessage(id); }

struct Outcome {
    CheckResult rc = 0;
    std::wstring status;   // the status buffer
    std::wstring summary;  // kept by the check
    int hostStatus = 0;    // Status on the node's option, 0 when none
    std::wstring report;   // ErrorMsg on the node's option
};

// One resource of a cluster's group: its Type and, when not empty, its VirtualName.
struct Resource {
    std::wstring group, name, type, virtualName;
};

class PluginTest : public discovery_testing::DiscoveryTest {
protected:
    PluginTest(const char* plugin, const wchar_t* group) : plugin_(plugin), group_(group) {}

    void SetUp() override {
        DiscoveryTest::SetUp();
        entry_ = pluginEntry(plugin_);
        ASSERT_NE(entry_, nullptr) << plugin_;
        fs::create_directory_symlink(fs::path(MIREL_TEST_MEDIA_DIR) / "enu", programDir_ / "enu");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "Checks.xml", programDir_ / "Checks.xml");
        ASSERT_EQ(repo_.loadChecks(), 0);
        ASSERT_NE(group(), nullptr);
        manager_ = entry_(group(), &repo_);
        ASSERT_NE(manager_, nullptr);
    }
    void TearDown() override {
        if (list_) list_->Release();
        if (manager_) manager_->Release();
        DiscoveryTest::TearDown();
    }

    DbKey* group() { return repo_.getKey(std::wstring(L"Checks\\") + group_); }
    // The group's first option of the CheckID.
    DbKey* option(int id) {
        for (DbKey* o : group()->getKey(L"ChecksOptions")->children()) {
            int value = 0;
            if (o->getIntProperty(L"CheckID", value) == 0 && value == id) return o;
        }
        return nullptr;
    }
    // The node's result tree with its copy of the group, made when missing.
    DbKey* hostResults(const std::wstring& node) {
        DbKey* host = repo_.getKey(L"Results\\Hosts\\" + node);
        if (!host) {
            host = repo_.addKey(L"Results\\Hosts\\" + node);
            (void)host->addChild(group()->clone());
        }
        return host;
    }

    // The CheckIDs of the checks CreateChecks makes for the requested ids, in order.
    std::vector<int> created(std::vector<std::int32_t> ids) {
        ICheckList* list = nullptr;
        EXPECT_EQ(manager_->CreateChecks(&list, &ids), kCheckOk);
        std::vector<int> out;
        int count = 0;
        (void)list->GetCount(&count);
        for (int i = 0; i < count; ++i) {
            ICheck* check = nullptr;
            wchar_t id[16] = {};
            EXPECT_EQ(list->GetAt(i, &check), kCheckOk);
            (void)check->GetProperty(L"CheckID", id, 16);
            out.push_back(std::stoi(id));
        }
        list->Release();
        return out;
    }

    // A new check of the id, kept until the next one.
    ICheck* check(int id) {
        if (list_) list_->Release();
        list_ = nullptr;
        std::vector<std::int32_t> ids = {id};
        EXPECT_EQ(manager_->CreateChecks(&list_, &ids), kCheckOk);
        ICheck* c = nullptr;
        EXPECT_EQ(list_->GetAt(0, &c), kCheckOk);
        return c;
    }

    // Runs the check of the id on the node as the host does, with the node's result tree made
    // first unless results is false.
    Outcome run(int id, const std::wstring& node, const std::wstring& domain = L"CORP",
                bool results = true) {
        if (results) (void)hostResults(node);
        Outcome out;
        ICheck* c = check(id);
        if (!c) return out;
        wchar_t status[32] = L"-";
        out.rc = c->GetCheckSummary(status, 32, node.c_str(), domain.c_str());
        out.status = status;
        wchar_t summary[2048] = L"";
        int length = 2048;
        (void)c->GetSummary(summary, node.c_str(), domain.c_str(), &length);
        out.summary = summary;
        if (const DbKey* host = repo_.getKey(L"Results\\Hosts\\" + node))
            if (DbKey* opt = repo_.getCheckOption(id, host)) {
                (void)opt->getIntProperty(L"Status", out.hostStatus);
                out.report = asCheckOption(opt).getErrorMsg();
            }
        return out;
    }

    // The node's service database: name and start type (2 automatic, 3 manual, 4 disabled),
    // with extra "key = value" lines for a service given after a "|" ("W3SVC|deny_open = 1").
    void services(const std::wstring& node, const std::vector<std::pair<std::string, int>>& list) {
        const fs::path dir = sim_.root() / "nodes" / plat::toUtf8(node) / "state";
        fs::create_directories(dir);
        plat::Conf conf;
        for (const auto& [spec, start] : list) {
            plat::ConfSection& s = conf.add("service");
            const std::size_t bar = spec.find('|');
            s.set("name", spec.substr(0, bar));
            s.set("binary_path", "C:\\WINDOWS\\system32\\svchost.exe");
            s.set("start_type", std::to_string(start));
            if (bar != std::string::npos) {
                const std::string extra = spec.substr(bar + 1);
                const std::size_t eq = extra.find(" = ");
                s.set(extra.substr(0, eq), extra.substr(eq + 3));
            }
        }
        ASSERT_TRUE(conf.save(dir / "services.conf"));
    }

    // A cluster of the pair under the repository's Clusters key (primary -1: no IsPrimary).
    void cluster(const std::wstring& name, int primary, const std::vector<std::wstring>& systems,
                 const std::vector<Resource>& resources) {
        auto* c = new ClusterDR(std::wstring_view(name));
        c->setName(name);
        if (primary >= 0) c->setPrimary(primary);
        c->setSystems(systems);
        for (const Resource& r : resources) {
            if (!c->getGroup(r.group)) c->addGroup(r.group);
            c->addResource(r.group, r.name);
            DbKey* k = c->getResource(r.group, r.name);
            k->addKey(L"Attributes\\Type")->setStringProperty(L"Value", r.type);
            if (!r.virtualName.empty())
                k->addKey(L"Attributes\\VirtualName")->setStringProperty(L"Value", r.virtualName);
        }
        ASSERT_EQ(repo_.addCluster(c), 0);
    }
    void noClusters() {
        if (DbKey* old = repo_.getKey(L"Clusters")) old->destroy();
    }

    GetCheckManagerFn* entry_ = nullptr;
    ICheckManager* manager_ = nullptr;
    ICheckList* list_ = nullptr;

private:
    std::string plugin_;
    const wchar_t* group_;
};

}  // namespace probe_testing
