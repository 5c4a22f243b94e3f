// The configuration manager: its routing between the online client (a
// stand-in here) and the real offline database client on the demo databases
// of both kinds, and the assembly of the team views from the online
// client's fetches.
#include "admin/configpath/manager/TDbConfigMgr.h"
#include "admin/configpath/manager/tests/FakeOnlineClient.h"
#include "admin/configpath/offline/tests/ClientFixture.h"

namespace admin::tests {
namespace {

using TManager = TProbe<TDbConfigMgr>;
using ICT = ICDConfigurationType;
using K = DataSourceTypes;

class TConfigManagerTest : public TOfflineClientTest {
protected:
    void SetUp() override
    {
        TOfflineClientTest::SetUp();
        if (HasFatalFailure()) return;
        online_ = TBaseInterfacedObject::Create<TFakeOnlineClient>();
        mgr_ = TBaseInterfacedObject::Create<TManager>();
        mgr_->MSIClient = online_.Get();
    }
    void TearDown() override
    {
        mgr_.Reset();
        online_.Reset();
        TOfflineClientTest::TearDown();
    }
    ComPtr<TFakeOnlineClient> online_;
    ComPtr<TManager> mgr_;
};

TEST_P(TConfigManagerTest, RoutesToTheClientThatTakesTheRequest)
{
    TClient& offline = StartClient();
    ASSERT_TRUE(databases_->AddAgent("AGTM01", "SUP", "mgrboss", "pw", "Manager Boss"));
    mgr_->DBServerClient = &offline;

    // Online client up: it takes everything; its outcome is final.
    online_->APIInitialized = true;
    online_->Answers[static_cast<int32_t>(ICT::AgentConfiguration)] = {FAILURE, CONNECTION_ERROR};
    auto fetch = CoConfigurationRequest::Create();
    fetch.As<IRequest>()->Set_RequestType(RequestTypes::DBConfigRequest);
    fetch.As<IRequest>()->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
    ReturnCodes rc = FAILURE;
    fetch.As<IInfoObject>()->AddInfoItems(1, &rc);
    ComPtr<IConfiguration> item;
    fetch->Get_RequestItem(item.Put());
    item->Set_CfgType(ICT::AgentConfiguration);
    TLogRecorder::Instance().Take();
    EXPECT_EQ(mgr_->ExecuteRequest(fetch.As<IRequest>().Get()), FAILURE);
    EXPECT_EQ(Outcome(fetch.Get()).LastError, CONNECTION_ERROR);
    EXPECT_EQ(Lines("Executing through MSI").size(), 1u);
    EXPECT_TRUE(Lines("Executing through DB").empty());

    // Online client down, offline up: the offline client answers, released at once.
    online_->APIInitialized = false;
    struct TCase {
        const char* Name;
        ComPtr<IRequest> Request;
        int32_t LastError;
    } cases[] = {
        {"a fetch", PlainRequest(RequestTypes::DBConfigRequest, RequestSubTypes::ConfigurationFetchRequest),
         REQUEST_SUBTYPE_NOT_SUPPORTED},
        {"an amendment", PlainRequest(RequestTypes::DBConfigRequest, RequestSubTypes::AmendAgentDetailsRequest),
         REQUEST_SUBTYPE_NOT_SUPPORTED},
        {"an agent login", LoginRequest("mgrboss", "pw").As<IRequest>(), OFFLINE_LOGIN_SUCCESS},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TLogRecorder::Instance().Take();
        mgr_->ExecuteRequest(c.Request.Get());
        const TOutcome o = Outcome(c.Request.Get());
        EXPECT_EQ(o.LastError, c.LastError);
        EXPECT_TRUE(o.Processed);
        int32_t signal = 0;
        c.Request.As<IAsync>()->Get_SignalEvent(&signal);
        EXPECT_EQ(signal, -1000);
        EXPECT_EQ(Lines("Executing through DB").size(), 1u);
    }

    // The initialise request needs no API: the online client takes it.
    auto init = PlainRequest(RequestTypes::DBConfigRequest, RequestSubTypes::InitializeAPIRequest);
    mgr_->ExecuteRequest(init.Get());
    ASSERT_FALSE(online_->SubTypes.empty());
    EXPECT_EQ(online_->SubTypes.back(), RequestSubTypes::InitializeAPIRequest);
}

TEST_P(TConfigManagerTest, BothClientsRefuse)
{
    // The offline client's databases down, the online client down; then no
    // clients at all.
    TDatabaseSettings broken = databases_->Configuration;
    broken.Driver = "No Such Driver";
    broken.Database = (folder_.Path() / "no-driver.db").string();
    TClient& offline = StartClient(broken, databases_->Logging);
    for (TAPIClientBase* dbClient : {static_cast<TAPIClientBase*>(&offline), static_cast<TAPIClientBase*>(nullptr)}) {
        mgr_->DBServerClient = dbClient;
        mgr_->MSIClient = dbClient ? online_.Get() : nullptr;
        TLogRecorder::Instance().Take();
        auto request = PlainRequest(RequestTypes::DBConfigRequest, RequestSubTypes::ConfigurationFetchRequest);
        EXPECT_EQ(mgr_->ExecuteRequest(request.Get()), FAILURE);
        const TOutcome o = Outcome(request.Get());
        EXPECT_EQ(o.LastError, API_NOT_INITIALIZED);
        EXPECT_EQ(o.ErrorCode, -1);
        EXPECT_FALSE(o.Processed);
        EXPECT_EQ(Lines("Both clients blocked request. RequestType: 1, RequestSubType: 2").size(), 1u);
    }
    EXPECT_EQ(mgr_->ExecuteRequest(nullptr), EXCEPTION_ERROR);
}

TEST_P(TConfigManagerTest, TeamViewsWhileTheServerIsDown)
{
    // The fetches go to the offline client, which serves none: each routine
    // ends at its first fetch.
    TClient& offline = StartClient();
    mgr_->DBServerClient = &offline;
    for (auto subType : {RequestSubTypes::GetAgentTeamConfigRequest, RequestSubTypes::GetExtSourceTeamConfigRequest}) {
        SCOPED_TRACE(static_cast<int32_t>(subType));
        TLogRecorder::Instance().Take();
        ComPtr<IRequest> q = subType == RequestSubTypes::GetAgentTeamConfigRequest
                                 ? CoAgentTeamConfigurationRequest::Create().As<IRequest>()
                                 : CoExtSourceTeamConfigRequest::Create().As<IRequest>();
        q->Set_RequestType(RequestTypes::DBConfigRequest);
        q->Set_RequestSubType(subType);
        EXPECT_EQ(mgr_->ExecuteRequest(q.Get()), SUCCESS);
        const TOutcome o = Outcome(q.Get());
        EXPECT_TRUE(o.Processed);
        EXPECT_EQ(o.LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
        // The fetch comes back with result 0 and the client's refusal, so
        // the second routine runs too, and ends at its own first fetch.
        EXPECT_EQ(Lines("Failed to get").size(), 2u);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, TConfigManagerTest,
                         ::testing::Values(TDatabaseKind::SQLite, TDatabaseKind::PostgreSQL), KindName);

}  // namespace
}  // namespace admin::tests
