// One run per node: the second reservation of a node is refused and told who holds it; the
// reservation goes with its holder.
#include "engine/node_reservation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/builder.h"
#include "platform/text.h"

namespace {

TEST(NodeReservation, SecondRunIsRefusedUntilTheFirstLetsGo) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1").drive(L'C', 40_GB, 10_GB);
    const std::wstring lock =
        L"\\\\N1\\C$" + NodeReservation::lockPath(L"C:\\ProgramData\\").substr(2);
    EXPECT_EQ(lock, L"\\\\N1\\C$\\ProgramData\\Calvory\\Mirel\\run.lock");

    NodeReservation first, second;
    std::wstring holder;
    // The folder is made on the way.
    ASSERT_EQ(first.acquire(lock, L"N1", false, L"MASTER, log folder A", holder), 0u);
    EXPECT_TRUE(holder.empty());
    EXPECT_EQ(second.acquire(lock, L"N1", false, L"MASTER, log folder B", holder),
              plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"MASTER, log folder A");
    EXPECT_FALSE(second.held());

    first.release();
    ASSERT_EQ(second.acquire(lock, L"N1", false, L"B", holder), 0u);
    // The new holder's text replaces the longer old one whole.
    EXPECT_EQ(first.acquire(lock, L"N1", false, L"C", holder), plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"B");

    // A node that cannot be reached is no reservation.
    NodeReservation third;
    EXPECT_EQ(third.acquire(L"\\\\NOWHERE\\C$\\x\\run.lock", L"NOWHERE", false, L"D", holder), 53u);
}

// A node half holds its own lock beside the run's while it works, naming the run that started it
// (the holder of the run's lock), else its own run: the node stays busy after its master is gone,
// and is free again once the half lets go.
TEST(NodeReservation, ANodeHalfAtWorkKeepsTheNode) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1").drive(L'C', 40_GB, 10_GB);
    const std::wstring remote = L"\\\\N1\\C$\\ProgramData\\Calvory\\Mirel\\run.lock";
    // The half opens the same files as its node sees them; here through the share as well.
    NodeReservation master, half, next;
    std::wstring holder;
    ASSERT_EQ(master.acquire(remote, L"N1", false, L"MASTER, log folder A", holder), 0u);
    ASSERT_EQ(half.holdForNodeHalf(remote, L"N1, log folder H"), 0u);
    master.release();  // the master is killed
    EXPECT_EQ(next.acquire(remote, L"N1", false, L"MASTER, log folder B", holder),
              plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"MASTER, log folder A");
    EXPECT_FALSE(next.held());
    // A second half finds the first at work.
    NodeReservation other;
    EXPECT_EQ(other.holdForNodeHalf(remote, L"N1, log folder I"), plat::kErrSharingViolation);

    half.release();  // ended, or died
    ASSERT_EQ(next.acquire(remote, L"N1", false, L"MASTER, log folder B", holder), 0u);
    next.release();
    // A half no run holds the node for (the wizard's) names its own run.
    ASSERT_EQ(half.holdForNodeHalf(remote, L"N1, log folder H"), 0u);
    EXPECT_EQ(next.acquire(remote, L"N1", false, L"MASTER, log folder C", holder),
              plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"N1, log folder H");
}

// A half whose master was killed after starting it, before the half took its lock: the run that
// reserved the node last keeps it, by the half's service, until that service has stopped. Then the
// next run reserves it and names itself.
TEST(NodeReservation, AHalfOnItsWayKeepsTheNodeForTheRunThatStartedIt) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1").drive(L'C', 40_GB, 10_GB);
    const std::wstring remote = L"\\\\N1\\C$\\ProgramData\\Calvory\\Mirel\\run.lock";
    // The half's service as its start leaves it: running, its process (this one) alive.
    auto service = [&](int state) {
        std::ofstream(sim.node(L"N1").dir() / "state" / "services.conf")
            << "[service]\nname = daRuzozuvod\ndisplay_name = daRuzozuvod\n"
               "binary_path = \"C:\\Mirel\\daRuzozuvod.exe\"\ntype = 16\nstart_type = 3\n"
               "error_control = 0\naccount = LocalSystem\nstate = "
            << state << "\npid = " << (state == 1 ? 0 : ::getpid()) << "\n";
    };
    NodeReservation master, next;
    std::wstring holder;
    ASSERT_EQ(master.acquire(remote, L"N1", false, L"MASTER, log folder A", holder), 0u);
    service(4);
    master.release();  // killed before its half took the half's lock
    EXPECT_EQ(next.acquire(remote, L"N1", false, L"MASTER, log folder B", holder),
              plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"MASTER, log folder A");
    EXPECT_FALSE(next.held());
    // The refused run leaves the name of the run that started the half for the half to take.
    std::string text;
    ASSERT_EQ(plat::readFile(remote, text), 0u);
    EXPECT_EQ(text, "MASTER, log folder A");

    service(1);  // the half has ended
    ASSERT_EQ(next.acquire(remote, L"N1", false, L"MASTER, log folder B", holder), 0u);
    EXPECT_TRUE(holder.empty());
    ASSERT_EQ(plat::readFile(remote, text), 0u);
    EXPECT_EQ(text, "MASTER, log folder B");
}

// What a lock file holds is the node's text: a holder is named folded into one line and bounded,
// however it was written (terminal sequences, a line of its own, ten megabytes), for either lock.
TEST(NodeReservation, AHolderIsNamedInOneBoundedLine) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1").drive(L'C', 40_GB, 10_GB);
    const std::wstring remote = L"\\\\N1\\C$\\ProgramData\\Calvory\\Mirel\\run.lock";
    struct Case {
        const char* label;
        std::wstring written, named;
    } cases[] = {
        {"escapes and a status line",
         L"X\x1b[31mRED\x1b[0m\r\nMirel: status 0x00000000 The operation completed successfully.",
         L"X [31mRED [0m Mirel: status 0x00000000 The operation completed successfully."},
        {"ten megabytes", std::wstring(10'000'000, L'h'),
         std::wstring(plat::kShownTextLimit, L'h') + L"..."},
    };
    for (const bool half : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (half ? " in nodehalf.lock" : " in run.lock"));
            NodeReservation holder, next;
            std::wstring named;
            if (half)
                ASSERT_EQ(holder.holdForNodeHalf(remote, c.written), 0u);
            else
                ASSERT_EQ(holder.acquire(remote, L"N1", false, c.written, named), 0u);
            EXPECT_EQ(next.acquire(remote, L"N1", false, L"B", named), plat::kErrSharingViolation);
            EXPECT_EQ(named, c.named);
            EXPECT_TRUE(next.failedLock().empty());
        }
    }
}

// A lock that is no file the runs can use refuses the reservation with the file error, naming
// which of the two locks it is; nothing is made in its place.
TEST(NodeReservation, ALockThatIsNoFileIsNamed) {
    plat::SimDomainBuilder sim;
    sim.domain(L"CORP");
    sim.node(L"MASTER").local();
    sim.node(L"N1").drive(L'C', 40_GB, 10_GB);
    const std::wstring remote = L"\\\\N1\\C$\\ProgramData\\Calvory\\Mirel\\run.lock";
    const std::filesystem::path folder =
        sim.node(L"N1").dir() / "drives" / "C" / "ProgramData" / "Calvory" / "Mirel";
    struct Case {
        const char* label;
        const char* file;
        void (*make)(const std::filesystem::path&);
    } cases[] = {
        {"run.lock a folder", "run.lock",
         [](const std::filesystem::path& f) { std::filesystem::create_directories(f / "x"); }},
        {"run.lock a link to nothing", "run.lock",
         [](const std::filesystem::path& f) { std::filesystem::create_symlink("gone", f); }},
        {"nodehalf.lock a folder", "nodehalf.lock",
         [](const std::filesystem::path& f) { std::filesystem::create_directories(f / "x"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        c.make(folder / c.file);
        NodeReservation next;
        std::wstring named;
        const std::uint32_t rc = next.acquire(remote, L"N1", false, L"B", named);
        EXPECT_NE(rc, 0u);
        EXPECT_NE(rc, plat::kErrSharingViolation);
        EXPECT_FALSE(next.held());
        EXPECT_EQ(next.failedLock(), plat::fromUtf8(c.file));
        EXPECT_FALSE(std::filesystem::exists(folder / "gone"));
    }
}

}  // namespace
