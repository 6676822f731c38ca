// The sample runtime program records itself in the node's product store, removes itself with
// /uninstall, and ends with the store's result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/builder.h"
#include "platform/sim/package_store.h"
#include "platform/text.h"

namespace {

// The install test expects the store to hold exactly this text, so it has to match the MRLRT_CODE
// the x64 program is built with.
const char* const kCode = "{8786D94C-8631-461C-A730-34C99A040B14}";

std::wstring program() {
    return plat::fromUtf8(std::string(MIREL_TEST_MEDIA_DIR) +
                          "/Packages/x64/Runtime/mrlrt_x64.exe");
}

// Each test gets its own simulated domain. The program runs on N1 and the store is read from N1's
// folder, so a product recorded on the local MASTER by mistake would not be counted.
class Runtime : public ::testing::Test {
protected:
    void SetUp() override {
        sim_.domain(L"CORP");
        sim_.node(L"MASTER").local();
        sim_.node(L"N1").x64();
    }
    // Runs the program on N1: its exit code.
    std::uint32_t run(const std::wstring& arguments) {
        plat::Process p;
        plat::SpawnOptions options;
        options.node = L"N1";
        // 0xFFFFFFFF marks a run that could not be started or waited for, so it cannot pass for
        // one of the store's codes expected below (0, 1603, 1605).
        if (p.start(L"\"" + program() + L"\" " + arguments, options) != 0) return 0xFFFFFFFF;
        if (p.wait() != 0) return 0xFFFFFFFF;
        return p.exitCode();
    }
    std::vector<plat::ConfSection> products() {
        return plat::pkgstore::products(sim_.node(L"N1").dir());
    }
    plat::SimDomainBuilder sim_;
};

}  // namespace

TEST_F(Runtime, InstallsRemovesAndAnswersWithTheStoresCodes) {
    // The quotes enclose the whole INSTALLDIR argument, so its blank does not split it; the log
    // below shows it without them.
    EXPECT_EQ(run(L"/q /norestart \"INSTALLDIR=C:\\Program Files\\RT\" /log C:\\Logs\\rt.log"), 0u);
    auto all = products();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].value("code"), kCode);
    EXPECT_EQ(all[0].value("name"), "Mirel Runtime Libraries");
    EXPECT_EQ(all[0].value("install_location"), "C:\\Program Files\\RT");
    EXPECT_EQ(all[0].value("kind"), "program");
    std::string log;
    ASSERT_EQ(
        plat::readFile(
            plat::fromUtf8((sim_.node(L"N1").driveDir(L'C') / "Logs" / "rt.log").string()), log),
        0u);
    EXPECT_EQ(log,
              plat::toUtf8(program()) +
                  "\n/q\n/norestart\nINSTALLDIR=C:\\Program Files\\RT\n/log\nC:\\Logs\\rt.log\n");

    // The fault is keyed by the program's file name, which the program hands to the store with
    // each request. A failed removal has to leave the product recorded.
    sim_.node(L"N1").fault("package_fail.mrlrt_x64.exe", "1603");
    EXPECT_EQ(run(L"/uninstall /q"), 1603u);
    EXPECT_EQ(products().size(), 1u);
    // The failure is in the node's journal of operations, as the engine's failures are.
    auto ops = plat::pkgstore::operations(sim_.node(L"N1").dir());
    ASSERT_FALSE(ops.empty());
    EXPECT_EQ(ops.back().value("kind"), "uninstall");
    EXPECT_EQ(ops.back().value("package"), "mrlrt_x64.exe");
    EXPECT_EQ(ops.back().value("result"), "1603");
    sim_.node(L"N1").clearFault("package_fail.mrlrt_x64.exe");
    EXPECT_EQ(run(L"/uninstall /q"), 0u);
    EXPECT_TRUE(products().empty());
    // 1605 is the installer's code for an unknown product: the removal before this one left
    // nothing to remove.
    EXPECT_EQ(run(L"/uninstall /q"), 1605u);
}
