#include "admin/execution/serverclient/TQuarnServerClient.h"

#include "admin/execution/ServerRequests.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/UtilityUnit.h"

#include <stdexcept>

namespace admin {

namespace {

constexpr int32_t kErrInitializeAPI = 10200;
constexpr int32_t kErrFinalizeAPI = 10203;
constexpr int32_t kErrRequestAllowed = 10206;
constexpr int32_t kErrClientEvent = 10210;
constexpr int32_t kErrAsyncRequest = 10230;
constexpr int32_t kErrSyncRequest = 10240;
constexpr int32_t kErrControlAsync = 10250;
constexpr int32_t kErrControlSync = 10260;
constexpr int32_t kErrGetRegSettings = 10270;
constexpr int32_t kErrSetRegSettings = 10280;
constexpr int32_t kErrStatistics = 10290;
constexpr int32_t kErrVersion = 10300;
constexpr int32_t kErrConnectionEvent = 10330;
constexpr int32_t kErrStatusEvent = 10340;
constexpr int32_t kErrRegistryEvent = 10350;
constexpr int32_t kErrCustomStatisticsEvent = 10360;
constexpr int32_t kErrVersionEvent = 10370;

constexpr int32_t kSignalConnect = 1;
constexpr int32_t kSignalStatus = 6;
constexpr int32_t kServiceRunning = 4;

std::string Text(int64_t value) { return std::to_string(value); }
std::string Flag(bool value) { return value ? "1" : "0"; }

int32_t SubTypeOf(IRequest* request)
{
    RequestSubTypes s = RequestSubTypes::UnknownRequestSubType;
    if (request) request->Get_RequestSubType(&s);
    return static_cast<int32_t>(s);
}

int32_t TypeOf(IRequest* request)
{
    RequestTypes t = RequestTypes::UnknownRequestType;
    if (request) request->Get_RequestType(&t);
    return static_cast<int32_t>(t);
}

com::ComPtr<IServerControlData> ControlItem(IRequest* request)
{
    com::ComPtr<IServerControlData> item;
    if (auto control = com::ComPtr<IRequest>(request).As<IServerControlRequest>()) control->Get_RequestItem(item.Put());
    return item;
}

int32_t ActionOf(IServerControlData* item)
{
    ServerControlActionType action = ServerControlActionType::UnknownServerControlAction;
    if (item) item->Get_ServerControlAction(&action);
    return static_cast<int32_t>(action);
}

// Makes the request's first item current, adding one when it has none: the
// replies are copied into the current item.
void FirstItem(TRequestBase* r)
{
    ReturnCodes rc = FAILURE;
    r->First(&rc);
    if (rc == SUCCESS) return;
    r->AddInfoItems(1, &rc);
    r->Last(&rc);
}

const bool kSlotRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::QuarnServerClient,
                             [] { return std::make_unique<TQuarnServerClientPart>(); });
    return true;
}();

}  // namespace

// ------------------------------------------------------------------ life

TQuarnServerClient::TQuarnServerClient() = default;
TQuarnServerClient::~TQuarnServerClient() = default;

void TQuarnServerClient::Initialize()
{
    try {
        TServerClient::Initialize();
        AutoReInitAPI = true;
    } catch (...) {
        RecordException(kErrInitialize, 101, "TQuarnServerClient.Initialize");
    }
}

HRESULT TQuarnServerClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    try {
        ServerType = 1;
        ServerStatus = 0;
        ServiceName = "Tavik Omniral Vodevorir Server";
        TServerClient::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, 101, "TQuarnServerClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TQuarnServerClient::FinalizeObject(ReturnCodes* RetVal)
{
    try {
        TLockGuard lock(*this);
        APIInitialized = false;
    } catch (...) {
        RecordException(kErrFinalizeObject, 101, "TQuarnServerClient.FinalizeObject");
    }
    // The worker ends here; its last act (FinalizeAPI) frees the service-port
    // client on its own loop. One that never saw the worker goes now.
    const HRESULT hr = TServerClient::FinalizeObject(RetVal);
    FreeServiceClient();
    return hr;
}

void TQuarnServerClient::FreeServiceClient() { serviceClient_.reset(); }

std::string TQuarnServerClient::StateText()
{
    // The owner's thread finalizes the object (and the service-port events
    // change the link's state) while the worker logs: read under the lock.
    TLockGuard lock(*this);
    return "ServerName: " + ServerName + ", ServerPort: " + Text(ServerPort) + ", ServicePort: " + Text(ServicePort) +
           ", Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized);
}

// ------------------------------------------------------------- start-up

ReturnCodes TQuarnServerClient::InitializeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        // Read into locals, then published under the lock: a control
        // request answered on the caller's thread reads them meanwhile.
        std::string serverName;
        ReturnCodes ignored = FAILURE;
        GetStringEnvSetting("CC_DEFS_Server Name", &serverName, &ignored);
        uint32_t serverPort = 0;
        GetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", &serverPort, &ignored);
        uint32_t servicePort = 0;
        GetUnsignedIntEnvSetting("CC_DEFS_Service Port No.", &servicePort, &ignored);
        {
            TLockGuard lock(*this);
            ServerName = serverName;
            ServerPort = static_cast<int32_t>(serverPort);
            ServicePort = static_cast<int32_t>(servicePort);
        }
        step = 110;
        result = TServerClient::InitializeAPI();
        if (result == SUCCESS) {
            step = 120;
            bool running = false;
            {
                TLockGuard lock(*this);
                running = ServiceStatus == kServiceRunning;
                if (running) {
                    step = 130;
                    FreeServiceClient();
                    step = 140;
                    serviceClient_ = std::make_unique<TServiceClient>();
                    step = 150;
                    serviceClient_->OnServiceClientEvent = [this](int32_t event) { APIClientEvent(event); };
                    serviceClient_->OnDebugEvent = [this](const std::string& text) { APIDebugText(text); };
                    step = 160;
                    UnSignal();
                    SignalEvent = kSignalConnect;
                }
            }
            result = FAILURE;
            if (running) {
                step = 190;
                int32_t ipError = 0;
                const int32_t addressType = CheckIPAddress(ServerName, ipError) ? 2 : 1;
                const int32_t answer = ServicePort >= 0 && ServicePort <= 65535
                                           ? serviceClient_->SCConnect(addressType, ServerName,
                                                                       static_cast<uint16_t>(ServicePort))
                                           : 1;
                if (answer != 0) {
                    step = 200;
                    Log(LogLevels::NormalLog, step, "TQuarnServerClient.InitializeAPI",
                        "Connect req failed: RetCode" + Text(answer) + ", Result: -1");
                } else {
                    step = 210;
                    const uint32_t waited = WaitForAPIEvent(kStartTries);
                    step = 220;
                    {
                        TLockGuard lock(*this);
                        if (waited == TWaitEvent::kWaitObject0 && Connected) {
                            step = 240;
                            result = SUCCESS;
                            APIInitialized = true;
                            UnSignal();
                            SignalEvent = kSignalStatus;
                        }
                    }
                    // The server reports its status to every client that
                    // connects; this wait only gives it the chance to arrive.
                    step = 270;
                    if (result == SUCCESS) WaitForAPIEvent(kStartTries);
                }
            }
        }
    } catch (...) {
        RecordException(kErrInitializeAPI, step, "TQuarnServerClient.InitializeAPI");
        result = EXCEPTION_ERROR;
    }
    SignalAPIInitWait();
    if (result == SUCCESS)
        Log(LogLevels::NormalLog, 280, "TQuarnServerClient.InitializeAPI",
            "Initialized. " + StateText());
    return result;
}

ReturnCodes TQuarnServerClient::FinalizeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        bool wasConnected = false;
        {
            TLockGuard lock(*this);
            if (Connected) {
                UnSignal();
                SignalEvent = kSignalConnect;
                Connected = false;
                wasConnected = true;
            }
            APIInitialized = false;
        }
        step = 150;
        if (wasConnected && serviceClient_ && serviceClient_->SCDisconnect() == 0) WaitForAPIEvent(kStartTries);
        step = 170;
        result = TServerClient::FinalizeAPI();
        if (result != SUCCESS)
            Log(LogLevels::FailuresLog, step, "TQuarnServerClient.FinalizeAPI",
                "Finalized. " + StateText() + ", Result: " + Text(result));
        // The TCP client belongs to this thread's loop (this also runs as
        // the worker's last act); the next start-up makes a new one.
        step = 180;
        TLockGuard lock(*this);
        FreeServiceClient();
    } catch (...) {
        RecordException(kErrFinalizeAPI, step, "TQuarnServerClient.FinalizeAPI");
        result = EXCEPTION_ERROR;
    }
    return result;
}

bool TQuarnServerClient::RequiresAPI(IRequest* request)
{
    try {
        if (ServiceAPIInitialized && SubTypeOf(request) == static_cast<int32_t>(RequestSubTypes::ControlServerRequest)) {
            const int32_t action = ActionOf(ControlItem(request).Get());
            return !(action >= 3 && action <= 6);
        }
        return TServerClient::RequiresAPI(request);
    } catch (...) {
        RecordException(kErrRequestAllowed, 101, "TQuarnServerClient.RequestAllowed");
        return true;
    }
}

// ---------------------------------------------------------------- requests

ReturnCodes TQuarnServerClient::ExecuteRequest(IRequest* request)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        auto* r = dynamic_cast<TRequestBase*>(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        r->ResetObject(&rc);
        step = 110;
        rc = ProcessSynchronousRequest(request);
        if (r->Processed) return rc;
        step = 120;
        {
            TLockGuard lock(*this);
            const std::string what = "RequestType: " + Text(TypeOf(request)) + ", RequestSubType: " +
                                     Text(SubTypeOf(request)) + ", AllowRequest: " + Flag(AllowRequest) +
                                     ", APIInitialized: " + Flag(APIInitialized);
            Log(LogLevels::GeneralLog, step, "TQuarnServerClient.ExecuteRequest", what);
            if (!APIInitialized &&
                SubTypeOf(request) != static_cast<int32_t>(RequestSubTypes::InitializeAPIRequest)) {
                step = 130;
                AssignErrorCode(request, API_NOT_INITIALIZED, -1);
                Log(LogLevels::CriticalLog, step, "TQuarnServerClient.ExecuteRequest",
                    "API not initiailized. " + what + ", LastError: 30, Result: " + Text(rc));
                return rc;
            }
        }
        step = 150;
        rc = TServerClient::ExecuteRequest(request);
    } catch (...) {
        RecordException(kErrExecuteRequest, step, "TQuarnServerClient.ExecuteRequest");
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

ReturnCodes TQuarnServerClient::ProcessSynchronousRequest(IRequest* request)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        auto* r = dynamic_cast<TRequestBase*>(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        const int32_t subType = SubTypeOf(request);
        Log(LogLevels::DebugLog, step, "TQuarnServerClient.ProcessSynchronousRequest",
            "RequestObj.Processed: " + Flag(r->Processed) + ", RequestType: " + Text(TypeOf(request)) +
                ", RequestSubType: " + Text(subType));
        TLockGuard lock(*this);
        step = 110;
        AssignOwnErrors(SUCCESS, -1, "");
        r->Reset(&rc);
        int32_t index = 0;
        bool any = false;
        for (;;) {
            ReturnCodes next = FAILURE;
            r->Next(&next);
            if (next != SUCCESS) break;
            any = true;
            step = 120;
            r->Processed = false;
            Log(LogLevels::GeneralLog, step, "TQuarnServerClient.ProcessSynchronousRequest",
                "RequestObj.Processed: 0, Processing request item: " + Text(index++));
            if (subType == static_cast<int32_t>(RequestSubTypes::ControlServerRequest)) {
                step = 130;
                rc = ProcessControlServerRequestSync(request);
            } else {
                step = 140;
                AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
                Log(LogLevels::FailuresLog, step, "TQuarnServerClient.ProcessSynchronousRequest",
                    "Request subtype not supported. RequestType: " + Text(TypeOf(request)) + ", RequestSubType: " +
                        Text(subType) + ", RequestObj.LastError: 14");
                break;
            }
        }
        if (!any) r->Processed = false;
        step = 180;
        AssignOwnErrors(SUCCESS, -1, "");
        lock.Release();
        Log(LogLevels::NormalLog, 190, "TQuarnServerClient.ProcessSynchronousRequest",
            "RequestObj.Processed: " + Flag(r->Processed) + ", RequestType: " + Text(TypeOf(request)) +
                ", RequestSubType: " + Text(subType) + ", Result: " + Text(rc));
    } catch (...) {
        RecordException(kErrSyncRequest, step, "TQuarnServerClient.ProcessSynchronousRequest");
        rc = EXCEPTION_ERROR;
    }
    return rc;
}

void TQuarnServerClient::FillControlItem(IServerControlData* item)
{
    item->Set_ServerName(ServerName);
    item->Set_ServerPort(ServerPort);
    item->Set_ServerStatus(ServerStatus);
    item->Set_ServiceName(ServiceName);
    item->Set_ServicePort(ServicePort);
    item->Set_ServiceStatus(static_cast<ServiceStateType>(ServiceStatus));
    item->Set_Connected(com::ToVariantBool(Connected));
}

ReturnCodes TQuarnServerClient::ProcessControlServerRequestSync(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    int32_t action = 0;
    try {
        auto item = ControlItem(request);
        if (!item) return FAILURE;
        action = ActionOf(item.Get());
        step = 110;
        if (action == static_cast<int32_t>(ServerControlActionType::ServerStatusAction)) {
            item->Set_ServerStatus(ServerStatus);
            result = SUCCESS;
        } else {
            result = ProcessControlServiceRequest(request);
        }
        step = 120;
        if (result == SUCCESS) {
            FillControlItem(item.Get());
            request->Set_Processed(com::ToVariantBool(true));
        }
    } catch (...) {
        RecordException(kErrControlSync, step, "TQuarnServerClient.ProcessControlServerRequest");
        result = EXCEPTION_ERROR;
    }
    Log(LogLevels::NormalLog, 130, "TQuarnServerClient.ProcessControlServerRequest",
        "ServerControlAction: " + Text(action) + ", Result: " + Text(result));
    return result;
}

ReturnCodes TQuarnServerClient::ProcessAsyncRequest()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    bool reinitialize = false;
    try {
        TServerClient::ProcessAsyncRequest();
        step = 110;
        {
            TLockGuard lock(*this);
            TRequestBase* r = CurrentRequest();
            if (!r || r->Processed) return SUCCESS;
            step = 120;
            bool supported = true;
            switch (static_cast<int32_t>(r->RequestSubType)) {
            case 12: result = ProcessControlServerRequestAsync(r); break;
            case 13:
                reinitialize = true;
                result = SUCCESS;
                break;
            case 14: result = ProcessGetServerRegSettingsRequest(r); break;
            case 15: result = ProcessSetServerRegSettingsRequest(r); break;
            case 35: result = ProcessGetServerStatisticsRequest(r); break;
            case 42: result = ProcessGetServerVersionRequest(r); break;
            default: supported = false; break;
            }
            step = 150;
            PostProcessAsyncRequest(supported, false);
        }
        if (reinitialize) {
            // Released at the end of its cycle (its signal event is the
            // default); the API comes up anew after it.
            step = 190;
            Set_ForceAPIReInit(true, true);
            result = ReInitializeAPI();
        }
    } catch (...) {
        RecordException(kErrAsyncRequest, step, "TQuarnServerClient.ProcessAsyncRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TQuarnServerClient::ProcessControlServerRequestAsync(TRequestBase* r)
{
    int32_t step = 101;
    try {
        FirstItem(r);
        auto item = ControlItem(static_cast<IRequest*>(r));
        const int32_t action = ActionOf(item.Get());
        if (!serviceClient_) throw std::runtime_error("No service-port client");
        int32_t invoke = 0;
        step = 110;
        if (action == 1) {
            r->SignalEvent = 2;
            r->ResultCode = serviceClient_->SCStartServer(invoke);
        } else if (action == 2) {
            r->SignalEvent = 4;
            r->ResultCode = serviceClient_->SCStopServer(invoke);
        }
        step = 120;
        if (r->ResultCode == 0 && item) FillControlItem(item.Get());
        return PostProcessAsyncRequest(invoke, "ServerControlAction: " + Text(action), false);
    } catch (...) {
        RecordException(kErrControlAsync, step, "TQuarnServerClient.ProcessControlServerRequest");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerClient::ProcessGetServerRegSettingsRequest(TRequestBase* r)
{
    try {
        if (!serviceClient_) throw std::runtime_error("No service-port client");
        int32_t invoke = 0;
        r->SignalEvent = 4;
        r->ResultCode = serviceClient_->SCGetUserRegistrySettings(invoke);
        return PostProcessAsyncRequest(invoke, "ProcessGetServerRegSettingsRequest", false);
    } catch (...) {
        RecordException(kErrGetRegSettings, 101, "TQuarnServerClient.ProcessGetServerRegSettingsRequest");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerClient::ProcessSetServerRegSettingsRequest(TRequestBase* r)
{
    int32_t step = 101;
    try {
        if (!serviceClient_) throw std::runtime_error("No service-port client");
        if (!serviceClient_->ConfigurationRead) {
            // The item holds only the logging settings: without the block
            // the server gave, every other value would go back as a default
            // and overwrite the server's settings. Refused, nothing sent.
            AssignErrorCode(static_cast<IRequest*>(r), INVALID_REQUEST, -1);
            r->SignalEvent = -1000;
            Log(LogLevels::CriticalLog, step, "TQuarnServerClient.ProcessSetServerRegSettingsRequest",
                "Settings not read on this connection. LastError: 21");
            return INVALID_REQUEST;
        }
        ReturnCodes first = FAILURE;
        r->First(&first);
        com::ComPtr<IDataItem> item;
        r->Get_InfoItem(item.Put());
        if (!item) throw std::runtime_error("Request without item");
        step = 110;
        // The item's logging settings over the block last read; the others
        // go back as the server gave them.
        ReturnCodes copied = FAILURE;
        item->CopyTo(serviceClient_->Configuration->Handle(), DataSourceTypes::QuarnServerRegSettingsData, &copied);
        if (copied != SUCCESS) throw std::runtime_error("Settings not copied");
        step = 120;
        int32_t invoke = 0;
        r->SignalEvent = 2;
        r->ResultCode = serviceClient_->SCSetUserRegistrySettings(invoke);
        return PostProcessAsyncRequest(invoke, "ProcessSetServerRegSettingsRequest", false);
    } catch (...) {
        RecordException(kErrSetRegSettings, step, "TQuarnServerClient.ProcessSetServerRegSettingsRequest");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerClient::ProcessGetServerStatisticsRequest(TRequestBase* r)
{
    try {
        if (!serviceClient_) throw std::runtime_error("No service-port client");
        int32_t invoke = 0;
        r->SignalEvent = 9;
        r->ResultCode = serviceClient_->SCGetCustomStatistics(invoke);
        return PostProcessAsyncRequest(invoke, "ProcessGetServerStatisticsRequest", false);
    } catch (...) {
        RecordException(kErrStatistics, 101, "TQuarnServerClient.ProcessGetServerStatisticsRequest");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerClient::ProcessGetServerVersionRequest(TRequestBase* r)
{
    try {
        if (!serviceClient_) throw std::runtime_error("No service-port client");
        int32_t invoke = 0;
        r->SignalEvent = 15;
        r->ResultCode = serviceClient_->SCGetVersionInfo(invoke);
        return PostProcessAsyncRequest(invoke, "ProcessGetServerVersionRequest", false);
    } catch (...) {
        RecordException(kErrVersion, 101, "TQuarnServerClient.ProcessGetServerVersionRequest");
        return EXCEPTION_ERROR;
    }
}

// ------------------------------------------------------- service-port events

int32_t TQuarnServerClient::GetReasonCode() { return serviceClient_ ? serviceClient_->ReasonCode : -1; }
int32_t TQuarnServerClient::GetInvokeIdentifier() { return serviceClient_ ? serviceClient_->InvokeIdentifier : -1; }

HRESULT TQuarnServerClient::APIClientEvent(int32_t Event)
{
    int32_t step = 101;
    try {
        Log(LogLevels::DebugLog, step, "TQuarnServerClient.APIClientEvent",
            "Event: " + Text(Event) + ", InvokeID: " + Text(GetInvokeIdentifier()) + ", ReasonCode: " +
                Text(GetReasonCode()));
        TLockGuard lock(*this);
        step = 110;
        switch (Event) {
        case 1: ProcessConnectionEvent(); break;
        case 2: ProcessConfirmationEvent(); break;
        case 3: ProcessFailureEvent(); break;
        case 4:
        case 9:
        case 15: ProcessDataEvent(Event); break;
        case 6: ProcessServerStatusEvent(); break;
        default: break;
        }
    } catch (...) {
        RecordException(kErrClientEvent, step, "TQuarnServerClient.APIClientEvent");
    }
    return com::S_OK;
}

ReturnCodes TQuarnServerClient::ProcessConnectionEvent()
{
    try {
        Connected = serviceClient_ && serviceClient_->Connected;
        if (!Connected) APIInitialized = false;
        if (Waiting() != 0 && SignalEvent == kSignalConnect) Signal();
        Log(LogLevels::NormalLog, 110, "TQuarnServerClient.ProcessConnectionEvent",
            "Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized));
        return SUCCESS;
    } catch (...) {
        RecordException(kErrConnectionEvent, 101, "TQuarnServerClient.ProcessConnectionEvent");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerClient::ProcessServerStatusEvent()
{
    int32_t step = 101;
    try {
        const int32_t status = serviceClient_ ? serviceClient_->EventDataInt : 0;
        const int32_t invoke = GetInvokeIdentifier();
        Log(LogLevels::NormalLog, step, "TQuarnServerClient.ProcessServerStatusEvent",
            "Status: " + Text(status) + ", InvokeID: " + Text(invoke));
        step = 110;
        ServerStatus = status;
        ReturnCodes written = FAILURE;
        SetUnsignedIntEnvSetting(kServerStatusSetting, static_cast<uint32_t>(status), &written);
        Log(LogLevels::GeneralLog, 120, "TQuarnServerClient.ProcessServerStatusEvent",
            std::string("ServerStatus environment setting. Name: ") + kServerStatusSetting + ", Status: " +
                Text(status) + ", Waiting: " + Flag(Waiting() != 0) + ", SignalEvent: " + Text(SignalEvent) +
                ", Result: " + Text(written));
        step = 130;
        if (Waiting() != 0 && SignalEvent == kSignalStatus) Signal();
        step = 140;
        TRequestBase* r = CurrentRequest();
        if (r && r->RequestSubType == RequestSubTypes::ControlServerRequest) {
            step = 150;
            FirstItem(r);
            if (auto item = ControlItem(static_cast<IRequest*>(r))) item->Set_ServerStatus(ServerStatus);
            step = 160;
            // Released only when the status is the one it waits for.
            ProcessSignalEvent(status, r->AsyncID, true);
        }
        return SUCCESS;
    } catch (...) {
        RecordException(kErrStatusEvent, step, "TQuarnServerClient.ProcessServerStatusEvent");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnServerClient::ProcessDataEvent(int32_t event)
{
    const char* name = event == 4   ? "TQuarnServerClient.ProcessRegistryEvent"
                       : event == 9 ? "TQuarnServerClient.ProcessCustomStatisticsEvent"
                                    : "TQuarnServerClient.ProcessVersionInfoEvent";
    const int32_t errorNumber =
        event == 4 ? kErrRegistryEvent : event == 9 ? kErrCustomStatisticsEvent : kErrVersionEvent;
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        const int32_t invoke = GetInvokeIdentifier();
        Log(LogLevels::ExtraLog, step, name, "InvokeID: " + Text(invoke));
        TRequestBase* r = CurrentRequest();
        if (!r || !serviceClient_) return FAILURE;
        const int32_t subType = static_cast<int32_t>(r->RequestSubType);
        step = 110;
        Log(LogLevels::NormalLog, step, name,
            "InvokeID: " + Text(invoke) + ", RequestSubType: " + Text(subType) +
                (event == 15 ? ", VersionInfo: " + serviceClient_->EventDataStr : std::string()));
        const int32_t expected = event == 4 ? 14 : event == 9 ? 35 : 42;
        if (subType != expected) return FAILURE;
        step = 120;
        FirstItem(r);
        ReturnCodes copied = FAILURE;
        if (event == 4) {
            r->ProcessNewInfo(serviceClient_->Configuration->Handle(), DataSourceTypes::QuarnServerRegSettingsData,
                              &copied);
        } else {
            com::THandleRef<com::THandleTarget> keep;
            const uint32_t handle = serviceClient_->StatisticsSnapshot(keep);
            r->ProcessNewInfo(handle,
                              event == 9 ? DataSourceTypes::QuarnServerStatisticsData : DataSourceTypes::VersionInfoData,
                              &copied);
        }
        step = 130;
        result = ProcessSignalEvent(event, invoke, true);
    } catch (...) {
        RecordException(errorNumber, step, name);
        result = EXCEPTION_ERROR;
    }
    return result;
}

}  // namespace admin
