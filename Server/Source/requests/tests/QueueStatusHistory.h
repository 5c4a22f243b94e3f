// The queue status change's history rows through the update journal into a
// logging database of the kind given: "GYES"/"RSN000006" when joining and
// "GNO"/"RSN000007" when leaving. Shared by the SQLite and PostgreSQL runs.
#pragma once

#include <gtest/gtest.h>

#include "Server/Source/database/CreateEmptyDatabase.h"
#include "Server/Source/database/tests/DatabaseTestSupport.h"
#include "Server/Source/requests/tests/RequestsFixture.h"

namespace server::testsupport {

inline void CheckQueueStatusHistory(::server::testing::TDbKind kind)
{
    ::server::testing::TDatabasesFixture db(kind);
    TRequestsFixture f;
    db.Db->StaticDetails = &f.Config();
    db.StartJournal();
    ASSERT_EQ(CreateEmptyDatabase(*db.Db->DynamicConnection.load(), TSchemaDatabase::Logging), 0);
    f.Thread.DatabaseUpdates = true;
    f.Thread.Databases.reset(db.Db.release());

    ::server::testing::TTestClient client;
    TICDClientConn* connection = f.LogOn(client, f.Agent("AGT000001"), f.Routing.Device("2001"));
    ASSERT_NE(connection, nullptr);
    connection->SessionID = "2026041300001";
    f.Monitor(connection, "QUE000001", f.Routing.Queue("QUE000001"));
    for (auto [invoke, status] : {std::pair{1, 0}, std::pair{2, 1}}) {
        EXPECT_TRUE(client.Send(QueueStatusRequest(invoke, "QUE000001", static_cast<uint8_t>(status))));
        ASSERT_EQ(Answers(client.Drain()).size(), 2u);
    }
    TUpdateThread replay(*f.Thread.Databases, false, false);
    replay.Pass();
    db.Db.reset(f.Thread.Databases.release());
    EXPECT_EQ(db.Rows("select Agent_Unique_Ref, Agent_Event, Device, Reason_Type, Reason_Unique_Ref, Session_ID "
                      "from Agent_Details_001 order by RecordNo"),
              (std::vector<std::string>{"AGT000001|QSTAT|2001|GNO|RSN000007|2026041300001",
                                        "AGT000001|QSTAT|2001|GYES|RSN000006|2026041300001"}));
}

}  // namespace server::testsupport
