// The configuration fetches handed on to the databases, over loopback with
// a contact and directory fixture, on SQLite (tests/) and PostgreSQL
// (postgres/tests/): each file instantiates TFetchConfiguration with its kind.
#pragma once

#include "Server/Source/clients/tests/ConfigFetchSupport.h"
#include "Server/Source/clients/tests/ServerFixture.h"
#include "Server/Source/configadmin/FetchConfiguration.h"
#include "Server/Source/database/tests/ServerDatabasesFixture.h"
#include "Server/Source/model/CommonModel.h"
#include "Server/Source/model/TICDAgentDetails.h"
#include "Server/Source/model/TICDStaticDetails.h"

namespace server::testing {

using namespace server::testsupport;
using V = std::vector<std::string>;

// Each test gets its own databases, server and logged-in client. A request travels from Ask over
// loopback to the OnRequest hook, which calls FetchConfiguration with Context; the reply comes
// back through Client.Drain and Shape to be compared. The client starts under PRM000001, a limited
// group, so directory answers show DGR000001 and leave out DGR000002.
class TFetchConfiguration : public ::testing::TestWithParam<TDbKind> {
protected:
    void SetUp() override
    {
        // A failed ASSERT leaves SetUp at once and GoogleTest then skips the test body, so no test
        // runs on half-filled tables.
        ASSERT_TRUE(D.Ready);
        // The expected answers depend on these rows. CON000001 owns both numbers and the one item,
        // while the info row belongs to CON000002, so fetching CON000001 alone gives one header,
        // two numbers and one item. An added row changes the counts in EachKindReachesItsFetch.
        for (const char* sql : {
                 "insert into Directory_Groups values ('DGR000001','Sales','Sales people','Page','LOC000001')",
                 "insert into Directory_Groups values ('DGR000002','Board','Directors','Std','')",
                 "insert into Directory_Group_Numbers values ('DGN000001','DGR000001','CON000001','Y')",
                 "insert into Directory_Group_Allocations values ('ALC000001','DGR000001','QUE','QUE000001')",
                 // COM000001 may read DGR000001 only.
                 "insert into Community_Items values ('CIT000001','COM000001','DGP','Y','N','DGR000001')",
                 "insert into Contact_Header values ('CON000001','INTNL','USR000001','SRC000001','uid-1','STAFF','')",
                 "insert into Contact_Header values ('CON000002','CMNGR','','','','','')",
                 "insert into Contact_Numbers values ('NUM000001','CON000001','INTNL','2001','')",
                 "insert into Contact_Numbers values ('NUM000002','CON000001','MOBLE','07700900123','')",
                 "insert into Contact_Items values ('CIT000001','CON000001','CPN000008','a@example.org',1)",
                 "insert into Contact_Info values ('INF000001','CON000002','away','notes')",
             })
            ASSERT_EQ(D.Static(sql), 0) << sql;
        AddDirectoryPermissionGroups(Config);
        D.Db->StaticDetails = &Config;

        // Set before the client is started, so that no request can arrive without a handler.
        Fixture.OnRequest = [this](uint16_t request, TICDClientConn* connection, const TRequestData& data,
                                   int32_t invokeId) {
            // This 60 is the request number, not the fetch kind 60 used in the tests; other
            // requests get no answer from this hook.
            if (request == 60) FetchConfiguration(Context, connection, invokeId, data.Record);
        };
        Connection = Fixture.StartWithClient(Client, clfLoggedIn);
        ASSERT_NE(Connection, nullptr);
        Agent.Permission_Unique = "PRM000001";
        // The agent is attached by address, so changing Agent.Permission_Unique in a test alters
        // the rights for the next fetch without a new login.
        Connection->Agent = &Agent;
    }
    // Sends one record and returns the reply in short form. A failed send gives a marker that
    // matches no expected answer, so it can't pass for an empty reply.
    std::vector<std::string> Ask(const std::string& record)
    {
        if (!Client.Send(record)) return {"<not sent>"};
        return Shape(Client.Drain());
    }

    // Members are built in this order and destroyed in reverse. Context binds to Fixture.Server
    // and D.Db->Fetches and so must follow both; the agent and the recording vectors precede
    // Fixture and so outlive it.
    TServerDatabases D{GetParam()};
    TICDStaticDetails Config;
    TICDAgentDetails Agent;
    std::vector<std::string> Traces;
    std::vector<std::string> Calendar;
    TServerFixture Fixture;
    // The calendar callback only records the call, as invoke id and fixed part size, and sends the
    // client nothing. The last slot stays null here; FailureNamesTheClient installs its own
    // RunError.
    TFetchConfigurationContext Context{
        Fixture.Server, D.Db->Fetches,
        [this](TICDClientConn*, int32_t invokeId, std::string_view fixedPart) {
            Calendar.push_back(std::to_string(invokeId) + ":" + std::to_string(fixedPart.size()));
        },
        [this](const std::string& line) { Traces.push_back(line); }, nullptr};
    ::server::testing::TTestClient Client;
    TICDClientConn* Connection = nullptr;
};

TEST_P(TFetchConfiguration, EachKindReachesItsFetch)
{
    // In Answer, "76x2" stands for two records of type 76 and "116:DGR000001" for one record with
    // its reference. A single "2:14" is a failure with its code.
    struct TCase {
        int32_t Kind;
        int32_t Number;
        const char* PRef;
        V Answer;
    };
    const TCase cases[] = {
        {10, 1, "CON000001", {"1", "|", "61", "76x1", "77x2", "170x1", "62"}},
        {11, 50, "", {"1", "|", "61", "76x2", "62"}},
        {12, 50, "", {"1", "|", "61", "77x2", "62"}},
        {13, 50, "", {"1", "|", "61", "78x1", "62"}},
        {15, 50, "", {"1", "|", "61", "116:DGR000001", "117:DGN000001", "108:ALC000001", "62"}},
        {16, 50, "", {"1", "|", "61", "116:DGR000001", "62"}},
        {17, 50, "", {"1", "|", "61", "117:DGN000001", "62"}},
        {18, 50, "", {"1", "|", "61", "108:ALC000001", "62"}},
        {19, 50, "", {"1", "|", "61", "77x1", "62"}},
        {20, 50, "", {"1", "|", "61", "77x1", "62"}},
        {35, 50, "", {"1", "|", "61", "170x1", "62"}},
        {60, 50, "DGR000001", {"1", "|", "61", "326:DGN000001", "62"}},
        // One record that does not exist.
        {11, 1, "CON999999", {"2:14"}},
        {16, 1, "DGR999999", {"2:14"}},
        // Kind 10 without a reference never reaches the database.
        {10, 1, "", {"2:14"}},
    };
    // Incremented before use, so the first case goes out as 101, the TN value expected in the
    // first trace below.
    int32_t invoke = 100;
    for (const TCase& c : cases) {
        SCOPED_TRACE("kind " + std::to_string(c.Kind) + " " + c.PRef);
        EXPECT_EQ(Ask(FetchRecord(++invoke, c.Kind, c.Number, c.PRef)), c.Answer);
    }
    // Stops the test here if nothing was traced, since front() on an empty vector is undefined.
    ASSERT_FALSE(Traces.empty());
    EXPECT_EQ(Traces.front(), "\"FetchConfiguration\",\"Request\",\"IP:127.0.0.1:" + std::to_string(Connection->Port) +
                                  "\",\"TN:101\",\"CT:10\",\"MR:1\",\"PUR:CON000001\",\"SUR:\",\"TUR:\"");
    // The calendar kinds go to the calendar request with the fixed part.
    EXPECT_EQ(Ask(FetchRecord(200, 52, 5)), V{});
    // Invoke id 200 with a fixed part of 16 bytes, the same length NumberKindsReadTheirTables
    // builds by hand.
    EXPECT_EQ(Calendar, V{"200:16"});
}

// A failure while a fetch is served is written to the error file with the
// client's machine, address and port, and the client gets the failure 0.
TEST_P(TFetchConfiguration, FailureNamesTheClient)
{
    std::vector<std::string> errors;
    // Kind 51 goes to this callback, so throwing here stands for a failure in the middle of a
    // fetch. The exception must end inside FetchConfiguration, as the client still gets its "2:0".
    Context.CalendarRequest = [](TICDClientConn*, int32_t, std::string_view) {
        throw std::runtime_error("calendar down");
    };
    Context.RunError = [&errors](const std::string& code, const std::string& subCode, const std::string& description,
                                 const std::string& information) {
        errors.push_back(code + "/" + subCode + "/" + description + "/" + information);
    };
    // The error information joins host name, address and port with commas, so the name has to be
    // set before the request.
    Connection->HostName = "desk";
    EXPECT_EQ(Ask(FetchRecord(300, 51, 5)), (V{"2:0"}));
    const std::string message = "std::runtime_error - calendar down";
    EXPECT_EQ(errors, (V{"1026/0/" + message + "/desk,127.0.0.1," + std::to_string(Connection->Port)}));
    EXPECT_EQ(Traces.back(), "\"ICDClientConfigurationRequestEvent\",\"Exception\",\"" + message + "\"");
}

// The client protocol server answers the CLI and DDI numbers from memory;
// a fetch handed on for them reads the tables.
TEST_P(TFetchConfiguration, NumberKindsReadTheirTables)
{
    ASSERT_EQ(D.Static("insert into CLI_Numbers values ('CLI000001','01234','Main line','Ref 1','1234')"), 0);
    ASSERT_EQ(D.Static("insert into DDI_Numbers values ('DDI000001','5551234','Sales','1234')"), 0);
    for (const auto& [kind, answer] : std::vector<std::pair<int32_t, V>>{{6, {"1", "|", "61", "72:CLI000001", "62"}},
                                                                          {7, {"1", "|", "61", "73:DDI000001", "62"}}}) {
        SCOPED_TRACE(kind);
        // Built by hand because the call bypasses the client protocol: invoke id at offset 4, kind
        // at 8 and number of records at 12, with the first four bytes left zero.
        std::string fixedPart(16, '\0');
        common::PutUInt32(fixedPart, 4, 400);
        common::PutUInt32(fixedPart, 8, static_cast<uint32_t>(kind));
        common::PutUInt32(fixedPart, 12, 50);
        // With no record parsed by the server, a primary reference left from earlier would
        // otherwise still stand there; these fetches are meant to run without one.
        Fixture.Server.CurrentPrimaryReference.clear();
        FetchConfiguration(Context, Connection, 400, fixedPart);
        EXPECT_EQ(Shape(Client.Drain()), answer);
    }
}

TEST_P(TFetchConfiguration, NamedGroupOnlyForFullAccess)
{
    // A limited client naming a full-access group is still filtered by its own.
    EXPECT_EQ(Ask(FetchRecord(300, 16, 50, "", "PRM000002")), (V{"1", "|", "61", "116:DGR000001", "62"}));
    // With the agent itself in the full-access group, the same fetch that gave one group now gives
    // both DGR000001 and DGR000002.
    Agent.Permission_Unique = "PRM000002";
    EXPECT_EQ(Ask(FetchRecord(301, 16, 50)), (V{"1", "|", "61", "116:DGR000001", "116:DGR000002", "62"}));
    // A full-access client may name the group to filter by.
    EXPECT_EQ(Ask(FetchRecord(302, 16, 50, "", "PRM000001")), (V{"1", "|", "61", "116:DGR000001", "62"}));
}

TEST_P(TFetchConfiguration, DatabaseDownFailsEveryKind)
{
    D.Db->DisconnectDatabases(false);
    int32_t invoke = 400;
    // Every kind gets a reference because kind 10 without one fails with 14 before it reaches the
    // database, which would hide the 15 expected here.
    for (int32_t kind : {10, 11, 12, 13, 15, 16, 17, 18, 19, 20, 35, 58, 59, 60, 61})
        EXPECT_EQ(Ask(FetchRecord(++invoke, kind, 5, "CON000001")), V{"2:15"}) << kind;
    EXPECT_NE(Traces.back().find("Error(ICDEC_DATABASEUPDATEERROR)"), std::string::npos);
}

}  // namespace server::testing
