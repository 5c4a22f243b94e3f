/*
 * Checks the routing thread's loop: how it handles events, timers and CT messages, logs in to the
 * driver, waits for its configuration and shuts down. The first tests run passes by hand, which
 * makes it possible to see exactly what one pass did and left undone. The later ones start the
 * real thread, change shared settings under the routing lock and poll for the result with a
 * deadline, so that a missing result fails instead of hanging. Handlers there run on the routing
 * thread, so what they share with the test is atomic, locked or read after the thread has ended.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "Server/Source/routing/EventRequests.h"
#include "Server/Source/routing/testing/TRoutingFixture.h"
#include "common/protocol/Security.h"

namespace server {
namespace {

using testing::TRoutingFixture;

TEST(TICDRouteThread, EventWhoseHandlerRaisesIsFreedAndItsClientAnsweredOnce)
{
    TRoutingFixture f;
    std::vector<int32_t> handled;
    f.Thread().SetOfflineHandler(teCallRequest, [&](std::unique_ptr<TTimerEventQueueItem>& e) {
        auto* r = e->Value.Get<TCallEventRequest>();
        // Throwing before AnswerRequest leaves request 3 unanswered by its handler, so the answer
        // for transaction 703 has to come from the thread's own cleanup.
        if (r->CallIndex == 3) throw std::runtime_error("handler failed");
        handled.push_back(r->CallIndex);
        f.Env->AnswerRequest(*r, -1);
    });
    TICDClientConn* client = f.Client();
    for (int32_t i = 1; i <= 5; ++i) {
        auto r = std::make_unique<TCallEventRequest>(i);
        r->Client = client;
        r->TransactionNumber = 700 + i;
        f.Env->ProcessCallRequest(nullptr, std::move(r));
    }
    // The timer loop still runs in the failing pass.
    bool timerRan = false;
    f.Thread().SetTimerHandler(teShutdown, [&](std::unique_ptr<TTimerEventQueueItem>&) { timerRan = true; });
    // The event is posted without an expiry being set and is due in the very next pass.
    f.Env->PostTimerEvent(f.Env->NewEvent(teShutdown));

    f.Pass();
    // The exception ends the event loop of this pass, so requests 4 and 5 stay queued, yet the
    // timer loop still gets its turn. The next pass goes on with 4; request 3 has been freed and
    // is not tried again.
    EXPECT_EQ(handled, (std::vector<int32_t>{1, 2}));
    EXPECT_TRUE(timerRan);
    EXPECT_EQ(f.Env->OfflineEvents().Count(), 2);
    auto answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 3u);
    // The first two answers come from the handler. The third, with code 51, is given when the
    // failed request is dropped.
    EXPECT_EQ(answers[2].Code, 51);
    EXPECT_EQ(answers[2].TransactionNumber, 703);
    auto errors = f.Handlers.Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Code, "6000");
    EXPECT_EQ(errors[0].SubCode, "7000");
    EXPECT_EQ(errors[0].Information, "EventType=20, DebugCode=0");
    EXPECT_NE(errors[0].Description.find("handler failed"), std::string::npos);

    f.Pass();
    EXPECT_EQ(handled, (std::vector<int32_t>{1, 2, 4, 5}));
    answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(std::count_if(answers.begin(), answers.end(), [](auto& a) { return a.TransactionNumber == 703; }), 1);
}

TEST(TICDRouteThread, RequestNoHandlerTookUpIsAnsweredNotRouted)
{
    TRoutingFixture f;
    // Removing the handler leaves the request with no taker, and its client still gets a single
    // answer, code 51, instead of waiting for ever.
    f.Thread().SetOfflineHandler(teDeviceRequest, nullptr);
    auto r = std::make_unique<TDeviceEventRequest>(100000);
    r->Client = f.Client();
    r->TransactionNumber = 12;
    f.Env->ProcessDeviceRequest(f.Device("2001"), std::move(r));
    f.Pass();
    auto answers = f.Handlers.Answers();
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Code, 51);
}

TEST(TICDRouteThread, FailedLoginLeavesTheLinkDownAndEventsStillHandled)
{
    TRoutingFixture f;
    f.Details.CfgDetails->CTUserName = "ctuser";
    f.Details.CfgDetails->CTDriverName = "kttapi2x.dll";
    // The password is configured in scrambled form and has to reach the driver decoded. The
    // recorded login call shows asterisks in its place, and the loop below checks that no trace
    // line contains it.
    f.Details.CfgDetails->CTUserPassword = common::EncodeText("s3cret", common::kPasswordScrambleKey);
    f.Initialize();
    ASSERT_NE(f.Driver, nullptr);
    EXPECT_EQ(f.Driver->LastLoginPassword(), "s3cret");
    EXPECT_EQ(f.Driver->Calls().at(0), "LoginServer(ctuser,QUARNCTS,kttapi2x.dll,****)");
    for (const std::string& line : f.Handlers.Trace()) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    EXPECT_TRUE(f.Driver->HasConfirmationHook());
    EXPECT_TRUE(f.Handlers.ServerStatus().empty());
    EXPECT_EQ(f.Env->CTLinkStatus.load(), 1);
}

TEST(TICDRouteThread, RejectedLoginReportsStatusThreeAndKeepsHandling)
{
    // The clock, details and handlers are declared before the environment, so they are destroyed
    // after it. The environment holds pointers to the first two and must not outlive them.
    testing::TManualClock clock;
    TICDStaticDetails details;
    details.CfgDetails->AutomaticServerRestart = false;
    testing::TRecordingHandlers handlers;
    testing::TRecordingTTSAPI* driver = nullptr;
    TEnvironmentOptions options;
    options.Clock = &clock;
    options.StartRoutingThread = false;
    // The factory is where the login result can be set before Initialize logs in. The raw pointer
    // kept here does not own the driver and is good only as long as the environment keeps it.
    options.CreateTTSAPI = [&driver]() {
        auto api = std::make_unique<testing::TRecordingTTSAPI>();
        api->SetLoginResult(-2);
        driver = api.get();
        return api;
    };
    TICDEnvironment env(&details, options);
    // Wiring comes before Initialize, since the status event is raised while the login is being
    // rejected.
    handlers.Wire(env);
    env.RouteThread()->Initialize();
    EXPECT_EQ(driver->Calls().at(0), "LoginServer(,CTS,,****)");
    EXPECT_EQ(env.CTLinkStatus.load(), 3);
    EXPECT_EQ(handlers.ServerStatus(), (std::vector<std::pair<bool, int32_t>>{{false, 1}}));
    bool handled = false;
    env.RouteThread()->SetOfflineHandler(teSystemStatus, [&](std::unique_ptr<TTimerEventQueueItem>&) { handled = true; });
    // A rejected login does not stop event handling: the next pass still dispatches this event.
    env.GetSystemStatus();
    env.RouteThread()->RunPass(false);
    EXPECT_TRUE(handled);
}

TEST(TICDRouteThread, ShutdownClearsCallsStopsPagingAndFreesTheLink)
{
    TRoutingFixture f;
    f.Initialize();
    // Unhooking removes the confirmation and device event hooks but leaves the error hook in
    // place. These checks come before Shutdown, after which the environment no longer has a
    // driver.
    f.Env->UnhookCTCallbacks();
    EXPECT_FALSE(f.Driver->HasConfirmationHook());
    EXPECT_FALSE(f.Driver->HasDeviceEventHook());
    EXPECT_TRUE(f.Driver->HasErrorHook());
    bool cleared = false;
    f.Env->Seams.ShutdownCTCalls = [&] { cleared = true; };
    // Shutdown finds paging at status 3, calls the paging seam once and leaves the status at 7.
    f.Env->PagingStatus.store(3);
    int paging = 0;
    f.Env->Seams.ShutdownPaging = [&] { ++paging; return 0; };
    f.Thread().Shutdown();
    EXPECT_TRUE(cleared);
    EXPECT_EQ(paging, 1);
    EXPECT_EQ(f.Env->PagingStatus.load(), 7);
    EXPECT_EQ(f.Env->TTSAPI(), nullptr);
    EXPECT_FALSE(f.Thread().Running());
}

TEST(TICDRouteThread, RunningThreadWaitsForTheConfigurationThenRoutesOnceActivated)
{
    TRoutingFixture f(true);
    std::atomic<int> handled{0};
    f.Thread().SetOfflineHandler(teSystemStatus, [&](std::unique_ptr<TTimerEventQueueItem>&) { ++handled; });
    f.Env->GetSystemStatus();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         handled.load() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Events are dispatched even before the configuration is loaded; it is call routing that has
    // to wait.
    EXPECT_EQ(handled.load(), 1);
    f.OpenAccess();
    {
        // The thread is already running and reads these settings, so they are changed under its
        // routing lock.
        std::scoped_lock g(f.Thread().RoutingLock());
        f.Details.CfgDetails->ACDRedirectionMode = crmDeflect;
    }
    TICDQueue* sales = f.Queue("Sales");
    f.Agent(sales, "2001", 1, f.Clock.Now());
    f.Waiting(sales, 1, f.Clock.Now());
    auto deflected = [&] {
        for (const std::string& c : f.Driver->Calls())
            if (c == "DeflectCall(1,2001)") return true;
        return false;
    };
    {
        f.Env->LockRouter();
        f.Details.ConfigurationLoaded = true;
        f.Env->UnlockRouter();
    }
    // A loaded configuration alone must not start routing. The pause gives the thread time to
    // deflect the call wrongly before the check; ActivateRouteManager then provides the second
    // condition.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(deflected());
    f.Thread().ActivateRouteManager();
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !deflected() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(deflected());
}

// Each routing mode's loop says when it waits for the route manager, when it
// starts and (the call-priority modes) when it stops; mode "Y" never waits.
// A thread ended while still waiting still says it started.
TEST(TICDRouteThread, RoutingLoopsTraceTheirWaitStartAndStop)
{
    struct Case {
        const char* mode;
        bool activate;
        std::vector<std::string> lines;
    };
    // The expected lines differ by mode: "Y" writes none, and "H" has no line for stopping. "N" is
    // left inactive, so its started line can appear only because the thread is ended while
    // waiting.
    const std::vector<Case> cases = {
        {"Y", true, {}},
        {"H", true, {"HighestPriorityRoutingExecution.RouteManager.Paused",
                     "HighestPriorityRoutingExecution.RouteManager.Started"}},
        {"F", true, {"FilterPriorityRoutingExecution.RouteManager.Paused",
                     "FilterPriorityRoutingExecution.RouteManager.Started",
                     "FilterPriorityRoutingExecution.RouteManager.Stopped"}},
        {"N", false, {"CallPriorityRoutingExecution.RouteManager.Paused",
                      "CallPriorityRoutingExecution.RouteManager.Started",
                      "CallPriorityRoutingExecution.RouteManager.Stopped"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        TRoutingFixture f(true);
        auto loopLines = [&] {
            std::vector<std::string> lines;
            for (const std::string& line : f.Handlers.Trace())
                if (line.find("RouteManager.") != std::string::npos) lines.push_back(line);
            return lines;
        };
        auto waitFor = [&](size_t count) {
            for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                 loopLines().size() < count && std::chrono::steady_clock::now() < until;)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        std::atomic<bool> passed{false};
        f.Thread().SetOfflineHandler(teSystemStatus, [&](std::unique_ptr<TTimerEventQueueItem>&) { passed = true; });
        {
            // The mode and the loaded flag change under one hold of the lock, so the thread cannot
            // see the configuration as loaded with the old mode.
            f.Env->LockRouter();
            f.Details.Queue_Priority_Ind = c.mode;
            f.Details.ConfigurationLoaded = true;
            f.Env->UnlockRouter();
        }
        // An event handled after the configuration wait: the loop has begun.
        f.Env->GetSystemStatus();
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             !passed.load() && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(passed.load());
        if (c.activate) {
            f.Thread().ActivateRouteManager();
            // At most two lines are awaited, since a stopped line is not written until the thread
            // ends. For "Y" the count is 0 and the wait returns at once.
            waitFor(std::min<size_t>(c.lines.size(), 2));
        }
        // Ending the thread before the comparison brings out the stopped line and makes the trace
        // complete. Comparing whole lists then also catches a surplus line.
        f.Thread().WaitFor();
        std::vector<std::string> expected;
        // The recorder keeps each trace line with an |R| prefix and in quotes, so the expected
        // text is wrapped the same way.
        for (const std::string& l : c.lines) expected.push_back("|R|\"" + l + "\"");
        EXPECT_EQ(loopLines(), expected);
    }
}

// The driver's callbacks post messages from threads of their own while the
// routing thread runs: each message runs once, on the routing thread, never
// during a pass's dispatch, in posting order per poster (run it under the
// thread sanitizer too).
TEST(TICDRouteThread, CTMessagesRunOnTheRoutingThreadBetweenPasses)
{
    TRoutingFixture f(true);
    constexpr int kPerThread = 500;
    std::atomic<bool> inHandler{false};
    std::atomic<bool> overlapped{false};
    std::atomic<bool> wrongThread{false};
    std::atomic<int> handled{0};
    std::thread::id routingThread;
    f.Thread().SetOfflineHandler(teSystemStatus, [&](std::unique_ptr<TTimerEventQueueItem>&) {
        inHandler.store(true);
        // Yielding while the flag is up widens the window in which a message running on another
        // thread would be noticed.
        std::this_thread::yield();
        inHandler.store(false);
    });
    std::mutex seenLock;
    std::vector<std::vector<int>> seen(3);
    std::vector<std::thread> posters;
    for (int p = 0; p < 3; ++p)
        posters.emplace_back([&, p] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each poster sends an event along with each message, so that passes have handlers
                // to dispatch while messages arrive.
                f.Env->GetSystemStatus();
                f.Thread().PostCTMessage([&, p, i] {
                    if (inHandler.load()) overlapped.store(true);
                    {
                        std::scoped_lock g(seenLock);
                        // A default-constructed id stands for no thread, so the first message
                        // records its own thread and later ones are compared with it.
                        if (routingThread == std::thread::id()) routingThread = std::this_thread::get_id();
                        else if (routingThread != std::this_thread::get_id()) wrongThread.store(true);
                        seen[p].push_back(i);
                    }
                    ++handled;
                });
            }
        });
    for (auto& t : posters) t.join();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (handled.load() < 3 * kPerThread && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Once the thread has ended, the lists and the thread id can be read without the lock. It also
    // has to end here because the handlers refer to locals that are destroyed before the fixture.
    f.Thread().WaitFor();
    EXPECT_EQ(handled.load(), 3 * kPerThread);
    EXPECT_FALSE(overlapped.load());
    EXPECT_FALSE(wrongThread.load());
    EXPECT_NE(routingThread, std::this_thread::get_id());
    // Sorted lists, together with the total of 1500 messages, show that each poster's order was
    // kept.
    for (const auto& s : seen) EXPECT_TRUE(std::is_sorted(s.begin(), s.end()));
}

// Work posted by other threads ends the pause between passes: with a pause
// of an hour, events and CT messages posted while the thread sleeps are
// still handled at once, pass after pass.
TEST(TICDRouteThread, PostedWorkWakesTheSleepingThread)
{
    // The hour-long pause far exceeds the 60-second deadline below, so a result in time proves
    // that the posting woke the thread.
    TRoutingFixture f(true, std::chrono::hours(1));
    std::atomic<int> events{0};
    std::atomic<int> messages{0};
    f.Thread().SetOfflineHandler(teSystemStatus, [&](std::unique_ptr<TTimerEventQueueItem>&) { ++events; });
    auto waitFor = [](const std::atomic<int>& count, int value) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             count.load() < value && std::chrono::steady_clock::now() < until;)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return count.load();
    };
    // Each step waits for its result before the next post, so the thread can go back to sleep in
    // between. Later rounds show that a wake-up is not used up by the first one.
    for (int round = 1; round <= 3; ++round) {
        f.Env->GetSystemStatus();
        EXPECT_EQ(waitFor(events, round), round);
        f.Thread().PostCTMessage([&] { ++messages; });
        EXPECT_EQ(waitFor(messages, round), round);
    }
    // The handler and messages refer to counters destroyed before the fixture, so the thread is
    // ended while they still exist.
    f.Thread().WaitFor();
}

}  // namespace
}  // namespace server
