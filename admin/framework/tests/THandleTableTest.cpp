#include "admin/framework/tests/TestProbes.h"

#include <gtest/gtest.h>

#include <thread>

namespace admin::tests {
namespace {

using com::THandleTable;

class TOtherProbe : public TAutoProbe {};

TEST(THandleTable, ResolvesLiveObjectsOfTheAskedClassOnly)
{
    auto probe = NewAuto<TAutoProbe>();
    auto other = NewAuto<TOtherProbe>();
    auto& table = THandleTable::Instance();
    struct Case {
        uint32_t handle;
        bool asProbe, asBase, asOther;
    } cases[] = {
        {probe->NativeObject(), true, true, false},
        {other->NativeObject(), true, true, true},  // a subclass resolves as its parents
        {0, false, false, false},
        {probe->NativeObject() ^ (1u << THandleTable::kIndexBits), false, false, false},  // wrong generation
        {THandleTable::kIndexMask, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.handle);
        EXPECT_EQ(bool(table.Resolve<TAutoProbe>(c.handle)), c.asProbe);
        EXPECT_EQ(bool(table.Resolve<TBaseObject>(c.handle)), c.asBase);
        EXPECT_EQ(bool(table.Resolve<TOtherProbe>(c.handle)), c.asOther);
    }
    // A resolved handle holds a counted reference.
    auto ref = table.Resolve<TAutoProbe>(probe->NativeObject());
    EXPECT_EQ(ref.Get(), probe.Get());
    EXPECT_EQ(probe->ReferenceCount(), 2);
    ref.Reset();
    EXPECT_EQ(probe->ReferenceCount(), 1);
}

TEST(THandleTable, AFreedHandleIsNotReusedSoon)
{
    auto& table = THandleTable::Instance();
    auto first = NewAuto<TAutoProbe>();
    const uint32_t freed = first->NativeObject();
    first.Reset();
    EXPECT_FALSE(table.Resolve<TBaseObject>(freed));
    // Many objects made after it never get the freed handle back.
    std::vector<com::ComPtr<TAutoProbe>> later;
    for (int i = 0; i < 200; ++i) {
        later.push_back(NewAuto<TAutoProbe>());
        EXPECT_NE(later.back()->NativeObject(), freed);
        EXPECT_NE(later.back()->NativeObject(), 0u);
    }
    EXPECT_FALSE(table.Resolve<TBaseObject>(freed));
}

// Threads create, resolve and free objects at once; every handle resolves
// while its object lives and never after, and nothing is freed twice.
TEST(THandleTable, ConcurrentCreateResolveAndFree)
{
    auto& table = THandleTable::Instance();
    const int destroyedBefore = g_probesDestroyed.load();
    const size_t liveBefore = table.LiveCount();
    std::atomic<uint32_t> lastFreed{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    constexpr int kThreads = 6, kRounds = 300;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; ++i) {
                auto obj = NewAuto<TAutoProbe>();
                const uint32_t h = obj->NativeObject();
                if (table.Resolve<TAutoProbe>(h).Get() != obj.Get()) failures.fetch_add(1);
                // Another thread's freed handle: resolves to nothing or to a live object, never a dead one.
                if (auto stale = table.Resolve<TBaseObject>(lastFreed.load()))
                    if (stale->ReferenceCount() < 1) failures.fetch_add(1);
                obj.Reset();
                lastFreed.store(h);
                if (table.Resolve<TBaseObject>(h)) failures.fetch_add(1);
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(g_probesDestroyed.load(), destroyedBefore + kThreads * kRounds);
    EXPECT_EQ(table.LiveCount(), liveBefore);
}

}  // namespace
}  // namespace admin::tests
