/*
 * Tests threads that can be interrupted, the running of a child program with its output captured,
 * and the writing of internet shortcut files. Worker counts its steps and records in atomic flags
 * how its loop ended, so the test thread can watch it while it runs. The program tests start a
 * helper from the test binary folder. The shortcut test works on a simulated node and reads the
 * files back from the host folder behind its C: drive.
 */
#include "ncim/ncim_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "ncim/ncim_object.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace fs = std::filesystem;

namespace {

// Steps until told to finish: with interruptible sleeps of its own, or with plain waits that an
// interrupt cannot cut short.
class Worker : public NCIMThread {
public:
    explicit Worker(bool interruptible = true) : interruptible_(interruptible) {}
    void Run() override {
        try {
            while (!finish.load()) {
                if (interruptible_)
                    Sleep(10);
                else
                    plat::sleepMs(10);
                ++steps;
            }
            // Reached only when finish is seen; an interrupt during Sleep jumps past it to the
            // handler, so the two flags are never both set.
            endedNormally = true;
        } catch (const InterruptedException&) {
            interrupted = true;
        }
    }
    std::atomic<bool> finish{false};
    std::atomic<int> steps{0};
    std::atomic<bool> endedNormally{false};
    std::atomic<bool> interrupted{false};

private:
    bool interruptible_;
};

// Polls about once a millisecond for up to 60000 rounds, so a thread that does not end fails the
// test instead of hanging it. The state is read once more at the end, since the loop may stop for
// either reason.
bool endsSoon(NCIMThread& t) {
    for (int i = 0; i < 60000 && t.IsRunning(); ++i) plat::sleepMs(1);
    return !t.IsRunning();
}

std::wstring helper() {
    return plat::fromUtf8((fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testsvc").string());
}

}  // namespace

TEST(NCIMThread, JoinThrowsOnLimitOrInterruptWhileRunGoesOn) {
    // This worker uses plain waits, so the interrupt below cannot end it; only finish does.
    auto* w = new Worker(false);
    EXPECT_NO_THROW(w->Join(10));  // not started: returns at once
    ASSERT_TRUE(w->Start());
    EXPECT_TRUE(w->IsRunning());
    EXPECT_THROW(w->Join(50), InterruptedException);
    EXPECT_TRUE(w->IsRunning());
    w->Interrupt();
    // The pending interrupt makes this wait throw as well, while the worker itself goes on
    // running.
    EXPECT_THROW(w->Join(0), InterruptedException);
    EXPECT_TRUE(w->IsInterrupted());
    EXPECT_TRUE(w->IsRunning());
    w->finish = true;
    EXPECT_TRUE(endsSoon(*w));
    EXPECT_TRUE(w->endedNormally);
    w->Release();  // the thread may still hold its own reference for a moment
}

TEST(NCIMThread, InterruptStopsOnlyThatWorker) {
    auto* a = new Worker;
    auto* b = new Worker;
    ASSERT_TRUE(a->Start());
    ASSERT_TRUE(b->Start());
    a->Interrupt();
    ASSERT_TRUE(endsSoon(*a));
    EXPECT_TRUE(a->interrupted);
    EXPECT_THROW(a->Sleep(1), InterruptedException);  // its event stays set

    // The other worker goes on sleeping and stepping.
    int before = b->steps.load();
    // Ends once three more steps are counted: with before at 5, it waits until steps reaches 8.
    for (int i = 0; i < 60000 && b->steps.load() <= before + 2; ++i) plat::sleepMs(1);
    EXPECT_GT(b->steps.load(), before + 2);
    EXPECT_TRUE(b->IsRunning());
    EXPECT_FALSE(b->IsInterrupted());
    // A sleep that runs its full time reports the timeout code, not 0.
    EXPECT_EQ(b->Sleep(1), plat::kErrWaitTimeout);
    b->finish = true;
    EXPECT_NO_THROW(b->Join(0));
    EXPECT_TRUE(b->endedNormally);
    a->Release();
    b->Release();
}

TEST(NCIMExec, CapturesChildOutputThroughItsOwnPipe) {
    std::wstring out = L"before:";
    int code = NCIM::Exec({helper(), L"--print", L"102400", L"--code", L"7"}, out);
    EXPECT_EQ(code, 7);
    // The 7 characters already in out stay in front, as the output is appended, and all 102400
    // characters of the child must have arrived.
    ASSERT_EQ(out.size(), 7u + 102400u);
    EXPECT_EQ(out.substr(0, 15), L"before:line 0\nl");

    std::wstring unchanged = L"kept";
    EXPECT_EQ(NCIM::Exec({helper(), L"--print", L"0"}, unchanged), 0);
    EXPECT_EQ(unchanged, L"kept");
}

TEST(NCIMExec, ReportsWhatCannotRun) {
    struct Case {
        std::vector<std::wstring> args;
        const wchar_t* message;
    } cases[] = {
        {{}, L"[NCIM::Exec] Exec failed (command name not given)"},
        {{L"no-such-program-here"}, L"[NCIM::Exec] Exec failed (spawnvp failed)"},
    };
    for (const auto& c : cases) {
        std::wstring out;
        try {
            NCIM::Exec(c.args, out);
            ADD_FAILURE() << "no exception";
        } catch (const CNCIMException& e) {
            EXPECT_EQ(e.GetMessage(), c.message);
        }
        EXPECT_TRUE(out.empty());
    }
}

TEST(NCIMShortcut, AddsUrlEndingUnlessPresent) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    ASSERT_EQ(plat::createDirectories(L"C:\\Links"), 0u);
    struct Case {
        // The endings .url and .URL count as present, but the mixed-case .Url does not, so that
        // name gets a second ending.
        const wchar_t* name;
        const char* file;  // what lands in C:\Links
    } cases[] = {
        {L"Help", "Help.url"},
        {L"Site.url", "Site.url"},
        {L"Docs.URL", "Docs.URL"},
        {L"Mixed.Url", "Mixed.Url.url"},
    };
    fs::path links = sim.node(L"MASTER").driveDir(L'C') / "Links";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(NCIMCreateInternetShortcut(L"C:\\Links\\", c.name, L"http://example.test/"), 0);
        std::string body;
        ASSERT_EQ(plat::readFile(plat::fromUtf8(links.string() + "/" + c.file), body), 0u);
        EXPECT_EQ(body, "[InternetShortcut]\r\nURL=http://example.test/\r\n");
    }
    // Nothing outside the folder, and nothing written for a URL with a line break.
    EXPECT_EQ(std::uint32_t(NCIMCreateInternetShortcut(L"C:\\Links", L"..\\Escape", L"http://x/")),
              0x80070057u);
    // 0x80070057 is error 87, invalid parameter, in HRESULT form.
    EXPECT_EQ(std::uint32_t(NCIMCreateInternetShortcut(L"C:\\Links", L"Bad", L"http://x/\r\n[x]")),
              0x80070057u);
    EXPECT_FALSE(fs::exists(links / "Bad.url"));
    // A folder that does not exist gives the file error as an HRESULT.
    EXPECT_EQ(std::uint32_t(NCIMCreateInternetShortcut(L"C:\\Nope", L"x", L"http://x/")),
              0x80070003u);
}
