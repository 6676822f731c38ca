// Test support for service control: a simulated domain with a master and one more node, the test
// service program placed on a node's drive, and clean-up of every service process a test left
// running. Header only; tests include it.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/services.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/text.h"
#include "support/built_files_testing.h"

namespace testsvc {

// The test service program of this build.
inline std::filesystem::path programHost() {
    return std::filesystem::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testsvc";
}

// Puts the program into C:\<folder> of the node, the platform library beside it, and returns its
// Windows path there.
inline std::wstring placeOn(plat::NodeBuilder& node, std::wstring_view folder = L"Svc") {
    std::filesystem::path dir = node.driveDir(L'C') / plat::toUtf8(folder);
    std::filesystem::create_directories(dir);
    std::filesystem::path link = dir / "testsvc";
    std::error_code ec;
    if (!std::filesystem::exists(link, ec)) testing_support::placeBuilt(programHost(), link);
    // The full platform the program was linked with (the shipped one exports less).
    if (!std::filesystem::exists(dir / "plat.so", ec))
        testing_support::placeBuilt(
            std::filesystem::path(MIREL_TEST_BINARY_ROOT) / "lib" / "plat.so", dir / "plat.so");
    return L"C:\\" + std::wstring(folder) + L"\\testsvc.exe";
}

// Polls on the scaled clock until cond holds (about five seconds at most).
template <typename F>
bool eventually(F cond) {
    for (int i = 0; i < 5000; ++i) {
        if (cond()) return true;
        plat::sleepMs(1);
    }
    return cond();
}

// Ends every service process recorded in the node's database.
inline void killServices(const std::filesystem::path& nodeDir) {
    auto db = plat::Conf::load(nodeDir / "state" / "services.conf");
    if (!db) return;
    for (const auto* s : db->sections("service")) {
        long pid = std::atol(s->value("pid", "0").c_str());
        if (pid > 0 && s->value("state", "1") != "1") ::kill(pid_t(pid), SIGKILL);
    }
}

// A domain with MASTER (this process) and N1, each with the test service program on C:\Svc.
class ServiceFixture : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N1");
        program_ = placeOn(sim_.node(L"N1"));
        placeOn(sim_.node(L"MASTER"));
    }
    void TearDown() override {
        for (const wchar_t* n : {L"MASTER", L"N1"}) killServices(sim_.node(n).dir());
    }

    // The service's status through a handle of its own; state 0 when it cannot be read.
    plat::ServiceStatus status(const wchar_t* machine, const wchar_t* name) {
        plat::ServiceStatus st{};
        st.currentState = 0;
        plat::SC_HANDLE scm = nullptr, svc = nullptr;
        if (plat::OpenSCManager(machine, nullptr, plat::SC_MANAGER_ALL_ACCESS, &scm) == 0) {
            if (plat::OpenService(scm, name, plat::SERVICE_QUERY_STATUS, &svc) == 0) {
                if (plat::QueryServiceStatus(svc, &st) != 0) st.currentState = 0;
                plat::CloseServiceHandle(svc);
            }
            plat::CloseServiceHandle(scm);
        }
        return st;
    }

    plat::SimDomainBuilder sim_;
    std::wstring program_;  // the test service on N1's C: drive
};

}  // namespace testsvc
