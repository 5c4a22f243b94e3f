// The server's call events fed to a session as the server writes them
// (record 17 with its call image and data packets), in sequences: where the
// call is kept, what it keeps, when it is freed, and what is posted to the
// main window. The sanitizer catches a call freed twice or never.
#include "console/events/IPCallEvents.h"
#include "console/events/tests/FakeCallListScreen.h"
#include "console/events/tests/ServerCallRecords.h"
#include "console/events/SummaryContact.h"

#include "console/model/TAppTimer.h"
#include "console/model/TCompleteCallInfo.h"
#include "console/model/TContactList.h"
#include "console/model/TICDQueue.h"
#include "console/model/TInternalDevice.h"
#include "console/model/TPagingObjects.h"
#include "console/model/TQueueObject.h"
#include "console/model/TQueuesList.h"
#include "console/model/testing/DirectoryFixture.h"
#include "console/model/testing/ModelFixture.h"

#include <algorithm>
#include <functional>
#include <sstream>

namespace console {
namespace {

using testing::kOwn;

// The server's call events of these tests come with a queued time.
struct TEvent : testing::TServerCall {
    TEvent() { QueuedTime = 5; }
};

// Ties an agent to the event handler under test: a record sent to the agent raises its event, and
// the handler then reads the call from the agent. The members are public because the case tables
// hold plain functions that receive the fixture and reach into it.
class IPCallEventsTest : public testing::ModelFixture {
public:
    void SetUp() override
    {
        ModelFixture::SetUp();
        agent = std::make_unique<TICDAgent>();
        events = std::make_unique<TIPCallEvents>(ctx_, *agent);
        // Only call events are passed on, so the log on below does not reach the handler as a
        // call. Some cases replace this callback to change a call right after an event was
        // processed.
        agent->OnICDAgentEvent = [this](const void*, int32_t type) {
            if (type == aeCall) events->GP_ProcessIPCallEvent();
        };
        testing::LogOnOwnAgent(*agent);
        // The own reference decides whether a call counts as the operator's or another's, so the
        // remaining checks mean nothing unless the log on gave kOwn.
        ASSERT_EQ(agent->Properties().ClientReference, kOwn);
        // Q1 and QA are the operator's own queues and differ in type, 6 against 11; the second
        // type is not answered automatically unless a setting asks for it. SQ goes into the
        // separate service queue list.
        ctx_.Queues->AddQueue("Q1", "Sales", "", 6);
        ctx_.Queues->AddQueue("QA", "Acd", "", 11);
        ctx_.ServiceQueues = std::make_unique<TServiceQueueList>();
        auto* service = new TICDQueue;
        service->Reference = "SQ";
        ctx_.ServiceQueues->AddObject("SQ", service);
        // The cases that ignore another operator's event from the own extension compare the caller
        // number with this one.
        ctx_.G_Operator_Registry->UserExt = "2001";
        // Setting up may already have recorded window calls; they are dropped so that Posts shows
        // only what a test's events caused.
        window_.calls.clear();
    }
    void TearDown() override
    {
        // The agent's callback reaches into events, so the agent goes first and can deliver
        // nothing to a handler that is gone.
        agent.reset();
        events.reset();
        // EventSequences runs this between its cases on the same fixture, so calls and colleagues
        // must not survive. An OP2 entry left among the colleagues, for example, would change
        // whether that operator's held call is displayed.
        ctx_.CallMatchingList.ClearAll();
        ctx_.Colleagues.clear();
        ModelFixture::TearDown();
    }
    // The event is written as a server record and read back by the agent, so the parsing is
    // exercised too. Processing happens within this call, which lets tests check the outcome on
    // the next line.
    void Send(const TEvent& e) { agent->ClientReceiveEvent(testing::CallRecord(e)); }
    std::vector<std::string> Posts() const { return testing::PostsAmong(window_.calls); }
    TConsoleContext& Ctx() { return ctx_; }
    testing::TFakeConsoleWindow& Win() { return window_; }
    // Local, Queued and Service search the three places a call can be kept, and give null when it
    // is not there. A pointer obtained from them is good only until an event frees the call, so
    // look the call up again after sending its end.
    TCallObject* Local(int32_t id) { return ctx_.CallMatchingList.FindCall(id, true); }
    TCallObject* Queued(int32_t id) { return ctx_.Queues->FindQueuedCall(id); }
    TCallObject* Service(int32_t id)
    {
        // The index must be tested before the conversion to size_t, since a negative one would
        // turn into a huge subscript.
        const int i = IndexOfIPCallID(ctx_.ServiceQueues->Calls, id);
        return i < 0 ? nullptr : ctx_.ServiceQueues->Calls[static_cast<size_t>(i)];
    }

    std::unique_ptr<TICDAgent> agent;
    std::unique_ptr<TIPCallEvents> events;
};

// Builds the event that puts a call on a queue: status 8 with the queue's reference as
// destination. Other fields keep their defaults, so the caller number is 01632960001 and the
// operator is the own one.
TEvent Queue(int32_t id, const std::string& queue)
{
    TEvent e;
    e.Status = 8;
    e.Id = id;
    e.Destination = queue;
    return e;
}

// The event is taken by value, so changing it leaves the caller's event as it was. One base event
// can thus yield a recall and an end without carrying fields from one to the other.
TEvent With(TEvent e, const std::function<void(TEvent&)>& change)
{
    change(e);
    return e;
}

// Sent as Data with status 6, this marks the final information of a queued item. Status 6 with
// Data 0 is an ordinary finish and takes another path through the handler.
constexpr int32_t kQFinish = QCIFINISH_KEY;

// One case: the events sent in order, then what must hold.
struct TSequence {
    const char* Name;
    std::vector<TEvent> Events;
    // May be null when the posts alone tell the outcome.
    std::function<void(IPCallEventsTest&)> Check;
    // Compared exactly and in order after the last event. A case that leaves it empty therefore
    // demands that nothing was posted.
    std::vector<std::string> Posts = {};
    // Runs after SetUp and before the first event, so it can change settings or replace the
    // agent's callback.
    std::function<void(IPCallEventsTest&)> Before = nullptr;
};

TEST_F(IPCallEventsTest, EventSequences)
{
    const std::vector<TSequence> cases = {
        {"queued to its queue, kept in it with its wait",
         {Queue(1, "Q1")},
         [](IPCallEventsTest& t) {
             TCallObject* c = t.Queued(1);
             ASSERT_NE(c, nullptr);
             EXPECT_TRUE(c->QueuedCall);
             EXPECT_TRUE(c->DisplayRequired);
             EXPECT_EQ(c->QueuedBy, kOwn);
             // A queued call belongs to its queue alone; an entry in the matching list as well
             // would give it two places to be freed from.
             EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0);
         }},
        {"queued, then its final information frees it from the queue",
         {Queue(1, "Q1"), With(Queue(1, "Q1"), [](TEvent& e) { e.Status = 6, e.Data = kQFinish; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Queued(1), nullptr); }},
        {"queued, then expired: freed from the queue",
         {Queue(1, "Q1"), With(Queue(1, "Q1"), [](TEvent& e) { e.Status = 5; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Queued(1), nullptr); }},
        {"a final information for no known call makes nothing",
         {With(Queue(7, "Q1"), [](TEvent& e) { e.Status = 6, e.Data = kQFinish; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0); }},
        {"an expiry of an unknown ICD call makes nothing",
         {With(Queue(7, "Q1"), [](TEvent& e) { e.Status = 5; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0); }},
        {"queued to an unknown queue: not kept (and not leaked)",
         {Queue(1, "NOPE")},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Queued(1), nullptr); }},
        {"queued by another operator from the own extension: ignored",
         {With(Queue(1, "Q1"), [](TEvent& e) { e.Instigation = "OP2", e.CLI = " 2001 "; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Queued(1), nullptr); }},
        {"instance 4 of another operator from the own extension: ignored",
         {With(TEvent{}, [](TEvent& e) { e.Instance = 4, e.Instigation = "OP2", e.CLI = "2001"; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0); }},
        {"queued to the service queue, then finished: taken off and freed",
         {Queue(2, "SQ"), With(Queue(2, "SQ"), [](TEvent& e) { e.Status = 6, e.Data = kQFinish; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Service(2), nullptr); }},
        {"a service queue call ended by a finish of the operator's own call leaves its list before it is freed",
         {Queue(2, "SQ"), With(Queue(2, "SQ"), [](TEvent& e) { e.Status = 6, e.Data = 0; }), Queue(3, "SQ")},
         [](IPCallEventsTest& t) {
             // Data 0 ends call 2 as the operator's own call and not as a queue item, yet it has
             // to leave the service queue list as well. Sending call 3 afterwards uses that list
             // again, and a size of 1 shows that no entry of call 2 remained.
             EXPECT_EQ(t.Service(2), nullptr);
             ASSERT_NE(t.Service(3), nullptr);
             EXPECT_EQ(t.Ctx().ServiceQueues->Calls.size(), 1u);
         }},
        {"an outbound service queue call stays on its list when finished",
         {With(Queue(2, "SQ"), [](TEvent& e) { e.Inbound = false; }),
          With(Queue(2, "SQ"), [](TEvent& e) { e.Status = 6, e.Data = kQFinish, e.Inbound = false; })},
         [](IPCallEventsTest& t) {
             // The finish is the same as for an inbound call; Inbound being false is what keeps
             // the call listed.
             ASSERT_NE(t.Service(2), nullptr);
             EXPECT_TRUE(t.Service(2)->ServiceQCall);
         }},
        {"another operator's held call on the service queue is not shown",
         {With(Queue(2, "SQ"), [](TEvent& e) {
             e.Instigation = "OP2";
             e.Packets = {{0, "Console_CallReason", "Held"}};
         })},
         [](IPCallEventsTest& t) {
             // The call is still kept and its reason read; only the display is withheld, because
             // the held call belongs to OP2.
             ASSERT_NE(t.Service(2), nullptr);
             EXPECT_EQ(t.Service(2)->ServiceQReason, "Held");
             EXPECT_FALSE(t.Service(2)->DisplayRequired);
         }},
        {"another operator's held call is shown when that operator is away and the queue is ours",
         {With(Queue(2, "SQ"), [](TEvent& e) {
             // OP2 is not among the colleagues and so counts as away, and Q1 is one of the queues
             // added in SetUp. Both conditions are needed for the call to be shown, and the next
             // two cases break one each.
             e.Instigation = "OP2", e.LastQueue = "Q1";
             e.Packets = {{0, "Console_CallReason", "Held"}};
         })},
         [](IPCallEventsTest& t) { EXPECT_TRUE(t.Service(2)->DisplayRequired); }},
        {"... but not while that operator is ready",
         {With(Queue(2, "SQ"), [](TEvent& e) {
             // The event equals the one before it. The difference is the colleague entry that the
             // last function of the case adds for OP2 before the event is sent.
             e.Instigation = "OP2", e.LastQueue = "Q1";
             e.Packets = {{0, "Console_CallReason", "Held"}};
         })},
         [](IPCallEventsTest& t) { EXPECT_FALSE(t.Service(2)->DisplayRequired); },
         {},
         [](IPCallEventsTest& t) { t.Ctx().Colleagues["OP2"] = TColleague{"OP2", "2002", "Op Two", 4}; }},
        {"... nor when its last queue is not one of ours",
         {With(Queue(2, "SQ"), [](TEvent& e) {
             // SetUp adds no queue with this reference, so OP2 being away is not enough.
             e.Instigation = "OP2", e.LastQueue = "ELSEWHERE";
             e.Packets = {{0, "Console_CallReason", "Held"}};
         })},
         [](IPCallEventsTest& t) { EXPECT_FALSE(t.Service(2)->DisplayRequired); }},
        {"a recalled camp-on that is to come back is posted as a recall and not shown",
         {With(Queue(2, "SQ"), [](TEvent& e) { e.Packets = {{0, "Console_CallReason", "Campon"}}; }),
          With(Queue(2, "SQ"), [](TEvent& e) { e.Status = 7, e.Data = 27; })},
         [](IPCallEventsTest& t) { EXPECT_FALSE(t.Service(2)->DisplayRequired); },
         {"Post 1034 2 1"},
         [](IPCallEventsTest& t) {
             // The call does not exist until the first event has been processed, so its flag can
             // be set only from here. The first event makes call 2 and the flag is set after it;
             // the recall with Data 27 then finds the flag and posts 1034 with the id 2.
             t.agent->OnICDAgentEvent = [&t](const void*, int32_t type) {
                 if (type != aeCall) return;
                 t.events->GP_ProcessIPCallEvent();
                 if (TCallObject* c = t.Service(2)) c->AutoRetrieve = true;
             };
         }},
        {"the automatic camp-on is armed by an information of the operator's own call",
         {Queue(2, "SQ"), With(Queue(2, "SQ"), [](TEvent& e) {
              // The packet has no data: its presence in an information event of the operator's own
              // item is enough to arm the camp-on.
              e.Status = 7;
              e.Packets = {{0, "Console_AutoCampon", ""}};
          })},
         [](IPCallEventsTest& t) { EXPECT_TRUE(t.Service(2)->AutoCamponArmed); }},
        {"a first alerting ICD call is made, kept and answered",
         {TEvent{}},
         [](IPCallEventsTest& t) {
             // An unchanged TEvent is a ringing ICD call with id 100. The request to answer it is
             // the post 1030, with the call id as its last number.
             ASSERT_NE(t.Local(100), nullptr);
             EXPECT_TRUE(t.Local(100)->DisplayRequired);
         },
         {"Post 1030 -1 100"}},
        {"an alerting call of an ACD-type queue is not answered",
         {With(TEvent{}, [](TEvent& e) { e.Destination = "QA"; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Local(100)->QueueLocationType, 11); }},
        {"an ACD-type call is answered when the setting asks",
         {With(TEvent{}, [](TEvent& e) { e.Destination = "QA"; })},
         nullptr,
         {"Post 1030 -1 100"},
         [](IPCallEventsTest& t) { t.Ctx().G_Operator_Registry->AutoAnswerACDTypeCalls = true; }},
        {"a non-ICD alerting call is answered only after a group pickup",
         {With(TEvent{}, [](TEvent& e) { e.Category = 3; }), With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 3; })},
         nullptr,
         {"Post 1030 -1 101"},
         [](IPCallEventsTest& t) {
             // The pickup is confirmed between the two calls.
             t.agent->OnICDAgentEvent = [&t](const void*, int32_t type) {
                 // The flag is set after call 100 was processed, so 100 rings unanswered and 101
                 // finds the pickup confirmed and is answered. Processing 101 then sets the flag
                 // back to false.
                 if (type != aeCall) return;
                 t.events->GP_ProcessIPCallEvent();
                 t.events->GroupPickupConfirmed = t.agent->Properties().CallIdentifier == 100;
             };
         }},
        {"a current call finished with no driver leg is freed",
         {TEvent{}, With(TEvent{}, [](TEvent& e) { e.Status = 6; })},
         [](IPCallEventsTest& t) { EXPECT_EQ(t.Ctx().CallMatchingList.Count(), 0); },
         {"Post 1030 -1 100"}},
        {"a current call ending while calls wait rings for them at once and stops the beep",
         {Queue(1, "Q1"), With(TEvent{}, [](TEvent& e) { e.Category = 3; }),
          With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 6; })},
         [](IPCallEventsTest& t) {
             // The queued call rings once and the end of the current call rings again, hence 2.
             // The beep timer was switched on before the events, so finding it off is their doing.
             const auto& calls = t.Win().calls;
             EXPECT_EQ(std::count(calls.begin(), calls.end(), "ExecRingTimer"), 2);
             EXPECT_TRUE(t.Ctx().G_AppTimer->IsOn(TAppTimer::kRing));
             EXPECT_FALSE(t.Ctx().G_AppTimer->IsOn(TAppTimer::kBeep));
         },
         {},
         [](IPCallEventsTest& t) { t.Ctx().G_AppTimer->SetBeepTimerOn(true); }},
        {"the last queued call finishing stops the beep; no ring",
         {Queue(1, "Q1"), With(Queue(1, "Q1"), [](TEvent& e) { e.Status = 6, e.Data = kQFinish; })},
         [](IPCallEventsTest& t) {
             // The single ring comes from queueing the call. Its finish leaves nothing waiting, so
             // it adds no second ring and only stops the beep.
             const auto& calls = t.Win().calls;
             EXPECT_EQ(std::count(calls.begin(), calls.end(), "ExecRingTimer"), 1);
             EXPECT_FALSE(t.Ctx().G_AppTimer->IsOn(TAppTimer::kBeep));
         },
         {},
         [](IPCallEventsTest& t) { t.Ctx().G_AppTimer->SetBeepTimerOn(true); }},
        {"call data 27 is kept by later events; 9 is not",
         {With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Data = 9; }),
          With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 2, e.Data = 27; }),
          With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 2, e.Data = 9; })},
         [](IPCallEventsTest& t) {
             // The data goes 9, 27, 9: the first 9 gives way to 27, but 27 does not give way to
             // the later 9.
             EXPECT_EQ(t.Local(100)->CallData, 27);
             EXPECT_TRUE(t.Local(100)->Connected);
         }},
        {"a busy or failed mark is kept while the call rings and dropped once it is connected",
         {With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Data = 3; }),
          With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Data = 0; }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 3, e.Data = 15; }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 3, e.Status = 2, e.Data = 0; })},
         [](IPCallEventsTest& t) {
             // Call 100 gets 3 and then 0 while still ringing, so 3 stays. Call 101 gets 15 and
             // then 0 together with status 2, and being connected it takes the 0.
             EXPECT_EQ(t.Local(100)->CallData, 3);
             EXPECT_EQ(t.Local(101)->CallData, 0);
         }},
        {"a call another caller takes over keeps none of the contact before; the same caller keeps it",
         {With(Queue(2, "SQ"), [](TEvent& e) {
              e.CLI = "2003";
              e.Packets = {{0, "ECI_ContactID", "CON000903"}, {0, "ECI_FirstName", "Operator"}};
          }),
          With(Queue(2, "SQ"), [](TEvent& e) { e.Status = 7; }),
          With(Queue(3, "SQ"), [](TEvent& e) { e.Packets = {{0, "ECI_FirstName", "Caller"}}; }),
          With(Queue(3, "SQ"), [](TEvent& e) { e.Status = 7; })},
         [](IPCallEventsTest& t) {
             // Call 2 starts with caller 2003, and its second event brings the default number, so
             // the contact read for 2003 must go. Call 3 has the same caller in both events and
             // keeps its first name, although the second event does not repeat it.
             EXPECT_EQ(t.Service(2)->CLI, "01632960001");
             EXPECT_EQ(t.Service(2)->ContactID, "");
             EXPECT_EQ(t.Service(2)->ContactFirstName, "");
             EXPECT_EQ(t.Service(3)->ContactFirstName, "Caller");
         }},
        {"proceeding and dialling are kept as originated",
         {With(TEvent{}, [](TEvent& e) { e.Category = 4, e.Inbound = false, e.Status = 11; }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 4, e.Inbound = false, e.Status = 14; })},
         [](IPCallEventsTest& t) {
             // Statuses 11 and 14 are both stored as 10, so code that reads CallStatus meets one
             // value for a call being set up.
             EXPECT_EQ(t.Local(100)->CallStatus, 10);
             EXPECT_EQ(t.Local(101)->CallStatus, 10);
         }},
        {"accepted and a call tone change are posted",
         {With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 9; }),
          With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 15, e.Cause = 39; })},
         nullptr,
         {"Post 1037 2 100", "Post 1035 100 39"}},
        {"voice on and off of a queued call",
         {Queue(1, "Q1"), With(Queue(1, "Q1"), [](TEvent& e) { e.Status = 7, e.Data = 50; })},
         [](IPCallEventsTest& t) { EXPECT_TRUE(t.Queued(1)->VoiceOn); }},
        {"consultation: held, originated, failed busy",
         {With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 3; }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 4, e.Inbound = false, e.Status = 10; }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 4, e.Inbound = false, e.Status = 12, e.Cause = 3; })},
         [](IPCallEventsTest& t) {
             // Holding call 100 makes it the transfer object, and the outgoing call 101 is then
             // linked with it in both directions. Cause 3 marks 101 as failed and records the held
             // call as the busy transfer; its transfer number stays, unlike after other failures.
             TCallObject* held = t.Local(100);
             TCallObject* consult = t.Local(101);
             EXPECT_EQ(t.events->G_TransferObj, held);
             EXPECT_EQ(t.events->G_BusyTransferObj, held);
             EXPECT_EQ(held->LinkCall, consult);
             EXPECT_EQ(consult->LinkCall, held);
             EXPECT_TRUE(consult->EnquiryCall);
             EXPECT_TRUE(consult->CallFailed);
             EXPECT_EQ(consult->CallData, 3);
             EXPECT_EQ(held->XFerToDisplayNo, "2000");
             EXPECT_FALSE(held->XFerPending);
             EXPECT_EQ(t.events->DialBoxText, "Busy");
         }},
        {"consultation ends: the held call is retrieved and unlinked",
         {With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 3; }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 4, e.Inbound = false, e.Status = 10; }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 4, e.Inbound = false, e.Status = 6; })},
         [](IPCallEventsTest& t) {
             // Ending call 101 has to clear the link in call 100 as well, since the consultation
             // call is freed and the held one lives on.
             EXPECT_EQ(t.events->G_TransferObj, nullptr);
             ASSERT_NE(t.Local(100), nullptr);
             EXPECT_EQ(t.Local(100)->LinkCall, nullptr);
             EXPECT_EQ(t.Local(101), nullptr);
             EXPECT_TRUE(t.events->CurrentCallEnded);
             EXPECT_EQ(t.events->DialBoxText, "");
         },
         {"Post 1025 -1 100"},
         [](IPCallEventsTest& t) {
             // The held call is to come back once the consultation ends.
             t.agent->OnICDAgentEvent = [&t](const void*, int32_t type) {
                 // The flag is set on the held call after each event, so it is in place when the
                 // consultation's end arrives. That end then posts 1025 with the id of the held
                 // call, 100.
                 if (type != aeCall) return;
                 t.events->GP_ProcessIPCallEvent();
                 if (TCallObject* held = t.Local(100)) held->AutoRetrieve = true;
             };
         }},
        {"the held call itself taken back clears the transfer",
         {With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 3; }),
          With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 2; })},
         [](IPCallEventsTest& t) {
             // Here the held call itself becomes connected with no consultation made, so the
             // pending transfer ends without any post.
             EXPECT_EQ(t.events->G_TransferObj, nullptr);
             EXPECT_FALSE(t.Local(100)->XFerPending);
         }},
        {"a failure other than busy clears the held call's transfer numbers",
         {With(TEvent{}, [](TEvent& e) {
              // The number is filled in first, so that finding it empty after the failure proves
              // that it was cleared.
              e.Category = 3, e.Status = 3;
              e.Packets = {{0, "Console_TransferToDisplayExt", "2005"}};
          }),
          With(TEvent{}, [](TEvent& e) { e.Id = 101, e.Category = 4, e.Inbound = false, e.Status = 12, e.Cause = 15; })},
         [](IPCallEventsTest& t) {
             // Cause 15 is not busy, so no busy transfer is kept and the dial box names the
             // failure instead. Compare the consultation case with cause 3, where the number
             // stays.
             EXPECT_EQ(t.events->G_BusyTransferObj, nullptr);
             EXPECT_EQ(t.Local(100)->XFerToDisplayNo, "");
             EXPECT_EQ(t.events->DialBoxText, "Invalid Destination");
         }},
    };
    for (const TSequence& s : cases) {
        SCOPED_TRACE(s.Name);
        // The framework has already run SetUp for this test, so each round first takes the fixture
        // down and then builds it anew. After the last case it is left standing for the
        // framework's own TearDown.
        TearDown();
        SetUp();
        // Must follow SetUp, which creates the agent and installs the ordinary callback; a
        // replacement made earlier would be lost.
        if (s.Before) s.Before(*this);
        for (const TEvent& e : s.Events) Send(e);
        if (s.Check) s.Check(*this);
        EXPECT_EQ(Posts(), s.Posts);
    }
}

TEST_F(IPCallEventsTest, DataLabelsSetTheirFields)
{
    struct TLabel {
        const char* Label;
        // A pointer to member lets one loop check different text fields of the call.
        std::string TCallObject::*Field;
    };
    // Console_PageForExt and XML_ReceiverExtn share one field. They cannot disturb each other in
    // the loop because each label is sent with a call of its own.
    const TLabel labels[] = {
        {"Console_CallForExt", &TCallObject::CallForExt},
        {"Console_ParkForHdrRef", &TCallObject::ParkForHdrRef},
        {"Console_TransferToDisplayExt", &TCallObject::XFerToDisplayNo},
        {"Console_TransferToDialledNumber", &TCallObject::XFerToDialledNo},
        {"ECO_ContactID", &TCallObject::OriginalCallForHdrRef},
        {"ECI_ContactID", &TCallObject::ContactID},
        {"ECI_FirstName", &TCallObject::ContactFirstName},
        {"ECI_LastName", &TCallObject::ContactLastName},
        {"ECI_Company", &TCallObject::ContactCompany},
        {"Console_DataAddedBy", &TCallObject::DataAddedBy},
        {"PARKED_BY", &TCallObject::ParkedBy},
        {"Revert Status", &TCallObject::RevertStatus},
        {"Console_CallForName", &TCallObject::CallForName},
        {"Console_CallForEMail", &TCallObject::CallForEMail},
        {"Console_PageForExt", &TCallObject::PageForExt},
        {"XML_ReceiverExtn", &TCallObject::PageForExt},
        {"Console_PageForGroup", &TCallObject::PageForGroup},
        {"Console_CallReason", &TCallObject::ServiceQReason},
        {"Console_HeldNotes", &TCallObject::HeldNotes},
    };
    int32_t id = 200;
    for (const TLabel& l : labels) {
        SCOPED_TRACE(l.Label);
        TEvent e;
        e.Category = 3;
        // A new id for each label gives a fresh call, so a value left by the label before cannot
        // pass for this one's.
        e.Id = ++id;
        // A packet of another kind and an unknown label change nothing.
        e.Packets = {{1, l.Label, "other"}, {0, "Unknown_Label", "x"}, {0, l.Label, "value"}};
        Send(e);
        ASSERT_NE(Local(id), nullptr);
        EXPECT_EQ(Local(id)->*l.Field, "value");
        // An empty value keeps what the call has (ECO_ContactID takes it).
        e.Status = 2;
        e.Packets = {{0, l.Label, ""}};
        Send(e);
        // For ECO_ContactID an empty value is information and replaces the old one; for the other
        // labels in the table it means nothing new was sent.
        EXPECT_EQ(Local(id)->*l.Field, std::string(l.Label) == "ECO_ContactID" ? "" : "value");
    }

    TEvent busy;
    busy.Id = 300;
    busy.Category = 3;
    busy.Cause = 3;
    busy.Packets = {{0, "Console_CallReason", "Transfer"}};
    Send(busy);
    // Cause 3 in the same event adds " Busy" to the reason read from the packet, so "Transfer"
    // becomes "Transfer Busy".
    EXPECT_EQ(Local(300)->ServiceQReason, "Transfer Busy");

    TEvent done = busy;
    done.Id = 301;
    // The label comes with empty data; its presence alone marks the item as completed.
    done.Packets = {{0, "Console_ServiceQCallCompleted", ""}};
    Send(done);
    EXPECT_TRUE(Local(301)->ServiceQCompleted);
}

TEST_F(IPCallEventsTest, WithoutServerCallControlAServerEventPairsWithTheOldestDriverOnlyCall)
{
    ctx_.G_Operator_Registry->ServerBasedCallControl = false;
    // These calls have a CTCID but no server event yet. The failed one is the oldest and must be
    // passed over, which leaves driverOnly as the oldest candidate ahead of later.
    auto* failed = new TCallObject(ctx_.CallSequence);
    failed->CTCID = 5;
    failed->CallFailed = true;
    auto* driverOnly = new TCallObject(ctx_.CallSequence);
    driverOnly->CTCID = 6;
    auto* later = new TCallObject(ctx_.CallSequence);
    later->CTCID = 7;
    ctx_.CallMatchingList.AddCall(failed);
    ctx_.CallMatchingList.AddCall(driverOnly);
    ctx_.CallMatchingList.AddCall(later);
    TEvent e;
    e.Category = 3;
    Send(e);
    // The same object now answers to id 100. The count of 3 below confirms that the event adopted
    // an existing call and made no fourth one.
    EXPECT_EQ(Local(100), driverOnly);
    EXPECT_TRUE(driverOnly->DisplayRequired);
    EXPECT_EQ(ctx_.CallMatchingList.Count(), 3);
    // Its driver leg lives on: the server's end only marks it.
    e.Status = 6;
    Send(e);
    // Removing the call here would pull it from under the driver leg, so the server's end sets
    // IPPurgeInd and leaves the list at 3.
    EXPECT_TRUE(driverOnly->IPPurgeInd);
    EXPECT_EQ(ctx_.CallMatchingList.Count(), 3);
}

TEST_F(IPCallEventsTest, AFinishOfTheLastTransferredCallResetsIt)
{
    // No event of call 100 comes before its finish in this test, so the reset to -1 does not
    // depend on the call having been announced earlier.
    events->G_LastTransferredCallID = 100;
    TEvent e;
    e.Status = 6;
    e.Category = 3;
    Send(e);
    EXPECT_EQ(events->G_LastTransferredCallID, -1);
}

// Any event of a call ends a code dialog that awaits that call's code (the
// prompts end it only when it is that call's).
TEST_F(IPCallEventsTest, PageAndReplyLabelsFillTheCallsPageAndItsResponse)
{
    TEvent e;
    e.Id = 61;
    e.Category = 3;
    // The packets fill two objects: the Console_Page labels go to the page message, the XML labels
    // to its response. Each has its own message reference, from Console_PageMsgRef and from
    // XML_ItemUnique.
    e.Packets = {{0, "Console_PageMsg1", " URGENT "},    {0, "Console_PageMsg4", "Visitor"},
                 {0, "Console_PageClientData", " raw "}, {0, "Console_PageMsgRef", "I1"},
                 {0, "Console_PageMsgPriority", "2"},   {0, "Console_PageMsgTimeout", "x"},
                 {0, "XML_SenderName", "Operator 1"},   {0, "XML_ReasonText", "Visitor\r\nat desk"},
                 {0, "XML_ReplyType", "NOW"},           {0, "XML_ReplyExtn", "2002"},
                 {0, "XML_ItemUnique", "I1"},           {0, "XML_MsgLine2", "Bob"}};
    Send(e);
    const TCallObject* call = Local(61);
    ASSERT_NE(call, nullptr);
    EXPECT_EQ(call->PageMessage->Line1, " URGENT ");
    // The line keeps its surrounding spaces, as checked above, yet they do not stop it from being
    // recognised as urgent.
    EXPECT_TRUE(call->PageMessage->Urgent);
    EXPECT_EQ(call->PageMessage->Line4, "Visitor");
    EXPECT_EQ(call->PageMessage->ClientData, " raw ");
    EXPECT_EQ(call->PageMessage->MessageRef, "I1");
    EXPECT_EQ(call->PageMessage->Priority, 2);
    // The text "x" is not a number, so the timeout becomes -1, while the priority "2" was read as
    // 2.
    EXPECT_EQ(call->PageMessage->Timeout, -1);
    const TXMLMsgResponse& reply = *call->PageResponse;
    EXPECT_EQ(reply.SenderName, "Operator 1");
    EXPECT_EQ(reply.ReasonText, "Visitor\r\nat desk");
    EXPECT_EQ(reply.ReplyType, "NOW");
    EXPECT_EQ(reply.ReplyExtension, "2002");
    EXPECT_EQ(reply.MessageRef, "I1");
    EXPECT_EQ(reply.Line2, "Bob");
    // The replying extension also becomes the call's transfer number, although no transfer label
    // was sent.
    EXPECT_EQ(call->XFerToDisplayNo, "2002");
    EXPECT_TRUE(reply.HasNewReply(ctx_.Texts));
}

TEST_F(IPCallEventsTest, ARingingCallOffersItsPageReplyAndAnEndingCallIsAnnouncedFirst)
{
    std::vector<std::string> seen;
    // Both hooks write to the same list, so the comparison at the end checks their order as well
    // as their number.
    events->ShowPageReply = [&](const TCallObject* call) { seen.push_back("Reply " + std::to_string(call->IPCID)); };
    events->CallEnding = [&](int32_t id) {
        // Announced while the call is still there to be let go of.
        seen.push_back("Ending " + std::to_string(id) + (Local(id) ? " listed" : " gone"));
    };
    TEvent e;
    e.Id = 62;
    Send(e);
    e.Status = 6;
    Send(e);
    // The ringing event is given no page data here, so the offer is made for a ringing call
    // without a reply being required.
    EXPECT_EQ(seen, (std::vector<std::string>{"Reply 62", "Ending 62 listed"}));
    EXPECT_EQ(Local(62), nullptr);
}

TEST_F(IPCallEventsTest, AReplyToAPageAboutNoCallIsOfferedWhenItsItemIsToldOfTheReply)
{
    // The server's item for the reply: queued on the service queue with the
    // reply's data, then the information that a phone message came (27).
    std::vector<int32_t> offered;
    events->ShowPageReply = [&](const TCallObject* call) { offered.push_back(call->IPCID); };
    Send(With(Queue(70, "SQ"), [](TEvent& e) {
        e.Packets = {{0, "XML_ReplyType", "DISMISS"}, {0, "XML_ReplyExtn", "2002"}};
    }));
    ASSERT_NE(Service(70), nullptr);
    // Queueing the item stores the reply but must not offer it yet; the offer waits for the
    // information event.
    EXPECT_TRUE(offered.empty());
    const struct {
        int32_t Cause;
        bool Offered;
    } cases[] = {{27, true}, {0, false}, {3, false}};
    for (const auto& c : cases) {
        offered.clear();
        // The 27 is looked for in Cause here and not in Data. The event does not repeat the reply
        // packets, so the offer relies on what the call kept from being queued.
        Send(With(Queue(70, "SQ"), [&](TEvent& e) {
            e.Status = 7;
            e.Cause = c.Cause;
        }));
        EXPECT_EQ(offered, c.Offered ? std::vector<int32_t>{70} : std::vector<int32_t>{}) << "cause " << c.Cause;
        ASSERT_NE(Service(70), nullptr);
        EXPECT_EQ(Service(70)->PageResponse->ReplyType, "DISMISS");
    }
}

// A page that failed at its destination (cause 15) and whose reply asks this
// operator to act on the call gets the page error mark, and its item on the
// service queue the "Console_PageError" data; other replies, another
// operator's item or another first cause do not.
TEST_F(IPCallEventsTest, AFailedPageWhoseReplyAsksToActIsMarkedOnItsServiceQueueItem)
{
    std::vector<std::string> added;
    // Id, label and queue are recorded; the data argument is left out of the text, so a change to
    // it would go unnoticed here.
    events->AddQueueData = [&](int32_t id, const std::string& label, const std::string& queue, const std::string&) {
        added.push_back(std::to_string(id) + " " + label + " " + queue);
    };
    // Three replies ask for action and are marked. The other rows each change one condition: a
    // DISMISS reply, a first cause of 3, or an item queued by OP2.
    const struct {
        std::string ReplyType;
        int32_t FirstCause;
        std::string QueuedBy;
        bool Marked;
    } cases[] = {{"VMAIL", 15, kOwn, true},  {"CAMPON", 15, kOwn, true}, {"NOW", 15, kOwn, true},
                 {"DISMISS", 15, kOwn, false}, {"VMAIL", 3, kOwn, false}, {"VMAIL", 15, "OP2", false}};
    int32_t id = 80;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ReplyType + " first cause " + std::to_string(c.FirstCause) + " queued by " + c.QueuedBy);
        added.clear();
        ++id;
        // The first event brings the cause and the reply, the second only Data 27. The mark
        // therefore depends on the cause remembered from this first event: for VMAIL with cause 15
        // item 81 yields "81 Console_PageError SQ".
        Send(With(Queue(id, "SQ"), [&](TEvent& e) {
            e.Cause = c.FirstCause;
            e.Instigation = c.QueuedBy;
            e.Packets = {{0, "XML_ReplyType", c.ReplyType}};
        }));
        ASSERT_NE(Service(id), nullptr);
        Send(With(Queue(id, "SQ"), [&](TEvent& e) {
            e.Status = 7;
            e.Data = 27;
            e.Instigation = c.QueuedBy;
        }));
        ASSERT_NE(Service(id), nullptr);
        EXPECT_EQ(Service(id)->PageResponse->PageError, c.Marked);
        EXPECT_EQ(added, c.Marked ? std::vector<std::string>{std::to_string(id) + " Console_PageError SQ"}
                                  : std::vector<std::string>{});
    }
    // The mark read back from the item's data, as another console sees it.
    Send(With(Queue(99, "SQ"), [](TEvent& e) { e.Packets = {{0, "Console_PageError", "1"}}; }));
    ASSERT_NE(Service(99), nullptr);
    EXPECT_TRUE(Service(99)->PageResponse->PageError);
}

// The packets read are handed to the clear-down in the order of reading:
// most before the call takes their data, the added-by mark (which the
// clear-down's own-data check reads) and a few others after it, a few never.
TEST_F(IPCallEventsTest, ReadPacketsAreClearedDownWhereTheirLabelSays)
{
    std::vector<std::string> cleared;
    // For the added-by label the call's field is appended to the text, so "=OP9" proves that the
    // call had taken the value before the hook was called. For a label cleared earlier the field
    // could not be relied on.
    events->ClearDownCallData = [&](TCallObject* call, const std::string& label) {
        cleared.push_back(label + (label == "Console_DataAddedBy" ? "=" + call->DataAddedBy : ""));
    };
    Send(With(Queue(40, "Q1"), [](TEvent& e) {
        e.Packets = {{0, "Console_CallForExt", "2002"}, {0, "ECI_FirstName", "Ann"},   {0, "Console_DataAddedBy", "OP9"},
                     {0, "PARKED_BY", "OP2"},            {0, "XML_ReplyType", "NOW"},  {0, "Console_HeldNotes", "n"},
                     {0, "Console_PageMsg1", ""},        {0, "Other label", "x"},      {0, "Console_CallReason", "Held"},
                     {1, "Console_CallForName", "not a system packet"}};
    }));
    // Of the ten packets five are reported. The first name, PARKED_BY, the held notes and the
    // unknown label are left out, as is the packet of kind 1. Console_PageMsg1 is reported
    // although its data is empty.
    EXPECT_EQ(cleared, (std::vector<std::string>{"Console_CallForExt", "Console_DataAddedBy=OP9", "XML_ReplyType",
                                                 "Console_PageMsg1", "Console_CallReason"}));
}

// The automatic camp-on: armed by the operator's own item (its packet deleted
// from the service queue item), done once on the busy recall that completes
// it, and only with one of the two settings on.
TEST_F(IPCallEventsTest, AnArmedBusyRecallIsCampedOnOnce)
{
    std::vector<std::string> requests;
    events->DeleteQueuedCallPacket = [&](TCallObject* call, const std::string& label, const std::string& queue) {
        requests.push_back("delete " + std::to_string(call->IPCID) + " " + label + " " + queue);
    };
    events->AddQueueData = [&](int32_t id, const std::string& label, const std::string& queue, const std::string& data) {
        requests.push_back("add " + std::to_string(id) + " " + label + " " + queue + " " + data);
    };
    // The recall has to bring three things together: information with Data 27, cause 3 for busy,
    // and the label that completes the item.
    const auto recall = [](TEvent& e) {
        e.Status = 7;
        e.Data = 27;
        e.Cause = 3;
        e.Packets = {{0, "Console_ServiceQCallCompleted", ""}};
    };
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "Auto Campon on" : "both settings off");
        // Only this one of the two settings is switched; the other keeps its default, so false
        // here means that neither is on.
        ctx_.G_Operator_Registry->AutoCampon = on;
        requests.clear();
        // Different items are used because AutoCamponDone stays set on item 50, and reusing it
        // would hide the effect of the setting.
        const int32_t id = on ? 50 : 51;
        Send(With(Queue(id, "SQ"), [](TEvent& e) { e.Status = 8; }));
        Send(With(Queue(id, "SQ"), [](TEvent& e) {
            e.Status = 7;
            e.Packets = {{0, "Console_AutoCampon", ""}};
        }));
        ASSERT_NE(Service(id), nullptr);
        EXPECT_TRUE(Service(id)->AutoCamponArmed);
        Send(With(Queue(id, "SQ"), recall));
        Send(With(Queue(id, "SQ"), recall));  // once only
        const std::string n = std::to_string(id);
        const std::vector<std::string> armed{"delete " + n + " Console_AutoCampon SQ"};
        // The order matters in this comparison: the arming packet goes when it is read, the
        // completed mark goes at the recall, and then the new reason is added. The second
        // identical recall must contribute nothing.
        const std::vector<std::string> camped{"delete " + n + " Console_AutoCampon SQ",
                                              "delete " + n + " Console_ServiceQCallCompleted SQ",
                                              "add " + n + " Console_CallReason SQ Campon"};
        // With the settings off the item is still armed and its packet deleted, but the recall
        // leaves the item alone.
        EXPECT_EQ(requests, on ? camped : armed);
        EXPECT_EQ(Service(id)->AutoCamponDone, on);
        EXPECT_EQ(Service(id)->ServiceQReason == "Campon", on);
    }
    // Another operator's item is never armed.
    requests.clear();
    // Both events name OP2, so the item belongs to another operator when the arming packet
    // arrives; the packet must not be deleted either.
    Send(With(Queue(52, "SQ"), [](TEvent& e) { e.Instigation = "OP2"; }));
    Send(With(Queue(52, "SQ"), [](TEvent& e) {
        e.Status = 7;
        e.Instigation = "OP2";
        e.Packets = {{0, "Console_AutoCampon", ""}};
    }));
    ASSERT_NE(Service(52), nullptr);
    EXPECT_FALSE(Service(52)->AutoCamponArmed);
    EXPECT_TRUE(requests.empty());
}

// The reply's sender, transaction and replying phone are read into the
// call's page response; the replying phone names the call when it has no
// name yet or was paged to a group.
// A held call marked to go on by blind transfer (or camp-on) once the
// consultation it waited for was given up is sent there when it comes back
// from hold, once, and its marks are cleared.
TEST_F(IPCallEventsTest, AHeldCallMarkedForABlindTransferGoesOnWhenItComesBack)
{
    for (const bool campon : {false, true}) {
        SCOPED_TRACE(campon ? "camp-on" : "blind transfer");
        const TEvent held = With(TEvent{}, [](TEvent& e) { e.Category = 3, e.Status = 3; });
        Send(held);
        TCallObject* call = Local(100);
        ASSERT_NE(call, nullptr);
        // The marks are set directly on the held call, as they would stand once the consultation
        // was given up. The next connected event acts on them.
        call->PerformBlindXFer = true;
        call->PerformCampon = campon;
        call->XFerToDialledNo = "2002";
        Win().calls.clear();
        const TEvent back = With(held, [](TEvent& e) { e.Status = 2; });
        Send(back);
        // Holding and connecting the call a second time checks that the marks were used up;
        // without that a second transfer would be posted.
        Send(With(back, [](TEvent& e) { e.Status = 3; }));
        Send(back);
        std::vector<std::string> posts;
        // The space after the message number keeps a longer number with the same leading digits
        // from matching.
        for (const std::string& p : Posts())
            if (p.rfind("Post " + std::to_string(WM_BLINDXFERCALL) + " ", 0) == 0) posts.push_back(p);
        ASSERT_EQ(posts.size(), 1u) << ::testing::PrintToString(Posts());
        // Five characters, "Post ", are skipped, which leaves the message number and its two
        // parameters to be read.
        std::istringstream fields(posts[0].substr(5));
        uint32_t message = 0;
        intptr_t w = 0;
        intptr_t l = 0;
        fields >> message >> w >> l;
        // The posted parameters are turned back into the completion details, and the unique_ptr
        // takes ownership. Whoever receives such a message has to take them in this way, or nobody
        // frees them.
        const std::unique_ptr<TCompleteCallInfo> info = TakeCompleteCallInfo(message, w, l);
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->IPCallID, 100);
        EXPECT_EQ(info->Destination, "2002");
        // Both marks were set in the camp-on round, so PerformCampon selects the type while
        // PerformBlindXFer starts the action.
        EXPECT_EQ(info->CompletionType, campon ? ICDCC_TYPE_CAMPON : ICDCC_TYPE_TRANSFER);
        EXPECT_FALSE(call->PerformBlindXFer);
        EXPECT_FALSE(call->PerformCampon);
        // The second round uses id 100 again, so the call is ended and the list emptied. The
        // transfer object is a plain pointer to a call and must not outlive it.
        Send(With(back, [](TEvent& e) { e.Status = 6; }));
        ctx_.CallMatchingList.ClearAll();
        events->G_TransferObj = nullptr;
    }
}

TEST_F(IPCallEventsTest, AReplysSenderTransactionAndReplyingPhoneAreRead)
{
    // Knows just 2002. For another number it resets the summary and reports failure, so a name in
    // the results can come only from the replying phone.
    events->PopulateSummaryContactDetails = [](TSummaryContactDetails& summary, const std::string& number) {
        summary = {};
        if (number != "2002") return false;
        summary.Found = true;
        summary.DisplayName = "Agent Two";
        return true;
    };
    // "17" is read as 17, "x7" as 0 and "-1" as -1. Agent Two names the call in the first row
    // because it has no name, and in the third because it was paged to GRP1; in the second the
    // existing name stays.
    const struct {
        std::string Transaction;
        int32_t Number;
        std::string CallForName;
        std::string Group;
        std::string Named;
    } cases[] = {{"17", 17, "", "", "Agent Two"},
                 {"x7", 0, "Reception desk", "", "Reception desk"},
                 {"-1", -1, "Reception desk", "GRP1", "Agent Two"}};
    int32_t id = 60;
    for (const auto& c : cases) {
        SCOPED_TRACE("transaction " + c.Transaction);
        ++id;
        Send(With(Queue(id, "SQ"), [&](TEvent& e) {
            e.Packets = {{0, "Console_CallForName", c.CallForName}, {0, "Console_PageForGroup", c.Group},
                         {0, "XML_OriginalSender", "OP7"},       {0, "XML_SenderExtn", "2003"},
                         {0, "XML_TransactionRef", c.Transaction}, {0, "XML_ReplyExtn", "2002"}};
        }));
        ASSERT_NE(Service(id), nullptr);
        const TXMLMsgResponse& reply = *Service(id)->PageResponse;
        EXPECT_EQ(reply.OriginalSender, "OP7");
        EXPECT_EQ(reply.SenderExtn, "2003");
        EXPECT_EQ(reply.ReplyItemId, c.Number);
        EXPECT_EQ(Service(id)->CallForName, c.Named);
    }
}

// A call on its way to a number that has no name yet takes the name and
// e-mail address of the directory's contact with that number (its first and
// last name, else its company; the number matched by its digits). A name the
// call has, even one read in the same event, stays; an unknown number leaves
// both empty.
TEST_F(IPCallEventsTest, ATransferTargetWithoutANameIsNamedFromTheDirectory)
{
    ctx_.G_Operator_Registry->ContactSourceType = "NATIVE";
    testing::TDirectoryFixture f;
    f.Contact("C1", {{"FIRST_NAME", "Ann"}, {"LAST_NAME", "Smith"}, {"EMAIL", "ann.smith@example.com"}});
    f.Number("C1", "N1", 1, "2002");
    f.Contact("C2", {{"COMPANY_NAME", "Acme Ltd"}, {"EMAIL", "desk@acme.example"}});
    // Stored with a space and looked up below with a hyphen: both reduce to 01234555, which is why
    // the company contact is found.
    f.Number("C2", "N2", 2, "01234 555");
    // The real directory lookup is used here, so the matching of digits and the choice between
    // person and company are checked along with the event handling.
    events->PopulateSummaryContactDetails = [&](TSummaryContactDetails& summary, const std::string& number) {
        return GP_PopulateSummaryContactDetails(ctx_, f.dir.get(), nullptr, nullptr, summary, number);
    };
    const struct {
        const char* Name;
        std::vector<common::TDataPacket> Packets;
        std::string CallForName, CallForEMail;
    } cases[] = {
        {"named by the contact", {{0, "Console_TransferToDisplayExt", "2002"}}, "Ann Smith", "ann.smith@example.com"},
        {"company when no person", {{0, "Console_TransferToDisplayExt", "01234-555"}}, "Acme Ltd", "desk@acme.example"},
        {"a name is kept",
         {{0, "Console_CallForName", "Reception desk"}, {0, "Console_TransferToDisplayExt", "2002"}},
         "Reception desk",
         ""},
        {"a name read after the number is kept",
         {{0, "Console_TransferToDisplayExt", "2002"}, {0, "Console_CallForName", "Reception desk"}},
         "Reception desk",
         ""},
        {"unknown number", {{0, "Console_TransferToDisplayExt", "2999"}}, "", ""},
        {"no number", {{0, "Console_CallForExt", "2002"}}, "", ""},
    };
    // Counting starts at 901, the call named from contact C1; the check after the loop uses that
    // id again.
    int32_t id = 900;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEvent e;
        e.Category = 3;
        e.Id = ++id;
        e.Packets = c.Packets;
        Send(e);
        ASSERT_NE(Local(id), nullptr);
        EXPECT_EQ(Local(id)->CallForName, c.CallForName);
        EXPECT_EQ(Local(id)->CallForEMail, c.CallForEMail);
    }

    // A named call keeps its name when the contact changes later.
    f.Item("C1", "FIRST_NAME", "Anne");
    TEvent again;
    again.Category = 3;
    again.Status = 2;
    again.Id = 901;
    again.Packets = {{0, "Console_TransferToDisplayExt", "2002"}};
    Send(again);
    // The event repeats the number, and the directory would now answer Anne. Since the call
    // already has a name, no new one is taken.
    EXPECT_EQ(Local(901)->CallForName, "Ann Smith");
}

// A call paged to a group the directory knows is named after the group;
// an unknown group leaves its name, and the first group read stays.
TEST_F(IPCallEventsTest, ACallPagedToAKnownGroupIsNamedAfterIt)
{
    TDirectory directory(ctx_.Texts, "");
    directory.PageGroups["GRP1"] = std::make_unique<TPageGroup>("GRP1", "Reception", "", nullptr);
    // The handler holds a plain pointer to a directory that lives in this test body, so it is set
    // back to null before the body ends.
    events->Directory = &directory;
    Send(With(Queue(71, "SQ"), [](TEvent& e) {
        e.Packets = {{0, "Console_CallForName", "Caller"}, {0, "Console_PageForGroup", "GRP1"},
                     {0, "XML_ReceiverGroup", "GRP2"}};
    }));
    ASSERT_NE(Service(71), nullptr);
    // Both group labels fill the same field. GRP1 was read first and stays, and the known group's
    // name replaces "Caller".
    EXPECT_EQ(Service(71)->PageForGroup, "GRP1");
    EXPECT_EQ(Service(71)->CallForName, "Reception");
    Send(With(Queue(72, "SQ"), [](TEvent& e) {
        e.Packets = {{0, "Console_CallForName", "Caller"}, {0, "XML_ReceiverGroup", "GRP9"}};
    }));
    ASSERT_NE(Service(72), nullptr);
    // The unknown reference is still stored; only the renaming depends on the directory knowing
    // the group.
    EXPECT_EQ(Service(72)->PageForGroup, "GRP9");
    EXPECT_EQ(Service(72)->CallForName, "Caller");
    events->Directory = nullptr;
}

// The operator's own call back on the service queue after the transfer that
// put it there: what it waits for is completed once, the window told by
// WM_COMPLETECALL with the completion its reason asks for.
TEST_F(IPCallEventsTest, AnOwnServiceQueueCallIsCompletedOnceByItsReason)
{
    ctx_.G_Operator_Registry->MusicOnHold = true;
    std::vector<std::string> added;
    events->AddQueueData = [&](int32_t, const std::string& label, const std::string& queue, const std::string&) {
        added.push_back(label + " " + queue);
    };
    // The reason decides the completion type and which number becomes the destination: the dialled
    // number 2003 for Transfer and Campon, PRK1 for Parked, the paged extension 2002 for AutoPark,
    // and none for Held and Page. Parked and Page share type 4 and differ in the destination and
    // the PageCall flag.
    const struct {
        std::string Reason;
        int32_t Type;
        std::string Destination;
        bool OnReturn;
    } cases[] = {{"Transfer", 1, "2003", true}, {"Campon", 2, "2003", true}, {"Held", 3, "", false},
                 {"Parked", 4, "PRK1", false},  {"Page", 4, "", false},    {"AutoPark", 5, "2002", true}};
    int32_t id = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Reason);
        ++id;
        added.clear();
        window_.calls.clear();
        // Every event carries all three possible destinations, so a wrong choice shows up as a
        // wrong number and not as an empty one. Instance 2 marks the call as back from its
        // transfer.
        const auto event = [&](TEvent& e) {
            e.Instance = 2;
            e.Packets = {{0, "Console_CallReason", c.Reason}, {0, "Console_TransferToDialledNumber", "2003"},
                         {0, "Console_ParkForHdrRef", "PRK1"}, {0, "Console_PageForExt", "2002"}};
        };
        Send(With(Queue(id, "SQ"), event));
        Send(With(Queue(id, "SQ"), [&](TEvent& e) {
            event(e);
            e.Status = 7;
        }));
        ASSERT_NE(Service(id), nullptr);
        // Two qualifying events were sent but one mark was added, which shows that the first
        // completion blocks a second.
        EXPECT_EQ(added, std::vector<std::string>{"Console_ServiceQCallCompleted SQ"});
        std::vector<std::unique_ptr<TCompleteCallInfo>> infos;
        for (const std::string& post : Posts()) {
            std::istringstream in(post);
            std::string word;
            uint32_t message = 0;
            intptr_t w = 0, l = 0;
            in >> word >> message >> w >> l;
            // Posts of other messages give null here and are passed over, so the size of 1 below
            // counts completions alone.
            if (auto info = TakeCompleteCallInfo(message, w, l)) infos.push_back(std::move(info));
        }
        ASSERT_EQ(infos.size(), 1u);
        EXPECT_EQ(infos[0]->IPCallID, id);
        EXPECT_EQ(infos[0]->QueueRef, "SQ");
        EXPECT_EQ(infos[0]->CompletionType, c.Type);
        EXPECT_EQ(infos[0]->Destination, c.Destination);
        EXPECT_TRUE(Service(id)->ServiceQCompleted);
        EXPECT_EQ(Service(id)->CompleteOnReturn, c.OnReturn);
        EXPECT_EQ(Service(id)->PageCall, c.Reason == "Page");
        // Only the Transfer row records its id. The later rows have higher ids, so a value left
        // over from that row does not equal theirs.
        EXPECT_EQ(events->G_LastTransferredCallID == id, c.Reason == "Transfer");
    }
    // Another operator's call, or one not back from its transfer, is left.
    for (const auto& other : {std::pair{std::string("OP2"), 2}, std::pair{std::string(kOwn), 1}}) {
        added.clear();
        window_.calls.clear();
        ++id;
        Send(With(Queue(id, "SQ"), [&](TEvent& e) {
            e.Instigation = other.first;
            e.Instance = other.second;
            e.Packets = {{0, "Console_CallReason", "Transfer"}};
        }));
        EXPECT_TRUE(added.empty());
        EXPECT_TRUE(Posts().empty());
    }
}

TEST_F(IPCallEventsTest, AnEventOfACallEndsTheCodeDialogAwaitingIt)
{
    TEvent e;
    e.Id = 55;
    Send(e);
    // An ordinary ringing event suffices. The list is searched and not compared as a whole,
    // because the event may cause other prompt texts.
    EXPECT_NE(std::find(prompts_.calls.begin(), prompts_.calls.end(), "AbortCode 55"), prompts_.calls.end());
}


// The same events with the call lines on screen: where each call's line
// goes, when it is updated and taken away, and the park devices the
// service queue's parked calls are on.
class IPCallEventsScreenTest : public IPCallEventsTest {
public:
    void SetUp() override
    {
        // The base creates events, which must exist before Lists can be set on it. The internal
        // devices are made before an event can look for a park device.
        IPCallEventsTest::SetUp();
        ctx_.InternalDevices = std::make_unique<TInternalDeviceList>();
        lists = std::make_unique<TCallLists>(ctx_, screen, queued, current, held);
        events->Lists = lists.get();
    }
    void TearDown() override
    {
        // The lines are removed while the calls still exist, because the base then frees the
        // calls. The lists object goes last, since events holds a plain pointer to it until the
        // base has destroyed events.
        lists->GP_CLClearList(queued);
        lists->GP_CLClearList(current);
        lists->GP_HLClearList(held);
        IPCallEventsTest::TearDown();
        lists.reset();
    }
    // Gives null when the line is of another type. The held list's tests cast to
    // THeldCallDisplayObject themselves.
    TCallDisplayObject* Line(TCallListBox& box, int i) { return dynamic_cast<TCallDisplayObject*>(box.Line(i)); }

    testing::TFakeScreen screen;
    TPlainCallListBox queued{"CallList"};
    TPlainCallListBox current{"CurrentCallList"};
    TPlainCallListBox held{"HoldQueueList"};
    // Built with references to the screen and the three boxes, so it is declared after them and
    // would be destroyed before them.
    std::unique_ptr<TCallLists> lists;
};

TEST_F(IPCallEventsScreenTest, QueuedCallsShowUnderTheSelectedQueue)
{
    screen.selectedQueue = "Q1";
    Send(Queue(1, "Q1"));
    Send(Queue(2, "QA"));
    // Both calls are kept in their queues, but only the one of the selected queue gets a line and
    // the OnScreen mark.
    ASSERT_EQ(queued.Count(), 1);
    EXPECT_EQ(Line(queued, 0)->CallID, 1);
    EXPECT_EQ(Line(queued, 0)->StatusText, "External");
    EXPECT_TRUE(Queued(1)->OnScreen);
    EXPECT_FALSE(Queued(2)->OnScreen);
    // The window is asked to come up for both calls, so the request does not depend on a line
    // being shown.
    EXPECT_EQ(std::count(actions_.calls.begin(), actions_.calls.end(), "Maximize 0"), 2);
    // Voice comes and goes on the line.
    Send(With(Queue(1, "Q1"), [](TEvent& e) { e.Status = 7, e.Data = 50; }));
    EXPECT_TRUE(Line(queued, 0)->Voice);
    Send(With(Queue(1, "Q1"), [](TEvent& e) { e.Status = 7, e.Data = 51; }));
    EXPECT_FALSE(Line(queued, 0)->Voice);
    // Its end takes the line away before the call is freed.
    Send(With(Queue(1, "Q1"), [](TEvent& e) { e.Status = 6, e.Data = kQFinish; }));
    EXPECT_EQ(queued.Count(), 0);
    EXPECT_EQ(Queued(1), nullptr);

    // With nothing selected no queued line is made.
    screen.selectedQueue.clear();
    Send(Queue(3, "Q1"));
    EXPECT_EQ(queued.Count(), 0);
    // All queues: every queue's calls.
    screen.allQueues = true;
    screen.selectedQueue = "All Queues";
    Send(Queue(4, "QA"));
    // The count is 1 and not 2: call 3 arrived while nothing was selected, and the arrival of call
    // 4 does not add its line afterwards.
    EXPECT_EQ(queued.Count(), 1);
}

TEST_F(IPCallEventsScreenTest, CurrentCallComesUpdatesAndGoes)
{
    TEvent e;
    e.Category = 3;
    Send(e);
    ASSERT_EQ(current.Count(), 1);
    EXPECT_EQ(Line(current, 0)->StatusText, "Ringing");
    // The new line is selected as it is added, so the user can act on the call without choosing
    // it.
    EXPECT_EQ(current.Selected(), 0);
    EXPECT_EQ(std::count(actions_.calls.begin(), actions_.calls.end(), "Maximize 1"), 1);
    e.Status = 2;
    Send(e);
    // Connecting changes the text of the existing line; a second line for the same call would be
    // an error.
    ASSERT_EQ(current.Count(), 1);
    EXPECT_EQ(Line(current, 0)->StatusText, "Talking");
    EXPECT_TRUE(screen.Has("InService"));
    e.Status = 6;
    Send(e);
    EXPECT_EQ(current.Count(), 0);
    EXPECT_EQ(Local(100), nullptr);
}

TEST_F(IPCallEventsScreenTest, HeldCallsOfTheServiceQueue)
{
    // Kept as a base event so that the recall and the end repeat the same packet with the reason
    // "Held".
    const TEvent held1 = With(Queue(2, "SQ"), [](TEvent& e) { e.Packets = {{0, "Console_CallReason", "Held"}}; });
    Send(held1);
    ASSERT_EQ(held.Count(), 1);
    EXPECT_EQ(dynamic_cast<THeldCallDisplayObject*>(held.Line(0))->StatusText, "Held");
    // A recall updates the line in place.
    Send(With(held1, [](TEvent& e) { e.Status = 7, e.Data = 27; }));
    ASSERT_EQ(held.Count(), 1);
    // The recall with Data 27 rewrites the text and sets Reverted, while the number of lines stays
    // at 1.
    EXPECT_EQ(dynamic_cast<THeldCallDisplayObject*>(held.Line(0))->StatusText, "Hold Timeout ()");
    EXPECT_TRUE(Service(2)->Reverted);
    // The line has to go together with the call, since it would otherwise describe a call that the
    // service queue has freed.
    Send(With(held1, [](TEvent& e) { e.Status = 6, e.Data = kQFinish; }));
    EXPECT_EQ(held.Count(), 0);
    EXPECT_EQ(Service(2), nullptr);
}

TEST_F(IPCallEventsScreenTest, ParkedCallsKeepTheirParkDevice)
{
    lists->GP_AddorUpdateParkDevice(1, nullptr, nullptr, "7001");
    // The same device object is watched through the whole test, so its state and call can be
    // followed from event to event.
    TParkDevice* park = lists->CallParkDevices.GetObject(0);
    const auto parked = [](int32_t id, const std::string& by) {
        return With(Queue(id, "SQ"), [&](TEvent& e) {
            // The port ties the call to a park device: 7001 is the device added above.
            e.Port = "7001";
            e.Instigation = by;
            e.Packets = {{0, "Console_CallReason", "Parked"}};
        });
    };
    Send(parked(2, kOwn));
    ASSERT_NE(Service(2), nullptr);
    EXPECT_TRUE(Service(2)->ParkDeviceCall);
    // State 2 stands for a call parked by the own operator, 3 for one parked by a colleague, and 1
    // is what remains once the call has ended.
    EXPECT_EQ(park->State, 2);
    EXPECT_EQ(park->ParkedCall, Service(2));
    Send(With(parked(2, kOwn), [](TEvent& e) { e.Status = 6, e.Data = kQFinish; }));
    EXPECT_EQ(park->State, 1);
    // The device does not own the call, so its pointer has to be cleared when the finish frees it.
    EXPECT_EQ(park->ParkedCall, nullptr);

    // Parked by a colleague.
    Send(parked(3, "OP2"));
    EXPECT_EQ(park->State, 3);
    EXPECT_EQ(park->ParkedCall, Service(3));
    // A call parked at a port the console did not know makes its park
    // device; the other one keeps its call.
    Send(With(parked(4, kOwn), [](TEvent& e) { e.Port = "7999"; }));
    EXPECT_TRUE(Service(4)->ParkDeviceCall);
    ASSERT_TRUE(lists->GP_IsParkDevice("7999"));
    // The new device is reached through the internal devices, which shows that it was registered
    // there under its port.
    EXPECT_EQ(ctx_.InternalDevices->Find("7999")->ParkDevice->ParkedCall, Service(4));
    EXPECT_EQ(park->ParkedCall, Service(3));
}

}  // namespace
}  // namespace console
