// A queue's agent (or operator) list is read by the statistics runs inside
// the realtime lock, so its lock ranks after the realtime lock: the routing
// thread, which gives a waiting call to an agent that accepts it, lets the
// list go before it raises the agent's new state, whose handler counts it
// under the realtime lock. Held the other way round the two threads could
// wait for each other (a debug build stops at the first inverted take; a
// ThreadSanitizer build reports the inverted order).
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <mutex>
#include <thread>
#include <vector>

#include "Server/Source/broadcasts/tests/AgentListFixture.h"
#include "Server/Source/model/TLockHold.h"
#include "Server/Source/model/TRankedMutex.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "common/tests/TempProgramFolder.h"

namespace server::testing {
namespace {

#if BRENVO_LOCK_ORDER_CHECKED

// The engine's own locks taken against the order, one case each: the
// thread stops before it can block, naming both locks.
TEST(AgentListLockOrderDeathTest, ALockTakenAgainstTheOrderIsCaught)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each child makes the fixture's folders and dies with them: they go
    // with this scope's folder.
    common::testsupport::TScopedTempDir temp;
    struct TCase {
        const char* Name;
        void (*Inverted)(TBroadcastFixture&);
        const char* Message;
    };
    const TCase cases[] = {
        {"the realtime lock under an agent list",
         [](TBroadcastFixture& f) {
             std::scoped_lock list(f.Routing.Queue("QUE000001")->Agents.Mutex());
             f.Main.Thread.RealtimeDetails->Lock();
         },
         "the realtime details' lock taken while this thread holds a queue's agent list lock"},
        {"an agent list under a pool",
         [](TBroadcastFixture& f) {
             TICDQueue* sales = f.Routing.Queue("QUE000001");
             TDeviceDistributionList pool(f.Routing.Env.get());
             TLockHold poolHold(pool);
             sales->Agents.Lock();
         },
         "a queue's agent list lock taken while this thread holds a device pool's lock"},
        {"a pool under the device list",
         [](TBroadcastFixture& f) {
             TDeviceDistributionList pool(f.Routing.Env.get());
             TLockHold devicesHold(f.Routing.Env->DeviceList());
             pool.Lock();
         },
         "a device pool's lock taken while this thread holds the device list's lock"},
        {"a queue under the device list",
         [](TBroadcastFixture& f) {
             TICDQueue* sales = f.Routing.Queue("QUE000001");
             TLockHold devicesHold(f.Routing.Env->DeviceList());
             sales->Lock();
         },
         "a queue's lock taken while this thread holds the device list's lock"},
    };
    for (const TCase& c : cases) {
        EXPECT_DEATH(
            {
                TBroadcastFixture f;
                c.Inverted(f);
            },
            c.Message)
            << c.Name;
    }
}

#endif

// Each queue kind with a list: its agent (or operator) accepts the waiting
// call while another thread runs the statistics broadcasts over the same
// list; the call is given, the new state reaches the realtime statistics,
// and every run finishes.
TEST(AgentListLockOrder, AnAcceptedCallIsGivenWhileTheStatisticsRunsReadTheList)
{
    TAgentListFixture f;
    TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
    const common::TDateTime now = f.Routing.Clock.Now();
    TICDQueue* sales = f.Routing.Queue("QUE000001");
    TConsoleQueue* reception = nullptr;
    TServiceQueue* service = nullptr;
    {
        std::scoped_lock guard(f.Routing.Thread().RoutingLock());
        reception = static_cast<TConsoleQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000002", qtConsole));
        service = static_cast<TServiceQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000003", qtService));
    }
    f.Counted(sales, 0);
    f.Counted(reception, 4);
    f.Counted(service, 5);
    struct TCase {
        const char* Name;
        TBaseQueue* Queue;
        TDeviceQueueItem* Device;
        int32_t CallId;
    };
    const TCase cases[] = {
        {"ICD agent", sales, f.Routing.Agent(sales, "2001", 1, common::IncMilliSeconds(now, -60000)), 1},
        {"console operator", reception, f.Operator(reception->Operators, "3001", true)->Device, 2},
        {"service operator", service, f.Operator(service->Operators, "3002", true)->Device, 3},
    };
    std::vector<TRealtimeHandlingItem*> stats;
    std::vector<TICDCallItem*> calls;
    for (const TCase& c : cases) {
        stats.push_back(f.LogOn(c.Device));
        calls.push_back(f.Routing.Waiting(c.Queue, c.CallId, common::IncMilliSeconds(now, -20000)));
    }
    f.Broadcasts.BroadcastDP(f.Client(ctSupervisor), 0x20);

    std::atomic<bool> done{false};
    std::atomic<int> runs{0};
    std::thread statistics([&] {
        while (!done.load() || runs.load() < 3) {
            f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, betFullSummary));
            ++runs;
            std::this_thread::yield();
        }
    });
    for (size_t i = 0; i < std::size(cases); ++i) f.Accept(cases[i].Queue, cases[i].Device, calls[i]->CallIndex());
    done = true;
    statistics.join();

    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].Name);
        EXPECT_EQ(calls[i]->RouteProcess, rpSystemAllocation);
        EXPECT_EQ(cases[i].Device->AgentICDStatus.load(), AG_PROCESSING);
        TLockHold rtHold(rt);
        EXPECT_EQ(stats[i]->Current_ICD_Status, AG_PROCESSING) << "the new state did not reach the statistics";
    }
    EXPECT_GE(runs.load(), 3);
    if constexpr (lockorder::kChecked) EXPECT_TRUE(lockorder::HeldByThisThread().empty());
}

}  // namespace
}  // namespace server::testing
