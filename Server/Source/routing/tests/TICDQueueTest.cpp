/*
 * Drives ICD queues through routing passes, started by hand, against a manual clock. A test sets
 * up queues, agents and waiting calls, runs a pass, then reads the result from three places: the
 * requests recorded by the driver, the teNewCall events left in the FIFO, and the state of the
 * calls and devices. Because the clock moves only when a test moves it, idle times, waits and
 * timer expiries are exact. Several tests repeat the same scene under two routing modes, since
 * these take different paths through the code.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

// A fixture routing ICD queues of the given routing mode, with deflection.
struct TQueueFixture : TRoutingFixture {
    // The mode and the redirection setting are written before Initialize, so they are in place
    // when the environment starts up. The clock ends at 10:00:30, which gives a call that arrived
    // at 10:00:00 a wait of 30 seconds.
    explicit TQueueFixture(const char* mode = "")
    {
        OpenAccess();
        Details.Queue_Priority_Ind = mode;
        Details.CfgDetails->ACDRedirectionMode = crmDeflect;
        Initialize();
        Clock.Set(At(10, 0, 30));
    }
    // Returns the matching driver requests in the order they were recorded. The record is not
    // cleared between passes, so tests that route twice compare running totals or look at the last
    // entry.
    std::vector<std::string> Requests(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& c : Driver->Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    // The teNewCall events of the FIFO: (call id, target queue, reason).
    std::vector<std::tuple<int32_t, std::string, int64_t>> Moves()
    {
        // This empties the FIFO and drops events of other types, so a second call returns just the
        // moves made since the first.
        std::vector<std::tuple<int32_t, std::string, int64_t>> out;
        while (auto e = Env->OfflineEvents().Pop())
            if (e->EventType == teNewCall) out.emplace_back(e->Call->CallID, e->Queue->QueueRef, e->Data.Number);
        return out;
    }
    static TRouteDestination To(TBaseQueue* queue)
    {
        TRouteDestination d;
        d.Kind = rdtQueue;
        d.Queue = queue;
        return d;
    }
};

using TMoves = std::vector<std::tuple<int32_t, std::string, int64_t>>;

TEST(TICDQueue, LongestIdleAgentsTakeTheCallsInQueueOrder)
{
    TQueueFixture f;
    TICDQueue* sales = f.Queue("Sales");
    f.Agent(sales, "2001", 1, At(9, 0));
    f.Agent(sales, "2002", 1, At(9, 5));
    TDeviceQueueItem* third = f.Agent(sales, "2003", 1, At(9, 10));
    f.Waiting(sales, 1, At(10, 0, 0));
    f.Waiting(sales, 2, At(10, 0, 2));
    f.Route();
    // Call 1 has waited longest and goes to 2001, idle since 9:00; call 2 goes to 2002, idle since
    // 9:05. The third agent is left over and stays ready.
    EXPECT_EQ(f.Requests("DeflectCall"), (std::vector<std::string>{"DeflectCall(1,2001)", "DeflectCall(2,2002)"}));
    EXPECT_EQ(third->AgentICDStatus.load(), AG_READY);
    EXPECT_EQ(f.Device("2001")->AgentICDStatus.load(), AG_PROCESSING);
    // Each call was offered once: nothing more on the next pass.
    f.Route();
    EXPECT_EQ(f.Requests("DeflectCall").size(), 2u);
}

TEST(TICDQueue, LowestSkillLevelServedFirstWhateverTheIdleTime)
{
    TQueueFixture f;
    TICDQueue* sales = f.Queue("Sales");
    // With this distribution the skill level is compared before the idle time: 2002 at level 1
    // wins over 2001 at level 3, although 2001 has been idle since 8:00.
    sales->Agents.DistributionType = distTerminal;
    f.Agent(sales, "2001", 3, At(8, 0));
    f.Agent(sales, "2002", 1, At(9, 30));
    f.Waiting(sales, 1, At(10, 0, 0));
    f.Route();
    EXPECT_EQ(f.Requests("DeflectCall"), (std::vector<std::string>{"DeflectCall(1,2002)"}));
    f.Waiting(sales, 2, At(10, 0, 1));  // 2002 is busy with the first call
    f.Route();
    EXPECT_EQ(f.Requests("DeflectCall").back(), "DeflectCall(2,2001)");
}

TEST(TICDQueue, EmergencyComesBeforeOutOfHoursInBothPaths)
{
    for (const char* mode : {"Y", ""}) {
        TQueueFixture f(mode);
        TICDQueue* sales = f.Queue("Sales");
        TICDQueue* emergency = f.Queue("Emergency");
        TICDQueue* night = f.Queue("Night");
        f.Agent(sales, "2001", 1, At(9, 0));
        sales->Emergency = true;
        // Both redirections are given a destination, so the result depends on which one is tested
        // first. The idle agent shows that redirection also comes before allocation, as no call is
        // deflected to 2001.
        sales->EmergencyDestination = TQueueFixture::To(emergency);
        sales->OutOfHours = true;
        sales->OutOfHoursDestination = TQueueFixture::To(night);
        f.Waiting(sales, 1, At(10, 0, 0));
        f.Waiting(sales, 2, At(10, 0, 1));
        f.Route();
        EXPECT_EQ(f.Moves(), (TMoves{{1, "Emergency", 7}, {2, "Emergency", 7}})) << "mode " << mode;
        EXPECT_TRUE(sales->Calls.empty());
        EXPECT_TRUE(f.Requests("DeflectCall").empty());
    }
}

TEST(TICDQueue, MaximumWaitCountsSecondsWithTheQueuesFactor)
{
    for (const char* mode : {"Y", ""}) {
        TQueueFixture f(mode);
        TICDQueue* sales = f.Queue("Sales");
        TICDQueue* overflow = f.Queue("Overflow");
        sales->OverflowDelay = 60;
        sales->MaxWaitDestination = TQueueFixture::To(overflow);
        f.Agent(sales, "2001", 1, At(9, 0));
        // The clock is set first, and the arrival times are then counted back from it: waits of
        // 60, 59.7 and 30 seconds.
        f.Clock.Set(At(10, 1, 0));
        f.Waiting(sales, 1, common::IncMilliSeconds(At(10, 1, 0), -60000));
        // The limit works out at 0.00069 days, about 59.6 seconds, so a wait of 59.7 seconds is
        // already over it. Exact day arithmetic would put the limit at 60 seconds and leave this
        // call in the queue.
        f.Waiting(sales, 2, common::IncMilliSeconds(At(10, 1, 0), -59700));  // past 60 x 1.15e-5 days
        f.Waiting(sales, 3, common::IncMilliSeconds(At(10, 1, 0), -30000));
        f.Route();
        EXPECT_EQ(f.Moves(), (TMoves{{1, "Overflow", 1}, {2, "Overflow", 1}})) << "mode " << mode;
        // The call below the limit is not held up by the two that move: it reaches the agent in
        // the same pass.
        EXPECT_EQ(f.Requests("DeflectCall"), (std::vector<std::string>{"DeflectCall(3,2001)"})) << "mode " << mode;
    }
}

TEST(TICDQueue, MaximumLimitCountsPositionsOfAllCalls)
{
    TQueueFixture f("Y");
    TICDQueue* sales = f.Queue("Sales");
    TICDQueue* overflow = f.Queue("Overflow");
    sales->MaxCallThreshold = 3;
    sales->MaxLimitDestination = TQueueFixture::To(overflow);
    for (int i = 1; i <= 5; ++i) f.Waiting(sales, i, At(10, 0, i));
    // An offered call still takes up a position. Calls 4 and 5 therefore stand beyond the
    // threshold of 3; if call 2 were skipped, call 4 would be third and would stay.
    sales->Calls[1]->RouteProcess = rpSystemAllocation;  // already offered to an agent
    f.Route();
    EXPECT_EQ(f.Moves(), (TMoves{{4, "Overflow", 2}, {5, "Overflow", 2}}));
    EXPECT_EQ(sales->Calls.size(), 3u);
}

TEST(TICDQueue, RefusedAgentDoesNotStopThePass)
{
    TQueueFixture f("Y");
    auto access = std::make_unique<TResourceAccessGroup>();
    access->Access_Group_Unique = "AGR";
    access->Access_Group_Flow_Type = "R";
    auto group = std::make_unique<TResourceGroup>();
    group->Resource_Group_Unique = "RG2";
    // The group keeps a raw pointer to the access group. Moving the unique_ptr into the list below
    // hands over ownership without moving the object, so the pointer stays valid as long as the
    // list holds it.
    group->AccessGroup = access.get();
    f.Details.ResourceAccessGroupList->AddOrReplaceObject("AGR", std::move(access));
    f.Details.ResourceGroupList->AddOrReplaceObject("RG2", std::move(group));
    TICDQueue* sales = f.Queue("Sales");
    f.Agent(sales, "2001", 1, At(9, 0));
    // The oldest call is the restricted one, so the pass meets the refusal first and has to carry
    // on to reach call 2. Call 1 then goes on waiting in its place.
    f.Waiting(sales, 1, At(10, 0, 0))->InboundInfo->CallResourceGroup = "RG2";  // may reach RG2 only
    f.Waiting(sales, 2, At(10, 0, 1));
    f.Route();
    EXPECT_EQ(f.Requests("DeflectCall"), (std::vector<std::string>{"DeflectCall(2,2001)"}));
    EXPECT_EQ(sales->Calls[0]->RouteProcess, rpAwaitingAllocation);
}

TEST(TICDQueue, PriorityModeHGivesAQueueBelowTheTopOneCallPerPass)
{
    TQueueFixture f("H");
    // Two calls and two idle agents would allow both offers at once; it is the queue's priority of
    // 10 in mode H that spreads them over two passes.
    TICDQueue* sales = f.Queue("Sales", 10);
    f.Agent(sales, "2001", 1, At(9, 0));
    f.Agent(sales, "2002", 1, At(9, 1));
    f.Waiting(sales, 1, At(10, 0, 0));
    f.Waiting(sales, 2, At(10, 0, 1));
    f.Route();
    EXPECT_EQ(f.Requests("DeflectCall").size(), 1u);
    f.Route();
    EXPECT_EQ(f.Requests("DeflectCall").size(), 2u);
}

TEST(TICDQueue, OutOfHoursWithoutDestinationStopsOnlyTheCallPriorityPath)
{
    // Without a destination there is nowhere to send the call. Mode "Y" then offers it to the
    // agent as usual, while the empty mode holds it in the queue.
    for (const auto& [mode, offered] : {std::pair{"Y", 1u}, std::pair{"", 0u}}) {
        TQueueFixture f(mode);
        TICDQueue* sales = f.Queue("Sales");
        sales->OutOfHours = true;
        f.Agent(sales, "2001", 1, At(9, 0));
        f.Waiting(sales, 1, At(10, 0, 0));
        f.Route();
        EXPECT_EQ(f.Requests("DeflectCall").size(), offered) << "mode " << mode;
    }
}

TEST(TICDQueue, RedirectionOutcomes)
{
    TQueueFixture f;
    TICDQueue* sales = f.Queue("Sales");
    TICDQueue* data = f.Queue("Data");
    data->MediaSet = MediaBit(mptData) | MediaBit(mptState);
    TRouteDestination device;
    device.Kind = rdtDevice;
    device.SetDestination("2999");
    // Starts as rdoMoved so that the first check can pass only if the call really writes the
    // outcome.
    TRouteOutcome outcome = rdoMoved;

    TICDCallItem* call = f.Waiting(sales, 1, At(10, 0, 0));
    call->RedirectionAssignment = raeOffline;
    sales->RouteDestinationCall(device, call, outcome, rsrOther);
    EXPECT_EQ(outcome, rdoOfflinePending);
    call->RedirectionAssignment = raeCall;
    sales->RouteDestinationCall(device, call, outcome, rsrOther);
    EXPECT_EQ(outcome, rdoBusy);
    // A pending assignment is answered before the media is looked at, so it has to be cleared for
    // the media check to be reached.
    call->RedirectionAssignment = raeNone;
    call->CallMedia = mptData;
    sales->RouteDestinationCall(device, call, outcome, rsrOther);
    EXPECT_EQ(outcome, rdoInvalidMedia);
    // The data call refused for a device is accepted by a queue whose MediaSet includes mptData.
    // The call changes queue at once, before its teNewCall event is handled.
    TRouteDestination toData = TQueueFixture::To(data);
    sales->RouteDestinationCall(toData, call, outcome, rsrOflowExternal);
    EXPECT_EQ(outcome, rdoMoved);
    EXPECT_EQ(f.Moves(), (TMoves{{1, "Data", 6}}));
    EXPECT_EQ(call->Queue, data);
    EXPECT_TRUE(sales->Calls.empty());

    // A second failed delivery to the same device waits for the retry delay.
    f.Details.CfgDetails->DeviceRouteFailRetryDelay = 2000;
    TICDCallItem* failed = f.Waiting(sales, 2, At(10, 0, 0));
    // The failed status together with the same destination makes this a repeat delivery. The call
    // is stored offline with a timer 2000 ms ahead instead of being sent again straight away.
    failed->RedirectionStatus = rseEnquiryFailed;
    failed->RedirectionDestination = "2999";
    sales->RouteDestinationCall(device, failed, outcome, rsrOther);
    EXPECT_EQ(outcome, rdoStoredOffline);
    EXPECT_EQ(failed->RedirectionAssignment, raeOffline);
    ASSERT_EQ(failed->TimerEventType, teOfflineExpiry);
    EXPECT_EQ(common::MilliSecondsBetween(failed->TimerEvent->Expiry, f.Clock.Now()), 2000);
}

TEST(TICDQueue, WrapUpThenCompletionThenReady)
{
    TQueueFixture f;
    TICDQueue* sales = f.Queue("Sales");
    sales->DefAgentWrapUpTime = 5000;
    sales->DefAgentCompletionTime = 8000;
    TDeviceQueueItem* agent = f.Agent(sales, "2001", 1, At(9, 0));
    TICDCallItem* call = f.Waiting(sales, 1, At(10, 0, 0));
    f.Route();
    ASSERT_EQ(call->AgentAssign, aatActive);
    sales->CallFinished(call, rctAgentCall);
    EXPECT_EQ(agent->AgentICDStatus.load(), AG_WORK_NOT_READY);
    // The agent stays unavailable through two timed stages, and handling the first expiry arms the
    // timer of the second. No pass runs in between: the test pops each due event and hands it to
    // its handler itself.
    ASSERT_EQ(agent->PendingEventType.load(), teWrapUpExpiry);
    // Advancing by exactly the wrap-up time is enough, as PopDue also returns an event that
    // expires at the current moment.
    f.Clock.AdvanceMs(5000);
    auto wrapUp = f.Env->TimerEvents().PopDue(f.Clock.Now());
    ASSERT_TRUE(wrapUp);
    sales->WrapupExpiry(*wrapUp);
    EXPECT_EQ(agent->AgentICDStatus.load(), AG_WORK_READY);
    f.Clock.AdvanceMs(8000);
    auto completion = f.Env->TimerEvents().PopDue(f.Clock.Now());
    ASSERT_TRUE(completion);
    EXPECT_EQ(completion->EventType, teCompletionExpiry);
    sales->CompletionExpiry(completion.get());
    EXPECT_EQ(agent->AgentICDStatus.load(), AG_READY);
    // Idle time restarts when completion ends, at 10:00:43 (10:00:30 plus 5 and 8 seconds), so the
    // agent does not keep its earlier place as longest idle.
    EXPECT_EQ(agent->IdleSince, f.Clock.Now());
}

TEST(TICDQueue, RemoteAgentsCallEndArmsNoTimer)
{
    TQueueFixture f;
    TICDQueue* sales = f.Queue("Sales");
    sales->DefAgentWrapUpTime = 5000;
    TDeviceQueueItem* agent = f.Agent(sales, "2001", 1, At(9, 0));
    agent->RemoteSupport.store(true);
    TICDCallItem* call = f.Waiting(sales, 1, At(10, 0, 0));
    f.Route();
    sales->CallFinished(call, rctAgentCall);
    // For a remote agent the pending event type is only a mark, with no timer behind it even
    // though a wrap-up time is set. AgentRemoteCallComplete is accepted because of that state.
    EXPECT_EQ(agent->PendingEventType.load(), teRemoteExpiry);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 0);
    EXPECT_EQ(f.Env->AgentRemoteCallComplete(agent, rtInterface), 0);
}

TEST(TQueueList, KeepsPriorityThenCreationOrderAndOneQueuePerReference)
{
    TQueueFixture f;
    TICDQueue* a = f.Queue("A", 20);
    // Advancing the clock gives each queue its own creation time, which decides the order among
    // equal priorities.
    f.Clock.AdvanceMs(1);
    TICDQueue* b = f.Queue("B", 20);
    f.Clock.AdvanceMs(1);
    TICDQueue* c = f.Queue("C", 5);
    auto order = [&] {
        std::string s;
        for (TBaseQueue* q = f.Env->QueueList().FirstQueue(); q; q = q->NextQueue()) s += q->QueueRef;
        return s;
    };
    // Lower numbers come first: C at 5, then A and B at 20 in creation order. Raising C to 25
    // later puts it last.
    EXPECT_EQ(order(), "CAB");
    b->SetQueuePriority(1);
    b->SetQueuePriority(20);  // back among its equals at its creation place
    EXPECT_EQ(order(), "CAB");
    a->SetQueuePriority(30);
    a->SetQueuePriority(20);
    EXPECT_EQ(order(), "CAB");
    c->SetQueuePriority(25);
    EXPECT_EQ(order(), "ABC");
    // A known reference returns its existing queue even when another type is asked for, so one
    // reference cannot stand for two queues.
    EXPECT_EQ(f.Env->QueueList().GetQueue("A", qtConsole), a);
    EXPECT_EQ(f.Env->QueueList().GetQueue("X", kQueueTypeCount), nullptr);  // no such type
    EXPECT_EQ(f.Env->QueueList().GetQueue("", qtICD), nullptr);
}

TEST(TICDQueue, WaitingCallsHearTheQueuesMessagesAtTheirOffsets)
{
    TQueueFixture f("Y");
    TICDQueue* sales = f.Queue("Sales");
    f.Env->VoiceProcessingOn.store(true);
    sales->HasVoiceMessages = true;
    sales->ExternalVoiceCalls = true;
    int32_t time = 0;
    for (const auto& [text, offset] : {std::pair{"M1", 3000}, std::pair{"M2", 0}, std::pair{"M3", 20000}}) {
        auto m = std::make_unique<TVoiceMessageItem>();
        m->Message = text;
        m->Offset = offset;
        m->MessageTime = ++time;
        sales->VoiceMessages.AddMessage(std::move(m));
    }
    TICDCallItem* external = f.Waiting(sales, 1, At(10, 0, 0));
    // CallOrigin false marks the call as external. ExternalVoiceCalls is the one switched on here,
    // so the pass schedules a message for this call and passes over the internal one.
    external->InboundInfo->CallOrigin = false;
    TICDCallItem* internal = f.Waiting(sales, 2, At(10, 0, 0));
    internal->InboundInfo->CallOrigin = true;
    f.Route();
    ASSERT_EQ(external->TimerEventType, teVoiceExpiry);
    EXPECT_EQ(external->VoiceMessage->Message, "M1");
    EXPECT_EQ(external->VoiceAction, vatEvent);
    EXPECT_EQ(common::MilliSecondsBetween(external->TimerEvent->Expiry, f.Clock.Now()), 3000);
    EXPECT_EQ(internal->TimerEventType, teNone);
    // The next message skips those without an offset; after the last, none.
    external->VoiceMessagePlayed = true;
    sales->InQueueMessaging(external);
    EXPECT_EQ(external->VoiceMessage->Message, "M3");
    sales->InQueueMessaging(external);
    EXPECT_EQ(external->VoiceAction, vatDisabled);
    // An agent for the call cancels its scheduled message.
    external->Purge = true;
    f.Agent(sales, "2001", 1, At(9, 0));
    // Called directly, this schedules a message even for the internal call, which gives the next
    // pass something to cancel.
    sales->InQueueMessaging(internal);
    ASSERT_EQ(internal->TimerEventType, teVoiceExpiry);
    f.Route();
    EXPECT_EQ(internal->AgentAssign, aatActive);
    EXPECT_EQ(internal->TimerEventType, teNone);
    EXPECT_EQ(internal->VoiceAction, vatNone);
}

TEST(TICDQueue, CallInVoiceWaitsOfflineForItsAgentThenReturnsWhenTheAgentIsGone)
{
    TQueueFixture f("Y");
    TICDQueue* sales = f.Queue("Sales");
    TDeviceQueueItem* agent = f.Agent(sales, "2001", 1, At(9, 0));
    TICDCallItem* call = f.Waiting(sales, 1, At(10, 0, 0));
    call->VoiceAction = vatOut;  // a voice interaction is in progress
    call->RequestClient = f.Client();
    // The agent is reserved at once, but the call is parked with aatOffline and is not delivered
    // while the voice interaction lasts.
    f.Route();
    EXPECT_EQ(call->RouteProcess, rpCallRouteOffline);
    EXPECT_EQ(call->AgentAssign, aatOffline);
    EXPECT_EQ(call->RouteStatus, rsPrepare);
    EXPECT_EQ(agent->AgentICDStatus.load(), AG_PROCESSING);
    agent->Available = false;  // the agent's device went away meanwhile
    call->CallType = rctQueueCall;
    // With the agent unavailable, the reservation is undone on both sides: the call waits for
    // allocation again and the device drops its AgentCall. The waiting client is answered with
    // code 11.
    sales->QueueOfflineProcessing(call);
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(call->AgentAssign, aatNone);
    EXPECT_EQ(agent->AgentCall, nullptr);
    ASSERT_EQ(f.Handlers.Answers().size(), 1u);
    EXPECT_EQ(f.Handlers.Answers()[0].Code, 11);
}

TEST(TICDQueue, DataCallIsOfferedByEventsWithTheAcceptTime)
{
    TQueueFixture f;
    TICDQueue* sales = f.Queue("Sales");
    sales->DefAgentAcceptTime = 15000;
    std::vector<std::pair<int32_t, int32_t>> states;  // ace, kind
    f.Env->OnAgentCallStateEvent = [&](TICDEnvironment*, TQueueAgentDeviceInstance*, int32_t, TICDCallInformation*,
                                       int32_t ace, int32_t kind, int32_t, common::TDateTime) {
        states.emplace_back(ace, kind);
    };
    f.Agent(sales, "2001", 1, At(9, 0));
    TICDCallItem* call = f.Waiting(sales, 1, At(10, 0, 0));
    call->CallMedia = mptData;
    f.Route();
    EXPECT_EQ(call->RouteStatus, rsEnquiryDialing);
    // The accept time is passed in the event's kind argument, and the delivery timer is set to the
    // same 15000 ms. No driver request is made, as a data call is offered through events alone.
    EXPECT_EQ(states, (std::vector<std::pair<int32_t, int32_t>>{{aceCallDelivered, 15000}}));
    ASSERT_EQ(call->TimerEventType, teDeliveryExpiry);
    EXPECT_EQ(common::MilliSecondsBetween(call->TimerEvent->Expiry, f.Clock.Now()), 15000);
    EXPECT_TRUE(f.Requests("DeflectCall").empty());
}

TEST(TICDQueue, ServiceStatusNamesTheActiveRedirection)
{
    TQueueFixture f;
    TICDQueue* sales = f.Queue("Sales");
    TICDQueue* night = f.Queue("Night");
    int raised = 0;
    f.Env->OnQueueStatusEvent = [&](TICDQueueDetails*) { ++raised; };
    TQueueServiceStatus status;
    sales->UpdateServiceStatus(status);
    EXPECT_EQ(status.Indicator, oosActive);
    EXPECT_EQ(status.RedirectionType, 1);
    sales->OutOfHours = true;
    sales->OutOfHoursDestination = TQueueFixture::To(night);
    sales->UpdateServiceStatus(status);
    EXPECT_EQ(status.Indicator, oosOutOfHours);
    EXPECT_EQ(status.RedirectionType, 3);
    EXPECT_EQ(status.Destination.str(), "Night");
    // Setting a destination is enough to put the queue out of service. This outranks out of hours,
    // which is still on, so type 2 replaces type 3.
    sales->OutOfServiceDestination.Kind = rdtDevice;
    sales->OutOfServiceDestination.SetDestination("2999");
    sales->UpdateServiceStatus(status);
    EXPECT_EQ(status.Indicator, oosInactive);
    EXPECT_EQ(status.RedirectionType, 2);
    EXPECT_EQ(status.Destination.str(), "2999");
    // Each of the three updates raised the status event once.
    EXPECT_EQ(raised, 3);
}

}  // namespace
}  // namespace server
