/*
 * Keeps one connection to a server's service port and turns requests into calls on it.
 * InitializeAPI reads the settings, makes the TServiceClient, hooks its callbacks and waits for
 * the connect signal; FinalizeAPI disconnects and drops the client. In between, ProcessLinkRequest
 * sends a request and notes in the request's SignalEvent which number will release it, and
 * ProcessLinkEvent takes the server's events and passes that number on to ProcessSignalEvent. The
 * object has a SignalEvent of its own, which plays the same part for the start-up and shut-down
 * waits. Start-up and shut-down change the connection fields under the object's lock, because
 * other threads read them.
 */
#include "admin/execution/serverclient/TQuarnServerClient.h"

#include "admin/execution/ServerRequests.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/UtilityUnit.h"

#include <stdexcept>

namespace admin {

namespace {

// These numbers reach RecordException from the catch blocks, together with the step reached. The
// asynchronous and the synchronous control methods record the same method name, so the number is
// what tells them apart.
constexpr int32_t kErrInitializeAPI = 10200;
constexpr int32_t kErrFinalizeAPI = 10203;
constexpr int32_t kErrRequestAllowed = 10206;
constexpr int32_t kErrControlAsync = 10250;
constexpr int32_t kErrControlSync = 10260;
constexpr int32_t kErrGetRegSettings = 10270;
constexpr int32_t kErrSetRegSettings = 10280;
constexpr int32_t kErrStatistics = 10290;
constexpr int32_t kErrVersion = 10300;
constexpr int32_t kErrStatusEvent = 10340;
constexpr int32_t kErrRegistryEvent = 10350;
constexpr int32_t kErrCustomStatisticsEvent = 10360;
constexpr int32_t kErrVersionEvent = 10370;

// Values for the object's own SignalEvent, set before a wait begins. The connect value serves both
// the connect and the disconnect wait.
constexpr int32_t kSignalConnect = 1;
constexpr int32_t kSignalStatus = 6;

// The result is empty when the request does not offer IServerControlRequest, so callers must test
// it or hand it to something that accepts null, as ActionOf does.
com::ComPtr<IServerControlData> ControlItem(IRequest* request)
{
    com::ComPtr<IServerControlData> item;
    if (auto control = com::ComPtr<IRequest>(request).As<IServerControlRequest>()) control->Get_RequestItem(item.Put());
    return item;
}

// A null item yields the unknown action instead of failing. The plain number lets callers test
// ranges and compare without the enum.
int32_t ActionOf(IServerControlData* item)
{
    ServerControlActionType action = ServerControlActionType::UnknownServerControlAction;
    if (item) item->Get_ServerControlAction(&action);
    return static_cast<int32_t>(action);
}

// The server's service port: its event numbers, and the steps its log lines carry.
const TQuarnLinkClient::Profile kProfile = {
    .name = "TQuarnServerClient",
    .steps = {.executeReset = 101,
              .executeSync = 110,
              .executeRefused = 130,
              .executeForward = 150,
              .syncErrors = 110,
              .syncReset = 110,
              .syncItem = 120,
              .syncControl = 130,
              .syncUnsupported = 140,
              .syncEnd = 180,
              .asyncCurrent = 110,
              .asyncDispatch = 120,
              .asyncReinitialize = 190},
    .connectionEvent = 1,
    .confirmationEvent = 2,
    .failureEvent = 3,
    .signalConnect = kSignalConnect,
    .errConnectionEvent = 10330,
    // Released at the end of its cycle by its class's signal event, the default.
    .releaseInitializeAPIAtOnce = false,
};

// The variable exists so that its initializer runs during static initialization and registers the
// creator. The part itself is built later, when the creator is called.
const bool kSlotRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::QuarnServerClient,
                             [] { return std::make_unique<TQuarnServerClientPart>(); });
    return true;
}();

}  // namespace

// ------------------------------------------------------------------ life

TQuarnServerClient::TQuarnServerClient() : TQuarnLinkClient(kProfile) {}
TQuarnServerClient::~TQuarnServerClient() = default;

void TQuarnServerClient::DescribeServer()
{
    ServerType = 1;
    // This value stands until ProcessServerStatusEvent stores a status reported by the server.
    ServerStatus = 0;
    ServiceName = "Tavik Omniral Vodevorir Server";
}

// Once the client is gone, GetReasonCode and GetInvokeIdentifier answer -1, LinkConnected answers
// false, and the methods that send to the port throw and return EXCEPTION_ERROR.
void TQuarnServerClient::FreeLink() { serviceClient_.reset(); }

// Takes the lock itself; InitializeAPI and FinalizeAPI call it after their own locked blocks have
// closed.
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
            // A setting above 2147483647 turns negative here: 4294967295 becomes -1. For the
            // service port, the range test before SCConnect then turns it away.
            ServerPort = static_cast<int32_t>(serverPort);
            ServicePort = static_cast<int32_t>(servicePort);
        }
        step = 110;
        // The base start-up comes first, and the port is tried only after it succeeds.
        result = TServerClient::InitializeAPI();
        if (result == SUCCESS) {
            step = 120;
            bool running = false;
            {
                TLockGuard lock(*this);
                // The answer is kept in a local because the connect below runs after the lock is
                // released.
                running = ServiceStatus == kServiceRunning;
                if (running) {
                    step = 130;
                    // Frees the previous client before the new one is built, so two never exist
                    // side by side. This also clears one left behind by a shut-down that threw
                    // before its own FreeLink.
                    FreeLink();
                    step = 140;
                    serviceClient_ = std::make_unique<TServiceClient>();
                    step = 150;
                    // The callbacks are set before SCConnect, so no event of the connect can find
                    // them empty. They capture the bare this pointer, which holds because the
                    // client is owned by this object.
                    serviceClient_->OnServiceClientEvent = [this](int32_t event) { APIClientEvent(event); };
                    serviceClient_->OnDebugEvent = [this](const std::string& text) { APIDebugText(text); };
                    step = 160;
                    // The signal is cleared and the awaited number set before the connect is sent.
                    // Done afterwards, a quick answer could be wiped out, and without the clearing
                    // an old signal could end the wait at once.
                    UnSignal();
                    SignalEvent = kSignalConnect;
                }
            }
            // Drops the success of the base start-up: from here on, only a completed connection
            // may set SUCCESS again. A service that is not running therefore ends as FAILURE.
            result = FAILURE;
            if (running) {
                step = 190;
                int32_t ipError = 0;
                const int32_t addressType = CheckIPAddress(ServerName, ipError) ? 2 : 1;
                // The range is tested before the cast to 16 bits, which would otherwise wrap:
                // 65616 would become port 80. A port out of range gives answer 1 without any call
                // and takes the same path as a refused connect.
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
                    // Waits without holding the lock, so that code which needs the lock can run
                    // meanwhile.
                    const uint32_t waited = WaitForAPIEvent(kStartTries);
                    step = 220;
                    {
                        TLockGuard lock(*this);
                        // Both conditions are needed: the wait can run out, and a signal by itself
                        // does not show that the link is up.
                        if (waited == TWaitEvent::kWaitObject0 && Connected) {
                            step = 240;
                            result = SUCCESS;
                            APIInitialized = true;
                            // The signal is set up for the status report before the lock is
                            // released. A status that came in earlier is still stored by its
                            // handler; it just does not end the wait below.
                            UnSignal();
                            SignalEvent = kSignalStatus;
                        }
                    }
                    // The server reports its status to every client that
                    // connects; this wait only gives it the chance to arrive.
                    step = 270;
                    // The outcome of this wait is dropped, so a server that sends no status in
                    // time still counts as initialized.
                    if (result == SUCCESS) WaitForAPIEvent(kStartTries);
                }
            }
        }
    } catch (...) {
        RecordException(kErrInitializeAPI, step, "TQuarnServerClient.InitializeAPI");
        result = EXCEPTION_ERROR;
    }
    // Placed after the catch block so that it is reached on every outcome. Inside the try block,
    // an exception would skip it and leave a waiter without its signal.
    SignalAPIInitWait();
    if (result == SUCCESS)
        Log(LogLevels::NormalLog, 280, "TQuarnServerClient.InitializeAPI",
            "Initialized. " + StateText());
    return result;
}

// The order is: mark the link as down, disconnect, finalize the base, then destroy the client. The
// result is that of the base; a failed or slow disconnect does not change it.
ReturnCodes TQuarnServerClient::FinalizeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        bool wasConnected = false;
        {
            TLockGuard lock(*this);
            // Connected is cleared here, before the disconnect is sent, and wasConnected remembers
            // it for the step after the lock. A second call finds it false and sends no
            // disconnect.
            if (Connected) {
                UnSignal();
                SignalEvent = kSignalConnect;
                Connected = false;
                wasConnected = true;
            }
            APIInitialized = false;
        }
        step = 150;
        // The wait follows only when SCDisconnect answered 0, since a refused call gives no event
        // to wait for. When the wait runs out, the shut-down goes on.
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
        FreeLink();
    } catch (...) {
        RecordException(kErrFinalizeAPI, step, "TQuarnServerClient.FinalizeAPI");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Once the service API is up, control actions 3 to 6 answer false and other control actions true:
// action 2 needs the link, action 4 does not. Everything else is left to the base.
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
        // After an exception the request counts as one that needs the API.
        return true;
    }
}

// ---------------------------------------------------------------- requests

void TQuarnServerClient::FillControlItem(IServerControlData* item)
{
    // The values come from this object's fields, not from a new query, so the item shows the state
    // as last stored.
    item->Set_ServerName(ServerName);
    item->Set_ServerPort(ServerPort);
    item->Set_ServerStatus(ServerStatus);
    item->Set_ServiceName(ServiceName);
    item->Set_ServicePort(ServicePort);
    item->Set_ServiceStatus(static_cast<ServiceStateType>(ServiceStatus));
    item->Set_Connected(com::ToVariantBool(Connected));
}

// The synchronous path: a status question is answered from the stored ServerStatus, and the other
// actions go to the service control of the base. Nothing is sent to the service port here.
ReturnCodes TQuarnServerClient::ProcessControlServerRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    int32_t action = 0;
    try {
        auto item = ControlItem(request);
        // A request without a control item leaves here, before the log line at the end and without
        // being marked as processed.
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
        // The item is filled after the action, so that it carries the state the action left
        // behind. Processed is set on success alone.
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

// The supported flag is written only for an unknown subtype, so the caller must pass it in as
// true. Subtypes 14, 35 and 42 must stay in step with the expected values in ProcessDataEvent.
ReturnCodes TQuarnServerClient::ProcessLinkRequest(TRequestBase* r, bool& supported)
{
    switch (static_cast<int32_t>(r->RequestSubType)) {
    case 12: return ProcessControlServerRequestAsync(r);
    case 14: return ProcessGetServerRegSettingsRequest(r);
    case 15: return ProcessSetServerRegSettingsRequest(r);
    case 35: return ProcessGetServerStatisticsRequest(r);
    case 42: return ProcessGetServerVersionRequest(r);
    default: supported = false; return FAILURE;
    }
}

ReturnCodes TQuarnServerClient::ProcessControlServerRequestAsync(TRequestBase* r)
{
    int32_t step = 101;
    try {
        FirstItem(r);
        auto item = ControlItem(static_cast<IRequest*>(r));
        const int32_t action = ActionOf(item.Get());
        // The exception is caught below, recorded, and returned as EXCEPTION_ERROR. The other
        // request methods treat an absent client the same way.
        if (!serviceClient_) throw std::runtime_error("No service-port client");
        int32_t invoke = 0;
        step = 110;
        // For control requests, SignalEvent holds a server status, not an event number. After a
        // start, a report of status 3 leaves the request waiting and status 2 releases it. The
        // value is set before the call, so that a quick report already finds it.
        if (action == 1) {
            r->SignalEvent = 2;
            r->ResultCode = serviceClient_->SCStartServer(invoke);
        } else if (action == 2) {
            r->SignalEvent = 4;
            r->ResultCode = serviceClient_->SCStopServer(invoke);
        }
        step = 120;
        // This is the state at the time of sending. ProcessServerStatusEvent later writes the
        // newly reported status into the item.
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
        // This 4 is the number of the settings event, while the 4 of a stop request is a status.
        // They cannot be confused, because ProcessDataEvent accepts event 4 only for subtype 14
        // and ProcessServerStatusEvent acts only on control requests.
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
        // The flag belongs to the client object, which every start-up replaces, so settings read
        // over an earlier connection do not count. A settings read has to come first again.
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
        // The outcome of First is not tested; a request without an item shows up here as a null
        // pointer.
        if (!item) throw std::runtime_error("Request without item");
        step = 110;
        // The item's logging settings over the block last read; the others
        // go back as the server gave them.
        ReturnCodes copied = FAILURE;
        // Copies straight into the client's own Configuration block, which is why
        // SCSetUserRegistrySettings is given no settings.
        item->CopyTo(serviceClient_->Configuration->Handle(), DataSourceTypes::QuarnServerRegSettingsData, &copied);
        // Stops before the send, so that a partly copied block does not reach the server.
        if (copied != SUCCESS) throw std::runtime_error("Settings not copied");
        step = 120;
        int32_t invoke = 0;
        // The number matches GetConfirmationSignal and the confirmation event in kProfile: a write
        // is answered by a confirmation, not by a data record.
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
        // ProcessDataEvent receives this event and accepts it only while a request of subtype 35
        // is current.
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
        // The reply comes through ProcessDataEvent as well, which expects subtype 42 for this
        // event.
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

// Covers the events particular to this server. Events 1 to 3 are named in kProfile and have no
// case here; other numbers are ignored.
void TQuarnServerClient::ProcessLinkEvent(int32_t event)
{
    switch (event) {
    case 4:
    case 9:
    case 15: ProcessDataEvent(event); break;
    case 6: ProcessServerStatusEvent(); break;
    default: break;
    }
}

// Asks the client for its own flag, not this object's Connected, which FinalizeAPI clears before
// the disconnect is sent.
bool TQuarnServerClient::LinkConnected() const { return serviceClient_ && serviceClient_->Connected; }

// Stores and publishes the status, then wakes a start-up that waits for it, and last looks at the
// current request. A report that no request asked for is therefore still recorded.
ReturnCodes TQuarnServerClient::ProcessServerStatusEvent()
{
    int32_t step = 101;
    try {
        const int32_t status = serviceClient_ ? serviceClient_->EventDataInt : 0;
        const int32_t invoke = GetInvokeIdentifier();
        Log(LogLevels::NormalLog, step, "TQuarnServerClient.ProcessServerStatusEvent",
            "Status: " + Text(status) + ", InvokeID: " + Text(invoke));
        step = 110;
        // Stored before Signal is called, so that a thread woken by it finds the new value.
        ServerStatus = status;
        ReturnCodes written = FAILURE;
        SetUnsignedIntEnvSetting(kServerStatusSetting, static_cast<uint32_t>(status), &written);
        Log(LogLevels::GeneralLog, 120, "TQuarnServerClient.ProcessServerStatusEvent",
            std::string("ServerStatus environment setting. Name: ") + kServerStatusSetting + ", Status: " +
                Text(status) + ", Waiting: " + Flag(Waiting() != 0) + ", SignalEvent: " + Text(SignalEvent) +
                ", Result: " + Text(written));
        step = 130;
        // The second condition keeps a status report from ending a wait for the connect or
        // disconnect.
        if (Waiting() != 0 && SignalEvent == kSignalStatus) Signal();
        step = 140;
        TRequestBase* r = CurrentRequest();
        // Other kinds of request are left alone: a status that arrives during a settings read
        // neither changes nor releases that request.
        if (r && r->RequestSubType == RequestSubTypes::ControlServerRequest) {
            step = 150;
            FirstItem(r);
            if (auto item = ControlItem(static_cast<IRequest*>(r))) item->Set_ServerStatus(ServerStatus);
            // The request's own AsyncID is passed here, where ProcessDataEvent passes the
            // identifier of the event. The status number, not the identifier of a reply, is thus
            // what decides.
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

// One path for three kinds of record. The event number selects the log name, the error number, the
// expected subtype and the source of the data, so a new event needs an entry in each of these
// choices.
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
        // A record that arrives with no current request has nowhere to go and is dropped.
        if (!r || !serviceClient_) return FAILURE;
        const int32_t subType = static_cast<int32_t>(r->RequestSubType);
        step = 110;
        Log(LogLevels::NormalLog, step, name,
            "InvokeID: " + Text(invoke) + ", RequestSubType: " + Text(subType) +
                (event == 15 ? ", VersionInfo: " + serviceClient_->EventDataStr : std::string()));
        const int32_t expected = event == 4 ? 14 : event == 9 ? 35 : 42;
        // A record is taken only by the kind of request that asks for it. If event 9 arrives while
        // a settings read (14) is current, 35 is expected, so the method returns FAILURE and the
        // read keeps waiting.
        if (subType != expected) return FAILURE;
        step = 120;
        FirstItem(r);
        ReturnCodes copied = FAILURE;
        if (event == 4) {
            r->ProcessNewInfo(serviceClient_->Configuration->Handle(), DataSourceTypes::QuarnServerRegSettingsData,
                              &copied);
        } else {
            // Must stay in scope until ProcessNewInfo has returned: the handle is a plain number
            // and cannot keep its target alive. Statistics and version both come from this
            // snapshot, and the data source type tells them apart.
            com::THandleRef<com::THandleTarget> keep;
            const uint32_t handle = serviceClient_->StatisticsSnapshot(keep);
            r->ProcessNewInfo(handle,
                              event == 9 ? DataSourceTypes::QuarnServerStatisticsData : DataSourceTypes::VersionInfoData,
                              &copied);
        }
        step = 130;
        // The request is released after the data has been handed over, so whoever waits for it
        // does not look too early.
        result = ProcessSignalEvent(event, invoke, true);
    } catch (...) {
        RecordException(errorNumber, step, name);
        result = EXCEPTION_ERROR;
    }
    return result;
}

}  // namespace admin
