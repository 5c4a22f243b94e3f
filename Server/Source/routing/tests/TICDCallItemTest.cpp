/*
 * Checks that a call's links to lists, queues, devices and connections are undone consistently,
 * and who frees what when a call goes. Deletion has two steps: DeleteCallOffline marks the call
 * and posts an event, and the call is freed when that event runs or when the environment is
 * destroyed first. The tests write many of the links by hand and then look at both ends.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// An item added under -1 is listed, owned and counted like the others, but a lookup of -1 answers
// null.
TEST(TICDCallList, FindsByIdentifierButNeverMinusOne)
{
    TRoutingFixture f;
    TICDCallItem* anonymous = f.Env->CallList().AddCall(-1);
    TICDCallItem* first = f.Env->CallList().AddCall(7);
    f.Env->CallList().AddCall(7);
    EXPECT_EQ(f.Env->CallList().FindCall(-1), nullptr);
    EXPECT_EQ(f.Env->CallList().FindCall(7), first);
    EXPECT_EQ(first->CallIndex(), 7);  // until the index proper is given
    EXPECT_EQ(anonymous->Owner, &f.Env->CallList());
    EXPECT_EQ(f.Env->CallList().Count(), 3);
}

TEST(TICDCallItem, DeleteCallOfflinePostsOnceAndWaitsForDetectionEvents)
{
    TRoutingFixture f;
    TICDCallItem* call = f.Call(40);
    call->DeleteCallOffline();
    call->DeleteCallOffline();
    EXPECT_TRUE(call->Purge);
    ASSERT_EQ(f.Env->OfflineEvents().Count(), 1);
    // Taken out so that the queue is empty for the second half, which expects 0.
    auto e = f.Env->OfflineEvents().Pop();
    EXPECT_EQ(e->EventType, teDeleteCall);
    EXPECT_EQ(e->Call, call);
    EXPECT_EQ(e->Data.Number, 40);

    TICDCallItem* detected = f.Call(41);
    TTimerEventQueueItem pending(teTransferDetect, f.Env->Now());
    // With a detection event listed, the call is marked but nothing is posted. pending is a local,
    // so it has to leave the list before the test ends.
    SafeListAdd(detected->DetectEvents.get(), &pending);
    detected->DeleteCallOffline();
    EXPECT_TRUE(detected->Purge);
    EXPECT_EQ(f.Env->OfflineEvents().Count(), 0);
    SafeListRemove(detected->DetectEvents.get(), &pending);
}

// A call leaves the call list when its last connection goes and is freed by
// its deletion event; an engine stopped before the routing thread ran that
// event still frees the call. Each call's agent instance counts its call's
// destruction.
int g_freedInstances = 0;
void CountingFree(TQueueAgentDeviceInstance* instance)
{
    ++g_freedInstances;
    TQueueAgentDeviceInstance::Free(instance);
}

// One call waits in its deletion event, the other in the call list. No pass runs, so destroying
// the environment has to free both, and a count of exactly 2 also rules out freeing one twice.
TEST(TICDCallItem, AnEngineStoppedBeforeACallsDeletionRanFreesTheCall)
{
    g_freedInstances = 0;
    TRoutingFixture f;
    TICDCallItem* gone = f.Call(50);
    TICDCallItem* live = f.Call(51);
    for (TICDCallItem* call : {gone, live})
        call->AgentDevice = TAgentInstanceOwner(TQueueAgentDeviceInstance::Create().release(), &CountingFree);
    f.Env->CallList().RemoveCall(gone);
    gone->DeleteCallOffline();
    gone->DeleteCallOffline();  // posted once
    ASSERT_EQ(f.Env->OfflineEvents().Count(), 1);
    f.Env.reset();
    EXPECT_EQ(g_freedInstances, 2);
}

// RouteQueueCallUnassign takes the call out of the queue's list but leaves Queue and RouteAssigned
// set. RouteUnassign must clear them although nothing is left to remove, and must not disturb the
// other waiting call.
TEST(TICDCallItem, RouteUnassignClearsTheRouteEvenWhenNotInTheQueue)
{
    TRoutingFixture f;
    TICDQueue* queue = f.Queue("Sales");
    TICDCallItem* other = f.Waiting(queue, 2, f.Clock.Now());
    TICDCallItem* call = f.Waiting(queue, 1, f.Clock.Now());
    call->RouteQueueCallUnassign();
    EXPECT_EQ(call->Queue, queue);
    EXPECT_TRUE(call->RouteAssigned);
    EXPECT_EQ(queue->Calls, (std::vector<TICDCallItem*>{other}));
    call->RouteUnassign();  // no longer in the list
    EXPECT_EQ(call->Queue, nullptr);
    EXPECT_EQ(call->RouteProcess, rpNone);
    EXPECT_FALSE(call->RouteAssigned);
    EXPECT_EQ(queue->Calls, (std::vector<TICDCallItem*>{other}));
}

// The link runs both ways, so undoing it from the call must clear the device's pointer too.
TEST(TICDCallItem, DistributionUnassignReleasesThePoolDevice)
{
    TRoutingFixture f;
    TICDCallItem* call = f.Call(1);
    TDeviceQueueItem* port = f.Device("5001");
    call->DistributionRouteDevice = port;
    port->DistributionCall = call;
    call->DistributionUnassign();
    EXPECT_EQ(port->DistributionCall, nullptr);
    EXPECT_EQ(call->DistributionRouteDevice, nullptr);
}

TEST(TICDConnectionList, FindLastActiveSkipsPurgedCallsAndTakesTheNearestTheEnd)
{
    TRoutingFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    TICDCallItem* a = f.Call(1);
    TICDCallItem* b = f.Call(2);
    TICDCallItem* c = f.Call(3);
    f.Connect(a, d, 5);
    TICDConnectionItem* held = f.Connect(b, d, 10);
    f.Connect(c, d, 5);
    // c is nearest the end but purged, so the search goes back to b's connection. Lookup by call
    // identifier ignores the mark and still finds c.
    c->Purge = true;
    EXPECT_EQ(d->Connections->FindLastActive(), held);
    EXPECT_EQ(d->Connections->FindCallByIndex(b->CallIndex()), b);
    EXPECT_EQ(d->Connections->FindByCallId(3)->Call, c);
    EXPECT_EQ(d->Connections->FindByState(99), nullptr);
}

TEST(TICDCallItem, FreeingACallLeavesItsConnectionsToTheDevice)
{
    TRoutingFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    TICDCallItem* call = f.Call(1);
    TICDConnectionItem* c = f.Connect(call, d, 5);
    f.Env->CallList().RemoveCall(call);
    delete call;
    EXPECT_EQ(d->Connections->Count(), 1);
    EXPECT_EQ(d->Connections->Item(0), c);
    // The connection outlives its call, so the pointer is cleared before the fixture is torn down.
    c->Call = nullptr;
}

// Both bounds must be passed: 4 retries against 3 after 60001 ms is exhausted, 4 against 4 is not,
// and neither is 4 against 3 at the moment of creation. A limit of 0 answers false even with 4
// retries.
TEST(TICDCallItem, RecoveryIsExhaustedOnlyPastTheIterationsAndAMinute)
{
    TRoutingFixture f;
    TICDCallItem* call = f.Call(1);
    call->RetryCount = 4;
    f.Clock.AdvanceMs(60001);
    EXPECT_TRUE(call->IsRecoveryExhausted(3, f.Env->Now()));
    EXPECT_FALSE(call->IsRecoveryExhausted(0, f.Env->Now()));
    EXPECT_FALSE(call->IsRecoveryExhausted(4, f.Env->Now()));
    EXPECT_FALSE(call->IsRecoveryExhausted(3, call->Created));
}

}  // namespace
}  // namespace server
