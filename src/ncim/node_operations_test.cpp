/*
 * Runs a node object against a simulated cluster and checks what it returns, what it leaves on the
 * simulated computers and which events it reports. Synchronous calls are judged by their return
 * code and the resulting files, services or power requests. Asynchronous copies and package
 * methods report from elsewhere to a recording listener, which the test thread waits on before
 * comparing the events. A test that reuses the recorder clears it before the next call, since
 * waiting counts completions since the last clear. Faults set on the simulated node make methods
 * slow or failing, so that cancelling, disconnecting and destroying can be tried while work is
 * running.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ncim/fservice_control.h"
#include "ncim/node.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/power.h"
#include "platform/security.h"
#include "platform/sim/conf.h"
#include "platform/sim/node.h"
#include "platform/sim/package_store.h"
#include "platform/sim/state.h"
#include "platform/text.h"
#include "platform/wmi_methods.h"
#include "support/testsvc_fixture.h"

using namespace plat;
namespace fs = std::filesystem;

namespace {

const wchar_t* const kCurrentVersion = L"HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
// Must stay equal to the product_code written into vmbase.msi in SetUp, letter case included,
// because the installed check compares codes exactly.
const wchar_t* const kCode = L"{5A1C0DE0-0000-4000-8000-00000000B0B0}";

// A copy of one reported event by value. The defaulted comparison lets a test check a whole
// sequence with one EXPECT_EQ, covering order, call id and text together.
struct Event {
    bool complete;
    std::uint32_t callId, total, done, result;
    std::wstring text;
    bool operator==(const Event&) const = default;
};
// Lets gtest print a readable event when a comparison fails, for example P(1,70000,32768,0,'') for
// a chunk of a copy.
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << (e.complete ? "C(" : "P(") << e.callId << "," << e.total << "," << e.done << ","
              << e.result << ",'" << toUtf8(e.text) << "')";
}
// Builds an expected progress event. Its result is fixed at 0, so a progress event that carried an
// error code would not compare equal.
Event progress(std::uint32_t total, std::uint32_t done, std::wstring text = {},
               std::uint32_t id = 1) {
    return {false, id, total, done, 0, std::move(text)};
}
// Builds an expected completion. Total and done are 100 whatever the result, so failed and
// cancelled calls are expected to end with 100 of 100 as well.
Event completion(std::uint32_t result, std::wstring text = {}, std::uint32_t id = 1) {
    return {true, id, 100, 100, result, std::move(text)};
}

// Keeps every event; a gate, when closed, holds the first progress event until it is opened.
class Recorder : public NCIMListener {
public:
    void OnProgress(NCIMAsynchEvent* e) override { add(e); }
    void OnComplete(NCIMAsynchEvent* e) override { add(e); }

    // The events once count completions have come (what there is after ten seconds).
    std::vector<Event> waitComplete(std::size_t count = 1) {
        std::unique_lock lk(m_);
        // The predicate is checked before sleeping, so completions that came before this call
        // count too. A timeout is not signalled: the caller gets the events there are, and its
        // comparison fails on them.
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return completions_ >= count; });
        return events_;
    }
    // Counts progress and completion events alike. With the gate closed this returns while the
    // reporting thread is still held, which gives a test a known point in the middle of a call.
    void waitEvents(std::size_t count) {
        std::unique_lock lk(m_);
        cv_.wait_for(lk, std::chrono::seconds(60), [&] { return events_.size() >= count; });
    }
    std::size_t size() {
        std::lock_guard lk(m_);
        return events_.size();
    }
    // Both the events and the count must be reset. If the count stayed, the next waitComplete
    // would return at once on the completion of an earlier call.
    void clear() {
        std::lock_guard lk(m_);
        events_.clear();
        completions_ = 0;
    }
    // Has to be called before the call whose report is to be held, or the first event may pass
    // before the gate is shut.
    void closeGate() {
        std::lock_guard lk(m_);
        gate_ = true;
    }
    void openGate() {
        std::lock_guard lk(m_);
        gate_ = false;
        cv_.notify_all();
    }
    // Called on each event, outside the recorder's lock.
    std::function<void(const Event&)> onEvent;

private:
    // Runs on whichever thread delivers the event. The fields are copied first, so nothing kept
    // here refers to the event object after the callback returns.
    void add(NCIMAsynchEvent* e) {
        Event ev{e->kind == NCIMAsynchEvent::kComplete,
                 e->callId,
                 e->total,
                 e->done,
                 e->result,
                 e->text};
        if (onEvent) onEvent(ev);
        std::unique_lock lk(m_);
        events_.push_back(ev);
        if (ev.complete) ++completions_;
        // Waiters are woken before the gate is looked at, so waitEvents can see an event whose
        // delivery is still held below.
        cv_.notify_all();
        // Waiting on the condition variable gives up the mutex, so the test thread can still read
        // the events and open the gate. Completions are not held, so a closed gate cannot keep
        // waitComplete from seeing one.
        if (!ev.complete && gate_)
            cv_.wait_for(lk, std::chrono::seconds(60), [&] { return !gate_; });
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Event> events_;
    std::size_t completions_ = 0;
    bool gate_ = false;
};

// CORP with the local computer MASTER and the remote node N1, both with their Windows folder in
// the registry; the services of the test program on C:\Svc of each.
class NodeOps : public testsvc::ServiceFixture {
protected:
    // The base class sets up first, and the node entries are added to it afterwards. The package
    // file lies on N1 itself, since the install tests name its folder as a path on the node.
    void SetUp() override {
        testsvc::ServiceFixture::SetUp();
        for (const wchar_t* n : {L"MASTER", L"N1"})
            sim_.node(n).regString(kCurrentVersion, L"SystemRoot", L"C:\\WINDOWS");
        sim_.node(L"N1").file(L"C:\\Media\\vmbase.msi",
                              "product_code = {5A1C0DE0-0000-4000-8000-00000000B0B0}\n"
                              "product_name = Volume Base\nversion = 5.1\n");
    }

    // The bytes of a file of N1 ("" when it cannot be read).
    std::string n1File(const wchar_t* path) {
        // Takes the path without drive and leading backslash, such as Out\Deep\f.txt, and reads it
        // through the share of drive C. A missing file and an empty one both give "", so a test
        // for absence needs a source that was not empty.
        std::string bytes;
        (void)readFile(std::wstring(L"\\\\N1\\C$\\") + path, bytes);  // "" as said above
        return bytes;
    }
    // A node without a readable products file yields an empty Conf, so asking for its sections
    // then gives none instead of failing.
    Conf products() {
        return Conf::load(sim_.node(L"N1").dir() / "state" / "products.conf").value_or(Conf());
    }
};

}  // namespace

TEST(NodeOpsUnconnected, MembersThrowTheirOwnText) {
    NCIMNode node;
    std::vector<std::wstring> none;
    struct Case {
        const wchar_t* text;
        std::function<void()> call;
    } cases[] = {
        // each call throws before it answers
        {L"[NCIMNode::InitiateReboot] node not connected", [&] { (void)node.InitiateReboot(); }},
        {L"[NCIMNode::StartRuloServices] node ot connected",
         [&] { (void)node.StartRuloServices(); }},
        {L"[NCIMNode::WriteTextFile] node not connected",
         [&] { (void)node.WriteTextFile(L"C:\\a", L"", 0); }},
        {L"[NCIMNode::CopyFilesToAsynch] node not connected",
         [&] { (void)node.CopyFilesToAsynch(1, L"C:\\a", none); }},
        {L"[NCIMNode::InstallPackageAsynch] node not connected",
         [&] { (void)node.InstallPackageAsynch(1, L"C:\\", L"p", L"", true); }},
        {L"[NCIMNode::IsPackageInstalled] node not connected",
         [&] { node.IsPackageInstalled(kCode); }},
    };
    // The text is compared in full, so each member must name itself in its message. A call that
    // returns normally is counted as a failure and the loop goes on.
    for (const auto& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << toUtf8(c.text) << " did not throw";
        } catch (const CNCIMException& e) {
            EXPECT_EQ(e.GetMessage(), c.text);
        }
    }
    // Cancelling is the exception among these calls: with no connection and nothing running it
    // answers 0 and does not throw.
    EXPECT_EQ(node.CancelAsynchCall(), 0);
}

TEST_F(NodeOps, FilesAndFoldersThroughTheShare) {
    NCIMNode n1(L"N1"), master(L"MASTER");
    // A line feed is written as CR LF, an existing CR LF stays one pair and a lone CR is dropped,
    // so "a\r\nb\rc" becomes "a\r\nbc". Without the unicode flag the bytes are UTF-8; with it they
    // are FF FE followed by little-endian UTF-16. The length 10 is given because the literal holds
    // zero bytes: 2 for the mark plus 4 characters of 2 bytes.
    struct Write {
        bool unicode;
        std::wstring text;
        std::string bytes;
    } writes[] = {
        {false, L"abc\n", "abc\r\n"},
        {false, L"a\r\nb\rc", "a\r\nbc"},
        {false, L"\u00e9", "\xC3\xA9"},
        {true, L"a\n\u00e9",
         std::string("\xFF\xFE"
                     "a\0\r\0\n\0\xE9\0",
                     10)},
    };
    for (const auto& w : writes) {
        // CreateFile makes the missing folders Out and Deep itself. Every round writes the same
        // file, so the 2 bytes of the third case also show that the 6 bytes of the second were
        // replaced, not partly overwritten.
        ASSERT_EQ(n1.CreateFile(L"C:\\Out\\Deep\\f.txt", w.text, w.unicode), 0);
        EXPECT_EQ(n1File(L"Out\\Deep\\f.txt"), w.bytes) << toUtf8(w.text);
    }

    // For a remote node a path without a drive cannot be turned into a share path, so the calls
    // report it as unreachable. The same relative path on the local node gives an invalid
    // parameter error instead.
    const std::uint32_t unreachable = NCIM_E_PATH_UNREACHABLE;
    EXPECT_EQ(std::uint32_t(n1.CreateDirectory(L"Relative\\Dir")), unreachable);
    EXPECT_EQ(std::uint32_t(n1.WriteTextFile(L"f.txt", L"x", false)), unreachable);
    EXPECT_EQ(std::uint32_t(n1.DeleteFile(L"f.txt")), unreachable);
    EXPECT_EQ(std::uint32_t(n1.DeleteDirectory(L"Dir")), unreachable);
    EXPECT_EQ(master.CreateDirectory(L"Relative\\Dir"), int(kErrInvalidParameter));
    // Unlike CreateFile, WriteTextFile does not create the folder it writes to.
    EXPECT_EQ(n1.WriteTextFile(L"C:\\NoSuchDir\\f.txt", L"x", false), int(kErrPathNotFound));

    EXPECT_EQ(n1.DeleteFile(L"C:\\Out\\Deep\\f.txt"), 0);
    // Deleting counts as done when the target is absent, whether the file, its folder or a whole
    // tree is missing, so a cleanup can be repeated.
    EXPECT_EQ(n1.DeleteFile(L"C:\\Out\\Deep\\f.txt"), 0);  // already gone
    EXPECT_EQ(n1.DeleteFile(L"C:\\Nowhere\\f.txt"), 0);
    EXPECT_EQ(n1.CreateFile(L"C:\\Out\\Deep\\g.txt", L"x", false), 0);
    EXPECT_EQ(n1.DeleteDirectory(L"C:\\Out"), 0);
    // Looks at the directory behind the simulated drive directly, so the result does not depend on
    // the share access being tested. The folder still held g.txt, which shows that deletion is
    // recursive.
    EXPECT_FALSE(fs::exists(sim_.node(L"N1").driveDir(L'C') / "Out"));
    EXPECT_EQ(n1.DeleteDirectory(L"C:\\Out"), 0);

    // A full disk is reported, not taken for a written file.
    sim_.node(L"N1").drive(L'C', 1_GB, 0);
    EXPECT_EQ(n1.CreateFile(L"C:\\Full\\f.txt", L"text", false), int(kErrDiskFull));
}

TEST_F(NodeOps, CopiesToAndFromTheNode) {
    sim_.node(L"MASTER").file(L"C:\\Media\\a.txt", "alpha").file(L"C:\\Media\\b.bin", "beta");
    NCIMNode n1(L"N1");
    // The target folder and its parent are created by the copy, and each file keeps its own name
    // there.
    ASSERT_EQ(n1.CopyFilesTo(L"C:\\Inst\\Sub", {L"C:\\Media\\a.txt", L"C:\\Media\\b.bin"}), 0);
    EXPECT_EQ(n1File(L"Inst\\Sub\\a.txt"), "alpha");
    EXPECT_EQ(n1File(L"Inst\\Sub\\b.bin"), "beta");
    // The first failure stops the copy.
    EXPECT_EQ(n1.CopyFilesTo(L"C:\\Inst\\Two\\", {L"C:\\Media\\none.txt", L"C:\\Media\\a.txt"}),
              int(kErrFileNotFound));
    // The file a.txt exists on MASTER with content, so "" here can only mean that it was not
    // copied after none.txt had failed.
    EXPECT_EQ(n1File(L"Inst\\Two\\a.txt"), "");

    // Here the folder is on the local computer and the files are on the node. The roles decide the
    // errors below: a relative source fails as an unreachable node path, a relative target as an
    // invalid local parameter.
    ASSERT_EQ(n1.CopyFilesFrom(L"C:\\Back", {L"C:\\Inst\\Sub\\b.bin"}), 0);
    std::string back;
    EXPECT_EQ(readFile(L"C:\\Back\\b.bin", back), 0u);
    EXPECT_EQ(back, "beta");
    EXPECT_EQ(n1.CopyFilesFrom(L"C:\\Back", {L"Sub\\b.bin"}), int(NCIM_E_PATH_UNREACHABLE));
    EXPECT_EQ(n1.CopyFilesFrom(L"Back", {L"C:\\Inst\\Sub\\b.bin"}), int(kErrInvalidParameter));
}

TEST_F(NodeOps, AsynchronousCopyReportsEachFileAndChunk) {
    // Copying reports every 32768 bytes, so 70000 bytes give three chunk events at 32768, 65536
    // and 70000, the last chunk being 4464 bytes.
    std::string big(70000, 'x');
    sim_.node(L"MASTER").file(L"C:\\Media\\big.bin", big).file(L"C:\\Media\\empty.txt", "");
    NCIMNode n1(L"N1");
    Recorder rec;
    n1.AddListener(&rec);

    // Each file opens with total 0, done 0 and its path, then has one event per chunk without
    // text, then closes with total 0, done 1 and its path. An empty file has no chunk event. A
    // missing file is still announced before the completion names it, whereas an unusable target
    // folder ends the call before any file is announced, with no text.
    struct Case {
        const wchar_t* folder;
        std::vector<std::wstring> files;
        std::vector<Event> events;
    } cases[] = {
        {L"C:\\Inst",
         {L"C:\\Media\\big.bin", L"C:\\Media\\empty.txt"},
         {progress(0, 0, L"C:\\Media\\big.bin"), progress(70000, 32768), progress(70000, 65536),
          progress(70000, 70000), progress(0, 1, L"C:\\Media\\big.bin"),
          progress(0, 0, L"C:\\Media\\empty.txt"), progress(0, 1, L"C:\\Media\\empty.txt"),
          completion(0)}},
        {L"C:\\Inst", {}, {completion(0)}},
        {L"C:\\Inst",
         {L"C:\\Media\\none.bin", L"C:\\Media\\empty.txt"},
         {progress(0, 0, L"C:\\Media\\none.bin"),
          completion(kErrFileNotFound, L"C:\\Media\\none.bin")}},
        {L"Inst", {L"C:\\Media\\empty.txt"}, {completion(NCIM_E_PATH_UNREACHABLE)}},
    };
    for (const auto& c : cases) {
        rec.clear();
        // The return value says only that the copy was started. Even an empty list, a missing file
        // or a bad folder returns 0 here, and the outcome arrives with the completion.
        ASSERT_EQ(n1.CopyFilesToAsynch(1, c.folder, c.files), 0);
        EXPECT_EQ(rec.waitComplete(), c.events);
    }
    EXPECT_EQ(n1File(L"Inst\\big.bin"), big);
    EXPECT_EQ(n1File(L"Inst\\empty.txt"), "");
}

TEST_F(NodeOps, CancelledCopyNamesTheFileAndASecondCopyIsRefused) {
    sim_.node(L"MASTER").file(L"C:\\Media\\big.bin", std::string(100000, 'y'));
    NCIMNode n1(L"N1");
    Recorder rec;
    n1.AddListener(&rec);
    rec.closeGate();
    ASSERT_EQ(n1.CopyFilesToAsynch(3, L"C:\\Inst", {L"C:\\Media\\big.bin"}), 0);
    rec.waitEvents(1);  // held at the file's first progress event
    // A second copy is refused through the return value, not by an exception as with package
    // methods. It must leave nothing behind, which the check for the folder Other confirms at the
    // end.
    EXPECT_EQ(n1.CopyFilesToAsynch(4, L"C:\\Other", {L"C:\\Media\\big.bin"}), int(kErrBusy));
    // The cancel is requested while the copying thread is held in its first report, so it is
    // already pending when the gate opens and the point of stopping is predictable.
    EXPECT_EQ(n1.CancelAsynchCall(), 0);
    rec.openGate();
    EXPECT_EQ(rec.waitComplete(),
              (std::vector<Event>{progress(0, 0, L"C:\\Media\\big.bin", 3),
                                  completion(NCIM_S_CANCELLED, L"C:\\Media\\big.bin", 3)}));
    // One chunk of 32768 bytes is written before the cancel takes effect, and it gets no progress
    // event of its own. Partial files are therefore left to the caller to remove.
    EXPECT_EQ(n1File(L"Inst\\big.bin").size(), 32768u);  // the part written stays
    EXPECT_FALSE(fs::exists(sim_.node(L"N1").driveDir(L'C') / "Other"));
}

TEST_F(NodeOps, DestroyingTheNodeEndsWhatRuns) {
    // 8 << 20 is 8388608 bytes, or 256 chunks of 32768, so the copy is far from finished when the
    // node is destroyed.
    sim_.node(L"MASTER").file(L"C:\\Media\\huge.bin", std::string(8 << 20, 'z'));
    sim_.node(L"N1").fault("package_slow_ms", "600000");
    Recorder rec;
    auto* n1 = new NCIMNode(L"N1");
    n1->AddListener(&rec);
    // Started first and slowed by the fault, so both kinds of asynchronous work are running when
    // the node is destroyed.
    ASSERT_EQ(n1->InstallPackageAsynch(2, L"C:\\Media", L"vmbase.msi", L"", true), 0);
    rec.closeGate();
    ASSERT_EQ(n1->CopyFilesToAsynch(1, L"C:\\Inst", {L"C:\\Media\\huge.bin"}), 0);
    rec.waitEvents(1);  // the copy is held in its first report
    // The gate must be opened from another thread, because delete blocks this one until the held
    // report returns. The sleep gives delete time to begin waiting first.
    std::thread opener([&] {
        sleepMs(2000);
        rec.openGate();
    });
    delete n1;  // waits for the report, cancels both, waits for the copy
    opener.join();
    // Taken after delete has returned, so any increase seen later would be a report made after the
    // node was gone.
    std::size_t seen = rec.size();
    // The package method ends without a node to report to, and records nothing.
    for (int i = 0; i < 100; ++i) sleepMs(1);
    EXPECT_EQ(rec.size(), seen);
    // The cancelled install must not have registered the product either, so the node has no
    // products file at all.
    EXPECT_FALSE(fs::exists(sim_.node(L"N1").dir() / "state" / "products.conf"));
}

TEST_F(NodeOps, DisconnectLetsGoOfARunningPackageMethod) {
    sim_.node(L"N1").file(L"C:\\Media\\other.msi",
                          "product_code = {5A1C0DE0-0000-4000-8000-00000000C0C0}\n");
    sim_.node(L"N1").fault("package_slow_ms", "100000");
    Recorder rec;
    NCIMNode n1(L"N1");
    ASSERT_EQ(n1.InstallPackageAsynch(1, L"C:\\Media", L"vmbase.msi", L"", true), 0);
    // Disconnecting returns while the method is still running on the node. The listener is added
    // after the new connection, so it would catch any report that the old method sent to the wrong
    // connection.
    n1.Disconnect();
    ASSERT_EQ(n1.Connect(L"N1"), 0);
    n1.AddListener(&rec);
    // It was let go, not cancelled: it still ends on the node (one installer operation at a
    // time runs there, so the next waits for it).
    for (int i = 0; i < 60000 && !n1.IsPackageInstalled(kCode); ++i) sleepMs(1);
    EXPECT_TRUE(n1.IsPackageInstalled(kCode));
    {
        // Taking an installer session shows that the first method has finished with the installer.
        // The inner block destroys the session before the next install, so the test does not stand
        // in the way of it.
        pkgstore::Session idle;
        ASSERT_EQ(idle.begin(*nodeInfo(L"N1"), true), 0u);
    }
    // The method left behind neither blocks the next one nor reports to the new listeners.
    ASSERT_EQ(n1.InstallPackageAsynch(2, L"C:\\Media", L"other.msi", L"", true), 0);
    auto events = rec.waitComplete();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), completion(0, L"", 2));
    // An event with call id 1 would be a late report of the method that was let go.
    for (const auto& e : events) EXPECT_EQ(e.callId, 2u);
}

// A cancelled call completes once, and only to the connection it was started on.
TEST_F(NodeOps, ACancelledCallCompletesOnceToItsOwnConnection) {
    // The cancel's completion delay long enough to act within it.
    const double scale = timeScale();
    setTimeScale(0.2);
    // Puts the time scale back on every way out, including the early return of a failed ASSERT, so
    // that later tests do not run at 0.2. It is declared before the node and so takes effect after
    // the node has been destroyed.
    struct Restore {
        double s;
        ~Restore() { setTimeScale(s); }
    } restore{scale};
    sim_.node(L"N1").fault("package_slow_ms", "600000");
    NCIMNode n1(L"N1");
    Recorder old, later;
    n1.AddListener(&old);

    // Two cancels within the delay: one completion.
    ASSERT_EQ(n1.InstallPackageAsynch(1, L"C:\\Media", L"vmbase.msi", L"", true), 0);
    EXPECT_EQ(n1.CancelAsynchCall(), 0);
    EXPECT_EQ(n1.CancelAsynchCall(), 0);
    EXPECT_EQ(old.waitComplete().back(), completion(NCIM_S_CANCELLED, L"", 1));
    // Leaves time for a second completion to turn up. A size of 1 also shows that the cancelled
    // call made no progress report.
    sleepMs(2000);
    EXPECT_EQ(old.size(), 1u);

    // Cancelled, then the connection dropped and made again with a new listener.
    old.clear();
    ASSERT_EQ(n1.InstallPackageAsynch(2, L"C:\\Media", L"vmbase.msi", L"", true), 0);
    EXPECT_EQ(n1.CancelAsynchCall(), 0);
    // The disconnect falls within the delay between cancel and completion. The pending completion
    // belongs to the old connection, so the listener added after reconnecting must stay empty.
    n1.Disconnect();
    ASSERT_EQ(n1.Connect(L"N1"), 0);
    n1.AddListener(&later);
    sleepMs(2000);
    EXPECT_EQ(later.size(), 0u);
}

TEST_F(NodeOps, PackageInstallAndUninstall) {
    NCIMNode n1(L"N1");
    Recorder rec;
    n1.AddListener(&rec);
    EXPECT_FALSE(n1.IsPackageInstalled(kCode));
    ASSERT_EQ(n1.InstallPackageAsynch(7, L"C:\\Media", L"vmbase", L"INSTALLDIR=C:\\VB", true), 0);
    auto events = rec.waitComplete();
    // Four progress events at 25, 50, 75 and 100 percent, followed by the completion.
    ASSERT_EQ(events.size(), 5u);
    // The text is compared with itself, so this loop fixes the numbers and the call id but accepts
    // any wording. The text of the fourth event alone is checked, just below.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(events[i], progress(100, std::uint32_t(25 * (i + 1)), events[i].text, 7));
    EXPECT_EQ(events[3].text, L"Registering product: vmbase.msi");
    EXPECT_EQ(events[4], completion(0, L"", 7));
    EXPECT_TRUE(n1.IsPackageInstalled(kCode));
    EXPECT_FALSE(n1.IsPackageInstalled(L"{5a1c0de0-0000-4000-8000-00000000b0b0}"));  // exact

    // A product that is not installed is answered in the return value at once, as a nonzero status
    // and not as an exception.
    EXPECT_EQ(std::uint32_t(n1.UninstallPackageAsynch(8, L"{NOT-INSTALLED}")), 0x00401302u);
    rec.clear();
    ASSERT_EQ(n1.UninstallPackageAsynch(8, kCode), 0);
    EXPECT_EQ(rec.waitComplete().back(), completion(0, L"", 8));
    EXPECT_FALSE(n1.IsPackageInstalled(kCode));
    EXPECT_TRUE(products().sections("product").empty());
}

TEST_F(NodeOps, PackageNameGetsTheInstallerSuffixUnlessItHasIt) {
    NCIMNode n1(L"N1");
    Recorder rec;
    n1.AddListener(&rec);
    // Only .msi in any letter case counts as the suffix, so patch.msp is looked for as
    // patch.msp.msi. Each package file is created at just the expected place, so a wrong name
    // would make the install fail.
    struct Case {
        const wchar_t* package;
        const wchar_t* file;  // where the package must be
    } cases[] = {
        {L"plain", L"C:\\Media\\plain.msi"},
        {L"upper.MSI", L"C:\\Media\\upper.MSI"},
        {L"mixed.Msi", L"C:\\Media\\mixed.Msi"},
        {L"patch.msp", L"C:\\Media\\patch.msp.msi"},
    };
    int n = 0;
    for (const auto& c : cases) {
        // Each case gets its own product code, ending in 1 to 4, so an earlier install cannot
        // satisfy the installed check of a later one. One digit completes the last group, which
        // allows for nine cases.
        std::string code = "{CA5E0000-0000-4000-8000-00000000000" + std::to_string(++n) + "}";
        sim_.node(L"N1").file(c.file, "product_code = " + code + "\n");
        rec.clear();
        // The folder has a trailing backslash here and none in the other install tests; both forms
        // must lead to the same kind of path.
        ASSERT_EQ(n1.InstallPackageAsynch(n, L"C:\\Media\\", c.package, L"", false), 0);
        EXPECT_EQ(rec.waitComplete().back().result, 0u) << toUtf8(c.package);
        EXPECT_TRUE(n1.IsPackageInstalled(fromUtf8(code))) << toUtf8(c.package);
    }
}

TEST_F(NodeOps, PackageMethodsOneAtATimeCancelAndFailures) {
    NCIMNode n1(L"N1");
    Recorder rec;
    n1.AddListener(&rec);
    // Keeps the first method running long enough for the refused calls and the cancel to meet it.
    sim_.node(L"N1").fault("package_slow_ms", "600000");
    ASSERT_EQ(n1.InstallPackageAsynch(1, L"C:\\Media", L"vmbase.msi", L"", true), 0);
    struct Busy {
        const wchar_t* text;
        std::function<void()> call;
    } busy[] = {
        // each call throws before it answers
        {L"[NCIMNode::InstallPackageAsynch] already running asynch method",
         [&] { (void)n1.InstallPackageAsynch(2, L"C:\\Media", L"vmbase.msi", L"", true); }},
        {L"[NCIMNode::UninstallPackageAsynch] already running asynch method",
         [&] { (void)n1.UninstallPackageAsynch(2, kCode); }},
    };
    // Both refusals are exceptions, and an uninstall is blocked by a running install just as a
    // second install is. The single completion awaited afterwards is that of call 1.
    for (const auto& b : busy) {
        try {
            b.call();
            ADD_FAILURE() << "a second package method started";
        } catch (const CNCIMException& e) {
            EXPECT_EQ(e.GetMessage(), b.text);
        }
    }
    EXPECT_EQ(n1.CancelAsynchCall(), 0);
    EXPECT_EQ(rec.waitComplete().back(), completion(NCIM_S_CANCELLED, L"", 1));
    EXPECT_FALSE(n1.IsPackageInstalled(kCode));
    sim_.node(L"N1").clearFault("package_slow_ms");

    // Failures reach the completion: a ReturnValue, or the failing status of a method that gave
    // none.
    struct Case {
        const char* fault;
        const char* value;
        std::uint32_t result;
    } cases[] = {{"package_fail", "1603", 1603}, {"method_status", "0x80041001", 0x80041001}};
    // The code reaches the completion unchanged, 1603 as a number and 0x80041001 as a status,
    // while starting the method still returns 0. Each fault is cleared after its case so that the
    // next one sees its own failure and no other.
    for (const auto& c : cases) {
        sim_.node(L"N1").fault(c.fault, c.value);
        rec.clear();
        ASSERT_EQ(n1.InstallPackageAsynch(5, L"C:\\Media", L"vmbase", L"", true), 0);
        EXPECT_EQ(rec.waitComplete().back(), completion(c.result, L"", 5)) << c.fault;
        sim_.node(L"N1").clearFault(c.fault);
    }
    EXPECT_FALSE(n1.IsPackageInstalled(kCode));

    sim_.node(L"N1").fault("facts_down");
    // Connecting still works with this fault set; the failure shows when a package method is
    // started. It is thrown as the WMI exception type, with the status in the message, and no
    // completion is involved.
    NCIMNode down(L"N1");
    try {
        (void)down.InstallPackageAsynch(1, L"C:\\Media", L"vmbase", L"", true);  // throws
        ADD_FAILURE() << "no facts, no install";
    } catch (const CNCIMWMIException& e) {
        EXPECT_EQ(e.GetMessage(),
                  L"[NCIMNode::InstallPackageAsynch] WMI connection failed (0x800706ba)");
    }
}

TEST_F(NodeOps, UpgradeRecordsTheCommandOnTheNode) {
    NCIMNode n1(L"N1");
    Recorder rec;
    n1.AddListener(&rec);
    ASSERT_EQ(n1.UpgradePackageAsynch(9, L"C:\\Media", L"vmbase_hf1.msp",
                                      L"msiexec /p C:\\Media\\vmbase_hf1.msp /qn"),
              0);
    EXPECT_EQ(rec.waitComplete().back(), completion(0, L"", 9));
    // The command line given by the caller must reach the node as a single process, with its text
    // unchanged.
    auto recorded = recordedProcesses(sim_.node(L"N1").dir());
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].commandLine, L"msiexec /p C:\\Media\\vmbase_hf1.msp /qn");
}

TEST_F(NodeOps, RebootIsRecordedOnTheNodeOnly) {
    NCIMNode n1(L"N1"), master(L"MASTER");
    ASSERT_EQ(n1.InitiateReboot(), 0);
    // An accepted reboot also drops the connection, so the object must be connected again before
    // further use.
    EXPECT_FALSE(n1.IsConnected());
    auto requests = powerRequests(sim_.node(L"N1").dir());
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].action, L"restart");
    EXPECT_EQ(requests[0].requestedBy, L"MASTER");
    EXPECT_TRUE(requests[0].force);
    // The request must land on the node and not on the computer that asked for it, which appears
    // as requestedBy instead.
    EXPECT_TRUE(powerRequests(sim_.node(L"MASTER").dir()).empty());

    ASSERT_EQ(master.InitiateReboot(), 0);
    EXPECT_EQ(powerRequests(sim_.node(L"MASTER").dir()).size(), 1u);

    // A user who may not shut the computer down keeps the connection.
    sim_.user(L"CORP\\guest");
    NCIMNode again(L"N1");
    ASSERT_TRUE(again.IsConnected());
    // Refusal comes back as an error code without an exception. The count of requests on N1 stays
    // at the one from the first reboot.
    EXPECT_EQ(again.InitiateReboot(), int(kErrNotAllAssigned));
    EXPECT_TRUE(again.IsConnected());
    EXPECT_EQ(powerRequests(sim_.node(L"N1").dir()).size(), 1u);
}

TEST_F(NodeOps, ClusterServices) {
    NCIMNode n1(L"N1");
    EXPECT_FALSE(n1.IsRuloRunning());
    // With neither service installed, starting and stopping both return this status, while the
    // running check simply answers false.
    EXPECT_EQ(std::uint32_t(n1.StartRuloServices()), 0x8040021Cu);
    EXPECT_EQ(std::uint32_t(n1.StopRuloServices()), 0x8040021Cu);

    FServiceControl sc;
    ASSERT_EQ(sc.ConnectToSCM(L"N1"), 0u);
    // The program path is quoted so that a space in it would not split the service's command line.
    std::wstring path = L"\"" + program_ + L"\"";
    for (const wchar_t* name : {L"QEN", L"RuloComm"}) {
        ASSERT_EQ(sc.InstallService(name, path.c_str(), nullptr, nullptr, SERVICE_DEMAND_START,
                                    nullptr, SERVICE_ERROR_IGNORE),
                  0u);
        // Closes the service but keeps the connection to N1, so the same object can install the
        // next service and later open RuloComm.
        sc.CloseService();
    }
    ASSERT_EQ(n1.StartRuloServices(), 0);
    EXPECT_TRUE(n1.IsRuloRunning());
    EXPECT_EQ(n1.StartRuloServices(), 0);  // already running
    // RuloComm is started directly here so that the following stop has it running. The status
    // check then shows that StopRuloServices covers this service too.
    ASSERT_EQ(sc.OpenServiceHandle(L"RuloComm"), 0u);
    ASSERT_EQ(sc.StartService(), 0u);
    ASSERT_EQ(n1.StopRuloServices(), 0);
    EXPECT_FALSE(n1.IsRuloRunning());
    EXPECT_EQ(status(L"N1", L"RuloComm").currentState, SERVICE_STOPPED);
    EXPECT_EQ(n1.StopRuloServices(), 0);  // nothing left to stop
}

TEST_F(NodeOps, TheNodeLockOfAProcessThatDiedIsFree) {
    // The pipe makes the parent wait until the child has tried to take the lock, so the order of
    // the two attempts does not depend on timing.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child keeps the lock by staying alive in pause. Killing it with SIGKILL means that no
    // destructor and no Unlock can run, so whatever marks the lock on the node is left as it was.
    if (child == 0) {
        NCIMNode holder(L"N1");
        int rc = holder.Lock();
        (void)!::write(ready[1], &rc, sizeof rc);
        ::pause();
        ::_exit(0);
    }
    int rc = -1;
    ASSERT_EQ(::read(ready[0], &rc, sizeof rc), ssize_t(sizeof rc));
    EXPECT_EQ(rc, 0);
    NCIMNode n1(L"N1");
    // While the holder lives, a second process is turned away with the locked status instead of
    // waiting.
    EXPECT_EQ(std::uint32_t(n1.Lock()), NCIM_E_LOCKED);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ::close(ready[0]);
    ::close(ready[1]);
    // The child has been reaped by waitpid before this call, so its process is fully gone and the
    // lock must be granted although it was not released.
    EXPECT_EQ(n1.Lock(), 0);
    EXPECT_EQ(n1.Unlock(), 0);
    // Unlock must remove both files, the lock and the record beside it. They lie below the Windows
    // folder that SetUp entered in the registry of N1.
    std::uint32_t attrs = 0;
    EXPECT_EQ(getAttributes(L"\\\\N1\\C$\\WINDOWS\\system32\\ncim_lock", attrs), kErrFileNotFound);
    EXPECT_EQ(getAttributes(L"\\\\N1\\C$\\WINDOWS\\system32\\ncim_lockedby", attrs),
              kErrFileNotFound);
}
