/*
 * Checks how waiting events are ordered, timed, relayed and freed. The fixture-based tests post
 * through the environment and then run passes. A pass works through the FIFO first and the timer
 * list second, so a timed event without a timer handler is handled one pass after the one that
 * relays it. The clock is moved by hand, which makes due times exact. The other tests build a list
 * or a value directly.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/TICDCallItem.h"
#include "Server/Source/routing/TOfflineEventQueueList.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// Records the order in which the FIFO handler sees events (by Data.Number).
struct TOrderRecorder {
    // The wired handler keeps a pointer to this recorder, so the recorder must stay in place for
    // as long as passes run.
    std::vector<int64_t> seen;
    void Wire(TRoutingFixture& f, TTimerEventType kind)
    {
        f.Thread().SetOfflineHandler(kind, [this](std::unique_ptr<TTimerEventQueueItem>& e) { seen.push_back(e->Data.Number); });
    }
};

// Builds an event that tag identifies in a recorder's list. A negative offset leaves the expiry
// that NewEvent gave; 0 is a real offset and sets the expiry to the present time.
std::unique_ptr<TTimerEventQueueItem> Event(TRoutingFixture& f, TTimerEventType kind, int64_t tag, double expiryOffsetMs = -1)
{
    auto e = f.Env->NewEvent(kind);
    e->Data.Number = tag;
    if (expiryOffsetMs >= 0) e->Expiry = common::IncMilliSeconds(f.Env->Now(), static_cast<int64_t>(expiryOffsetMs));
    return e;
}

struct TQueueCase {
    const char* name;
    std::function<void(TRoutingFixture&)> post;
    std::vector<int64_t> firstPass;
    std::vector<int64_t> secondPass;  // after the clock moved 1 ms
};

class TEventQueues : public ::testing::TestWithParam<TQueueCase> {};

// The recorder is cleared between the two checks, so an event handled too early fails the first
// one and an event handled too late fails the second.
TEST_P(TEventQueues, HandlesEventsInTheirOrderAndOnTime)
{
    TRoutingFixture f;
    TOrderRecorder rec;
    rec.Wire(f, teSystemStatus);
    GetParam().post(f);
    f.Pass();
    EXPECT_EQ(rec.seen, GetParam().firstPass);
    rec.seen.clear();
    f.Clock.AdvanceMs(1);
    f.Pass();
    // Two passes are needed after the move. In the timer case tag 1 was relayed at the start time;
    // the pass before this one handles 1 and relays 2, which is now due, and this pass handles 2.
    f.Pass();
    EXPECT_EQ(rec.seen, GetParam().secondPass);
    EXPECT_EQ(f.Env->OfflineEvents().Count(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TEventQueues,
    ::testing::Values(
        TQueueCase{"PostingOrder",
                   [](TRoutingFixture& f) {
                       for (int i = 1; i <= 3; ++i) f.Env->PostEvent(Event(f, teSystemStatus, i));
                   },
                   {1, 2, 3}, {}},
        TQueueCase{"AddFirstEventGoesAhead",
                   [](TRoutingFixture& f) {
                       f.Env->PostEvent(Event(f, teSystemStatus, 1));
                       f.Env->PostEvent(Event(f, teSystemStatus, 2));
                       f.Env->PostFirstEvent(Event(f, teSystemStatus, 9));
                   },
                   {9, 1, 2}, {}},
        // A timed kind without a timer handler is relayed into the FIFO and
        // handled on the next pass; one due a millisecond after the pass
        // time waits; expiry 0 is due at once.
        TQueueCase{"TimerDueAtPassTimeIsRelayedLaterOneWaits",
                   [](TRoutingFixture& f) {
                       f.Env->PostTimerEvent(Event(f, teSystemStatus, 1, 0));
                       f.Env->PostTimerEvent(Event(f, teSystemStatus, 2, 1));
                   },
                   {}, {1, 2}},
        TQueueCase{"ExpiryZeroIsDue",
                   [](TRoutingFixture& f) {
                       auto e = Event(f, teSystemStatus, 5);
                       e->Expiry = common::TDateTime(0);
                       f.Env->PostTimerEvent(std::move(e));
                   },
                   {}, {5}}),
    [](const ::testing::TestParamInfo<TQueueCase>& i) { return std::string(i.param.name); });

// The list takes ownership, so raw pointers tell apart the events that share an expiry. With
// expiries 10, 10, 10 and 11, removing the second must leave the first and third in place.
TEST(TTimerEventQueueList, RemovesByIdentityAndKeepsEqualExpiries)
{
    testing::TManualClock clock;
    TTimerEventQueueList list;
    std::vector<TTimerEventQueueItem*> raw;
    for (int i = 0; i < 4; ++i) {
        auto e = std::make_unique<TTimerEventQueueItem>(teNone, clock.Now());
        e->Expiry = common::TDateTime(10.0 + (i == 3 ? 1 : 0));
        raw.push_back(e.get());
        list.AddEvent(std::move(e));
    }
    list.AddEvent(nullptr);
    EXPECT_EQ(list.Count(), 4u);
    EXPECT_TRUE(list.RemoveEvent(raw[1]));
    EXPECT_FALSE(list.RemoveEvent(raw[1]));
    EXPECT_TRUE(list.Contains(raw[0]));
    EXPECT_TRUE(list.Contains(raw[2]));
    // Ascending order survives the removal.
    EXPECT_EQ(list.PopDue(common::TDateTime(10.5))->Expiry.Value, 10.0);
    EXPECT_EQ(list.PopDue(common::TDateTime(10.5))->Expiry.Value, 10.0);
    // Both events at 10 have gone and the next is due at 11, so 10.5 yields null. Asking at
    // exactly 11 then yields it, since an equal time counts as due.
    EXPECT_EQ(list.PopDue(common::TDateTime(10.5)), nullptr);
    EXPECT_EQ(list.PopDue(common::TDateTime(11.0)).get(), raw[3]);
}

// Draining with a time past the largest expiry must yield 0, 1, 3, 3, 5, 7, 9, 9. Equal neighbours
// are allowed, and the starting value of -1 lies below the smallest expiry.
TEST(TTimerEventQueueList, KeepsAscendingExpiryForAnyInsertionOrder)
{
    TTimerEventQueueList list;
    for (double x : {5.0, 1.0, 9.0, 3.0, 3.0, 7.0, 0.0, 9.0}) {
        auto e = std::make_unique<TTimerEventQueueItem>(teNone, common::TDateTime());
        e->Expiry = common::TDateTime(x);
        list.AddEvent(std::move(e));
    }
    double last = -1;
    while (auto e = list.PopDue(common::TDateTime(100))) {
        EXPECT_GE(e->Expiry.Value, last);
        last = e->Expiry.Value;
    }
}

// The call and the device each hold a raw pointer to the timed event. The relay must null both in
// the first pass, before the handler has run, or they could outlive the event.
TEST(TEventQueues, RelayClearsTheBackLinksThatDesignateTheEvent)
{
    TRoutingFixture f;
    TDeviceQueueItem* device = f.Device("2001");
    TICDCallItem* call = f.Call(77);
    auto e = f.Env->NewEvent(teDeviceMonitoring);
    e->Call = call;
    e->Device = device;
    call->TimerEvent = e.get();
    call->TimerEventType = teDeviceMonitoring;
    device->PendingEvent = e.get();
    device->PendingEventType = teDeviceMonitoring;
    f.Env->PostTimerEvent(std::move(e));
    bool handled = false;
    f.Thread().SetOfflineHandler(teDeviceMonitoring, [&](std::unique_ptr<TTimerEventQueueItem>&) { handled = true; });
    f.Pass();  // relayed: timer loop runs after the offline loop
    EXPECT_EQ(call->TimerEvent, nullptr);
    EXPECT_EQ(device->PendingEvent, nullptr);
    EXPECT_FALSE(handled);
    f.Pass();
    EXPECT_TRUE(handled);
}

TEST(TEventQueues, DestroyingTheEnvironmentFreesWaitingEventsWithTheirPayloads)
{
    // Run under the address sanitizer: a payload left behind is a leak.
    TRoutingFixture f;
    // The packet list hangs from the request, which itself waits with a FIFO event, so freeing has
    // to reach two levels down.
    auto request = std::make_unique<TCallEventRequest>(100001);
    request->Packets = std::make_unique<TICDCallDataPacketList>();
    f.Env->ProcessCallRequest(nullptr, std::move(request));
    auto timed = f.Env->NewEvent(teCompletionExpiry);
    timed->Value.Set(std::make_unique<TCompletionEventRequest>());
    // Far ahead of the clock; no pass runs, so both events still wait when the fixture is
    // destroyed.
    timed->Expiry = common::TDateTime(1e6);
    f.Env->PostTimerEvent(std::move(timed));
    EXPECT_EQ(f.Env->OfflineEvents().Count(), 1);
    EXPECT_EQ(f.Env->TimerEvents().Count(), 1u);
}

// The names a walk of the waiting events finds: what the list's count of
// agent call events naming a call must answer.
int32_t NamesByWalk(TOfflineEventQueueList& list, const TICDCallItem* call)
{
    int32_t names = 0;
    list.ForEachEvent([&](const TTimerEventQueueItem& e) {
        if (e.EventType != teAgentCallEvent) return;
        // Each comparison adds 0 or 1, so an event that names the call in both fields counts
        // twice.
        names += (e.Call == call) + (e.EnquiryCall == call);
    });
    return names;
}

// The list's count must agree with a walk after posting, popping, forgetting and clearing. The
// five posts leave the order (c,a), (b,b), (a,b), the teCallEvent (a,a), (null,c), because two of
// them go in at the head.
TEST(TOfflineEventQueueList, AFreedCallIsForgottenByEveryWaitingAgentCallEventHoweverItWasPosted)
{
    TRoutingFixture f;
    TICDCallItem* a = f.Call(1);
    TICDCallItem* b = f.Call(2);
    TICDCallItem* c = f.Call(3);
    TAgentInstanceOwner instance = TQueueAgentDeviceInstance::Create();
    TQueueAgentDeviceInstance* agent = instance.get();
    TOfflineEventQueueList list(nullptr);
    struct TPost {
        TTimerEventType Kind;
        TICDCallItem* Call;
        TICDCallItem* Enquiry;
        bool First;
    };
    auto post = [&](const TPost& p) {
        auto e = std::make_unique<TTimerEventQueueItem>(p.Kind, f.Env->Now());
        e->Call = p.Call;
        e->EnquiryCall = p.Enquiry;
        e->Agent = agent;
        if (p.First) list.AddFirstEvent(std::move(e));
        else list.AddEvent(std::move(e));
    };
    for (const TPost& p : std::vector<TPost>{{teAgentCallEvent, a, b, false},
                                             {teCallEvent, a, a, false},  // not an agent call event: left alone
                                             {teAgentCallEvent, b, b, true},
                                             {teAgentCallEvent, nullptr, c, false},
                                             {teAgentCallEvent, c, a, true}})
        post(p);
    auto agrees = [&](const char* when) {
        for (TICDCallItem* call : {a, b, c})
            EXPECT_EQ(list.AgentCallEventsNaming(call), NamesByWalk(list, call)) << when << " call " << call->CallID;
    };
    agrees("posted");
    // From (a,b) and (c,a); the teCallEvent that names a twice is not counted.
    EXPECT_EQ(list.AgentCallEventsNaming(a), 2);
    // One from (a,b) and two from (b,b).
    EXPECT_EQ(list.AgentCallEventsNaming(b), 3);

    auto head = list.Pop();  // the (c, a) event posted first
    ASSERT_EQ(head->Call, c);
    agrees("after a pop");

    // With (c,a) popped, a is left in (a,b) and c in (null,c), as the enquiry call. So (a,b)
    // becomes (null,b) and keeps its agent, while (null,c) loses both.
    list.ForgetCallInAgentCallEvents(a);
    list.ForgetCallInAgentCallEvents(c);
    agrees("after forgetting a and c");
    std::vector<std::tuple<TTimerEventType, TICDCallItem*, TICDCallItem*, bool>> left;
    list.ForEachEvent([&](const TTimerEventQueueItem& e) {
        left.emplace_back(e.EventType, e.Call, e.EnquiryCall, e.Agent != nullptr);
    });
    // The enquiry call gone takes the agent instance it carries with it.
    EXPECT_EQ(left, (std::vector<std::tuple<TTimerEventType, TICDCallItem*, TICDCallItem*, bool>>{
                        {teAgentCallEvent, b, b, true},
                        {teAgentCallEvent, nullptr, b, true},
                        {teCallEvent, a, a, true},
                        {teAgentCallEvent, nullptr, nullptr, false}}));

    // A new call at a freed call's address is counted afresh.
    post({teAgentCallEvent, a, nullptr, false});
    agrees("posted again");
    EXPECT_EQ(list.AgentCallEventsNaming(a), 1);
    // Clearing has to reset the counts as well: b still has 3 names here, from (b,b) and (null,b).
    list.Clear();
    agrees("cleared");
    EXPECT_EQ(list.AgentCallEventsNaming(b), 0);
}

// Asking for the wrong type gives null and leaves the object in place; asking for the right one
// hands it to the caller and empties the field.
TEST(TEventObject, TakesOnlyTheTypeItHolds)
{
    TEventObject field;
    field.Set(std::make_unique<std::string>("RSN000077"));
    EXPECT_EQ(field.Take<int>(), nullptr);
    EXPECT_TRUE(field.HasObject());
    auto text = field.Take<std::string>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(*text, "RSN000077");
    EXPECT_FALSE(field.HasObject());
}

}  // namespace
}  // namespace server
