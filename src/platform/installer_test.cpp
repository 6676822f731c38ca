#include "platform/installer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/facts.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/text_testing.h"
#include "platform/wmi_methods.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

const wchar_t* const kCode = L"{5A1C0DE0-0000-4000-8000-00000000B0B0}";
const wchar_t* const kPatchCode = L"{5A1C0DE0-0000-4000-8000-00000000F1F1}";

// Keeps the reports of an engine: "P<figure>" per progress, "C<stage>:<detail>" per completion.
class Reports : public InstallReportSink {
public:
    void installProgress(const InstallReport& r) override {
        std::lock_guard lk(m_);
        EXPECT_EQ(r.event, 5);
        EXPECT_EQ(r.stage, 4);
        seen_.push_back("P" + std::to_string(r.detail));
    }
    void installComplete(const InstallReport& r) override {
        std::lock_guard lk(m_);
        EXPECT_EQ(r.event, 5);
        seen_.push_back("C" + std::to_string(r.stage) + ":" + std::to_string(r.detail));
        cv_.notify_all();
    }
    // The reports once a completion came (what there is after ten seconds otherwise).
    std::vector<std::string> take() {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::seconds(60),
                     [&] { return !seen_.empty() && seen_.back()[0] == 'C'; });
        std::vector<std::string> out;
        out.swap(seen_);
        return out;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;
};

// The ReturnValue of a management method call, once it completed.
class MethodResult : public MethodSink {
public:
    void indicate(const std::vector<std::shared_ptr<const FactObject>>& objects) override {
        FactValue v;
        if (objects.size() == 1 && objects[0]->get(L"ReturnValue", v) == 0) value = v.integer;
    }
    void setStatus(std::int32_t, std::uint32_t, const std::wstring&, const FactObject*) override {}
    std::int32_t value = -1;
};

// Ten seconds of real time in simulated milliseconds: waits that hold on a loaded machine.
std::uint32_t realWait() { return std::uint32_t(std::min(4.0e9, 10000.0 / timeScale())); }

std::vector<std::string> doneWith(std::string completion) {
    return {"P25", "P50", "P75", "P100", "C" + completion};
}

// N1 runs this process; its C:\Media holds a package and a patch for it.
class Installer : public ::testing::Test {
protected:
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"N1")
            .file(L"C:\\Media\\vmbase.msi",
                  "product_code = {5A1C0DE0-0000-4000-8000-00000000B0B0}\n"
                  "product_name = Volume Base\nversion = 5.1\nvendor = Calvory\n")
            .file(L"C:\\Media\\vmbase_hf1.msp",
                  "product_code = {5A1C0DE0-0000-4000-8000-00000000F1F1}\n"
                  "patch_for = {5A1C0DE0-0000-4000-8000-00000000B0B0}\nversion = 5.1.1\n");
        sim.currentNode(L"N1");
    }
    fs::path nodeDir() { return sim.node(L"N1").dir(); }

    // Runs one operation to its end: its start result, and its reports when it started.
    std::vector<std::string> run(std::uint32_t (*op)(InstallerEngine&),
                                 const wchar_t* file = L"vmbase.msi",
                                 const wchar_t* options = L"INSTALLDIR=\"C:\\Program Files\\VB\"") {
        auto reports = std::make_shared<Reports>();
        InstallerEngine engine(reports);
        engine.setPackageFolder(L"C:\\Media");
        engine.setPackageFile(file);
        engine.setCommandLine(options);
        std::uint32_t rc = op(engine);
        if (rc) return {"start " + std::to_string(rc)};
        std::vector<std::string> out = reports->take();
        EXPECT_EQ(engine.waitIdle(realWait()), 0u);
        return out;
    }
    const ConfSection* record(std::vector<ConfSection>& all) {
        all = pkgstore::products(nodeDir());
        return all.size() == 1 ? &all[0] : nullptr;
    }
    // A value of the product's uninstall entry; "" when the key or value is missing.
    std::wstring entryValue(const wchar_t* name) {
        HKEY root = nullptr, key = nullptr;
        std::wstring out;
        std::wstring path = std::wstring(pkgstore::kUninstallKey) + L"\\" + kCode;
        if (regOpenNodeRoot(L"N1", HKEY_LOCAL_MACHINE, &root) == 0 &&
            RegOpenKeyEx(root, path.c_str(), KEY_READ, &key) == 0) {
            wchar_t buf[256];
            std::uint32_t size = sizeof buf, type = 0;
            if (RegQueryValueEx(key, name, &type, buf, &size) == 0)
                out = regDataText(std::string_view(reinterpret_cast<const char*>(buf), size));
            RegCloseKey(key);
        }
        if (root) RegCloseKey(root);
        return out;
    }
    bool installed(const wchar_t* code) {
        InstallerEngine engine(nullptr);
        bool yes = false;
        EXPECT_EQ(engine.isProductInstalled(code, yes), 0u);
        return yes;
    }

    SimDomainBuilder sim;
};

std::uint32_t doInstall(InstallerEngine& e) { return e.install(); }
std::uint32_t doUninstall(InstallerEngine& e) {
    return e.uninstallProduct(L"5A1C0DE0-0000-4000-8000-00000000B0B0");
}
std::uint32_t doUninstallCached(InstallerEngine& e) { return e.uninstallCached(); }
std::uint32_t doRepair(InstallerEngine& e) { return e.repair(nullptr, L"omus"); }
std::uint32_t doPatch(InstallerEngine& e) { return e.applyPatch(); }

}  // namespace

TEST_F(Installer, OperationsReportInOrderAndChangeRecordAndEntryTogether) {
    EXPECT_EQ(run(doInstall), doneWith("1:0"));
    std::vector<ConfSection> all;
    const ConfSection* p = record(all);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->value("name"), "Volume Base");
    EXPECT_EQ(p->value("install_location"), "C:\\Program Files\\VB");
    EXPECT_EQ(p->value("package_path"), "C:\\Media\\vmbase.msi");
    EXPECT_EQ(entryValue(L"DisplayVersion"), L"5.1");
    EXPECT_EQ(entryValue(L"UninstallString"), std::wstring(L"MsiExec.exe /X") + kCode);
    // The code is found with or without its braces.
    EXPECT_TRUE(installed(kCode));
    EXPECT_TRUE(installed(L"5a1c0de0-0000-4000-8000-00000000b0b0"));

    // A repair writes a lost entry again from the record.
    HKEY root = nullptr;
    ASSERT_EQ(regOpenNodeRoot(L"N1", HKEY_LOCAL_MACHINE, &root), 0u);
    ASSERT_EQ(SHDeleteKey(root, (std::wstring(pkgstore::kUninstallKey) + L"\\" + kCode).c_str()),
              0u);
    RegCloseKey(root);
    EXPECT_EQ(run(doRepair), doneWith("1:0"));
    EXPECT_EQ(entryValue(L"DisplayName"), L"Volume Base");

    // A patch is recorded on the product it names, once.
    EXPECT_EQ(run(doPatch, L"vmbase_hf1.msp"), doneWith("1:0"));
    EXPECT_EQ(run(doPatch, L"vmbase_hf1.msp"), doneWith("1:0"));
    p = record(all);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->value("patches"), toUtf8(kPatchCode));
    EXPECT_EQ(p->value("version"), "5.1");

    EXPECT_EQ(run(doUninstall), doneWith("1:0"));
    EXPECT_FALSE(record(all));
    EXPECT_EQ(entryValue(L"DisplayName"), L"");
    EXPECT_FALSE(installed(kCode));

    // The cached package names the product to remove.
    EXPECT_EQ(run(doInstall), doneWith("1:0"));
    EXPECT_EQ(run(doUninstallCached), doneWith("1:0"));
    EXPECT_FALSE(installed(kCode));

    // The node keeps a record of every operation the engine performed, repairs included.
    std::vector<std::string> ops;
    for (const ConfSection& o : pkgstore::operations(nodeDir()))
        ops.push_back(o.value("kind") + " " + o.value("package") + " " + o.value("result") +
                      (pkgstore::sameCode(fromUtf8(o.value("code")), kCode) ? "" : " other"));
    EXPECT_EQ(ops, (std::vector<std::string>{"install vmbase.msi 0", "repair vmbase.msi 0",
                                             "patch vmbase_hf1.msp 0", "patch vmbase_hf1.msp 0",
                                             "uninstall vmbase.msi 0", "install vmbase.msi 0",
                                             "uninstall vmbase.msi 0"}));
}

// An install of an installed product is a maintenance install: what was patched stays patched,
// ADDLOCAL adds to the installed features and REMOVE takes from them, for the engine and for the
// management method alike.
TEST_F(Installer, InstallOverAnInstalledProductKeepsItsPatchesAndFeatures) {
    EXPECT_EQ(run(doInstall, L"vmbase.msi", L"INSTALLDIR=\"C:\\VB\" ADDLOCAL=Snap"),
              doneWith("1:0"));
    EXPECT_EQ(run(doPatch, L"vmbase_hf1.msp"), doneWith("1:0"));
    struct Step {
        const char* label;
        const wchar_t* options;
        const char* features;
    } steps[] = {
        {"a feature added", L"ADDLOCAL=MultiPath,snap", "Snap,MultiPath"},
        {"one taken away, one added", L"ADDLOCAL=Repl REMOVE=Snap", "MultiPath,Repl"},
        {"nothing asked: the same again", L"", "MultiPath,Repl"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.label);
        EXPECT_EQ(run(doInstall, L"vmbase.msi", step.options), doneWith("1:0"));
        std::vector<ConfSection> all;
        const ConfSection* p = record(all);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->value("patches"), toUtf8(kPatchCode));
        EXPECT_EQ(p->value("features"), step.features);
        EXPECT_EQ(p->value("options"), toUtf8(step.options));
        // The product stays where it was installed.
        EXPECT_EQ(p->value("install_location"), "C:\\VB");
        EXPECT_EQ(entryValue(L"InstallLocation"), L"C:\\VB");
    }

    // The management method's install is one too; a record written without a feature list (by
    // hand) has the features of its options.
    Conf products;
    ASSERT_TRUE(pkgstore::readStore(nodeDir() / "state" / "products.conf", products));
    ConfSection* p = products.section("product");
    p->erase("features");
    p->set("options", "ADDLOCAL=Snap,Repl REMOVE=Repl");
    ASSERT_TRUE(
        writeFileAtomic(nodeDir() / "state" / "products.conf", pkgstore::storeText(products)));
    std::shared_ptr<FactsConnection> conn;
    ASSERT_EQ(FactsConnection::connect(L"\\\\N1\\root\\cimv2", conn), 0u);
    MethodParams in;
    ASSERT_EQ(getMethodParams(*conn, L"Win32_Product", L"Install", in), 0u);
    in.put(L"PackageLocation", FactValue::ofText(L"C:\\Media\\vmbase.msi"));
    in.put(L"Options", FactValue::ofText(L"ADDLOCAL=MultiPath"));
    auto method = std::make_shared<MethodResult>();
    ASSERT_EQ(execMethodAsync(*conn, L"Win32_Product", L"Install", 0, &in, method), 0u);
    EXPECT_EQ(waitAsyncCall(method.get(), realWait()), 0u);
    EXPECT_EQ(method->value, 0);
    std::vector<ConfSection> all;
    const ConfSection* after = record(all);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->value("patches"), toUtf8(kPatchCode));
    EXPECT_EQ(after->value("features"), "Snap,MultiPath");
}

TEST_F(Installer, OperationsThatCannotStart) {
    sim.node(L"N1")
        .file(L"C:\\Media\\bad.msi", "product_code = Other\\{X}\n")
        // A package cut inside its code, and codes that are no braced GUID.
        .file(L"C:\\Media\\cut.msi", "product_code = {5A1C0DE0")
        .file(L"C:\\Media\\unbraced.msi", "product_code = 5A1C0DE0-0000-4000-8000-00000000B0B0\n")
        .file(L"C:\\Media\\nothex.msi", "product_code = {5A1C0DE0-0000-4000-8000-00000000B0BG}\n")
        // Neither a package naming its product nor anything the engine opens.
        .file(L"C:\\Media\\noise.msi", std::string("\x8f\x02\xfe\x00\x17\xc3\x99", 7))
        .file(L"C:\\Media\\nameless.msi", "product_name = Volume Base\nversion = 5.1\n");
    EXPECT_EQ(run(doUninstall), (std::vector<std::string>{"start 1605"}));
    EXPECT_EQ(run(doRepair), (std::vector<std::string>{"start 1605"}));
    EXPECT_EQ(run(doUninstallCached), (std::vector<std::string>{"start 1605"}));
    EXPECT_EQ(run(doPatch, L"vmbase_hf1.msp"), (std::vector<std::string>{"start 1642"}));
    EXPECT_EQ(run(doInstall, L"missing.msi"), (std::vector<std::string>{"start 1619"}));
    EXPECT_EQ(run(doInstall, L"bad.msi"), (std::vector<std::string>{"start 1620"}));
    for (const wchar_t* file : {L"cut.msi", L"unbraced.msi", L"nothex.msi"}) {
        EXPECT_EQ(run(doInstall, file), (std::vector<std::string>{"start 1620"}));
        std::wstring code = L"old";
        EXPECT_EQ(packageProductCode(std::wstring(L"C:\\Media\\") + file, code),
                  kErrInstallPackageInvalid);
        EXPECT_TRUE(code.empty());
    }
    EXPECT_EQ(run(doInstall, L"noise.msi"), (std::vector<std::string>{"start 1620"}));
    EXPECT_EQ(run(doInstall, L"nameless.msi"), (std::vector<std::string>{"start 1620"}));
    EXPECT_EQ(run(doUninstallCached, L"noise.msi"), (std::vector<std::string>{"start 1620"}));
    std::vector<ConfSection> all;
    EXPECT_FALSE(record(all));
    // A refused package is in the node's record of operations with its code.
    std::vector<std::string> refused;
    for (const ConfSection& o : pkgstore::operations(nodeDir()))
        refused.push_back(o.value("package") + " " + o.value("result"));
    EXPECT_EQ(refused, (std::vector<std::string>{"missing.msi 1619", "bad.msi 1620", "cut.msi 1620",
                                                 "unbraced.msi 1620", "nothex.msi 1620",
                                                 "noise.msi 1620", "nameless.msi 1620"}));
}

TEST_F(Installer, AFaultEndsWithItsCodeAndChangesNothing) {
    struct Case {
        const char* fault;
        const char* value;
        std::string completion;
        bool recorded;
    } cases[] = {
        {"package_fail", "1603", "2:1603", false},
        {"package_fail.vmbase.msi", "1625", "2:1625", false},
        {"package_fail.other.msi", "1625", "1:0", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        sim.node(L"N1").fault(c.fault, c.value);
        EXPECT_EQ(run(doInstall), doneWith(c.completion));
        EXPECT_EQ(installed(kCode), c.recorded);
        EXPECT_EQ(entryValue(L"DisplayName").empty(), !c.recorded);
        sim.node(L"N1").clearFault(c.fault);
    }
    // A failing removal keeps both.
    sim.node(L"N1").fault("package_fail", "1603");
    EXPECT_EQ(run(doUninstall), doneWith("2:1603"));
    EXPECT_TRUE(installed(kCode));
    EXPECT_EQ(entryValue(L"DisplayName"), L"Volume Base");
}

// The store's journal or lock that is no file (a folder put there) stops every operation before
// it changes anything, with a line naming it.
TEST_F(Installer, AJournalOrLockThatIsNoFileStopsTheOperationNamingIt) {
    ASSERT_EQ(run(doInstall), doneWith("1:0"));
    for (const char* name : {"products.journal", ".installer.lock"}) {
        SCOPED_TRACE(name);
        const fs::path folder = nodeDir() / "state" / name;
        fs::remove(folder);
        fs::create_directories(folder / "kept");
        EXPECT_EQ(run(doUninstall), (std::vector<std::string>{"start 1603"}));
        // Named as the node's store, not by its place on this computer.
        EXPECT_NE(toUtf8(installerLastError())
                      .find(std::string("The product store of N1 (state/") + name + "): "),
                  std::string::npos)
            << toUtf8(installerLastError());
        fs::remove_all(folder);
        EXPECT_TRUE(installed(kCode));
        EXPECT_EQ(entryValue(L"DisplayName"), L"Volume Base");
    }
    EXPECT_EQ(run(doUninstall), doneWith("1:0"));
}

// A record of operations that cannot be read whole is kept as it is, never written over: every
// operation is refused before it changes anything, naming the record and the way out. Moved aside,
// the next operation starts a new record.
TEST_F(Installer, ARecordOfOperationsThatCannotBeReadIsKept) {
    ASSERT_EQ(run(doInstall), doneWith("1:0"));
    const fs::path record = nodeDir() / "state" / "operations.conf";
    const std::string whole = readFileBytes(record).value_or("");
    ASSERT_NE(whole.find("[operation]"), std::string::npos);
    struct Damage {
        const char* label;
        std::string bytes;  // written in the record's place; empty: a folder
    } damages[] = {
        {"a garbage line", whole + "garbage line\n"},
        {"a cut section header", whole + "[operation"},
        {"cut inside a line", whole.substr(0, whole.size() - 3)},
        {"an operation without its result", whole + "[operation]\nkind = install\n"},
        {"a NUL", whole + std::string("# \0\n", 4)},
        {"a folder", ""},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.label);
        fs::remove_all(record);
        if (d.bytes.empty())
            fs::create_directories(record / "kept");
        else
            std::ofstream(record, std::ios::binary) << d.bytes;
        for (auto op : {doUninstall, doRepair}) {
            EXPECT_EQ(run(op), (std::vector<std::string>{"start 1603"}));
            const std::string why = toUtf8(installerLastError());
            EXPECT_EQ(why.rfind("The record of operations of N1 (state/operations.conf): ", 0), 0u)
                << why;
            EXPECT_NE(why.find("move the file aside to keep it"), std::string::npos) << why;
        }
        EXPECT_EQ(checkProductStore(), 1603u);
        if (d.bytes.empty())
            EXPECT_TRUE(fs::is_directory(record / "kept"));
        else
            EXPECT_EQ(readFileBytes(record).value_or("<unreadable>"), d.bytes);
        EXPECT_TRUE(installed(kCode));
    }
    fs::remove_all(record);
    EXPECT_EQ(checkProductStore(), 0u);
    EXPECT_EQ(run(doUninstall), doneWith("1:0"));
    const std::vector<ConfSection> ops = pkgstore::operations(nodeDir());
    ASSERT_EQ(ops.size(), 1u);
    EXPECT_EQ(ops[0].value("kind"), "uninstall");
    EXPECT_EQ(ops[0].value("result"), "0");
}

// A store of only its head and end lines, what the store writes when its last record goes, holds no
// product; beside an installed package's uninstall entry it lost its records and is refused naming
// the entry, except the entry of the change in flight (the first product a change installs). A
// program's entry, which carries no installer mark, is no such sign.
TEST_F(Installer, AStoreOfItsHeadAndEndLinesBesideAPackageEntry) {
    const fs::path store = nodeDir() / "state" / "products.conf";
    ASSERT_EQ(run(doInstall), doneWith("1:0"));
    ASSERT_EQ(run(doUninstall), doneWith("1:0"));
    const std::string headAndEnd = readFileBytes(store).value_or("");
    ASSERT_EQ(std::count(headAndEnd.begin(), headAndEnd.end(), '\n'), 2) << headAndEnd;
    ASSERT_EQ(run(doInstall), doneWith("1:0"));
    EXPECT_TRUE(installed(kCode));

    std::ofstream(store, std::ios::binary | std::ios::trunc) << headAndEnd;
    std::vector<ConfSection> all;
    std::string why;
    EXPECT_FALSE(pkgstore::readProducts(nodeDir(), all, &why));
    EXPECT_EQ(why,
              "The product store of N1 (state/products.conf): holds no product, but the "
              "node's uninstall entry " +
                  toUtf8(kCode) +
                  " (Volume Base) is an installed package's: the store lost "
                  "its records (put the file back; remove the entries of products that are "
                  "gone)");
    EXPECT_EQ(run(doUninstall), (std::vector<std::string>{"start 1603"}));
    EXPECT_EQ(entryValue(L"DisplayName"), L"Volume Base");
    EXPECT_EQ(readFileBytes(store).value_or(""), headAndEnd);
    // The check a run makes before it changes anything says the same.
    EXPECT_EQ(checkProductStore(), kErrInstallFailure);
    EXPECT_EQ(toUtf8(installerLastError()), why);

    // Any mark but DWORD 0 may be the engine's: the store is refused beside it; DWORD 0 is none.
    HKEY entry = nullptr;
    ASSERT_EQ(regOpenNodeRoot(L"N1", HKEY_LOCAL_MACHINE, &entry), 0u);
    HKEY marked = nullptr;
    ASSERT_EQ(RegOpenKeyEx(entry, (std::wstring(pkgstore::kUninstallKey) + L"\\" + kCode).c_str(),
                           KEY_ALL_ACCESS, &marked),
              0u);
    const std::string textOne = regStringData(L"1");
    const std::uint32_t two = 2, zero = 0;
    const struct {
        const char* label;
        std::uint32_t type;
        const void* data;
        std::uint32_t size;
        bool refused;
    } marks[] = {{"text 1", REG_SZ, textOne.data(), std::uint32_t(textOne.size()), true},
                 {"DWORD 2", REG_DWORD, &two, 4, true},
                 {"DWORD 0", REG_DWORD, &zero, 4, false}};
    for (const auto& m : marks) {
        SCOPED_TRACE(m.label);
        ASSERT_EQ(RegSetValueEx(marked, L"WindowsInstaller", m.type, m.data, m.size), 0u);
        EXPECT_EQ(pkgstore::readProducts(nodeDir(), all, &why), !m.refused) << why;
        EXPECT_EQ(checkProductStore(), m.refused ? kErrInstallFailure : 0u);
    }
    RegCloseKey(marked);
    RegCloseKey(entry);

    HKEY root = nullptr;
    ASSERT_EQ(regOpenNodeRoot(L"N1", HKEY_LOCAL_MACHINE, &root), 0u);
    ASSERT_EQ(SHDeleteKey(root, (std::wstring(pkgstore::kUninstallKey) + L"\\" + kCode).c_str()),
              0u);
    RegCloseKey(root);
    ProgramProduct rt{L"{RT-1}", L"Runtime", L"5.1", L"Calvory", L"C:\\RT", L"C:\\Media\\rt.exe"};
    ASSERT_EQ(installProgramProduct(rt, L"rt.exe"), 0u);
    std::ofstream(store, std::ios::binary | std::ios::trunc) << headAndEnd;
    EXPECT_TRUE(pkgstore::readProducts(nodeDir(), all, &why)) << why;
    EXPECT_TRUE(all.empty());
}

TEST_F(Installer, OneOperationAtATimeOnANode) {
    sim.node(L"N1").fault("package_slow_ms", "400000");
    auto reports = std::make_shared<Reports>();
    InstallerEngine first(reports);
    first.setPackageFolder(L"C:\\Media");
    first.setPackageFile(L"vmbase.msi");
    ASSERT_EQ(first.install(), 0u);

    // Another engine of this process, and the management methods, wait their turn.
    InstallerEngine second(nullptr);
    second.setPackageFolder(L"C:\\Media");
    second.setPackageFile(L"vmbase.msi");
    EXPECT_EQ(second.install(), kErrInstallAlreadyRunning);
    EXPECT_EQ(second.repair(kCode, L""), kErrInstallAlreadyRunning);
    EXPECT_EQ(installProgramProduct({L"{P}", L"Program", L"1", L"", L"", L"C:\\p.exe"}, L"p.exe"),
              kErrInstallAlreadyRunning);
    std::shared_ptr<FactsConnection> conn;
    ASSERT_EQ(FactsConnection::connect(L"\\\\N1\\root\\cimv2", conn), 0u);
    MethodParams in;
    ASSERT_EQ(getMethodParams(*conn, L"Win32_Product", L"Install", in), 0u);
    in.put(L"PackageLocation", FactValue::ofText(L"C:\\Media\\vmbase.msi"));
    auto method = std::make_shared<MethodResult>();
    ASSERT_EQ(execMethodAsync(*conn, L"Win32_Product", L"Install", 0, &in, method), 0u);
    EXPECT_EQ(waitAsyncCall(method.get(), realWait()), 0u);
    EXPECT_EQ(method->value, 1618);

    EXPECT_EQ(reports->take(), doneWith("1:0"));
    EXPECT_EQ(first.waitIdle(realWait()), 0u);
    sim.node(L"N1").clearFault("package_slow_ms");
    EXPECT_EQ(second.repair(kCode, L""), 0u);
    EXPECT_EQ(second.waitIdle(realWait()), 0u);
}

TEST_F(Installer, ProgramProductsAndPackageCodes) {
    ProgramProduct rt{L"{RT-1}", L"Runtime", L"5.1", L"Calvory", L"C:\\RT", L"C:\\Media\\rt.exe"};
    EXPECT_EQ(installProgramProduct(rt, L"rt.exe"), 0u);
    std::vector<ConfSection> all = pkgstore::products(nodeDir());
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].value("kind"), "program");
    EXPECT_TRUE(installed(L"RT-1"));
    sim.node(L"N1").fault("package_fail.rt.exe", "1603");
    EXPECT_EQ(removeProgramProduct(L"{RT-1}", L"rt.exe"), 1603u);
    sim.node(L"N1").clearFault("package_fail.rt.exe");
    EXPECT_EQ(removeProgramProduct(L"{RT-1}", L"rt.exe"), 0u);
    EXPECT_EQ(removeProgramProduct(L"{RT-1}", L"rt.exe"), kErrUnknownProduct);
    EXPECT_FALSE(installed(L"{RT-1}"));

    // The package code as the analysis reads it: a package must name its code.
    sim.node(L"N1").file(L"C:\\Media\\nocode.msi", "product_name = X\n");
    std::wstring code = L"old";
    EXPECT_EQ(packageProductCode(L"C:\\Media\\vmbase.msi", code), 0u);
    EXPECT_EQ(code, kCode);
    EXPECT_EQ(packageProductCode(L"C:\\Media\\nocode.msi", code), kErrInstallPackageInvalid);
    EXPECT_TRUE(code.empty());
    EXPECT_EQ(packageProductCode(L"C:\\Media\\missing.msi", code), kErrFileNotFound);
}

// A package's texts in a record or an entry stay on one line: what the one rule of control
// characters and line ends names becomes a blank, everything else is kept.
TEST(PackageStore, RecordTextsFoldEveryControlCharacterAndLineEnd) {
    for (const texttest::CharacterClass& c : texttest::characterClasses()) {
        if (c.notUtf8) continue;
        SCOPED_TRACE(c.label);
        EXPECT_EQ(pkgstore::recordText(L"a" + c.text() + L"b"),
                  c.lineEnd ? std::string("a b") : "a" + std::string(c.bytes) + "b");
    }
}

// The product's record and uninstall entry as they stand, each as text: what a roll-back must
// bring back together ("none" for either that is not there).
std::string recordText(const fs::path& nodeDir) {
    for (const ConfSection& p : pkgstore::products(nodeDir))
        if (pkgstore::sameCode(fromUtf8(p.value("code")), kCode)) {
            std::string out;
            for (const auto& [key, value] : p.entries) out += key + "=" + value + "\n";
            return out;
        }
    return "none";
}
std::string entryText(const fs::path& nodeDir) {
    std::ifstream in(nodeDir / "registry" / "HKLM.reg");
    const std::string head = "\\Uninstall\\" + toUtf8(kCode) + "]";
    std::string out, line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') inside = line.find(head) != std::string::npos;
        if (inside && !line.starts_with(";")) out += line + "\n";  // not the hive's end line
    }
    return out.empty() ? "none" : out;
}

// Each operation a node half runs on a product, its process killed at each point of the change:
// the journal written and nothing changed yet, the uninstall entry changed, the record changed
// too (the journal not yet gone). Whoever looks next puts record and entry back together, as they
// were before the operation, whatever the operation was about to do with them. Killed once the
// change is whole and noted, before its caller hears of it, the change stands.
TEST_F(Installer, AnOperationKilledAtEveryPointIsRolledBackWhole) {
    const struct {
        const char* operation;
        bool installedBefore;
    } operations[] = {{"install", false}, {"change", true}, {"repair", true}, {"uninstall", true}};
    const fs::path mark = sim.root() / ".package_hold" / "N1";
    for (const auto& op : operations) {
        for (const char* point : {"journal", "entry", "record", "noted"}) {
            const bool noted = std::string(point) == "noted";
            SCOPED_TRACE(std::string(op.operation) + " killed at its " + point);
            if (installed(kCode) != op.installedBefore) {
                ASSERT_EQ(run(op.installedBefore ? doInstall : doUninstall), doneWith("1:0"));
            }
            const std::string record = recordText(nodeDir()), entry = entryText(nodeDir());
            ASSERT_EQ(record == "none", !op.installedBefore);
            ASSERT_EQ(entry == "none", !op.installedBefore);

            sim.node(L"N1").fault("package_hold", point);
            Process child;
            SpawnOptions options;
            options.node = L"N1";
            options.environment = {{"MIREL_TEST_OPERATION", op.operation}};
            ASSERT_EQ(child.start({fromUtf8(fs::read_symlink("/proc/self/exe").string()),
                                   L"--gtest_filter=InstallerChild.RunsTheOperationNamed"},
                                  options),
                      0u);
            // Held there until killed: the state the test waits for, never a time.
            const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!fs::exists(mark) && child.wait(0) != 0 &&
                   std::chrono::steady_clock::now() < limit)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            auto held = Conf::load(mark);
            ASSERT_TRUE(held) << "the operation never reached its " << point;
            EXPECT_EQ(held->top().value("point"), point);
            EXPECT_EQ(held->top().value("pid"), std::to_string(child.pid()));
            child.kill();
            ASSERT_EQ(child.wait(), 0u);
            fs::remove(mark);
            sim.node(L"N1").clearFault("package_hold");
            if (noted) {
                const bool removed = std::string(op.operation) == "uninstall";
                EXPECT_FALSE(fs::exists(nodeDir() / "state" / "products.journal"));
                EXPECT_EQ(recordText(nodeDir()) == "none", removed);
                EXPECT_EQ(entryText(nodeDir()) == "none", removed);
                const auto ops = pkgstore::operations(nodeDir());
                ASSERT_FALSE(ops.empty());
                EXPECT_EQ(ops.back().value("result"), "0");
                continue;
            }

            // Reaching the node puts the change back before its registry is read, the entry
            // first (as discovery reads it) and then the record.
            EXPECT_TRUE(fs::exists(nodeDir() / "state" / "products.journal"));
            ServerInfo101 info;
            ASSERT_EQ(NetServerGetInfo(L"\\\\N1", 100, info), 0u);
            EXPECT_FALSE(fs::exists(nodeDir() / "state" / "products.journal"));
            EXPECT_EQ(entryText(nodeDir()), entry);
            EXPECT_EQ(recordText(nodeDir()), record);
        }
    }
    // The lock died with the last process (the uninstall's, killed once it was noted): the next
    // operation runs.
    EXPECT_EQ(run(doInstall), doneWith("1:0"));
    EXPECT_NE(recordText(nodeDir()), "none");
    EXPECT_NE(entryText(nodeDir()), "none");
}

// Runs only as the child of the test above, the operation named in its environment.
TEST(InstallerChild, RunsTheOperationNamed) {
    const char* named = std::getenv("MIREL_TEST_OPERATION");
    if (!named) return;  // not started as a child
    const std::string op = named;
    InstallerEngine engine(nullptr);
    engine.setPackageFolder(L"C:\\Media");
    engine.setPackageFile(L"vmbase.msi");
    engine.setCommandLine(op == "change" ? L"ADDLOCAL=Snap" : L"");
    const std::uint32_t rc = op == "repair"      ? engine.repair(nullptr, L"omus")
                             : op == "uninstall" ? engine.uninstallProduct(kCode)
                                                 : engine.install();
    ASSERT_EQ(rc, 0u);
    engine.waitIdle(0xFFFFFFFF);
}

TEST(InstallerSession, PropertiesByHandleUntilClosed) {
    plat::MSIHANDLE h = plat::openInstallerSession({{L"CMD", L"/XML: -s"}});
    ASSERT_NE(h, 0u);
    std::wstring v = L"old";
    EXPECT_EQ(plat::getInstallerProperty(h, L"CMD", v), 0u);
    EXPECT_EQ(v, L"/XML: -s");
    EXPECT_EQ(plat::getInstallerProperty(h, L"cmd", v), 0u);  // names keep their case
    EXPECT_EQ(v, L"");
    EXPECT_EQ(plat::closeInstallerSession(h), 0u);
    EXPECT_EQ(plat::getInstallerProperty(h, L"CMD", v), 6u);
    EXPECT_EQ(plat::closeInstallerSession(h), 6u);
}
