/*
 * Tests how a worker thread hands a closure to the main thread through Synchronize and waits for
 * the outcome. Most tests put a TSyncHelper over the fixture's message loop, start workers, then
 * pump the loop, stop it or destroy the helper, and check what the workers got back. Others drive
 * the queue directly, with a counting wake-up hook or with no hook. The hook is shared by the
 * whole program, so each test has to leave none installed for the next.
 */
#include "common/platform/Synchronize.h"
#include "common/platform/TMessageLoop.h"
#include "common/platform/TSyncHelper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace common;
using namespace std::chrono_literals;

namespace {

template <class Pred>
bool WaitFor(Pred done, std::chrono::seconds limit = 120s)
{
    // A steady clock keeps the limit unaffected by changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so one that already holds succeeds without
    // sleeping.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Tests run on the program's main thread, as the pump requires.
class TSyncHelperTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(IsMainThread()); }
    // Being a fixture member, the loop outlives the helper that a test body creates on its stack.
    TMessageLoop loop_;
};

}  // namespace

TEST_F(TSyncHelperTest, WorkerSynchronizeReturnsAfterTheMainLoopRanTheRequest)
{
    TSyncHelper helper(loop_);
    std::thread::id ranOn;
    int value = 0;
    // Starts at -1 so that a worker which never got past Synchronize differs from one that read
    // the initial 0.
    int seenByWorker = -1;
    bool result = false;
    std::thread worker([&] {
        result = Synchronize([&] {
            ranOn = std::this_thread::get_id();
            value = 7;
        });
        // Read straight after Synchronize returns: it would still be 0 if the call came back
        // before the closure ran.
        seenByWorker = value;
        // Lets Run return below. It can't come too early, because the worker gets here only after
        // Run has served its request.
        loop_.Quit();
    });
    loop_.Run();
    worker.join();
    EXPECT_TRUE(result);
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_EQ(seenByWorker, 7);
}

TEST_F(TSyncHelperTest, APlainPumpOutsideRunAlsoServesRequests)
{
    TSyncHelper helper(loop_);
    std::atomic<bool> done{false};
    std::thread worker([&] { done = Synchronize([] {}); });
    // If Synchronize fails, done stays false, so the deadline ends the loop and the expectation
    // reports the failure.
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    while (!done && std::chrono::steady_clock::now() < deadline) loop_.ProcessPending(50);
    worker.join();
    EXPECT_TRUE(done.load());
}

TEST_F(TSyncHelperTest, SeveralWakeUpsBeforeAPumpTheFirstRunsEverything)
{
    TSyncHelper helper(loop_);
    constexpr int kWorkers = 3;
    std::vector<int> ran;  // main thread only
    std::atomic<int> returned{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < kWorkers; ++i)
        workers.emplace_back([&, i] {
            if (Synchronize([&, i] { ran.push_back(i); })) ++returned;
        });
    // One wake-up task per request waits in the loop.
    ASSERT_TRUE(WaitFor([&] { return loop_.PendingTasks() == kWorkers; }));
    // Each wake-up is posted after its request was queued: all three wait.
    EXPECT_TRUE(loop_.ProcessPending(0));
    // Can be read before the joins because the closures ran on this thread, inside ProcessPending.
    // Only the count is checked, as the workers may queue in any order.
    EXPECT_EQ(ran.size(), size_t(kWorkers));
    // The single pump also used up the two wake-ups that had nothing left to run.
    EXPECT_EQ(loop_.PendingTasks(), 0u);
    for (auto& w : workers) w.join();
    EXPECT_EQ(returned.load(), kWorkers);
}

// The same at the level of the queue: the first check runs all, later checks
// find nothing.
TEST(Synchronize, FirstCheckRunsEveryQueuedRequestLaterChecksFindNothing)
{
    ASSERT_TRUE(IsMainThread());
    std::atomic<int> wakes{0};
    // This hook only counts and reports success. Nothing gets pumped, so requests stay queued
    // until the explicit checks below.
    SetWakeMainThread([&] {
        ++wakes;
        return true;
    });
    std::mutex orderMutex;
    std::vector<int> ran;
    std::vector<std::thread> workers;
    for (int i = 0; i < 3; ++i) {
        workers.emplace_back([&, i] {
            Synchronize([&, i] {
                std::scoped_lock lock(orderMutex);
                ran.push_back(i);
            });
        });
    }
    ASSERT_TRUE(WaitFor([&] { return wakes == 3; }));
    EXPECT_TRUE(CheckSynchronize(0));
    EXPECT_FALSE(CheckSynchronize(0));
    EXPECT_FALSE(CheckSynchronize(0));
    for (auto& w : workers) w.join();
    EXPECT_EQ(ran.size(), 3u);
    // Removes the hook, which refers to the local counter and would also make later tests see a
    // pump.
    SetWakeMainThread({});
}

TEST(Synchronize, OnTheMainThreadRunsAtOnceAndChecksOffItAreRefused)
{
    bool ran = false;
    EXPECT_TRUE(Synchronize([&] { ran = true; }));
    EXPECT_TRUE(ran);
    // Starts as true so that only a real refusal can turn it false.
    bool checkedOff = true;
    std::thread([&] { checkedOff = CheckSynchronize(0); }).join();
    EXPECT_FALSE(checkedOff);
}

TEST(Synchronize, WithoutAPumpInstalledAWorkerIsRefusedAtOnce)
{
    // Relies on earlier tests having removed their hooks. The result starts as true, so the
    // refusal must come from the call.
    bool result = true, ran = false;
    std::thread([&] { result = Synchronize([&] { ran = true; }); }).join();
    EXPECT_FALSE(result);
    EXPECT_FALSE(ran);
}

TEST_F(TSyncHelperTest, AStoppedMainLoopReleasesWorkersInsteadOfHangingThem)
{
    TSyncHelper helper(loop_);
    // -1 means no answer yet, 0 refused and 1 served.
    std::atomic<int> first{-1}, second{-1};
    std::atomic<bool> ran{false};
    // Queued and woken, then the loop stops before pumping.
    std::thread worker([&] { first = Synchronize([&] { ran = true; }) ? 1 : 0; });
    ASSERT_TRUE(WaitFor([&] { return loop_.PendingTasks() == 1; }));
    loop_.Quit();
    // The join is itself part of the test: it would hang if stopping the loop left the worker
    // waiting.
    worker.join();
    EXPECT_EQ(first.load(), 0);
    // After the stop the wake-up fails at once.
    std::thread([&] { second = Synchronize([&] { ran = true; }) ? 1 : 0; }).join();
    EXPECT_EQ(second.load(), 0);
    EXPECT_FALSE(ran.load());
}

TEST_F(TSyncHelperTest, EndOfProgramReleasesWaitingRequestsAndRemovesTheHook)
{
    std::atomic<int> waiting{-1}, later{-1};
    std::thread worker;
    {
        TSyncHelper helper(loop_);
        EXPECT_EQ(TSyncHelper::Instance(), &helper);
        // The refused second helper must leave the first one working, since the request below
        // still needs its wake-up.
        EXPECT_THROW(TSyncHelper second(loop_), std::logic_error);
        worker = std::thread([&] { waiting = Synchronize([] {}) ? 1 : 0; });
        ASSERT_TRUE(WaitFor([&] { return loop_.PendingTasks() == 1; }));
    }
    worker.join();
    EXPECT_EQ(waiting.load(), 0);
    EXPECT_EQ(TSyncHelper::Instance(), nullptr);
    std::thread([&] { later = Synchronize([] {}) ? 1 : 0; }).join();
    EXPECT_EQ(later.load(), 0);
    // The wake-up left in the loop finds nothing to run.
    EXPECT_FALSE(CheckSynchronize(0));
    // Runs the leftover task after its helper is gone, so the task must cope without that object.
    loop_.ProcessPending(0);
}

TEST(TSyncHelper, MustBeCreatedOnTheMainThread)
{
    bool threw = false;
    std::thread([&] {
        TMessageLoop workerLoop;
        // Caught inside the thread, because an exception leaving a std::thread function terminates
        // the program.
        try {
            TSyncHelper helper(workerLoop);
        } catch (const std::logic_error&) {
            threw = true;
        }
    }).join();
    EXPECT_TRUE(threw);
}
