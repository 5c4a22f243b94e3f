/*
 * Runs the administration link to the LDAP plug-in service on top of TQuarnLinkClient.
 * InitializeAPI reads the settings, lets the base class start, makes a TLDAPClient, connects and
 * registers, waiting for an event after each of the two steps; FinalizeAPI undoes this in reverse.
 * A request is sent through the connection and handed with its invoke identifier to
 * PostProcessAsyncRequest; its data comes back later through ProcessLinkEvent, which stores it in
 * the current request. Connected, SignalEvent, AsyncID and APIInitialized tie the waits to the
 * events and are changed under the object's lock.
 */
#include "admin/execution/ulmetraclient/TQuarnUlmetraClient.h"

#include "admin/execution/ServerRequests.h"
#include "admin/framework/ServerItems.h"
#include "admin/framework/TRequestBase.h"
#include "admin/framework/UtilityUnit.h"

#include <stdexcept>

namespace admin {

namespace {

// Each number is passed to RecordException by one method, or by one direction of the property
// request, so a recorded error leads back to the place that caught it.
constexpr int32_t kErrInitializeAPI = 10200;
constexpr int32_t kErrFinalizeAPI = 10203;
constexpr int32_t kErrStatusEvent = 10250;
constexpr int32_t kErrControl = 10260;
constexpr int32_t kErrGetProperty = 10270;
constexpr int32_t kErrSetProperty = 10280;
constexpr int32_t kErrStatistics = 10290;
constexpr int32_t kErrRegisterEvent = 10330;
constexpr int32_t kErrPropertyEvent = 10340;
constexpr int32_t kErrRealtimeEvent = 10350;
constexpr int32_t kErrGlobalStatsEvent = 10360;

// These are event numbers of TLDAPClient: 0 for the connection state and 7 for the register reply.
// SignalEvent holds the one that the current wait is meant for.
constexpr int32_t kSignalConnect = 0;
constexpr int32_t kSignalRegister = 7;
constexpr uint16_t kRegisterLogon = 1;

// The service's administration port: its event numbers, and the steps its
// log lines carry.
const TQuarnLinkClient::Profile kProfile = {
    .name = "TQuarnUlmetraClient",
    .steps = {.executeReset = 110,
              .executeSync = 120,
              .executeRefused = 140,
              .executeForward = 160,
              .syncErrors = 101,
              .syncReset = 130,
              .syncItem = 150,
              .syncControl = 150,
              .syncUnsupported = 180,
              .syncEnd = 190,
              .asyncCurrent = 120,
              .asyncDispatch = 140,
              .asyncReinitialize = 200},
    .connectionEvent = 0,
    .confirmationEvent = 1,
    .failureEvent = 2,
    .signalConnect = kSignalConnect,
    .errConnectionEvent = 10320,
    .releaseInitializeAPIAtOnce = true,
    // A connection that is up stays: only one that is not comes up anew.
    .forceReInitialize = false,
};

// The variable exists only so that its initialiser runs: while static objects are being set up it
// hands the controller the creator for this slot. The part itself is made only when the creator is
// called.
const bool kSlotRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::QuarnUlmetraClient,
                             [] { return std::make_unique<TQuarnUlmetraClientPart>(); });
    return true;
}();

}  // namespace

// ------------------------------------------------------------------ life

TQuarnUlmetraClient::TQuarnUlmetraClient() : TQuarnLinkClient(kProfile) {}
TQuarnUlmetraClient::~TQuarnUlmetraClient() = default;

// ServerStatus is a copy of ServiceStatus at the moment of the call; later changes reach it
// through ServiceStatusEvent.
void TQuarnUlmetraClient::DescribeServer()
{
    ServerType = 2;
    ServerStatus = ServiceStatus;
    ServiceName = "Tavik Omniral Vodevorir LDAP Plug-in";
}

// Destroying the TLDAPClient detaches its handlers and disconnects. It must happen on the thread
// that connected, and the methods below have to expect a null connection_ afterwards.
void TQuarnUlmetraClient::FreeLink() { connection_.reset(); }

// ------------------------------------------------------------- start-up

ReturnCodes TQuarnUlmetraClient::InitializeAPI()
{
    ReturnCodes result = FAILURE;
    // Marks how far the method got. The handler at the end records it, so an exception can be
    // placed without a log line for every step.
    int32_t step = 101;
    bool signalled = false;
    try {
        // Read into locals, then published under the lock: a control
        // request answered on the caller's thread reads them meanwhile.
        std::string serverName;
        ReturnCodes read = FAILURE;
        GetStringEnvSetting("CC_LDAP_DEFS_Server Name", &serverName, &read);
        int32_t port = -1;
        GetIntegerEnvSetting("CC_LDAP_DEFS_Server Port No.", &port, &read);
        // A port that cannot be read as a signed number is tried again as an unsigned one. When
        // both fail it becomes -1, which the range check before Connect turns into a refused
        // attempt.
        if (read != SUCCESS) {
            uint32_t unsignedPort = 0;
            GetUnsignedIntEnvSetting("CC_LDAP_DEFS_Server Port No.", &unsignedPort, &read);
            port = read == SUCCESS ? static_cast<int32_t>(unsignedPort) : -1;
        }
        {
            TLockGuard lock(*this);
            ServerName = serverName;
            ServerPort = port;
            ServicePort = port;
        }
        step = 110;
        result = TServerClient::InitializeAPI();
        if (result != SUCCESS) {
            // A service that is not installed also ends the controller's
            // start-up wait, as the server's client does: nothing else
            // would, and the clients started after it would go unwaited.
            SignalAPIInitWait();
            return result;
        }
        result = FAILURE;
        step = 120;
        {
            TLockGuard lock(*this);
            // Without a running service there is nothing to connect to. The lock is released
            // before the signal, so a thread woken by it does not find this object still locked,
            // and an earlier connection_ is left as it was.
            if (ServiceStatus != kServiceRunning) {
                step = 180;
                lock.Release();
                SignalAPIInitWait();
                signalled = true;
                return FAILURE;
            }
            step = 130;
            // The old client is destroyed before the new one is made, so there are never two
            // connections whose events reach this object.
            connection_.reset();
            step = 140;
            connection_ = std::make_unique<TLDAPClient>();
            step = 150;
            // The handlers capture this, which holds because connection_ belongs to this object.
            // Debug and error texts both end in APIDebugText.
            connection_->OnLDAPClientEvent = [this](int32_t event) { APIClientEvent(event); };
            connection_->OnLDAPDebugEvent = [this](TLDAPClient*, const std::string& text) { APIDebugText(text); };
            connection_->OnLDAPErrorEvent = [this](TLDAPClient*, const std::string& text) { APIDebugText(text); };
            step = 160;
            // Cleared and set before Connect is called. Done afterwards, UnSignal could wipe out
            // an outcome that had already arrived, and the wait would run to its end for nothing.
            UnSignal();
            SignalEvent = kSignalConnect;
        }
        step = 190;
        int32_t ipError = 0;
        // Type 2 is used when the server name is itself an IP address and 1 when it is a name. The
        // error number from the check is not used.
        const int32_t addressType = CheckIPAddress(ServerName, ipError) ? 2 : 1;
        // The range is tested before the cast to 16 bits, which would otherwise turn 70000 into
        // 4464 and connect to a wrong port. A port out of range gives 1, the same answer as an
        // attempt that could not begin.
        const int32_t answer =
            ServicePort >= 0 && ServicePort <= 65535
                ? connection_->Connect(addressType, ServerName, static_cast<uint16_t>(ServicePort))
                : 1;
        if (answer != 0) {
            step = 200;
            Log(LogLevels::NormalLog, step, "TQuarnUlmetraClient.InitializeAPI",
                "Connect req failed: RetCode" + Text(answer) + ", Result: -1");
        } else {
            step = 210;
            // The result of this wait is not looked at: event 0 also reports failed attempts, so
            // being woken proves nothing. Connected, read under the lock, decides whether to go
            // on.
            WaitForAPIEvent(kStartTries);
            step = 220;
            bool connected = false;
            {
                TLockGuard lock(*this);
                connected = Connected;
                if (connected) {
                    step = 230;
                    // Prepared for the register reply while the lock is still held and before the
                    // request goes out, for the same reason as before Connect.
                    UnSignal();
                    SignalEvent = kSignalRegister;
                }
            }
            if (connected) {
                step = 260;
                int32_t invoke = 0;
                const int32_t registered =
                    connection_->RegisterClient(invoke, kRegisterLogon, std::string(common::AdminApplicationName));
                {
                    TLockGuard lock(*this);
                    // ProcessRegisterEvent compares this with the reply's identifier. The reply is
                    // delivered by this thread's message loop, so it cannot be handled before the
                    // store, provided that nothing between the send and this line pumps messages.
                    AsyncID = invoke;
                }
                if (registered != 0) {
                    Log(LogLevels::NormalLog, step, "TQuarnUlmetraClient.InitializeAPI",
                        "Register req failed: RetCode" + Text(registered) + ", Result: -1");
                } else {
                    Log(LogLevels::NormalLog, step, "TQuarnUlmetraClient.InitializeAPI",
                        "AsyncID for register req: " + Text(invoke));
                    step = 280;
                    const uint32_t waited = WaitForAPIEvent(kStartTries);
                    step = 290;
                    TLockGuard lock(*this);
                    // Both conditions are needed: a timeout means that no matching reply came, and
                    // the connection may have dropped during the wait. Only here does the start-up
                    // count as successful.
                    if (waited == TWaitEvent::kWaitObject0 && Connected) {
                        result = SUCCESS;
                        APIInitialized = true;
                    }
                }
            }
        }
        if (result == SUCCESS)
            Log(LogLevels::NormalLog, 320, "TQuarnUlmetraClient.InitializeAPI",
                "Initialized. ServerName: " + ServerName + ", ServerPort: " + Text(ServerPort) +
                    ", ServicePort: " + Text(ServicePort) + ", Connected: " + Flag(Connected) +
                    ", APIInitialized: " + Flag(APIInitialized));
    } catch (...) {
        RecordException(kErrInitializeAPI, step, "TQuarnUlmetraClient.InitializeAPI");
        // Replaces whatever result was reached, so an exception after the success was set is still
        // reported as one.
        result = EXCEPTION_ERROR;
    }
    // Reached after success, refusal and exception alike, so the controller's start-up wait ends
    // whatever happened above.
    if (!signalled) SignalAPIInitWait();
    return result;
}

ReturnCodes TQuarnUlmetraClient::FinalizeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        // The flags are tested and cleared under the lock, and the local copies steer the work
        // outside it, so the lock is not held during the waits. A second call finds both flags
        // false, sends nothing and goes straight to the base class.
        bool wasInitialized = false;
        {
            TLockGuard lock(*this);
            if (APIInitialized) {
                step = 110;
                UnSignal();
                // Logging off is sent as a register request, so the wait is for the same event 7
                // as in the start-up.
                SignalEvent = kSignalRegister;
                APIInitialized = false;
                wasInitialized = true;
            }
        }
        if (wasInitialized && connection_) {
            step = 150;
            int32_t invoke = 0;
            const int32_t answer = connection_->UnregisterClient(invoke);
            {
                TLockGuard lock(*this);
                // Without this, ProcessRegisterEvent would compare the reply with the identifier
                // of an earlier request and would not signal.
                AsyncID = invoke;
            }
            Log(LogLevels::NormalLog, step, "TQuarnUlmetraClient.FinalizeAPI",
                "AsyncID for unregister req: " + Text(invoke) + ", RetCode: " + Text(answer));
            step = 160;
            // Waits only when the request was sent; otherwise no reply would come and the wait
            // would run its full length.
            if (answer == 0) WaitForAPIEvent(kStartTries);
        }
        bool wasConnected = false;
        {
            TLockGuard lock(*this);
            if (Connected) {
                step = 190;
                UnSignal();
                SignalEvent = kSignalConnect;
                // Cleared before Disconnect, so other code already sees the link as down while it
                // is being closed. The TLDAPClient keeps its own flag until its connection event
                // arrives.
                Connected = false;
                wasConnected = true;
            }
        }
        if (wasConnected && connection_) {
            step = 230;
            if (connection_->Disconnect() == 0) WaitForAPIEvent(kStartTries);
        }
        step = 250;
        // The returned result is the base class's alone: an unregister or disconnect that failed
        // does not change it.
        result = TServerClient::FinalizeAPI();
        if (result != SUCCESS)
            Log(LogLevels::FailuresLog, step, "TQuarnUlmetraClient.FinalizeAPI",
                "Finalized. ServerName: " + ServerName + ", ServerPort: " + Text(ServerPort) + ", ServicePort: " +
                    Text(ServicePort) + ", Connected: " + Flag(Connected) + ", APIInitialized: " +
                    Flag(APIInitialized) + ", Result: " + Text(result));
        // The TCP client belongs to this thread's loop (this also runs as the
        // worker's last act); the next start-up makes a new one.
        TLockGuard lock(*this);
        connection_.reset();
    } catch (...) {
        // On this path connection_ may still be set; the next InitializeAPI that gets as far as
        // making a connection resets it first.
        RecordException(kErrFinalizeAPI, step, "TQuarnUlmetraClient.FinalizeAPI");
        result = EXCEPTION_ERROR;
    }
    return result;
}

void TQuarnUlmetraClient::ServiceStatusEvent(uint32_t status)
{
    try {
        // Stored before the base class handles the event, so the log line shows the new
        // ServerStatus beside the ServiceStatus from before that handling.
        ServerStatus = static_cast<int32_t>(status);
        Log(LogLevels::DebugLog, 101, "TQuarnUlmetraClient.ServiceStatusEvent",
            "Status: " + Text(status) + ", ServerStatus: " + Text(ServerStatus) + ", ServiceStatus: " +
                Text(ServiceStatus));
        TServerClient::ServiceStatusEvent(status);
    } catch (...) {
        RecordException(kErrStatusEvent, 101, "TQuarnUlmetraClient.ServiceStatusEvent");
    }
}

// ---------------------------------------------------------------- requests

ReturnCodes TQuarnUlmetraClient::ProcessControlServerRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    // Holds the action as the caller gave it. Actions 1 to 3 are rewritten in the item to 4 to 6,
    // while the log line at the end still shows the original: a 2 is carried out as 5 and logged
    // as 2. Other values are passed on unchanged.
    int32_t action = 0;
    try {
        com::ComPtr<IServerControlData> item;
        if (auto control = com::ComPtr<IRequest>(request).As<IServerControlRequest>())
            control->Get_RequestItem(item.Put());
        // Covers both a request that is not a server control request and one without a current
        // item; the handler below turns it into EXCEPTION_ERROR.
        if (!item) throw std::runtime_error("Request without item");
        ServerControlActionType value = ServerControlActionType::UnknownServerControlAction;
        item->Get_ServerControlAction(&value);
        action = static_cast<int32_t>(value);
        // The service is the program: its start, stop and status are the
        // service's own, and the item says so from here on.
        if (action >= 1 && action <= 3) item->Set_ServerControlAction(static_cast<ServerControlActionType>(action + 3));
        step = 140;
        result = ProcessControlServiceRequest(request);
    } catch (...) {
        RecordException(kErrControl, step, "TQuarnUlmetraClient.ProcessControlServerRequest");
        result = EXCEPTION_ERROR;
    }
    // Set after an exception as well, so the request counts as handled and the outcome is told by
    // the result alone.
    request->Set_Processed(com::ToVariantBool(true));
    Log(LogLevels::NormalLog, step, "TQuarnUlmetraClient.ProcessControlServerRequest",
        "ServerControlAction: " + Text(action) + ", Result: " + Text(result));
    return result;
}

ReturnCodes TQuarnUlmetraClient::ProcessLinkRequest(TRequestBase* r, bool& supported)
{
    // Sub-types 16 and 17 read and write a property, and 35 asks for the statistics. Only false is
    // ever written to supported, so the caller has to set it to true beforehand.
    switch (static_cast<int32_t>(r->RequestSubType)) {
    case 16: return ProcessServerPropertyRequest(r, false);
    case 17: return ProcessServerPropertyRequest(r, true);
    case 35: return ProcessGetServerStatisticsRequest(r);
    default: supported = false; return FAILURE;
    }
}

ReturnCodes TQuarnUlmetraClient::ProcessServerPropertyRequest(TRequestBase* r, bool write)
{
    const char* name =
        write ? "TQuarnUlmetraClient.ProcessSetServerPropertyRequest" : "TQuarnUlmetraClient.ProcessGetServerPropertyRequest";
    int32_t step = 101;
    try {
        if (!connection_) throw std::runtime_error("No administration connection");
        // Called before the item is read, because a request whose cursor has passed its item has
        // no current one to give.
        FirstItem(r);
        com::ComPtr<IDataItem> data;
        r->Get_InfoItem(data.Put());
        auto item = data.As<IServerProperty>();
        if (!item) throw std::runtime_error("Request without property item");
        step = 110;
        ServerPropertyType type{};
        ServerPropertySubType subType{};
        ServerPropertyName propertyName{};
        item->Get_PropertyType(&type);
        item->Get_PropertySubType(&subType);
        item->Get_PropertyName(&propertyName);
        std::string typeText, subTypeText, nameText;
        // The port's property records carry text, so the three enumerations are turned into their
        // names before sending.
        TServerProperty::PropertyTypeToStr(type, typeText);
        TServerProperty::PropertySubTypeToStr(subType, subTypeText);
        TServerProperty::PropertyNameToStr(propertyName, nameText);
        step = 120;
        // Stays 0 when the connection refuses the request before taking an identifier. ResultCode
        // then holds 2, and both are passed on to PostProcessAsyncRequest.
        int32_t invoke = 0;
        std::string debug = "ProcessGetServerPropertyRequest";
        if (write) {
            std::string value;
            item->Get_PropertyValue(&value);
            r->ResultCode = connection_->SetSystemProperty(invoke, typeText, subTypeText, nameText, value);
            // Names the property being written but leaves its new value out of the text.
            debug = "PropType: " + typeText + ", PropSubType: " + subTypeText + ", PropName: " + nameText;
        } else {
            r->ResultCode = connection_->GetSystemProperty(invoke, typeText, subTypeText, nameText);
        }
        return PostProcessAsyncRequest(invoke, debug, false);
    } catch (...) {
        RecordException(write ? kErrSetProperty : kErrGetProperty, step, name);
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnUlmetraClient::ProcessGetServerStatisticsRequest(TRequestBase* r)
{
    try {
        if (!connection_) throw std::runtime_error("No administration connection");
        int32_t invoke = 0;
        // Asks for the summary only. The answer arrives as event 8 with EventType 1 and ends in
        // ProcessRealtimeGlobalStatsEvent.
        r->ResultCode = connection_->RequestRealtimeInfo(invoke, common::REALTIME_SUMMARY);
        return PostProcessAsyncRequest(invoke, "ProcessGetServerStatisticsRequest", false);
    } catch (...) {
        RecordException(kErrStatistics, 101, "TQuarnUlmetraClient.ProcessGetServerStatisticsRequest");
        return EXCEPTION_ERROR;
    }
}

// -------------------------------------------------------- connection events

int32_t TQuarnUlmetraClient::GetReasonCode() { return connection_ ? connection_->ReasonCode : -1; }
// Gives -1 when there is no connection. The value belongs to the last record that set it, so it is
// meaningful only while an event is being handled.
int32_t TQuarnUlmetraClient::GetInvokeIdentifier() { return connection_ ? connection_->InvokeIdentifier : -1; }

void TQuarnUlmetraClient::ProcessLinkEvent(int32_t event)
{
    // Only events that carry data or answer the registration are handled here. Connection,
    // confirmation and failure (0, 1 and 2) are named in the profile, and the remaining numbers
    // are ignored.
    switch (event) {
    case 5: ProcessServerPropertyEvent(); break;
    case 7: ProcessRegisterEvent(); break;
    case 8: ProcessRealtimeEvent(); break;
    default: break;
    }
}

// Asks the TLDAPClient and not this object's own Connected, which FinalizeAPI clears before the
// link is really closed.
bool TQuarnUlmetraClient::LinkConnected() const { return connection_ && connection_->Connected; }

ReturnCodes TQuarnUlmetraClient::ProcessRegisterEvent()
{
    try {
        // Three things must agree before the wait is ended: the identifier, somebody waiting, and
        // a wait that is meant for the register reply. A late reply to an earlier attempt, say
        // 0x70000004 while AsyncID is 0x70000005, is only logged.
        const int32_t invoke = GetInvokeIdentifier();
        Log(LogLevels::NormalLog, 110, "TQuarnUlmetraClient.ProcessRegisterEvent",
            "InvokeID: " + Text(invoke) + ", AsyncID: " + Text(AsyncID) + ", Waiting: " + Text(Waiting()) +
                ", SignalEvent: " + Text(SignalEvent));
        // The confirmation just before the reply carries the register
        // request's identifier.
        if (AsyncID == invoke && Waiting() != 0 && SignalEvent == kSignalRegister) Signal();
        return SUCCESS;
    } catch (...) {
        RecordException(kErrRegisterEvent, 101, "TQuarnUlmetraClient.ProcessRegisterEvent");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnUlmetraClient::ProcessServerPropertyEvent()
{
    int32_t step = 101;
    try {
        const int32_t invoke = GetInvokeIdentifier();
        Log(LogLevels::ExtraLog, step, "TQuarnUlmetraClient.ProcessServerPropertyEvent", "InvokeID: " + Text(invoke));
        TRequestBase* r = CurrentRequest();
        // Data that arrives when no request is current is dropped; there is no queue for it.
        if (!r || !connection_) return FAILURE;
        step = 110;
        Log(LogLevels::NormalLog, step, "TQuarnUlmetraClient.ProcessServerPropertyEvent",
            "InvokeID: " + Text(invoke) + ", RequestSubType: " + Text(static_cast<int32_t>(r->RequestSubType)));
        FirstItem(r);
        ReturnCodes rc = FAILURE;
        // The request gets a handle to the connection's reusable record, not a copy, so it has to
        // take the values during this call. The next property record overwrites them.
        r->ProcessNewInfo(connection_->ServerProperty->Handle(), DataSourceTypes::ServerPropertyData, &rc);
        return rc;
    } catch (...) {
        RecordException(kErrPropertyEvent, step, "TQuarnUlmetraClient.ProcessServerPropertyEvent");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnUlmetraClient::ProcessRealtimeEvent()
{
    int32_t step = 101;
    try {
        const int32_t invoke = GetInvokeIdentifier();
        Log(LogLevels::ExtraLog, step, "TQuarnUlmetraClient.ProcessRealtimeEvent", "InvokeID: " + Text(invoke));
        if (!connection_) return FAILURE;
        // Of the three realtime kinds only the summary (1) is used. Source statistics (2) and
        // version data (3) are logged as not supported and give FAILURE.
        if (connection_->EventType == 1) return ProcessRealtimeGlobalStatsEvent();
        Log(LogLevels::FailuresLog, step, "TQuarnUlmetraClient.ProcessRealtimeEvent",
            "Event type not supported. InvokeID: " + Text(invoke) + ", EventType: " + Text(connection_->EventType));
        return FAILURE;
    } catch (...) {
        RecordException(kErrRealtimeEvent, step, "TQuarnUlmetraClient.ProcessRealtimeEvent");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TQuarnUlmetraClient::ProcessRealtimeGlobalStatsEvent()
{
    int32_t step = 101;
    try {
        const int32_t invoke = GetInvokeIdentifier();
        Log(LogLevels::ExtraLog, step, "TQuarnUlmetraClient.ProcessRealtimeGlobalStatsEvent",
            "InvokeID: " + Text(invoke));
        TRequestBase* r = CurrentRequest();
        if (!r || !connection_) return FAILURE;
        step = 110;
        Log(LogLevels::NormalLog, step, "TQuarnUlmetraClient.ProcessRealtimeGlobalStatsEvent",
            "InvokeID: " + Text(invoke) + ", RequestSubType: " + Text(static_cast<int32_t>(r->RequestSubType)));
        // Realtime data can arrive while a different request is current. It is then refused here,
        // so that request's item is not touched and it is not signalled.
        if (r->RequestSubType != RequestSubTypes::GetServerStatisticsRequest) return FAILURE;
        step = 120;
        FirstItem(r);
        ReturnCodes rc = FAILURE;
        // As with properties, a handle to a reusable record is passed, here with the kind that a
        // QuarnUlmetraStatisticsRequest accepts.
        r->ProcessNewInfo(connection_->GlobalStatistics->Handle(), DataSourceTypes::QuarnUlmetraStatisticsData, &rc);
        step = 130;
        // Comes after the data has been stored, so whoever is woken by event 8 finds the item
        // filled. This is the event a QuarnUlmetraStatisticsRequest names from the start, while a
        // ServerPropertyRequest names 1, the confirmation.
        return ProcessSignalEvent(8, invoke, true);
    } catch (...) {
        RecordException(kErrGlobalStatsEvent, step, "TQuarnUlmetraClient.ProcessRealtimeGlobalStatsEvent");
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
