// The server manager's routing: by server type to the client that takes
// the request, a client's refusal on the request, unknown server types and
// objects that are no server requests; its slot wired by the controller.
#include "admin/execution/ServerRequests.h"
#include "admin/execution/TEnvironmentController.h"
#include "admin/execution/servermgr/TServerMgr.h"
#include "admin/framework/Coclasses.h"

#include <gtest/gtest.h>

namespace admin::tests {
namespace {

using com::ComPtr;

// A client that answers a fixed code and counts its requests.
class TCountingClient : public TSyncClient {
public:
    const char* ClassName() const override { return "TCountingClient"; }
    ReturnCodes InitializeAPI() override
    {
        APIInitialized = true;
        return SUCCESS;
    }
    ReturnCodes ExecuteRequest(IRequest*) override
    {
        ++Calls;
        return Answer;
    }
    using TAPIClientBase::ExecuteRequest;
    int Calls = 0;
    ReturnCodes Answer = SUCCESS;
};

ComPtr<IRequest> ServerRequest(int32_t serverType)
{
    auto request = CoServerControlRequest::Create();
    auto base = request.As<IRequest>();
    base->Set_RequestType(RequestTypes::ServerRequest);
    base->Set_RequestSubType(RequestSubTypes::ControlServerRequest);
    request.As<IServerRequest>()->Set_ServerType(static_cast<ServerTypes>(serverType));
    return base;
}

ReturnCodes LastErrorOf(IRequest* request)
{
    ReturnCodes e = SUCCESS;
    ComPtr<IRequest>(request).As<IBaseAutoObject>()->Get_LastError(&e);
    return e;
}

TEST(ServerMgrTest, RoutesByServerType)
{
    auto server = TBaseInterfacedObject::Create<TCountingClient>();
    auto ulmetra = TBaseInterfacedObject::Create<TCountingClient>();
    server->InitializeAPI();
    ulmetra->InitializeAPI();
    server->Answer = static_cast<ReturnCodes>(7);
    ulmetra->Answer = static_cast<ReturnCodes>(9);
    auto mgr = TBaseInterfacedObject::Create<TServerMgr>();
    mgr->QuarnServerClient = server.Get();
    mgr->QuarnUlmetraClient = ulmetra.Get();

    struct TCase {
        int32_t type;
        bool serverUp;
        ReturnCodes rc;
        ReturnCodes lastError;
        int serverCalls, ulmetraCalls;
    };
    const TCase cases[] = {
        {1, true, static_cast<ReturnCodes>(7), SUCCESS, 1, 0},  // the client's own answer
        {2, true, static_cast<ReturnCodes>(9), SUCCESS, 0, 1},
        {0, true, FAILURE, UNKNOWN_SERVER_TYPE, 0, 0},
        {3, true, FAILURE, UNKNOWN_SERVER_TYPE, 0, 0},
        {-1, true, FAILURE, UNKNOWN_SERVER_TYPE, 0, 0},
        // A refusal: the reason on the request, nothing sent, the other
        // client not tried.
        {1, false, API_NOT_INITIALIZED, API_NOT_INITIALIZED, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        server->Calls = ulmetra->Calls = 0;
        server->APIInitialized = c.serverUp;
        auto request = ServerRequest(c.type);
        EXPECT_EQ(mgr->ExecuteRequest(request.Get()), c.rc);
        EXPECT_EQ(LastErrorOf(request.Get()), c.lastError);
        EXPECT_EQ(server->Calls, c.serverCalls);
        EXPECT_EQ(ulmetra->Calls, c.ulmetraCalls);
    }
}

TEST(ServerMgrTest, RefusesWhatItCannotRoute)
{
    auto mgr = TBaseInterfacedObject::Create<TServerMgr>();
    // No server request: no server type to read.
    auto other = CoRegistryKeyRequest::Create().As<IRequest>();
    other->Set_RequestType(RequestTypes::ServerRequest);
    EXPECT_EQ(mgr->ExecuteRequest(other.Get()), FAILURE);
    EXPECT_EQ(LastErrorOf(other.Get()), INVALID_OBJECT_TYPE);
    // A client that is absent ends the request as an exception.
    auto request = ServerRequest(2);
    EXPECT_EQ(mgr->ExecuteRequest(request.Get()), EXCEPTION_ERROR);
}

TEST(ServerMgrTest, TheControllerFillsItsSlotAndRoutesServerRequests)
{
    auto controllerObject = TEnvironmentController::Make();
    TEnvironmentController& controller = *controllerObject.Get();
    ASSERT_NE(controller.Part(TControllerSlot::ServerMgr), nullptr);
    auto request = ServerRequest(5);
    controller.ExecuteRequest(request.Get());
    EXPECT_EQ(LastErrorOf(request.Get()), UNKNOWN_SERVER_TYPE);
}

}  // namespace
}  // namespace admin::tests
