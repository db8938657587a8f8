#include "platform/NamedMutex.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ProbeProcess.h"

namespace Kovon::Platform {
namespace {

using Result = NamedMutex::Result;
using Test::kFirstUser;
using Test::kSecondUser;
using Test::Probe;
using Test::ProtectedRegular;
using Test::StartPipe;
using Test::UniqueName;

// Longest name the former abstract-socket naming bound as it was; names on both sides of it.
constexpr std::size_t kShortName = 80;

TEST(NamedMutex, SecondObjectInSameProcessSeesExisting) {
    const std::string name = UniqueName("RT-GA47E_SN_12346789ABC");
    NamedMutex first;
    NamedMutex second;
    ASSERT_EQ(first.Create(name), Result::Created);
    EXPECT_TRUE(first.IsHeld());
    EXPECT_EQ(second.Create(name), Result::AlreadyExists);
    EXPECT_FALSE(second.IsHeld());
    // A holder cannot take a second name, and that refusal changes nothing.
    EXPECT_EQ(first.Create(name + "x"), Result::Failed);
    EXPECT_TRUE(first.IsHeld());

    first.Close();
    EXPECT_FALSE(first.IsHeld());
    EXPECT_EQ(second.Create(name), Result::Created);
    {
        NamedMutex third;
        EXPECT_EQ(third.Create(name), Result::AlreadyExists);
    }
    second.Close();
    second.Close();  // harmless
    {
        NamedMutex scoped;
        EXPECT_EQ(scoped.Create(name), Result::Created);
    }  // the destructor frees the name
    EXPECT_EQ(first.Create(name), Result::Created);
}

// Any text works as a name, and distinct texts never share a mutex: close variants, texts with
// NUL bytes, short and long texts.
TEST(NamedMutex, DistinctNamesAreIndependent) {
    const std::string base = UniqueName("name");
    const std::string longBase = base + std::string(kShortName, 'L');
    const std::vector<std::string> names = {
        base,
        base + "A",
        base + "a",
        base + std::string(1, '\0'),
        base + std::string(1, '\0') + "z",
        base + "/../x",
        base + "\xC3\xA9\xFF",
        base + std::string(kShortName - base.size(), 'm'),
        base + std::string(kShortName - base.size() + 1, 'm'),
        longBase,
        longBase + "1",
        longBase + "2",
        std::string(4096, 'q') + base,
    };
    std::vector<NamedMutex> held(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(held[i].Create(names[i]), Result::Created) << "name " << i;
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        NamedMutex again;
        EXPECT_EQ(again.Create(names[i]), Result::AlreadyExists) << "name " << i;
    }
}

TEST(NamedMutex, NameHeldByAnotherProcessIsFreedWhenItIsKilled) {
    const std::string name = UniqueName("SN_0042");
    StartPipe start;
    Probe holder({"mutex", name}, start.ReadEnd());
    ASSERT_TRUE(holder.Started());
    ASSERT_TRUE(start.Release(1));
    ASSERT_EQ(holder.ReadLine(), "created");

    NamedMutex local;
    EXPECT_EQ(local.Create(name), Result::AlreadyExists);

    holder.Kill();  // SIGKILL: no chance to clean up
    EXPECT_EQ(local.Create(name), Result::Created);

    // And the other way round: a name held here is seen as taken by another process.
    Probe other({"mutex", name}, start.ReadEnd());
    ASSERT_TRUE(start.Release(1));
    EXPECT_EQ(other.ReadLine(), "exists");
}

// Processes in other network namespaces (containers sharing a camera or the host's network)
// are kept apart by the same names.
TEST(NamedMutex, NamesReachAcrossNetworkNamespaces) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces";
    const std::string name = UniqueName("SN_NETNS");
    StartPipe start;
    Probe holder({"mutex", name, "netns"}, start.ReadEnd());
    ASSERT_TRUE(start.Release(1));
    ASSERT_EQ(holder.ReadLine(), "created");
    NamedMutex local;
    EXPECT_EQ(local.Create(name), Result::AlreadyExists);
    holder.Kill();
    ASSERT_EQ(local.Create(name), Result::Created);
    Probe other({"mutex", name, "netns"}, start.ReadEnd());
    ASSERT_TRUE(start.Release(1));
    EXPECT_EQ(other.ReadLine(), "exists");
}

// The lock file that one user created serves every other user, root included.
TEST(NamedMutex, OneLockFileServesEveryUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run probes as two other users";
    const ProtectedRegular protectedRegular;
    if (!protectedRegular.On()) std::printf("note: fs.protected_regular could not be turned on\n");
    const std::string store = NamedMutex::DefaultStoragePath() + "-" + UniqueName("users");
    const std::string name = UniqueName("SN_USERS");
    StartPipe start;
    Probe first({"mutex", name, "uid=" + std::to_string(kFirstUser), "store=" + store}, start.ReadEnd());
    ASSERT_TRUE(start.Release(1));
    EXPECT_EQ(first.ReadLine(), "created");
    Probe second({"mutex", name, "uid=" + std::to_string(kSecondUser), "store=" + store}, start.ReadEnd());
    ASSERT_TRUE(start.Release(1));
    EXPECT_EQ(second.ReadLine(), "exists");
    NamedMutex root(store);
    EXPECT_EQ(root.Create(name), Result::AlreadyExists);
    EXPECT_EQ(root.Create(name + "-free"), Result::Created);
    unlink(store.c_str());
}

}  // namespace
}  // namespace Kovon::Platform
