// The server's stop with a call in progress and a logged-on agent (shared by
// the SQLite and the PostgreSQL test): the open call's history ends with a
// "TERM" row, the agent's with "LOGOF" and a "QSTAT" per joined queue, all
// through the update journal; with "Database Updates" off nothing is
// journaled, but the call's history is still finished in memory.
#pragma once

#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/model/TICDCallHeaderLog.h"
#include "Server/Source/model/TICDCallItemLog.h"
#include "Server/Source/model/TICDCallListLog.h"
#include "Server/Source/model/TICDDatabaseUpdateList.h"

namespace server::firstcall {

// The counts of the rows the stop writes, and of the marker row journaled
// after them (once it is in, everything journaled before it is too).
struct TStopRows {
    int CallTerm = -1;
    int HeaderTerm = -1;
    int Logoff = -1;
    int QueueStatus = -1;
    int Marker = -1;
};

inline TStopRows CountStopRows(TDemoSystem& s)
{
    TStopRows r;
    r.CallTerm = s.CountRows("select count(*) from Call_Details_002 where Call_Event like 'TERM%'");
    r.HeaderTerm = s.CountRows("select count(*) from Call_Details_001 where Completion_Code = 'TERM' and "
                               "CLI = '01632960001'");
    r.Logoff = s.CountRows("select count(*) from Agent_Details_001 where Agent_Event = 'LOGOF' and "
                           "Agent_Unique_Ref = 'AGT000101' and Reason_Type = 'SERVR' and "
                           "Reason_Unique_Ref = 'RSN000004'");
    // The logon's own queue status row says "GYES"; the stop's says "GNO".
    r.QueueStatus = s.CountRows("select count(*) from Agent_Details_001 where Agent_Event = 'QSTAT' and "
                                "Agent_Unique_Ref = 'AGT000101' and Device = 'QUE000101' and "
                                "Reason_Type like 'GNO%' and Reason_Unique_Ref = 'RSN000007'");
    r.Marker = s.CountRows("select count(*) from Agent_Details_001 where Agent_Event = 'MARK'");
    return r;
}

// `updates`: the "Database Updates" setting for the whole run.
inline void RunStopWithCallAndAgent(TDemoSystem& s, bool updates)
{
    s.thread->StaticDetails->CfgDetails->DatabaseUpdates = updates;
    s.thread->DatabaseUpdates = updates;
    ASSERT_TRUE(s.startup->Server()->IsListening());
    ASSERT_TRUE(s.AllMonitored());

    // demo1 logs on at 2001 (joining the demo queue) and makes itself ready.
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(agent.Send(Demo1Logon()));
    auto messages = agent.Drain();
    ASSERT_TRUE(messages);
    ASSERT_EQ(Answers(*messages, 1), std::vector<int32_t>{-1}) << s.Trace();
    std::string ready;
    common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
    ready.resize(20, '\0');
    ASSERT_TRUE(agent.Send(ready));
    ASSERT_TRUE(s.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2001");
        return d && d->AgentICDStatus.load() == AG_READY;
    })) << s.Trace();

    // A caller rings the gateway; the call is offered to 2001 and still
    // rings there when the server stops.
    int32_t call = -1;
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2000", "cli=01632960001"}, &call));
    ASSERT_NE(s.CallWith({"2001:ringingin"}), -1) << s.control.State() << "\n" << s.Trace();
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(call);
        return c && c->Queue && c->Queue->QueueRef == "QUE000101";
    })) << s.Trace();

    // The stop's component steps, as the service thread runs them.
    s.hooks.ShutdownComponents(*s.thread);
    ASSERT_EQ(s.startup->Router(), nullptr);

    // The call's history is finished in memory either way.
    {
        TICDCallListLog& calls = *s.thread->RealtimeDetails->CallsInProgress;
        bool terminated = false;
        for (TICDCallHeaderLog* h = calls.First(); h != nullptr; h = h->GetNext())
            if (h->CLI == "01632960001") {
                EXPECT_EQ(h->Completion_Code, "TERM");
                EXPECT_TRUE(h->Finished);
                terminated = true;
            }
        EXPECT_TRUE(terminated);
    }

    // A marker row journaled after the stop's rows: once it reached the
    // logging database, so did everything journaled before it.
    {
        auto marker = std::make_unique<TICDCallItemLog>();
        marker->AgentRecordNo = s.thread->StaticDetails->TransactionIndexes->NextAgentDetails001Index();
        marker->Agent_Unique_Ref = "AGT000102";
        marker->AgentEvent = "MARK";
        marker->EventTime = common::Now();
        s.thread->Databases->PAILUpdate(std::move(marker));
    }
    TStopRows rows;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         std::chrono::steady_clock::now() < until;) {
        rows = CountStopRows(s);
        if (rows.Marker >= 1) break;
        ::usleep(50000);
    }
    // Counted again: the first counts may have been read before the marker came.
    rows = CountStopRows(s);
    ASSERT_EQ(rows.Marker, 1) << s.Rows("select * from Agent_Details_001");
    const std::string all = s.Rows("select * from Agent_Details_001") + s.Rows("select * from Call_Details_002") +
                            s.Rows("select * from Call_Details_001");
    if (updates) {
        EXPECT_GE(rows.CallTerm, 1) << all;
        EXPECT_EQ(rows.HeaderTerm, 1) << all;
        EXPECT_EQ(rows.Logoff, 1) << all;
        EXPECT_EQ(rows.QueueStatus, 1) << all;
    } else {
        EXPECT_EQ(rows.CallTerm, 0) << all;
        EXPECT_EQ(rows.HeaderTerm, 0) << all;
        EXPECT_EQ(rows.Logoff, 0) << all;
        EXPECT_EQ(rows.QueueStatus, 0) << all;
    }
}

}  // namespace server::firstcall
