/*
 * Passes each request to whichever of two clients accepts it, and answers the PBX client's events
 * with configuration requests. InitializeObject hooks the event receiver; after that
 * ZelkSystemEvent filters by kind, ProcessZelkEvent picks a handler by code, and the handler sends
 * its requests through Config. What the handlers share is the PBX client itself: they write its
 * connection settings and its LastError, ErrorCode and ErrorString. The controller has to set the
 * client pointers before InitializeObject runs, because a null ZelkClient gets no receiver.
 * Failures inside a handler come back as EXCEPTION_ERROR, recorded with the step that was reached.
 */
#include "admin/execution/syncmgr/TSyncMgr.h"

#include "admin/configpath/ConfigResponses.h"
#include "admin/items/RecordRequests.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace admin {

namespace {

// Each routine that records exceptions has its own code here; the step number passed beside it
// tells how far that routine had come.
constexpr int32_t kSmErrInitialize = 10050;
constexpr int32_t kSmErrInitializeObject = 10060;
constexpr int32_t kSmErrExecuteRequest = 10080;
constexpr int32_t kSmErrEvent = 10200;
constexpr int32_t kSmErrConnectionData = 10210;
constexpr int32_t kSmErrSyncComplete = 10220;
constexpr int32_t kSmErrReActivate = 10500;

// Taking int64_t lets counts, result codes and sizes share one function. The request and device
// type enums are cast by the caller first.
std::string Str(int64_t value) { return std::to_string(value); }

bool SameText(const std::string& a, const std::string& b)
{
    // The sizes are compared first because std::equal walks the whole of a and would run past the
    // end of a shorter b. The casts to unsigned char are needed because tolower is undefined for
    // negative char values.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Surrounding blanks are no part of a value (as the server reads these
// properties too).
std::string Trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(' ');
    // Text made of blanks alone gives an empty string here; without this check substr would be
    // called with npos and throw. Only the space character counts as a blank, so tabs stay.
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// The whole type has to match, in either case: "dvnh" is accepted and "DVNX" is not.
bool IsDorvanSource(const std::string& type) { return SameText(type, "DVN") || SameText(type, "DVNH"); }

// A whole decimal integer; anything else is refused.
int32_t Integer(const std::string& text)
{
    // stoi stops quietly at the first character that is not a digit, so the used length is
    // compared with the full one: "80x" parses as 80 with used = 2 against a size of 3 and is
    // refused. Text without leading digits, or a number too large for int, already throws inside
    // stoi.
    size_t used = 0;
    const int value = std::stoi(text, &used);
    if (used != text.size()) throw std::invalid_argument("Not an integer: " + text);
    return value;
}

// The defaults are what a caller sees when an object offers neither error interface: SUCCESS, -1
// and no text.
struct TErrors {
    ReturnCodes LastError = SUCCESS;
    int32_t ErrorCode = -1;
    std::string ErrorString;
};

// Reads the outcome that a request object carries itself. The event handlers call it after Config
// and judge a fetch by this LastError, not by the code Config returned.
TErrors ErrorsOf(IUnknown* object)
{
    TErrors errors;
    if (auto base = com::ComPtr<IUnknown>(object).As<IBaseAutoObject>()) base->Get_LastError(&errors.LastError);
    if (auto api = com::ComPtr<IUnknown>(object).As<IAPIError>()) {
        api->Get_ErrorCode(&errors.ErrorCode);
        BSTR text;
        api->Get_ErrorString(&text);
        errors.ErrorString = text;
    }
    return errors;
}

// A configuration fetch of one kind.
com::ComPtr<IConfigurationRequest> Fetch(ICDConfigurationType type, const std::string& reference, int32_t max)
{
    auto request = CoConfigurationRequest::Create();
    request.As<IRequest>()->Set_RequestType(RequestTypes::DBConfigRequest);
    request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::ConfigurationFetchRequest);
    int32_t count = 0;
    request.As<ICollection>()->Get_Count(&count);
    ReturnCodes rc = FAILURE;
    // An item is added only when the new request holds none, so the cursor has something to stand
    // on. First then moves to it, before Get_RequestItem asks for the item.
    if (count == 0) request.As<IInfoObject>()->AddInfoItems(1, &rc);
    request.As<IEnumerator>()->First(&rc);
    com::ComPtr<IConfiguration> item;
    request->Get_RequestItem(item.Put());
    if (!item) throw std::runtime_error("No configuration item");
    item->Set_CfgType(type);
    // Both source fetches pass an empty reference and so leave this unset; the property fetch
    // passes the reference of the chosen source.
    if (!reference.empty()) item->Set_CfgPReference(reference);
    item->Set_MaxRecords(max);
    return request;
}

// The items of a response, in order, under their own interface.
template <class Itf>
std::vector<com::ComPtr<Itf>> ItemsOf(IResponse* response)
{
    std::vector<com::ComPtr<Itf>> items;
    auto cursor = com::ComPtr<IResponse>(response).As<IEnumerator>();
    if (!cursor) throw std::runtime_error("No response items");
    ReturnCodes rc = FAILURE;
    // Reset comes first because the loop starts with Next: the cursor has to stand before the
    // first item, or that item would be skipped.
    cursor->Reset(&rc);
    for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
        com::ComPtr<ICollectionItem> current;
        cursor->Get_CurrentItem(current.Put());
        com::ComPtr<IUnknown> item;
        if (current) current->Get_Item(item.Put());
        // An item that does not offer the wanted interface is left out, so the result can be
        // shorter than the response, but it holds no null pointers.
        if (auto typed = item ? item.As<Itf>() : com::ComPtr<Itf>()) items.push_back(typed);
    }
    return items;
}

// The getter is passed as a member pointer, so one helper reads any text property of a source and
// hands it back as a std::string.
std::string TextOf(IExtSourceDetails* source, HRESULT (IExtSourceDetails::*getter)(BSTR*))
{
    BSTR value;
    (source->*getter)(&value);
    return value;
}

std::string TextOf(IExtSourceProp* prop, HRESULT (IExtSourceProp::*getter)(BSTR*))
{
    BSTR value;
    (prop->*getter)(&value);
    return value;
}

// The manager in its slot: wired to the PBX client, the LDAP driver client
// and the configuration manager; initialised once wired, so that the PBX
// client's first opening finds the event receiver.
class TSyncMgrPart : public TControlledPart {
public:
    TSyncMgrPart() : mgr_(TBaseInterfacedObject::Create<TSyncMgr>()) {}
    void SetOwner(IUnknown* owner) override
    {
        if (mgr_) mgr_->Set_Owner(owner);
    }
    void Wire(TEnvironmentController& controller) override
    {
        TControlledPart* zelk = controller.Part(TControllerSlot::ZelkClient);
        // A slot may be empty, and its client may be of another class; both give a null pointer,
        // which the manager checks before use.
        mgr_->ZelkClient = zelk ? dynamic_cast<TZelkClient*>(zelk->APIClient()) : nullptr;
        TControlledPart* ldap = controller.Part(TControllerSlot::QuarnLDAPDriverClient);
        mgr_->LDAPDriverClient = ldap ? ldap->APIClient() : nullptr;
        // The part itself is kept here, not its client, because Config calls ExecuteRequest on the
        // part.
        mgr_->DbConfigMgr = controller.Part(TControllerSlot::DbConfigMgr);
    }
    ReturnCodes InitializeManager() override
    {
        ReturnCodes rc = FAILURE;
        mgr_->InitializeObject(&rc);
        return rc;
    }
    ReturnCodes ExecuteRequest(IRequest* request) override { return mgr_->ExecuteRequest(request); }

private:
    com::ComPtr<TSyncMgr> mgr_;
};

// The lambda runs during static initialisation for its side effect; the bool only gives it
// something to initialise. The part's class is local to this file, so this creator is how the
// controller gets hold of one.
const bool kSlotRegistered = [] {
    SetControllerSlotCreator(TControllerSlot::SyncMgr, [] { return std::make_unique<TSyncMgrPart>(); });
    return true;
}();

}  // namespace

void TSyncMgr::Initialize()
{
    try {
        TAPIMgrBase::Initialize();
        // The pointers are cleared here, so wiring has to come after this call; anything set
        // earlier would be lost.
        ZelkClient = nullptr;
        DbConfigMgr = nullptr;
        LDAPDriverClient = nullptr;
        AutoInitialize = false;
    } catch (...) {
        RecordException(kSmErrInitialize, 101, "TSyncMgr.Initialize");
    }
}

HRESULT TSyncMgr::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    try {
        if (ZelkClient) {
            // The receiver is set under the client's write lock because the client's worker raises
            // its events inside that same lock. The lambda holds a bare this, so the manager has
            // to live as long as the client can raise events.
            ZelkClient->LockWrite();
            ZelkClient->SetOnSystemEvent([this](TZelkClient* sender, uint8_t kind, int32_t code) {
                return ZelkSystemEvent(sender, kind, code);
            });
            ZelkClient->UnlockWrite();
        }
        // The base runs after the receiver is in place, and its code is the one returned. With no
        // PBX client the initialisation still goes on, only without a receiver.
        TAPIMgrBase::InitializeObject(&rc);
    } catch (...) {
        RecordException(kSmErrInitializeObject, 101, "TSyncMgr.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

ReturnCodes TSyncMgr::Config(IRequest* request)
{
    // Throws instead of returning a code; the event handlers call this inside their try blocks, so
    // a missing manager ends as EXCEPTION_ERROR there.
    if (!DbConfigMgr) throw std::runtime_error("No configuration manager");
    return DbConfigMgr->ExecuteRequest(request);
}

ReturnCodes TSyncMgr::ExecuteRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        Log(LogLevels::DebugLog, step, "TSyncMgr.ExecuteRequest", "ExecuteRequest");
        step = 120;
        // A null request is answered before either client sees it, and without an exception.
        if (!request) return OBJECT_NOT_ASSIGNED;
        step = 150;
        // A missing client counts as a refusal with OBJECT_NOT_ASSIGNED, so with no PBX client the
        // request simply moves on to the LDAP driver client.
        const ReturnCodes zelkAccept = ZelkClient ? ZelkClient->AcceptRequest(request) : OBJECT_NOT_ASSIGNED;
        if (zelkAccept == SUCCESS) {
            step = 180;
            Log(LogLevels::GeneralLog, step, "TSyncMgr.ExecuteRequest", "Executing through Zelk");
            // AcceptRequest has decided by now: whatever this call returns is final, and a failure
            // here does not send the request on to the second client.
            return ZelkClient->ExecuteRequest(request);
        }
        step = 210;
        const ReturnCodes ldapAccept =
            LDAPDriverClient ? LDAPDriverClient->AcceptRequest(request) : OBJECT_NOT_ASSIGNED;
        if (ldapAccept == SUCCESS) {
            step = 240;
            Log(LogLevels::GeneralLog, step, "TSyncMgr.ExecuteRequest", "Executing through QuarnLDAPDriver");
            return LDAPDriverClient->ExecuteRequest(request);
        }
        step = 270;
        // The request is given the LDAP driver client's refusal code, as the last one asked; the
        // PBX client's code appears only in the log line below. The caller gets FAILURE, which
        // result has held since the start.
        AssignErrorCode(request, ldapAccept, -1);
        RequestTypes type{};
        RequestSubTypes subType{};
        VARIANT_BOOL processed = 0;
        request->Get_RequestType(&type);
        request->Get_RequestSubType(&subType);
        request->Get_Processed(&processed);
        // Processed is written as -1 when true, the usual value of a true VARIANT_BOOL.
        Log(LogLevels::CriticalLog, step, "TSyncMgr.ExecuteRequest",
            "Both clients blocked request. RequestType: " + Str(static_cast<int32_t>(type)) + ", RequestSubType: " +
                Str(static_cast<int32_t>(subType)) + ", Processed: " + Str(processed ? -1 : 0) + ", Result: " +
                Str(result) + ", LastError: " + Str(ErrorsOf(request).LastError) + ", ZelkAccept: " +
                Str(zelkAccept) + ", QuarnLDAPDriverAccept: " + Str(ldapAccept));
    } catch (...) {
        RecordException(kSmErrExecuteRequest, step, "TSyncMgr.ExecuteRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

int32_t TSyncMgr::ZelkSystemEvent(TZelkClient* sender, uint8_t kind, int32_t code)
{
    if (kind != 2) return FAILURE;
    return ProcessZelkEvent(sender, code);
}

int32_t TSyncMgr::ProcessZelkEvent(TZelkClient* sender, int32_t code)
{
    int32_t result = FAILURE;
    int32_t step = 101;
    try {
        // The sender only supplies a name for the log. The handlers work on the ZelkClient member
        // instead.
        const std::string name = sender ? sender->ClassName() : "";
        Log(LogLevels::ExtraLog, step, "TSyncMgr.ProcessZelkEvent",
            "SystemEventCode: " + Str(code) + ", Sender: " + name);
        step = 110;
        // A code other than these two leaves result at FAILURE and is still logged below.
        if (code == 1)
            result = ProcessZelkConnectionDataEvent();
        else if (code == 2)
            result = ProcessZelkSyncCompleteEvent();
        Log(LogLevels::GeneralLog, step, "TSyncMgr.ProcessZelkEvent",
            "SystemEventCode: " + Str(code) + ", Sender: " + name + ", Result: " + Str(result));
    } catch (...) {
        RecordException(kSmErrEvent, step, "TSyncMgr.ProcessZelkEvent");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Works in two fetches: the sources first, then the properties of the one chosen. The return value
// is the code of the last Config call, while a missing source or missing properties is reported
// through the client's LastError. With no matching source, a fetch that went well returns 0 and
// leaves LastError at NO_SYNC_SOURCE.
int32_t TSyncMgr::ProcessZelkConnectionDataEvent()
{
    int32_t result = FAILURE;
    int32_t step = 101;
    bool found = false;
    const char* routine = "TSyncMgr.ProcessZelkConnectionDataEvent";
    try {
        if (!ZelkClient) throw std::runtime_error("No PBX client");
        TZelkClient& z = *ZelkClient;
        // Captures by reference and so shows the client's values at the moment of the call; the
        // error paths assign their errors first and log afterwards.
        auto clientErrors = [&] {
            return ", LastError: " + Str(z.LastError) + ", ErrorCode: " + Str(z.ErrorCode) +
                   ", ErrorString: " + z.ErrorString + ", DVNSourceFound: " + Str(found ? 1 : 0);
        };
        // The common way out of every path that did not throw, so that the final result is logged
        // once, with the step where the work ended.
        auto finish = [&] {
            Log(LogLevels::ExtraLog, step, routine, "Result: " + Str(result) + clientErrors());
            return result;
        };
        step = 110;
        // Asks for up to 100 sources, since the wanted one may stand behind others.
        auto sources = Fetch(ICDConfigurationType::ExtSourceDetailsConfiguration, "", 100);
        step = 140;
        result = Config(sources.As<IRequest>().Get());
        com::ComPtr<IResponse> response;
        sources.As<IRequest>()->Get_Response(response.Put());
        TErrors fetched = ErrorsOf(sources.Get());
        // Both conditions are needed: a fetch can report no error and still leave no response to
        // read. The configuration's own code and text are kept, but LastError becomes
        // NO_SYNC_SOURCE.
        if (fetched.LastError != SUCCESS || !response) {
            z.AssignOwnErrors(NO_SYNC_SOURCE, fetched.ErrorCode, fetched.ErrorString);
            Log(LogLevels::CriticalLog, step, routine, "No sync source. Result: " + Str(result) + clientErrors());
            return finish();
        }
        step = 170;
        com::ComPtr<IExtSourceDetails> source;
        for (const auto& item : ItemsOf<IExtSourceDetails>(response.Get())) {
            const std::string line = ", SourceType: " + TextOf(item.Get(), &IExtSourceDetails::Get_SourceType) +
                                     ", SourceUniqueRef: " + TextOf(item.Get(), &IExtSourceDetails::Get_SourceUniqueRef) +
                                     ", SourceDescription: " +
                                     TextOf(item.Get(), &IExtSourceDetails::Get_SourceDescription);
            Log(LogLevels::ExtraLog, step, routine, "DVNSourceFound: 0" + line);
            if (IsDorvanSource(TextOf(item.Get(), &IExtSourceDetails::Get_SourceType))) {
                step = 180;
                found = true;
                source = item;
                Log(LogLevels::NormalLog, step, routine, "DVNSourceFound: 1" + line);
                // The first match wins. With SRC2 and SRC9 both of type DVN, SRC2 is taken and
                // SRC9 is not looked at.
                break;
            }
        }
        Log(LogLevels::ExtraLog, step, routine, "DVNSourceFound: " + Str(found ? 1 : 0));
        step = 190;
        if (!source) {
            // The fetch itself went well here, so there is no error text to pass on; only the code
            // is assigned, with -1 as error code.
            z.AssignOwnErrorCode(NO_SYNC_SOURCE, -1);
            Log(LogLevels::CriticalLog, step, routine, "No DVN source. Result: " + Str(result) + clientErrors());
            return finish();
        }
        const std::string sourceRef = TextOf(source.Get(), &IExtSourceDetails::Get_SourceUniqueRef);
        step = 200;
        auto props = Fetch(ICDConfigurationType::ExtSourcePropConfiguration, sourceRef, 1000);
        step = 240;
        result = Config(props.As<IRequest>().Get());
        com::ComPtr<IResponse> propResponse;
        props.As<IRequest>()->Get_Response(propResponse.Put());
        fetched = ErrorsOf(props.Get());
        if (fetched.LastError != SUCCESS || !propResponse) {
            z.AssignOwnErrors(NO_CONNECTION_DATA, fetched.ErrorCode, fetched.ErrorString);
            Log(LogLevels::CriticalLog, step, routine, "No connection data. Result: " + Str(result) + clientErrors());
            return finish();
        }
        step = 250;
        const auto items = ItemsOf<IExtSourceProp>(propResponse.Get());
        // A response without usable items counts as missing connection data, just as a failed
        // fetch does, and the client's settings stay as they were.
        if (items.empty()) {
            step = 270;
            z.AssignOwnErrorCode(NO_CONNECTION_DATA, -1);
            Log(LogLevels::CriticalLog, step, routine,
                "No source props. Count: 0, Result: " + Str(result) + clientErrors());
            return finish();
        }
        step = 280;
        for (const auto& prop : items) {
            step = 290;
            const std::string propRef = TextOf(prop.Get(), &IExtSourceProp::Get_SourceUniqueRef);
            const std::string name = TextOf(prop.Get(), &IExtSourceProp::Get_PropertyName);
            step = 300;
            // The reference is checked again although the fetch already named it, so that a
            // HOST_NAME belonging to another source cannot overwrite this one's. Case is ignored:
            // "src2" belongs to SRC2.
            if (SameText(propRef, sourceRef)) {
                step = 310;
                // Only the value is trimmed, so " 8443" can be read as a port below; the property
                // name has to match without blanks around it.
                const std::string data = Trimmed(TextOf(prop.Get(), &IExtSourceProp::Get_PropertyData));
                if (SameText(name, "HOST_NAME")) {
                    step = 320;
                    z.SetZelkServer(data);
                } else if (SameText(name, "HOST_PORT")) {
                    step = 330;
                    // An empty value sets the default, here 443, while a property that is absent
                    // altogether leaves the client's present port alone. Text that is not a number
                    // throws and ends the loop, and the settings written before it stay. The
                    // timeout and the search count below follow the same rules.
                    z.SetZelkPort(data.empty() ? 443 : Integer(data));
                } else if (SameText(name, "USER_DN")) {
                    step = 340;
                    z.SetZelkUserName(data);
                } else if (SameText(name, "PASSWORD")) {
                    step = 350;
                    z.SetZelkPassword(data);
                } else if (SameText(name, "SEARCH_TIMEOUT")) {
                    step = 360;
                    z.SetZelkTimeOut(data.empty() ? 15000 : Integer(data));
                } else if (SameText(name, "PAGE_SIZE")) {
                    step = 370;
                    z.SetZelkSearchCount(data.empty() ? 5000 : Integer(data));
                }
            }
            // Logs every property, including those of other sources and unknown names, but never
            // its value, since one of the values is the password.
            Log(LogLevels::GeneralLog, step, routine,
                "Source prop. SourceUniqueRef(Src): " + sourceRef + ", SourceUniqueRef(Prop): " + propRef +
                    ", PropertyName: " + name);
        }
        return finish();
    } catch (...) {
        RecordException(kSmErrConnectionData, step, routine);
        return EXCEPTION_ERROR;
    }
}

// Runs in two stages, each with its own try: first the new devices are saved, then the source is
// re-activated if asked for. A failed save therefore does not hold back the re-activation.
int32_t TSyncMgr::ProcessZelkSyncCompleteEvent()
{
    int32_t result = FAILURE;
    int32_t step = 101;
    const char* routine = "TSyncMgr.ProcessZelkSyncCompleteEvent";
    if (!ZelkClient) {
        Log(LogLevels::DebugLog, step, routine, "Result: " + Str(result));
        return result;
    }
    TZelkClient& z = *ZelkClient;
    bool failed = false;
    try {
        step = 110;
        com::ComPtr<IHuntDeviceDetailsResponse> newDevs;
        z.GetNewDevices(newDevs.Put());
        std::vector<com::ComPtr<IHuntDeviceDetails>> devices;
        // A null response leaves the list empty, the same as a synchronisation that created
        // nothing.
        if (newDevs) devices = ItemsOf<IHuntDeviceDetails>(newDevs.As<IResponse>().Get());
        // Nothing created: no save request at all (an empty device item
        // would reach the configuration otherwise).
        if (!devices.empty()) {
            step = 120;
            auto request = CoHuntDeviceDetailsRequest::Create();
            request.As<IRequest>()->Set_RequestType(RequestTypes::DBConfigRequest);
            request.As<IRequest>()->Set_RequestSubType(RequestSubTypes::AmendDeviceRequest);
            auto info = request.As<IInfoObject>();
            auto cursor = request.As<IEnumerator>();
            step = 160;
            int32_t count = 0;
            request.As<ICollection>()->Get_Count(&count);
            ReturnCodes rc = FAILURE;
            // A fresh request may already hold items, so only the difference is added. For three
            // devices and a request that starts with one item, two are added, which gives one item
            // per device.
            info->AddInfoItems(static_cast<int32_t>(devices.size()) - count, &rc);
            result = rc;
            step = 170;
            // Puts the cursor before the first item, so that the first Next in the loop lands on
            // it and the devices and request items advance in step.
            cursor->Reset(&rc);
            request.As<ICollection>()->Get_Count(&count);
            Log(LogLevels::ExtraLog, step, routine,
                "Result: " + Str(result) + ", NewDevsEnum Count: " + Str(devices.size()) +
                    ", RequestEnum Count: " + Str(count));
            step = 180;
            for (const auto& device : devices) {
                step = 200;
                cursor->Next(&rc);
                result = rc;
                if (rc != SUCCESS) continue;
                step = 210;
                com::ComPtr<IHuntDeviceDetails> item;
                request->Get_RequestItem(item.Put());
                if (!item) throw std::runtime_error("No device item");
                // The copy goes through the device's native handle, a bare number that keeps
                // nothing alive; the devices vector holds the object for as long as the handle is
                // used.
                uint32_t handle = 0;
                device.As<IBaseAutoObject>()->Get_NativeObject(&handle);
                item.As<IDataItem>()->CopyFrom(handle, DataSourceTypes::HuntDeviceDetailsNativeDataItem, &rc);
                result = rc;
                // These are read back from the request's item, not from the source device, so the
                // log shows what will be saved.
                BSTR unique, identifier, syncId;
                ICDDeviceType type{};
                item->Get_DeviceUniqueRef(&unique);
                item->Get_DeviceIdentifier(&identifier);
                item->Get_DeviceType(&type);
                item->Get_SyncID(&syncId);
                Log(LogLevels::ExtraLog, step, routine,
                    "Copied to req. Result: " + Str(result) + ", DeviceUniqueRef: " + std::string(unique) +
                        ", DeviceIdentifier: " + std::string(identifier) + ", DeviceType: " +
                        Str(static_cast<int32_t>(type)) + ", SyncID: " + std::string(syncId));
            }
            step = 220;
            Log(LogLevels::NormalLog, step, routine,
                "Result: " + Str(result) + ", NewDevsEnum Count: " + Str(devices.size()) +
                    ", RequestEnum Count: " + Str(count));
            // One request saves all the devices. Its code replaces the result of the copying
            // steps, which until then appears only in the log.
            result = Config(request.As<IRequest>().Get());
            step = 230;
            const TErrors saved = ErrorsOf(request.Get());
            // Hands the outcome of the save to the client. A re-activation that follows may
            // overwrite it.
            z.AssignOwnErrors(saved.LastError, saved.ErrorCode, saved.ErrorString);
        }
        Log(LogLevels::NormalLog, step, routine,
            "Result: " + Str(result) + ", LastError: " + Str(z.LastError) + ", ErrorCode: " + Str(z.ErrorCode) +
                ", ErrorString: " + z.ErrorString);
    } catch (...) {
        RecordException(kSmErrSyncComplete, step, routine);
        failed = true;
    }
    try {
        // When the re-activation runs, its code takes the place of the save's code.
        if (z.GetReActivateSource()) result = ReActivateDorvanSource();
    } catch (...) {
        RecordException(kSmErrSyncComplete, 300, routine);
        failed = true;
    }
    // Applied last, so that an exception in either stage still shows in the return value even if
    // the re-activation succeeded afterwards.
    if (failed) result = EXCEPTION_ERROR;
    Log(LogLevels::DebugLog, step, routine, "Result: " + Str(result));
    return result;
}

// Fetches one source, checks that it is a PBX directory source that is not yet active, then sends
// back a copy of it marked active. The outcome also goes into the client's error fields, except
// when the source was active already.
int32_t TSyncMgr::ReActivateDorvanSource()
{
    int32_t result = FAILURE;
    int32_t step = 101;
    const char* routine = "TSyncMgr.ReActivateDorvanSource";
    try {
        if (!ZelkClient) throw std::runtime_error("No PBX client");
        TZelkClient& z = *ZelkClient;
        // Only the first source is looked at: the upgrade that asks for
        // the re-activation keeps the PBX source first.
        auto fetch = Fetch(ICDConfigurationType::ExtSourceDetailsConfiguration, "", 1);
        step = 200;
        result = Config(fetch.As<IRequest>().Get());
        const TErrors fetched = ErrorsOf(fetch.Get());
        if (fetched.LastError != SUCCESS) {
            // The configuration's own LastError is passed on unchanged here, whereas the
            // connection data handler replaces it with NO_SYNC_SOURCE.
            z.AssignOwnErrors(fetched.LastError, fetched.ErrorCode, fetched.ErrorString);
            Log(LogLevels::CriticalLog, step, routine,
                "Error while fethcing ext source. Result: " + Str(result) + ", LastError: " +
                    Str(fetched.LastError) + ", ErrorCode: " + Str(fetched.ErrorCode) + ", ErrorString: " +
                    fetched.ErrorString);
            return result;
        }
        step = 250;
        com::ComPtr<IResponse> response;
        fetch.As<IRequest>()->Get_Response(response.Put());
        const auto sources =
            response ? ItemsOf<IExtSourceDetails>(response.Get()) : std::vector<com::ComPtr<IExtSourceDetails>>();
        // A missing response and an empty one are treated alike. NO_RECORDS_FOUND is the 19
        // written out in the log text.
        if (sources.empty()) {
            result = NO_RECORDS_FOUND;
            z.LastError = NO_RECORDS_FOUND;
            Log(LogLevels::CriticalLog, step, routine, "No ext source found. Result: 19, ExtSrcRespObj.Count: 0");
            return result;
        }
        step = 300;
        // A bare pointer, valid because the sources vector keeps its reference until the end of
        // the block.
        IExtSourceDetails* first = sources.front().Get();
        const std::string type = TextOf(first, &IExtSourceDetails::Get_SourceType);
        const std::string ref = TextOf(first, &IExtSourceDetails::Get_SourceUniqueRef);
        const std::string active = TextOf(first, &IExtSourceDetails::Get_SourceActive);
        const std::string count = Str(sources.size());
        if (!IsDorvanSource(type)) {
            result = NO_RECORDS_FOUND;
            z.LastError = NO_RECORDS_FOUND;
            Log(LogLevels::CriticalLog, step, routine,
                "No Dorvan source found. Result: 19, ExtSrcRespObj.Count: " + count + ", SourceType(Resp): " + type +
                    ", SourceUniqueRef(Resp): " + ref);
            return result;
        }
        // Nothing is sent for a source that is active already, whether marked "Y" or "y". This
        // counts as success and leaves the client's error fields alone.
        if (SameText(active, "Y")) {
            result = SUCCESS;
            Log(LogLevels::CriticalLog, step, routine,
                "Source already active. Result: 0, ExtSrcRespObj.Count: " + count + ", SourceType(Resp): " + type +
                    ", SourceActive(Resp): " + active + ", SourceUniqueRef(Resp): " + ref +
                    ", ReActivateSource: " + Str(z.GetReActivateSource() ? 1 : 0));
            return result;
        }
        step = 350;
        auto update = CoExtSourceDetailsRequest::Create();
        update.As<IRequest>()->Set_RequestType(RequestTypes::DBConfigRequest);
        update.As<IRequest>()->Set_RequestSubType(RequestSubTypes::AmendExtSourceDetailsRequest);
        int32_t items = 0;
        update.As<ICollection>()->Get_Count(&items);
        ReturnCodes rc = FAILURE;
        if (items == 0) update.As<IInfoObject>()->AddInfoItems(1, &rc);
        step = 400;
        com::ComPtr<IDataItem> item;
        update.As<IInfoObject>()->Get_InfoItem(item.Put());
        // The request may have no current item until its cursor has been moved, so a first empty
        // answer is followed by First and a second try.
        if (!item) {
            update.As<IEnumerator>()->First(&rc);
            update.As<IInfoObject>()->Get_InfoItem(item.Put());
        }
        if (!item) throw std::runtime_error("No source item");
        uint32_t handle = 0;
        com::ComPtr<IExtSourceDetails>(first).As<IBaseAutoObject>()->Get_NativeObject(&handle);
        // The whole source is copied before the flag is set, so the amendment carries its other
        // fields along. In the reverse order the copy would put the old flag back over the "Y".
        item->CopyFrom(handle, DataSourceTypes::NativeDataItem, &rc);
        // Stops before anything is sent, so that a source which was not copied properly does not
        // reach the configuration.
        if (rc != SUCCESS) throw std::runtime_error("The source could not be copied: " + Str(rc));
        item.As<IExtSourceDetails>()->Set_SourceActive("Y");
        step = 450;
        result = Config(update.As<IRequest>().Get());
        const TErrors amended = ErrorsOf(update.Get());
        z.AssignOwnErrors(amended.LastError, amended.ErrorCode, amended.ErrorString);
        Log(LogLevels::NormalLog, step, routine,
            "Source re-actived. Result: " + Str(result) + ", LastError: " + Str(amended.LastError) +
                ", ExtSrcRespObj.Count: " + count + ", SourceType(Req): " + type + ", SourceActive(Req): Y" +
                ", SourceUniqueRef(Req): " + ref);
        return result;
    } catch (...) {
        RecordException(kSmErrReActivate, step, routine);
        return EXCEPTION_ERROR;
    }
}

}  // namespace admin
