/*
 * Takes a stamp, lets this process or a forked child write, and checks whether the stamp still
 * holds. Writes go through writeFileAtomic, which does its own counting, or through a FileChange
 * held directly, which can be stopped halfway. Each test has a domain of its own with two nodes,
 * so a write of one can be told from the other.
 */
#include "platform/sim/changes.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/sim/builder.h"
#include "platform/sim/conf.h"

namespace fs = std::filesystem;
using namespace plat;

namespace {

// Leaves by _exit so that the child runs no destructors, above all not that of sim, which would
// remove the folder the parent still uses. Gives -1 when a signal ended the child.
int inChild(auto&& body) {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ChangeCounts : public ::testing::Test {
protected:
    void SetUp() override {
        sim.node(L"N1");
        sim.node(L"N2");
    }
    fs::path file(const char* node, const char* name) {
        return sim.root() / "nodes" / node / "state" / name;
    }
    ChangeStamp stamp(const wchar_t* node) { return changeStampBeforeCheck(sim.root(), node); }
    SimDomainBuilder sim;
};

TEST_F(ChangeCounts, AWriteOfTheNodeEndsAStamp) {
    ChangeStamp s = stamp(L"N1");
    ASSERT_TRUE(s.domain);
    EXPECT_TRUE(unchangedSince(s));
    ASSERT_TRUE(writeFileAtomic(file("N2", "other.conf"), "x = 1\n"));
    EXPECT_TRUE(unchangedSince(s));
    ASSERT_TRUE(writeFileAtomic(file("N1", "mine.conf"), "x = 1\n"));
    EXPECT_FALSE(unchangedSince(s));

    // Node names ignore case; no stamp is given while a write is in flight.
    s = stamp(L"n1");
    {
        FileChange write(sim.root(), L"N1");
        EXPECT_FALSE(unchangedSince(s));
        EXPECT_FALSE(stamp(L"N1").domain);
    }
    EXPECT_TRUE(stamp(L"N1").domain);

    // A writer that read first knows its own write, unless another one came between.
    s = stamp(L"N1");
    FileChange own(sim.root(), L"N1");
    // With both counts at n, own begins and ends at n, which matches s, so the stamp returned
    // holds n + 1.
    ChangeStamp after = own.end(s);
    ASSERT_TRUE(after.domain);
    EXPECT_TRUE(unchangedSince(after));
    s = after;
    FileChange first(sim.root(), L"N1");
    FileChange second(sim.root(), L"N1");
    second.end();
    // second has already raised the ended count to n + 1, which no longer matches s.
    EXPECT_FALSE(first.end(s).domain);
}

TEST_F(ChangeCounts, OtherProcessesWritesAndAWriterKilledMidWrite) {
    ChangeStamp s = stamp(L"N1");
    ASSERT_TRUE(s.domain);
    ASSERT_EQ(0, inChild([&] { return writeFileAtomic(file("N1", "a.conf"), "x = 1\n") ? 0 : 1; }));
    EXPECT_FALSE(unchangedSince(s));

    // Killed between the two counts: readers of that node check its files from then on.
    ASSERT_EQ(0, inChild([&] {
                  // Never deleted, so no end is counted and the begun count stays one ahead in the
                  // shared file.
                  new FileChange(sim.root(), L"N1");
                  return 0;
              }));
    EXPECT_FALSE(stamp(L"N1").domain);
    ASSERT_TRUE(writeFileAtomic(file("N1", "b.conf"), "x = 1\n"));
    // A complete write adds one to both counts, so the gap of one remains.
    EXPECT_FALSE(stamp(L"N1").domain);
    EXPECT_TRUE(stamp(L"N2").domain);
}

TEST_F(ChangeCounts, ADomainMadeAgainInTheSameFolderStartsAfresh) {
    ChangeStamp s = stamp(L"N1");
    ASSERT_TRUE(s.domain);
    fs::remove(sim.root() / ".changes");
    ChangeStamp fresh = stamp(L"N1");
    ASSERT_TRUE(fresh.domain);
    // No write was counted here: s ends because its mapping was retired when the file was found
    // gone.
    EXPECT_FALSE(unchangedSince(s));
    EXPECT_TRUE(unchangedSince(fresh));
    forgetSimChanges(sim.root());
    EXPECT_FALSE(unchangedSince(fresh));

    // A folder that is no domain gets no file from a writer.
    const fs::path plain = sim.root() / "plain";
    fs::create_directories(plain / "nodes/X");
    ASSERT_TRUE(writeFileAtomic(plain / "nodes/X/f.conf", "x = 1\n"));
    EXPECT_FALSE(fs::exists(plain / ".changes"));
}

}  // namespace
