// One run per node: the second reservation of a node is refused and told who holds it; the
// reservation goes with its holder.
#include "engine/node_reservation.h"

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/sim/builder.h"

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
    ASSERT_EQ(first.acquire(lock, L"MASTER, log folder A", holder), 0u);
    EXPECT_TRUE(holder.empty());
    EXPECT_EQ(second.acquire(lock, L"MASTER, log folder B", holder), plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"MASTER, log folder A");
    EXPECT_FALSE(second.held());

    first.release();
    ASSERT_EQ(second.acquire(lock, L"B", holder), 0u);
    // The new holder's text replaces the longer old one whole.
    EXPECT_EQ(first.acquire(lock, L"C", holder), plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"B");

    // A node that cannot be reached is no reservation.
    NodeReservation third;
    EXPECT_EQ(third.acquire(L"\\\\NOWHERE\\C$\\x\\run.lock", L"D", holder), 53u);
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
    ASSERT_EQ(master.acquire(remote, L"MASTER, log folder A", holder), 0u);
    ASSERT_EQ(half.holdForNodeHalf(remote, L"N1, log folder H"), 0u);
    master.release();  // the master is killed
    EXPECT_EQ(next.acquire(remote, L"MASTER, log folder B", holder), plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"MASTER, log folder A");
    EXPECT_FALSE(next.held());
    // A second half finds the first at work.
    NodeReservation other;
    EXPECT_EQ(other.holdForNodeHalf(remote, L"N1, log folder I"), plat::kErrSharingViolation);

    half.release();  // ended, or died
    ASSERT_EQ(next.acquire(remote, L"MASTER, log folder B", holder), 0u);
    next.release();
    // A half no run holds the node for (the wizard's) names its own run.
    ASSERT_EQ(half.holdForNodeHalf(remote, L"N1, log folder H"), 0u);
    EXPECT_EQ(next.acquire(remote, L"MASTER, log folder C", holder), plat::kErrSharingViolation);
    EXPECT_EQ(holder, L"N1, log folder H");
}

}  // namespace
