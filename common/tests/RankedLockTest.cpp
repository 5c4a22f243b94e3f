#include "common/RankedLock.h"
#include "common/model/TListLock.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

namespace ordertest {

// Two programs' orders, each with its own names.
enum class TOuterRank : int { Session = 10, Cache = 20, Log = 30 };
enum class TOtherRank : int { First = 1, Second = 2 };

inline const char* LockRankName(TOuterRank rank) noexcept
{
    switch (rank) {
    case TOuterRank::Session: return "the session lock";
    case TOuterRank::Cache: return "the cache lock";
    case TOuterRank::Log: return "the log lock";
    }
    return "an unranked lock";
}

inline const char* LockRankName(TOtherRank rank) noexcept
{
    return rank == TOtherRank::First ? "the other program's first lock" : "the other program's second lock";
}

using TSessionMutex = common::TRankedRecursiveMutex<TOuterRank::Session>;
using TCacheMutex = common::TRankedMutex<TOuterRank::Cache>;
using TLogMutex = common::TRankedMutex<TOuterRank::Log>;
using TSharedCache = common::TRankedSharedLock<std::shared_mutex, TOuterRank::Cache, false>;

// A generic list's lock, ranked by its owner.
template <TOuterRank Rank>
struct TRankedList : common::TListLock {
    TRankedList() : TListLock(true) { RankAs<Rank>(); }
    void Operation() const { auto g = Guard(); }
};

namespace {

#if BRENVO_LOCK_ORDER_CHECKED

size_t Held() { return common::lockorder::HeldByThisThread<TOuterRank>().size(); }

// In order, two locks of one rank, a recursive lock entered again under a
// later rank, a try_lock against the order and releases out of order all
// pass and leave nothing held; the order of another enumeration is not
// compared with this one's.
TEST(RankedLock, InOrderUseOfOneOrderPassesAndLeavesNothingHeld)
{
    TSessionMutex session;
    TCacheMutex cacheA, cacheB;
    TLogMutex log;
    {
        std::scoped_lock outer(session);
        std::scoped_lock first(cacheA);
        std::scoped_lock sameRank(cacheB);
        std::scoped_lock inner(log);
        std::scoped_lock reentry(session);  // held already: cannot block
        EXPECT_EQ(Held(), 4u);
        EXPECT_TRUE(common::lockorder::HoldsRank(TOuterRank::Cache));
    }
    EXPECT_EQ(Held(), 0u);
    {
        std::scoped_lock later(log);
        ASSERT_TRUE(cacheA.try_lock());  // a try cannot deadlock
        cacheA.unlock();
        common::TRankedMutex<TOtherRank::First> other;  // another order
        std::scoped_lock otherHeld(other);
        EXPECT_EQ(Held(), 1u);
    }
    std::unique_lock first(session);
    std::unique_lock second(cacheA);
    first.unlock();
    EXPECT_EQ(Held(), 1u);
    second.unlock();
    EXPECT_EQ(Held(), 0u);
    EXPECT_FALSE(common::lockorder::HoldsRank(TOuterRank::Cache));
    // What another thread holds is not this thread's.
    std::scoped_lock logHere(log);
    std::thread([&] { std::scoped_lock other(session); }).join();
}

// A reader and a writer of a shared lock both book its rank and leave
// nothing held; a ranked list's lock is booked by its walks and by its own
// operations, and an unranked one by neither.
TEST(RankedLock, SharedLocksAndRankedListsBookTheirRank)
{
    TSessionMutex session;
    TSharedCache shared;
    TLogMutex log;
    {
        std::scoped_lock outer(session);
        std::shared_lock read(shared);
        EXPECT_TRUE(common::lockorder::HoldsRank(TOuterRank::Cache));
        std::scoped_lock inner(log);
        EXPECT_EQ(Held(), 3u);
    }
    {
        std::unique_lock write(shared);
        EXPECT_TRUE(common::lockorder::HoldsRank(TOuterRank::Cache));
    }
    EXPECT_EQ(Held(), 0u);

    TRankedList<TOuterRank::Cache> list;
    list.Lock();
    list.Operation();  // re-entrant under a walk
    EXPECT_TRUE(common::lockorder::HoldsRank(TOuterRank::Cache));
    list.Unlock();
    common::TListLock unranked(true);
    unranked.Lock();
    EXPECT_EQ(Held(), 0u);
    unranked.Unlock();
}

// The debug build stops a lock taken against the order before it blocks,
// naming both locks; also a plain lock taken again by its holder, and a
// lock taken under a later one still held below a released one.
TEST(RankedLockDeathTest, ALockTakenAgainstTheOrderIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TSessionMutex session;
            TCacheMutex cache;
            std::scoped_lock a(cache);
            std::scoped_lock b(session);
        },
        "lock order violated: the session lock taken while this thread holds the cache lock");
    EXPECT_DEATH(
        {
            TCacheMutex cache;
            TLogMutex log;
            TSessionMutex session;
            std::scoped_lock a(cache);
            log.lock();
            log.unlock();
            std::scoped_lock b(session);
        },
        "the session lock taken while this thread holds the cache lock");
    EXPECT_DEATH(
        {
            TCacheMutex cache;
            std::scoped_lock a(cache);
            cache.lock();
        },
        "the cache lock taken again by the thread that holds it");
    EXPECT_DEATH(
        {
            common::TRankedMutex<TOtherRank::First> first;
            common::TRankedMutex<TOtherRank::Second> second;
            std::scoped_lock a(second);
            std::scoped_lock b(first);
        },
        "the other program's first lock taken while this thread holds the other program's second lock");
}

// A reader taken against the order is caught as a writer is (a reader waits
// for a writer that waits for the reader's thread), and so is an operation
// of a ranked list.
TEST(RankedLockDeathTest, AReaderOrARankedListAgainstTheOrderIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TSharedCache shared;
            TLogMutex log;
            std::scoped_lock a(log);
            std::shared_lock b(shared);
        },
        "lock order violated: the cache lock taken while this thread holds the log lock");
    EXPECT_DEATH(
        {
            TSharedCache shared;
            TSessionMutex session;
            std::shared_lock a(shared);
            std::scoped_lock b(session);
        },
        "the session lock taken while this thread holds the cache lock");
    EXPECT_DEATH(
        {
            TRankedList<TOuterRank::Session> list;
            TCacheMutex cache;
            std::scoped_lock a(cache);
            list.Operation();
        },
        "the session lock taken while this thread holds the cache lock");
}

#else

TEST(RankedLock, ReleaseBuildsAddNothingToTheMutex)
{
    static_assert(sizeof(TCacheMutex) == sizeof(std::mutex));
    static_assert(sizeof(TSessionMutex) == sizeof(std::recursive_mutex));
    TSessionMutex session;
    TCacheMutex cache;
    std::scoped_lock a(cache);
    std::scoped_lock b(session);  // unchecked here
    SUCCEED();
}

#endif

}  // namespace
}  // namespace ordertest
