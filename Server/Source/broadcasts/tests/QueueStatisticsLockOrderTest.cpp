// The statistics and wallboard runs read the queues' waiting calls and
// agents, which the routing thread changes under its routing lock; the
// routing thread takes the realtime lock inside a queue's lock (a queued
// call given to an agent notifies the agent's state). A run holds the
// realtime lock, so it must take the routing lock before it and no queue's
// lock inside it: otherwise the two threads wait for each other (a
// ThreadSanitizer build reports the inverted lock order).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TICDRouteThread.h"
#include "common/protocol/StatisticsRecords.h"

namespace server::testing {
namespace {

TEST(QueueStatisticsLockOrder, TheRunsReadTheQueuesUnderTheRoutingLockAndNoQueueLockInsideTheRealtimeLock)
{
    TBroadcastFixture f;
    f.Broadcasts.Clock = &f.Routing.Clock;
    f.Broadcasts.InstallHooks(f.Main.Thread.Hooks);
    TICDEnvironment& router = *f.Routing.Env;
    // As the start-up binds them: the thread's routing lock is the router's.
    f.Main.Thread.BindRoutingLock(&router.RouteThread()->RoutingLock());
    TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;

    // A queue with an agent and a call waiting for 42 s, and its entry.
    TICDQueue* queue = f.Routing.Queue("QUE000001");
    const common::TDateTime now = f.Routing.Clock.Now();
    f.Routing.Agent(queue, "2001", 1, now);
    f.Routing.Waiting(queue, 1, common::IncMilliSeconds(now, -42000));
    auto entry = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
    entry->Reference = queue->QueueRef;
    entry->Queue = queue;
    rt.DeliveryLists[0]->Add(std::move(entry));
    // One supervisor in the status, agent wallboard, wallboard and full
    // statistics audiences.
    f.Broadcasts.BroadcastDP(f.Client(ctSupervisor), 0x02 | 0x08 | 0x10 | 0x20);

    // Each run, seen from another thread: the routing lock is held.
    auto& routingLock = f.Routing.Thread().RoutingLock();
    int runs = 0, underRouting = 0;
    TMainServiceHooks& hooks = f.Main.Thread.Hooks;
    for (auto* hook : {&hooks.SendStatusStatisticsBroadcast, &hooks.SendAgentWallboardBroadcast,
                       &hooks.SendWallboardBroadcast, &hooks.SendFullStatisticsBroadcast}) {
        *hook = [&, run = *hook] {
            std::thread other([&] {
                if (routingLock.try_lock()) routingLock.unlock();
                else ++underRouting;
            });
            other.join();
            ++runs;
            run();
        };
    }
    const int32_t kinds[] = {betStatusSummary, betAgent, betWallboard, betFullSummary};
    for (int32_t kind : kinds) f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, kind));
    ASSERT_EQ(runs, 4);
    // Checked before the threads below meet: with the old order they could
    // wait for each other for ever.
    ASSERT_EQ(underRouting, 4);
    // A run does not wait for a queue's lock, held here by another thread
    // as a routing pass holds it.
    {
        std::promise<void> held;
        std::atomic<bool> release{false};
        std::thread holder([&] {
            std::scoped_lock guard(queue->Mutex());
            held.set_value();
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        held.get_future().wait();
        auto run = std::async(std::launch::async, [&] {
            f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, betWallboard));
            f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, betFullSummary));
        });
        const bool finished = run.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        release = true;
        holder.join();
        run.wait();
        EXPECT_TRUE(finished) << "a run waited for the queue's lock";
    }
    // The longest wait is still read from the queue's calls.
    bool longestWait = false;
    for (const TSent& s : f.Sent()) {
        common::TWallboardQueueRecord w;
        if (common::DecodeWallboardQueueRecord(s.Record, w)) longestWait = longestWait || w.CurrentLongestWait == 42;
    }
    EXPECT_TRUE(longestWait);

    // The routing thread's order, alongside: the routing lock, a queue's
    // lock, then the realtime lock, as a queued call given to an agent
    // takes them. The runs and the summary refresh go on meanwhile.
    std::atomic<bool> done{false};
    std::atomic<int> passes{0};
    std::thread routing([&] {
        for (int i = 0; !done.load() || i < 50; ++i) {
            {
                std::scoped_lock guard(routingLock);
                std::scoped_lock queueGuard(queue->Mutex());
                rt.Lock();
                rt.Unlock();
                ++passes;
            }
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 100; ++i) {
        for (int32_t kind : kinds) f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, kind));
        f.Broadcasts.SummaryRefresh();
    }
    done = true;
    routing.join();
    EXPECT_EQ(runs, 406);
    EXPECT_GT(passes.load(), 0);
}

}  // namespace
}  // namespace server::testing
