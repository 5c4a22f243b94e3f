// The call store: which calls count as live, system call membership, and the
// call index drawn from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "Server/Source/routing/TCallStore.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

TEST(TCallStore, LiveCallsAndSystemCallMembership)
{
    TRoutingFixture f;
    TCallStore store(*f.Env);
    TICDCallItem* telephony = store.Calls().AddCall(7);
    // A call of the call list is never taken into the system call list too.
    store.KeepSystemCall(telephony);
    EXPECT_EQ(telephony->Owner, &store.Calls());
    EXPECT_EQ(store.SystemCalls().Count(), 0);

    TICDCallItem* data = store.Calls().AddCall(8);
    store.Calls().RemoveCall(data);
    EXPECT_FALSE(store.IsLiveCall(data, 8));
    store.KeepSystemCall(data);
    store.KeepSystemCall(data);  // kept once
    EXPECT_EQ(store.SystemCalls().Count(), 1);
    EXPECT_EQ(data->Owner, &store.SystemCalls());

    // Live in either list, only under the identifier it carries now.
    EXPECT_TRUE(store.IsLiveCall(telephony, 7));
    EXPECT_TRUE(store.IsLiveCall(data, 8));
    EXPECT_FALSE(store.IsLiveCall(data, 7));
    EXPECT_FALSE(store.IsLiveCall(nullptr, 7));
    TICDCallList::SetCallID(telephony, 100000);
    EXPECT_FALSE(store.IsLiveCall(telephony, 7));
    EXPECT_TRUE(store.IsLiveCall(telephony, 100000));
    EXPECT_EQ(store.FindCall(100000), telephony);
    EXPECT_EQ(store.FindCall(8), nullptr);  // system calls are not the call list's

    store.ForgetSystemCall(data);
    store.ForgetSystemCall(data);  // no longer there: nothing happens
    EXPECT_EQ(data->Owner, nullptr);
    EXPECT_FALSE(store.IsLiveCall(data, 8));
    std::unique_ptr<TICDCallItem> owned(data);
    EXPECT_EQ(store.CallsInOrder(), std::vector<TICDCallItem*>{telephony});
}

TEST(TCallStore, CallIndexesDrawnFromSeveralThreadsAreAllDifferent)
{
    TRoutingFixture f;
    TCallStore store(*f.Env);
    constexpr int kThreads = 4;
    constexpr int kDraws = 500;
    std::vector<std::vector<int32_t>> drawn(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kDraws; ++i) drawn[t].push_back(store.AssignCallIndex(nullptr));
        });
    for (std::thread& t : threads) t.join();
    std::vector<int32_t> all;
    for (const auto& d : drawn) all.insert(all.end(), d.begin(), d.end());
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kDraws));
    EXPECT_EQ(all.front(), 100000);
    EXPECT_EQ(all.back(), 100000 + kThreads * kDraws - 1);
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

}  // namespace
}  // namespace server
