/*
 * Tests a slot table kept in a storage file that hands out camera indices 1 to 255, lowest free
 * first, and returns 0 when none is left. Table objects opened on the same path share the slots,
 * whether they live in one thread, in several threads or in separate processes. A slot returns to
 * the pool when its holder releases it, destroys its table or is killed. Child processes are Probe
 * objects that wait on a StartPipe until released and then report the index they claimed as a line
 * of text.
 */
#include "platform/CameraIndexTable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/ProbeProcess.h"

namespace Kovon::Platform {
namespace {

using Test::kFirstUser;
using Test::kSecondUser;
using Test::Probe;
using Test::ProtectedRegular;
using Test::StartPipe;
using Test::UniqueName;

class CameraIndexTableTest : public ::testing::Test {
protected:
    // Removes the storage file, so every test starts from an empty table.
    void TearDown() override { unlink(path_.c_str()); }

    // Builds the expected InUse() mask from a list of indices.
    std::bitset<CameraIndexTable::kSlots> Bits(std::initializer_list<int> indices) {
        std::bitset<CameraIndexTable::kSlots> bits;
        for (int index : indices) bits.set(static_cast<std::size_t>(index));
        return bits;
    }

    // A file of its own beside the shared table's.
    const std::string path_ = CameraIndexTable::DefaultStoragePath() + "-" + UniqueName("test");
};

TEST_F(CameraIndexTableTest, ClaimsLowestFreeIndexUntilAllAreTaken) {
    CameraIndexTable table(path_);
    EXPECT_TRUE(table.InUse().none());
    for (int expected = 1; expected <= 255; ++expected) {
        ASSERT_EQ(table.Claim(), expected);
    }
    EXPECT_EQ(table.Claim(), 0);  // never 256 or a wrapped 0..255
    EXPECT_EQ(table.InUse().count(), 255u);
    // Index 0 is never a slot, so a full table counts 255, and a Claim result of 0 can signal that
    // none is free.
    EXPECT_FALSE(table.InUse().test(0));

    EXPECT_TRUE(table.Release(7));
    EXPECT_TRUE(table.Release(3));
    EXPECT_FALSE(table.Release(3));  // no longer held
    EXPECT_FALSE(table.Release(0));
    EXPECT_FALSE(table.InUse().test(3));
    // Freed indices come back lowest first, 3 before 7, after which the table is full again.
    EXPECT_EQ(table.Claim(), 3);
    EXPECT_EQ(table.Claim(), 7);
    EXPECT_EQ(table.Claim(), 0);
}

TEST_F(CameraIndexTableTest, TablesOfOneStorageShareTheSlots) {
    auto first = std::make_unique<CameraIndexTable>(path_);
    CameraIndexTable second(path_);
    EXPECT_EQ(first->Claim(), 1);
    EXPECT_EQ(first->Claim(), 2);
    EXPECT_EQ(second.Claim(), 3);
    EXPECT_FALSE(second.Release(1));  // held by the other table
    EXPECT_EQ(second.InUse(), Bits({1, 2, 3}));

    EXPECT_TRUE(first->Release(1));
    EXPECT_EQ(second.InUse(), Bits({2, 3}));
    first.reset();  // destroying a table frees what it held
    EXPECT_EQ(second.InUse(), Bits({3}));
    EXPECT_EQ(second.Claim(), 1);

    // A different path is an independent table, so its first claim is 1 even though this table
    // holds 3.
    CameraIndexTable elsewhere(path_ + "-other");
    EXPECT_EQ(elsewhere.Claim(), 1);
    unlink((path_ + "-other").c_str());
}

// Threads of one process share a table object: claims from many threads never collide, with
// releases and queries running at the same time.
TEST_F(CameraIndexTableTest, ThreadsOfOneTableNeverShareAnIndex) {
    CameraIndexTable table(path_);
    constexpr int kThreads = 4;
    constexpr int kRounds = 120;  // keeps 240 of the 255 indices
    std::vector<std::vector<int>> claimed(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const int index = table.Claim();
                claimed[static_cast<std::size_t>(t)].push_back(index);
                // Odd rounds give back the index just claimed and record it negated. Each thread
                // therefore keeps 60, and only the positive entries must be unique.
                if (round % 2 == 1) {
                    table.Release(static_cast<std::uint8_t>(index));
                    claimed[static_cast<std::size_t>(t)].back() = -index;
                }
                // Called only to race queries against claims and releases; the result is unused.
                table.InUse();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<int> kept;
    for (const auto& indices : claimed) {
        for (int index : indices) {
            // At most 240 indices are held at once, so a 0 would mean a claim failed while slots
            // were free.
            ASSERT_NE(index, 0);
            if (index > 0) {
                EXPECT_TRUE(kept.insert(index).second) << "index " << index << " twice";
            }
        }
    }
    EXPECT_EQ(kept.size(), static_cast<std::size_t>(kThreads * kRounds / 2));
    EXPECT_EQ(table.InUse().count(), kept.size());
}

// Another process holds index 1. Killing it frees the slot without any Release call, so the next
// claim gets 1 back.
TEST_F(CameraIndexTableTest, SlotOfKilledProcessBecomesFree) {
    StartPipe start;
    Probe holder({"claim", path_}, start.ReadEnd());
    ASSERT_TRUE(holder.Started());
    // Lets exactly one waiting probe go ahead.
    ASSERT_TRUE(start.Release(1));
    ASSERT_EQ(holder.ReadLine(), "index 1");

    CameraIndexTable table(path_);
    EXPECT_EQ(table.Claim(), 2);
    EXPECT_EQ(table.InUse(), Bits({1, 2}));

    holder.Kill();
    EXPECT_EQ(table.InUse(), Bits({2}));
    EXPECT_EQ(table.Claim(), 1);
}

// Processes released at the same moment each claim the lowest index they can take: together they
// must hold exactly 1..N, no index twice.
// The table file that one user created serves every other user, root included, also with
// fs.protected_regular on.
TEST_F(CameraIndexTableTest, OneTableServesEveryUser) {
    // Skipped unless run as root, because the probes run under two other user ids. The file
    // created by the first probe must then serve the second user and root.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run probes as two other users";
    const ProtectedRegular protectedRegular;
    // Without fs.protected_regular the test still runs, only with a note.
    if (!protectedRegular.On()) std::printf("note: fs.protected_regular could not be turned on\n");
    StartPipe start;
    Probe first({"claim", path_, "uid=" + std::to_string(kFirstUser)}, start.ReadEnd());
    ASSERT_TRUE(start.Release(1));
    EXPECT_EQ(first.ReadLine(), "index 1");
    Probe second({"claim", path_, "uid=" + std::to_string(kSecondUser)}, start.ReadEnd());
    ASSERT_TRUE(start.Release(1));
    EXPECT_EQ(second.ReadLine(), "index 2");
    CameraIndexTable root(path_);
    EXPECT_EQ(root.Claim(), 3);
}

// Each round starts 24 probes that claim at the same moment. Their reports must be exactly index 1
// to index 24, and once they are killed a fresh table sees every slot free.
TEST_F(CameraIndexTableTest, ConcurrentProcessesNeverShareAnIndex) {
    constexpr int kProcesses = 24;
    constexpr int kRounds = 3;
    for (int round = 0; round < kRounds; ++round) {
        StartPipe start;
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < kProcesses; ++i) {
            probes.push_back(std::make_unique<Probe>(std::vector<std::string>{"claim", path_}, start.ReadEnd()));
            ASSERT_TRUE(probes.back()->Started());
        }
        ASSERT_TRUE(start.Release(kProcesses));
        std::multiset<std::string> reports;
        for (auto& probe : probes) reports.insert(probe->ReadLine());
        std::multiset<std::string> expected;
        for (int i = 1; i <= kProcesses; ++i) expected.insert("index " + std::to_string(i));
        EXPECT_EQ(reports, expected) << "round " << round;

        for (auto& probe : probes) probe->Kill();
        EXPECT_TRUE(CameraIndexTable(path_).InUse().none()) << "round " << round;
    }
}

}  // namespace
}  // namespace Kovon::Platform
