/*
 * Tests the engine's three passes (timed triggers, request time-outs and offline event delivery)
 * apart from any connection. A recording owner supplies the lists the engine works on and notes
 * each callback as text, so the tests can compare the exact order. The fixture's engine has no
 * thread of its own and its passes are called by hand on a fake clock; the last test lets a real
 * thread run them.
 */
#include "Server/Source/calendar/TVexaOfflineEventsThread.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace server::calendar {
namespace {

// An owner that records what the engine runs.
class TRecordingOwner : public IVexaEngineOwner {
public:
    TVexaTimerEventList& RuntimeEventsList() override { return triggers; }
    TVexaTransactionNodeList& VexaTransactionNodeList() override { return nodes; }
    TOfflineEventQueueList& OfflineEventQueue() override { return queue; }
    int32_t KeepAliveRetries() const override { return 0; }
    void ExecuteTrigger(TVexaTimerEventItem& t) override { ran.push_back("trigger:" + std::to_string(t.SubType)); }
    void ExecuteTimeout(TVexaTransactionNode& n) override { ran.push_back("timeout:" + std::to_string(n.InvokeIdentifier)); }
    void DeliverOfflineEvent(TVexaTimerEventItem& e) override
    {
        // Stands in for a handler that fails. It throws before recording, so a failed event leaves
        // no entry in ran.
        if (e.SubType == rteVexaDelete) throw std::runtime_error("boom");
        ran.push_back("event:" + std::to_string(e.SubType));
    }
    void EngineTrace(const std::string&) override {}
    void EngineError(const std::string& p, const std::string& s, const std::string&, const std::string&) override
    {
        errors.push_back(p + "/" + s);
    }

    TVexaTimerEventList triggers;
    TVexaTransactionNodeList nodes;
    TOfflineEventQueueList queue;
    std::vector<std::string> ran, errors;
};

class VexaEngineTest : public ::testing::Test {
protected:
    void SetUp() override { common::SetClock(&clock); }
    void TearDown() override { common::SetClock(nullptr); }
    // The due time is relative to the fake clock, and a negative value lies in the past.
    TVexaTimerEventPtr Item(TVexaTimerEventSubType sub, int64_t dueInMs)
    {
        return std::make_unique<TVexaTimerEventItem>(rteVexaConfig, sub, nullptr,
                                                     common::IncMilliSeconds(common::Now(), dueInMs));
    }

    common::TFakeClock clock;
    TRecordingOwner owner;
    server::TCalendarEngineMutex engineLock;
    // Declared after the owner and the lock it refers to, so it is destroyed before them.
    TVexaOfflineEventsThread engine{owner, engineLock, false};
};

TEST_F(VexaEngineTest, EqualDueTimesFireInTheOrderAddedOnePerPass)
{
    owner.triggers.Add(Item(rteVexaConfigMeeting, 100));
    owner.triggers.Add(Item(rteVexaConfigProfile, 0));
    owner.triggers.Add(Item(rteVexaConfigAttendees, 0));
    owner.triggers.Add(Item(rteVexaNew, -5000));  // due in the past: next pass
    owner.triggers.Add(nullptr);
    for (int i = 0; i < 3; ++i) engine.TriggerPass();
    // Due time comes before order of adding: the item 5000 ms overdue was added fourth but fires
    // first (4). The two due now follow in the order added (1, 3), and the null item takes up no
    // pass.
    EXPECT_EQ(owner.ran, (std::vector<std::string>{"trigger:4", "trigger:1", "trigger:3"}));
    engine.TriggerPass();  // the fourth is not due yet
    EXPECT_EQ(owner.ran.size(), 3u);
    clock.AdvanceMs(100);
    engine.TriggerPass();
    EXPECT_EQ(owner.ran.back(), "trigger:2");
    EXPECT_TRUE(owner.triggers.Empty());
}

TEST_F(VexaEngineTest, AnExpiredRequestIsHandledOnceAndALateAnswerFindsNothing)
{
    const TVexaTimerEventItem keep(rteVexaKeepAlive, rteVexaNone, nullptr, common::Now());
    owner.nodes.Add(std::make_unique<TVexaTransactionNode>(41, keep));
    // One millisecond short of the time-out must do nothing, and the next millisecond must expire
    // the request.
    clock.AdvanceMs(VexaTransactionTimeoutMs - 1);
    engine.TimeoutPass();
    EXPECT_TRUE(owner.ran.empty());
    clock.AdvanceMs(1);
    engine.TimeoutPass();
    engine.TimeoutPass();
    EXPECT_EQ(owner.ran, (std::vector<std::string>{"timeout:41"}));
    // The time-out has taken the node out of the list, so an answer arriving afterwards cannot be
    // handled a second time.
    EXPECT_EQ(owner.nodes.Extract(41, rteVexaNoEvent), nullptr);
    // Extract by keep-alive type needs the type to match.
    const TVexaTimerEventItem cfg(rteVexaConfig, rteVexaConfigProfile, nullptr, common::Now());
    owner.nodes.Add(std::make_unique<TVexaTransactionNode>(42, cfg));
    // A mismatch must leave the node where it is, as the next line still has to find it.
    EXPECT_EQ(owner.nodes.Extract(42, rteVexaKeepAlive), nullptr);
    EXPECT_NE(owner.nodes.Extract(42, rteVexaNoEvent), nullptr);
}

TEST_F(VexaEngineTest, DeliveryTakesEveryQueuedEventInOrderAndStopsAtAFailure)
{
    engine.DeliveryPass();  // empty: nothing
    // Even positions are updates (5) and odd ones are new (4), so any reordering shows.
    for (int i = 0; i < 10; ++i) owner.queue.Add(Item(i % 2 ? rteVexaNew : rteVexaUpdate, 0));
    engine.DeliveryPass();
    ASSERT_EQ(owner.ran.size(), 10u);
    EXPECT_EQ(owner.ran.front(), "event:5");
    EXPECT_EQ(owner.ran[1], "event:4");
    owner.queue.Add(Item(rteVexaNew, 0));
    owner.queue.Add(Item(rteVexaDelete, 0));
    owner.queue.Add(Item(rteVexaUpdate, 0));
    engine.DeliveryPass();
    EXPECT_EQ(owner.errors, (std::vector<std::string>{"1577/2200"}));
    // Of the three events the first was delivered and the failing one was taken off the queue, so
    // it is not tried again. Only the update is left.
    EXPECT_EQ(owner.queue.Count(), 1u);  // the rest waits for the next pass
    engine.DeliveryPass();
    EXPECT_EQ(owner.ran.back(), "event:5");
}

TEST(VexaEngineThreadTest, TheThreadRunsAndEndsOnTerminate)
{
    TRecordingOwner owner;
    server::TCalendarEngineMutex lock;
    // With the third argument left out, the engine starts its own thread.
    TVexaOfflineEventsThread thread(owner, lock);
    owner.queue.Add(std::make_unique<TVexaTimerEventItem>(rteVexaConfig, rteVexaNew, nullptr, common::Now()));
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !owner.queue.Empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The test looks at the queue and not at ran, which the thread fills without a lock.
    EXPECT_TRUE(owner.queue.Empty());
    // Called before the owner and the lock go out of scope, as the running thread uses both.
    thread.Terminate();
    EXPECT_FALSE(thread.Running());
}

}  // namespace
}  // namespace server::calendar
