/*
 * Checks what a pass over a queue does with its waiting calls, for agent, service, application,
 * script, holding and router queues, and how wrap-up and redirection modes depend on the kind. A
 * test gets its queue through the fixture, sets destinations, devices or clients on it, adds calls
 * and runs ProcessQueue under the routing lock. Results are read from the requests logged by the
 * driver, from the state left in calls and devices, and from collected reports and trace lines.
 * Where a test posts an event or a client request, it calls Pass() before it checks the effect.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "Server/Source/model/TICDCfgDetails.h"
#include "Server/Source/model/TICDClientConn.h"
#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TAgentQueue.h"
#include "Server/Source/routing/TApplicationQueue.h"
#include "Server/Source/routing/TDeviceQueueItem.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/THoldingQueue.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TOutOfHoursObject.h"
#include "Server/Source/routing/TOutboundQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TRouterQueue.h"
#include "Server/Source/model/TICDQueueDetails.h"
#include "Server/Source/model/TICDQueueList.h"
#include "Server/Source/routing/TDeviceDistributionList.h"
#include "Server/Source/routing/TScriptQueue.h"
#include "Server/Source/routing/TServiceQueue.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

// Sets both the general mode and the agent queues' mode to deflect, which is why a call routed by
// those queues shows up below as a single DeflectCall(id,number), with no answer or hold before
// it.
struct TKindsFixture : TRoutingFixture {
    TKindsFixture()
    {
        OpenAccess();
        Details.CfgDetails->CallRedirectionMode = crmDeflect;
        Details.CfgDetails->HDRedirectionMode = crmDeflect;
        Details.Min_Int_Device_Digit_Size = 3;
        Details.Max_Int_Device_Digit_Size = 5;
        Initialize();
        Clock.Set(At(10, 0));
        Env->OnDeviceRoutedEvent = [this](TICDEnvironment*, const std::string& to, TICDCallInformation*, int32_t reason,
                                          common::TDateTime) { Routed.emplace_back(to, reason); };
    }
    // Fetches the queue from the environment's list and names it after its reference. The downcast
    // is unchecked, so TQueue must be the class that belongs to type, or a base of it as in the
    // last test.
    template <class TQueue>
    TQueue* Make(const std::string& reference, TQueueType type)
    {
        std::scoped_lock guard(Thread().RoutingLock());
        auto* q = static_cast<TQueue*>(Env->QueueList().GetQueue(reference, type));
        q->QueueName = reference;
        return q;
    }
    std::vector<std::string> Requests() const
    {
        std::vector<std::string> out;
        // rfind with start position 0 can match only at the front, so this is a prefix test. With
        // the login requests dropped, a test can compare the whole list and so catch an unwanted
        // extra request.
        for (const std::string& c : Driver->Calls())
            if (c.rfind("LoginServer", 0) != 0) out.push_back(c);
        return out;
    }
    int TraceCount(const std::string& text) const
    {
        int n = 0;
        for (const std::string& line : Handlers.Trace())
            if (line.find(text) != std::string::npos) ++n;
        return n;
    }
    void Run(TBaseQueue* queue)
    {
        std::scoped_lock guard(Thread().RoutingLock());
        queue->ProcessQueue();
    }
    static void ToDevice(TRouteDestination& d, const std::string& number)
    {
        d.Kind = rdtDevice;
        d.SetDestination(number);
    }
    // Dates the call 9:59 against a clock at 10:00, so it has waited 60 seconds when the queue
    // runs. Agent queues choose a forwarding entry by the caller's number given here.
    TICDCallItem* From(TBaseQueue* queue, int32_t id, const std::string& cli)
    {
        TICDCallItem* call = Waiting(queue, id, At(9, 59));
        call->InboundInfo->CallCLI = cli;
        return call;
    }

    std::vector<std::pair<std::string, int32_t>> Routed;
};

std::unique_ptr<TAgentForwardingItem> Entry(const std::string& cli, const std::string& to)
{
    auto item = std::make_unique<TAgentForwardingItem>();
    item->CLI = cli;
    item->Destination.Kind = rdtDevice;
    item->Destination.SetDestination(to);
    return item;
}

// The list is sorted by caller's number, and equal numbers keep the order in which they were
// added: adding 555, 111, 555 puts 111 at index 0 and the two 555 entries, to 1 and to 3, at
// indexes 1 and 2.
TEST(TAgentForwardingList, CLIEntriesInOrderEqualOnesKeptAndTheDefaultAsFallback)
{
    TKindsFixture f;
    auto* queue = f.Make<TAgentQueue>("A4001", qtAgent);
    TAgentForwardingList& list = queue->ForwardOnBusy;
    list.AddItem(Entry("555", "1"));
    list.AddItem(Entry("111", "2"));
    list.AddItem(Entry("555", "3"));
    ASSERT_EQ(list.Count(), 3u);
    EXPECT_EQ(list.Item(0)->CLI, "111");
    EXPECT_EQ(list.Item(1)->Destination.DestinationText(), "1");
    EXPECT_EQ(list.Item(2)->Destination.DestinationText(), "3");
    EXPECT_EQ(list.SearchDestination("999"), nullptr);
    EXPECT_EQ(list.FindDestination("999"), nullptr);
    list.DefaultItem = Entry("", "4099");
    EXPECT_EQ(list.FindDestination("999")->DestinationText(), "4099");
    EXPECT_EQ(list.FindDestination("111")->DestinationText(), "2");
}

// The agent 4001's personal queue.
struct TAgentFixture : TKindsFixture {
    TAgentFixture() { Personal = Make<TAgentQueue>("A4001", qtAgent); }
    // Makes device 4001 usable and ties it to the personal queue; until then the queue has no
    // agent. The free flag changes AgentDDIStatus alone. AgentICDStatus is ready in both cases, so
    // the tests of a busy agent show that the personal queue goes by the former.
    TDeviceQueueItem* LogIn(bool free)
    {
        TDeviceQueueItem* d = Device("4001");
        std::scoped_lock guard(Thread().RoutingLock());
        d->Available = d->Valid = d->MonitorInd = d->ServiceInd = true;
        d->AgentDDIStatus.store(free ? AG_READY : AG_NOT_READY);
        d->AgentICDStatus.store(AG_READY);
        Personal->AgentDevice = d;
        return d;
    }
    TAgentQueue* Personal;
};

// An agent takes a call of its own queue at its own device, and only while
// it is free for a personal call; another device is refused.
TEST(TAgentQueue, AcceptTakesTheCallOnlyAtTheFreeAgentsDevice)
{
    struct Case {
        const char* name;
        bool free;
        bool ownDevice;
        std::vector<int32_t> answers;  // before the delivery answers
        TRouteProcess process;
    };
    // A refusal is answered within the pass, with 11 when the agent isn't free and 51 when the
    // device isn't the agent's, and it leaves the call waiting. The accepted call has no answer
    // yet, because that one depends on how the delivery ends.
    for (const Case& c : {Case{"agent not free", false, true, {11}, rpAwaitingAllocation},
                          Case{"another device", true, false, {51}, rpAwaitingAllocation},
                          Case{"free agent", true, true, {}, rpSystemAllocation}}) {
        SCOPED_TRACE(c.name);
        TAgentFixture f;
        TDeviceQueueItem* agent = f.LogIn(c.free);
        TDeviceQueueItem* accepting = c.ownDevice ? agent : f.Device("4002");
        TICDCallItem* call = f.From(f.Personal, 5, "01234567");
        auto request = std::make_unique<TCallEventRequest>(call->CallIndex());
        request->RequestKind = crtAcceptCall;
        request->AcceptDevice = accepting;
        request->Client = f.Client();
        request->TransactionNumber = 4;
        f.Env->ProcessCallRequest(f.Personal, std::move(request));
        f.Pass();
        std::vector<int32_t> codes;
        for (const auto& a : f.Handlers.Answers()) codes.push_back(a.Code);
        EXPECT_EQ(codes, c.answers);
        EXPECT_EQ(call->RouteProcess, c.process);
    }
}

// LogIn() isn't called, so the queue has no agent device and follows its ForwardNoAgent rule. The
// pass requests the deflection and stores the reason in the call.
TEST(TAgentQueue, AgentNotLoggedInForwardsToTheNoAgentDestination)
{
    TAgentFixture f;
    f.Personal->ForwardNoAgent.DefaultItem = Entry("", "4099");
    TICDCallItem* call = f.From(f.Personal, 5, "01234567");
    call->CallType = rctQueueCall;
    f.Run(f.Personal);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(5,4099)"}));
    EXPECT_EQ(call->RedirectionReason, rsrFwdNoLogin);
    // Event number 1 is the on-hook of the deflected call, which completes the redirection. The
    // routed report then carries the destination's number and the stored reason.
    auto on = f.Env->NewEvent(teCallEvent);
    on->Call = call;
    on->Data.Number = 1;
    f.Env->PostEvent(std::move(on));
    f.Pass();
    EXPECT_EQ(f.Routed, (std::vector<std::pair<std::string, int32_t>>{{"4099", rsrFwdNoLogin}}));
}

// Both calls meet the same busy agent in one pass. Call 5 comes from 01234567 and finds its own
// entry, 4050; call 6 comes from 07777, finds none and takes the default, 4060.
TEST(TAgentQueue, BusyAgentForwardsByTheCallersNumber)
{
    TAgentFixture f;
    f.LogIn(false);
    f.Personal->ForwardOnBusy.AddItem(Entry("01234567", "4050"));
    f.Personal->ForwardOnBusy.DefaultItem = Entry("", "4060");
    TICDCallItem* known = f.From(f.Personal, 5, "01234567");
    TICDCallItem* other = f.From(f.Personal, 6, "07777");
    f.Run(f.Personal);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(5,4050)", "DeflectCall(6,4060)"}));
    EXPECT_EQ(known->RedirectionReason, rsrFwdBusy);
    EXPECT_EQ(other->RedirectionReason, rsrFwdBusy);
}

// Delivering the first call moves the agent's status to AG_PROCESSING within the pass, so the
// second call already finds the agent busy. That change of status is what keeps two calls from
// being sent to one phone.
TEST(TAgentQueue, OnlyTheFirstOfTwoCallsReachesAFreeAgent)
{
    TAgentFixture f;
    TDeviceQueueItem* agent = f.LogIn(true);
    TICDCallItem* first = f.From(f.Personal, 5, "1");
    TICDCallItem* second = f.From(f.Personal, 6, "2");
    f.Run(f.Personal);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(5,4001)"}));
    EXPECT_EQ(first->RouteProcess, rpSystemAllocation);
    EXPECT_EQ(agent->AgentDDIStatus.load(), AG_PROCESSING);
    EXPECT_EQ(second->RouteProcess, rpAwaitingAllocation);  // no busy forwarding: it waits
    int32_t type = 0;
    std::string text;
    EXPECT_FALSE(f.Personal->GetForwardDestination("2", type, text));
}

// The return value tells whether a forwarding rule applies, while type and text are filled in
// either way. With nobody logged in the result is true, 3 and the queue's name; with a free agent
// it is false, 2 and the agent's own number. Filled-in text is therefore no sign of forwarding.
TEST(TAgentQueue, ForwardDestinationDescribesTheRuleInForce)
{
    TAgentFixture f;
    TBaseQueue* sales = f.Queue("Sales");
    f.Personal->ForwardNoAgent.DefaultItem = Entry("", "");
    f.Personal->ForwardNoAgent.DefaultItem->Destination.Kind = rdtQueue;
    f.Personal->ForwardNoAgent.DefaultItem->Destination.Queue = sales;
    int32_t type = 0;
    std::string text;
    EXPECT_TRUE(f.Personal->GetForwardDestination("1", type, text));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(text, "Sales");
    f.LogIn(true);
    EXPECT_FALSE(f.Personal->GetForwardDestination("1", type, text));
    EXPECT_EQ(type, 2);
    EXPECT_EQ(text, "4001");
}

// The call's TimerEvent stands for an entry in the environment's timer list. Deleting the call has
// to remove that entry, or the timer would later fire for a call that is gone.
TEST(TAgentQueue, TerminatingMessageIsTheCallsTimerSoItsDeletionTakesItAway)
{
    TAgentFixture f;
    TICDCallItem* call = f.From(f.Personal, 5, "1");
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        call->VoiceCallHandling = 1;
        f.Personal->QueueOfflineProcessing(call);
    }
    ASSERT_NE(call->TimerEvent, nullptr);
    EXPECT_EQ(call->TimerEventType, teLostLinkEvent);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1);
    auto del = f.Env->NewEvent(teDeleteCall);
    del->Call = call;
    f.Env->PostEvent(std::move(del));
    f.Pass();
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());
}

// ---- service queue

TEST(TServiceQueue, DataCallOfAHostWithoutAgentsIsDeletedAndATelephonyCallStays)
{
    // The calls name their host queue by reference, and the record added below links that
    // reference to the queue object. Without an agent the data call is marked for deletion, while
    // the telephony call stays and can still use a destination that is configured later.
    TKindsFixture f;
    auto* service = f.Make<TServiceQueue>("SRV", qtService);
    TICDQueue* host = f.Queue("Sales");  // no agent available, no service-agent destination
    auto record = std::make_unique<TICDQueueDetails>();
    record->Queue_Unique_Ref = "Sales";
    record->RoutingQueue = host;
    f.Details.QueueList->AddQueue(std::move(record));
    TICDCallItem* data = f.From(service, 5, "1");
    TICDCallItem* phone = f.From(service, 6, "2");
    data->CallMedia = mptData;
    data->InboundInfo->HostQueueRef = "Sales";
    phone->InboundInfo->HostQueueRef = "Sales";
    f.Run(service);
    EXPECT_TRUE(data->DeleteQueuedDataPending);
    EXPECT_FALSE(phone->DeleteQueuedDataPending);
    EXPECT_EQ(phone->RouteProcess, rpAwaitingAllocation);
    // With the host's destination configured the telephony call goes there.
    f.ToDevice(host->NoServiceAgentDestination, "4444");
    f.Run(service);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(6,4444)"}));
    EXPECT_EQ(phone->RedirectionReason, rsrOflowNoAgents);
    EXPECT_EQ(f.TraceCount("TEnv.DQDCP"), 1);  // asked once, not on every pass
}

// No operator was added, so both calls take the queue's NoAgentDestination. Unlike a free agent, a
// forwarding number isn't used up by the first call, and one pass sends both.
TEST(TServiceQueue, NoOperatorEmptiesTheQueueIntoItsNoAgentDestination)
{
    TKindsFixture f;
    auto* service = f.Make<TServiceQueue>("SRV", qtService);
    f.ToDevice(service->NoAgentDestination, "4444");
    f.From(service, 5, "1");
    f.From(service, 6, "2");
    f.Run(service);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(5,4444)", "DeflectCall(6,4444)"}));
}

// There is no wrap-up state between the end of the call and the next one: the status goes from
// AG_PROCESSING straight to AG_READY, and no timer is left that would have to release the
// operator.
TEST(TServiceQueue, OperatorsCallEndsWithTheOperatorReadyAtOnce)
{
    TKindsFixture f;
    auto* service = f.Make<TServiceQueue>("SRV", qtService);
    TDeviceQueueItem* op = f.Device("2001");
    op->Ready = true;
    TICDCallItem* call = f.From(service, 5, "1");
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        TQueueAgentDeviceNode* node = service->Operators.AddAgent("2001");
        service->AssignAgentCall(call, node);
        EXPECT_EQ(op->AgentICDStatus.load(), AG_PROCESSING);
        service->CallFinished(call, rctAgentCall);
    }
    EXPECT_EQ(op->AgentICDStatus.load(), AG_READY);
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());  // no wrap-up
}

// ---- router, script, application, holding queues

TEST(TApplicationQueue, OffersAreNumberedFromOne)
{
    TKindsFixture f;
    auto* app = f.Make<TApplicationQueue>("APP", qtApplication);
    TICDClientConn* client = f.Client();
    client->Connected = true;
    app->ApplicationConnection = client;
    std::vector<int32_t> offers;
    f.Env->OnCallInfoEvent = [&](TICDClientConn* c, TBaseQueue*, TICDCallInformation*, int32_t, int32_t, int32_t number,
                                 common::TDateTime) {
        EXPECT_EQ(c, client);
        offers.push_back(number);
    };
    TICDCallItem* first = f.From(app, 5, "1");
    f.From(app, 6, "2");
    f.Run(app);
    // The number counts the offers made by this queue and has nothing to do with the call ids 5
    // and 6. It also stays in the call as CallInfoCode.
    EXPECT_EQ(offers, (std::vector<int32_t>{1, 2}));
    EXPECT_EQ(first->CallInfoCode, 1);
    EXPECT_EQ(first->RouteProcess, rpSystemAllocation);
    // The application goes: offered calls wait again and are offered anew.
    app->ResetOfferedCalls();
    f.Run(app);
    // Numbering goes on at 3 and 4 after the reset, so a number from the first round can't be
    // confused with a new offer.
    EXPECT_EQ(offers, (std::vector<int32_t>{1, 2, 3, 4}));
}

// The application hears of the end of a call it was offered, when its client
// routes it to another queue and when the call is deleted.
TEST(TApplicationQueue, TheApplicationHearsWhenItsCallIsRoutedAwayOrEnds)
{
    TKindsFixture f;
    auto* app = f.Make<TApplicationQueue>("APP", qtApplication);
    auto* other = f.Make<TICDQueue>("ICD1", qtICD);
    TICDClientConn* client = f.Client();
    client->Connected = true;
    app->ApplicationConnection = client;
    std::vector<std::pair<TICDClientConn*, int32_t>> told;  // client, event kind
    f.Env->OnCallInfoEvent = [&](TICDClientConn* c, TBaseQueue* q, TICDCallInformation*, int32_t, int32_t kind, int32_t,
                                 common::TDateTime) {
        // The queue reported is the application queue, even when the call has just moved on to
        // ICD1.
        EXPECT_EQ(q, app);
        told.emplace_back(c, kind);
    };
    TICDCallItem* routed = f.From(app, 5, "1");
    routed->InboundInfo->CallSourceUnique = "APP";  // the queue it arrived in
    TICDCallItem* ended = f.From(app, 6, "2");
    f.Run(app);
    ASSERT_EQ(told.size(), 2u);  // the two offers
    // The client itself asks for the move and is still told that its offered call is over; that
    // report has event kind 1.
    auto request = std::make_unique<TCallEventRequest>(routed->CallIndex());
    request->RequestKind = crtRouteCall;
    request->Client = client;
    request->TransactionNumber = 9;
    request->Destination = std::make_unique<TRouteDestination>();
    request->Destination->Kind = rdtQueue;
    request->Destination->Queue = other;
    f.Env->ProcessCallRequest(app, std::move(request));
    f.Pass();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2], (std::pair<TICDClientConn*, int32_t>{client, 1}));
    // The call's record names the queue it is in now, keeps the first one it
    // met and names the last ICD queue.
    const TICDCallInformation& info = *routed->InboundInfo;
    EXPECT_EQ(info.CallDestinationUnique, "ICD1");
    EXPECT_EQ(info.CallSourceUnique, "APP");
    EXPECT_EQ(info.CallLastSystemQueue, "ICD1");
    {
        std::scoped_lock guard(f.Thread().RoutingLock());
        f.Env->DeleteQueuedCallProcessing(ended, f.Clock.Now());
    }
    ASSERT_EQ(told.size(), 4u);
    EXPECT_EQ(told[3].first, client);
}

// Voice processing is left off while HasScriptMessage is set, so what sends the calls away is the
// absent voice service and not an absent message.
TEST(TScriptQueue, WithoutVoiceServerEveryCallOverflowsWithReason4)
{
    TKindsFixture f;
    auto* script = f.Make<TScriptQueue>("IVR", qtScript);
    script->HasScriptMessage = true;
    f.ToDevice(script->NoAgentDestination, "4444");
    TICDCallItem* a = f.From(script, 5, "1");
    TICDCallItem* b = f.From(script, 6, "2");
    f.Run(script);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(5,4444)", "DeflectCall(6,4444)"}));
    EXPECT_EQ(a->RedirectionReason, rsrOflowNoVoice);
    EXPECT_EQ(b->RedirectionReason, rsrOflowNoVoice);
}

// Follows both outcomes of the voice step. A failure stays recorded in the call as vatError, so a
// FailedRouteDestination configured afterwards is used in the next pass. With a message loaded,
// the step gives vatEvent and a teVoiceExpiry timer.
TEST(TScriptQueue, VoiceOnSchedulesTheScriptAndAMissingMessageFailsToTheFailedRoute)
{
    TKindsFixture f;
    auto* script = f.Make<TScriptQueue>("IVR", qtScript);
    f.Env->VoiceProcessingOn = true;
    script->HasScriptMessage = true;
    TICDCallItem* call = f.From(script, 5, "1");
    f.Run(script);  // no message loaded: the voice step fails
    EXPECT_EQ(call->VoiceAction, vatError);
    f.ToDevice(script->FailedRouteDestination, "4555");
    f.Run(script);
    EXPECT_EQ(call->RedirectionReason, rsrOflowRouteError);

    TICDCallItem* second = f.From(script, 6, "2");
    script->ScriptMessage = std::make_unique<TVoiceMessageItem>();
    script->ScriptMessage->Message = "M1";
    f.Run(script);
    EXPECT_EQ(second->VoiceAction, vatEvent);
    EXPECT_EQ(second->RouteProcess, rpSystemAllocation);
    EXPECT_EQ(second->TimerEventType, teVoiceExpiry);
    ASSERT_NE(second->VoiceMessage, nullptr);
    EXPECT_EQ(second->VoiceMessage->Message, "M1");
}

// Calls 6 and 7 have waited 60 seconds, past the guard of 5000 milliseconds, and call 5 has not
// waited at all, so it stays even when a device is there.
TEST(THoldingQueue, OnlyCallsPastTheIdleGuardMoveAndAnEmptyPoolStopsThePass)
{
    TKindsFixture f;
    f.Details.CfgDetails->DeviceIdleWrapup = 5000;
    auto* holding = f.Make<THoldingQueue>("qtHolding", qtHolding);
    TICDCallItem* young = f.Waiting(holding, 5, At(10, 0));
    TICDCallItem* old1 = f.Waiting(holding, 6, At(9, 59));
    TICDCallItem* old2 = f.Waiting(holding, 7, At(9, 59));
    f.Run(holding);  // the pool has no device
    // Two calls were due, yet the error is traced once: the pass ends at the first call that finds
    // no device.
    EXPECT_EQ(f.TraceCount("Error(sroNoResource)"), 1);
    EXPECT_TRUE(f.Requests().empty());

    TDeviceQueueItem* port = f.Device("8100");
    port->Available = true;
    TDeviceDistributionList* pool = f.Env->Queues().GetGatewayDeviceList("", holding);
    ASSERT_NE(pool, nullptr);
    pool->AddDevice(port);
    f.Run(holding);
    EXPECT_EQ(old1->DistributionRouteDevice, port);
    EXPECT_EQ(port->DistributionCall, old1);
    EXPECT_EQ(f.Requests(), (std::vector<std::string>{"DeflectCall(6,8100)"}));
    EXPECT_EQ(old2->DistributionRouteDevice, nullptr);  // the pool's only device is taken
    EXPECT_EQ(young->DistributionRouteDevice, nullptr);
}

// Sales accepts data calls alone, and this call was not made one. The router keeps a call that its
// destination refuses and tries again in the next pass, hence two roInvalidMedia lines after two
// runs.
TEST(TRouterQueue, QueueDestinationRefusingTheMediaLeavesTheCallWaiting)
{
    TKindsFixture f;
    auto* router = f.Make<TRouterQueue>("CALLQ", qtRouter);
    TICDQueue* sales = f.Queue("Sales");
    sales->MediaSet = MediaBit(mptData);
    router->Destination.Kind = rdtQueue;
    router->Destination.Queue = sales;
    TICDCallItem* call = f.From(router, 5, "1");
    f.Run(router);
    f.Run(router);
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(call->Queue, router);
    EXPECT_EQ(f.TraceCount("roInvalidMedia"), 2);
}

// With a completion time of 0 the end of the wrap-up makes the agent ready; with 4000 the agent
// goes to AG_WORK_READY first.
TEST(TOutboundQueue, WrapUpLeadsToTheCompletionTimeWhenOneIsSetElseReady)
{
    for (int32_t completion : {0, 4000}) {
        TKindsFixture f;
        auto* outbound = f.Make<TOutboundQueue>("OUT", qtOutbound);
        outbound->DefAgentCompletionTime = completion;
        f.Env->DefaultAgentWrapUpTime = 3000;
        EXPECT_EQ(outbound->GetAgentWrapUpTime(), 3000);
        TDeviceQueueItem* agent = f.Device("2001");
        agent->Ready = true;
        auto instance = TQueueAgentDeviceInstance::Create();
        instance->SetFromAgentQueue(outbound, agent);
        instance->CompletionTime = outbound->GetAgentCompletionTime();
        agent->AgentInstance = std::move(instance);
        agent->AgentICDStatus.store(AG_WORK_NOT_READY);
        auto event = f.Env->NewEvent(teWrapUpExpiry);
        event->Device = agent;
        {
            std::scoped_lock guard(f.Thread().RoutingLock());
            outbound->WrapupExpiry(*event);
        }
        EXPECT_EQ(agent->AgentICDStatus.load(), completion ? AG_WORK_READY : AG_READY) << completion;
        // Drops timers that the expiry may have started, together with the agent's pointer, so
        // that the pointer doesn't outlast its event while the fixture is torn down.
        f.Env->TimerEvents().Clear();
        agent->PendingEvent = nullptr;
    }
}

// Each kind reads its own redirection mode field (the others set to the
// opposite value), and exactly the kinds with business hours keep breaks.
TEST(TQueueKinds, EachKindReadsItsOwnRedirectionModeAndOnlyKindsWithBusinessHoursKeepBreaks)
{
    TKindsFixture f;
    using TField = uint8_t TICDCfgDetails::*;
    const TField fields[] = {&TICDCfgDetails::CallRedirectionMode, &TICDCfgDetails::ACDRedirectionMode,
                             &TICDCfgDetails::HDRedirectionMode, &TICDCfgDetails::OperatorRedirectionMode};
    const struct {
        TQueueType Type;
        TField Mode;
        bool Breaks;
    } kinds[] = {
        {qtRouter, &TICDCfgDetails::CallRedirectionMode, false},
        {qtICD, &TICDCfgDetails::ACDRedirectionMode, true},
        {qtAgent, &TICDCfgDetails::HDRedirectionMode, false},
        {qtScript, &TICDCfgDetails::CallRedirectionMode, true},
        {qtApplication, &TICDCfgDetails::CallRedirectionMode, false},
        {qtConsole, &TICDCfgDetails::OperatorRedirectionMode, true},
        {qtHolding, &TICDCfgDetails::CallRedirectionMode, false},
        {qtHunt, &TICDCfgDetails::CallRedirectionMode, false},
        {qtService, &TICDCfgDetails::OperatorRedirectionMode, true},
        {qtOutbound, &TICDCfgDetails::CallRedirectionMode, false},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(QueueTypeName(kind.Type));
        TBaseQueue* queue = f.Make<TBaseQueue>("K" + std::to_string(kind.Type), kind.Type);
        ASSERT_NE(queue, nullptr);
        EXPECT_EQ(queue->QueueType, kind.Type);
        // Neither value equals crmDeflect, which the other three fields hold, so reading the wrong
        // field shows up. Two values are tried because a fixed result could match one of them by
        // chance.
        for (const TCallRedirectionMode own : {crmNone, crmTransfer}) {
            std::scoped_lock guard(f.Thread().RoutingLock());
            for (const TField field : fields)
                f.Details.CfgDetails.get()->*field = static_cast<uint8_t>(field == kind.Mode ? own : crmDeflect);
            EXPECT_EQ(static_cast<int>(queue->GetRedirectionMode()), static_cast<int>(own));
        }
        EXPECT_EQ(OutOfHoursOf(queue) != nullptr, kind.Breaks);
    }
}

}  // namespace
}  // namespace server
