/*
 * Brings a set of hunt devices into line with a remote server, one small step at a time, and
 * answers queries about that server. ExecuteRequest accepts a synchronisation, the worker takes it
 * up, and Execute then moves it on cycle by cycle. ZelkSynchState names the step to run next. A
 * step calls the TZelk object, whose response and error callbacks choose the number that follows,
 * while SyncState tells how far the whole run has come. Queries are answered on the caller's
 * thread, those that need the server through a TZelk of their own. The client's lock guards the
 * state that both sides share.
 */
#include "admin/devicesync/client/TZelkClient.h"

#include "admin/devicesync/SyncRequests.h"
#include "admin/framework/TRequestBase.h"
#include "common/platform/TDateTime.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace admin {

namespace {

// These numbers go to RecordException together with the step variable that the routines raise as
// they advance, so a recorded exception tells both the routine and the stage it had reached. When
// code is inserted between two stages, keep the step assignments in order, or the record points at
// the wrong stage. A number may serve several routines, as kZcReport does for the report writers.
constexpr int32_t kZcInitialize = 10050;
constexpr int32_t kZcInitializeObject = 10060;
constexpr int32_t kZcFinalizeObject = 10070;
constexpr int32_t kZcExecuteRequest = 10080;
constexpr int32_t kZcInitializeAPI = 10200;
constexpr int32_t kZcFinalizeAPI = 10203;
constexpr int32_t kZcValidate = 10204;
constexpr int32_t kZcInternalEvent = 10205;
constexpr int32_t kZcZelkError = 10210;
constexpr int32_t kZcZelkResponse = 10220;
constexpr int32_t kZcInitializeZelk = 10240;
constexpr int32_t kZcFinalizeZelk = 10250;
constexpr int32_t kZcResetZelkData = 10260;
constexpr int32_t kZcExecuteSync = 10270;
constexpr int32_t kZcProcessSyncState = 10280;
constexpr int32_t kZcReport = 10300;
constexpr int32_t kZcExecute = 10310;
constexpr int32_t kZcProcessAsync = 10320;
constexpr int32_t kZcProcessSynchronous = 10330;
constexpr int32_t kZcSynchronize = 10340;
constexpr int32_t kZcTemplates = 10350;
constexpr int32_t kZcConnectionTest = 10380;
constexpr int32_t kZcPartitions = 10390;
constexpr int32_t kZcSyncStatus = 10396;
constexpr int32_t kZcCopyFromRequest = 10400;
constexpr int32_t kZcCopyCollection = 10410;
constexpr int32_t kZcCopyList = 10420;
constexpr int32_t kZcCopyOperators = 10425;
constexpr int32_t kZcUpdateSyncId = 10430;
constexpr int32_t kZcUpdateSyncIdOne = 10440;
constexpr int32_t kZcAddExisting = 10450;
constexpr int32_t kZcVerify = 10460;
constexpr int32_t kZcValidOperators = 10500;

// Written to the report with code "20000" for an operator device whose ValidDevice flag is off.
// Such a device is not offered to the server for association, so this entry is how a reader of the
// report learns of it.
constexpr const char* kDeviceNotFound = "Device not found on Dorvan";
// The index over a request's items that ProcessGetDevsLinesPropsRequest uses to find the requested
// item for a returned line. The request may not have it yet, in which case it is added and
// refreshed before the first lookup.
constexpr const char* kDirectoryNumberIndex = "DirectoryNumber";
// The Type text of operator devices in the report. They arrive with the kind UnknownDevice and are
// held as TDeviceEx, so their text is fixed here, while the other devices get theirs from
// DeviceTypeToStr.
constexpr const char* kOperatorType = "Vodevorir Console Device";

std::string Str(int64_t value) { return std::to_string(value); }
// A list's entries joined by commas (empty for no list).
std::string ListText(const std::vector<std::string>* list)
{
    // The comma goes in front of an entry once the text holds something, so the entries "a" and
    // "b" give "a,b" with no comma at either end.
    std::string text;
    if (!list) return text;
    for (const std::string& entry : *list) text += (text.empty() ? "" : ",") + entry;
    return text;
}
std::string Flag(bool value) { return value ? "1" : "0"; }
std::string NowText() { return common::FormatDateTime("yyyy-mm-dd hh:nn:ss", common::Now()); }

// Compares without regard to case, byte by byte. The sizes are compared first because std::equal
// here walks b for as long as a lasts and would run past the end of a shorter b. The cast to
// unsigned char is needed since std::tolower is undefined for negative values other than EOF,
// which a plain char above 127 can give.
bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Gives null both for a null request and for one that is no TRequestBase, so callers need a single
// test before they reach for fields such as Processed or LastError.
TRequestBase* AsRequest(IRequest* request) { return request ? dynamic_cast<TRequestBase*>(request) : nullptr; }

// A null request reads as UnknownRequestSubType, which sends a switch on the result to its default
// branch. The same holds for TypeOf below, so log lines can be built without testing the request
// first.
RequestSubTypes SubTypeOf(IRequest* request)
{
    RequestSubTypes subType = RequestSubTypes::UnknownRequestSubType;
    if (request) request->Get_RequestSubType(&subType);
    return subType;
}

RequestTypes TypeOf(IRequest* request)
{
    RequestTypes type = RequestTypes::UnknownRequestType;
    if (request) request->Get_RequestType(&type);
    return type;
}

// Takes the getter as a member pointer, so that one helper serves the device's text properties.
// With a null device no getter is called, which lets the log lines name CurrentDevice without a
// test of their own.
std::string Text(IHuntDeviceDetails* device, HRESULT (IHuntDeviceDetails::*getter)(BSTR*))
{
    BSTR value;
    if (device) (device->*getter)(&value);
    return value;
}

ICDDeviceType TypeOf(IHuntDeviceDetails* device)
{
    ICDDeviceType type{};
    if (device) device->Get_DeviceType(&type);
    return type;
}

// The device's native object as a number, as the copies name it.
uint32_t NativeAddress(IHuntDeviceDetails* device)
{
    // Stays 0 when the device is null or does not offer IBaseAutoObject. The collection copy
    // passes this number on to ProcessNewInfo as the source of the new item, so it is more than a
    // log field there.
    uint32_t handle = 0;
    if (auto object = device ? com::ComPtr<IHuntDeviceDetails>(device).As<IBaseAutoObject>()
                             : com::ComPtr<IBaseAutoObject>())
        object->Get_NativeObject(&handle);
    return handle;
}

bool ValidOf(IHuntDeviceDetails* device)
{
    VARIANT_BOOL valid = 0;
    if (device) device->Get_ValidDevice(&valid);
    return valid != 0;
}

// The devices of a hunt-device response, in order.
std::vector<com::ComPtr<IHuntDeviceDetails>> DevicesOf(IHuntDeviceDetailsResponse* response)
{
    // Collects the devices into a vector first, because the walk moves the collection's own
    // cursor. Callers can then log, count or copy while they loop without disturbing it. Items
    // that are no hunt devices are left out, and a null response, or one without the two
    // interfaces needed, gives an empty vector.
    std::vector<com::ComPtr<IHuntDeviceDetails>> devices;
    if (!response) return devices;
    auto cursor = com::ComPtr<IHuntDeviceDetailsResponse>(response).As<IEnumerator>();
    auto info = com::ComPtr<IHuntDeviceDetailsResponse>(response).As<IInfoObject>();
    if (!cursor || !info) return devices;
    ReturnCodes rc = FAILURE;
    cursor->Reset(&rc);
    for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
        com::ComPtr<IDataItem> item;
        info->Get_InfoItem(item.Put());
        if (auto device = item ? item.As<IHuntDeviceDetails>() : com::ComPtr<IHuntDeviceDetails>())
            devices.push_back(device);
    }
    // Puts the cursor back to the start, so the next user of the collection does not begin at its
    // end.
    cursor->Reset(&rc);
    return devices;
}

// A null collection, or an object without ICollection, counts as 0. That makes it usable in log
// lines on paths where the collection was not created.
int32_t CountOf(IUnknown* collection)
{
    int32_t count = 0;
    if (auto c = collection ? com::ComPtr<IUnknown>(collection).As<ICollection>() : com::ComPtr<ICollection>())
        c->Get_Count(&count);
    return count;
}

void MarkProcessed(IRequest* request)
{
    // The value -1 is the COM form of true. ExecuteRequest looks at this flag to decide between
    // returning and queueing the request, so the query handlers set it on their exception paths
    // too; a failed query would otherwise go on to the worker.
    if (request) request->Set_Processed(-1);
}

// The one request class the client checks: a connection test carries its
// connection data in its own item.
constexpr const char* kConnectionTestClass = "TZelkConnectionDataRequest";

ReturnCodes LastErrorOf(IRequest* request)
{
    // Reads as SUCCESS when the request is null or has no IBaseAutoObject, so SUCCESS in a log
    // line can also mean that there was nothing to ask.
    ReturnCodes last = SUCCESS;
    if (auto base = request ? com::ComPtr<IRequest>(request).As<IBaseAutoObject>() : com::ComPtr<IBaseAutoObject>())
        base->Get_LastError(&last);
    return last;
}

// The closing fields of a PBX query handler's last line.
std::string FinalFields(IRequest* request, int32_t result)
{
    return ", LastError: " + Str(LastErrorOf(request)) + ", Result: " + Str(result) + ", Count: " +
           Str(CountOf(request));
}

// The one slot this unit fills.
const bool kSlotRegistered = [] {
    // Runs while the program's static objects are initialised and hands the controller a way to
    // build this part. The bool exists to give the call a place to run from; nothing else needs
    // its value.
    SetControllerSlotCreator(TControllerSlot::ZelkClient, [] { return std::make_unique<TZelkClientPart>(); });
    return true;
}();

}  // namespace

TZelkClient::~TZelkClient() = default;

std::string TZelkClient::StateFields() const
{
    // Reads the fields as they stand at the moment of the call. In the engine the text is
    // therefore built after the change that a log line is meant to show, and before it where the
    // old values matter, as in EnterSyncState.
    return "ZelkSynchState: " + Str(ZelkSynchState) + ", LastZelkSynchState: " + Str(LastZelkSynchState) +
           ", LastZelkErrorCode: " + LastZelkErrorCode + ", LastZelkResponseCode: " + LastZelkResponseCode +
           ", SyncState: " + Str(SyncState) + ", DeviceCount: " + Str(DeviceCount) + ", RetryCount: " +
           Str(RetryCount) + ", ZelkMaxRetries: " + Str(ZelkMaxRetries) + ", TavikVersion: " + TavikVersion;
}

// Looks at the first character alone: "4.3" gives true, "6" and "14.0" give false, and so does an
// empty text, which InitializeZelk leaves when the setting cannot be read. The answer picks
// between two routes through the step numbers, so TavikVersion must not change while a sync runs.
bool TZelkClient::MajorVersion4() const { return !TavikVersion.empty() && TavikVersion[0] == '4'; }

// ---------------------------------------------------------------- life cycle

void TZelkClient::Initialize()
{
    try {
        // The base class goes first so that the values set below have the last word, AutoStart and
        // AutoReInitAPI among them. The connection fields receive defaults here; the server, user
        // and password stay empty, and VerifyZelkConnectionData refuses to go on until they are
        // filled.
        TAsyncClient::Initialize();
        AutoStart = false;
        Zelk.reset();
        OnSystemEvent = nullptr;
        ZelkServer.clear();
        ZelkUserName.clear();
        ZelkPassword.clear();
        ZelkPort = 443;
        ZelkTimeOut = 15000;
        ZelkSearchCount = 5000;
        ZelkMaxRetries = 10;
        // Brings the per-sync fields to their idle values, SyncState included. ExecuteRequest
        // accepts a synchronisation only in that idle state.
        ResetZelkData();
        AutoReInitAPI = true;
    } catch (...) {
        RecordException(kZcInitialize, 101, "TZelkClient.Initialize");
    }
}

// Makes the report and the two device collections before it calls the base class, so that whatever
// the base class sets going finds them in place. If a collection cannot be created the exception
// ends the method with EXCEPTION_ERROR and the base class is not initialised at all.
HRESULT TZelkClient::InitializeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    int32_t step = 101;
    try {
        // Replaces the report object with one that logs through this client. The callback holds
        // the client's address, so the report must not outlive it; as a member it does not.
        report_ = TSyncReportDoc([this](LogLevels level, int32_t at, const std::string& routine,
                                        const std::string& text) { Log(level, at, routine, text); });
        m_NewDevices = CoHuntDeviceDetailsResponse::Create();
        step = 110;
        m_ExistingDevices = CoHuntDeviceDetailsResponse::Create();
        if (!m_NewDevices || !m_ExistingDevices) throw std::runtime_error("No hunt device collections");
        step = 120;
        TAsyncClient::InitializeObject(&rc);
    } catch (...) {
        RecordException(kZcInitializeObject, step, "TZelkClient.InitializeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// Closes the API under the lock, lets the base class end the worker, and then frees what the sync
// holds. The result is the base class's code unless that was SUCCESS, in which case the outcome of
// FinalizeZelk takes its place; a failure of the base class is thus not hidden by a clean-up that
// worked.
HRESULT TZelkClient::FinalizeObject(ReturnCodes* RetVal)
{
    ReturnCodes rc = FAILURE;
    try {
        {
            TLockGuard lock(*this);
            APIInitialized = false;
        }
        // The worker goes first, so that no cycle runs while the sync's
        // objects are freed.
        TAsyncClient::FinalizeObject(&rc);
        const ReturnCodes finalized = FinalizeZelk();
        if (rc == SUCCESS) rc = finalized;
    } catch (...) {
        RecordException(kZcFinalizeObject, 101, "TZelkClient.FinalizeObject");
        rc = EXCEPTION_ERROR;
    }
    if (RetVal) *RetVal = rc;
    return com::S_OK;
}

// ---------------------------------------------------------------- API

ReturnCodes TZelkClient::InitializeAPI()
{
    // Opens the API in stages: the base class, then the online login setting, which must be 1,
    // then the OnSystemEvent handler. Each way out calls SignalAPIInitWait, the exception path
    // included, because a thread waiting for the outcome would otherwise stay blocked. Without a
    // handler the result is FAILURE and the API stays closed.
    int32_t result = FAILURE;
    int32_t step = 101;
    try {
        result = TAsyncClient::InitializeAPI();
        if (result != SUCCESS) {
            SignalAPIInitWait();
            return static_cast<ReturnCodes>(result);
        }
        step = 120;
        uint32_t onlineLogin = 0;
        ReturnCodes rc = FAILURE;
        GetUnsignedIntEnvSetting(kOnlineLoginSetting, &onlineLogin, &rc);
        result = rc;
        if (onlineLogin != 1) {
            SignalAPIInitWait();
            return FAILURE;
        }
        step = 130;
        // Filled while the lock is held, since it quotes the connection fields, and logged after
        // the lock is released. Building the line later would let another thread change the fields
        // between the opening and the log.
        std::string initialized;  // the log line, written out of the lock
        {
            TLockGuard lock(*this);
            result = FAILURE;
            step = 140;
            if (OnSystemEvent) {
                // Cleared so that the test after the call sees an error set by the handler and not
                // one left from earlier work.
                LastError = SUCCESS;
                step = 150;
                // The pair 2, 1 asks the handler for the start of the API; ProcessSyncState uses
                // 2, 2 when a sync completes. The call is made with the lock held, so the
                // connection fields can be filled without another thread reading them half done.
                const int32_t answered = OnSystemEvent(this, 2, 1);
                step = 160;
                // A handler that failed by an exception has loaded nothing
                // it could vouch for: the API stays closed.
                if (LastError == SUCCESS && answered != EXCEPTION_ERROR) {
                    step = 170;
                    Connected = true;
                    APIInitialized = true;
                    result = SUCCESS;
                }
            }
            step = 190;
            if (result == SUCCESS)
                initialized = "Initialized. ZelkServer: " + ZelkServer + ", ZelkPort: " + Str(ZelkPort) +
                              ", ZelkUserName: " + ZelkUserName + ", ZelkTimeOut: " + Str(ZelkTimeOut) +
                              ", ZelkSearchCount: " + Str(ZelkSearchCount) + ", Connected: " + Flag(Connected) +
                              ", APIInitialized: " + Flag(APIInitialized) + ", Result: " + Str(result);
        }
        step = 200;
        SignalAPIInitWait();
        step = 210;
        if (result == SUCCESS) Log(LogLevels::NormalLog, step, "TZelkClient.InitializeAPI", initialized);
    } catch (...) {
        RecordException(kZcInitializeAPI, step, "TZelkClient.InitializeAPI");
        SignalAPIInitWait();
        result = EXCEPTION_ERROR;
    }
    return static_cast<ReturnCodes>(result);
}

// Takes both flags down under the lock before the base class closes, so a thread that gets the
// lock next already sees the API as closed. A log line is written here only when the base class
// reports something other than SUCCESS.
ReturnCodes TZelkClient::FinalizeAPI()
{
    ReturnCodes result = FAILURE;
    try {
        {
            TLockGuard lock(*this);
            APIInitialized = false;
            Connected = false;
        }
        result = TAsyncClient::FinalizeAPI();
        if (result != SUCCESS)
            Log(LogLevels::FailuresLog, 110, "TZelkClient.FinalizeAPI",
                "Finalized. ZelkServer: " + ZelkServer + ", ZelkPort: " + Str(ZelkPort) + ", ZelkUserName: " +
                    ZelkUserName + ", Result: " + Str(result));
    } catch (...) {
        RecordException(kZcFinalizeAPI, 101, "TZelkClient.FinalizeAPI");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// The three kinds named here can be served while the API is closed: the report comes from memory
// or from the file, the status is a field of this client, and a connection test brings its own
// connection data. The other kinds follow the base class's rule.
bool TZelkClient::RequiresAPI(IRequest* request)
{
    switch (SubTypeOf(request)) {
    case RequestSubTypes::GetSyncReportRequest:
    case RequestSubTypes::ConnectionTestRequest:
    case RequestSubTypes::GetSyncStatusRequest: return false;
    default: return TAsyncClient::RequiresAPI(request);
    }
}

// Checks the class only for a connection test, comparing ClassName with the expected name letter
// for letter, and leaves other subtypes to the base class. A null request passes with SUCCESS, so
// a caller must not take SUCCESS as proof that there is an object.
ReturnCodes TZelkClient::ValidateRequestObject(IRequest* request)
{
    try {
        if (!request) return SUCCESS;
        const RequestSubTypes subType = SubTypeOf(request);
        if (subType != RequestSubTypes::ConnectionTestRequest) return TAsyncClient::ValidateRequestObject(request);
        TRequestBase* r = AsRequest(request);
        const std::string actual = r ? r->ClassName() : "";
        if (actual == kConnectionTestClass) return SUCCESS;
        Log(LogLevels::FailuresLog, 110, "TZelkClient.ValidateRequestObject",
            "Invalid object type for request. Obj class: " + actual + ", ClassReq: " + kConnectionTestClass +
                ", RequestSubType: " + Str(static_cast<int32_t>(subType)) + ", Result: 52");
        return INVALID_OBJECT_TYPE;
    } catch (...) {
        RecordException(kZcValidate, 101, "TZelkClient.ValidateRequestObject");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TZelkClient::ProcessInternalEvent()
{
    try {
        TLockGuard lock(*this);
        // exchange reads and clears the posted number in one step, so an event posted at the same
        // moment is either taken now or left for the next cycle, and is not wiped unseen. A number
        // set directly in InternalEvent is still honoured when nothing was posted.
        if (const int32_t posted = postedInternalEvent_.exchange(0); posted != 0) InternalEvent = posted;
        // Events 1 and 2 ask for the API to be initialised again; other numbers are dropped when
        // the field is cleared. The work itself is not done here, since ForceAPIReInit is just a
        // mark.
        if (InternalEvent == 1 || InternalEvent == 2) ForceAPIReInit = true;
        InternalEvent = 0;
        return SUCCESS;
    } catch (...) {
        RecordException(kZcInternalEvent, 101, "TZelkClient.ProcessInternalEvent");
        return EXCEPTION_ERROR;
    }
}

// Takes no lock, so it returns at once even while a sync step holds the lock through its pauses
// and its server call. The worker picks the number up in ProcessInternalEvent at the start of its
// next cycle.
void TZelkClient::PostInternalEvent(int32_t number)
{
    // As with the field itself, a later event replaces one not yet taken.
    postedInternalEvent_.store(number);
}

// ---------------------------------------------------------------- start and end of a sync

std::string TZelkClient::ReportLogSetting()
{
    // Gives an empty text when the setting cannot be read. That is a usable answer: the report
    // then falls back on the library's own log folder.
    BSTR value;
    ReturnCodes rc = FAILURE;
    GetStringEnvSetting(TSyncReportDoc::kLogSetting, &value, &rc);
    return rc == SUCCESS ? std::string(value) : std::string();
}

// Builds a TZelk and ties its events to this client. The handlers hold the client's address, so
// the object must go before the client does; the callers keep it in the Zelk member or in a local.
// The sync and the queries share these handlers, and syncRequest_ is what tells their events
// apart.
std::unique_ptr<TZelk> TZelkClient::NewZelk(const std::string& server, int32_t port, const std::string& user,
                                            const std::string& password, int32_t timeOut, int32_t searchCount)
{
    // The debug handler is passed to the constructor as well as assigned below, so debug text from
    // the construction itself can be logged. The error and response handlers are attached
    // afterwards, which is why callers ask IsCreationSuccessfull rather than wait for an error
    // event.
    auto zelk = std::make_unique<TZelk>(server, port, user, password, timeOut, searchCount,
                                        [this](const std::string& text) { ZelkDebug(text); });
    zelk->OnZelkError = [this](const std::string& code, const std::string& text, const std::string& data) {
        ZelkError(code, text, data);
    };
    zelk->OnZelkResponse = [this](TZelkResponse& response) { ZelkResponse(response); };
    zelk->OnZelkDebug = [this](const std::string& text) { ZelkDebug(text); };
    return zelk;
}

// Starts the report and then builds what the engine needs, setting SyncState to RUNNING and
// ZelkSynchState to 1 as the last act. Until then ExecuteSync does nothing, so a start that breaks
// off halfway is not stepped. It expects FinalizeZelk to have run and a current request to exist.
// On failure it leaves its objects and the open report to the caller, who calls FinalizeZelk.
int32_t TZelkClient::InitializeZelk()
{
    int32_t result = FAILURE;
    int32_t step = 101;
    try {
        // Comes before the checks, so that a start refused for bad connection data still leaves a
        // report with the status "Error". The end time is written empty and is filled in when the
        // sync ends.
        report_.Initialize(ReportLogSetting());
        step = 120;
        const std::string now = NowText();
        AmendSyncStatusElement("In Progress", now, "");
        AmendTemplateDeviceElement(ZelkTemplateDevice);
        step = 130;
        // A Zelk object still in place means that an earlier run was not cleared away. The start
        // is refused rather than replacing an object that may be in use.
        if (Zelk || !CurrentRequest()) {
            step = 210;
            // kNoChange keeps the start time written a moment ago; an empty text in its place
            // would be a new value for the attribute.
            AmendSyncStatusElement("Error", TSyncReportDoc::kNoChange, NowText());
            result = FAILURE;
        } else {
            step = 140;
            // Besides checking the fields this sets the association user, which the first step
            // validates and the association steps use. The argument true asks for that.
            if (VerifyZelkConnectionData(true) != SUCCESS) {
                step = 150;
                AmendSyncStatusElement("Error", TSyncReportDoc::kNoChange, NowText());
                return FAILURE;
            }
            Zelk = NewZelk(ZelkServer, ZelkPort, ZelkUserName, ZelkPassword, ZelkTimeOut, ZelkSearchCount);
            step = 160;
            if (!Zelk->IsCreationSuccessfull()) {
                // The report says the start failed rather than keeping "In Progress".
                AmendSyncStatusElement("Error", TSyncReportDoc::kNoChange, NowText());
                result = FAILURE;
            } else {
                step = 180;
                // Must exist before CopyDevicesFromRequest runs, which gives up with FAILURE when
                // there are no parameter lists to fill.
                SynchParams = std::make_unique<TSynchParameters>();
                step = 190;
                AllDeviceList = std::make_unique<TSyncDeviceList>();
                step = 200;
                BSTR version;
                ReturnCodes rc = FAILURE;
                GetStringEnvSetting(kTavikVersionSetting, &version, &rc);
                // An unreadable setting leaves the text empty, and MajorVersion4 then answers
                // false, so the sync takes the route of the other versions.
                TavikVersion = rc == SUCCESS ? std::string(version) : std::string();
                Log(LogLevels::NormalLog, step, "TZelkClient.InitializeZelk",
                    "TavikVersion: " + TavikVersion + ", Result: " + Str(rc));
                // Fills the lists that steps 3 to 6 and 15 to 17 work through. Its result is not
                // looked at, so with empty lists the sync still starts, and those steps find
                // nothing to do and move on.
                CopyDevicesFromRequest();
                // From here the next ExecuteSync runs step 1. Being set together under the
                // caller's lock, these fields are not seen half changed by the other methods that
                // take it.
                SyncInProgress = true;
                SyncState = SYNC_STATE_RUNNING;
                ZelkSynchState = 1;
                result = SUCCESS;
            }
        }
        step = 220;
        Log(LogLevels::GeneralLog, step, "TZelkClient.InitializeZelk", "Result: " + Str(result));
    } catch (...) {
        RecordException(kZcInitializeZelk, step, "TZelkClient.InitializeZelk");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// Frees the objects of a sync and returns the client to idle. It runs before a new sync, after a
// failed start and when the client ends, so it must cope with members that are already empty:
// reset on an empty pointer does nothing and the collections are tested. The TZelk object goes
// first, as its callbacks reach into the lists freed after it.
ReturnCodes TZelkClient::FinalizeZelk()
{
    try {
        Zelk.reset();
        SynchParams.reset();
        AllDeviceList.reset();
        PreCTRemovalList.reset();
        CTRemovalList.reset();
        DeassociationList.reset();
        ReturnCodes rc = FAILURE;
        if (m_NewDevices) m_NewDevices.As<ICollection>()->Clear(&rc);
        if (m_ExistingDevices) m_ExistingDevices.As<ICollection>()->Clear(&rc);
        // Also empties ZelkTemplateDevice and the association user. A caller that wants to set
        // these for a new sync has to do so after this method, as ProcessSynchronizeDevicesRequest
        // does.
        ResetZelkData();
        // Saves and drops a report that is still open. When none is open it returns -1, which is
        // no error here and is ignored.
        report_.Finalize();
        Log(LogLevels::GeneralLog, 110, "TZelkClient.FinalizeZelk", "Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(kZcFinalizeZelk, 101, "TZelkClient.FinalizeZelk");
        return EXCEPTION_ERROR;
    }
}

ReturnCodes TZelkClient::ResetZelkData()
{
    try {
        // Covers the fields that belong to one sync. The connection fields are left as they are,
        // since they belong to the API and are needed by the next sync and by the queries.
        SyncInProgress = false;
        ReActivateSource = false;
        ZelkTemplateDevice.clear();
        ZelkUserNameForDeviceAssociation.clear();
        SyncState = SYNC_STATE_NONE;
        RetryCount = 0;
        ZelkSynchState = 0;
        LastZelkSynchState = 0;
        DeviceCount = 0;
        UserValidated = false;
        LastZelkErrorCode.clear();
        LastZelkResponseCode.clear();
        // These two point at devices owned by the lists, which FinalizeZelk has just freed when it
        // calls this method; a pointer kept past that would lead to a destroyed object.
        CurrentDevice = nullptr;
        CurrentOperatorDevice = nullptr;
        // Any text that does not begin with "4" selects the longer route through the steps.
        // InitializeZelk replaces this value with the setting.
        TavikVersion = "6";
        Log(LogLevels::DebugLog, 110, "TZelkClient.ResetZelkData", "Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(kZcResetZelkData, 101, "TZelkClient.ResetZelkData");
        return EXCEPTION_ERROR;
    }
}

// ---------------------------------------------------------------- the sync's input

int32_t TZelkClient::CopyDevicesFromRequest()
{
    // Copies the request's devices into the client's own collections and sorts them from there
    // into the lists by kind. The sync runs over many worker cycles after the request has been
    // answered, so it works on its own copies. The second copy must follow the first, because it
    // reads m_NewDevices and m_ExistingDevices, not the request.
    int32_t step = 101;
    try {
        TRequestBase* current = CurrentRequest();
        if (!current || !SynchParams) return FAILURE;
        // Called once before and once after the copy, so the log shows what each list gained. It
        // reads SynchParams without a test and therefore stands after the check above.
        auto counts = [&] {
            return "m_NewDevices Count: " + Str(CountOf(m_NewDevices.Get())) + ", m_ExistingDevices Count: " +
                   Str(CountOf(m_ExistingDevices.Get())) + ", SynchParams.DeviceList_PreCTGateWay.Count: " +
                   Str(SynchParams->DeviceList_PreCTGateWay.size()) + ", SynchParams.DeviceList_CTGateWay.Count: " +
                   Str(SynchParams->DeviceList_CTGateWay.size()) + ", SynchParams.DeviceList_Service.Count: " +
                   Str(SynchParams->DeviceList_Service.size()) + ", SynchParams.DeviceList_Park.Count: " +
                   Str(SynchParams->DeviceList_Park.size()) + ", SynchParams.DeviceList_Operator.Count: " +
                   Str(SynchParams->DeviceList_Operator.size());
        };
        Log(LogLevels::NormalLog, step, "TZelkClient.CopyDevicesFromRequest", "Counts on start: " + counts());
        step = 110;
        auto request = com::ComPtr<IRequest>(static_cast<IRequest*>(current)).As<IZelkDeviceSyncRequest>();
        if (!request) throw std::runtime_error("Not a device synchronisation request");
        com::ComPtr<IZelkDeviceSyncData> item;
        request->Get_RequestItem(item.Put());
        if (!item) throw std::runtime_error("No request item");
        step = 120;
        com::ComPtr<IHuntDeviceDetailsResponse> fresh, known;
        item->Get_NewDevices(fresh.Put());
        item->Get_ExistingDevices(known.Put());
        CopyDevices(fresh.Get(), m_NewDevices.Get());
        CopyDevices(known.Get(), m_ExistingDevices.Get());
        step = 130;
        CopyDevices(m_NewDevices.Get());
        step = 140;
        com::ComPtr<IZelkConnectionData> connection;
        item->Get_ZelkConnectionData(connection.Put());
        BSTR templateDevice;
        // The text is read from the request's item and not from the ZelkTemplateDevice field.
        // ProcessSynchronizeDevicesRequest fills that field from the same property, and
        // SyncCleanUpDevices relies on it: existing devices not taken into the create steps here
        // are added to AllDeviceList there.
        if (connection) connection->Get_ZelkTemplateDevice(&templateDevice);
        // With a template the existing devices are brought up to it too;
        // without one only the operator devices among them are taken.
        if (!templateDevice.empty())
            CopyDevices(m_ExistingDevices.Get());
        else
            CopyOperatorDevices(m_ExistingDevices.Get());
        step = 150;
        Log(LogLevels::NormalLog, step, "TZelkClient.CopyDevicesFromRequest", "Counts on end: " + counts());
        return SUCCESS;
    } catch (...) {
        RecordException(kZcCopyFromRequest, step, "TZelkClient.CopyDevicesFromRequest");
        return EXCEPTION_ERROR;
    }
}

// Adds the source's devices to the destination through their native objects. One that cannot be
// added does not stop the others: the result is the code of the last failure, or SUCCESS when
// there was none. With three devices of which the second fails, the first and third are copied and
// the second's code is returned. The destination is not cleared first.
int32_t TZelkClient::CopyDevices(IHuntDeviceDetailsResponse* source, IHuntDeviceDetailsResponse* destination)
{
    int32_t result = FAILURE;
    try {
        if (!source || !destination) {
            Log(LogLevels::NormalLog, 101, "TZelkClient.CopyDevices", "Result: -1");
            return FAILURE;
        }
        auto into = com::ComPtr<IHuntDeviceDetailsResponse>(destination).As<IInfoObject>();
        if (!into) throw std::runtime_error("Destination is no info object");
        result = SUCCESS;
        for (const auto& device : DevicesOf(source)) {
            const uint32_t handle = NativeAddress(device.Get());
            ReturnCodes rc = FAILURE;
            into->ProcessNewInfo(handle, DataSourceTypes::HuntDeviceDetailsNativeDataItem, &rc);
            if (rc != SUCCESS) result = rc;
            Log(LogLevels::GeneralLog, 110, "TZelkClient.CopyDevices",
                "SourceDev native obj address: " + Str(handle) + ", ValidDevice: " + Flag(ValidOf(device.Get())) +
                    ", Result: " + Str(rc));
        }
        Log(LogLevels::NormalLog, 120, "TZelkClient.CopyDevices",
            "Result: " + Str(result) + ", Source count: " + Str(CountOf(source)) +
                ", Destination count: " + Str(CountOf(destination)));
        return result;
    } catch (...) {
        RecordException(kZcCopyCollection, 101, "TZelkClient.CopyDevices");
        return EXCEPTION_ERROR;
    }
}

namespace {
// The per-device line of the kind lists' copies.
std::string DeviceLine(IHuntDeviceDetails* device)
{
    return "SourceDev native obj address: " + Str(NativeAddress(device)) + ", ValidDevice: " + Flag(ValidOf(device)) +
           ", DeviceType: " + Str(static_cast<int32_t>(TypeOf(device))) +
           ", DeviceIdentifier: " + Text(device, &IHuntDeviceDetails::Get_DeviceIdentifier) +
           ", SyncID: " + Text(device, &IHuntDeviceDetails::Get_SyncID) +
           ", PartitionID: " + Text(device, &IHuntDeviceDetails::Get_PartitionID);
}

// Turns a hunt device into the form used for operator devices: SyncID becomes DeviceID and
// DeviceIdentifier becomes DirectoryNumber. The association calls use the first of these and the
// report entries the second. ValidDevice is copied now, so a later change in the source does not
// reach the sync.
std::unique_ptr<TDeviceEx> OperatorDevice(IHuntDeviceDetails* device)
{
    auto out = std::make_unique<TDeviceEx>();
    out->DeviceID = Text(device, &IHuntDeviceDetails::Get_SyncID);
    out->DirectoryNumber = Text(device, &IHuntDeviceDetails::Get_DeviceIdentifier);
    out->PartitionID = Text(device, &IHuntDeviceDetails::Get_PartitionID);
    out->DeviceUniqueRef = Text(device, &IHuntDeviceDetails::Get_DeviceUniqueRef);
    out->ValidDevice = ValidOf(device);
    return out;
}
}  // namespace

// Sorts the devices into the lists that the create steps walk: prequeue devices for step 3,
// gateways for 4, services for 5 and park devices for 6. UnknownDevice stands for an operator
// device and goes to the list of steps 15 to 17. The order within a kind is kept, and DeviceCount
// later serves as the index into it. New entries are appended, so new and existing devices can
// share a list.
int32_t TZelkClient::CopyDevices(IHuntDeviceDetailsResponse* devices)
{
    try {
        if (!devices || !SynchParams) {
            Log(LogLevels::NormalLog, 101, "TZelkClient.CopyDevices", "Result: -1");
            return FAILURE;
        }
        for (const auto& device : DevicesOf(devices)) {
            const std::string dn = Text(device.Get(), &IHuntDeviceDetails::Get_DeviceIdentifier);
            const ICDDeviceType type = TypeOf(device.Get());
            switch (type) {
            case ICDDeviceType::GatewayDevice: SynchParams->DeviceList_CTGateWay.push_back({dn, device}); break;
            case ICDDeviceType::PrequeueDevice: SynchParams->DeviceList_PreCTGateWay.push_back({dn, device}); break;
            case ICDDeviceType::ServiceDevice: SynchParams->DeviceList_Service.push_back({dn, device}); break;
            case ICDDeviceType::ParkDevice: SynchParams->DeviceList_Park.push_back({dn, device}); break;
            case ICDDeviceType::UnknownDevice:
                SynchParams->DeviceList_Operator.push_back(OperatorDevice(device.Get()));
                break;
            default: break;  // other kinds have no PBX device of their own
            }
            Log(LogLevels::GeneralLog, 110, "TZelkClient.CopyDevices", DeviceLine(device.Get()));
        }
        Log(LogLevels::NormalLog, 120, "TZelkClient.CopyDevices",
            "Result: 0, Source count: " + Str(CountOf(devices)));
        return SUCCESS;
    } catch (...) {
        RecordException(kZcCopyList, 101, "TZelkClient.CopyDevices");
        return EXCEPTION_ERROR;
    }
}

// Used when there is no template: the existing devices of the other kinds are then not sent
// through the create steps, and only the operator devices are needed for association. Skipped
// devices are still logged, with an operator count that does not grow.
int32_t TZelkClient::CopyOperatorDevices(IHuntDeviceDetailsResponse* devices)
{
    try {
        if (!devices || !SynchParams) {
            Log(LogLevels::NormalLog, 101, "TZelkClient.CopyOperatorDevices", "Result: -1");
            return FAILURE;
        }
        for (const auto& device : DevicesOf(devices)) {
            if (TypeOf(device.Get()) == ICDDeviceType::UnknownDevice)
                SynchParams->DeviceList_Operator.push_back(OperatorDevice(device.Get()));
            Log(LogLevels::GeneralLog, 110, "TZelkClient.CopyOperatorDevices",
                DeviceLine(device.Get()) + ", Operator devs count: " + Str(SynchParams->DeviceList_Operator.size()));
        }
        Log(LogLevels::NormalLog, 120, "TZelkClient.CopyOperatorDevices",
            "Result: 0, Source count: " + Str(CountOf(devices)) +
                ", Operator devs count: " + Str(SynchParams->DeviceList_Operator.size()));
        return SUCCESS;
    } catch (...) {
        RecordException(kZcCopyOperators, 101, "TZelkClient.CopyOperatorDevices");
        return EXCEPTION_ERROR;
    }
}

// Stores the server's id in the device being created, but only after checking that the response
// speaks of that device: the number must match without regard to case, and the reported kind must
// map to the device's own kind. A mismatch gives COMPARE_ERROR and leaves the id as it was.
// ZelkResponse ignores the result, so the sync goes on either way.
ReturnCodes TZelkClient::UpdateNewDevSyncID(const std::string& syncId, const std::string& deviceIdentifier,
                                            const std::string& zelkDeviceType)
{
    ReturnCodes result = FAILURE;
    try {
        if (!CurrentDevice) {
            Log(LogLevels::CriticalLog, 101, "TZelkClient.UpdateNewDevSyncID",
                "CurrentDevice not assigned. SyncID: " + syncId);
            result = OBJECT_NOT_ASSIGNED;
        } else {
            ICDDeviceType mapped{};
            // A kind that cannot be mapped is compared as the zero value of ICDDeviceType, so
            // whatever the failed call may have left in the variable plays no part.
            if (THuntDeviceDetails::DeviceKindToDeviceType(zelkDeviceType, mapped) != SUCCESS) mapped = {};
            const std::string own = Text(CurrentDevice, &IHuntDeviceDetails::Get_DeviceIdentifier);
            Log(LogLevels::DebugLog, 110, "TZelkClient.UpdateNewDevSyncID",
                "SyncID: " + syncId + ", DeviceIdentifier: " + deviceIdentifier + ", ZelkDeviceType: " +
                    zelkDeviceType + ", ICDDeviceType: " + Str(static_cast<int32_t>(mapped)) +
                    ", CurrentDevice.DeviceIdentifier: " + own + ", CurrentDevice.DeviceType: " +
                    Str(static_cast<int32_t>(TypeOf(CurrentDevice))) +
                    ", CurrentDevice.SyncID: " + Text(CurrentDevice, &IHuntDeviceDetails::Get_SyncID));
            if (!SameText(own, deviceIdentifier) || TypeOf(CurrentDevice) != mapped) {
                Log(LogLevels::CriticalLog, 120, "TZelkClient.UpdateNewDevSyncID",
                    "CurrentDevice does not match params. SyncID: " + syncId + ", DeviceIdentifier: " +
                        deviceIdentifier + ", CurrentDevice.DeviceIdentifier: " + own);
                result = COMPARE_ERROR;
            } else {
                CurrentDevice->Set_SyncID(syncId);
                Log(LogLevels::NormalLog, 130, "TZelkClient.UpdateNewDevSyncID",
                    "SyncID set. SyncID: " + syncId + ", DeviceIdentifier: " + own);
                result = SUCCESS;
            }
        }
        Log(LogLevels::GeneralLog, 140, "TZelkClient.UpdateNewDevSyncID", "Result: " + Str(result));
    } catch (...) {
        RecordException(kZcUpdateSyncId, 101, "TZelkClient.UpdateNewDevSyncID");
        result = EXCEPTION_ERROR;
    }
    return result;
}

// The form for error "9200", where the device is already there and the event brings nothing but
// its id. There is no number or kind to compare, so the id is stored as given; correctness rests
// on CurrentDevice still being the device of the failed call.
ReturnCodes TZelkClient::UpdateNewDevSyncID(const std::string& syncId)
{
    try {
        if (!CurrentDevice) {
            Log(LogLevels::CriticalLog, 101, "TZelkClient.UpdateNewDevSyncID",
                "CurrentDevice not assigned. SyncID: " + syncId);
            Log(LogLevels::GeneralLog, 130, "TZelkClient.UpdateNewDevSyncID", "Result: " + Str(OBJECT_NOT_ASSIGNED));
            return OBJECT_NOT_ASSIGNED;
        }
        Log(LogLevels::DebugLog, 110, "TZelkClient.UpdateNewDevSyncID",
            "SyncID: " + syncId + ", CurrentDevice.DeviceIdentifier: " +
                Text(CurrentDevice, &IHuntDeviceDetails::Get_DeviceIdentifier) + ", CurrentDevice.DeviceType: " +
                Str(static_cast<int32_t>(TypeOf(CurrentDevice))) +
                ", CurrentDevice.SyncID: " + Text(CurrentDevice, &IHuntDeviceDetails::Get_SyncID));
        CurrentDevice->Set_SyncID(syncId);
        Log(LogLevels::NormalLog, 120, "TZelkClient.UpdateNewDevSyncID", "SyncID set. SyncID: " + syncId);
        Log(LogLevels::GeneralLog, 130, "TZelkClient.UpdateNewDevSyncID", "Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(kZcUpdateSyncIdOne, 101, "TZelkClient.UpdateNewDevSyncID");
        return EXCEPTION_ERROR;
    }
}

int32_t TZelkClient::AddExistingDevsToAllDevsList()
{
    try {
        // Appends the existing devices under the SyncID they already have. AllDeviceList is both
        // the list of ids that the clean-up must keep and the list of devices to associate, so a
        // device left out here would count as unwanted. Operator devices are passed over, as they
        // have their own list and steps.
        if (!AllDeviceList || !m_ExistingDevices) return FAILURE;
        Log(LogLevels::NormalLog, 110, "TZelkClient.AddExistingDevsToAllDevsList",
            "Counts before, AllDeviceList count: " + Str(AllDeviceList->size()) +
                ", Existing Devs count: " + Str(CountOf(m_ExistingDevices.Get())) + ", " + StateFields());
        for (const auto& device : DevicesOf(m_ExistingDevices.Get()))
            if (TypeOf(device.Get()) != ICDDeviceType::UnknownDevice)
                AllDeviceList->push_back({Text(device.Get(), &IHuntDeviceDetails::Get_SyncID), device});
        Log(LogLevels::NormalLog, 120, "TZelkClient.AddExistingDevsToAllDevsList",
            "Counts after, AllDeviceList count: " + Str(AllDeviceList->size()));
        return SUCCESS;
    } catch (...) {
        RecordException(kZcAddExisting, 101, "TZelkClient.AddExistingDevsToAllDevsList");
        return EXCEPTION_ERROR;
    }
}

// Checks that server, user and password are filled and sets LastError for the caller to pass on
// when they are not. It also repairs two fields: a port below 1 becomes 443, and with the argument
// true the association user is made equal to the connection's user. Queries pass false and so
// leave the association user of a running sync alone.
int32_t TZelkClient::VerifyZelkConnectionData(bool verifyAssociationUser)
{
    try {
        auto fields = [&] {
            return "Connected: " + Flag(Connected) + ", APIInitialized: " + Flag(APIInitialized) +
                   ", ZelkServer: " + ZelkServer + ", ZelkPort: " + Str(ZelkPort) + ", ZelkUserName: " +
                   ZelkUserName + ", ZelkTimeOut: " + Str(ZelkTimeOut) + ", ZelkSearchCount: " +
                   Str(ZelkSearchCount) + ", ZelkTemplateDevice: " + ZelkTemplateDevice +
                   ", ZelkUserNameForDeviceAssociation: " + ZelkUserNameForDeviceAssociation +
                   ", VerifyAssociationUser: " + Flag(verifyAssociationUser);
        };
        Log(LogLevels::NormalLog, 101, "TZelkClient.VerifyZelkConnectionData", fields());
        if (ZelkServer.empty() || ZelkUserName.empty() || ZelkPassword.empty()) {
            LastError = INVALID_CONNECTION_DATA;
            Log(LogLevels::CriticalLog, 110, "TZelkClient.VerifyZelkConnectionData",
                "Incomplete connection information. LastError: " + Str(LastError));
            return FAILURE;
        }
        // The devices are always associated with the SOAP user itself.
        if (verifyAssociationUser && !SameText(ZelkUserNameForDeviceAssociation, ZelkUserName))
            ZelkUserNameForDeviceAssociation = ZelkUserName;
        if (ZelkPort < 1) ZelkPort = 443;
        Log(LogLevels::NormalLog, 120, "TZelkClient.VerifyZelkConnectionData", fields() + ", Result: 0");
        return SUCCESS;
    } catch (...) {
        RecordException(kZcVerify, 101, "TZelkClient.VerifyZelkConnectionData");
        return EXCEPTION_ERROR;
    }
}

// Copies the operator devices with ValidDevice set into out, which is emptied first. Without
// parameter lists the answer is an empty list and still SUCCESS. The association in one call uses
// it; SyncListOperatorDevices in contrast passes invalid devices along as well.
int32_t TZelkClient::GetValidOperatorDevices(std::vector<TDevice>& out)
{
    try {
        out.clear();
        size_t total = 0;
        if (SynchParams) {
            total = SynchParams->DeviceList_Operator.size();
            for (const auto& device : SynchParams->DeviceList_Operator) {
                Log(LogLevels::ExtraLog, 110, "TZelkClient.GetValidOperatorDevices",
                    "Device processed. ValidDevice: " + Flag(device->ValidDevice) +
                        ", DirectoryNumber: " + device->DirectoryNumber + ", " + StateFields());
                if (device->ValidDevice) out.push_back(*device);
            }
        }
        Log(LogLevels::NormalLog, 120, "TZelkClient.GetValidOperatorDevices",
            "Valid devices: " + Str(out.size()) + ", Total devices: " + Str(total) + ", DeviceCount: " +
                Str(DeviceCount) + ", AllDeviceList.Count: " + Str(AllDeviceList ? AllDeviceList->size() : 0));
        return SUCCESS;
    } catch (...) {
        RecordException(kZcValidOperators, 101, "TZelkClient.GetValidOperatorDevices");
        return EXCEPTION_ERROR;
    }
}

// ---------------------------------------------------------------- the engine

TSyncDeviceList* TZelkClient::StateList(int32_t state) const
{
    // Maps steps 3 to 6 to the list they work through and gives null for other numbers or before
    // the lists exist. The pointer leads into SynchParams, so it is good only until FinalizeZelk
    // and must not be kept between cycles.
    if (!SynchParams) return nullptr;
    switch (state) {
    case 3: return &SynchParams->DeviceList_PreCTGateWay;
    case 4: return &SynchParams->DeviceList_CTGateWay;
    case 5: return &SynchParams->DeviceList_Service;
    case 6: return &SynchParams->DeviceList_Park;
    default: return nullptr;
    }
}

void TZelkClient::FailSync(int32_t step, const std::string& why)
{
    // Ends the sync as failed. SyncState goes straight to COMPLETED and passes over COMPLETING, so
    // ProcessSyncState neither tells OnSystemEvent of a completed sync nor writes "Completed" over
    // the "Error" set here. The report stays open until that method closes it.
    AmendSyncStatusElement("Error", TSyncReportDoc::kNoChange, NowText());
    RetryCount = 0;
    ZelkSynchState = 0;
    SyncState = SYNC_STATE_COMPLETED;
    Log(LogLevels::CriticalLog, step, "TZelkClient.ExecuteSync",
        "Sync failure: " + (why.empty() ? std::string() : why + ". ") + StateFields());
}

void TZelkClient::RetryOrFail(int32_t step, const std::string& why)
{
    // Repeats the last step after a pause or ends the sync when the retries are spent. The counter
    // is shared with the retries in ZelkError and goes back to 0 with the next response. With
    // ZelkMaxRetries at 10, ten failures in a row are retried and the eleventh ends the sync.
    if (RetryCount < ZelkMaxRetries) {
        ++RetryCount;
        Log(LogLevels::CriticalLog, step, "TZelkClient.ExecuteSync",
            "Sleep before retry. " + why + ". " + StateFields());
        common::Clock().SleepMs(kRetryWaitMs);
        ZelkSynchState = LastZelkSynchState;
        Log(LogLevels::CriticalLog, step, "TZelkClient.ExecuteSync", "Sleep end. " + StateFields());
    } else {
        FailSync(step, why);
    }
}

// The common opening of a step. It records the step as the last one and sets ZelkSynchState to 0,
// meaning that no next step has been chosen. A callback or the step itself must then name one;
// FinishSyncPass treats a 0 that remains after a call as no progress. Errors and retries find
// their way back through LastZelkSynchState, so it has to be set before the server is called.
void TZelkClient::EnterSyncState(TSyncPass& pass, int32_t step, LogLevels level, const std::string& line)
{
    pass.step = step;
    Log(level, pass.step, "TZelkClient.ExecuteSync", line + StateFields());
    LastZelkSynchState = pass.state;
    ZelkSynchState = 0;
}

void TZelkClient::MoveOnToState(int32_t next)
{
    // DeviceCount is the index into the list of the current step, so it must start at 0 whenever
    // the sync moves to a step with another list. Leaving it would skip that many devices of the
    // next list.
    DeviceCount = 0;
    ZelkSynchState = next;
}

std::vector<std::string> TZelkClient::KeptDeviceTexts() const
{
    // Takes the entries' Text, which is the server's id of the device, in list order. The result
    // is a copy, so a callback that adds to AllDeviceList during the call cannot disturb the list
    // that was handed over.
    std::vector<std::string> texts;
    if (AllDeviceList)
        for (const auto& entry : *AllDeviceList) texts.push_back(entry.Text);
    return texts;
}

void TZelkClient::SyncVerifyUser(TSyncPass& pass)
{
    // Step 1. A valid user leads to step 2. Otherwise ZelkError has usually been called during the
    // check, and its traces decide: with a retry counted, or with code "9400", the sync stays
    // alive and the step may run again. If neither holds the user is taken as refused, the report
    // gets "Error" and the sync ends.
    EnterSyncState(pass, 120, LogLevels::NormalLog, "Verify user. ");
    common::Clock().SleepMs(kStepWaitMs);
    pass.step = 130;
    // The answer comes back as the return value, unlike the later steps, which learn their outcome
    // from a response event. That is why this step sets the next number itself.
    UserValidated = Zelk->IsUserNameValid(ZelkUserNameForDeviceAssociation);
    if (UserValidated) {
        pass.step = 140;
        AmendUserValidationElement("", "", "");
        Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync", "Association user validated. " + StateFields());
        ZelkSynchState = 2;
        return;
    }
    pass.step = 150;
    if (RetryCount > 0 || LastZelkErrorCode == "9400") {
        Log(LogLevels::CriticalLog, pass.step, "TZelkClient.ExecuteSync",
            "Skipping for retry. Unable to validate user. " + StateFields());
        pass.issued = true;  // a retry stands; a stall is caught below
    } else {
        pass.step = 160;
        AmendSyncStatusElement("Error", TSyncReportDoc::kNoChange, NowText());
        Log(LogLevels::CriticalLog, pass.step, "TZelkClient.ExecuteSync",
            "User does not exist or is un-authorized. Terminating sync. " + StateFields());
        SyncState = SYNC_STATE_COMPLETED;
    }
    Log(LogLevels::CriticalLog, 170, "TZelkClient.ExecuteSync", "User validation failed. " + StateFields());
    // Tells FinishSyncPass that the failure has been logged here, so the general line about a
    // possible retry is not written as well. The check for a stalled step is independent of this
    // flag.
    pass.endedEarly = true;
}

void TZelkClient::SyncCleanUpDirectoryNumbers(TSyncPass& pass)
{
    EnterSyncState(pass, 180, LogLevels::NormalLog, "DN Cleanup. ");
    // With a version 4 server the clean-up of directory numbers is not called for and the sync
    // goes straight to step 3. Otherwise the response to the call sets step 3, so both ways meet
    // there.
    if (MajorVersion4()) {
        Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync", "DN Cleanup skipped. " + StateFields());
        MoveOnToState(3);
        return;
    }
    common::Clock().SleepMs(kStepWaitMs);
    pass.step = 190;
    Zelk->ProcessDirectoryNumberCleanUp();
    pass.issued = true;
}

void TZelkClient::SyncCreateDevice(TSyncPass& pass)
{
    const int32_t state = pass.state;
    // Gives the four create steps their own ranges of log steps: 200 for step 3, 250 for 4, 300
    // for 5 and 350 for 6. The offsets 10, 20 and 30 below mark the same stages in each.
    const int32_t base = 200 + (state - 3) * 50;
    EnterSyncState(pass, base, LogLevels::NormalLog, "");
    TSyncDeviceList* list = StateList(state);
    // One device is handled per cycle. Once DeviceCount has reached the end of the list, or the
    // list is empty, the sync moves to the next number; after step 6 that is 7, the device
    // clean-up. No call was made then, so issued stays false and the pass is not taken for a
    // stall.
    if (!list || DeviceCount >= static_cast<int32_t>(list->size())) {
        MoveOnToState(state + 1);
        return;
    }
    common::Clock().SleepMs(kStepWaitMs);
    pass.step = base + 10;
    // Set before the call, because the callbacks take the device for the report entry, the new id
    // and AllDeviceList from here. ExecuteSync clears it at the start of each pass.
    CurrentDevice = (*list)[static_cast<size_t>(DeviceCount)].Device.Get();
    const std::string dn = Text(CurrentDevice, &IHuntDeviceDetails::Get_DeviceIdentifier);
    std::string numPart;
    if (THuntDeviceDetails::UniqueRefNumPart(Text(CurrentDevice, &IHuntDeviceDetails::Get_DeviceUniqueRef), numPart) !=
        SUCCESS)
        throw std::runtime_error("The device's reference has no number part: " + dn);
    size_t used = 0;
    // std::stoi stops at the first character that is no digit, so the number of characters used is
    // compared with the length: "12a" uses 2 of 3 and is refused. Empty text and numbers too large
    // for int make std::stoi throw by itself. In these cases ExecuteSync catches the exception and
    // ends the sync.
    const int32_t uniqueRefNumPart = std::stoi(numPart, &used);
    if (used != numPart.size()) throw std::runtime_error("The device's reference number is no number: " + dn);
    pass.step = base + 20;
    Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync",
        StateFields() + ", DeviceIdentifier: " + dn + ", UniqueRefNumPart: " + Str(uniqueRefNumPart) +
            ", TemplateDevice: " + ZelkTemplateDevice);
    pass.step = base + 30;
    // Prequeue devices become route points and the other three kinds become ports, told apart by
    // the prefix "GW", "SV" or "PK" for steps 4, 5 and 6.
    if (state == 3)
        Zelk->CreateCTIRoutePoint(ZelkTemplateDevice, dn, uniqueRefNumPart);
    else
        Zelk->CreateCTIPort(ZelkTemplateDevice, state == 4 ? "GW" : state == 5 ? "SV" : "PK", uniqueRefNumPart, dn);
    pass.issued = true;
}

void TZelkClient::SyncCleanUpDevices(TSyncPass& pass)
{
    // Step 7, reached when the create lists are done. AllDeviceList then holds the ids of the
    // devices created or found; without a template the untouched existing devices have to be added
    // as well, before the list of ids to keep is taken from it. If that order were turned round,
    // they would be handed over as devices not to be kept.
    EnterSyncState(pass, 400, LogLevels::GeneralLog, "Device cleanup. ");
    if (ZelkTemplateDevice.empty()) AddExistingDevsToAllDevsList();
    pass.step = 410;
    // Version 4 removes devices by way of steps 10 to 13, listing route points and ports and
    // removing them one by one. Other versions do it in the single call below, whose response
    // leads to step 15.
    if (MajorVersion4()) {
        MoveOnToState(10);
        return;
    }
    const std::vector<std::string> keep = KeptDeviceTexts();
    pass.step = 420;
    Zelk->RemoveUnwantedDevices(&keep);
    pass.issued = true;
}

void TZelkClient::SyncAssociateDevices(TSyncPass& pass)
{
    const std::string& user = ZelkUserNameForDeviceAssociation;
    pass.step = 430;
    // Catches the way in after an error: an error in step 7 moves the sync on by one, from 7 to 8,
    // which would pass over the operator device steps. The sync is sent to 15 instead. The regular
    // way comes from step 17, where the last step number is 17 and this test fails. It has to be
    // made before LastZelkSynchState is set to 8 below.
    if (!MajorVersion4() && LastZelkSynchState == 7) {
        ZelkSynchState = 15;
        Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync", "Changed synch state. " + StateFields());
        pass.endedEarly = true;
        return;
    }
    LastZelkSynchState = 8;
    ZelkSynchState = 0;
    if (MajorVersion4()) {
        // Version 4 associates the devices and the valid operator devices with the user in one
        // call. Its response ends the stepping by setting COMPLETING, so this branch does not loop
        // over DeviceCount.
        common::Clock().SleepMs(kStepWaitMs);
        pass.step = 480;
        Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync", "User assignment. " + StateFields());
        std::vector<TDevice> operators;
        GetValidOperatorDevices(operators);
        const std::vector<std::string> keep = KeptDeviceTexts();
        pass.step = 490;
        Zelk->AssociateDevicesToUsers43(user, &keep, &operators);
        pass.issued = true;
        return;
    }
    const size_t count = AllDeviceList ? AllDeviceList->size() : 0;
    // Other versions associate one device per cycle. The response raises DeviceCount and puts the
    // step back to 8, so with three devices the first three passes make a call and the fourth
    // finds the list done and sets COMPLETING.
    if (static_cast<size_t>(DeviceCount) < count) {
        common::Clock().SleepMs(kAssociationWaitMs);
        pass.step = 440;
        const TSyncDeviceEntry& entry = (*AllDeviceList)[static_cast<size_t>(DeviceCount)];
        CurrentDevice = entry.Device.Get();
        Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync",
            "User assignment. ZelkUserNameForDeviceAssociation: " + user + ", DeviceIdentifier: " +
                Text(CurrentDevice, &IHuntDeviceDetails::Get_DeviceIdentifier) + ", SyncID: " +
                Text(CurrentDevice, &IHuntDeviceDetails::Get_SyncID) + ", DeviceID: " + entry.Text + ", " +
                StateFields());
        pass.step = 450;
        Zelk->InserDeviceToUserDeviceList(user, entry.Text);
        pass.issued = true;
    } else {
        pass.step = 460;
        Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync", "No more devices to associate. " + StateFields());
        // No call was made and no response will come, so the end of the sync is set here.
        // ProcessSyncState picks it up later in the same worker cycle.
        SyncState = SYNC_STATE_COMPLETING;
        Log(LogLevels::NormalLog, pass.step, "TZelkClient.ExecuteSync", "Zelk Sync is complete. " + StateFields());
        ZelkSynchState = 0;
    }
}

void TZelkClient::SyncListDevicesForRemoval(TSyncPass& pass)
{
    // Steps 10 and 12 ask for the devices that are not in the list of ids to keep, route points
    // first and ports second. The response hands over the list and chooses the next number: 11 or
    // 13 when there is something to remove, else 12 or 8.
    const bool ports = pass.state == 12;
    EnterSyncState(pass, ports ? 680 : 530, LogLevels::GeneralLog,
                   ports ? "Get CT devs for removal. " : "Get PreCT devs for removal. ");
    common::Clock().SleepMs(kStepWaitMs);
    const std::vector<std::string> keep = KeptDeviceTexts();
    pass.step = ports ? 710 : 560;
    Zelk->GetDeviceListTobeRemoved(&keep, ports ? zelk::kDeviceTypeCtiPort : zelk::kDeviceTypeCtiRoutePoint);
    pass.issued = true;
}

void TZelkClient::SyncRemoveDevice(TSyncPass& pass)
{
    const bool ports = pass.state == 13;
    EnterSyncState(pass, ports ? 740 : 590, LogLevels::GeneralLog, "");
    // The list is null when the step that should have fetched it failed, since the error handler
    // then just moves to the next number. An absent list is treated like a finished one: after
    // step 11 comes 12, after 13 comes 8.
    const auto& list = ports ? CTRemovalList : PreCTRemovalList;
    if (!list || static_cast<size_t>(DeviceCount) >= list->size()) {
        MoveOnToState(ports ? 8 : 12);
        return;
    }
    common::Clock().SleepMs(kStepWaitMs);
    // A copy of the id, so the call does not hold a reference into a list that belongs to the
    // client and that the callbacks can replace.
    const std::string id = (*list)[static_cast<size_t>(DeviceCount)];
    pass.step = ports ? 760 : 610;
    Log(LogLevels::GeneralLog, pass.step, "TZelkClient.ExecuteSync",
        std::string(ports ? "Remove CT dev. DeviceID: " : "Remove PreCT dev. DeviceID: ") + id + ", " +
            StateFields());
    if (ports)
        Zelk->RemoveUnwantedCTIPorts(id);
    else
        Zelk->RemoveUnwantedCTIPRoutePoints(id);
    pass.issued = true;
}

void TZelkClient::SyncListOperatorDevices(TSyncPass& pass)
{
    // Step 15, on the route of versions other than 4. It sends the full operator list, invalid
    // devices included, and gets back the ids to be taken from the user's device list. An empty
    // answer leads to step 17 directly, otherwise step 16 works through the ids.
    EnterSyncState(pass, 830, LogLevels::NormalLog, "Get Operator devs for de-association. ");
    common::Clock().SleepMs(kStepWaitMs);
    std::vector<TDevice> operators;
    if (SynchParams)
        for (const auto& device : SynchParams->DeviceList_Operator) operators.push_back(*device);
    pass.step = 860;
    Zelk->GetDeviceListToBeRemovedFromUserList(ZelkUserNameForDeviceAssociation, &operators);
    pass.issued = true;
}

void TZelkClient::SyncDeassociateOperatorDevice(TSyncPass& pass)
{
    const std::string& user = ZelkUserNameForDeviceAssociation;
    EnterSyncState(pass, 890, LogLevels::GeneralLog, "");
    // As in the removal steps, a list that was not delivered counts as done, and the sync goes on
    // to associate the operator devices.
    if (!DeassociationList || static_cast<size_t>(DeviceCount) >= DeassociationList->size()) {
        MoveOnToState(17);
        return;
    }
    common::Clock().SleepMs(kStepWaitMs);
    const std::string id = (*DeassociationList)[static_cast<size_t>(DeviceCount)];
    pass.step = 910;
    Log(LogLevels::GeneralLog, pass.step, "TZelkClient.ExecuteSync",
        "De-Associate Operator dev. DeviceID: " + id + ", ZelkUserNameForDeviceAssociation: " + user + ", " +
            StateFields());
    Zelk->RemoveDeviceFromUserDeviceList(user, id);
    pass.issued = true;
}

void TZelkClient::SyncAssociateOperatorDevice(TSyncPass& pass)
{
    // Step 17 associates the operator devices one per cycle and leads to step 8 when they are
    // done. CurrentDevice is null in this pass, so AmendDeviceSyncElement falls through to
    // CurrentOperatorDevice for the entry.
    EnterSyncState(pass, 980, LogLevels::GeneralLog, "");
    if (!SynchParams || static_cast<size_t>(DeviceCount) >= SynchParams->DeviceList_Operator.size()) {
        MoveOnToState(8);
        return;
    }
    common::Clock().SleepMs(kAssociationWaitMs);
    pass.step = 1000;
    // Points into SynchParams, which owns the device. It is needed by the callback during this
    // pass and is cleared at the start of the next.
    CurrentOperatorDevice = SynchParams->DeviceList_Operator[static_cast<size_t>(DeviceCount)].get();
    Log(LogLevels::GeneralLog, pass.step, "TZelkClient.ExecuteSync",
        "Associate Operator dev. DirectoryNumber: " + CurrentOperatorDevice->DirectoryNumber +
            ", DeviceID: " + CurrentOperatorDevice->DeviceID + ", " + StateFields());
    if (CurrentOperatorDevice->ValidDevice) {
        pass.step = 1010;
        Zelk->InserDeviceToUserDeviceList(ZelkUserNameForDeviceAssociation, CurrentOperatorDevice->DeviceID);
        pass.issued = true;
    } else {
        pass.step = 1020;
        Log(LogLevels::GeneralLog, pass.step, "TZelkClient.ExecuteSync", "Skipping invalid operatot dev. " + StateFields());
        AmendDeviceSyncElement("Error", "20000", kDeviceNotFound);
        // No call is made for an invalid device, so no response will move the sync on. The step
        // does that itself by raising the index and naming step 17 again; without this the sync
        // would stop at number 0 with nothing to wake it.
        ++DeviceCount;
        ZelkSynchState = LastZelkSynchState;
    }
}

void TZelkClient::RunSyncState(TSyncPass& pass)
{
    // The numbers are not run in plain order. Version 4 goes 1, 2, 3 to 7, 10 to 13 and then 8;
    // other versions go 1, 2, 3 to 7, 15, 16, 17 and then 8. Numbers stored in the steps, in
    // ZelkResponse and in ZelkError must agree with this table.
    switch (pass.state) {
    case 1: SyncVerifyUser(pass); break;
    case 2: SyncCleanUpDirectoryNumbers(pass); break;
    case 3:
    case 4:
    case 5:
    case 6: SyncCreateDevice(pass); break;
    case 7: SyncCleanUpDevices(pass); break;
    case 8: SyncAssociateDevices(pass); break;
    case 10:
    case 12: SyncListDevicesForRemoval(pass); break;
    case 11:
    case 13: SyncRemoveDevice(pass); break;
    case 15: SyncListOperatorDevices(pass); break;
    case 16: SyncDeassociateOperatorDevice(pass); break;
    case 17: SyncAssociateOperatorDevice(pass); break;
    // These numbers lie one past steps 8, 13 and 17 and have no work of their own. They are
    // reached when ZelkError moves on from one of those steps, for example from 8 to 9 when the
    // association in one call fails, and they end the sync as failed.
    case 9:
    case 14:
    case 18:
        pass.step = 1500;
        FailSync(pass.step, "");
        break;
    default: break;
    }
}

void TZelkClient::FinishSyncPass(TSyncPass& pass)
{
    // Writes a log line only. Whether the step runs again has already been settled by the
    // callback, or is settled by the check below.
    if (!pass.endedEarly && (RetryCount > 0 || LastZelkErrorCode == "9400")) {
        pass.step = 1600;
        Log(LogLevels::CriticalLog, pass.step, "TZelkClient.ExecuteSync", "Error. May retry on this. " + StateFields());
    }
    // A step whose outcome named no next state would leave the sync running
    // for good: it counts as a retry, and fails the sync once the retries
    // are spent.
    if (pass.issued && SyncState == SYNC_STATE_RUNNING && ZelkSynchState == 0) {
        // Relies on the callbacks having run before the step's call returned, as ZelkSynchState is
        // tested straight after it. Suppose step 5 made its call and no event named a next number:
        // it is still 0, so RetryOrFail waits and puts 5 back. A finished sync is not caught here,
        // because SyncState has then left RUNNING.
        pass.step = 1650;
        RetryOrFail(pass.step, "No progress in state " + Str(pass.state));
    }
}

void TZelkClient::ExecuteSync()
{
    TSyncPass pass;
    // Held for the whole step, its pauses and the server call included, so a synchronous request
    // waits until the step is over. The guard stands outside the try block and therefore still
    // holds while the catch block changes the state.
    TLockGuard lock(*this);
    try {
        pass.step = 110;
        // Cleared in each pass so that a callback does not use the device of an earlier step.
        // AmendDeviceSyncElement looks at CurrentDevice first, and one left over from step 6 would
        // receive the entries meant for operator devices in step 17.
        CurrentDevice = nullptr;
        CurrentOperatorDevice = nullptr;
        // The steps ask whether this pass met code "9400", so the code of an earlier pass must be
        // gone. LastZelkResponseCode is not reset, as it is used for log lines only.
        LastZelkErrorCode.clear();
        pass.state = ZelkSynchState;
        // The normal way out while no sync runs, since the number is then 0. The number is copied
        // to the pass beforehand because the step and its callbacks change the field while they
        // run.
        if (!Zelk || SyncState != SYNC_STATE_RUNNING || pass.state < 1 || pass.state > 18) return;
        RunSyncState(pass);
        FinishSyncPass(pass);
    } catch (...) {
        RecordException(kZcExecuteSync, pass.step, "TZelkClient.ExecuteSync");
        // A step that failed this way cannot be resumed: the sync ends.
        try {
            // The state is tested first so that a sync which had already reached its end keeps its
            // outcome. FailSync writes to the report and may itself throw, hence the inner try
            // block: an exception must not leave this method and stop the worker's cycle.
            if (SyncState == SYNC_STATE_RUNNING) FailSync(pass.step, "exception in state " + Str(LastZelkSynchState));
        } catch (...) {
            RecordException(kZcExecuteSync, 1700, "TZelkClient.ExecuteSync");
        }
    }
}

void TZelkClient::ProcessSyncState()
{
    int32_t step = 101;
    TLockGuard lock(*this);
    try {
        // Makes at most one move per call: COMPLETING to COMPLETED, or COMPLETED to NONE. Execute
        // calls it after ExecuteSync, so the cycle in which the last step ends writes the final
        // report entries and the cycle after it closes the report. Until NONE is reached a further
        // sync request is refused.
        if (SyncState == SYNC_STATE_COMPLETING) {
            step = 110;
            Log(LogLevels::GeneralLog, step, "TZelkClient.ProcessSyncState", "SyncState: SYNC_STATE_COMPLETING");
            // Told before the report is marked "Completed" and with the lock held. AllDeviceList
            // and the client's device collections are still filled at this point, as they are
            // freed by FinalizeZelk and not by this method.
            if (OnSystemEvent) OnSystemEvent(this, 2, 2);
            step = 120;
            if (!ZelkTemplateDevice.empty() && Zelk) {
                // ZelkTemplateDevice holds an id, which InitializeZelk wrote to the report as it
                // was. Here it is looked up and replaced by the device's name; when no name comes
                // back the id stays in the report and the sync still completes.
                const std::string name = Zelk->GetDeviceNameByPkID(ZelkTemplateDevice);
                if (!name.empty()) {
                    AmendTemplateDeviceElement(name);
                    Log(LogLevels::GeneralLog, step, "TZelkClient.ProcessSyncState",
                        "Template device name. ZelkTemplateDevice: " + ZelkTemplateDevice + ", Name: " + name);
                } else {
                    Log(LogLevels::CriticalLog, step, "TZelkClient.ProcessSyncState",
                        "Failed to get template device name. ZelkTemplateDevice: " + ZelkTemplateDevice);
                }
            }
            step = 130;
            AmendSyncStatusElement("Completed", TSyncReportDoc::kNoChange, NowText());
            SyncState = SYNC_STATE_COMPLETED;
            Log(LogLevels::NormalLog, step, "TZelkClient.ProcessSyncState", StateFields());
        } else if (SyncState == SYNC_STATE_COMPLETED) {
            step = 140;
            Log(LogLevels::GeneralLog, step, "TZelkClient.ProcessSyncState", "SyncState: SYNC_STATE_COMPLETED");
            SyncInProgress = false;
            SyncState = SYNC_STATE_NONE;
            ZelkSynchState = 0;
            // The next sync starts its retries afresh.
            RetryCount = 0;
            // After this the report is no longer open, and ProcessGetSyncReportRequest reads the
            // file instead. The objects of the sync, Zelk included, stay until FinalizeZelk runs,
            // which the next sync does at its start.
            report_.Finalize();
            Log(LogLevels::NormalLog, step, "TZelkClient.ProcessSyncState",
                StateFields() + ", SyncInProgress: " + Flag(SyncInProgress));
        }
    } catch (...) {
        RecordException(kZcProcessSyncState, step, "TZelkClient.ProcessSyncState");
    }
}

void TZelkClient::ZelkResponse(TZelkResponse& response)
{
    int32_t step = 101;
    try {
        Log(LogLevels::NormalLog, step, "TZelkClient.ZelkResponse",
            "ResponseCode: " + response.ResponseCode + ", DeviceType: " + response.DeviceType + ", DeviceID: " +
                response.DeviceID + ", DirectoryNumber: " + response.DirectoryNumber + ", LineID: " +
                response.LineID + ", AssociationID: " + response.AssociationID + ", TotalDevicesRemoved: " +
                Str(response.TotalDevicesRemoved) + ", TotalDevicesAssociated: " +
                Str(response.TotalDevicesAssociated) + ", DeviceList: " + ListText(response.DeviceList.get()) +
                ", TotalDirectoryNumbersRemoved: " + Str(response.TotalDirectoryNumbersRemoved) +
                ", XMLString: " + response.XMLString);
        // Events of a synchronous request belong to that request.
        if (syncRequest_) return;
        step = 110;
        const std::string& code = response.ResponseCode;
        LastZelkResponseCode = code;
        // A response shows that the server answers, so the failures in a row start again from
        // nothing. ZelkMaxRetries thus limits one stretch of failures and not the sync as a whole.
        RetryCount = 0;
        // Takes the list out of the response by moving it, so the response must not be asked for
        // it again. A response without a list is stored as an empty one, which lets the log lines
        // below read its size. DeviceCount goes to 0 for the step that will walk the list.
        auto takeList = [&](std::unique_ptr<std::vector<std::string>>& into, int32_t withEntries, int32_t empty) {
            into = response.DeviceList ? std::move(response.DeviceList) : std::make_unique<std::vector<std::string>>();
            DeviceCount = 0;
            ZelkSynchState = into->empty() ? empty : withEntries;
        };
        // Moves the index on and chooses between the same step and the next. With 3 entries and
        // the index at 1 it becomes 2 and the step repeats; at 2 it becomes 3, is set back to 0
        // and the next step is chosen. A size of 0 leads on at once.
        auto nextEntry = [&](size_t size, int32_t same, int32_t next) {
            ++DeviceCount;
            if (static_cast<size_t>(DeviceCount) >= size) {
                DeviceCount = 0;
                ZelkSynchState = next;
            } else {
                ZelkSynchState = same;
            }
        };
        // Adding and updating count alike: both mean that the device now exists on the server, and
        // the number tells which create step the answer belongs to. It stays 0 for codes that are
        // no create answer, which leaves them to the branches below.
        int32_t createdState = 0;
        if (code == zelk::kResponsePreCtGatewayAdd || code == zelk::kResponsePreCtGatewayUpdate) createdState = 3;
        if (code == zelk::kResponseCtGatewayAdd || code == zelk::kResponseCtGatewayUpdate) createdState = 4;
        if (code == zelk::kResponseServiceAdd || code == zelk::kResponseServiceUpdate) createdState = 5;
        if (code == zelk::kResponseParkAdd || code == zelk::kResponseParkUpdate) createdState = 6;

        if (code == zelk::kResponseDanglingCleanupComplete) {
            ZelkSynchState = 3;
        } else if (createdState != 0) {
            step = 120;
            // "In Progress", not "Completed", because the device has yet to be associated with the
            // user. The association response in a later step amends the same entry.
            AmendDeviceSyncElement("In Progress", "", "");
            // From now on the id is among those to keep and the device among those to associate.
            // The list uses the id from the response and not the device's SyncID, so it is right
            // even if the update below refuses to store the id.
            if (AllDeviceList && CurrentDevice)
                AllDeviceList->push_back({response.DeviceID, com::ComPtr<IHuntDeviceDetails>(CurrentDevice)});
            UpdateNewDevSyncID(response.DeviceID, response.DirectoryNumber, response.DeviceType);
            const TSyncDeviceList* list = StateList(createdState);
            nextEntry(list ? list->size() : 0, createdState, createdState + 1);
        } else if (code == zelk::kResponseDeviceCleanup) {
            ZelkSynchState = 15;
        } else if (code == zelk::kResponseAssociation) {
            step = 130;
            // Outside version 4 the answer covers one device, in step 8 or in step 17, so the
            // index is raised and the step that made the call runs again. It finds out for itself
            // when its list is done. For version 4 the answer covers the whole list and ends the
            // sync.
            if (!MajorVersion4()) {
                AmendDeviceSyncElement("Completed", "", "");
                ++DeviceCount;
                ZelkSynchState = LastZelkSynchState;
            } else {
                AmendAllAssociationDevices("Completed", "", "");
                DeviceCount = response.TotalDevicesAssociated;
                SyncState = SYNC_STATE_COMPLETING;
                Log(LogLevels::NormalLog, step, "TZelkClient.ZelkResponse", "Zelk Sync is complete. " + StateFields());
                ZelkSynchState = 0;
            }
        } else if (code == zelk::kResponsePreCtGatewayGet) {
            // From here on the two numbers are the step that works through the list and the step
            // that follows when it is empty: 11 and 12 for route points, 13 and 8 for ports, 16
            // and 17 for operator devices.
            takeList(PreCTRemovalList, 11, 12);
            Log(LogLevels::NormalLog, 140, "TZelkClient.ZelkResponse",
                "Get PreCT devs for removal. List assigned: " + Str(PreCTRemovalList->size()));
        } else if (code == zelk::kResponsePreCtGatewayRemove) {
            nextEntry(PreCTRemovalList ? PreCTRemovalList->size() : 0, 11, 12);
        } else if (code == zelk::kResponseCtGatewayGet) {
            takeList(CTRemovalList, 13, 8);
            Log(LogLevels::NormalLog, 150, "TZelkClient.ZelkResponse",
                "Get CT devs for removal. List assigned: " + Str(CTRemovalList->size()));
        } else if (code == zelk::kResponseCtGatewayRemove) {
            nextEntry(CTRemovalList ? CTRemovalList->size() : 0, 13, 8);
        } else if (code == zelk::kResponseForDeassociation) {
            takeList(DeassociationList, 16, 17);
            Log(LogLevels::NormalLog, 160, "TZelkClient.ZelkResponse",
                "Get Operator devs for de-association. List assigned: " + Str(DeassociationList->size()));
        } else if (code == zelk::kResponseDeassociation) {
            nextEntry(DeassociationList ? DeassociationList->size() : 0, 16, 17);
        }
    } catch (...) {
        RecordException(kZcZelkResponse, step, "TZelkClient.ZelkResponse");
    }
}

void TZelkClient::ZelkError(const std::string& code, const std::string& text, const std::string& data)
{
    int32_t step = 101;
    try {
        Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError",
            "Code: " + code + ", Msg: " + text + ", ErrorData: " + data + ", " + StateFields());
        step = 110;
        // An error met by a query is stored in that request with the code as its text, which
        // ProcessConnectionTestRequest reads back later. The state of a running sync is left
        // alone.
        if (syncRequest_) {
            AssignErrorString(syncRequest_, FAILURE, code);
            return;
        }
        step = 120;
        LastZelkErrorCode = code;
        // Uses the last step and not ZelkSynchState, which EnterSyncState has set to 0 by now. It
        // comes before the codes are told apart, so the error reaches the report even when the
        // step is about to be repeated; a later success amends the same entry.
        AmendSyncElement(LastZelkSynchState, "", code, text);
        step = 130;
        // Goes one past the failed step: normally ZelkSynchState is 0 and the new number is the
        // last step plus one, so a failed step 2 leads to 3. If an earlier event of the same call
        // has already chosen a number, that one is raised instead.
        auto advance = [&] { ZelkSynchState = ZelkSynchState == 0 ? LastZelkSynchState + 1 : ZelkSynchState + 1; };
        auto skipLog = [&] {
            Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError",
                "Skipping error for retry. ZelkMaxRetries: " + Str(ZelkMaxRetries) + ", " + StateFields());
        };
        // The device is already there, which the sync treats as a result and not as a failure. The
        // event's data carries the existing id; it is kept and stored like that of a new device,
        // and the step goes on with the next entry. When the id is empty the device is passed over
        // and does not enter AllDeviceList.
        if (code == "9200") {
            if (!data.empty()) {
                if (AllDeviceList && CurrentDevice)
                    AllDeviceList->push_back({data, com::ComPtr<IHuntDeviceDetails>(CurrentDevice)});
                UpdateNewDevSyncID(data);
            }
            ++DeviceCount;
            ZelkSynchState = LastZelkSynchState;
        } else if (code == "9400") {
            step = 140;
            // Waits and repeats the same step without raising RetryCount, so this wait is not
            // limited by ZelkMaxRetries. The number is 0 during the pause, which shows in the log
            // line, and goes back to the last step afterwards.
            ZelkSynchState = 0;
            Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError", "Sleep before retry. " + StateFields());
            common::Clock().SleepMs(kBusyWaitMs);
            ZelkSynchState = LastZelkSynchState;
            Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError", "Sleep end. " + StateFields());
        } else if (code == "9700" || code == "10000" || code == "9755") {
            step = 150;
            // These codes repeat the step a limited number of times. With ZelkMaxRetries at 10 the
            // counter goes from 0 to 10 over ten failures; the next one finds it at the limit and
            // ends the sync as failed. The pause is spent here, inside the callback, so the step's
            // call returns only after it.
            if (RetryCount < ZelkMaxRetries) {
                ZelkSynchState = 0;
                ++RetryCount;
                Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError",
                    "Sleep before retry. ZelkMaxRetries: " + Str(ZelkMaxRetries) + ", " + StateFields());
                common::Clock().SleepMs(kRetryWaitMs);
                ZelkSynchState = LastZelkSynchState;
                Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError",
                    "Sleep end. ZelkMaxRetries: " + Str(ZelkMaxRetries) + ", " + StateFields());
            } else {
                AmendSyncStatusElement("Error", TSyncReportDoc::kNoChange, NowText());
                RetryCount = 0;
                ZelkSynchState = 0;
                SyncState = SYNC_STATE_COMPLETED;
                Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError",
                    "Sync failure: ZelkSynchState: " + Str(ZelkSynchState) + ", SyncState : " + Str(SyncState));
            }
        } else if (code == "9300" || code == "9500" || code == "9750") {
            // For these codes a repeat is not tried: the sync ends at once, whatever the counter
            // says. As in FailSync, COMPLETED is set directly so that the "Error" status stays in
            // the report.
            step = 160;
            AmendSyncStatusElement("Error", TSyncReportDoc::kNoChange, NowText());
            ZelkSynchState = 0;
            SyncState = SYNC_STATE_COMPLETED;
            Log(LogLevels::CriticalLog, step, "TZelkClient.ZelkError",
                "Sync failure: ZelkSynchState: " + Str(ZelkSynchState) + ", SyncState : " + Str(SyncState));
        } else if (RetryCount > 0) {
            // Another error while a retry is under way chooses no number. If an earlier event of
            // this call has already put the step back, that stands; if not, the number is still 0,
            // and FinishSyncPass counts one more retry. Moving on here would skip an entry that
            // still has tries left.
            step = 170;
            skipLog();
        } else if (code == "9800") {
            // Leaves the whole step, even one that works through a list, and goes to the next
            // number.
            advance();
        } else {
            const int32_t last = LastZelkSynchState;
            // These steps handle one list entry per call, so an error costs that entry alone: the
            // index is raised and the step runs again. In the others a call covers the whole step,
            // and the sync goes on with the next number. Step 8 belongs to the first group except
            // with version 4, where a single call covers the list and an error leads to 9, which
            // fails the sync.
            const bool perEntry = last == 3 || last == 4 || last == 5 || last == 6 || last == 11 || last == 13 ||
                                  last == 16 || last == 17 || (last == 8 && !MajorVersion4());
            if (perEntry) {
                ++DeviceCount;
                ZelkSynchState = last;
            } else {
                advance();
            }
        }
    } catch (...) {
        RecordException(kZcZelkError, step, "TZelkClient.ZelkError");
    }
}

void TZelkClient::ZelkDebug(const std::string& text)
{
    try {
        APIDebugEvent(LogLevels::ZelkActivityLog, nullptr, text);
    } catch (...) {
        RecordException(10230, 101, "TZelkClient.ZelkDebug");
    }
}

// ---------------------------------------------------------------- report writers

int32_t TZelkClient::AmendSyncStatusElement(const std::string& status, const std::string& start,
                                            const std::string& end)
{
    return report_.AmendSyncStatus(status, start, end);
}

int32_t TZelkClient::AmendTemplateDeviceElement(const std::string& name) { return report_.AmendTemplateDevice(name); }

int32_t TZelkClient::AmendSyncElement(int32_t state, const std::string& status, const std::string& code,
                                      const std::string& description)
{
    // Chooses the report entry by step number: the user for 1, the current device for 3 to 6 and
    // 8. Version 4 associates in one call, so the outcome of step 8 is written to the entry of
    // each device. Other numbers have no entry of this kind; the values then go to the log and the
    // result is FAILURE.
    switch (state) {
    case 1: return AmendUserValidationElement(status, code, description);
    case 3:
    case 4:
    case 5:
    case 6: return AmendDeviceSyncElement(status, code, description);
    case 8:
        return MajorVersion4() ? AmendAllAssociationDevices(status, code, description)
                               : AmendDeviceSyncElement(status, code, description);
    default:
        Log(LogLevels::CriticalLog, 101, "TZelkClient.AmendSyncElement",
            "UNSUPPORTED STATE: ZelkSynchState: " + Str(state) + ", Status: " + status + ", ErrorCode: " + code +
                ", ErrorDescription: " + description + ", Result: -1");
        return FAILURE;
    }
}

int32_t TZelkClient::AmendUserValidationElement(const std::string& status, const std::string& code,
                                                const std::string& description)
{
    // The entry is written for the association user, which VerifyZelkConnectionData has set by the
    // time the first step runs.
    return report_.AmendUserValidation(ZelkUserNameForDeviceAssociation, status, code, description);
}

int32_t TZelkClient::AmendDeviceSyncElement(const std::string& status, const std::string& code,
                                            const std::string& description)
{
    try {
        // CurrentDevice has precedence; the operator device is looked at only when it is null.
        // ExecuteSync clears both before a step, so normally at most one is set. With neither
        // there is no directory number to find the entry by, and the method logs the state and
        // gives OBJECT_NOT_ASSIGNED.
        if (CurrentDevice) {
            std::string type;
            const ReturnCodes rc = THuntDeviceDetails::DeviceTypeToStr(TypeOf(CurrentDevice), type);
            if (rc != SUCCESS) {
                Log(LogLevels::CriticalLog, 110, "TZelkClient.AmendDeviceSyncElement",
                    NoDeviceTypeLine(CurrentDevice, type, status, code, description) + ", Result: " + Str(rc));
                // Without a type text no entry is written, in contrast to
                // AmendAllAssociationDevices, which writes one with an empty type.
                return rc;
            }
            return report_.AmendDeviceSync(Text(CurrentDevice, &IHuntDeviceDetails::Get_DeviceIdentifier), type,
                                           status, code, description);
        }
        if (CurrentOperatorDevice)
            return report_.AmendDeviceSync(CurrentOperatorDevice->DirectoryNumber, kOperatorType, status, code,
                                           description);
        Log(LogLevels::CriticalLog, 120, "TZelkClient.AmendDeviceSyncElement",
            "CurrentDevice(s) not assigned. Status: " + status + ", ErrorCode: " + code + ", ErrorDescription: " +
                description + ", ZelkSynchState: " + Str(ZelkSynchState) +
                ", LastZelkSynchState: " + Str(LastZelkSynchState) + ", LastZelkErrorCode: " + LastZelkErrorCode +
                ", LastZelkResponseCode: " + LastZelkResponseCode + ", SyncState: " + Str(SyncState) +
                ", TavikVersion: " + TavikVersion + ", Result: " + Str(OBJECT_NOT_ASSIGNED));
        return OBJECT_NOT_ASSIGNED;
    } catch (...) {
        RecordException(kZcReport, 101, "TZelkClient.AmendDeviceSyncElement");
        return EXCEPTION_ERROR;
    }
}

std::string TZelkClient::NoDeviceTypeLine(IHuntDeviceDetails* device, const std::string& type,
                                          const std::string& status, const std::string& code,
                                          const std::string& description) const
{
    return "Unable to get dev type. DeviceType: " + Str(static_cast<int32_t>(TypeOf(device))) + ", DevType: " + type +
           ", DeviceIdentifier: " + Text(device, &IHuntDeviceDetails::Get_DeviceIdentifier) +
           ", ZelkSynchState: " + Str(ZelkSynchState) + ", Status: " + status + ", ErrorCode: " + code +
           ", ErrorDescription: " + description;
}

int32_t TZelkClient::AmendAllAssociationDevices(const std::string& status, const std::string& code,
                                                const std::string& description)
{
    try {
        // The result is that of the last entry written, so an earlier failure can be followed by
        // SUCCESS. It stays FAILURE when there was no device to write.
        int32_t result = FAILURE;
        if (AllDeviceList)
            for (const auto& entry : *AllDeviceList) {
                std::string type;
                if (const ReturnCodes rc = THuntDeviceDetails::DeviceTypeToStr(TypeOf(entry.Device.Get()), type);
                    rc != SUCCESS) {
                    Log(LogLevels::CriticalLog, 110, "TZelkClient.AmendAllAssociationDevices",
                        NoDeviceTypeLine(entry.Device.Get(), type, status, code, description) +
                            ", Result: " + Str(rc));
                    // The entry is still written with an empty type, so one unknown kind does not
                    // keep the device's outcome out of the report. Whatever the failed call may
                    // have put in the text is dropped.
                    type.clear();
                }
                result = report_.AmendDeviceSync(Text(entry.Device.Get(), &IHuntDeviceDetails::Get_DeviceIdentifier),
                                                 type, status, code, description);
            }
        // Operator devices take part in the single association call of version 4, so they share
        // its outcome here. Invalid ones were left out of that call by GetValidOperatorDevices and
        // get their own error entry instead.
        if (MajorVersion4() && SynchParams)
            for (const auto& device : SynchParams->DeviceList_Operator)
                result = device->ValidDevice
                             ? report_.AmendDeviceSync(device->DirectoryNumber, kOperatorType, status, code, description)
                             : report_.AmendDeviceSync(device->DirectoryNumber, kOperatorType, "Error", "20000",
                                                       kDeviceNotFound);
        return result;
    } catch (...) {
        RecordException(kZcReport, 101, "TZelkClient.AmendAllAssociationDevices");
        return EXCEPTION_ERROR;
    }
}

int32_t TZelkClient::AddSyncElement(int32_t state, const std::string& status, const std::string& code,
                                    const std::string& description)
{
    // The counterpart of AmendSyncElement that appends a new entry instead of changing the
    // existing one. Step 8 differs: it writes one DeviceAssociation entry with a count, not an
    // entry per device.
    switch (state) {
    case 1: return AddUserValidationElement(status, code, description);
    case 3:
    case 4:
    case 5:
    case 6: return AddDeviceSyncElement(state, status, code, description);
    case 8: return AddDeviceAssociationElement(status, code, description);
    default:
        Log(LogLevels::CriticalLog, 101, "TZelkClient.AddSyncElement",
            "UNSUPPORTED STATE: ZelkSynchState: " + Str(state) + ", Status: " + status + ", ErrorCode: " + code +
                ", ErrorDescription: " + description + ", Result: -1");
        return FAILURE;
    }
}

int32_t TZelkClient::AddUserValidationElement(const std::string& status, const std::string& code,
                                              const std::string& description)
{
    return report_.AddUserValidation(ZelkUserNameForDeviceAssociation, status, code, description);
}

int32_t TZelkClient::AddUserValidationElement(const std::string& user, const std::string& status,
                                              const std::string& code, const std::string& description)
{
    return report_.AddUserValidation(user, status, code, description);
}

int32_t TZelkClient::AddDeviceSyncElement(int32_t state, const std::string& status, const std::string& code,
                                          const std::string& description)
{
    int32_t step = 101;
    try {
        // Takes the device from the step's list at DeviceCount and not from CurrentDevice, so it
        // depends on the index still pointing at the device in question. It must be called before
        // the index is raised for the next entry.
        TSyncDeviceList* list = StateList(state);
        if (!list) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.AddDeviceSyncElement",
                "UNSUPPORTED STATE: ZelkSynchState: " + Str(state) + ", Status: " + status + ", ErrorCode: " + code +
                    ", ErrorDescription: " + description + ", Result: -1");
            return FAILURE;
        }
        step = 110;
        // The step's device at DeviceCount; none there is an unassigned one.
        if (DeviceCount < 0 || static_cast<size_t>(DeviceCount) >= list->size()) return OBJECT_NOT_ASSIGNED;
        IHuntDeviceDetails* device = (*list)[static_cast<size_t>(DeviceCount)].Device.Get();
        std::string type;
        const ReturnCodes rc = THuntDeviceDetails::DeviceTypeToStr(TypeOf(device), type);
        if (rc != SUCCESS) {
            Log(LogLevels::CriticalLog, step, "TZelkClient.AddDeviceSyncElement",
                "Unable to get dev type. DeviceType: " + Str(static_cast<int32_t>(TypeOf(device))) +
                    ", DeviceIdentifier: " + Text(device, &IHuntDeviceDetails::Get_DeviceIdentifier) +
                    ", ZelkSynchState: " + Str(state) + ", Status: " + status + ", ErrorCode: " + code +
                    ", ErrorDescription: " + description + ", Result: " + Str(rc));
            return rc;
        }
        step = 120;
        return report_.AddDeviceSync(Text(device, &IHuntDeviceDetails::Get_DeviceIdentifier), type, status, code,
                                     description);
    } catch (...) {
        RecordException(kZcReport, step, "TZelkClient.AddDeviceSyncElement");
        return EXCEPTION_ERROR;
    }
}

int32_t TZelkClient::AddDeviceSyncElement(const std::string& dn, const std::string& type, const std::string& status,
                                          const std::string& code, const std::string& description)
{
    return report_.AddDeviceSync(dn, type, status, code, description);
}

int32_t TZelkClient::AddDeviceAssociationElement(const std::string& status, const std::string& code,
                                                 const std::string& description)
{
    // The report takes an unsigned count, so a negative DeviceCount is raised to 0 first; -1
    // converted directly would become 4294967295.
    return report_.AddDeviceAssociation(ZelkUserNameForDeviceAssociation,
                                        static_cast<uint32_t>(std::max(DeviceCount, 0)), status, code, description);
}

int32_t TZelkClient::AddDeviceAssociationElement(const std::string& user, uint32_t count, const std::string& status,
                                                 const std::string& code, const std::string& description)
{
    return report_.AddDeviceAssociation(user, count, status, code, description);
}

void* TZelkClient::GetInterface(const com::IID& iid)
{
    // Answers for the two interfaces that this class adds and passes other ids on to the base
    // class. The casts pick the right base subobject before the address becomes a void pointer,
    // which no longer knows its type.
    if (iid == ISyncReportDoc::IID_) return static_cast<ISyncReportDoc*>(this);
    if (iid == IZelkClient::IID_) return static_cast<IZelkClient*>(this);
    return TAsyncClient::GetInterface(iid);
}

// ---------------------------------------------------------------- requests

ReturnCodes TZelkClient::ExecuteRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TRequestBase* r = AsRequest(request);
        if (!r) return OBJECT_NOT_ASSIGNED;
        step = 110;
        // Clears what the request object holds from an earlier use. The flag tested after
        // ProcessSynchronousRequest must come from this call, not from a previous one.
        r->ResetObject(&result);
        step = 120;
        result = ProcessSynchronousRequest(request);
        // Processed, and not the result, tells whether the request has been dealt with: a query
        // that failed is finished too. A synchronisation comes back unprocessed and goes on to the
        // queue.
        if (r->Processed) return result;
        step = 130;
        const bool isSync = SubTypeOf(request) == RequestSubTypes::SynchronizeDevicesRequest;
        {
            TLockGuard lock(*this);
            auto line = [&] {
                return "RequestType: " + Str(static_cast<int32_t>(TypeOf(request))) + ", RequestSubType: " +
                       Str(static_cast<int32_t>(SubTypeOf(request))) + ", AllowRequest: " + Flag(AllowRequest) +
                       ", APIInitialized: " + Flag(APIInitialized) + ", SyncInProgress: " + Flag(SyncInProgress) +
                       ", SyncState : " + Str(SyncState);
            };
            Log(LogLevels::ExtraLog, step, "TZelkClient.ExecuteRequest", line());
            // One sync at a time. The test and the change to ACCEPTED below happen under one hold
            // of the lock, so two callers arriving together cannot both get through; the second
            // finds ACCEPTED and is refused with SYNC_IN_PROGRESS.
            if (isSync && SyncState != SYNC_STATE_NONE) {
                step = 140;
                AssignErrors(request, SYNC_IN_PROGRESS, -1, "");
                Log(LogLevels::CriticalLog, step, "TZelkClient.ExecuteRequest",
                    "Sync request failed. " + line() + ", LastError: " + Str(r->LastError) +
                        ", Result : " + Str(FAILURE));
                return FAILURE;
            }
            if (isSync) SyncState = SYNC_STATE_ACCEPTED;
            Log(LogLevels::NormalLog, step, "TZelkClient.ExecuteRequest", line());
        }
        step = 150;
        // Called with the lock released. The worker needs that lock to take the request up in
        // ProcessAsyncRequest, so holding it here while waiting for the outcome would block both
        // threads.
        result = TAsyncClient::ExecuteRequest(request);
        if (isSync) {
            step = 160;
            TLockGuard lock(*this);
            // Accepted but never taken up (not queued, or the wait ended and
            // it was withdrawn): later syncs must not be refused for it.
            if (SyncState == SYNC_STATE_ACCEPTED && !r->Processed) {
                SyncState = SYNC_STATE_NONE;
                Log(LogLevels::CriticalLog, step, "TZelkClient.ExecuteRequest",
                    "Sync request not started. SyncState : 0, Result : " + Str(result));
            }
        }
    } catch (...) {
        RecordException(kZcExecuteRequest, step, "TZelkClient.ExecuteRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TZelkClient::ProcessSynchronousRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TZelkClient.ProcessSynchronousRequest";
    const auto requestFields = [&] {
        const TRequestBase* r = AsRequest(request);
        return "RequestObj.Processed: " + Flag(r && r->Processed) +
               ", RequestType: " + Str(static_cast<int32_t>(TypeOf(request))) +
               ", RequestSubType: " + Str(static_cast<int32_t>(SubTypeOf(request)));
    };
    try {
        Log(LogLevels::DebugLog, step, routine, requestFields());
        {
            TLockGuard lock(*this);
            step = 110;
            // Ends the service of a query on each way out, an exception included. It is declared
            // after the lock guard and so is destroyed before it, which means that syncRequest_ is
            // null again before the worker can get the lock and run a step whose events must reach
            // the sync.
            struct TServing {
                TZelkClient& client;
                ~TServing()
                {
                    client.syncRequest_ = nullptr;
                    client.AssignOwnErrors(SUCCESS, -1, "");
                }
            } serving{*this};
            // From here on the TZelk handlers treat events as belonging to this request. Setting
            // it under the lock keeps it from taking events of a sync step, which runs under the
            // same lock.
            syncRequest_ = request;
            AssignOwnErrors(SUCCESS, -1, "");
            step = 120;
            switch (SubTypeOf(request)) {
            case RequestSubTypes::GetTemplateDevicesRequest: result = ProcessGetTemplateDevicesRequest(request); break;
            case RequestSubTypes::ConnectionTestRequest: result = ProcessConnectionTestRequest(request); break;
            case RequestSubTypes::GetSyncReportRequest: result = ProcessGetSyncReportRequest(request); break;
            case RequestSubTypes::GetDorvanRoutePartitionsRequest:
                result = ProcessGetDorvanRoutePartitionsRequest(request);
                break;
            case RequestSubTypes::GetSyncStatusRequest: result = ProcessGetSyncStatusRequest(request); break;
            case RequestSubTypes::GetDevLinesPropsRequest: result = ProcessGetDevLinesPropsRequest(request); break;
            case RequestSubTypes::GetDevsLinesPropsRequest: result = ProcessGetDevsLinesPropsRequest(request); break;
            case RequestSubTypes::SynchronizeDevicesRequest: break;  // queued by the caller
            default:
                step = 130;
                // The request gets the error but is not marked as processed, so ExecuteRequest
                // still hands it to the base class.
                AssignErrorCode(request, REQUEST_SUBTYPE_NOT_SUPPORTED, -1);
                Log(LogLevels::FailuresLog, step, routine,
                    "Request subtype not supported. RequestType: " + Str(static_cast<int32_t>(TypeOf(request))) +
                        ", RequestSubType: " + Str(static_cast<int32_t>(SubTypeOf(request))) +
                        ", RequestObj.LastError: 14");
                break;
            }
        }
        step = 140;
        Log(LogLevels::NormalLog, step, routine, requestFields() + ", Result: " + Str(result));
    } catch (...) {
        RecordException(kZcProcessSynchronous, step, "TZelkClient.ProcessSynchronousRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TZelkClient::ProcessAsyncRequest()
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        // The base class goes first and the request is looked at afterwards, so one that it has
        // already processed is left alone. The lock is taken only for the part that follows.
        result = TAsyncClient::ProcessAsyncRequest();
        step = 110;
        TLockGuard lock(*this);
        TRequestBase* r = CurrentRequest();
        if (r && !r->Processed) {
            step = 120;
            // A synchronisation is the one kind this worker carries out itself. For the others the
            // flag tells PostProcessAsyncRequest that the subtype is not supported.
            const bool supported = SubTypeOf(static_cast<IRequest*>(r)) == RequestSubTypes::SynchronizeDevicesRequest;
            if (supported) result = ProcessSynchronizeDevicesRequest();
            step = 130;
            result = PostProcessAsyncRequest(supported, false);
        }
    } catch (...) {
        RecordException(kZcProcessAsync, step, "TZelkClient.ProcessAsyncRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TZelkClient::ProcessSynchronizeDevicesRequest()
{
    // Prepares a sync and answers the request as soon as the first step is ready to run; the steps
    // follow in later cycles. The request's own SyncInProgress field says whether the sync has
    // started, and the status and report requests tell how it goes on. The caller holds the lock.
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        TRequestBase* r = CurrentRequest();
        if (!r) return FAILURE;
        IRequest* request = static_cast<IRequest*>(r);
        auto typed = com::ComPtr<IRequest>(request).As<IZelkDeviceSyncRequest>();
        com::ComPtr<IZelkDeviceSyncData> item;
        if (typed) typed->Get_RequestItem(item.Put());
        if (!item) throw std::runtime_error("No device synchronisation item");
        step = 110;
        if (SyncState >= SYNC_STATE_RUNNING) {
            // A request that was withdrawn and then taken up late never
            // ends a sync that another request started.
            AssignErrors(request, SYNC_IN_PROGRESS, -1, "");
            return PostProcessAsyncRequest(-1, "ProcessSynchronizeDevicesRequest, Result: 31", false);
        }
        // Clears the remains of the previous sync, which are kept until now. It must come before
        // the fields are filled below, because it empties them, and before InitializeZelk, which
        // refuses to start while Zelk is set. It also turns ACCEPTED back to NONE; InitializeZelk
        // then sets RUNNING.
        FinalizeZelk();
        step = 120;
        com::ComPtr<IZelkConnectionData> connection;
        item->Get_ZelkConnectionData(connection.Put());
        BSTR templateDevice, associationUser;
        if (connection) {
            connection->Get_ZelkTemplateDevice(&templateDevice);
            connection->Get_ZelkUserNameForDeviceAssociation(&associationUser);
        }
        ZelkTemplateDevice = templateDevice;
        ZelkUserNameForDeviceAssociation = associationUser;
        VARIANT_BOOL reActivate = 0;
        item->Get_ReActivateSource(&reActivate);
        ReActivateSource = reActivate != 0;
        step = 130;
        const int32_t started = InitializeZelk();
        step = 140;
        if (started != SUCCESS) {
            // The code is passed to the request before the clean-up. LastError holds
            // INVALID_CONNECTION_DATA when the connection fields were incomplete.
            AssignErrorCode(request, LastError, -1);
            // Frees what a broken start left behind, closes the report with its "Error" status and
            // brings SyncState to NONE, so the next request can be accepted.
            FinalizeZelk();
            item->Set_SyncInProgress(0);
        } else {
            item->Set_SyncInProgress(-1);
        }
        step = 150;
        result = PostProcessAsyncRequest(-1,
                                         "ProcessSynchronizeDevicesRequest, Result: " + Str(started) +
                                             ", SyncState: " + Str(SyncState) + ", ReActivateSource: " +
                                             Flag(ReActivateSource),
                                         false);
    } catch (...) {
        RecordException(kZcSynchronize, step, "TZelkClient.ProcessSynchronizeDevicesRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

HRESULT TZelkClient::Execute()
{
    int32_t step = 101;
    try {
        // One cycle of the worker, in a fixed order. ProcessSyncState comes after the step so that
        // a sync finished in this cycle is reported in it. The base class's part follows last. An
        // exception that escapes one of the calls skips the rest of this cycle but does not leave
        // the method.
        ProcessInternalEvent();
        step = 110;
        ExecuteSync();
        step = 120;
        ProcessSyncState();
        step = 130;
        TAsyncClient::Execute();
    } catch (...) {
        RecordException(kZcExecute, step, "TZelkClient.Execute");
    }
    return com::S_OK;
}

ReturnCodes TZelkClient::ProcessGetSyncStatusRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    try {
        ReturnCodes rc = FAILURE;
        // Replaces the request's contents with one fresh item and puts the cursor on it, since
        // Get_RequestItem reads the current item. The answer is therefore the same however the
        // request was filled.
        com::ComPtr<IRequest>(request).As<ICollection>()->Clear(&rc);
        com::ComPtr<IRequest>(request).As<IInfoObject>()->AddInfoItems(1, &rc);
        com::ComPtr<IRequest>(request).As<IEnumerator>()->First(&rc);
        com::ComPtr<IZelkSyncReport> item;
        if (auto typed = com::ComPtr<IRequest>(request).As<IZelkSyncReportRequest>()) typed->Get_RequestItem(item.Put());
        VARIANT_BOOL inProgress = 0;
        if (item) {
            item->Set_SyncInProgress(0);
            // Any state but NONE counts as in progress. That includes ACCEPTED, so a caller who
            // asks right after the request sees the sync, and COMPLETED, while the report is still
            // open.
            if (SyncState != SYNC_STATE_NONE) item->Set_SyncInProgress(-1);
            item->Get_SyncInProgress(&inProgress);
            result = SUCCESS;
        }
        MarkProcessed(request);
        Log(LogLevels::NormalLog, 110, "TZelkClient.ProcessGetSyncStatusRequest",
            "SyncState: " + Str(SyncState) + ", SyncInProgress: " + Flag(inProgress != 0) + ", Result: " +
                Str(result));
    } catch (...) {
        MarkProcessed(request);
        RecordException(kZcSyncStatus, 101, "TZelkClient.ProcessGetSyncStatusRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TZelkClient::ProcessGetSyncReportRequest(IRequest* request)
{
    int32_t result = FAILURE;
    int32_t step = 101;
    try {
        ReturnCodes rc = FAILURE;
        auto info = com::ComPtr<IRequest>(request).As<IInfoObject>();
        auto cursor = com::ComPtr<IRequest>(request).As<IEnumerator>();
        com::ComPtr<IRequest>(request).As<ICollection>()->Clear(&rc);
        cursor->Reset(&rc);
        step = 110;
        // The answer is a document of its own. While a sync runs it is a copy of the one in
        // memory, taken under the lock that ProcessSynchronousRequest holds, so it cannot change
        // under the reader; otherwise it is read from the file.
        auto document = TReportDocument::New();
        if (report_.IsOpen()) {
            document->Value.reset(*report_.Document());
            result = SUCCESS;
        } else {
            step = 120;
            // Gives NO_RECORDS_FOUND when there is no readable file, for instance before the first
            // sync. The code goes to the request below and no item is added.
            result = report_.Load(ReportLogSetting(), document->Value);
        }
        std::string root;
        if (result == SUCCESS) {
            step = 130;
            root = document->Value.document_element().name();
            info->ProcessNewInfo(document->Handle(), DataSourceTypes::DOMDocumentData, &rc);
            result = rc;
        }
        if (result != SUCCESS) {
            step = 140;
            AssignOwnErrorCode(result, -1);
            AssignErrorCode(request, result, -1);
            Log(LogLevels::CriticalLog, step, "TZelkClient.ProcessGetSyncReportRequest",
                "Failure. LastError: " + Str(LastErrorOf(request)) + ", SyncState: " + Str(SyncState) +
                    ", Result: " + Str(result) + ", docElement: " + root);
        } else {
            step = 150;
            // The item made from the document knows nothing of the running sync, so the flag is
            // set on it afterwards. The cursor is moved to the first item beforehand because
            // Get_RequestItem works on the current one.
            if (CountOf(request) > 0) {
                cursor->Reset(&rc);
                cursor->Next(&rc);
                com::ComPtr<IZelkSyncReport> item;
                if (auto typed = com::ComPtr<IRequest>(request).As<IZelkSyncReportRequest>())
                    typed->Get_RequestItem(item.Put());
                if (item && SyncState != SYNC_STATE_NONE) item->Set_SyncInProgress(-1);
            }
            Log(LogLevels::NormalLog, step, "TZelkClient.ProcessGetSyncReportRequest",
                "LastError: " + Str(LastErrorOf(request)) + ", SyncState: " + Str(SyncState) +
                    ", Result: " + Str(result) + ", docElement: " + root);
        }
        MarkProcessed(request);
    } catch (...) {
        MarkProcessed(request);
        RecordException(kZcConnectionTest, step, "TZelkClient.ProcessGetSyncReportRequest");
        result = EXCEPTION_ERROR;
    }
    return static_cast<ReturnCodes>(result);
}

ReturnCodes TZelkClient::ProcessConnectionTestRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    try {
        com::ComPtr<IZelkConnectionData> item;
        if (auto typed = com::ComPtr<IRequest>(request).As<IZelkConnectionDataRequest>())
            typed->Get_RequestItem(item.Put());
        if (!item) throw std::runtime_error("No connection data");
        BSTR server, user, password;
        int32_t port = 0, timeOut = 0, searchCount = 0;
        item->Get_ZelkServer(&server);
        item->Get_ZelkPort(&port);
        item->Get_ZelkUserName(&user);
        item->Get_ZelkPassword(&password);
        item->Get_ZelkTimeout(&timeOut);
        item->Get_ZelkSearchCount(&searchCount);
        step = 110;
        // Built from the request's values and not from the client's fields, so a connection can be
        // tried before it is configured and while the API is closed. It is a local object and is
        // gone when the request ends.
        std::unique_ptr<TZelk> zelk = NewZelk(server, port, user, password, timeOut, searchCount);
        // Reads the text that ZelkError stored in the request while the connection was tried.
        // Evaluated on each use, it shows the text as it is at that moment.
        auto errorText = [&] {
            BSTR text;
            if (auto base = com::ComPtr<IRequest>(request).As<IAPIError>()) base->Get_ErrorString(&text);
            return std::string(text);
        };
        if (!zelk->IsCreationSuccessfull()) {
            step = 120;
            AssignErrorCode(request, CONNECTION_ERROR, -1);
            Log(LogLevels::CriticalLog, step, "TZelkClient.ProcessConnectionTestRequest",
                "Creation error, LastError: " + Str(LastErrorOf(request)) + ", LastZelkErrorCode: " +
                    LastZelkErrorCode + ", ErrorString: " +
                    errorText() + ", Result: " + Str(result));
        } else {
            step = 130;
            Log(LogLevels::NormalLog, step, "TZelkClient.ProcessConnectionTestRequest",
                "Testing connection. ZelkServer: " + std::string(server) + ", ZelkPort: " + Str(port) +
                    ", ZelkUserName: " + std::string(user) + ", ZelkTimeOut: " + Str(timeOut) +
                    ", ZelkSearchCount: " + Str(searchCount) + ", Connected: " + Flag(Connected) +
                    ", APIInitialized: " + Flag(APIInitialized));
            if (!zelk->TestZelkConnection()) {
                step = 140;
                // Sets the error to CONNECTION_ERROR and passes the stored text back in, so the
                // code noted by ZelkError is not lost when the error number changes.
                AssignErrorString(request, CONNECTION_ERROR, errorText());
                Log(LogLevels::CriticalLog, step, "TZelkClient.ProcessConnectionTestRequest",
                    "Connection error, LastError: " + Str(LastErrorOf(request)) + ", LastZelkErrorCode: " +
                        LastZelkErrorCode +
                        ", ErrorString: " + errorText() + ", Result: " + Str(result));
            }
            // Done after a failed test as well, and the result is then SUCCESS: the request was
            // carried out, and its verdict stands in the request's LastError and ErrorString. A
            // TZelk that could not be created gives FAILURE and leaves the version fields alone.
            item->Set_DVNVersion(zelk->DVNVersion());
            item->Set_MajorDVNVersion(zelk->DVNMajorVersion());
            result = SUCCESS;
        }
        MarkProcessed(request);
        Log(LogLevels::NormalLog, 150, "TZelkClient.ProcessConnectionTestRequest",
            "LastError: " + Str(LastErrorOf(request)) + ", LastZelkErrorCode: " + LastZelkErrorCode +
                ", ErrorString: " + errorText() + ", SyncState: " + Str(SyncState) + ", Result: " + Str(result));
    } catch (...) {
        MarkProcessed(request);
        RecordException(kZcConnectionTest, step, "TZelkClient.ProcessConnectionTestRequest");
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TZelkClient::ProcessGetTemplateDevicesRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TZelkClient.ProcessGetTemplateDevicesRequest";
    try {
        // Set to false where a line about the failure has already been written, so the closing
        // line does not follow it.
        bool finalLog = true;
        std::string setting;
        bool portsOnly = false;
        std::unique_ptr<TZelk> zelk = QueryZelk(request, routine, result, finalLog);
        if (zelk) {
            step = 120;
            BSTR value;
            ReturnCodes rc = FAILURE;
            GetStringEnvSetting(kCtiPortsOnlySetting, &value, &rc);
            setting = value;
            if (rc != SUCCESS) {
                AssignErrorCode(request, REG_SETTING_MISSING, -1);
                result = rc;
                finalLog = false;
                Log(LogLevels::CriticalLog, step, routine,
                    "MISSING CTI PORTS ONLY VALUE: " + setting + ", Result: " + Str(rc) +
                        ", LastError: " + Str(LastErrorOf(request)));
            } else if (SameText(setting, "YES") || SameText(setting, "NO")) {
                portsOnly = SameText(setting, "YES");
                step = 130;
                TZelkList<TCTIDeviceNamesIDs> list = zelk->GetTavikDevices(portsOnly);
                if (list) {
                    step = 140;
                    Log(LogLevels::NormalLog, step, routine,
                        "TemplateDevices count: " + Str(list->size()) + ", CTIPortsOnlySetting: " + setting +
                            ", CTIPortsOnly: " + Flag(portsOnly));
                    auto info = com::ComPtr<IRequest>(request).As<IInfoObject>();
                    info->Set_UpdateCurrent(0);
                    com::ComPtr<IRequest>(request).As<ICollection>()->Clear(&rc);
                    com::ComPtr<IRequest>(request).As<IEnumerator>()->Reset(&rc);
                    for (const TCTIDeviceNamesIDs& device : *list) {
                        auto record = TNativeRecord<TCTIDeviceNamesIDs>::New(device);
                        info->ProcessNewInfo(record->Handle(), DataSourceTypes::ZelkTemplateDeviceData, &rc);
                    }
                }
                // Set whether or not a list came back. Without one the request's contents are not
                // touched, so the count in the closing line still describes the items it came
                // with.
                result = SUCCESS;
            } else {
                AssignErrorCode(request, REG_SETTING_INVALID, -1);
                result = SUCCESS;
                finalLog = false;
                Log(LogLevels::CriticalLog, step, routine,
                    "UNEXPECTED CTI PORTS ONLY VALUE: " + setting + ", Result: " + Str(result) +
                        ", LastError: " + Str(LastErrorOf(request)));
            }
        }
        MarkProcessed(request);
        if (finalLog)
            Log(LogLevels::NormalLog, 150, routine,
                "SyncState: " + Str(SyncState) + ", CTIPortsOnlySetting: " + setting + ", CTIPortsOnly: " +
                    Flag(portsOnly) + FinalFields(request, result));
    } catch (...) {
        MarkProcessed(request);
        RecordException(kZcTemplates, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TZelkClient::ProcessGetDorvanRoutePartitionsRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TZelkClient.ProcessGetDorvanRoutePartitionsRequest";
    try {
        bool finalLog = true;
        std::unique_ptr<TZelk> zelk = QueryZelk(request, routine, result, finalLog);
        if (zelk) {
            step = 120;
            TZelkList<TRoutePartition> list = zelk->GetRoutePartition();
            if (list) {
                step = 130;
                Log(LogLevels::NormalLog, step, routine, "RoutePartitions count: " + Str(list->size()));
                ReturnCodes rc = FAILURE;
                auto info = com::ComPtr<IRequest>(request).As<IInfoObject>();
                com::ComPtr<IRequest>(request).As<ICollection>()->Clear(&rc);
                com::ComPtr<IRequest>(request).As<IEnumerator>()->Reset(&rc);
                info->Set_UpdateCurrent(0);
                result = SUCCESS;
                for (const TRoutePartition& partition : *list) {
                    auto record = TNativeRecord<TRoutePartition>::New(partition);
                    info->ProcessNewInfo(record->Handle(), DataSourceTypes::DorvanRoutePartitionData, &rc);
                    // Keeps the code of the last record that could not be added and goes on with
                    // the others. When no list came back the result remains the FAILURE that
                    // QueryZelk had set.
                    if (rc != SUCCESS) result = rc;
                }
            }
        }
        MarkProcessed(request);
        if (finalLog)
            Log(LogLevels::NormalLog, 140, routine, "SyncState: " + Str(SyncState) + FinalFields(request, result));
    } catch (...) {
        MarkProcessed(request);
        RecordException(kZcPartitions, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

// The shared start of the queries that need the server. It returns a TZelk built for this one
// query, so a running sync's object and its state are not used, or null when there is nothing to
// ask. In that case result and finalLog are already set for the handler, which only has to mark
// the request as processed.
std::unique_ptr<TZelk> TZelkClient::QueryZelk(IRequest* request, const char* routine, ReturnCodes& result,
                                              bool& finalLog)
{
    result = FAILURE;
    finalLog = true;
    if (VerifyZelkConnectionData(false) != SUCCESS) {
        AssignErrorCode(request, LastError, -1);
        // Incomplete connection data is reported in the request and not by the result. A failed
        // creation below is reported by both, as result keeps the FAILURE set at the top.
        result = SUCCESS;
        finalLog = false;
        return nullptr;
    }
    std::unique_ptr<TZelk> zelk =
        NewZelk(ZelkServer, ZelkPort, ZelkUserName, ZelkPassword, ZelkTimeOut, ZelkSearchCount);
    if (!zelk->IsCreationSuccessfull()) {
        AssignErrorCode(request, CONNECTION_ERROR, -1);
        Log(LogLevels::CriticalLog, 110, routine,
            "Connection error, LastError: " + Str(LastErrorOf(request)) + ", Result: " + Str(result));
        return nullptr;
    }
    return zelk;
}

namespace {
// The requested devices of a device-lines request, in order, with their items.
struct TRequestedLine {
    // Holds a reference to the request's item, so it stays usable after the request's collection
    // has been cleared. Device carries the texts read from it, which the query needs.
    com::ComPtr<IZelkDeviceLinesProps> Item;
    TDeviceEx Device;
};
// Reads the requested devices into a vector before the request is changed. The answer goes into
// the same request, and in ProcessGetDevLinesPropsRequest the collection is cleared first, so
// reading later would find nothing. Items of another kind are skipped, and the cursor is put back
// at the end.
std::vector<TRequestedLine> RequestedLines(IRequest* request)
{
    std::vector<TRequestedLine> out;
    auto cursor = com::ComPtr<IRequest>(request).As<IEnumerator>();
    auto info = com::ComPtr<IRequest>(request).As<IInfoObject>();
    ReturnCodes rc = FAILURE;
    cursor->Reset(&rc);
    for (cursor->Next(&rc); rc == SUCCESS; cursor->Next(&rc)) {
        com::ComPtr<IDataItem> item;
        info->Get_InfoItem(item.Put());
        auto line = item ? item.As<IZelkDeviceLinesProps>() : com::ComPtr<IZelkDeviceLinesProps>();
        if (!line) continue;
        TRequestedLine r{line, {}};
        BSTR id, number, partition, unique;
        line->Get_DeviceID(&id);
        line->Get_DirectoryNumber(&number);
        line->Get_PartitionID(&partition);
        line->Get_DeviceUniqueRef(&unique);
        r.Device.DeviceID = id;
        r.Device.DirectoryNumber = number;
        r.Device.PartitionID = partition;
        r.Device.DeviceUniqueRef = unique;
        out.push_back(r);
    }
    cursor->Reset(&rc);
    return out;
}
}  // namespace

ReturnCodes TZelkClient::ProcessGetDevLinesPropsRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TZelkClient.ProcessGetDevLinesPropsRequest";
    try {
        bool finalLog = true;
        std::unique_ptr<TZelk> zelk = QueryZelk(request, routine, result, finalLog);
        if (zelk) {
            step = 120;
            // The requested devices are replaced by one item per line found.
            com::ComPtr<IRequest>(request).As<IInfoObject>()->Set_DefaultSourceType(DataSourceTypes::ZelkDeviceData);
            // Has to come before Clear, which empties the collection that these devices are read
            // from.
            const std::vector<TRequestedLine> requested = RequestedLines(request);
            // The requested devices are read: a device without lines adds
            // no item and is no failure.
            result = SUCCESS;
            ReturnCodes rc = FAILURE;
            auto info = com::ComPtr<IRequest>(request).As<IInfoObject>();
            com::ComPtr<IRequest>(request).As<ICollection>()->Clear(&rc);
            com::ComPtr<IRequest>(request).As<IEnumerator>()->Reset(&rc);
            info->Set_UpdateCurrent(0);
            for (const TRequestedLine& device : requested) {
                step = 130;
                TZelkList<TDeviceLinesProps> lines = zelk->GetLinesByDN(device.Device.DirectoryNumber, false, false);
                // No list for a number means no item for that device, and the loop goes on with
                // the next. Two devices with two and three lines thus give five items, and a third
                // without lines adds none.
                if (!lines) continue;
                Log(LogLevels::NormalLog, step, routine,
                    "DeviceLinesProps count: " + Str(lines->size()) + ", DN: " + device.Device.DirectoryNumber);
                for (const TDeviceLinesProps& line : *lines) {
                    auto record = TNativeRecord<TDeviceLinesProps>::New(line);
                    info->ProcessNewInfo(record->Handle(), DataSourceTypes::ZelkDevLinesPropData, &rc);
                    // Takes the code of each record in turn, so the final result is that of the
                    // last one added. With no record at all it stays at the SUCCESS set above.
                    result = rc;
                    com::ComPtr<IZelkDeviceLinesProps> item;
                    if (auto typed = com::ComPtr<IRequest>(request).As<IZelkDeviceLinesPropsRequest>())
                        typed->Get_RequestItem(item.Put());
                    // The line's data comes from the server, while the unique reference is known
                    // to the requester alone. It is carried over so that the caller can tell which
                    // requested device a line belongs to.
                    if (item) item->Set_DeviceUniqueRef(device.Device.DeviceUniqueRef);
                }
            }
        }
        MarkProcessed(request);
        if (finalLog)
            Log(LogLevels::NormalLog, 150, routine, "SyncState: " + Str(SyncState) + FinalFields(request, result));
    } catch (...) {
        MarkProcessed(request);
        RecordException(10394, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

ReturnCodes TZelkClient::ProcessGetDevsLinesPropsRequest(IRequest* request)
{
    ReturnCodes result = FAILURE;
    int32_t step = 101;
    const char* routine = "TZelkClient.ProcessGetDevsLinesPropsRequest";
    try {
        bool finalLog = true;
        std::unique_ptr<TZelk> zelk = QueryZelk(request, routine, result, finalLog);
        if (zelk) {
            step = 120;
            com::ComPtr<IRequest>(request).As<IInfoObject>()->Set_DefaultSourceType(DataSourceTypes::ZelkDeviceData);
            const std::vector<TRequestedLine> requested = RequestedLines(request);
            std::vector<TDevice> devices;
            for (const TRequestedLine& device : requested) {
                devices.push_back(device.Device);
                // Each requested item starts with NO_RECORDS_FOUND, and the ones that receive a
                // line are set to SUCCESS below. Of three devices with lines for two, the third
                // keeps this code although the request as a whole succeeds. This handler fills the
                // requested items in place and does not clear them.
                AssignErrors(device.Item.Get(), NO_RECORDS_FOUND, -1, "");
            }
            step = 130;
            TZelkList<TDeviceLinesProps> lines = zelk->GetLinesByDeviceIDDNandRP(&devices, false);
            if (lines && !lines->empty()) {
                step = 140;
                Log(LogLevels::NormalLog, step, routine,
                    "DevicesToProcess count: " + Str(devices.size()) + ", DeviceLinesProps count: " +
                        Str(lines->size()));
                result = SUCCESS;
                // The requested item of each line's number, found through the
                // request's index on it, takes the line.
                auto indexes = com::ComPtr<IRequest>(request).As<IMultiIndexInfoObject>();
                if (!indexes) throw com::EIntfCastError("Interface not supported");
                ReturnCodes rc = FAILURE;
                indexes->HasIndex(kDirectoryNumberIndex, &rc);
                if (rc != SUCCESS) {
                    // A new index has to be refreshed to take in the items already there;
                    // otherwise the lookups below would not find them.
                    indexes->AddIndex(kDirectoryNumberIndex, &rc);
                    indexes->RefreshIndex(kDirectoryNumberIndex, &rc);
                }
                for (const TDeviceLinesProps& line : *lines) {
                    com::ComPtr<IDataItem> item;
                    indexes->GetItemFromIndex(kDirectoryNumberIndex, line.DirectoryNumber, item.Put(), &rc);
                    // The server may return a line whose number matches no requested item. It is
                    // passed over, and no item is added for it.
                    if (!item) continue;
                    auto record = TNativeRecord<TDeviceLinesProps>::New(line);
                    item->CopyFrom(record->Handle(), DataSourceTypes::ZelkDevLinesPropData, &rc);
                    AssignErrors(item.Get(), SUCCESS, -1, "");
                }
            } else {
                step = 150;
                AssignErrorCode(request, NO_RECORDS_FOUND, -1);
                result = NO_RECORDS_FOUND;
                Log(LogLevels::CriticalLog, step, routine,
                    "No records found. DevicesToProcess count: " + Str(devices.size()) + ", Result: 19");
            }
        }
        MarkProcessed(request);
        if (finalLog)
            Log(LogLevels::NormalLog, 160, routine, "SyncState: " + Str(SyncState) + FinalFields(request, result));
    } catch (...) {
        MarkProcessed(request);
        RecordException(10395, step, routine);
        result = EXCEPTION_ERROR;
    }
    return result;
}

// ---------------------------------------------------------------- slot

TZelkClientPart::TZelkClientPart() : client_(TBaseInterfacedObject::Create<TZelkClient>()) {}

TZelkClientPart::~TZelkClientPart() { Stop(); }

// Takes the client's lock for the change, because the worker reads APIInitWait when it signals the
// end of the API start. A null wait is accepted by this method and replaces the earlier one.
void TZelkClientPart::SetAPIInitWait(TWaitEvent* wait)
{
    if (!client_) return;
    client_->LockWrite();
    client_->APIInitWait = com::ComPtr<TWaitEvent>(wait);
    client_->UnlockWrite();
}

void TZelkClientPart::Resume()
{
    if (client_) client_->Resume();
}

void TZelkClientPart::Stop()
{
    // Works once: the flag is set before the client is finalised, so a second call, such as the
    // one from the destructor after an explicit Stop, returns at once. The client object itself is
    // kept, and ExecuteRequest refuses requests from then on.
    if (!client_ || stopped_) return;
    stopped_ = true;
    ReturnCodes ignored = FAILURE;
    client_->FinalizeObject(&ignored);
}

void TZelkClientPart::SetInternalEvent(int32_t number)
{
    // Leaves the number for the worker and returns. It is not tested against stopped_, so after
    // Stop it may be stored without a cycle to pick it up.
    if (client_) client_->PostInternalEvent(number);
}

ReturnCodes TZelkClientPart::ExecuteRequest(IRequest* request)
{
    // Without a client, or once Stop has been called, the request is not touched and the result is
    // EXCEPTION_ERROR.
    return client_ && !stopped_ ? client_->ExecuteRequest(request) : EXCEPTION_ERROR;
}

}  // namespace admin
