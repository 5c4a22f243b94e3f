/*
 * Drives the queue list through the model fixture and checks its effects on the fake window, the
 * ring timer and the time thread. Queues are added first, then calls and statistics are fed to
 * them by queue reference, and the same changes are expected in the combined all-queues entry. The
 * last test runs the list from two threads at once, with the window detached.
 */
#include "console/model/testing/ModelFixture.h"

#include <chrono>
#include <thread>

namespace console {
namespace {

using TQueuesListTest = testing::ModelFixture;

TEST_F(TQueuesListTest, AddsQueuesWithLinesColoursAndStates)
{
    // The colour and the location for Q2 are stored before the queue exists, because AddQueue is
    // expected to pick both up by reference: indicator colour 0x0000AA and state 3.
    auto* stored = new TQCallColour("Q2", 0x0000AA);
    ctx_.G_Operator_Registry->QueueCallColours.AddColour(stored);
    TICDQueue location;
    location.Reference = "Q2";
    location.Location = "5000";
    location.State = 3;
    ctx_.QueueLocations->AddQueue(&location);

    TQueuesList& queues = *ctx_.Queues;
    // A name of blanks only is refused with nullptr, while " Sales " is accepted and trimmed.
    EXPECT_EQ(queues.AddQueue("Q0", "   ", "Logged In", 6), nullptr);
    TQueueObject* q1 = queues.AddQueue("Q1", " Sales ", "Logged In", 6);
    TQueueObject* q2 = queues.AddQueue("Q2", "Support", "Logged Out", 11);
    ASSERT_NE(q1, nullptr);
    EXPECT_EQ(q1->Name, "Sales");
    EXPECT_EQ(q1->Colour->CurrentColour, 0xFFFFFF);
    EXPECT_EQ(q2->Colour->IndicatorColour, 0x0000AA);
    EXPECT_EQ(q2->State, 3);
    EXPECT_EQ(q2->StateCopy, 3);
    EXPECT_EQ(window_.queueLineCount, 2);
    EXPECT_EQ(queues.IndexOfQueue("Q2"), 1);
    EXPECT_EQ(queues.AllQueues().Name, "All Queues");

    // With "Display Queues" off the queue is held but gets no line.
    ctx_.G_Operator_Registry->DisplayQueues = false;
    EXPECT_NE(queues.AddQueue("Q3", "Hidden", "Logged In", 6), nullptr);
    EXPECT_EQ(window_.queueLineCount, 2);
    EXPECT_EQ(queues.Count(), 3);

    EXPECT_TRUE(queues.RemoveQueue("Q1"));
    EXPECT_FALSE(queues.RemoveQueue("Q1"));
    // Two lines existed for Q1 and Q2. Q3 never had one, so removing Q1 leaves one line for two
    // queues.
    EXPECT_EQ(window_.queueLineCount, 1);
    EXPECT_EQ(ctx_.QueueLocations->IndexOfLocation("5000"), 0);
    ctx_.QueueLocations->DeleteQueue(0);
    EXPECT_EQ(ctx_.QueueLocations->IndexOfLocation("5000"), -1);
}

TEST_F(TQueuesListTest, FirstQueuedCallRingsAtOnceAndTakesTheArrivalColour)
{
    TQueuesList& queues = *ctx_.Queues;
    queues.AddQueue("Q1", "Sales", "Logged In", 6);
    TQueueObject* q2 = queues.AddQueue("Q2", "Support", "Logged In", 11);
    q2->Colour->CurrentColour = 0x00AA00;

    TCallObject* missing = NewCall(1, "QX");
    EXPECT_FALSE(queues.AddCallToQueue("QX", missing));
    // A call that AddCallToQueue turns down stays with the caller, who has to delete it.
    delete missing;

    TCallObject* first = NewCall(2, "Q1");
    first->ArrivalQueueRef = "Q2";
    first->QueuedTime = 12;
    ASSERT_TRUE(queues.AddCallToQueue("Q1", first));
    EXPECT_EQ(window_.Count("ExecRingTimer"), 1);
    EXPECT_TRUE(ctx_.G_AppTimer->IsOn(TAppTimer::kRing));
    // The colour comes from the arrival queue Q2, but the location type is 6, that of Q1, where
    // the call is waiting; Q2's type is 11.
    EXPECT_EQ(first->QueueColour->CurrentColour, 0x00AA00);
    EXPECT_EQ(first->QueueLocationType, 6);
    EXPECT_EQ(ctx_.TimeThread->Count(), 1u);

    TCallObject* second = NewCall(3, "Q1");
    second->SetPriority(1);
    ASSERT_TRUE(queues.AddCallToQueue("Q1", second));
    // The ring is started by the first waiting call only; the count stays at 1 for the second.
    // That call's priority of 1 does not put it ahead of the first in the all-queues list.
    EXPECT_EQ(window_.Count("ExecRingTimer"), 1);
    EXPECT_EQ(queues.AllQueues().Calls.front(), first);
    EXPECT_EQ(queues.FindQueuedCall(3), second);
    EXPECT_EQ(window_.Count("RedrawQueueLine"), 4);

    // A call that is not in the named queue still leaves the all-queues list.
    queues.RemoveCallFromQueue("Q2", nullptr, 3);
    EXPECT_EQ(queues.FindQueuedCall(3), nullptr);
    // Call 3 went from the all-queues list only. Q1 still holds it, since the removal named Q2.
    EXPECT_EQ(queues.GetObject(queues.IndexOfQueue("Q1"))->Calls.size(), 2u);
    queues.RemoveCallFromQueue("", nullptr, 2);
    queues.RemoveCallFromQueue("Q1", nullptr, 2);
    EXPECT_EQ(ctx_.TimeThread->StopCount(), 1u);
    EXPECT_EQ(queues.GetObject(queues.IndexOfQueue("Q1"))->Calls.size(), 1u);
}

TEST_F(TQueuesListTest, UnchangedStatisticsCauseNoRedraw)
{
    TQueuesList& queues = *ctx_.Queues;
    queues.AddQueue("Q1", "Sales", "Logged In", 6);
    queues.AddQueue("Q2", "Support", "Logged In", 6);
    queues.UpdateQueueStatistics({"Q1", 3, 2, 1});
    EXPECT_EQ(window_.Count("RedrawQueueLine"), 2);
    queues.UpdateQueueStatistics({"Q1", 3, 2, 1});
    EXPECT_EQ(window_.Count("RedrawQueueLine"), 2);
    queues.UpdateQueueStatistics({"Q2", 4, 0, 0});
    // The combined figure is the sum over the queues: 3 from Q1 and 4 from Q2 make 7.
    EXPECT_EQ(queues.AllQueues().CallsAbandoned, 7);
    queues.UpdateQueueStatistics({"QX", 9, 9, 9});
    EXPECT_EQ(window_.Count("RedrawQueueLine"), 4);
    EXPECT_TRUE(queues.ClearAll());
    EXPECT_EQ(queues.AllQueues().CallsAbandoned, 0);
    EXPECT_EQ(window_.queueLineCount, 0);
}

TEST(TQueuesListImages, PictureByStateAndType)
{
    struct TCase {
        int32_t state, type, image;
    };
    // State 0 gives image 4 for each type tried, while state 3 depends on the type: 6 gives 7, 11
    // gives 6 and 1 gives 5.
    const TCase cases[] = {{0, 6, 4}, {0, 11, 4}, {0, 1, 4}, {2, 6, 3}, {2, 7, 3}, {3, 6, 7},
                           {3, 11, 6}, {3, 1, 5}, {1, 6, 2}, {-1, 11, 0}, {5, 2, 1}};
    for (const TCase& c : cases) {
        TQueueObject queue("Q", "N", "", c.type, 0, true);
        queue.SetState(c.state);
        EXPECT_EQ(TQueuesList::GetQueueImageIndex(queue), c.image) << c.state << "/" << c.type;
    }
}

TEST_F(TQueuesListTest, ClearAllWhileAnotherThreadAddsCalls)
{
    ctx_.Window = nullptr;  // the fake window records on one thread only
    auto queues = std::make_unique<TQueuesList>(ctx_);
    queues->AddQueue("Q1", "Sales", "Logged In", 6);
    std::atomic<bool> stop{false};
    std::atomic<int> added{0};
    std::thread adder([&] {
        TCallSequence sequence;
        for (int i = 0; !stop; ++i) {
            auto* call = new TCallObject(sequence);
            call->IPCID = i;
            if (queues->AddCallToQueue("Q1", call)) {
                ++added;
            } else {
                delete call;
            }
            // The result is ignored because the other thread may clear the call at any moment; the
            // look-up is there to mix reads with the adds.
            if (i % 3 == 0) queues->FindQueuedCall(i);
        }
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Runs at least 50 rounds and goes on until 200 calls were accepted, so that both threads
    // really overlap; the 60 second limit keeps a slow machine from looping forever.
    for (int round = 0; (round < 50 || added < 200) && std::chrono::steady_clock::now() < until; ++round) {
        queues->ClearAll();
        // ClearAll takes the queue away too. Until it is added again the other thread's calls are
        // refused, which exercises its delete branch.
        queues->AddQueue("Q1", "Sales", "Logged In", 6);
        std::this_thread::yield();
    }
    stop = true;
    // The adder must be finished before the last ClearAll, or a late call could land in the list
    // before the empty check.
    adder.join();
    queues->ClearAll();
    EXPECT_TRUE(queues->AllQueues().Calls.empty());
    EXPECT_GT(added.load(), 0);
}

}  // namespace
}  // namespace console
