// The node half's package operations and the uninstall-entry step, on node N1.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/engine_testing.h"
#include "engine/zr_node.h"
#include "platform/errors.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"

namespace {

// The same code as product_code in a.msi, in braces. The last test also uses it as the name of the
// uninstall entry, so the two texts must stay equal.
const wchar_t* const kCode = L"{A0000000-0000-4000-8000-00000000000A}";
const wchar_t* const kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring mrlrt() {
    return plat::fromUtf8(std::string(MIREL_TEST_MEDIA_DIR) +
                          "/Packages/x64/Runtime/mrlrt_x64.exe");
}

class NodePackages : public enginetest::DomainFixture {
protected:
    void SetUp() override {
        DomainFixture::SetUp();
        sim_.node(L"N1")
            .x64()
            .file(L"C:\\Pkgs\\a.msi",
                  "product_code = {A0000000-0000-4000-8000-00000000000A}\nproduct_name = A\n")
            .file(L"C:\\Pkgs\\a_hf.msp",
                  "product_code = {A0000000-0000-4000-8000-0000000000F1}\n"
                  "patch_for = {A0000000-0000-4000-8000-00000000000A}\n")
            .regString(L"HKLM\\SOFTWARE\\Calvory\\Mirel", L"LogPath", L"C:\\Logs");
        sim_.currentNode(L"N1");
        node_ = std::make_unique<zrNode>();
        // This wide limit keeps a slow test machine from turning a normal run into a time-out; the
        // time-out test replaces it and then sets it again.
        node_->SetCompletionLimit(enginetest::realMs(20000));
    }
    void TearDown() override { node_.reset(); }

    // Reads the simulated node's package store directly instead of asking zrNode, so a result code
    // of 0 is checked against what really changed.
    std::vector<plat::ConfSection> products() {
        return plat::pkgstore::products(sim_.node(L"N1").dir());
    }
    // True for whatever product is recorded, not for A in particular; each test therefore works
    // with a single product.
    bool installed() { return !products().empty(); }
    // The defaults suit operations that go by the package file. A test passes a code to address
    // the product by it, or another file name to replace a.msi.
    int msi(int op, const std::wstring& code = L"", const wchar_t* file = L"a.msi") {
        return node_->performOperationOnMSI(op, file, L"C:\\Pkgs", L"INSTALLDIR=\"C:\\A\"", code,
                                            L"omus");
    }
    // A DWORD of an uninstall entry (-1 when missing).
    long long entryDword(const std::wstring& path, const wchar_t* name) {
        plat::HKEY key = nullptr;
        if (plat::RegOpenKeyEx(plat::HKEY_LOCAL_MACHINE, path.c_str(), plat::KEY_READ, &key))
            return -1;
        // The size goes in as the room in v, four bytes. The result is wider than a DWORD, so a
        // stored 0xFFFFFFFF comes back as 4294967295 and cannot be taken for the -1 of a missing
        // value.
        std::uint32_t v = 0, type = 0, size = 4;
        long long out =
            plat::RegQueryValueEx(key, name, &type, &v, &size) == 0 ? (long long)v : -1LL;
        plat::RegCloseKey(key);
        return out;
    }

    std::unique_ptr<zrNode> node_;
};

}  // namespace

TEST_F(NodePackages, WindowsInstallerOperationsByCode) {
    // Each row states the installed state it needs and the one it must leave, so rows can be added
    // or moved freely. Note the difference for a product that is not there: a repair by code gives
    // 1605, while an uninstall counts as done and gives 0.
    struct Case {
        const char* what;
        bool before;  // the product is installed first
        int operation;
        std::wstring code;
        int result;
        bool after;
    } cases[] = {
        {"none", false, 0, L"", 0, false},
        {"install", false, 1, L"", 0, true},
        {"add/remove", true, 2, L"", 0, true},
        {"upgrade", true, 3, L"", 0, true},
        {"repair by the package", true, 4, L"", 0, true},
        {"repair by code", true, 4, kCode, 0, true},
        {"repair of a product not there", false, 4, kCode, 1605, false},
        {"uninstall of the cached package", true, 5, L"", 0, false},
        {"uninstall, braced code", true, 5, kCode, 0, false},
        {"uninstall, bare code", true, 5, L"A0000000-0000-4000-8000-00000000000A", 0, false},
        {"uninstall of a product not there", false, 5, kCode, 0, false},
        {"unknown operation 6", true, 6, L"", 87, true},
        {"no package operation", true, 7, L"", 0, true},
        {"unknown operation 8", false, 8, L"", 87, false},
        // A configuration check changes no package.
        {"configuration check", true, 9, L"", 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The state left by the row before is corrected only where it differs. After "uninstall of
        // the cached package" the product is gone, so the braced-code row first installs it again
        // with operation 1.
        if (c.before && !installed()) {
            ASSERT_EQ(msi(1), 0);
        }
        if (!c.before && installed()) {
            ASSERT_EQ(msi(5, kCode), 0);
        }
        EXPECT_EQ(msi(c.operation, c.code), c.result);
        EXPECT_EQ(installed(), c.after);
    }
    // An install needs a package.
    EXPECT_EQ(msi(1, L"", L""), 87);

    // An uninstall that cannot learn whether the product is there fails and removes nothing.
    ASSERT_EQ(msi(1), 0);
    // Without a value the fault makes the uninstall end with 1603; with "1610" that code comes
    // back instead. Neither may be read as "not installed", which would give 0 as in the table
    // above.
    sim_.node(L"N1").fault("product_state_unreadable");
    EXPECT_EQ(msi(5, kCode), 1603);
    sim_.node(L"N1").fault("product_state_unreadable", "1610");
    EXPECT_EQ(msi(5, kCode), 1610);
    EXPECT_TRUE(installed());
}

TEST_F(NodePackages, PatchesApplyAndNeverRemove) {
    auto msp = [&](int op) {
        return node_->performOperationOnMSP(op, L"a_hf.msp", L"C:\\Pkgs", L"", L"", L"");
    };
    // The order matters: the patch is tried before its product exists, then the product is
    // installed, and the operations that must do nothing run before the one that applies the
    // patch.
    EXPECT_EQ(msp(1), 1642);  // its product is not there
    ASSERT_EQ(msi(1), 0);
    EXPECT_EQ(msp(5), 0);  // an uninstall does nothing with a patch
    EXPECT_EQ(msp(9), 0);  // nor does a configuration check
    // Zero alone would not show that operations 5 and 9 left the patch alone; the empty list does,
    // because operation 1 fills it just below.
    EXPECT_TRUE(products().at(0).value("patches").empty());
    EXPECT_EQ(msp(1), 0);
    EXPECT_EQ(products().at(0).value("patches"), "{A0000000-0000-4000-8000-0000000000F1}");
    EXPECT_EQ(msp(6), 87);
}

TEST_F(NodePackages, FailuresAndTimeOutsAreNeverSuccess) {
    sim_.node(L"N1").fault("package_fail.a.msi", "1603");
    EXPECT_EQ(msi(1), 1603);
    EXPECT_FALSE(installed());
    // The failure must be cleared before the slow run, or the next install could end with 1603
    // instead of running into the limit.
    sim_.node(L"N1").clearFault("package_fail.a.msi");
    // A completion that does not come within the limit.
    sim_.node(L"N1").fault("package_slow_ms", "400000");
    // A limit of 1 against a delay of 400000 makes the time-out certain whatever the speed of the
    // machine.
    node_->SetCompletionLimit(1);
    EXPECT_EQ(msi(1), int(plat::kErrTimeout));
    // With the wide limit back, the next install has time to get its own answer. It must be 1618,
    // neither the time-out code nor a success taken from the first install.
    node_->SetCompletionLimit(enginetest::realMs(20000));
    // The late completion of the timed-out operation does not count for the next one.
    EXPECT_EQ(msi(1), 1618);
}

TEST_F(NodePackages, ProgramPackagesRunWithTheLogFolderAndDoubleQuotes) {
    // Single quotes stand in for double ones, and %LOGDIR% stands for the LogPath value that SetUp
    // put in the registry, C:\Logs.
    const std::wstring command =
        L"'" + mrlrt() + L"' /q /log '%LOGDIR%\\rt.log' 'INSTALLDIR=C:\\Program Files\\RT'";
    // Operation 0 runs nothing even though a full command is given.
    EXPECT_EQ(node_->performOperationOnEXE(0, L"", L"", command, L"", L""), 0);
    EXPECT_FALSE(installed());
    EXPECT_EQ(node_->performOperationOnEXE(1, L"", L"", command, L"", L""), 0);
    ASSERT_TRUE(installed());
    // The space in "Program Files" shows that the quoted part reached the program as one argument.
    EXPECT_EQ(products().at(0).value("install_location"), "C:\\Program Files\\RT");
    // The log holds the program path and then one argument per line, so it shows both the quoting
    // and the replaced folder.
    std::ifstream log(sim_.node(L"N1").driveDir(L'C') / "Logs" / "rt.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, plat::toUtf8(mrlrt()) +
                        "\n/q\n/log\nC:\\Logs\\rt.log\nINSTALLDIR=C:\\Program Files\\RT\n");
    // The program's exit code comes back whole.
    sim_.node(L"N1").fault("package_fail.mrlrt_x64.exe", "3010");
    // 3010 does not fit in one byte; cut to eight bits it would arrive as 194.
    EXPECT_EQ(node_->performOperationOnEXE(5, L"", L"", L"'" + mrlrt() + L"' /uninstall", L"", L""),
              3010);
}

TEST_F(NodePackages, TheUninstallEntryIsHiddenInTheViewAsked) {
    sim_.node(L"N1").fault("wow64_redirect", "on");
    const std::wstring native = std::wstring(kUninstall) + L"\\" + kCode;
    const std::wstring wow =
        L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" +
        std::wstring(kCode);
    // The 32-bit entry exists beforehand, so a value written to the wrong view would be found
    // there and the -1 below would fail.
    sim_.node(L"N1").regString(L"HKLM\\" + wow, L"DisplayName", L"A (32-bit)");
    ASSERT_EQ(msi(1), 0);
    EXPECT_EQ(node_->PerformMSIPostOperationTask(1, L"a.msi", L"C:\\Pkgs", kCode, 1), 0);
    EXPECT_EQ(entryDword(native, L"SystemComponent"), 1);
    EXPECT_EQ(entryDword(wow, L"SystemComponent"), -1);
    // Nothing to do for a removal or an empty entry; a missing key gives its error.
    EXPECT_EQ(node_->PerformMSIPostOperationTask(5, L"a.msi", L"C:\\Pkgs", L"Missing", 0), 0);
    EXPECT_EQ(node_->PerformMSIPostOperationTask(1, L"a.msi", L"C:\\Pkgs", L"", 0), 0);
    EXPECT_EQ(node_->PerformMSIPostOperationTask(3, L"a.msi", L"C:\\Pkgs", L"Missing", 0),
              int(plat::kErrFileNotFound));
    // A folder counts as existing too, not just a file.
    EXPECT_TRUE(node_->FileExists(L"C:\\Pkgs"));
    EXPECT_TRUE(node_->FileExists(L"C:\\Pkgs\\a.msi"));
    EXPECT_FALSE(node_->FileExists(L"C:\\Pkgs\\b.msi"));
}
