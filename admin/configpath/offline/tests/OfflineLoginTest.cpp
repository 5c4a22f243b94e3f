// The offline agent login and the requests the client does not serve, on
// the demo databases of both kinds.
#include "admin/configpath/offline/tests/ClientFixture.h"

namespace admin::tests {
namespace {

using TOfflineLogin = TOfflineClientTest;

// The cases run one after another on one client, so a refused login must not spoil the next. A
// good login leaves LastError 3, ErrorCode -1 and the result 0; a refused one leaves LastError 4,
// the result -1 and the reason in ErrorCode: 3 for a name not found, 4 for a wrong password, 7 for
// an agent who is no supervisor.
TEST_P(TOfflineLogin, OutcomesByStoredRow)
{
    ASSERT_TRUE(databases_->AddAgent("AGTX01", "SUP", "boss", "s3cret!", "The Boss"));
    ASSERT_TRUE(databases_->AddAgent("AGTX02", "AGT", "agent", "pw", "Plain Agent"));
    ASSERT_TRUE(databases_->AddAgent("AGTX03", "SUP", "O'Neil", "q", "Quote Name"));
    TClient& client = StartClient();
    ASSERT_EQ(client.AcceptRequest(nullptr), SUCCESS);
    // The count is taken before the cases and compared after them: the "second statement" name
    // would shorten the table if its text ever ran as SQL.
    const size_t rowsBefore = databases_->Column("select Agent_Unique_Ref from Agent_Details").size();

    struct TCase {
        const char* Name;
        std::string Login, Password;
        ICDClientType Type;
        int32_t LastError, ErrorCode, Result;
        std::string Ref, FullName;
    } cases[] = {
        {"supervisor", "boss", "s3cret!", ICDClientType::Agent, 3, -1, 0, "AGTX01", "The Boss"},
        {"wrong password", "boss", "s3cret", ICDClientType::Supervisor, 4, 4, -1, "", ""},
        {"empty password", "boss", "", ICDClientType::Supervisor, 4, 4, -1, "", ""},
        {"not a supervisor", "agent", "pw", ICDClientType::Supervisor, 4, 7, -1, "", ""},
        {"no such name", "nobody", "x", ICDClientType::Supervisor, 4, 3, -1, "", ""},
        {"other letter case", "BOSS", "s3cret!", ICDClientType::Supervisor, 4, 3, -1, "", ""},
        {"quote in the name", "O'Neil", "q", ICDClientType::Supervisor, 3, -1, 0, "AGTX03", "Quote Name"},
        {"tautology", "' or '1'='1", "s3cret!", ICDClientType::Supervisor, 4, 3, -1, "", ""},
        {"comment marker", "boss' --", "s3cret!", ICDClientType::Supervisor, 4, 3, -1, "", ""},
        {"second statement", "x'; delete from Agent_Details; --", "s3cret!", ICDClientType::Supervisor, 4, 3, -1,
         "", ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        auto request = LoginRequest(c.Login, c.Password, c.Type);
        EXPECT_EQ(client.ExecuteRequest(request.As<IRequest>().Get()), c.Result);
        const TOutcome o = Outcome(request.Get());
        EXPECT_EQ(o.LastError, c.LastError);
        EXPECT_EQ(o.ErrorCode, c.ErrorCode);
        EXPECT_TRUE(o.Processed);
        // The login's answer is read from the request's own item. After a refusal both texts must
        // be empty, so that no details of a row that was found, such as the one for "agent", reach
        // the caller.
        ComPtr<IAgentDetails> agent;
        request->Get_RequestItem(agent.Put());
        std::string ref, fullName;
        agent->Get_AgentUniqueRef(&ref);
        agent->Get_FullName(&fullName);
        EXPECT_EQ(ref, c.Ref);
        EXPECT_EQ(fullName, c.FullName);
    }
    EXPECT_EQ(databases_->Column("select Agent_Unique_Ref from Agent_Details").size(), rowsBefore);

    // The select shows its marker, never the name; no password reaches a line.
    const auto queries = Lines("Query: ");
    // An empty list has to stop the test here, since the next line reads queries[0].
    ASSERT_FALSE(queries.empty());
    EXPECT_NE(queries[0].Text.find("Where Login_Name = ?"), std::string::npos) << queries[0].Text;
    for (const auto& line : TLogRecorder::Instance().Take()) {
        EXPECT_EQ(line.Text.find("s3cret"), std::string::npos) << line.Text;
        // The scrambled form of the password is looked for as well as the plain one.
        EXPECT_EQ(line.Text.find(common::EncodeText("s3cret", common::kPasswordScrambleKey)), std::string::npos)
            << line.Text;
    }
}

TEST_P(TOfflineLogin, WithoutTheConfigurationDatabase)
{
    // A driver that is not installed: the start-up ends, the databases down.
    TDatabaseSettings broken = databases_->Configuration;
    broken.Driver = "No Such Driver";
    // A driver the system does not know is taken for the embedded one: its
    // file goes in the test's folder.
    broken.Database = (folder_.Path() / "no-driver.db").string();
    TClient& client = StartClient(broken, databases_->Logging);
    EXPECT_EQ(client.AcceptRequest(nullptr), API_NOT_INITIALIZED);
    // This line is expected although the connection failed: it shows that the start-up ran on to
    // its report.
    ASSERT_FALSE(Lines("Initialized. StaticDatabase Connection: ").empty());

    auto request = LoginRequest("boss", "x");
    EXPECT_EQ(client.ExecuteRequest(request.As<IRequest>().Get()), FAILURE);
    const TOutcome o = Outcome(request.Get());
    // The request counts as processed although it failed: the caller gets CONNECTION_ERROR as its
    // answer, and ErrorCode stays -1 because no login check was made.
    EXPECT_EQ(o.LastError, CONNECTION_ERROR);
    EXPECT_EQ(o.ErrorCode, -1);
    EXPECT_TRUE(o.Processed);
}

TEST_P(TOfflineLogin, AnUnreachableServerEndsTheStartUp)
{
    // A port where nothing listens: the start-up answers (well inside the
    // controller's budget) with the databases down.
    TDatabaseSettings away = databases_->Configuration;
    // The driver is set here for both parameters, so the SQLite run tries a server connection as
    // well.
    away.Driver = common::testing::kPostgreSQLDriver;
    away.Server = "127.0.0.1:" + std::to_string(common::testsupport::FreeLoopbackPort());
    away.Login = "postgres";
    TClient& client = StartClient(away, databases_->Logging);
    EXPECT_EQ(client.AcceptRequest(nullptr), API_NOT_INITIALIZED);
}

TEST_P(TOfflineLogin, OtherSubTypesAreNotSupported)
{
    TClient& client = StartClient();
    for (auto subType : {RequestSubTypes::ConfigurationFetchRequest, RequestSubTypes::AmendAgentDetailsRequest}) {
        auto request = PlainRequest(RequestTypes::DBConfigRequest, subType);
        request.As<IAsync>()->Set_SignalEvent(-1000);
        // SUCCESS says only that the call was taken; the refusal itself stands in LastError.
        EXPECT_EQ(client.ExecuteRequest(request.Get()), SUCCESS);
        const TOutcome o = Outcome(request.Get());
        EXPECT_EQ(o.LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
        EXPECT_TRUE(o.Processed);
    }
    // An empty queue shows that the refused requests were not left for the worker.
    EXPECT_EQ(client.QueuedCount(), 0);
}

// Each test above runs once for SQLite and once for PostgreSQL, on databases of that kind.
INSTANTIATE_TEST_SUITE_P(Databases, TOfflineLogin,
                         ::testing::Values(TDatabaseKind::SQLite, TDatabaseKind::PostgreSQL), KindName);

}  // namespace
}  // namespace admin::tests
