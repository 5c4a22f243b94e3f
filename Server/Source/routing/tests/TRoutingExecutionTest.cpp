#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "Server/Source/routing/TCallOrderFIFOList.h"
#include "Server/Source/routing/TQueueList.h"
#include "Server/Source/routing/TRoutingExecution.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

common::TDateTime At(int hour, int minute, int second = 0) { return TRoutingFixture::At(hour, minute, second); }

struct TModeFixture : TRoutingFixture {
    explicit TModeFixture(const char* mode)
    {
        OpenAccess();
        Details.Queue_Priority_Ind = mode;
        Details.CfgDetails->ACDRedirectionMode = crmDeflect;
        Initialize();
        Clock.Set(At(10, 5, 0));
    }
    std::vector<std::string> Deflected() const
    {
        std::vector<std::string> out;
        for (const std::string& c : Driver->Calls())
            if (c.rfind("DeflectCall", 0) == 0) out.push_back(c);
        return out;
    }
    TICDCallItem* Waiting(TBaseQueue* q, int32_t id, common::TDateTime queued, int32_t priority)
    {
        TICDCallItem* call = TRoutingFixture::Waiting(q, id, queued);
        call->InboundInfo->CallPriority = priority;
        return call;
    }
};

TEST(TRoutingExecution, CallOrderByQueueTimeOrByPriorityAcrossQueues)
{
    // Queue order in the lists differs from the expected routing order.
    for (const auto& [mode, expected] :
         {std::pair{"F", std::vector<std::string>{"DeflectCall(2,2001)", "DeflectCall(1,2002)", "DeflectCall(3,2003)"}},
          std::pair{"", std::vector<std::string>{"DeflectCall(3,2001)", "DeflectCall(2,2002)", "DeflectCall(1,2003)"}}}) {
        TModeFixture f(mode);
        TICDQueue* sales = f.Queue("Sales", 10);
        TICDQueue* support = f.Queue("Support", 20);
        f.Agent(sales, "2001", 1, At(9, 0, 0));
        f.Agent(sales, "2002", 1, At(9, 1, 0));
        f.Agent(sales, "2003", 1, At(9, 2, 0));
        f.Agent(support, "2001", 1, At(9, 0, 0));
        f.Agent(support, "2002", 1, At(9, 1, 0));
        f.Agent(support, "2003", 1, At(9, 2, 0));
        f.Waiting(sales, 1, At(10, 0, 5), 1);
        f.Waiting(support, 2, At(10, 0, 1), 1);
        f.Waiting(sales, 3, At(9, 59, 0), 3);
        f.Route();
        EXPECT_EQ(f.Deflected(), expected) << "mode " << mode;
    }
}

// The order is kept from pass to pass: calls that wait longer after a
// change of queue time, calls that join, calls whose priority changes (mode
// "F") and calls that leave move to their new places. One agent is added
// before each pass, so each pass routes the first call of the order.
TEST(TRoutingExecution, KeptOrderFollowsCallsThatJoinChangeOrLeave)
{
    for (const auto& [mode, afterPriority] : {std::pair{"F", 2}, std::pair{"", 3}}) {
        TModeFixture f(mode);
        TICDQueue* sales = f.Queue("Sales");
        TICDCallItem* c1 = f.Waiting(sales, 1, At(10, 0, 5), 2);
        TICDCallItem* c2 = f.Waiting(sales, 2, At(10, 0, 1), 2);
        TICDCallItem* c3 = f.Waiting(sales, 3, At(9, 59, 0), 2);
        f.Route();  // no agent yet: the order is built, nothing routed
        ASSERT_TRUE(f.Deflected().empty()) << "mode " << mode;
        int agent = 2001;
        auto routeOne = [&] {
            f.Agent(sales, std::to_string(agent++), 1, At(9, 0, 0));
            f.Route();
        };
        c1->QueuedTime = At(9, 0, 0);  // call 1 now waits longest
        routeOne();
        f.Waiting(sales, 4, At(9, 30, 0), 2);  // joins ahead of calls 2 and 3
        routeOne();
        c2->InboundInfo->CallPriority = 1;  // ahead of call 3 in mode "F" only
        routeOne();
        (afterPriority == 2 ? c3 : c2)->Purge = true;  // the other one leaves
        f.Waiting(sales, 5, At(10, 1, 0), 2);
        routeOne();
        EXPECT_EQ(f.Deflected(),
                  (std::vector<std::string>{"DeflectCall(1,2001)", "DeflectCall(4,2002)",
                                            "DeflectCall(" + std::to_string(afterPriority) + ",2003)",
                                            "DeflectCall(5,2004)"}))
            << "mode " << mode;
    }
}

// One walk routes several waiting calls of a queue in turn: the oldest call
// takes the agent the distribution type names, ties among agents go by the
// list's order (level, then joining order), calls beyond the agents wait,
// and a waiting call takes an agent that became ready by the next pass.
TEST(TRoutingExecution, OneWalkPairsWaitingCallsWithAgentsInTheirOrderOnTies)
{
    struct TTieCase {
        const char* Name;
        TDistributionType Type;
        std::vector<std::tuple<const char*, int32_t, int>> Agents;  // number, level, idle minute after 08:00
        std::vector<std::string> Routed;                              // deflections of calls 1, 2, ...
    };
    const std::vector<TTieCase> cases = {
        {"longest idle: idlest, then list order", distLongestWaiting,
         {{"2001", 2, 60}, {"2002", 1, 60}, {"2003", 1, 60}, {"2004", 3, 0}},
         {"DeflectCall(1,2004)", "DeflectCall(2,2002)", "DeflectCall(3,2003)", "DeflectCall(4,2001)"}},
        {"terminal: lowest level in list order, then the next level", distTerminal,
         {{"2001", 2, 0}, {"2002", 1, 60}, {"2003", 1, 60}},
         {"DeflectCall(1,2002)", "DeflectCall(2,2003)", "DeflectCall(3,2001)"}},
        {"circular: from the head in list order", distCircular, {{"2001", 1, 0}, {"2002", 1, 0}, {"2003", 2, 0}},
         {"DeflectCall(1,2001)", "DeflectCall(2,2002)", "DeflectCall(3,2003)"}},
        {"circular by level: lowest group first", distCircularPrty, {{"2001", 2, 0}, {"2002", 1, 0}, {"2003", 1, 0}},
         {"DeflectCall(1,2002)", "DeflectCall(2,2003)", "DeflectCall(3,2001)"}},
    };
    for (const TTieCase& c : cases) {
        TModeFixture f("");
        TICDQueue* sales = f.Queue("Sales");
        sales->Agents.DistributionType = c.Type;
        for (const auto& [number, level, minute] : c.Agents) f.Agent(sales, number, level, At(8, minute));
        const int32_t calls = static_cast<int32_t>(c.Routed.size()) + 2;
        for (int32_t id = 1; id <= calls; ++id) f.Waiting(sales, id, At(10, 0, id), 1);
        f.Route();
        EXPECT_EQ(f.Deflected(), c.Routed) << c.Name;
        // The first agent routed to is ready again: the next waiting call takes it.
        const std::string first = c.Routed.front().substr(c.Routed.front().size() - 5, 4);
        {
            std::scoped_lock routing(f.Thread().RoutingLock());
            f.Env->SetACDStatus(f.Device(first), AG_READY);
        }
        f.Route();
        const std::vector<std::string> after = f.Deflected();
        ASSERT_EQ(after.size(), c.Routed.size() + 1) << c.Name;
        EXPECT_EQ(after.back(), "DeflectCall(" + std::to_string(c.Routed.size() + 1) + "," + first + ")") << c.Name;
    }
}

TEST(TCallOrderFIFOList, EqualKeysGoInFrontOfTheEqualEntryMet)
{
    TRoutingFixture f;
    TCallOrderFIFOList list;
    TICDCallItem* a = f.Call(1);
    TICDCallItem* b = f.Call(2);
    TICDCallItem* c = f.Call(3);
    TICDCallItem* d = f.Call(4);
    a->QueuedTime = At(10, 0, 0);
    b->QueuedTime = At(10, 0, 2);
    c->QueuedTime = At(10, 0, 2);
    d->QueuedTime = At(9, 0, 0);
    for (TICDCallItem* call : {a, b, c, d}) list.AddByQueueTime(call);
    std::vector<int32_t> ids;
    for (int32_t i = 0; i < list.Count(); ++i) ids.push_back(list.Item(i)->CallID);
    EXPECT_EQ(ids, (std::vector<int32_t>{4, 1, 3, 2}));
}

TEST(TRoutingExecution, CallsNotWaitingAreLeftOutOfTheGlobalOrder)
{
    TModeFixture f("");
    TICDQueue* sales = f.Queue("Sales");
    f.Agent(sales, "2001", 1, At(9, 0, 0));
    f.Waiting(sales, 1, At(10, 0, 0), 1)->Purge = true;
    f.Waiting(sales, 2, At(10, 0, 1), 1)->RouteProcess = rpCallRouteOffline;
    f.Waiting(sales, 3, At(10, 0, 2), 1);
    f.Route();
    EXPECT_EQ(f.Deflected(), (std::vector<std::string>{"DeflectCall(3,2001)"}));
}

// A call that stops waiting leaves the kept order; when it waits again a
// later pass puts it back at its place, ahead of a call that joined after
// it, rather than taking it for one the order still holds.
TEST(TRoutingExecution, ACallThatWaitsAgainReturnsToItsPlaceInTheOrder)
{
    for (const char* mode : {"", "F"}) {
        TModeFixture f(mode);
        TICDQueue* sales = f.Queue("Sales");
        TICDCallItem* c1 = f.Waiting(sales, 1, At(10, 0, 0), 2);
        f.Waiting(sales, 2, At(10, 0, 1), 2);
        f.Route();  // the order is built
        c1->RouteProcess = rpCallRouteOffline;
        f.Route();  // call 1 leaves the order
        f.Route();  // a pass that finds the order as it was
        c1->RouteProcess = rpAwaitingAllocation;
        f.Route();
        f.Agent(sales, "2001", 1, At(9, 0, 0));
        f.Route();
        EXPECT_EQ(f.Deflected(), (std::vector<std::string>{"DeflectCall(1,2001)"})) << "mode " << mode;
    }
}

// A walk over a queue without an agent for its calls (its only agent busy
// with a call, or not ready at all): each call's overflow and message rules
// still apply one by one, and once the agent is ready again it takes the
// oldest call still waiting. Router tracing on and off: the walk answers
// such calls without their queue's lock only when it is off.
TEST(TRoutingExecution, CallsOfAQueueWithoutAReadyAgentKeepTheirOverflowsAndMessages)
{
    struct TBusyCase {
        const char* Name;
        std::function<void(TICDQueue* sales, TICDQueue* overflow, TModeFixture& f)> Configure;
        std::vector<std::pair<int32_t, int64_t>> Moved;  // call id, reason
        int32_t Hearing;                                 // call that hears a queue message (0: none)
        bool OnlyWithoutReadyAgent = false;              // a busy agent still counts as ready
    };
    auto to = [](TBaseQueue* queue) {
        TRouteDestination d;
        d.Kind = rdtQueue;
        d.Queue = queue;
        return d;
    };
    const std::vector<TBusyCase> cases = {
        {"no overflow", [](TICDQueue*, TICDQueue*, TModeFixture&) {}, {}, 0},
        {"maximum wait: only the call past it",
         [&](TICDQueue* s, TICDQueue* o, TModeFixture&) {
             s->OverflowDelay = 60;
             s->MaxWaitDestination = to(o);
         },
         {{2, rsrOflowMaxWait}},
         0},
        {"no agent overflow",
         [&](TICDQueue* s, TICDQueue* o, TModeFixture&) { s->NoAgentDestination = to(o); },
         {{2, rsrOflowNoAgents}, {3, rsrOflowNoAgents}, {4, rsrOflowNoAgents}},
         0,
         true},
        {"maximum limit: the calls past the second (the delivered call counts)",
         [&](TICDQueue* s, TICDQueue* o, TModeFixture&) {
             s->MaxCallThreshold = 2;
             s->MaxLimitDestination = to(o);
         },
         {{3, rsrOflowMaxLimit}, {4, rsrOflowMaxLimit}},
         0},
        {"emergency",
         [&](TICDQueue* s, TICDQueue* o, TModeFixture&) {
             s->Emergency = true;
             s->EmergencyDestination = to(o);
         },
         {{2, 7}, {3, 7}, {4, 7}},
         0},
        {"queue message for the external call",
         [](TICDQueue* s, TICDQueue*, TModeFixture& f) {
             f.Env->VoiceProcessingOn.store(true);
             s->HasVoiceMessages = true;
             s->ExternalVoiceCalls = true;
             auto m = std::make_unique<TVoiceMessageItem>();
             m->Message = "M1";
             m->Offset = 1000;
             s->VoiceMessages.AddMessage(std::move(m));
         },
         {},
         3},
    };
    for (const TBusyCase& c : cases)
    for (const bool notReady : {false, true})
    for (const bool traced : {false, true}) {
        SCOPED_TRACE(std::string(notReady ? "agent not ready" : "agent busy") + (traced ? ", traced" : ""));
        TModeFixture f("");
        if (!traced) f.Env->SetRouterTrace(nullptr, false);
        TICDQueue* sales = f.Queue("Sales");
        TICDQueue* overflow = f.Queue("Overflow");
        f.Agent(sales, "2001", 1, At(9, 0, 0));
        f.Waiting(sales, 1, At(10, 0, 0), 1);
        f.Route();  // the agent takes call 1 and is busy
        ASSERT_EQ(f.Deflected(), (std::vector<std::string>{"DeflectCall(1,2001)"})) << c.Name;
        TDeviceQueueItem* agent = f.Device("2001");
        if (notReady) {
            std::scoped_lock routing(f.Thread().RoutingLock());
            agent->Ready = false;
            sales->RecountAvailable();
        }
        // Busy, the agent still counts as ready: the walk finds it taken.
        ASSERT_EQ(sales->Agents.AvailableCount.load(), notReady ? 0 : 1) << c.Name;
        f.Waiting(sales, 2, At(10, 3, 0), 1)->InboundInfo->CallOrigin = true;  // 125 s waiting at 10:05:05
        f.Waiting(sales, 3, At(10, 4, 30), 1)->InboundInfo->CallOrigin = false;
        f.Waiting(sales, 4, At(10, 4, 40), 1)->InboundInfo->CallOrigin = true;
        c.Configure(sales, overflow, f);
        f.Clock.Set(At(10, 5, 5));
        f.Route();
        const std::vector<std::pair<int32_t, int64_t>> expected =
            c.OnlyWithoutReadyAgent && !notReady ? std::vector<std::pair<int32_t, int64_t>>{} : c.Moved;
        std::vector<std::pair<int32_t, int64_t>> moved;
        while (auto e = f.Env->OfflineEvents().Pop())
            if (e->EventType == teNewCall) moved.emplace_back(e->Call->CallID, e->Data.Number);
        EXPECT_EQ(moved, expected) << c.Name;
        for (TICDCallItem* call : sales->Calls)
            EXPECT_EQ(call->TimerEventType == teVoiceExpiry, call->CallID == c.Hearing) << c.Name << " call " << call->CallID;
        // The agent is ready again: the oldest call still waiting takes it.
        {
            std::scoped_lock routing(f.Thread().RoutingLock());
            agent->Ready = true;
            sales->RecountAvailable();
            f.Env->SetACDStatus(agent, AG_READY);
        }
        f.Route();
        int32_t oldest = 0;
        for (int32_t id : {2, 3, 4})
            if (oldest == 0 && std::none_of(expected.begin(), expected.end(), [id](auto& m) { return m.first == id; }))
                oldest = id;
        const std::vector<std::string> deflected = f.Deflected();
        ASSERT_EQ(deflected.size(), oldest == 0 ? 1u : 2u) << c.Name;
        if (oldest != 0) EXPECT_EQ(deflected.back(), "DeflectCall(" + std::to_string(oldest) + ",2001)") << c.Name;
    }
}

TEST(TRoutingExecution, PriorityGroupIsServedWhenNoOtherQueueHoldsCalls)
{
    for (bool otherQueue : {true, false}) {
        TModeFixture f("H");
        TICDQueue* vip = f.Queue("VIP", 1);
        if (otherQueue) f.Queue("Sales", 10);  // empty
        f.Agent(vip, "2001", 1, At(9, 0, 0));
        f.Waiting(vip, 1, At(10, 0, 0), 1);
        f.Route();
        EXPECT_EQ(f.Deflected(), (std::vector<std::string>{"DeflectCall(1,2001)"})) << otherQueue;
    }
}

TEST(TRoutingExecution, QueueAddedWhileRunningIsRouted)
{
    for (const char* mode : {"", "F", "H", "Y"}) {
        TModeFixture f(mode);
        f.Queue("Sales", 1);
        f.Route();  // the partition and the group are built from Sales alone
        TICDQueue* late = f.Queue("Late", 10);
        f.Agent(late, "2001", 1, At(9, 0, 0));
        f.Waiting(late, 1, At(10, 0, 0), 1);
        f.Route();
        EXPECT_EQ(f.Deflected(), (std::vector<std::string>{"DeflectCall(1,2001)"})) << "mode " << mode;
    }
}

TEST(TRoutingExecution, WhatTheCTLinkDeliversDuringATurnIsTakenInBeforeTheNextQueuesTurn)
{
    for (const char* mode : {"Y", "H"}) {
        TModeFixture f(mode);
        TICDQueue* first = f.Queue("First", 5);
        TICDQueue* second = f.Queue("Second", 10);
        f.Agent(first, "2001", 1, At(9, 0, 0));
        f.Agent(second, "2002", 1, At(9, 0, 0));
        f.Waiting(first, 1, At(10, 0, 0), 1);
        f.Waiting(second, 2, At(10, 0, 0), 1);
        std::vector<std::string> order;
        f.Env->OnAgentStatusEvent = [&](TICDEnvironment*, int32_t, int32_t status, TDeviceQueueItem* device,
                                        common::TDateTime) {
            if (status != AG_PROCESSING) return;
            order.push_back(device->Number());
            // As the driver's callback thread hands over an event.
            if (device->Number() == "2001") f.Thread().PostCTMessage([&order] { order.push_back("CT message"); });
        };
        f.Route();
        EXPECT_EQ(order, (std::vector<std::string>{"2001", "CT message", "2002"})) << "mode " << mode;
    }
}

TEST(TRoutingExecution, ModeYRoutesBeforeTheRouteManagerIsActive)
{
    TModeFixture y("Y");
    EXPECT_TRUE(y.Thread().RoutesNow());
    TModeFixture other("F");
    EXPECT_FALSE(other.Thread().RoutesNow());
    other.Thread().ActivateRouteManager();
    EXPECT_TRUE(other.Thread().RoutesNow());
}

}  // namespace
}  // namespace server
