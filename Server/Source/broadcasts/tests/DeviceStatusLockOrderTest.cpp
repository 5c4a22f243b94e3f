// The device status run and an operator's snapshot read the phones' calls,
// which the routing thread changes under its routing lock: run from another
// thread while calls come and go, they must take that lock first (a
// ThreadSanitizer build reports the race, or the inverted lock order,
// otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/core/TRuntimeTimerEventItem.h"
#include "Server/Source/routing/TICDConnectionList.h"
#include "Server/Source/routing/TICDRouteThread.h"

namespace server::testing {
namespace {

TEST(DeviceStatusLockOrder, TheRunAndTheSnapshotReadThePhonesUnderTheRoutingLock)
{
    TBroadcastFixture f;
    f.Broadcasts.InstallHooks(f.Main.Thread.Hooks);
    TICDEnvironment& router = *f.Routing.Env;
    // As the start-up binds them: the thread's routing lock is the router's.
    f.Main.Thread.BindRoutingLock(&router.RouteThread()->RoutingLock());
    // Whether a run holds the routing lock: another thread cannot take it.
    auto& routingLock = f.Routing.Thread().RoutingLock();
    int heldRuns = 0, runs = 0;
    TMainServiceHooks& hooks = f.Main.Thread.Hooks;
    for (auto* hook : {&hooks.BroadcastDeviceStatusChanges, &hooks.ResetDeviceStatusInformation}) {
        *hook = [&, run = *hook] {
            std::thread other([&] {
                if (routingLock.try_lock()) routingLock.unlock();
                else ++heldRuns;
            });
            other.join();
            ++runs;
            run();
        };
    }
    TDeviceQueueItem* phone = f.Routing.Device("2001");
    f.Watch(phone);
    TICDConnectionItem* connection = f.Routing.Connect(f.Routing.Call(41), phone, 3);
    TICDClientConn* op = f.Client(ctOperator);
    f.Broadcasts.BroadcastDP(op, 0x04);

    // Alone first: the run holds the routing lock (no other holder now).
    f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, betDeviceStatus));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(heldRuns, 1);

    std::atomic<bool> done{false};
    std::atomic<int> changes{0};
    // The routing thread: under its routing lock the call leaves and comes
    // back to the phone in another state, and its statistics take the
    // realtime lock inside the routing lock.
    std::thread routing([&] {
        for (int i = 0; !done.load() || i < 50; ++i) {
            {
                std::scoped_lock guard(f.Routing.Thread().RoutingLock());
                if (i % 2 == 0) {
                    phone->Connections->RemoveConnection(connection);
                } else {
                    connection->State = 3 + (i / 2) % 3;
                    phone->Connections->AddConnection(connection);
                }
                TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
                rt.Lock();
                rt.Unlock();
                ++changes;
            }
            std::this_thread::yield();
        }
    });
    // The main service thread's device status event, and the operator
    // leaving and joining again (each join sends the snapshot).
    for (int i = 0; i < 200; ++i) {
        f.Main.Thread.DispatchRuntimeEvent(f.Main.Item(rteBroadcast, betDeviceStatus));
        f.Broadcasts.BroadcastDP(op, i % 2 == 0 ? 0 : 0x04);
    }
    done = true;
    routing.join();
    phone->Connections->AddConnection(connection);  // the phone frees it
    EXPECT_EQ(runs, 201);
    EXPECT_GT(changes.load(), 0);
    // Snapshots and change runs reached the operator.
    EXPECT_GT(f.Sent().size(), 100u);
}

}  // namespace
}  // namespace server::testing
