#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "Server/Source/model/TExtensionDirectory.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/model/TICDStaticDetails.h"
#include "Server/Source/model/TICDRealtimeDetails.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/model/TResourceGroup.h"

namespace server {
namespace {

#if BRENVO_LOCK_ORDER_CHECKED

size_t HeldCount() { return lockorder::HeldByThisThread().size(); }

// Locks taken in rank order, a recursive lock entered again under a lock of
// a higher rank, a try_lock against the order and releases out of order all
// pass, and the book of held locks is empty once everything is let go.
TEST(TRankedMutex, InOrderReentryAndTryLockPassAndLeaveNothingHeld)
{
    TRoutingMutex routing;
    TQueueMutex queueA;
    TQueueMutex queueB;
    TRealtimeMutex realtime;
    {
        std::scoped_lock outer(routing);
        std::scoped_lock first(queueA);
        std::scoped_lock sameRank(queueB);  // two queues together: not ordered among themselves
        std::scoped_lock inner(realtime);
        std::scoped_lock reentry(routing);  // held already: cannot block
        EXPECT_EQ(HeldCount(), 4u);
    }
    EXPECT_EQ(HeldCount(), 0u);

    {
        std::scoped_lock held(realtime);
        ASSERT_TRUE(queueA.try_lock());  // a try cannot deadlock
        EXPECT_EQ(HeldCount(), 2u);
        queueA.unlock();
    }
    EXPECT_EQ(HeldCount(), 0u);

    std::unique_lock first(routing);
    std::unique_lock second(queueA);
    first.unlock();  // released before the lock taken after it
    EXPECT_EQ(HeldCount(), 1u);
    second.unlock();
    EXPECT_EQ(HeldCount(), 0u);
    // What another thread holds is not this thread's: it may take any order.
    std::scoped_lock realtimeHere(realtime);
    std::thread([&] { std::scoped_lock other(routing); }).join();
}

// A hold lets the lock go on every way out: an exception thrown under it,
// and an early Release, after which the scope's end does not unlock again.
TEST(TLockHold, AThrowUnderTheHoldLetsTheLockGo)
{
    struct TList {
        TRealtimeMutex Mutex;
        void Lock() { Mutex.lock(); }
        void Unlock() { Mutex.unlock(); }
    } realtime;
    EXPECT_THROW(
        {
            TLockHold hold(realtime);
            throw std::runtime_error("fault under the lock");
        },
        std::runtime_error);
    EXPECT_EQ(HeldCount(), 0u);
    bool takenElsewhere = false;
    std::thread([&] {
        takenElsewhere = realtime.Mutex.try_lock();
        if (takenElsewhere) realtime.Mutex.unlock();
    }).join();
    EXPECT_TRUE(takenElsewhere);

    {
        TLockHold hold(realtime);
        hold.Release();
        EXPECT_EQ(HeldCount(), 0u);
    }
    EXPECT_EQ(HeldCount(), 0u);
}

// Each pair: the lock held, then the lock taken against the order; the
// debug build stops before it can block.
TEST(TRankedMutexDeathTest, ALockTakenAgainstTheOrderIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TQueueMutex queue;
            TRoutingMutex routing;
            std::scoped_lock a(queue);
            std::scoped_lock b(routing);
        },
        "lock order violated: the routing lock taken while this thread holds a queue's lock");
    EXPECT_DEATH(
        {
            TRealtimeMutex realtime;
            TQueueMutex queue;
            std::scoped_lock a(realtime);
            std::scoped_lock b(queue);
        },
        "a queue's lock taken while this thread holds the realtime details' lock");
    EXPECT_DEATH(
        {
            TRoutingMutex routing;
            TLogonLogoutMutex logon;
            std::scoped_lock a(routing);
            std::scoped_lock b(logon);
        },
        "the logon/logout lock taken while this thread holds the routing lock");
    // Inverted through a lock still held underneath a released one.
    EXPECT_DEATH(
        {
            TQueueMutex queue;
            TRealtimeMutex realtime;
            TRoutingMutex routing;
            std::scoped_lock a(queue);
            realtime.lock();
            realtime.unlock();
            std::scoped_lock b(routing);
        },
        "the routing lock taken while this thread holds a queue's lock");
    // A plain mutex taken again by its holder would never return.
    EXPECT_DEATH(
        {
            TRankedMutex<TLockRank::Realtime> plain;
            std::scoped_lock a(plain);
            plain.lock();
        },
        "taken again by the thread that holds it");
}



// The extension directory in the order, on the real objects: taken inside
// the realtime lock and a pool's, re-entered from its own handler, and the
// device list's rank still after it.
TEST(TRankedMutex, TheDirectoryTakenInOrderPasses)
{
    TICDRealtimeDetails realtime;
    TExtensionDirectory directory;
    TPoolMutex pool;
    TDeviceListMutex devices;
    int changes = 0;
    directory.OnChange = [&](TExtensionDirectory& d, bool, const std::string&, TExtensionDirectoryNode*) {
        EXPECT_NE(d.FindByExtension("2001", true), nullptr);
        std::scoped_lock deviceHold(devices);
        ++changes;
    };
    {
        TLockHold rtHold(realtime);
        std::scoped_lock poolHold(pool);
        directory.SetContactExtension("C1", "2001");
    }
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(HeldCount(), 0u);
}

// The directory raises its events with its lock held: a handler reaching
// back for an earlier-ranked lock is caught before it can block, as is the
// directory taken under the device list.
TEST(TRankedMutexDeathTest, ADirectoryLockTakenAgainstTheOrderIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TICDRealtimeDetails realtime;
            TExtensionDirectory directory;
            directory.OnChange = [&](TExtensionDirectory&, bool, const std::string&, TExtensionDirectoryNode*) {
                TLockHold rtHold(realtime);
            };
            directory.SetContactExtension("C1", "2001");
        },
        "the realtime details' lock taken while this thread holds the extension directory's lock");
    EXPECT_DEATH(
        {
            TRoutingMutex routing;
            TExtensionDirectory directory;
            directory.OnRequest = [&](TExtensionDirectory&, TExtensionDirectoryNode*) {
                std::scoped_lock routerHold(routing);
            };
            directory.SetContactExtension("C1", "2001");
        },
        "the routing lock taken while this thread holds the extension directory's lock");
    EXPECT_DEATH(
        {
            TDeviceListMutex devices;
            TExtensionDirectory directory;
            std::scoped_lock deviceHold(devices);
            directory.FindByExtension("2001", true);
        },
        "the extension directory's lock taken while this thread holds the device list's lock");
}

// The list locks in the order, on the lists as the server declares them: a
// client's tapped objects, then the tappers' lists, then the link table the
// tapping broadcast reads; a static configuration list inside the
// directory, then a record's link list; the resource group list inside a
// device pool's lock (a routing pass deciding access for the device it
// took from the pool).
TEST(TRankedMutex, ListLocksTakenInOrderPass)
{
    TICDClientConn client(nullptr);
    TICDAgentDetails agent;
    TRankedSharedMutex<TLockRank::ServerLinks> links;
    TICDStaticDetails details;
    TResourceGroup group;
    TExtensionDirectory directory;
    {
        TLockHold tapped(client.TappedObjects.List());
        TLockHold tappers(agent.TappingConnections);
        std::scoped_lock linksHold(links);
        EXPECT_EQ(HeldCount(), 3u);
    }
    {
        TLockHold directoryHold(directory);
        TLockHold groups(*details.CompletionGroupList);
        TLockHold members(group.Members);
        EXPECT_EQ(HeldCount(), 3u);
    }
    {
        TPoolMutex pool;
        std::scoped_lock poolHold(pool);
        TLockHold groups(*details.ResourceGroupList);
        TLockHold access(*details.ResourceAccessGroupList);
        EXPECT_EQ(HeldCount(), 3u);
    }
    EXPECT_EQ(HeldCount(), 0u);
}

TEST(TRankedMutexDeathTest, AListLockTakenAgainstTheOrderIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TICDAgentDetails agent;
            TRankedSharedMutex<TLockRank::ServerLinks> links;
            std::scoped_lock linksHold(links);
            TLockHold tappers(agent.TappingConnections);
        },
        "a tapping clients list lock taken while this thread holds the client server's link table lock");
    EXPECT_DEATH(
        {
            TICDClientConn client(nullptr);
            TICDAgentDetails agent;
            TLockHold tappers(agent.TappingConnections);
            TLockHold tapped(client.TappedObjects.List());
        },
        "a client's tapped objects list lock taken while this thread holds a tapping clients list lock");
    EXPECT_DEATH(
        {
            TICDStaticDetails details;
            TResourceGroup group;
            TLockHold members(group.Members);
            TLockHold groups(*details.CompletionGroupList);
        },
        "a static configuration list's lock taken while this thread holds a configuration record's link list lock");
    // The start's and the pool report's old walk: a pool taken while the
    // resource group list is held.
    EXPECT_DEATH(
        {
            TICDStaticDetails details;
            TPoolMutex pool;
            TLockHold groups(*details.ResourceGroupList);
            std::scoped_lock poolHold(pool);
        },
        "a device pool's lock taken while this thread holds a static configuration list's lock");
}

#else

TEST(TRankedMutex, ReleaseBuildsAddNothingToTheMutex)
{
    static_assert(sizeof(TRoutingMutex) == sizeof(std::recursive_mutex));
    TRoutingMutex routing;
    TQueueMutex queue;
    std::scoped_lock a(queue);
    std::scoped_lock b(routing);  // unchecked here
    SUCCEED();
}

#endif

// Both holds take their lock once and let it go once, however they end (an
// early Release, then the scope's end); a hold of nothing touches nothing.
TEST(TLockHold, TakesAndLetsGoOnceAndANullHoldHoldsNothing)
{
    struct TCounted {
        int Locks = 0, Unlocks = 0, RouterLocks = 0, RouterUnlocks = 0;
        void Lock() { ++Locks; }
        void Unlock() { ++Unlocks; }
        void LockRouter() { ++RouterLocks; }
        void UnlockRouter() { ++RouterUnlocks; }
    } counted;
    {
        TRouterHold routing(counted);
        TLockHold list(&counted);
        EXPECT_EQ(counted.RouterLocks, 1);
        EXPECT_EQ(counted.Locks, 1);
        EXPECT_EQ(counted.RouterUnlocks + counted.Unlocks, 0);
        routing.Release();
        EXPECT_EQ(counted.RouterUnlocks, 1);
    }
    EXPECT_EQ(counted.RouterLocks, 1);
    EXPECT_EQ(counted.RouterUnlocks, 1);
    EXPECT_EQ(counted.Locks, 1);
    EXPECT_EQ(counted.Unlocks, 1);
    {
        TRouterHold<TCounted> noRouter(nullptr);
        TLockHold<TCounted> noList(nullptr);
        noList.Release();
    }
    EXPECT_EQ(counted.RouterLocks + counted.Locks, 2);
    EXPECT_EQ(counted.RouterUnlocks + counted.Unlocks, 2);
}

}  // namespace
}  // namespace server
