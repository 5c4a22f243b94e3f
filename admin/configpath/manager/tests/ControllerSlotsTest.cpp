// The offline database client and the configuration manager in their slots
// of a real environment controller, as the library registers them: the
// client started with the controller and the configuration requests routed
// through the manager to it while the online client is down. The online
// client and the database-server configuration manager are stand-ins here.
#include "admin/configpath/manager/tests/FakeOnlineClient.h"
#include "admin/configpath/offline/tests/ClientFixture.h"
#include "admin/execution/TEnvironmentController.h"

namespace admin::tests {
namespace {

// The online client's slot: a client that is down, signalling its start-up
// at once and keeping the agent of an offline login for the later re-login.
class TFakeOnlinePart : public TControlledPart {
public:
    explicit TFakeOnlinePart(std::vector<std::string>& relogins)
        : client_(TBaseInterfacedObject::Create<TFakeOnlineClient>()), relogins_(relogins)
    {
    }
    void SetAPIInitWait(TWaitEvent* wait) override { wait_ = wait; }
    void Resume() override
    {
        if (wait_) wait_->Signal();
    }
    TAPIClientBase* APIClient() override { return client_.Get(); }
    ReturnCodes CopyToReLoginRequest(IRequest* login) override
    {
        ComPtr<IAgentDetails> agent;
        ComPtr<IUnknown>(login).As<IAgentDetailsRequest>()->Get_RequestItem(agent.Put());
        std::string ref;
        agent->Get_AgentUniqueRef(&ref);
        relogins_.push_back(ref);
        return SUCCESS;
    }

private:
    ComPtr<TFakeOnlineClient> client_;
    std::vector<std::string>& relogins_;
    TWaitEvent* wait_ = nullptr;
};

// The database-server configuration manager's slot: once it is there the
// controller starts the offline client.
class TFakeServerConfigPart : public TControlledPart {};

class TControllerSlots : public TOfflineClientTest {
protected:
    void SetUp() override
    {
        TOfflineClientTest::SetUp();
        if (HasFatalFailure()) return;
        previousOnline_ = SetControllerSlotCreator(
            TControllerSlot::MSIClient, [this] { return std::make_unique<TFakeOnlinePart>(relogins_); });
        previousServerConfig_ = SetControllerSlotCreator(TControllerSlot::DbServerConfigMgr,
                                                         [] { return std::make_unique<TFakeServerConfigPart>(); });
    }
    void TearDown() override
    {
        SetControllerSlotCreator(TControllerSlot::MSIClient, previousOnline_);
        SetControllerSlotCreator(TControllerSlot::DbServerConfigMgr, previousServerConfig_);
        TOfflineClientTest::TearDown();
    }
    std::vector<std::string> relogins_;
    TControlledPartCreator previousOnline_, previousServerConfig_;
};

TEST_P(TControllerSlots, OfflineLoginAndRequestsThroughTheController)
{
    ASSERT_TRUE(databases_->AddAgent("AGTC01", "SUP", "ctlboss", "pw", "Controller Boss"));
    TOfflineDatabases::Apply(settings_.Get(), databases_->Configuration, databases_->Logging);
    {
        auto controllerObject = TEnvironmentController::Make();
        TEnvironmentController& controller = *controllerObject.Get();
        ASSERT_NE(controller.Part(TControllerSlot::DbServerClient), nullptr);
        ASSERT_NE(controller.Part(TControllerSlot::DbConfigMgr), nullptr);
        EXPECT_TRUE(controller.DatabaseClientUp());
        bool started = false;
        for (auto [slot, wait] : controller.StartWaits())
            if (slot == TControllerSlot::DbServerClient) started = wait == TWaitEvent::kWaitObject0;
        EXPECT_TRUE(started);

        auto login = LoginRequest("ctlboss", "pw");
        EXPECT_EQ(controller.ExecuteRequest(login.As<IRequest>().Get()), SUCCESS);
        EXPECT_EQ(Outcome(login.Get()).LastError, OFFLINE_LOGIN_SUCCESS);
        EXPECT_EQ(relogins_, std::vector<std::string>{"AGTC01"});

        auto fetch = PlainRequest(RequestTypes::DBConfigRequest, RequestSubTypes::ConfigurationFetchRequest);
        controller.ExecuteRequest(fetch.Get());
        const TOutcome o = Outcome(fetch.Get());
        EXPECT_TRUE(o.Processed);
        EXPECT_EQ(o.LastError, REQUEST_SUBTYPE_NOT_SUPPORTED);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, TControllerSlots,
                         ::testing::Values(TDatabaseKind::SQLite, TDatabaseKind::PostgreSQL), KindName);

}  // namespace
}  // namespace admin::tests
