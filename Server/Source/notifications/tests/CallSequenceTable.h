// The table of router notification sequences: what each plays through the
// router's events and what it must leave in the logging database (after the
// journal's replay), in the statistics and in the records sent.
#pragma once

#include <algorithm>
#include <functional>

#include "NotificationFixture.h"

namespace server::testing {

// Plays scripted router events through a notification fixture and compares what they leave with
// the expected rows, record codes and counters. CallSequences builds the table, some entries in
// loops over expiry kinds or routing reasons, and PlayCallSequences runs each entry on its own
// fixture, so no counts carry over between them. Play must bring the call to its end, because the
// runner then expects no call in progress and no header on it. The runner compares the rows after
// the replay and calls Check last, for counters and queries particular to one sequence. The
// entries do not depend on the database kind, which only the runner takes.
struct TSequence {
    const char* Name;
    std::function<void(TNotificationFixture&)> Play;
    // Call_Details_002: event, link code, link reference, reason code and reference.
    std::vector<std::string> Events;
    // Call_Details_001: category, completion code, redirected indicator and
    // type, alerting, connected, wrap-up and completion times, duration (a
    // time of 0 is not written).
    std::vector<std::string> Headers;
    // Compared in sending order and in full, so an empty list means that no such record may reach
    // the agent's client.
    std::vector<int> SentToAgent;  // event codes of the type-17 records to the agent
    // May be left empty, as the runner tests it first. It runs after the replay and can therefore
    // query rows as well as counters.
    std::function<void(TNotificationFixture&)> Check;
};

// The column order here is the field order in the Headers strings, so the two must change
// together. Ordering by RecordNo gives a call with two headers a fixed order to compare.
inline const char* kHeaderColumns =
    "select Call_Category_Code, Completion_Code, Redirected_Ind, Redirected_Type, Alerting_Time, Connected_Time, "
    "Wrapup_Time, Completion_Time, Call_Duration from Call_Details_001 order by RecordNo";

inline std::vector<TSequence> CallSequences()
{
    std::vector<TSequence> out;
    // The header's times follow from the offsets: alerting 0 to 12 is 12, connected 12 to 40 is 28
    // with the hold from 20 to 25 included, wrap-up 40 to 50 is 10 and completion 50 to 60 is 10.
    // Together they make the duration of 60.
    out.push_back(
        {"QueueCallAnsweredHeldWrappedUpCompletedFinished",
         [](TNotificationFixture& f) {
             f.Routed(f.Queue, 0);
             f.State(csAlerting, 0);
             f.AgentCall(aceCallDelivered, 10);
             f.AgentCall(aceCallConnected, 12);
             f.AgentCall(aceCallHeld, 20);
             f.AgentCall(aceCallConnected, 25);  // retrieved: counts nothing again
             // The disconnect does not end the header here, because the agent still has wrap-up to
             // do: no DCONN row is expected, and the duration runs to the finish at 60 instead of
             // stopping at 40.
             f.State(csDisconnect, 40);
             f.AgentCall(aceCallWorkNotReady, 40);
             f.AgentCall(aceCallCompletion, 50);
             f.AgentCall(aceCallFinish, 60);
         },
         {"ROUTE|ILICD|Q1|AUTO|RSN000050", "ALERT|ILNON|||", "ACOFF|ILICD|Q1||", "CONN|ILICD|Q1||",
          "HELD|ILICD|Q1||", "CONN|ILICD|Q1||", "AWNR|ILICD|Q1||", "ACMP|ILICD|Q1||", "ACFIN|ILICD|Q1||"},
         {"ICDQ|ACOMP|D||12|28|10|10|60"},
         {1, 2, 3, 2, 4, 13, 6},
         [](TNotificationFixture& f) {
             // With a single call in the queue each average is that call's own time, so these
             // figures match the header: wait 12, connect 28, wrap-up 10 and completion 10.
             const auto q = f.QueueCounters();
             EXPECT_EQ(q.Waiting_Calls, 0);
             EXPECT_EQ(q.Active_Calls, 0);
             EXPECT_EQ(q.Answered_Calls, 1);
             EXPECT_EQ(q.Average_Wait_Time, 12);
             EXPECT_EQ(q.Abs_Calls_Ans_GOS1_Percent, 100);
             EXPECT_EQ(q.Average_Connect_Time, 28);
             EXPECT_EQ(q.Average_Wrapup_Time, 10);
             EXPECT_EQ(q.Average_Completion_Time, 10);
             const auto s = f.SystemCounters();
             EXPECT_EQ(s.Waiting_Calls, 0);
             EXPECT_EQ(s.Active_Calls, 0);
             const auto a = f.AgentCounters();
             EXPECT_EQ(a.ICD_Queue_Inbound_Calls, 1);
             EXPECT_EQ(a.ICD_Queue_Inbound_Time, 28);
             // Offered at 10 and connected at 12, which gives 2; the 10 spent queued before the
             // offer does not count for the agent.
             EXPECT_EQ(a.Offer_Call_Time, 2);
             const auto m = f.MembershipCounters();
             EXPECT_EQ(m.Total_In_Active_Calls, 0);
             EXPECT_EQ(m.Total_In_Answer_Calls, 1);
             EXPECT_EQ(m.Total_In_Alerting_Calls, 1);
             EXPECT_EQ(m.Total_In_Answer_Time, 28);
             EXPECT_EQ(m.Total_In_Work_Not_Ready_Time, 10);
             EXPECT_TRUE(f.MembershipStats.Changed);
             // One row for each of the seven agent call events; the routing and the two call state
             // changes add none.
             EXPECT_EQ(f.Rows("select count(*) from Agent_Details_001"), std::vector<std::string>{"7"});
             // The retrieval at 25 writes a second CONN row although the answered counters above
             // stay at 1.
             EXPECT_EQ(f.Rows("select Agent_Unique_Ref, Device, Extension from Agent_Details_001 where Agent_Event = 'CONN'"),
                       (std::vector<std::string>{"AGT000001|Q1|2001", "AGT000001|Q1|2001"}));
         }});
    // No agent takes part, so the whole 30 is alerting time, the connected, wrap-up and completion
    // times stay empty, and the duration is 30 too.
    out.push_back({"AbandonedWhileQueued",
                   [](TNotificationFixture& f) {
                       f.Routed(f.Queue, 0);
                       f.State(csAlerting, 0);
                       f.State(csDisconnect, 30);
                   },
                   {"ROUTE|ILICD|Q1|AUTO|RSN000050", "ALERT|ILNON|||", "DCONN|ILNON|||"},
                   {"ICDQ|ABAND|D||30||||30"},
                   {},
                   [](TNotificationFixture& f) {
                       const auto q = f.QueueCounters();
                       EXPECT_EQ(q.Abandoned_Calls, 1);
                       EXPECT_EQ(q.Average_Abandon_Wait_Time, 30);
                       EXPECT_EQ(q.Waiting_Calls, 0);
                       EXPECT_EQ(f.SystemCounters().Abandoned_Calls, 1);
                       EXPECT_EQ(f.SystemCounters().Waiting_Calls, 0);
                   }});
    // Reason code and reference expected in the ACWDN row, indexed by expiry kind less one: kind 2
    // reads the second pair, CDROP and RSN000056.
    const char* expiry[][2] = {{"NORES", "RSN000055"}, {"CDROP", "RSN000056"}, {"CFAIL", "RSN000057"},
                               {"ARJCT", "RSN000103"}, {"AREXT", "RSN000???"}};
    for (int kind = 1; kind <= 5; ++kind) {
        // The header is the same for every kind. The call goes on after the offer is withdrawn at
        // 15 and is abandoned at 20, so its alerting time is 20 with the offer included.
        out.push_back({"OfferExpired",
                       [kind](TNotificationFixture& f) {
                           f.Routed(f.Queue, 0);
                           f.State(csAlerting, 0);
                           f.AgentCall(aceCallDelivered, 5);
                           f.AgentCall(aceCallExpired, 15, kind);
                           f.State(csDisconnect, 20);
                       },
                       {"ROUTE|ILICD|Q1|AUTO|RSN000050", "ALERT|ILNON|||", "ACOFF|ILICD|Q1||",
                        std::string("ACWDN|ILICD|Q1|") + expiry[kind - 1][0] + "|" + expiry[kind - 1][1],
                        "DCONN|ILNON|||"},
                       {"ICDQ|ABAND|D||20||||20"},
                       {1, 5},
                       [kind](TNotificationFixture& f) {
                           // Only kind 1 counts as an expired call for the membership, while the
                           // offer time of 10, from 5 to 15, counts for the agent whatever the
                           // kind.
                           EXPECT_EQ(f.MembershipCounters().Total_Expired_Calls, kind == 1 ? 1 : 0);
                           EXPECT_EQ(f.AgentCounters().Offer_Call_Time, 10);
                           // Dropped while offered: not queued again; every other kind
                           // sends the queued call information (code 8) to the tappers.
                           const auto tapped = f.Codes("tappers");
                           // The five entries share one name in the trace, so the kind is printed
                           // with a failure here.
                           EXPECT_EQ(std::count(tapped.begin(), tapped.end(), 8), kind == 2 ? 1 : 2) << kind;
                           EXPECT_EQ(f.QueueCounters().Waiting_Calls, 0);
                       }});
    }
    // An expiry for a call whose offer never reached the agent (queued calls
    // at a busy gateway): no offer time, so the agent's offer time stays.
    out.push_back({"ExpiredBeforeItWasOffered",
                   [](TNotificationFixture& f) {
                       f.Routed(f.Queue, 0);
                       f.State(csAlerting, 0);
                       f.AgentCall(aceCallExpired, 15, 1);
                       f.State(csDisconnect, 20);
                   },
                   {"ROUTE|ILICD|Q1|AUTO|RSN000050", "ALERT|ILNON|||", "ACWDN|ILICD|Q1|NORES|RSN000055",
                    "DCONN|ILNON|||"},
                   {"ICDQ|ABAND|D||20||||20"},
                   {5},
                   [](TNotificationFixture& f) { EXPECT_EQ(f.AgentCounters().Offer_Call_Time, 0); }});
    // The move at 20 closes the first header as RCOMP with 20 and starts a second one in the agent
    // queue, which is abandoned at 50 with 30. The two durations add up to the 50 the caller
    // spent.
    out.push_back(
        {"MovedIntoAnAgentQueue",
         [](TNotificationFixture& f) {
             TBaseQueue* personal = f.PlainQueue("AGT000001", qtAgent, 5);
             f.Routed(f.Queue, 0);
             f.State(csAlerting, 0);
             f.Routed(personal, 20, 9);
             f.State(csDisconnect, 50);
         },
         {"ROUTE|ILICD|Q1|AUTO|RSN000050", "ALERT|ILNON|||", "ALERT|ILNON|||", "ROUTE|ILADD|AGT000001|FWDNL|RSN000090",
          "ROUTE|ILADD|AGT000001|FWDNL|RSN000090", "DCONN|ILNON|||"},
         {"ICDQ|RCOMP|D||20||||20", "ICDA|ABAND|D||30||||30"},
         {},
         [](TNotificationFixture& f) {
             const auto calls = f.Rows("select distinct Call from Call_Details_001");
             // Stops the check here unless there are exactly two calls, since the next line
             // indexes both.
             ASSERT_EQ(calls.size(), 2u);
             EXPECT_NE(calls[0], calls[1]);
             // The first header has no agent and keeps Q1 as its source. The second names the
             // agent's own queue as its source, not the queue the call came from.
             EXPECT_EQ(f.Rows("select Agent_Unique_Ref, Source_Queue_Unique_Ref from Call_Details_001 order by RecordNo"),
                       (std::vector<std::string>{"|Q1", "AGT000001|AGT000001"}));
             EXPECT_EQ(f.QueueCounters().Redirected_Calls_C, 1);
         }});
    // What varies with the routing reason: Row is the third expected event and Header the only
    // expected header.
    struct TDeviceCase {
        int32_t Reason;
        const char* Row;
        const char* Header;
    };
    for (const TDeviceCase& d : {TDeviceCase{0, "ROUTE|ILDEV|3001|AUTO|RSN000050", "ICDQ|RCOMP|?|AUTO|10||||10"},
                                 TDeviceCase{1, "ROUTE|ILDEV|3001|OFMWL|RSN000074", "ICDQ|RCOMP|O|OFMWL|10||||10"},
                                 TDeviceCase{8, "ROUTE|ILDEV|3001|OOHRS|RSN000052", "ICDQ|RCOMP|N|OOHRS|10||||10"},
                                 TDeviceCase{10, "ROUTE|ILDEV|3001|FWDIM|RSN000087", "ICDQ|RCOMP|F|FWDIM|10||||10"},
                                 TDeviceCase{13, "ROUTE|ILDEV|3001|RECAL|RSN??????", "ICDQ|RCOMP|C|RECAL|10||||10"},
                                 TDeviceCase{17, "ROUTE|ILDEV|3001|OOSRV|RSN??????", "ICDQ|RCOMP|N|OOSRV|10||||10"},
                                 TDeviceCase{18, "ROUTE|ILDEV|3001|OTHER|RSN000054", "ICDQ|RCOMP|?|OTHER|10||||10"}}) {
        // Copied out because the lambdas run after this function has returned, when the list that
        // d refers to is gone. The two texts are turned into strings as the entry is built, so
        // they need no such care.
        const int32_t reason = d.Reason;
        out.push_back({"RoutedToADevice",
                       [reason](TNotificationFixture& f) {
                           f.Routed(f.Queue, 0);
                           f.State(csAlerting, 0);
                           // Routing to the device at 5 does not stop the alerting time, which
                           // runs to the disconnect at 10. The call ends as RCOMP, and the queue
                           // counts no abandoned call.
                           f.DeviceRouted("3001", 5, reason);
                           f.State(csDisconnect, 10);
                       },
                       {"ROUTE|ILICD|Q1|AUTO|RSN000050", "ALERT|ILNON|||", d.Row, "DCONN|ILNON|||"},
                       {d.Header},
                       {},
                       [reason](TNotificationFixture& f) {
                           const auto q = f.QueueCounters();
                           const auto s = f.SystemCounters();
                           EXPECT_EQ(q.Waiting_Calls, 0);
                           EXPECT_EQ(q.Abandoned_Calls, 0);
                           // The reason picks the counter: 1 counts in the queue's A, 8 in D of
                           // both system and queue, 10 in the queue's D alone, and 17 in the
                           // system's out of service count. Reasons 0, 13 and 18 touch none of
                           // these.
                           EXPECT_EQ(q.Redirected_Calls_A, reason == 1 ? 1 : 0);
                           EXPECT_EQ(s.Redirected_Calls_D, reason == 8 ? 1 : 0);
                           EXPECT_EQ(q.Redirected_Calls_D, reason == 8 || reason == 10 ? 1 : 0);
                           EXPECT_EQ(s.OutOfServiceRedirects, reason == 17 ? 1 : 0);
                           EXPECT_EQ(q.Redirected_Calls_In, 0);
                       }});
    }
    // Unlike the move into an agent queue, this keeps a single header in the first queue's
    // category. It runs over both queues to 10 and ends as ABAND.
    out.push_back({"RoutedOutOfServiceToAnotherQueue",
                   [](TNotificationFixture& f) {
                       TBaseQueue* other = f.PlainQueue("Q2", qtConsole, 9);
                       f.OtherDetails.Queue_Unique_Ref = "Q2";
                       // Points at a member of the fixture, so the details outlive this lambda and
                       // last through Check.
                       other->Details = &f.OtherDetails;
                       f.Routed(f.Queue, 0);
                       f.State(csAlerting, 0);
                       f.Routed(other, 5, 17);
                       f.State(csDisconnect, 10);
                   },
                   {"ROUTE|ILICD|Q1|AUTO|RSN000050", "ALERT|ILNON|||", "ROUTE|ILCON|Q2|OOSRV|RSN??????",
                    "DCONN|ILNON|||"},
                   // Out of service by queue routing: "S" (device routing gives "N").
                   {"ICDQ|ABAND|S|OOSRV|10||||10"},
                   {},
                   [](TNotificationFixture& f) {
                       EXPECT_EQ(f.QueueCounters().OutOfServiceRedirects, 1);
                       EXPECT_EQ(f.SystemCounters().OutOfServiceRedirects, 1);
                       EXPECT_EQ(f.QueueCounters().Waiting_Calls, 0);
                       // The call left the first queue at 5, so that is its wait there, although
                       // the header shows 10.
                       EXPECT_EQ(f.QueueCounters().Average_Wait_Time, 5);
                   }});
    return out;
}

// Plays every sequence on a fresh fixture over the database kind and checks it.
inline void PlayCallSequences(TDbKind kind)
{
    for (const TSequence& s : CallSequences()) {
        SCOPED_TRACE(s.Name);
        TNotificationFixture f(kind);
        // Added before the play because records go to the tappers while events are raised, and
        // OfferExpired counts them.
        f.QueueDetails.TappingConnections.AddPointer(f.Client);  // a supervisor tapping the queue
        s.Play(f);
        // The call's end alone must have released the header and cleared the call's pointer to it,
        // hence the test before the replay.
        EXPECT_EQ(f.CallsInProgress(), 0);
        EXPECT_EQ(f.Info->HeaderLog, nullptr);
        f.Replay();
        EXPECT_EQ(f.CallEvents(), s.Events);
        EXPECT_EQ(f.Rows(kHeaderColumns), s.Headers);
        std::vector<int> toAgent;
        // The same client also taps the queue, so the filter goes by record kind as well as by
        // client.
        for (const TSentRecord& r : f.Sent())
            if (r.Kind == "stream" && r.Client == f.Client) toAgent.push_back(r.Head.Status);
        EXPECT_EQ(toAgent, s.SentToAgent);
        if (s.Check) s.Check(f);
    }
}

}  // namespace server::testing
