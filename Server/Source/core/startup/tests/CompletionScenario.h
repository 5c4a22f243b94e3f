// Completion codes end to end (shared by the SQLite and the PostgreSQL test):
// the demo queue asks for a completion code from group CMP000901 after each
// call; the agent's call from the gateway is answered and cleared, the agent
// gives a provisional code and then a final one, the router ends the
// completion period, and the final code's Call_Details_004 row reaches the
// logging database through the update journal.
#pragma once

#include "Server/Source/core/startup/tests/FirstCallScenario.h"

namespace server::firstcall {

inline std::vector<std::string> CompletionRows()
{
    return {
        "update Queue_Details set Completion_Ind = 'Y', Completion_Timeout = 600000, Completion_Level = 3, "
        "Completion_Group_1 = 'CMP000901', Completion_Required_1 = 'Y' where Queue_Unique_Ref = 'QUE000101'",
        "insert into Completion_Groups (Completion_Unique_Ref, Completion_Name, Completion_Description, "
        "Completion_Multi_Selection) values ('CMP000901', 'Outcome', 'Call outcome', 'N')",
        "insert into Reason_Codes (Reason_Unique_Ref, Reason_Type, Reason_Code, Reason_Description, Reason_Permanent, "
        "Reason_Value) values ('RSN000901', 'CCT', 'SALE', 'Sale', 'N', 5)",
        "insert into Reason_Codes (Reason_Unique_Ref, Reason_Type, Reason_Code, Reason_Description, Reason_Permanent, "
        "Reason_Value) values ('RSN000902', 'CCT', 'INFO', 'Information', 'N', 2)",
        "insert into Completion_Codes (Completion_Unique_Ref, Reason_Unique_Ref) values ('CMP000901', 'RSN000901')",
        "insert into Completion_Codes (Completion_Unique_Ref, Reason_Unique_Ref) values ('CMP000901', 'RSN000902')",
    };
}

// Record 240: the agent, the scope and the three code lists.
inline std::string CompletionRecord(int32_t invoke, uint8_t scope, const std::string& group1)
{
    std::string body;
    for (const std::string& text : {group1, std::string(), std::string()}) {
        std::string length(4, '\0');
        common::PutUInt32(length, 0, static_cast<uint32_t>(text.size()));
        body += length + text;
    }
    std::string r;
    common::AppendRecordHeader(r, {240, common::rscRequest, static_cast<uint32_t>(invoke)});
    r.resize(24, '\0');
    const std::string agent = "AGT000101";
    std::copy(agent.begin(), agent.end(), r.begin() + 8);
    r[18] = static_cast<char>(scope);
    common::PutUInt32(r, 20, static_cast<uint32_t>(body.size()));
    return r + body;
}

inline void RunCompletion(TDemoSystem& s)
{
    ASSERT_TRUE(s.startup->Server()->IsListening());
    ASSERT_TRUE(s.AllMonitored());
    TTestClient agent;
    ASSERT_TRUE(agent.Connect(s.startup->Server()->Listener().HostPort()));
    common::TClientLogonRecord logon;
    logon.InvokeId = 1;
    logon.ClientType = 0;
    logon.LoginName = "demo1";
    logon.Password = "";
    logon.Extension = "2001";
    logon.ExtensionPhoneType = 1;
    std::string message;
    common::AppendClientLogon(message, logon);
    ASSERT_TRUE(agent.Send(message));
    ASSERT_EQ(Answers(*agent.Drain(), 1), std::vector<int32_t>{-1}) << s.Trace();
    std::string ready;
    common::AppendRecordHeader(ready, {12, common::rscRequest, 2});
    ready.resize(20, '\0');
    ASSERT_TRUE(agent.Send(ready));
    const auto state = [&](int32_t wanted) {
        return s.RouterSees([wanted](TICDEnvironment& r) {
            TDeviceQueueItem* d = r.DeviceList().FindDevice("2001");
            return d && d->AgentICDStatus.load() == wanted;
        });
    };
    ASSERT_TRUE(state(AG_READY)) << s.Trace();

    // A call from the gateway, offered to 2001, answered there and cleared
    // by the caller: the agent is in its completion period.
    int32_t call = -1;
    ASSERT_TRUE(s.Do({"ring", "trunk=9000", "to=2000", "cli=01632960002"}, &call));
    ASSERT_NE(s.CallWith({"2001:ringingin"}), -1) << s.control.State() << "\n" << s.Trace();
    // The answer waits for the offer to reach the agent's client.
    bool offered = false;
    while (!offered) {
        const auto m = agent.NextMessage();
        if (!m) break;
        common::TCallInformationHead head;
        std::string_view body;
        offered = common::DecodeCallInformationRecord(*m, head, body);
    }
    ASSERT_TRUE(offered) << s.Trace();
    int32_t index = -1;
    ASSERT_TRUE(s.RouterSees([&](TICDEnvironment& r) {
        TICDCallItem* c = r.CallList().FindCall(call);
        if (c != nullptr) index = c->CallIndex();
        return c != nullptr;
    }));
    std::string answer;
    common::AppendRecordHeader(answer, {common::crtCallControl, common::rscRequest, 3});
    answer.resize(120, '\0');
    common::PutUInt32(answer, 52, 0);
    common::PutUInt32(answer, 60, static_cast<uint32_t>(index));
    ASSERT_TRUE(agent.Send(answer));
    EXPECT_EQ(agent.AnswerTo(3), std::vector<int32_t>{-1}) << s.Trace();
    const int32_t talking = s.CallWith({"9000:connected", "2001:connected"});
    ASSERT_NE(talking, -1) << s.control.State() << "\n" << s.Trace();
    ASSERT_TRUE(s.Do({"clear", "call=" + std::to_string(talking), "dev=9000"})) << s.lastRc;
    ASSERT_TRUE(state(AG_WORK_READY)) << s.Trace();

    // A provisional code, then the final one, which replaces it: the router
    // ends the completion period.
    ASSERT_TRUE(agent.Send(CompletionRecord(4, 0, "RSN000901")));
    EXPECT_EQ(agent.AnswerTo(4), std::vector<int32_t>{-1}) << s.Trace();
    ASSERT_TRUE(agent.Send(CompletionRecord(5, 1, " RSN000902 ")));
    EXPECT_EQ(agent.AnswerTo(5), std::vector<int32_t>{-1}) << s.Trace();
    EXPECT_TRUE(s.RouterSees([](TICDEnvironment& r) {
        TDeviceQueueItem* d = r.DeviceList().FindDevice("2001");
        return d && d->AgentICDStatus.load() != AG_WORK_READY;
    })) << s.Trace();

    const std::string finalRow =
        "select count(*) from Call_Details_004 where Reason_Unique_Ref = 'RSN000902' and Group_ID = 1 and "
        "Group_Unique_Ref = 'CMP000901' and Queue_Unique_Ref = 'QUE000101' and Queue_Completion_Level = 3 and "
        "Completion_Level = 2 and Call <> ''";
    int rows = s.CountRows(finalRow);
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         rows < 1 && std::chrono::steady_clock::now() < until;) {
        ::usleep(50000);
        rows = s.CountRows(finalRow);
    }
    EXPECT_EQ(rows, 1) << s.Trace();
    EXPECT_EQ(s.CountRows("select count(*) from Call_Details_004 where Reason_Unique_Ref = 'RSN000901'"), 0);
}

}  // namespace server::firstcall
