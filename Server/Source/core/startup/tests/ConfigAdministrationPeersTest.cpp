// The configuration administration's seams to the device broadcasts and the
// router in a started demo system: a queue amendment reaches a client of the
// general information audience, a page group change reaches the router, the
// wallboard's agent counts are recounted, and the seams go with the stop.
#include "Server/Source/configadmin/TConfigAdministration.h"
#include "Server/Source/core/startup/tests/FirstCallScenario.h"
#include "Server/Source/model/TICDClientConnList.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "common/sql/tests/SQLTestSupport.h"

namespace server::firstcall {
namespace {

std::string QueueAmendment(int32_t invoke, const std::string& name)
{
    std::string r;
    common::AppendRecordHeader(r, {41, 0, static_cast<uint32_t>(invoke)});
    r.resize(132, '\0');
    std::copy_n("QUE000101", 9, r.begin() + 8);
    std::copy(name.begin(), name.end(), r.begin() + 18);
    common::PutUInt16(r, 50, 1);  // distribution
    r[53] = 1;                    // wrap-up
    common::PutUInt32(r, 56, 10);
    common::PutUInt32(r, 88, 20);  // completion time-out
    common::PutUInt32(r, 92, 1);   // completion level
    r[96] = 1;
    return r;
}

TEST(ConfigAdministrationPeers, QueueAmendmentReachesTheGeneralAudienceAndPageGroupsTheRouter)
{
    TDemoSystem s([](TICDDatabases& d, const std::string& folder) {
        common::testing::FillSQLite(*d.StaticDatabase, folder + "config.db");
        common::testing::FillSQLite(*d.DynamicDatabase, folder + "logging.db");
    });
    ASSERT_TRUE(s.startup->Server()->IsListening());
    TConfigAdministration* admin = s.startup->ConfigAdministration();
    ASSERT_NE(admin, nullptr);

    TTestClient client;
    ASSERT_TRUE(client.Connect(s.startup->Server()->Listener().HostPort()));
    ASSERT_TRUE(client.Send(Demo1Logon()));
    auto messages = client.Drain();
    ASSERT_TRUE(messages);
    ASSERT_EQ(Answers(*messages, 1), std::vector<int32_t>{-1}) << s.Trace();
    // The client joins the general information audience.
    TICDRealtimeDetails& rt = *s.thread->RealtimeDetails;
    rt.ClientConnections->Lock();
    ASSERT_EQ(rt.ClientConnections->Count(), 1);
    TICDClientConn* connection = rt.ClientConnections->Items(0);
    rt.ClientConnections->Unlock();
    rt.Lock();
    if (std::find(rt.InformationSubscribers.begin(), rt.InformationSubscribers.end(), connection) ==
        rt.InformationSubscribers.end())
        rt.InformationSubscribers.push_back(connection);
    rt.Unlock();

    ASSERT_TRUE(client.Send(QueueAmendment(7, "Demo Sales 2")));
    messages = client.Drain();
    ASSERT_TRUE(messages);
    bool queueRecord = false;
    std::string seen;
    for (const std::string& m : *messages) {
        const uint16_t type = common::GetUInt16(m, 0);
        seen += std::to_string(type) + (type == 2 ? ":" + std::to_string(common::GetUInt16(m, 8)) : "") + " ";
        if (type == 8 && m.find("Demo Sales 2") != std::string::npos) queueRecord = true;
    }
    EXPECT_TRUE(queueRecord) << "no record 8 of the amended queue; seen: " << seen;

    // A page group's removal is handed to the router's message service,
    // which (not running here) traces that it is not active.
    ASSERT_TRUE(admin->Seams.PostPageGroupRequest);
    admin->Seams.PostPageGroupRequest(2, false, "DGU000001", "");
    bool reached = false;
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !reached && std::chrono::steady_clock::now() < until;) {
        reached = s.Trace().find("UpdateXMLGroup") != std::string::npos;
        if (!reached) ::usleep(10000);
    }
    EXPECT_TRUE(reached);

    // The wallboard's counts come from the router's queue (no agent logged
    // in to it: none available).
    ASSERT_TRUE(admin->Seams.RefreshAgentCounts);
    rt.Lock();
    TRealtimeDeliveryList& queues = *rt.DeliveryLists[0];
    TRealtimeDeliveryItem* item = nullptr;
    for (int i = 0; i < queues.Count() && item == nullptr; ++i)
        if (queues.Items(i) && queues.Items(i)->Reference.rfind("QUE000101", 0) == 0) item = queues.Items(i);
    if (item != nullptr) {
        item->Counters.Agents_Available = 99;
        admin->Seams.RefreshAgentCounts(item);
        EXPECT_EQ(item->Counters.Agents_Available, 0);
    }
    rt.Unlock();
    EXPECT_NE(item, nullptr);
    EXPECT_TRUE(admin->Seams.BroadcastQueueDetails);
    EXPECT_TRUE(admin->Seams.PostANRDetailsBroadcast);
    EXPECT_TRUE(admin->Seams.RuntimeMonitorDevice);

    s.hooks.ShutdownComponents(*s.thread);
    EXPECT_EQ(s.startup->ConfigAdministration(), nullptr);
}

}  // namespace
}  // namespace server::firstcall
