/*
 * Checks the routing environment's entry points from outside: what a call returns, what it posts
 * to the offline event queue and which handlers it raises. Most fixtures here start no routing
 * thread, so a posted event stays queued until the test pops it or runs a pass by hand. The last
 * test starts the thread and lets four posters compete with it for the queue and the routing lock.
 */
#include <gtest/gtest.h>

#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"

namespace server {
namespace {

using testing::TRoutingFixture;

// Codes from -23 to -19 map to 104 minus the code, so -23 gives 127. The others follow no formula:
// -17 and -16 share 11, while 5 and -24, past either end of the range, get 57 just as 0 does.
TEST(TICDEnvironment, MapsCTErrorCodes)
{
    std::vector<std::pair<int32_t, int32_t>> table = {
        {-23, 127}, {-22, 126}, {-21, 125}, {-20, 124}, {-19, 123}, {-18, 59}, {-17, 11}, {-16, 11}, {-15, 50},
        {-14, 50},  {-13, 55},  {-12, 61},  {-11, 57},  {-10, 60},  {-9, 57},  {-5, 7},   {-4, 10},  {-3, 57},
        {-2, 1},    {-1, 57},   {0, 57},    {5, 57},    {-24, 57}};
    for (auto [ct, client] : table) EXPECT_EQ(TICDEnvironment::MapCTErrorCode(ct), client) << ct;
}

TEST(TICDEnvironment, AgentEntryPointsTestTheStateAndPostAtMostOneEvent)
{
    TRoutingFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    struct Case { int32_t status; int32_t (*call)(TICDEnvironment&, TDeviceQueueItem*); int32_t expected; };
    auto ready = [](TICDEnvironment& e, TDeviceQueueItem* x) { return e.AgentReady(x); };
    auto notReady = [](TICDEnvironment& e, TDeviceQueueItem* x) { return e.AgentNotReady(x, "RSN000077"); };
    auto wrap = [](TICDEnvironment& e, TDeviceQueueItem* x) { return e.AgentWorkNotReadyComplete(x); };
    auto complete = [](TICDEnvironment& e, TDeviceQueueItem* x) {
        return e.AgentWorkReadyComplete(x, std::make_unique<TCompletionEventRequest>());
    };
    // Result 0 means the request was accepted, 3 that the agent is already in the wanted state,
    // and 1 that the current state does not permit it.
    std::vector<Case> cases = {
        {AG_NOT_READY, +ready, 0},        {AG_READY, +ready, 3},          {AG_WORK_NOT_READY, +ready, 1},
        {AG_READY, +notReady, 0},         {AG_NOT_READY, +notReady, 3},   {AG_WORK_NOT_READY, +wrap, 0},
        {AG_READY, +wrap, 1},             {AG_WORK_READY, +complete, 0},  {AG_READY, +complete, 1},
    };
    for (const Case& c : cases) {
        d->AgentICDStatus.store(c.status);
        // Nothing empties the queue between rows, so each row compares the count with its own
        // starting value.
        int32_t before = f.Env->OfflineEvents().Count();
        EXPECT_EQ(c.call(*f.Env, d), c.expected);
        EXPECT_EQ(f.Env->OfflineEvents().Count() - before, c.expected == 0 ? 1 : 0);
    }
    EXPECT_EQ(f.Env->AgentReady(nullptr), 2);
    EXPECT_EQ(f.Env->AgentRemoteCallComplete(d, rtInterface), 1);
}

TEST(TICDEnvironment, NotReadyCarriesTheWholeReasonKey)
{
    TRoutingFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    d->AgentICDStatus.store(AG_READY);
    ASSERT_EQ(f.Env->AgentNotReady(d, "RSN000077"), 0);
    auto e = f.Env->OfflineEvents().Pop();
    // Ready and not-ready requests share teAgentReady; the false Status tells them apart, and the
    // reason travels as a string in Value.
    EXPECT_EQ(e->EventType, teAgentReady);
    EXPECT_FALSE(e->Status);
    EXPECT_EQ(e->Data.Number, 4);
    ASSERT_NE(e->Value.Get<std::string>(), nullptr);
    EXPECT_EQ(*e->Value.Get<std::string>(), "RSN000077");
}

TEST(TICDEnvironment, ReadyStatusWithoutReadyFlagBecomesNotReady)
{
    TRoutingFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    d->AgentICDStatus.store(AG_WORK_READY);
    // This device was not marked ready, so AG_READY is stored, and reported to the handler, as
    // AG_NOT_READY. SetLocationStatus below writes the separate DDI status and makes no such
    // change.
    f.Env->SetACDStatus(d, AG_READY);
    EXPECT_EQ(d->AgentICDStatus.load(), AG_NOT_READY);
    EXPECT_EQ(f.Handlers.AgentStatus(), (std::vector<std::pair<std::string, int32_t>>{{"2001", AG_NOT_READY}}));
    f.Env->SetLocationStatus(d, AG_READY);
    EXPECT_EQ(d->AgentDDIStatus.load(), AG_READY);
}

TEST(TICDEnvironment, CallResponseAnswersItsClientOnce)
{
    TRoutingFixture f;
    TICDCallItem* call = f.Call(5);
    call->RequestClient = f.Client();
    call->RequestTransaction = 31;
    f.Env->ProcessClientCallResponse(call, -1, f.Env->Now());
    // The first response takes the client off the call. The second is still raised, but with a
    // null client, so the client is not answered twice.
    f.Env->ProcessClientCallResponse(call, -1, f.Env->Now());
    auto answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_NE(answers[0].Client, nullptr);
    EXPECT_EQ(answers[0].TransactionNumber, 31);
    EXPECT_EQ(answers[1].Client, nullptr);
}

TEST(TICDEnvironment, ReportsExceptionsAndSurvivesFailingSinksAndHandlers)
{
    TRoutingFixture f;
    f.Env->SetRouterTrace([](const std::string&) { throw std::runtime_error("sink"); }, true);
    f.Env->TraceRouter("x");  // never raises
    int errors = 0;
    std::vector<std::string> codes;
    f.Env->OnErrorEvent = [&](TICDEnvironment*, const std::string& code, const std::string&, const std::string&,
                              const std::string&) {
        codes.push_back(code);
        // The code is recorded before the throw, so the list shows both reports: 6000 for the
        // original exception and 6001 for the handler's own failure. The second call returns
        // normally, which ends the chain.
        if (++errors == 1) throw std::runtime_error("handler");
    };
    try {
        throw std::logic_error("boom");
    } catch (...) {
        f.Env->ReportException("7112", "DebugCode=70000");
    }
    EXPECT_EQ(codes, (std::vector<std::string>{"6000", "6001"}));
}

TEST(TICDEnvironment, CallIndexesCountFromOneHundredThousand)
{
    TRoutingFixture f;
    TICDCallItem* a = f.Call(10);
    TICDCallItem* b = f.Call(11);
    // The index comes from the environment's own counter and is independent of the call ids 10 and
    // 11.
    EXPECT_EQ(a->CallIndex(), 100000);
    EXPECT_EQ(b->CallIndex(), 100001);
    EXPECT_EQ(b->OutboundInfo->CallIdentifier, 100001);
}

TEST(TICDEnvironment, LogonWritesTheDeviceUnderBothLocks)
{
    TRoutingFixture f;
    TDeviceQueueItem* d = f.Device("2001");
    TDeviceLogon logon;
    logon.Client = f.Client();
    logon.DeliverySetting = 2;
    logon.DeviceMAC = "SEP001122334455";
    logon.AcqInd = true;
    // Setting 2 turns into ddtCallNoProgress. The agent class and the ready DDI status come from
    // the logon itself, as the request built here sets neither.
    f.Env->ApplyDeviceLogon(d, logon);
    EXPECT_EQ(d->LogonClient, logon.Client);
    EXPECT_EQ(d->DeliveryType, ddtCallNoProgress);
    EXPECT_EQ(d->DeviceClass, dcAgent);
    EXPECT_EQ(d->AgentDDIStatus.load(), AG_READY);
    EXPECT_EQ(d->DeviceMAC, "SEP001122334455");
    EXPECT_TRUE(d->AcqInd);
}

TEST(TICDEnvironment, MonitoredDeviceCountFollowsSystemEvents)
{
    TRoutingFixture f;
    f.Initialize();
    f.Driver->SystemEvent(SEVT_MONITOR, EEVT_ON);
    f.Driver->SystemEvent(SEVT_MONITOR, EEVT_ON);
    f.Driver->SystemEvent(SEVT_MONITOR, EEVT_OFF);
    EXPECT_EQ(f.Env->MonitoredDeviceCount.load(), 0) << "the driver's thread only posts";
    // The pass applies two ONs and one OFF, which leaves 1. The login event further down sets the
    // count back to 0.
    f.Pass();
    EXPECT_EQ(f.Env->MonitoredDeviceCount.load(), 1);
    f.Driver->SystemEvent(SEVT_LOGIN, EEVT_ON);
    f.Pass();
    EXPECT_EQ(f.Env->MonitoredDeviceCount.load(), 0);
    // Once shutdown is under way, a monitor event no longer changes the count.
    f.Env->ShutdownUnderWay.store(true);
    f.Driver->SystemEvent(SEVT_MONITOR, EEVT_ON);
    f.Pass();
    EXPECT_EQ(f.Env->MonitoredDeviceCount.load(), 0);
}

// Four threads post and take the routing lock while the routing thread runs:
// every event is handled once, in posting order per thread (run it under the
// thread sanitizer too).
TEST(TICDEnvironment, FourPostersAndLockersWithTheRoutingThreadRunning)
{
    TRoutingFixture f(true);
    constexpr int kPerThread = 2000;
    std::mutex seenLock;
    std::vector<std::vector<int64_t>> seen(4);
    f.Thread().SetOfflineHandler(teSystemStatus, [&](std::unique_ptr<TTimerEventQueueItem>& e) {
        std::scoped_lock g(seenLock);
        // Number holds both the poster and its position: 4321 goes to list 2 as 321.
        seen[static_cast<size_t>(e->Data.Number / kPerThread)].push_back(e->Data.Number % kPerThread);
    });
    TDeviceQueueItem* device = f.Device("2001");
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t)
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                auto e = f.Env->NewEvent(teSystemStatus);
                e->Data.Number = t * kPerThread + i;
                f.Env->PostEvent(std::move(e));
                if (i % 100 == 0) {
                    f.Env->LockRouter();
                    // Four threads write this field, and the routing lock keeps their writes
                    // apart. The cast wraps at 256, so 300 is stored as 44.
                    device->CamponCount = static_cast<uint8_t>(i);
                    f.Env->UnlockRouter();
                    f.Env->AgentReady(device);
                }
            }
        });
    for (auto& p : posters) p.join();
    // The deadline turns a lost event into a failure instead of a hang. The lock is released
    // before each sleep so that the handler can go on filling the lists.
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
        {
            std::scoped_lock g(seenLock);
            size_t total = 0;
            for (auto& s : seen) total += s.size();
            if (total == 4 * kPerThread) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::scoped_lock g(seenLock);
    for (auto& s : seen) {
        // Checking the size first keeps the index below in bounds. The exact size and matching
        // values together rule out lost, repeated and reordered events.
        ASSERT_EQ(s.size(), static_cast<size_t>(kPerThread));
        for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(s[static_cast<size_t>(i)], i);
    }
}

}  // namespace
}  // namespace server
