/*
 * Passes a server request on to one of two client objects and turns whatever stops it into a
 * return code. A part object registers for the manager's controller slot, creates the manager and
 * hands it client pointers taken from two other slots. A request then goes from the part to
 * ExecuteRequest, which picks the client, and on to Through, which asks that client and forwards.
 * A step counter runs along so that log lines and exception records show how far the request came.
 */
#include "admin/execution/servermgr/TServerMgr.h"

#include "admin/execution/TEnvironmentController.h"

#include <stdexcept>

namespace admin {

namespace {

constexpr int32_t kSrvMgrErrInitialize = 10050;
constexpr int32_t kSrvMgrErrExecuteRequest = 10080;

// The request must not be null. LastError is read at the moment of the call, so callers put the
// error on the request first and describe it afterwards. A true Processed prints as -1, the
// VARIANT_BOOL form.
std::string Describe(IRequest* request, int32_t result)
{
    RequestTypes type = RequestTypes::UnknownRequestType;
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    VARIANT_BOOL processed = 0;
    ReturnCodes last = SUCCESS;
    request->Get_RequestType(&type);
    request->Get_RequestSubType(&subType);
    request->Get_Processed(&processed);
    if (auto base = com::ComPtr<IRequest>(request).As<IBaseAutoObject>()) base->Get_LastError(&last);
    return "RequestType: " + std::to_string(static_cast<int32_t>(type)) +
           ", RequestSubType: " + std::to_string(static_cast<int32_t>(subType)) +
           ", Processed: " + std::to_string(processed ? -1 : 0) + ", Result: " + std::to_string(result) +
           ", LastError: " + std::to_string(static_cast<int32_t>(last));
}

// The manager in its slot: wired to the two server clients' slots.
class TServerMgrPart : public TControlledPart {
public:
    TServerMgrPart() : mgr_(TBaseInterfacedObject::Create<TServerMgr>()) {}
    void SetOwner(IUnknown* owner) override
    {
        if (mgr_) mgr_->Set_Owner(owner);
    }
    void Wire(TEnvironmentController& controller) override
    {
        auto client = [&](TControllerSlot slot) {
            TControlledPart* part = controller.Part(slot);
            return part ? part->APIClient() : nullptr;
        };
        mgr_->QuarnServerClient = client(TControllerSlot::QuarnServerClient);
        mgr_->QuarnUlmetraClient = client(TControllerSlot::QuarnUlmetraClient);
    }
    ReturnCodes ExecuteRequest(IRequest* request) override { return mgr_->ExecuteRequest(request); }

private:
    com::ComPtr<TServerMgr> mgr_;
};

// Registration happens as this constant is initialised, during static initialisation, so
// SetControllerSlotCreator has to work that early.
const bool kSlotRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::ServerMgr, [] { return std::make_unique<TServerMgrPart>(); });
    return true;
}();

}  // namespace

void TServerMgr::Initialize()
{
    try {
        TAPIMgrBase::Initialize();
        // Calling this after Wire drops both clients, and requests then end in the exception path
        // until the part is wired again.
        QuarnServerClient = nullptr;
        QuarnUlmetraClient = nullptr;
    } catch (...) {
        RecordException(kSrvMgrErrInitialize, 101, "TServerMgr.Initialize");
    }
}

// step is a reference so that the catch in ExecuteRequest records the point reached here. Entered
// with 130, an accepted request logs 140 and a refused one 150; entered with 160, these are 170
// and 180. A null client throws before the first increase, so its record carries 130 or 160.
ReturnCodes TServerMgr::Through(TAPIClientBase* client, IRequest* request, const char* name, int32_t& step)
{
    if (!client) throw std::runtime_error(std::string("no ") + name + " client");
    const ReturnCodes accepted = client->AcceptRequest(request);
    step += 10;
    if (accepted == SUCCESS) {
        Log(LogLevels::GeneralLog, step, "TServerMgr.ExecuteRequest", std::string("Executing through ") + name);
        return client->ExecuteRequest(request);
    }
    step += 10;
    AssignErrors(request, accepted, -1, "");
    Log(LogLevels::CriticalLog, step, "TServerMgr.ExecuteRequest",
        std::string(name) + " client blocked request. " + Describe(request, accepted));
    return accepted;
}

ReturnCodes TServerMgr::ExecuteRequest(IRequest* request)
{
    int32_t step = 101;
    try {
        Log(LogLevels::DebugLog, step, "TServerMgr.ExecuteRequest", "ExecuteRequest");
        step = 110;
        if (!request) return FAILURE;
        step = 120;
        auto server = com::ComPtr<IRequest>(request).As<IServerRequest>();
        if (!server) {
            // No server request: it carries no server type to route by.
            AssignErrorCode(request, INVALID_OBJECT_TYPE, -1);
            Log(LogLevels::CriticalLog, step, "TServerMgr.ExecuteRequest",
                "NOT A SERVER REQUEST. " + Describe(request, FAILURE));
            return FAILURE;
        }
        // If the getter leaves the type untouched, the request falls through both branches and is
        // refused as an unknown server type, just as a type of 3 would be.
        ServerTypes type = ServerTypes::UnknownServerType;
        server->Get_ServerType(&type);
        if (type == ServerTypes::QuarnServer) {
            step = 130;
            return Through(QuarnServerClient, request, "QuarnServer", step);
        }
        if (type == ServerTypes::QuarnUlmetra) {
            step = 160;
            return Through(QuarnUlmetraClient, request, "QuarnUlmetra", step);
        }
        step = 190;
        AssignErrorCode(request, UNKNOWN_SERVER_TYPE, -1);
        Log(LogLevels::CriticalLog, step, "TServerMgr.ExecuteRequest",
            "UNEXPECTED SERVER TYPE. ServerType: " + std::to_string(static_cast<int32_t>(type)) + ", " +
                Describe(request, FAILURE));
        return FAILURE;
    } catch (...) {
        RecordException(kSrvMgrErrExecuteRequest, step, "TServerMgr.ExecuteRequest");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
