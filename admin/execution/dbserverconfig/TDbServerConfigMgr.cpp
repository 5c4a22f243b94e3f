/*
 * Loads and saves the two registry keys that hold the database-server settings, and stops and
 * restarts services around a database repair. Requests enter through ExecuteRequest, where load
 * and save go to the registry client with passwords converted on the way, while connection test
 * and repair go to the offline database client. Repair states arrive by a callback from that
 * client; the service states recorded when a repair begins are kept in two fields and decide what
 * is started when it ends. The service steps pass failure on through LastError, so its value
 * matters between calls. The wiring must be in place before InitializeObject runs.
 */
#include "admin/execution/dbserverconfig/TDbServerConfigMgr.h"

#include "admin/configpath/offline/TDbServerClient.h"
#include "admin/execution/ServerRequests.h"
#include "common/platform/TRegistry.h"
#include "common/protocol/Security.h"

#include <set>
#include <string>
#include <vector>

namespace admin {

namespace {

// One number for each method that catches exceptions; it goes to RecordException together with the
// method's current step, so the pair tells both the method and how far it had got. ControlService
// has none because its exceptions rise to the caller's handler.
constexpr int32_t kDscErrInitialize = 10050;
constexpr int32_t kDscErrInitializeObject = 10060;
constexpr int32_t kDscErrFinalizeObject = 10070;
constexpr int32_t kDscErrExecuteRequest = 10080;
constexpr int32_t kDscErrEvent = 10200;
constexpr int32_t kDscErrLoad = 10210;
constexpr int32_t kDscErrSave = 10220;
constexpr int32_t kDscErrPasswords = 10230;
constexpr int32_t kDscErrRepairState = 10240;
constexpr int32_t kDscErrUpdate = 10250;
constexpr int32_t kDscErrStop = 10260;
constexpr int32_t kDscErrRestore = 10270;

// A service state, whereas the three numbers below are actions. State 4 and start action 4 belong
// to different enumerations and must not be exchanged.
constexpr int32_t kServiceRunning = 4;
constexpr int32_t kStartServiceAction = 4;
constexpr int32_t kStopServiceAction = 5;
constexpr int32_t kServiceStatusAction = 6;

// The index in this array is the key's position as KeyPosition returns it, and the loops over it
// use a fixed bound of 2. A further key needs those bounds, the item count in the load and the
// limit in ValidSave changed with it.
const char* const kKeys[2] = {TDbServerConfigMgr::kConfigurationKey, TDbServerConfigMgr::kLoggingKey};

std::string Str(int64_t value) { return std::to_string(value); }

// Folds A to Z only and leaves other bytes as they are, so the comparisons do not depend on the
// locale.
std::string Lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

com::ComPtr<ICollection> ItemsOf(IRequest* request) { return com::ComPtr<IRequest>(request).As<ICollection>(); }

// The return code of GetItem is dropped; callers see a failed fetch only through the pointer.
com::ComPtr<IUnknown> ItemAt(ICollection* collection, int32_t i)
{
    com::ComPtr<IUnknown> item;
    ReturnCodes rc = FAILURE;
    collection->GetItem(i, item.Put(), &rc);
    return item;
}

int32_t CountOf(ICollection* collection)
{
    int32_t n = 0;
    if (collection) collection->Get_Count(&n);
    return n;
}

com::ComPtr<ICollection> ValuesOf(IRegistryKey* key)
{
    com::ComPtr<ICollection> values;
    key->Get_Values(values.Put());
    return values;
}

// A request that does not offer IBaseAutoObject reads as SUCCESS, so this alone does not prove
// that a call went well; ControlService therefore looks at the manager's return code too.
ReturnCodes LastErrorOf(IRequest* request)
{
    ReturnCodes last = SUCCESS;
    if (auto base = com::ComPtr<IRequest>(request).As<IBaseAutoObject>()) base->Get_LastError(&last);
    return last;
}

RequestSubTypes SubTypeOf(IRequest* request)
{
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    request->Get_RequestSubType(&subType);
    return subType;
}

// "Request subtype not supported. RequestType: t, RequestSubType: s,
// RequestObj.LastError: 14".
std::string Unsupported(IRequest* request)
{
    RequestTypes type = RequestTypes::UnknownRequestType;
    request->Get_RequestType(&type);
    return "Request subtype not supported. RequestType: " + Str(static_cast<int32_t>(type)) +
           ", RequestSubType: " + Str(static_cast<int32_t>(SubTypeOf(request))) +
           ", RequestObj.LastError: " + Str(LastErrorOf(request));
}

// Used for log text; Processed is written as -1 for true and 0 for false, the way a VARIANT_BOOL
// holds them.
std::string Describe(IRequest* request, ReturnCodes rc)
{
    RequestTypes type = RequestTypes::UnknownRequestType;
    request->Get_RequestType(&type);
    VARIANT_BOOL processed = 0;
    request->Get_Processed(&processed);
    return "RequestType: " + Str(static_cast<int32_t>(type)) +
           ", RequestSubType: " + Str(static_cast<int32_t>(SubTypeOf(request))) +
           ", Processed: " + Str(processed ? -1 : 0) + ", Result: " + Str(rc) +
           ", LastError: " + Str(LastErrorOf(request));
}

}  // namespace

// Compares without regard to case and accepts one leading backslash, since a key may be named with
// or without it. Both spellings of the first key give 0; a name with two leading backslashes, an
// empty name or any other key gives -1, which callers treat as not allowed or skip.
int TDbServerConfigMgr::KeyPosition(const std::string& name)
{
    std::string wanted = Lower(name);
    if (!wanted.empty() && wanted.front() == '\\') wanted.erase(0, 1);
    for (int i = 0; i < 2; ++i)
        if (wanted == Lower(kKeys[i])) return i;
    return -1;
}

// Clears the client and the server manager callback, so it has to run before the controller wires
// them; run afterwards it would drop the wiring.
void TDbServerConfigMgr::Initialize()
{
    try {
        TAPIMgrBase::Initialize();
        RegistryClient.Reset();
        DbServerClient = nullptr;
        ServerMgr = nullptr;
        ServerStatus = 0;
        DirectoryServiceStatus = 0;
        // Wired by the controller before it is initialised.
        AutoInitialize = false;
    } catch (...) {
        RecordException(kDscErrInitialize, 101, "TDbServerConfigMgr.Initialize");
    }
}

// The outcome travels in RetVal, which may be null; the HRESULT is S_OK even after an exception.
HRESULT TDbServerConfigMgr::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        RegistryClient = TBaseInterfacedObject::Create<TRegistryClient>();
        step = 110;
        if (RegistryClient) RegistryClient->SetOwnerHandle(NativeObject());
        step = 120;
        // The handler is attached only when the wired client really is a TDbServerClient; with
        // another or no client, repair states never reach this object. The lambda holds a bare
        // this, so the manager has to outlive the client's use of it.
        if (auto* client = dynamic_cast<TDbServerClient*>(DbServerClient))
            client->SetOnDBServerConfigEvent([this](int32_t code) { return DBServerConfigEvent(code); });
        step = 130;
        TAPIMgrBase::InitializeObject(&rc);
    } catch (...) {
        RecordException(kDscErrInitializeObject, step, "TDbServerConfigMgr.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Once the registry client is gone, ExecuteRequest answers API_NOT_INITIALIZED, for requests meant
// for the database client as well.
HRESULT TDbServerConfigMgr::FinalizeObject(ReturnCodes* RetVal)
{
    try {
        // The offline client is stopped and freed before its managers, so
        // its handler is not taken back here.
        RegistryClient.Reset();
    } catch (...) {
        RecordException(kDscErrFinalizeObject, 101, "TDbServerConfigMgr.FinalizeObject");
    }
    return TAPIMgrBase::FinalizeObject(RetVal);
}

// Works in two stages linked by the request's LastError. A subtype the registry stage does not
// know is marked REQUEST_SUBTYPE_NOT_SUPPORTED, and that mark opens the database stage. A
// connection test, for example, is first marked, then found by the second check and handed to
// DbServerClient, whose result is returned. A subtype neither stage knows keeps the mark and
// returns FAILURE.
ReturnCodes TDbServerConfigMgr::ExecuteRequest(IRequest* request)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        Log(LogLevels::DebugLog, step, "TDbServerConfigMgr.ExecuteRequest", "ExecuteRequest");
        step = 110;
        if (!request) return FAILURE;
        // Checked ahead of any routing, so without a working registry client connection test and
        // repair are refused too.
        if (!RegistryClient || !RegistryClient->APIInitialized) {
            step = 150;
            AssignErrorCode(request, API_NOT_INITIALIZED, -1);
            Log(LogLevels::CriticalLog, step, "TDbServerConfigMgr.ExecuteRequest",
                "Regsitry API not initiailized. " + Describe(request, rc));
            return rc;
        }
        step = 120;
        Log(LogLevels::GeneralLog, step, "TDbServerConfigMgr.ExecuteRequest", "Executing through Registry");
        step = 130;
        const RequestSubTypes subType = SubTypeOf(request);
        if (subType == RequestSubTypes::LoadRegistryKeysRequest) {
            rc = static_cast<ReturnCodes>(ProcessLoadRegistryKeysRequest(request));
        } else if (subType == RequestSubTypes::SaveRegistryKeysRequest) {
            rc = static_cast<ReturnCodes>(ProcessSaveRegistryKeysRequest(request));
        } else {
            step = 140;
            AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
            Log(LogLevels::FailuresLog, step, "TDbServerConfigMgr.ExecuteRequest", Unsupported(request));
        }
        step = 160;
        // Reads the error from the request rather than remembering the branch taken, so a load or
        // save that the registry client itself marked this way also comes in here. It is not
        // passed to the database client, because the subtype is tested again.
        if (LastErrorOf(request) == REQUEST_SUBTYPE_NOT_SUPPORTED) {
            step = 170;
            Log(LogLevels::GeneralLog, step, "TDbServerConfigMgr.ExecuteRequest", "Executing through DB");
            if ((subType == RequestSubTypes::ConnectionTestRequest || subType == RequestSubTypes::RepairRequest) &&
                DbServerClient) {
                rc = DbServerClient->ExecuteRequest(request);
            } else {
                step = 180;
                AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
                Log(LogLevels::CriticalLog, step, "TDbServerConfigMgr.ExecuteRequest", Unsupported(request));
            }
        }
        return rc;
    } catch (...) {
        RecordException(kDscErrExecuteRequest, step, "TDbServerConfigMgr.ExecuteRequest");
        return EXCEPTION_ERROR;
    }
}

// Whatever items the caller put in are discarded: the request is emptied and refilled with the two
// fixed keys, so a load cannot be pointed at another part of the registry.
int32_t TDbServerConfigMgr::ProcessLoadRegistryKeysRequest(IRequest* request)
{
    int32_t result = FAILURE;
    int32_t step = 110;
    try {
        auto items = ItemsOf(request);
        step = 140;
        ReturnCodes rc = FAILURE;
        items->Clear(&rc);
        step = 150;
        com::ComPtr<IRequest>(request).As<IInfoObject>()->AddInfoItems(2, &rc);
        step = 170;
        const int32_t count = CountOf(items.Get());
        // Bounded by the items actually present as well as by 2, so neither the collection nor
        // kKeys is read past its end.
        for (int32_t i = 0; i < count && i < 2; ++i) {
            step = 190;
            auto key = ItemAt(items.Get(), i).As<IRegistryKey>();
            key->Set_Name(kKeys[i]);
            key->Set_CanCreate(com::ToVariantBool(false));
            key->Set_RootKey(RegistryRootKeys::HKEYLocalMachine);
            Log(LogLevels::ExtraLog, step, "TDbServerConfigMgr.ProcessLoadRegistryKeysRequest",
                "Counter: " + Str(i) + ", Name: " + kKeys[i] + ", CanCreate: 0, RootKey: 3");
        }
        step = 230;
        result = RegistryClient->ExecuteRequest(request);
        Log(LogLevels::ExtraLog, step, "TDbServerConfigMgr.ProcessLoadRegistryKeysRequest",
            "Count: " + Str(count) + ", Result: " + Str(result));
        if (result == SUCCESS) {
            step = 240;
            // Swaps the stored passwords for the placeholder before the caller gets the request.
            // Its result becomes that of the load, so a failure here is not reported as success.
            result = ProcessPasswords(request, 0);
        }
        Log(LogLevels::DebugLog, step, "TDbServerConfigMgr.ProcessLoadRegistryKeysRequest", "Result: " + Str(result));
        return result;
    } catch (...) {
        RecordException(kDscErrLoad, step, "TDbServerConfigMgr.ProcessLoadRegistryKeysRequest");
        return EXCEPTION_ERROR;
    }
}

// Accepts one or two items, each a different allowed key under HKEYLocalMachine without sub-keys.
// The first breach ends the check and puts its reason in why, which stays untouched when the
// request passes.
bool TDbServerConfigMgr::ValidSave(IRequest* request, std::string& why)
{
    auto items = ItemsOf(request);
    const int32_t count = CountOf(items.Get());
    if (count < 1 || count > 2) {
        why = "Key count: " + Str(count);
        return false;
    }
    std::set<int> seen;
    for (int32_t i = 0; i < count; ++i) {
        auto key = ItemAt(items.Get(), i).As<IRegistryKey>();
        if (!key) {
            why = "Item " + Str(i) + " is no key";
            return false;
        }
        std::string name;
        key->Get_Name(&name);
        const int position = KeyPosition(name);
        // The set holds positions, not names, so one key sent twice in different spellings is
        // caught: with and without the leading backslash both give 0, and the second insert fails.
        if (position < 0 || !seen.insert(position).second) {
            why = "Key not allowed: " + name;
            return false;
        }
        RegistryRootKeys root = RegistryRootKeys::UnknownRootKey;
        key->Get_RootKey(&root);
        com::ComPtr<ICollection> subKeys;
        key->Get_SubKeys(subKeys.Put());
        if (root != RegistryRootKeys::HKEYLocalMachine || CountOf(subKeys.Get()) != 0) {
            why = "Key root or sub-keys not allowed: " + name;
            return false;
        }
        auto values = ValuesOf(key.Get());
        for (int32_t v = 0; v < CountOf(values.Get()); ++v) {
            auto prop = ItemAt(values.Get(), v).As<IProperty>();
            std::string valueName;
            if (prop) prop->Get_PropertyName(&valueName);
            // ProcessPasswords skips a password that is not a string property, so without this
            // test such a value would go on to the registry unencoded.
            if (Lower(valueName) == "password" && !ItemAt(values.Get(), v).As<IStringProperty>()) {
                why = "Password of key " + name + " is no text";
                return false;
            }
        }
    }
    return true;
}

// Runs in a fixed order: check, turn passwords into their stored form, write, then put the
// placeholder back. If the conversion fails nothing is written, but the last pass still runs; its
// own result is dropped so that the caller gets the result of the conversion or the write.
int32_t TDbServerConfigMgr::ProcessSaveRegistryKeysRequest(IRequest* request)
{
    int32_t result = FAILURE;
    int32_t step = 101;
    try {
        std::string why;
        if (!ValidSave(request, why)) {
            // Nothing is written: only the database keys go through here.
            AssignErrorCode(request, INVALID_REQUEST, -1);
            Log(LogLevels::CriticalLog, step, "TDbServerConfigMgr.ProcessSaveRegistryKeysRequest",
                "Invalid save request. " + why);
            return FAILURE;
        }
        result = ProcessPasswords(request, 1);
        Log(LogLevels::DebugLog, step, "TDbServerConfigMgr.ProcessSaveRegistryKeysRequest", "Result: " + Str(result));
        if (result == SUCCESS) {
            step = 110;
            result = RegistryClient->ExecuteRequest(request);
            Log(LogLevels::ExtraLog, step, "TDbServerConfigMgr.ProcessSaveRegistryKeysRequest",
                "Result: " + Str(result));
        }
        // Whatever happened, the request keeps no stored form of a password.
        ProcessPasswords(request, 2);
        return result;
    } catch (...) {
        RecordException(kDscErrSave, step, "TDbServerConfigMgr.ProcessSaveRegistryKeysRequest");
        return EXCEPTION_ERROR;
    }
}

// processType tells the direction: 0 after a load and 2 after a save replace a password by the
// placeholder, 1 before a save produces the stored form. Saving "abc" thus goes from "abc" to its
// encoded text, is written, and comes back as the placeholder. Keys and values that do not concern
// it are passed over, so SUCCESS does not mean a password was found.
int32_t TDbServerConfigMgr::ProcessPasswords(IRequest* request, uint8_t processType)
{
    int32_t step = 140;
    try {
        auto items = ItemsOf(request);
        step = 150;
        const int32_t count = CountOf(items.Get());
        for (int32_t i = 0; i < count; ++i) {
            step = 160;
            ReturnCodes got = FAILURE;
            com::ComPtr<IUnknown> entry;
            items->GetItem(i, entry.Put(), &got);
            auto key = entry.As<IRegistryKey>();
            if (!key) continue;
            std::string name;
            key->Get_Name(&name);
            const int position = KeyPosition(name);
            // The log lines built here and below carry names, types and results but not the value,
            // and should stay that way because the value may be a password.
            const std::string keyLine = "Processing key, Name(Req): " + name +
                                        ", Name(List): " + (position >= 0 ? kKeys[position] : "") +
                                        ", ProcessType: " + Str(processType) + ", Result: " + Str(got);
            Log(LogLevels::GeneralLog, step, "TDbServerConfigMgr.ProcessPasswords", keyLine);
            if (position < 0) continue;
            step = 180;
            auto values = ValuesOf(key.Get());
            Log(LogLevels::ExtraLog, step, "TDbServerConfigMgr.ProcessPasswords",
                keyLine + ", Values: " + Str(CountOf(values.Get())));
            for (int32_t v = 0; v < CountOf(values.Get()); ++v) {
                step = 200;
                auto unknown = ItemAt(values.Get(), v);
                auto prop = unknown.As<IProperty>();
                if (!prop) continue;
                std::string valueName;
                prop->Get_PropertyName(&valueName);
                DataTypes type = DataTypes::UnknownDataType;
                prop->Get_PropertyType(&type);
                const std::string fields = "Name: " + valueName + ", Type: " + Str(static_cast<int32_t>(type)) +
                                           ", ProcessType: " + Str(processType) + ", Key name(Req): " + name +
                                           ", Key name(List): " + kKeys[position];
                Log(LogLevels::ExtraLog, step, "TDbServerConfigMgr.ProcessPasswords", "Processing value, " + fields);
                if (Lower(valueName) != "password") continue;
                auto text = unknown.As<IStringProperty>();
                if (!text) {
                    Log(LogLevels::CriticalLog, step, "TDbServerConfigMgr.ProcessPasswords",
                        "UNEXPECTED KEY VALUE TYPE, " + fields);
                    continue;
                }
                step = 230;
                Log(LogLevels::DebugLog, step, "TDbServerConfigMgr.ProcessPasswords", "Processing..., " + fields);
                step = 240;
                std::string value;
                text->Get_PropertyValue(&value);
                if (processType == 0 || processType == 2) {
                    // Only whether one is set.
                    text->Set_PropertyValue(value.empty() ? "" : kPasswordShown);
                } else if (value == kPasswordShown) {
                    // Unchanged: the stored form goes back as it is.
                    std::string stored;
                    // Opened without creating the key. If it does not open, stored remains empty
                    // and an empty password is what gets written.
                    common::TRegistry registry;
                    if (registry.OpenKey(std::string("\\") + kKeys[position], false))
                        registry.ReadString(valueName, stored);
                    text->Set_PropertyValue(stored);
                } else {
                    // Only newly typed text arrives here; the stored form read above must not, or
                    // it would be encoded twice.
                    text->Set_PropertyValue(common::EncodeText(value, common::kPasswordScrambleKey));
                }
            }
        }
        Log(LogLevels::NormalLog, step, "TDbServerConfigMgr.ProcessPasswords", "Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(kDscErrPasswords, step, "TDbServerConfigMgr.ProcessPasswords");
        return EXCEPTION_ERROR;
    }
}

// The errors are cleared first because the service steps judge success by LastError, and a
// leftover from an earlier request would look like a failure. They are cleared again at the end,
// after ProcessDBRepairStateEvent has passed them to the client. Event codes other than 1 return
// FAILURE and do nothing.
int32_t TDbServerConfigMgr::DBServerConfigEvent(int32_t eventCode)
{
    try {
        AssignOwnErrors(0, -1, "");
        int32_t result = FAILURE;
        if (eventCode == 1) result = ProcessDBRepairStateEvent();
        AssignOwnErrors(0, -1, "");
        return result;
    } catch (...) {
        RecordException(kDscErrEvent, 101, "TDbServerConfigMgr.DBServerConfigEvent");
        return EXCEPTION_ERROR;
    }
}

// State 1 stops the services and state 3 brings them back; other states, and a missing client
// counted as 0, return FAILURE without touching a service.
int32_t TDbServerConfigMgr::ProcessDBRepairStateEvent()
{
    int32_t step = 110;
    try {
        auto* client = dynamic_cast<TDbServerClient*>(DbServerClient);
        int32_t result = FAILURE;
        const int32_t state = client ? client->RepairState() : 0;
        if (state == 1) result = StopServers();
        else if (state == 3) result = RestoreServerStatuses();
        step = 120;
        // Has to happen before returning, since DBServerConfigEvent wipes these fields next and
        // the client would not learn why a service step failed.
        if (client) client->AssignOwnErrors(LastError, ErrorCode, ErrorString);
        return result;
    } catch (...) {
        RecordException(kDscErrRepairState, step, "TDbServerConfigMgr.ProcessDBRepairStateEvent");
        return EXCEPTION_ERROR;
    }
}

// Sends one action for server type 1 (the server) or 2 (the directory service) and returns the
// resulting state, or FAILURE. Callers judge by LastError, not by the number returned. A
// successful call does not reset LastError, so it must be SUCCESS on entry and callers have to
// stop, or clear it, after an error.
int32_t TDbServerConfigMgr::ControlService(int32_t action, int32_t serverType, int32_t step)
{
    auto request = CoServerControlRequest::Create();
    auto base = request.As<IRequest>();
    base->Set_RequestType(RequestTypes::ServerRequest);
    base->Set_RequestSubType(RequestSubTypes::ControlServerRequest);
    com::ComPtr<IServerControlData> item;
    request->Get_RequestItem(item.Put());
    item->Set_ServerControlAction(static_cast<ServerControlActionType>(action));
    request.As<IServerRequest>()->Set_ServerType(static_cast<ServerTypes>(serverType));
    if (!ServerMgr) {
        AssignOwnErrors(EXCEPTION_ERROR, -1, "No server manager");
        return FAILURE;
    }
    const ReturnCodes rc = ServerMgr(base.Get());
    // A manager that ends in an exception may leave no error on the request.
    ReturnCodes last = LastErrorOf(base.Get());
    if (last == SUCCESS && rc != SUCCESS) last = rc;
    if (last != SUCCESS) {
        int32_t code = -1;
        std::string text;
        if (auto error = request.As<IAPIError>()) {
            error->Get_ErrorCode(&code);
            error->Get_ErrorString(&text);
        }
        AssignOwnErrors(last, code, text);
        Log(LogLevels::CriticalLog, step, "TDbServerConfigMgr.ControlService",
            "ServerType: " + Str(serverType) + ", Action: " + Str(action) + ", LastError: " + Str(last) +
                ", ErrorCode: " + Str(code));
        return FAILURE;
    }
    ServiceStateType state = ServiceStateType::UnknownServiceState;
    // The state is read from the same item that carried the action, so it is whatever the server
    // manager left there.
    item->Get_ServiceStatus(&state);
    return static_cast<int32_t>(state);
}

// Records both states or neither. With the server at 4 and the directory service not installed,
// the fields become 4 and 0 and the result is SUCCESS. If the second query fails in another way,
// the 4 already stored is wiped as well.
int32_t TDbServerConfigMgr::UpdateServerStatuses()
{
    int32_t step = 101;
    int32_t result = FAILURE;
    try {
        // A service that is not installed here (its client refuses even
        // the status query with API_NOT_INITIALIZED) counts as not running,
        // so that the other one is still stopped around a repair.
        auto query = [&](int32_t serverType) {
            const int32_t state = ControlService(kServiceStatusAction, serverType, step);
            if (LastError != API_NOT_INITIALIZED) return state;
            Log(LogLevels::NormalLog, step, "TDbServerConfigMgr.UpdateServerStatuses",
                "Service not installed, counted as not running. ServerType: " + Str(serverType));
            // Without this reset the tests of LastError below would take the missing service for a
            // failed query.
            AssignOwnErrors(SUCCESS, -1, "");
            return 0;
        };
        step = 150;
        const int32_t server = query(1);
        if (LastError == SUCCESS) {
            ServerStatus = server;
            step = 200;
            const int32_t directory = query(2);
            if (LastError == SUCCESS) {
                DirectoryServiceStatus = directory;
                result = SUCCESS;
            }
        }
    } catch (...) {
        RecordException(kDscErrUpdate, step, "TDbServerConfigMgr.UpdateServerStatuses");
        result = EXCEPTION_ERROR;
    }
    if (LastError != SUCCESS) {
        // A restore after a failed query starts nothing.
        ServerStatus = 0;
        DirectoryServiceStatus = 0;
    }
    return result;
}

// Takes fresh states, then stops what is running, the server before the directory service. A
// service found not running is left alone and, by its recorded state, is not started later. If the
// second stop fails the first is not undone here; the recorded states still let a restore start
// the server again.
int32_t TDbServerConfigMgr::StopServers()
{
    int32_t step = 101;
    try {
        const int32_t result = UpdateServerStatuses();
        if (LastError != SUCCESS) return result;
        if (ServerStatus == kServiceRunning) {
            step = 170;
            ControlService(kStopServiceAction, 1, step);
            // A failed stop of the server leaves the directory service alone.
            if (LastError != SUCCESS) return FAILURE;
        }
        if (DirectoryServiceStatus == kServiceRunning) {
            step = 210;
            ControlService(kStopServiceAction, 2, step);
            if (LastError != SUCCESS) return FAILURE;
        }
        // The recorded states stay: they say what to start again.
        return SUCCESS;
    } catch (...) {
        RecordException(kDscErrStop, step, "TDbServerConfigMgr.StopServers");
        return EXCEPTION_ERROR;
    }
}

// Starts a service only if it ran before the repair and does not run now. With 4 and 4 recorded
// and 4 and 1 found, only the directory service is started. The first failed start ends the
// sequence.
int32_t TDbServerConfigMgr::RestoreServerStatuses()
{
    int32_t step = 101;
    int32_t result = FAILURE;
    try {
        // Copied first because UpdateServerStatuses overwrites both fields with the present
        // states.
        const int32_t serverBefore = ServerStatus;
        const int32_t directoryBefore = DirectoryServiceStatus;
        result = UpdateServerStatuses();
        bool failed = LastError != SUCCESS;
        if (!failed && serverBefore == kServiceRunning && ServerStatus != kServiceRunning) {
            step = 170;
            ControlService(kStartServiceAction, 1, step);
            failed = LastError != SUCCESS;
        }
        if (!failed && directoryBefore == kServiceRunning && DirectoryServiceStatus != kServiceRunning) {
            step = 210;
            ControlService(kStartServiceAction, 2, step);
            failed = LastError != SUCCESS;
        }
        if (failed) result = FAILURE;
        else result = UpdateServerStatuses();
    } catch (...) {
        RecordException(kDscErrRestore, step, "TDbServerConfigMgr.RestoreServerStatuses");
        result = EXCEPTION_ERROR;
    }
    // Cleared on success and failure alike, so a second restore without a new stop finds nothing
    // recorded as running and starts nothing.
    ServerStatus = 0;
    DirectoryServiceStatus = 0;
    return result;
}

}  // namespace admin
