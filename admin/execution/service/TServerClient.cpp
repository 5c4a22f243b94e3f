/*
 * Ties a client of one program to the control of that program's service. InitializeObject creates
 * the service control client and hooks its state callback to ServiceStatusEvent, InitializeAPI
 * checks that the service exists, and FinalizeObject undoes the hook. ServiceAPIInitialized, set
 * by InitializeAPI, decides both whether control requests may pass without an initialised API and
 * whether the API check can succeed at all. Service actions run through
 * ProcessControlServiceRequest, which copies the stored server and service fields into the
 * request's item.
 */
#include "admin/execution/service/TServerClient.h"

#include "admin/execution/ServerRequests.h"

namespace admin {

namespace {

constexpr int32_t kSrvCliErrInitialize = 10050;
constexpr int32_t kSrvCliErrInitializeObject = 10060;
constexpr int32_t kSrvCliErrFinalizeObject = 10070;
constexpr int32_t kSrvCliErrInitializeAPI = 10200;
constexpr int32_t kSrvCliErrStatusEvent = 10210;
constexpr int32_t kSrvCliErrControlService = 10220;

}  // namespace

void TServerClient::Initialize()
{
    try {
        TQuarnAsyncClient::Initialize();
        // Unknown values until a subclass or a status read fills them: -1 for ports and the
        // program's status, 0 for the service state.
        ServiceAPIInitialized = false;
        ServerType = 0;
        ServerName.clear();
        ServerPort = -1;
        ServerStatus = -1;
        ServiceName.clear();
        ServicePort = -1;
        ServiceStatus = 0;
        SCMClient.Reset();
    } catch (...) {
        RecordException(kSrvCliErrInitialize, 101, "TServerClient.Initialize");
    }
}

HRESULT TServerClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    // The step number goes into the exception record, so it must advance before each part that can
    // throw.
    int32_t step = 101;
    try {
        SCMClient = TBaseInterfacedObject::Create<TSCMClient>();
        step = 110;
        if (SCMClient) {
            // The callback holds a bare pointer to this object, so FinalizeObject has to clear it
            // before the object goes.
            SCMClient->OnServiceStatus = [this](uint32_t state) { ServiceStatusEvent(state); };
            SCMClient->SetOwnerHandle(NativeObject());
        }
        step = 120;
        TQuarnAsyncClient::InitializeObject(&rc);
    } catch (...) {
        RecordException(kSrvCliErrInitializeObject, step, "TServerClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TServerClient::FinalizeObject(ReturnCodes* RetVal)
{
    // The worker ends first: its start-up retries use the service control
    // client until then, so that client goes only after it.
    const HRESULT hr = TQuarnAsyncClient::FinalizeObject(RetVal);
    try {
        ServiceAPIInitialized = false;
        APIInitialized = false;
        // Cleared before the reference is dropped: if another holder keeps the client alive, it
        // can no longer call into this object.
        if (SCMClient) SCMClient->OnServiceStatus = nullptr;
        SCMClient.Reset();
    } catch (...) {
        RecordException(kSrvCliErrFinalizeObject, 101, "TServerClient.FinalizeObject");
    }
    return hr;
}

ReturnCodes TServerClient::InitializeAPI()
{
    int32_t step = 101;
    try {
        // The base goes first, and its own failure code is returned unchanged, with the service
        // left unasked.
        const ReturnCodes inherited = TQuarnAsyncClient::InitializeAPI();
        if (inherited != SUCCESS) return inherited;
        step = 110;
        TLockGuard lock(*this);
        const ReturnCodes result = SCMClient ? SCMClient->ServiceExists(ServiceName) : FAILURE;
        if (result == SUCCESS) {
            step = 120;
            ServiceAPIInitialized = true;
            ServiceStateType state = ServiceStateType::UnknownServiceState;
            SCMClient->ServiceStatus(ServiceName, state);
            ServiceStatus = static_cast<int32_t>(state);
        } else {
            step = 130;
            ServiceAPIInitialized = false;
            ServiceStatus = 0;
            Log(LogLevels::FailuresLog, step, "TServerClient.InitializeAPI",
                "Initialized. ServerName: " + ServerName + ", ServiceAPIInitialized: 0");
        }
        // Whatever code the existence check gave, the caller sees only SUCCESS or FAILURE here.
        return result == SUCCESS ? SUCCESS : FAILURE;
    } catch (...) {
        RecordException(kSrvCliErrInitializeAPI, step, "TServerClient.InitializeAPI");
        return EXCEPTION_ERROR;
    }
}

bool TServerClient::RequiresAPI(IRequest* request)
{
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    if (request) request->Get_RequestSubType(&subType);
    // Lets a stopped program's service be started: the program's link cannot be up then, yet the
    // control request must get through. Other request types, and control requests without a
    // service, follow the base's rule.
    if (ServiceAPIInitialized && subType == RequestSubTypes::ControlServerRequest) return false;
    return TQuarnAsyncClient::RequiresAPI(request);
}

ReturnCodes TServerClient::CheckAPIInitialized()
{
    // Without a confirmed service the base check is not even asked, so a link that is up does not
    // count by itself.
    return ServiceAPIInitialized ? TQuarnAsyncClient::CheckAPIInitialized() : API_NOT_INITIALIZED;
}

void TServerClient::ServiceStatusEvent(uint32_t status)
{
    try {
        ServiceStatus = static_cast<int32_t>(status);
        Log(LogLevels::DebugLog, 101, "TServerClient.ServiceStatusEvent",
            "Status: " + std::to_string(status) + ", ServerStatus: " + std::to_string(ServerStatus) +
                ", ServiceStatus: " + std::to_string(ServiceStatus));
    } catch (...) {
        RecordException(kSrvCliErrStatusEvent, 101, "TServerClient.ServiceStatusEvent");
    }
}

// Reads the action from the request's item, runs it on the service and writes the outcome back. An
// action other than 4, 5 or 6 returns FAILURE with the request not marked processed; a failed
// service action is marked processed and carries the service client's error code.
ReturnCodes TServerClient::ProcessControlServiceRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    ServerControlActionType action = ServerControlActionType::UnknownServerControlAction;
    try {
        auto control = com::ComPtr<IRequest>(request).As<IServerControlRequest>();
        com::ComPtr<IServerControlData> item;
        if (control) control->Get_RequestItem(item.Put());
        if (!item) return FAILURE;
        item->Get_ServerControlAction(&action);
        step = 110;
        bool processed = false;
        if (!SCMClient) return FAILURE;
        switch (static_cast<int32_t>(action)) {
        case 4:
            result = SCMClient->StartService(ServiceName);
            processed = true;
            break;
        case 5:
            result = SCMClient->StopService(ServiceName);
            processed = true;
            break;
        case 6: {
            ServiceStateType state = ServiceStateType::UnknownServiceState;
            result = SCMClient->ServiceStatus(ServiceName, state);
            // A status query stores its result directly; start and stop leave ServiceStatus to the
            // states reported through ServiceStatusEvent.
            ServiceStatus = static_cast<int32_t>(state);
            processed = true;
            break;
        }
        default: break;
        }
        step = 140;
        // The answer carries the last known values of this object; ServerStatus and Connected are
        // not read afresh from the program.
        if (result == SUCCESS) {
            item->Set_ServerName(ServerName);
            item->Set_ServerPort(ServerPort);
            item->Set_ServerStatus(ServerStatus);
            item->Set_ServiceName(ServiceName);
            item->Set_ServicePort(ServicePort);
            item->Set_ServiceStatus(static_cast<ServiceStateType>(ServiceStatus));
            item->Set_Connected(com::ToVariantBool(Connected));
            request->Set_Processed(com::ToVariantBool(true));
        } else if (processed) {
            step = 150;
            request->Set_Processed(com::ToVariantBool(true));
            AssignErrorCode(request, result, SCMClient->ErrorCode);
        }
    } catch (...) {
        RecordException(kSrvCliErrControlService, step, "TServerClient.ProcessControlServiceRequest");
        result = EXCEPTION_ERROR;
    }
    Log(LogLevels::NormalLog, step, "TServerClient.ProcessControlServiceRequest",
        "ServerControlAction: " + std::to_string(static_cast<int32_t>(action)) + ", Result : " + std::to_string(result));
    return result;
}

}  // namespace admin
