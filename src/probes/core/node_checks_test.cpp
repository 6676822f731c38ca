// The node checks of probecore (processor, memory, operating system, local settings, directory)
// run through the loaded plug-in on a copy of the sample domain whose facts each case changes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/plan_testing.h"
#include "foundation/messages.h"
#include "platform/directory.h"
#include "platform/library.h"
#include "platform/registry.h"
#include "platform/sim/conf.h"
#include "probes/common/check_interfaces.h"
#include "probes/common/plugin_testing.h"
#include "probes/core/wmi_helper.h"
#include "repository/check_option.h"

namespace {

namespace fs = std::filesystem;

GetCheckManagerFn* plugin() { return probe_testing::pluginEntry("probecore.so"); }

using probe_testing::msg;

// What one run leaves behind, gathered by run from three places: the check's return code, the text
// it handed back, and the node's option in the repository. Tests compare these separately because
// plain and report style checks answer through different ones.
struct Outcome {
    CheckResult rc;
    std::wstring status;   // the status buffer
    std::wstring summary;  // kept by the check
    // 1 passed, 2 failed, 3 passed with a warning. Plain checks leave 0 unless they mark the
    // option as passed, as 12 and 10 do.
    int hostStatus;        // Status on the node's option, 0 when none
    std::wstring report;   // ErrorMsg on the node's option
};

// Gives the plug-in's manager the same repository the tests edit, so a Value or a discovered fact
// set by a test is what the check judges. The simulated nodes are files under sim_.root(), changed
// through edit; options and results are keys of repo_.
class NodeChecks : public plan_testing::PlanTest {
protected:
    // The base comes first because it provides programDir_ and repo_. The check definitions must
    // be loaded before the manager is made, since group() looks up a key of that loaded tree and
    // the manager is built on it.
    void SetUp() override {
        PlanTest::SetUp();
        ASSERT_NE(plugin(), nullptr);
        fs::create_directory_symlink(fs::path(MIREL_TEST_MEDIA_DIR) / "enu", programDir_ / "enu");
        fs::copy_file(fs::path(MIREL_TEST_MEDIA_DIR) / "Checks.xml", programDir_ / "Checks.xml");
        ASSERT_EQ(repo_.loadChecks(), 0);
        manager_ = plugin()(group(), &repo_);
        ASSERT_NE(manager_, nullptr);
        (void)messageLibraryLoaded();
    }
    // GoogleTest calls this even when an ASSERT stopped SetUp half way, hence the null tests. The
    // list goes before the manager that made it, and both go before the base takes down the
    // repository they were given.
    void TearDown() override {
        if (list_) list_->Release();
        if (manager_) manager_->Release();
        PlanTest::TearDown();
    }
    static bool messageLibraryLoaded() {
        return loadMessageLibrary(L"enu\\lexicon.dll", plat::fromUtf8(MIREL_TEST_MEDIA_DIR)) == 0;
    }

    DbKey* group() { return repo_.getKey(L"Checks\\System"); }
    // The node's result tree as the checker host makes it: a copy of the group.
    DbKey* hostResults(const std::wstring& node) {
        // An existing tree is returned as it stands, so a Value put on an option before run is
        // still there when the check reads it. After Results is destroyed, the next call clones
        // the group afresh, without earlier statuses or reports.
        DbKey* host = repo_.getKey(L"Results\\Hosts\\" + node);
        if (!host) {
            host = repo_.addKey(L"Results\\Hosts\\" + node);
            (void)host->addChild(group()->clone());
        }
        return host;
    }
    // Makes the result tree first when there is none, so a test can set an option's properties
    // before the check has run on that node.
    DbKey* hostOption(const std::wstring& node, int id) {
        return repo_.getCheckOption(id, hostResults(node));
    }

    // node.conf, facts.conf: one key set (or erased with value null) in each section of a name.
    void edit(const std::wstring& node, const char* file, const char* section, const char* key,
              const char* value) {
        const fs::path path = sim_.root() / "nodes" / plat::toUtf8(node) / file;
        // A file that cannot be loaded counts as an empty one, so a fact can be given to a node
        // that has no such file yet.
        plat::Conf conf = plat::Conf::load(path).value_or(plat::Conf());
        // The loop does not stop at the first match: a section name may occur several times, and
        // the key is changed in each of them. Names are compared without regard to case.
        bool found = false;
        for (plat::ConfSection& s : conf.all()) {
            if (!plat::iequals(s.name, section)) continue;
            found = true;
            // The cast gives both arms of the conditional the type void, which the language
            // requires when one of them is void.
            value ? s.set(key, value) : (void)s.erase(key);
        }
        // A missing section is added only to hold a value; erasing a key from a section that is
        // not there changes nothing.
        if (!found && value) conf.add(section).set(key, value);
        // An ASSERT here returns from edit alone. The calling test is marked as failed but carries
        // on.
        ASSERT_TRUE(conf.save(path));
    }

    // Runs the check of the id on the node, as the host does, with the node's result tree made.
    Outcome run(int id, const std::wstring& node, const wchar_t* domain = L"CORP",
                bool results = true) {
        if (results) (void)hostResults(node);
        // The list of the previous run is let go before the next is made. Clearing the pointer
        // keeps TearDown from releasing it a second time should CreateChecks hand back nothing.
        if (list_) list_->Release();
        list_ = nullptr;
        std::vector<std::int32_t> ids = {id};
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns an Outcome.
        EXPECT_EQ(manager_->CreateChecks(&list_, &ids), kCheckOk);
        ICheck* check = nullptr;
        EXPECT_EQ(list_->GetAt(0, &check), kCheckOk);
        Outcome out;
        if (!check) return out;
        // The dash marks a buffer nobody has written. Checks 15 and 29 must leave it so, while a
        // check that begins its run through beginRun ends with Failed or Passed here.
        wchar_t status[32] = L"-";
        out.rc = check->GetCheckSummary(status, 32, node.c_str(), domain);
        out.status = status;
        // Asked for after GetCheckSummary, so a check that recorded this node hands back the text
        // it kept. Check 15 does not record the node, so this call runs its rule a second time.
        wchar_t summary[512] = L"";
        int length = 512;
        (void)check->GetSummary(summary, node.c_str(), domain, &length);
        out.summary = summary;
        out.hostStatus = 0;
        // Looked up after both calls, so Status and ErrorMsg are what the run left. With results
        // false, no tree is made and the option is not read.
        if (DbKey* opt = results ? repo_.getCheckOption(id, hostResults(node)) : nullptr) {
            (void)opt->getIntProperty(L"Status", out.hostStatus);
            out.report = asCheckOption(opt).getErrorMsg();
        }
        return out;
    }
    static bool endsWith(const std::wstring& text, const std::wstring& tail) {
        return text.size() >= tail.size() && text.ends_with(tail);
    }

    ICheckManager* manager_ = nullptr;
    ICheckList* list_ = nullptr;
};

// The expected outcome looks reversed but follows the rule: the four 64-bit codes fail and
// everything else passes. 0xFFFF matches none of the switch's cases and so lands in its default,
// the passing branch.
TEST_F(NodeChecks, ProcessorArchitectureTable) {
    struct Case {
        const char* architecture;
        CheckResult rc;
        // The failing branch does not write the buffer itself; Failed is what beginRun put there,
        // and only the passing branch replaces it.
        const wchar_t* status;
        std::uint32_t message;
    } cases[] = {
        {"9", kCheckFail, L"Failed", 0xC00A0021}, {"6", kCheckFail, L"Failed", 0xC00A0021},
        {"7", kCheckFail, L"Failed", 0xC00A0021}, {"10", kCheckFail, L"Failed", 0xC00A0021},
        {"0", kCheckOk, L"Passed", 0xC00A0052},   {"0xFFFF", kCheckOk, L"Passed", 0xC00A0052},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.architecture);
        edit(L"FRESH1", "facts.conf", "Win32_Processor", "Architecture", c.architecture);
        const Outcome o = run(17, L"FRESH1");
        EXPECT_EQ(o.rc, c.rc);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.summary, msg(c.message));
        EXPECT_EQ(o.hostStatus, 0);  // plain style, no marking
    }
}

// Both checks multiply Value by 1024 and fail only when the result is greater than the figure, so
// equality passes. For 14, 1048576 KB gives 1073741824 bytes, and a total of 1073741823 fails. For
// 20, 512 MB gives 524288 KB, and 524287 free fails. The 4 GB row needs 4294967296, which is
// beyond 32 bits. Without a Value the need is 0, which even no free memory meets.
TEST_F(NodeChecks, MemoryBoundaries) {
    struct Case {
        const char* label;
        int id;
        const char* value;  // the option's Value; null: none
        const char* file;
        const char* section;
        const char* key;
        const char* figure;
        int hostStatus;
    } cases[] = {
        {"exactly 1 GiB", 14, "1048576", "facts.conf", "Win32_ComputerSystem",
         "TotalPhysicalMemory", "1073741824", 1},
        {"one byte short", 14, "1048576", "facts.conf", "Win32_ComputerSystem",
         "TotalPhysicalMemory", "1073741823", 2},
        {"8 GB against 4 GB", 14, "4194304", "facts.conf", "Win32_ComputerSystem",
         "TotalPhysicalMemory", "8589934592", 1},
        {"total, no Value", 14, nullptr, "facts.conf", "Win32_ComputerSystem",
         "TotalPhysicalMemory", "1024", 1},
        {"512 MB free", 20, "512", "node.conf", "memory", "free_physical", "524288", 1},
        {"one KB short", 20, "512", "node.conf", "memory", "free_physical", "524287", 2},
        {"free, no Value", 20, nullptr, "node.conf", "memory", "free_physical", "0", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        edit(L"FRESH1", c.file, c.section, c.key, c.figure);
        // This makes the result tree that run then finds, so the Value set or removed below is the
        // one the check reads.
        DbKey* opt = hostOption(L"FRESH1", c.id);
        ASSERT_NE(opt, nullptr);
        if (c.value)
            opt->setIntProperty(L"Value", std::stoi(c.value));
        else
            opt->removeProperty(L"Value");
        const Outcome o = run(c.id, L"FRESH1");
        EXPECT_EQ(o.hostStatus, c.hostStatus);
        EXPECT_EQ(o.rc, c.hostStatus == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, L"Failed");  // report style leaves it
        // The check passes this reason to writeReport whatever the result; the report may end with
        // it only when the status is failed, which the comparison below checks in both directions.
        const std::wstring reason = msg(c.id == 14 ? 0xC00A00B5 : 0xC00A00B3);
        EXPECT_EQ(endsWith(o.report, L"Reason: " + reason), c.hostStatus == 2) << o.report;
        // The next case then starts from a new copy of the group, without this one's Value, Status
        // or report.
        repo_.getKey(L"Results")->destroy();
    }
}

// A figure the checks could not read is no figure: never a pass, never the failure of a
// requirement it was not held against, but the internal error without a host status.
TEST_F(NodeChecks, UnreadFiguresAreInternalErrors) {
    struct Case {
        const char* label;
        // The checks to run under the fault. 14 and 17 read through a node object of their own, 19
        // and 20 through the shared helper, so a fault can concern one pair and not the other.
        std::vector<int> ids;
        const char* file;
        const char* section;
        const char* key;
        const char* value;  // null: erased
    } cases[] = {
        {"the facts service down", {14, 17, 19, 20}, "node.conf", "faults", "facts_down", "1"},
        {"the remote registry down", {14, 17}, "node.conf", "faults", "registry_remote_down", "1"},
        {"a facts file that breaks its format",
         {14, 17, 19, 20},
         "facts.conf",
         "Win32_ComputerSystem",
         "[broken",
         "x"},
        {"memory too big for 64 bits",
         {14},
         "facts.conf",
         "Win32_ComputerSystem",
         "TotalPhysicalMemory",
         "99999999999999999999"},
        // 2^63: a figure beyond the signed count the check compares, never a negative one.
        {"memory beyond 63 bits",
         {14},
         "facts.conf",
         "Win32_ComputerSystem",
         "TotalPhysicalMemory",
         "9223372036854775808"},
        {"memory that is no number",
         {14},
         "facts.conf",
         "Win32_ComputerSystem",
         "TotalPhysicalMemory",
         "16 GB"},
        {"no memory figure",
         {14},
         "facts.conf",
         "Win32_ComputerSystem",
         "TotalPhysicalMemory",
         nullptr},
        {"an architecture too big",
         {17},
         "facts.conf",
         "Win32_Processor",
         "Architecture",
         "4294967296"},
        {"no architecture", {17}, "facts.conf", "Win32_Processor", "Architecture", nullptr},
        {"a processor count too big",
         {19},
         "facts.conf",
         "Win32_ComputerSystem",
         "NumberOfProcessors",
         "4294967296"},
        {"free memory too big",
         {20},
         "node.conf",
         "memory",
         "free_physical",
         "99999999999999999999"},
        {"free memory that is no number", {20}, "node.conf", "memory", "free_physical", "lots"},
    };
    const fs::path node = sim_.root() / "nodes" / "FRESH1";
    // Both files are kept as they were before the first case and written back at the start of
    // each, so that a row is tried with its own fault alone.
    const std::string facts = plat::readFileBytes(node / "facts.conf").value_or("");
    const std::string conf = plat::readFileBytes(node / "node.conf").value_or("");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(plat::writeFileAtomic(node / "facts.conf", facts));
        ASSERT_TRUE(plat::writeFileAtomic(node / "node.conf", conf));
        // A key that begins with a bracket is appended as a raw line, because edit works on
        // sections and keys and is no way to write a malformed one. The row's section and value
        // are not used then.
        if (std::string(c.key).starts_with("["))
            std::ofstream(node / c.file, std::ios::app) << c.key << "\n";
        else
            edit(L"FRESH1", c.file, c.section, c.key, c.value);
        for (int id : c.ids) {
            SCOPED_TRACE(id);
            // A requirement above zero separates the two ways to fail. If an unread figure were
            // taken as 0, or 2^63 were turned into a negative count, 1024 would exceed it and the
            // host status would be 2 instead of the 0 expected below.
            hostOption(L"FRESH1", id)->setIntProperty(L"Value", 1);
            const Outcome o = run(id, L"FRESH1");
            EXPECT_EQ(o.rc, kCheckFail);
            EXPECT_EQ(o.summary, msg(0xC00A004A));
            // The checks return before they reach writeReport, so the option gets no Status.
            EXPECT_EQ(o.hostStatus, 0);
            EXPECT_EQ(o.status, L"Failed");
            repo_.getKey(L"Results")->destroy();
        }
    }
}

TEST_F(NodeChecks, HelperReadsEachFigureAndKeepsOneConnection) {
    // A helper of the test's own. The runs of check 19 below go through the plug-in's helper and
    // do not add to this one's connection count.
    CWMIHelper helper;
    // The [memory] section wins over facts.conf; a figure nobody gives is unreadable.
    edit(L"FRESH1", "facts.conf", "Win32_OperatingSystem", "FreePhysicalMemory", "100");
    edit(L"FRESH1", "node.conf", "memory", "free_physical", "524288");
    edit(L"FRESH1", "node.conf", "memory", "free_virtual", nullptr);
    std::int64_t physical = -1, virt = -1;
    // With one of the two figures missing, the call returns 2, still delivers the free physical
    // memory and leaves the other output at the -1 it came with.
    EXPECT_EQ(helper.GetAvailableMemory(L"FRESH1", physical, virt), 2);
    EXPECT_EQ(physical, 524288);
    EXPECT_EQ(virt, -1);
    EXPECT_EQ(helper.connections(), 1);

    std::int32_t count = -1;
    EXPECT_EQ(helper.GetCpuCount(L"fresh1", count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(helper.connections(), 1);  // the same node in another case
    // The connection to FRESH1 is kept, yet this change is seen by the next call: the helper holds
    // on to the connection, not to the figures it read.
    edit(L"FRESH1", "facts.conf", "Win32_ComputerSystem", "NumberOfProcessors", "two");
    // Set back from the 2 read above, so that the test below can tell an untouched output from a
    // written one.
    count = -1;
    EXPECT_EQ(helper.GetCpuCount(L"FRESH1", count), static_cast<int>(kCheckFail));
    EXPECT_EQ(count, -1);
    EXPECT_EQ(run(19, L"FRESH1").summary, msg(0xC00A004A));
    // A count below zero is no figure either.
    for (const char* negative : {"-1", "-2147483648"}) {
        edit(L"FRESH1", "facts.conf", "Win32_ComputerSystem", "NumberOfProcessors", negative);
        EXPECT_EQ(helper.GetCpuCount(L"FRESH1", count), static_cast<int>(kCheckFail)) << negative;
        EXPECT_EQ(run(19, L"FRESH1").summary, msg(0xC00A004A)) << negative;
    }
    EXPECT_EQ(helper.GetCpuCount(L"LEGACY1", count), 0);
    // One for FRESH1, whatever the case of its name and however many reads failed, and one for
    // LEGACY1.
    EXPECT_EQ(helper.connections(), 2);

    // The first argument is the node, the second this computer's own name. If they match without
    // regard to case, or the node is localhost, the path is the local one; otherwise it is
    // prefixed with the node's name.
    EXPECT_EQ(CWMIHelper::namespacePath(L"MASTER.corp.example.test", L"master.corp.example.test"),
              L"root\\cimv2");
    EXPECT_EQ(CWMIHelper::namespacePath(L"localhost", L"x"), L"root\\cimv2");
    EXPECT_EQ(CWMIHelper::namespacePath(L"FRESH1", L"master.corp.example.test"),
              L"\\\\FRESH1\\root\\cimv2");
    const Outcome cpus = run(19, L"LEGACY1");
    EXPECT_EQ(cpus.rc, kCheckOk);
    EXPECT_EQ(cpus.summary, FormatResourceMessage(0xC00A001D, 2));
}

TEST_F(NodeChecks, OperatingSystemTable) {
    // Check 15 judges the discovered facts and not the live node, so the table needs one discovery
    // and then just overwrites the two properties.
    discover(L"LEGACY1");
    DbKey* os =
        repo_.getKey(std::wstring(L"Discovery\\") + plan_testing::kDomain + L"\\LEGACY1\\OS");
    ASSERT_NE(os, nullptr);
    struct Case {
        // The same code can fail or pass by its service pack: code 9 fails with 0 and passes with
        // 1, code 5 fails with 3 and passes with 4. For code 13 even service pack 9 does not help.
        int code, servicePack, hostStatus;
    } cases[] = {{9, 0, 2}, {9, 1, 1},  {12, 1, 1}, {5, 3, 2}, {5, 4, 1},
                 {4, 4, 1}, {13, 9, 2}, {21, 1, 2}, {8, 3, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.code << " SP" << c.servicePack);
        os->setIntProperty(L"Value", c.code);
        os->setIntProperty(L"ServicePackMajorVersion", c.servicePack);
        // The result tree is kept between the rows, so a run has to replace the Status and the
        // report of the row before it.
        const Outcome o = run(15, L"LEGACY1");
        EXPECT_EQ(o.hostStatus, c.hostStatus);
        EXPECT_EQ(o.rc, c.hostStatus == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, L"-");  // the status buffer is not touched
        EXPECT_EQ(endsWith(o.report, L"Reason: " + msg(0x40090007)), c.hostStatus == 2);
    }
}

TEST_F(NodeChecks, LocalSettings) {
    // The processor speed from the registry, and the marking of the node's option.
    const Outcome speed = run(12, L"LEGACY1");
    EXPECT_EQ(speed.rc, kCheckOk);
    EXPECT_EQ(speed.status, L"Passed");
    EXPECT_EQ(speed.summary, FormatResourceMessage(0xC00A001E, 2992));
    // Check 12 is not report style; this status comes from its markPassed call, which it reaches
    // only after the speed was read.
    EXPECT_EQ(speed.hostStatus, 1);
    EXPECT_EQ(run(12, L"DESK1").summary, msg(0xC00A004A));  // a workstation without the value
    const Outcome browser = run(13, L"FRESH1");
    EXPECT_EQ(browser.rc, kCheckOk);
    EXPECT_EQ(browser.summary, FormatResourceMessage(0xC00A0022, L"8.0.7601.17514"));

    // The terminal service running, stopped and absent.
    const Outcome running = run(11, L"LEGACY1");
    EXPECT_EQ(running.rc, kCheckOk);
    EXPECT_EQ(running.summary, msg(0xC00A001A));
    // State 1 is a stopped service in the Windows service states. The check still passes, as it
    // asks whether the service is installed; the message alone tells the two apart.
    edit(L"LEGACY1", "state/services.conf", "service", "state", "1");
    const Outcome stopped = run(11, L"LEGACY1");
    EXPECT_EQ(stopped.rc, kCheckOk);
    EXPECT_EQ(stopped.status, L"Passed");
    EXPECT_EQ(stopped.summary, msg(0xC00A001B));
    const Outcome absent = run(11, L"DESK1");
    EXPECT_EQ(absent.rc, kCheckFail);
    EXPECT_EQ(absent.status, L"Failed");
    EXPECT_EQ(absent.summary, msg(0xC00A001C));

    // Administrators: CORP's administrators hold LEGACY1, not DESK1.
    const Outcome admin = run(10, L"LEGACY1");
    EXPECT_EQ(admin.rc, kCheckOk);
    EXPECT_EQ(admin.summary, msg(0xC00A0051));
    EXPECT_EQ(admin.hostStatus, 1);
    const Outcome notAdmin = run(10, L"DESK1");
    EXPECT_EQ(notAdmin.rc, kCheckFail);
    EXPECT_EQ(notAdmin.summary, msg(0xC00A0009));
    // Only a pass marks the option, so a refused account leaves it without a status.
    EXPECT_EQ(notAdmin.hostStatus, 0);
}

// A processor speed is a figure by the one rule: text that is no number, a number beyond the
// insert's 32 bits or a value of another type is no speed (the internal error), never 0 MHz or
// the number its leading digits make; a text of digits is one.
TEST_F(NodeChecks, ProcessorSpeedIsAFigureOrNone) {
    // Written as a program of this computer writes the node's registry.
    auto speed = [](std::uint32_t type, const std::string& bytes) {
        plat::HKEY root = nullptr, key = nullptr;
        ASSERT_EQ(plat::RegConnectRegistry(L"\\\\DESK1", plat::HKEY_LOCAL_MACHINE, &root), 0u);
        // Opens the key or creates it when DESK1 has none, so each row replaces the value the row
        // before it stored.
        ASSERT_EQ(plat::RegCreateKeyEx(root, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                       plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  0u);
        EXPECT_EQ(
            plat::RegSetValueEx(key, L"~MHz", type, bytes.data(), std::uint32_t(bytes.size())), 0u);
        plat::RegCloseKey(key);
        plat::RegCloseKey(root);
    };
    auto text = [&](const wchar_t* t) { speed(plat::REG_SZ, plat::regStringData(t)); };
    struct Case {
        const char* label;
        // Kept as a function so that the value is written when its row is reached; stored while
        // the table is built, the last row's value would be there for all of them.
        std::function<void()> store;
        std::wstring summary;
    } cases[] = {
        {"text of digits", [&] { text(L" 1800 "); }, FormatResourceMessage(0xC00A001E, 1800)},
        {"no number", [&] { text(L"fast"); }, msg(0xC00A004A)},
        {"leading digits", [&] { text(L"12abc"); }, msg(0xC00A004A)},
        {"beyond 32 bits", [&] { text(L"99999999999"); }, msg(0xC00A004A)},
        {"a number with its top bit", [&] { speed(plat::REG_DWORD, std::string("\0\0\0\x80", 4)); },
         msg(0xC00A004A)},
        {"bytes", [&] { speed(plat::REG_BINARY, "\x08\x07"); }, msg(0xC00A004A)},
    };
    // Blanks around the digits are accepted, so the first row reads as 1800. The DWORD's bytes are
    // little-endian and make 2147483648, one more than INT32_MAX; its length is given as 4 because
    // a string built from the literal alone would end at the first zero byte. The two binary bytes
    // would make 1800 as a number, but their type rules them out.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        c.store();
        const Outcome o = run(12, L"DESK1");
        EXPECT_EQ(o.summary, c.summary);
        EXPECT_EQ(o.rc, c.summary == msg(0xC00A004A) ? kCheckFail : kCheckOk);
    }
}

TEST_F(NodeChecks, DriverSigningTable) {
    discover(L"FRESH1");
    DbKey* node = repo_.getKey(std::wstring(L"Discovery\\") + plan_testing::kDomain + L"\\FRESH1");
    ASSERT_NE(node, nullptr);
    const std::wstring title = asCheckOption(hostOption(L"FRESH1", 29)).getDisplayTitle();
    // The ignore and the warn policy give this same report; they differ in the host status, 1
    // against 3.
    const std::wstring passed = title + L"\r\n\r\n" + msg(0xC00A00AE) + msg(0xC00A0014);
    struct Case {
        int policy, hostStatus;
        std::wstring report;
    } cases[] = {
        {0, 1, passed},
        {1, 3, passed},
        {2, 2,
         title + L"\r\n\r\n" + msg(0xC00A00AE) + msg(0x4001012F) + L"\r\n" + msg(0xC00A00AC) +
             msg(0xC00A0047)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.policy);
        node->setIntProperty(L"DriverSigning", c.policy);
        const Outcome o = run(29, L"FRESH1");
        EXPECT_EQ(o.hostStatus, c.hostStatus);
        // A warning counts as a pass for the caller: status 3 returns kCheckOk, and only the block
        // policy returns kCheckFail.
        EXPECT_EQ(o.rc, c.hostStatus == 2 ? kCheckFail : kCheckOk);
        EXPECT_EQ(o.status, L"-");
        EXPECT_EQ(o.report, c.report);
    }
    EXPECT_EQ(run(29, L"NODE1").hostStatus, 2);  // not discovered
}

TEST_F(NodeChecks, DirectoryTable) {
    struct Case {
        const char* label;
        const char* node;  // on LEGACY1's node.conf, or on DC1 when "dc"
        const char* key;
        const char* value;
        int hostStatus;
        std::uint32_t summary;  // 0: empty
        const wchar_t* status;
    } cases[] = {
        {"a 5.2 controller", nullptr, nullptr, nullptr, 1, 0xC00A004F, L"Passed"},
        {"the LSA refuses the opening", "node", "fault.lsa_open", "1", 2, 0xC00A004A, L"Failed"},
        {"the LSA query fails", "node", "fault.lsa_query", "0xC0000001", 2, 0xC00A004A, L"Failed"},
        {"the controller cannot be reached", "dc", "online", "0", 2, 0xC00A004A, L"Failed"},
        {"a workgroup computer", "node", "workgroup", "1", 2, 0xC00A0050, L"Failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // The null test has to come first, because a std::string must not be built from a null
        // pointer. The first row has no node and leaves the domain as it is.
        const std::wstring target = c.node && std::string(c.node) == "dc" ? L"DC1" : L"LEGACY1";
        if (c.node) edit(target, "node.conf", "", c.key, c.value);
        const Outcome o = run(33, L"LEGACY1");
        EXPECT_EQ(o.hostStatus, c.hostStatus);
        EXPECT_EQ(o.rc, c.hostStatus == 1 ? kCheckOk : kCheckFail);
        EXPECT_EQ(o.status, c.status);
        EXPECT_EQ(o.summary, c.summary ? msg(c.summary) : L"");
        if (c.hostStatus == 2) {
            EXPECT_TRUE(endsWith(o.report, L"Reason: " + o.summary));
        }
        // Takes the fault away again, so that the next row fails for its own reason.
        if (c.node) edit(target, "node.conf", "", c.key, nullptr);
    }

    // A 5.0 server is a directory server by its suite or its server-type bits.
    edit(L"DC1", "node.conf", "os", "minor", "0");
    edit(L"DC1", "facts.conf", "Win32_OperatingSystem", "OSProductSuite", "2");
    EXPECT_EQ(run(33, L"LEGACY1").hostStatus, 1);
    // A suite that was read as 0 settles the matter: the server is judged no directory server. The
    // server-type bits count only when the suite cannot be read, as the next step shows by taking
    // the facts away.
    edit(L"DC1", "facts.conf", "Win32_OperatingSystem", "OSProductSuite", "0");
    EXPECT_EQ(run(33, L"LEGACY1").summary, msg(0xC00A0050));
    edit(L"DC1", "node.conf", "", "fault.facts_down", "1");  // the server-type bits remain
    EXPECT_EQ(run(33, L"LEGACY1").hostStatus, 1);
}

TEST_F(NodeChecks, ControllerLookUpTable) {
    struct Case {
        const char* label;
        const wchar_t* domain;
        const char* file;  // of the domain CORP
        const char* key;
        const char* value;
        // The look-ups run in a fixed order and stop at the first that fails, with a message for
        // each: 0xC00A005D for the directory controller, 0xC00A005E for the primary controller and
        // 0xC00A005C for the global catalog.
        std::uint32_t summary;  // 0: passed
    } cases[] = {
        {"all three answer", L"CORP", nullptr, nullptr, nullptr, 0},
        {"no such domain", L"NOWHERE", nullptr, nullptr, nullptr, 0xC00A005D},
        {"no primary controller", L"CORP", "domains/CORP.conf", "pdc", "NOSUCH", 0xC00A005E},
        {"no global catalog", L"CORP", "domains/CORP.conf", "global_catalogs", "NOSUCH",
         0xC00A005C},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A row without a file gets a path that does not load. The optional is then empty, and is
        // used only under the same c.file test.
        const fs::path path = sim_.root() / (c.file ? c.file : "none");
        std::optional<plat::Conf> before = plat::Conf::load(path);
        if (c.file) {
            before->top().set(c.key, c.value);
            ASSERT_TRUE(before->save(path));
        }
        const Outcome o = run(51, L"LEGACY1", c.domain);
        EXPECT_EQ(o.hostStatus, c.summary ? 2 : 1);
        EXPECT_EQ(o.rc, c.summary ? kCheckFail : kCheckOk);
        EXPECT_EQ(o.summary, c.summary ? msg(c.summary) : L"");
        if (c.file) {
            // Despite its name, before holds the changed copy by now, so the key is erased from it
            // before it is saved back.
            before->top().erase(c.key);
            ASSERT_TRUE(before->save(path));
        }
    }
}

}  // namespace
