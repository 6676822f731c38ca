/*
 * Drives asynchronous WMI method calls against a simulated domain and checks both what the caller
 * is told and what the simulated node N1 holds afterwards. The fixture builds the nodes and one
 * connection to N1; run fills in the parameters, starts the call with a fresh Recorder as its sink
 * and waits for the call to finish. The tests then compare the recorded event strings with
 * expected lists, and read the node's products file, registry or recorded processes to see what
 * changed. Besides the normal life cycle they cover package failures, cancelling, calls refused at
 * the start, and process creation that may only leave a record.
 */
#include "platform/wmi_methods.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sim/builder.h"
#include "platform/sim/conf.h"
#include "platform/sim/state.h"
#include "platform/text.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

// The product code of the package that SetUp writes on N1. The same code is spelled out again in
// kUninstall and in the package text, so the three must change together.
const wchar_t* const kCode = L"{5A1C0DE0-0000-4000-8000-00000000B0B0}";
const wchar_t* const kUninstall =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{5A1C0DE0-0000-4000-8000-"
    L"00000000B0B0}";

// Keeps what a call reports, in order: "P<done>" per progress, "R<ReturnValue>", "C<status>".
class Recorder : public MethodSink {
public:
    // An output object counts only when it comes alone and carries a ReturnValue. Anything else
    // becomes "R?", which no expected list contains, so the comparison in the test fails visibly.
    void indicate(const std::vector<std::shared_ptr<const FactObject>>& objects) override {
        std::lock_guard lk(m_);
        FactValue v;
        if (objects.size() == 1 && objects[0]->get(L"ReturnValue", v) == 0) {
            events_.push_back("R" + std::to_string(v.integer));
            // ProcessId is optional in the output; without one, processId keeps its earlier value.
            FactValue pid;
            if (objects[0]->get(L"ProcessId", pid) == 0) processId = pid.integer;
        } else {
            events_.push_back("R?");
        }
    }
    void setStatus(std::int32_t flags, std::uint32_t status, const std::wstring& text,
                   const FactObject*) override {
        std::lock_guard lk(m_);
        // A progress status packs two numbers: the total in the high 16 bits and the amount done
        // in the low 16. 0x00640019 is 25 of 100 and is recorded as "P25".
        if (flags == kWbemStatusProgress) {
            EXPECT_EQ(status >> 16, 100u);
            events_.push_back("P" + std::to_string(status & 0xFFFF));
            lastText = text;
        } else {
            // Any other flags value ends the call. The status is written in decimal, so 0x80041001
            // appears as "C2147749889".
            events_.push_back("C" + std::to_string(status));
            // Set under the same lock that wait holds while testing it, so the completion cannot
            // slip in unseen between the test and the sleep.
            done_ = true;
            cv_.notify_all();
        }
    }
    // The reports once the call has completed (empty after ten seconds without completion).
    std::vector<std::string> wait() {
        std::unique_lock lk(m_);
        // The predicate lets a completion that came before this wait count, and ignores wakeups
        // without one. On a timeout the empty list fails the caller's comparison.
        if (!cv_.wait_for(lk, std::chrono::seconds(60), [&] { return done_; })) return {};
        return events_;
    }

    // Tests read this and lastText without the lock, so they do it only after wait has returned.
    std::int32_t processId = 0;
    std::wstring lastText;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::string> events_;
    bool done_ = false;
};

// The full report list of a call with progress that ran to its end. A package error still
// completes with status 0: kProgressThen("1619") ends in "R1619", "C0", because the error travels
// in the ReturnValue and not in the call's status.
const std::vector<std::string> kProgressThen(std::string rest) {
    return {"P25", "P50", "P75", "P100", "R" + rest, "C0"};
}

class WmiMethods : public ::testing::Test {
protected:
    // N1 gets its package before the connection is made. The package is plain text in "key =
    // value" lines. A failed connect is a fatal assertion, so the test body does not run with a
    // null conn.
    void SetUp() override {
        sim.domain(L"CORP");
        sim.node(L"MASTER").local();
        sim.node(L"N1").file(L"C:\\Media\\vmbase.msi",
                             "product_code = {5A1C0DE0-0000-4000-8000-00000000B0B0}\n"
                             "product_name = Volume Base\nversion = 5.1\nvendor = Calvory\n");
        ASSERT_EQ(FactsConnection::connect(L"\\\\N1\\root\\cimv2", conn), 0u);
    }

    // Runs a package method and returns its reports.
    std::vector<std::string> run(std::wstring_view path, const wchar_t* method,
                                 std::vector<std::pair<const wchar_t*, FactValue>> params,
                                 std::uint32_t flags = kWbemFlagSendStatus) {
        // The path may be a bare class or name one object. Parameter definitions are looked up by
        // class alone, while the call itself gets the whole path.
        ObjectPathClass cls(path);
        MethodParams in;
        EXPECT_EQ(getMethodParams(*conn, cls.name, method, in), 0u);
        for (auto& [name, value] : params) EXPECT_EQ(in.put(name, value), 0u);
        auto sink = std::make_shared<Recorder>();
        EXPECT_EQ(execMethodAsync(*conn, path, method, flags, &in, sink), 0u);
        auto events = sink->wait();
        // wait returns at the completion report; this makes sure the call itself is over as well
        // before the caller looks at the node's state.
        EXPECT_EQ(waitAsyncCall(sink.get(), 10000), 0u);
        // Keeps the sink alive after the return, so a test can read lastText and processId. The
        // next run replaces it.
        last = sink;
        return events;
    }
    // The options carry a quoted value with a space in it and a second property after it, so a
    // parser that splits at spaces alone would store a wrong install_location.
    std::vector<std::string> install(const wchar_t* location = L"C:\\Media\\vmbase.msi") {
        return run(L"Win32_Product", L"Install",
                   {{L"PackageLocation", FactValue::ofText(location)},
                    {L"Options", FactValue::ofText(L"INSTALLDIR=\"C:\\Program Files\\VB\" X=1")},
                    {L"AllUsers", FactValue::ofBool(true)}});
    }
    // The path of the first product instance on N1, or "" when the query fails or finds none.
    // Methods that act on one object need this path instead of the class name.
    std::wstring productPath() {
        FactEnum e;
        std::shared_ptr<const FactObject> o;
        if (conn->instances(L"Win32_Product", e) != 0 || e.next(100, o) != 0) return {};
        return o->path();
    }
    // The section returned points into c, so c must outlive it, and another call with the same c
    // invalidates earlier results. Null means no file, no product or more than one, which makes a
    // non-null result proof of exactly one record.
    const ConfSection* product(Conf& c) {
        auto loaded = Conf::load(sim.node(L"N1").dir() / "state" / "products.conf");
        if (!loaded) return nullptr;
        c = *loaded;
        auto all = c.sections("product");
        return all.size() == 1 ? all[0] : nullptr;
    }
    // A value of the product's uninstall entry on N1; "" when the key or value is missing.
    std::wstring uninstallValue(const wchar_t* name) {
        HKEY root = nullptr, key = nullptr;
        std::wstring out;
        if (regOpenNodeRoot(L"N1", HKEY_LOCAL_MACHINE, &root) == 0 &&
            RegOpenKeyEx(root, kUninstall, KEY_READ, &key) == 0) {
            wchar_t buf[256];
            // The size goes in as the buffer's length in bytes, not characters, and comes back as
            // the length of the data, which regDataText then uses.
            std::uint32_t size = sizeof buf, type = 0;
            if (RegQueryValueEx(key, name, &type, buf, &size) == 0)
                out = regDataText(std::string_view(reinterpret_cast<const char*>(buf), size));
            RegCloseKey(key);
        }
        // Closed apart from the key, since the root may have opened although the uninstall key did
        // not exist.
        if (root) RegCloseKey(root);
        return out;
    }

    // Cuts the class name out of an object path: what precedes the first colon goes, then
    // everything from the first "." or "=". Thus
    // \\N1\root\cimv2:Win32_Product.IdentifyingNumber="x" gives Win32_Product, and a bare class
    // name stays whole.
    struct ObjectPathClass {
        std::wstring name;
        explicit ObjectPathClass(std::wstring_view path) {
            std::size_t colon = path.find(L':');
            if (colon != std::wstring_view::npos) path.remove_prefix(colon + 1);
            name = std::wstring(path.substr(0, path.find_first_of(L".=")));
        }
    };

    // Declared first so that it is destroyed last, after the sink and the connection that work on
    // its nodes.
    SimDomainBuilder sim;
    std::shared_ptr<FactsConnection> conn;
    std::shared_ptr<Recorder> last;
};

}  // namespace

// Walks one product through install, reinstall, upgrade and uninstall. After the steps that change
// it, both the products file and the uninstall key are read, because the two must agree.
TEST_F(WmiMethods, InstallUpgradeUninstallChangeProductsAndRegistry) {
    EXPECT_EQ(install(), kProgressThen("0"));
    EXPECT_EQ(last->lastText, L"Registering product: vmbase.msi");
    Conf c;
    const ConfSection* p = product(c);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->value("code"), toUtf8(kCode));
    EXPECT_EQ(p->value("name"), "Volume Base");
    // The quotes around the INSTALLDIR value are gone, the space inside it is kept.
    EXPECT_EQ(p->value("install_location"), "C:\\Program Files\\VB");
    EXPECT_EQ(p->value("all_users"), "1");
    EXPECT_EQ(uninstallValue(L"DisplayName"), L"Volume Base");
    EXPECT_EQ(uninstallValue(L"DisplayVersion"), L"5.1");
    EXPECT_EQ(uninstallValue(L"UninstallString"), std::wstring(L"MsiExec.exe /X") + kCode);

    // A reinstall keeps one record.
    EXPECT_EQ(install(), kProgressThen("0"));
    // product gives null for two sections, so this is the line that shows the reinstall added no
    // second record.
    ASSERT_TRUE(product(c));

    sim.node(L"N1").file(L"C:\\Media\\vmbase_hf1.msp", "version = 5.1.1\n");
    std::wstring path = productPath();
    ASSERT_FALSE(path.empty());
    // The patch holds a version and nothing else. The version must change to 5.1.1 while the name
    // from the first install stays.
    EXPECT_EQ(run(path, L"Upgrade",
                  {{L"PackageLocation", FactValue::ofText(L"C:\\Media\\vmbase_hf1.msp")}}),
              kProgressThen("0"));
    p = product(c);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->value("version"), "5.1.1");
    EXPECT_EQ(p->value("name"), "Volume Base");
    EXPECT_EQ(uninstallValue(L"DisplayVersion"), L"5.1.1");

    // Without the status flag there is no progress.
    path = productPath();
    EXPECT_EQ(run(path, L"Uninstall", {}, 0), (std::vector<std::string>{"R0", "C0"}));
    EXPECT_FALSE(product(c));
    EXPECT_EQ(uninstallValue(L"DisplayName"), L"");
    EXPECT_TRUE(productPath().empty());
}

// Runs one install per row and checks the reports, the products file and the uninstall key
// together. The row with a fault for other.msi is the counterpart: a fault that names another
// package must not touch this install.
TEST_F(WmiMethods, FailuresOnDemandChangeNothing) {
    // A package at a path of the host is never read, whatever it holds.
    fs::path hostPackage = sim.root() / "host.msi";
    { std::ofstream(hostPackage) << "product_code = {5A1C0DE0-0000-4000-8000-00000000B0B0}\n"; }
    std::wstring hostLocation = fromUtf8(hostPackage.string());
    // A product code must name one uninstall key, not a path to another.
    sim.node(L"N1").file(L"C:\\Media\\other.msi", "product_code = Other\\{X}\n");
    // A null fault means the location alone causes the outcome; recorded tells whether the product
    // must exist afterwards.
    struct Case {
        const char* fault;
        const char* value;
        const wchar_t* location;
        std::vector<std::string> events;
        bool recorded;
    } cases[] = {
        {nullptr, nullptr, L"C:\\Media\\missing.msi", kProgressThen("1619"), false},
        {nullptr, nullptr, hostLocation.c_str(), kProgressThen("1619"), false},
        {nullptr, nullptr, L"Media\\vmbase.msi", kProgressThen("1619"), false},
        {nullptr, nullptr, L"C:\\Media\\other.msi", kProgressThen("1620"), false},
        {"package_fail", "1603", L"C:\\Media\\vmbase.msi", kProgressThen("1603"), false},
        {"package_fail.vmbase.msi", "1620", L"C:\\Media\\vmbase.msi", kProgressThen("1620"), false},
        {"package_fail.other.msi", "1620", L"C:\\Media\\vmbase.msi", kProgressThen("0"), true},
        // No output object at all: only the failing status.
        {"method_status", "0x80041001", L"C:\\Media\\vmbase.msi", {"C2147749889"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault ? c.fault : toUtf8(c.location));
        std::error_code ec;
        // Starts the row without a product record. The overload with an error code does not throw
        // when there is no file to remove.
        fs::remove(sim.node(L"N1").dir() / "state" / "products.conf", ec);
        if (c.fault) sim.node(L"N1").fault(c.fault, c.value);
        EXPECT_EQ(install(c.location), c.events);
        Conf conf;
        EXPECT_EQ(product(conf) != nullptr, c.recorded);
        EXPECT_EQ(uninstallValue(L"DisplayName").empty(), !c.recorded);
        // Faults stay on the node until cleared, and a package_fail left behind would decide the
        // next rows too.
        if (c.fault) sim.node(L"N1").clearFault(c.fault);
        // A proper uninstall also takes away the uninstall key, which a following row may expect
        // to be absent.
        if (c.recorded) run(productPath(), L"Uninstall", {});
    }
}

// The fault makes the install last far longer than the test, so the cancel reaches a call that is
// still at work.
TEST_F(WmiMethods, CancelStopsASlowInstallBeforeItRecords) {
    sim.node(L"N1").fault("package_slow_ms", "600000");
    MethodParams in;
    ASSERT_EQ(getMethodParams(*conn, L"Win32_Product", L"Install", in), 0u);
    ASSERT_EQ(in.put(L"PackageLocation", FactValue::ofText(L"C:\\Media\\vmbase.msi")), 0u);
    auto sink = std::make_shared<Recorder>();
    ASSERT_EQ(execMethodAsync(*conn, L"Win32_Product", L"Install", kWbemFlagSendStatus, &in, sink),
              0u);
    // Shows that the call is still running; without that, the refusal and the cancel below would
    // prove nothing.
    EXPECT_EQ(waitAsyncCall(sink.get(), 10), kErrWaitTimeout);
    // A sink follows one call at a time.
    EXPECT_EQ(execMethodAsync(*conn, L"Win32_Product", L"Install", 0, &in, sink),
              kWbemInvalidParameter);
    EXPECT_EQ(cancelAsyncCall(sink.get()), 0u);
    // The cancelled status is the only report: no progress and no "R" entry came before it.
    EXPECT_EQ(sink->wait(), (std::vector<std::string>{"C" + std::to_string(kWbemCallCancelled)}));
    EXPECT_EQ(waitAsyncCall(sink.get(), 10000), 0u);
    // Once the call has ended, its sink is no longer known to the call table, so a second cancel
    // finds nothing.
    EXPECT_EQ(cancelAsyncCall(sink.get()), kWbemNotFound);
    Conf c;
    EXPECT_FALSE(product(c));
}

// These errors come back from the function called, not through the sink. One sink serves all the
// rows, since no row may start a call that would occupy it.
TEST_F(WmiMethods, CallsThatCannotStart) {
    MethodParams in;
    EXPECT_EQ(getMethodParams(*conn, L"Win32_LogicalDisk", L"Install", in), kWbemInvalidClass);
    EXPECT_EQ(getMethodParams(*conn, L"Win32_Product", L"Reinstall", in), kWbemInvalidMethod);
    // Lower case on purpose: method names match regardless of case.
    ASSERT_EQ(getMethodParams(*conn, L"Win32_Product", L"install", in), 0u);
    // put accepts only names from the method's own definition, and CommandLine belongs to Create.
    EXPECT_EQ(in.put(L"CommandLine", FactValue::ofText(L"x")), kWbemNotFound);
    // Valid parameters of another method; a row below passes them to Install, which must refuse
    // them.
    MethodParams create;
    ASSERT_EQ(getMethodParams(*conn, L"Win32_Process", L"Create", create), 0u);

    auto sink = std::make_shared<Recorder>();
    // A false sink passes null. Among the paths, "{none}" is well formed but names no product, so
    // it is not found, while "{open" lacks its closing quote and is rejected as a path.
    struct Case {
        const wchar_t* path;
        const wchar_t* method;
        const MethodParams* in;
        bool sink;
        std::uint32_t rc;
    } cases[] = {
        {L"Win32_Product", L"Install", &in, false, kWbemInvalidParameter},
        {L"Win32_Product", L"Install", &create, true, kWbemInvalidParameter},
        {L"Win32_Product", L"Uninstall", nullptr, true, kWbemInvalidMethod},  // needs an object
        {L"Win32_Product.IdentifyingNumber=\"{none}\"", L"Uninstall", nullptr, true, kWbemNotFound},
        {L"Win32_Product.IdentifyingNumber=\"{open", L"Uninstall", nullptr, true,
         kWbemInvalidObjectPath},
        {L"not a path", L"Install", &in, true, kWbemInvalidObjectPath},
        {L"Win32_Service", L"StartService", nullptr, true, kWbemInvalidClass},
    };
    for (const auto& c : cases)
        EXPECT_EQ(execMethodAsync(*conn, c.path, c.method, 0, c.in, c.sink ? sink : nullptr), c.rc)
            << toUtf8(c.path);

    // A line break would forge a record in the node's line-based state files.
    MethodParams forged;
    ASSERT_EQ(getMethodParams(*conn, L"Win32_Process", L"Create", forged), 0u);
    // put takes the text as it is; the line breaks are refused when the call is made.
    EXPECT_EQ(
        forged.put(L"CommandLine", FactValue::ofText(L"setup.exe\n[process]\ncommand_line = x")),
        0u);
    EXPECT_EQ(execMethodAsync(*conn, L"Win32_Process", L"Create", 0, &forged, sink),
              kWbemInvalidParameter);
    EXPECT_TRUE(recordedProcesses(sim.node(L"N1").dir()).empty());

    // Comes last because the node stays offline. The arguments are those of a valid install, so
    // only the lost node can explain the error.
    sim.node(L"N1").offline();
    EXPECT_EQ(execMethodAsync(*conn, L"Win32_Product", L"Install", 0, &in, sink),
              kWbemRpcUnavailable);
}

TEST_F(WmiMethods, ProcessCreationIsRecordedNeverRun) {
    // The command is a real one that would create this file on the host, so its absence shows that
    // nothing was run.
    fs::path marker = sim.root() / "ran-on-host";
    std::wstring command = L"/usr/bin/touch " + fromUtf8(marker.string());
    EXPECT_EQ(run(L"Win32_Process", L"Create",
                  {{L"CommandLine", FactValue::ofText(command)},
                   {L"CurrentDirectory", FactValue::ofText(L"C:\\Temp")}}),
              (std::vector<std::string>{"R0", "C0"}));
    // Saved now, because the next run replaces last.
    std::int32_t pid = last->processId;
    // Without a CommandLine the method answers 21 while the call still completes with 0. The
    // single record found below shows that this attempt left none.
    EXPECT_EQ(run(L"Win32_Process", L"Create", {}), (std::vector<std::string>{"R21", "C0"}));
    EXPECT_FALSE(fs::exists(marker));
    auto recorded = recordedProcesses(sim.node(L"N1").dir());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].commandLine, command);
    EXPECT_EQ(recorded[0].currentDirectory, L"C:\\Temp");
    EXPECT_EQ(recorded[0].user, L"CORP\\Administrator");
    EXPECT_EQ(std::int32_t(recorded[0].processId), pid);

    // The tool shows what was recorded along with the products.
    install();
    // The tool is a real process on the host, unlike the recorded one. It is given only the
    // simulation's root and the node name, so it shows what reached the disk.
    Process tool;
    SpawnOptions opts;
    opts.captureStdout = true;
    ASSERT_EQ(tool.start({fromUtf8(std::string(MIREL_TEST_BINARY_ROOT) + "/bin/mirel-sim"),
                          L"show-products", fromUtf8(sim.root().string()), L"N1"},
                         opts),
              0u);
    ASSERT_EQ(tool.wait(60000000), 0u);  // a minute of real time
    // Compared as a whole, products first and processes after, so an extra or missing line fails.
    EXPECT_EQ(tool.output(), toUtf8(kCode) + "  Volume Base  5.1\nprocess " + std::to_string(pid) +
                                 ": " + toUtf8(command) + "\n");
}
