// The summary refresh's rows of ICD and console queues (agents, and the
// voice requests of queues with in-queue voice messages) through the
// logging database's journal, on either database kind.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Server/Source/broadcasts/tests/BroadcastFixture.h"
#include "Server/Source/database/TUpdateThread.h"
#include "Server/Source/model/TRealtimeDeliveryList.h"
#include "Server/Source/routing/TConsoleQueue.h"
#include "Server/Source/routing/TICDQueue.h"
#include "Server/Source/routing/TQueueAgentDeviceNode.h"

namespace server::testing {

inline void PlaySummaryRefresh(TDbKind kind)
{
    TBroadcastFixture f(kind);
    if (!f.Dbs.Ready) return;
    f.Broadcasts.Clock = &f.Routing.Clock;
    TICDDatabases& db = *f.Main.Thread.Databases;
    ASSERT_TRUE(db.PrepareUpdatesFolder());
    ASSERT_EQ(db.PrepareUpdateJournal([] { return true; }), 0);
    TICDRealtimeDetails& rt = *f.Main.Thread.RealtimeDetails;
    const auto entry = [&](int list, TBaseQueue* queue, int32_t processed, int32_t notProcessed) {
        auto item = std::make_unique<TRealtimeDeliveryItem>(rcdICDQueue, 0);
        item->Reference = queue->QueueRef;
        item->Queue = queue;
        item->Counters.Voice_Requests_Processed = processed;
        item->Counters.Voice_Requests_Not_Processed = notProcessed;
        return rt.DeliveryLists[static_cast<size_t>(list)]->Add(std::move(item));
    };
    // An ICD queue with in-queue voice messages and one without; a console
    // queue with them and two operators, one of them available.
    TICDQueue* sales = f.Routing.Queue("QUE000001");
    sales->HasVoiceMessages = true;
    TICDQueue* support = f.Routing.Queue("QUE000002");
    auto* reception = static_cast<TConsoleQueue*>(f.Routing.Env->QueueList().GetQueue("QUE000003", qtConsole));
    reception->HasVoiceMessages = true;
    f.Routing.Agent(sales, "2001", 1, f.Routing.Clock.Now());
    f.Operator(reception->Operators, "3001", true);
    f.Operator(reception->Operators, "3002", false);
    TRealtimeDeliveryItem* salesEntry = entry(0, sales, 4, 1);
    TRealtimeDeliveryItem* supportEntry = entry(0, support, 6, 6);
    TRealtimeDeliveryItem* receptionEntry = entry(4, reception, 2, 0);
    TICDCfgDetails& cfg = *f.Main.Thread.StaticDetails->CfgDetails;
    cfg.Stats_Summary_001 = false;
    cfg.Stats_Summary_003 = false;

    f.Broadcasts.SummaryRefresh();
    // The counters start afresh where a row took them; the queue without
    // voice messages keeps its own.
    EXPECT_EQ(salesEntry->Counters.Voice_Requests_Processed, 0);
    EXPECT_EQ(salesEntry->Counters.Voice_Requests_Not_Processed, 0);
    EXPECT_EQ(receptionEntry->Counters.Voice_Requests_Processed, 0);
    EXPECT_EQ(supportEntry->Counters.Voice_Requests_Processed, 6);
    // With the switch set no further voice request row is written and the
    // counters are left.
    receptionEntry->Counters.Voice_Requests_Processed = 9;
    cfg.Stats_Summary_001 = true;
    cfg.Stats_Summary_003 = true;
    f.Broadcasts.SummaryRefresh();
    EXPECT_EQ(receptionEntry->Counters.Voice_Requests_Processed, 9);

    TUpdateThread replay(db, false, false);
    replay.Pass();
    common::TSQLDatabaseConnectionItem& logging = *db.DynamicConnection.load();
    EXPECT_EQ(TServerDatabases::Rows(logging,
                                     "select Reference, Count1, Count2 from Stats_Summary_001 order by Reference"),
              (std::vector<std::string>{"QUE000001|1|1", "QUE000002|0|0", "QUE000003|2|1"}));
    EXPECT_EQ(TServerDatabases::Rows(
                  logging, "select SummaryType, Reference, Count1, Count2 from Stats_Summary_003 order by Reference"),
              (std::vector<std::string>{"INQ|QUE000001|4|1", "INQ|QUE000003|2|0"}));
}

}  // namespace server::testing
