/*
 * Keeps the online connection to the server and carries the requests over it. The worker's cycle,
 * Execute, looks after a pending re-login, an internal event and the server status before the base
 * class's cycle runs. Requests leave through one session, whose events come back through
 * APIClientEvent and fill the request that is current. Start-up and shutdown wait for such events,
 * so SignalEvent must name the awaited one before the session is called. ReLoginRequest keeps the
 * agent's login so that it can be sent again. TMSIClientPart puts the client behind the
 * controller's slot.
 */
#include "admin/configpath/online/TMSIClient.h"

#include "admin/framework/TRequestBase.h"
#include "admin/framework/UtilityUnit.h"
#include "common/multisession/TICDQuarnMultiSession.h"
#include "common/platform/TRegistry.h"
#include "common/protocol/AgentRecords.h"
#include "common/protocol/Security.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <stdexcept>
#include <utility>
#include <vector>

namespace admin {

namespace {

// These codes go to RecordException with a step number, and the two together locate a failure.
// Code 10200 with step 120, for example, points to the part of InitializeAPI that sets up the
// session.
constexpr int32_t kErrInitializeAPI = 10200;
constexpr int32_t kErrFinalizeAPI = 10203;
constexpr int32_t kErrInternalEvent = 10205;
constexpr int32_t kErrClientEvent = 10210;
constexpr int32_t kErrCopyReLogin = 10213;
constexpr int32_t kErrResetReLogin = 10214;
constexpr int32_t kErrReLogin = 10215;
constexpr int32_t kErrServerStatus = 10216;
constexpr int32_t kErrExecute = 10217;
constexpr int32_t kErrAsyncRequest = 10220;
constexpr int32_t kErrConnectionEvent = 10470;
constexpr int32_t kErrLogonEvent = 10480;
constexpr int32_t kErrConfigurationEvent = 10490;
constexpr int32_t kErrTavikVersion = 10600;

// The values of SignalEvent, naming the event a wait is for. They equal the event numbers
// APIClientEvent dispatches on, 1 for the connection and 4 for the logon.
constexpr int32_t kSignalConnect = 1;
constexpr int32_t kSignalLogon = 4;
// Event types that frame a configuration answer: 100 comes before the records and 101 after them,
// and 101 is what completes the request.
constexpr int32_t kConfigurationStart = 100;
constexpr int32_t kConfigurationEnd = 101;

std::string Text(int64_t value) { return std::to_string(value); }
std::string Flag(bool value) { return value ? "1" : "0"; }

bool SameText(const std::string& a, const char* b)
{
    // The sizes are compared first, so std::equal cannot run past the shorter text. The casts to
    // unsigned char are needed because toupper is undefined for negative values. "Version" and
    // "VERSION" count as the same.
    const std::string_view other(b);
    return a.size() == other.size() && std::equal(a.begin(), a.end(), other.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

// The two external-source properties whose data is a password: sent
// scrambled and never written to a log in clear.
bool IsPasswordProperty(const std::string& name)
{
    // The comparison ignores letter case, so a name stored as "Password" is treated as a password
    // too.
    return SameText(name, "PASSWORD") || SameText(name, "PASSTHROUGH_PASSWORD");
}

// One property of a data item, read late-bound by its name.
com::Variant ItemProperty(IUnknown* item, const std::string& name)
{
    // A missing interface, an unknown name and a failed read all throw. The request handlers rely
    // on this: a property that cannot be read stops the request before it is sent, instead of
    // going out as an empty value.
    com::ComPtr<IDispatch> dispatch = com::ComPtr<IUnknown>(item).As<IDispatch>();
    if (!dispatch) throw std::runtime_error("Item not dispatchable");
    com::DISPID id = 0;
    if (com::Failed(dispatch->GetIDsOfNames(name, &id))) throw std::runtime_error("No item property " + name);
    com::Variant value;
    com::ExcepInfo info;
    uint32_t argErr = 0;
    if (com::Failed(dispatch->Invoke(id, com::DISPATCH_PROPERTYGET, nullptr, 0, &value, &info, &argErr)))
        throw std::runtime_error("Item property " + name + " not read");
    return value;
}

common::TDataValue ToDataValue(const com::Variant& v)
{
    // The two integer kinds and the boolean become a 64-bit integer, a date its number. A boolean
    // is brought to 0 or 1, since the COM value for true is -1. Any other kind, an empty variant
    // included, becomes an empty text.
    switch (v.Type()) {
    case com::VT_BSTR: return v.Bstr();
    case com::VT_I4: return int64_t{v.I4()};
    case com::VT_UI4: return int64_t{v.UI4()};
    case com::VT_BOOL: return int64_t{v.BoolVal() != 0 ? 1 : 0};
    case com::VT_DATE: return v.Date().Value;
    default: return std::string();
    }
}

std::string ToText(const com::Variant& v)
{
    // Goes through ToDataValue, so a true boolean reads "1", and a date reads as its number with
    // six decimals, 2.5 as "2.500000". The last line can take the double directly, because
    // ToDataValue yields no fourth kind.
    const common::TDataValue d = ToDataValue(v);
    if (const auto* s = std::get_if<std::string>(&d)) return *s;
    if (const auto* i = std::get_if<int64_t>(&d)) return Text(*i);
    return std::to_string(std::get<double>(d));
}

// A request without an item throws, so the handlers can use the result without a check of their
// own.
com::ComPtr<IDataItem> CurrentItem(TRequestBase* request)
{
    com::ComPtr<IDataItem> item;
    request->Get_InfoItem(item.Put());
    if (!item) throw std::runtime_error("Request without item");
    return item;
}

// Gives an empty text when the item does not offer the interface, so a log line can be built
// without a check first.
std::string ItemToStr(IUnknown* item)
{
    std::string text;
    if (auto base = com::ComPtr<IUnknown>(item).As<IBaseAutoObject>()) base->ToStr(&text);
    return text;
}

// One row of the handler table: the sub-type, the handler's name, the
// record, the item's properties sent (in order), what goes into the debug
// text (label and property; a label alone is a fixed text) and the
// exception code.
struct THandlerRow {
    int32_t SubType;
    const char* Name;
    common::TICDRequest Record;
    // Each name is used twice, to read the item's property and as the key of the value sent, so it
    // has to match both the item and the record.
    std::vector<const char*> Values;
    // The labels carry their own separators, such as ", PropertyData: ". A null property name
    // means the label stands alone.
    std::vector<std::pair<const char*, const char*>> Debug;
    // The code need not be unique: sub-types 32 and 44 both use 10430, and the handler's name
    // tells their records apart.
    int32_t ErrorCode;
};

const std::vector<THandlerRow>& HandlerRows()
{
    using R = common::TICDRequest;
    // Built on the first call and kept until the program ends, so the reference, and the row that
    // ProcessRequest finds in it, stay valid. A further sub-type that needs no special treatment
    // takes just a row here.
    static const std::vector<THandlerRow> rows = {
        {27, "ProcessAgentLogoutRequest", R::ClientRemoteLogout, {"LoginName", "AgentUniqueRef"}, {{"LoginName: ", "LoginName"}}, 10240},
        {3, "ProcessAmendDeviceRequest", R::AmendSystemDevice,
         {"DeviceIdentifier", "DeviceType", "ResourceGroupUnique", "AccessGroupUnique", "SyncID", "PartitionID",
          "DeviceUniqueRef"},
         {{"DeviceIdentifier: ", "DeviceIdentifier"}, {", DeviceUniqueRef: ", "DeviceUniqueRef"}}, 10260},
        {4, "ProcessAmendEnvPropRequest", R::AmendEnvironmentProperty,
         {"PropertyName", "PropertyData", "PropertyValue", "PropertyDescription", "PropertyType", "PropertyUnique"},
         {{"PropertyName: ", "PropertyName"}, {", PropertyData: ", "PropertyData"}}, 10270},
        {6, "ProcessAmendAgentDetailsRequest", R::AmendAgentDetails,
         {"PermissionUnique", "LoginType", "LoginName", "Password", "FullName", "ForwardNoAnswerDelay",
          "ExternalPrefix", "RemoteNumber", "WebDirDefaultBranch", "WebDirDefaultDept", "WebDirWindowsLogin",
          "WebDirExtension", "DeviceOptions", "AgentUniqueRef"},
         {{"ProcessAmendAgentDetailsRequest: ", nullptr}}, 10290},
        {23, "ProcessAmendExtSourceMappingRequest", R::AmendExtSourceMapping,
         {"SourceUniqueRef", "SourceMappingDescription", "SourceTable", "SourceProperty", "DestinationTable",
          "DestinationProperty", "DefaultValue", "DirectionType", "SourceMappingUniqueRef"},
         {{"ProcessAmendExtSourceMappingRequest", nullptr}}, 10310},
        {24, "ProcessAmendExtSourceRuleDetailsRequest", R::AmendExtSourceRuleDetails,
         {"SourceUniqueRef", "RuleName", "ContactType", "BLFInd", "SourceRuleUniqueRef"},
         {{"RuleName: ", "RuleName"}}, 10320},
        {25, "ProcessAmendExtSourceRuleGroupRequest", R::AmendExtSourceRuleGroup,
         {"SourceRuleUniqueRef", "DirectoryGroupUniqueRef", "MaxRecords", "SourceUniqueRef"},
         {{"MaxRecords: ", "MaxRecords"}}, 10330},
        {39, "ProcessAmendExtSourceRuleItemRequest", R::AmendExtSourceRuleItem,
         {"SourceRuleUniqueRef", "RuleSeq", "PropertyName", "PropertyValue", "RuleOperator", "SourceUniqueRef"},
         {{"PropertyName: ", "PropertyName"}, {", PropertyValue: ", "PropertyValue"},
          {", RuleOperator: ", "RuleOperator"}}, 10340},
        {8, "ProcessAmendExtSourceDetailsRequest", R::AmendExtSourceDetails,
         {"SourceDescription", "SourceType", "SourceDataAccess", "SourceActive", "SourceUniqueRef"},
         {{"SourceDescription: ", "SourceDescription"}, {", SourceType: ", "SourceType"},
          {", SourceActive: ", "SourceActive"}}, 10350},
        {9, "ProcessAmendQueueDetailsRequest", R::AmendQueueDetails,
         {"QueueName", "DistributionType", "PriorityRouting", "WrapupInd", "WrapupTime", "AutoUnavailableInd",
          "HoldRecallTimer", "CamponRecallTimer", "TransferRecallTimer", "ParkRecallTimer", "AnswerDelay",
          "CompletionInd", "CompletionTimeOut", "CompletionLevel", "CompletionRequired1", "CompletionGroup1",
          "CompletionRequired2", "CompletionGroup2", "CompletionRequired3", "CompletionGroup3", "QueueUniqueRef"},
         {{"QueueName: ", "QueueName"}, {", QueueType: ", "QueueType"}}, 10360},
        {10, "ProcessAmendCallFilterRequest", R::AmendFilterItem,
         {"QueueUniqueRef", "FilterType", "FilterDescription", "FilterItemData", "RouteTag", "FilterPriority",
          "DataContent", "Salutation", "ResourceGroupUnique", "FilterItemUniqueRef"},
         {{"QueueUniqueRef: ", "QueueUniqueRef"}, {", FilterType: ", "FilterType"},
          {", FilterItemData: ", "FilterItemData"}, {", RouteTag: ", "RouteTag"}}, 10370},
        {11, "ProcessAmendQueueOverflowRequest", R::AmendQueueOverflow,
         {"OverflowType", "OverflowData", "OverflowDestinationType", "OverflowDestination", "QueueUniqueRef"},
         {{"QueueUniqueRef: ", "QueueUniqueRef"}, {", OverflowType: ", "OverflowType"},
          {", OverflowDestination: ", "OverflowDestination"}}, 10380},
        {26, "ProcessAmendDirectoryGroupDetailsRequest", R::AmendDirGroupDetails,
         {"GroupName", "GroupDescription", "GroupType", "GroupLocation", "GroupUniqueRef"},
         {{"GroupName: ", "GroupName"}}, 10400},
        {28, "ProcessDeleteBHBreakDetailsRequest", R::DeleteBusinessHours, {"BHIUniqueRef", "BHUniqueRef"}, {{"BHUniqueRef: ", "BHUniqueRef"}}, 10410},
        {29, "ProcessDeleteEnvironmentPropertyRequest", R::DeleteEnvironmentProperty, {"PropertyName", "PropertyType", "PropertyUnique"},
         {{"PropertyUnique: ", "PropertyUnique"}, {", PropertyName: ", "PropertyName"}}, 10420},
        {32, "ProcessDeleteDeviceRequest", R::DeleteSystemDevice, {"DeviceUniqueRef"}, {{"DeviceUniqueRef: ", "DeviceUniqueRef"}}, 10430},
        {44, "ProcessDeleteExtSourceMappingRequest", R::DeleteExtSourceMapping, {"SourceMappingUniqueRef"},
         {{"SourceMappingUniqueRef: ", "SourceMappingUniqueRef"}}, 10430},
    };
    return rows;
}

// The data-source kind under which a configuration record kind is handed
// to the request; UnknownDataSourceType for the kinds this client ignores.
DataSourceTypes KindOfConfigurationRecord(int32_t eventType)
{
    using K = DataSourceTypes;
    // A record of type 6, for example, is handed over as FilterItemDetailsData. A type without a
    // case makes ProcessConfigurationEvent return FAILURE before a record is copied.
    switch (eventType) {
    case 1: return K::AgentDetailsData;
    case 3: return K::QueueDetailsData;
    case 6: return K::FilterItemDetailsData;
    case 7: return K::ReasonCodeDetailsData;
    case 12: return K::HuntDeviceDetailsData;
    case 13: return K::DefaultDetailsData;
    case 18: return K::DirectoryGroupDetailsData;
    case 20: return K::DirectoryGroupAllocationData;
    case 21: return K::QueueOverflowDetailsData;
    case 22: return K::BHBreakData;
    case 23: return K::BHBreakItemData;
    case 29: return K::EnvironmentPropertyData;
    case 40: return K::ExtSourceDetailsData;
    case 41: return K::ExtSourceMappingData;
    case 72: return K::ExtSourcePropData;
    case 73: return K::ExtSourceRuleHeaderData;
    case 74: return K::ExtSourceRuleGroupData;
    case 75: return K::ExtSourceRuleItemData;
    default: return K::UnknownDataSourceType;
    }
}

// The session's current record as a native record the items copy from;
// the reference keeps it alive for the call.
com::THandleRef<com::THandleTarget> NativeCopyOf(const common::TICDEventObject& object, uint32_t& handle)
{
    // Stays 0 when the object is none of the three record kinds or its pointer is null; the caller
    // takes 0 as nothing to hand over.
    handle = 0;
    com::THandleRef<com::THandleTarget> keep;
    // The new record's own reference ends with this call. The one resolved from the handle is
    // taken before that and returned to the caller, so the handle stays valid for as long as the
    // caller holds it.
    auto take = [&](auto ref) {
        handle = ref->Handle();
        keep = com::THandleTable::Instance().Resolve<com::THandleTarget>(handle);
    };
    // Each branch tests twice: that the object holds this kind of pointer, and that the pointer is
    // not null.
    if (const auto* r = std::get_if<const common::TDataRecord*>(&object); r && *r)
        take(TNativeRecord<common::TDataRecord>::New(**r));
    else if (const auto* f = std::get_if<const common::TFixedRecord*>(&object); f && *f)
        take(TNativeRecord<common::TFixedRecord>::New(**f));
    else if (const auto* i = std::get_if<const common::TItemRecord*>(&object); i && *i)
        take(TNativeRecord<common::TItemRecord>::New(**i));
    return keep;
}

// The one slot this unit fills.
const bool kSlotRegistered = [] {
    // Runs while the unit's constants are initialised, before main in an ordinary program. The
    // constant exists to make this call happen; the part itself is made later, when the controller
    // calls the creator.
    SetControllerSlotCreator(TControllerSlot::MSIClient, [] { return std::make_unique<TMSIClientPart>(); });
    return true;
}();

}  // namespace

// ------------------------------------------------------------------ life

TMSIClient::TMSIClient() = default;
TMSIClient::~TMSIClient() = default;

void TMSIClient::Initialize()
{
    try {
        TQuarnAsyncClient::Initialize();
        // Set after the base class's Initialize, so that this class's value is the one that
        // stands.
        AutoReInitAPI = true;
        ServerName.clear();
        // A value outside the 0 to 65535 that InitializeAPI accepts for a connect.
        ServerPort = -1;
        ReLoginPending = false;
    } catch (...) {
        RecordException(kErrInitialize, 101, "TMSIClient.Initialize");
    }
}

// Makes the re-login request before the base class goes on, so that the object is complete when
// that part runs. The outcome travels in RetVal, which may be null; the HRESULT is S_OK even after
// an exception.
HRESULT TMSIClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        step = 120;
        ReLoginRequest = CoAgentDetailsRequest::Create();
        if (!ReLoginRequest) throw std::runtime_error("No re-login request");
        step = 130;
        // The owner is set on the implementation class, not on the interface, hence the cast; a
        // request of another class would be left without an owner.
        if (auto* r = dynamic_cast<TRequestBase*>(ReLoginRequest.As<IRequest>().Get()))
            r->Set_Owner(static_cast<IAsyncClient*>(this));
        step = 150;
        TQuarnAsyncClient::InitializeObject(&rc);
    } catch (...) {
        RecordException(kErrInitializeObject, step, "TMSIClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

HRESULT TMSIClient::FinalizeObject(ReturnCodes* RetVal)
{
    try {
        {
            TLockGuard lock(*this);
            // Lowered under the lock before the worker ends. The FinalizeAPI that runs as the
            // worker's last act then finds the flag down, leaves out the disabling of events and
            // goes on to the disconnect.
            APIInitialized = false;
        }
    } catch (...) {
        RecordException(kErrFinalizeObject, 101, "TMSIClient.FinalizeObject");
    }
    // The worker ends here (its last act frees the session on its own loop).
    const HRESULT hr = TQuarnAsyncClient::FinalizeObject(RetVal);
    // Released only after the base class has ended the worker, because the worker's cycle uses
    // this request until then.
    ReLoginRequest.Reset();
    return hr;
}

// InitializeAPI and FinalizeAPI call this with the lock held. Without a session it does nothing.
void TMSIClient::FreeSession()
{
    // Only on the worker: the session belongs to its message loop.
    session_.reset();
}

// The value is returned whatever the read gave, so a caller that has to tell a failed read from a
// real status passes rc. InitializeAPI does without it and just compares the value.
uint32_t TMSIClient::ReadServerStatus(ReturnCodes* rc)
{
    uint32_t status = 0;
    ReturnCodes read = FAILURE;
    GetUnsignedIntEnvSetting(kServerStatusSetting, &status, &read);
    if (rc) *rc = read;
    return status;
}

// ------------------------------------------------------------- start-up

ReturnCodes TMSIClient::InitializeAPI()
{
    // Start-up goes in stages, and each needs the one before: the base class, the settings, the
    // server status, the connect with its event, then the logon with its event. SUCCESS is
    // returned only when all have passed; a stage that fails leaves FAILURE, and an exception
    // gives EXCEPTION_ERROR.
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        result = TQuarnAsyncClient::InitializeAPI();
        if (result == SUCCESS) {
            // The base class's success is not yet this client's, so the result goes back to
            // FAILURE until the logon has been confirmed.
            result = FAILURE;
            step = 110;
            ServerName.clear();
            ReturnCodes ignored = FAILURE;
            GetStringEnvSetting("CC_DEFS_Server Name", &ServerName, &ignored);
            uint32_t port = 0;
            GetUnsignedIntEnvSetting("CC_DEFS_Server Port No.", &port, &ignored);
            ServerPort = static_cast<int32_t>(port);
            // While the status is anything but active no session is made and no connect is tried,
            // and the call ends with FAILURE.
            if (ReadServerStatus() == kServerStatusActive) {
                step = 120;
                {
                    TLockGuard lock(*this);
                    // A session left from an earlier start-up goes before the new one is made.
                    FreeSession();
                    session_ = std::make_unique<common::TICDQuarnMultiSession>();
                    common::TRegistry registry;
                    session_->LoadServiceClientAccount(registry);
                    // The callbacks capture this object. That holds because the session belongs to
                    // it and is freed with it at the latest.
                    session_->OnICDClientEvent = [this](int32_t event) { APIClientEvent(event); };
                    session_->OnICDDebugEvent = [this](const std::string& text) { APIDebugText(text); };
                    session_->OnICDErrorEvent = [this](const std::string& text) { APIDebugText(text); };
                    // The event is cleared and the awaited number set before the connect is sent.
                    // Done afterwards, an early answer could find another number in SignalEvent,
                    // or have its signal wiped, and the wait below would run out.
                    UnSignal();
                    SignalEvent = kSignalConnect;
                }
                step = 180;
                int32_t ipError = 0;
                // The session is told what the server text is: 2 when CheckIPAddress accepts it, 1
                // for other text, such as a host name.
                const int32_t addressType = CheckIPAddress(ServerName, ipError) ? 2 : 1;
                // The port is checked before it is narrowed to 16 bits. A setting of 70000 would
                // otherwise turn into 4464; here it gives the answer 1 without a call, and the
                // failure is logged like a refused connect.
                const int32_t answer = ServerPort >= 0 && ServerPort <= 65535
                                           ? session_->ICDConnect(addressType, ServerName,
                                                                  static_cast<uint16_t>(ServerPort))
                                           : 1;
                if (answer != 0) {
                    Log(LogLevels::NormalLog, step, "TMSIClient.InitializeAPI",
                        "Connect req failed: RetCode: " + Text(answer) + ", Result: -1");
                } else {
                    step = 190;
                    // The wait's own result is not used: the connection event signals for a failed
                    // connect as well, so what decides is Connected, read under the lock below.
                    WaitForAPIEvent(kStartTries);
                    step = 200;
                    bool connected = false;
                    {
                        TLockGuard lock(*this);
                        connected = Connected;
                        if (connected) {
                            // Armed again for the logon, so that the signal left by the connect
                            // cannot end the second wait.
                            UnSignal();
                            SignalEvent = kSignalLogon;
                        }
                    }
                    if (connected) {
                        // The server serves events only to a registered
                        // connection: the logon registers, then enables.
                        step = 260;
                        const int32_t enable = session_->ICDLogon(AsyncID);
                        if (enable != 0) {
                            Log(LogLevels::NormalLog, 270, "TMSIClient.InitializeAPI",
                                "Enable req failed: RetCode: " + Text(enable) + ", Result: -1");
                        } else {
                            Log(LogLevels::NormalLog, step, "TMSIClient.InitializeAPI",
                                "AsyncID for enable req: " + Text(AsyncID));
                            step = 280;
                            const uint32_t waited = WaitForAPIEvent(kStartTries);
                            step = 290;
                            TLockGuard lock(*this);
                            // Both conditions are needed. The wait may simply run out, and the
                            // connection may drop after the logon was confirmed, which clears
                            // Connected.
                            if (waited == TWaitEvent::kWaitObject0 && Connected) {
                                APIInitialized = true;
                                result = SUCCESS;
                            }
                        }
                    }
                }
            }
        }
        if (result == SUCCESS)
            Log(LogLevels::NormalLog, 320, "TMSIClient.InitializeAPI",
                "Initialized. ServerName: " + ServerName + ", ServerPort: " + Text(ServerPort) +
                    ", Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized));
    } catch (...) {
        RecordException(kErrInitializeAPI, step, "TMSIClient.InitializeAPI");
        result = EXCEPTION_ERROR;
    }
    // Reached on each path, after a failure or an exception too, so that a thread waiting for the
    // start-up is released whatever its outcome.
    SignalAPIInitWait();
    return result;
}

// Takes the start-up back in reverse order: disable the events, disconnect, run the base class's
// part, free the session. The flags are read and lowered under the lock, while the session calls
// and the waits are made outside it, because the answers come through APIClientEvent, which takes
// the lock.
ReturnCodes TMSIClient::FinalizeAPI()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        // Carries the decision out of the locked block, so that the session call can follow
        // without the lock. The local flag disconnect below does the same.
        bool disable = false;
        {
            TLockGuard lock(*this);
            if (APIInitialized) {
                UnSignal();
                // The disable request waits on the logon number, since it is ProcessLogonEvent
                // that signals, on an event with status 2.
                SignalEvent = kSignalLogon;
                APIInitialized = false;
                disable = true;
            }
        }
        if (disable && session_) {
            step = 160;
            int32_t invoke = 0;
            const int32_t answer = session_->ICDDisableEvent(invoke, 0);
            {
                TLockGuard lock(*this);
                AsyncID = invoke;
            }
            Log(LogLevels::NormalLog, step, "TMSIClient.FinalizeAPI",
                "AsyncID for disable req: " + Text(invoke) + ", RetCode: " + Text(answer));
            // Waits only when the request was accepted; after a refusal there is no answer to wait
            // for.
            if (answer == 0) WaitForAPIEvent(kStartTries);
        }
        bool disconnect = false;
        {
            TLockGuard lock(*this);
            if (Connected) {
                UnSignal();
                SignalEvent = kSignalConnect;
                Connected = false;
                disconnect = true;
            }
        }
        if (disconnect && session_) {
            step = 230;
            if (session_->ICDDisconnect() == 0) WaitForAPIEvent(kStartTries);
        }
        step = 240;
        // Only the base class's outcome is returned. A refused disable or disconnect does not stop
        // the shutdown or change its result.
        result = TQuarnAsyncClient::FinalizeAPI();
        if (result != SUCCESS)
            Log(LogLevels::FailuresLog, step, "TMSIClient.FinalizeAPI",
                "Finalized. ServerName: " + ServerName + ", ServerPort: " + Text(ServerPort) + ", Connected: " +
                    Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized) + ", Result: " + Text(result));
        // The session goes here, on the worker's own loop (this also runs as
        // the worker's last act); the next start-up makes a new one.
        {
            TLockGuard lock(*this);
            FreeSession();
        }
    } catch (...) {
        RecordException(kErrFinalizeAPI, step, "TMSIClient.FinalizeAPI");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// --------------------------------------------------------------- cycle

HRESULT TMSIClient::Execute()
{
    // One cycle of the worker. The pending re-login comes first, so it goes out before the base
    // class's cycle, which runs last. An exception is recorded with the step it came from and the
    // call still returns S_OK, so one bad cycle is not reported as a failure.
    int32_t step = 101;
    try {
        ProcessReLoginRequest();
        step = 110;
        ProcessInternalEvent();
        step = 120;
        ProcessServerStatus();
        step = 130;
        TQuarnAsyncClient::Execute();
    } catch (...) {
        RecordException(kErrExecute, step, "TMSIClient.Execute");
    }
    return com::S_OK;
}

ReturnCodes TMSIClient::ProcessServerStatus()
{
    // Takes the client offline when the status setting is no longer active, even though the
    // session itself has reported nothing. It acts only while CheckAPIInitialized still succeeds,
    // so a client that is already down is left alone.
    int32_t step = 101;
    try {
        TLockGuard lock(*this);
        step = 110;
        ReturnCodes readResult = FAILURE;
        const uint32_t status = ReadServerStatus(&readResult);
        step = 120;
        if (status != kServerStatusActive && CheckAPIInitialized() == SUCCESS) {
            ReturnCodes last = SUCCESS;
            auto base = ReLoginRequest.As<IBaseAutoObject>();
            // Reads LastError anew on each call: the line at step 130 shows the state before the
            // change, the one at step 170 the state after the handler has run.
            auto line = [&](int32_t at) {
                if (base) base->Get_LastError(&last);
                Log(LogLevels::CriticalLog, at, "TMSIClient.ProcessServerStatus",
                    "Result: " + Text(readResult) + ", LastError: " + Text(last) + ", Connected: " +
                        Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized) + ", ServerStatus: " +
                        Text(status));
            };
            line(130);
            step = 140;
            // The flags go down before the handler is called, so that the owner already finds the
            // client offline.
            Connected = false;
            APIInitialized = false;
            step = 150;
            // Set just for the time of the handler, which can read it as the cause through
            // TMSIClientPart::ReLoginLastError. It goes back to SUCCESS below, so that a later
            // failure is not taken for a logout.
            if (base) base->Set_LastError(ONLINE_LOGOUT_SUCCESS);
            step = 160;
            // Kind 1 with number 3 is what APIClientEvent passes on for a failure of the session,
            // so the owner receives the lost status in the same form.
            if (OnClientEvent) OnClientEvent(this, 1, 3);
            step = 170;
            line(step);
            if (base) base->Set_LastError(SUCCESS);
        }
        return SUCCESS;
    } catch (...) {
        RecordException(kErrServerStatus, step, "TMSIClient.ProcessServerStatus");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TMSIClient::ProcessInternalEvent()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        // Not inside a re-login's wait: until the re-login ends its request
        // still carries its outcome, which the owner reads as the cause of
        // any failure the session reports (an internal event's own request
        // refused would pass for the re-login refused). The event waits for
        // the next cycle.
        if (reLoginRunning_) return FAILURE;
        int32_t number = 0;
        TClientEvent handler;
        {
            TLockGuard lock(*this);
            // Without a handler the number is left in place, and the event waits for a cycle in
            // which a handler is set.
            if (!OnClientEvent) return FAILURE;
            // The handler is copied and the number taken and cleared under one lock, then the call
            // is made outside it. An event set while the handler runs is therefore kept for the
            // next cycle and not wiped.
            handler = OnClientEvent;
            number = InternalEvent;
            InternalEvent = 0;
        }
        step = 110;
        if (number == 0) return FAILURE;
        // Number 3 is served by this class. The others go to the owner with kind 0, which keeps
        // them apart from the session's events of kind 1.
        if (number == 3) return ProcessSetTavikVerEnvSettingEvent(this);
        result = static_cast<ReturnCodes>(handler(this, 0, number));
    } catch (...) {
        RecordException(kErrInternalEvent, step, "TMSIClient.ProcessInternalEvent");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// --------------------------------------------------------- session events

int32_t TMSIClient::GetReasonCode() { return session_ ? session_->Props().ReasonCode : -1; }
// Gives -1 when there is no session, so that the log lines can be written at such a time too.
int32_t TMSIClient::GetInvokeIdentifier() { return session_ ? session_->Props().InvokeIdentifier : -1; }

// Entry point of the session's events. The lock is held over the whole handling, the owner's
// handler included, which is why the routines called from here do not lock again and why
// TMSIClientPart offers setters that leave the lock alone. A number without a case is logged and
// nothing more.
HRESULT TMSIClient::APIClientEvent(int32_t Event)
{
    int32_t step = 101;
    try {
        Log(LogLevels::DebugLog, step, "TMSIClient.APIClientEvent",
            "Event: " + Text(Event) + ", InvokeID: " + Text(GetInvokeIdentifier()) + ", ReasonCode: " +
                Text(GetReasonCode()));
        TLockGuard lock(*this);
        step = 110;
        switch (Event) {
        case 1: ProcessConnectionEvent(); break;
        case 2: ProcessConfirmationEvent(); break;
        case 3: ProcessFailureEvent(); break;
        case 4: ProcessLogonEvent(); break;
        case 17: ProcessConfigurationEvent(); break;
        default: break;
        }
        step = 120;
        // The owner is told after this class has done its own part, so it sees Connected and the
        // request as they are after the event. Numbers 2 and 17 are not passed on.
        if ((Event == 1 || Event == 3 || Event == 4) && OnClientEvent) OnClientEvent(this, 1, Event);
    } catch (...) {
        RecordException(kErrClientEvent, step, "TMSIClient.APIClientEvent");
    }
    return com::S_OK;
}

// Supplies text for log lines and is empty when a piece is missing. It also moves the re-login
// request to its first item, so code that counts on another position must set it again.
std::string TMSIClient::ReLoginAgentText()
{
    if (!ReLoginRequest) return {};
    auto info = ReLoginRequest.As<IInfoObject>();
    ReturnCodes rc = FAILURE;
    if (auto e = ReLoginRequest.As<IEnumerator>()) e->First(&rc);
    com::ComPtr<IDataItem> item;
    if (info) info->Get_InfoItem(item.Put());
    return item ? ItemToStr(item.Get()) : std::string();
}

ReturnCodes TMSIClient::ProcessConnectionEvent()
{
    int32_t step = 110;
    try {
        const std::string agent = ReLoginAgentText();
        step = 140;
        // The state comes from the session and not from the event's arrival, since the same event
        // reports a connection made and one lost.
        Connected = session_ && session_->Props().Connected;
        // A lost connection ends the logon with it. The reverse does not hold: a new connection
        // leaves the flag down until InitializeAPI has had its logon confirmed.
        if (!Connected) APIInitialized = false;
        step = 150;
        // Signals for a failed connect as well, so that the waiting side reads Connected at once
        // instead of running out its time. A wait for the logon is left alone.
        if (Waiting() != 0 && SignalEvent == kSignalConnect) Signal();
        Log(LogLevels::NormalLog, step, "TMSIClient.ProcessConnectionEvent",
            "Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized) +
                ", ReLoginAgent string: " + agent + ", Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(kErrConnectionEvent, step, "TMSIClient.ProcessConnectionEvent");
        return EXCEPTION_ERROR;
    }
}

// Serves two uses of one event, told apart by the status: 2 ends the wait of a start-up or
// shutdown, 3 answers an agent's login or logout and concerns the current request. Other values
// are just logged.
ReturnCodes TMSIClient::ProcessLogonEvent()
{
    ReturnCodes result = SUCCESS;
    int32_t step = 101;
    try {
        // An event whose object is not session information, or holds a null pointer, is answered
        // with FAILURE before anything is read.
        const auto* info = std::get_if<const common::TICDSessionInformation*>(&session_->EventObject());
        if (!info || !*info) return FAILURE;
        const common::TICDSessionInformation& s = **info;
        Log(LogLevels::NormalLog, 110, "TMSIClient.ProcessLogonEvent", "Instigator: " + Text(s.Status));
        step = 120;
        if (s.Status == 2) {
            step = 160;
            Log(LogLevels::NormalLog, step, "TMSIClient.ProcessLogonEvent",
                "Instigator: 2, Waiting: " + Text(Waiting()) + ", SignalEvent: " + Text(SignalEvent));
            if (Waiting() != 0 && SignalEvent == kSignalLogon) Signal();
        } else if (s.Status == 3) {
            step = 170;
            // Without a current request there is nobody to answer, and the event is only logged.
            if (TRequestBase* r = CurrentRequest()) {
                step = 200;
                // Just the reference and the name are handed over, as a native record the request
                // reads through its handle. The local reference keeps that handle valid until
                // ProcessNewInfo has returned.
                common::TAgentLogonRecord answer;
                answer.AgentReference = s.AgentReference;
                answer.FullName = s.FullName;
                auto record = TNativeRecord<common::TAgentLogonRecord>::New(std::move(answer));
                r->ProcessNewInfo(record->Handle(), DataSourceTypes::SessionInformationData, &result);
                const int32_t subType = static_cast<int32_t>(r->RequestSubType);
                if (subType == 1) {
                    // ProcessRequest set ONLINE_LOGIN_FAILURE when it sent the login. It is
                    // replaced here only if the answer was taken over and the agent really is
                    // logged on, so a missing or negative answer reads as a failure.
                    if (result == SUCCESS && s.LoggedOn) {
                        r->LastError = ONLINE_LOGIN_SUCCESS;
                        step = 220;
                        com::ComPtr<IDataItem> item;
                        r->Get_InfoItem(item.Put());
                        // The accepted login is kept for a later re-login. The lock argument is
                        // false because APIClientEvent already holds the lock.
                        result = CopyToReLoginRequest(item.Get(), false);
                    }
                } else if (subType == 27) {
                    // For a logout the agent must be reported as logged off. The stored login is
                    // then emptied, so that a re-login cannot bring this agent back.
                    if (result == SUCCESS && !s.LoggedOn) {
                        r->LastError = ONLINE_LOGOUT_SUCCESS;
                        step = 230;
                        result = ResetReLoginObject(false);
                    }
                } else {
                    Log(LogLevels::CriticalLog, step, "TMSIClient.ProcessLogonEvent",
                        "UNEXPECTED REQUEST SUB-TYPE: " + Text(subType));
                }
                Log(LogLevels::NormalLog, step, "TMSIClient.ProcessLogonEvent",
                    "Instigator: 3, RequestSubType: " + Text(subType) + ", LastError: " + Text(r->LastError) +
                        ", Result: " + Text(result));
            }
        }
        Log(LogLevels::NormalLog, 240, "TMSIClient.ProcessLogonEvent",
            "Instigator: " + Text(s.Status) + ", LoggedIn: " + Flag(s.LoggedOn != 0) + ", ClientRef: " +
                s.AgentReference + ", FullName: " + s.FullName + ", ReLoginAgent string: " + ReLoginAgentText() +
                ", Result: " + Text(result));
    } catch (...) {
        RecordException(kErrLogonEvent, step, "TMSIClient.ProcessLogonEvent");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// ---------------------------------------------------------------- re-login

ReturnCodes TMSIClient::CopyToReLoginRequest(IUnknown* agentItem, bool lock)
{
    // Copies the first item of a login into the re-login request. The result is FAILURE when the
    // item or the request is missing, otherwise what CopyFrom reports. The source may be the
    // re-login's own item, when the answer to a re-login comes through ProcessLogonEvent.
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        // With lock false the guard takes nothing, and the caller must already hold the lock.
        TLockGuard guard(*this, lock);
        if (agentItem && ReLoginRequest) {
            step = 150;
            if (auto e = ReLoginRequest.As<IEnumerator>()) e->First(&result);
            com::ComPtr<IDataItem> item;
            ReLoginRequest.As<IInfoObject>()->Get_InfoItem(item.Put());
            auto source = com::ComPtr<IUnknown>(agentItem).As<IDataItem>();
            if (!item || !source) return FAILURE;
            // A login of its own (not the re-login's answer) starts the
            // re-login afresh: an outcome an earlier re-login left is no
            // cause of what the new session reports.
            if (source.Get() != item.Get()) ReLoginRequest.As<IBaseAutoObject>()->Set_LastError(SUCCESS);
            step = 160;
            // The copy goes through the handle of the source's record, so the two items need not
            // know each other's class.
            uint32_t handle = 0;
            source->Get_APIObject(&handle);
            item->CopyFrom(handle, DataSourceTypes::AgentDetailsData, &result);
            step = 170;
            Log(LogLevels::NormalLog, step, "TMSIClient.CopyToReLoginRequest",
                "Copied. Result: " + Text(result) + ", Lock: " + Flag(lock) + ", ReLoginAgent string: " +
                    ItemToStr(item.Get()));
        }
    } catch (...) {
        RecordException(kErrCopyReLogin, step, "TMSIClient.CopyToReLoginRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Empties the stored agent but leaves the request itself as it is: neither LastError nor
// ReLoginPending changes. With lock false the caller must hold the lock.
ReturnCodes TMSIClient::ResetReLoginObject(bool lock)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TLockGuard guard(*this, lock);
        if (ReLoginRequest) {
            step = 130;
            if (auto e = ReLoginRequest.As<IEnumerator>()) e->First(&result);
            step = 140;
            com::ComPtr<IDataItem> item;
            ReLoginRequest.As<IInfoObject>()->Get_InfoItem(item.Put());
            if (auto base = item.As<IBaseAutoObject>()) base->ResetObject(&result);
        }
    } catch (...) {
        RecordException(kErrResetReLogin, step, "TMSIClient.ResetReLoginObject");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// For callers that do not hold the lock. Code that runs inside the client's event handling sets
// the field directly, as TMSIClientPart::SetReLoginPending does.
void TMSIClient::SetReLoginPending(bool value)
{
    TLockGuard lock(*this);
    ReLoginPending = value;
}

bool TMSIClient::GetReLoginPending()
{
    TLockGuard lock(*this);
    return ReLoginPending;
}

// Sends the stored login again when that has been asked for. FAILURE is also the plain answer when
// there is nothing to do, which is the case in an ordinary cycle.
ReturnCodes TMSIClient::ProcessReLoginRequest()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        // The re-login's own wait runs worker cycles, and so this routine
        // again: a repeat asked for meanwhile (the server's registration
        // record can come twice) must not send a second login on the same
        // session while the first is still out.
        if (reLoginRunning_) return FAILURE;
        com::ComPtr<IRequest> request;
        {
            TLockGuard lock(*this);
            if (!ReLoginPending || !ReLoginRequest) return FAILURE;
            // Lowered before the login is sent, so that a repeat asked for while it runs raises
            // the flag anew and can be told from this one.
            ReLoginPending = false;
            request = ReLoginRequest.As<IRequest>();
            request->Set_RequestSubType(RequestSubTypes::AgentLoginRequest);
        }
        step = 160;
        // Set over the whole wait, in which cycles go on: it holds back a second re-login here and
        // the internal events in ProcessInternalEvent. The handler below lowers it as well, since
        // after an exception both would otherwise stay blocked for good.
        reLoginRunning_ = true;
        result = ProcessInternalRequest(request.Get());
        reLoginRunning_ = false;
        TRequestBase* r = dynamic_cast<TRequestBase*>(request.Get());
        // Evaluated once before and once after the outcome is settled, so the two log lines show
        // LastError as the server left it and as it stays.
        auto line = [&] {
            return "Result: " + Text(result) + ", LastError: " + Text(r ? r->LastError : 0) + ", Processed: " +
                   Flag(r && r->Processed) + ", Waiting: " + Flag(r && r->Waiting() != 0);
        };
        Log(LogLevels::NormalLog, step, "TMSIClient.ProcessReLoginRequest", line());
        step = 170;
        TLockGuard lock(*this);
        // The re-login request's LastError is where the owner reads the
        // cause of a failure the session reports. A re-login that succeeded
        // leaves it at rest, and answers a repeat asked for while it ran; one
        // refused or never answered (the result then ASYNC_CALL_FAILURE)
        // keeps its outcome, so that it is not read as a success; the next
        // login of its own clears it (CopyToReLoginRequest).
        if (r && r->LastError == ONLINE_LOGIN_SUCCESS) {
            ReLoginPending = false;
            r->LastError = SUCCESS;
        }
        Log(LogLevels::ExtraLog, step, "TMSIClient.ProcessReLoginRequest", line());
    } catch (...) {
        reLoginRunning_ = false;
        RecordException(kErrReLogin, step, "TMSIClient.ProcessReLoginRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// ---------------------------------------------------------------- requests

ReturnCodes TMSIClient::ProcessAsyncRequest()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TQuarnAsyncClient::ProcessAsyncRequest();
        step = 120;
        // Held until the end, so that the request cannot be changed by an event between the check,
        // the sending and the post-processing. This is also why the calls below pass false for the
        // lock.
        TLockGuard lock(*this);
        TRequestBase* r = CurrentRequest();
        // Nothing to do, or already answered; both count as success.
        if (!r || r->Processed) return SUCCESS;
        step = 140;
        ReturnCodes handled = FAILURE;
        const bool known = ProcessRequest(r, handled);
        step = 150;
        // Only whether the sub-type is known goes on from here. The handler's own outcome is not
        // used, because a handler that sent its request has already post-processed it in
        // ProcessRequest.
        result = PostProcessAsyncRequest(known, false);
    } catch (...) {
        RecordException(kErrAsyncRequest, step, "TMSIClient.ProcessAsyncRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// The returned value tells whether the sub-type is served at all, and it is true even when the
// handler failed; how the handler fared is in result. The caller must hold the lock.
bool TMSIClient::ProcessRequest(TRequestBase* r, ReturnCodes& result)
{
    const int32_t subType = static_cast<int32_t>(r->RequestSubType);
    // The handlers with a body of their own; the others are rows.
    struct TOwnHandler {
        int32_t SubType;
        const char* Name;
        int32_t ErrorCode;
    };
    // Sub-type, handler name and exception code of the five handlers written out below. The name
    // and the code serve the exception record; the branch itself is chosen by the sub-type, so an
    // entry here needs its branch too, or it would fall into the table's branch without a row.
    static constexpr TOwnHandler kOwn[] = {{1, "ProcessAgentLoginRequest", 10230},
                                           {2, "ProcessConfigurationFetchRequest", 10250},
                                           {7, "ProcessAmendExtSourcePropRequest", 10300},
                                           {5, "ProcessAmendDefaultDetailsRequest", 10280},
                                           {20, "ProcessAmendBHBreakDetailsRequest", 10390}};
    const auto& rows = HandlerRows();
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const THandlerRow& h) { return h.SubType == subType; });
    const auto own = std::find_if(std::begin(kOwn), std::end(kOwn), [&](const TOwnHandler& h) { return h.SubType == subType; });
    // A sub-type no handler serves is answered as such, whether or not there
    // is a session (an InitializeAPIRequest is taken while down).
    if (own == std::end(kOwn) && row == rows.end()) return false;
    // The handler's name and code, as its exception record gives them.
    const char* handler = own != std::end(kOwn) ? own->Name : row->Name;
    const int32_t errorCode = own != std::end(kOwn) ? own->ErrorCode : row->ErrorCode;
    int32_t step = 110;
    try {
        // Thrown inside the block so that it is recorded under the name and code of the handler
        // concerned.
        if (!session_) throw std::runtime_error("No session");
        int32_t invoke = 0;
        std::string debug;
        if (subType == 1) {
            auto item = CurrentItem(r);
            step = 130;
            common::TRequestValues values;
            for (const char* name : {"LoginName", "Password", "DeviceOptions", "LoginType", "AgentUniqueRef"})
                values[name] = ToDataValue(ItemProperty(item.Get(), name));
            r->ResultCode = session_->SendRequest(common::TICDRequest::ClientRemoteLogon, invoke, values);
            // The failure is assumed from the start, and ProcessLogonEvent turns it into a success
            // when the server confirms the login.
            r->LastError = ONLINE_LOGIN_FAILURE;
            step = 140;
            debug = "ProcessAgentLoginRequest: " + ItemToStr(item.Get());
        } else if (subType == 2) {
            auto item = CurrentItem(r);
            step = 130;
            const int32_t cfgType = ItemProperty(item.Get(), "CfgType").I4();
            const com::Variant maxRecords = ItemProperty(item.Get(), "MaxRecords");
            // The answer comes later as events of number 17, which ProcessConfigurationEvent
            // gathers into this request's response.
            r->ResultCode = session_->ICDGetConfigurationInfoEx(
                invoke, cfgType, ToText(ItemProperty(item.Get(), "CfgPReference")),
                ToText(ItemProperty(item.Get(), "CfgSReference")), ToText(ItemProperty(item.Get(), "CfgTReference")),
                maxRecords.I4());
            step = 140;
            debug = "CfgType: " + Text(cfgType) + ", MaxRecords: " + Text(maxRecords.I4());
        } else if (subType == 7) {
            auto item = CurrentItem(r);
            step = 130;
            const std::string name = ToText(ItemProperty(item.Get(), "PropertyName"));
            const std::string data = ToText(ItemProperty(item.Get(), "PropertyData"));
            // One decision for both uses: the value is scrambled for the sending and masked in the
            // debug text, or left plain in both.
            const bool password = IsPasswordProperty(name);
            common::TRequestValues values{
                {"SourceUniqueRef", ToText(ItemProperty(item.Get(), "SourceUniqueRef"))},
                {"PropertyName", name},
                {"PropertyData", password ? common::EncodeText(data, common::kPasswordScrambleKey) : data}};
            r->ResultCode = session_->SendRequest(common::TICDRequest::AmendExtSourceProperty, invoke, values);
            step = 140;
            // A password never reaches the log in clear.
            debug = "PropertyName: " + name + ", PropertyData: " + (password ? std::string("****") : data);
        } else if (subType == 5) {
            auto item = CurrentItem(r);
            step = 130;
            // Every property of the item.
            common::TRequestValues values;
// Expanded once for each property in the table of the interface. The name serves as the property
// read and as the key sent, so a property added to that table is sent without a change here.
#define IZ_DEFAULT_VALUE(Kind, Name, Id, Type) values[#Name] = ToDataValue(ItemProperty(item.Get(), #Name));
            IZ_TABLE_IDefaultDetails(IZ_DEFAULT_VALUE)
#undef IZ_DEFAULT_VALUE
            r->ResultCode = session_->SendRequest(common::TICDRequest::AmendDefaultDetails, invoke, values);
            step = 140;
            debug = "ProcessAmendDefaultDetailsRequest";
        } else if (subType == 20) {
            auto item = CurrentItem(r);
            step = 130;
            // The break and its item, each an item of its own.
            const com::Variant breakValue = ItemProperty(item.Get(), "BHBreakDataItem");
            const com::Variant breakItemValue = ItemProperty(item.Get(), "BHBreakItemDataItem");
            // Plain pointers taken from the two variants, which stay in scope until the debug text
            // has been built from the same items.
            IUnknown* brk = breakValue.Unknown();
            IUnknown* brkItem = breakItemValue.Unknown();
            if (!brk || !brkItem) throw std::runtime_error("Break details without break or item");
            // The values of both items go into one record. This works because no name occurs in
            // both lists; a name added to both would let the second item overwrite the first.
            common::TRequestValues values;
            for (const char* name : {"BHUniqueRef", "DayType", "DayDesc", "QueueUniqueRef"})
                values[name] = ToDataValue(ItemProperty(brk, name));
            for (const char* name :
                 {"BHIUniqueRef", "ReasonUniqueRef", "BreakDate", "FromTime", "ToTime", "DestinationType", "Destination"})
                values[name] = ToDataValue(ItemProperty(brkItem, name));
            r->ResultCode = session_->SendRequest(common::TICDRequest::AmendBusinessHours, invoke, values);
            step = 140;
            debug = "QueueUniqueRef: " + ToText(ItemProperty(brk, "QueueUniqueRef")) + ", DayType: " +
                    ToText(ItemProperty(brk, "DayType")) + ", DestinationType: " +
                    ToText(ItemProperty(brkItem, "DestinationType")) + ", Destination: " +
                    ToText(ItemProperty(brkItem, "Destination"));
        } else {
            auto item = CurrentItem(r);
            step = 130;
            common::TRequestValues values;
            // Sub-type 32, for instance, reads DeviceUniqueRef from the item, sends it with
            // DeleteSystemDevice, and for a reference of 15 logs "DeviceUniqueRef: 15".
            for (const char* name : row->Values) values[name] = ToDataValue(ItemProperty(item.Get(), name));
            r->ResultCode = session_->SendRequest(row->Record, invoke, values);
            // As with the login, the failure is assumed until ProcessLogonEvent sees the agent
            // logged off.
            if (subType == 27) r->LastError = ONLINE_LOGOUT_FAILURE;
            step = 140;
            // These properties are read after the request has been sent and need not be among the
            // values sent, as QueueType of sub-type 9 shows. They must still exist on the item,
            // since ItemProperty throws for an unknown name.
            for (const auto& [label, name] : row->Debug) {
                debug += label;
                if (name) debug += ToText(ItemProperty(item.Get(), name));
            }
            // The row of this sub-type has a label without a property, and the item's own text
            // completes it.
            if (subType == 6) debug += ItemToStr(item.Get());
        }
        // Hands on the invoke number the session call filled in, with the text for the log. The
        // lock argument is false because ProcessAsyncRequest holds the lock.
        result = PostProcessAsyncRequest(invoke, debug, false);
    } catch (...) {
        RecordException(errorCode, step, std::string("TMSIClient.") + handler);
        result = EXCEPTION_ERROR;
    }
    return true;
}

// Handles one event of a configuration answer: the start is logged, each record is added to the
// current request, and the end completes it. A fetch of two queues, for example, brings 100, then
// 3 twice, then 101.
ReturnCodes TMSIClient::ProcessConfigurationEvent()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        const int32_t kind = session_->Props().EventType;
        const int32_t invoke = session_->Props().InvokeIdentifier;
        Log(LogLevels::ExtraLog, step, "TMSIClient.ProcessConfigurationEvent",
            "EventType: " + Text(kind) + ", InvokeID: " + Text(invoke));
        TRequestBase* r = CurrentRequest();
        // Records that arrive when no request is current have nowhere to go and are dropped.
        if (!r) return FAILURE;
        step = 120;
        if (kind == kConfigurationStart) {
            Log(LogLevels::NormalLog, step, "TMSIClient.ProcessConfigurationEvent",
                "Configuration start. EventType: 100, InvokeID: " + Text(invoke) + ", Obj string: " + r->ToStr());
            return SUCCESS;
        }
        if (kind == kConfigurationEnd) {
            int32_t count = 0;
            com::ComPtr<IResponse> response;
            r->Get_Response(response.Put());
            // Counts what the request has gathered, for the log line alone; the count stays 0 when
            // the response cannot be enumerated.
            if (auto e = response.As<IEnumerator>()) e->Get_Count(&count);
            Log(LogLevels::NormalLog, step, "TMSIClient.ProcessConfigurationEvent",
                "Configuration end. EventType: 101, InvokeID: " + Text(invoke) + ", Count: " + Text(count) +
                    ", Obj string: " + r->ToStr());
            // This is what ends the wait for the answer, so it must come after the last record has
            // been taken over.
            return ProcessSignalEvent(kConfigurationEnd, invoke, true);
        }
        const DataSourceTypes source = KindOfConfigurationRecord(kind);
        if (source == DataSourceTypes::UnknownDataSourceType) return FAILURE;
        step = 130;
        uint32_t handle = 0;
        // The returned reference has to live until ProcessNewInfo is done; without it the handle
        // would no longer lead to a record.
        auto keep = NativeCopyOf(session_->EventObject(), handle);
        if (handle == 0) return FAILURE;
        r->ProcessNewInfo(handle, source, &result);
    } catch (...) {
        RecordException(kErrConfigurationEvent, step, "TMSIClient.ProcessConfigurationEvent");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Fetches the environment property VERSION of TAVIK with a configuration request of its own and
// stores its value as a setting. If anything on the way fails, the value "6" is stored instead.
// The returned code still tells what went wrong, even when the default was stored well.
ReturnCodes TMSIClient::ProcessSetTavikVerEnvSettingEvent(TBaseObject* sender)
{
    // Every line names the sender, when there is one.
    const std::string from = sender ? std::string(", Sender: ") + sender->ClassName() : std::string();
    ReturnCodes result = NO_RECORDS_FOUND;
    ReturnCodes lastError = SUCCESS;
    int32_t step = 101;
    try {
        step = 110;
        auto request = CoConfigurationRequest::Create();
        auto base = request.As<IRequest>();
        base->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
        com::ComPtr<IConfiguration> cfg;
        request->Get_RequestItem(cfg.Put());
        if (!cfg) throw std::runtime_error("No configuration item");
        // The fetch is narrowed to one property: TAVIK as the first reference, VERSION as the
        // second, and one record at most.
        cfg->Set_CfgType(ICDConfigurationType::EnvironmentPropConfiguration);
        cfg->Set_CfgPReference("TAVIK");
        cfg->Set_CfgSReference("VERSION");
        cfg->Set_MaxRecords(1);
        step = 150;
        const ReturnCodes answer = ProcessInternalRequest(base.Get());
        request.As<IBaseAutoObject>()->Get_LastError(&lastError);
        // Both have to be good: the first says whether the request was carried through, the second
        // how it was answered.
        if (answer != SUCCESS || lastError != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TMSIClient.ProcessSetTavikVerEnvSettingEvent",
                "Failed. Result: " + Text(answer) + ", LastError: " + Text(lastError) + from);
            result = FAILURE;
        } else {
            step = 160;
            com::ComPtr<IResponse> response;
            base->Get_Response(response.Put());
            auto items = response.As<IEnumerator>();
            if (!items) throw std::runtime_error("No response");
            int32_t count = 0;
            items->Get_Count(&count);
            Log(LogLevels::NormalLog, 170, "TMSIClient.ProcessSetTavikVerEnvSettingEvent",
                "Matching props count: " + Text(count) + from);
            ReturnCodes moved = FAILURE;
            // Brings the enumeration back to its start, so that the loop looks at the records from
            // the beginning.
            items->Reset(&moved);
            step = 190;
            com::ComPtr<IUnknown> match;
            for (;;) {
                items->Next(&moved);
                if (moved != SUCCESS) break;
                com::ComPtr<ICollectionItem> current;
                items->Get_CurrentItem(current.Put());
                com::ComPtr<IUnknown> item;
                if (current) current->Get_Item(item.Put());
                // The name is checked although the fetch asked for it, so a record of another
                // property is passed over. Letter case does not matter, and the first match ends
                // the search.
                if (item && SameText(ToText(ItemProperty(item.Get(), "PropertyName")), "VERSION")) {
                    match = item;
                    break;
                }
            }
            if (!match) {
                result = NO_RECORDS_FOUND;
                Log(LogLevels::CriticalLog, 210, "TMSIClient.ProcessSetTavikVerEnvSettingEvent",
                    "No matching records. Result: 19, LastError: " + Text(lastError) + from);
            } else {
                step = 220;
                const std::string data = ToText(ItemProperty(match.Get(), "PropertyData"));
                // An empty value is treated like a missing one, so the setting gets the default
                // rather than an empty text.
                if (data.empty()) {
                    result = NO_ITEMS;
                    Log(LogLevels::CriticalLog, step, "TMSIClient.ProcessSetTavikVerEnvSettingEvent",
                        "Value not assigned. Result: 41, LastError: " + Text(lastError) + ", PropertyData: " + from);
                } else {
                    step = 230;
                    // The outcome of the storing becomes the result, so a failed write also leads
                    // to the default below.
                    SetStringEnvSetting(kTavikVersionSetting, data, &result);
                    Log(LogLevels::NormalLog, step, "TMSIClient.ProcessSetTavikVerEnvSettingEvent",
                        "Result: " + Text(result) + ", LastError: " + Text(lastError) + ", PropertyData: " + data + from);
                }
            }
        }
    } catch (...) {
        RecordException(kErrTavikVersion, step, "TMSIClient.ProcessSetTavikVerEnvSettingEvent");
        result = EXCEPTION_ERROR;
    }
    // A block of its own, so that the default is still tried after an exception in the part above.
    try {
        if (result != SUCCESS) {
            ReturnCodes set = FAILURE;
            SetStringEnvSetting(kTavikVersionSetting, "6", &set);
            Log(LogLevels::CriticalLog, 240, "TMSIClient.ProcessSetTavikVerEnvSettingEvent",
                "Failed. Setting default. Default : 6, Result: " + Text(set) + ", LastResult: " + Text(result) + from);
        }
    } catch (...) {
        RecordException(kErrTavikVersion, 240, "TMSIClient.ProcessSetTavikVerEnvSettingEvent");
    }
    // Releases a thread waiting for the start-up on each path, whether the version was found or
    // the default was used.
    SignalAPIInitWait();
    return result;
}

// ------------------------------------------------------------------- slot

TMSIClientPart::TMSIClientPart() : client_(TBaseInterfacedObject::Create<TMSIClient>()) {}

// Does nothing further when Stop has already been called, as stopped_ is then set.
TMSIClientPart::~TMSIClientPart() { Stop(); }

void TMSIClientPart::SetAPIInitWait(TWaitEvent* wait)
{
    if (!client_) return;
    // Taken because the client may already be running and signal this event while it is being
    // exchanged.
    client_->LockWrite();
    client_->APIInitWait = com::ComPtr<TWaitEvent>(wait);
    client_->UnlockWrite();
}

void TMSIClientPart::Resume()
{
    if (client_) client_->Resume();
}

void TMSIClientPart::Stop()
{
    if (!client_ || stopped_) return;
    // Set before the shutdown begins, so that from here Up answers false and ExecuteRequest
    // refuses, and a second Stop returns at once.
    stopped_ = true;
    ReturnCodes ignored = FAILURE;
    client_->FinalizeObject(&ignored);
}

// Leaves the number for the worker, whose next free cycle takes it up in ProcessInternalEvent. The
// argument true makes the client take its lock; SetInternalEventUnlocked is for callers that
// already hold it.
void TMSIClientPart::SetInternalEvent(int32_t number)
{
    if (client_) client_->Set_InternalEvent(true, number);
}

bool TMSIClientPart::Up()
{
    if (!client_ || stopped_) return false;
    // The check is made under the lock, so that it does not fall between two flag changes of a
    // start-up or a shutdown.
    client_->LockWrite();
    const bool up = client_->CheckAPIInitialized() == SUCCESS;
    client_->UnlockWrite();
    return up;
}

ReturnCodes TMSIClientPart::ExecuteRequest(IRequest* request)
{
    // A part without a client, or one already stopped, refuses with EXCEPTION_ERROR and does not
    // pass the request on.
    return client_ && !stopped_ ? client_->ExecuteRequest(request) : EXCEPTION_ERROR;
}

void TMSIClientPart::SetOnClientEvent(TExecutionController::TSystemEvent handler)
{
    if (!client_) return;
    client_->LockWrite();
    // An empty handler must be stored as empty and not wrapped. A wrapper round it would look like
    // a set handler: ProcessInternalEvent would take the event and clear it, and the call would
    // then throw.
    if (handler)
        client_->OnClientEvent = [handler = std::move(handler)](TMSIClient* sender, uint8_t kind, int32_t event) {
            // The controller's handler gets the sender's class name in place of the object, so it
            // does not depend on the client's type.
            return handler(sender ? sender->ClassName() : nullptr, kind, event);
        };
    else
        client_->OnClientEvent = nullptr;
    client_->UnlockWrite();
}

// Takes the first item of the login and lets the client copy it under its lock. A request that
// yields no item passes null on, which the client answers with FAILURE.
ReturnCodes TMSIClientPart::CopyToReLoginRequest(IRequest* login)
{
    if (!client_ || !login) return FAILURE;
    ReturnCodes rc = FAILURE;
    if (auto e = com::ComPtr<IRequest>(login).As<IEnumerator>()) e->First(&rc);
    com::ComPtr<IDataItem> item;
    if (auto info = com::ComPtr<IRequest>(login).As<IInfoObject>()) info->Get_InfoItem(item.Put());
    return client_->CopyToReLoginRequest(item.Get(), true);
}

bool TMSIClientPart::Connected() { return client_ && client_->TAsyncClient::Connected; }

// The cause of a failure, as the owner sees it. SUCCESS means at rest, or no re-login request at
// all; a refused re-login leaves its outcome here, and ProcessServerStatus sets
// ONLINE_LOGOUT_SUCCESS for the time of its event.
ReturnCodes TMSIClientPart::ReLoginLastError()
{
    ReturnCodes last = SUCCESS;
    if (client_ && client_->ReLoginRequest)
        if (auto base = client_->ReLoginRequest.As<IBaseAutoObject>()) base->Get_LastError(&last);
    return last;
}

// Either pointer may be null when the caller does not need that value. True means that an item was
// there, not that its texts are filled. A property that cannot be read throws, and this method
// passes the exception on.
bool TMSIClientPart::ReLoginAgent(std::string* agentUniqueRef, std::string* fullName)
{
    if (!client_ || !client_->ReLoginRequest) return false;
    com::ComPtr<IDataItem> item;
    client_->ReLoginRequest.As<IInfoObject>()->Get_InfoItem(item.Put());
    if (!item) return false;
    if (agentUniqueRef) *agentUniqueRef = ToText(ItemProperty(item.Get(), "AgentUniqueRef"));
    if (fullName) *fullName = ToText(ItemProperty(item.Get(), "FullName"));
    return true;
}

// Reads the object of the event the session holds at this moment, so it describes the event being
// handled and should be called from within that handling. It returns false, with the record
// untouched, when the object is not session information.
bool TMSIClientPart::EventLogonRecord(TLogonRecord* record)
{
    if (!client_ || !client_->Session() || !record) return false;
    const auto* info = std::get_if<const common::TICDSessionInformation*>(&client_->Session()->EventObject());
    if (!info || !*info) return false;
    record->ClassName = "TICDSessionInformation";
    record->LoggedOn = (*info)->LoggedOn != 0;
    record->Status = (*info)->Status;
    record->AgentUniqueRef = (*info)->AgentReference;
    record->FullName = (*info)->FullName;
    return true;
}

void TMSIClientPart::SetReLoginPending(bool value)
{
    // Called inside the client's own event handling, which holds its lock.
    if (client_) client_->ReLoginPending = value;
}

// Takes the client's lock itself, unlike SetReLoginPending and SetInternalEventUnlocked, which
// leave that to the caller.
void TMSIClientPart::ResetReLoginObject()
{
    if (client_) client_->ResetReLoginObject(true);
}

// For callers inside the client's event handling, where the lock is already held; the argument
// false keeps the client from taking it again.
void TMSIClientPart::SetInternalEventUnlocked(int32_t value)
{
    if (client_) client_->Set_InternalEvent(false, value);
}

}  // namespace admin
