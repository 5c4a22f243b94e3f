// The engine's locks carry their rank: a debug build stops a thread that
// takes them against the engine's order before it can deadlock, and the
// routing pass itself, which takes them all, passes the check.
#include <gtest/gtest.h>

#include <mutex>

#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

#if BRENVO_LOCK_ORDER_CHECKED

TEST(TRoutingLockOrderDeathTest, TheRouterTakenUnderAQueueIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            TRoutingFixture f;
            TICDQueue* sales = f.Queue("Sales");
            std::scoped_lock queue(sales->Mutex());
            f.Env->LockRouter();
        },
        "the routing lock taken while this thread holds a queue's lock");
}

// A routing turn takes the routing lock and each queue's on the routing
// thread's own path; offering a waiting call to an idle agent
// takes all of them, in order, and leaves nothing held.
TEST(TRoutingLockOrder, ARoutingTurnTakesTheEnginesLocksInOrder)
{
    TRoutingFixture f;
    f.OpenAccess();
    f.Details.CfgDetails->ACDRedirectionMode = crmDeflect;
    f.Initialize();
    f.Clock.Set(TRoutingFixture::At(10, 0, 30));
    TICDQueue* sales = f.Queue("Sales");
    TDeviceQueueItem* agent = f.Agent(sales, "2001", 1, TRoutingFixture::At(9, 0));
    f.Waiting(sales, 1, TRoutingFixture::At(10, 0));
    f.Route();
    EXPECT_EQ(agent->AgentICDStatus.load(), AG_PROCESSING) << "the call was not offered to the idle agent";
    EXPECT_TRUE(lockorder::HeldByThisThread().empty());
}

#endif

}  // namespace
}  // namespace server
