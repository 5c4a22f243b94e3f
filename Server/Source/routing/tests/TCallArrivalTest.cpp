/*
 * Feeds telephone line events for a gateway device into call processing and checks how a call is
 * matched to a queue, started, offered, held back, collided and freed. Line events go through a
 * second test driver, passes of the routing thread then handle what was posted, and the requests
 * made to the telephone driver, the raised events and the trace are compared. A later group of
 * tests asks the filter groups directly which filter wins for given party numbers or data packets.
 * The last test covers how a system call is cleared for each call type and delivery mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "Server/Source/model/TICDQueueFilter.h"
#include "Server/Source/routing/TDataFilterGroups.h"
#include "Server/Source/routing/TICDFilterGroups.h"
#include "Server/Source/routing/TQueueAgentDeviceInstance.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/testing/TCallProcessingDriver.h"

namespace server {
namespace {

using testing::TCallProcessingDriver;
using testing::TPartyNumbers;
using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

// Line event codes as the driver reports them; a call keeps the same codes in its EventType, which
// the ClearSystemCall test sets directly.
constexpr int32_t kOnHook = 1, kRinging = 3, kConnected = 5, kHeld = 10;

// Telephone calls arriving at the gateway 8000 of an ICD queue "Sales"
// whose DDI filter is 5551000, offered by deflection.
struct TArrivalFixture : TRoutingFixture {
    TArrivalFixture()
    {
        OpenAccess();
        Details.CfgDetails->ACDRedirectionMode = crmDeflect;
        Initialize();
        Clock.Set(At(10, 0, 30));
        Sales = Queue("Sales");
        // The filter decides where a call goes: a ring with the DDI 5551000 belongs to Sales, and
        // one with another number matches nothing here.
        Env->FilterGroups().AddFilter(Sales, cftDDIExact, "5551000");
        Env->OnQueueRoutedEvent = [this](TICDEnvironment*, TBaseQueue* q, TICDCallInformation* info, int32_t reason,
                                         common::TDateTime) {
            // The events are stored under the call index and not the telephone call id, so call 77
            // appears as 100000 when it is the first call of the fixture.
            Routed.emplace_back(q->QueueName, info->CallIdentifier, reason);
        };
        Env->OnCallStateEvent = [this](TICDEnvironment*, int32_t, TICDCallInformation* info, int32_t state, common::TDateTime) {
            States.emplace_back(info->CallIdentifier, state);
        };
    }
    TICDCallItem* Ring(int32_t callId, const std::string& ddi = "5551000")
    {
        TPartyNumbers parties;
        parties.DDI = ddi;
        // Returns the call that the event created or found. A test must not use the pointer after
        // the call's on-hook has been handled, since the call is then freed.
        return Driver2.Event("8000", callId, kRinging, parties);
    }
    std::vector<std::string> Requests(const std::string& prefix) const
    {
        std::vector<std::string> out;
        // rfind with position 0 can match only at the start of the text, so this is a prefix test.
        for (const std::string& c : Driver->Calls())
            if (c.rfind(prefix, 0) == 0) out.push_back(c);
        return out;
    }
    int Destroyed(int32_t callId) const
    {
        int n = 0;
        for (const std::string& line : Handlers.Trace())
            if (line.find("TICDCallItem.Destroy") != std::string::npos && line.find("\"C:" + std::to_string(callId) + "\"") != std::string::npos)
                ++n;
        return n;
    }

    TICDQueue* Sales = nullptr;
    // Initialised after the base class, so the fixture it is given is already built.
    TCallProcessingDriver Driver2{*this};
    std::vector<std::tuple<std::string, int32_t, int32_t>> Routed;
    std::vector<std::pair<int32_t, int32_t>> States;
};

TEST(CallArrival, FilteredCallIsIndexedRoutedAlertingAndOfferedInTheSamePass)
{
    TArrivalFixture f;
    f.Agent(f.Sales, "2001", 1, At(9, 0));
    TICDCallItem* call = f.Ring(77);
    ASSERT_NE(call, nullptr);
    // Type, index and the device's system call are set by the ringing event itself; the checks up
    // to the Route call run before the first pass.
    EXPECT_EQ(call->CallIndex(), 100000);
    EXPECT_EQ(call->CallType, rctQueueCall);
    EXPECT_EQ(f.Device("8000")->SystemCall, call);
    f.Route();
    // One routing pass must both report the call and offer it: the queue event, the alerting state
    // and the deflection to 2001 are there without a second pass.
    EXPECT_EQ(f.Routed, (std::vector<std::tuple<std::string, int32_t, int32_t>>{{"Sales", 100000, 0}}));
    EXPECT_EQ(f.States, (std::vector<std::pair<int32_t, int32_t>>{{100000, csAlerting}}));
    EXPECT_EQ(f.Requests("DeflectCall"), (std::vector<std::string>{"DeflectCall(77,2001)"}));
    EXPECT_EQ(call->InboundInfo->CallDestinationUnique, "Sales");
    EXPECT_EQ(call->InboundInfo->CallSourceUnique, "Sales");
    EXPECT_EQ(call->InboundInfo->CallLastSystemQueue, "Sales");
    // The next call gets the next index.
    EXPECT_EQ(f.Ring(78)->CallIndex(), 100001);
}

TEST(CallArrival, UnmatchedCallIsLeftAlone)
{
    TArrivalFixture f;
    TICDCallItem* call = f.Ring(77, "5559999");
    f.Route();
    // Without a matching filter the call keeps its unknown type, enters no queue and raises no
    // routed event.
    EXPECT_EQ(call->CallType, rctUnknownCall);
    EXPECT_TRUE(f.Sales->Calls.empty());
    EXPECT_TRUE(f.Routed.empty());
}

TEST(CallArrival, HeldArrivalAnswersThenHoldsAndAHangUpFreesTheCallOnce)
{
    TArrivalFixture f;
    f.Details.CfgDetails->CallArrivalMode = 2;  // held
    f.Ring(77);
    // The ringing posts the new call, and this pass starts it by asking for an answer. The hold
    // may be asked for only after the connected event, since the telephone call must first be
    // answered.
    f.Pass();
    EXPECT_EQ(f.Requests("AnswerCall"), (std::vector<std::string>{"AnswerCall(77,8000)"}));
    f.Pass();  // still alerting: the answer is in progress, nothing more
    EXPECT_EQ(f.Requests("AnswerCall").size(), 1u);
    f.Driver2.Event("8000", 77, kConnected);
    f.Pass();
    // The connected event, and not the earlier answer request, leads to the hold.
    EXPECT_EQ(f.Requests("HoldCall"), (std::vector<std::string>{"HoldCall(77,8000)"}));
    f.Driver2.Event("8000", 77, kHeld);
    f.Pass();
    ASSERT_EQ(f.Sales->Calls.size(), 1u);
    // The hang-up must clean up in each place that refers to the call: the queue, the call list
    // and the device's system call. The trace then shows one destruction, not two.
    f.Driver2.Event("8000", 77, kOnHook);
    f.Pass();
    EXPECT_TRUE(f.Sales->Calls.empty());
    EXPECT_EQ(f.Env->CallList().FindCall(77), nullptr);
    EXPECT_EQ(f.Device("8000")->SystemCall, nullptr);
    EXPECT_EQ(f.Destroyed(77), 1);
    EXPECT_EQ(f.States, (std::vector<std::pair<int32_t, int32_t>>{
                            {100000, csAlerting}, {100000, csConnected}, {100000, csHeld}, {100000, csDisconnect}}));
}

TEST(CallArrival, ArrivalDelayHoldsTheStartBackForTelephoneCallsOnly)
{
    TArrivalFixture f;
    f.Details.CfgDetails->CallArrivalMode = 2;
    f.Details.CfgDetails->ExternalCallArrivalDelay = 3000;
    TICDCallItem* call = f.Ring(77);
    f.Pass();
    EXPECT_TRUE(f.Requests("AnswerCall").empty());
    // While the delay runs, the call carries the timer that will start it and has no route process
    // yet.
    EXPECT_EQ(call->TimerEventType, teNewCall);
    EXPECT_EQ(call->RouteProcess, rpNone);
    // Exactly 3000 ms after the ring, at 10:00:33, the delay counts as over, and the timer mark is
    // taken off the call.
    f.Clock.Set(common::IncMilliSeconds(At(10, 0, 30), 3000));
    f.Pass();
    EXPECT_EQ(f.Requests("AnswerCall"), (std::vector<std::string>{"AnswerCall(77,8000)"}));
    EXPECT_EQ(call->RouteProcess, rpAwaitingAllocation);
    EXPECT_EQ(call->TimerEventType, teNone);

    // A call that hangs up during the delay never starts; its timer goes with it.
    f.Ring(78);
    f.Pass();
    f.Driver2.Event("8000", 78, kOnHook);
    f.Pass();
    f.Clock.Set(common::IncMilliSeconds(At(10, 0, 30), 7000));
    f.Pass();
    EXPECT_EQ(f.Requests("AnswerCall").size(), 1u);
    EXPECT_TRUE(f.Env->TimerEvents().IsEmpty());
}

TEST(CallArrival, ASecondNewCallEventLeavesOneEntryAndReportsAgain)
{
    TArrivalFixture f;
    TICDCallItem* call = f.Ring(77);
    f.Pass();
    {
        // Held only while the event is built and posted; the block ends before the pass that
        // handles it.
        std::scoped_lock guard(f.Thread().RoutingLock());
        auto event = f.Env->NewEvent(teNewCall);
        event->Call = call;
        event->Queue = f.Sales;
        f.Env->PostEvent(std::move(event));
    }
    f.Pass();
    // The repeated event may report the call as routed again but must not add a second entry,
    // since a hang-up that removed only one would leave a pointer to a freed call.
    EXPECT_EQ(std::count(f.Sales->Calls.begin(), f.Sales->Calls.end(), call), 1);
    EXPECT_EQ(f.Routed.size(), 2u);
    f.Driver2.Event("8000", 77, kOnHook);
    f.Pass();
    EXPECT_TRUE(f.Sales->Calls.empty());
}

TEST(CallArrival, CallStatesAreRaisedOnceAndOnlyUpwards)
{
    TArrivalFixture f;
    f.Ring(77);
    f.Ring(77);  // a second ringing
    // Goes from alerting straight to held, so the connected event that follows is a step back and
    // raises nothing. The repeated ringing does not raise csAlerting again either.
    f.Driver2.Event("8000", 77, kHeld);
    f.Driver2.Event("8000", 77, kConnected);  // below held: nothing
    f.Pass();
    EXPECT_EQ(f.States, (std::vector<std::pair<int32_t, int32_t>>{{100000, csAlerting}, {100000, csHeld}}));
}

TEST(CallArrival, CollisionAtADeviceHoldingASystemCall)
{
    struct Case {
        uint8_t Mode;
        bool ControlPosted;
    };
    // Mode 1 posts a call control event for the second call and mode 0 posts none. In both the
    // second call stays unqueued, as the device already holds call 77.
    for (Case c : {Case{1, true}, Case{0, false}}) {
        TArrivalFixture f;
        f.Details.CfgDetails->QueuedCallCollisionMode = c.Mode;
        f.Ring(77);
        f.Pass();
        TICDCallItem* second = f.Ring(78);
        EXPECT_EQ(second->CallType, rctUnknownCall) << int(c.Mode);
        bool posted = false;
        while (auto e = f.Env->OfflineEvents().Pop()) posted |= e->EventType == teCallControl && e->Call == second;
        EXPECT_EQ(posted, c.ControlPosted) << int(c.Mode);
    }
    // With queued call processing on, the second call queues.
    TArrivalFixture f;
    // Changes the outcome for the same two rings: the second call becomes a queue call although
    // the device still holds the first.
    f.Details.CfgDetails->QueuedCallProcessing = true;
    f.Ring(77);
    EXPECT_EQ(f.Ring(78)->CallType, rctQueueCall);
}

// In collision mode "None" a call that collides keeps ringing at the device
// and is queued on the first pass after the device let its system call go;
// a collided call that clears meanwhile is forgotten.
TEST(CallArrival, ACollidedCallIsQueuedOnceTheDeviceIsFree)
{
    TArrivalFixture f;
    TDeviceQueueItem* gateway = f.Device("8000");
    f.Ring(77);
    f.Pass();
    TICDCallItem* second = f.Ring(78);
    f.Ring(79);
    // Four rings have come in, but call 77 holds the device and 78 counts once however often it
    // rings, so two calls wait.
    f.Ring(78);  // rings again: still one wait
    EXPECT_EQ(f.Env->CollidedCallCount(), 2u);
    // A pass alone changes nothing as long as call 77 holds the device.
    f.Pass();
    EXPECT_EQ(second->CallType, rctUnknownCall);
    EXPECT_EQ(f.Env->CollidedCallCount(), 2u);

    // Call 79 goes before the device is free, so only 78 can take it. Both waits are then gone:
    // one by the hang-up and one by being queued.
    f.Driver2.Event("8000", 79, kOnHook);  // gives up while waiting
    f.Driver2.Event("8000", 77, kOnHook);  // the device is free
    f.Pass();
    EXPECT_EQ(second->CallType, rctQueueCall);
    EXPECT_EQ(second->Queue, f.Sales);
    EXPECT_EQ(gateway->SystemCall, second);
    EXPECT_EQ(f.Env->CollidedCallCount(), 0u);
    f.Pass();
    // The index is read only now, after the call has been queued, and exactly one routed event may
    // carry it.
    const int32_t index = second->CallIndex();
    EXPECT_EQ(std::count_if(f.Routed.begin(), f.Routed.end(), [&](const auto& r) { return std::get<1>(r) == index; }), 1);
}

// Calls waiting at a busy device take it in the order they first collided,
// one each time it frees; ringing again keeps a call's place, and one that
// went meanwhile is passed over.
TEST(CallArrival, CollidedCallsTakeTheFreedDeviceInTheOrderTheyCame)
{
    TArrivalFixture f;
    TDeviceQueueItem* gateway = f.Device("8000");
    f.Ring(77);
    f.Pass();
    TICDCallItem* first = f.Ring(78);
    f.Ring(79);
    TICDCallItem* third = f.Ring(80);
    // The waiting order is now 78, 79, 80, 81. Call 79 hangs up, so the device goes to 78, then
    // 80, then 81, one for each time it is freed.
    TICDCallItem* fourth = f.Ring(81);
    f.Ring(78);  // rings again: keeps its place ahead of the others
    f.Pass();
    EXPECT_EQ(f.Env->CollidedCallCount(), 4u);

    f.Driver2.Event("8000", 79, kOnHook);  // gives up while waiting
    f.Driver2.Event("8000", 77, kOnHook);
    f.Pass();
    EXPECT_EQ(gateway->SystemCall, first);
    EXPECT_EQ(third->CallType, rctUnknownCall);
    EXPECT_EQ(fourth->CallType, rctUnknownCall);

    f.Driver2.Event("8000", 78, kOnHook);
    f.Pass();
    EXPECT_EQ(gateway->SystemCall, third);
    EXPECT_EQ(third->CallType, rctQueueCall);
    EXPECT_EQ(fourth->CallType, rctUnknownCall);
    // Only 81 is left: 78 and 80 have had the device, and 79 was dropped when it hung up.
    EXPECT_EQ(f.Env->CollidedCallCount(), 1u);

    f.Driver2.Event("8000", 80, kOnHook);
    f.Pass();
    EXPECT_EQ(gateway->SystemCall, fourth);
    EXPECT_EQ(f.Env->CollidedCallCount(), 0u);
}

TEST(CallArrival, FilterPriorityAndResourceGroupStampTheCall)
{
    struct Case {
        int32_t FilterPriority;
        int32_t Expected;
    };
    // A filter priority counts from 1 to 999. 0 and 1000 lie just outside and give the default of
    // 7.
    for (Case c : {Case{0, 7}, Case{1, 1}, Case{999, 999}, Case{1000, 7}}) {
        TArrivalFixture f;
        f.Details.Default_Filter_Priority = 7;
        TICDQueueFilterItem config;
        config.Filter_Item_Unique_Ref = "FI1";
        config.Route_Tag = "Gold";
        config.Filter_Priority = c.FilterPriority;
        config.Resource_Group_Unique = "RG2";
        f.Env->FilterGroups().AddFilter(f.Sales, cftDDIExact, "5552000")->ConfigItem = &config;
        TICDCallItem* call = f.Ring(77, "5552000");
        EXPECT_EQ(call->InboundInfo->CallPriority, c.Expected) << c.FilterPriority;
        EXPECT_EQ(call->InboundInfo->CallFilterUnique, "FI1");
        EXPECT_EQ(call->InboundInfo->CallRoutingTag, "Gold");
        EXPECT_EQ(call->InboundInfo->CallResourceGroup, "RG2");
        // The filter holds a pointer to config, which was declared after the fixture and is
        // destroyed before it. Clearing here keeps the groups from outliving what they point to.
        f.Env->FilterGroups().Clear();
    }
}

// Arrive, answer and hang up at random; after every step each live call
// stands at most once in at most one queue, and no queue refers to a freed
// call.
TEST(CallArrival, RandomisedRunKeepsQueueEntriesUniqueAndAlive)
{
    TArrivalFixture f;
    TICDQueue* support = f.Queue("Support");
    f.Env->FilterGroups().AddFilter(support, cftDDIExact, "5552000");
    f.Details.CfgDetails->CallArrivalMode = 2;
    // Without this only the first call could be queued at the single gateway and the later ones
    // would collide, which would break the count checked after each step.
    f.Details.CfgDetails->QueuedCallProcessing = true;  // many calls at the one gateway
    f.Agent(f.Sales, "2001", 1, At(9, 0));
    f.Agent(support, "2002", 1, At(9, 0));
    // A fixed seed, so a failing step fails again at the same place in the next run.
    std::mt19937 random(18);
    // The ids of calls that have rung and not hung up: the test's own record, against which the
    // queues are counted.
    std::vector<int32_t> live;
    int32_t next = 1;
    for (int step = 0; step < 400; ++step) {
        const int action = static_cast<int>(random() % 4);
        // With no live call left there is nothing to connect, hold or clear, so the step rings a
        // new one whatever the action was.
        if (action == 0 || live.empty()) {
            f.Ring(next, random() % 2 ? "5551000" : "5552000");
            live.push_back(next++);
        } else {
            const size_t at = random() % live.size();
            const int32_t callId = live[at];
            if (action == 1) {
                f.Driver2.Event("8000", callId, kConnected);
            } else if (action == 2) {
                f.Driver2.Event("8000", callId, kHeld);
            } else {
                f.Driver2.Event("8000", callId, kOnHook);
                live.erase(live.begin() + static_cast<long>(at));
            }
        }
        f.Route();
        // Taken after the routing pass, because the test now reads the queues' lists itself, and
        // let go at the end of each step.
        std::scoped_lock guard(f.Thread().RoutingLock());
        size_t entries = 0;
        // The casts give both queues a common pointer type, which the braced list needs for its
        // element type to be deduced.
        for (TBaseQueue* q : {static_cast<TBaseQueue*>(f.Sales), static_cast<TBaseQueue*>(support)}) {
            entries += q->Calls.size();
            for (TICDCallItem* call : q->Calls) {
                // Must come before the next check: it only looks the pointer up in the call list,
                // while call->Queue would read freed memory if the queue had kept a dead call.
                ASSERT_TRUE(f.Env->CallList().ContainsItem(call)) << "step " << step;
                ASSERT_EQ(call->Queue, q);
            }
        }
        // The sum would be too high if a call stood in both queues or stayed after its hang-up,
        // and too low if a live call had been lost.
        ASSERT_EQ(entries, live.size()) << "step " << step;
    }
    EXPECT_FALSE(f.Requests("DeflectCall").empty());  // offers were part of the run
}

// ---- filters

TEST(CallFilters, SearchOrder)
{
    struct Case {
        const char* Name;
        std::vector<std::tuple<uint8_t, std::string>> Filters;  // type, value
        TPartyNumbers Event;
        int Expected;  // index into Filters, -1 none
    };
    TPartyNumbers plain;
    plain.CLI = "0201234";
    plain.DDI = "5551000";
    plain.OriginalDDI = "5551000";
    TPartyNumbers diverted = plain;
    // The cause marks the call as forwarded and IDevice names the device it was forwarded from,
    // which is what the exact diverted filter compares. Internal is set as well, so the external
    // diverted filter must not match.
    diverted.Cause = EC_CALL_FORWARD_BUSY;
    diverted.IDevice = "2001";
    diverted.Internal = true;
    TPartyNumbers trunk = plain;
    trunk.Caller = "T17";
    // The caller text alone is not enough: a trunk filter is tried only when the caller is of the
    // trunk kind.
    trunk.CallerKind = TTAPI_PARTY_TRUNK;
    TPartyNumbers external = plain;
    TPartyNumbers internal = plain;
    internal.Internal = true;
    // Where a filter is expected it is always the one at index 1, added after the filter it must
    // beat, so a search that simply took the first one added would fail. Worked example for the
    // longest like value: for 5551000 both 555 and 5551 are prefixes and 5551 wins by length,
    // while 55510009 is longer than the number itself and cannot match.
    const std::vector<Case> cases = {
        {"voice location first", {{cftDDIExact, "5551000"}, {cftVoiceLocation, "5551000"}}, plain, 1},
        {"agent DDI before queue DDI", {{cftQueueDDI, "5551000"}, {cftAgentDDI, "5551000"}}, plain, 1},
        {"queue DDI before CLI", {{cftCLIExact, "0201234"}, {cftQueueDDI, "5551000"}}, plain, 1},
        {"internal diverted before CLI and DDI", {{cftCLIExact, "0201234"}, {cftInternalDiverted, ""}}, diverted, 1},
        {"diverted exact before diverted default", {{cftDiverted, ""}, {cftDivertedExact, "2001"}}, diverted, 1},
        {"no diversion filter: on to the CLI", {{cftExternalDiverted, ""}, {cftCLILike, "020"}}, diverted, 1},
        {"diversion filters ignored without a forward cause", {{cftDiverted, ""}, {cftDDIExact, "5551000"}}, plain, 1},
        {"CLI exact before CLI like", {{cftCLILike, "020"}, {cftCLIExact, "0201234"}}, plain, 1},
        {"CLI before trunk", {{cftTrunk, "T17"}, {cftCLILike, "02"}}, trunk, 1},
        {"trunk before DDI", {{cftDDIExact, "5551000"}, {cftTrunk, "T17"}}, trunk, 1},
        {"trunk only for a trunk caller", {{cftTrunk, "T17"}}, plain, -1},
        {"DDI exact before DDI like", {{cftDDILike, "555"}, {cftDDIExact, "5551000"}}, plain, 1},
        {"longest like value", {{cftDDILike, "555"}, {cftDDILike, "5551"}, {cftDDILike, "55510009"}}, plain, 1},
        {"external call: external filter", {{cftDefault, ""}, {cftExternal, ""}}, external, 1},
        {"external call with only an internal filter: default", {{cftInternal, ""}, {cftDefault, ""}}, external, 1},
        {"internal call: internal filter", {{cftDefault, ""}, {cftInternal, ""}}, internal, 1},
        {"nothing matches", {{cftDDIExact, "5559999"}}, plain, -1},
    };
    for (const Case& c : cases) {
        common::TFakeClock clock;
        TICDFilterGroups groups(clock);
        // Keeps the created filters in the order of the case's list, so that Expected can be used
        // as an index.
        std::vector<TFilterItem*> items;
        for (auto& [type, value] : c.Filters) items.push_back(groups.AddFilter(nullptr, type, value));
        const TPartyNumbers& parties = c.Event;
        // Zeroed first, so the fields a case does not fill hold no leftover values; snprintf then
        // keeps each text within its fixed buffer and ends it with a zero.
        TTAPILineEvent event{};
        std::snprintf(event.CLI, sizeof event.CLI, "%s", parties.CLI.c_str());
        std::snprintf(event.DDI, sizeof event.DDI, "%s", parties.DDI.c_str());
        std::snprintf(event.OriginalDDI, sizeof event.OriginalDDI, "%s", parties.OriginalDDI.c_str());
        std::snprintf(event.IDevice, sizeof event.IDevice, "%s", parties.IDevice.c_str());
        std::snprintf(event.Caller, sizeof event.Caller, "%s", parties.Caller.c_str());
        event.CallerKind = parties.CallerKind;
        event.Cause = parties.Cause;
        TFilterItem* found = groups.FindFilter(&event, parties.Internal);
        EXPECT_EQ(found, c.Expected < 0 ? nullptr : items[static_cast<size_t>(c.Expected)]) << c.Name;
    }
    common::TFakeClock clock;
    TICDFilterGroups groups(clock);
    groups.AddFilter(nullptr, cftDefault, "");
    // Without an event nothing is found, not even the default filter that was just added.
    EXPECT_EQ(groups.FindFilter(nullptr, false), nullptr);
}

TEST(CallFilters, LikeMatchPicksTheLongestPrefixAndSinglesAreRefusedTwice)
{
    common::TFakeClock clock;
    TICDFilterGroups groups(clock);
    TFilterItem* twelve = groups.AddFilter(nullptr, cftDDILike, "12");
    TFilterItem* oneTwoThree = groups.AddFilter(nullptr, cftDDILike, "123");
    groups.AddFilter(nullptr, cftDDILike, "");
    // Both 12 and 123 are prefixes of 12345 and the longer one wins; for 129 only 12 fits.
    EXPECT_EQ(groups.List(cftDDILike)->Find("12345"), oneTwoThree);
    EXPECT_EQ(groups.List(cftDDILike)->Find("129"), twelve);
    EXPECT_EQ(groups.List(cftDDILike)->Find("9"), nullptr);
    TFilterItem* first = groups.AddFilter(nullptr, cftDefault, "");
    ASSERT_NE(first, nullptr);
    // There can be one filter of this kind. A second is refused with a null pointer and leaves the
    // first in place, and only its removal empties the slot.
    EXPECT_EQ(groups.AddFilter(nullptr, cftDefault, ""), nullptr);
    EXPECT_EQ(groups.Single(cftDefault), first);
    groups.RemoveFilter(first);
    EXPECT_EQ(groups.Single(cftDefault), nullptr);
    groups.RemoveFilter(twelve);
    // With 12 removed, 123 is still in the list but is no prefix of 129.
    EXPECT_EQ(groups.List(cftDDILike)->Find("129"), nullptr);
}

TEST(CallFilters, DataFiltersPreferTheRouteTagThenPacketsThenTheDefault)
{
    TArrivalFixture f;
    TDataFilterGroups& groups = f.Env->DataFilterGroups();
    TFilterItem* tag = groups.AddFilter(f.Sales, dftRouteTag, "", "Gold");
    TFilterItem* label = groups.AddFilter(f.Sales, dftLabel, "ACME", "Company");
    TFilterItem* fallback = groups.AddFilter(f.Sales, dftDefault, "", "");
    EXPECT_EQ(groups.AddFilter(f.Sales, dftDefault, "", ""), nullptr);
    TICDCallItem* call = f.Call(500);
    call->CallMedia = mptData;
    // The call has neither packets nor a route tag yet, so only the default is left. Each step
    // below then adds something that outranks the previous winner.
    EXPECT_EQ(groups.FindFilter(call), fallback);
    call->InboundInfo->Packets().SetPacket(0, "Region", "North");
    // This packet matches the label filter by both name and value; the Region packet before it
    // matches no filter and must not get in the way.
    call->InboundInfo->Packets().SetPacket(0, "Company", "ACME");
    EXPECT_EQ(groups.FindFilter(call), label);
    call->InboundInfo->CallRoutingTag = "Gold";
    EXPECT_EQ(groups.FindFilter(call), tag);

    // The rules: a new index, the queue, and the call and new-call events.
    EXPECT_TRUE(f.Env->DataGatewayRules(call));
    // The rules give the call a new index and use it as the call id too, replacing the 500 it was
    // made with.
    EXPECT_EQ(call->CallID, call->CallIndex());
    EXPECT_EQ(call->Queue, f.Sales);
    groups.Clear();
    TICDCallItem* unmatched = f.Call(501);
    const int32_t before = unmatched->CallIndex();
    EXPECT_FALSE(f.Env->DataGatewayRules(unmatched));
    // The new index is drawn even when no filter matches and the rules return false.
    EXPECT_EQ(unmatched->CallIndex(), before + 1);
    EXPECT_EQ(unmatched->Queue, nullptr);
}

TEST(ClearSystemCall, ByCallTypeAndMode)
{
    struct Case {
        const char* Name;
        TRouteCallType Type;
        int32_t EventType;
        uint8_t DeliveryMode;
        bool Purge;
        bool Result;
        std::vector<std::string> Requests;
    };
    // For an agent call the delivery mode decides which end is cleared: mode 1 clears call 9 at
    // the agent's device 2001 and mode 2 at the gateway 8000. A redirected call is sent back to
    // the main group 7000 only while it is still ringing. The remaining cases make no request and
    // return false.
    const std::vector<Case> cases = {
        {"agent to port", rctAgentCall, kConnected, 1, false, true, {"ClearCall(9,2001)"}},
        {"port to agent", rctAgentCall, kConnected, 2, false, true, {"ClearCall(9,8000)"}},
        {"no delivery mode", rctAgentCall, kConnected, 0, false, false, {}},
        {"purged", rctAgentCall, kConnected, 1, true, false, {}},
        {"redirected, alerting: back to the main group", rctRedirectedCall, kRinging, 0, false, true, {"DeflectCall(9,7000)"}},
        {"redirected, connected", rctRedirectedCall, kConnected, 0, false, false, {}},
    };
    for (const Case& c : cases) {
        TArrivalFixture f;
        f.Details.CfgDetails->CallDeliveryMode = c.DeliveryMode;
        f.Env->MainDeviceGroup = "7000";
        TDeviceQueueItem* agent = f.Agent(f.Sales, "2001", 1, At(9, 0));
        TICDCallItem* call = f.Waiting(f.Sales, 9, At(10, 0));
        // ClearSystemCall is called directly and not through a pass, so the test holds the routing
        // lock itself, from setting up the call until the end of the case.
        std::scoped_lock guard(f.Thread().RoutingLock());
        call->CallType = c.Type;
        call->EventType = c.EventType;
        call->Purge = c.Purge;
        // The call needs an agent device instance that points at 2001, as the agent to port case
        // expects the request to name that device.
        call->AgentDevice = TQueueAgentDeviceInstance::Create();
        call->AgentDevice->Device = agent;
        EXPECT_EQ(f.Env->ClearSystemCall(call), c.Result) << c.Name;
        std::vector<std::string> requests;
        // Keeps only clear and deflect requests, so that others the setup may have made do not
        // disturb the comparison.
        for (const std::string& r : f.Driver->Calls())
            if (r.rfind("ClearCall", 0) == 0 || r.rfind("DeflectCall", 0) == 0) requests.push_back(r);
        EXPECT_EQ(requests, c.Requests) << c.Name;
    }
}

}  // namespace
}  // namespace server
