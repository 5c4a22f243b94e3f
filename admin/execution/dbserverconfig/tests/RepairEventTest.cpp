// A repair through the manager on the demo databases of both kinds: the
// offline client's repair-state events reach the manager on the client's
// worker, which stops the running services before the repair and starts
// them again once it is over.
#include "admin/configpath/offline/tests/ClientFixture.h"
#include "admin/execution/ServerRequests.h"
#include "admin/execution/dbserverconfig/TDbServerConfigMgr.h"

#include <mutex>

namespace admin::tests {
namespace {

using TRepairAround = TOfflineClientTest;

TEST_P(TRepairAround, StopsTheRunningServicesAndStartsThemAgain)
{
    TClient& client = StartClient();
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<int32_t, int32_t> states{{1, 4}, {2, 1}};  // only the server runs
    auto mgr = TBaseInterfacedObject::Create<TDbServerConfigMgr>();
    mgr->DbServerClient = &client;
    mgr->ServerMgr = [&](IRequest* request) {
        ServerTypes type = ServerTypes::UnknownServerType;
        ComPtr<IRequest>(request).As<IServerRequest>()->Get_ServerType(&type);
        ComPtr<IServerControlData> item;
        ComPtr<IRequest>(request).As<IServerControlRequest>()->Get_RequestItem(item.Put());
        ServerControlActionType action = ServerControlActionType::UnknownServerControlAction;
        item->Get_ServerControlAction(&action);
        std::lock_guard guard(lock);
        const int32_t t = static_cast<int32_t>(type), a = static_cast<int32_t>(action);
        calls.push_back(std::to_string(a) + ":" + std::to_string(t) + "@" + std::to_string(client.RepairState()));
        if (a == 4) states[t] = 4;
        if (a == 5) states[t] = 1;
        item->Set_ServiceStatus(static_cast<ServiceStateType>(states[t]));
        return SUCCESS;
    };
    ReturnCodes rc = FAILURE;
    mgr->InitializeObject(&rc);
    ASSERT_EQ(rc, SUCCESS);

    auto request = PlainRequest(RequestTypes::DBServerConfigRequest, RequestSubTypes::RepairRequest);
    EXPECT_EQ(mgr->ExecuteRequest(request.Get()), SUCCESS);
    EXPECT_EQ(Outcome(request.Get()).LastError, SUCCESS);
    ASSERT_TRUE(common::testsupport::WaitUntil([&] {
        std::lock_guard guard(lock);
        return calls.size() >= 8 && client.RepairState() == 0;
    }, std::chrono::seconds(60)));
    std::lock_guard guard(lock);
    // At state 1 both queried and the server stopped; at state 3 both
    // queried, the server started, both queried again.
    EXPECT_EQ(calls, (std::vector<std::string>{"6:1@1", "6:2@1", "5:1@1", "6:1@3", "6:2@3", "4:1@3", "6:1@3",
                                               "6:2@3"}));
    EXPECT_EQ(states[2], 1);
    EXPECT_EQ(mgr->ServerStatus, 0);
    client.SetOnDBServerConfigEvent(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Databases, TRepairAround,
                         ::testing::Values(TDatabaseKind::SQLite, TDatabaseKind::PostgreSQL), KindName);

}  // namespace
}  // namespace admin::tests
