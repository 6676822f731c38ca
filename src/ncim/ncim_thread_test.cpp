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

// Sleeps in steps until told to finish or interrupted; counts its steps.
class Worker : public NCIMThread {
public:
    void Run() override {
        try {
            while (!finish.load()) {
                Sleep(10);
                ++steps;
            }
            endedNormally = true;
        } catch (const InterruptedException&) {
            interrupted = true;
        }
    }
    std::atomic<bool> finish{false};
    std::atomic<int> steps{0};
    std::atomic<bool> endedNormally{false};
    std::atomic<bool> interrupted{false};
};

std::wstring helper() {
    return plat::fromUtf8((fs::path(MIREL_TEST_BINARY_ROOT) / "bin" / "mirel-testsvc").string());
}

}  // namespace

TEST(NCIMThread, JoinLimitThrowsWhileRunGoesOn) {
    auto* w = new Worker;
    EXPECT_NO_THROW(w->Join(10));  // not started: returns at once
    ASSERT_TRUE(w->Start());
    EXPECT_TRUE(w->IsRunning());
    EXPECT_THROW(w->Join(50), InterruptedException);
    EXPECT_TRUE(w->IsRunning());
    EXPECT_FALSE(w->IsInterrupted());
    w->finish = true;
    EXPECT_NO_THROW(w->Join(0));
    EXPECT_FALSE(w->IsRunning());
    EXPECT_TRUE(w->endedNormally);
    EXPECT_EQ(w->Release(), 0);
}

TEST(NCIMThread, InterruptStopsOnlyThatWorker) {
    auto* a = new Worker;
    auto* b = new Worker;
    ASSERT_TRUE(a->Start());
    ASSERT_TRUE(b->Start());
    a->Interrupt();
    EXPECT_THROW(a->Join(0), InterruptedException);  // its own event is set
    EXPECT_TRUE(a->IsInterrupted());

    // The other worker goes on sleeping and stepping.
    int before = b->steps.load();
    for (int i = 0; i < 5000 && b->steps.load() <= before + 2; ++i) plat::sleepMs(1);
    EXPECT_GT(b->steps.load(), before + 2);
    EXPECT_THROW(b->Join(1), InterruptedException);  // only the time limit
    EXPECT_TRUE(b->IsRunning());
    EXPECT_FALSE(b->IsInterrupted());
    EXPECT_EQ(b->Sleep(1), plat::kErrWaitTimeout);  // b's event is not set

    b->finish = true;
    b->Join(0);
    EXPECT_TRUE(b->endedNormally);
    // a's run ends by the interrupt; its event stays set, so every later sleep throws.
    for (int i = 0; i < 1000 && a->IsRunning(); ++i) plat::sleepMs(1);
    EXPECT_TRUE(a->interrupted);
    EXPECT_THROW(a->Sleep(1), InterruptedException);
    a->Release();
    b->Release();
}

TEST(NCIMExec, CapturesChildOutputThroughItsOwnPipe) {
    std::wstring out = L"before:";
    int code = NCIM::Exec({helper(), L"--print", L"102400", L"--code", L"7"}, out);
    EXPECT_EQ(code, 7);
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
    EXPECT_EQ(std::uint32_t(NCIMCreateInternetShortcut(L"C:\\Links", L"Bad", L"http://x/\r\n[x]")),
              0x80070057u);
    EXPECT_FALSE(fs::exists(links / "Bad.url"));
    // A folder that does not exist gives the file error as an HRESULT.
    EXPECT_EQ(std::uint32_t(NCIMCreateInternetShortcut(L"C:\\Nope", L"x", L"http://x/")),
              0x80070003u);
}
